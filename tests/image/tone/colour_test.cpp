// Colour twist, weighted gray and CIE lightness planes.
#include <cmath>
#include <stdexcept>

#include "image/image.h"
#include "tests/image/core/block_count.h"

namespace {

using ColourTest = BlockCountTest;

// Steps of 0.07 per column, 0.13 per row and -0.3 per plane make a read from a neighbouring pixel
// or the wrong plane change the value. The range leaves 0 to 1 on both sides: plane 2 starts at
// -0.5 in the corner.
float Colour(int p, int x, int y) {
    return 0.1f + 0.07f * float(x) + 0.13f * float(y) - 0.3f * float(p);
}

TEST_F(ColourTest, TwistAppliesTheAffineMatrix) {
    // Row c makes output plane c: columns 0 to 2 weigh the source planes and column 3 is the
    // offset.
    const float m[3][4] = {
        {0.5f, -1.25f, 2.0f, 0.1f}, {1.5f, 0.25f, -0.75f, -0.2f}, {-0.5f, 0.75f, 0.125f, 0.3f}};
    // The source is a view with its wider parent's step; the destination a fresh block.
    QoImage parent(21, 6, 3);
    FillImage(parent, Colour);
    const QoImage src = parent.ROI(2, 1, 9, 4);
    QoImage dst;
    dst.Color_Twist(src, m);
    ASSERT_EQ(dst.numPlanes, 3);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x) {
                // The reference starts from the offset and sums in double, so the tolerance has to
                // cover only the method's float rounding. At view pixel (0, 0), parent pixel (2,
                // 1), the inputs are 0.37, 0.07 and -0.23, and plane 0 wants 0.1 + 0.185 - 0.0875
                // - 0.46 = -0.2625; a clamp at 0 would fail here.
                double want = m[c][3];
                for (int k = 0; k < 3; ++k) want += double(m[c][k]) * *src.At(k, x, y);
                ASSERT_NEAR(*dst.At(c, x, y), want, 1e-6) << c << ":" << x << "," << y;
            }
}

TEST_F(ColourTest, TwistWorkedMatrices) {
    const struct {
        const char* name;
        float m[3][4];
        float in[3], want[3];
    } cases[] = {
        {"identity",
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
         {0.2f, -0.7f, 1.3f},
         {0.2f, -0.7f, 1.3f}},
        {"offset on plane 0",
         {{1, 0, 0, 0.1f}, {0, 1, 0, 0}, {0, 0, 1, 0}},
         {0.2f, 0.4f, 0.6f},
         {0.3f, 0.4f, 0.6f}},
        {"YUV to RGB",
         {{1, -0.0009f, 1.4017f, 0}, {1, -0.3437f, -0.7142f, 0}, {1, 1.7722f, 0.001f, 0}},
         {0.5f, 0.0f, 0.0f},
         {0.5f, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoImage image(5, 2, 3);
        FillImage(image, [&](int p, int, int) { return c.in[p]; });
        // Source and destination are the same image, and every output plane depends on all three
        // inputs. A plane stored before the others have been computed would feed its new value
        // into them.
        image.Color_Twist(image, c.m);
        QoImage inPlace(5, 2, 3);
        FillImage(inPlace, [&](int p, int, int) { return c.in[p]; });
        inPlace.Color_Twist(c.m);
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(*image.At(p, 4, 1), c.want[p], 1e-6) << p;
            EXPECT_EQ(*inPlace.At(p, 4, 1), *image.At(p, 4, 1)) << p;
        }
    }
}

TEST_F(ColourTest, TwistGrowsASmallerDestination) {
    // A cyclic shift of the planes: output c takes source plane (c + 1) % 3. Factors of 0 and 1
    // add no rounding, so the results can be compared exactly.
    const float m[3][4] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}};
    QoImage src(6, 3, 3);
    FillImage(src, Colour);
    QoImage dst(6, 3, 1);
    // Kept to show that growing from one plane to three adds planes beside the existing block
    // instead of replacing it.
    float* const plane0 = dst.planes[0];
    dst.Color_Twist(src, m);
    ASSERT_EQ(dst.numPlanes, 3);
    EXPECT_EQ(dst.planes[0], plane0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(*dst.At(c, x, y), Colour((c + 1) % 3, x, y));
}

