// Self-guided local linear filter: within each window the output is a·I + b, with a near 1
// where the window's variance is large against eps and near 0 where it is small.
#include "image/core/qoimage.h"

#include <stdexcept>

void QoImage::ApplyLocalLinearFilter(QoImage const& src, int r, float eps) {
    if (r < 0) throw std::invalid_argument("ApplyLocalLinearFilter: negative radius");
    // V / (V + eps) is bounded only for a positive eps; +infinity gives a = 0 everywhere, the
    // limit of a very large eps.
    if (!(eps > 0.0f)) throw std::invalid_argument("ApplyLocalLinearFilter: eps must be above 0");
    // Declared so that they go in the order Q, P, M; the two work images hold several
    // intermediate results in turn, so three images of the source's size suffice.
    QoImage M(src.width, src.height, src.numPlanes);
    QoImage P, Q;
    M.Box_Blur(src, r);  // mean
    Q = src * src;
    P.Box_Blur(Q, r);
    Q = M * M;
    P = P - Q;  // variance, not clamped at 0
    Q = P + eps;
    P = P / Q;  // a
    Q.Box_Blur(P, r);
    *this = Q * src;  // the source's last use, so *this may be the source
    P = -P;
    P += 1.0f;
    P *= M;  // b = (1 - a) mean
    P.Box_Blur(P, r);
    *this += P;
}
