// Separable kernel filter and its replicated-edge padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "image/core/kernel.h"
#include "image/core/qoimage.h"
#include "image/filters/filters.h"
#include "platform/simd/cpu_path.h"
#include "tests/image/core/block_count.h"
#include "tests/image/filters/filter_test_images.h"

namespace {

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Direct double-precision correlation of one plane of src, edges replicated, over a w x h
// output: out(x, y) = sum of tx[i] ty[j] src(x + i - r, y + j - r), the taps not flipped. An
// axis that is not filtered has the single tap 1.
double Reference(const QoImage& src, int p, int x, int y, const std::vector<double>& tx,
                 const std::vector<double>& ty) {
    const int rx = int(tx.size() / 2), ry = int(ty.size() / 2);
    double sum = 0.0;
    for (size_t j = 0; j < ty.size(); ++j)
        for (size_t i = 0; i < tx.size(); ++i) {
            const int sx = Clamp(x + int(i) - rx, 0, src.width - 1);
            const int sy = Clamp(y + int(j) - ry, 0, src.height - 1);
            sum += ty[j] * tx[i] * double(Px(src, p, sx, sy));
        }
    return sum;
}

std::vector<double> TapsOf(const Kernel& k) { return std::vector<double>(k.taps, k.taps + k.size); }

// Every plane of got against the reference, within tol (absolute, the values being 0..1 and
// the taps' absolute sum about 1: float sums of up to 50 products stay well inside it).
void ExpectMatchesReference(const QoImage& got, const QoImage& src, const std::vector<double>& tx,
                            const std::vector<double>& ty, double tol, const char* what) {
    for (int p = 0; p < got.numPlanes; ++p)
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                ASSERT_NEAR(Px(got, p, x, y), Reference(src, p, x, y, tx, ty), tol)
                    << what << ": plane " << p << " at (" << x << ", " << y << ")";
}

using qo_simd::CpuPath;

// The instruction-set paths this processor can run, baseline first.
std::vector<CpuPath> PathsHere() {
    std::vector<CpuPath> paths;
    for (CpuPath p : {CpuPath::baseline, CpuPath::avx2, CpuPath::avx512})
        if (int(p) <= int(qo_simd::bestPath())) paths.push_back(p);
    return paths;
}

const char* PathName(CpuPath p) {
    return p == CpuPath::baseline ? "baseline" : p == CpuPath::avx2 ? "AVX2" : "AVX-512";
}

// Returns to the best path also when a comparison fails.
struct Unpin {
    ~Unpin() { qo_simd::forcePath(qo_simd::bestPath()); }
};

class KernelFilter : public BlockCountTest {};

// Dilated, Gaussian and caller's taps, asymmetric ones included (they show which way a tap
// points), on sizes below and above the vector blocks and sizes the kernel overreaches.
TEST_F(KernelFilter, PaddedFilterMatchesDirectCorrelation) {
    float skewed[] = {0.1f, -0.3f, 0.5f, 0.2f, 0.05f};
    float lopsided[] = {0.0f, 0.0f, 0.0f, 0.7f, 0.3f};
    const Kernel atrous2(Kernel::KERNEL_ATROUS, 2, 0), atrous5(Kernel::KERNEL_ATROUS, 5, 0);
    const Kernel gauss(Kernel::KERNEL_GAUSSIAN, 6, 2), gauss0(Kernel::KERNEL_GAUSSIAN, 0, 1);
    const Kernel caller(skewed, 2), shift(lopsided, 2);
    const struct {
        const Kernel* k;
        int w, h, planes;
    } table[] = {
        {&atrous2, 4, 3, 1},  {&atrous5, 4, 3, 2}, {&atrous2, 71, 9, 1},
        {&gauss, 150, 21, 3}, {&gauss, 1, 1, 1},   {&gauss0, 13, 5, 1},
        {&caller, 37, 11, 2}, {&caller, 2, 40, 1}, {&shift, 67, 6, 1},
    };
    for (const auto& c : table) {
        QoImage src(c.w, c.h, c.planes);
        FillRandom(src, unsigned(c.w * 31 + c.h));
        QoImage dst;
        dst.Filter_With_Pad(src, *c.k);
        ASSERT_EQ(dst.numPlanes, c.planes);
        ASSERT_EQ(dst.width, c.w);
        ASSERT_EQ(dst.height, c.h);
        ExpectMatchesReference(dst, src, TapsOf(*c.k), TapsOf(*c.k), 4e-6, "padded filter");
    }
}

// With Gaussian taps the padded filter is the library's Gaussian with replicated edges, up to
// the rounding of the taps and of the sums.
TEST_F(KernelFilter, GaussianTapsGiveTheGaussianBlur) {
    const struct { int sigma, k; } table[] = {{1, 3}, {2, 4}, {3, 3}};
    for (const auto& c : table) {
        QoImage src(57, 31, 2);
        FillRandom(src, unsigned(c.sigma));
        const Kernel kern(Kernel::KERNEL_GAUSSIAN, c.k * c.sigma, c.sigma);
        QoImage filtered, blurred;
        filtered.Filter_With_Pad(src, kern);
        blurred.Gauss_Blur(src, float(c.sigma), c.k, true);
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 31; ++y)
                for (int x = 0; x < 57; ++x)
                    ASSERT_NEAR(Px(filtered, p, x, y), Px(blurred, p, x, y), 2e-6f)
                        << "sigma " << c.sigma << ", plane " << p << " at (" << x << ", " << y
                        << ")";
    }
}

