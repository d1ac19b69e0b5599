// High-pass filters: half contrast on every plane, full contrast on plane 0.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "image/core/qoimage.h"
#include "tests/image/core/block_count.h"
#include "tests/image/filters/filter_test_images.h"

namespace {

// Normalised Gaussian taps for sigma with the radius ceil(4 sigma), in double.
std::vector<double> GaussTaps(double sigma) {
    const int r = int(std::ceil(4.0 * sigma));
    std::vector<double> g(2 * r + 1);
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) sum += g[i + r] = std::exp(-double(i) * i / (2 * sigma * sigma));
    for (double& v : g) v /= sum;
    return g;
}

class HighPass : public BlockCountTest {};

TEST_F(HighPass, FlatSourceGivesMidGrey) {
    QoImage src(40, 30, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) Px(src, p, x, y) = 0.2f + 0.3f * float(p);
    QoImage half, full;
    half.HighPassFilter(src, 2.0f, false);
    full.HighPassPS(src, 2.0f, 4);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            for (int p = 0; p < 3; ++p) ASSERT_NEAR(Px(half, p, x, y), 0.5f, 1e-6f) << p;
            ASSERT_NEAR(Px(full, 0, x, y), 0.5f, 1e-6f);
        }
}

// One bright pixel per plane, at a different place in each: the blur there is g0 g0 and at
// its right neighbour g0 g1. Every plane of the half-contrast form is its own high-pass.
TEST_F(HighPass, ImpulseGivesTheKernelsExcursions) {
    const float sigma = 1.5f;
    const std::vector<double> g = GaussTaps(sigma);
    const int r = int(g.size() / 2);
    const double centre = g[r] * g[r], side = g[r] * g[r + 1], far = 0.0;
    const int at[3][2] = {{20, 15}, {12, 20}, {27, 10}};
    QoImage src(40, 30, 3);
    Fill(src, 0.0f);
    for (int p = 0; p < 3; ++p) Px(src, p, at[p][0], at[p][1]) = 1.0f;
    QoImage half, full;
    half.HighPassFilter(src, sigma, true);
    full.HighPassPS(src, sigma, 4);
    // The primitive's taps are rounded to float.
    const float tol = 2e-6f;
    for (int p = 0; p < 3; ++p) {
        const int x = at[p][0], y = at[p][1];
        EXPECT_NEAR(Px(half, p, x, y), 1.0 - 0.5 * centre, tol) << p;
        EXPECT_NEAR(Px(half, p, x + 1, y), 0.5 - 0.5 * side, tol) << p;
        EXPECT_NEAR(Px(half, p, x, y - 1), 0.5 - 0.5 * side, tol) << p;
        EXPECT_NEAR(Px(half, p, 0, 0), 0.5 - far, tol) << p;
    }
    EXPECT_NEAR(Px(full, 0, 20, 15), 1.5 - centre, tol);
    EXPECT_NEAR(Px(full, 0, 21, 15), 0.5 - side, tol);
    EXPECT_NEAR(Px(full, 0, 20, 16), 0.5 - side, tol);
    EXPECT_NEAR(Px(full, 0, 0, 0), 0.5, tol);
}

// The flag is not read; *this as its own source, through a view, gives the separate result.
TEST_F(HighPass, FlagIgnoredAndInPlaceThroughAView) {
    QoImage src(33, 21, 2);
    FillRandom(src, 4);
    QoImage withFlag, without;
    withFlag.HighPassFilter(src, 2.5f, true);
    without.HighPassFilter(src, 2.5f, false);
    ExpectPlanesEqual(withFlag, without, 2, "flag");
    QoImage im(src);
    QoImage view = im.Sub_Section(0);
    view.HighPassFilter(view, 2.5f, false);
    ExpectPlanesEqual(im, without, 2, "in place");
}

// A destination sharing the source's plane 0 is refused before anything is written; a view
// of another plane is not.
TEST_F(HighPass, FullContrastRefusesTheSourcesPlane0) {
    QoImage src(25, 18, 3);
    FillRandom(src, 8);
    const QoImage before(src);
    EXPECT_THROW(src.HighPassPS(src, 2.0f, 4), std::invalid_argument);
    QoImage plane0 = src.Plane(0);
    EXPECT_THROW(plane0.HighPassPS(src, 2.0f, 4), std::invalid_argument);
    ExpectPlanesEqual(src, before, 3, "refused");

    QoImage apart;
    apart.HighPassPS(src, 2.0f, 4);
    EXPECT_EQ(apart.numPlanes, 3);
    QoImage plane1 = src.Plane(1);
    plane1.HighPassPS(src, 2.0f, 4);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 25; ++x) ASSERT_EQ(Px(src, 1, x, y), Px(apart, 0, x, y));
    ExpectPlanesEqual(src.Plane(0), before.Plane(0), 1, "source plane 0");
}

}  // namespace
