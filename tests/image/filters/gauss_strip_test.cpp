// Strip-parallel Gaussian: strip lists, kernel radii, equality with a whole-plane Gaussian.
#include "image/filters/gauss_strip.h"
#include "image/core/qoimage.h"
#include "platform/primitives/ipp.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Deleter for buffers from ippsMalloc_8u, which have to go back through ippsFree, not delete. As a
// stateless functor it adds no size to the unique_ptr, and unique_ptr skips it for a null pointer.
struct Freer {
    void operator()(Ipp8u* p) const { ippsFree(p); }
};

// One call of the region-sized Gaussian over the whole plane, kernel size from the formula.
QoImage WholePlaneGaussian(const QoImage& src, float sigma, int k) {
    // The product is taken in float before rounding up, so the radius agrees with the one expected
    // of GaussStripRadius. With sigma 1.5 and k 3, 4.5 rounds up to 5 and K is 11, a centre tap
    // plus five on either side.
    const int K = 2 * int(std::ceil(float(k) * sigma)) + 1;
    const IppiSize roi{src.width, src.height};
    int specSize = 0, bufSize = 0;
    EXPECT_EQ(ippiFilterGaussianGetBufferSize(roi, K, ipp32f, 1, &specSize, &bufSize), 0);
    std::unique_ptr<Ipp8u, Freer> spec(ippsMalloc_8u(specSize)), buf(ippsMalloc_8u(bufSize));
    auto* s = reinterpret_cast<IppFilterGaussianSpec*>(spec.get());
    // The spec is filled for exactly this roi, K and sigma, and the filter call below has to use
    // the same roi. With ippBorderRepl the edge pixels are repeated outwards, so the 0.0f border
    // value passed below has no effect.
    EXPECT_EQ(ippiFilterGaussianInit(roi, K, sigma, ippBorderRepl, ipp32f, 1, s, buf.get()), 0);
    QoImage out(src.width, src.height, 1);
    EXPECT_EQ(ippiFilterGaussianBorder_32f_C1R(src.planes[0], src.step, out.planes[0], out.step,
                                               roi, 0.0f, s, buf.get()),
              0);
    return out;
}

TEST(GaussStrip, StripLists) {
    struct Row {
        int h, r;
        std::vector<int> heights;  // row counts of the strips from the top
    };
    // The rows fit a strip height of max(ceil(h / 8), r), with a remainder shorter than r joined
    // to the last strip. For h 65 and r 8 the height is 9, seven strips leave 2 rows, and the last
    // grows to 11. For h 100 and r 5 the height is 13 and the 9 rows left are enough for an eighth
    // strip.
    const Row table[] = {
        {1, 1, {1}},
        {7, 4, {7}},
        {5, 2, {2, 3}},
        {20, 3, {3, 3, 3, 3, 3, 5}},
        {64, 8, {8, 8, 8, 8, 8, 8, 8, 8}},
        {65, 8, {9, 9, 9, 9, 9, 9, 11}},
        {100, 5, {13, 13, 13, 13, 13, 13, 13, 9}},
        {100, 12, {13, 13, 13, 13, 13, 13, 22}},
        {100, 30, {30, 30, 40}},
        {1001, 8, {126, 126, 126, 126, 126, 126, 126, 119}},
        {3, 10, {3}},
    };
    for (const Row& row : table) {
        const std::vector<qo::GaussStrip> strips = qo::GaussStripList(row.h, row.r);
        // This stops the test on a mismatch because the loop below indexes row.heights by strip
        // number.
        ASSERT_EQ(strips.size(), row.heights.size()) << "h " << row.h << " r " << row.r;
        int y = 0;
        for (std::size_t i = 0; i < strips.size(); ++i) {
            const bool first = i == 0, last = i + 1 == strips.size();
            // Each value is 1, plus 32 when another strip follows below, plus 16 when one lies
            // above. A lone strip therefore has 1 and a middle one 1 + 32 + 16 = 49.
            const int flags = first && last ? 1 : first ? 33 : last ? 17 : 49;
            EXPECT_EQ(strips[i].y, y) << "h " << row.h << " r " << row.r << " strip " << i;
            EXPECT_EQ(strips[i].n, row.heights[i])
                << "h " << row.h << " r " << row.r << " strip " << i;
            EXPECT_EQ(strips[i].flags, flags) << "h " << row.h << " r " << row.r << " strip " << i;
            // The running sum makes each strip start where the previous one ended, so a gap or an
            // overlap shows up as a wrong y.
            y += row.heights[i];
        }
    }
}

