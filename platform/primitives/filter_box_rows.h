// Column kernels of the box filter in double precision, compiled once per instruction set
// inside the namespace QO_FILTER_NS. No include guard: box.cpp includes it once per set.

namespace qo_prim {
namespace QO_FILTER_NS {

#include "platform/primitives/filter_vec.h"

// v += row.
static void BoxAccumulate(double* v, const double* row, ptrdiff_t n) {
    ptrdiff_t x = 0;
    for (; x + kND <= n; x += kND) StoreD(v + x, AddD(LoadD(v + x), LoadD(row + x)));
    for (; x < n; ++x) v[x] = v[x] + row[x];
}

// out = float(v * inv), after v = (v + add) - sub when add is not null: one step of the
// running column sums and the division by the area in one pass over the row.
static void BoxStep(double* v, const double* add, const double* sub, double inv, float* out, ptrdiff_t n) {
    ptrdiff_t x = 0;
    const VD vi = SetD(inv);
    if (add) {
        for (; x + kND <= n; x += kND) {
            VD s = SubD(AddD(LoadD(v + x), LoadD(add + x)), LoadD(sub + x));
            StoreD(v + x, s);
            StoreDAsF(out + x, MulD(s, vi));
        }
        for (; x < n; ++x) {
            double s = (v[x] + add[x]) - sub[x];
            v[x] = s;
            out[x] = float(s * inv);
        }
    } else {
        for (; x + kND <= n; x += kND) StoreDAsF(out + x, MulD(LoadD(v + x), vi));
        for (; x < n; ++x) out[x] = float(v[x] * inv);
    }
}

}  // namespace QO_FILTER_NS
}  // namespace qo_prim
