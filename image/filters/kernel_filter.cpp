// Separable filtering of every plane with a Kernel: the convolution and its padded frame.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "image/core/kernel.h"
#include "image/core/qoimage.h"
#include "image/filters/filters.h"
#include "platform/primitives/cpu_path.h"

namespace qo_kf {

// One term of the filter sum: a tap, or two taps of equal weight at offsets a and b whose
// samples are added before the one multiplication.
struct KernelTerm {
    int a;
    int b;
    float w;
    bool pair;
};
struct TermList {
    const KernelTerm* terms;
    int count;
};

}  // namespace qo_kf

#define QO_FILTER_ROWS "image/filters/kernel_filter_rows.h"
#include "platform/primitives/filter_each_isa.h"

namespace qo_kf {
namespace {

// The kernel's taps as a list of terms: taps of exactly 0 are left out (the dilated kernel
// has two non-zero taps around the centre however wide it is), and taps mirrored about the
// centre with the same weight become one pair. The outermost taps come first and the
// centre last, so the small weights of a Gaussian are summed before the large ones.
std::vector<KernelTerm> TermsOf(const Kernel& k) {
    std::vector<KernelTerm> t;
    const int r = k.radius;
    for (int d = r; d >= 1; --d) {
        const float lo = k.taps[r - d], hi = k.taps[r + d];
        if (lo == hi) {
            if (lo != 0.0f) t.push_back({-d, d, lo, true});
            continue;
        }
        if (lo != 0.0f) t.push_back({-d, 0, lo, false});
        if (hi != 0.0f) t.push_back({d, 0, hi, false});
    }
    if (k.taps[r] != 0.0f) t.push_back({0, 0, k.taps[r], false});
    return t;
}

struct Kernels {
    void (*row)(const float*, const TermList&, ptrdiff_t, float*);
    void (*columns)(const float* const*, const TermList&, ptrdiff_t, ptrdiff_t, float*);
};
Kernels ChooseKernels() {
    if (qo_prim::useAvx2()) return {avx2::FilterRow, avx2::FilterColumns};
    return {base::FilterRow, base::FilterColumns};
}

// Output columns filtered together: the 2r + 1 source rows of one tile (about 50 KB at r = 12)
// stay in the second-level cache while every output row of the tile reads them.
constexpr int kTile = 512;

// One plane: src and dst at their own strides (floats), w x h output pixels. The columns of a
// tile are filtered first, over the r extra columns on each side, into one row that stays in
// the first-level cache; the row filter then reads its neighbours from there.
void FilterPlane(const float* src, ptrdiff_t sstride, float* dst, ptrdiff_t dstride, int w, int h,
                 int r, const TermList& t, int axes) {
    const Kernels kern = ChooseKernels();
    if (axes == FILTER_ROWS_ONLY) {
        for (int y = 0; y < h; ++y) kern.row(src + y * sstride, t, w, dst + y * dstride);
        return;
    }
    std::vector<const float*> rows(2 * size_t(r) + 1);
    const float** centre = rows.data() + r;
    std::vector<float> mid(size_t(kTile) + 2 * size_t(r));
    for (int x0 = 0; x0 < w; x0 += kTile) {
        const int n = std::min(kTile, w - x0);
        for (int y = 0; y < h; ++y) {
            for (int o = -r; o <= r; ++o) centre[o] = src + (y + o) * sstride;
            float* out = dst + y * dstride + x0;
            if (axes == FILTER_COLUMNS_ONLY) {
                kern.columns(centre, t, x0, n, out);
                continue;
            }
            kern.columns(centre, t, x0 - r, n + 2 * r, mid.data());
            kern.row(mid.data() + r, t, n, out);
        }
    }
}

}  // namespace
}  // namespace qo_kf

void QoImage::Filter(QoImage const& src, Kernel const& kernel, int axes) {
    if (kernel.radius < 0) throw std::invalid_argument("kernel filter: negative radius");
    if (axes != FILTER_BOTH_AXES && axes != FILTER_ROWS_ONLY && axes != FILTER_COLUMNS_ONLY)
        throw std::invalid_argument("kernel filter: unknown axes selector");
    AllocateIfEmpty(src);
    const std::vector<qo_kf::KernelTerm> terms = qo_kf::TermsOf(kernel);
    const qo_kf::TermList list{terms.data(), int(terms.size())};
    for (int p = 0; p < numPlanes; ++p) {
        qo_kf::FilterPlane(src.planes[p], src.step / 4, planes[p], step / 4, width, height,
                           kernel.radius, list, axes);
    }
}

void QoImage::Filter_With_Pad(QoImage const& src, Kernel const& kernel) {
    if (kernel.radius < 0) throw std::invalid_argument("kernel filter: negative radius");
    AllocateIfEmpty(src);
    const int r = kernel.radius;
    // A radius whose scratch plane has no int size asks for more than any block can hold.
    const int64_t sw = int64_t(width) + 2 * int64_t(r);
    const int64_t sh = int64_t(height) + 2 * int64_t(r) + 1;
    if (sw > INT_MAX || sh > INT_MAX) throw NO_MEMORY_ERROR();
    // One row more than the padding needs below: the scratch's last row is never read by the
    // filter but keeps the inner view one row taller than the destination.
    QoImage scratch(int(sw), int(sh), 1);
    for (int p = 0; p < numPlanes; ++p) {
        scratch.Pad(src.Plane(p), r);
        const QoImage inner = scratch.Sub_Section(r);
        Plane(p).Filter(inner, kernel, FILTER_BOTH_AXES);
    }
}
