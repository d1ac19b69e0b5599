// Unsharp mask: the source's differences from its blur added back, mixed in through a soft mask
// of the pixels whose positive difference passes the threshold.
#include "image/core/qoimage.h"

namespace {
constexpr int kReach = 5;  // both blurs reach five sigma
}  // namespace

void QoImage::UsmPS(QoImage const& src, float amount, float radius, float threshold) {
    // The last steps read the source after *this has been written.
    if (numPlanes > 0 && src.numPlanes > 0 && planes[0] == src.planes[0]) {
        const QoImage copy(src);
        UsmPS(copy, amount, radius, threshold);
        return;
    }
    AllocateIfEmpty(src);
    const float a = amount / 100.0f;
    QoImage B, P, M;
    B.Gauss_Blur(src, radius, kReach, true);
    P = src - B;
    P.Threshold(0.0f, 0.0f, 1.0f, 1.0f);
    // N = 1 - clamp((1 - B) + src), built in B.
    B = -B;
    B += 1.0f;
    B += src;
    B.Threshold(0.0f, 0.0f, 1.0f, 1.0f);
    B *= -1.0f;
    B += 1.0f;
    // Strict on both sides: a difference equal to the threshold stays as the mask value.
    M.Threshold(P, threshold, 0.0f, threshold, 1.0f);
    if (src.numPlanes >= 2) {
        // A pixel is sharpened at full strength only where every plane passes.
        QoImage m0 = M.Plane(0);
        for (int k = 1; k < M.numPlanes; ++k) m0 *= M.Plane(k);
        for (int k = 1; k < M.numPlanes; ++k) M.Plane(k).Copy(m0);
    }
    M.Gauss_Blur(M, radius, kReach, true);
    P -= B;
    P *= a;
    *this = src + P;
    Threshold(0.0f, 0.0f, 1.0f, 1.0f);
    *this *= M;
    M *= -1.0f;
    M += 1.0f;
    M *= src;
    *this += M;
}
