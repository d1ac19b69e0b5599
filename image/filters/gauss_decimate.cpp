// Gaussian blur of plane 0 that works on a reduced copy when sigma and the image are large.
#include "image/core/qoimage.h"
#include "image/filters/gauss_strip.h"

#include <algorithm>

namespace qo {

GaussDecimation GaussDecimationFor(float sigma, int w, int h) {
    GaussDecimation d{1, sigma};
    int m = std::min(w, h);
    // Each halving of sigma halves the kernel and quarters the pixels; a NaN never enters.
    while (d.s > 3.0f && m > 400) {
        d.s *= 0.5f;
        d.f *= 2;
        m /= 2;
    }
    return d;
}

}  // namespace qo

void QoImage::GaussBlurDecimate(QoImage const& src, float sigma, int k) {
    AllocateIfEmpty(src);
    if (src.numPlanes < 1 || numPlanes < 1) return;
    const int w = src.width;
    const int h = src.height;
    const qo::GaussDecimation d = qo::GaussDecimationFor(sigma, w, h);
    const int f = d.f;
    const float s = d.s;
    if (f == 1) {
        qo::GaussStripPass(src.planes[0], src.step, planes[0], step, w, h, sigma, k);
        return;
    }
    QoImage reduced;
    reduced.Resize(src, IppiSize{w / f, h / f});
    qo::GaussStripPass(reduced.planes[0], reduced.step, reduced.planes[0], reduced.step,
                       reduced.width, reduced.height, s, k);
    // Only plane 0 must exist in *this; the other planes come back as far as *this has them.
    const int planesBack = std::min(numPlanes, reduced.numPlanes);
    for (int p = 0; p < planesBack; ++p) Plane(p).Resize(reduced.Plane(p), IppiSize{w, h});
}
