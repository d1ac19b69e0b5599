// The sigmoidal tone curve, normalised so that lo and hi map to themselves.
#include "image/kernels/kernels.h"

#include <cmath>

#include "image/kernels/row_parallel.h"
#include "platform/simd/vec4f.h"

namespace qo {

namespace {

struct SigmoidConstants {
    Vec4f negBeta, sLo, inv, range, lo;
};

// The reciprocal is the unrefined estimate (about 12 bits) while s(lo) and s(hi) are
// exact, so lo and hi come back only to within that relative error.
inline Vec4f Sigmoid(Vec4f v, const SigmoidConstants& c) {
    const Vec4f e = exp(v * c.negBeta);
    const Vec4f s = approx_recipr(e + Vec4f(1.0f));
    return ((s - c.sLo) * c.inv) * c.range + c.lo;
}

// Two vectors per step while 8 values fit, then groups of 4 while a group starts below
// the width (up to 3 values past it).
void SigmoidRow(float* out, const float* in, int width, const SigmoidConstants& c) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const Vec4f a = Sigmoid(Vec4f::load(in + x), c);
        const Vec4f b = Sigmoid(Vec4f::load(in + x + 4), c);
        a.store(out + x);
        b.store(out + x + 4);
    }
    for (; x < width; x += 4) Sigmoid(Vec4f::load(in + x), c).store(out + x);
}

}  // namespace

void ApplySigmoidalCurveQo(float* out, const float* in, int rows, int width, int stride, float beta,
                           float lo, float hi) {
    if (rows <= 0 || width <= 0) return;
    const float sHi = 1.0f / (1.0f + std::exp(-(beta * hi)));
    const float sLo = 1.0f / (1.0f + std::exp(-(lo * beta)));
    const SigmoidConstants c{Vec4f(-beta), Vec4f(sLo), Vec4f(1.0f) / (Vec4f(sHi) - Vec4f(sLo)),
                             Vec4f(hi) - Vec4f(lo), Vec4f(lo)};
    // The vector exponential makes a value several times dearer than in a plain kernel.
    ForEachRow(rows, 4LL * width,
               [&](int r) { SigmoidRow(RowAt(out, r, stride), RowAt(in, r, stride), width, c); });
}

}  // namespace qo
