// Bordered Gaussian on float planes and through 16-bit and 8-bit copies.
#include "image/core/qoimage.h"
#include "platform/primitives/ipp.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Kernel sizes follow r = ceil(k × sigma) in single precision: the impulse response along the
// centre row reaches exactly r pixels each way and matches the sampled Gaussian of K taps.
TEST(GaussBlur, KernelSizeTable) {
    struct Row {
        int k;
        float sigma;
        int K;
    };
    const Row table[] = {{5, 1.0f, 11}, {5, 0.5f, 7}, {5, 1.3f, 15},
                         {5, 2.2f, 23}, {5, 0.1f, 3}, {3, 0.7f, 7}};
    for (const Row& c : table) {
        const int n = 41, mid = 20, r = (c.K - 1) / 2;
        QoImage src(n, n, 1);
        Fill(src, 0.0f);
        Px(src, 0, mid, mid) = 1.0f;
        QoImage out;
        out.Gauss_Blur(src, c.sigma, c.k, true);
        int support = 0;
        for (int x = 0; x < n; ++x) {
            support += Px(out, 0, x, mid) != 0.0f;
            // Products of taps near 1 and float taps: a few float roundings of 1.
            ASSERT_NEAR(Px(out, 0, x, mid), RefGaussian(src, c.sigma, r, x, mid), 3e-7)
                << "k " << c.k << ", sigma " << c.sigma << " at x " << x;
        }
        EXPECT_EQ(support, c.K) << "k " << c.k << ", sigma " << c.sigma;
    }
}

// The same primitive in one call as in the equalizer's strips: bit for bit, every plane.
TEST(GaussBlur, EqualsStripGaussianOnEveryPlane) {
    QoImage src(97, 61, 3);
    FillRandom(src, 11);
    for (float sigma : {0.7f, 2.5f, 4.0f})
        for (int k : {3, 4}) {
            QoImage out;
            out.Gauss_Blur(src, sigma, k, true);
            for (int p = 0; p < 3; ++p) {
                QoImage strip;
                strip.GaussBlurFast(src.Plane(p), sigma, k);
                ExpectPlanesEqual(out.Plane(p), strip, 1, "Gauss_Blur vs strips");
            }
        }
}

TEST(GaussBlur, InPlaceEqualsOutOfPlace) {
    QoImage src(53, 40, 2);
    FillRandom(src, 5);
    QoImage out;
    out.Gauss_Blur(src, 3.1f, 5, true);
    QoImage same(src);
    same.Gauss_Blur(same, 3.1f, 5, true);
    ExpectPlanesEqual(same, out, 2, "in place");
}

TEST(GaussBlur, ConstantPlaneStaysConstant) {
    QoImage src(30, 17, 1);
    Fill(src, 3.25f);
    QoImage out;
    out.Gauss_Blur(src, 1.7f, 5, true);
    ExpectPlaneConstant(out, 0, 3.25f, 0.0, "constant");
}

// A rectangle view with room around it: the in-memory border reads the surroundings, so the
// view's result is the whole image's result over that rectangle.
TEST(GaussBlur, InMemoryBorderReadsAViewsSurroundings) {
    QoImage big(60, 50, 2);
    FillRandom(big, 9);
    QoImage whole;
    whole.Gauss_Blur(big, 1.5f, 3, true);  // r = 5, inside the view's margin of 10
    QoImage view = big.ROI(12, 10, 30, 25);
    QoImage inMem, repl;
    inMem.Gauss_Blur(view, 1.5f, 3, false);
    repl.Gauss_Blur(view, 1.5f, 3, true);
    ExpectPlanesEqual(inMem, whole.ROI(12, 10, 30, 25), 2, "in-memory border");
    EXPECT_NE(Px(inMem, 0, 0, 0), Px(repl, 0, 0, 0));
}

// Edges read from memory need r pixels of the parent beyond every side of the source, which
// an owning image, a plane view or a full-size rectangle of one do not have, nor a rectangle
// with one pixel too few on a side: refused before anything is allocated or written. With r
// pixels on every side the call runs.
TEST(GaussBlur, InMemoryBorderNeedsTheKernelsReach) {
    QoImage big(40, 30, 1);
    FillRandom(big, 4);
    // sigma 1.5, k = 3: r = 5.
    const QoImage plane = big.Plane(0), full = big.ROI(0, 0, 40, 30), left = big.ROI(4, 5, 20, 15),
                  bottom = big.ROI(5, 11, 20, 15), exact = big.ROI(5, 5, 30, 20);
    for (const QoImage* src : {static_cast<const QoImage*>(&big), &plane, &full, &left, &bottom}) {
        QoImage empty, kept(20, 15, 1);
        Fill(kept, 7.0f);
        EXPECT_THROW(empty.Gauss_Blur(*src, 1.5f, 3, false), std::invalid_argument);
        EXPECT_THROW(kept.Gauss_Blur(*src, 1.5f, 3, false), std::invalid_argument);
        EXPECT_EQ(empty.numPlanes, 0);
        ExpectPlaneConstant(kept, 0, 7.0f, 0.0, "refused");
    }
    QoImage whole, fromExact;
    whole.Gauss_Blur(big, 1.5f, 3, true);
    fromExact.Gauss_Blur(exact.Plane(0), 1.5f, 3, false);
    ExpectPlanesEqual(fromExact, whole.ROI(5, 5, 30, 20), 1, "reach exactly r");
}

