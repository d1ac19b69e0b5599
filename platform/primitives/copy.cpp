// Region copies, channel interleaving and splitting, replicated borders and transposition.
#include "platform/primitives/ipp_copy.h"

#include <algorithm>
#include <cstring>

#include "platform/primitives/roi_checks.h"
#include "platform/simd/vec4f.h"

using namespace qo_prim;

namespace {

template <class T>
IppStatus interleave(const T* const src[3], int ss, T* dst, int sd, IppiSize roi) {
    if (!src || !src[0] || !src[1] || !src[2] || !dst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<T>(ss, roi.width)) return s;
    if (IppStatus s = checkStepOf<T>(sd, roi.width, 3)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* p0 = rowAt(src[0], ss, y);
        const T* p1 = rowAt(src[1], ss, y);
        const T* p2 = rowAt(src[2], ss, y);
        T* d = rowAt(dst, sd, y);
        for (int x = 0; x < roi.width; ++x) {
            d[3 * x] = p0[x];
            d[3 * x + 1] = p1[x];
            d[3 * x + 2] = p2[x];
        }
    }
    return ippStsNoErr;
}

template <class T>
IppStatus split(const T* src, int ss, T* const dst[3], int sd, IppiSize roi) {
    if (!src || !dst || !dst[0] || !dst[1] || !dst[2]) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<T>(ss, roi.width, 3)) return s;
    if (IppStatus s = checkStepOf<T>(sd, roi.width)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowAt(src, ss, y);
        T* p0 = rowAt(dst[0], sd, y);
        T* p1 = rowAt(dst[1], sd, y);
        T* p2 = rowAt(dst[2], sd, y);
        for (int x = 0; x < roi.width; ++x) {
            p0[x] = s[3 * x];
            p1[x] = s[3 * x + 1];
            p2[x] = s[3 * x + 2];
        }
    }
    return ippStsNoErr;
}

IppStatus checkBorderSizes(IppiSize srcRoi, IppiSize dstRoi, int top, int left) {
    if (!sizeValid(srcRoi) || !sizeValid(dstRoi) || top < 0 || left < 0) return ippStsSizeErr;
    if (static_cast<int64_t>(dstRoi.width) < static_cast<int64_t>(srcRoi.width) + left ||
        static_cast<int64_t>(dstRoi.height) < static_cast<int64_t>(srcRoi.height) + top)
        return ippStsSizeErr;
    return ippStsNoErr;
}

// Fills the left and right borders of one destination row whose interior already holds
// the source row at column left.
void replicateSides(float* d, int srcWidth, int dstWidth, int left) {
    std::fill(d, d + left, d[left]);
    std::fill(d + left + srcWidth, d + dstWidth, d[left + srcWidth - 1]);
}

// Copies the first and last interior rows (complete with their side borders) outward.
void replicateTopBottom(float* dst, int sd, IppiSize srcRoi, IppiSize dstRoi, int top) {
    std::size_t rowBytes = static_cast<std::size_t>(dstRoi.width) * sizeof(float);
    const float* first = rowAt(dst, sd, top);
    const float* last = rowAt(dst, sd, top + srcRoi.height - 1);
    for (int y = 0; y < top; ++y) std::memcpy(rowAt(dst, sd, y), first, rowBytes);
    for (int y = top + srcRoi.height; y < dstRoi.height; ++y) std::memcpy(rowAt(dst, sd, y), last, rowBytes);
}

// Side of the square tiles the transpose works in: 32 x 32 floats read and 32 x 32 written
// stay well inside the first-level cache while whole cache lines are used on both sides.
constexpr int kTile = 32;

void transposeTile(const float* src, int ss, float* dst, int sd, int x0, int y0, int w, int h) {
    int y = 0;
    for (; y + 4 <= h; y += 4) {
        const float* r0 = rowAt(src, ss, y0 + y) + x0;
        const float* r1 = rowAt(src, ss, y0 + y + 1) + x0;
        const float* r2 = rowAt(src, ss, y0 + y + 2) + x0;
        const float* r3 = rowAt(src, ss, y0 + y + 3) + x0;
        int x = 0;
        for (; x + 4 <= w; x += 4) {
            __m128 a = _mm_loadu_ps(r0 + x), b = _mm_loadu_ps(r1 + x);
            __m128 c = _mm_loadu_ps(r2 + x), d = _mm_loadu_ps(r3 + x);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(rowAt(dst, sd, x0 + x) + y0 + y, a);
            _mm_storeu_ps(rowAt(dst, sd, x0 + x + 1) + y0 + y, b);
            _mm_storeu_ps(rowAt(dst, sd, x0 + x + 2) + y0 + y, c);
            _mm_storeu_ps(rowAt(dst, sd, x0 + x + 3) + y0 + y, d);
        }
        for (; x < w; ++x) {
            float* o = rowAt(dst, sd, x0 + x) + y0 + y;
            o[0] = r0[x];
            o[1] = r1[x];
            o[2] = r2[x];
            o[3] = r3[x];
        }
    }
    for (; y < h; ++y) {
        const float* r = rowAt(src, ss, y0 + y) + x0;
        for (int x = 0; x < w; ++x) rowAt(dst, sd, x0 + x)[y0 + y] = r[x];
    }
}

}  // namespace

