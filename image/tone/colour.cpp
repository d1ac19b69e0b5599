// Colour twist, weighted gray and CIE lightness planes of QoImage.
#include "image/kernels/kernels.h"
#include "image/tone/colour_planes.h"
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

void QoImage::ColorToGraySSE(const QoImage& src, float* w) {
    RequireColourPlanes(src, "QoImage::ColorToGraySSE");
    AllocateIfEmpty(src.width, src.height, 1);
    // One stride for all four rows: the source is read with this image's pitch.
    qo::ConvertColorToGrayQo(planes[0], src.planes[0], src.planes[1], src.planes[2], height, width,
                             step / 4, w);
}

void QoImage::ConvertRgbToLSSE(const QoImage& src) {
    RequireColourPlanes(src, "QoImage::ConvertRgbToLSSE");
    AllocateIfEmpty(src.width, src.height, 1);
    // linearize 1: decode sRGB; white-point selector 2: the kernel's second weight set.
    qo::ExtractLChannelQo(planes[0], src.planes[0], src.planes[1], src.planes[2], height, width,
                          step / 4, 1, 2);
}
