// Box filter on one float plane: window mean with running sums, cost independent of the
// window size.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/primitives/filter_border.h"
#include "platform/primitives/filter_dispatch.h"
#include "platform/primitives/ipp_filter.h"

#define QO_FILTER_NS base
#include "platform/primitives/filter_box_rows.h"
#undef QO_FILTER_NS

#pragma GCC push_options
#pragma GCC target("avx2")
#define QO_FILTER_AVX2 1
#define QO_FILTER_NS avx2
#include "platform/primitives/filter_box_rows.h"
#undef QO_FILTER_NS
#undef QO_FILTER_AVX2
#pragma GCC pop_options

namespace qo_prim {
namespace {

// Running sums are kept in double and restarted from a fresh sum at least every four
// window lengths (and every 256 samples), so an error from cancellation (a huge value
// entering and leaving the window) cannot travel far, at a fixed cost of at most a quarter
// of an addition per sample whatever the window.
ptrdiff_t RestartSpan(ptrdiff_t window) { return std::max<ptrdiff_t>(256, 4 * window); }

// Ring of mh + 2 rows of horizontal sums, the running column sums, the sums of a constant
// row, and the padded source row.
int64_t BoxWorkBytes(int64_t w, int64_t mw, int64_t mh) {
    int64_t stride = RoundUp16(w);
    return 64 + (mh + 2) * stride * 8 + 2 * stride * 8 + RoundUp16(w + mw - 1) * 4;
}

// out[x] = sum of pad[x .. x + m - 1]. Four segments advance in lockstep so the four
// running sums are independent chains instead of one long dependency.
void RowSums(const float* pad, ptrdiff_t w, ptrdiff_t m, double* out) {
    if (m == 1) {
        for (ptrdiff_t x = 0; x < w; ++x) out[x] = pad[x];
        return;
    }
    const ptrdiff_t span = RestartSpan(m);
    auto fresh = [&](ptrdiff_t x) {
        double s = 0;
        for (ptrdiff_t i = 0; i < m; ++i) s += pad[x + i];
        return s;
    };
    auto run = [&](ptrdiff_t x, ptrdiff_t end, double s) {
        for (; x < end; ++x) {
            s = s + (double(pad[x + m - 1]) - double(pad[x - 1]));
            out[x] = s;
        }
    };
    ptrdiff_t x0 = 0;
    for (; x0 + 4 * span <= w; x0 += 4 * span) {
        double s0 = fresh(x0), s1 = fresh(x0 + span), s2 = fresh(x0 + 2 * span), s3 = fresh(x0 + 3 * span);
        out[x0] = s0, out[x0 + span] = s1, out[x0 + 2 * span] = s2, out[x0 + 3 * span] = s3;
        const float* p0 = pad + x0;
        for (ptrdiff_t t = 1; t < span; ++t) {
            const float* a = p0 + t;
            s0 = s0 + (double(a[m - 1]) - double(a[-1]));
            s1 = s1 + (double(a[span + m - 1]) - double(a[span - 1]));
            s2 = s2 + (double(a[2 * span + m - 1]) - double(a[2 * span - 1]));
            s3 = s3 + (double(a[3 * span + m - 1]) - double(a[3 * span - 1]));
            out[x0 + t] = s0, out[x0 + span + t] = s1, out[x0 + 2 * span + t] = s2, out[x0 + 3 * span + t] = s3;
        }
    }
    for (; x0 < w; x0 += span) {
        double s = fresh(x0);
        out[x0] = s;
        run(x0 + 1, std::min(w, x0 + span), s);
    }
}

struct BoxKernels {
    void (*accumulate)(double*, const double*, ptrdiff_t);
    void (*step)(double*, const double*, const double*, double, float*, ptrdiff_t);
};

BoxKernels ChooseBoxKernels() {
    if (FilterUseAvx2()) return {avx2::BoxAccumulate, avx2::BoxStep};
    return {base::BoxAccumulate, base::BoxStep};
}

// Source rows enter the ring in order and are read only from it, and a row is read before
// the output row that could overwrite it is written, so src == dst works. The ring holds
// the rows [y - ay - 2, y + by]: every row the windows of y and y - 1 map to under the
// replicate and mirror rules lies there.
void BoxRun(const float* src, int64_t sstep, float* dst, int64_t dstep, ptrdiff_t w, ptrdiff_t h, ptrdiff_t mw,
            ptrdiff_t mh, const FilterBorder& b, float value, Ipp8u* buffer) {
    const BoxKernels kern = ChooseBoxKernels();
    const ptrdiff_t ax = (mw - 1) / 2, bx = mw - 1 - ax;
    const ptrdiff_t ay = (mh - 1) / 2, by = mh - 1 - ay;
    const ptrdiff_t stride = RoundUp16(w);
    const ptrdiff_t slots = mh + 2;
    const double inv = 1.0 / (double(mw) * double(mh));

    char* p = AlignBuffer(buffer);
    double* ring = reinterpret_cast<double*>(p);
    double* colSum = ring + slots * stride;
    double* constSums = colSum + stride;
    float* pad = reinterpret_cast<float*>(constSums + stride);

    const ptrdiff_t first = b.memTop ? -ay : 0;
    const ptrdiff_t last = b.memBottom ? h - 1 + by : h - 1;
    auto slot = [&](ptrdiff_t s) { return ring + ((s - first) % slots) * stride; };
    auto rowOf = [&](ptrdiff_t v) -> const double* {
        ptrdiff_t s = MapBorderIndex(v, h, b.base, b.memTop, b.memBottom);
        return s == kBorderOutside ? constSums : slot(s);
    };
    if (b.base == ippBorderConst) {
        std::fill(pad, pad + w + mw - 1, value);
        RowSums(pad, w, mw, constSums);
    }

    const ptrdiff_t span = RestartSpan(mh);
    ptrdiff_t next = first;
    for (ptrdiff_t y = 0; y < h; ++y) {
        for (const ptrdiff_t need = std::min(last, y + by); next <= need; ++next) {
            const float* row = reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + next * sstep);
            FillPaddedRow(row, w, ax, bx, b, value, pad);
            RowSums(pad, w, mw, slot(next));
        }
        float* out = reinterpret_cast<float*>(reinterpret_cast<char*>(dst) + y * dstep);
        if (mh == 1 || y % span == 0) {
            std::memcpy(colSum, rowOf(y - ay), size_t(w) * sizeof(double));
            for (ptrdiff_t v = y - ay + 1; v <= y + by; ++v) kern.accumulate(colSum, rowOf(v), w);
            kern.step(colSum, nullptr, nullptr, inv, out, w);
        } else {
            kern.step(colSum, rowOf(y + by), rowOf(y - 1 - ay), inv, out, w);
        }
    }
}

}  // namespace
}  // namespace qo_prim

