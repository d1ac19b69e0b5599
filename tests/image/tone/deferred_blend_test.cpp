// Deferred blend records: builders, the linear-light and overlay assignments (worked values and
// their single-precision order), plane counts, aliasing, failures, and the window records.
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "image/image.h"
#include "tests/image/core/block_count.h"
#include "tests/image/tone/refusal_cases.h"

namespace {

using DeferredBlendTest = BlockCountTest;

constexpr float kTol = 1e-6f;  // a few float roundings on values of order 1

void FillRandom(QoImage& im, unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    FillImage(im, [&](int, int, int) { return d(rng); });
}

QoImage Filled(int w, int h, int planes, float v) {
    QoImage im(w, h, planes);
    FillImage(im, [v](int, int, int) { return v; });
    return im;
}

float BlendStepwise(float a, float b, float alpha) {
    float d = a * 2.0f;
    d = d + b;
    d = d - 1.0f;
    d = d * alpha;
    const float k = 1.0f - alpha;
    return d + b * k;
}

float OverlayStepwise(float base, float blend) {
    float d = (blend * 2.0f) * base;
    float t1 = (blend * -1.0f + 1.0f) * (base * -1.0f + 1.0f);
    t1 = ((t1 * 2.0f) * -1.0f) + 1.0f;
    const float m = base < 0.5f ? 1.0f : base > 0.5f ? 0.0f : base;
    d = d * m;
    t1 = t1 * (m * -1.0f + 1.0f);
    return d + t1;
}

TEST_F(DeferredBlendTest, BuildersStoreTheirOperandsAndNeverFail) {
    QoImage a, b;
    unsigned char mask[9] = {};
    const ImageBlendParameters bl = a.Blend_R(b, 0.3f);
    EXPECT_EQ(bl.first, &a);
    EXPECT_EQ(bl.second, &b);
    EXPECT_EQ(bl.alpha, 0.3f);
    const ImageOverlayBlendParameters ov = a.OverlayBlend_R(b);
    EXPECT_EQ(ov.base, &a);
    EXPECT_EQ(ov.blend, &b);
    const ImageDilateParameters di = a.Dilate_R(mask, 9);
    const ImageErodeParameters er = b.Erode_R(mask, -4);
    EXPECT_EQ(di.src, &a);
    EXPECT_EQ(di.mask, mask);
    EXPECT_EQ(di.maskSize, 9);
    EXPECT_EQ(er.src, &b);
    EXPECT_EQ(er.maskSize, -4);
}

TEST_F(DeferredBlendTest, LinearLightValues) {
    const struct {
        float a, b, alpha, want;
    } cases[] = {
        {0.3f, 0.7f, 0.0f, 0.7f},   {0.3f, 0.7f, 1.0f, 0.3f},    {1.0f, 1.0f, 1.0f, 2.0f},
        {0.0f, 0.0f, 1.0f, -1.0f},  {0.5f, 0.42f, 0.37f, 0.42f}, {0.5f, 0.9f, 0.8f, 0.9f},
        {0.8f, 0.1f, 0.25f, 0.25f},
    };
    for (const auto& c : cases) {
        QoImage a = Filled(3, 2, 2, c.a), b = Filled(3, 2, 2, c.b), d;
        d = a.Blend_R(b, c.alpha);
        ASSERT_EQ(d.numPlanes, 2);
        ASSERT_EQ(d.width, 3);
        for (int p = 0; p < 2; ++p) EXPECT_NEAR(*d.At(p, 2, 1), c.want, kTol) << c.alpha;
        if (c.alpha == 0.0f) {
            EXPECT_EQ(*d.At(0, 0, 0), c.b);  // exactly b
        }
    }
}

// The assignment's float order, bit for bit: ((2a + b) - 1) alpha + b (1 - alpha), not the
// algebraically equal b + alpha (2a - 1).
TEST_F(DeferredBlendTest, LinearLightKeepsItsSinglePrecisionOrder) {
    QoImage a(33, 8, 2), b(33, 8, 2), d;
    FillRandom(a, 1u, -0.5f, 1.5f);
    FillRandom(b, 2u, -0.5f, 1.5f);
    const float alpha = 0.37f;
    d = a.Blend_R(b, alpha);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 33; ++x)
                ASSERT_EQ(*d.At(p, x, y), BlendStepwise(*a.At(p, x, y), *b.At(p, x, y), alpha));
    // Into a itself: the same floats as into a fresh image.
    QoImage self(a);
    self = self.Blend_R(b, alpha);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 33; ++x) ASSERT_EQ(*self.At(p, x, y), *d.At(p, x, y));
}

