// RGB <-> CIE L*a*b* through the packed temporary.
#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "image/image.h"
#include "tests/image/core/block_count.h"

namespace {

using LabTest = BlockCountTest;

// Linear RGB with the BT.709 primaries to XYZ, and the D65 white.
const double kToXyz[3][3] = {
    {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};
// These are the sums of the first and third matrix rows, and the second row sums to 1. RGB white
// (1, 1, 1) therefore gives ratios of exactly 1 for X, Y and Z, hence L = 100 and a = b = 0.
const double kXn = 0.950456, kZn = 1.088754;

// Cube root with a straight segment near zero, where the root would be too steep. The two parts
// meet at about 0.2069 for t = 0.008856, and F(0) is 16 / 116.
double F(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

// X/Xn, Y/Yn and Z/Zn all above the linear segment of f: the cubes of the way back then undo
// the cube roots of the way there.
bool AllAboveLinearSegment(const double rgb[3]) {
    const double white[3] = {kXn, 1.0, kZn};
    for (int i = 0; i < 3; ++i)
        if (!((kToXyz[i][0] * rgb[0] + kToXyz[i][1] * rgb[1] + kToXyz[i][2] * rgb[2]) / white[i] >
              0.008856))
            return false;
    return true;
}

// Forward reference in double: matrix first, then the lightness from Y and the two colour axes
// from differences of F.
void LabRef(const double rgb[3], double lab[3]) {
    double xyz[3];
    for (int i = 0; i < 3; ++i)
        xyz[i] = kToXyz[i][0] * rgb[0] + kToXyz[i][1] * rgb[1] + kToXyz[i][2] * rgb[2];
    // Y needs no division by the white, whose Y is 1.
    const double y = xyz[1];
    // Both branches give about 8 at the threshold: 903.3 * 0.008856 = 8.0.
    lab[0] = y > 0.008856 ? 116.0 * std::cbrt(y) - 16.0 : 903.3 * y;
    // A grey has X / Xn = Y = Z / Zn, so both differences vanish and a and b are 0.
    lab[1] = 500.0 * (F(xyz[0] / kXn) - F(y));
    lab[2] = 200.0 * (F(y) - F(xyz[2] / kZn));
}

// The back conversion: the cubes, then the inverse of the matrix, inverted here in double.
void RgbRef(const double lab[3], double rgb[3]) {
    // Undoes L = 116 * cbrt(y) - 16. There is no branch for the straight segment, so dark colours
    // do not return to their start.
    const double p = (lab[0] + 16.0) / 116.0;
    const double fx = p + lab[1] / 500.0, fz = p - lab[2] / 200.0;
    const double xyz[3] = {kXn * fx * fx * fx, p * p * p, kZn * fz * fz * fz};
    const auto& m = kToXyz;
    // Determinant by expansion along the first row.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The cyclic indices pick the 2 x 2 minor with its sign already in place, and rows
            // taken from j with columns from i give the transpose the inverse needs. For i = 0, j
            // = 1 the entry is m[2][1] * m[0][2] - m[2][2] * m[0][1], the negated minor.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
        }
    for (int i = 0; i < 3; ++i)
        rgb[i] = inv[i][0] * xyz[0] + inv[i][1] * xyz[1] + inv[i][2] * xyz[2];
}

// A pixel per colour, the colours in planes 0-2.
QoImage Pixels(const std::vector<std::array<float, 3>>& colours, int planes = 3) {
    QoImage image(int(colours.size()), 1, planes);
    // Planes past the third get tag values, so a test can tell whether a conversion touched them.
    FillImage(image, [&](int p, int x, int) { return p < 3 ? colours[x][p] : Tag(p, x, 0); });
    return image;
}

// 64 reproducible colours. The factors 37 and 11 are odd, so modulo 64 each channel takes every
// level from 0 to 63 once, but in a different order. Colour 1 is (37, 16, 1) / 63.
std::vector<std::array<float, 3>> SomeColours() {
    std::vector<std::array<float, 3>> c;
    for (int i = 0; i < 64; ++i)
        c.push_back(
            {float((i * 37) % 64) / 63.0f, float((i * 11 + 5) % 64) / 63.0f, float(i) / 63.0f});
    return c;
}

TEST_F(LabTest, ForwardAndBackMatchTheFormulas) {
    const auto colours = SomeColours();
    const QoImage rgb = Pixels(colours);
    QoImage lab;
    lab.Convert_RGB_to_LAB(rgb);
    QoImage back;
    back.Convert_LAB_To_RGB(lab);
    for (int x = 0; x < int(colours.size()); ++x) {
        SCOPED_TRACE(x);
        const double in[3] = {colours[x][0], colours[x][1], colours[x][2]};
        double want[3];
        LabRef(in, want);
        // Float cube roots and the 500 and 200 scales: a few ulps of f, times 500.
        EXPECT_NEAR(*lab.At(0, x, 0), want[0], 2e-4);
        EXPECT_NEAR(*lab.At(1, x, 0), want[1], 1e-3);
        EXPECT_NEAR(*lab.At(2, x, 0), want[2], 1e-3);
        const double labIn[3] = {*lab.At(0, x, 0), *lab.At(1, x, 0), *lab.At(2, x, 0)};
        double rgbWant[3];
        RgbRef(labIn, rgbWant);
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(*back.At(p, x, 0), rgbWant[p], 2e-6) << p;
        // Above the linear segment the way back undoes the way there.
        if (AllAboveLinearSegment(in)) {
            for (int p = 0; p < 3; ++p) EXPECT_NEAR(*back.At(p, x, 0), in[p], 2e-5) << p;
        }
    }
}

// Black has a tolerance of 0: L is 903.3 * 0, and a and b are differences of equal numbers.
TEST_F(LabTest, WorkedValues) {
    const struct {
        std::array<float, 3> rgb;
        double l, a, b, tol;
    } cases[] = {
        {{0, 0, 0}, 0, 0, 0, 0},
        {{1, 1, 1}, 100, 0, 0, 1e-3},
        {{0.5f, 0.5f, 0.5f}, 76.07, 0, 0, 1e-2},
        {{1, 0, 0}, 53.24, 80.09, 67.20, 1e-2},
    };
    std::vector<std::array<float, 3>> colours;
    for (const auto& c : cases) colours.push_back(c.rgb);
    QoImage lab;
    lab.Convert_RGB_to_LAB(Pixels(colours));
    for (int x = 0; x < int(colours.size()); ++x) {
        const auto& c = cases[x];
        EXPECT_NEAR(*lab.At(0, x, 0), c.l, c.tol) << x;
        EXPECT_NEAR(*lab.At(1, x, 0), c.a, c.tol) << x;
        EXPECT_NEAR(*lab.At(2, x, 0), c.b, c.tol) << x;
    }
    // Black in Lab does not come back to black: the way back has no linear segment.
    QoImage black = Pixels({{0, 0, 0}, {50, 100, -100}});
    black.Convert_LAB_To_RGB();
    // Lab (0, 0, 0) gives 16 / 116 for all three roots. Each of X, Y and Z is then the white times
    // the cube, about 0.00262, which the inverse matrix turns into that same value in every
    // channel.
    const double dark = std::pow(16.0 / 116.0, 3.0);
    for (int p = 0; p < 3; ++p) EXPECT_NEAR(*black.At(p, 0, 0), dark, 1e-6) << p;
    // Far outside the gamut, unclamped.
    const double outside[3] = {50, 100, -100};
    double want[3];
    RgbRef(outside, want);
    for (int p = 0; p < 3; ++p) EXPECT_NEAR(*black.At(p, 1, 0), want[p], 1e-5) << p;
    // Green below 0 and blue above 1 show that the result is not cut to the range 0 to 1.
    EXPECT_LT(*black.At(1, 1, 0), 0.0f);
    EXPECT_GT(*black.At(2, 1, 0), 1.0f);
}

// L above 8 is not enough for the way back: a dark red has L about 30 but Z/Zn inside the
// linear segment, a dark green (L about 13) X/Xn; both come back off by far more than float
// rounding.
TEST_F(LabTest, TheWayBackNeedsAllThreeRatiosAboveTheLinearSegment) {
    const std::vector<std::array<float, 3>> colours = {{0.3f, 0.0f, 0.0f}, {0.0f, 0.02f, 0.0f}};
    QoImage im = Pixels(colours);
    im.Convert_RGB_to_LAB();
    for (int x = 0; x < 2; ++x) ASSERT_GT(*im.At(0, x, 0), 8.5f) << x;
    im.Convert_LAB_To_RGB();
    for (int x = 0; x < 2; ++x) {
        const double in[3] = {colours[x][0], colours[x][1], colours[x][2]};
        ASSERT_FALSE(AllAboveLinearSegment(in)) << x;
        double worst = 0.0;
        for (int p = 0; p < 3; ++p) worst = std::max(worst, std::fabs(*im.At(p, x, 0) - in[p]));
        EXPECT_GT(worst, 1e-4) << x;
    }
}

// A conversion may read a separate image, the image itself passed as source, or work in place. All
// three must agree exactly, and a fourth plane must pass through untouched.
TEST_F(LabTest, AllFormsAgreeAndLeaveFurtherPlanes) {
    const QoImage rgb = Pixels(SomeColours(), 4);
    QoImage fresh;
    fresh.Convert_RGB_to_LAB(rgb);
    // A destination without planes takes the plane count of its source, not just the three planes
    // being converted.
    EXPECT_EQ(fresh.numPlanes, 4);
    QoImage self(rgb), inPlace(rgb);
    // The source is overwritten by its own result, so every pixel's three channels must be read
    // before any of them is replaced.
    self.Convert_RGB_to_LAB(self);
    inPlace.Convert_RGB_to_LAB();
    QoImage selfBack(self), inPlaceBack(self), separateBack;
    selfBack.Convert_LAB_To_RGB(selfBack);
    inPlaceBack.Convert_LAB_To_RGB();
    separateBack.Convert_LAB_To_RGB(self);
    for (int x = 0; x < rgb.width; ++x) {
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(*self.At(p, x, 0), *fresh.At(p, x, 0));
            EXPECT_EQ(*inPlace.At(p, x, 0), *fresh.At(p, x, 0));
            EXPECT_EQ(*selfBack.At(p, x, 0), *separateBack.At(p, x, 0));
            EXPECT_EQ(*inPlaceBack.At(p, x, 0), *separateBack.At(p, x, 0));
        }
        EXPECT_EQ(*self.At(3, x, 0), Tag(3, x, 0));
        // The fourth plane has been through both directions by now.
        EXPECT_EQ(*inPlaceBack.At(3, x, 0), Tag(3, x, 0));
    }
}

TEST_F(LabTest, AViewSourceIsReadWithItsParentsStep) {
    const auto colours = SomeColours();
    QoImage parent(27, 10, 3);
    // Consecutive rows start 27 colours apart, so a row read from the wrong place shows up as
    // different colours.
    FillImage(parent, [&](int p, int x, int y) { return colours[(x + 27 * y) % 64][p]; });
    QoImage parentLab;
    parentLab.Convert_RGB_to_LAB(parent);
    const QoImage rgbView = parent.ROI(2, 1, 8, 8), labView = parentLab.ROI(2, 1, 8, 8);
    const QoImage rgbCopy(rgbView), labCopy(labView);
    // The copies must have steps of their own, or the comparison would prove nothing about the
    // step.
    ASSERT_NE(rgbCopy.step, rgbView.step);
    QoImage lab, labWant, rgb, rgbWant;
    lab.Convert_RGB_to_LAB(rgbView);
    labWant.Convert_RGB_to_LAB(rgbCopy);
    rgb.Convert_LAB_To_RGB(labView);
    rgbWant.Convert_LAB_To_RGB(labCopy);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(*lab.At(p, x, y), *labWant.At(p, x, y)) << p << ":" << x << "," << y;
                ASSERT_EQ(*rgb.At(p, x, y), *rgbWant.At(p, x, y)) << p << ":" << x << "," << y;
            }
}

