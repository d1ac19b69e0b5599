// Packed RGB <-> CIE Lab row kernels, compiled once per instruction set inside the namespace
// QO_ISA_NS. No include guard: color.cpp includes it through each_isa.h.
//
// Every operation is an element-wise IEEE float operation (no fused multiply-add, no
// approximate reciprocal), so a pixel's bits do not depend on the vector width, and a row's
// last pixels, run through the same code in a padded block, match the others.

namespace qo_prim {
namespace QO_ISA_NS {

#if defined(QO_ISA_AVX2)
constexpr int kLabLanes = 8;
#else
constexpr int kLabLanes = 4;
#endif
typedef float LabF __attribute__((vector_size(4 * kLabLanes)));
typedef int32_t LabI __attribute__((vector_size(4 * kLabLanes)));

static inline LabF LabSplat(float v) { return LabF{} + v; }

static inline LabF LabSelect(LabI mask, LabF yes, LabF no) {
    // A cast between vector types of one size keeps the bits.
    return (LabF)(((LabI)yes & mask) | ((LabI)no & ~mask));
}

// Cube root of t > 0 (other lanes are discarded by the caller): a first guess from the
// exponent bits, good to about 3 %, then two Halley steps y += y * (t - y^3) / (2y^3 + t),
// each cubing the relative error. Written as a small correction of y, the last step's
// roundings hardly reach the result: less than 1 ulp from the exact cube root (0.96 ulp at
// worst over random floats from 1e-7 to 2e38, against a double cube root), where the
// library's cbrt is within 0.5. Halving both terms of the quotient keeps it finite for t up
// to 2e38; +Inf stays +Inf.
static inline LabF LabCbrt(LabF t) {
    LabF y = (LabF)((LabI)t / 3 + 0x2A5105B8);
    const LabF half = LabSplat(0.5f), halfT = t * half;
    for (int step = 0; step < 2; ++step) {
        LabF y3 = y * y * y;
        y = y + y * (((t - y3) * half) / (y3 + halfT));
    }
    return LabSelect(t == LabSplat(__builtin_inff()), t, y);
}

struct LabWhite {
    static constexpr float kLinearLimit = 0.008856f;
    // X / Xn and Z / Zn as one product each: the matrix rows divided by the white point in
    // double and rounded once to float.
    static constexpr float kX[3] = {float(0.412453 / 0.950456), float(0.357580 / 0.950456),
                                    float(0.180423 / 0.950456)};
    static constexpr float kY[3] = {0.212671f, 0.715160f, 0.072169f};
    static constexpr float kZ[3] = {float(0.019334 / 1.088754), float(0.119193 / 1.088754),
                                    float(0.950227 / 1.088754)};
};

static inline LabF LabF_(LabF t, LabF root) {
    return LabSelect(t > LabSplat(LabWhite::kLinearLimit), root,
                     LabSplat(7.787f) * t + LabSplat(16.0f / 116.0f));
}

// The three channels of kLabLanes packed pixels, and back.
static inline void LabUnpack(const float* s, LabF& c0, LabF& c1, LabF& c2) {
    for (int i = 0; i < kLabLanes; ++i) {
        c0[i] = s[3 * i];
        c1[i] = s[3 * i + 1];
        c2[i] = s[3 * i + 2];
    }
}
static inline void LabPack(LabF c0, LabF c1, LabF c2, float* d) {
    for (int i = 0; i < kLabLanes; ++i) {
        d[3 * i] = c0[i];
        d[3 * i + 1] = c1[i];
        d[3 * i + 2] = c2[i];
    }
}

static inline void RgbToLabBlock(const float* s, float* d) {
    LabF r, g, b;
    LabUnpack(s, r, g, b);
    using W = LabWhite;
    LabF x = LabSplat(W::kX[0]) * r + LabSplat(W::kX[1]) * g + LabSplat(W::kX[2]) * b;
    LabF y = LabSplat(W::kY[0]) * r + LabSplat(W::kY[1]) * g + LabSplat(W::kY[2]) * b;
    LabF z = LabSplat(W::kZ[0]) * r + LabSplat(W::kZ[1]) * g + LabSplat(W::kZ[2]) * b;
    // Lanes at or below the limit take the linear segment; their root is not used, and
    // a root of a negative or zero value is harmless garbage there.
    LabF ry = LabCbrt(y);
    LabI aboveY = y > LabSplat(W::kLinearLimit);
    LabF fy = LabSelect(aboveY, ry, LabSplat(7.787f) * y + LabSplat(16.0f / 116.0f));
    LabF fx = LabF_(x, LabCbrt(x));
    LabF fz = LabF_(z, LabCbrt(z));
    LabF L = LabSelect(aboveY, LabSplat(116.0f) * ry - LabSplat(16.0f), LabSplat(903.3f) * y);
    LabPack(L, LabSplat(500.0f) * (fx - fy), LabSplat(200.0f) * (fy - fz), d);
}

static inline void LabToRgbBlock(const float* s, float* d) {
    LabF L, a, b;
    LabUnpack(s, L, a, b);
    LabF p = (L + LabSplat(16.0f)) / LabSplat(116.0f);
    LabF fx = p + a / LabSplat(500.0f);
    LabF fz = p - b / LabSplat(200.0f);
    LabF x = LabSplat(0.950456f) * (fx * fx * fx);
    LabF y = p * p * p;
    LabF z = LabSplat(1.088754f) * (fz * fz * fz);
    LabF R = LabSplat(3.240479f) * x - LabSplat(1.53715f) * y - LabSplat(0.498535f) * z;
    LabF G = LabSplat(-0.969256f) * x + LabSplat(1.875991f) * y + LabSplat(0.041556f) * z;
    LabF B = LabSplat(0.055648f) * x - LabSplat(0.204043f) * y + LabSplat(1.057311f) * z;
    LabPack(R, G, B, d);
}

// One row of n packed pixels; the last n % kLabLanes go through a block padded with a
// harmless value, so they get the body's arithmetic. Each block is read whole before it
// is written, so s may equal d.
template <void (*Block)(const float*, float*)>
static void LabRow(const float* s, float* d, ptrdiff_t n) {
    ptrdiff_t x = 0;
    for (; x + kLabLanes <= n; x += kLabLanes) Block(s + 3 * x, d + 3 * x);
    if (ptrdiff_t rest = n - x) {
        float buf[3 * kLabLanes];
        for (float& v : buf) v = 0.5f;
        for (ptrdiff_t i = 0; i < 3 * rest; ++i) buf[i] = s[3 * x + i];
        Block(buf, buf);
        for (ptrdiff_t i = 0; i < 3 * rest; ++i) d[3 * x + i] = buf[i];
    }
}

static void RgbToLabRow(const float* s, float* d, ptrdiff_t n) { LabRow<RgbToLabBlock>(s, d, n); }
static void LabToRgbRow(const float* s, float* d, ptrdiff_t n) { LabRow<LabToRgbBlock>(s, d, n); }

}  // namespace QO_ISA_NS
}  // namespace qo_prim
