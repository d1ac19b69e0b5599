// Eight-lane twins of the bilateral window loops, for processors with AVX2 (chosen at run time).
#include "plugin/frequency_equalizer/bilateral_rows.h"

#include <immintrin.h>

namespace {

// Only operations that round exactly as their four-lane SSE counterparts; no fused
// multiply-add, so every lane matches the four-lane path bit for bit.
struct Vec8 {
    __m256 v;
};
inline Vec8 operator+(Vec8 a, Vec8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Vec8 operator-(Vec8 a, Vec8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Vec8 operator*(Vec8 a, Vec8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Vec8 operator/(Vec8 a, Vec8 b) { return {_mm256_div_ps(a.v, b.v)}; }

struct Lanes8 {
    using V = Vec8;
    static constexpr int N = 8;
    static V Load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static void Store(float* p, V a) { _mm256_storeu_ps(p, a.v); }
    static V Set(float x) { return {_mm256_set1_ps(x)}; }
    static V StdWeight(V a) {
        // Round to nearest under the default rounding mode, as the four-lane path does.
        const __m256i bits =
            _mm256_add_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(a.v, _mm256_set1_ps(kExpScale))),
                             _mm256_set1_epi32(kExpBias));
        const __m256 cut = _mm256_cmp_ps(a.v, _mm256_set1_ps(kExpFloor), _CMP_LT_OQ);
        return {_mm256_andnot_ps(cut, _mm256_castsi256_ps(bits))};
    }
    static V Min(V a, V b) { return {_mm256_min_ps(a.v, b.v)}; }
    static V Max(V a, V b) { return {_mm256_max_ps(a.v, b.v)}; }
    static V Abs(V a) { return {_mm256_andnot_ps(_mm256_set1_ps(-0.0f), a.v)}; }
};

}  // namespace

void BilateralStdGroups8(float* out, const float* win, std::size_t pitch, int k,
                         const float* spatial, float cr, int count) {
    StdGroups<Lanes8>(out, win, pitch, k, spatial, cr, count);
}

void BilateralTrpGroups8(float* out, const float* win, std::size_t pitch, int k, float t, float m,
                         int count) {
    TrpGroups<Lanes8>(out, win, pitch, k, t, m, count);
}
