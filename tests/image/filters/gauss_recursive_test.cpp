// Recursive Gaussian: coefficients, edges taken as continuing, accuracy against the Gaussian.
#include "image/core/qoimage.h"
#include "image/filters/filters.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

TEST(RecursiveGaussian, CoefficientTable) {
    struct Row {
        double sigma, q, b0, B, a1, a2, a3;
    };
    const Row table[] = {
        {0.7, 0.236516, 2.241799, 0.704011, -0.336608, 0.043111, -0.002492},
        {1, 0.426966, 2.915015, 0.541422, -0.570436, 0.123131, -0.011274},
        {2.5, 1.598351, 10.857247, 0.145366, -1.508244, 0.812399, -0.158789},
        {5, 3.972250, 60.283242, 0.026183, -2.225551, 1.690706, -0.438972},
    };
    for (const Row& r : table) {
        const qo::YvvCoefficients c = qo::YoungVanVlietCoefficients(r.sigma);
        const double tol = 5e-7;  // the table is rounded to six decimals
        EXPECT_NEAR(c.q, r.q, tol) << r.sigma;
        EXPECT_NEAR(c.b0, r.b0, tol) << r.sigma;
        EXPECT_NEAR(c.B, r.B, tol) << r.sigma;
        EXPECT_NEAR(c.a1, r.a1, tol) << r.sigma;
        EXPECT_NEAR(c.a2, r.a2, tol) << r.sigma;
        EXPECT_NEAR(c.a3, r.a3, tol) << r.sigma;
    }
    // The two formulas for q do not meet at 2.5.
    EXPECT_NEAR(qo::YoungVanVlietCoefficients(2.5).q, 1.598351, 5e-7);
    EXPECT_NEAR(qo::YoungVanVlietCoefficients(2.5000001).q, 1.504475, 5e-7);
    for (double sigma = 0.35; sigma < 200; sigma *= 1.3) {
        const qo::YvvCoefficients c = qo::YoungVanVlietCoefficients(sigma);
        EXPECT_NEAR(c.B - (c.a1 + c.a2 + c.a3), 1.0, 1e-12) << sigma;
    }
}

// The filter in double on the line continued far beyond both ends in its end values, from
// the recursions alone: far enough out, the start values no longer matter.
std::vector<double> RefLine(const std::vector<double>& x, double sigma) {
    const qo::YvvCoefficients c = qo::YoungVanVlietCoefficients(sigma);
    const int pad = int(100 * sigma) + 200, n = int(x.size());
    std::vector<double> u(n + 2 * pad), w(u.size()), y(u.size());
    for (int i = 0; i < int(u.size()); ++i) u[i] = x[std::clamp(i - pad, 0, n - 1)];
    auto at = [](const std::vector<double>& v, int i, double outside) {
        return i >= 0 && i < int(v.size()) ? v[i] : outside;
    };
    for (int i = 0; i < int(u.size()); ++i)
        w[i] = c.B * u[i] - c.a1 * at(w, i - 1, u[0]) - c.a2 * at(w, i - 2, u[0]) -
               c.a3 * at(w, i - 3, u[0]);
    for (int i = int(u.size()) - 1; i >= 0; --i)
        y[i] = c.B * w[i] - c.a1 * at(y, i + 1, u.back()) - c.a2 * at(y, i + 2, u.back()) -
               c.a3 * at(y, i + 3, u.back());
    return std::vector<double>(y.begin() + pad, y.begin() + pad + n);
}

// Rows, then columns, of plane p.
std::vector<double> RefPlane(const QoImage& src, int p, double sigma) {
    const int w = src.width, h = src.height;
    std::vector<double> out(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        std::vector<double> line(w);
        for (int x = 0; x < w; ++x) line[x] = Px(src, p, x, y);
        line = RefLine(line, sigma);
        for (int x = 0; x < w; ++x) out[std::size_t(y) * w + x] = line[x];
    }
    for (int x = 0; x < w; ++x) {
        std::vector<double> line(h);
        for (int y = 0; y < h; ++y) line[y] = out[std::size_t(y) * w + x];
        line = RefLine(line, sigma);
        for (int y = 0; y < h; ++y) out[std::size_t(y) * w + x] = line[y];
    }
    return out;
}

// Every plane, not square ones included (a 5 x 3 plane goes through a 3 x 5 scratch), equals
// the filter of the replicated continuation; the ends carry no rim.
TEST(RecursiveGaussian, EdgesContinueInTheirEndValues) {
    struct Size {
        int w, h;
    };
    for (Size s : {Size{5, 3}, Size{1, 9}, Size{9, 1}, Size{31, 17}, Size{2, 2}})
        for (double sigma : {0.7, 2.5, 5.0, 20.0}) {
            QoImage src(s.w, s.h, 2);
            FillRandom(src, unsigned(s.w * 100 + s.h));
            QoImage out;
            out.Gaussian_IIR_Blur(src, sigma);
            ASSERT_EQ(out.width, s.w);
            ASSERT_EQ(out.height, s.h);
            for (int p = 0; p < 2; ++p) {
                const std::vector<double> want = RefPlane(src, p, sigma);
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x)
                        // Values in 0..1 rounded to float after each direction.
                        ASSERT_NEAR(Px(out, p, x, y), want[std::size_t(y) * s.w + x], 2e-6)
                            << s.w << " x " << s.h << ", sigma " << sigma << ", plane " << p
                            << " at " << x << ", " << y;
            }
        }
}