// K = 1 is refused by the Gaussian; its status arrives as an int after the empty destination
// is allocated and before anything is written.
TEST(GaussBlur, ZeroReachThrowsTheStatus) {
    QoImage src(8, 6, 2);
    FillRandom(src, 1);
    for (auto [sigma, k] : {std::pair{0.0f, 5}, std::pair{1.0f, 0}, std::pair{-2.0f, 3}}) {
        QoImage empty;
        EXPECT_THROW(
            {
                try {
                    empty.Gauss_Blur(src, sigma, k, true);
                } catch (int status) {
                    EXPECT_EQ(status, ippStsBadArgErr);
                    throw;
                }
            },
            int);
        EXPECT_EQ(empty.numPlanes, 2);
        QoImage kept(8, 6, 2);
        Fill(kept, 7.0f);
        EXPECT_THROW(kept.Gauss_Blur(src, sigma, k, true), int);
        for (int p = 0; p < 2; ++p) EXPECT_EQ(Px(kept, p, 3, 2), 7.0f);
    }
}

// A plane that the Gaussian refuses (here a missing source plane) ends the call with the
// status as an int: the planes before it stay filtered, the later ones untouched.
TEST(GaussBlur, ARefusedPlaneThrowsItsStatus) {
    QoImage src(12, 9, 3);
    FillRandom(src, 8);
    QoImage want;
    want.Gauss_Blur(src, 1.2f, 3, true);
    QoImage out(12, 9, 3);
    Fill(out, 5.0f);
    float* const plane1 = src.planes[1];
    src.planes[1] = nullptr;
    int status = ippStsNoErr;
    try {
        out.Gauss_Blur(src, 1.2f, 3, true);
    } catch (int s) {
        status = s;
    }
    src.planes[1] = plane1;
    EXPECT_EQ(status, ippStsNullPtrErr);
    ExpectPlanesEqual(out, want, 1, "plane before the refused one");
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) ASSERT_EQ(Px(out, p, x, y), 5.0f) << p;
}

// The integer copy truncates and saturates without scaling; sigma 0.1 (K = 3, outer taps near
// 1e-22) leaves each integer where it is, so the result shows the copy.
TEST(GaussBlurInteger, TruncatingSaturatingCopy) {
    const float in[] = {0.7f, 1.0f, 70000.0f, -3.0f, 300.0f, 254.9f, 65535.5f};
    const float want16[] = {0, 1, 65535, 0, 300, 254, 65535};
    const float want8[] = {0, 1, 255, 0, 255, 254, 255};
    const int w = 7;
    QoImage src(w, 1, 2);
    for (int p = 0; p < 2; ++p)
        for (int x = 0; x < w; ++x) Px(src, p, x, 0) = in[x];
    QoImage out16, out8;
    out16.GaussBlur16(src, 0.1f, 5, true);
    out8.GaussBlur8(src, 0.1f, 5, true);
    for (int p = 0; p < 2; ++p)
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(Px(out16, p, x, 0), want16[x]) << "16-bit, plane " << p << ", " << in[x];
            EXPECT_EQ(Px(out8, p, x, 0), want8[x]) << "8-bit, plane " << p << ", " << in[x];
        }
}

// Integer data: the integer Gaussian is the double-precision Gaussian of the truncated copy,
// rounded to nearest.
TEST(GaussBlurInteger, RoundedGaussianOfTheCopy) {
    for (int d = 0; d < 2; ++d) {
        QoImage src(37, 23, 1);
        FillRandom(src, 3);
        src *= d ? 255.0f : 1000.0f;
        QoImage truncated(src), out;
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                Px(truncated, 0, x, y) = std::trunc(Px(src, 0, x, y));
        d ? out.GaussBlur8(src, 1.6f, 3, true) : out.GaussBlur16(src, 1.6f, 3, true);
        const int r = 5;  // ceil(3 × 1.6)
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x)
                // Half a level of rounding, plus float arithmetic on values up to 1000.
                ASSERT_NEAR(Px(out, 0, x, y), RefGaussian(truncated, 1.6f, r, x, y), 0.5 + 1e-3)
                    << (d ? "8" : "16") << "-bit at " << x << ", " << y;
    }
}