// A one-plane b is added to plane 0 only; planes 1 and 2 keep alpha (2a - 1).
TEST_F(DeferredBlendTest, LinearLightWithFewerSecondPlanes) {
    QoImage a(4, 3, 3), b = Filled(4, 3, 1, 0.6f), d(4, 3, 3);
    FillRandom(a, 3u, 0.0f, 1.0f);
    d = a.Blend_R(b, 0.4f);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(*d.At(0, x, y), BlendStepwise(*a.At(0, x, y), 0.6f, 0.4f));
            for (int p = 1; p < 3; ++p)
                EXPECT_EQ(*d.At(p, x, y), ((*a.At(p, x, y) * 2.0f) - 1.0f) * 0.4f);
        }
}

TEST_F(DeferredBlendTest, OverlayValues) {
    const struct {
        float base, blend, want;
    } cases[] = {
        {0.25f, 0.5f, 0.25f}, {0.75f, 0.5f, 0.75f}, {0.0f, 0.7f, 0.0f},  {1.0f, 0.2f, 1.0f},
        {0.5f, 0.35f, 0.35f}, {0.75f, 2.0f, 1.5f},  {0.2f, 0.2f, 0.08f}, {0.8f, 0.8f, 0.92f},
    };
    for (const auto& c : cases) {
        QoImage a = Filled(2, 2, 3, c.base), b = Filled(2, 2, 3, c.blend), d;
        d = a.OverlayBlend_R(b);
        ASSERT_EQ(d.numPlanes, 3);
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(*d.At(p, 1, 1), c.want, kTol) << c.base;
    }
}

// A one-plane base serves all three planes, in the assignment's float order.
TEST_F(DeferredBlendTest, OverlayKeepsItsOrderAndBroadcastsTheBase) {
    QoImage a(27, 6, 1), b(27, 6, 3), d(27, 6, 3);
    FillRandom(a, 4u, -0.2f, 1.2f);
    FillRandom(b, 5u, -0.2f, 1.2f);
    *a.At(0, 4, 2) = 0.5f;
    d = a.OverlayBlend_R(b);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 27; ++x)
                ASSERT_EQ(*d.At(p, x, y), OverlayStepwise(*a.At(0, x, y), *b.At(p, x, y)));
}

TEST_F(DeferredBlendTest, FailuresReleaseTheirTemporaries) {
    QoImage empty, a = Filled(3, 3, 1, 0.5f), d, target = Filled(3, 3, 1, 0.1f);
    EXPECT_THROW(d = empty.Blend_R(a, 0.5f), NO_MEMORY_ERROR);
    EXPECT_THROW(d = empty.OverlayBlend_R(a), NO_MEMORY_ERROR);
    EXPECT_EQ(d.numPlanes, 0);
    EXPECT_THROW(target = a.Blend_R(empty, 0.5f), NO_MEMORY_ERROR);   // the temporary
    EXPECT_THROW(target = empty.OverlayBlend_R(a), NO_MEMORY_ERROR);  // T2, after T1
}

