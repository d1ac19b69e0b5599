// Decimating Gaussian and resizing to a given size.
#include "image/core/qoimage.h"
#include "image/filters/gauss_strip.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(GaussDecimate, DecimationRule) {
    struct Row {
        float sigma;
        int w, h, f;
        float s;
    };
    const Row table[] = {
        {3.0f, 2000, 2000, 1, 3.0f},
        {3.5f, 2000, 2000, 2, 1.75f},
        {6.0f, 801, 1000, 2, 3.0f},
        {7.0f, 401, 401, 2, 3.5f},
        {10.0f, 1000, 800, 2, 5.0f},
        {12.5f, 1600, 1601, 4, 3.125f},
        {20.0f, 4000, 3000, 8, 2.5f},
        {100.0f, 8000, 6000, 16, 6.25f},
        {50.0f, 400, 5000, 1, 50.0f},
        {std::numeric_limits<float>::quiet_NaN(), 4000, 4000, 1, 0.0f},
    };
    for (const Row& r : table) {
        const qo::GaussDecimation d = qo::GaussDecimationFor(r.sigma, r.w, r.h);
        EXPECT_EQ(d.f, r.f) << "sigma " << r.sigma << " " << r.w << " x " << r.h;
        if (!std::isnan(r.sigma)) {
            EXPECT_EQ(d.s, r.s) << "sigma " << r.sigma << " " << r.w << " x " << r.h;
        }
    }
}

// Without reduction the decimating blur is the strip blur, bit for bit.
TEST(GaussDecimate, WithoutReductionEqualsStripBlur) {
    const struct {
        int w, h;
        float sigma;
    } table[] = {{450, 420, 3.0f}, {500, 390, 8.0f}, {37, 29, 1.5f}};
    for (const auto& c : table) {
        QoImage src(c.w, c.h, 1);
        FillRandom(src, c.w);
        QoImage fast, decimated;
        fast.GaussBlurFast(src, c.sigma, 4);
        decimated.GaussBlurDecimate(src, c.sigma, 4);
        ExpectPlanesEqual(decimated, fast, 1, "no reduction");
    }
}

// Sigma 6 on 900 × 850: blur a 450 × 425 copy with sigma 3 and resize it back; the other
// planes come back resampled down and up.
TEST(GaussDecimate, ReducesBlursAndRestores) {
    const int w = 900, h = 850;
    QoImage src(w, h, 3);
    FillRandom(src, 5);

    QoImage small;
    small.Resize(src, IppiSize{w / 2, h / 2});
    QoImage smallBlur(small);  // a deep copy; the blur then replaces plane 0 only
    smallBlur.GaussBlurFast(small, 3.0f, 4);
    QoImage want;
    want.Resize(smallBlur, IppiSize{w, h});

    QoImage got;
    got.GaussBlurDecimate(src, 6.0f, 4);
    ExpectPlanesEqual(got, want, 3, "separate destination");
    src.GaussBlurDecimate(src, 6.0f, 4);
    ExpectPlanesEqual(src, want, 3, "in place");
}

// A destination needs only plane 0: a one-plane image blurred from a three-plane source gets
// the blurred plane, and the source's other planes have nowhere to go.
TEST(GaussDecimate, DestinationWithFewerPlanesGetsPlaneZero) {
    const int w = 900, h = 850;
    QoImage src(w, h, 3);
    FillRandom(src, 8);
    QoImage all;
    all.GaussBlurDecimate(src, 6.0f, 4);

    QoImage one(w, h, 1);
    one.GaussBlurDecimate(src, 6.0f, 4);
    ExpectPlanesEqual(one, all, 1, "one-plane destination");

    QoImage two(w, h, 2);
    two.GaussBlurDecimate(src, 6.0f, 4);
    ExpectPlanesEqual(two, all, 2, "two-plane destination");
}

TEST(Resize, EmptyDestinationTakesTheSizeAndPlaneCount) {
    QoImage src(8, 6, 2);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) Px(src, p, x, y) = float(p * 100 + y * 8 + x);
    QoImage half;
    half.Resize(src, IppiSize{4, 3});
    ASSERT_EQ(half.numPlanes, 2);
    ASSERT_EQ(half.width, 4);
    ASSERT_EQ(half.height, 3);
    // An exact halving with centres aligned averages each 2 × 2 block.
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const double mean =
                    (Px(src, p, 2 * x, 2 * y) + Px(src, p, 2 * x + 1, 2 * y) +
                     Px(src, p, 2 * x, 2 * y + 1) + Px(src, p, 2 * x + 1, 2 * y + 1)) /
                    4.0;
                EXPECT_NEAR(Px(half, p, x, y), mean, 1e-4)
                    << "plane " << p << " at (" << x << ", " << y << ")";
            }
}

TEST(Resize, LargerDestinationGetsOnlyItsTopLeft) {
    QoImage src(5, 4, 2);
    FillRandom(src, 9);
    QoImage big(11, 9, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x) Px(big, p, x, y) = -2.0f;
    big.Resize(src, IppiSize{7, 6});
    QoImage want;
    want.Resize(src, IppiSize{7, 6});
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x) {
                const bool written = p < 2 && x < 7 && y < 6;
                ASSERT_EQ(Px(big, p, x, y), written ? Px(want, p, x, y) : -2.0f)
                    << "plane " << p << " at (" << x << ", " << y << ")";
            }
}

}  // namespace
