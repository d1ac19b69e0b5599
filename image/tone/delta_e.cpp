// CIE94 colour difference of a Lab image from one reference colour, as whole-plane steps on
// one-plane temporaries.
#include <cmath>
#include <stdexcept>

#include "image/tone/colour_planes.h"
#include "image/tone/tone.h"

void QoImage::Delta_E(const QoImage& lab, float* ref, float* w) {
    qo::RequireColourPlanes(lab, "QoImage::Delta_E");
    // Every step below is a one-plane operation; a destination of more planes would have
    // them evaluated from planes the temporaries do not have.
    if (numPlanes > 1)
        throw std::invalid_argument("QoImage::Delta_E: the destination has more than one plane");
    const QoImage L = lab.Plane(0), a = lab.Plane(1), b = lab.Plane(2);
    QoImage A, B, C;

    // Lightness term.
    A = L - ref[0];
    A *= w[2];
    *this = A * A;

    // Pixel chroma and the chroma difference.
    A = a * a;
    B = b * b;
    C = A + B;
    C.Sqrt(C);
    const float cref = std::sqrt(ref[1] * ref[1] + ref[2] * ref[2]);
    QoImage D;
    D.Init(C);
    D = C - cref;

    // Chroma term.
    A = C * 0.045f;
    A += 1.0f;
    B = D / A;
    B *= w[1];
    B *= B;
    *this += B;

    // Hue difference; rounding can leave its radicand slightly below zero, which counts as
    // zero so that no pixel becomes NaN.
    A = a - ref[1];
    B = b - ref[2];
    A *= A;
    B *= B;
    B += A;
    A = D * D;
    B -= A;
    B.Threshold_LT(B, 0.0f);
    B.Sqrt(B);

    // Hue term.
    A = C * 0.015f;
    A += 1.0f;
    B /= A;
    B *= w[0];
    B *= B;
    *this += B;

    Sqrt(*this);
}

void QoImage::Delta_E(float* ref, float* w) {
    // The result goes to plane 0 through a view of it. Lightness (plane 0) is read only by the
    // first step, before plane 0 is written, and planes 1 and 2 are never written, so the
    // result equals that of a separate destination and a and b stay as they were.
    qo::RequireColourPlanes(*this, "QoImage::Delta_E");
    QoImage result = Plane(0);
    result.Delta_E(*this, ref, w);
}
