// Row kernels of the kernel filter, compiled once per instruction set inside the namespace
// QO_FILTER_NS. No include guard: kernel_filter.cpp includes it through filter_each_isa.h.

namespace qo_kf {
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
        for (int j = 0; j < 8; ++j) acc[j] = SetF(0.0f);
        for (int k = 0; k < count; ++k) {
            const VF w = SetF(term[k].w);
            const float* p = src(term[k].a, x);
            if (term[k].pair) {
                const float* q = src(term[k].b, x);
                for (int j = 0; j < 8; ++j)
                    acc[j] = AddF(acc[j], MulF(w, AddF(LoadF(p + j * kNF), LoadF(q + j * kNF))));
            } else {
                for (int j = 0; j < 8; ++j) acc[j] = AddF(acc[j], MulF(w, LoadF(p + j * kNF)));
            }
        }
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

struct AlongRow {
    const float* row;
    const float* operator()(int o, ptrdiff_t x) const { return row + o + x; }
};
struct AlongColumn {
    const float* const* rows;  // indexed by the row offset o, -r .. r
    const float* operator()(int o, ptrdiff_t x) const { return rows[o] + x; }
};

// out[i] = the kernel along the row around row[i], for i = 0 .. n - 1.
static void FilterRow(const float* row, const TermList& t, ptrdiff_t n, float* out) {
    Convolve(AlongRow{row}, t, 0, n, out);
}

// out[i] = the kernel down the column x0 + i, rows[o] being the row at offset o.
static void FilterColumns(const float* const* rows, const TermList& t, ptrdiff_t x0, ptrdiff_t n,
                          float* out) {
    Convolve(AlongColumn{rows}, t, x0, n, out);
}

}  // namespace QO_FILTER_NS
}  // namespace qo_kf
