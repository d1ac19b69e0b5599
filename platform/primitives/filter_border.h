// Border rules shared by the neighbourhood filters: decoding a border type, mapping an
// index outside the region, and building a row padded on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/primitives/ipp_types.h"

namespace qo_prim {

struct FilterBorder {
    int base;  // ippBorderRepl, ippBorderMirror, ippBorderConst, or 0 when every side is in memory
    bool memTop, memBottom, memLeft, memRight;
    bool NeedsValue() const {
        return base == ippBorderConst && !(memTop && memBottom && memLeft && memRight);
    }
    // The constant, read only where the border uses it: callers hand an address in every
    // mode, and in the others it need not point at anything.
    template <class T>
    float ValueFrom(const T* value) const {
        return NeedsValue() && value ? float(*value) : 0.0f;
    }
};

// Replicate, mirror or constant, each optionally combined with in-memory flags, or all four
// sides in memory. Anything else is refused.
inline bool DecodeFilterBorder(int type, FilterBorder* out) {
    if (type < 0 || type > 0xFF) return false;
    int base = type & 0x0F;
    int flags = type & 0xF0;
    if (base != 0 && base != ippBorderRepl && base != ippBorderMirror && base != ippBorderConst)
        return false;
    if (base == 0 && flags != ippBorderInMem) return false;
    out->base = base;
    out->memTop = (flags & ippBorderInMemTop) != 0;
    out->memBottom = (flags & ippBorderInMemBottom) != 0;
    out->memLeft = (flags & ippBorderInMemLeft) != 0;
    out->memRight = (flags & ippBorderInMemRight) != 0;
    return true;
}

constexpr ptrdiff_t kBorderOutside = PTRDIFF_MIN;

// Reflection without repeating the edge (-1 -> 1, n -> n - 2), folded as often as needed so
// that a window wider than the region still lands inside it.
inline ptrdiff_t MirrorIndex(ptrdiff_t v, ptrdiff_t n) {
    if (n == 1) return 0;
    ptrdiff_t period = 2 * (n - 1);
    ptrdiff_t m = v % period;
    if (m < 0) m += period;
    return m < n ? m : period - m;
}

// Index that stands for v in a line of n samples: v itself inside the region or where the
// memory beyond that side may be read, otherwise the border's choice; kBorderOutside for a
// constant border.
inline ptrdiff_t MapBorderIndex(ptrdiff_t v, ptrdiff_t n, int base, bool memLow, bool memHigh) {
    if (v >= 0 && v < n) return v;
    if (v < 0 ? memLow : memHigh) return v;
    switch (base) {
        case ippBorderRepl:
            return v < 0 ? 0 : n - 1;
        case ippBorderMirror:
            return MirrorIndex(v, n);
        default:
            return kBorderOutside;
    }
}

// out[left + x] = pixel x of the row for x in [-left, w + right), the columns outside the
// region following the border's left and right rules.
template <class T>
void FillPaddedRow(const T* row, ptrdiff_t w, ptrdiff_t left, ptrdiff_t right,
                   const FilterBorder& b, float value, float* out) {
    float* mid = out + left;
    if constexpr (std::is_same<T, float>::value) {
        std::memcpy(mid, row, size_t(w) * sizeof(float));
    } else {
        for (ptrdiff_t x = 0; x < w; ++x) mid[x] = float(row[x]);
    }
    for (ptrdiff_t x = -left; x < 0; ++x) {
        ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
        mid[x] = i == kBorderOutside ? value : float(row[i]);
    }
    for (ptrdiff_t x = w; x < w + right; ++x) {
        ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
        mid[x] = i == kBorderOutside ? value : float(row[i]);
    }
}

// A row step in bytes must be positive, hold the row, and be a whole number of pixels.
template <class T>
IppStatus CheckStep(int64_t step, int64_t w) {
    if (step <= 0 || step / int64_t(sizeof(T)) < w) return ippStsStepErr;
    if (step % int64_t(sizeof(T)) != 0) return ippStsNotEvenStepErr;
    return ippStsNoErr;
}

// Checks shared by every filter call on one plane: null, size, steps.
template <class T>
IppStatus CheckPlane(const void* src, int64_t srcStep, const void* dst, int64_t dstStep, int64_t w,
                     int64_t h) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (w < 1 || h < 1) return ippStsSizeErr;
    if (IppStatus st = CheckStep<T>(srcStep, w)) return st;
    return CheckStep<T>(dstStep, w);
}

// Work buffers come from the caller without an alignment promise.
inline char* AlignBuffer(void* p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<char*>((a + 63) & ~uintptr_t(63));
}

inline ptrdiff_t RoundUp16(ptrdiff_t n) { return (n + 15) & ~ptrdiff_t(15); }

// Work-buffer byte counts are formed in 128 bits, so that an absurd request is refused by
// its size instead of wrapping around to a small buffer that the filter would overrun.
typedef __int128 WideBytes;
inline WideBytes WideRoundUp16(WideBytes n) { return (n + 15) / 16 * 16; }

}  // namespace qo_prim
