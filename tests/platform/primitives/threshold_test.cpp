// Strict thresholds and region extremes against straightforward references.
#include <limits>

#include "platform/primitives/ipp.h"
#include "tests/platform/primitives/primitive_fixture.h"

using namespace primtest;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values that sit exactly on the thresholds used below, on both sides of them, and NaN.
void fillDiscrete(Plane<float>& p) {
    // The index range of pick must match the eight entries. Padding is filled too, so it may hold
    // NaN and has to be compared by bytes.
    const float values[] = {-1.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f, kNaN};
    std::uniform_int_distribution<int> pick(0, 7);
    for (auto& v : p.data) v = values[pick(rng())];
}

// Values below tLT become vLT and values above tGT become vGT. The call refuses tLT greater than
// tGT, but equal thresholds are allowed.
struct TwoSided {
    float tLT, vLT, tGT, vGT;
};
// In order: a clamp to [0, 1], a split at 0.5 that leaves 0.5 itself alone, the same split
// inverted, and replacements outside the thresholds. The inverted row catches an upper test
// applied to already replaced values: 0.25 becomes 1, which is above 0.5 and would then turn into
// 0.
const TwoSided kTwoSided[] = {{0.0f, 0.0f, 1.0f, 1.0f},
                              {0.5f, 0.0f, 0.5f, 1.0f},
                              {0.5f, 1.0f, 0.5f, 0.0f},
                              {0.25f, -7.0f, 0.75f, 9.0f}};

// Both comparisons look at the original x and are false for NaN, so NaN and values equal to a
// threshold fall through unchanged.
double twoSidedRef(float x, TwoSided t) {
    if (x < t.tLT) return t.vLT;
    if (x > t.tGT) return t.vGT;
    return x;
}

TEST(Threshold, TwoSidedIsStrictAndPassesNaNInBothForms) {
    for (TwoSided t : kTwoSided) {
        for (IppiSize roi : sweepSizes()) {
            // Different padding gives source and destination different steps, so mixing them up
            // would show.
            Plane<float> s(roi.width, roi.height, 1), d(roi.width, roi.height, 2);
            fillDiscrete(s);
            // No expected result lies between 5 and 6, so a pixel that was skipped is a mismatch.
            fillUniform(d, 5, 6);
            Plane<float> before = d;
            auto ref = [&](int x, int y) { return twoSidedRef(s.at(x, y), t); };
            ASSERT_EQ(ippiThreshold_LTValGTVal_32f_C1R(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes,
                                                       roi, t.tLT, t.vLT, t.tGT, t.vGT),
                      ippStsNoErr);
            expectPlane(d, before, ref, 0, 0, "from source");
            // The in-place call works on a copy, because s still supplies both the reference
            // values and the expected padding.
            Plane<float> sd = s;
            ASSERT_EQ(ippiThreshold_LTValGTVal_32f_C1IR(sd.ptr(), sd.stepBytes, roi, t.tLT, t.vLT,
                                                        t.tGT, t.vGT),
                      ippStsNoErr);
            expectPlane(sd, s, ref, 0, 0, "in place");
        }
    }
}

TEST(Threshold, OneSidedReplaceOnlyStrictlyBeyondTheThreshold) {
    for (IppiSize roi : sweepSizes()) {
        Plane<float> s(roi.width, roi.height, 3), d(roi.width, roi.height, 1);
        fillDiscrete(s);
        Plane<float> before = d;
        ASSERT_EQ(ippiThreshold_LT_32f_C1R(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes, roi, 0.5f),
                  ippStsNoErr);
        expectPlane(
            d, before, [&](int x, int y) { return s.at(x, y) < 0.5f ? 0.5 : double(s.at(x, y)); },
            0, 0, "LT");
        // Writes over the LT result in the same plane; before stays valid because only its padding
        // is compared.
        ASSERT_EQ(ippiThreshold_GT_32f_C1R(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes, roi, 0.5f),
                  ippStsNoErr);
        expectPlane(
            d, before, [&](int x, int y) { return s.at(x, y) > 0.5f ? 0.5 : double(s.at(x, y)); },
            0, 0, "GT");
        // The two-buffer form must also work when source and destination are the same memory.
        Plane<float> alias = s;
        ASSERT_EQ(ippiThreshold_GT_32f_C1R(alias.ptr(), alias.stepBytes, alias.ptr(),
                                           alias.stepBytes, roi, 0.5f),
                  0);
        expectPlane(
            alias, s, [&](int x, int y) { return s.at(x, y) > 0.5f ? 0.5 : double(s.at(x, y)); }, 0,
            0, "GT dst = src");
    }
}