extern "C" {

IppStatus ippiCopy_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    std::size_t rowBytes = static_cast<std::size_t>(roi.width) * sizeof(float);
    if (src == dst && ss == sd) return ippStsNoErr;
    for (int y = 0; y < roi.height; ++y) std::memcpy(rowAt(dst, sd, y), rowAt(src, ss, y), rowBytes);
    return ippStsNoErr;
}

IppStatus ippiCopy_8u_P3C3R(const Ipp8u* const src[3], int ss, Ipp8u* dst, int sd, IppiSize roi) {
    return interleave(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_16u_P3C3R(const Ipp16u* const src[3], int ss, Ipp16u* dst, int sd, IppiSize roi) {
    return interleave(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_32f_P3C3R(const Ipp32f* const src[3], int ss, Ipp32f* dst, int sd, IppiSize roi) {
    return interleave(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_8u_C3P3R(const Ipp8u* src, int ss, Ipp8u* const dst[3], int sd, IppiSize roi) {
    return split(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_16u_C3P3R(const Ipp16u* src, int ss, Ipp16u* const dst[3], int sd, IppiSize roi) {
    return split(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_32f_C3P3R(const Ipp32f* src, int ss, Ipp32f* const dst[3], int sd, IppiSize roi) {
    return split(src, ss, dst, sd, roi);
}

IppStatus ippiCopyReplicateBorder_32f_C1R(const Ipp32f* src, int ss, IppiSize srcRoi, Ipp32f* dst, int sd,
                                          IppiSize dstRoi, int top, int left) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (IppStatus s = checkBorderSizes(srcRoi, dstRoi, top, left)) return s;
    if (IppStatus s = checkStepOf<float>(ss, srcRoi.width)) return s;
    if (IppStatus s = checkStepOf<float>(sd, dstRoi.width)) return s;
    std::size_t srcBytes = static_cast<std::size_t>(srcRoi.width) * sizeof(float);
    for (int y = 0; y < srcRoi.height; ++y) {
        float* d = rowAt(dst, sd, top + y);
        std::memcpy(d + left, rowAt(src, ss, y), srcBytes);
        replicateSides(d, srcRoi.width, dstRoi.width, left);
    }
    replicateTopBottom(dst, sd, srcRoi, dstRoi, top);
    return ippStsNoErr;
}

IppStatus ippiCopyReplicateBorder_32f_C1IR(const Ipp32f* src, int sd, IppiSize srcRoi, IppiSize dstRoi, int top,
                                           int left) {
    if (!src) return ippStsNullPtrErr;
    if (IppStatus s = checkBorderSizes(srcRoi, dstRoi, top, left)) return s;
    if (IppStatus s = checkStepOf<float>(sd, dstRoi.width)) return s;
    // The source region is part of the caller's writable destination.
    float* dst = rowAt(const_cast<float*>(src), sd, -top) - left;
    for (int y = 0; y < srcRoi.height; ++y) replicateSides(rowAt(dst, sd, top + y), srcRoi.width, dstRoi.width, left);
    replicateTopBottom(dst, sd, srcRoi, dstRoi, top);
    return ippStsNoErr;
}

IppStatus ippiTranspose_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize srcRoi) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (!sizeValid(srcRoi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<float>(ss, srcRoi.width)) return s;
    if (IppStatus s = checkStepOf<float>(sd, srcRoi.height)) return s;
    for (int y0 = 0; y0 < srcRoi.height; y0 += kTile)
        for (int x0 = 0; x0 < srcRoi.width; x0 += kTile)
            transposeTile(src, ss, dst, sd, x0, y0, std::min(kTile, srcRoi.width - x0),
                          std::min(kTile, srcRoi.height - y0));
    return ippStsNoErr;
}
}
