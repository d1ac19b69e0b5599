// Gaussian blurs on the calling thread with the bordered Gaussian primitive: on the float planes
// themselves, or through an unsigned 16-bit or 8-bit copy of each plane.
#include "image/core/qoimage.h"
#include "image/filters/filter_buffers.h"
#include "image/filters/filters.h"
#include "image/filters/gauss_strip.h"
#include "platform/primitives/ipp.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace qo {
namespace {

// Unlike the library's other filters, these report every status of the Gaussian, warnings
// included.
void Check(IppStatus status) {
    if (status != ippStsNoErr) throw int(status);
}

// Kernel size 2r + 1 with r = ceil(k × sigma) in single precision. A k × sigma that is not
// positive gives 1, which the Gaussian refuses: that refusal is what the caller sees.
Ipp32u KernelSize(float sigma, int k) {
    const int r = GaussStripRadius(sigma, k);
    if (r < 0) throw NO_MEMORY_ERROR();  // no work buffer could serve such a kernel
    return Ipp32u(2 * r + 1);
}

// One filter set-up and one work buffer, set up for roi, serving every plane of a call.
struct GaussSetup {
    IppBuffer spec;
    IppBuffer buffer;
    IppFilterGaussianSpec* Spec() const {
        return reinterpret_cast<IppFilterGaussianSpec*>(spec.get());
    }
};

GaussSetup SetUpGauss(IppiSize roi, Ipp32u K, float sigma, IppiBorderType border,
                      IppDataType type) {
    int specSize = 0, bufferSize = 0;
    Check(ippiFilterGaussianGetBufferSize(roi, K, type, 1, &specSize, &bufferSize));
    GaussSetup g;
    g.spec = AllocateIppBuffer(specSize);
    g.buffer = AllocateIppBuffer(bufferSize);
    Check(ippiFilterGaussianInit(roi, K, sigma, border, type, 1, g.Spec(), g.buffer.get()));
    return g;
}

// The integer plane has no margin around it, so its edges are always replicated. A missing
// integer plane is not tested here: the Gaussian refuses the null plane and that status is
// thrown.
template <class T, IppDataType kType, T* (*Malloc)(int, int, int*),
          IppStatus (*ToInt)(const Ipp32f*, int, T*, int, IppiSize, IppRoundMode),
          IppStatus (*Filter)(const T*, int, T*, int, IppiSize, T, const IppFilterGaussianSpec*,
                              Ipp8u*),
          IppStatus (*ToFloat)(const T*, int, Ipp32f*, int, IppiSize)>
void IntegerGaussBlur(QoImage& dst, QoImage const& src, float sigma, int k) {
    dst.AllocateIfEmpty(src);
    const Ipp32u K = KernelSize(sigma, k);
    int intStep = 0;
    std::unique_ptr<T, IppDeleter<ippiFree>> plane(Malloc(src.width, src.height, &intStep));
    const IppiSize roi{dst.width, dst.height};
    const GaussSetup g = SetUpGauss(roi, K, sigma, ippBorderRepl, kType);
    for (int i = 0; i < dst.numPlanes; ++i) {
        ToInt(src.planes[i], src.step, plane.get(), intStep, IppiSize{src.width, src.height},
              ippRndZero);
        Check(Filter(plane.get(), intStep, plane.get(), intStep, roi, 0, g.Spec(), g.buffer.get()));
        // Back over the destination's own size, which may be smaller than the source's.
        ToFloat(plane.get(), intStep, dst.planes[i], dst.step, roi);
    }
}

}  // namespace
}  // namespace qo

void QoImage::Gauss_Blur(QoImage const& src, float sigma, int k, bool replicate) {
    // Edges read from memory need the kernel's reach of the parent around the source.
    if (!replicate) {
        const int r = qo::GaussStripRadius(sigma, k);
        if (r > 0 && !qo::ParentReachesAround(src, numPlanes ? width : src.width,
                                              numPlanes ? height : src.height, r))
            throw std::invalid_argument(
                "Gauss_Blur: the in-memory border needs r pixels of the parent around the source");
    }
    AllocateIfEmpty(src);
    const Ipp32u K = qo::KernelSize(sigma, k);
    const IppiSize roi{width, height};
    const qo::GaussSetup g =
        qo::SetUpGauss(roi, K, sigma, replicate ? ippBorderRepl : ippBorderInMem, ipp32f);
    for (int i = 0; i < numPlanes; ++i)
        qo::Check(ippiFilterGaussianBorder_32f_C1R(src.planes[i], src.step, planes[i], step, roi,
                                                   0.0f, g.Spec(), g.buffer.get()));
}

void QoImage::GaussBlur16(QoImage const& src, float sigma, int k, bool /*replicate*/) {
    qo::IntegerGaussBlur<Ipp16u, ipp16u, ippiMalloc_16u_C1, ippiConvert_32f16u_C1R,
                         ippiFilterGaussianBorder_16u_C1R, ippiConvert_16u32f_C1R>(*this, src,
                                                                                   sigma, k);
}

void QoImage::GaussBlur8(QoImage const& src, float sigma, int k, bool /*replicate*/) {
    qo::IntegerGaussBlur<Ipp8u, ipp8u, ippiMalloc_8u_C1, ippiConvert_32f8u_C1R,
                         ippiFilterGaussianBorder_8u_C1R, ippiConvert_8u32f_C1R>(*this, src, sigma,
                                                                                 k);
}

void QoImage::GaussBlurSSE(QoImage const& src, QoImage& scratch, float sigma, int k) {
    AllocateIfEmpty(src);
    scratch.AllocateIfEmpty(src);
    const int r = qo::GaussStripRadius(sigma, k);
    if (r < 0) throw NO_MEMORY_ERROR();
    if (r == 0) {
        // No reach: the source itself, as for a vanishing sigma.
        Copy(src);
        return;
    }
    // The taps depend on sigma² alone. The Gaussian primitive keeps its own row buffer, which
    // sizes it: a kernel too long for any work buffer at this width is refused here as in the
    // other Gaussians.
    const IppiSize roi{width, height};
    qo::GaussSetup g;
    try {
        g = qo::SetUpGauss(roi, qo::KernelSize(sigma, k), std::fabs(sigma), ippBorderRepl, ipp32f);
    } catch (int) {
        throw NO_MEMORY_ERROR();
    }
    for (int p = 0; p < numPlanes; ++p)
        ippiFilterGaussianBorder_32f_C1R(src.planes[p], src.step, planes[p], step, roi, 0.0f,
                                         g.Spec(), g.buffer.get());
}
