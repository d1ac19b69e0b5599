// The row-parallel plane-0 methods read every operand with its own row step: a view or wrapped
// source, and a view as destination, give what owning images of the same pixels give, and
// nothing outside the destination's rectangle changes. A source smaller than the result is
// refused.
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include "image/image.h"
#include "tests/image/core/block_count.h"

namespace {

using OwnStepsTest = BlockCountTest;

using Method = std::function<void(QoImage& dst, const QoImage& src)>;

struct Case {
    const char* name;
    Method run;
};

// Each method reads planes 0-2 of src (or plane 0 and 1), writes plane 0 of dst.
const Case kCases[] = {
    {"ColorToGraySSE", [](QoImage& d, const QoImage& s) { d.ColorToGraySSE(s, 0.3f, 0.6f, 0.1f); }},
    {"ConvertRgbToLSSE", [](QoImage& d, const QoImage& s) { d.ConvertRgbToLSSE(s); }},
    {"OverlayBlendSSE", [](QoImage& d, const QoImage& s) { d.OverlayBlendSSE(s, s.Plane(1)); }},
    {"HighPassPS", [](QoImage& d, const QoImage& s) { d.HighPassPS(s, 1.5f, 4); }},
    {"LocalAutoLevels", [](QoImage& d, const QoImage& s) { d.LocalAutoLevels(s, 2, true); }},
    {"ApplyLocalContrast",
     [](QoImage& d, const QoImage& s) { d.ApplyLocalContrast(s, 3.0f, 0.6f, 2.0f, 0.4f); }},
};

// 61 x 43: a width that leaves a part-group of 4 at the end of every row.
constexpr int kW = 61, kH = 43;

void FillRandom(QoImage& im, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    FillImage(im, [&](int, int, int) { return d(rng); });
}

void ExpectPlane0Equal(const QoImage& got, const QoImage& want, const char* what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x)
            ASSERT_EQ(*got.At(0, x, y), *want.At(0, x, y)) << what << " at " << x << ", " << y;
}

TEST_F(OwnStepsTest, ViewAndWrappedSourcesGiveTheOwningResult) {
    QoImage parent(kW + 19, kH + 7, 3);
    FillRandom(parent, 3);
    const QoImage view = parent.ROI(7, 3, kW, kH);
    const QoImage owning(view);
    // Packed planes on the heap, exactly as large as the pixels, so that a read with another
    // image's step runs past them.
    std::vector<float> packed(std::size_t(kW) * kH * 3);
    QoImage wrapped(packed.data(), IppiSize{kW, kH}, 3);
    wrapped = owning;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QoImage want, fromView, fromWrapped;
        c.run(want, owning);
        c.run(fromView, view);
        c.run(fromWrapped, wrapped);
        ExpectPlane0Equal(fromView, want, "view source");
        ExpectPlane0Equal(fromWrapped, want, "wrapped source");
    }
}

// A destination that is a rectangle of a wider image gets the owning result in its rectangle,
// and the parent's pixels around it, the ones right after its rows included, keep theirs; also
// once such a rectangle, its rows needing no more than a block of its own width, has grown by
// Expend (its first plane still lies inside the parent's rows).
TEST_F(OwnStepsTest, ViewDestinationWritesOnlyItsRectangle) {
    QoImage src(kW, kH, 3);
    FillRandom(src, 5);
    const struct {
        const char* name;
        int parentW, parentH, parentPlanes, x, y;
        bool grow;
    } shapes[] = {
        {"view destination", kW + 9, kH + 4, 3, 2, 1, false},
        {"grown view destination", kW + 2, kH + 2, 1, 1, 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QoImage want;
        c.run(want, src);
        for (const auto& s : shapes) {
            QoImage parent(s.parentW, s.parentH, s.parentPlanes);
            FillImage(parent, Tag);
            QoImage view = parent.ROI(s.x, s.y, kW, kH);
            if (s.grow) view.Expend(src);
            ASSERT_EQ(view.numPlanes, 3) << s.name;
            c.run(view, src);
            ExpectPlane0Equal(view, want, s.name);
            for (int y = 0; y < parent.height; ++y)
                for (int x = 0; x < parent.width; ++x) {
                    const bool inside = x >= s.x && x < s.x + kW && y >= s.y && y < s.y + kH;
                    if (!inside) {
                        ASSERT_EQ(*parent.At(0, x, y), Tag(0, x, y))
                            << s.name << " at " << x << ", " << y;
                    }
                }
        }
    }
}

// A source narrower or lower than a destination that has planes: refused before anything is
// written (the size-bound methods refuse any other size as well).
TEST_F(OwnStepsTest, SourceSmallerThanTheResultIsRefused) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const IppiSize size : {IppiSize{kW - 1, kH}, IppiSize{kW, kH - 1}}) {
            QoImage src(size, 3);
            FillRandom(src, 7);
            QoImage dst(kW, kH, 3);
            FillImage(dst, Tag);
            EXPECT_THROW(c.run(dst, src), std::invalid_argument);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) ASSERT_EQ(*dst.At(0, x, y), Tag(0, x, y));
        }
    }
}

}  // namespace