TEST(Threshold, LowerAboveUpperIsRefusedAndWritesNothing) {
    Plane<float> s(7, 3), d(7, 3);
    fillDiscrete(s);
    fillUniform(d, 0, 1);
    Plane<float> keepD = d, keepS = s;
    // The lower threshold 0.6 exceeds the upper 0.4, and every other argument is well formed.
    EXPECT_EQ(ippiThreshold_LTValGTVal_32f_C1R(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes, d.size(),
                                               0.6f, 0, 0.4f, 1),
              ippStsThresholdErr);
    EXPECT_EQ(ippiThreshold_LTValGTVal_32f_C1IR(s.ptr(), s.stepBytes, s.size(), 0.6f, 0, 0.4f, 1),
              ippStsThresholdErr);
    // Compared as bytes, since s holds NaN, which never equals itself. The size includes the
    // padding.
    EXPECT_EQ(0, std::memcmp(d.ptr(), keepD.ptr(), d.data.size() * 4));
    EXPECT_EQ(0, std::memcmp(s.ptr(), keepS.ptr(), s.data.size() * 4));
}

TEST(Threshold, MalformedArgumentsAreRefusedBeforeAnythingIsWritten) {
    Plane<float> s(6, 2), d(6, 2);
    fillUniform(s, 0, 1);
    fillUniform(d, 0, 1);
    // The region is the full 6x2 plane, which meets the sweep's minimum width of 2. Rows take 24
    // bytes in a step of 36, so the sweep tries steps 0, -36, 20 and the misaligned 37.
    Probe good = probeOf(s, d);
    auto f = [](const void* p) { return static_cast<const float*>(p); };
    auto w = [](void* p) { return static_cast<float*>(p); };
    // One float channel is 4 bytes per pixel and per element. The in-place form has no separate
    // source, so with zero sources the sweep perturbs only the destination.
    const Shape one{1, 4, 4, 4, 4}, none{0, 4, 4, 4, 4};
    expectRefusals(
        [&](const Probe& p) {
            return ippiThreshold_LT_32f_C1R(f(p.src[0]), p.srcStep[0], w(p.dst), p.dstStep, p.roi,
                                            0.5f);
        },
        good, one, d);
    expectRefusals(
        [&](const Probe& p) {
            return ippiThreshold_GT_32f_C1R(f(p.src[0]), p.srcStep[0], w(p.dst), p.dstStep, p.roi,
                                            0.5f);
        },
        good, one, d);
    expectRefusals(
        [&](const Probe& p) {
            // The thresholds are in order, so a refusal can only come from the perturbed
            // arguments.
            return ippiThreshold_LTValGTVal_32f_C1R(f(p.src[0]), p.srcStep[0], w(p.dst), p.dstStep,
                                                    p.roi, 0, 0, 1, 1);
        },
        good, one, d);
    expectRefusals(
        [&](const Probe& p) {
            // The probe's source fields are ignored, as dst is both read and written.
            return ippiThreshold_LTValGTVal_32f_C1IR(w(p.dst), p.dstStep, p.roi, 0, 0, 1, 1);
        },
        good, none, d);
}

