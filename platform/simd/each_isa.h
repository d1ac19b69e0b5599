// Compiles the kernel header named by QO_ISA_ROWS twice: for the baseline instruction
// set in namespace base, and for AVX2 in namespace avx2 (with QO_ISA_AVX2 defined); and a
// third time, for AVX-512 in namespace avx512 (with QO_ISA_AVX512 defined), when the
// source defines QO_ISA_WITH_AVX512 first.
// No include guard: each source includes it once for its own kernels.

#define QO_ISA_NS base
#include QO_ISA_ROWS
#undef QO_ISA_NS

#pragma GCC push_options
#pragma GCC target("avx2")
#define QO_ISA_AVX2 1
#define QO_ISA_NS avx2
#include QO_ISA_ROWS
#undef QO_ISA_NS
#undef QO_ISA_AVX2
#pragma GCC pop_options

#if defined(QO_ISA_WITH_AVX512)
#pragma GCC push_options
#pragma GCC target("avx512f")
#define QO_ISA_AVX512 1
#define QO_ISA_NS avx512
#include QO_ISA_ROWS
#undef QO_ISA_NS
#undef QO_ISA_AVX512
#pragma GCC pop_options
#undef QO_ISA_WITH_AVX512
#endif

#undef QO_ISA_ROWS
