// Run-time choice between the baseline (SSE4.1) and AVX2 row kernels of the filters.
#pragma once

#include <atomic>

namespace qo_prim {

// 1: AVX2 kernels, 0: baseline, -1: not chosen yet. Both paths compute the same operations
// in the same order (no FMA), so they give identical results; the choice is only speed.
inline std::atomic<int>& FilterIsaState() {
    static std::atomic<int> state{-1};
    return state;
}

inline bool FilterCpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

// Chooses the kernels now; ippInit may call it, otherwise the first filter call does.
inline void FilterSelectIsa() {
    FilterIsaState().store(FilterCpuHasAvx2() ? 1 : 0, std::memory_order_relaxed);
}

// Test switch: true forces the baseline kernels, false goes back to the processor's best.
inline void FilterForceBaseline(bool on) {
    if (on) {
        FilterIsaState().store(0, std::memory_order_relaxed);
    } else {
        FilterSelectIsa();
    }
}

inline bool FilterUseAvx2() {
    int s = FilterIsaState().load(std::memory_order_relaxed);
    if (s < 0) {
        FilterSelectIsa();
        s = FilterIsaState().load(std::memory_order_relaxed);
    }
    return s == 1;
}

}  // namespace qo_prim
