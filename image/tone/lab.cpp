// RGB <-> CIE L*a*b* of QoImage through one packed three-channel temporary per call.
#include <algorithm>
#include <memory>

#include "image/tone/colour_planes.h"
#include "image/tone/tone.h"

namespace {

using PackedConvert = IppStatus (*)(const Ipp32f*, int, Ipp32f*, int, IppiSize);

struct FreePacked {
    void operator()(Ipp32f* p) const { ippiFree(p); }
};

void ConvertThroughPacked(QoImage& dst, const QoImage& src, PackedConvert convert,
                          const char* what) {
    qo::RequireColourPlanes(src, what);
    if (dst.numPlanes != 0) qo::RequireColourPlanes(dst, what);
    dst.AllocateIfEmpty(src);
    int packedStep = 0;
    std::unique_ptr<Ipp32f, FreePacked> packed(
        ippiMalloc_32f_C3(dst.width, dst.height, &packedStep));
    // Without the temporary nothing would be converted and the caller would not know.
    if (!packed) throw NO_MEMORY_ERROR();
    const IppiSize roi{dst.width, dst.height};
    // The interleave stays inside the temporary, which is this image's size, when the
    // source is larger.
    const IppiSize in{std::min(src.width, dst.width), std::min(src.height, dst.height)};
    const Ipp32f* const from[3] = {src.planes[0], src.planes[1], src.planes[2]};
    ippiCopy_32f_P3C3R(from, src.step, packed.get(), packedStep, in);
    convert(packed.get(), packedStep, packed.get(), packedStep, roi);
    Ipp32f* const to[3] = {dst.planes[0], dst.planes[1], dst.planes[2]};
    ippiCopy_32f_C3P3R(packed.get(), packedStep, to, dst.step, roi);
}

}  // namespace

void QoImage::Convert_RGB_to_LAB(const QoImage& src) {
    ConvertThroughPacked(*this, src, ippiRGBToLab_32f_C3R, "QoImage::Convert_RGB_to_LAB");
}

void QoImage::Convert_RGB_to_LAB() { Convert_RGB_to_LAB(*this); }

void QoImage::Convert_LAB_To_RGB(const QoImage& src) {
    ConvertThroughPacked(*this, src, ippiLabToRGB_32f_C3R, "QoImage::Convert_LAB_To_RGB");
}

void QoImage::Convert_LAB_To_RGB() { Convert_LAB_To_RGB(*this); }
