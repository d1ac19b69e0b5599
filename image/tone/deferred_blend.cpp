// Deferred blend records: the builders store their operands, the assignments do the work.
#include "image/tone/operand_rules.h"
#include "image/tone/overlay_selector.h"
#include "image/tone/tone.h"

// Building a blend, overlay, dilation or erosion computes no pixels: the builder packs pointers to
// its operands into a record, and assigning that record to an image runs the work. The two blends
// check plane counts, sizes and sharing before they allocate or write; dilation and erosion pass
// the record's fields straight on.
ImageBlendParameters QoImage::Blend_R(const QoImage& b, float alpha) const {
    return ImageBlendParameters{this, &b, alpha};
}

ImageOverlayBlendParameters QoImage::OverlayBlend_R(const QoImage& b) const {
    return ImageOverlayBlendParameters{this, &b};
}

ImageDilateParameters QoImage::Dilate_R(unsigned char* mask, int maskSize) const {
    return ImageDilateParameters{this, mask, maskSize};
}

ImageErodeParameters QoImage::Erode_R(unsigned char* mask, int maskSize) const {
    return ImageErodeParameters{this, mask, maskSize};
}

void QoImage::operator=(const ImageBlendParameters& p) {
    const char* what = "QoImage::operator=(ImageBlendParameters)";
    // An empty destination is judged by the shape it is about to take from first.
    const int n = numPlanes ? numPlanes : p.first->numPlanes;
    const int w = numPlanes ? width : p.first->width, h = numPlanes ? height : p.first->height;
    // first is read into every plane of *this, second added to its first planes.
    qo::RequireSomePlanes(*p.first);
    if (p.first->numPlanes > 0 && p.first->numPlanes < n)
        qo::RefusePlanes(what, "first", p.first->numPlanes,
                         "at least the destination's count is needed");
    if (n > 0 && p.second->numPlanes > n)
        qo::RefusePlanes(what, "second", p.second->numPlanes,
                         "at most the destination's count is needed");
    qo::RequireCovers(*p.first, w, h, what);
    qo::RequireCovers(*p.second, w, h, what);
    // Only second is tested: first is read for the last time by the step that first writes *this.
    qo::RefuseShared(*this, *p.second, what, "second");
    AllocateIfEmpty(*p.first);
    *this = *p.first * 2.0f;
    *this += *p.second;
    *this -= 1.0f;
    *this *= p.alpha;
    // Adds second's share, giving alpha * (2 * first + second - 1) + (1 - alpha) * second. With
    // first 0.75, second 0.5 and alpha 0.5 that is 0.5 + 0.25 = 0.75.
    QoImage t(p.second->width, p.second->height, p.second->numPlanes);
    const float k = 1.0f - p.alpha;
    t = *p.second * k;
    *this += t;
}

void QoImage::operator=(const ImageOverlayBlendParameters& p) {
    const QoImage& base = *p.base;
    const QoImage& blend = *p.blend;
    const char* what = "QoImage::operator=(ImageOverlayBlendParameters)";
    qo::RequireOverlayOperands(base, blend, numPlanes ? numPlanes : base.numPlanes,
                               numPlanes ? width : base.width, numPlanes ? height : base.height,
                               what);
    qo::RefuseShared(*this, base, what, "base");
    qo::RefuseShared(*this, blend, what, "blend");
    AllocateIfEmpty(base);
    *this = blend * 2.0f;
    *this *= base;
    // t1 becomes the screen branch, 1 - 2 * (1 - blend) * (1 - base): blend 0.6 over base 0.75
    // gives 0.8.
    QoImage t1(blend.width, blend.height, blend.numPlanes);
    t1 = -blend;
    t1 += 1.0f;
    QoImage t2(base.width, base.height, base.numPlanes);
    t2 = -base;
    t2 += 1.0f;
    t1 *= t2;
    t1 *= 2.0f;
    t1 *= -1.0f;
    t1 += 1.0f;
    QoImage t3(base.width, base.height, base.numPlanes);
    qo::OverlaySelector(t3, base, 1.0f, 0.0f);  // the weight of the multiply branch
    *this *= t3;
    // Turns the selector into the screen branch's weight, so the two weights sum to 1.
    t3 *= -1.0f;
    t3 += 1.0f;
    t1 *= t3;
    *this += t1;
    // t3, t2 and t1 go in that order, the reverse of their making.
}

// The mask bytes are first read here, so they must outlive the record.
void QoImage::operator=(const ImageDilateParameters& p) {
    Dilate(*p.src, p.mask, p.maskSize, true);
}

void QoImage::operator=(const ImageErodeParameters& p) { Erode(*p.src, p.mask, p.maskSize, true); }
