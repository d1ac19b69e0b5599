// Run-time choice between the baseline SSE4.1 code and the AVX2 code of the primitives
// that are bound by arithmetic rather than by memory (not exported).
#pragma once

namespace qo_prim {

// True when the AVX2 paths run: decided by ippInit, or at first use when it was not called.
bool useAvx2();

// Selects the processor's best path again (false) or pins the baseline (true), so that tests
// can run every path the machine has.
void forceBaseline(bool on);

}  // namespace qo_prim
