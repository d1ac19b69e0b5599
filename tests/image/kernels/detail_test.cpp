// High-pass offsets, detail layers, unsharp combinations and local levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "image/kernels/kernels.h"
#include "test_planes.h"

using namespace kernel_test;

namespace {

// Checks kernels that combine an image with a second plane, such as its blur: offset differences,
// unsharp masks with and without a threshold, and local levels. The two-input kernels go through
// shared case tables, with small adapters binding their extra parameters. They are compared with
// double formulas, worked values and a single-precision copy of their steps. Local levels takes
// three inputs and a single length, so it has its own loops with the same kinds of checks.
double Clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }
double Limit1(double v) { return std::min(std::max(v, -1.0), 1.0); }

// The adapter holds k by value, so the kernel it returns can outlive this call.
TwoInputKernel LinearLight(float k) {
    return [=](float* o, const float* a, const float* b, int rows, int w, int st) {
        qo::CalcDetailsLayerLinearLight(o, a, b, rows, w, st, k);
    };
}
TwoInputKernel Unsharp(float k) {
    return [=](float* o, const float* s, const float* bl, int rows, int w, int st) {
        qo::ApplyUnsharpMaskQo(o, s, bl, rows, w, st, k);
    };
}
// Amount comes before threshold. Both are floats, so swapped arguments would compile and only
// change the result.
TwoInputKernel UnsharpThreshold(float amount, float threshold) {
    return [=](float* o, const float* s, const float* bl, int rows, int w, int st) {
        qo::ApplyUnsharpMaskPhotoshopQo(o, s, bl, rows, w, st, amount, threshold);
    };
}

TEST(DetailKernels, MatchReferenceOnEveryWidth) {
    const TwoInputCase cases[] = {
        {"high pass", qo::HighPassFilterPsAuxQo, [](double a, double b) { return a - b + 0.5; },
         -0.5f, 1.5f},
        {"merge grain", qo::CalcDetailsLayerMergeGrain,
         [](double a, double b) { return a - b + 0.5; }, -0.5f, 1.5f},
        {"linear light", LinearLight(0.3f),
         [](double a, double b) { return (a - b) * 0.5 + (0.3 + 0.5); }, -0.5f, 1.5f},
        // Inputs spread beyond 0..1 so that src - blur also exceeds +-1.
        {"unsharp", Unsharp(1.7f),
         [](double s, double b) { return Clamp01(s + Limit1(s - b) * 1.7); }, -1.0f, 2.0f},
        {"unsharp threshold", UnsharpThreshold(0.8f, 0.3f),
         [](double s, double b) {
             // A pixel that does not pass the threshold returns as it is, without the limit to
             // 0..1: s = 1.5 with b = 1.4 stays 1.5, while a passing pixel is limited.
             return std::abs(s - b) > 0.3 ? Clamp01(s + Limit1(s - b) * 0.8) : s;
         },
         -1.0f, 2.0f},
    };
    for (const TwoInputCase& c : cases) CheckTwoInputKernel(c);
}

TEST(DetailKernels, KnownValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The threshold cases use 0.25, 0.5 and 0.75, which floats hold exactly, so the difference
    // really equals 0.25. With 0.2499 it passes and gives 0.75 + 0.25 * 0.5 = 0.875.
    const SpotCase cases[] = {
        {"high pass", qo::HighPassFilterPsAuxQo, 0.7f, 0.2f, 1.0f},
        {"high pass flat", qo::HighPassFilterPsAuxQo, 0.3f, 0.3f, 0.5f},
        {"merge grain", qo::CalcDetailsLayerMergeGrain, 0.1f, 0.4f, 0.2f},
        {"linear light a = b", LinearLight(0.1f), 0.42f, 0.42f, 0.6f},
        {"unsharp", Unsharp(2), 0.6f, 0.5f, 0.8f},
        {"unsharp limited to 0", Unsharp(1), 0.2f, 0.9f, 0.0f},
        // Differences beyond +-1 contribute at most +-k.
        {"unsharp difference -2.5", Unsharp(0.25f), 0.5f, 3.0f, 0.25f},
        {"unsharp difference +2.5", Unsharp(0.25f), 0.5f, -2.0f, 0.75f},
        // The threshold is strict on both sides.
        {"threshold equal", UnsharpThreshold(0.5f, 0.25f), 0.75f, 0.5f, 0.75f},
        {"threshold beyond", UnsharpThreshold(0.5f, 0.2499f), 0.75f, 0.5f, 0.875f},
        {"threshold equal negative", UnsharpThreshold(0.5f, 0.25f), 0.25f, 0.5f, 0.25f},
        {"threshold beyond negative", UnsharpThreshold(0.5f, 0.2499f), 0.25f, 0.5f, 0.125f},
        {"threshold NaN blur keeps src", UnsharpThreshold(0.5f, 0.1f), 0.4f, nan, 0.4f},
    };
    // A few single-precision roundings of values below 1.
    for (const SpotCase& c : cases) CheckSpot(c, 1e-6);
}

float Min1Max0(float v) { return std::max(std::min(v, 1.0f), 0.0f); }

// src - blur limited to -1..1 as the kernels form it: P - N with P = clamp01(src - blur)
// and N = 1 - clamp01((1 - blur) + src).
float StepwiseLimitedDifference(float src, float blur) {
    // Apart from rounding, at least one of the two parts is 0. For src 0.2 and blur 0.9, p is 0
    // and n is 1 - 0.3 = 0.7, giving -0.7. Forming 1 - blur rounds separately, so the last bits
    // can differ from those of a plain limited src - blur.
    const float p = Min1Max0(src - blur);
    const float n = 1.0f - Min1Max0((1.0f - blur) + src);
    return p - n;
}

