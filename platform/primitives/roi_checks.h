// Argument checks and row addressing shared by the element-wise primitives (not exported).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/primitives/ipp_types.h"

namespace qo_prim {

inline bool sizeValid(IppiSize roi) { return roi.width > 0 && roi.height > 0; }

// A row step must be positive, cover the row's bytes (a shorter step would make rows overlap
// and turn in-place work order-dependent) and keep every row aligned to its element type.
inline IppStatus checkStep(int step, int width, std::size_t pixelBytes, std::size_t elementBytes) {
    if (step <= 0 ||
        static_cast<int64_t>(step) < static_cast<int64_t>(width) * static_cast<int64_t>(pixelBytes))
        return ippStsStepErr;
    if (step % static_cast<int>(elementBytes) != 0) return ippStsNotEvenStepErr;
    return ippStsNoErr;
}

template <class T>
inline IppStatus checkStepOf(int step, int width, int channels = 1) {
    return checkStep(step, width, sizeof(T) * static_cast<std::size_t>(channels), sizeof(T));
}

template <class T>
inline T* rowAt(T* base, int step, int y) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(base) +
                                static_cast<std::ptrdiff_t>(step) * y);
}
template <class T>
inline const T* rowAt(const T* base, int step, int y) {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(base) +
                                      static_cast<std::ptrdiff_t>(step) * y);
}

// Common prologue of a one-source float primitive: null, size, then steps.
inline IppStatus checkOneSource(const void* src, int srcStep, const void* dst, int dstStep,
                                IppiSize roi) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<float>(srcStep, roi.width)) return s;
    return checkStepOf<float>(dstStep, roi.width);
}

inline IppStatus checkInPlace(const void* srcDst, int step, IppiSize roi) {
    if (!srcDst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    return checkStepOf<float>(step, roi.width);
}

inline IppStatus checkTwoSources(const void* src1, int s1, const void* src2, int s2,
                                 const void* dst, int sd, IppiSize roi) {
    if (!src1 || !src2 || !dst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<float>(s1, roi.width)) return s;
    if (IppStatus s = checkStepOf<float>(s2, roi.width)) return s;
    return checkStepOf<float>(sd, roi.width);
}

}  // namespace qo_prim
