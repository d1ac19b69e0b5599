// Box filters: window means with each border mode, the extra division, refusals.
#include "image/core/qoimage.h"
#include "image/filters/filters.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using B = QoImage::QoBorderType;

QoImage Row(std::vector<float> values) {
    QoImage im(int(values.size()), 1, 1);
    for (int x = 0; x < im.width; ++x) Px(im, 0, x, 0) = values[x];
    return im;
}

TEST(BoxFilter, SmallExamples) {
    struct Case {
        std::vector<float> in;
        bool box;  // Box_Blur, else ApplyBoxFilter with the mode below
        B border;
        float value;
        bool divide;
        std::vector<float> want;
    };
    const Case cases[] = {
        {{0, 0, 9}, true, QoImage::QoBorderRepl, 0, false, {0, 3, 6}},
        {{0, 0, 9}, false, QoImage::QoBorderRepl, 0, false, {0, 3, 6}},
        {{0, 0, 9}, false, QoImage::QoBorderConst, 0, false, {0, 1, 1}},
        {{0, 0, 9}, false, QoImage::QoBorderRepl, 0, true, {0, 1.0f / 3, 2.0f / 3}},
        {{0, 0, 9}, false, QoImage::QoBorderMirror, 0, false, {0, 3, 3}},  // -1 -> 1, 3 -> 1
        {{1}, true, QoImage::QoBorderRepl, 0, false, {1}},
        {{1}, false, QoImage::QoBorderConst, 0, false, {1.0f / 9}},
        {{1}, false, QoImage::QoBorderConst, 1, false, {1}},
    };
    for (const Case& c : cases) {
        const QoImage src = Row(c.in);
        QoImage out;
        if (c.box)
            out.Box_Blur(src, 1);
        else
            out.ApplyBoxFilter(src, 1, c.border, c.value, c.divide);
        ASSERT_EQ(out.width, src.width);
        for (int x = 0; x < src.width; ++x)
            EXPECT_FLOAT_EQ(Px(out, 0, x, 0), c.want[x])
                << "mode " << c.border << ", value " << c.value << ", divide " << c.divide << " at "
                << x;
    }
}

// Radius 0 is the pixel itself, the division by 1 included; every mode on a random plane is the
// double-precision window mean.
TEST(BoxFilter, RadiusZeroCopiesAndWindowMeansMatch) {
    QoImage src(19, 13, 2);
    FillRandom(src, 6);
    for (int b = QoImage::QoBorderConst; b <= QoImage::QoBorderMirror; ++b) {
        if (b == QoImage::QoBorderInMem) continue;  // needs a view; below
        QoImage out;
        out.ApplyBoxFilter(src, 0, B(b), 0.5f, true);
        ExpectPlanesEqual(out, src, 2, "r = 0");
    }
    for (int r : {1, 3, 8, 20}) {
        QoImage out;
        out.Box_Blur(src, r);
        for (int p = 0; p < 2; ++p)
            ExpectPlaneNear(out, p, RefBoxMean(PlaneValues(src, p), src.width, src.height, r), 1e-6,
                            "Box_Blur");
    }
}