// The destination's size governs: a view smaller than the source gets the twist of the
// source's corner, and its parent's pixels around it stay as they were.
TEST_F(ColourTest, TwistCoversTheDestinationsSize) {
    const float m[3][4] = {{0, 1, 0, 0.5f}, {0, 0, 1, 0.5f}, {1, 0, 0, 0.5f}};
    QoImage src(9, 6, 3);
    FillImage(src, Colour);
    QoImage parent(12, 8, 3);
    FillImage(parent, Tag);
    // The view shares the parent's pixels, so the result and any write outside the view are both
    // read back through the parent.
    QoImage dst = parent.ROI(2, 1, 5, 4);
    dst.Color_Twist(src, m);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                // The view covers columns 2 to 6 and rows 1 to 4. Parent pixel (2, 1) pairs with
                // source pixel (0, 0), where plane 0 wants Colour(1, 0, 0) + 0.5 = 0.3.
                const bool inside = x >= 2 && x < 7 && y >= 1 && y < 5;
                const float want = inside ? Colour((c + 1) % 3, x - 2, y - 1) + 0.5f : Tag(c, x, y);
                ASSERT_EQ(*parent.At(c, x, y), want) << c << ":" << x << "," << y;
            }
}

TEST_F(ColourTest, TwistLeavesPlanesFromThreeOn) {
    const float m[3][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}};
    QoImage src(4, 2, 4);
    FillImage(src, Colour);
    QoImage dst(4, 2, 4);
    FillImage(dst, Tag);
    dst.Color_Twist(src, m);
    // An empty destination takes the source's plane count, four, although the twist computes only
    // three of them.
    QoImage fresh;
    fresh.Color_Twist(src, m);
    EXPECT_EQ(fresh.numPlanes, 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(*dst.At(3, x, y), Tag(3, x, y));
            // Doubling is exact in binary floating point, so no tolerance is needed.
            EXPECT_EQ(*dst.At(2, x, y), 2 * Colour(2, x, y));
        }
}

TEST_F(ColourTest, GrayIsTheWeightedSumInItsOrder) {
    QoImage src(11, 3, 3);
    FillImage(src, Colour);
    float w[3] = {0.299f, 0.587f, 0.114f};
    QoImage byValues, byArray;
    byValues.ColorToGraySSE(src, w[0], w[1], w[2]);
    byArray.ColorToGraySSE(src, w);
    ASSERT_EQ(byValues.numPlanes, 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x) {
            // The grouping matters: red and green are added first, then blue, each step in float.
            // Another order, or a fused multiply-add, may round the last bit differently and break
            // the exact comparison.
            const float want =
                (*src.At(0, x, y) * w[0] + *src.At(1, x, y) * w[1]) + *src.At(2, x, y) * w[2];
            ASSERT_EQ(*byValues.At(0, x, y), want) << x << "," << y;
            ASSERT_EQ(*byArray.At(0, x, y), want) << x << "," << y;
        }
    // A source of (1, 0, 0) and (1, 1, 1): the red weight, and the weights' sum.
    QoImage rgb(2, 1, 3);
    FillImage(rgb, [](int p, int x, int) { return x == 1 || p == 0 ? 1.0f : 0.0f; });
    QoImage gray;
    gray.ColorToGraySSE(rgb, 0.299f, 0.587f, 0.114f);
    // The other two products are zero, so the weight comes through unrounded; the sum of three
    // weights below does round and needs a tolerance.
    EXPECT_EQ(*gray.At(0, 0, 0), 0.299f);
    EXPECT_NEAR(*gray.At(0, 1, 0), 1.0f, 1e-6);
}

TEST_F(ColourTest, GrayAndLightnessWritePlaneZeroOnly) {
    QoImage src(5, 2, 3);
    FillImage(src, [](int p, int x, int y) { return 0.1f * float(1 + p + x + y); });
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which ? "lightness" : "gray");
        QoImage dst(5, 2, 3);
        FillImage(dst, Tag);
        // A copy of the source that serves as both input and output: its plane 0 must match the
        // separate destination's, and its planes 1 and 2 must still hold the source.
        QoImage self(src);
        if (which) {
            dst.ConvertRgbToLSSE(src);
            self.ConvertRgbToLSSE(self);
        } else {
            dst.ColorToGraySSE(src, 0.2f, 0.3f, 0.5f);
            self.ColorToGraySSE(self, 0.2f, 0.3f, 0.5f);
        }
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(*self.At(0, x, y), *dst.At(0, x, y));
                // Shows that plane 0 was really written and does not just keep its fill.
                EXPECT_NE(*dst.At(0, x, y), Tag(0, x, y));
                for (int p = 1; p < 3; ++p) {
                    EXPECT_EQ(*dst.At(p, x, y), Tag(p, x, y));
                    EXPECT_EQ(*self.At(p, x, y), *src.At(p, x, y));
                }
            }
    }
}

