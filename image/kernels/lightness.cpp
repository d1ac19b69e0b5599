// CIE lightness (L*/100) of three colour planes, with optional sRGB decoding.
#include "image/kernels/kernels.h"

#include "image/kernels/row_parallel.h"
#include "platform/simd/vec4f.h"

namespace qo {

namespace {

struct LuminanceWeights {
    Vec4f w0, w1, w2;
};

// The sRGB transfer curve undone; both segments are computed and the mask picks one,
// so the power also sees (and discards) bases below its accurate range.
inline Vec4f DecodeSrgb(Vec4f c) {
    const Vec4f linear = c * Vec4f(0.077399381f);
    const Vec4f curved = pow((c + Vec4f(0.055f)) * Vec4f(0.947867274f), Vec4f(2.4f));
    return select(c < Vec4f(0.04045f), linear, curved);
}

// Cube root without a division or library call: an estimate of |y|^(-1/3) from the
// exponent bits alone, six Newton steps, then x*x*y, which keeps y's sign. Zero and
// denormal inputs overflow the iteration to NaN, but they lie on the linear segment
// of L*, whose mask discards the root.
inline Vec4f CubeRoot(Vec4f y) {
    const Vec4f a = abs(y);
    const Vec4i exponent = reinterpret_i(a) >> 23;  // the sign bit is clear
    Vec4f x = reinterpret_f(Vec4i(0x54800000) - exponent * Vec4i(0x2AAAAA));
    const Vec4f aThird = a * Vec4f(1.0f / 3.0f);
    const Vec4f fourThirds(4.0f / 3.0f);
    for (int i = 0; i < 5; ++i) {
        const Vec4f x2 = x * x;
        x = x * fourThirds - (x2 * x2) * aThird;
    }
    const Vec4f x2 = x * x;
    // The last step multiplies left to right, (|Y| x^2) x^2, unlike the five before it.
    x = x + (x - (a * x2) * x2) * Vec4f(1.0f / 3.0f);
    return (x * x) * y;
}

inline Vec4f Lightness(Vec4f y) {
    const Vec4f curved = Vec4f(116.0f) * CubeRoot(y) - Vec4f(16.0f);
    const Vec4f linear = Vec4f(903.3f) * y;
    return select(Vec4f(0.008856f) < y, curved, linear) * Vec4f(0.01f);
}

inline Vec4f Luminance(Vec4f r, Vec4f g, Vec4f b, const LuminanceWeights& w) {
    return (r * w.w0 + g * w.w1) + b * w.w2;
}

// Two groups per step while 8 values fit: the power and the Newton steps are long
// dependency chains, and issuing the six decodes of two groups together keeps several
// in flight (about a quarter faster than one group at a time). Then groups of 4 while a
// group starts below the width (up to 3 values past it).
template <bool kDecode>
void LightnessRow(float* out, const float* r, const float* g, const float* b, int width,
                  const LuminanceWeights& w) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Vec4f c[6] = {Vec4f::load(r + x),     Vec4f::load(r + x + 4), Vec4f::load(g + x),
                      Vec4f::load(g + x + 4), Vec4f::load(b + x),     Vec4f::load(b + x + 4)};
        if (kDecode)
            for (Vec4f& v : c) v = DecodeSrgb(v);
        const Vec4f first = Lightness(Luminance(c[0], c[2], c[4], w));
        const Vec4f second = Lightness(Luminance(c[1], c[3], c[5], w));
        first.store(out + x);
        second.store(out + x + 4);
    }
    for (; x < width; x += 4) {
        Vec4f vr = Vec4f::load(r + x), vg = Vec4f::load(g + x), vb = Vec4f::load(b + x);
        if (kDecode) {
            vr = DecodeSrgb(vr);
            vg = DecodeSrgb(vg);
            vb = DecodeSrgb(vb);
        }
        Lightness(Luminance(vr, vg, vb, w)).store(out + x);
    }
}

}  // namespace

void ExtractLChannelQo(float* out, const float* r, const float* g, const float* b, int rows,
                       int width, int stride, int linearize, int whitePoint) {
    if (rows <= 0 || width <= 0) return;
    // The Y row of linear sRGB to XYZ for a D65 white, or that row adapted to D50.
    const LuminanceWeights w =
        whitePoint == 1
            ? LuminanceWeights{Vec4f(0.212672904f), Vec4f(0.715152204f), Vec4f(0.0721750036f)}
            : LuminanceWeights{Vec4f(0.222504497f), Vec4f(0.716878593f), Vec4f(0.0606168993f)};
    const auto row = linearize == 1 ? LightnessRow<true> : LightnessRow<false>;
    // The cube root's Newton steps, and the sRGB decoding's power function when asked for,
    // make a value several times dearer than in a plain kernel.
    ForEachRow(rows, 8LL * width, [&](int i) {
        row(RowAt(out, i, stride), RowAt(r, i, stride), RowAt(g, i, stride), RowAt(b, i, stride),
            width, w);
    });
}

}  // namespace qo
