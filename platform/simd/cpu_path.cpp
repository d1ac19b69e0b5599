// Which code path the arithmetic-bound kernels take.
#include "platform/simd/cpu_path.h"

#include <atomic>

namespace qo_simd {

namespace {

// -1 undecided, else a CpuPath.
std::atomic<int> gPath{-1};

// Tests the widest set first, since a processor with AVX-512F also reports AVX2 and would
// otherwise stop at the narrower path.
int detect() {
    if (__builtin_cpu_supports("avx512f")) return int(CpuPath::avx512);
    return __builtin_cpu_supports("avx2") ? int(CpuPath::avx2) : int(CpuPath::baseline);
}

int current() {
    // Relaxed order is enough: the int publishes no other data, and threads racing through first
    // use all detect the same value.
    int p = gPath.load(std::memory_order_relaxed);
    if (p < 0) {
        p = detect();
        gPath.store(p, std::memory_order_relaxed);
    }
    return p;
}

}  // namespace

bool useAvx2() { return current() >= int(CpuPath::avx2); }
bool useAvx512() { return current() >= int(CpuPath::avx512); }

CpuPath bestPath() { return CpuPath(detect()); }

void forcePath(CpuPath path) {
    const int best = detect();
    // The enum's order makes the smaller value the narrower path: avx512 (2) asked of an AVX2
    // machine (1) stores 1.
    gPath.store(int(path) < best ? int(path) : best, std::memory_order_relaxed);
}

void forceBaseline(bool on) { forcePath(on ? CpuPath::baseline : bestPath()); }

}  // namespace qo_simd
