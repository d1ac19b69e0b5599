// Local auto-levels (both forms) and local contrast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "image/core/qoimage.h"
#include "image/kernels/kernels.h"
#include "tests/image/core/block_count.h"
#include "tests/image/filters/filter_test_images.h"

namespace {

using Plane = std::vector<double>;  // w x h, row by row

// Greatest (or least) value of the window of radius r, the window kept inside the image.
Plane Extreme(const QoImage& src, int r, bool greatest) {
    const int w = src.width, h = src.height;
    Plane out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double e = Px(src, 0, x, y);
            for (int j = std::max(y - r, 0); j <= std::min(y + r, h - 1); ++j)
                for (int i = std::max(x - r, 0); i <= std::min(x + r, w - 1); ++i)
                    e = greatest ? std::max(e, double(Px(src, 0, i, j)))
                                 : std::min(e, double(Px(src, 0, i, j)));
            out[y * w + x] = e;
        }
    return out;
}

Plane Blur(const Plane& in, int w, int h, double sigma) {
    return ReferenceGaussian(in, w, h, sigma, 4);
}

double Levels(double x, double mn, double mx) { return (x - mn) + x * (1.0 - (mx - mn)); }
double Overlay(double base, double blend) {
    return base < 0.5 ? 2.0 * base * blend : 1.0 - 2.0 * (1.0 - base) * (1.0 - blend);
}

// Plane 0 of the local auto-levels from the formula, for images small enough that no blur
// decimates.
Plane Reference(const QoImage& src, int r, bool hp) {
    const int w = src.width, h = src.height;
    const double s = double(0.7f * float(r));
    const Plane mx = Blur(Extreme(src, r, true), w, h, s);
    const Plane mn = Blur(Extreme(src, r, false), w, h, s);
    const Plane bmx = Blur(mx, w, h, r), bmn = Blur(mn, w, h, r);
    Plane out(mx.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const double v = Levels(Px(src, 0, x, y), mn[i], mx[i]);
            const double dmn = mn[i] - bmn[i] + 0.5, dmx = mx[i] - bmx[i] + 0.5;
            out[i] = hp ? Overlay(v, Overlay(dmx, dmn)) : v;
        }
    return out;
}

void ExpectPlane0Near(const QoImage& got, const Plane& want, double tol, const char* what) {
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            ASSERT_NEAR(Px(got, 0, x, y), want[y * got.width + x], tol)
                << what << " at (" << x << ", " << y << ")";
}

void ExpectAll(const QoImage& got, int planes, float c, float tol, const char* what) {
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                ASSERT_NEAR(Px(got, p, x, y), c, tol)
                    << what << ": plane " << p << " at (" << x << ", " << y << ")";
}

class LocalLevels : public BlockCountTest {};

// The levels value and the overlay as the steps call them: (x, mn, mx) into the fourth plane,
// and the blend before the base.
TEST_F(LocalLevels, LevelsValueAndOverlayExamples) {
    const struct {
        float x, mn, mx, want;
    } levels[] = {{0.5f, 0.25f, 0.75f, 0.5f},
                  {0.8f, 0.2f, 0.8f, 0.92f},
                  {0.3f, 0.0f, 1.0f, 0.3f},
                  {0.6f, 0.6f, 0.6f, 0.6f},
                  {1.0f, 0.0f, 0.5f, 1.5f}};
    for (const auto& c : levels) {
        QoImage x(4, 1, 1), mn(4, 1, 1), mx(4, 1, 1), out(4, 1, 1);
        Fill(x, c.x);
        Fill(mn, c.mn);
        Fill(mx, c.mx);
        qo::LocalAutoLevelsQo(x.planes[0], mn.planes[0], mx.planes[0], out.planes[0], 1, 4);
        EXPECT_NEAR(Px(out, 0, 0, 0), c.want, 1e-6f) << c.x << " " << c.mn << " " << c.mx;
    }
    const struct {
        float base, blend, want;
    } overlays[] = {{0.25f, 0.75f, 0.375f}, {0.75f, 0.25f, 0.625f}, {0.5f, 0.3f, 0.3f}};
    for (const auto& c : overlays) {
        QoImage base(4, 1, 1), out(4, 1, 1);
        Fill(base, c.base);
        Fill(out, c.blend);
        out.OverlayBlendSSE(base, out);
        EXPECT_NEAR(Px(out, 0, 0, 0), c.want, 1e-6f) << c.base << " " << c.blend;
    }
}

