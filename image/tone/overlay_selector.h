// The branch selector shared by the two overlay blends (not part of the public interface).
#pragma once

#include "image/core/qoimage.h"

namespace qo {

// dst = src with values below 0.5 replaced by lt and values above 0.5 by gt, plane by plane
// over dst's size; 0.5 itself passes unchanged, which mixes the two equal branches evenly.
inline void OverlaySelector(QoImage& dst, const QoImage& src, float lt, float gt) {
    for (int p = 0; p < dst.numPlanes; ++p)
        ippiThreshold_LTValGTVal_32f_C1R(src.planes[p], src.step, dst.planes[p], dst.step,
                                         IppiSize{dst.width, dst.height}, 0.5f, lt, 0.5f, gt);
}

}  // namespace qo
