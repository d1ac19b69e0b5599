// Run-time choice between the baseline SSE4.1 code, the AVX2 code and (for some) the AVX-512
// code of the primitives that are bound by arithmetic rather than by memory (not exported).
#pragma once

namespace qo_prim {

// True when the AVX2 paths run: decided by ippInit, or at first use when it was not called.
// Also true while the AVX-512 paths run; a primitive without one then takes its AVX2 path.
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

}  // namespace qo_prim