// A constant source of c comes back as c from all three, with and without detail.
TEST_F(LocalLevels, ConstantSourceComesBack) {
    for (float c : {0.3f, 0.7f}) {
        QoImage src(48, 36, 3);
        Fill(src, c);
        for (bool hp : {false, true}) {
            QoImage levels, old;
            levels.LocalAutoLevels(src, 4, hp);
            EXPECT_EQ(levels.numPlanes, 3);
            ExpectAll(levels, 1, c, 1e-5f, "LocalAutoLevels");
            old.LocalAutoLevelsOld(src, 4, hp);
            ExpectAll(old, 3, c, 1e-5f, "LocalAutoLevelsOld");
        }
        QoImage contrast;
        contrast.ApplyLocalContrast(src, 3.0f, 0.6f, 5.0f, 0.8f);
        ExpectAll(contrast, 1, c, 1e-5f, "ApplyLocalContrast");
    }
}

// A step edge against window extremes, blurs and formula in double.
TEST_F(LocalLevels, StepEdgeMatchesTheFormula) {
    const int w = 60, h = 40;
    QoImage src(w, h, 1);
    FillImage(src, [](int, int x, int y) { return x < 27 ? 0.2f : (y < 15 ? 0.9f : 0.6f); });
    for (int r : {2, 5}) {
        for (bool hp : {false, true}) {
            QoImage out;
            out.LocalAutoLevels(src, r, hp);
            ExpectPlane0Near(out, Reference(src, r, hp), 1e-5, hp ? "with detail" : "levels");
        }
    }
}

// The old form's smoothed window extremes of the interior layout: pixel (p, q) for source
// pixel (p + r, q + r), blurred with the library's recursive Gaussian (sigma 0.7 r).
void OldExtremes(const QoImage& src, int r, QoImage& mx, QoImage& mn) {
    const int w = src.width - 2 * r, h = src.height - 2 * r, planes = src.numPlanes;
    mx = QoImage(w, h, planes);
    mn = QoImage(w, h, planes);
    for (int p = 0; p < planes; ++p)
        for (int q = 0; q < h; ++q)
            for (int x = 0; x < w; ++x) {
                float hi = Px(src, p, x, q), lo = hi;
                for (int j = q; j <= q + 2 * r; ++j)
                    for (int i = x; i <= x + 2 * r; ++i) {
                        hi = std::max(hi, Px(src, p, i, j));
                        lo = std::min(lo, Px(src, p, i, j));
                    }
                Px(mx, p, x, q) = hi;
                Px(mn, p, x, q) = lo;
            }
    mx.Gaussian_IIR_Blur(mx, double(0.7f * float(r)));
    mn.Gaussian_IIR_Blur(mn, double(0.7f * float(r)));
}

// Half-contrast high-pass in double of plane p of e without 2 pixels on each side, as the
// interior's detail sees it: 0.5 + 0.5 (c - blur(c)), blur a Gaussian of sigma r reaching 4
// sigma with replicated edges.
Plane OldDetail(const QoImage& e, int p, int r) {
    const int w = e.width - 4, h = e.height - 4;
    Plane c(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) c[size_t(y) * w + x] = Px(e, p, x + 2, y + 2);
    const Plane b = Blur(c, w, h, r);
    for (size_t i = 0; i < c.size(); ++i) c[i] = 0.5 + 0.5 * (c[i] - b[i]);
    return c;
}

QoImage OldFormSource() {
    QoImage src(100, 80, 2);
    FillImage(src, [](int p, int x, int y) {
        return p == 0 ? (x < 47 ? 0.25f : 0.75f) : 0.1f + 0.008f * float((x + 2 * y) % 97);
    });
    return src;
}

// The old form on the interior: the levels value of its own window extremes, cropped by 4,
// its blur being the library's recursive Gaussian of the interior extremes.
TEST_F(LocalLevels, OldFormWorksOnTheInterior) {
    const int r = 5;
    const QoImage src = OldFormSource();
    QoImage out;
    out.LocalAutoLevelsOld(src, r, false);
    ASSERT_EQ(out.width, 82);
    ASSERT_EQ(out.height, 62);
    ASSERT_EQ(out.numPlanes, 2);
    QoImage mx, mn;
    OldExtremes(src, r, mx, mn);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 62; ++y)
            for (int x = 0; x < 82; ++x)
                ASSERT_NEAR(Px(out, p, x, y),
                            Levels(Px(src, p, x + r + 4, y + r + 4), Px(mn, p, x + 4, y + 4),
                                   Px(mx, p, x + 4, y + 4)),
                            2e-6)
                    << p << " at (" << x << ", " << y << ")";
}

