// Unsharp mask against a double-precision reference of its formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/core/qoimage.h"
#include "tests/image/core/block_count.h"
#include "tests/image/filters/filter_test_images.h"

namespace {

using Plane = std::vector<double>;  // w x h, row by row

double Clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

Plane Blur(const Plane& in, int w, int h, double sigma) {
    return ReferenceGaussian(in, w, h, sigma, 5);
}

struct Usm {
    std::vector<Plane> out, sharpened;
};

// The unsharp mask from its formula. A positive difference within 1e-9 of the threshold
// counts as equal to it (the float computation meets it exactly where the double one is off by
// rounding), and then stays as the mask value.
Usm Reference(const QoImage& src, double amount, double sigma, double t) {
    const int w = src.width, h = src.height, n = src.numPlanes;
    const double a = amount / 100.0;
    Usm u;
    Plane mask(size_t(w) * h, 1.0);
    std::vector<Plane> planes(n);
    for (int p = 0; p < n; ++p) {
        Plane s(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) s[y * w + x] = Px(src, p, x, y);
        const Plane b = Blur(s, w, h, sigma);
        Plane sharp(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            const double pos = Clamp01(s[i] - b[i]), neg = Clamp01(b[i] - s[i]);
            sharp[i] = Clamp01(s[i] + a * (pos - neg));
            const double m = pos > t + 1e-9 ? 1.0 : pos < t - 1e-9 ? 0.0 : t;
            mask[i] *= m;
        }
        planes[p] = s;
        u.sharpened.push_back(sharp);
    }
    const Plane m = Blur(mask, w, h, sigma);
    for (int p = 0; p < n; ++p) {
        Plane o(m.size());
        for (size_t i = 0; i < m.size(); ++i)
            o[i] = u.sharpened[p][i] * m[i] + (1.0 - m[i]) * planes[p][i];
        u.out.push_back(o);
    }
    return u;
}

// Float steps against double: differences of blurs with up to 23 taps, well inside 2e-6.
void ExpectNear(const QoImage& got, const std::vector<Plane>& want, double tol, const char* what) {
    for (int p = 0; p < got.numPlanes; ++p)
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                ASSERT_NEAR(Px(got, p, x, y), want[p][y * got.width + x], tol)
                    << what << ": plane " << p << " at (" << x << ", " << y << ")";
}

class UnsharpMask : public BlockCountTest {};

TEST_F(UnsharpMask, MatchesTheFormulaOnNoise) {
    const struct {
        int w, h, planes;
        float amount, radius, threshold;
    } table[] = {
        {31, 23, 1, 100.0f, 1.0f, 0.1f},
        {40, 17, 3, 250.0f, 1.3f, 0.05f},
        {12, 40, 2, 60.0f, 2.2f, 0.2f},
    };
    for (const auto& c : table) {
        QoImage src(c.w, c.h, c.planes);
        FillRandom(src, unsigned(c.w + c.h));
        QoImage out;
        out.UsmPS(src, c.amount, c.radius, c.threshold);
        ExpectNear(out, Reference(src, c.amount, c.radius, c.threshold).out, 2e-6, "noise");
    }
}

// A threshold above 1 lets nothing through: the source comes back exactly; one below 0 lets
// everything through: the sharpened image.
TEST_F(UnsharpMask, ThresholdsOutsideTheRange) {
    QoImage src(29, 19, 2);
    FillRandom(src, 12);
    QoImage none, all;
    none.UsmPS(src, 150.0f, 1.5f, 1.5f);
    ExpectPlanesEqual(none, src, 2, "threshold above 1");
    all.UsmPS(src, 150.0f, 1.5f, -0.5f);
    ExpectNear(all, Reference(src, 150.0, 1.5, -0.5).sharpened, 2e-6, "threshold below 0");
}

// Amount 0 and a flat source give the source back, up to rounding.
TEST_F(UnsharpMask, NothingToSharpen) {
    QoImage noise(25, 21, 1), flat(25, 21, 3);
    FillRandom(noise, 7);
    Fill(flat, 0.35f);
    QoImage a, b;
    a.UsmPS(noise, 0.0f, 1.0f, -1.0f);
    b.UsmPS(flat, 200.0f, 2.0f, 0.0f);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 25; ++x) {
            ASSERT_NEAR(Px(a, 0, x, y), Px(noise, 0, x, y), 1e-6f);
            for (int p = 0; p < 3; ++p) ASSERT_NEAR(Px(b, p, x, y), 0.35f, 1e-6f);
        }
}

