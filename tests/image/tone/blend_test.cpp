// Overlay and alpha blends and the tonal mask: worked values, single-precision order against a
// stepwise reference, plane coverage, aliasing and failures.
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "image/image.h"
#include "tests/image/core/block_count.h"
#include "tests/image/tone/refusal_cases.h"

namespace {

using BlendTest = BlockCountTest;

// A few float roundings (products, sums and a difference from 1) on values of order 1.
constexpr float kTol = 1e-6f;

QoImage Row(const std::vector<float>& values, int planes = 1) {
    QoImage im(int(values.size()), 1, planes);
    FillImage(im, [&](int, int x, int) { return values[x]; });
    return im;
}

void FillRandom(QoImage& im, unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    FillImage(im, [&](int, int, int) { return d(rng); });
}

// The overlay one operation at a time in float, in the order the blend forms it.
float OverlayStepwise(float base, float blend) {
    const float multiply = (blend * 2.0f) * base;
    float screen = (blend * -1.0f + 1.0f) * (base * -1.0f + 1.0f);
    screen = screen * 2.0f;
    screen = screen * -1.0f;
    screen = screen + 1.0f;
    const float s = base < 0.5f ? 0.0f : base > 0.5f ? 1.0f : base;
    return multiply * (s * -1.0f + 1.0f) + screen * s;
}

struct OverlayCase {
    float base, blend, want;
};
const OverlayCase kOverlay[] = {
    {0.25f, 0.5f, 0.25f}, {0.75f, 0.5f, 0.75f}, {0.2f, 0.2f, 0.08f}, {0.8f, 0.8f, 0.92f},
    {0.0f, 0.3f, 0.0f},   {0.0f, 1.0f, 0.0f},   {1.0f, 0.0f, 1.0f},  {1.0f, 0.6f, 1.0f},
    {0.5f, 0.3f, 0.3f},   {0.5f, 0.9f, 0.9f},   {0.75f, 2.0f, 1.5f},  // unclamped
};

TEST_F(BlendTest, OverlayWorkedValuesInBothForms) {
    std::vector<float> base, blend;
    for (const OverlayCase& c : kOverlay) base.push_back(c.base), blend.push_back(c.blend);
    const int n = int(base.size());
    QoImage a = Row(base, 3), b = Row(blend, 3), full, sse(n, 1, 3);
    FillImage(sse, [](int p, int, int) { return 9.0f + float(p); });
    full.OverlayBlend(a, b);
    sse.OverlayBlendSSE(a, b);
    ASSERT_EQ(full.numPlanes, 3);
    for (int x = 0; x < n; ++x) {
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(*full.At(p, x, 0), kOverlay[x].want, kTol) << x;
        EXPECT_NEAR(*sse.At(0, x, 0), kOverlay[x].want, kTol) << x;
        EXPECT_EQ(*sse.At(1, x, 0), 10.0f);  // only plane 0 is written
        EXPECT_EQ(*sse.At(2, x, 0), 11.0f);
    }
}

// Random bases and blends, 0.5 included: the immediate form gives the stepwise floats.
TEST_F(BlendTest, OverlayKeepsItsSinglePrecisionOrder) {
    QoImage base(37, 9, 2), blend(37, 9, 2), out;
    FillRandom(base, 1u, -0.2f, 1.2f);
    FillRandom(blend, 2u, -0.2f, 1.2f);
    *base.At(0, 3, 3) = 0.5f;
    out.OverlayBlend(base, blend);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ(*out.At(p, x, y), OverlayStepwise(*base.At(p, x, y), *blend.At(p, x, y)))
                    << p << " " << x << "," << y;
}

TEST_F(BlendTest, OverlayBroadcastsAOnePlaneBaseAndWorksInPlace) {
    QoImage base(21, 6, 1), blend(21, 6, 3), out(21, 6, 3);
    FillRandom(base, 3u, 0.0f, 1.0f);
    FillRandom(blend, 4u, 0.0f, 1.0f);
    out.OverlayBlend(base, blend);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 21; ++x)
                ASSERT_EQ(*out.At(p, x, y), OverlayStepwise(*base.At(0, x, y), *blend.At(p, x, y)));

