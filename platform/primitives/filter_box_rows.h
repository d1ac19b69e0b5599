// Row kernels of the box filter, sums in double, compiled once per instruction set inside
// the namespace QO_ISA_NS. No include guard: box.cpp includes it through each_isa.h.

namespace qo_prim {
namespace QO_ISA_NS {

#include "platform/simd/isa_vec.h"

#if defined(QO_ISA_AVX512)
static inline VD LoadFAsD(const float* p) { return _mm512_cvtps_pd(_mm256_loadu_ps(p)); }
#elif defined(QO_ISA_AVX2)
static inline VD LoadFAsD(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
#else
static inline VD LoadFAsD(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(p))));
}
#endif

// v = row, or v += row when add is set.
static void BoxColumnsFresh(double* v, const float* row, bool add, ptrdiff_t n) {
    ptrdiff_t x = 0;
    if (add) {
        for (; x + kND <= n; x += kND) StoreD(v + x, AddD(LoadD(v + x), LoadFAsD(row + x)));
        for (; x < n; ++x) v[x] = v[x] + double(row[x]);
    } else {
        for (; x + kND <= n; x += kND) StoreD(v + x, LoadFAsD(row + x));
        for (; x < n; ++x) v[x] = double(row[x]);
    }
}

// One step of the running column sums: v = (v + in) - out.
static void BoxColumnsStep(double* v, const float* in, const float* out, ptrdiff_t n) {
    ptrdiff_t x = 0;
    for (; x + kND <= n; x += kND)
        StoreD(v + x, SubD(AddD(LoadD(v + x), LoadFAsD(in + x)), LoadFAsD(out + x)));
    for (; x < n; ++x) v[x] = (v[x] + double(in[x])) - double(out[x]);
}

// d[x] = v[x + m - 1] - v[x - 1] for x in [1, n): what the window sum gains and loses when
// it moves from x - 1 to x.
static void BoxDiff(const double* v, ptrdiff_t m, double* d, ptrdiff_t n) {
    ptrdiff_t x = 1;
    for (; x + kND <= n; x += kND) StoreD(d + x, SubD(LoadD(v + x + m - 1), LoadD(v + x - 1)));
    for (; x < n; ++x) d[x] = v[x + m - 1] - v[x - 1];
}

// out = float(s * inv).
static void BoxScale(const double* s, double inv, float* out, ptrdiff_t n) {
    ptrdiff_t x = 0;
    const VD vi = SetD(inv);
    for (; x + kND <= n; x += kND) StoreDAsF(out + x, MulD(LoadD(s + x), vi));
    for (; x < n; ++x) out[x] = float(s[x] * inv);
}

}  // namespace QO_ISA_NS
}  // namespace qo_prim