// 0.2 with one pixel of 0.8, radius 1, amount 100, threshold 0.1: only the bright pixel
// passes; it brightens, its neighbours darken, pixels beyond both blurs' reach (5) stay.
TEST_F(UnsharpMask, SingleBrightPixel) {
    const int w = 31, h = 31, c = 15;
    QoImage src(w, h, 1);
    Fill(src, 0.2f);
    Px(src, 0, c, c) = 0.8f;
    QoImage out;
    out.UsmPS(src, 100.0f, 1.0f, 0.1f);
    ExpectNear(out, Reference(src, 100.0, 1.0, 0.1).out, 2e-6, "bright pixel");
    EXPECT_GT(Px(out, 0, c, c), 0.8f);
    EXPECT_LT(Px(out, 0, c + 1, c), 0.2f);
    EXPECT_LT(Px(out, 0, c, c - 1), 0.2f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (std::max(std::abs(x - c), std::abs(y - c)) > 5) {
                ASSERT_EQ(Px(out, 0, x, y), 0.2f) << x << ", " << y;
            }
}

// Planes passing at different pixels: the mask is their product, the same in every plane, so
// only the pixel that passes in all three is sharpened at full strength.
TEST_F(UnsharpMask, OneMaskForAllPlanes) {
    const int w = 40, h = 24;
    QoImage src(w, h, 3);
    Fill(src, 0.3f);
    const int bright[3][2][2] = {{{8, 8}, {30, 8}}, {{8, 8}, {20, 16}}, {{8, 8}, {30, 16}}};
    for (int p = 0; p < 3; ++p)
        for (const auto& at : bright[p]) Px(src, p, at[0], at[1]) = 0.9f;
    QoImage out;
    out.UsmPS(src, 100.0f, 1.0f, 0.1f);
    const Usm want = Reference(src, 100.0, 1.0, 0.1);
    ExpectNear(out, want.out, 2e-6, "three planes");
    // Where one plane alone passes, the mask there is 0: that plane's bright pixel stays.
    EXPECT_EQ(Px(out, 0, 30, 8), 0.9f);
    EXPECT_EQ(Px(out, 1, 20, 16), 0.9f);
    EXPECT_GT(Px(out, 0, 8, 8), 0.9f);
}

// Threshold 0 on 0.5 with one pixel of 0.9: the clamped difference is exactly 0 away from the
// bright pixel, equal to the threshold, so the mask keeps 0 there instead of becoming 1.
TEST_F(UnsharpMask, DifferenceEqualToThresholdIsTheMaskValue) {
    QoImage src(27, 27, 1);
    Fill(src, 0.5f);
    Px(src, 0, 13, 13) = 0.9f;
    QoImage out;
    out.UsmPS(src, 100.0f, 1.0f, 0.0f);
    ExpectNear(out, Reference(src, 100.0, 1.0, 0.0).out, 2e-6, "equal to threshold");
    // A mask of 1 around the pixel would give its neighbour the full negative difference.
    QoImage full;
    full.UsmPS(src, 100.0f, 1.0f, -1e-6f);
    EXPECT_GT(Px(out, 0, 14, 13) - Px(full, 0, 14, 13), 1e-3f);
}

// *this as its own source gives the out-of-place result.
TEST_F(UnsharpMask, OwnSourceGivesTheSeparateResult) {
    QoImage src(26, 18, 3);
    FillRandom(src, 21);
    QoImage apart, im(src);
    apart.UsmPS(src, 120.0f, 1.2f, 0.05f);
    im.UsmPS(im, 120.0f, 1.2f, 0.05f);
    ExpectPlanesEqual(im, apart, 3, "own source");
}

}  // namespace
