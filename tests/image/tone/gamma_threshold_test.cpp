// Gamma curve, plane-0 extremes, thresholds and range stretching.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "image/image.h"
#include "tests/image/core/block_count.h"

namespace {

using GammaThresholdTest = BlockCountTest;

// A 3-plane image, one row of `values` in every plane (offset by the plane so that a plane
// read from the wrong index shows).
QoImage Row(const std::vector<float>& values, float planeOffset = 0.0f) {
    // The image is one pixel high and as wide as the list. With the default offset of 0 all planes
    // are equal, which lets one list of expected values serve every plane.
    QoImage image(int(values.size()), 1, 3);
    FillImage(image, [&](int p, int x, int) { return values[x] + planeOffset * float(p); });
    return image;
}

// Table-driven check of thresholds, range stretching and gamma on a single row. An operation gets
// both images and uses either src alone, in place, or src as input and dst as output.
TEST_F(GammaThresholdTest, WorkedValues) {
    using Op = std::function<void(QoImage & dst, QoImage & src)>;
    // NaN compares false with both limits of a threshold, so it is expected to come through the
    // two-sided threshold unchanged.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // in and want run in parallel, one entry per pixel. Values outside the stretched range are not
    // clamped: with limits 0.2 and 0.6 an input of 1.0 gives (1.0 - 0.2) / 0.4 = 2.0, and 0.0
    // gives -0.5. With equal limits the divisor would be 0, so only the subtraction of 0.3 is
    // expected. A lower limit above the upper one leaves the pixels as they were.
    const struct {
        const char* name;
        Op run;
        std::vector<float> in, want;
        float tol;  // ln and exp are a few ulps off; the divisions round once
    } cases[] = {
        {"Threshold in place",
         [](QoImage&, QoImage& s) { s.Threshold(0.2f, 0.0f, 0.8f, 1.0f); },
         {0.1f, 0.2f, 0.5f, 0.8f, 0.9f, nan},
         {0.0f, 0.2f, 0.5f, 0.8f, 1.0f, nan},
         0},
        {"Threshold from src",
         [](QoImage& d, QoImage& s) { d.Threshold(s, 0.2f, 0.0f, 0.8f, 1.0f); },
         {0.1f, 0.2f, 0.5f, 0.8f, 0.9f},
         {0.0f, 0.2f, 0.5f, 0.8f, 1.0f},
         0},
        {"Threshold tLT > tGT",
         [](QoImage&, QoImage& s) { s.Threshold(0.8f, 0.0f, 0.2f, 1.0f); },
         {0.1f, 0.5f, 0.9f},
         {0.1f, 0.5f, 0.9f},
         0},
        {"Threshold_I(1)",
         [](QoImage&, QoImage& s) { s.Threshold_I(1.0f); },
         {-0.5f, 0.0f, 0.3f, 1.0f, 1.7f},
         {0.0f, 0.0f, 0.3f, 1.0f, 1.0f},
         0},
        {"Threshold_I(-1)",
         [](QoImage&, QoImage& s) { s.Threshold_I(-1.0f); },
         {-0.5f, 0.0f, 1.7f},
         {-0.5f, 0.0f, 1.7f},
         0},
        {"Threshold_GT",
         [](QoImage& d, QoImage& s) { d.Threshold_GT(s, 0.5f); },
         {0.2f, 0.5f, 0.9f},
         {0.2f, 0.5f, 0.5f},
         0},
        {"Stretch_Range(0.2, 0.6)",
         [](QoImage&, QoImage& s) { s.Stretch_Range(0.2f, 0.6f); },
         {0.2f, 0.4f, 0.6f, 1.0f, 0.0f},
         {0.0f, 0.5f, 1.0f, 2.0f, -0.5f},
         1e-6f},
        {"Stretch_Range(0.3, 0.3)",
         [](QoImage&, QoImage& s) { s.Stretch_Range(0.3f, 0.3f); },
         {0.1f, 0.3f, 0.9f},
         {0.1f - 0.3f, 0.0f, 0.9f - 0.3f},
         0},
        {"ApplyGammaCurve(src, 2)",
         [](QoImage& d, QoImage& s) { d.ApplyGammaCurve(s, 2.0f); },
         {0.5f, 1.0f, 0.0f, 0.1f},
         {0.25f, 1.0f, 0.0f, 0.01f},
         1e-6f},
        {"ApplyGammaCurve(0.5)",
         [](QoImage&, QoImage& s) { s.ApplyGammaCurve(0.5f); },
         {0.25f, 1.0f, 0.0f, 0.81f},
         {0.5f, 1.0f, 0.0f, 0.9f},
         1e-6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoImage src = Row(c.in);
        QoImage dst;
        c.run(dst, src);
        // An in-place case never touches dst, which then still has no planes, and the result is in
        // src. This keeps one checking loop for both kinds of case.
        const QoImage& out = dst.numPlanes ? dst : src;
        ASSERT_EQ(out.numPlanes, 3);
        for (int p = 0; p < 3; ++p)
            for (size_t x = 0; x < c.in.size(); ++x) {
                const float got = *out.At(p, int(x), 0);
                // NaN is unequal to itself, so an equality check would fail even on the right
                // result.
                if (std::isnan(c.want[x])) {
                    EXPECT_TRUE(std::isnan(got)) << p << ":" << x;
                } else if (c.tol == 0) {
                    // A tolerance of 0 demands the exact float. Thresholds either keep a pixel or
                    // store the given limit, so nothing may be rounded on the way.
                    EXPECT_EQ(got, c.want[x]) << p << ":" << x;
                } else {
                    EXPECT_NEAR(got, c.want[x], c.tol) << p << ":" << x;
                }
            }
    }
}

TEST_F(GammaThresholdTest, GammaIsExpOfScaledLogInSinglePrecision) {
    // Pixels spread over several octaves, some planes of a source read through a view with
    // a wider parent's step. The reference runs the same three single-precision steps per
    // pixel with the platform's logarithm and exponential.
    QoImage parent(23, 5, 2);
    // Inside the view below, x runs from 3 to 19 and y from 1 to 4, so the pixels go from 0.013 *
    // 53 = 0.689 to 0.013 * 259 = 3.367. They lie on both sides of 1, where the logarithm changes
    // sign.
    FillImage(parent, [](int p, int x, int y) { return 0.013f * float(1 + x * 7 + y * 31 + p); });
    const QoImage src = parent.ROI(3, 1, 17, 4);
    const float g = 2.2f;
    QoImage dst;
    dst.ApplyGammaCurve(src, g);
    ASSERT_EQ(dst.numPlanes, 2);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 17; ++x) {
                // The intermediate stays in a float between the steps, so each step rounds as it
                // does on an image of floats. A double here would break the exact comparison
                // below.
                float v = *src.At(p, x, y);
                // One pixel is handled as a 1 x 1 region whose step is 4 bytes, the size of one
                // float.
                ippiLn_32f_C1R(&v, 4, &v, 4, IppiSize{1, 1});
                v = v * g;
                ippiExp_32f_C1IR(&v, 4, IppiSize{1, 1});
                // Exact equality ties the method to this sequence of steps; a direct power
                // function could differ in the last bits.
                ASSERT_EQ(*dst.At(p, x, y), v) << p << ":" << x << "," << y;
                // The check above only shows that two runs of the same steps agree. This one ties
                // them to the true power, with a relative tolerance for the rounding of ln and
                // exp.
                EXPECT_NEAR(v, std::pow(double(*src.At(p, x, y)), double(g)), 1e-5 * v + 1e-12);
            }
}

// exp(ln(v)) need not give back v exactly, and ln has no real value for negative input. A gamma of
// 1 therefore has to come out as a plain copy, from a source as well as in place.
TEST_F(GammaThresholdTest, UnitGammaCopiesBitForBit) {
    QoImage src(7, 3, 3);
    FillImage(src, Tag);
    QoImage dst;
    dst.ApplyGammaCurve(src, 1.0f);
    QoImage same(src);
    same.ApplyGammaCurve(1.0f);
    // FillImage serves as a loop over all pixels here. The callback returns the value the pixel
    // already has, so src keeps its contents.
    FillImage(src, [&](int p, int x, int y) {
        EXPECT_EQ(*dst.At(p, x, y), Tag(p, x, y));
        EXPECT_EQ(*same.At(p, x, y), Tag(p, x, y));
        return Tag(p, x, y);
    });
}

// Each operation has a form that reads a source and one that works in place, and both must give
// the same pixels. Two of the cases pass the image as its own source.
TEST_F(GammaThresholdTest, FromSourceEqualsInPlace) {
    // The first value stays negative after the small plane and row offsets, so the gamma case also
    // covers a logarithm that yields NaN.
    const std::vector<float> in = {-0.4f, 0.05f, 0.3f, 0.7f, 0.95f, 1.3f};
    const struct {
        const char* name;
        std::function<void(QoImage& dst, const QoImage& src)> fromSource;
        std::function<void(QoImage& img)> inPlace;
    } cases[] = {
        {"gamma", [](QoImage& d, const QoImage& s) { d.ApplyGammaCurve(s, 0.45f); },
         [](QoImage& i) { i.ApplyGammaCurve(0.45f); }},
        {"threshold", [](QoImage& d, const QoImage& s) { d.Threshold(s, 0.1f, -1, 0.9f, 2); },
         [](QoImage& i) { i.Threshold(0.1f, -1, 0.9f, 2); }},
        {"threshold with the image as source",
         [](QoImage& d, const QoImage& s) { d.Threshold(s, 0.1f, -1, 0.9f, 2); },
         [](QoImage& i) { i.Threshold(i, 0.1f, -1, 0.9f, 2); }},
        {"Threshold_GT with the image as source",
         [](QoImage& d, const QoImage& s) { d.Threshold_GT(s, 0.5f); },
         [](QoImage& i) { i.Threshold_GT(i, 0.5f); }},
    };
    // The source is a view into a wider image, so it is read with its parent's step; the
    // in-place forms run on an owning copy of it, which has a step of its own.
    const int n = int(in.size());
    // The extra 20 columns make the parent's rows longer than those of the view, so that the two
    // steps differ.
    QoImage parent(n + 20, 4, 3);
    FillImage(parent,
              [&](int p, int x, int y) { return in[(x + 2 * y) % n] + 0.01f * float(p + y); });
    const QoImage src = parent.ROI(3, 1, n, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts without planes and has to take its size from src, while img already holds the
        // pixels.
        QoImage out, img(src);
        // With equal steps, reading the source with the wrong one would go unnoticed.
        ASSERT_NE(img.step, src.step);
        c.fromSource(out, src);
        c.inPlace(img);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < src.height; ++y)
                for (int x = 0; x < n; ++x) {
                    const float a = *out.At(p, x, y), b = *img.At(p, x, y);
                    // NaN in the same pixel of both results counts as agreement.
                    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
                        << p << ":" << x << "," << y;
                }
    }
}