using namespace qo_prim;

extern "C" {

IppStatus ippiFilterBoxBorderGetBufferSize(IppiSize roiSize, IppiSize maskSize, IppDataType dataType,
                                           int numChannels, int* pBufferSize) {
    if (!pBufferSize) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1) return ippStsSizeErr;
    if (maskSize.width < 1 || maskSize.height < 1) return ippStsMaskSizeErr;
    if (dataType != ipp32f) return ippStsDataTypeErr;
    if (numChannels != 1) return ippStsChannelErr;
    int64_t bytes = BoxWorkBytes(roiSize.width, maskSize.width, maskSize.height);
    if (bytes > INT_MAX) return ippStsSizeErr;
    *pBufferSize = int(bytes);
    return ippStsNoErr;
}

IppStatus ippiFilterBoxBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                      IppiSize roiSize, IppiSize maskSize, IppiBorderType border,
                                      const Ipp32f* borderValue, Ipp8u* pBuffer) {
    if (!pBuffer) return ippStsNullPtrErr;
    if (IppStatus st = CheckPlane<float>(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height)) return st;
    if (maskSize.width < 1 || maskSize.height < 1) return ippStsMaskSizeErr;
    FilterBorder b;
    if (!DecodeFilterBorder(border, &b)) return ippStsBorderErr;
    if (b.NeedsValue() && !borderValue) return ippStsNullPtrErr;
    BoxRun(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height, maskSize.width, maskSize.height, b,
           borderValue ? *borderValue : 0.0f, pBuffer);
    return ippStsNoErr;
}

}  // extern "C"