// A source smaller than the destination is continued by its edge pixels, and every pixel of
// a destination that held other values is written.
TEST_F(KernelFilter, SmallerSourceIsReplicatedOverTheDestination) {
    const Kernel k(Kernel::KERNEL_ATROUS, 2, 0);
    QoImage src(5, 4, 1), dst(9, 7, 1);
    FillRandom(src, 3);
    Fill(dst, -100.0f);
    dst.Filter_With_Pad(src, k);
    ExpectMatchesReference(dst, src, TapsOf(k), TapsOf(k), 4e-6, "smaller source");
}

// The axes argument: both, rows only, columns only, on a view padded by hand.
TEST_F(KernelFilter, AxesSelectRowsColumnsOrBoth) {
    float skewed[] = {0.1f, -0.3f, 0.5f, 0.2f, 0.05f, 0.25f, 0.2f};
    const Kernel k(skewed, 3);
    const std::vector<double> taps = TapsOf(k), none{1.0};
    const struct {
        int axes;
        const std::vector<double>& tx;
        const std::vector<double>& ty;
    } table[] = {
        {FILTER_BOTH_AXES, taps, taps},
        {FILTER_ROWS_ONLY, taps, none},
        {FILTER_COLUMNS_ONLY, none, taps},
    };
    const int w = 45, h = 17, r = k.radius;
    QoImage src(w, h, 1), padded(w + 2 * r, h + 2 * r, 1);
    FillRandom(src, 9);
    padded.Pad(src, r);
    const QoImage inner = padded.Sub_Section(r);
    for (const auto& c : table) {
        QoImage dst(w, h, 1);
        dst.Filter(inner, k, c.axes);
        ExpectMatchesReference(dst, src, c.tx, c.ty, 4e-6, "axes");
    }
}

// Every wider instruction set the processor has gives the baseline's floats exactly, on widths
// up to past two of the widest blocks, so that every tail length is hit, and on a height that
// ends in a partial block of rows.
TEST_F(KernelFilter, WiderVectorsGiveTheBaselineBitForBit) {
    float skewed[] = {0.1f, -0.3f, 0.5f, 0.2f, 0.05f};
    const Kernel gauss(Kernel::KERNEL_GAUSSIAN, 4, 2), caller(skewed, 2);
    const Kernel atrous(Kernel::KERNEL_ATROUS, 3, 0);
    if (qo_simd::bestPath() == CpuPath::baseline) GTEST_SKIP() << "baseline only";
    const Unpin unpin;
    const std::vector<CpuPath> paths = PathsHere();
    for (const Kernel* k : {&gauss, &caller, &atrous}) {
        for (int w = 1; w <= 290; w += 3) {
            QoImage src(w, 7, 1), base;
            FillRandom(src, unsigned(w));
            qo_simd::forcePath(CpuPath::baseline);
            base.Filter_With_Pad(src, *k);
            for (size_t i = 1; i < paths.size(); ++i) {
                QoImage wide;
                qo_simd::forcePath(paths[i]);
                wide.Filter_With_Pad(src, *k);
                ExpectPlanesEqual(wide, base, 1, PathName(paths[i]));
            }
        }
    }
}

