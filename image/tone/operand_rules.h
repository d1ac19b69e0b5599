// The shape and sharing rules that the blends and colour planes test before they write.
#pragma once

#include <stdexcept>
#include <string>

#include "image/core/qoimage.h"

namespace qo {

// Refuses an operand smaller than the w x h that the call writes: it would be read past its
// rows.
inline void RequireCovers(const QoImage& src, int w, int h, const char* what) {
    if (src.numPlanes > 0 && (src.width < w || src.height < h))
        throw std::invalid_argument(std::string(what) + ": an operand is smaller than the result");
}

// Whether a and b have a plane that starts at the same pixel: the operand is the destination,
// or a view of one of its planes.
inline bool SharePlane(const QoImage& a, const QoImage& b) {
    for (int i = 0; i < a.numPlanes; ++i)
        for (int j = 0; j < b.numPlanes; ++j)
            if (a.planes[i] == b.planes[j]) return true;
    return false;
}

inline void RefuseShared(const QoImage& dst, const QoImage& operand, const char* what,
                         const char* which) {
    if (SharePlane(dst, operand))
        throw std::invalid_argument(std::string(what) + ": the " + which +
                                    " is read after the destination is written, so it may not "
                                    "be the destination");
}

inline void RefusePlanes(const char* what, const char* which, int planes, const char* rule) {
    throw std::invalid_argument(std::string(what) + ": the " + which + " has " +
                                std::to_string(planes) + " plane(s), where " + rule);
}

// An operand without planes that every plane of the destination reads: NO_MEMORY_ERROR, as the
// allocation of a temporary shaped like it would throw, but before anything is written.
inline void RequireSomePlanes(const QoImage& operand) {
    if (operand.numPlanes == 0) throw NO_MEMORY_ERROR();
}

// The shapes both overlays need, for a destination that will have n planes of w x h: blend
// with n planes (none: NO_MEMORY_ERROR), base with n or one, both covering w x h. A base
// without planes is left to the allocation that it makes fail, and so is everything when n is
// 0 (an empty destination and base).
inline void RequireOverlayOperands(const QoImage& base, const QoImage& blend, int n, int w, int h,
                                   const char* what) {
    if (n == 0) return;
    RequireSomePlanes(blend);
    if (base.numPlanes > 0 && base.numPlanes != 1 && base.numPlanes != n)
        RefusePlanes(what, "base", base.numPlanes, "one or the destination's count is needed");
    if (blend.numPlanes > 0 && blend.numPlanes != n)
        RefusePlanes(what, "blend", blend.numPlanes, "the destination's count is needed");
    RequireCovers(base, w, h, what);
    RequireCovers(blend, w, h, what);
}

}  // namespace qo
