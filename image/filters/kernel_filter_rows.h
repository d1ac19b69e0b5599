// Row kernels of the kernel filter, compiled once per instruction set inside the namespace
// QO_ISA_NS. No include guard: kernel_filter.cpp includes it through each_isa.h.

namespace qo {
namespace kernel_rows {
namespace QO_ISA_NS {

#include "platform/simd/isa_vec.h"

// V vectors of the term sum at out[i ..], the samples around x0 + i: w * (s(a) + s(b)) for a
// pair and w * s(a) for a single tap, added in list order.
template <int V, class Src>
static inline void TermBlock(Src src, const TermList& t, ptrdiff_t x0, ptrdiff_t i, float* out) {
    const ptrdiff_t x = x0 + i;
    VF acc[V];
#pragma GCC unroll 8
    for (int j = 0; j < V; ++j) acc[j] = SetF(0.0f);
    for (int k = 0; k < t.count; ++k) {
        const KernelTerm& term = t.terms[k];
        const VF w = SetF(term.w);
        const float* p = src(term.a, x);
        if (term.pair) {
            const float* q = src(term.b, x);
#pragma GCC unroll 8
            for (int j = 0; j < V; ++j)
                acc[j] = AddF(acc[j], MulF(w, AddF(LoadF(p + j * kNF), LoadF(q + j * kNF))));
        } else {
#pragma GCC unroll 8
            for (int j = 0; j < V; ++j) acc[j] = AddF(acc[j], MulF(w, LoadF(p + j * kNF)));
        }
    }
#pragma GCC unroll 8
    for (int j = 0; j < V; ++j) StoreF(out + i + j * kNF, acc[j]);
}

// out[i] = the term sum around x0 + i, for i = 0 .. n - 1; src(o, x) points at the sample at
// offset o from position x. Every pixel's sum has the same order in every lane, block and
// instruction set, so a row's last vector may overlap the one before it (it writes the same
// floats again) and only a row narrower than one vector takes the scalar loop.
template <class Src>
static inline void Correlate(Src src, const TermList& t, ptrdiff_t x0, ptrdiff_t n, float* out) {
    ptrdiff_t i = 0;
    // Eight vectors per step: eight independent sums hide the latency of the additions.
    for (; i + 8 * kNF <= n; i += 8 * kNF) TermBlock<8>(src, t, x0, i, out);
    for (; i + kNF <= n; i += kNF) TermBlock<1>(src, t, x0, i, out);
    if (i == n) return;
    if (n >= kNF) {
        TermBlock<1>(src, t, x0, n - kNF, out);
        return;
    }
    for (; i < n; ++i) {
        const ptrdiff_t x = x0 + i;
        float a = 0.0f;
        for (int k = 0; k < t.count; ++k) {
            float v = *src(t.terms[k].a, x);
            if (t.terms[k].pair) v = v + *src(t.terms[k].b, x);
            a = a + t.terms[k].w * v;
        }
        out[i] = a;
    }
}

// V vectors of R output rows at out[k][i ..], down the columns from x = x0 + i:
// out[k] = sum over j = k .. k + 2r, ascending, of taps[j - k] * rows[j][x].
template <int R, int V>
static inline void DenseBlock(const float* const* rows, const float* taps, int last, ptrdiff_t x0,
                              ptrdiff_t i, float* const* out) {
    const ptrdiff_t x = x0 + i;
    VF a[R][V];
#pragma GCC unroll 8
    for (int k = 0; k < R; ++k)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) a[k][v] = SetF(0.0f);
            // Input rows 0 .. R - 2 reach only the first output rows, rows past 2r only the last
            // ones; the rows between reach all R.
#pragma GCC unroll 8
    for (int j = 0; j < R - 1; ++j) {
        VF in[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) in[v] = LoadF(rows[j] + x + v * kNF);
#pragma GCC unroll 8
        for (int k = 0; k <= j; ++k) {
            const VF c = SetF(taps[j - k]);
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) a[k][v] = AddF(a[k][v], MulF(c, in[v]));
        }
    }
    for (int j = R - 1; j <= last; ++j) {
        VF in[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) in[v] = LoadF(rows[j] + x + v * kNF);
#pragma GCC unroll 8
        for (int k = 0; k < R; ++k) {
            const VF c = SetF(taps[j - k]);
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) a[k][v] = AddF(a[k][v], MulF(c, in[v]));
        }
    }
#pragma GCC unroll 8
    for (int t = 1; t < R; ++t) {
        const int j = last + t;
        VF in[V];
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) in[v] = LoadF(rows[j] + x + v * kNF);
#pragma GCC unroll 8
        for (int k = t; k < R; ++k) {
            const VF c = SetF(taps[j - k]);
#pragma GCC unroll 8
            for (int v = 0; v < V; ++v) a[k][v] = AddF(a[k][v], MulF(c, in[v]));
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < R; ++k)
#pragma GCC unroll 8
        for (int v = 0; v < V; ++v) StoreF(out[k] + i + v * kNF, a[k][v]);
}

