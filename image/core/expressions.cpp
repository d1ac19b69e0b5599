// Deferred element-wise expressions of QoImage, their evaluation, and the compound operators.
#include "image/core/qoimage.h"

namespace {

// Records only addresses and the scalar; no pixel is read here. The value-initialised record
// leaves imageOp null, and second repeats x so that neither operand pointer is null, though the
// scalar branch of the assignment reads first alone.
QO_Generic_Params ScalarForm(const QoImage* x, float v, QoScalarPrimitive op) {
    QO_Generic_Params e{};
    e.operandType = 0;
    e.first = x;
    e.second = x;
    e.value = v;
    e.scalarOp = op;
    return e;
}

// Type 1 sends the assignment to imageOp; value stays 0 and scalarOp null, so the two branches
// must not be mixed.
QO_Generic_Params ImageForm(const QoImage* x, const QoImage* b, QoImagePrimitive op) {
    QO_Generic_Params e{};
    e.operandType = 1;
    e.first = x;
    e.second = b;
    e.imageOp = op;
    return e;
}

}  // namespace

// Negation is a product with -1, so it runs through the same scalar branch as the other constants:
// 0.25 becomes -0.25.
QO_Generic_Params QoImage::operator-() const { return ScalarForm(this, -1.0f, ippiMulC_32f_C1R); }
QO_Generic_Params QoImage::operator+(float v) const {
    return ScalarForm(this, v, ippiAddC_32f_C1R);
}
QO_Generic_Params QoImage::operator-(float v) const {
    return ScalarForm(this, v, ippiSubC_32f_C1R);
}
QO_Generic_Params QoImage::operator*(float v) const {
    return ScalarForm(this, v, ippiMulC_32f_C1R);
}
QO_Generic_Params QoImage::operator/(float v) const {
    return ScalarForm(this, v, ippiDivC_32f_C1R);
}

QO_Generic_Params QoImage::operator+(const QoImage& b) const {
    return ImageForm(this, &b, ippiAdd_32f_C1R);
}
QO_Generic_Params QoImage::operator-(const QoImage& b) const {
    return ImageForm(this, &b, ippiSub_32f_C1R);
}
QO_Generic_Params QoImage::operator*(const QoImage& b) const {
    return ImageForm(this, &b, ippiMul_32f_C1R);
}
QO_Generic_Params QoImage::operator/(const QoImage& b) const {
    return ImageForm(this, &b, ippiDiv_32f_C1R);
}

void QoImage::operator=(const QO_Generic_Params& e) {
    // Has to come before roi is built: an empty image has width and height 0 until this call gives
    // it the first operand's shape.
    AllocateIfEmpty(*e.first);
    const IppiSize roi{width, height};
    const QoImage& a = *e.first;
    if (e.operandType == 0) {
        for (int i = 0; i < numPlanes; ++i) {
            e.scalarOp(a.planes[i], a.step, e.value, planes[i], step, roi);
        }
        // Falling through would call imageOp, which is null in a scalar record.
        return;
    }
    // The two-source primitives compute source 2 op source 1, so the right operand goes
    // first to give first - second and first / second.
    const QoImage& b = *e.second;
    for (int i = 0; i < numPlanes; ++i) {
        // For first - second with pixels 5 and 3, source 1 is 3 and source 2 is 5, giving 5 - 3 =
        // 2.
        e.imageOp(b.planes[i], b.step, a.planes[i], a.step, planes[i], step, roi);
    }
}

void QoImage::operator+=(float v) {
    for (int i = 0; i < numPlanes; ++i)
        ippiAddC_32f_C1IR(v, planes[i], step, IppiSize{width, height});
}

void QoImage::operator-=(float v) {
    for (int i = 0; i < numPlanes; ++i)
        ippiSubC_32f_C1IR(v, planes[i], step, IppiSize{width, height});
}

void QoImage::operator*=(float v) {
    for (int i = 0; i < numPlanes; ++i)
        ippiMulC_32f_C1IR(v, planes[i], step, IppiSize{width, height});
}

void QoImage::operator/=(float v) {
    for (int i = 0; i < numPlanes; ++i)
        ippiDivC_32f_C1IR(v, planes[i], step, IppiSize{width, height});
}

void QoImage::operator+=(const QoImage& o) {
    // The bound is o's plane count, so *this needs at least that many planes. A one-plane o added
    // to a three-plane image changes plane 0 only; there is no broadcast as in the product.
    for (int i = 0; i < o.numPlanes; ++i) {
        ippiAdd_32f_C1IR(o.planes[i], o.step, planes[i], step, IppiSize{width, height});
    }
}

void QoImage::operator-=(const QoImage& o) {
    for (int i = 0; i < o.numPlanes; ++i) {
        ippiSub_32f_C1IR(o.planes[i], o.step, planes[i], step, IppiSize{width, height});
    }
}

void QoImage::operator/=(const QoImage& o) {
    for (int i = 0; i < o.numPlanes; ++i) {
        // The out-of-place primitive takes *this as both source 2 and destination, so each pixel
        // becomes itself divided by o's: 6 over 3 leaves 2.
        ippiDiv_32f_C1R(o.planes[i], o.step, planes[i], step, planes[i], step,
                        IppiSize{width, height});
    }
}

// A one-plane operand is a mask applied to every plane; otherwise planes pair up.
void QoImage::operator*=(const QoImage& o) {
    const bool mask = o.numPlanes == 1;
    // With three planes here and one in o, count is 3 and each pass reads o's plane 0.
    const int count = mask ? numPlanes : o.numPlanes;
    for (int i = 0; i < count; ++i) {
        const float* factor = o.planes[mask ? 0 : i];
        ippiMul_32f_C1IR(factor, o.step, planes[i], step, IppiSize{width, height});
    }
}
