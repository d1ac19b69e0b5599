// Luma and gray from three planes, and the write-back of a luma change.
#include <gtest/gtest.h>

#include <random>

#include "image/kernels/kernels.h"
#include "test_planes.h"

using namespace kernel_test;

namespace {

// Checks the weighted sums of three planes and the write-back of a luma change in two ways: within
// a tolerance of double-precision references, and bit for bit against single-precision references
// that fix the order of the roundings. The weights are kept in double, so the tolerance checks use
// them directly while the stepwise reference narrows them first. The random tests fill fresh
// planes for widths 1 to 40, run a kernel, then read results up to the width rounded up to 4,
// because the padding lanes of the last group are computed too. The final test compares one thread
// with eight and tries empty sizes.
struct Weights {
    double w0, w1, w2;
};

// Modes 2 and 4 share one row, 3 has its own, and any other value, negative ones included, falls
// through to 0.25, 0.5, 0.25. Each row sums to 1, so three equal planes give that same value back.
Weights ModeWeights(int mode) {
    if (mode == 2 || mode == 4) return {0.299, 0.587, 0.114};
    if (mode == 3) return {0.213, 0.715, 0.072};
    return {0.25, 0.5, 0.25};
}

// Runs one three-plane kernel over widths 1..40 and compares with c0*w0 + c1*w1 + c2*w2.
// Tolerance: the float weights and three roundings on values below 1.3, so 2e-6.
template <class Kernel>
void CheckWeightedSum(const char* what, const Weights& w, const Kernel& kernel) {
    // The seed is fixed here, so every call sees the same inputs and a failure repeats exactly.
    std::mt19937 rng(13);
    for (int width = 1; width <= 40; ++width) {
        const int rows = 3, upTo = RoundUp4(width);
        Plane c0(rows, width), c1(rows, width), c2(rows, width), out(rows, width);
        // The range goes a little past 0..1 on both sides, so a kernel that clamped its inputs or
        // its result would fail.
        c0.Fill(rng, -0.1f, 1.1f);
        c1.Fill(rng, -0.1f, 1.1f);
        c2.Fill(rng, -0.1f, 1.1f);
        // The output still holds kGuard at this point, so a lane the kernel skips keeps -12345.5
        // and fails the comparison below.
        kernel(out.data(), c0.data(), c1.data(), c2.data(), rows, width, out.stride());
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < upTo; ++x) {
                const double expected =
                    w.w0 * c0.at(r, x) + w.w1 * c1.at(r, x) + w.w2 * c2.at(r, x);
                // A failed ASSERT returns from this helper only; the caller's loop over modes
                // still goes on to the next mode.
                ASSERT_NEAR(out.at(r, x), expected, 2e-6)
                    << what << " width " << width << " at (" << r << "," << x << ")";
            }
        ASSERT_TRUE(out.GuardsIntact(upTo)) << what << " width " << width;
    }
}

TEST(ExtractYChannel, WeightsOfEveryMode) {
    // -1, 0, 5 and 7 exercise the fall-through row next to mode 1.
    for (int mode : {-1, 0, 1, 2, 3, 4, 5, 7}) {
        SCOPED_TRACE(mode);
        CheckWeightedSum(
            "luma", ModeWeights(mode),
            [mode](float* o, const float* a, const float* b, const float* c, int rows, int width,
                   int stride) { qo::ExtractYChannelQo(o, a, b, c, rows, width, stride, mode); });
    }
}

TEST(ExtractYChannel, KnownValues) {
    struct Case {
        int mode;
        float r, g, b, expected;
    };
    // A single 1 among zeros picks out one weight and so also proves the plane order: mode 4 with
    // (0, 0, 1) must give 0.114. All ones check that the weights sum to 1.
    const Case cases[] = {
        {2, 1, 0, 0, 0.299f}, {4, 0, 0, 1, 0.114f}, {7, 1, 1, 1, 1.0f},
        {3, 0, 1, 0, 0.715f}, {1, 0, 0, 1, 0.25f},  {2, 1, 1, 1, 1.0f},
    };
    for (const Case& c : cases) {
        Plane r(1, 5), g(1, 5), b(1, 5), out(1, 5);
        r.FillValue(c.r);
        g.FillValue(c.g);
        b.FillValue(c.b);
        qo::ExtractYChannelQo(out.data(), r.data(), g.data(), b.data(), 1, 5, out.stride(), c.mode);
        // Width 5 rounds up to 8, so x 5 to 7 are padding lanes that must hold the same result.
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(out.at(0, x), c.expected, 1e-7) << "mode " << c.mode << " at x " << x;
    }
}

