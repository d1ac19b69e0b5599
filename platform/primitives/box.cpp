// Box filter on one float plane: window mean with running sums, cost independent of the
// window size.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/primitives/filter_border.h"
#include "platform/primitives/ipp_filter.h"
#include "platform/simd/cpu_path.h"

// The column sums bound its arithmetic: a sixteen-lane path too. GCC 12's own 512-bit
// float/double conversions leave an unused register half undefined by design, and say so.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define QO_ISA_WITH_AVX512 1
#define QO_ISA_ROWS "platform/primitives/filter_box_rows.h"
#include "platform/simd/each_isa.h"

namespace qo_prim {
namespace {

// Running sums are kept in double and restarted from a fresh sum every max(256, 4 x window)
// samples, so an error from cancellation (a huge value entering and leaving the window)
// cannot travel further than that, at a fixed cost of at most a quarter of an addition per
// sample whatever the window. Non-finite inputs likewise spoil at most one such span.
ptrdiff_t RestartSpan(ptrdiff_t window) { return std::max<ptrdiff_t>(256, 4 * window); }

// Ring of mh + 2 source rows (used when the destination overlaps the source), the
// constant row, the column sums and the window sums, each as wide as the padded row.
WideBytes BoxWorkBytes(int64_t w, int64_t mw, int64_t mh) {
    WideBytes padded = WideRoundUp16(WideBytes(w) + mw);
    return 64 + (mh + 3) * padded * 4 + 2 * padded * 8;
}

struct BoxKernels {
    void (*fresh)(double*, const float*, bool, ptrdiff_t);
    void (*step)(double*, const float*, const float*, ptrdiff_t);
    void (*diff)(const double*, ptrdiff_t, double*, ptrdiff_t);
    void (*scale)(const double*, double, float*, ptrdiff_t);
};

BoxKernels ChooseBoxKernels() {
    return qo_simd::Widest<BoxKernels>(
        {base::BoxColumnsFresh, base::BoxColumnsStep, base::BoxDiff, base::BoxScale},
        {avx2::BoxColumnsFresh, avx2::BoxColumnsStep, avx2::BoxDiff, avx2::BoxScale},
        {avx512::BoxColumnsFresh, avx512::BoxColumnsStep, avx512::BoxDiff, avx512::BoxScale});
}

// Spans of a row whose running sums advance in lockstep: as many independent chains as an
// addition takes cycles times the additions the processor starts per cycle.
constexpr int kLockstepSpans = 8;

// K running sums in lockstep: s[k] = s[k] + o[k][t], stored back to o[k][t], for t in
// [from, to).
template <int K>
void Advance(double* const* o, double* s, ptrdiff_t from, ptrdiff_t to) {
    double a[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) a[k] = s[k];
    for (ptrdiff_t t = from; t < to; ++t) {
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) o[k][t] = a[k] = a[k] + o[k][t];
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) s[k] = a[k];
}

void AdvanceSpans(int k, double* const* o, double* s, ptrdiff_t from, ptrdiff_t to) {
    using Step = void (*)(double* const*, double*, ptrdiff_t, ptrdiff_t);
    static constexpr Step kSteps[kLockstepSpans] = {Advance<1>, Advance<2>, Advance<3>, Advance<4>,
                                                    Advance<5>, Advance<6>, Advance<7>, Advance<8>};
    kSteps[k - 1](o, s, from, to);
}

// sums[x] = v[x] + ... + v[x + m - 1] for x in [x0, x0 + n), where x0 starts a restart span
// and n covers at most kLockstepSpans spans, whole ones but for a last one that ends the
// row. The steps of the running sum are formed first, vectorised, in sums itself; then the
// spans advance in lockstep, so that their running sums are independent chains instead of
// one long dependency.
void WindowSums(const double* v, ptrdiff_t x0, ptrdiff_t n, ptrdiff_t m, ptrdiff_t span,
                double* sums, const BoxKernels& kern) {
    if (m == 1) {
        std::memcpy(sums + x0, v + x0, size_t(n) * sizeof(double));
        return;
    }
    kern.diff(v + x0, m, sums + x0, n);
    double* o[kLockstepSpans];
    double s[kLockstepSpans];
    int k = 0;
    for (ptrdiff_t x = x0; x < x0 + n; x += span, ++k) {
        double fresh = 0;
        for (ptrdiff_t i = 0; i < m; ++i) fresh += v[x + i];
        o[k] = sums + x;
        s[k] = o[k][0] = fresh;
    }
    // Only the last span may be short: all advance as far as it goes, the others on.
    const ptrdiff_t lastLength = n - (k - 1) * span;
    AdvanceSpans(k, o, s, 1, lastLength);
    if (k > 1) AdvanceSpans(k - 1, o, s, std::max<ptrdiff_t>(1, lastLength), span);
}

// Whether the bytes [a, a + aBytes) and [b, b + bBytes) share any.
bool Overlap(uintptr_t a, int64_t aBytes, uintptr_t b, int64_t bBytes) {
    return a < b + uintptr_t(bBytes) && b < a + uintptr_t(aBytes);
}

// Column sums first (running down the rows), then window sums along each row. Rows are
// read straight from the source, or, when the destination overlaps it, through a ring of
// copies taken in row order before any output row that could overwrite them is written.
// The ring holds the rows [y - ay - 2, y + by]: every row the windows of y and y - 1 map
// to under the replicate and mirror rules lies there.
void BoxRun(const float* src, int64_t sstep, float* dst, int64_t dstep, ptrdiff_t w, ptrdiff_t h,
            ptrdiff_t mw, ptrdiff_t mh, const FilterBorder& b, float value, Ipp8u* buffer) {
    const BoxKernels kern = ChooseBoxKernels();
    const ptrdiff_t ax = (mw - 1) / 2, bx = mw - 1 - ax;
    const ptrdiff_t ay = (mh - 1) / 2, by = mh - 1 - ay;
    const ptrdiff_t padded = RoundUp16(w + mw);
    const ptrdiff_t slots = mh + 2;
    const double inv = 1.0 / (double(mw) * double(mh));
    // Columns whose sums come from the rows themselves; the others follow the border.
    const ptrdiff_t lo = b.memLeft ? -ax : 0, hi = b.memRight ? w + bx : w;

    char* p = AlignBuffer(buffer);
    float* ring = reinterpret_cast<float*>(p);
    float* constRow = ring + slots * padded;
    double* cols = reinterpret_cast<double*>(constRow + padded);  // cols[ax + x]: column x
    double* sums = cols + padded;

    const ptrdiff_t first = b.memTop ? -ay : 0;
    const ptrdiff_t last = b.memBottom ? h - 1 + by : h - 1;
    const int64_t srcBytes = (last - first + 1) * sstep, dstBytes = h * dstep;
    const uintptr_t srcFirst =
        reinterpret_cast<uintptr_t>(src) + uintptr_t(first * sstep) - uintptr_t(ax * 4);
    const bool copyRows =
        Overlap(srcFirst, srcBytes + (ax + bx) * 4, reinterpret_cast<uintptr_t>(dst), dstBytes);

    auto srcRow = [&](ptrdiff_t s) {
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + s * sstep);
    };
    auto slot = [&](ptrdiff_t s) { return ring + ((s - first) % slots) * padded + ax; };
    auto rowOf = [&](ptrdiff_t v) -> const float* {
        ptrdiff_t s = MapBorderIndex(v, h, b.base, b.memTop, b.memBottom);
        if (s == kBorderOutside) return constRow + ax;
        return copyRows ? slot(s) : srcRow(s);
    };
    if (b.base == ippBorderConst) std::fill(constRow, constRow + w + mw - 1, value);