// Assigning a window record dilates or erodes: one bright and one dark pixel spread over the
// 3 x 3 square around them, clipped at the image's edge.
TEST_F(DeferredBlendTest, WindowRecordsDilateAndErode) {
    QoImage src = Filled(6, 5, 2, 0.5f), dil, ero;
    *src.At(0, 0, 0) = 1.0f;
    *src.At(1, 4, 3) = 0.0f;
    unsigned char ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    dil = src.Dilate_R(ones, 9);
    ero = src.Erode_R(ones, 9);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(*dil.At(0, x, y), x <= 1 && y <= 1 ? 1.0f : 0.5f) << x << "," << y;
            EXPECT_EQ(*dil.At(1, x, y), 0.5f);
            EXPECT_EQ(*ero.At(0, x, y), 0.5f);
            EXPECT_EQ(*ero.At(1, x, y), x >= 3 && y >= 2 ? 0.0f : 0.5f) << x << "," << y;
        }
    // In place, through the direct path of a cross-shaped mask.
    unsigned char cross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    src = src.Dilate_R(cross, 9);
    EXPECT_EQ(*src.At(0, 1, 0), 1.0f);
    EXPECT_EQ(*src.At(0, 1, 1), 0.5f);
    EXPECT_EQ(*src.At(0, 0, 1), 1.0f);
}

// Shapes whose passes would run past an image's planes or rows, and an operand that is read
// after the destination is written given as the destination: refused before anything is
// written. first may be the destination, as it is read only before it is written.
TEST_F(DeferredBlendTest, OverrunningShapesAndSharedOperandsAreRefused) {
    QoImage one = Filled(6, 4, 1, 0.3f), three = Filled(6, 4, 3, 0.6f),
            narrow = Filled(5, 4, 3, 0.6f);
    const RefusalCase cases[] = {
        {"blend: second with more planes than the destination", 1,
         [&](QoImage& d) { d = one.Blend_R(three, 0.5f); }},
        {"blend: first with fewer planes than the destination", 3,
         [&](QoImage& d) { d = one.Blend_R(one, 0.5f); }},
        {"blend: narrow second", 3, [&](QoImage& d) { d = three.Blend_R(narrow, 0.5f); }},
        {"blend: second is the destination", 3, [&](QoImage& d) { d = three.Blend_R(d, 0.5f); }},
        {"blend: second is a plane of the destination", 3,
         [&](QoImage& d) { d = three.Blend_R(d.Plane(2), 0.5f); }},
        {"overlay: three-plane base, one-plane destination", 1,
         [&](QoImage& d) { d = three.OverlayBlend_R(one); }},
        {"overlay: one-plane blend, three-plane destination", 3,
         [&](QoImage& d) { d = one.OverlayBlend_R(one); }},
        {"overlay: narrow blend", 3, [&](QoImage& d) { d = three.OverlayBlend_R(narrow); }},
        {"overlay: base is the destination", 3, [&](QoImage& d) { d = d.OverlayBlend_R(three); }},
        {"overlay: blend is the destination", 3, [&](QoImage& d) { d = three.OverlayBlend_R(d); }},
    };
    ExpectRefusedUnchanged(cases, 6, 4);
    // An operand without planes that every plane of the destination would read fails as the
    // allocation shaped like it would, before the destination is written.
    QoImage empty, target(6, 4, 3);
    FillImage(target, Tag);
    EXPECT_THROW(target = empty.Blend_R(three, 0.5f), NO_MEMORY_ERROR);
    EXPECT_THROW(target = three.OverlayBlend_R(empty), NO_MEMORY_ERROR);
    EXPECT_THROW(target.OverlayBlend(three, empty), NO_MEMORY_ERROR);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(*target.At(p, 5, 3), Tag(p, 5, 3));
    // The blend into first itself still runs.
    QoImage a = Filled(6, 4, 3, 0.75f), fresh;
    fresh = a.Blend_R(one, 0.5f);
    a = a.Blend_R(one, 0.5f);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(*a.At(p, 3, 2), *fresh.At(p, 3, 2));
}

}  // namespace
