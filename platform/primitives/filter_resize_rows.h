// Row kernel of the linear resize, compiled once per instruction set inside the namespace
// QO_FILTER_NS. No include guard: resize.cpp includes it once per set.

namespace qo_prim {
namespace QO_FILTER_NS {

#include "platform/primitives/filter_vec.h"

// out = a + f * (b - a): equal neighbours give exactly their value, f = 0 exactly a.
static void ResizeBlendRows(const float* a, const float* b, float f, float* out, ptrdiff_t n) {
    ptrdiff_t x = 0;
    const VF vf = SetF(f);
    for (; x + kNF <= n; x += kNF) {
        VF va = LoadF(a + x);
        StoreF(out + x, AddF(va, MulF(vf, SubF(LoadF(b + x), va))));
    }
    for (; x < n; ++x) out[x] = a[x] + f * (b[x] - a[x]);
}

}  // namespace QO_FILTER_NS
}  // namespace qo_prim
