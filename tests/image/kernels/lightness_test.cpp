// CIE lightness of three planes against a double-precision L* reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>

#include "image/kernels/kernels.h"
#include "test_planes.h"

using namespace kernel_test;

namespace {

double DecodeSrgb(double c) { return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// L*/100 of the luminance of (r, g, b), with the D65 Y row for white point 1 and the
// D50-adapted one otherwise.
double LightnessRef(double r, double g, double b, int linearize, int whitePoint) {
    if (linearize == 1) {
        r = DecodeSrgb(r);
        g = DecodeSrgb(g);
        b = DecodeSrgb(b);
    }
    const double y = whitePoint == 1 ? 0.212672904 * r + 0.715152204 * g + 0.0721750036 * b
                                     : 0.222504497 * r + 0.716878593 * g + 0.0606168993 * b;
    return (y > 0.008856 ? 116 * std::cbrt(y) - 16 : 903.3 * y) / 100;
}

// Tolerance: the vector power (a few ulp), the float constants and weights, and the
// Newton cube root (about an ulp) give a relative error of a few 1e-7 in Y^(1/3); with
// the factor 1.16 and the final roundings that stays below 1e-6 absolute plus 1e-6
// relative.
constexpr double kAbs = 1e-6, kRel = 1e-6;

void RunAndCompare(Plane& r, Plane& g, Plane& b, int rows, int width, int linearize,
                   int whitePoint) {
    Plane out(rows, width);
    qo::ExtractLChannelQo(out.data(), r.data(), g.data(), b.data(), rows, width, out.stride(),
                          linearize, whitePoint);
    const int upTo = RoundUp4(width);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < upTo; ++x) {
            const double expected =
                LightnessRef(r.at(y, x), g.at(y, x), b.at(y, x), linearize, whitePoint);
            ASSERT_TRUE(Near(out.at(y, x), expected, kAbs, kRel))
                << "linearize " << linearize << " white " << whitePoint << " width " << width
                << " at (" << y << "," << x << ") rgb " << r.at(y, x) << " " << g.at(y, x) << " "
                << b.at(y, x) << ": got " << out.at(y, x) << " expected " << expected;
        }
    ASSERT_TRUE(out.GuardsIntact(upTo)) << "width " << width;
}

TEST(ExtractLChannel, MatchesReferenceForBothWhitePointsAndDecodings) {
    std::mt19937 rng(23);
    for (int linearize : {0, 1, 2})
        for (int whitePoint : {1, 2, 0})
            for (int width = 1; width <= 40; ++width) {
                const int rows = 3;
                Plane r = Plane::Random(rows, width, rng, 0.0f, 1.0f),
                      g = Plane::Random(rows, width, rng, 0.0f, 1.0f),
                      b = Plane::Random(rows, width, rng, 0.0f, 1.0f);
                RunAndCompare(r, g, b, rows, width, linearize, whitePoint);
            }
}

// Grey inputs spanning many binades exercise the exponent-bit estimate of the cube
// root, from just above the linear segment to values far above 1 (nothing is clamped),
// and the linear segment down to zero, negatives and denormals.
TEST(ExtractLChannel, CubeRootAcrossBinades) {
    const float values[] = {0.0f,  1e-40f, -0.5f, 1e-6f,  0.008f,  0.00886f, 0.01f,
                            0.03f, 0.1f,   0.2f,  0.5f,   0.7071f, 0.99f,    1.0f,
                            1.5f,  3.0f,   10.0f, 123.0f, 4096.0f, 1e6f};
    const int width = static_cast<int>(sizeof values / sizeof values[0]);
    Plane grey(1, width);
    for (int x = 0; x < RoundUp4(width); ++x) grey.at(0, x) = values[x % width];
    for (int whitePoint : {1, 2}) RunAndCompare(grey, grey, grey, 1, width, 0, whitePoint);
}

// Without decoding, every step of the kernel is a fixed sequence of single-precision
// operations, so its bits are reproducible: this reference takes the same steps one
// rounding at a time (luminance sums left to right; cube-root estimate from the exponent
// bits; five Newton steps x*(4/3) - ((x*x)*(x*x))*(|Y|*(1/3)); a sixth
// x + (x - (|Y|*(x*x))*(x*x))*(1/3); then (x*x)*Y, 116f - 16 or 903.3Y, times 0.01).
float StepwiseLightness(float r, float g, float b, int whitePoint) {
    const float w0 = whitePoint == 1 ? 0.212672904f : 0.222504497f;
    const float w1 = whitePoint == 1 ? 0.715152204f : 0.716878593f;
    const float w2 = whitePoint == 1 ? 0.0721750036f : 0.0606168993f;
    const float y = (r * w0 + g * w1) + b * w2;
    const float a = std::fabs(y);
    std::uint32_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const std::uint32_t estimate = 0x54800000u - (bits >> 23) * 0x2AAAAAu;
    float x;
    std::memcpy(&x, &estimate, sizeof x);
    const float third = 1.0f / 3.0f;
    for (int i = 0; i < 5; ++i) x = x * (4.0f / 3.0f) - (x * x) * (x * x) * (a * third);
    x = x + (x - a * (x * x) * (x * x)) * third;
    const float f = (x * x) * y;
    const float l = 0.008856f < y ? 116.0f * f - 16.0f : 903.3f * y;
    return l * 0.01f;
}

TEST(ExtractLChannel, LinearInputsFollowTheStatedRoundingOrder) {
    std::mt19937 rng(41);
    const int rows = 4, width = 37;
    for (int whitePoint : {1, 2}) {
        Plane r = Plane::Random(rows, width, rng, 0.0f, 2.0f),
              g = Plane::Random(rows, width, rng, 0.0f, 2.0f),
              b = Plane::Random(rows, width, rng, 0.0f, 2.0f), out(rows, width);
        qo::ExtractLChannelQo(out.data(), r.data(), g.data(), b.data(), rows, width, out.stride(),
                              0, whitePoint);
        int differing = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < RoundUp4(width); ++x) {
                const float expected =
                    StepwiseLightness(r.at(y, x), g.at(y, x), b.at(y, x), whitePoint);
                const float got = out.at(y, x);
                if (std::memcmp(&got, &expected, sizeof got) != 0 && ++differing <= 3)
                    ADD_FAILURE() << "white " << whitePoint << " at (" << y << "," << x << ") rgb "
                                  << r.at(y, x) << " " << g.at(y, x) << " " << b.at(y, x)
                                  << std::setprecision(9) << ": got " << got << " expected "
                                  << expected;
            }
        EXPECT_EQ(differing, 0) << "white " << whitePoint;
    }
}