    // *this as its own base, in both forms, gives what a separate destination gets.
    QoImage self(blend), fresh, selfSse(blend), freshSse(21, 6, 3);
    QoImage other(21, 6, 3);
    FillRandom(other, 5u, 0.0f, 1.0f);
    fresh.OverlayBlend(self, other);
    self.OverlayBlend(self, other);
    freshSse.OverlayBlendSSE(selfSse, other);
    selfSse.OverlayBlendSSE(selfSse, other);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x) {
            for (int p = 0; p < 3; ++p) ASSERT_EQ(*self.At(p, x, y), *fresh.At(p, x, y));
            ASSERT_EQ(*selfSse.At(0, x, y), *freshSse.At(0, x, y));
        }
    // The fast form may also take *this as its blend.
    QoImage blendSelf(other), out2(21, 6, 3);
    out2.OverlayBlendSSE(base, other);
    blendSelf.OverlayBlendSSE(base, blendSelf);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 21; ++x) ASSERT_EQ(*blendSelf.At(0, x, y), *out2.At(0, x, y));
}

TEST_F(BlendTest, OverlayAllocationAndFailures) {
    QoImage base(5, 4, 3), blend(5, 4, 3), sse;
    FillRandom(base, 6u, 0.0f, 1.0f);
    FillRandom(blend, 7u, 0.0f, 1.0f);
    sse.OverlayBlendSSE(base, blend);
    EXPECT_EQ(sse.numPlanes, 3);
    EXPECT_EQ(sse.width, 5);
    EXPECT_EQ(sse.height, 4);
    QoImage empty, out, target(5, 4, 3);
    EXPECT_THROW(out.OverlayBlend(empty, blend), NO_MEMORY_ERROR);
    EXPECT_THROW(out.OverlayBlendSSE(empty, blend), NO_MEMORY_ERROR);
    EXPECT_THROW(target.OverlayBlend(empty, blend), NO_MEMORY_ERROR);  // the copy of base
    // A blend without planes is refused before an empty destination is allocated.
    EXPECT_THROW(out.OverlayBlendSSE(base, empty), std::invalid_argument);
    EXPECT_EQ(out.numPlanes, 0);
}

TEST_F(BlendTest, AlphaCombineValues) {
    const struct {
        float a, b, alpha, want;
    } cases[] = {
        {0.3f, 0.8f, 1.0f, 0.3f},  {0.3f, 0.8f, 0.0f, 0.8f}, {1.0f, 0.0f, 0.25f, 0.25f},
        {0.2f, 0.6f, 0.5f, 0.4f},  {1.0f, 0.0f, 2.0f, 2.0f},  // alpha is not clamped
        {0.4f, 1.0f, -1.0f, 1.6f},
    };
    for (const auto& c : cases) {
        QoImage a = Row({c.a, c.a}, 2), b = Row({c.b, c.b}, 2), out(2, 1, 3), in = Row({c.a}, 2);
        FillImage(out, [](int p, int, int) { return 5.0f + float(p); });
        out.AlphaCombine(a, b, c.alpha);
        in.AlphaCombine(b, c.alpha);
        EXPECT_NEAR(*out.At(0, 1, 0), c.want, kTol) << c.alpha;
        EXPECT_NEAR(*in.At(0, 0, 0), c.want, kTol) << c.alpha;
        EXPECT_EQ(*out.At(1, 0, 0), 6.0f);
        EXPECT_EQ(*out.At(2, 1, 0), 7.0f);
        EXPECT_EQ(*in.At(1, 0, 0), c.a);
    }
    // An empty destination is shaped like a; plane 0 alone is written.
    QoImage a = Row({0.5f, 1.0f}, 2), b = Row({0.0f, 0.0f}, 3), fresh;
    fresh.AlphaCombine(a, b, 0.5f);
    ASSERT_EQ(fresh.numPlanes, 2);
    EXPECT_NEAR(*fresh.At(0, 1, 0), 0.5f, kTol);
    // Any operand may be *this.
    QoImage self = Row({0.2f}, 1);
    self.AlphaCombine(self, b, 0.5f);
    EXPECT_NEAR(*self.At(0, 0, 0), 0.1f, kTol);
}

TEST_F(BlendTest, AlphaCombineRefusesMissingPlanes) {
    QoImage empty, a = Row({0.5f}), out, target = Row({0.25f});
    EXPECT_THROW(out.AlphaCombine(a, 0.5f), NO_MEMORY_ERROR);
    EXPECT_THROW(out.AlphaCombine(empty, a, 0.5f), NO_MEMORY_ERROR);
    EXPECT_THROW(target.AlphaCombine(empty, a, 0.5f), std::invalid_argument);
    EXPECT_THROW(target.AlphaCombine(a, empty, 0.5f), std::invalid_argument);
    EXPECT_THROW(target.AlphaCombine(empty, 0.5f), std::invalid_argument);
    EXPECT_EQ(*target.At(0, 0, 0), 0.25f);
    EXPECT_EQ(out.numPlanes, 0);
}

