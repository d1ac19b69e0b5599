// Window maximum / minimum (van Herk / Gil-Werman) compiled once per instruction set inside the
// namespace QO_ISA_NS. No include guard: morphology.cpp includes it through
// each_isa.h.
//
// Every output is the extreme of a fixed set of inputs combined in one fixed order, the same on
// every path (kNF only changes how many rows share a vector), so the paths agree bit for bit,
// signed zeros included: a lane takes `a` where `a > b` (max) or `a < b` (min), else `b`,
// exactly as the vector instructions do.
//
// NaN samples are passed over. A source sample enters only as `a` of such a step with a sample
// already taken in as `b` (a NaN `a` yields `b`), or as op(sample, empty), the empty extreme
// (-inf for max, +inf for min) standing for no sample: a NaN becomes the empty extreme, and
// everything after the first step works on numbers. A window of NaN alone thus gets the empty
// extreme.

namespace qo_prim {
namespace QO_ISA_NS {

#include "platform/simd/isa_vec.h"

#if defined(QO_ISA_AVX2)
static inline VF MaxF(VF a, VF b) { return _mm256_max_ps(a, b); }
static inline VF MinF(VF a, VF b) { return _mm256_min_ps(a, b); }
static inline void StreamF(float* p, VF v) { _mm256_stream_ps(p, v); }
#else
static inline VF MaxF(VF a, VF b) { return _mm_max_ps(a, b); }
static inline VF MinF(VF a, VF b) { return _mm_min_ps(a, b); }
static inline void StreamF(float* p, VF v) { _mm_stream_ps(p, v); }
#endif

template <bool kStream>
static inline void Put(float* p, VF v) {
    if (kStream)
        StreamF(p, v);
    else
        StoreF(p, v);
}

#if defined(QO_ISA_AVX2)
// The kNF x kNF block whose rows are r0 .. r7 becomes its columns. Named values rather than
// an array, so that the block stays in registers.
#define QO_TRANSPOSE(r0, r1, r2, r3, r4, r5, r6, r7)                               \
    do {                                                                           \
        const VF t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1); \
        const VF t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3); \
        const VF t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5); \
        const VF t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7); \
        const VF u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));          \
        const VF u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));          \
        const VF u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));          \
        const VF u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));          \
        const VF u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));          \
        const VF u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));          \
        const VF u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));          \
        const VF u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));          \
        r0 = _mm256_permute2f128_ps(u0, u4, 0x20);                                 \
        r1 = _mm256_permute2f128_ps(u1, u5, 0x20);                                 \
        r2 = _mm256_permute2f128_ps(u2, u6, 0x20);                                 \
        r3 = _mm256_permute2f128_ps(u3, u7, 0x20);                                 \
        r4 = _mm256_permute2f128_ps(u0, u4, 0x31);                                 \
        r5 = _mm256_permute2f128_ps(u1, u5, 0x31);                                 \
        r6 = _mm256_permute2f128_ps(u2, u6, 0x31);                                 \
        r7 = _mm256_permute2f128_ps(u3, u7, 0x31);                                 \
    } while (0)

// p[i * 8 + g] = rows[g][i] for i in [0, n): column i of the 8 rows becomes one vector.
static void Interleave(const float* const* rows, ptrdiff_t n, float* p) {
    ptrdiff_t i = 0;
    for (; i + 8 <= n; i += 8) {
        VF r0 = LoadF(rows[0] + i), r1 = LoadF(rows[1] + i), r2 = LoadF(rows[2] + i),
           r3 = LoadF(rows[3] + i), r4 = LoadF(rows[4] + i), r5 = LoadF(rows[5] + i),
           r6 = LoadF(rows[6] + i), r7 = LoadF(rows[7] + i);
        QO_TRANSPOSE(r0, r1, r2, r3, r4, r5, r6, r7);
        float* o = p + i * 8;
        StoreF(o, r0), StoreF(o + 8, r1), StoreF(o + 16, r2), StoreF(o + 24, r3);
        StoreF(o + 32, r4), StoreF(o + 40, r5), StoreF(o + 48, r6), StoreF(o + 56, r7);
    }
    for (; i < n; ++i)
        for (int g = 0; g < 8; ++g) p[i * 8 + g] = rows[g][i];
}

