// Linear resize of one float plane with pixel centres aligned, any size of at least 1.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "platform/primitives/filter_border.h"
#include "platform/primitives/filter_dispatch.h"
#include "platform/primitives/ipp_filter.h"

#define QO_FILTER_NS base
#include "platform/primitives/filter_resize_rows.h"
#undef QO_FILTER_NS

#pragma GCC push_options
#pragma GCC target("avx2")
#define QO_FILTER_AVX2 1
#define QO_FILTER_NS avx2
#include "platform/primitives/filter_resize_rows.h"
#undef QO_FILTER_NS
#undef QO_FILTER_AVX2
#pragma GCC pop_options

namespace qo_prim {
namespace {

constexpr uint32_t kResizeMagic = 0x52534c4eu;

// One destination coordinate: the lower source neighbour (-1 .. n - 1, so the border
// supplies the other neighbour at either end) and the weight of the upper one.
struct Tap {
    int32_t i0;
    float f;
};

struct ResizeSpec {
    uint32_t magic;
    int32_t srcW, srcH, dstW, dstH;
    Tap taps[1];  // dstW column taps, then dstH row taps
};

int64_t ResizeSpecBytes(int64_t dw, int64_t dh) {
    return 64 + int64_t(offsetof(ResizeSpec, taps)) + (dw + dh) * int64_t(sizeof(Tap));
}

// Two resampled rows and the source row padded by one sample on each side.
int64_t ResizeWorkBytes(int64_t sw, int64_t dw) { return 64 + 2 * RoundUp16(dw) * 4 + RoundUp16(sw + 2) * 4; }

// xs = (xd + 0.5) * src / dst - 0.5, in double; xs >= -0.5 and < src - 0.5, so the lower
// neighbour lies in [-1, src - 1].
void FillTaps(int32_t src, int32_t dst, Tap* t) {
    const double scale = double(src) / double(dst);
    for (int32_t d = 0; d < dst; ++d) {
        double xs = (double(d) + 0.5) * scale - 0.5;
        double fl = std::floor(xs);
        int32_t i0 = int32_t(std::min(std::max(fl, -1.0), double(src - 1)));
        t[d] = {i0, float(xs - double(i0))};
    }
}

ResizeSpec* SpecOf(const IppiResizeSpec_32f* p) {
    return reinterpret_cast<ResizeSpec*>(AlignBuffer(const_cast<IppiResizeSpec_32f*>(p)));
}

void ResizeRun(const float* src, int64_t sstep, float* dst, int64_t dstep, IppiPoint off, IppiSize size,
               const FilterBorder& b, float value, const ResizeSpec& spec, Ipp8u* buffer) {
    auto blend = FilterUseAvx2() ? avx2::ResizeBlendRows : base::ResizeBlendRows;
    const ptrdiff_t sw = spec.srcW, sh = spec.srcH, w = size.width;
    const Tap* cols = spec.taps + off.x;
    const Tap* rows = spec.taps + spec.dstW + off.y;

    float* cache[2];
    cache[0] = reinterpret_cast<float*>(AlignBuffer(buffer));
    cache[1] = cache[0] + RoundUp16(w);
    float* pad = cache[1] + RoundUp16(w);
    // Which mapped source row each cached resampled row holds; kBorderOutside stands for
    // the constant row and kNone for nothing yet.
    constexpr ptrdiff_t kNone = PTRDIFF_MAX;
    ptrdiff_t key[2] = {kNone, kNone};

    auto find = [&](ptrdiff_t k) { return key[0] == k ? 0 : key[1] == k ? 1 : -1; };
    auto fill = [&](int c, ptrdiff_t k) {
        if (k == kBorderOutside) {
            std::fill(cache[c], cache[c] + w, value);
        } else {
            const float* row = reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + k * sstep);
            FillPaddedRow(row, sw, 1, 1, b, value, pad);
            for (ptrdiff_t x = 0; x < w; ++x) {
                const float* p = pad + 1 + cols[x].i0;
                cache[c][x] = p[0] + cols[x].f * (p[1] - p[0]);
            }
        }
        key[c] = k;
    };

    for (ptrdiff_t y = 0; y < size.height; ++y) {
        const Tap t = rows[y];
        const ptrdiff_t k0 = MapBorderIndex(t.i0, sh, b.base, b.memTop, b.memBottom);
        const ptrdiff_t k1 = MapBorderIndex(ptrdiff_t(t.i0) + 1, sh, b.base, b.memTop, b.memBottom);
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
        float* out = reinterpret_cast<float*>(reinterpret_cast<char*>(dst) + y * dstep);
        blend(cache[c0], cache[c1], t.f, out, w);
    }
}

}  // namespace
}  // namespace qo_prim

using namespace qo_prim;

extern "C" {

IppStatus ippiResizeGetSize_32f(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                                Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize) {
    if (!pSpecSize || !pInitBufSize) return ippStsNullPtrErr;
    if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1) return ippStsSizeErr;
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
    if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1) return ippStsSizeErr;
    ResizeSpec* s = SpecOf(pSpec);
    s->srcW = srcSize.width;
    s->srcH = srcSize.height;
    s->dstW = dstSize.width;
    s->dstH = dstSize.height;
    FillTaps(srcSize.width, dstSize.width, s->taps);
    FillTaps(srcSize.height, dstSize.height, s->taps + dstSize.width);
    s->magic = kResizeMagic;
    return ippStsNoErr;
}

IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int* pBufSize) {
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
                                   const Ipp32f* pBorderValue, const IppiResizeSpec_32f* pSpec, Ipp8u* pBuffer) {
    if (!pSrc || !pDst || !pSpec || !pBuffer) return ippStsNullPtrErr;
    const ResizeSpec* s = SpecOf(pSpec);
    if (s->magic != kResizeMagic) return ippStsBadArgErr;
    if (dstSize.width < 1 || dstSize.height < 1) return ippStsSizeErr;
    if (IppStatus st = CheckStep<float>(srcStep, s->srcW)) return st;
    if (IppStatus st = CheckStep<float>(dstStep, dstSize.width)) return st;
    // The tile must lie inside the destination the specification was built for.
    if (dstOffset.x < 0 || dstOffset.y < 0 || int64_t(dstOffset.x) + dstSize.width > s->dstW ||
        int64_t(dstOffset.y) + dstSize.height > s->dstH)
        return ippStsSizeErr;
    FilterBorder b;
    if (!DecodeFilterBorder(border, &b)) return ippStsBorderErr;
    if (b.NeedsValue() && !pBorderValue) return ippStsNullPtrErr;
    ResizeRun(pSrc, srcStep, pDst, dstStep, dstOffset, dstSize, b, pBorderValue ? *pBorderValue : 0.0f, *s, pBuffer);
    return ippStsNoErr;
}

}  // extern "C"
