// The sigmoidal curve against a double-precision reference.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image/kernels/kernels.h"
#include "platform/simd/vec4f_math.h"
#include "test_planes.h"

using namespace kernel_test;

namespace {

double Logistic(double v, double beta) { return 1 / (1 + std::exp(-beta * v)); }

struct Curve {
    float beta, lo, hi;
};

double SigmoidRef(double v, const Curve& c) {
    const double sLo = Logistic(c.lo, c.beta), sHi = Logistic(c.hi, c.beta);
    return c.lo + (double(c.hi) - c.lo) * (Logistic(v, c.beta) - sLo) / (sHi - sLo);
}

// The per-value reciprocal is the unrefined estimate, relative error up to 1.5 * 2^-12,
// and its error is scaled by (hi - lo) / (s(hi) - s(lo)); the vector exp and the other
// roundings add about 1e-6 of s.
double SigmoidTolerance(double v, const Curve& c) {
    const double scale =
        std::fabs((double(c.hi) - c.lo) / (Logistic(c.hi, c.beta) - Logistic(c.lo, c.beta)));
    return scale * (Logistic(v, c.beta) * 1.5 * std::ldexp(1.0, -12) + 1e-6) + 1e-6;
}

TEST(ApplySigmoidalCurve, MatchesReferenceOnEveryWidth) {
    const Curve curves[] = {{5, 0, 1}, {10, 0.2f, 0.8f}, {-4, 0, 1}, {2, -1, 2}, {12, 0.9f, 0.1f}};
    std::mt19937 rng(31);
    for (const Curve& c : curves)
        for (int width = 1; width <= 40; ++width) {
            const int rows = 3, upTo = RoundUp4(width);
            Plane in(rows, width), out(rows, width);
            in.Fill(rng, -0.2f, 1.2f);
            in.at(0, 0) = c.lo;  // the ends map to themselves within the estimate's error
            in.at(rows - 1, width - 1) = c.hi;
            qo::ApplySigmoidalCurveQo(out.data(), in.data(), rows, width, out.stride(), c.beta,
                                      c.lo, c.hi);
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < upTo; ++x) {
                    const double v = in.at(r, x), expected = SigmoidRef(v, c);
                    ASSERT_NEAR(out.at(r, x), expected, SigmoidTolerance(v, c))
                        << "beta " << c.beta << " lo " << c.lo << " hi " << c.hi << " width "
                        << width << " at (" << r << "," << x << ") in " << v;
                }
            ASSERT_TRUE(out.GuardsIntact(upTo)) << "width " << width;

            Plane inPlace = in;
            qo::ApplySigmoidalCurveQo(inPlace.data(), inPlace.data(), rows, width, in.stride(),
                                      c.beta, c.lo, c.hi);
            ASSERT_TRUE(inPlace.SameBits(out, upTo)) << "in place, width " << width;
        }
}

TEST(ApplySigmoidalCurve, EqualEndsGiveNaN) {
    Plane in(2, 9), out(2, 9);
    in.FillValue(0.3f);
    qo::ApplySigmoidalCurveQo(out.data(), in.data(), 2, 9, out.stride(), 6.0f, 0.4f, 0.4f);
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < RoundUp4(9); ++x)
            EXPECT_TRUE(std::isnan(out.at(r, x))) << r << "," << x;
}

TEST(ApplySigmoidalCurve, OneAndManyThreadsAgreeAndZeroCountsWriteNothing) {
    std::mt19937 rng(37);
    Plane in = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1);
    CheckTeamsAndEmptyCounts("sigmoid", [&](float* out, int rows, int width, int stride) {
        qo::ApplySigmoidalCurveQo(out, in.data(), rows, width, stride, 8, 0, 1);
    });
}

// The curve's steps in single precision, with the platform's vector exponential and the
// unrefined reciprocal estimate the kernel is specified to use: s(lo) and s(hi) from the
// scalar expf and exact divisions, then per value ((r - s(lo)) * inv) * (hi - lo) + lo with
// r the estimate of 1 / (e^(-beta v) + 1).
float StepwiseSigmoid(float v, const Curve& c) {
    const float sHi = 1.0f / (1.0f + std::exp(-(c.beta * c.hi)));
    const float sLo = 1.0f / (1.0f + std::exp(-(c.lo * c.beta)));
    const float inv = 1.0f / (sHi - sLo);
    float e[4];
    exp(Vec4f(v * -c.beta)).store(e);
    const float r = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(e[0] + 1.0f)));
    return ((r - sLo) * inv) * (c.hi - c.lo) + c.lo;
}

TEST(ApplySigmoidalCurve, FollowsTheStatedRoundingOrder) {
    const Curve curves[] = {{5, 0, 1}, {10, 0.2f, 0.8f}, {-4, 0, 1}, {12, 0.9f, 0.1f}};
    std::mt19937 rng(61);
    int differing = 0;
    for (const Curve& c : curves)
        for (int width = 1; width <= 40; ++width) {
            const int rows = 2;
            Plane in = Plane::Random(rows, width, rng, -0.2f, 1.2f), out(rows, width);
            qo::ApplySigmoidalCurveQo(out.data(), in.data(), rows, width, out.stride(), c.beta,
                                      c.lo, c.hi);
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < RoundUp4(width); ++x) {
                    const float expected = StepwiseSigmoid(in.at(r, x), c);
                    if (!SameFloat(out.at(r, x), expected) && ++differing <= 3)
                        ADD_FAILURE() << "beta " << c.beta << " width " << width << " at (" << r
                                      << "," << x << ") in " << in.at(r, x) << ": got "
                                      << out.at(r, x) << " expected " << expected;
                }
        }
    EXPECT_EQ(differing, 0);
}

}  // namespace