TEST(RecursiveGaussian, ConstantPlaneStaysConstant) {
    for (double sigma : {0.7, 3.0, 20.0, 150.0}) {
        QoImage src(50, 30, 1);
        SCOPED_TRACE(sigma);
        Fill(src, 0.8f);
        QoImage out;
        out.Gaussian_IIR_Blur(src, sigma);
        ExpectPlaneConstant(out, 0, 0.8f, 1e-6, "constant");
    }
}

// Against the exact Gaussian exp(-i²/(2 sigma²)) normalised to sum 1, computed in double:
// the impulse response and the step response on one long row, far from the ends.
TEST(RecursiveGaussian, CloseToTheExactGaussian) {
    struct Row {
        double sigma;
        double impulse;  // largest error relative to the exact peak
        double step;     // largest error of the step response (a step of 1)
    };
    // The method's own accuracy, measured (impulse 4.8%, 9.4%, 4.7%, 3.2%, 1.5% of the peak;
    // step 0.034, 0.036, 0.016, 0.012, 0.0047): its responses are somewhat wider than the
    // Gaussian, with heavier tails, most of all near sigma 1.
    const Row table[] = {{0.7, 0.050, 0.035},
                         {1, 0.095, 0.037},
                         {2.5, 0.049, 0.017},
                         {5, 0.033, 0.0125},
                         {20, 0.016, 0.005}};
    for (const Row& r : table) {
        const int half = int(std::ceil(12 * r.sigma)) + 10, n = 2 * half + 1;
        std::vector<double> g(n);
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += g[i] = std::exp(-double(i - half) * (i - half) / (2 * r.sigma * r.sigma));
        QoImage impulse(n, 1, 1), step(n, 1, 1);
        Fill(impulse, 0.0f);
        Px(impulse, 0, half, 0) = 1.0f;
        for (int x = 0; x < n; ++x) Px(step, 0, x, 0) = x >= half ? 1.0f : 0.0f;
        impulse.Gaussian_IIR_Blur(impulse, r.sigma);
        step.Gaussian_IIR_Blur(step, r.sigma);
        double worstImpulse = 0, worstStep = 0;
        for (int x = 0; x < n; ++x) {
            worstImpulse = std::max(worstImpulse, std::abs(Px(impulse, 0, x, 0) - g[x] / sum));
            double want = 0;  // the sum of the taps that reach the step from x
            for (int i = 0; i < n; ++i)
                if (x - (i - half) >= half) want += g[i] / sum;
            worstStep = std::max(worstStep, std::abs(Px(step, 0, x, 0) - want));
        }
        const double peak = g[half] / sum;
        EXPECT_LE(worstImpulse / peak, r.impulse) << r.sigma;
        EXPECT_LE(worstStep, r.step) << r.sigma;
    }
}

// In place equals out of place; a destination with planes keeps its own, smaller, shape and
// filters the source's top-left corner as a plane of that size.
TEST(RecursiveGaussian, InPlaceAndDestinationShape) {
    QoImage src(23, 14, 3);
    FillRandom(src, 8);
    QoImage out;
    out.Gaussian_IIR_Blur(src, 3.3);
    ASSERT_EQ(out.numPlanes, 3);
    QoImage same(src);
    same.Gaussian_IIR_Blur(same, 3.3);
    ExpectPlanesEqual(same, out, 3, "in place");

    QoImage small(9, 6, 3), corner(9, 6, 3), want;
    corner = src.ROI(0, 0, 9, 6);
    small.Gaussian_IIR_Blur(src, 3.3);
    want.Gaussian_IIR_Blur(corner, 3.3);
    EXPECT_EQ(small.width, 9);
    ExpectPlanesEqual(small, want, 3, "smaller destination");
}

// No stable filter exists where q is not above 0: the source comes back as it was.
TEST(RecursiveGaussian, NoFilterCopies) {
    QoImage src(12, 7, 2);
    FillRandom(src, 2);
    for (double sigma : {0.25, 0.0, -4.0}) {
        ASSERT_FALSE(qo::YoungVanVlietCoefficients(sigma).q > 0) << sigma;
        QoImage out;
        out.Gaussian_IIR_Blur(src, sigma);
        ExpectPlanesEqual(out, src, 2, "copy");
    }
    QoImage empty, none;
    EXPECT_THROW(empty.Gaussian_IIR_Blur(none, 2.0), NO_MEMORY_ERROR);
}

// A sigma that is not finite, or so large that the coefficients overflow, would give NaN
// everywhere: refused before anything is allocated or written. A sigma far beyond the plane
// still filters, a constant plane staying constant.
TEST(RecursiveGaussian, SigmaWithoutFiniteCoefficientsIsRefused) {
    QoImage src(12, 7, 2);
    FillRandom(src, 3);
    const double inf = std::numeric_limits<double>::infinity();
    for (double sigma : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e300, 1e155, 1e15}) {
        QoImage empty, kept(12, 7, 2);
        kept = src;
        EXPECT_THROW(empty.Gaussian_IIR_Blur(src, sigma), std::invalid_argument) << sigma;
        EXPECT_THROW(kept.Gaussian_IIR_Blur(src, sigma), std::invalid_argument) << sigma;
        EXPECT_EQ(empty.numPlanes, 0);
        ExpectPlanesEqual(kept, src, 2, "refused");
    }
    QoImage flat(12, 7, 1), out;
    Fill(flat, 0.625f);
    out.Gaussian_IIR_Blur(flat, 1e3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_NEAR(Px(out, 0, x, y), 0.625f, 1e-6) << x << ", " << y;
}

}  // namespace
