// Linear resize of one float plane with pixel centres aligned, any size of at least 1.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/primitives/filter_border.h"
#include "platform/primitives/ipp_filter.h"
#include "platform/simd/cpu_path.h"

#define QO_ISA_ROWS "platform/primitives/filter_resize_rows.h"
#include "platform/simd/each_isa.h"

namespace qo_prim {
namespace {

constexpr uint32_t kResizeMagic = 0x52534c4eu;

// Per destination coordinate, columns then rows: the lower source neighbour (-1 .. n - 1,
// so the border supplies the other neighbour at either end) and the weight of the upper.
struct ResizeSpec {
    uint32_t magic;
    int32_t srcW, srcH, dstW, dstH;
    int64_t fracOffset;  // in entries from lower[0] to the first weight
    int32_t lower[1];    // dstW + dstH lower neighbours, then dstW + dstH weights
    const int32_t* Lower() const { return lower; }
    const float* Frac() const { return reinterpret_cast<const float*>(lower + fracOffset); }
    float* Frac() { return reinterpret_cast<float*>(lower + fracOffset); }
};

int64_t ResizeSpecBytes(int64_t dw, int64_t dh) {
    return 64 + int64_t(offsetof(ResizeSpec, lower)) + (dw + dh) * 8;
}

// Two resampled rows, the padded or blended source row, and a constant row.
int64_t ResizeWorkBytes(int64_t sw, int64_t dw) {
    return 64 + 2 * RoundUp16(dw) * 4 + 2 * RoundUp16(sw + 2) * 4;
}

// xs = (xd + 0.5) * src / dst - 0.5, in double; xs >= -0.5 and < src - 0.5, so the lower
// neighbour lies in [-1, src - 1].
void FillTaps(int32_t src, int32_t dst, int32_t* lower, float* frac) {
    const double scale = double(src) / double(dst);
    for (int32_t d = 0; d < dst; ++d) {
        double xs = (double(d) + 0.5) * scale - 0.5;
        int32_t i0 = int32_t(std::min(std::max(std::floor(xs), -1.0), double(src - 1)));
        lower[d] = i0;
        frac[d] = float(xs - double(i0));
    }
}

ResizeSpec* SpecOf(const IppiResizeSpec_32f* p) {
    return reinterpret_cast<ResizeSpec*>(AlignBuffer(const_cast<IppiResizeSpec_32f*>(p)));
}

// Rows are blended first when the destination has no more rows than the source (each
// destination row then costs one vectorised blend of two source rows and one resampling),
// columns first otherwise (each source row is resampled once and kept while destination
// rows blend it). Both are the bilinear mix; the order is fixed by the set-up's
// sizes, so a tile computes exactly what the whole destination does.
void ResizeRun(const float* src, int64_t sstep, float* dst, int64_t dstep, IppiPoint off,
               IppiSize size, const FilterBorder& b, float value, const ResizeSpec& spec,
               Ipp8u* buffer) {
    const bool avx2 = qo_simd::useAvx2();
    auto blend = avx2 ? avx2::ResizeBlendRows : base::ResizeBlendRows;
    auto general = avx2 ? avx2::ResizeColumns : base::ResizeColumns;
    auto halve = avx2 ? avx2::ResizeHalveColumns : base::ResizeHalveColumns;
    auto twice = avx2 ? avx2::ResizeDoubleColumns : base::ResizeDoubleColumns;
    const ptrdiff_t sw = spec.srcW, sh = spec.srcH, w = size.width;
    const int32_t* colLower = spec.Lower() + off.x;
    const float* colFrac = spec.Frac() + off.x;
    // Exact halving and doubling of the width have regular taps and take shuffles in
    // place of per-column look-ups, with the same arithmetic.
    const bool halving = spec.srcW == 2 * int64_t(spec.dstW);
    const bool doubling = spec.dstW == 2 * int64_t(spec.srcW) && off.x % 2 == 0;
    // row[x] is column x, readable for x in [-1, sw].
    auto columns = [&](const float* row, float* out) {
        if (halving)
            halve(row + 2 * ptrdiff_t(off.x), out, w);
        else if (doubling)
            twice(row + off.x / 2, out, w);
        else
            general(row, colLower, colFrac, out, w);
    };
    const int32_t* rowLower = spec.Lower() + spec.dstW + off.y;
    const float* rowFrac = spec.Frac() + spec.dstW + off.y;

    float* cache[2];
    cache[0] = reinterpret_cast<float*>(AlignBuffer(buffer));
    cache[1] = cache[0] + RoundUp16(spec.dstW);
    float* pad = cache[1] + RoundUp16(spec.dstW);  // pad[1 + x]: column x, for x in [-1, sw]
    float* constRow = pad + RoundUp16(sw + 2);
    if (b.base == ippBorderConst) std::fill(constRow, constRow + sw + 2, value);

    auto srcRow = [&](ptrdiff_t k) -> const float* {
        if (k == kBorderOutside) return constRow + 1;
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + k * sstep);
    };
    auto rowKeys = [&](ptrdiff_t y, ptrdiff_t* k0, ptrdiff_t* k1) {
        *k0 = MapBorderIndex(rowLower[y], sh, b.base, b.memTop, b.memBottom);
        *k1 = MapBorderIndex(ptrdiff_t(rowLower[y]) + 1, sh, b.base, b.memTop, b.memBottom);
    };

