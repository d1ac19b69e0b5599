// Window extremes against a brute-force scan of each window: square maximum and minimum,
// dilation and erosion by masks of ones and by other masks, full size and interior, in place,
// and the refused arguments.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/image/core/block_count.h"

namespace {

using MorphologyTest = BlockCountTest;

// Extreme over the mask positions that fall inside src, for the window centred on (cx, cy);
// the extreme of the empty set when none does.
float Brute(const QoImage& src, int p, int cx, int cy, const std::vector<unsigned char>& mask,
            int s, bool max) {
    float e = max ? -INFINITY : INFINITY;
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) {
            const int x = cx + i - s / 2, y = cy + j - s / 2;
            if (!mask[j * s + i] || x < 0 || y < 0 || x >= src.width || y >= src.height) continue;
            const float v = *src.At(p, x, y);
            e = max ? std::max(e, v) : std::min(e, v);
        }
    return e;
}

std::vector<unsigned char> Ones(int s) { return std::vector<unsigned char>(s * s, 1); }

// Pixels of distinct random values, so that a window shifted by one shows.
void FillRandom(QoImage& im, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    FillImage(im, [&](int, int, int) { return d(rng); });
}

// Every pixel of every plane of got against the brute-force window; full: centred on the same
// pixel, interior: on the pixel s / 2 further right and down.
void ExpectWindows(const QoImage& got, const QoImage& src, const std::vector<unsigned char>& mask,
                   int s, bool max, bool full, const std::string& what) {
    const int o = full ? 0 : s / 2;
    for (int p = 0; p < got.numPlanes; ++p)
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                ASSERT_EQ(*got.At(p, x, y), Brute(src, p, x + o, y + o, mask, s, max))
                    << what << " plane " << p << " at " << x << "," << y;
}

struct Shape {
    int w, h;
};

// Sides 1, 3, 5 and 41 on a plain image, on 1 x 1, 1 x N and N x 1 images, and windows
// larger than the image: Max/Min and Dilate/Erode with a square of ones agree with the scan.
TEST_F(MorphologyTest, SquareWindowsMatchTheScan) {
    const Shape shapes[] = {{1, 1}, {1, 37}, {29, 1}, {45, 38}, {7, 60}};
    for (const Shape& sh : shapes) {
        QoImage src(sh.w, sh.h, 2);
        FillRandom(src, unsigned(sh.w * 131 + sh.h));
        for (int r : {0, 1, 2, 20}) {
            const int s = 2 * r + 1;
            std::vector<unsigned char> ones = Ones(s);
            const std::string what =
                std::to_string(sh.w) + "x" + std::to_string(sh.h) + " side " + std::to_string(s);
            QoImage mx, mn, dil, ero;
            mx.Max(src, r);
            mn.Min(src, r);
            dil.Dilate(src, ones.data(), s * s, true);
            ero.Erode(src, ones.data(), s * s, true);
            for (const QoImage* im : {&mx, &mn, &dil, &ero}) {
                ASSERT_EQ(im->numPlanes, 2);
                ASSERT_EQ(im->width, sh.w);
                ASSERT_EQ(im->height, sh.h);
            }
            ExpectWindows(mx, src, ones, s, true, true, "Max " + what);
            ExpectWindows(mn, src, ones, s, false, true, "Min " + what);
            ExpectWindows(dil, src, ones, s, true, true, "Dilate " + what);
            ExpectWindows(ero, src, ones, s, false, true, "Erode " + what);
        }
    }
}

// A diamond without its centre and a lone corner: the direct path, where an edge pixel may
// have an empty window (the lone corner at the top-left pixel).
TEST_F(MorphologyTest, OtherMasksMatchTheScan) {
    std::vector<unsigned char> diamond(25, 0), corner(9, 0);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) diamond[j * 5 + i] = std::abs(i - 2) + std::abs(j - 2) <= 2;
    diamond[12] = 0;
    corner[0] = 7;
    QoImage src(23, 17, 3);
    FillRandom(src, 77u);
    for (bool max : {true, false}) {
        QoImage a, b;
        if (max) {
            a.Dilate(src, diamond.data(), 25, true);
            b.Dilate(src, corner.data(), 9, true);
        } else {
            a.Erode(src, diamond.data(), 25, true);
            b.Erode(src, corner.data(), 9, true);
        }
        ExpectWindows(a, src, diamond, 5, max, true, "diamond");
        ExpectWindows(b, src, corner, 3, max, true, "corner");
        EXPECT_EQ(*b.At(0, 0, 0), max ? -INFINITY : INFINITY);
    }
}

// The interior form: the windows that lie wholly inside src, by both paths.
TEST_F(MorphologyTest, InteriorFormKeepsWholeWindows) {
    QoImage src(31, 26, 2);
    FillRandom(src, 5u);
    std::vector<unsigned char> ones = Ones(7), holed = Ones(7);
    holed[3] = 0;
    for (const auto* mask : {&ones, &holed})
        for (bool max : {true, false}) {
            QoImage got;
            if (max)
                got.Dilate(src, const_cast<unsigned char*>(mask->data()), 49, false);
            else
                got.Erode(src, const_cast<unsigned char*>(mask->data()), 49, false);
            ASSERT_EQ(got.width, 25);
            ASSERT_EQ(got.height, 20);
            ASSERT_EQ(got.numPlanes, 2);
            ExpectWindows(got, src, *mask, 7, max, false, mask == &ones ? "ones" : "holed");
        }
}

