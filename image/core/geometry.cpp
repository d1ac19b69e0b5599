// Geometry of QoImage: replicated borders, transposition, quadrant shifts and linear resizing.
#include <memory>

#include "image/core/qoimage.h"

namespace {
struct ByteBufferFree {
    void operator()(Ipp8u* p) const { ippsFree(p); }
};
using ByteBuffer = std::unique_ptr<Ipp8u, ByteBufferFree>;
}  // namespace

int QoImage::Pad(QoImage const& src, int b) {
    IppStatus status = ippStsNoErr;
    const IppiSize srcSize{src.width, src.height};
    const IppiSize dstSize{width, height};
    for (int p = 0; p < numPlanes; ++p) {
        status = ippiCopyReplicateBorder_32f_C1R(src.planes[p], src.step, srcSize, planes[p], step,
                                                 dstSize, b, b);
    }
    return status;
}

void QoImage::Pad(int b) {
    const QoImage inner = Sub_Section(b);
    const IppiSize innerSize{inner.width, inner.height};
    const IppiSize fullSize{width, height};
    for (int p = 0; p < numPlanes; ++p) {
        ippiCopyReplicateBorder_32f_C1IR(inner.planes[p], step, innerSize, fullSize, b, b);
    }
}

void QoImage::Transpose(QoImage const& src) {
    AllocateIfEmpty(src.height, src.width, src.numPlanes);
    const IppiSize srcSize{src.width, src.height};
    for (int p = 0; p < numPlanes; ++p) {
        ippiTranspose_32f_C1R(src.planes[p], src.step, planes[p], step, srcSize);
    }
}

// new(x, y) = old((x - hw) mod width, (y - hh) mod height) on every plane: rows go through
// a one-plane temporary, then columns come back from it.
void QoImage::Shift(int hw, int hh) {
    QoImage t(width, height, 1);
    for (int p = 0; p < numPlanes; ++p) {
        QoImage plane = Plane(p);
        t.ROI(0, 0, width, hh).Copy(plane.ROI(0, height - hh, width, hh));
        t.ROI(0, hh, width, height - hh).Copy(plane.ROI(0, 0, width, height - hh));
        plane.ROI(0, 0, hw, height).Copy(t.ROI(width - hw, 0, hw, height));
        plane.ROI(hw, 0, width - hw, height).Copy(t.ROI(0, 0, width - hw, height));
    }
}

void QoImage::FftShift() { Shift(width / 2, height / 2); }

// Rounding the half sizes up makes this the exact inverse of FftShift for odd sizes too.
void QoImage::IfftShift() { Shift((width + 1) / 2, (height + 1) / 2); }

void QoImage::Resize(QoImage const& src, int w, int h) {
    AllocateIfEmpty(w, h, src.numPlanes);
    const IppiSize srcSize{src.width, src.height};
    const IppiSize dstSize{w, h};
    int specSize = 0;
    int initSize = 0;
    ippiResizeGetSize_32f(srcSize, dstSize, ippLinear, 0, &specSize, &initSize);
    // Neither buffer is tested: a missing one makes the resize primitives refuse the work,
    // which leaves the destination as it was.
    ByteBuffer specBytes(ippsMalloc_8u(specSize));
    auto* spec = reinterpret_cast<IppiResizeSpec_32f*>(specBytes.get());
    ippiResizeLinearInit_32f(srcSize, dstSize, spec);
    int bufferSize = 0;
    ippiResizeGetBufferSize_8u(spec, dstSize, 1, &bufferSize);
    ByteBuffer buffer(ippsMalloc_8u(bufferSize));
    for (int p = 0; p < src.numPlanes; ++p) {
        ippiResizeLinear_32f_C1R(src.planes[p], src.step, planes[p], step, IppiPoint{0, 0}, dstSize,
                                 ippBorderRepl, nullptr, spec, buffer.get());
    }
}