    if (spec.dstH <= spec.srcH) {
        const ptrdiff_t lo = b.memLeft ? -1 : 0, hi = b.memRight ? sw + 1 : sw;
        for (ptrdiff_t y = 0; y < size.height; ++y) {
            ptrdiff_t k0, k1;
            rowKeys(y, &k0, &k1);
            blend(srcRow(k0) + lo, srcRow(k1) + lo, rowFrac[y], pad + 1 + lo, hi - lo);
            for (ptrdiff_t x : {ptrdiff_t(-1), sw}) {
                if (x >= lo && x < hi) continue;
                ptrdiff_t m = MapBorderIndex(x, sw, b.base, b.memLeft, b.memRight);
                pad[1 + x] = m == kBorderOutside ? value : pad[1 + m];
            }
            columns(pad + 1, reinterpret_cast<float*>(reinterpret_cast<char*>(dst) + y * dstep));
        }
        return;
    }

    // Which mapped source row each cached resampled row holds; kNone for nothing yet.
    constexpr ptrdiff_t kNone = PTRDIFF_MAX;
    ptrdiff_t key[2] = {kNone, kNone};
    auto find = [&](ptrdiff_t k) { return key[0] == k ? 0 : key[1] == k ? 1 : -1; };
    auto fill = [&](int c, ptrdiff_t k) {
        key[c] = k;
        if (k == kBorderOutside) {
            std::fill(cache[c], cache[c] + w, value);
            return;
        }
        FillPaddedRow(srcRow(k), sw, 1, 1, b, value, pad);
        columns(pad + 1, cache[c]);
    };
    for (ptrdiff_t y = 0; y < size.height; ++y) {
        ptrdiff_t k0, k1;
        rowKeys(y, &k0, &k1);
        int c0 = find(k0);
        if (c0 < 0) {
            c0 = find(k1) == 0 ? 1 : 0;
            fill(c0, k0);
        }
        int c1 = find(k1);
        if (c1 < 0) {
            c1 = 1 - c0;
            fill(c1, k1);
        }
        blend(cache[c0], cache[c1], rowFrac[y],
              reinterpret_cast<float*>(reinterpret_cast<char*>(dst) + y * dstep), w);
    }
}

}  // namespace
}  // namespace qo_prim

using namespace qo_prim;

extern "C" {

IppStatus ippiResizeGetSize_32f(IppiSize srcSize, IppiSize dstSize,
                                IppiInterpolationType interpolation, Ipp32u antialiasing,
                                int* pSpecSize, int* pInitBufSize) {
    if (!pSpecSize || !pInitBufSize) return ippStsNullPtrErr;
    if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1)
        return ippStsSizeErr;
    if (interpolation != ippLinear) return ippStsInterpolationErr;
    if (antialiasing != 0) return ippStsNotSupportedModeErr;
    int64_t bytes = ResizeSpecBytes(dstSize.width, dstSize.height);
    if (bytes > INT_MAX) return ippStsSizeErr;
    *pSpecSize = int(bytes);
    *pInitBufSize = 0;  // linear resizing needs no init buffer
    return ippStsNoErr;
}

IppStatus ippiResizeLinearInit_32f(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
    if (!pSpec) return ippStsNullPtrErr;
    ResizeSpec* s = SpecOf(pSpec);
    // A refused set-up must not leave an earlier set-up of this block in force.
    s->magic = 0;
    if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1)
        return ippStsSizeErr;
    s->srcW = srcSize.width;
    s->srcH = srcSize.height;
    s->dstW = dstSize.width;
    s->dstH = dstSize.height;
    s->fracOffset = int64_t(dstSize.width) + dstSize.height;
    FillTaps(srcSize.width, dstSize.width, s->lower, s->Frac());
    FillTaps(srcSize.height, dstSize.height, s->lower + dstSize.width, s->Frac() + dstSize.width);
    s->magic = kResizeMagic;
    return ippStsNoErr;
}

IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize,
                                     Ipp32u numChannels, int* pBufSize) {
    if (!pSpec || !pBufSize) return ippStsNullPtrErr;
    if (dstSize.width < 1 || dstSize.height < 1) return ippStsSizeErr;
    if (numChannels != 1) return ippStsChannelErr;
    const ResizeSpec* s = SpecOf(pSpec);
    if (s->magic != kResizeMagic) return ippStsBadArgErr;
    int64_t bytes = ResizeWorkBytes(s->srcW, std::max(dstSize.width, s->dstW));
    if (bytes > INT_MAX) return ippStsSizeErr;
    *pBufSize = int(bytes);
    return ippStsNoErr;
}

IppStatus ippiResizeLinear_32f_C1R(const Ipp32f* pSrc, Ipp32s srcStep, Ipp32f* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp32f* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer) {
    if (!pSrc || !pDst || !pSpec || !pBuffer) return ippStsNullPtrErr;
    const ResizeSpec* s = SpecOf(pSpec);
    if (s->magic != kResizeMagic) return ippStsBadArgErr;
    if (dstSize.width < 1 || dstSize.height < 1) return ippStsSizeErr;
    if (IppStatus st = CheckStep<float>(srcStep, s->srcW)) return st;
    if (IppStatus st = CheckStep<float>(dstStep, dstSize.width)) return st;
    // The tile must lie inside the destination the set-up was made for.
    if (dstOffset.x < 0 || dstOffset.y < 0 || int64_t(dstOffset.x) + dstSize.width > s->dstW ||
        int64_t(dstOffset.y) + dstSize.height > s->dstH)
        return ippStsSizeErr;
    FilterBorder b;
    if (!DecodeFilterBorder(border, &b)) return ippStsBorderErr;
    if (b.NeedsValue() && !pBorderValue) return ippStsNullPtrErr;
    ResizeRun(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, b, b.ValueFrom(pBorderValue), *s,
              pBuffer);
    return ippStsNoErr;
}

}  // extern "C"
