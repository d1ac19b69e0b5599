// Window maximum and minimum filters on one float plane, cost independent of the window size.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/primitives/filter_border.h"
#include "platform/primitives/ipp_morphology.h"
#include "platform/simd/cpu_path.h"

namespace qo_prim {
// Rows filtered side by side along the row: the widest path's vector, which sizes the buffer.
constexpr ptrdiff_t kMaxGroup = 8;

// Columns of one chunk of the pass along the rows.
constexpr ptrdiff_t kChunk = 256;
inline ptrdiff_t ChunkStride(ptrdiff_t mw) { return RoundUp16(kChunk + mw - 1); }

// Output columns per strip: the rows the vertical pass works on (the suffix extremes of a
// block of mh, that block's source rows read again for them, the running prefix, the constant
// row and the group of results) are kept within about kStripBytes, so that they stay in the
// second-level cache while the strip runs down the image; at 6000 columns a window of 11 rows
// fits whole. Never narrower than four mask widths, so the columns a strip reads twice stay a
// small part of its work.
constexpr ptrdiff_t kStripBytes = 768 << 10;
// Destinations larger than this are written around the caches.
constexpr int64_t kStreamBytes = 8 << 20;
inline ptrdiff_t ExtremeStripWidth(ptrdiff_t w, ptrdiff_t mw, ptrdiff_t mh) {
    const ptrdiff_t rows = 2 * mh + 2 + kMaxGroup;
    const ptrdiff_t fit = kStripBytes / (4 * rows) - (mw - 1);
    return std::min(w, RoundUp16(std::max<ptrdiff_t>({fit, 4 * mw, 64})));
}
}  // namespace qo_prim

#define QO_ISA_ROWS "platform/primitives/filter_extreme_rows.h"
#include "platform/simd/each_isa.h"

namespace qo_prim {
namespace {

// Suffix extremes and copied source rows of one block (mh rows each), the running prefix,
// the constant row, the group of vertical results, its interleaved form and the row pass's
// output, and the block's row pointers; every row padded to L = w + mw - 1 and 16 floats.
WideBytes ExtremeWorkBytes(int64_t w, int64_t mw, int64_t mh) {
    const WideBytes stride = WideRoundUp16(WideBytes(w) + mw - 1);
    return 64 + (2 * WideBytes(mh) + 2 + kMaxGroup) * stride * 4 +
           2 * kMaxGroup * WideRoundUp16(WideBytes(kChunk) + mw - 1) * 4 +
           WideBytes(mh) * WideBytes(sizeof(float*));
}

IppStatus ExtremeBufferSize(IppiSize roi, IppiSize mask, IppDataType type, int channels,
                            int* size) {
    if (!size) return ippStsNullPtrErr;
    if (roi.width < 1 || roi.height < 1) return ippStsSizeErr;
    if (mask.width < 1 || mask.height < 1) return ippStsMaskSizeErr;
    if (type != ipp32f) return ippStsDataTypeErr;
    if (channels != 1) return ippStsChannelErr;
    const WideBytes bytes = ExtremeWorkBytes(roi.width, mask.width, mask.height);
    if (bytes > INT_MAX) return ippStsSizeErr;
    *size = int(bytes);
    return ippStsNoErr;
}

bool Overlap(uintptr_t a, int64_t aBytes, uintptr_t b, int64_t bBytes) {
    return a < b + uintptr_t(bBytes) && b < a + uintptr_t(aBytes);
}

template <bool kMax>
IppStatus ExtremeFilter(const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize roi,
                        IppiSize mask, IppiBorderType border, Ipp32f borderValue, Ipp8u* buffer) {
    if (!buffer) return ippStsNullPtrErr;
    if (IppStatus st = CheckPlane<float>(src, srcStep, dst, dstStep, roi.width, roi.height))
        return st;
    if (mask.width < 1 || mask.height < 1) return ippStsMaskSizeErr;
    FilterBorder b;
    if (!DecodeFilterBorder(border, &b) || b.base == ippBorderMirror) return ippStsBorderErr;
    const ptrdiff_t w = roi.width, h = roi.height, mw = mask.width, mh = mask.height;
    const ptrdiff_t ax = (mw - 1) / 2, bx = mw - 1 - ax, ay = (mh - 1) / 2, by = mh - 1 - ay;
    // The bytes the filter reads, to tell whether writing the destination could change a
    // source row before it has been read; then the rows are copied as they are read.
    const ptrdiff_t top = b.memTop ? -ay : 0, bottom = b.memBottom ? h - 1 + by : h - 1;
    const ptrdiff_t lo = b.memLeft ? -ax : 0, hi = b.memRight ? w + bx : w;
    const uintptr_t first = reinterpret_cast<uintptr_t>(src) + uintptr_t(top * srcStep + lo * 4);
    const int64_t readBytes = int64_t(bottom - top) * srcStep + (hi - lo) * 4;
    const bool copyRows = Overlap(first, readBytes, reinterpret_cast<uintptr_t>(dst),
                                  int64_t(h - 1) * dstStep + w * 4);
    const float value = b.base == ippBorderConst ? borderValue : 0.0f;
    typedef void (*Run)(const float*, int64_t, float*, int64_t, ptrdiff_t, ptrdiff_t, ptrdiff_t,
                        ptrdiff_t, const FilterBorder&, float, bool, Ipp8u*);
    const Run run = qo_simd::useAvx2()
                        ? (kMax ? avx2::ExtremeRun<avx2::MaxOp> : avx2::ExtremeRun<avx2::MinOp>)
                        : (kMax ? base::ExtremeRun<base::MaxOp> : base::ExtremeRun<base::MinOp>);
    run(src, srcStep, dst, dstStep, w, h, mw, mh, b, value, copyRows, buffer);
    return ippStsNoErr;
}

}  // namespace
}  // namespace qo_prim

using namespace qo_prim;

extern "C" {

IppStatus ippiFilterMaxBorderGetBufferSize(IppiSize dstRoiSize, IppiSize maskSize,
                                           IppDataType dataType, int numChannels,
                                           int* pBufferSize) {
    return ExtremeBufferSize(dstRoiSize, maskSize, dataType, numChannels, pBufferSize);
}

IppStatus ippiFilterMinBorderGetBufferSize(IppiSize dstRoiSize, IppiSize maskSize,
                                           IppDataType dataType, int numChannels,
                                           int* pBufferSize) {
    return ExtremeBufferSize(dstRoiSize, maskSize, dataType, numChannels, pBufferSize);
}

IppStatus ippiFilterMaxBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                      IppiSize dstRoiSize, IppiSize maskSize,
                                      IppiBorderType borderType, Ipp32f borderValue,
                                      Ipp8u* pBuffer) {
    return ExtremeFilter<true>(pSrc, srcStep, pDst, dstStep, dstRoiSize, maskSize, borderType,
                               borderValue, pBuffer);
}

IppStatus ippiFilterMinBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                      IppiSize dstRoiSize, IppiSize maskSize,
                                      IppiBorderType borderType, Ipp32f borderValue,
                                      Ipp8u* pBuffer) {
    return ExtremeFilter<false>(pSrc, srcStep, pDst, dstStep, dstRoiSize, maskSize, borderType,
                                borderValue, pBuffer);
}

}  // extern "C"