// Each path on its own against the reference, not only against the others: dense kernels (a
// wide Gaussian, asymmetric taps) and kernels with zero taps (the term list), on widths that
// reach every block and tail length of the widest vectors and a height that ends in a partial
// block of rows.
TEST_F(KernelFilter, EveryPathMatchesTheReference) {
    float skewed[] = {0.1f, -0.3f, 0.5f, 0.2f, 0.05f};
    float lopsided[] = {0.0f, 0.0f, 0.0f, 0.7f, 0.3f};
    const Kernel gauss(Kernel::KERNEL_GAUSSIAN, 6, 2), caller(skewed, 2), shift(lopsided, 2);
    const Kernel atrous(Kernel::KERNEL_ATROUS, 3, 0);
    const Unpin unpin;
    for (CpuPath path : PathsHere()) {
        qo_simd::forcePath(path);
        for (const Kernel* k : {&gauss, &caller, &shift, &atrous}) {
            for (int w : {1, 3, 7, 15, 17, 33, 47, 129, 263}) {
                QoImage src(w, 13, 1), dst;
                FillRandom(src, unsigned(w * 7 + k->radius));
                dst.Filter_With_Pad(src, *k);
                ExpectMatchesReference(dst, src, TapsOf(*k), TapsOf(*k), 4e-6, PathName(path));
            }
        }
    }
}

// *this as its own source gives the out-of-place result: each plane is padded away first.
TEST_F(KernelFilter, OwnSourceGivesTheSeparateResult) {
    const Kernel k(Kernel::KERNEL_GAUSSIAN, 3, 1);
    QoImage im(23, 14, 3), apart;
    FillRandom(im, 5);
    apart.Filter_With_Pad(im, k);
    im.Filter_With_Pad(im, k);
    ExpectPlanesEqual(im, apart, 3, "in place");
}

// Refusals come before anything is allocated or written.
TEST_F(KernelFilter, RefusesNegativeRadiusAndUnknownAxes) {
    float taps[1] = {1.0f};
    const Kernel negative(taps, -1);
    QoImage src(6, 5, 1), dst(6, 5, 1), empty;
    FillRandom(src, 1);
    Fill(dst, 0.25f);
    EXPECT_THROW(empty.Filter_With_Pad(src, negative), std::invalid_argument);
    EXPECT_EQ(empty.numPlanes, 0);
    EXPECT_THROW(dst.Filter_With_Pad(src, negative), std::invalid_argument);
    EXPECT_THROW(dst.Filter(src, negative, FILTER_BOTH_AXES), std::invalid_argument);
    const Kernel one(taps, 0);
    EXPECT_THROW(dst.Filter(src, one, 3), std::invalid_argument);
    EXPECT_THROW(dst.Filter(src, one, -1), std::invalid_argument);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(Px(dst, 0, x, y), 0.25f);
}

// A radius whose scratch plane would have no int size is refused as absurd memory.
TEST_F(KernelFilter, RadiusBeyondAnyScratchIsNoMemory) {
    float taps[1] = {1.0f};
    const Kernel huge(taps, (1 << 30) - 1);
    QoImage src(4, 4, 1), dst(4, 4, 1);
    FillRandom(src, 2);
    EXPECT_THROW(dst.Filter_With_Pad(src, huge), NO_MEMORY_ERROR);
}

}  // namespace
