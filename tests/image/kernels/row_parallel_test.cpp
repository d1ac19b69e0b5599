// The kernels' row driver: its team grows with the work and never exceeds the rows, nor
// takes every processor.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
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

// The most a team may have on this machine: one processor stays free.
int FreeOneProcessor(int asked) { return std::max(1, std::min(asked, omp_get_num_procs() - 1)); }

TEST(RowDriver, SizesItsTeamByTheWork) {
    kernel_test::WithThreads(8, [] {
        const long long share = qo::kValuesPerThread;
        // A small plane runs on the calling thread alone.
        EXPECT_EQ(TeamSeen(3, 8), 1);
        EXPECT_EQ(TeamSeen(100, share / 100), 1);
        // One thread per share of the work, up to the runtime's team...
        EXPECT_EQ(TeamSeen(128, 3 * share / 128), FreeOneProcessor(3));
        EXPECT_EQ(TeamSeen(1000, share), FreeOneProcessor(8));
        // ...and never more threads than rows.
        EXPECT_EQ(TeamSeen(3, 100 * share), FreeOneProcessor(3));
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

// However many threads the runtime is given, a team leaves one processor to the rest of the
// process and the machine, and a runtime given fewer keeps its own count.
TEST(RowDriver, LeavesOneProcessorFree) {
    const int procs = omp_get_num_procs();
    if (procs < 2) GTEST_SKIP() << "one processor: the team is the calling thread";
    const long long lots = 100 * qo::kValuesPerThread;
    for (const int asked : {procs + 3, procs, procs - 1, 1}) {
        kernel_test::WithThreads(asked, [&] {
            EXPECT_EQ(qo::MaxTeam(), std::min(asked, procs - 1)) << asked << " threads asked";
            EXPECT_EQ(TeamSeen(10000, lots), std::min(asked, procs - 1))
                << asked << " threads asked";
        });
    }
}

}  // namespace
