// Logistic tone curves of QoImage: the S-curve, the fixed-point arc and the contrast control.
// Every step is one whole-plane primitive call per plane, over all planes before the next.
#include <cmath>
#include <cstddef>

#include "image/tone/tone.h"

namespace {

// y = 1 / y. An owning block or a wrapped buffer keeps its rows back to back, padding
// included, so one flat run covers the plane; a view's rows lie between pixels of its
// parent that are not its own, so it goes row by row over its width.
void Reciprocal(QoImage& image, int i) {
    if (image.storage == STORAGE_OWNER || image.storage == STORAGE_WRAPPED) {
        ippsDivCRev_32f_I(1.0f, image.planes[i], image.height * (image.step / 4));
        return;
    }
    for (int y = 0; y < image.height; ++y)
        ippsDivCRev_32f_I(1.0f, image.planes[i] + std::ptrdiff_t(y) * (image.step / 4),
                          image.width);
}

// y = 1 / (1 + e^y): the exponential, the addition and the flat reciprocal, three passes.
void LogisticOfExponent(QoImage& image) {
    const IppiSize roi{image.width, image.height};
    for (int i = 0; i < image.numPlanes; ++i) ippiExp_32f_C1IR(image.planes[i], image.step, roi);
    for (int i = 0; i < image.numPlanes; ++i)
        ippiAddC_32f_C1IR(1.0f, image.planes[i], image.step, roi);
    for (int i = 0; i < image.numPlanes; ++i) Reciprocal(image, i);
}

// y = (y - lo) / span, two passes.
void Rescale(QoImage& image, float lo, float span) {
    const IppiSize roi{image.width, image.height};
    for (int i = 0; i < image.numPlanes; ++i)
        ippiSubC_32f_C1IR(lo, image.planes[i], image.step, roi);
    for (int i = 0; i < image.numPlanes; ++i)
        ippiDivC_32f_C1IR(span, image.planes[i], image.step, roi);
}

void ArcOfLogistic(QoImage& dst, const QoImage& src, float beta, float a, float b) {
    const IppiSize roi{dst.width, dst.height};
    for (int i = 0; i < dst.numPlanes; ++i) {
        if (&src == &dst) {
            ippiMulC_32f_C1IR(-beta, dst.planes[i], dst.step, roi);
        } else {
            ippiMulC_32f_C1R(src.planes[i], src.step, -beta, dst.planes[i], dst.step, roi);
        }
    }
    LogisticOfExponent(dst);
    const float sa = 1.0f / (1.0f + std::exp(-(beta * a)));
    const float sb = 1.0f / (1.0f + std::exp(-(beta * b)));
    Rescale(dst, sa, sb - sa);
    for (int i = 0; i < dst.numPlanes; ++i) ippiMulC_32f_C1IR(b - a, dst.planes[i], dst.step, roi);
    for (int i = 0; i < dst.numPlanes; ++i) ippiAddC_32f_C1IR(a, dst.planes[i], dst.step, roi);
}

}  // namespace

void QoImage::SigmoidalCurve(const QoImage& src, float beta, float alpha) {
    AllocateIfEmpty(src);
    const IppiSize roi{width, height};
    for (int i = 0; i < numPlanes; ++i)
        ippiSubC_32f_C1R(src.planes[i], src.step, alpha, planes[i], step, roi);
    for (int i = 0; i < numPlanes; ++i) ippiMulC_32f_C1IR(-beta, planes[i], step, roi);
    LogisticOfExponent(*this);
    // The curve's own values at 0 and 1, widened by 1e-6 so that a flat curve (beta = 0)
    // still has a divisor and maps everything to 0.5.
    const float lo = 1.0f / (1.0f + std::exp(beta * alpha)) - 1e-6f;
    const float hi = 1.0f / (1.0f + std::exp((-beta) * (1.0f - alpha))) + 1e-6f;
    Rescale(*this, lo, hi - lo);
}