// The tonal blend one float operation at a time, in the method's order.
float TonalWeightStepwise(float x, float sh, float mid, float hi) {
    float w = x * 2.0f, y = w;
    w = w * -1.0f + 1.0f;
    w = w < 0.0f ? 0.0f : w;
    y = y - 1.0f;
    y = y < 0.0f ? 0.0f : y;
    float z = w + y;
    z = z - 1.0f;
    z = z * -mid;
    w = w * sh;
    w = w + y * hi;
    w = w + z;
    return w < 0.0f ? 0.0f : w > 1.0f ? 1.0f : w;
}
float TonalStepwise(float w, float src, float mask) {
    const float u = (w * -1.0f + 1.0f) * src;
    return w * mask + u;
}

// With mask = src + 1 the result is src + weight, up to rounding.
TEST_F(BlendTest, TonalMaskWeights) {
    const struct {
        float x, sh, mid, hi, weight;
    } cases[] = {
        {0.0f, 0.2f, 0.6f, 0.9f, 0.2f},  {0.25f, 0.2f, 0.6f, 0.9f, 0.4f},
        {0.5f, 0.2f, 0.6f, 0.9f, 0.6f},  {0.75f, 0.2f, 0.6f, 0.9f, 0.75f},
        {1.0f, 0.2f, 0.6f, 0.9f, 0.9f},  {-0.25f, 0.5f, 1.0f, 0.0f, 0.25f},
        {0.0f, 2.0f, 0.5f, 0.5f, 1.0f},  {1.0f, 0.5f, 0.5f, -3.0f, 0.0f},
        {1.25f, 0.0f, 0.2f, 0.6f, 0.8f}, {0.5f, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        QoImage src = Row({c.x}), mask = Row({c.x + 1.0f}), out;
        out.ApplyTonalMask(src, mask, c.sh, c.mid, c.hi);
        ASSERT_EQ(out.numPlanes, 1);
        EXPECT_NEAR(*out.At(0, 0, 0) - c.x, c.weight, 2 * kTol) << "tone " << c.x;
    }
    // Weights 1 give the mask, weights 0 the source, for any tone.
    QoImage src(9, 4, 3), mask(9, 4, 3), ones, zeros;
    FillRandom(src, 8u, -0.5f, 1.5f);
    FillRandom(mask, 9u, -0.5f, 1.5f);
    ones.ApplyTonalMask(src, mask, 1.0f, 1.0f, 1.0f);
    zeros.ApplyTonalMask(src, mask, 0.0f, 0.0f, 0.0f);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 9; ++x) {
                ASSERT_EQ(*ones.At(p, x, y), *mask.At(p, x, y));
                ASSERT_EQ(*zeros.At(p, x, y), *src.At(p, x, y));
            }
}

// A three-plane source and one-plane mask: one luma weight per pixel for all planes, the mask's
// only plane for all planes, bit for bit the stepwise order.
TEST_F(BlendTest, TonalMaskKeepsItsSinglePrecisionOrder) {
    QoImage src(29, 7, 3), mask(29, 7, 1), out;
    FillRandom(src, 10u, -0.3f, 1.3f);
    FillRandom(mask, 11u, -0.3f, 1.3f);
    *src.At(0, 0, 0) = 1.0f, *src.At(1, 0, 0) = 0.0f, *src.At(2, 0, 0) = 0.0f;  // pure red
    const float sh = 0.15f, mid = 0.7f, hi = 0.35f;
    out.ApplyTonalMask(src, mask, sh, mid, hi);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 29; ++x) {
            float tone = *src.At(0, x, y) * 0.299f;
            tone = tone + *src.At(1, x, y) * 0.587f;
            tone = tone + *src.At(2, x, y) * 0.114f;
            const float w = TonalWeightStepwise(tone, sh, mid, hi);
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(*out.At(p, x, y), TonalStepwise(w, *src.At(p, x, y), *mask.At(0, x, y)))
                    << p << " " << x << "," << y;
        }
    // Red has the tone 0.299: the weight 0.15 (1 - 0.598) + 0.7 0.598.
    EXPECT_NEAR(TonalWeightStepwise(0.299f, sh, mid, hi), 0.15 * 0.402 + 0.7 * 0.598, kTol);
}