    const ptrdiff_t span = RestartSpan(mh);
    const ptrdiff_t spanX = RestartSpan(mw);
    // Each row goes through in pieces of kLockstepSpans restart spans, every pass of a piece
    // done while its columns are still in the first-level cache: the column sums it needs,
    // then its window sums and outputs. The columns are independent, so the order changes
    // no result. The left border copies columns from up to maxLeft.
    const ptrdiff_t piece = kLockstepSpans * spanX;
    ptrdiff_t maxLeft = lo;
    for (ptrdiff_t x = -ax; x < lo; ++x) {
        ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
        if (i != kBorderOutside) maxLeft = std::max(maxLeft, i + 1);
    }
    const double outsideSum = double(mh) * double(value);
    auto borderColumns = [&](ptrdiff_t from, ptrdiff_t to) {
        for (ptrdiff_t x = from; x < to; ++x) {
            ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
            cols[ax + x] = i == kBorderOutside ? outsideSum : cols[ax + i];
        }
    };
    ptrdiff_t next = first;
    for (ptrdiff_t y = 0; y < h; ++y) {
        if (copyRows) {
            for (const ptrdiff_t need = std::min(last, y + by); next <= need; ++next)
                std::memcpy(slot(next) + lo, srcRow(next) + lo, size_t(hi - lo) * sizeof(float));
        }
        const bool restart = mh == 1 || y % span == 0;
        ptrdiff_t done = lo;  // column sums of this row are ready in [lo, done)
        auto columnsTo = [&](ptrdiff_t to) {
            to = std::min(to, hi);
            if (to <= done) return;
            double* c = cols + ax + done;
            const ptrdiff_t n = to - done;
            if (restart) {
                kern.fresh(c, rowOf(y - ay) + done, false, n);
                for (ptrdiff_t v = y - ay + 1; v <= y + by; ++v)
                    kern.fresh(c, rowOf(v) + done, true, n);
            } else {
                kern.step(c, rowOf(y + by) + done, rowOf(y - 1 - ay) + done, n);
            }
            done = to;
        };
        float* out = reinterpret_cast<float*>(reinterpret_cast<char*>(dst) + y * dstep);
        for (ptrdiff_t x0 = 0; x0 < w; x0 += piece) {
            const ptrdiff_t x1 = std::min(w, x0 + piece);
            // Column sums beyond the left and right edges, where those are not in memory.
            if (x0 == 0) {
                columnsTo(std::max(x1 + bx, maxLeft));
                borderColumns(-ax, lo);
            } else {
                columnsTo(x1 + bx);
            }
            if (x1 + bx > hi) borderColumns(hi, w + bx);
            WindowSums(cols, x0, x1 - x0, mw, spanX, sums, kern);
            kern.scale(sums + x0, inv, out + x0, x1 - x0);
        }
    }
}

}  // namespace
}  // namespace qo_prim