// The radius is k * sigma rounded up: 0.3 * 4 = 1.2 gives 2. It depends on the product alone, so
// -1 with k -4 still gives 4.
TEST(GaussStrip, KernelRadius) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float sigma;
        int k, r;
    };
    // 0: no kernel the Gaussian accepts; -1: no kernel size that fits an int32.
    const Row table[] = {{2.5f, 4, 10},  {1.0f, 4, 4}, {0.3f, 4, 2},  {1.5f, 3, 5},
                         {0.1f, 4, 1},   {0.0f, 4, 0}, {-1.0f, 4, 0}, {2.0f, 0, 0},
                         {-1.0f, -4, 4}, {nan, 4, 0},  {1e30f, 4, -1}};
    for (const Row& row : table)
        EXPECT_EQ(qo::GaussStripRadius(row.sigma, row.k), row.r)
            << "sigma " << row.sigma << " k " << row.k;
}

// One set of cases serves three tests. The largest radius is 7.5 * 4 = 30, for which the strip
// table above splits 100 rows into 30, 30 and 40.
struct BlurCase {
    int w, h;
    float sigma;
    int k;
};
// Single strips, two strips, a remainder strip, a radius above the height, k = 3 and k = 4.
const BlurCase kBlurCases[] = {{13, 1, 0.5f, 2},   {9, 7, 1.0f, 4},   {31, 5, 0.5f, 4},
                               {40, 20, 1.0f, 3},  {70, 65, 2.0f, 4}, {17, 100, 3.0f, 4},
                               {33, 100, 7.5f, 4}, {5, 3, 2.5f, 4},   {1, 9, 1.0f, 4}};

TEST(GaussStrip, EqualsWholePlaneGaussianWhateverTheThreads) {
    // The nesting limit outlives this test, so it is saved here and put back after each case.
    const int levels = omp_get_max_active_levels();
    for (const BlurCase& c : kBlurCases) {
        QoImage src(c.w, c.h, 1);
        FillRandom(src, c.w * 31 + c.h);
        const QoImage want = WholePlaneGaussian(src, c.sigma, c.k);

        QoImage team;
        team.GaussBlurFast(src, c.sigma, c.k);
        ExpectPlanesEqual(team, want, 1, "team of 4");

        // Inside an active region with nesting off, the blur's own region runs on one thread.
        QoImage alone(c.w, c.h, 1);
        // One active level is used up by the outer team of two, which leaves any region opened
        // inside it a single thread.
        omp_set_max_active_levels(1);
#pragma omp parallel num_threads(2)
        {
#pragma omp master
            {
                int inner = 0;
#pragma omp parallel num_threads(4)
                // With one thread in the region there is a single write to the shared variable. If
                // nesting were still on, several threads would write it.
                inner = omp_get_num_threads();
                // Confirms the single-thread setting before the blur relies on it. It must stay an
                // EXPECT, since a failing ASSERT returns from the function and a return may not
                // leave an OpenMP region.
                EXPECT_EQ(inner, 1);
                alone.GaussBlurFast(src, c.sigma, c.k);
            }
        }
        omp_set_max_active_levels(levels);
        ExpectPlanesEqual(alone, want, 1, "one thread");
    }
}

TEST(GaussStrip, MatchesSeparableReference) {
    for (const BlurCase& c : kBlurCases) {
        QoImage src(c.w, c.h, 1);
        FillRandom(src, c.h * 7 + c.k);
        QoImage out;
        out.GaussBlurFast(src, c.sigma, c.k);
        // The reference has to cut its kernel at the same radius as the filter, or the missing
        // tail taps would show up as error.
        const int r = int(std::ceil(float(c.k) * c.sigma));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                // Taps rounded to float and two single-precision passes of up to 61 terms.
                ASSERT_NEAR(Px(out, 0, x, y), RefGaussian(src, c.sigma, r, x, y), 2e-6)
                    << c.w << " x " << c.h << " sigma " << c.sigma << " at (" << x << ", " << y
                    << ")";
    }
}

TEST(GaussStrip, InPlaceEqualsSeparateCopy) {
    for (const BlurCase& c : kBlurCases) {
        QoImage src(c.w, c.h, 1);
        FillRandom(src, c.w + c.h);
        QoImage apart;
        // The separate result has to be taken first, because the next call overwrites src.
        apart.GaussBlurFast(src, c.sigma, c.k);
        src.GaussBlurFast(src, c.sigma, c.k);
        ExpectPlanesEqual(src, apart, 1, "in place");
    }
}

