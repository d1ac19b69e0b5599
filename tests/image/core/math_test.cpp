// Element-wise functions of QoImage, the table lookup, and the inert four-argument lookup.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "tests/image/core/block_count.h"

namespace {

using MathTest = BlockCountTest;

float Positive(int p, int x, int y) {
    // The smallest value is 0.05, at the origin of plane 0, so the square root and the logarithm
    // stay defined and finite.
    return 0.05f + 0.37f * float(x) + 1.1f * float(y) + float(p);
}
float Signed(int p, int x, int y) {
    // Over the 9 x 4 x 2 image this runs from about -1.75 to 2.2, so there are values on both
    // sides of zero and of both thresholds, 0 and 0.5.
    return 0.3f * float(x) - 0.45f * float(y) + 0.2f * float(p) - 0.4f;
}

TEST_F(MathTest, FunctionsMatchTheFormula) {
    // Square root, absolute value and the threshold are exact; the exponential and the
    // logarithm may be a few float ulps off the correctly rounded value.
    const double ulps = 4 * std::numeric_limits<float>::epsilon();
    const struct {
        const char* name;
        float (*fill)(int, int, int);
        // Hides whether a form works in place or reads from a second image, so that one loop can
        // check both. dst arrives empty.
        std::function<void(QoImage& dst, const QoImage& src)> run;
        std::function<double(double)> f;
        // Zero selects exact equality in the loop below; any other value is a relative tolerance.
        double relTol;
    } cases[] = {
        {"Sqrt()", Positive,
         [](QoImage& d, const QoImage& s) {
             // The in-place form has no source argument, so the empty destination must receive its
             // pixels first. Without this step Sqrt would meet an empty image and throw.
             d = s;
             d.Sqrt();
         },
         [](double v) { return std::sqrt(v); }, 0},
        {"Sqrt(src)", Positive, [](QoImage& d, const QoImage& s) { d.Sqrt(s); },
         [](double v) { return std::sqrt(v); }, 0},
        {"Exp()", Signed,
         [](QoImage& d, const QoImage& s) {
             d = s;
             d.Exp();
         },
         [](double v) { return std::exp(v); }, ulps},
        {"Log()", Positive,
         [](QoImage& d, const QoImage& s) {
             d = s;
             d.Log();
         },
         [](double v) { return std::log(v); }, ulps},
        {"Log(src)", Positive, [](QoImage& d, const QoImage& s) { d.Log(s); },
         [](double v) { return std::log(v); }, ulps},
        {"Abs()", Signed,
         [](QoImage& d, const QoImage& s) {
             d = s;
             d.Abs();
         },
         [](double v) { return std::fabs(v); }, 0},
        {"Abs(src)", Signed, [](QoImage& d, const QoImage& s) { d.Abs(s); },
         [](double v) { return std::fabs(v); }, 0},
        {"Threshold_LT(0)", Signed, [](QoImage& d, const QoImage& s) { d.Threshold_LT(s, 0.0f); },
         [](double v) { return v < 0 ? 0.0 : v; }, 0},
        {"Threshold_LT(0.5)", Signed, [](QoImage& d, const QoImage& s) { d.Threshold_LT(s, 0.5f); },
         [](double v) { return v < 0.5 ? 0.5 : v; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoImage src(9, 4, 2);
        FillImage(src, c.fill);
        QoImage dst;
        c.run(dst, src);
        ASSERT_EQ(dst.numPlanes, 2);
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 9; ++x) {
                    // The input is computed again from the fill function and not read back from
                    // src, so the reference does not depend on what the call did to src.
                    const double want = c.f(c.fill(p, x, y));
                    const float got = *dst.At(p, x, y);
                    if (c.relTol == 0) {
                        ASSERT_EQ(got, float(want)) << p << ":" << x << "," << y;
                    } else {
                        // The small absolute term keeps the tolerance above zero where the
                        // expected value is 0, as for the logarithm of 1.
                        ASSERT_NEAR(got, want, c.relTol * std::fabs(want) + 1e-37)
                            << p << ":" << x << "," << y;
                    }
                }
    }
}

TEST_F(MathTest, InPlaceFormsOnAnEmptyImage) {
    QoImage empty;
    // On an empty image Sqrt throws, while the Exp, Log and Abs calls that follow must return
    // quietly and leave it empty.
    EXPECT_THROW(empty.Sqrt(), NO_MEMORY_ERROR);
    EXPECT_EQ(empty.numPlanes, 0);
    empty.Exp();
    empty.Log();
    empty.Abs();
    EXPECT_EQ(empty.numPlanes, 0);
    QoImage target;
    EXPECT_THROW(target.Threshold_LT(empty, 0.0f), NO_MEMORY_ERROR);
}

// Table of 256 entries with lut[i] = 1000 + i, so the entry read is visible.
std::vector<float> Table(int n) {
    // n is the last index, not the number of entries, so Table(255) holds 256 values.
    std::vector<float> lut(n + 1);
    for (int i = 0; i <= n; ++i) lut[i] = 1000.0f + float(i);
    return lut;
}

TEST_F(MathTest, ApplyLutLooksUpPlaneZeroAndScalesTheOthers) {
    std::vector<float> lut = Table(255);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected entries inside 0..1 fit rounding to the nearest index after scaling by 254.999:
    // 0.5 gives 127.4995 and entry 127, 0.25 gives about 63.75 and entry 64, and 1 gives entry
    // 255. Cutting off the fraction would give 63 and 254 for the last two.
    const struct {
        float in;
        float want;
    } cases[] = {
        {0.0f, 1000},
        {0.5f, 1127},
        {1.0f, 1255},
        {0.25f, 1064},
        // Outside 0..1 the index is held inside the table; NaN reads entry 0.
        {-0.5f, 1000},
        {-1e30f, 1000},
        {1.5f, 1255},
        {1e30f, 1255},
        {nan, 1000},
    };
    // One column per case, so a new row in the table widens the image by itself.
    const int count = int(sizeof cases / sizeof cases[0]);
    QoImage image(count, 1, 3);
    // Plane 0 carries the inputs under test. The other planes hold 0.5 throughout, which makes a
    // lookup there easy to tell from scaling.
    for (int x = 0; x < count; ++x)
        for (int p = 0; p < 3; ++p) *image.At(p, x, 0) = p == 0 ? cases[x].in : 0.5f;
    // The second argument is the last index of the table, one less than its length.
    image.Apply_Lut(lut.data(), 255);
    const float s = float(255 - 0.001);
    for (int x = 0; x < count; ++x) {
        EXPECT_EQ(*image.At(0, x, 0), cases[x].want) << "value " << cases[x].in;
        // These planes are multiplied and not looked up: 0.5 becomes about 127.4995, whereas a
        // lookup would give 1127.
        EXPECT_EQ(*image.At(1, x, 0), 0.5f * s);
        EXPECT_EQ(*image.At(2, x, 0), 0.5f * s);
    }
}

TEST_F(MathTest, InertApplyLutChangesNothing) {
    QoImage image(4, 3, 2), other(4, 3, 2);
    FillImage(image, Signed);
    FillImage(other, Positive);
    // The table has 8 entries for a last index of 7, and values has 12, one for each pixel of a 4
    // x 3 plane.
    std::vector<float> lut = Table(7), values(12, 3.0f);
    // Copied before the call to serve as the reference for both images, since the call could in
    // principle write to either.
    const QoImage imageBefore(image), otherBefore(other);
    image.ApplyLut(other, lut.data(), values.data(), 7);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                ASSERT_EQ(*image.At(p, x, y), *imageBefore.At(p, x, y));
                ASSERT_EQ(*other.At(p, x, y), *otherBefore.At(p, x, y));
            }
    // The two arrays are passed as writable pointers, so they are checked as well; the table is
    // compared with a freshly built one.
    EXPECT_EQ(lut, Table(7));
    EXPECT_EQ(values, std::vector<float>(12, 3.0f));
}

}  // namespace
