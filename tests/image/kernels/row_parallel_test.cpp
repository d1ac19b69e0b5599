// The kernels' row driver: its team grows with the work and never exceeds the rows, nor
// takes every processor.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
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
