// QoImage geometry: quadrant shifts, replicated borders, transposition and linear resizing.
#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/image/core/block_count.h"

namespace {

using GeometryTest = BlockCountTest;

// The % operator keeps the sign of the dividend, so a negative index needs the added m: Mod(-2, 5)
// goes -2, 3, 3. The outer % brings non-negative inputs back below m, which must be positive.
int Mod(int a, int m) { return ((a % m) + m) % m; }
// Needs lo <= hi; otherwise hi wins because it is applied last.
int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

TEST_F(GeometryTest, ShiftsOfARow) {
    QoImage image(5, 1, 1);
    FillImage(image, [](int, int x, int) { return float(x); });
    image.FftShift();
    // Half of 5 rounds down to 2, so position 0 receives the old index -2 mod 5 = 3.
    const float fft[] = {3, 4, 0, 1, 2};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(*image.At(0, x, 0), fft[x]) << x;

    // The shift worked in place, so the ramp is filled again. This tests IfftShift by itself and
    // not as the undoing of FftShift.
    FillImage(image, [](int, int x, int) { return float(x); });
    image.IfftShift();
    const float ifft[] = {2, 3, 4, 0, 1};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(*image.At(0, x, 0), ifft[x]) << x;
}

// new(x, y) = old((x - hw) mod w, (y - hh) mod h) on every plane, and IfftShift undoes
// FftShift for odd and even sizes alike.
TEST_F(GeometryTest, ShiftsMoveEveryPlaneAndRoundTrip) {
    // Sides of 1 have a shift of zero, and the odd and even sides are mixed so that the rounding
    // of the half differs between the two axes.
    const IppiSize sizes[] = {{1, 1}, {1, 5}, {2, 3}, {4, 4}, {5, 3}, {6, 7}, {17, 2}};
    for (const IppiSize s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        QoImage image(s, 3);
        FillImage(image, Tag);
        image.FftShift();
        const int hw = s.width / 2, hh = s.height / 2;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    ASSERT_EQ(*image.At(p, x, y),
                              Tag(p, Mod(x - hw, s.width), Mod(y - hh, s.height)))
                        << "plane " << p << " at " << x << "," << y;
        // For an odd side the two shifts differ: a width of 5 moves by 2 and then by 3, together a
        // full turn. A second FftShift would move by 4 in all and leave the image one pixel off.
        image.IfftShift();
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    ASSERT_EQ(*image.At(p, x, y), Tag(p, x, y))
                        << "plane " << p << " at " << x << "," << y;
    }
}

TEST_F(GeometryTest, EvenShiftsAreTheSameOperation) {
    QoImage a(6, 4, 1), b(6, 4, 1);
    FillImage(a, Tag);
    FillImage(b, Tag);
    // A width of 6 moves by 3 in either direction, and both land on the same pixel. The same holds
    // for 2 of the 4 rows.
    a.FftShift();
    b.IfftShift();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(*a.At(0, x, y), *b.At(0, x, y));
}

TEST_F(GeometryTest, PadReplicatesTheNearestEdge) {
    QoImage src(4, 3, 2);
    FillImage(src, Tag);
    const struct {
        // b is the left and upper border; the right and lower ones take what is left. A width of 9
        // with b = 1 leaves 9 - 4 - 1 = 4 columns on the right.
        int width, height, b;
    } cases[] = {{8, 7, 2}, {4, 3, 0}, {9, 5, 1} /* wider right and lower borders */};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " b " << c.b);
        QoImage dst(c.width, c.height, 2);
        EXPECT_EQ(dst.Pad(src, c.b), 0);
        // Subtracting b gives source coordinates, and clamping to the last column 3 and last row 2
        // gives the replicated edge. In the 9-wide case x = 8 becomes 7 and then reads column 3.
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(*dst.At(p, x, y), Tag(p, Clamp(x - c.b, 0, 3), Clamp(y - c.b, 0, 2)))
                        << p << ":" << x << "," << y;
    }
    QoImage empty;
    // An empty destination has no size to fill, so the call reports 0 and allocates nothing.
    EXPECT_EQ(empty.Pad(src, 1), 0);
    EXPECT_EQ(empty.numPlanes, 0);
}

TEST_F(GeometryTest, PadInPlaceRebuildsTheFrame) {
    for (int b : {0, 1, 2}) {
        SCOPED_TRACE(b);
        QoImage image(7, 6, 2);
        FillImage(image, Tag);
        image.Pad(b);
        // The outer b pixels are replaced from the nearest pixel inside them. With b = 2 on a
        // width of 7, columns 0 and 1 take column 2, and columns 5 and 6 take column 4; with b = 0
        // nothing changes.
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 7; ++x)
                    ASSERT_EQ(*image.At(p, x, y), Tag(p, Clamp(x, b, 6 - b), Clamp(y, b, 5 - b)))
                        << p << ":" << x << "," << y;
    }
}

