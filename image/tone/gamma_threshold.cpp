// Gamma curve, plane-0 extremes, thresholds and range stretching of QoImage: one primitive
// call per plane and pass, no temporaries.
#include <stdexcept>
#include <string>

#include "image/tone/tone.h"

namespace {

// Min(), Max() and Stretch_Range() measure plane 0, which an empty image does not have.
void RequirePlaneZero(const QoImage& image, const char* what) {
    if (image.numPlanes < 1)
        throw std::invalid_argument(std::string(what) + ": image has no planes");
}

}  // namespace

// Raises each value to the power g as exp(g * ln(x)): for g = 2, 0.5 becomes -0.693, then -1.386,
// then 0.25. A g of exactly 1 needs no arithmetic and is a plain copy.
void QoImage::ApplyGammaCurve(const QoImage& src, float g) {
    if (g == 1.0f) {
        Copy(src);
        return;
    }
    AllocateIfEmpty(src);
    const IppiSize roi{width, height};
    // Each pass runs over every plane before the next starts, so that src may be *this.
    for (int i = 0; i < numPlanes; ++i)
        ippiLn_32f_C1R(src.planes[i], src.step, planes[i], step, roi);
    for (int i = 0; i < numPlanes; ++i) ippiMulC_32f_C1IR(g, planes[i], step, roi);
    for (int i = 0; i < numPlanes; ++i) ippiExp_32f_C1IR(planes[i], step, roi);
}

void QoImage::ApplyGammaCurve(float g) {
    if (g == 1.0f) return;
    ApplyGammaCurve(*this, g);
}

float QoImage::Min() const {
    RequirePlaneZero(*this, "QoImage::Min");
    float result = 0.0f;
    ippiMin_32f_C1R(planes[0], step, IppiSize{width, height}, &result);
    return result;
}

float QoImage::Max() const {
    RequirePlaneZero(*this, "QoImage::Max");
    float result = 0.0f;
    ippiMax_32f_C1R(planes[0], step, IppiSize{width, height}, &result);
    return result;
}

// Values below tLT become vLT and values above tGT become vGT; those between, limits included,
// stay as they are.
void QoImage::Threshold(float tLT, float vLT, float tGT, float vGT) {
    const IppiSize roi{width, height};
    for (int i = 0; i < numPlanes; ++i)
        ippiThreshold_LTValGTVal_32f_C1IR(planes[i], step, roi, tLT, vLT, tGT, vGT);
}

void QoImage::Threshold(const QoImage& src, float tLT, float vLT, float tGT, float vGT) {
    AllocateIfEmpty(src);
    const IppiSize roi{width, height};
    for (int i = 0; i < numPlanes; ++i) {
        ippiThreshold_LTValGTVal_32f_C1R(src.planes[i], src.step, planes[i], step, roi, tLT, vLT,
                                         tGT, vGT);
    }
}

// Clamps to 0..v in place: with v = 1, -0.2 becomes 0 and 1.3 becomes 1.
void QoImage::Threshold_I(float v) { Threshold(0.0f, 0.0f, v, v); }

// Caps the upper end only, so negative values pass through, unlike in Threshold_I.
void QoImage::Threshold_GT(const QoImage& src, float v) {
    AllocateIfEmpty(src);
    const IppiSize roi{width, height};
    for (int i = 0; i < numPlanes; ++i)
        ippiThreshold_GT_32f_C1R(src.planes[i], src.step, planes[i], step, roi, v);
}

// Maps lo to 0 and hi to 1 linearly, without clamping: with lo 0.2 and hi 0.6, 0.5 becomes 0.3 /
// 0.4 = 0.75, and 0.8 becomes 1.5.
void QoImage::Stretch_Range(float lo, float hi) {
    const IppiSize roi{width, height};
    for (int i = 0; i < numPlanes; ++i) ippiSubC_32f_C1IR(lo, planes[i], step, roi);
    const float d = hi - lo;
    for (int i = 0; i < numPlanes; ++i) ippiDivC_32f_C1IR(d, planes[i], step, roi);
}

void QoImage::Stretch_Range() {
    RequirePlaneZero(*this, "QoImage::Stretch_Range");
    // Both extremes are taken before any pixel changes. They come from plane 0 but are applied to
    // every plane, which keeps the planes' relative levels; other planes may therefore end outside
    // 0..1.
    const float lo = Min();
    const float hi = Max();
    Stretch_Range(lo, hi);
}
