// Row loops shared by the element-wise float primitives (not exported). Each loop runs
// Vec4f over the row and finishes it lane by lane with the same operation; a destination
// that is exactly a source is safe because every block is read before it is written.
#pragma once

#include "platform/primitives/roi_checks.h"
#include "platform/simd/vec4f.h"

namespace qo_prim {

// Collects a per-element condition from both the vector body and the scalar tail.
struct AnyFlag {
    Vec4f mask;
    bool scalar = false;
    void note(Vec4f m) { mask = mask | m; }
    void note(bool m) { scalar = scalar || m; }
    bool any() const { return scalar || horizontal_or(mask); }
};

template <class T>
inline T splat(float v) {
    return T(v);
}

template <class Op>
inline void mapRows(const float* src, int srcStep, float* dst, int dstStep, IppiSize roi, Op op) {
    for (int y = 0; y < roi.height; ++y) {
        const float* s = rowAt(src, srcStep, y);
        float* d = rowAt(dst, dstStep, y);
        int x = 0;
        for (; x + 8 <= roi.width; x += 8) {
            Vec4f a = Vec4f::load(s + x);
            Vec4f b = Vec4f::load(s + x + 4);
            op(a).store(d + x);
            op(b).store(d + x + 4);
        }
        for (; x + 4 <= roi.width; x += 4) op(Vec4f::load(s + x)).store(d + x);
        for (; x < roi.width; ++x) d[x] = op(s[x]);
    }
}

// For operations that exist only on Vec4f: a row's last 1 to 3 pixels go through a
// four-float buffer whose unused lanes hold `filler`, so that every pixel gets exactly the
// arithmetic of the body and the filler lanes raise no condition.
template <class Op>
inline void mapRowsVec4(const float* src, int srcStep, float* dst, int dstStep, IppiSize roi,
                        float filler, Op op) {
    for (int y = 0; y < roi.height; ++y) {
        const float* s = rowAt(src, srcStep, y);
        float* d = rowAt(dst, dstStep, y);
        int x = 0;
        for (; x + 4 <= roi.width; x += 4) op(Vec4f::load(s + x)).store(d + x);
        if (int rest = roi.width - x) {
            float buf[4] = {filler, filler, filler, filler};
            for (int i = 0; i < rest; ++i) buf[i] = s[x + i];
            op(Vec4f::load(buf)).store(buf);
            for (int i = 0; i < rest; ++i) d[x + i] = buf[i];
        }
    }
}

// op(a, b) with a from src1 and b from src2.
template <class Op>
inline void zipRows(const float* src1, int s1, const float* src2, int s2, float* dst, int sd,
                    IppiSize roi, Op op) {
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src1, s1, y);
        const float* b = rowAt(src2, s2, y);
        float* d = rowAt(dst, sd, y);
        int x = 0;
        for (; x + 8 <= roi.width; x += 8) {
            Vec4f a0 = Vec4f::load(a + x), a1 = Vec4f::load(a + x + 4);
            Vec4f b0 = Vec4f::load(b + x), b1 = Vec4f::load(b + x + 4);
            op(a0, b0).store(d + x);
            op(a1, b1).store(d + x + 4);
        }
        for (; x + 4 <= roi.width; x += 4) op(Vec4f::load(a + x), Vec4f::load(b + x)).store(d + x);
        for (; x < roi.width; ++x) d[x] = op(a[x], b[x]);
    }
}

}  // namespace qo_prim