// A destination that already has planes keeps its size. Here 5 pixels are converted from a row of
// 64, and they must equal the first 5 of the full conversion.
TEST_F(LabTest, ALargerSourceIsReadOverTheDestinationsSize) {
    const QoImage rgb = Pixels(SomeColours());
    QoImage small(5, 1, 3), whole;
    small.Convert_RGB_to_LAB(rgb);
    whole.Convert_RGB_to_LAB(rgb);
    for (int p = 0; p < 3; ++p)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(*small.At(p, x, 0), *whole.At(p, x, 0));
}

// Missing planes altogether give NO_MEMORY_ERROR, one or more but fewer than three give
// std::invalid_argument. In either case the images must keep what they held.
TEST_F(LabTest, RefusalsWriteNothing) {
    QoImage empty, two(3, 2, 2), rgb(3, 2, 3), dst(3, 2, 2);
    FillImage(two, Tag);
    FillImage(rgb, Tag);
    FillImage(dst, Tag);
    EXPECT_THROW(empty.Convert_RGB_to_LAB(), NO_MEMORY_ERROR);
    EXPECT_THROW(empty.Convert_LAB_To_RGB(), NO_MEMORY_ERROR);
    QoImage out;
    EXPECT_THROW(out.Convert_RGB_to_LAB(empty), NO_MEMORY_ERROR);
    EXPECT_THROW(out.Convert_RGB_to_LAB(two), std::invalid_argument);
    EXPECT_THROW(two.Convert_LAB_To_RGB(), std::invalid_argument);
    // A destination of two planes has no plane 2 to take b.
    EXPECT_THROW(dst.Convert_RGB_to_LAB(rgb), std::invalid_argument);
    EXPECT_EQ(out.numPlanes, 0);
    for (int p = 0; p < 2; ++p)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(*two.At(p, x, 1), Tag(p, x, 1));
            EXPECT_EQ(*dst.At(p, x, 1), Tag(p, x, 1));
        }
}

TEST_F(LabTest, AMissingPackedTemporaryThrows) {
    // A wrapped image that claims a size whose packed copy would pass 2^31 bytes; it is
    // refused before any of its pixels is touched, so a small buffer stands behind it.
    std::vector<float> pixels(3, 0.25f);
    QoImage huge(pixels.data(), IppiSize{1, 1}, 3);
    // Three packed floats per pixel need 65536 * 2800 * 12 = 2202009600 bytes, just above 2^31 =
    // 2147483648.
    huge.width = 1 << 16;
    huge.height = 2800;
    huge.step = huge.width * 4;
    const QoImage rgb(2, 2, 3);
    EXPECT_THROW(huge.Convert_RGB_to_LAB(), NO_MEMORY_ERROR);
    // The source is only 2 x 2, yet the call fails, since the temporary is sized by the
    // destination.
    EXPECT_THROW(huge.Convert_LAB_To_RGB(rgb), NO_MEMORY_ERROR);
    // The image describes its real one-pixel buffer again.
    huge.width = huge.height = 1;
    huge.step = 4;
    for (float v : pixels) EXPECT_EQ(v, 0.25f);
}

}  // namespace