TEST(ExtractLChannel, KnownValues) {
    struct Case {
        int linearize, whitePoint;
        float grey;
        double expected;
    };
    const Case cases[] = {
        {0, 1, 1.0f, 1.0},        {0, 1, 0.0f, 0.0},
        {0, 1, 0.008f, 0.072264},  // linear segment: 903.3 * 0.008 / 100
        {1, 2, 0.04f, 0.0279659},  // below 0.04045: c / 12.92, linear L*
        {1, 2, 0.05f, 0.0355533},  // power segment (0.0349574 if it were linear)
    };
    for (const Case& c : cases) {
        Plane grey(1, 5);
        grey.FillValue(c.grey);
        Plane out(1, 5);
        qo::ExtractLChannelQo(out.data(), grey.data(), grey.data(), grey.data(), 1, 5, out.stride(),
                              c.linearize, c.whitePoint);
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(out.at(0, x), c.expected, 2e-6)  // the expected values have 6 digits
                << "grey " << c.grey << " linearize " << c.linearize << " at x " << x;
    }
}

TEST(ExtractLChannel, OneAndManyThreadsAgreeAndZeroCountsWriteNothing) {
    std::mt19937 rng(29);
    Plane r = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1),
          g = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1),
          b = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1);
    CheckTeamsAndEmptyCounts("lightness", [&](float* out, int rows, int width, int stride) {
        qo::ExtractLChannelQo(out, r.data(), g.data(), b.data(), rows, width, stride, 1, 2);
    });
}

}  // namespace
