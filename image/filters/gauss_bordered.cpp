// Gaussian blurs on the calling thread with the bordered Gaussian primitive: on the float planes
// themselves, or through an unsigned 16-bit or 8-bit copy of each plane.
#include "image/core/qoimage.h"
#include "image/filters/filter_buffers.h"
#include "image/filters/filters.h"
#include "image/filters/gauss_strip.h"
#include "platform/primitives/ipp.h"
#include "platform/simd/vec4f.h"

#include <cmath>
#include <cstddef>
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

// out[i] = c + g[r]·((s[-r] + s[r]) - 2c) + ... + g[1]·((s[-1] + s[1]) - 2c), c = s[0], for
// the 2r + 1 samples around position x0 + i, tap j of position x at tap(j, x) for j in -r..r.
// The weights of the differences sum to 1 - g[0], so a constant comes back exactly. Vector
// and scalar columns take the same order.
template <class Tap>
void SymmetricTaps(Tap tap, const float* g, int r, std::ptrdiff_t n, float* out) {
    std::ptrdiff_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const Vec4f c = Vec4f::load(tap(0, x));
        const Vec4f d = c + c;
        Vec4f a = Vec4f(g[r]) * ((Vec4f::load(tap(-r, x)) + Vec4f::load(tap(r, x))) - d);
        for (int j = r - 1; j >= 1; --j)
            a += Vec4f(g[j]) * ((Vec4f::load(tap(-j, x)) + Vec4f::load(tap(j, x))) - d);
        (c + a).store(out + x);
    }
    for (; x < n; ++x) {
        const float c = *tap(0, x);
        const float d = c + c;
        float a = g[r] * ((*tap(-r, x) + *tap(r, x)) - d);
        for (int j = r - 1; j >= 1; --j) a = a + g[j] * ((*tap(-j, x) + *tap(j, x)) - d);
        out[x] = c + a;
    }
}

float* RowOf(float* plane, int step, std::ptrdiff_t y) {
    return reinterpret_cast<float*>(reinterpret_cast<char*>(plane) + y * step);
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
    // Weights from the formula in double, normalised over all 2r + 1, rounded once.
    const qo::IppBuffer tapBytes = qo::AllocateIppBuffer(int64_t(r + 1) * int64_t(sizeof(float)));
    float* g = reinterpret_cast<float*>(tapBytes.get());
    double sum = 0.0;
    const double twoVar = 2.0 * double(sigma) * double(sigma);
    for (int i = -r; i <= r; ++i) sum += std::exp(-double(i) * double(i) / twoVar);
    for (int i = 0; i <= r; ++i) g[i] = float(std::exp(-double(i) * double(i) / twoVar) / sum);

    const std::ptrdiff_t w = width, h = height;
    const qo::IppBuffer padBytes = qo::AllocateIppBuffer((int64_t(w) + 2 * int64_t(r)) * 4);
    const qo::IppBuffer rowBytes =
        qo::AllocateIppBuffer((2 * int64_t(r) + 1) * int64_t(sizeof(float*)));
    float* pad = reinterpret_cast<float*>(padBytes.get());
    const float** rows = reinterpret_cast<const float**>(rowBytes.get()) + r;
    float* mid = scratch.planes[0];
    for (int p = 0; p < numPlanes; ++p) {
        // Along the rows into the scratch plane, each row padded by its replicated ends.
        for (std::ptrdiff_t y = 0; y < h; ++y) {
            const float* in = qo::RowOf(src.planes[p], src.step, y);
            for (std::ptrdiff_t x = -r; x < w + r; ++x)
                pad[r + x] = in[x < 0 ? 0 : (x >= w ? w - 1 : x)];
            qo::SymmetricTaps([&](int j, std::ptrdiff_t x) { return pad + r + x + j; }, g, r, w,
                              qo::RowOf(mid, scratch.step, y));
        }
        // Along the columns into *this, rows beyond the ends replaced by the end rows.
        for (std::ptrdiff_t y = 0; y < h; ++y) {
            for (int j = -r; j <= r; ++j) {
                const std::ptrdiff_t v = y + j;
                rows[j] = qo::RowOf(mid, scratch.step, v < 0 ? 0 : (v >= h ? h - 1 : v));
            }
            qo::SymmetricTaps([&](int j, std::ptrdiff_t x) { return rows[j] + x; }, g, r, w,
                              qo::RowOf(planes[p], step, y));
        }
    }
}
