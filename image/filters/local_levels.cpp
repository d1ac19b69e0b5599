// Local auto-levels: each pixel restretched by the smoothed extremes of its window, with detail
// from their high-pass images; and local contrast, two such passes mixed into plane 0.
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "image/core/qoimage.h"
#include "image/kernels/kernels.h"

namespace {

// Length of the mask of the square window of side 2r + 1. The length is an int; a window
// beyond that is beyond any image as well.
int MaskLength(int r) {
    if (r < 0) throw std::invalid_argument("local levels: negative radius");
    const int64_t side = 2 * int64_t(r) + 1;
    if (side * side > INT_MAX) throw NO_MEMORY_ERROR();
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

}  // namespace

void QoImage::LocalAutoLevels(QoImage const& src, int r, bool hp) {
    MaskLength(r);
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
    // The kernel runs over the whole row step; the padding floats carry no meaning.
    const int len = step / 4;
    if (!hp) {
        qo::LocalAutoLevelsQo(src.planes[0], mn.planes[0], mx.planes[0], planes[0], height, len);
        return;
    }
    QoImage L(src.width, src.height, 1);
    qo::LocalAutoLevelsQo(src.planes[0], mn.planes[0], mx.planes[0], L.planes[0], height, len);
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