void QoImage::SigmoidalCurve(float beta, float alpha) { SigmoidalCurve(*this, beta, alpha); }

void QoImage::SigmoidalCurve2(const QoImage& src, float beta, float a, float b) {
    AllocateIfEmpty(src);
    ArcOfLogistic(*this, src, beta, a, b);
}

void QoImage::SigmoidalCurve2(float beta, float a, float b) {
    ArcOfLogistic(*this, *this, beta, a, b);
}

void QoImage::Sigmoidal_Contrast(const QoImage& src, float c) {
    const float k = std::fabs(c);
    if (k <= 0.5f) {
        Copy(src);
        return;
    }
    // The logistic s(k (x - 0.5)) at x = 1 and x = 0.
    const float hi = 1.0f / (1.0f + std::exp(-(k * 0.5f)));
    const float lo = 1.0f / (1.0f + std::exp((-k) * (-0.5f)));
    if (c > 0) {
        AllocateIfEmpty(src);
        const IppiSize roi{width, height};
        for (int i = 0; i < numPlanes; ++i)
            ippiSubC_32f_C1R(src.planes[i], src.step, 0.5f, planes[i], step, roi);
        for (int i = 0; i < numPlanes; ++i) ippiMulC_32f_C1IR(-k, planes[i], step, roi);
        for (int i = 0; i < numPlanes; ++i) ippiExp_32f_C1IR(planes[i], step, roi);
        for (int i = 0; i < numPlanes; ++i) ippiAddC_32f_C1IR(1.0f, planes[i], step, roi);
        // The reciprocal as e^(-ln(1 + e)), which stays inside width x height.
        for (int i = 0; i < numPlanes; ++i) ippiLn_32f_C1IR(planes[i], step, roi);
        for (int i = 0; i < numPlanes; ++i) ippiMulC_32f_C1IR(-1.0f, planes[i], step, roi);
        for (int i = 0; i < numPlanes; ++i) ippiExp_32f_C1IR(planes[i], step, roi);
        Rescale(*this, lo, hi - lo);
        return;
    }
    // Lower contrast (also a c that is not a number): the inverse curve
    // 0.5 + ln(t / (1 - t)) / k with t = lo + x (hi - lo). t is kept whole in its own image
    // because it is read twice; it is built before *this is allocated.
    QoImage t(src.width, src.height, src.numPlanes);
    const IppiSize troi{t.width, t.height};
    for (int i = 0; i < t.numPlanes; ++i)
        ippiMulC_32f_C1R(src.planes[i], src.step, hi - lo, t.planes[i], t.step, troi);
    for (int i = 0; i < t.numPlanes; ++i) ippiAddC_32f_C1IR(lo, t.planes[i], t.step, troi);
    AllocateIfEmpty(t);
    const IppiSize roi{width, height};
    for (int i = 0; i < numPlanes; ++i)
        ippiMulC_32f_C1R(t.planes[i], t.step, -1.0f, planes[i], step, roi);
    for (int i = 0; i < numPlanes; ++i) ippiAddC_32f_C1IR(1.0f, planes[i], step, roi);
    // The two-source division gives source 2 / source 1: t / (1 - t).
    for (int i = 0; i < numPlanes; ++i)
        ippiDiv_32f_C1R(planes[i], step, t.planes[i], t.step, planes[i], step, roi);
    for (int i = 0; i < numPlanes; ++i) ippiLn_32f_C1IR(planes[i], step, roi);
    const float invK = 1.0f / k;
    for (int i = 0; i < numPlanes; ++i) ippiMulC_32f_C1IR(invK, planes[i], step, roi);
    for (int i = 0; i < numPlanes; ++i) ippiAddC_32f_C1IR(0.5f, planes[i], step, roi);
}

void QoImage::Sigmoidal_Contrast(float c) { Sigmoidal_Contrast(*this, c); }