TEST(ConvertColorToGray, CallersWeights) {
    const float w[3] = {0.1f, 0.7f, 0.2f};
    // The reference takes the decimal weights in double while the kernel gets floats; 0.7f is off
    // by about 1.2e-8, far inside the 2e-6 tolerance.
    CheckWeightedSum(
        "gray", {0.1, 0.7, 0.2},
        [&w](float* o, const float* a, const float* b, const float* c, int rows, int width,
             int stride) { qo::ConvertColorToGrayQo(o, a, b, c, rows, width, stride, w); });
}

TEST(SetYChannelOutput, AddsScaledLumaChange) {
    std::mt19937 rng(17);
    // The factors add the change whole, halve it, and reverse and double it.
    for (float k : {1.0f, 0.5f, -2.0f}) {
        for (int width = 1; width <= 40; ++width) {
            const int rows = 3, upTo = RoundUp4(width);
            Plane p[3] = {Plane(rows, width), Plane(rows, width), Plane(rows, width)};
            Plane yOld(rows, width), yNew(rows, width);
            for (Plane& q : p) q.Fill(rng, 0.0f, 1.0f);
            yOld.Fill(rng, 0.0f, 1.0f);
            yNew.Fill(rng, 0.0f, 1.0f);
            // The kernel updates the planes in place, so their starting values must be copied
            // before the call.
            const Plane before[3] = {p[0], p[1], p[2]};
            const Plane oldCopy = yOld, newCopy = yNew;
            qo::SetYChannelOutputQo(p[0].data(), p[1].data(), p[2].data(), yOld.data(), yNew.data(),
                                    rows, width, yOld.stride(), k);
            for (int i = 0; i < 3; ++i) {
                Plane& q = p[i];
                Plane b = before[i];
                for (int r = 0; r < rows; ++r)
                    for (int x = 0; x < upTo; ++x) {
                        // The cast makes the subtraction run in double; without it the reference
                        // would round the difference to float first.
                        const double expected =
                            b.at(r, x) + (double(yNew.at(r, x)) - yOld.at(r, x)) * k;
                        // Three roundings of values of magnitude below 3.
                        ASSERT_NEAR(q.at(r, x), expected, 1e-6)
                            << "plane " << i << " k " << k << " width " << width << " at (" << r
                            << "," << x << ")";
                    }
                ASSERT_TRUE(q.GuardsIntact(upTo)) << "plane " << i << " width " << width;
            }
            Plane o = oldCopy, nw = newCopy;
            // RoundUp4(width) + 4 is the whole stride of a default Plane, so the guards are
            // compared as well as the values.
            ASSERT_TRUE(yOld.SameBits(o, RoundUp4(width) + 4)) << "yOld written";
            ASSERT_TRUE(yNew.SameBits(nw, RoundUp4(width) + 4)) << "yNew written";
        }
    }
}

TEST(SetYChannelOutput, KnownValues) {
    Plane p(1, 5), yOld(1, 5), yNew(1, 5);
    p.FillValue(0.3f);
    yOld.FillValue(0.4f);
    yNew.FillValue(0.4f);
    qo::SetYChannelOutputQo(p.data(), p.data(), p.data(), yOld.data(), yNew.data(), 1, 5,
                            p.stride(), 1.0f);
    // Exact equality holds because 0.4f - 0.4f is exactly 0 and adding 0 leaves 0.3f as it was,
    // even with one plane passed as all three.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p.at(0, x), 0.3f) << "equal luma changed x " << x;

    Plane q[3] = {Plane(1, 5), Plane(1, 5), Plane(1, 5)};
    for (Plane& c : q) c.FillValue(0.3f);
    yNew.FillValue(0.6f);  // yNew - yOld = 0.2
    qo::SetYChannelOutputQo(q[0].data(), q[1].data(), q[2].data(), yOld.data(), yNew.data(), 1, 5,
                            yOld.stride(), 0.5f);
    for (Plane& c : q)
        for (int x = 0; x < 8; ++x) EXPECT_NEAR(c.at(0, x), 0.4f, 1e-7) << "x " << x;
}

// The sum is formed left to right, one rounding at a time: (c0*w0 + c1*w1) + c2*w2, with
// the weights as the kernels hold them, rounded to single precision.
float StepwiseWeightedSum(float c0, float c1, float c2, const Weights& w) {
    // Each weight is narrowed before its product; a double weight would carry the arithmetic in
    // double and change the last bits.
    const float p = c0 * float(w.w0);
    const float q = p + c1 * float(w.w1);
    return q + c2 * float(w.w2);
}