// out[k] holds column x + k of the 8 rows; each row g receives its 8 values at x.
template <bool kStream>
static inline void StoreBlock(const VF* out, float* const* rows, ptrdiff_t x, int count) {
    VF r0 = out[0], r1 = out[1], r2 = out[2], r3 = out[3], r4 = out[4], r5 = out[5], r6 = out[6],
       r7 = out[7];
    QO_TRANSPOSE(r0, r1, r2, r3, r4, r5, r6, r7);
    if (count == 8) {
        Put<kStream>(rows[0] + x, r0), Put<kStream>(rows[1] + x, r1);
        Put<kStream>(rows[2] + x, r2), Put<kStream>(rows[3] + x, r3);
        Put<kStream>(rows[4] + x, r4), Put<kStream>(rows[5] + x, r5);
        Put<kStream>(rows[6] + x, r6), Put<kStream>(rows[7] + x, r7);
    } else {
        const VF r[8] = {r0, r1, r2, r3, r4, r5, r6, r7};
        for (int g = 0; g < count; ++g) StoreF(rows[g] + x, r[g]);
    }
}
#undef QO_TRANSPOSE
#else
static void Interleave(const float* const* rows, ptrdiff_t n, float* p) {
    ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        VF r0 = LoadF(rows[0] + i), r1 = LoadF(rows[1] + i), r2 = LoadF(rows[2] + i),
           r3 = LoadF(rows[3] + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        float* o = p + i * 4;
        StoreF(o, r0), StoreF(o + 4, r1), StoreF(o + 8, r2), StoreF(o + 12, r3);
    }
    for (; i < n; ++i)
        for (int g = 0; g < 4; ++g) p[i * 4 + g] = rows[g][i];
}

template <bool kStream>
static inline void StoreBlock(const VF* out, float* const* rows, ptrdiff_t x, int count) {
    VF r0 = out[0], r1 = out[1], r2 = out[2], r3 = out[3];
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    if (count == 4) {
        Put<kStream>(rows[0] + x, r0), Put<kStream>(rows[1] + x, r1);
        Put<kStream>(rows[2] + x, r2), Put<kStream>(rows[3] + x, r3);
    } else {
        const VF r[4] = {r0, r1, r2, r3};
        for (int g = 0; g < count; ++g) StoreF(rows[g] + x, r[g]);
    }
}
#endif

struct MaxOp {
    static inline VF V(VF a, VF b) { return MaxF(a, b); }
    static inline float S(float a, float b) { return a > b ? a : b; }
    static constexpr float kEmpty = -__builtin_inff();
};
struct MinOp {
    static inline VF V(VF a, VF b) { return MinF(a, b); }
    static inline float S(float a, float b) { return a < b ? a : b; }
    static constexpr float kEmpty = __builtin_inff();
};

// out = op(row, empty): the row's samples with NaN replaced by the empty extreme.
template <class Op>
static void TakeIn(float* out, const float* row, ptrdiff_t n) {
    const VF e = SetF(Op::kEmpty);
    ptrdiff_t x = 0;
    for (; x + kNF <= n; x += kNF) StoreF(out + x, Op::V(LoadF(row + x), e));
    for (; x < n; ++x) out[x] = Op::S(row[x], Op::kEmpty);
}

// One source row of the running block extreme down the columns: g = row taken in at a block
// start, else op(row, g). When out is set, it receives the output row whose window ends here:
// op(row, s) at a block start, else op(s, g), s being the suffix extreme of the previous block
// from that window's first row, or g itself when the window is exactly the current block (s
// null).
template <class Op>
static void ColumnsStep(float* g, const float* row, bool fresh, const float* s, float* out,
                        ptrdiff_t n) {
    ptrdiff_t x = 0;
    if (fresh) {
        TakeIn<Op>(g, row, n);
        if (out && s) {
            for (; x + kNF <= n; x += kNF) StoreF(out + x, Op::V(LoadF(row + x), LoadF(s + x)));
            for (; x < n; ++x) out[x] = Op::S(row[x], s[x]);
        } else if (out) {
            std::memcpy(out, g, size_t(n) * sizeof(float));
        }
        return;
    }
    if (out && s) {
        for (; x + kNF <= n; x += kNF) {
            const VF v = Op::V(LoadF(row + x), LoadF(g + x));
            StoreF(g + x, v);
            StoreF(out + x, Op::V(LoadF(s + x), v));
        }
        for (; x < n; ++x) {
            const float v = Op::S(row[x], g[x]);
            g[x] = v;
            out[x] = Op::S(s[x], v);
        }
    } else {
        for (; x + kNF <= n; x += kNF) StoreF(g + x, Op::V(LoadF(row + x), LoadF(g + x)));
        for (; x < n; ++x) g[x] = Op::S(row[x], g[x]);
        if (out) std::memcpy(out, g, size_t(n) * sizeof(float));
    }
}

// s = op(row, next), or row taken in at a block's last row (next null).
template <class Op>
static void SuffixStep(float* s, const float* row, const float* next, ptrdiff_t n) {
    ptrdiff_t x = 0;
    if (!next) {
        TakeIn<Op>(s, row, n);
        return;
    }
    for (; x + kNF <= n; x += kNF) StoreF(s + x, Op::V(LoadF(row + x), LoadF(next + x)));
    for (; x < n; ++x) s[x] = Op::S(row[x], next[x]);
}

