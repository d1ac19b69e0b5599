// Row kernel of the linear resize, compiled once per instruction set inside the namespace
// QO_ISA_NS. No include guard: resize.cpp includes it through each_isa.h.

namespace qo_prim {
namespace QO_ISA_NS {

#include "platform/simd/isa_vec.h"

// out = a + f * (b - a): equal neighbours give exactly their value, f = 0 exactly a.
static void ResizeBlendRows(const float* a, const float* b, float f, float* out, ptrdiff_t n) {
    ptrdiff_t x = 0;
    const VF vf = SetF(f);
    for (; x + kNF <= n; x += kNF) {
        VF va = LoadF(a + x);
        StoreF(out + x, AddF(va, MulF(vf, SubF(LoadF(b + x), va))));
    }
    for (; x < n; ++x) out[x] = a[x] + f * (b[x] - a[x]);
}

// out[x] = row[i0[x]] + f[x] * (row[i0[x] + 1] - row[i0[x]]). Scalar on every path: the
// row sits in the first-level cache, where plain loads beat the AVX2 gathers.
static void ResizeColumns(const float* row, const int32_t* i0, const float* f, float* out,
                          ptrdiff_t n) {
    for (ptrdiff_t x = 0; x < n; ++x) {
        const float* p = row + i0[x];
        out[x] = p[0] + f[x] * (p[1] - p[0]);
    }
}

// Exact halving: the taps are i0 = 2x with weight 0.5, so the same expression is formed
// from the even and odd samples separated by shuffles.
static void ResizeHalveColumns(const float* p, float* out, ptrdiff_t n) {
    ptrdiff_t x = 0;
    const VF half = SetF(0.5f);
    for (; x + kNF <= n; x += kNF) {
        VF v0 = LoadF(p + 2 * x), v1 = LoadF(p + 2 * x + kNF);
#if defined(QO_ISA_AVX2)
        VF e = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(v0, v1, 0x88)), 0xD8));
        VF o = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(v0, v1, 0xDD)), 0xD8));
#else
        VF e = _mm_shuffle_ps(v0, v1, 0x88), o = _mm_shuffle_ps(v0, v1, 0xDD);
#endif
        StoreF(out + x, AddF(e, MulF(half, SubF(o, e))));
    }
    for (; x < n; ++x) out[x] = p[2 * x] + 0.5f * (p[2 * x + 1] - p[2 * x]);
}

// Exact doubling: output 2k has i0 = k - 1 with weight 0.75 and output 2k + 1 has i0 = k
// with weight 0.25, the same expression as the general taps; p[-1] must be readable.
static void ResizeDoubleColumns(const float* p, float* out, ptrdiff_t n) {
    ptrdiff_t k = 0;
    const VF q3 = SetF(0.75f), q1 = SetF(0.25f);
    for (; 2 * (k + kNF) <= n; k += kNF) {
        VF a = LoadF(p + k - 1), b = LoadF(p + k), c = LoadF(p + k + 1);
        VF e = AddF(a, MulF(q3, SubF(b, a))), o = AddF(b, MulF(q1, SubF(c, b)));
#if defined(QO_ISA_AVX2)
        VF lo = _mm256_unpacklo_ps(e, o), hi = _mm256_unpackhi_ps(e, o);
        StoreF(out + 2 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
        StoreF(out + 2 * k + kNF, _mm256_permute2f128_ps(lo, hi, 0x31));
#else
        StoreF(out + 2 * k, _mm_unpacklo_ps(e, o));
        StoreF(out + 2 * k + kNF, _mm_unpackhi_ps(e, o));
#endif
    }
    for (ptrdiff_t x = 2 * k; x < n; ++x) {
        ptrdiff_t j = x / 2;
        out[x] =
            (x % 2 == 0) ? p[j - 1] + 0.75f * (p[j] - p[j - 1]) : p[j] + 0.25f * (p[j + 1] - p[j]);
    }
}

}  // namespace QO_ISA_NS
}  // namespace qo_prim
