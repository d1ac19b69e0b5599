// Local auto-levels: each pixel restretched by the smoothed extremes of its window, with detail
// from their high-pass images; and local contrast, two such passes mixed into plane 0.
#include <array>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "image/core/qoimage.h"
#include "image/kernels/kernels.h"
#include "image/kernels/own_strides.h"

namespace {

// Length of the mask of the square window of side 2r + 1. The length is an int; a window
// beyond that is beyond any image as well.
int MaskLength(int r) {
    if (r < 0) throw std::invalid_argument("local levels: negative radius");
    const int64_t side = 2 * int64_t(r) + 1;
    // Compared before multiplying: the square of the side of a radius near 2^31 passes 2^63.
    if (side > INT_MAX / side) throw NO_MEMORY_ERROR();
    return int(side * side);
}

// The window as a mask of ones, row by row.
std::vector<unsigned char> WindowMask(int r) {
    const int length = MaskLength(r);
    std::vector<unsigned char> mask(size_t(length), 0);
    ippsSet_8u(1, mask.data(), length);
    return mask;
}

// Plane 0 of out = alpha * top + (1 - alpha) * under, over out's size.
void Mix(QoImage& out, const QoImage& top, float alpha, const QoImage& under) {
    ippiAlphaCompC_32f_C1R(top.planes[0], top.step, alpha, under.planes[0], under.step, 1.0f,
                           out.planes[0], out.step, IppiSize{out.width, out.height}, ippAlphaOver);
}

// A pass runs only for a radius above 0, so NaN and -infinity leave it out as 0 does. A pass
// that runs must have an int radius and a window mask: checked for both passes before the
// first one writes anything.
void CheckContrastRadius(float r) {
    if (!(r > 0.0f)) return;
    if (!(r < 2147483648.0f)) throw std::invalid_argument("local contrast: radius beyond an int");
    MaskLength(int(r));
}

// Plane 0 of out = the levels value of x, mn and mx (plane 0 each) over out's size, every image
// read with its own step. Where all four share out's step and out's row padding is its own, one
// call covers the whole row step (the padding floats carry no meaning); otherwise each row is
// done on its own, over the width alone.
void LevelsValue(QoImage& out, const QoImage& x, const QoImage& mn, const QoImage& mx) {
    const qo::RowPlane o = qo::PlaneToWrite(out, 0);
    const std::array<qo::RowPlane, 3> in = {qo::PlaneToRead(x, 0), qo::PlaneToRead(mn, 0),
                                            qo::PlaneToRead(mx, 0)};
    const int len = o.stride, pad = len - out.width;
    bool whole = o.room >= pad;
    for (const qo::RowPlane& p : in) whole = whole && p.stride == len && p.room >= pad;
    if (whole) {
        qo::LocalAutoLevelsQo(in[0].first, in[1].first, in[2].first, out.planes[0], out.height,
                              len);
        return;
    }
    qo::ForEachRow(out.height, out.width, [&](int r) {
        qo::LocalAutoLevelsQo(qo::RowAt(in[0].first, r, in[0].stride),
                              qo::RowAt(in[1].first, r, in[1].stride),
                              qo::RowAt(in[2].first, r, in[2].stride),
                              qo::RowAt(out.planes[0], r, o.stride), 1, out.width);
    });
}

}  // namespace

void QoImage::LocalAutoLevels(QoImage const& src, int r, bool hp) {
    MaskLength(r);
    if (numPlanes > 0 && (src.width != width || src.height != height))
        throw std::invalid_argument("local levels: the destination's size is not the source's");
    AllocateIfEmpty(src);
    std::vector<unsigned char> mask = WindowMask(r);
    const int length = int(mask.size());
    // Only plane 0 takes part, so only plane 0 has its extremes taken.
    QoImage mx, mn;
    const QoImage x = src.Plane(0);
    mx.Dilate(x, mask.data(), length, true);
    mn.Erode(x, mask.data(), length, true);
    const float s = 0.7f * float(r);
    mx.GaussBlurDecimate(mx, s, 4);
    mn.GaussBlurDecimate(mn, s, 4);
    if (!hp) {
        LevelsValue(*this, x, mn, mx);
        return;
    }
    QoImage L(src.width, src.height, 1);
    LevelsValue(L, x, mn, mx);
    HighPassPS(mn, float(r), 4);
    mn.HighPassPS(mx, float(r), 4);
    // The detail of the minimum over that of the maximum, then over the levels value.
    OverlayBlendSSE(mn, *this);
    OverlayBlendSSE(L, *this);
}

void QoImage::LocalAutoLevelsOld(QoImage const& src, int r, bool hp) {
    std::vector<unsigned char> mask = WindowMask(r);
    // The result covers the source without r + 4 pixels on each side; an interior without
    // pixels is an image that cannot be allocated, refused before anything else is.
    const int64_t iw = int64_t(src.width) - 2 * int64_t(r) - 8;
    const int64_t ih = int64_t(src.height) - 2 * int64_t(r) - 8;
    if (iw < 1 || ih < 1) throw NO_MEMORY_ERROR();
    const QoImage S = qo::Sub_Section_Aux(src, r, r);
    QoImage mx, mn;
    mx.Dilate(src, mask.data(), int(mask.size()), false);
    mn.Erode(src, mask.data(), int(mask.size()), false);
    const double s = double(0.7f * float(r));
    mx.Gaussian_IIR_Blur(mx, s);
    mn.Gaussian_IIR_Blur(mn, s);
    QoImage C1 = qo::Sub_Section_Aux(mx, 2, 2);
    QoImage C2 = qo::Sub_Section_Aux(mn, 2, 2);
    const QoImage X = qo::Sub_Section_Aux(S, 4, 4);
    const QoImage MX = C1.Sub_Section(2);
    const QoImage MN = C2.Sub_Section(2);
    QoImage D;
    D = MX - MN;
    D *= -1.0f;
    D += 1.0f;
    D *= X;
    *this = X - MN;
    *this += D;
    if (!hp) return;
    C1.HighPassFilter(C1, float(r), false);
    C2.HighPassFilter(C2, float(r), false);
    const QoImage H1 = qo::Sub_Section_Aux(C1, 2, 2);
    const QoImage H2 = C2.Sub_Section(2);
    OverlayBlend(*this, H1);
    OverlayBlend(*this, H2);
}

void QoImage::ApplyLocalContrast(QoImage const& src, float r1, float a1, float r2, float a2) {
    CheckContrastRadius(r1);
    CheckContrastRadius(r2);
    // The second pass takes the levels of *this into the temporary shaped by the first.
    if (numPlanes > 0 && (src.width != width || src.height != height))
        throw std::invalid_argument("local contrast: the destination's size is not the source's");
    AllocateIfEmpty(src);
    QoImage T;
    // A radius not above 0, NaN included, leaves its pass out.
    if (r1 > 0.0f) {
        T.LocalAutoLevels(src, int(r1), true);
        Mix(*this, T, a1, src);
    } else {
        *this = src;
    }
    if (r2 > 0.0f) {
        T.LocalAutoLevels(*this, int(r2), true);
        Mix(*this, T, a2, *this);
    }
}
