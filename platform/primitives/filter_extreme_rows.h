// Window maximum / minimum (van Herk / Gil-Werman) compiled once per instruction set inside the
// namespace QO_FILTER_NS. No include guard: morphology.cpp includes it through
// filter_each_isa.h.
//
// Every output is the extreme of a fixed set of inputs combined in one fixed order, the same on
// every path (kNF only changes how many rows share a vector), so the paths agree bit for bit,
// NaN and signed zeros included: a lane takes `a` where `a > b` (max) or `a < b` (min), else
// `b`, exactly as the vector instructions do.

namespace qo_prim {
namespace QO_FILTER_NS {

#include "platform/primitives/filter_vec.h"

#if defined(QO_FILTER_AVX2)
static inline VF MaxF(VF a, VF b) { return _mm256_max_ps(a, b); }
static inline VF MinF(VF a, VF b) { return _mm256_min_ps(a, b); }

// r[k] = column k of the 8 x 8 block whose row g is r[g] on entry.
static inline void Transpose(VF* r) {
    const VF t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const VF t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const VF t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const VF t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const VF u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const VF u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const VF u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const VF u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const VF u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const VF u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const VF u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const VF u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}
#else
static inline VF MaxF(VF a, VF b) { return _mm_max_ps(a, b); }
static inline VF MinF(VF a, VF b) { return _mm_min_ps(a, b); }

static inline void Transpose(VF* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
#endif

struct MaxOp {
    static inline VF V(VF a, VF b) { return MaxF(a, b); }
    static inline float S(float a, float b) { return a > b ? a : b; }
};
struct MinOp {
    static inline VF V(VF a, VF b) { return MinF(a, b); }
    static inline float S(float a, float b) { return a < b ? a : b; }
};

// One source row of the running block extreme down the columns: g = row at a block start,
// else op(g, row). When out is set, it receives the output row whose window ends here:
// op(s, g), s being the suffix extreme of the previous block from that window's first row,
// or g itself when the window is exactly the current block (s null).
template <class Op>
static void ColumnsStep(float* g, const float* row, bool fresh, const float* s, float* out,
                        ptrdiff_t n) {
    ptrdiff_t x = 0;
    for (; x + kNF <= n; x += kNF) {
        VF v = LoadF(row + x);
        if (!fresh) v = Op::V(LoadF(g + x), v);
        StoreF(g + x, v);
        if (out) StoreF(out + x, s ? Op::V(LoadF(s + x), v) : v);
    }
    for (; x < n; ++x) {
        float v = row[x];
        if (!fresh) v = Op::S(g[x], v);
        g[x] = v;
        if (out) out[x] = s ? Op::S(s[x], v) : v;
    }
}

// s = op(row, next), or a copy of row at a block's last row (next null).
template <class Op>
static void SuffixStep(float* s, const float* row, const float* next, ptrdiff_t n) {
    ptrdiff_t x = 0;
    if (!next) {
        std::memcpy(s, row, size_t(n) * sizeof(float));
        return;
    }
    for (; x + kNF <= n; x += kNF) StoreF(s + x, Op::V(LoadF(row + x), LoadF(next + x)));
    for (; x < n; ++x) s[x] = Op::S(row[x], next[x]);
}

// p[i * kNF + g] = rows[g][i] for i in [0, n): column i of kNF rows becomes one vector.
static void Interleave(const float* const* rows, ptrdiff_t n, float* p) {
    ptrdiff_t i = 0;
    VF r[kNF];
    for (; i + kNF <= n; i += kNF) {
        for (int g = 0; g < kNF; ++g) r[g] = LoadF(rows[g] + i);
        Transpose(r);
        for (int k = 0; k < kNF; ++k) StoreF(p + (i + k) * kNF, r[k]);
    }
    for (; i < n; ++i)
        for (int g = 0; g < kNF; ++g) p[i * kNF + g] = rows[g][i];
}

// rows[g][x] = q[x * kNF + g] for x in [0, w) and the first `count` rows.
static void Deinterleave(const float* q, ptrdiff_t w, float* const* rows, int count) {
    ptrdiff_t x = 0;
    VF r[kNF];
    for (; x + kNF <= w; x += kNF) {
        for (int k = 0; k < kNF; ++k) r[k] = LoadF(q + (x + k) * kNF);
        Transpose(r);
        for (int g = 0; g < count; ++g) StoreF(rows[g] + x, r[g]);
    }
    for (; x < w; ++x)
        for (int g = 0; g < count; ++g) rows[g][x] = q[x * kNF + g];
}

// Window extreme along a line of L vectors (kNF rows side by side) in blocks of m: hs[x]
// becomes op(suffix of x's block from x, prefix of the next block up to x + m - 1) for x in
// [0, L - m + 1), which is the extreme of p[x .. x + m - 1].
template <class Op>
static void HerkLine(const float* p, ptrdiff_t L, ptrdiff_t m, float* hs) {
    for (ptrdiff_t b0 = 0; b0 < L; b0 += m) {
        const ptrdiff_t e = std::min(b0 + m, L) - 1;
        VF h = LoadF(p + e * kNF);
        StoreF(hs + e * kNF, h);
        for (ptrdiff_t i = e - 1; i >= b0; --i) {
            h = Op::V(LoadF(p + i * kNF), h);
            StoreF(hs + i * kNF, h);
        }
    }
    for (ptrdiff_t b0 = 0; b0 < L; b0 += m) {
        const ptrdiff_t e = std::min(b0 + m, L);
        VF g = LoadF(p + b0 * kNF);
        for (ptrdiff_t i = b0; i < e; ++i) {
            if (i > b0) g = Op::V(g, LoadF(p + i * kNF));
            const ptrdiff_t x = i - (m - 1);
            if (x >= 0) StoreF(hs + x * kNF, Op::V(LoadF(hs + x * kNF), g));
        }
    }
}

// The whole filter. Vertical first, down the columns [lo, hi) that are read from memory: a
// running prefix extreme per block of mh rows and the suffix extremes of the previous block
// give each output row in two operations; then kNF of those rows at a time are interleaved,
// padded by the border along the row, and filtered along the row the same way. `buffer` is
// the caller's work buffer of ExtremeWorkBytes.
template <class Op>
static void ExtremeRun(const float* src, int64_t sstep, float* dst, int64_t dstep, ptrdiff_t w,
                       ptrdiff_t h, ptrdiff_t mw, ptrdiff_t mh, const FilterBorder& b, float value,
                       bool copyRows, Ipp8u* buffer) {
    const ptrdiff_t ax = (mw - 1) / 2, bx = mw - 1 - ax;
    const ptrdiff_t ay = (mh - 1) / 2, by = mh - 1 - ay;
    const ptrdiff_t L = w + mw - 1;
    const ptrdiff_t N = RoundUp16(L);
    const ptrdiff_t lo = b.memLeft ? -ax : 0, hi = b.memRight ? w + bx : w;
    const ptrdiff_t n = hi - lo;

    float* suffix = reinterpret_cast<float*>(AlignBuffer(buffer));
    float* ring = suffix + mh * N;
    float* g = ring + mh * N;
    float* constRow = g + N;
    float* vrows = constRow + N;  // kMaxGroup rows of L, column x at ax + x
    float* p = vrows + kMaxGroup * N;
    float* hs = p + kMaxGroup * N;
    const float** block = reinterpret_cast<const float**>(hs + kMaxGroup * N);

    if (b.base == ippBorderConst) std::fill(constRow, constRow + n, value);
    auto rowOf = [&](ptrdiff_t v) -> const float* {
        ptrdiff_t s = MapBorderIndex(v, h, b.base, b.memTop, b.memBottom);
        if (s == kBorderOutside) return constRow;
        return reinterpret_cast<const float*>(reinterpret_cast<const char*>(src) + s * sstep) + lo;
    };
    auto fillBorder = [&](float* row) {  // row points at column -ax
        float* mid = row + ax;
        for (ptrdiff_t x = -ax; x < lo; ++x) {
            ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
            mid[x] = i == kBorderOutside ? value : mid[i];
        }
        for (ptrdiff_t x = hi; x < w + bx; ++x) {
            ptrdiff_t i = MapBorderIndex(x, w, b.base, b.memLeft, b.memRight);
            mid[x] = i == kBorderOutside ? value : mid[i];
        }
    };

    const float* groupRows[kNF];
    float* outRows[kNF];
    int count = 0;
    ptrdiff_t y0 = 0;
    for (ptrdiff_t v = -ay; v <= h - 1 + by; ++v) {
        const ptrdiff_t j = (v + ay) % mh;
        const float* row = rowOf(v);
        if (copyRows && row != constRow) {
            std::memcpy(ring + j * N, row, size_t(n) * sizeof(float));
            row = ring + j * N;
        }
        block[j] = row;
        const ptrdiff_t y = v - by;
        float* out = y >= 0 ? vrows + count * N : nullptr;
        ColumnsStep<Op>(g, row, j == 0, j < mh - 1 ? suffix + (j + 1) * N : nullptr,
                        out ? out + ax + lo : nullptr, n);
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
                outRows[k] =
                    k < count
                        ? reinterpret_cast<float*>(reinterpret_cast<char*>(dst) + (y0 + k) * dstep)
                        : nullptr;
            }
            Interleave(groupRows, L, p);
            HerkLine<Op>(p, L, mw, hs);
            Deinterleave(hs, w, outRows, count);
            y0 += count;
            count = 0;
        }
    }
}

}  // namespace QO_FILTER_NS
}  // namespace qo_prim
