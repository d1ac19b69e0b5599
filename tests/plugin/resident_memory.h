// What a Start leaves resident in the process. A plug-in lends the process's memory only for
// the length of a call: the large blocks that the primitives keep idle for reuse within a call
// must be gone when it returns, however it ended.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "platform/primitives/block_reuse.h"
#include "platform/primitives/ipp.h"
#include "tests/plugin/raw_record.h"

// Resident bytes of this process now.
inline long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

struct StartMemory {
    int16 result = 12345;
    long long resident = 0;  // after the Start, with the record still alive
    int64_t idleBytes = -1;  // held in idle blocks then
};

// Prepare and Start on a fresh 16-bit record of five planes, 2400 x 1600: every working plane
// of floats (15 MB) is a large block.
inline StartMemory MeasureStart(PluginEntryProc entry, bool hostDeliversNothing) {
    RawRecord raw(2400, 1600, 5, 16, 0x30);
    raw.deliverNull = hostDeliversNothing;
    StartMemory m;
    if (raw.Call(entry, filterSelectorPrepare) != 0) return m;
    m.result = raw.Call(entry, filterSelectorStart);
    m.resident = ResidentBytes();
    m.idleBytes = qo_prim::idleBlockBytes();
    return m;
}

// A Start that ends well and one that the host's missing buffer ends early each leave no idle
// block, and the process holds what it holds after the same Start without any reuse, within
// 5 % (what the system's allocator keeps of its own varies a little from run to run).
inline void ExpectAStartGivesItsBlocksBack(PluginEntryProc entry, int16 failedStart) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build returns every block to its own allocator at once";
#else
    for (const bool fails : {false, true}) {
        const StartMemory asBuilt = MeasureStart(entry, fails);
        qo_prim::releaseIdleBlocks(false);
        const StartMemory withoutReuse = MeasureStart(entry, fails);
        qo_prim::releaseIdleBlocks(true);
        const char* what = fails ? "a Start without host buffers" : "a Start";
        ASSERT_EQ(asBuilt.result, fails ? failedStart : int16(0)) << what;
        ASSERT_EQ(withoutReuse.result, asBuilt.result) << what;
        EXPECT_EQ(asBuilt.idleBytes, 0) << what;
        EXPECT_LE(double(asBuilt.resident), 1.05 * double(withoutReuse.resident))
            << what << ": " << asBuilt.resident / 1e6 << " MB resident, "
            << withoutReuse.resident / 1e6 << " MB without reuse";
    }
#endif
}

// Whether a large block released now is kept idle for reuse; none is left idle either way.
inline bool KeepsReleasedBlocks() {
    int step = 0;
    ippiFree(ippiMalloc_32f_C1(1024, 4096, &step));  // 16 MB: several huge pages
    const bool kept = qo_prim::idleBlockBytes() > 0;
    qo_prim::releaseIdleBlocks();
    return kept;
}

// The blocks a selector gives back leave reuse as the process set it: off here, as in the
// sanitizer build, whose allocator must see every release; were the selectors to turn it on,
// the baseline above would run with reuse too.
inline void ExpectSelectorsLeaveReuseOff(PluginEntryProc entry) {
#if !defined(__SANITIZE_ADDRESS__)
    qo_prim::releaseIdleBlocks(false);
#endif
    const StartMemory m = MeasureStart(entry, false);
    const bool kept = KeepsReleasedBlocks();
#if !defined(__SANITIZE_ADDRESS__)
    qo_prim::releaseIdleBlocks(true);
#endif
    ASSERT_EQ(m.result, 0);
    EXPECT_FALSE(kept) << "a Start turned the reuse of released blocks on";
}
