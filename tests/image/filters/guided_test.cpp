// Self-guided local linear filter against its formula in double.
#include "image/core/qoimage.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

// mean, V = B(I·I) - mean², a = V / (V + eps), b = (1 - a) mean, B(a)·I + B(b).
std::vector<double> RefGuided(const std::vector<double>& I, int w, int h, int r, double eps) {
    const std::size_t n = I.size();
    std::vector<double> sq(n), a(n), b(n), out(n);
    for (std::size_t i = 0; i < n; ++i) sq[i] = I[i] * I[i];
    const std::vector<double> mean = RefBoxMean(I, w, h, r), meanSq = RefBoxMean(sq, w, h, r);
    for (std::size_t i = 0; i < n; ++i) {
        const double V = meanSq[i] - mean[i] * mean[i];
        a[i] = V / (V + eps);
        b[i] = (1 - a[i]) * mean[i];
    }
    const std::vector<double> Ba = RefBoxMean(a, w, h, r), Bb = RefBoxMean(b, w, h, r);
    for (std::size_t i = 0; i < n; ++i) out[i] = Ba[i] * I[i] + Bb[i];
    return out;
}

TEST(GuidedFilter, MatchesTheFormula) {
    QoImage src(29, 18, 2);
    FillRandom(src, 17);
    struct Case {
        int r;
        float eps;
    };
    for (Case c : {Case{1, 0.01f}, Case{3, 0.001f}, Case{5, 0.1f}}) {
        QoImage out;
        out.ApplyLocalLinearFilter(src, c.r, c.eps);
        ASSERT_EQ(out.numPlanes, 2);
        for (int p = 0; p < 2; ++p)
            // float means and products of values in 0..1; a's quotient amplifies their
            // rounding by about V / eps at most.
            ExpectPlaneNear(out, p, RefGuided(PlaneValues(src, p), 29, 18, c.r, c.eps), 2e-5,
                            "guided");
    }
}

// The fourteen steps pixel by pixel in single precision, with the window means taken by
// Box_Blur (itself checked against double): bit for bit. A block that varies by an ulp or
// two leaves the variance a rounding residue, below 0 at some pixels, which is used as it is.
TEST(GuidedFilter, FollowsItsStepsInSinglePrecision) {
    const int w = 24, h = 15, r = 2;
    const float eps = 0.013f;
    QoImage src(w, h, 2);
    FillRandom(src, 23);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 11; ++x) Px(src, 0, x, y) = 0.7f + 6e-8f * float((3 * x + y) % 4);
    auto box = [r](const QoImage& in) {
        QoImage out;
        out.Box_Blur(in, r);
        return out;
    };
    auto each = [&](QoImage& out, auto f) {
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) Px(out, p, x, y) = f(p, x, y);
    };
    const QoImage mean = box(src);
    QoImage sq(w, h, 2), a(w, h, 2), b(w, h, 2), want(w, h, 2);
    each(sq, [&](int p, int x, int y) { return Px(src, p, x, y) * Px(src, p, x, y); });
    const QoImage meanSq = box(sq);
    int negative = 0;
    each(a, [&](int p, int x, int y) {
        const float m = Px(mean, p, x, y);
        const float v = Px(meanSq, p, x, y) - m * m;
        negative += v < 0.0f;
        return v / (v + eps);
    });
    each(b, [&](int p, int x, int y) { return (-Px(a, p, x, y) + 1.0f) * Px(mean, p, x, y); });
    const QoImage boxA = box(a), boxB = box(b);
    each(want, [&](int p, int x, int y) {
        return Px(boxA, p, x, y) * Px(src, p, x, y) + Px(boxB, p, x, y);
    });
    EXPECT_GT(negative, 0) << "no variance below 0 to carry through";
    QoImage out;
    out.ApplyLocalLinearFilter(src, r, eps);
    ExpectPlanesEqual(out, want, 2, "step by step");
}

// r = 0 gives the source exactly; a constant stays; a huge eps leaves two box means.
TEST(GuidedFilter, LimitCases) {
    QoImage src(21, 14, 1);
    FillRandom(src, 3);
    QoImage same;
    same.ApplyLocalLinearFilter(src, 0, 0.01f);
    ExpectPlanesEqual(same, src, 1, "r = 0");

    QoImage flat(21, 14, 1), out;
    Fill(flat, 0.6f);
    out.ApplyLocalLinearFilter(flat, 4, 0.01f);
    ExpectPlaneConstant(out, 0, 0.6f, 1e-6, "constant");

    // A huge eps, and +infinity its limit (a = 0 exactly), leave two box means.
    const std::vector<double> twice =
        RefBoxMean(RefBoxMean(PlaneValues(src, 0), 21, 14, 2), 21, 14, 2);
    for (float eps : {1e20f, std::numeric_limits<float>::infinity()}) {
        QoImage smooth;
        smooth.ApplyLocalLinearFilter(src, 2, eps);
        ExpectPlaneNear(smooth, 0, twice, 1e-6, "huge eps");
    }
}

TEST(GuidedFilter, PlanesIndependentAndInPlace) {
    QoImage src(16, 11, 3);
    FillRandom(src, 30);
    QoImage out;
    out.ApplyLocalLinearFilter(src, 2, 0.02f);
    for (int p = 0; p < 3; ++p) {
        QoImage alone, plane(16, 11, 1);
        plane = src.Plane(p);
        alone.ApplyLocalLinearFilter(plane, 2, 0.02f);
        ExpectPlanesEqual(out.Plane(p), alone, 1, "one plane alone");
    }
    QoImage same(src);
    same.ApplyLocalLinearFilter(same, 2, 0.02f);
    ExpectPlanesEqual(same, out, 3, "in place");
}

TEST(GuidedFilter, Refusals) {
    QoImage src(6, 5, 1);
    Fill(src, 0.5f);
    struct Case {
        int r;
        float eps;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (Case c : {Case{-1, 0.1f}, Case{2, 0.0f}, Case{2, -0.1f}, Case{2, -inf},
                   Case{2, std::numeric_limits<float>::quiet_NaN()}}) {
        QoImage empty, kept(6, 5, 1);
        Fill(kept, 7.0f);
        EXPECT_THROW(empty.ApplyLocalLinearFilter(src, c.r, c.eps), std::invalid_argument);
        EXPECT_THROW(kept.ApplyLocalLinearFilter(src, c.r, c.eps), std::invalid_argument);
        EXPECT_EQ(empty.numPlanes, 0);
        EXPECT_EQ(Px(kept, 0, 1, 1), 7.0f);
    }
    QoImage empty, none;
    EXPECT_THROW(empty.ApplyLocalLinearFilter(none, 1, 0.1f), NO_MEMORY_ERROR);
}

}  // namespace
