// Box filters: the (2r + 1) × (2r + 1) window mean of every plane, with replicated edges or a
// border mode chosen by the caller.
#include "image/core/qoimage.h"
#include "image/filters/filter_buffers.h"
#include "image/filters/filters.h"
#include "platform/primitives/ipp.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace qo {
namespace {

// The window's side 2r + 1; no work buffer serves a window too wide for an int.
int WindowSide(int r) {
    if (r > (INT_MAX - 1) / 2) throw NO_MEMORY_ERROR();
    return 2 * r + 1;
}

void RefuseNegativeRadius(int r) {
    if (r < 0) throw std::invalid_argument("box filter: negative radius");
}

// One work buffer for all planes, sized for the destination. Planes the box filter refuses
// stay as they were, as its status is not examined.
void BoxPlanes(QoImage& dst, QoImage const& src, int r, IppiBorderType border, const float* value) {
    dst.AllocateIfEmpty(src);
    const int side = WindowSide(r);
    const IppiSize roi{dst.width, dst.height}, mask{side, side};
    int bytes = 0;
    ippiFilterBoxBorderGetBufferSize(roi, mask, ipp32f, 1, &bytes);
    const IppsBuffer buffer = AllocateIppsBuffer(bytes);
    for (int i = 0; i < src.numPlanes; ++i)
        ippiFilterBoxBorder_32f_C1R(src.planes[i], src.step, dst.planes[i], dst.step, roi, mask,
                                    border, value, buffer.get());
}

}  // namespace
}  // namespace qo

void QoImage::Box_Blur(QoImage const& src, int r) {
    qo::RefuseNegativeRadius(r);
    const float unused = 0.0f;
    qo::BoxPlanes(*this, src, r, ippBorderRepl, &unused);
}

void QoImage::ApplyBoxFilter(QoImage const& src, int r, QoBorderType border, float value,
                             bool divide) {
    qo::RefuseNegativeRadius(r);
    if (border < QoBorderConst || border > QoBorderMirror)
        throw std::invalid_argument("ApplyBoxFilter: no border mode for this QoBorderType");
    // The border reads r pixels around the region, which only a view's parent can supply.
    if (border == QoBorderInMem && !qo::ParentReachesAround(src, numPlanes ? width : src.width,
                                                            numPlanes ? height : src.height, r))
        throw std::invalid_argument(
            "ApplyBoxFilter: the in-memory border needs r pixels of the parent around the source");
    qo::BoxPlanes(*this, src, r, qo::kQoBorderToIpp[border - 1], &value);
    if (divide) {
        const int64_t side = 2 * int64_t(r) + 1;
        *this /= float(side * side);
    }
}
