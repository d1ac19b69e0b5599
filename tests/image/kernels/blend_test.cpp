// Blend modes and the tonal blend against double-precision references and known values.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "image/kernels/kernels.h"
#include "test_planes.h"

using namespace kernel_test;

namespace {

// Runs the linear burn, linear dodge, overlay and tonal mask kernels through tables of cases
// handed to shared checkers. One table pairs each kernel with a double-precision formula, one with
// worked values, and one with a single-precision copy of its steps. The first two allow small
// errors, while the last pins the order of operations. The tonal kernel needs three extra weights,
// so Tonal binds them first to give it the two-input shape of the others.
double Clamp01(double v) { return std::min(std::max(v, 0.0), 1.0); }

// Weight s at x = 0, m at 0.5, h at 1, linear in between and beyond, then limited to 0..1.
double TonalRef(double x, double other, double s, double m, double h) {
    // Both pieces give m at x = 0.5, so the weight has no jump there. With 0.2, 0.6, 0.9 and x =
    // 0.75 it is 0.6 + 0.3 * 0.5 = 0.75.
    const double w = Clamp01(x <= 0.5 ? s + (m - s) * 2 * x : m + (h - m) * (2 * x - 1));
    return other * w + x * (1 - w);
}

// The weights are captured by value because the returned kernel is called after this function has
// ended.
TwoInputKernel Tonal(float s, float m, float h) {
    return [=](float* o, const float* x, const float* other, int rows, int w, int st) {
        qo::ApplyTonalMaskQo(o, x, other, rows, w, st, s, m, h);
    };
}

TEST(BlendKernels, MatchReferenceOnEveryWidth) {
    // The two numbers closing each case spread the inputs beyond 0..1, so that the limits are
    // reached: a burn of inputs in -0.2..1.2 spans -1.4..1.4 before it is limited.
    const TwoInputCase cases[] = {
        {"linear burn", qo::BlendModeLinearBurnQo,
         [](double a, double b) { return Clamp01(a + b - 1); }, -0.2f, 1.2f},
        {"linear dodge", qo::BlendModeLinearDodgeQo,
         [](double a, double b) { return Clamp01(a + b); }, -0.6f, 1.2f},
        {"overlay", qo::BlendModeOverlayQo,
         [](double blend, double base) {
             // The base alone picks the branch, and at 0.5 both branches give the blend value. The
             // result is not limited: base -0.2 with blend 1.2 gives -0.48.
             return base < 0.5 ? 2 * base * blend : 1 - 2 * (1 - base) * (1 - blend);
         },
         -0.2f, 1.2f},
        {"tonal mask 2 1 0.5", Tonal(2.0f, 1.0f, 0.5f),
         [](double x, double o) { return TonalRef(x, o, 2.0, 1.0, 0.5); }, -0.2f, 1.2f},
        {"tonal mask 0.2 0.6 0.9", Tonal(0.2f, 0.6f, 0.9f),
         [](double x, double o) { return TonalRef(x, o, 0.2, 0.6, 0.9); }, -0.2f, 1.2f},
    };
    for (const TwoInputCase& c : cases) CheckTwoInputKernel(c);
}

TEST(BlendKernels, KnownValues) {
    const float inf = std::numeric_limits<float>::infinity();
    // The infinite cases rule out choosing a branch by multiplying it by 0 or 1, since 0 times
    // infinity is NaN. In the last case the weight 0.75 gives 0.3 * 0.75 + 0.75 * 0.25 = 0.4125.
    const SpotCase cases[] = {
        {"burn", qo::BlendModeLinearBurnQo, 0.4f, 0.4f, 0.0f},
        {"burn", qo::BlendModeLinearBurnQo, 0.7f, 0.6f, 0.3f},
        {"dodge", qo::BlendModeLinearDodgeQo, 0.6f, 0.6f, 1.0f},
        {"dodge", qo::BlendModeLinearDodgeQo, 0.2f, 0.3f, 0.5f},
        // Overlay: the second pointer is the blend, the third the base.
        {"overlay base 0.5 screens", qo::BlendModeOverlayQo, 0.3f, 0.5f, 0.3f},
        {"overlay base 0.25", qo::BlendModeOverlayQo, 0.5f, 0.25f, 0.25f},
        {"overlay base 0.75", qo::BlendModeOverlayQo, 0.5f, 0.75f, 0.75f},
        // An infinite value in the branch not taken must not make the result NaN.
        {"overlay infinite blend", qo::BlendModeOverlayQo, inf, 0.25f, inf},
        {"overlay infinite blend screen", qo::BlendModeOverlayQo, -inf, 0.75f, -inf},
        // Tonal blend, s = 2, m = 1, h = 0.5, other = 0.3.
        {"tonal x 0", Tonal(2, 1, 0.5f), 0.0f, 0.3f, 0.3f},
        {"tonal x 0.25 (weight 1.5 limited)", Tonal(2, 1, 0.5f), 0.25f, 0.3f, 0.3f},
        {"tonal x 0.5", Tonal(2, 1, 0.5f), 0.5f, 0.3f, 0.3f},
        {"tonal x 1", Tonal(2, 1, 0.5f), 1.0f, 0.3f, 0.65f},
        {"tonal x 0.75 weight 0.75", Tonal(0.2f, 0.6f, 0.9f), 0.75f, 0.3f, 0.4125f},
    };
    // A few single-precision roundings of values below 1.
    for (const SpotCase& c : cases) CheckSpot(c, 1e-6);
}

float Min1Max0(float v) { return std::max(std::min(v, 1.0f), 0.0f); }

// The tonal weight and blend, one single-precision step at a time in the stated order.
float StepwiseTonal(float x, float other, float s, float m, float h) {
    // The shares ws, 1 - (ws + wh) and wh add up to 1. At x = 0.25 they are 0.5, 0.5 and 0; at x =
    // 1.2 they are 0, -0.4 and 1.4, which continues the upper line beyond 1.
    const float t = 2.0f * x;
    const float ws = std::max(1.0f - t, 0.0f);
    const float wh = std::max(-(1.0f - t), 0.0f);
    const float mid = (1.0f - (ws + wh)) * m;
    // The middle and upper terms are added first; another grouping can change the last bit.
    const float w = Min1Max0(ws * s + (mid + wh * h));
    return other * w + x * (1.0f - w);
}

TEST(BlendKernels, FollowTheStatedRoundingOrder) {
    const StepwiseCase cases[] = {
        {"linear burn", qo::BlendModeLinearBurnQo,
         [](float a, float b) { return Min1Max0((b + a) - 1.0f); }, -0.2f, 1.2f},
        {"linear dodge", qo::BlendModeLinearDodgeQo,
         [](float a, float b) { return Min1Max0(b + a); }, -0.6f, 1.2f},
        {"overlay", qo::BlendModeOverlayQo,
         [](float blend, float base) {
             return base < 0.5f ? (base * blend) * 2.0f
                                : 1.0f - ((1.0f - base) * (1.0f - blend)) * 2.0f;
         },
         -0.2f, 1.2f},
        {"tonal mask 2 1 0.5", Tonal(2.0f, 1.0f, 0.5f),
         [](float x, float o) { return StepwiseTonal(x, o, 2.0f, 1.0f, 0.5f); }, -0.2f, 1.2f},
        {"tonal mask 0.2 0.6 0.9", Tonal(0.2f, 0.6f, 0.9f),
         [](float x, float o) { return StepwiseTonal(x, o, 0.2f, 0.6f, 0.9f); }, -0.2f, 1.2f},
        {"tonal mask 1.7 0.35 1.3", Tonal(1.7f, 0.35f, 1.3f),
         [](float x, float o) { return StepwiseTonal(x, o, 1.7f, 0.35f, 1.3f); }, -0.2f, 1.2f},
    };
    for (const StepwiseCase& c : cases) CheckStepwise(c);
}

}  // namespace
