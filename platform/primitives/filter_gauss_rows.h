// Symmetric FIR row kernels of the Gaussian, compiled once per instruction set inside the
// namespace QO_ISA_NS. No include guard: gaussian.cpp includes it through each_isa.h.

namespace qo_prim {
namespace QO_ISA_NS {

#include "platform/simd/isa_vec.h"

// out[i] = s_r + g[r] * ((s_0 + s_2r) - 2 s_r) + ... + g[1] * ((s_r-1 + s_r+1) - 2 s_r) for the
// 2r + 1 samples centred on x0 + i, the pairs of equal weight taken outermost (smallest)
// first. The centre weight is thereby 1 minus the others, so the weights sum to exactly 1
// and a constant region comes out as exactly that constant (every difference is 0).
// src(k, x) points at sample x of tap row k. Vector lanes and the scalar tail use this one
// order, so every path gives the same floats.
template <class Src>
static inline void SymFilter(Src src, const float* g, int r, ptrdiff_t x0, ptrdiff_t n,
                             float* out) {
    ptrdiff_t i = 0;
    const int k2 = 2 * r;
    for (; i + 4 * kNF <= n; i += 4 * kNF) {
        ptrdiff_t x = x0 + i;
        const float* c = src(r, x);
        const VF c0 = LoadF(c), c1 = LoadF(c + kNF), c2 = LoadF(c + 2 * kNF),
                 c3 = LoadF(c + 3 * kNF);
        const VF d0 = AddF(c0, c0), d1 = AddF(c1, c1), d2 = AddF(c2, c2), d3 = AddF(c3, c3);
        VF gr = SetF(g[r]);
        const float* lo = src(0, x);
        const float* hi = src(k2, x);
        VF a0 = MulF(gr, SubF(AddF(LoadF(lo), LoadF(hi)), d0));
        VF a1 = MulF(gr, SubF(AddF(LoadF(lo + kNF), LoadF(hi + kNF)), d1));
        VF a2 = MulF(gr, SubF(AddF(LoadF(lo + 2 * kNF), LoadF(hi + 2 * kNF)), d2));
        VF a3 = MulF(gr, SubF(AddF(LoadF(lo + 3 * kNF), LoadF(hi + 3 * kNF)), d3));
        for (int j = r - 1; j >= 1; --j) {
            VF gj = SetF(g[j]);
            lo = src(r - j, x);
            hi = src(r + j, x);
            a0 = AddF(a0, MulF(gj, SubF(AddF(LoadF(lo), LoadF(hi)), d0)));
            a1 = AddF(a1, MulF(gj, SubF(AddF(LoadF(lo + kNF), LoadF(hi + kNF)), d1)));
            a2 = AddF(a2, MulF(gj, SubF(AddF(LoadF(lo + 2 * kNF), LoadF(hi + 2 * kNF)), d2)));
            a3 = AddF(a3, MulF(gj, SubF(AddF(LoadF(lo + 3 * kNF), LoadF(hi + 3 * kNF)), d3)));
        }
        StoreF(out + i, AddF(c0, a0));
        StoreF(out + i + kNF, AddF(c1, a1));
        StoreF(out + i + 2 * kNF, AddF(c2, a2));
        StoreF(out + i + 3 * kNF, AddF(c3, a3));
    }
    for (; i + kNF <= n; i += kNF) {
        ptrdiff_t x = x0 + i;
        const VF c = LoadF(src(r, x));
        const VF d = AddF(c, c);
        VF a = MulF(SetF(g[r]), SubF(AddF(LoadF(src(0, x)), LoadF(src(k2, x))), d));
        for (int j = r - 1; j >= 1; --j)
            a = AddF(a,
                     MulF(SetF(g[j]), SubF(AddF(LoadF(src(r - j, x)), LoadF(src(r + j, x))), d)));
        StoreF(out + i, AddF(c, a));
    }
    for (; i < n; ++i) {
        ptrdiff_t x = x0 + i;
        const float c = *src(r, x);
        const float d = c + c;
        float a = g[r] * ((*src(0, x) + *src(k2, x)) - d);
        for (int j = r - 1; j >= 1; --j) a = a + g[j] * ((*src(r - j, x) + *src(r + j, x)) - d);
        out[i] = c + a;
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

}  // namespace QO_ISA_NS
}  // namespace qo_prim
