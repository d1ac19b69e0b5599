// The kernels' row driver: its team grows with the work and never exceeds the rows.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <vector>

#include "image/kernels/row_parallel.h"
#include "test_planes.h"

namespace {

// The team that ForEachRow actually starts, seen from inside the loop body.
int TeamSeen(int rows, long long rowWork) {
    std::atomic<int> team{0};
    qo::ForEachRow(rows, rowWork, [&](int) { team = omp_get_num_threads(); });
    return team;
}

TEST(RowDriver, SizesItsTeamByTheWork) {
    kernel_test::WithThreads(8, [] {
        const long long share = qo::kValuesPerThread;
        // A small plane runs on the calling thread alone.
        EXPECT_EQ(TeamSeen(3, 8), 1);
        EXPECT_EQ(TeamSeen(100, share / 100), 1);
        // One thread per share of the work, up to the runtime's team...
        EXPECT_EQ(TeamSeen(128, 3 * share / 128), 3);
        EXPECT_EQ(TeamSeen(1000, share), 8);
        // ...and never more threads than rows.
        EXPECT_EQ(TeamSeen(3, 100 * share), 3);
        EXPECT_EQ(qo::TeamFor(0, share), 1);
        EXPECT_EQ(qo::TeamFor(5, 0), 1);
    });
}

// Called from the last thread of a caller's own region, with nesting off and on: every row
// runs once, and the slot it reports is a number of the loop's own team, 0 when it has none.
TEST(RowDriver, NumbersSlotsWithinItsOwnTeamWhateverTheCaller) {
    for (const int levels : {1, 2})
        for (const int team : {1, 3}) {
            const int rows = 40;
            std::vector<int> slotOf(rows, -1), ran(rows, 0);
            int callers = 0;
            const int saved = omp_get_max_active_levels();
            omp_set_max_active_levels(levels);
#pragma omp parallel num_threads(16)
            {
#pragma omp single
                callers = omp_get_num_threads();
                if (omp_get_thread_num() == callers - 1)
                    qo::ForEachRowOfTeam(rows, team, [&](int r, int slot) {
                        slotOf[r] = slot;
                        ++ran[r];
                    });
            }
            omp_set_max_active_levels(saved);
            ASSERT_GT(callers, team) << "the runtime gave a team of " << callers;
            for (int r = 0; r < rows; ++r) {
                EXPECT_EQ(ran[r], 1) << "row " << r;
                EXPECT_GE(slotOf[r], 0) << "row " << r;
                EXPECT_LT(slotOf[r], team) << "row " << r << ", levels " << levels;
            }
        }
}

}  // namespace
