// Symmetric FIR row kernels of the Gaussian, compiled once per instruction set inside the
// namespace QO_FILTER_NS. No include guard: gaussian.cpp includes it through filter_each_isa.h.

namespace qo_prim {
namespace QO_FILTER_NS {

#include "platform/primitives/filter_vec.h"

// out[i] = sum over the 2r + 1 taps of the sample at x0 + i, the taps taken in pairs of
// equal weight: g[r] * (s_0 + s_2r) + ... + g[1] * (s_r-1 + s_r+1) + g[0] * s_r, outermost
// (smallest) pair first. src(k, x) points at sample x of tap row k. Vector lanes and the
// scalar tail use this one order, so every path gives the same floats.
template <class Src>
static inline void SymFilter(Src src, const float* g, int r, ptrdiff_t x0, ptrdiff_t n, float* out) {
    ptrdiff_t i = 0;
    const int k2 = 2 * r;
    for (; i + 4 * kNF <= n; i += 4 * kNF) {
        ptrdiff_t x = x0 + i;
        VF gr = SetF(g[r]);
        const float* lo = src(0, x);
        const float* hi = src(k2, x);
        VF a0 = MulF(gr, AddF(LoadF(lo), LoadF(hi)));
        VF a1 = MulF(gr, AddF(LoadF(lo + kNF), LoadF(hi + kNF)));
        VF a2 = MulF(gr, AddF(LoadF(lo + 2 * kNF), LoadF(hi + 2 * kNF)));
        VF a3 = MulF(gr, AddF(LoadF(lo + 3 * kNF), LoadF(hi + 3 * kNF)));
        for (int j = r - 1; j >= 1; --j) {
            VF gj = SetF(g[j]);
            lo = src(r - j, x);
            hi = src(r + j, x);
            a0 = AddF(a0, MulF(gj, AddF(LoadF(lo), LoadF(hi))));
            a1 = AddF(a1, MulF(gj, AddF(LoadF(lo + kNF), LoadF(hi + kNF))));
            a2 = AddF(a2, MulF(gj, AddF(LoadF(lo + 2 * kNF), LoadF(hi + 2 * kNF))));
            a3 = AddF(a3, MulF(gj, AddF(LoadF(lo + 3 * kNF), LoadF(hi + 3 * kNF))));
        }
        VF g0 = SetF(g[0]);
        const float* c = src(r, x);
        StoreF(out + i, AddF(a0, MulF(g0, LoadF(c))));
        StoreF(out + i + kNF, AddF(a1, MulF(g0, LoadF(c + kNF))));
        StoreF(out + i + 2 * kNF, AddF(a2, MulF(g0, LoadF(c + 2 * kNF))));
        StoreF(out + i + 3 * kNF, AddF(a3, MulF(g0, LoadF(c + 3 * kNF))));
    }
    for (; i + kNF <= n; i += kNF) {
        ptrdiff_t x = x0 + i;
        VF a = MulF(SetF(g[r]), AddF(LoadF(src(0, x)), LoadF(src(k2, x))));
        for (int j = r - 1; j >= 1; --j)
            a = AddF(a, MulF(SetF(g[j]), AddF(LoadF(src(r - j, x)), LoadF(src(r + j, x)))));
        StoreF(out + i, AddF(a, MulF(SetF(g[0]), LoadF(src(r, x)))));
    }
    for (; i < n; ++i) {
        ptrdiff_t x = x0 + i;
        float a = g[r] * (*src(0, x) + *src(k2, x));
        for (int j = r - 1; j >= 1; --j) a = a + g[j] * (*src(r - j, x) + *src(r + j, x));
        out[i] = a + g[0] * *src(r, x);
    }
}

struct RowTaps {
    const float* const* rows;
    const float* operator()(int k, ptrdiff_t x) const { return rows[k] + x; }
};
struct PaddedTaps {
    const float* pad;
    const float* operator()(int k, ptrdiff_t x) const { return pad + k + x; }
};

// Vertical pass: tap k of output column x0 + i is rows[k][x0 + i].
static void GaussColumns(const float* const* rows, const float* g, int r, ptrdiff_t x0, ptrdiff_t n,
                         float* out) {
    SymFilter(RowTaps{rows}, g, r, x0, n, out);
}

// Horizontal pass over a row padded by r samples on each side: out[x] centres on pad[x + r].
static void GaussRow(const float* pad, const float* g, int r, ptrdiff_t n, float* out) {
    SymFilter(PaddedTaps{pad}, g, r, 0, n, out);
}

}  // namespace QO_FILTER_NS
}  // namespace qo_prim