TEST_F(GeometryTest, TransposeIntoEmptyAndExisting) {
    QoImage src(5, 3, 2);
    FillImage(src, Tag);
    QoImage empty;
    empty.Transpose(src);
    EXPECT_EQ(empty.numPlanes, 2);
    EXPECT_EQ(empty.width, 3);
    EXPECT_EQ(empty.height, 5);
    // Wider and taller than the transposed 3 x 5 result and with fewer planes than src, so the
    // destination decides how many planes are written.
    QoImage larger(4, 6, 1);
    FillImage(larger, [](int, int, int) { return -1.0f; });
    larger.Transpose(src);
    EXPECT_EQ(larger.width, 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) {
            // The coordinates change places in the source lookup. Column 3 and row 5 have no
            // source pixel and must keep their fill.
            const float want = x < 3 && y < 5 ? Tag(0, y, x) : -1.0f;
            ASSERT_EQ(*larger.At(0, x, y), want) << x << "," << y;
        }
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x) ASSERT_EQ(*empty.At(p, x, y), Tag(p, y, x));
}

// Bilinear sample with pixel centres aligned and replicated edges, in double precision.
double Bilinear(const QoImage& src, int p, int xd, int yd, int dw, int dh) {
    // The half-pixel terms align centres, so the position may fall outside the source. Going from
    // 7 to 11 columns, xd = 0 gives 0.5 * 7 / 11 - 0.5, about -0.18.
    const double xs = (xd + 0.5) * src.width / dw - 0.5;
    const double ys = (yd + 0.5) * src.height / dh - 0.5;
    // floor is needed because a plain cast turns -0.18 into 0 and makes the weight negative. With
    // floor, x0 is -1 and fx about 0.82.
    const int x0 = int(std::floor(xs)), y0 = int(std::floor(ys));
    const double fx = xs - x0, fy = ys - y0;
    // Neighbours beyond the border read the edge pixel. For xd = 0 above, columns -1 and 0 both
    // read column 0, so the weights, which sum to 1, return the edge value.
    auto at = [&](int x, int y) {
        return double(*src.At(p, Clamp(x, 0, src.width - 1), Clamp(y, 0, src.height - 1)));
    };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
           fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
}

TEST_F(GeometryTest, ResizeWritesTheTopLeftCorner) {
    QoImage src(7, 5, 3);
    FillImage(src, [](int p, int x, int y) { return std::sin(0.7f * x + 1.3f * y + p); });
    QoImage empty;
    empty.Resize(src, 11, 4);
    EXPECT_EQ(empty.numPlanes, 3);
    EXPECT_EQ(empty.width, 11);
    EXPECT_EQ(empty.height, 4);

    QoImage larger(20, 9, 3);
    FillImage(larger, [](int, int, int) { return -5.0f; });
    // The scale comes from the requested 11 x 4, not from the 20 x 9 destination, which keeps its
    // size.
    larger.Resize(src, 11, 4);
    // The weights and the mix are single precision in the primitive: a few float ulps of
    // values within 1 in magnitude.
    const double tol = 1e-5;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 20; ++x) {
                if (x < 11 && y < 4) {
                    const double want = Bilinear(src, p, x, y, 11, 4);
                    ASSERT_NEAR(*larger.At(p, x, y), want, tol) << p << ":" << x << "," << y;
                    // Both destinations got the same request, so the results must agree exactly,
                    // even though the reference check above allows a tolerance.
                    ASSERT_EQ(*larger.At(p, x, y), *empty.At(p, x, y));
                } else {
                    // The sine stays within -1 to 1, so -5 cannot be mistaken for a resized pixel.
                    ASSERT_EQ(*larger.At(p, x, y), -5.0f) << p << ":" << x << "," << y;
                }
            }
}

TEST_F(GeometryTest, ResizeToTheSameSizeCopies) {
    QoImage src(6, 3, 1);
    FillImage(src, Tag);
    QoImage dst;
    // At scale 1 the sample position is xd itself and the weight of the neighbour is 0, so exact
    // equality is expected here.
    dst.Resize(src, 6, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(*dst.At(0, x, y), Tag(0, x, y));
}

TEST_F(GeometryTest, EmptyTargetsOfARefusedSizeThrow) {
    QoImage src(4, 4, 1);
    QoImage target;
    // The target must remain empty after this throw, because the Transpose check below uses it
    // again.
    EXPECT_THROW(target.Resize(src, 0, 3), NO_MEMORY_ERROR);
    EXPECT_EQ(target.numPlanes, 0);
    QoImage empty;
    EXPECT_THROW(target.Transpose(empty), NO_MEMORY_ERROR);
    // The in-place shift also refuses an empty image, whereas Pad into an empty destination
    // returns 0.
    EXPECT_THROW(empty.FftShift(), NO_MEMORY_ERROR);
}

}  // namespace