TEST(LumaKernels, FollowTheStatedRoundingOrder) {
    std::mt19937 rng(47);
    const float gray[3] = {0.1f, 0.7f, 0.2f};
    int differing = 0;
    for (int width = 1; width <= 40; ++width) {
        const int rows = 3;
        Plane c0 = Plane::Random(rows, width, rng, -0.1f, 1.1f),
              c1 = Plane::Random(rows, width, rng, -0.1f, 1.1f),
              c2 = Plane::Random(rows, width, rng, -0.1f, 1.1f);
        Plane y2(rows, width), y3(rows, width), y1(rows, width), g(rows, width);
        qo::ExtractYChannelQo(y2.data(), c0.data(), c1.data(), c2.data(), rows, width, y2.stride(),
                              2);
        qo::ExtractYChannelQo(y3.data(), c0.data(), c1.data(), c2.data(), rows, width, y3.stride(),
                              3);
        qo::ExtractYChannelQo(y1.data(), c0.data(), c1.data(), c2.data(), rows, width, y1.stride(),
                              1);
        qo::ConvertColorToGrayQo(g.data(), c0.data(), c1.data(), c2.data(), rows, width, g.stride(),
                                 gray);
        // The gray weights widen from float to double without loss, so narrowing them again in
        // StepwiseWeightedSum gives back the floats the kernel received.
        struct {
            Plane* out;
            Weights w;
        } const checks[] = {{&y2, ModeWeights(2)},
                            {&y3, ModeWeights(3)},
                            {&y1, ModeWeights(1)},
                            {&g, {gray[0], gray[1], gray[2]}}};
        for (const auto& k : checks)
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < RoundUp4(width); ++x) {
                    const float expected =
                        StepwiseWeightedSum(c0.at(r, x), c1.at(r, x), c2.at(r, x), k.w);
                    // The counter moves only on a mismatch, so it totals all of them while just
                    // the first three are printed.
                    if (!SameFloat(k.out->at(r, x), expected) && ++differing <= 3)
                        ADD_FAILURE() << "weights " << k.w.w0 << " " << k.w.w1 << " " << k.w.w2
                                      << " width " << width << " at (" << r << "," << x << "): got "
                                      << k.out->at(r, x) << " expected " << expected;
                }
    }
    EXPECT_EQ(differing, 0);
}

// The change is formed once, d = (yNew - yOld) * k, and added to each plane.
TEST(SetYChannelOutput, FollowsTheStatedRoundingOrder) {
    std::mt19937 rng(53);
    int differing = 0;
    // Multiplying by 1 is exact, while 0.7f makes the product round, which exposes a change scaled
    // in another order.
    for (float k : {1.0f, 0.7f})
        for (int width = 1; width <= 40; ++width) {
            const int rows = 3;
            Plane p[3] = {Plane::Random(rows, width, rng, -0.2f, 1.2f),
                          Plane::Random(rows, width, rng, -0.2f, 1.2f),
                          Plane::Random(rows, width, rng, -0.2f, 1.2f)};
            const Plane before[3] = {p[0], p[1], p[2]};
            Plane yOld = Plane::Random(rows, width, rng, 0.0f, 1.0f),
                  yNew = Plane::Random(rows, width, rng, 0.0f, 1.0f);
            qo::SetYChannelOutputQo(p[0].data(), p[1].data(), p[2].data(), yOld.data(), yNew.data(),
                                    rows, width, yOld.stride(), k);
            for (int i = 0; i < 3; ++i) {
                Plane b = before[i];
                for (int r = 0; r < rows; ++r)
                    for (int x = 0; x < RoundUp4(width); ++x) {
                        // Scaling yNew and yOld separately before subtracting would round
                        // differently and fail the bit comparison.
                        const float d = (yNew.at(r, x) - yOld.at(r, x)) * k;
                        const float expected = b.at(r, x) + d;
                        if (!SameFloat(p[i].at(r, x), expected) && ++differing <= 3)
                            ADD_FAILURE() << "plane " << i << " k " << k << " width " << width
                                          << " at (" << r << "," << x << ")";
                    }
            }
        }
    EXPECT_EQ(differing, 0);
}

TEST(LumaKernels, OneAndManyThreadsAgreeAndZeroCountsWriteNothing) {
    std::mt19937 rng(19);
    // The inputs share the output's size and default padding, so the single stride passed, 3000 +
    // 4 = 3004, fits them all.
    Plane c0 = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1),
          c1 = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1),
          c2 = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1);
    const float w[3] = {0.1f, 0.7f, 0.2f};
    CheckTeamsAndEmptyCounts("luma", [&](float* out, int rows, int width, int stride) {
        qo::ExtractYChannelQo(out, c0.data(), c1.data(), c2.data(), rows, width, stride, 2);
    });
    CheckTeamsAndEmptyCounts("gray", [&](float* out, int rows, int width, int stride) {
        qo::ConvertColorToGrayQo(out, c0.data(), c1.data(), c2.data(), rows, width, stride, w);
    });
    // The written plane stands for all three: each ends as its start plus the same change.
    CheckTeamsAndEmptyCounts("luma change", [&](float* out, int rows, int width, int stride) {
        // The planes start full of kGuard, where neighbouring floats lie about 0.001 apart, so
        // changes of up to 1 in size still show in the bits compared.
        qo::SetYChannelOutputQo(out, out, out, c1.data(), c2.data(), rows, width, stride, 1.0f);
    });
}

}  // namespace