// Window extreme along a line of L = w + m - 1 vectors (kNF rows side by side) in blocks of
// m, written straight to the rows: the window from x is op(suffix of x's block from x, prefix
// of the next block up to x + m - 1), the suffixes first (backward), then the prefixes
// (forward) with each group of kNF outputs transposed back into the rows.
template <class Op, bool kStream>
static void HerkLine(const float* p, ptrdiff_t w, ptrdiff_t m, float* hs, float* const* rows,
                     int count) {
    const ptrdiff_t L = w + m - 1;
    for (ptrdiff_t b0 = 0; b0 < L; b0 += m) {
        const ptrdiff_t e = std::min(b0 + m, L) - 1;
        VF h = LoadF(p + e * kNF);
        StoreF(hs + e * kNF, h);
        for (ptrdiff_t i = e - 1; i >= b0; --i) {
            h = Op::V(LoadF(p + i * kNF), h);
            StoreF(hs + i * kNF, h);
        }
    }
    VF g = LoadF(p);
    for (ptrdiff_t i = 1; i < m - 1; ++i) g = Op::V(g, LoadF(p + i * kNF));
    ptrdiff_t phase = m - 1;  // position of x + m - 1 in its block
    VF out[kNF];
    auto next = [&](ptrdiff_t x) {
        const VF v = LoadF(p + (x + m - 1) * kNF);
        g = phase == 0 ? v : Op::V(g, v);
        if (++phase == m) phase = 0;
        return Op::V(LoadF(hs + x * kNF), g);
    };
    ptrdiff_t x = 0;
    for (; x + kNF <= w; x += kNF) {
        for (int k = 0; k < kNF; ++k) out[k] = next(x + k);
        StoreBlock<kStream>(out, rows, x, count);
    }
    for (; x < w; ++x) {
        alignas(32) float lanes[kNF];
        StoreF(lanes, next(x));
        for (int k = 0; k < count; ++k) rows[k][x] = lanes[k];
    }
}

// Source rows fetched ahead of the vertical pass.
constexpr ptrdiff_t kPrefetchRows = 2;