// In place (src is *this) gives what a separate destination gets, on both paths.
// NaN samples are passed over by every form, square windows and other masks, full size and
// interior alike, as Min() and Max() pass them over: a window's extreme is that of its numbers,
// and a window of NaN alone gets the extreme of the empty set (-inf for Max and Dilate, +inf for
// Min and Erode). The scan skips NaN the same way.
TEST_F(MorphologyTest, NaNSamplesArePassedOverByEveryForm) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QoImage src(19, 15, 2);
    FillRandom(src, 23);
    *src.At(0, 4, 4) = nan;
    *src.At(1, 0, 0) = nan;
    // A 5 x 5 block: the 3 x 3 windows around its middle hold NaN alone.
    for (int y = 8; y < 13; ++y)
        for (int x = 10; x < 15; ++x) *src.At(0, x, y) = *src.At(1, x, y) = nan;
    const std::vector<unsigned char> cross = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    for (bool max : {true, false}) {
        const char* op = max ? "max" : "min";
        for (int r : {1, 2}) {
            QoImage got;
            if (max)
                got.Max(src, r);
            else
                got.Min(src, r);
            ExpectWindows(got, src, Ones(2 * r + 1), 2 * r + 1, max, true,
                          std::string(op) + " radius " + std::to_string(r));
        }
        for (const std::vector<unsigned char>& mask : {Ones(3), Ones(5), cross}) {
            const int s = int(std::lround(std::sqrt(double(mask.size()))));
            for (bool full : {true, false}) {
                QoImage got;
                std::vector<unsigned char> m = mask;
                if (max)
                    got.Dilate(src, m.data(), int(m.size()), full);
                else
                    got.Erode(src, m.data(), int(m.size()), full);
                ExpectWindows(got, src, mask, s, max, full,
                              std::string(op) + " mask " + std::to_string(m.size()) +
                                  (full ? " full" : " interior"));
            }
        }
    }
}

TEST_F(MorphologyTest, InPlaceEqualsOutOfPlace) {
    std::vector<unsigned char> ones = Ones(5), cross(25, 0);
    for (int i = 0; i < 5; ++i) cross[2 * 5 + i] = cross[i * 5 + 2] = 1;
    QoImage src(40, 33, 2);
    FillRandom(src, 9u);
    for (int k = 0; k < 4; ++k) {
        QoImage out, in(src);
        auto run = [&](QoImage& dst, const QoImage& from) {
            if (k == 0) dst.Max(from, 3);
            if (k == 1) dst.Min(from, 3);
            if (k == 2) dst.Dilate(from, cross.data(), 25, true);
            if (k == 3) dst.Erode(from, ones.data(), 25, true);
        };
        run(out, src);
        run(in, in);
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 33; ++y)
                for (int x = 0; x < 40; ++x) ASSERT_EQ(*in.At(p, x, y), *out.At(p, x, y)) << k;
    }
}

// Views that overlap their source without being the same plane: a view of the same size
// shifted right and down, and the interior form written into the middle of its own source.
TEST_F(MorphologyTest, OverlappingViewsEqualSeparateImages) {
    std::vector<unsigned char> ones = Ones(5), holed = Ones(5);
    holed[7] = 0;
    QoImage base(41, 30, 1);
    FillRandom(base, 21u);
    for (int k = 0; k < 4; ++k) {
        QoImage big(base), frozen(base), want;
        // dst four rows below src: its rows are written before the filter has read the
        // source rows they cover.
        QoImage src = big.ROI(0, 0, 40, 26), dst = big.ROI(1, 4, 40, 26);
        QoImage inner = big.ROI(2, 2, 37, 26);
        const QoImage frozenSrc = frozen.ROI(0, 0, 40, 26);
        if (k == 0) {
            want.Max(frozenSrc, 2);
            dst.Max(src, 2);
        } else if (k == 1) {
            want.Erode(frozenSrc, holed.data(), 25, true);
            dst.Erode(src, holed.data(), 25, true);
        } else {
            unsigned char* mask = k == 2 ? ones.data() : holed.data();
            want.Dilate(frozen, mask, 25, false);
            inner.Dilate(big, mask, 25, false);
        }
        const QoImage& got = k < 2 ? dst : inner;
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                ASSERT_EQ(*got.At(0, x, y), *want.At(0, x, y)) << k << " at " << x << "," << y;
    }
}

TEST_F(MorphologyTest, RefusedArgumentsWriteNothing) {
    QoImage src(6, 5, 1), dst(6, 5, 2);
    FillImage(src, Tag);
    FillImage(dst, [](int, int, int) { return 3.5f; });
    std::vector<unsigned char> ones = Ones(3);
    EXPECT_THROW(dst.Max(src, 1), std::invalid_argument);  // src has one plane, dst two
    QoImage one = dst.Plane(0);
    EXPECT_THROW(one.Min(src, -1), std::invalid_argument);
    EXPECT_THROW(one.Dilate(src, nullptr, 9, true), std::invalid_argument);
    for (int size : {0, -9, 8, 4, 16})
        EXPECT_THROW(one.Erode(src, ones.data(), size, true), std::invalid_argument) << size;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(*dst.At(0, x, y), 3.5f);

    // Nothing to allocate: an empty source, or one with no interior for the mask.
    QoImage empty, small(3, 8, 1), out;
    EXPECT_THROW(out.Max(empty, 1), NO_MEMORY_ERROR);
    std::vector<unsigned char> five = Ones(5);
    EXPECT_THROW(out.Dilate(small, five.data(), 25, false), NO_MEMORY_ERROR);
    EXPECT_EQ(out.numPlanes, 0);
    out.Erode(small, ones.data(), 9, false);  // a 1 x 6 interior is enough
    EXPECT_EQ(out.width, 1);
    EXPECT_EQ(out.height, 6);
}

}  // namespace