// The integer plane has no margin, so a false flag replicates too, also for a view whose
// surroundings a float blur would read. The destination may be smaller than the source; only
// its own pixels are written.
TEST(GaussBlurInteger, AlwaysReplicatesAndWritesOnlyTheDestination) {
    QoImage big(40, 30, 1);
    FillRandom(big, 4);
    big *= 200.0f;
    QoImage view = big.ROI(8, 6, 20, 15);
    for (int d = 0; d < 2; ++d) {
        QoImage flagTrue, flagFalse, copy(view), fromCopy;
        auto run = [d](QoImage& out, const QoImage& src, bool flag) {
            d ? out.GaussBlur8(src, 1.2f, 4, flag) : out.GaussBlur16(src, 1.2f, 4, flag);
        };
        run(flagTrue, view, true);
        run(flagFalse, view, false);
        run(fromCopy, copy, false);
        ExpectPlanesEqual(flagFalse, flagTrue, 1, "flag false");
        ExpectPlanesEqual(fromCopy, flagTrue, 1, "view vs copy");

        QoImage small(6, 4, 1), smallSrc(small.width, small.height, 1);
        smallSrc = copy.ROI(0, 0, 6, 4);
        QoImage want;
        run(small, copy, true);
        run(want, smallSrc, true);
        ExpectPlanesEqual(small, want, 1, "destination smaller than the source");
    }
}

// The same Gaussian as Gauss_Blur's, bit for bit, over widths that leave every remainder of four
// and kernels wider than the plane.
TEST(GaussBlurSSE, EqualsGaussBlur) {
    for (int w : {1, 2, 3, 5, 8, 13, 40})
        for (float sigma : {0.7f, 2.5f, 4.0f}) {
            QoImage src(w, 11, 2);
            FillRandom(src, unsigned(w));
            QoImage out, scratch, want;
            out.GaussBlurSSE(src, scratch, sigma, 3);
            want.Gauss_Blur(src, sigma, 3, true);
            ASSERT_EQ(scratch.numPlanes, 2);
            ASSERT_EQ(scratch.width, w);
            ExpectPlanesEqual(out, want, 2, "GaussBlurSSE vs Gauss_Blur");
        }
}

// A radius that no Gaussian work buffer could serve at the plane's width is refused at once,
// as the other Gaussians refuse it (Gauss_Blur with the size query's status, the strip
// Gaussian with NO_MEMORY_ERROR), before anything is written.
TEST(GaussBlurSSE, RadiusBeyondAnyWorkBufferIsRefused) {
    const struct {
        int w, h;
        float sigma;  // k = 1: the radius
    } cases[] = {{1, 3, 2e7f}, {64, 64, 5e6f}, {64, 64, 1e8f}};
    for (const auto& c : cases) {
        QoImage src(c.w, c.h, 1), kept(c.w, c.h, 1), scratch(c.w, c.h, 1), other;
        FillRandom(src, 2);
        Fill(kept, 7.0f);
        ASSERT_THROW(kept.GaussBlurSSE(src, scratch, c.sigma, 1), NO_MEMORY_ERROR) << c.sigma;
        ExpectPlaneConstant(kept, 0, 7.0f, 0.0, "refused");
        EXPECT_THROW(other.Gauss_Blur(src, c.sigma, 1, true), int) << c.sigma;
        EXPECT_THROW(kept.GaussBlurFast(src, c.sigma, 1), NO_MEMORY_ERROR) << c.sigma;
    }
}

// A view source is read with its parent's step, whatever the scratch image: the result is that
// of an owning copy.
TEST(GaussBlurSSE, EachImageWithItsOwnStep) {
    QoImage parent(60, 20, 2);
    FillRandom(parent, 31);
    const QoImage view = parent.ROI(5, 3, 26, 14), copy(view);
    QoImage fromView, wideScratch(50, 14, 1), fromCopy, scratch;
    fromView.GaussBlurSSE(view, wideScratch, 1.9f, 4);
    fromCopy.GaussBlurSSE(copy, scratch, 1.9f, 4);
    ASSERT_NE(view.step, fromView.step);
    ASSERT_NE(wideScratch.step, fromView.step);
    ExpectPlanesEqual(fromView, fromCopy, 2, "view source, wide scratch");
}

TEST(GaussBlurSSE, InPlaceAndNoReach) {
    QoImage src(26, 19, 2);
    FillRandom(src, 14);
    QoImage out, scratch;
    out.GaussBlurSSE(src, scratch, 1.9f, 4);
    QoImage same(src);
    same.GaussBlurSSE(same, scratch, 1.9f, 4);
    ExpectPlanesEqual(same, out, 2, "in place");

    for (auto [sigma, k] : {std::pair{0.0f, 3}, std::pair{2.0f, 0}, std::pair{-1.0f, 3},
                            std::pair{std::numeric_limits<float>::quiet_NaN(), 3}}) {
        QoImage copy, s;
        copy.GaussBlurSSE(src, s, sigma, k);
        ExpectPlanesEqual(copy, src, 2, "no reach");
    }
}

}  // namespace