using namespace qo_prim;

extern "C" {

IppStatus ippiFilterBoxBorderGetBufferSize(IppiSize roiSize, IppiSize maskSize,
                                           IppDataType dataType, int numChannels,
                                           int* pBufferSize) {
    if (!pBufferSize) return ippStsNullPtrErr;
    if (roiSize.width < 1 || roiSize.height < 1) return ippStsSizeErr;
    if (maskSize.width < 1 || maskSize.height < 1) return ippStsMaskSizeErr;
    if (dataType != ipp32f) return ippStsDataTypeErr;
    if (numChannels != 1) return ippStsChannelErr;
    WideBytes bytes = BoxWorkBytes(roiSize.width, maskSize.width, maskSize.height);
    if (bytes > INT_MAX) return ippStsSizeErr;
    *pBufferSize = int(bytes);
    return ippStsNoErr;
}

IppStatus ippiFilterBoxBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                      IppiSize roiSize, IppiSize maskSize, IppiBorderType border,
                                      const Ipp32f* borderValue, Ipp8u* pBuffer) {
    if (!pBuffer) return ippStsNullPtrErr;
    if (IppStatus st =
            CheckPlane<float>(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height))
        return st;
    if (maskSize.width < 1 || maskSize.height < 1) return ippStsMaskSizeErr;
    FilterBorder b;
    if (!DecodeFilterBorder(border, &b)) return ippStsBorderErr;
    if (b.NeedsValue() && !borderValue) return ippStsNullPtrErr;
    BoxRun(pSrc, srcStep, pDst, dstStep, roiSize.width, roiSize.height, maskSize.width,
           maskSize.height, b, b.ValueFrom(borderValue), pBuffer);
    return ippStsNoErr;
}

}  // extern "C"
