// Element-wise functions of QoImage: roots, exponentials, logarithms, thresholds, lookups.
#include <cstddef>

#include "image/core/qoimage.h"

void QoImage::Sqrt() {
    // The image is its own model, so an empty image throws here like any in-place form.
    AllocateIfEmpty(*this);
    for (int i = 0; i < numPlanes; ++i) {
        ippiSqrt_32f_C1R(planes[i], step, planes[i], step, IppiSize{width, height});
    }
}

void QoImage::Sqrt(const QoImage& src) {
    AllocateIfEmpty(src);
    for (int i = 0; i < numPlanes; ++i) {
        ippiSqrt_32f_C1R(src.planes[i], src.step, planes[i], step, IppiSize{width, height});
    }
}

void QoImage::Exp() {
    for (int i = 0; i < numPlanes; ++i) ippiExp_32f_C1IR(planes[i], step, IppiSize{width, height});
}

void QoImage::Log() {
    for (int i = 0; i < numPlanes; ++i) ippiLn_32f_C1IR(planes[i], step, IppiSize{width, height});
}

void QoImage::Log(const QoImage& src) {
    AllocateIfEmpty(src);
    for (int i = 0; i < numPlanes; ++i) {
        ippiLn_32f_C1R(src.planes[i], src.step, planes[i], step, IppiSize{width, height});
    }
}

void QoImage::Abs() {
    for (int i = 0; i < numPlanes; ++i) ippiAbs_32f_C1IR(planes[i], step, IppiSize{width, height});
}

void QoImage::Abs(const QoImage& src) {
    AllocateIfEmpty(src);
    for (int i = 0; i < numPlanes; ++i) {
        ippiAbs_32f_C1R(src.planes[i], src.step, planes[i], step, IppiSize{width, height});
    }
}

void QoImage::Threshold_LT(const QoImage& src, float t) {
    AllocateIfEmpty(src);
    for (int i = 0; i < numPlanes; ++i) {
        ippiThreshold_LT_32f_C1R(src.planes[i], src.step, planes[i], step, IppiSize{width, height},
                                 t);
    }
}

namespace {
// Index of a scaled value in a table of n + 1 entries: rounded half up, then held inside
// the table, so that values outside 0..1 (and NaN, which goes to entry 0) never read
// past either end.
inline int LutIndex(float scaled, int n) {
    const double d = double(scaled) + 0.5;
    if (!(d >= 0.0)) return 0;
    if (d >= double(n)) return n;
    return int(d);
}
}  // namespace

void QoImage::Apply_Lut(float* lut, int n) {
    // 0.001 below n keeps a value of exactly 1 on entry n after rounding.
    const float s = float(double(n) - 0.001);
    *this *= s;
    if (numPlanes < 1 || n < 0) return;
    const int stride = step / 4;
    for (int y = 0; y < height; ++y) {
        float* row = planes[0] + std::ptrdiff_t(y) * stride;
        for (int x = 0; x < width; ++x) row[x] = lut[LutIndex(row[x], n)];
    }
}

// Kept for the callers that pass through it; it neither reads nor writes anything.
void QoImage::ApplyLut(QoImage&, float*, float*, int) {}
