// The kernels' row driver: its team grows with the work and never exceeds the rows.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>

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

}  // namespace