// One strip of output columns [x0, x0 + ws) over every row. Vertical first, down the image
// columns [c0, c1) of the strip's reach that are read from memory: a running prefix extreme
// per block of mh rows and the suffix extremes of the previous block give each output row in
// two operations; then kNF of those rows at a time are interleaved, padded along the row by
// the border, and filtered along the row the same way, in chunks of kChunk columns. The
// strip's rows have a stride of N >= ws + mw - 1 floats.
template <class Op>
static void ExtremeStrip(const float* src, int64_t sstep, float* dst, int64_t dstep, ptrdiff_t w,
                         ptrdiff_t h, ptrdiff_t mw, ptrdiff_t mh, const FilterBorder& b,
                         float value, bool copyRows, ptrdiff_t x0, ptrdiff_t ws, ptrdiff_t N,
                         char* work) {
    const ptrdiff_t ax = (mw - 1) / 2, bx = mw - 1 - ax;
    const ptrdiff_t ay = (mh - 1) / 2, by = mh - 1 - ay;
    const ptrdiff_t c0 = std::max(x0 - ax, b.memLeft ? -ax : ptrdiff_t(0));
    const ptrdiff_t c1 = std::min(x0 + ws + bx, b.memRight ? w + bx : w);
    const ptrdiff_t n = c1 - c0, k0 = c0 - (x0 - ax);

    float* suffix = reinterpret_cast<float*>(work);
    float* ring = suffix + mh * N;
    float* g = ring + mh * N;
    float* constRow = g + N;
    float* vrows = constRow + N;  // entry k of a row is image column x0 - ax + k
    float* p = vrows + kMaxGroup * N;
    float* hs = p + kMaxGroup * ChunkStride(mw);
    const float** block = reinterpret_cast<const float**>(hs + kMaxGroup * ChunkStride(mw));

    // A constant border is a sample like any other, so a NaN one is passed over too.
    value = Op::S(value, Op::kEmpty);
    if (b.base == ippBorderConst) std::fill(constRow, constRow + n, value);
    auto rowOf = [&](ptrdiff_t v) -> const float* {
        ptrdiff_t s = MapBorderIndex(v, h, b.base, b.memTop, b.memBottom);
        if (s == kBorderOutside) return constRow;
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + s * sstep) + c0;
    };
    // Strip columns outside [c0, c1) follow the border from the image's own edge columns,
    // which lie in the strip whenever the border needs them.
    auto fillBorder = [&](float* row) {
        float* at = row - (x0 - ax);  // at[x] is image column x
        for (ptrdiff_t x = x0 - ax; x < c0; ++x) {
            ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
            at[x] = i == kBorderOutside ? value : at[i];
        }
        for (ptrdiff_t x = c1; x < x0 + ws + bx; ++x) {
            ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
            at[x] = i == kBorderOutside ? value : at[i];
        }
    };

    // A destination far larger than the caches is written around them, which saves reading
    // every line before it is overwritten; a small one stays cached for whoever reads it next.
    const bool stream = !copyRows && h * dstep > kStreamBytes && dstep % 32 == 0 &&
                        reinterpret_cast<uintptr_t>(dst + x0) % 32 == 0;
    const float* groupRows[kNF];
    float* outRows[kNF];
    int count = 0;
    ptrdiff_t y0 = 0;
    for (ptrdiff_t v = -ay; v <= h - 1 + by; ++v) {
        const ptrdiff_t j = (v + ay) % mh;
        const float* row = rowOf(v);
        // A strip's row is a short run of its own, too short for the hardware to start
        // streaming it in time; fetch the row after next while this one is worked on.
        if (v + kPrefetchRows <= h - 1 + by) {
            const char* ahead = reinterpret_cast<const char*>(rowOf(v + kPrefetchRows));
            for (ptrdiff_t o = 0; o < n * 4; o += 64) _mm_prefetch(ahead + o, _MM_HINT_T0);
        }
        if (copyRows && row != constRow) {
            std::memcpy(ring + j * N, row, size_t(n) * sizeof(float));
            row = ring + j * N;
        }
        block[j] = row;
        const ptrdiff_t y = v - by;
        float* out = y >= 0 ? vrows + count * N : nullptr;
        ColumnsStep<Op>(g, row, j == 0, j < mh - 1 ? suffix + (j + 1) * N : nullptr,
                        out ? out + k0 : nullptr, n);
        if (j == mh - 1) {
            SuffixStep<Op>(suffix + j * N, block[j], nullptr, n);
            for (ptrdiff_t i = j - 1; i >= 0; --i)
                SuffixStep<Op>(suffix + i * N, block[i], suffix + (i + 1) * N, n);
        }
        if (!out) continue;
        fillBorder(out);
        ++count;
        if (count == kNF || y == h - 1) {
            for (int k = 0; k < kNF; ++k) {
                // A short last group repeats its first row into the unused lanes.
                groupRows[k] = vrows + (k < count ? k : 0) * N;
                outRows[k] = k < count ? reinterpret_cast<float*>(reinterpret_cast<char*>(dst) +
                                                                  (y0 + k) * dstep) +
                                             x0
                                       : nullptr;
            }
            // Along the rows in chunks, so that the interleaved lines stay in the first-level
            // cache.
            for (ptrdiff_t cx = 0; cx < ws; cx += kChunk) {
                const ptrdiff_t cw = std::min(kChunk, ws - cx);
                const float* chunkRows[kNF];
                float* chunkOut[kNF];
                for (int k = 0; k < kNF; ++k) {
                    chunkRows[k] = groupRows[k] + cx;
                    chunkOut[k] = k < count ? outRows[k] + cx : nullptr;
                }
                Interleave(chunkRows, cw + mw - 1, p);
                if (stream)
                    HerkLine<Op, true>(p, cw, mw, hs, chunkOut, count);
                else
                    HerkLine<Op, false>(p, cw, mw, hs, chunkOut, count);
            }
            y0 += count;
            count = 0;
        }
    }
}

// The whole filter, strip by strip; a destination that overlaps the source is done in one
// strip, since a strip's output would overwrite columns that the next strip still reads.
template <class Op>
static void ExtremeRun(const float* src, int64_t sstep, float* dst, int64_t dstep, ptrdiff_t w,
                       ptrdiff_t h, ptrdiff_t mw, ptrdiff_t mh, const FilterBorder& b, float value,
                       bool copyRows, Ipp8u* buffer) {
    const ptrdiff_t ws = copyRows ? w : ExtremeStripWidth(w, mw, mh);
    const ptrdiff_t N = RoundUp16(ws + mw - 1);
    char* work = AlignBuffer(buffer);
    for (ptrdiff_t x0 = 0; x0 < w; x0 += ws)
        ExtremeStrip<Op>(src, sstep, dst, dstep, w, h, mw, mh, b, value, copyRows, x0,
                         std::min(ws, w - x0), N, work);
    _mm_sfence();  // the streamed rows are in memory before the caller reads them
}

}  // namespace QO_ISA_NS
}  // namespace qo_prim
