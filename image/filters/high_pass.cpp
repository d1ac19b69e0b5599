// High-pass images around mid-grey: every plane at half contrast, or plane 0 at full contrast.
#include <stdexcept>

#include "image/core/qoimage.h"
#include "image/kernels/kernels.h"
#include "image/kernels/own_strides.h"

void QoImage::HighPassFilter(QoImage const& src, float sigma, bool) {
    AllocateIfEmpty(src);
    // Half the source is taken before *this is written, so that src may be *this.
    QoImage half(src.width, src.height, src.numPlanes);
    for (int i = 0; i < half.numPlanes; ++i) {
        ippiMulC_32f_C1R(src.planes[i], src.step, 0.5f, half.planes[i], half.step,
                         IppiSize{half.width, half.height});
    }
    // The decimating blur works on plane 0 only; each plane gets its own blur through views.
    for (int p = 0; p < numPlanes; ++p) Plane(p).GaussBlurDecimate(src.Plane(p), sigma, 4);
    *this *= -1.0f;
    *this += 1.0f;
    *this *= 0.5f;
    *this += half;
}

void QoImage::HighPassPS(QoImage const& src, float sigma, int k) {
    // The blur would overwrite the plane that the last step still reads.
    if (numPlanes > 0 && src.numPlanes > 0 && planes[0] == src.planes[0])
        throw std::invalid_argument("high-pass: the destination's plane 0 is the source's");
    // The blur writes src's width x height into *this, the last step reads *this's from src.
    if (numPlanes > 0 && (src.width != width || src.height != height))
        throw std::invalid_argument("high-pass: the destination's size is not the source's");
    AllocateIfEmpty(src);
    GaussBlurDecimate(src, sigma, k);
    qo::RunWithOwnStrides<2>(qo::PlaneToWrite(*this, 0),
                             {qo::PlaneToRead(src, 0), qo::PlaneToRead(*this, 0)}, height, width,
                             width, [](float* out, const float* const* in, int rows, int n, int s) {
                                 qo::HighPassFilterPsAuxQo(out, in[0], in[1], rows, n, s);
                             });
}