TEST(DetailKernels, FollowTheStatedRoundingOrder) {
    const StepwiseCase cases[] = {
        {"high pass", qo::HighPassFilterPsAuxQo, [](float a, float b) { return (a - b) + 0.5f; },
         -0.5f, 1.5f},
        {"merge grain", qo::CalcDetailsLayerMergeGrain,
         [](float a, float b) { return (a - b) + 0.5f; }, -0.5f, 1.5f},
        {"linear light", LinearLight(0.3f),
         [](float a, float b) { return (a - b) * 0.5f + (0.3f + 0.5f); }, -0.5f, 1.5f},
        {"unsharp", Unsharp(1.7f),
         [](float s, float b) { return Min1Max0(s + StepwiseLimitedDifference(s, b) * 1.7f); },
         -1.0f, 2.0f},
        {"unsharp threshold", UnsharpThreshold(0.8f, 0.3f),
         [](float s, float b) {
             const float d = s - b;
             // Written as a negated pass test so that a NaN difference, for which both comparisons
             // are false, returns the source. Testing for a small difference instead would let NaN
             // through to the sharpening.
             if (!(0.3f < d || d < -0.3f)) return s;
             return Min1Max0(StepwiseLimitedDifference(s, b) * 0.8f + s);
         },
         -1.0f, 2.0f},
    };
    for (const StepwiseCase& c : cases) CheckStepwise(c);
}

// The length is both the width and the stride, so rows are packed without padding; the
// plane is exactly rows x len floats and nothing after it may be written.
TEST(LocalAutoLevels, PackedRowsOfEveryLength) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.2f, 1.2f);
    const int rows = 3;
    // Lengths 1 to 13 cover each remainder of 4, with up to three whole groups of four before it.
    for (int len = 1; len <= 13; ++len) {
        const size_t n = static_cast<size_t>(rows) * len;
        std::vector<float> x(n), mn(n), mx(n), out(n + 4, kGuard);
        for (size_t i = 0; i < n; ++i) {
            // The three values are drawn independently, so mn may exceed mx. The formula needs no
            // order between them, and the factor on x then rises above 1.
            x[i] = d(rng);
            mn[i] = d(rng);
            mx[i] = d(rng);
        }
        // The output is the fourth argument here, after the sources, whereas the two-input kernels
        // take it first.
        qo::LocalAutoLevelsQo(x.data(), mn.data(), mx.data(), out.data(), rows, len);
        for (size_t i = 0; i < n; ++i) {
            // Widening to double before each subtraction keeps float rounding out of the
            // reference. For x = 0.5, mn = 0.2 and mx = 0.6 it gives 0.6 * 0.5 + 0.3 = 0.6.
            const double expected = (1.0 - (double(mx[i]) - mn[i])) * x[i] + (double(x[i]) - mn[i]);
            // Four single-precision roundings of values of magnitude below 3.
            ASSERT_NEAR(out[i], expected, 2e-6) << "len " << len << " at " << i;
        }
        for (size_t i = n; i < n + 4; ++i) ASSERT_EQ(out[i], kGuard) << "len " << len;
        // One single-precision step at a time: (1 - (mx - mn)) * x + (x - mn).
        for (size_t i = 0; i < n; ++i) {
            const float expected = (1.0f - (mx[i] - mn[i])) * x[i] + (x[i] - mn[i]);
            // The tolerance above would accept a different order of operations; this comparison
            // does not.
            ASSERT_TRUE(SameFloat(out[i], expected))
                << "len " << len << " at " << i << ": got " << out[i] << " expected " << expected;
        }
    }
}

TEST(LocalAutoLevels, OneAndManyThreadsAgreeAndZeroCountsWriteNothing) {
    std::mt19937 rng(59);
    Plane x = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 1),
          mn = Plane::Random(kTeamRows, kTeamWidth, rng, 0, 0.5f),
          mx = Plane::Random(kTeamRows, kTeamWidth, rng, 0.5f, 1);
    // The length is the whole stride here; a width of 0 or less stands for such a length.
    CheckTeamsAndEmptyCounts("local levels", [&](float* out, int rows, int width, int stride) {
        // One length steps through all four buffers, so the output must have the same stride as
        // the three source planes.
        qo::LocalAutoLevelsQo(x.data(), mn.data(), mx.data(), out, rows,
                              width <= 0 ? width : stride);
    });
}

TEST(LocalAutoLevels, KnownValues) {
    struct Case {
        float mn, mx;
        // A plain function pointer, so the lambdas in the table cannot capture mn or mx and have
        // to repeat the numbers.
        double (*expected)(double x);
    };
    // A range of 0 to 1 makes the factor on x zero and leaves x itself. An empty range makes it 1
    // and gives x + (x - 0.2), which is not limited: x = 0 gives -0.2 and x = 1 gives 1.8.
    const Case cases[] = {
        {0.0f, 1.0f, [](double x) { return x; }},
        {0.2f, 0.2f, [](double x) { return 2 * x - 0.2; }},
    };
    for (const Case& c : cases) {
        const int len = 16;
        std::vector<float> x(len), mn(len, c.mn), mx(len, c.mx), out(len);
        // Dividing by 15 spreads the 16 samples over 0..1 with both ends included.
        for (int i = 0; i < len; ++i) x[i] = i / 15.0f;
        qo::LocalAutoLevelsQo(x.data(), mn.data(), mx.data(), out.data(), 1, len);
        for (int i = 0; i < len; ++i)
            EXPECT_NEAR(out[i], c.expected(x[i]), 1e-6)
                << "mn " << c.mn << " mx " << c.mx << " at " << i;
    }
}

}  // namespace
