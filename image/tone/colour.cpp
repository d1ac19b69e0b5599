// Colour twist, weighted gray and CIE lightness planes of QoImage.
#include "image/kernels/kernels.h"
#include "image/kernels/own_strides.h"
#include "image/tone/colour_planes.h"
#include "image/tone/operand_rules.h"
#include "image/tone/tone.h"

using qo::RequireColourPlanes;

void QoImage::Color_Twist(const QoImage& src, const float (&m)[3][4]) {
    RequireColourPlanes(src, "QoImage::Color_Twist");
    if (numPlanes == 0) {
        AllocateIfEmpty(src);
    } else if (numPlanes < src.numPlanes) {
        Expend(src);
    }
    const Ipp32f* const from[3] = {src.planes[0], src.planes[1], src.planes[2]};
    Ipp32f* const to[3] = {planes[0], planes[1], planes[2]};
    ippiColorTwist_32f_P3R(from, src.step, to, step, IppiSize{width, height}, m);
}

void QoImage::Color_Twist(const float (&m)[3][4]) { Color_Twist(*this, m); }

void QoImage::ColorToGraySSE(const QoImage& src, float wr, float wg, float wb) {
    float w[3] = {wr, wg, wb};
    ColorToGraySSE(src, w);
}

namespace {

// Plane 0 of dst from planes 0-2 of src, each image read with its own step; an empty dst
// becomes one plane of src's size.
template <class Kernel>
void FromColourPlanes(QoImage& dst, const QoImage& src, long long cost, const char* what,
                      const Kernel& kernel) {
    RequireColourPlanes(src, what);
    if (dst.numPlanes != 0) qo::RequireCovers(src, dst.width, dst.height, what);
    dst.AllocateIfEmpty(src.width, src.height, 1);
    qo::RunWithOwnStrides<3>(
        qo::PlaneToWrite(dst, 0),
        {qo::PlaneToRead(src, 0), qo::PlaneToRead(src, 1), qo::PlaneToRead(src, 2)}, dst.height,
        dst.width, cost * dst.width, kernel);
}

}  // namespace

void QoImage::ColorToGraySSE(const QoImage& src, float* w) {
    FromColourPlanes(*this, src, 1, "QoImage::ColorToGraySSE",
                     [w](float* out, const float* const* c, int rows, int width, int stride) {
                         qo::ConvertColorToGrayQo(out, c[0], c[1], c[2], rows, width, stride, w);
                     });
}

void QoImage::ConvertRgbToLSSE(const QoImage& src) {
    // linearize 1: decode sRGB; white-point selector 2: the kernel's second weight set. The
    // decoding and the cube root weigh about as much as 8 plain values each.
    FromColourPlanes(*this, src, 8, "QoImage::ConvertRgbToLSSE",
                     [](float* out, const float* const* c, int rows, int width, int stride) {
                         qo::ExtractLChannelQo(out, c[0], c[1], c[2], rows, width, stride, 1, 2);
                     });
}
