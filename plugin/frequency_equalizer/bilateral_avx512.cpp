// Sixteen-lane twins of the bilateral window loops, for processors with AVX-512 (chosen at run
// time).
#include "plugin/frequency_equalizer/bilateral_rows.h"

#include <immintrin.h>

namespace {

// Only operations that round exactly as their four-lane SSE counterparts; no fused
// multiply-add, so every lane matches the four-lane path bit for bit.
struct Vec16 {
    __m512 v;
};
inline Vec16 operator+(Vec16 a, Vec16 b) { return {_mm512_add_ps(a.v, b.v)}; }
inline Vec16 operator-(Vec16 a, Vec16 b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline Vec16 operator*(Vec16 a, Vec16 b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline Vec16 operator/(Vec16 a, Vec16 b) { return {_mm512_div_ps(a.v, b.v)}; }

// The zero-masked forms with every lane selected compute exactly the plain forms; they spare
// the plain forms' undefined pass-through operand, which this compiler's headers warn about.
constexpr __mmask16 kAll = 0xFFFF;

struct Lanes16 {
    using V = Vec16;
    static constexpr int N = 16;
    static V Load(const float* p) { return {_mm512_loadu_ps(p)}; }
    static void Store(float* p, V a) { _mm512_storeu_ps(p, a.v); }
    static V Set(float x) { return {_mm512_set1_ps(x)}; }
    static V StdWeight(V a) {
        // Round to nearest under the default rounding mode, as the four-lane path does; lanes
        // not below the floor (NaN included) keep their bits, as the and-not of a mask does.
        // The mask goes straight into the addition of the bias, which zeroes the cut lanes.
        const __mmask16 keep = _mm512_cmp_ps_mask(a.v, _mm512_set1_ps(kExpFloor), _CMP_NLT_UQ);
        const __m512i bits = _mm512_maskz_add_epi32(
            keep, _mm512_maskz_cvtps_epi32(kAll, _mm512_mul_ps(a.v, _mm512_set1_ps(kExpScale))),
            _mm512_set1_epi32(kExpBias));
        return {_mm512_castsi512_ps(bits)};
    }
    static V Min(V a, V b) { return {_mm512_maskz_min_ps(kAll, a.v, b.v)}; }
    static V Max(V a, V b) { return {_mm512_maskz_max_ps(kAll, a.v, b.v)}; }
    static V Abs(V a) { return {_mm512_abs_ps(a.v)}; }
};

}  // namespace

void BilateralStdGroups16(float* out, const float* win, std::size_t pitch, int k,
                          const float* spatial, float cr, int count) {
    StdGroups<Lanes16>(out, win, pitch, k, spatial, cr, count);
}

void BilateralTrpGroups16(float* out, const float* win, std::size_t pitch, int k, float t, float m,
                          int count) {
    TrpGroups<Lanes16>(out, win, pitch, k, t, m, count);
}
