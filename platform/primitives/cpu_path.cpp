// Processor set-up: which code path the arithmetic-bound primitives take.
#include "platform/primitives/cpu_path.h"

#include <atomic>

#include "platform/primitives/ipp_memory.h"

namespace qo_prim {

namespace {

// -1 undecided, 0 baseline, 1 AVX2.
std::atomic<int> gPath{-1};

int detect() { return __builtin_cpu_supports("avx2") ? 1 : 0; }

}  // namespace

bool useAvx2() {
    int p = gPath.load(std::memory_order_relaxed);
    if (p < 0) {
        p = detect();
        gPath.store(p, std::memory_order_relaxed);
    }
    return p == 1;
}

void forceBaseline(bool on) { gPath.store(on ? 0 : detect(), std::memory_order_relaxed); }

}  // namespace qo_prim

// Discards a path pinned earlier, since it stores the detected best unconditionally.
extern "C" IppStatus ippInit(void) {
    qo_prim::forceBaseline(false);
    return ippStsNoErr;
}
