// Detail-layer kernels: high-pass offsets, unsharp combinations and local levels.
#include "image/kernels/kernels.h"

#include "image/kernels/row_parallel.h"
#include "platform/simd/vec4f.h"

namespace qo {

namespace {

inline Vec4f OffsetDifference(Vec4f a, Vec4f b) { return (a - b) + Vec4f(0.5f); }

// src - blur limited to -1..1 (up to rounding) as the difference of its clamped
// positive and negative parts.
inline Vec4f LimitedDifference(Vec4f src, Vec4f blur) {
    const Vec4f one(1.0f);
    const Vec4f positive = Clamp01(src - blur);
    const Vec4f negative = one - Clamp01((one - blur) + src);
    return positive - negative;
}

// The row is exactly `len` long and so is the stride: a group of 4 past the end
// would spill into the next row (another thread's) or, on the last row, past the
// plane, so the last 1..3 values are done one at a time in the same order.
void LocalLevelsRow(const float* x, const float* mn, const float* mx, float* out, int len) {
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        const Vec4f vx = Vec4f::load(x + i), vmn = Vec4f::load(mn + i);
        ((Vec4f(1.0f) - (Vec4f::load(mx + i) - vmn)) * vx + (vx - vmn)).store(out + i);
    }
    for (; i < len; ++i) out[i] = (1.0f - (mx[i] - mn[i])) * x[i] + (x[i] - mn[i]);
}

}  // namespace

void HighPassFilterPsAuxQo(float* out, const float* a, const float* b, int rows, int width,
                           int stride) {
    Map2Rows(out, a, b, rows, width, stride, OffsetDifference);
}

void CalcDetailsLayerMergeGrain(float* out, const float* a, const float* b, int rows, int width,
                                int stride) {
    Map2Rows(out, a, b, rows, width, stride, OffsetDifference);
}

void CalcDetailsLayerLinearLight(float* out, const float* a, const float* b, int rows, int width,
                                 int stride, float k) {
    const Vec4f offset(k + 0.5f);
    Map2Rows(out, a, b, rows, width, stride,
             [offset](Vec4f va, Vec4f vb) { return (va - vb) * Vec4f(0.5f) + offset; });
}

void ApplyUnsharpMaskQo(float* out, const float* src, const float* blur, int rows, int width,
                        int stride, float k) {
    const Vec4f kv(k);
    Map2Rows(out, src, blur, rows, width, stride,
             [kv](Vec4f vs, Vec4f vb) { return Clamp01(vs + LimitedDifference(vs, vb) * kv); });
}

void ApplyUnsharpMaskPhotoshopQo(float* out, const float* src, const float* blur, int rows,
                                 int width, int stride, float amount, float threshold) {
    const Vec4f av(amount), tv(threshold), ntv(-threshold);
    Map2Rows(out, src, blur, rows, width, stride, [=](Vec4f vs, Vec4f vb) {
        const Vec4f d = vs - vb;
        // Strict on both sides; a NaN difference fails both and keeps src.
        const Vec4f beyond = (tv < d) | (d < ntv);
        return select(beyond, Clamp01(LimitedDifference(vs, vb) * av + vs), vs);
    });
}

void LocalAutoLevelsQo(const float* x, const float* mn, const float* mx, float* out, int rows,
                       int len) {
    if (rows <= 0 || len <= 0) return;
    ForEachRow(rows, len, [&](int r) {
        LocalLevelsRow(RowAt(x, r, len), RowAt(mn, r, len), RowAt(mx, r, len), RowAt(out, r, len),
                       len);
    });
}

}  // namespace qo