// The old form's detail on an image with edges: the half-contrast high-pass of the maximum's
// extremes is overlaid on the levels value first, then that of the minimum's, each as the
// blend; the high-pass images are taken of the extremes without 2 pixels on each side.
TEST_F(LocalLevels, OldFormDetailOverlaysTheMaximumThenTheMinimum) {
    const int r = 5;
    const QoImage src = OldFormSource();
    QoImage out;
    out.LocalAutoLevelsOld(src, r, true);
    ASSERT_EQ(out.width, 82);
    ASSERT_EQ(out.height, 62);
    QoImage mx, mn;
    OldExtremes(src, r, mx, mn);
    const int dw = mx.width - 4;
    double moved = 0.0;  // how far the detail takes the result from the levels value
    for (int p = 0; p < 2; ++p) {
        const Plane hmx = OldDetail(mx, p, r), hmn = OldDetail(mn, p, r);
        for (int y = 0; y < 62; ++y)
            for (int x = 0; x < 82; ++x) {
                const double v = Levels(Px(src, p, x + r + 4, y + r + 4), Px(mn, p, x + 4, y + 4),
                                        Px(mx, p, x + 4, y + 4));
                const size_t d = size_t(y + 2) * dw + (x + 2);
                const double want = Overlay(Overlay(v, hmx[d]), hmn[d]);
                moved = std::max(moved, std::fabs(want - v));
                // Float blurs and overlays against double: a few float roundings of values
                // near 1, doubled by each overlay.
                ASSERT_NEAR(Px(out, p, x, y), want, 1e-5) << p << " at (" << x << ", " << y << ")";
            }
    }
    EXPECT_GT(moved, 0.01);  // the edges give detail that the comparison can see
}

// *this as its own source gives the separate result.
TEST_F(LocalLevels, OwnSourceGivesTheSeparateResult) {
    QoImage src(45, 32, 1);
    FillRandom(src, 23);
    for (bool hp : {false, true}) {
        QoImage apart, im(src);
        apart.LocalAutoLevels(src, 3, hp);
        im.LocalAutoLevels(im, 3, hp);
        ExpectPlanesEqual(im, apart, 1, hp ? "in place with detail" : "in place");
    }
}

TEST_F(LocalLevels, LocalContrastPasses) {
    QoImage src(50, 40, 3);
    FillRandom(src, 17);
    // No pass: an exact copy of every plane.
    QoImage copy;
    copy.ApplyLocalContrast(src, 0.0f, 0.7f, -3.0f, 0.7f);
    ExpectPlanesEqual(copy, src, 3, "no pass");
    // Opacity 0 keeps the source, opacity 1 takes the pass's result; 0.5 truncates to 0.
    QoImage first;
    first.LocalAutoLevels(src, 4, true);
    QoImage keep, take, zero, zeroLevels;
    keep.ApplyLocalContrast(src, 4.7f, 0.0f, 0.0f, 1.0f);
    ExpectPlanesEqual(keep.Plane(0), src.Plane(0), 1, "opacity 0");
    take.ApplyLocalContrast(src, 4.7f, 1.0f, 0.0f, 1.0f);
    ExpectPlanesEqual(take.Plane(0), first.Plane(0), 1, "opacity 1");
    zero.ApplyLocalContrast(src, 0.5f, 1.0f, 0.0f, 1.0f);
    zeroLevels.LocalAutoLevels(src, 0, true);
    ExpectPlanesEqual(zero.Plane(0), zeroLevels.Plane(0), 1, "radius 0.5");
    // The second pass works on the first's result.
    QoImage both, second;
    both.ApplyLocalContrast(src, 4.0f, 1.0f, 3.0f, 1.0f);
    second.LocalAutoLevels(take, 3, true);
    ExpectPlanesEqual(both.Plane(0), second.Plane(0), 1, "second pass");
    // A radius that is not a number, or -infinity, fails the test for a pass as 0 does.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float out : {nan, -inf}) {
        QoImage none, firstOnly, secondOnly, levels3;
        none.ApplyLocalContrast(src, out, 0.7f, out, 0.7f);
        ExpectPlanesEqual(none, src, 3, "no pass, radius not a number or -infinity");
        firstOnly.ApplyLocalContrast(src, 4.7f, 1.0f, out, 1.0f);
        ExpectPlanesEqual(firstOnly.Plane(0), first.Plane(0), 1, "second pass left out");
        secondOnly.ApplyLocalContrast(src, out, 1.0f, 3.0f, 1.0f);
        levels3.LocalAutoLevels(src, 3, true);
        ExpectPlanesEqual(secondOnly.Plane(0), levels3.Plane(0), 1, "first pass left out");
    }
}