// Planes beyond the source's tone planes carry the plane-0 weight: a one-plane source into a
// three-plane destination that held other values.
TEST_F(BlendTest, TonalMaskGivesEveryPlaneThePlaneZeroWeight) {
    QoImage src(11, 3, 1), mask(11, 3, 3), out(11, 3, 3);
    FillRandom(src, 12u, 0.0f, 1.0f);
    FillRandom(mask, 13u, 0.0f, 1.0f);
    FillImage(out, [](int, int, int) { return 7.0f; });
    out.ApplyTonalMask(src, mask, 0.9f, 0.1f, 0.6f);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) {
                const float w = TonalWeightStepwise(*src.At(0, x, y), 0.9f, 0.1f, 0.6f);
                ASSERT_EQ(*out.At(p, x, y), TonalStepwise(w, *src.At(0, x, y), *mask.At(p, x, y)))
                    << p;
            }
}

TEST_F(BlendTest, TonalMaskWithItsOwnMaskAndFailures) {
    QoImage src(8, 5, 3), mask(8, 5, 3), fresh;
    FillRandom(src, 14u, 0.0f, 1.0f);
    FillRandom(mask, 15u, 0.0f, 1.0f);
    fresh.ApplyTonalMask(src, mask, 0.3f, 0.8f, 0.2f);
    QoImage self(mask);
    self.ApplyTonalMask(src, self, 0.3f, 0.8f, 0.2f);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(*self.At(p, x, y), *fresh.At(p, x, y));

    QoImage empty, out(8, 5, 3);
    FillImage(out, [](int, int, int) { return 2.0f; });
    EXPECT_THROW(out.ApplyTonalMask(src, empty, 0.3f, 0.8f, 0.2f), NO_MEMORY_ERROR);
    EXPECT_THROW(out.ApplyTonalMask(empty, mask, 0.3f, 0.8f, 0.2f), NO_MEMORY_ERROR);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(*out.At(p, 4, 2), 2.0f);
}

// Shapes whose passes would run past an image's planes or rows, and the operand that is read
// after the destination is written given as the destination: refused before anything is
// written, the destination keeping every pixel.
TEST_F(BlendTest, OverrunningShapesAndSharedOperandsAreRefused) {
    QoImage one(8, 5, 1), three(8, 5, 3), two(8, 5, 2), narrow(7, 5, 3), low(8, 4, 1);
    for (QoImage* im : {&one, &three, &two, &narrow, &low}) FillRandom(*im, 21u, 0.0f, 1.0f);
    const RefusalCase cases[] = {
        {"tonal mask: three-plane source, one-plane destination", 1,
         [&](QoImage& d) { d.ApplyTonalMask(three, one, 0.2f, 0.5f, 0.9f); }},
        {"tonal mask: three-plane mask, one-plane destination", 1,
         [&](QoImage& d) { d.ApplyTonalMask(one, three, 0.2f, 0.5f, 0.9f); }},
        {"tonal mask: two-plane mask, three-plane destination", 3,
         [&](QoImage& d) { d.ApplyTonalMask(three, two, 0.2f, 0.5f, 0.9f); }},
        {"tonal mask: narrow source", 3,
         [&](QoImage& d) { d.ApplyTonalMask(narrow, one, 0.2f, 0.5f, 0.9f); }},
        {"tonal mask: low mask", 1,
         [&](QoImage& d) { d.ApplyTonalMask(one, low, 0.2f, 0.5f, 0.9f); }},
        {"tonal mask: source is the destination", 3,
         [&](QoImage& d) { d.ApplyTonalMask(d, one, 0.2f, 0.5f, 0.9f); }},
        {"overlay: three-plane base, one-plane destination", 1,
         [&](QoImage& d) { d.OverlayBlend(three, one); }},
        {"overlay: one-plane blend, three-plane destination", 3,
         [&](QoImage& d) { d.OverlayBlend(one, one); }},
        {"overlay: three-plane blend, one-plane destination", 1,
         [&](QoImage& d) { d.OverlayBlend(one, three); }},
        {"overlay: narrow blend", 3, [&](QoImage& d) { d.OverlayBlend(one, narrow); }},
        {"overlay: blend is the destination", 3, [&](QoImage& d) { d.OverlayBlend(three, d); }},
        {"overlay: blend is a plane of the destination", 1,
         [&](QoImage& d) { d.OverlayBlend(one, d.Plane(0)); }},
        {"fast overlay: low base", 1, [&](QoImage& d) { d.OverlayBlendSSE(low, one); }},
        {"fast overlay: base without planes", 1,
         [&](QoImage& d) { d.OverlayBlendSSE(QoImage(), one); }},
        {"fast overlay: blend without planes", 1,
         [&](QoImage& d) { d.OverlayBlendSSE(one, QoImage()); }},
    };
    ExpectRefusedUnchanged(cases, 8, 5);
}

}  // namespace
