// Overlay and alpha blends of whole images.
#include <stdexcept>
#include <string>

#include "image/core/qoimage.h"
#include "image/kernels/kernels.h"
#include "image/kernels/own_strides.h"
#include "image/tone/operand_rules.h"
#include "image/tone/overlay_selector.h"
#include "image/tone/tone.h"

namespace {

// Throws when the image has no planes, so that callers can go on to use planes[0].
void RequirePlane(const QoImage& im, const char* what) {
    if (im.numPlanes < 1)
        throw std::invalid_argument(std::string(what) + ": operand has no planes");
}

}  // namespace

void QoImage::OverlayBlendSSE(const QoImage& base, const QoImage& blend) {
    // An empty destination takes its size from base; either way the size is settled before
    // allocation, so both operands are checked against the area to be written.
    const int w = numPlanes ? width : base.width, h = numPlanes ? height : base.height;
    qo::RequireCovers(base, w, h, "QoImage::OverlayBlendSSE");
    qo::RequireCovers(blend, w, h, "QoImage::OverlayBlendSSE");
    // Refused before an empty *this is allocated, which an empty base makes fail first.
    if (base.numPlanes > 0) RequirePlane(blend, "OverlayBlendSSE");
    AllocateIfEmpty(base);
    RequirePlane(base, "OverlayBlendSSE");
    // Only plane 0 is blended. Blend goes in first and base second because the kernel picks its
    // branch from its third pointer.
    qo::RunWithOwnStrides<2>(qo::PlaneToWrite(*this, 0),
                             {qo::PlaneToRead(blend, 0), qo::PlaneToRead(base, 0)}, height, width,
                             width, [](float* out, const float* const* in, int rows, int n, int s) {
                                 qo::BlendModeOverlayQo(out, in[0], in[1], rows, n, s);
                             });
}

// Computes both overlay branches for the whole image, then mixes them by a mask. With base 0.8 and
// blend 0.6, multiply gives 0.96 and screen gives 0.84.
void QoImage::OverlayBlend(const QoImage& base, const QoImage& blend) {
    const int n = numPlanes ? numPlanes : base.numPlanes;
    qo::RequireOverlayOperands(base, blend, n, numPlanes ? width : base.width,
                               numPlanes ? height : base.height, "QoImage::OverlayBlend");
    // The screen branch reads blend again after *this has been overwritten.
    qo::RefuseShared(*this, blend, "QoImage::OverlayBlend", "blend");
    AllocateIfEmpty(base);
    // base is copied first so that it may be *this.
    QoImage a(base.width, base.height, base.numPlanes);
    a = base;
    *this = blend * 2.0f;
    *this *= a;  // multiply branch: (blend * 2) * base
    QoImage b(blend.width, blend.height, blend.numPlanes);
    b = -blend;
    QoImage c(a.width, a.height, a.numPlanes);
    c = -a;
    b += 1.0f;
    c += 1.0f;
    b *= c;
    b *= 2.0f;
    b *= -1.0f;
    b += 1.0f;  // screen branch: ((1 - blend) * (1 - base)) * 2 * -1 + 1
    // c held 1 - base, already multiplied into b, so it can be reused as the screen branch's
    // weight.
    qo::OverlaySelector(c, a, 0.0f, 1.0f);
    b *= c;
    // Turns c into 1 - c for the multiply branch, so b must be weighted first.
    c *= -1.0f;
    c += 1.0f;
    *this *= c;
    *this += b;
}

// Plane 0 becomes alpha * a + (1 - alpha) * b: alpha 0.25 over 0.8 and 0.4 gives 0.5.
void QoImage::AlphaCombine(const QoImage& a, const QoImage& b, float alpha) {
    AllocateIfEmpty(a);
    RequirePlane(a, "AlphaCombine");
    RequirePlane(b, "AlphaCombine");
    ippiAlphaCompC_32f_C1R(a.planes[0], a.step, alpha, b.planes[0], b.step, 1.0f, planes[0], step,
                           IppiSize{width, height}, ippAlphaOver);
}

void QoImage::AlphaCombine(const QoImage& b, float alpha) {
    // Here *this is also the top layer, so an empty one cannot simply be allocated.
    if (numPlanes == 0) throw NO_MEMORY_ERROR();
    RequirePlane(b, "AlphaCombine");
    ippiAlphaCompC_32f_C1R(planes[0], step, alpha, b.planes[0], b.step, 1.0f, planes[0], step,
                           IppiSize{width, height}, ippAlphaOver);
}