// A rectangle view read through the in-memory border sees the pixels around it: its means are
// those of the whole image over that rectangle. The border value only matters to the constant
// mode.
TEST(BoxFilter, InMemoryBorderAndBorderValue) {
    QoImage big(30, 20, 1);
    FillRandom(big, 7);
    const std::vector<double> whole = RefBoxMean(PlaneValues(big, 0), 30, 20, 3);
    // A plane view of a rectangle keeps what the rectangle knows of its parent.
    const QoImage rect = big.ROI(5, 4, 12, 8);
    QoImage view = rect.Plane(0);
    QoImage out;
    out.ApplyBoxFilter(view, 3, QoImage::QoBorderInMem, 0.0f, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_NEAR(Px(out, 0, x, y), whole[std::size_t(y + 4) * 30 + x + 5], 1e-6)
                << x << ", " << y;

    for (int b = QoImage::QoBorderConst; b <= QoImage::QoBorderMirror; ++b) {
        QoImage zero, five;
        zero.ApplyBoxFilter(view, 2, B(b), 0.0f, false);
        five.ApplyBoxFilter(view, 2, B(b), 5.0f, false);
        if (b == QoImage::QoBorderConst)
            EXPECT_NE(Px(zero, 0, 0, 0), Px(five, 0, 0, 0));
        else
            ExpectPlanesEqual(zero, five, 1, "border value unused");
    }
}

// Extra planes of the destination are not filtered, yet divided; in place equals a copy; a
// smaller destination is filtered over its own size, as the source's corner of that size.
TEST(BoxFilter, ExtraPlanesAndInPlace) {
    QoImage src(11, 9, 2);
    FillRandom(src, 12);
    QoImage dst(11, 9, 3);
    Fill(dst, 6.0f);
    dst.ApplyBoxFilter(src, 1, QoImage::QoBorderRepl, 0.0f, true);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x) ASSERT_EQ(Px(dst, 2, x, y), 6.0f / 9.0f);

    QoImage out, same(src);
    out.ApplyBoxFilter(src, 2, QoImage::QoBorderMirror, 0.0f, false);
    same.ApplyBoxFilter(same, 2, QoImage::QoBorderMirror, 0.0f, false);
    ExpectPlanesEqual(same, out, 2, "in place");

    QoImage small(6, 5, 2), corner(6, 5, 2), want;
    corner = src.ROI(0, 0, 6, 5);
    small.Box_Blur(src, 2);
    want.Box_Blur(corner, 2);
    ExpectPlanesEqual(small, want, 2, "smaller destination");
}

// Refused before anything is allocated or written.
TEST(BoxFilter, Refusals) {
    QoImage src(6, 5, 1);
    FillRandom(src, 1);
    std::vector<float> pixels(6 * 5, 0.5f);
    QoImage wrapped(pixels.data(), IppiSize{6, 5}, 1);
    struct Case {
        const QoImage* src;
        int r;
        int border;  // 0: Box_Blur
    };
    // Views whose parent does not reach r = 2 beyond every side: a plane view and a full-size
    // rectangle of an owning image (nothing around them), and a rectangle with one pixel too
    // few on its right.
    QoImage parent(10, 9, 1);
    FillRandom(parent, 2);
    const QoImage plane = src.Plane(0), full = src.ROI(0, 0, 6, 5), shy = parent.ROI(2, 2, 6, 5),
                  shyPlane = shy.Plane(0);
    const Case cases[] = {{&src, -1, 0},
                          {&src, -1, QoImage::QoBorderRepl},
                          {&src, 1, 0 + 5},
                          {&src, 1, -3},
                          {&src, 1, QoImage::QoBorderInMem},
                          {&wrapped, 1, QoImage::QoBorderInMem},
                          {&plane, 1, QoImage::QoBorderInMem},
                          {&full, 1, QoImage::QoBorderInMem},
                          {&shy, 3, QoImage::QoBorderInMem},
                          {&shyPlane, 3, QoImage::QoBorderInMem}};
    for (const Case& c : cases) {
        QoImage empty, kept(6, 5, 1);
        Fill(kept, 7.0f);
        for (QoImage* dst : {&empty, &kept}) {
            if (c.border == 0)
                EXPECT_THROW(dst->Box_Blur(*c.src, c.r), std::invalid_argument);
            else
                EXPECT_THROW(dst->ApplyBoxFilter(*c.src, c.r, B(c.border), 0.0f, true),
                             std::invalid_argument)
                    << c.border;
        }
        EXPECT_EQ(empty.numPlanes, 0);
        EXPECT_EQ(Px(kept, 0, 2, 2), 7.0f);
    }
    QoImage none, empty;
    EXPECT_THROW(empty.Box_Blur(none, 1), NO_MEMORY_ERROR);
}

}  // namespace