// The lower limit 0.8 lies above the upper limit 0.2, so the call is refused. The destination
// already has the size of the source, and its old pixels must survive rather than be replaced by a
// copy of the source.
TEST_F(GammaThresholdTest, RefusedThresholdFromSourceLeavesTheDestination) {
    const QoImage src = Row({0.1f, 0.5f, 0.9f});
    QoImage dst(3, 1, 3);
    FillImage(dst, Tag);
    dst.Threshold(src, 0.8f, 0.0f, 0.2f, 1.0f);
    for (int p = 0; p < 3; ++p)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(*dst.At(p, x, 0), Tag(p, x, 0));
}

TEST_F(GammaThresholdTest, PlaneZeroSetsTheRange) {
    QoImage image(4, 2, 3);
    // Plane 1 holds the extremes of the whole image and is 1.0 in its last column.
    FillImage(image, [](int p, int x, int y) {
        // A ramp over the eight pixels of the plane, from 0.25 at index 0 to 0.75 at index 7.
        if (p == 0) return 0.25f + 0.5f * float(x + 4 * y) / 7.0f;
        if (p == 1) return x == 3 ? 1.0f : (y == 0 ? -5.0f : 9.0f);
        return 0.5f;
    });
    // Both ends of the ramp are exact in binary, so equality is fair. Had plane 1 been included,
    // the results would be -5 and 9.
    EXPECT_EQ(image.Min(), 0.25f);
    EXPECT_EQ(image.Max(), 0.75f);
    // Without arguments the limits come from plane 0, here 0.25 and 0.75, and every plane is
    // mapped by (v - 0.25) / 0.5.
    image.Stretch_Range();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_NEAR(*image.At(0, x, y), float(x + 4 * y) / 7.0f, 1e-6);
            // Plane 2 stays at 0.5 because (0.5 - 0.25) / 0.5 is 0.5 again.
            EXPECT_NEAR(*image.At(2, x, y), 0.5f, 1e-6);
        }
    // The two extremes must land on 0 and 1 exactly, as 0 / 0.5 and 0.5 / 0.5 need no rounding.
    EXPECT_EQ(*image.At(0, 0, 0), 0.0f);
    EXPECT_EQ(*image.At(0, 3, 1), 1.0f);
    // Plane 1 is mapped with the limits of plane 0 and is not clamped: (1.0 - 0.25) / 0.5 = 1.5.
    EXPECT_NEAR(*image.At(1, 3, 0), 1.5f, 1e-6);
}

