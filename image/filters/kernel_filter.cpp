// Separable filtering of every plane with a Kernel (a correlation: the taps are not flipped) and
// its padded frame.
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
#include "platform/simd/cpu_path.h"

namespace qo {
namespace kernel_rows {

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

}  // namespace kernel_rows
}  // namespace qo

// The filter is bound by its arithmetic, so a copy for 512-bit vectors pays.
#define QO_ISA_WITH_AVX512 1
#define QO_ISA_ROWS "image/filters/kernel_filter_rows.h"
#include "platform/simd/each_isa.h"

namespace qo {
namespace kernel_rows {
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
    void (*dense4)(const float* const*, const float*, int, ptrdiff_t, ptrdiff_t, float* const*);
    void (*dense1)(const float* const*, const float*, int, ptrdiff_t, ptrdiff_t, float* const*);
};
Kernels ChooseKernels() {
    return qo_simd::Widest<Kernels>(
        {base::FilterRow, base::FilterColumns, base::DenseColumns4, base::DenseColumns1},
        {avx2::FilterRow, avx2::FilterColumns, avx2::DenseColumns4, avx2::DenseColumns1},
        {avx512::FilterRow, avx512::FilterColumns, avx512::DenseColumns4, avx512::DenseColumns1});
}

// Output rows filtered together down the columns: each input row is then loaded once for four
// output rows instead of once for each.
constexpr int kRows = 4;
// Output columns filtered together: the 2r + kRows source rows of one tile (about 110 KB at
// r = 12) stay in the second-level cache while all output rows of the tile read them, and the
// kRows filtered rows in the first-level cache.
constexpr int kTile = 1024;

// Down the columns for the output rows y0 .. y0 + count - 1 and the columns x0 .. x0 + n - 1:
// out[i] receives row y0 + i. A kernel without zero taps takes every tap for several rows at
// once; one with zero taps (the dilated kernel is mostly zeros) goes row by row through its
// terms, which leave the zeros out. Either way a kernel always takes the same path, so the
// floats do not depend on where a block starts.
struct ColumnPass {
    const Kernels& k;
    const Kernel& kern;
    const TermList& t;
    bool dense;
    const float* src;
    ptrdiff_t sstride;
    std::vector<const float*>& rows;

    void Run(int y0, int count, ptrdiff_t x0, ptrdiff_t n, float* const* out) const {
        const int r = kern.radius;
        if (!dense) {
            const float** centre = rows.data() + r;
            for (int i = 0; i < count; ++i) {
                for (int o = -r; o <= r; ++o) centre[o] = src + (y0 + i + o) * sstride;
                k.columns(centre, t, x0, n, out[i]);
            }
            return;
        }
        const int R = count == kRows ? kRows : 1;
        for (int i = 0; i < count; i += R) {
            for (int j = 0; j < 2 * r + R; ++j) rows[j] = src + (y0 + i - r + j) * sstride;
            (R == kRows ? k.dense4 : k.dense1)(rows.data(), kern.taps, r, x0, n, out + i);
        }
    }
};

bool HasZeroTap(const Kernel& kern) {
    for (int i = 0; i < kern.size; ++i)
        if (kern.taps[i] == 0.0f) return true;
    return false;
}

// One plane: src and dst at their own strides (floats), w x h output pixels. Down the columns
// first, over the r extra columns on each side of a tile, into rows that stay in the
// first-level cache; along the rows from there.
void FilterPlane(const float* src, ptrdiff_t sstride, float* dst, ptrdiff_t dstride, int w, int h,
                 const Kernel& kern, const TermList& t, int axes) {
    const Kernels k = ChooseKernels();
    const int r = kern.radius;
    if (axes == FILTER_ROWS_ONLY) {
        for (int y = 0; y < h; ++y) k.row(src + y * sstride, t, w, dst + y * dstride);
        return;
    }
    std::vector<const float*> rows(2 * size_t(r) + kRows);
    const ColumnPass columns{k,   kern,    t,   !HasZeroTap(kern) && 2 * r >= kRows - 1,
                             src, sstride, rows};
    const size_t midStride = size_t(kTile) + 2 * size_t(r);
    std::vector<float> mid(axes == FILTER_BOTH_AXES ? kRows * midStride : 0);
    const int tile = kTile;
    for (int x0 = 0; x0 < w; x0 += tile) {
        const int n = std::min(tile, w - x0);
        for (int y0 = 0; y0 < h; y0 += kRows) {
            const int count = std::min(kRows, h - y0);
            float* out[kRows];
            if (axes == FILTER_COLUMNS_ONLY) {
                for (int i = 0; i < count; ++i) out[i] = dst + (y0 + i) * dstride + x0;
                columns.Run(y0, count, x0, n, out);
                continue;
            }
            for (int i = 0; i < count; ++i) out[i] = mid.data() + i * midStride;
            columns.Run(y0, count, x0 - r, n + 2 * r, out);
            for (int i = 0; i < count; ++i) k.row(out[i] + r, t, n, dst + (y0 + i) * dstride + x0);
        }
    }
}

}  // namespace
}  // namespace kernel_rows

}  // namespace qo

void QoImage::Filter(QoImage const& src, Kernel const& kernel, int axes) {
    if (kernel.radius < 0) throw std::invalid_argument("kernel filter: negative radius");
    if (axes != FILTER_BOTH_AXES && axes != FILTER_ROWS_ONLY && axes != FILTER_COLUMNS_ONLY)
        throw std::invalid_argument("kernel filter: unknown axes selector");
    AllocateIfEmpty(src);
    const std::vector<qo::kernel_rows::KernelTerm> terms = qo::kernel_rows::TermsOf(kernel);
    const qo::kernel_rows::TermList list{terms.data(), int(terms.size())};
    for (int p = 0; p < numPlanes; ++p) {
        qo::kernel_rows::FilterPlane(src.planes[p], src.step / 4, planes[p], step / 4, width,
                                     height, kernel, list, axes);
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