TEST_F(LocalLevels, RefusalsComeBeforeAnyWrite) {
    QoImage src(40, 30, 1);
    FillRandom(src, 2);
    QoImage dst(40, 30, 1), empty;
    Fill(dst, 0.25f);
    EXPECT_THROW(dst.LocalAutoLevels(src, -1, true), std::invalid_argument);
    EXPECT_THROW(empty.LocalAutoLevels(src, -1, false), std::invalid_argument);
    EXPECT_THROW(empty.LocalAutoLevelsOld(src, -2, false), std::invalid_argument);
    // 40 - 2 * 16 - 8 leaves no interior column, 30 - 2 * 11 - 8 no interior row: an image
    // without pixels, which cannot be allocated.
    EXPECT_THROW(empty.LocalAutoLevelsOld(src, 16, false), NO_MEMORY_ERROR);
    EXPECT_THROW(empty.LocalAutoLevelsOld(src, 11, true), NO_MEMORY_ERROR);
    QoImage kept(2, 2, 1);
    Fill(kept, 0.25f);
    EXPECT_THROW(kept.LocalAutoLevelsOld(src, 16, false), NO_MEMORY_ERROR);
    ExpectAll(kept, 1, 0.25f, 0.0f, "no interior");
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {inf, 3e9f}) {
        EXPECT_THROW(dst.ApplyLocalContrast(src, bad, 0.5f, 2.0f, 0.5f), std::invalid_argument);
        EXPECT_THROW(dst.ApplyLocalContrast(src, 2.0f, 0.5f, bad, 0.5f), std::invalid_argument);
    }
    EXPECT_EQ(empty.numPlanes, 0);
    ExpectAll(dst, 1, 0.25f, 0.0f, "refused");
}

// A window of side 2r + 1 whose mask length (2r + 1)² passes an int, up to radii whose square
// would overflow 64 bits: NO_MEMORY_ERROR, as for any request beyond the allocator, before
// anything is allocated or written.
TEST_F(LocalLevels, WindowsBeyondAnIntMaskAreRefused) {
    QoImage src(40, 30, 1);
    FillRandom(src, 4);
    for (int r : {23170, 1518500249, 1518500250, 2147483647}) {
        QoImage dst(40, 30, 1), empty;
        Fill(dst, 0.25f);
        EXPECT_THROW(dst.LocalAutoLevels(src, r, true), NO_MEMORY_ERROR) << r;
        EXPECT_THROW(empty.LocalAutoLevels(src, r, false), NO_MEMORY_ERROR) << r;
        EXPECT_THROW(empty.LocalAutoLevelsOld(src, r, true), NO_MEMORY_ERROR) << r;
        EXPECT_EQ(empty.numPlanes, 0);
        ExpectAll(dst, 1, 0.25f, 0.0f, "refused");
    }
    // Contrast radii below 2^31 as floats, the last the largest.
    for (float r : {23170.0f, 1518500352.0f, 2147483520.0f}) {
        QoImage dst(40, 30, 1);
        Fill(dst, 0.25f);
        EXPECT_THROW(dst.ApplyLocalContrast(src, r, 0.5f, 2.0f, 0.5f), NO_MEMORY_ERROR) << r;
        EXPECT_THROW(dst.ApplyLocalContrast(src, 2.0f, 0.5f, r, 0.5f), NO_MEMORY_ERROR) << r;
        ExpectAll(dst, 1, 0.25f, 0.0f, "refused");
    }
}

}  // namespace
