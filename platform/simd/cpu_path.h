// Run-time choice between the baseline SSE4.1 code, the AVX2 code and (for some) the AVX-512
// code of the kernels that are bound by arithmetic rather than by memory, shared by the
// primitives and the image library so that one setting pins every layer's path.
#pragma once

namespace qo_simd {

// True when the AVX2 paths run: decided at first use, or set again by the primitives'
// processor set-up. Also true while the AVX-512 paths run; a kernel without one then takes its
// AVX2 path.
bool useAvx2();
bool useAvx512();

// The paths, widest last.
enum class CpuPath { baseline = 0, avx2 = 1, avx512 = 2 };
// The widest path the processor offers.
CpuPath bestPath();
// Pins a path, or the widest the processor offers when it has not that one, so that tests
// can run every path the machine has.
void forcePath(CpuPath path);

// Selects the processor's best path again (false) or pins the baseline (true), so that tests
// can run every path the machine has.
void forceBaseline(bool on);

// Of one set of kernels compiled for each instruction set (each_isa.h), the set that runs.
template <class Kernels>
Kernels Widest(const Kernels& base, const Kernels& avx2, const Kernels& avx512) {
    if (useAvx512()) return avx512;
    if (useAvx2()) return avx2;
    return base;
}

}  // namespace qo_simd