// sRGB-encoded R, G, B to CIE L*/100 with the kernel's weights, in double precision.
double LightnessReference(double r, double g, double b) {
    // Codes up to 0.04045 lie on the linear segment, the rest on the power curve: 0.02 decodes to
    // 0.02 / 12.92 = 0.001548.
    auto decode = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double y = 0.222504497 * decode(r) + 0.716878593 * decode(g) + 0.0606168993 * decode(b);
    // The cube root applies above 0.008856 and a straight line below it; both give about 8 at the
    // joint. Gray 0.02 takes the line: 903.3 * 0.001548 / 100 = 0.01398, as in the table below.
    return (y > 0.008856 ? 116.0 * std::cbrt(y) - 16.0 : 903.3 * y) / 100.0;
}

TEST_F(ColourTest, LightnessWorkedValues) {
    // A want of -1 means that no worked value is given and only the reference is checked. The
    // marker is negative because 0 is a real result, that of black.
    const struct {
        float r, g, b, want;
    } cases[] = {
        {1, 1, 1, 1.0f},
        {0, 0, 0, 0.0f},
        {0.5f, 0.5f, 0.5f, 0.5339f},
        {1, 0, 0, 0.5429f},
        {0, 1, 0, 0.8782f},
        {0, 0, 1, 0.2957f},
        {0.02f, 0.02f, 0.02f, 0.01398f},
        {0.3f, 0.6f, 0.1f, -1},
        {0.9f, 0.05f, 0.7f, -1},
    };
    const int count = int(sizeof(cases) / sizeof(cases[0]));
    QoImage src(count, 1, 3);
    FillImage(src, [&](int p, int x, int) {
        return p == 0 ? cases[x].r : p == 1 ? cases[x].g : cases[x].b;
    });
    QoImage l;
    l.ConvertRgbToLSSE(src);
    ASSERT_EQ(l.numPlanes, 1);
    for (int i = 0; i < count; ++i) {
        const float got = *l.At(0, i, 0);
        // The kernel's power function is an approximation of a few float ulps.
        EXPECT_NEAR(got, LightnessReference(cases[i].r, cases[i].g, cases[i].b), 2e-6) << i;
        if (cases[i].want >= 0) {
            // Looser than the reference check because the table's values are rounded to a few
            // decimals.
            EXPECT_NEAR(got, cases[i].want, 1e-4) << i;
        }
    }
}

TEST_F(ColourTest, TooFewColourPlanesAreRefused) {
    const float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // The two kinds of refusal: an image with planes, but fewer than three, gives
    // invalid_argument, while one without any gives NO_MEMORY_ERROR.
    QoImage two(3, 2, 2), empty;
    FillImage(two, Tag);
    QoImage dst;
    EXPECT_THROW(dst.Color_Twist(two, m), std::invalid_argument);
    EXPECT_THROW(two.Color_Twist(m), std::invalid_argument);
    EXPECT_THROW(dst.ColorToGraySSE(two, 1, 1, 1), std::invalid_argument);
    EXPECT_THROW(dst.ConvertRgbToLSSE(two), std::invalid_argument);
    // The refusal has to come before the destination is allocated, so a failed call leaves it
    // empty.
    EXPECT_EQ(dst.numPlanes, 0);
    EXPECT_THROW(dst.Color_Twist(empty, m), NO_MEMORY_ERROR);
    EXPECT_THROW(empty.Color_Twist(m), NO_MEMORY_ERROR);
    EXPECT_THROW(dst.ColorToGraySSE(empty, 1, 1, 1), NO_MEMORY_ERROR);
    EXPECT_THROW(dst.ConvertRgbToLSSE(empty), NO_MEMORY_ERROR);
    EXPECT_EQ(dst.numPlanes, 0);
    // The refused in-place twist must not have changed the image it was called on.
    for (int p = 0; p < 2; ++p)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(*two.At(p, x, 1), Tag(p, x, 1));
}

}  // namespace
