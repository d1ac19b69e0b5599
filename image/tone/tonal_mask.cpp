// The blend of a mask over an image, weighted per pixel by the image's tone: shadows, midtones
// and highlights each take their own share of the mask.
#include "image/core/qoimage.h"
#include "image/tone/operand_rules.h"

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
