// Box-approximated Gaussian: the width rule and the passes it gives.
#include "image/core/qoimage.h"
#include "image/filters/filters.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

struct WidthRow {
    float sigma;
    int n, wl, wu;
    double mIdeal;
    int m;
    std::vector<int> widths;  // the passes in order
};
const WidthRow kWidthTable[] = {
    {0, 3, 1, 3, 3, 3, {1, 1, 1}},
    {0.5f, 1, 1, 3, 0.625, 1, {1}},
    {0.7f, 1, 1, 3, 0.265, 0, {3}},
    {1, 2, 1, 3, 0.5, 1, {1, 3}},
    {1, 3, 1, 3, 1.5, 2, {1, 1, 3}},
    {1.4f, 3, 1, 3, 0.06, 0, {3, 3, 3}},
    {2, 3, 3, 5, 1.5, 2, {3, 3, 5}},
    {5, 4, 7, 9, 0.625, 1, {7, 9, 9, 9}},
    {10, 5, 15, 17, 3.75, 4, {15, 15, 15, 15, 17}},
    // mIdeal lands on the half only with s = 12·sigma² in single precision, sigma·sigma first:
    // with s in double, or formed as sigma·(12·sigma), it falls just below and m drops by one.
    {1.82574189f, 2, 3, 5, 0.5, 1, {3, 5}},
    {2.23606801f, 2, 5, 7, 1.5, 2, {5, 5}},
};

TEST(GaussianBoxBlur, WidthTable) {
    for (const WidthRow& row : kWidthTable) {
        const qo::GaussBoxWidths b = qo::GaussianBoxWidths(row.sigma, row.n);
        EXPECT_EQ(b.wl, row.wl) << row.sigma << ", " << row.n;
        EXPECT_EQ(b.wu, row.wu) << row.sigma << ", " << row.n;
        EXPECT_NEAR(b.mIdeal, row.mIdeal, 5e-3) << row.sigma << ", " << row.n;  // as tabled
        EXPECT_EQ(b.m, row.m) << row.sigma << ", " << row.n;
        EXPECT_EQ(qo::GaussianBoxWidths(-row.sigma, row.n).m, row.m) << "negative " << row.sigma;
    }
}

// Each row's passes, as replicated-edge box means in double in the tabled order: at the edges
// the order shows, since replicated borders do not commute. What *this held before never
// matters; a negative sigma is its absolute value.
TEST(GaussianBoxBlur, PassesInOrder) {
    QoImage src(23, 16, 2);
    FillRandom(src, 21);
    for (const WidthRow& row : kWidthTable) {
        QoImage out(23, 16, 2), negative;
        Fill(out, 99.0f);
        out.Gaussian_Box_Blur(src, row.sigma, row.n);
        negative.Gaussian_Box_Blur(src, -row.sigma, row.n);
        ExpectPlanesEqual(negative, out, 2, "negative sigma");
        for (int p = 0; p < 2; ++p) {
            std::vector<double> want = PlaneValues(src, p);
            for (int w : row.widths) want = RefBoxMean(want, 23, 16, (w - 1) / 2);
            ExpectPlaneNear(out, p, want, 2e-6, "box passes");
        }
    }
}

TEST(GaussianBoxBlur, ExactCopyAtZeroAndConstantStaysConstant) {
    QoImage src(17, 9, 3);
    FillRandom(src, 4);
    QoImage copy;
    copy.Gaussian_Box_Blur(src, 0.0f, 4);
    ExpectPlanesEqual(copy, src, 3, "sigma 0");

    QoImage flat(40, 25, 1), out;
    Fill(flat, 0.37f);
    out.Gaussian_Box_Blur(flat, 6.5f, 3);
    ExpectPlaneConstant(out, 0, 0.37f, 1e-6, "constant");

    QoImage same(src), apart;
    apart.Gaussian_Box_Blur(src, 2.0f, 3);
    same.Gaussian_Box_Blur(same, 2.0f, 3);
    ExpectPlanesEqual(same, apart, 3, "in place");
}

TEST(GaussianBoxBlur, Refusals) {
    QoImage src(5, 4, 1);
    Fill(src, 1.0f);
    for (int n : {0, -2}) {
        QoImage empty;
        EXPECT_THROW(empty.Gaussian_Box_Blur(src, 1.0f, n), std::invalid_argument) << n;
        EXPECT_EQ(empty.numPlanes, 0);
    }
    QoImage empty, none;
    EXPECT_THROW(empty.Gaussian_Box_Blur(none, 1.0f, 3), NO_MEMORY_ERROR);
}

// A sigma of about 1e9 and up over many passes would take n wl² past 64 bits in the box rule:
// refused as a sigma without box widths, before anything is allocated or written.
TEST(GaussBoxBlur, SigmaBeyondTheBoxRuleIsRefused) {
    for (auto [sigma, n] :
         {std::pair{1e10f, 1000000}, std::pair{1e12f, 2000000000}, std::pair{3e9f, 100}}) {
        EXPECT_THROW(qo::GaussianBoxWidths(sigma, n), std::invalid_argument) << sigma << ", " << n;
        QoImage src(6, 5, 1), empty, kept(6, 5, 1);
        FillRandom(src, 1);
        Fill(kept, 7.0f);
        EXPECT_THROW(empty.Gaussian_Box_Blur(src, sigma, n), std::invalid_argument);
        EXPECT_THROW(kept.Gaussian_Box_Blur(src, sigma, n), std::invalid_argument);
        EXPECT_EQ(empty.numPlanes, 0);
        ExpectPlaneConstant(kept, 0, 7.0f, 0.0, "refused");
    }
}

}  // namespace
