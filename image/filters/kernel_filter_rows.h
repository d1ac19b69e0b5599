// Row kernels of the kernel filter, compiled once per instruction set inside the namespace
// QO_FILTER_NS. No include guard: kernel_filter.cpp includes it through filter_each_isa.h.

namespace qo {
namespace kernel_rows {
namespace QO_FILTER_NS {

#include "platform/primitives/filter_vec.h"

// out[i] = sum over the terms, in list order, of w * (s(a) + s(b)) for a pair and w * s(a)
// for a single tap, the samples taken around x0 + i; src(o, x) points at the sample at
// offset o from position x. Vector lanes and the scalar tail use this one order, so every
// path and every block boundary gives the same floats.
template <class Src>
static inline void Convolve(Src src, const TermList& t, ptrdiff_t x0, ptrdiff_t n, float* out) {
    const KernelTerm* term = t.terms;
    const int count = t.count;
    ptrdiff_t i = 0;
    // Eight vectors per step: eight independent sums hide the latency of the additions.
    for (; i + 8 * kNF <= n; i += 8 * kNF) {
        const ptrdiff_t x = x0 + i;
        VF acc[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) acc[j] = SetF(0.0f);
        for (int k = 0; k < count; ++k) {
            const VF w = SetF(term[k].w);
            const float* p = src(term[k].a, x);
            if (term[k].pair) {
                const float* q = src(term[k].b, x);
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j)
                    acc[j] = AddF(acc[j], MulF(w, AddF(LoadF(p + j * kNF), LoadF(q + j * kNF))));
            } else {
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j) acc[j] = AddF(acc[j], MulF(w, LoadF(p + j * kNF)));
            }
        }
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) StoreF(out + i + j * kNF, acc[j]);
    }
    for (; i + kNF <= n; i += kNF) {
        const ptrdiff_t x = x0 + i;
        VF a = SetF(0.0f);
        for (int k = 0; k < count; ++k) {
            VF v = LoadF(src(term[k].a, x));
            if (term[k].pair) v = AddF(v, LoadF(src(term[k].b, x)));
            a = AddF(a, MulF(SetF(term[k].w), v));
        }
        StoreF(out + i, a);
    }
    for (; i < n; ++i) {
        const ptrdiff_t x = x0 + i;
        float a = 0.0f;
        for (int k = 0; k < count; ++k) {
            float v = *src(term[k].a, x);
            if (term[k].pair) v = v + *src(term[k].b, x);
            a = a + term[k].w * v;
        }
        out[i] = a;
    }
}

// Down the columns for R output rows at once, so that each input row is loaded once for all
// of them: out[k][i] = sum over j = k .. k + 2r, ascending, of taps[j - k] * rows[j][x0 + i].
// Every tap takes part (a kernel with zero taps goes through the term list instead). The order
// per pixel does not depend on R, so blocks of any height, vector lanes and the scalar tail
// give the same floats. R - 1 must not exceed 2r.
template <int R>
static void DenseColumns(const float* const* rows, const float* taps, int r, ptrdiff_t x0,
                         ptrdiff_t n, float* const* out) {
    const int last = 2 * r;  // the last tap, and the last input row that every output row takes
    ptrdiff_t i = 0;
    for (; i + 2 * kNF <= n; i += 2 * kNF) {
        const ptrdiff_t x = x0 + i;
        VF a[R][2];
#pragma GCC unroll 8
        for (int k = 0; k < R; ++k) a[k][0] = a[k][1] = SetF(0.0f);
        // Rows 0 .. R - 2 reach only the first output rows, rows past 2r only the last ones.
        for (int j = 0; j < R - 1; ++j) {
            const VF v0 = LoadF(rows[j] + x), v1 = LoadF(rows[j] + x + kNF);
            for (int k = 0; k <= j; ++k) {
                const VF c = SetF(taps[j - k]);
                a[k][0] = AddF(a[k][0], MulF(c, v0));
                a[k][1] = AddF(a[k][1], MulF(c, v1));
            }
        }
        for (int j = R - 1; j <= last; ++j) {
            const VF v0 = LoadF(rows[j] + x), v1 = LoadF(rows[j] + x + kNF);
#pragma GCC unroll 8
            for (int k = 0; k < R; ++k) {
                const VF c = SetF(taps[j - k]);
                a[k][0] = AddF(a[k][0], MulF(c, v0));
                a[k][1] = AddF(a[k][1], MulF(c, v1));
            }
        }
        for (int j = last + 1; j < last + R; ++j) {
            const VF v0 = LoadF(rows[j] + x), v1 = LoadF(rows[j] + x + kNF);
            for (int k = j - last; k < R; ++k) {
                const VF c = SetF(taps[j - k]);
                a[k][0] = AddF(a[k][0], MulF(c, v0));
                a[k][1] = AddF(a[k][1], MulF(c, v1));
            }
        }
#pragma GCC unroll 8
        for (int k = 0; k < R; ++k) {
            StoreF(out[k] + i, a[k][0]);
            StoreF(out[k] + i + kNF, a[k][1]);
        }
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
    Convolve(AlongRow{row}, t, 0, n, out);
}

// out[i] = the kernel's terms down the column x0 + i, rows[o] being the row at offset o.
static void FilterColumns(const float* const* rows, const TermList& t, ptrdiff_t x0, ptrdiff_t n,
                          float* out) {
    Convolve(AlongColumn{rows}, t, x0, n, out);
}

}  // namespace QO_FILTER_NS
}  // namespace kernel_rows
}  // namespace qo
