// Gaussian approximated by successive box means whose variances add up to sigma².
#include "image/core/qoimage.h"
#include "image/filters/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace qo {

GaussBoxWidths GaussianBoxWidths(float sigma, int n) {
    if (n < 1) throw std::invalid_argument("Gaussian_Box_Blur: fewer than one pass");
    const float s = (sigma * sigma) * 12.0f;
    const float wIdeal = std::sqrt(s / float(n) + 1.0f);
    if (!(wIdeal < float(1 << 30)))
        throw std::invalid_argument("Gaussian_Box_Blur: sigma gives no box width");
    GaussBoxWidths b;
    b.wl = int(std::floor(wIdeal));
    if (b.wl % 2 == 0) --b.wl;
    b.wu = b.wl + 2;
    // The products are whole numbers converted once; 64 bits keep them exact where 32 would
    // overflow. n wl is below 2^61; n wl² passes 2^63 only for a sigma of about 1e9 and up,
    // whose boxes no work buffer could serve.
    const int64_t n64 = n, wl = b.wl;
    if (n64 * wl > INT64_MAX / wl)
        throw std::invalid_argument("Gaussian_Box_Blur: sigma too large for the box widths");
    const float numerator = ((s - float(3 * n64)) - float(n64 * wl * wl)) - float(4 * n64 * wl);
    b.mIdeal = double(numerator) / (-4.0 * double(b.wl) - 4.0);
    b.m = int(b.mIdeal >= 0 ? b.mIdeal + 0.5 : b.mIdeal - 0.5);
    return b;
}

}  // namespace qo

void QoImage::Gaussian_Box_Blur(QoImage const& src, float sigma, int n) {
    const qo::GaussBoxWidths b = qo::GaussianBoxWidths(sigma, n);
    AllocateIfEmpty(src);
    // A box 1 pixel wide gives every pixel back as it was, so such passes are left out; the
    // first pass that remains reads the source, so the result never depends on what *this held.
    const int identities = b.wl == 1 ? std::min(b.m, n) : 0;
    if (identities == n) {
        for (int i = 0; i < src.numPlanes && i < numPlanes; ++i) Plane(i) = src.Plane(i);
        return;
    }
    for (int pass = identities; pass < n; ++pass) {
        const int w = pass < b.m ? b.wl : b.wu;
        Box_Blur(pass == identities ? src : *this, (w - 1) / 2);
    }
}