// Minimum and maximum of plane 0 are both 0.4, so there is no range to divide by. Only 0.4 is
// subtracted, in the other plane too: 2 becomes 1.6.
TEST_F(GammaThresholdTest, ConstantPlaneZeroLeavesTheOffsetOnly) {
    QoImage image(3, 2, 2);
    FillImage(image, [](int p, int x, int) { return p == 0 ? 0.4f : float(x); });
    image.Stretch_Range();
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(*image.At(0, x, 1), 0.0f);
        EXPECT_EQ(*image.At(1, x, 1), float(x) - 0.4f);
    }
}

// On an image without planes some in-place calls do nothing and others throw. A gamma of 1 has
// nothing to compute, whereas a gamma of 2 reports NO_MEMORY_ERROR.
TEST_F(GammaThresholdTest, ImagesWithoutPlanes) {
    QoImage empty;
    empty.ApplyGammaCurve(1.0f);
    empty.Threshold(0, 0, 1, 1);
    empty.Threshold_I(1.0f);
    empty.Stretch_Range(0.0f, 2.0f);
    EXPECT_EQ(empty.numPlanes, 0);
    EXPECT_THROW(empty.ApplyGammaCurve(2.0f), NO_MEMORY_ERROR);
    EXPECT_EQ(empty.numPlanes, 0);
    // Plane 0 is what these measure, and there is none.
    EXPECT_THROW(empty.Min(), std::invalid_argument);
    EXPECT_THROW(empty.Max(), std::invalid_argument);
    // The form with explicit limits passed above; this one has to measure plane 0 first and so
    // fails as Min and Max do.
    EXPECT_THROW(empty.Stretch_Range(), std::invalid_argument);
    QoImage dst;
    EXPECT_THROW(dst.ApplyGammaCurve(empty, 2.0f), NO_MEMORY_ERROR);
    // Even a unit gamma throws here, unlike in place, because the copy needs planes in the source.
    EXPECT_THROW(dst.ApplyGammaCurve(empty, 1.0f), NO_MEMORY_ERROR);
    EXPECT_THROW(dst.Threshold(empty, 0, 0, 1, 1), NO_MEMORY_ERROR);
    EXPECT_THROW(dst.Threshold_GT(empty, 1), NO_MEMORY_ERROR);
    // None of the failed calls may leave a half-built destination behind.
    EXPECT_EQ(dst.numPlanes, 0);
}

}  // namespace
