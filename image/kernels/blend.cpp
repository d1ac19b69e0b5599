// Blend modes and the tonal blend, one value group at a time.
#include "image/kernels/kernels.h"

#include "image/kernels/row_parallel.h"
#include "platform/simd/vec4f.h"

namespace qo {

namespace {

// The branch is chosen by selection rather than by mixing both branches with a 0/1
// weight: the results agree for finite inputs, and an infinite value in the branch
// not taken cannot turn the result into NaN.
inline Vec4f Overlay(Vec4f blend, Vec4f base) {
    const Vec4f one(1.0f), two(2.0f);
    const Vec4f multiply = (base * blend) * two;
    const Vec4f screen = one - ((one - base) * (one - blend)) * two;
    return select(base < Vec4f(0.5f), multiply, screen);
}

struct ToneWeights {
    Vec4f s, m, h;
};

// The weight is s at x = 0, m at x = 0.5 and h at x = 1, linear in between, limited
// to 0..1; `other` enters with that weight and x with the rest.
inline Vec4f TonalBlend(Vec4f x, Vec4f other, const ToneWeights& t) {
    const Vec4f zero(0.0f), one(1.0f);
    const Vec4f d = one - x * Vec4f(2.0f);
    const Vec4f ws = max(d, zero);
    const Vec4f wh = max(-d, zero);
    const Vec4f w = Clamp01(ws * t.s + ((one - (ws + wh)) * t.m + wh * t.h));
    return other * w + x * (one - w);
}

}  // namespace

void BlendModeLinearBurnQo(float* out, const float* a, const float* b, int rows, int width,
                           int stride) {
    Map2Rows(out, a, b, rows, width, stride,
             [](Vec4f va, Vec4f vb) { return Clamp01((vb + va) - Vec4f(1.0f)); });
}

void BlendModeLinearDodgeQo(float* out, const float* a, const float* b, int rows, int width,
                            int stride) {
    Map2Rows(out, a, b, rows, width, stride, [](Vec4f va, Vec4f vb) { return Clamp01(vb + va); });
}

void BlendModeOverlayQo(float* out, const float* blend, const float* base, int rows, int width,
                        int stride) {
    Map2Rows(out, blend, base, rows, width, stride, Overlay);
}

void ApplyTonalMaskQo(float* out, const float* x, const float* other, int rows, int width,
                      int stride, float s, float m, float h) {
    const ToneWeights t{Vec4f(s), Vec4f(m), Vec4f(h)};
    Map2Rows(out, x, other, rows, width, stride,
             [&t](Vec4f vx, Vec4f vo) { return TonalBlend(vx, vo, t); });
}

}  // namespace qo