// Down the columns for R output rows at once, so that each input row is loaded once for all
// of them: out[k][i] = sum over j = k .. k + 2r, ascending, of taps[j - k] * rows[j][x0 + i].
// Every tap takes part (a kernel with zero taps goes through the term list instead). The order
// per pixel depends neither on R nor on the block, so the last vector may overlap the one
// before it, as in Correlate. R - 1 must not exceed 2r.
template <int R>
static void DenseColumns(const float* const* rows, const float* taps, int r, ptrdiff_t x0,
                         ptrdiff_t n, float* const* out) {
    const int last = 2 * r;
    ptrdiff_t i = 0;
    for (; i + 2 * kNF <= n; i += 2 * kNF) DenseBlock<R, 2>(rows, taps, last, x0, i, out);
    for (; i + kNF <= n; i += kNF) DenseBlock<R, 1>(rows, taps, last, x0, i, out);
    if (i == n) return;
    if (n >= kNF) {
        DenseBlock<R, 1>(rows, taps, last, x0, n - kNF, out);
        return;
    }
    for (; i < n; ++i) {
        for (int k = 0; k < R; ++k) {
            float a = 0.0f;
            for (int j = k; j <= k + last; ++j) a = a + taps[j - k] * rows[j][x0 + i];
            out[k][i] = a;
        }
    }
}

static void DenseColumns4(const float* const* rows, const float* taps, int r, ptrdiff_t x0,
                          ptrdiff_t n, float* const* out) {
    DenseColumns<4>(rows, taps, r, x0, n, out);
}
static void DenseColumns1(const float* const* rows, const float* taps, int r, ptrdiff_t x0,
                          ptrdiff_t n, float* const* out) {
    DenseColumns<1>(rows, taps, r, x0, n, out);
}

struct AlongColumn {
    const float* const* rows;  // indexed by the row offset o, -r .. r
    const float* operator()(int o, ptrdiff_t x) const { return rows[o] + x; }
};
struct AlongRow {
    const float* row;
    const float* operator()(int o, ptrdiff_t x) const { return row + o + x; }
};

// out[i] = the kernel along the row around row[i], for i = 0 .. n - 1.
static void FilterRow(const float* row, const TermList& t, ptrdiff_t n, float* out) {
    Correlate(AlongRow{row}, t, 0, n, out);
}

// out[i] = the kernel's terms down the column x0 + i, rows[o] being the row at offset o.
static void FilterColumns(const float* const* rows, const TermList& t, ptrdiff_t x0, ptrdiff_t n,
                          float* out) {
    Correlate(AlongColumn{rows}, t, x0, n, out);
}

}  // namespace QO_ISA_NS
}  // namespace kernel_rows
}  // namespace qo