// A corner view of a larger three-plane image: only plane 0's corner changes.
TEST(GaussStrip, WritesOnlyPlaneZeroOfTheDestinationCorner) {
    const int w = 23, h = 19;
    QoImage src(w, h, 1);
    FillRandom(src, 11);
    QoImage big(w + 9, h + 6, 3);
    // A marker that no weighted mean of the source can produce, so a stray write outside the
    // corner is noticed.
    Fill(big, -4.0f);
    // The view is 23 x 19 inside a 32 x 25 image, so its row step is that of the larger image and
    // stepping by the view's width would land in the wrong place.
    QoImage corner = big.ROI(0, 0, w, h);
    corner.GaussBlurFast(src, 1.2f, 4);
    const QoImage want = WholePlaneGaussian(src, 1.2f, 4);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < big.height; ++y)
            for (int x = 0; x < big.width; ++x) {
                const bool written = p == 0 && x < w && y < h;
                ASSERT_EQ(Px(big, p, x, y), written ? Px(want, 0, x, y) : -4.0f)
                    << "plane " << p << " at (" << x << ", " << y << ")";
            }
}

// No kernel the Gaussian takes: plane 0 is the source, never left uninitialised.
TEST(GaussStrip, DegenerateSigmaCopiesTheSource) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The pair -1 and -4 has a positive product and hence radius 4, so the sign of sigma must be
    // checked separately from the radius.
    const std::pair<float, int> table[] = {{0.0f, 4}, {-2.0f, 4}, {2.0f, 0}, {-1.0f, -4}, {nan, 4}};
    for (auto [sigma, k] : table) {
        QoImage src(12, 8, 2);
        FillRandom(src, 3);
        QoImage fresh;
        fresh.GaussBlurFast(src, sigma, k);
        ExpectPlanesEqual(fresh, src, 1, "allocated by the call");
        QoImage self(src);
        self.GaussBlurFast(self, sigma, k);
        ExpectPlanesEqual(self, src, 1, "in place");
    }
}

// A destination one row below its source in the same plane: smoothed or copied, every row
// comes from the source as it was.
TEST(GaussStrip, OverlappingDestinationReadsTheSourceAsItWas) {
    const int w = 14, h = 11;
    // The two values take the two paths: 1.5 smooths with radius 6, 0 copies.
    for (float sigma : {1.5f, 0.0f}) {
        QoImage image(w, h + 1, 1);
        FillRandom(image, 21);
        const QoImage src = image.ROI(0, 0, w, h);
        QoImage apart(w, h, 1);
        apart.GaussBlurFast(src, sigma, 4);  // reads the image before it changes
        // Row y of this view is row y + 1 of src. A plain top-down row copy would overwrite each
        // row before reading it and spread row 0 over the whole destination.
        QoImage below = image.ROI(0, 1, w, h);
        below.GaussBlurFast(src, sigma, 4);
        ExpectPlanesEqual(below, apart, 1, sigma > 0.0f ? "smoothed" : "copied");
    }
}

// The work memory a pass would take counts a buffer for each of the team's threads; where
// that sum passes 64 bits there is no such count, and the answer is -1, as for a radius the
// Gaussian cannot take.
TEST(GaussStrip, WorkBytesBeyond64BitsAreNoCount) {
    // A plane 2^30 wide and a radius of 2^29: one thread's buffer alone holds over 2^62 bytes.
    const int w = 1 << 30, r = 1 << 29;
    IppSizeL one = 0;
    ASSERT_EQ(ippiFilterGaussianGetBufferSize_L(IppiSizeL{w, r}, 2 * r + 1, ipp32f, ippBorderRepl,
                                                1, &one),
              ippStsNoErr);
    ASSERT_GT(one, std::numeric_limits<long long>::max() / 4);
    EXPECT_EQ(qo::GaussStripBytes(w, 1, float(r), 1), -1);
}

TEST(GaussStrip, RadiusBeyondAnyKernelThrows) {
    QoImage src(8, 8, 1);
    FillRandom(src, 2);
    QoImage out(8, 8, 1);
    // This is the case where GaussStripRadius gives -1. Unlike radius 0, it must raise an error
    // instead of copying.
    EXPECT_THROW(out.GaussBlurFast(src, 1e30f, 4), NO_MEMORY_ERROR);
    QoImage empty, none;
    // A source without planes raises the same error even though sigma and k are valid.
    EXPECT_THROW(none.GaussBlurFast(empty, 1.0f, 4), NO_MEMORY_ERROR);
}

}  // namespace