TEST(Extremes, MinAndMaxOverTheRegionSkipNaN) {
    for (IppiSize roi : sweepSizes()) {
        Plane<float> s(roi.width, roi.height, 2);
        // Fills the padding as well, which the next loop replaces. Two padding columns are one odd
        // and one even, so each row ends with both a too large and a too small value.
        fillUniform(s, -100, 100);
        // Padding holds values beyond every pixel so that reading it would change the result.
        for (int y = 0; y < roi.height; ++y)
            for (int x = roi.width; x < s.stride(); ++x) s.at(x, y) = (x % 2) ? 1e6f : -1e6f;
        // About a fifth of the pixels become NaN, so a tiny region may hold nothing else; any
        // records whether a number remains.
        std::bernoulli_distribution nan(0.2);
        for (int y = 0; y < roi.height; ++y)
            for (int x = 0; x < roi.width; ++x)
                if (nan(rng())) s.at(x, y) = kNaN;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        bool any = false;
        for (int y = 0; y < roi.height; ++y)
            for (int x = 0; x < roi.width; ++x)
                if (!std::isnan(s.at(x, y))) {
                    any = true;
                    // Float to double is exact, so the results can be compared for equality.
                    lo = std::min(lo, double(s.at(x, y)));
                    hi = std::max(hi, double(s.at(x, y)));
                }
        float gotMin = 0, gotMax = 0;
        ASSERT_EQ(ippiMin_32f_C1R(s.ptr(), s.stepBytes, roi, &gotMin), ippStsNoErr);
        ASSERT_EQ(ippiMax_32f_C1R(s.ptr(), s.stepBytes, roi, &gotMax), ippStsNoErr);
        if (any) {
            EXPECT_EQ(gotMin, lo) << where(roi, 0, 0);
            EXPECT_EQ(gotMax, hi) << where(roi, 0, 0);
        } else {
            EXPECT_TRUE(std::isnan(gotMin) && std::isnan(gotMax)) << where(roi, 0, 0);
        }
    }
    // With no number in the region the call still succeeds and the result is NaN. Starting r at 0
    // shows that it was stored.
    float allNaN[6] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, r = 0;
    EXPECT_EQ(ippiMin_32f_C1R(allNaN, 24, {6, 1}, &r), ippStsNoErr);
    EXPECT_TRUE(std::isnan(r));
    // Infinity is a genuine minimum here and must not be mistaken for a region without numbers.
    float infinite[5] = {std::numeric_limits<float>::infinity(), kNaN,
                         std::numeric_limits<float>::infinity(), kNaN, kNaN};
    EXPECT_EQ(ippiMin_32f_C1R(infinite, 20, {5, 1}, &r), ippStsNoErr);
    EXPECT_EQ(r, std::numeric_limits<float>::infinity());
}

TEST(Extremes, MalformedArgumentsAreRefusedAndLeaveTheResult) {
    // A 4x2 image without padding, so 16 is the smallest valid step.
    float px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    using Fn = IppStatus (*)(const Ipp32f*, int, IppiSize, Ipp32f*);
    for (Fn fn : {Fn(ippiMin_32f_C1R), Fn(ippiMax_32f_C1R)}) {
        // Not a value in px, so the check after all the refusals detects a store by any of them.
        float r = -42;
        EXPECT_EQ(fn(nullptr, 16, {4, 2}, &r), ippStsNullPtrErr);
        EXPECT_EQ(fn(px, 16, {4, 2}, nullptr), ippStsNullPtrErr);
        EXPECT_EQ(fn(px, 16, {0, 2}, &r), ippStsSizeErr);
        EXPECT_EQ(fn(px, 16, {4, -1}, &r), ippStsSizeErr);
        EXPECT_EQ(fn(px, 0, {4, 2}, &r), ippStsStepErr);
        // 12 bytes hold only three of the four pixels, while 17 below is long enough but not a
        // multiple of the element size.
        EXPECT_EQ(fn(px, 12, {4, 2}, &r), ippStsStepErr);
        EXPECT_EQ(fn(px, 17, {4, 2}, &r), ippStsNotEvenStepErr);
        EXPECT_EQ(r, -42);
    }
}

}  // namespace
