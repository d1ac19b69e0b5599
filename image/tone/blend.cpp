// Overlay and alpha blends of whole images, and the blend of a mask weighted by the source's
// tone.
#include <stdexcept>
#include <string>

#include "image/core/qoimage.h"
#include "image/kernels/kernels.h"
#include "image/kernels/own_strides.h"
#include "image/tone/operand_rules.h"
#include "image/tone/overlay_selector.h"
#include "image/tone/tone.h"

namespace {

void RequirePlane(const QoImage& im, const char* what) {
    if (im.numPlanes < 1)
        throw std::invalid_argument(std::string(what) + ": operand has no planes");
}

}  // namespace

void QoImage::OverlayBlendSSE(const QoImage& base, const QoImage& blend) {
    const int w = numPlanes ? width : base.width, h = numPlanes ? height : base.height;
    qo::RequireCovers(base, w, h, "QoImage::OverlayBlendSSE");
    qo::RequireCovers(blend, w, h, "QoImage::OverlayBlendSSE");
    AllocateIfEmpty(base);
    RequirePlane(base, "OverlayBlendSSE");
    RequirePlane(blend, "OverlayBlendSSE");
    qo::RunWithOwnStrides<2>(qo::PlaneToWrite(*this, 0),
                             {qo::PlaneToRead(blend, 0), qo::PlaneToRead(base, 0)}, height, width,
                             width, [](float* out, const float* const* in, int rows, int n, int s) {
                                 qo::BlendModeOverlayQo(out, in[0], in[1], rows, n, s);
                             });
}

void QoImage::OverlayBlend(const QoImage& base, const QoImage& blend) {
    const int n = numPlanes ? numPlanes : base.numPlanes;
    qo::RequireOverlayOperands(base, blend, n, numPlanes ? width : base.width,
                               numPlanes ? height : base.height, "QoImage::OverlayBlend");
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
    qo::OverlaySelector(c, a, 0.0f, 1.0f);
    b *= c;
    c *= -1.0f;
    c += 1.0f;
    *this *= c;
    *this += b;
}

void QoImage::AlphaCombine(const QoImage& a, const QoImage& b, float alpha) {
    AllocateIfEmpty(a);
    RequirePlane(a, "AlphaCombine");
    RequirePlane(b, "AlphaCombine");
    ippiAlphaCompC_32f_C1R(a.planes[0], a.step, alpha, b.planes[0], b.step, 1.0f, planes[0], step,
                           IppiSize{width, height}, ippAlphaOver);
}

void QoImage::AlphaCombine(const QoImage& b, float alpha) {
    if (numPlanes == 0) throw NO_MEMORY_ERROR();
    RequirePlane(b, "AlphaCombine");
    ippiAlphaCompC_32f_C1R(planes[0], step, alpha, b.planes[0], b.step, 1.0f, planes[0], step,
                           IppiSize{width, height}, ippAlphaOver);
}

void QoImage::ApplyTonalMask(const QoImage& src, const QoImage& mask, float shadows, float midtones,
                             float highlights) {
    // Every plane of *this is multiplied by mask's and src's plane of the same index unless they
    // have one plane, and each is read over *this's size.
    const int n = numPlanes ? numPlanes : src.numPlanes;
    const int cw = numPlanes ? width : src.width, ch = numPlanes ? height : src.height;
    if (src.numPlanes > n)
        qo::RefusePlanes("QoImage::ApplyTonalMask", "source", src.numPlanes,
                         "at most the destination's count is needed");
    // With an empty src and *this, the allocation refuses first.
    if (n > 0 && mask.numPlanes > 0 && mask.numPlanes != 1 && mask.numPlanes != n)
        qo::RefusePlanes("QoImage::ApplyTonalMask", "mask", mask.numPlanes,
                         "one or the destination's count is needed");
    qo::RequireCovers(src, cw, ch, "QoImage::ApplyTonalMask");
    qo::RequireCovers(mask, cw, ch, "QoImage::ApplyTonalMask");
    qo::RefuseShared(*this, src, "QoImage::ApplyTonalMask", "source");
    QoImage m;
    m = mask;  // first, so that mask may be *this
    AllocateIfEmpty(src);
    QoImage tone;
    if (src.numPlanes == 3) {
        tone = src.Plane(0) * 0.299f;
        {
            QoImage g;
            g = src.Plane(1) * 0.587f;
            tone += g;
        }
        {
            QoImage b;
            b = src.Plane(2) * 0.114f;
            tone += b;
        }
    } else {
        tone = src;
    }
    // The weight is built in plane 0 of *this itself.
    QoImage w = Plane(0);
    w = tone * 2.0f;
    QoImage y;
    y = w;
    w *= -1.0f;
    w += 1.0f;
    w.Threshold_LT(w, 0.0f);  // shadow share max(1 - 2x, 0)
    y -= 1.0f;
    y.Threshold_LT(y, 0.0f);  // highlight share max(2x - 1, 0)
    QoImage z;
    z = w + y;
    z -= 1.0f;
    z *= -midtones;  // midtones * (1 - ws - wh)
    w = w * shadows;
    {
        QoImage v;
        v = y * highlights;
        w += v;
    }
    w += z;
    ippiThreshold_LTValGTVal_32f_C1IR(w.planes[0], w.step, IppiSize{width, height}, 0.0f, 0.0f,
                                      1.0f, 1.0f);
    // Every other plane carries the same weight, so none is blended with what it held before.
    for (int p = 1; p < numPlanes; ++p) {
        QoImage plane = Plane(p);
        plane = w;
    }
    QoImage u;
    u = *this * -1.0f;
    u += 1.0f;
    u *= src;  // (1 - weight) * src
    *this *= m;
    *this += u;
}
