// Depth conversions: exact widening, rounding modes with saturation, range scaling, refusals.
#include <cfenv>
#include <limits>

#include "platform/primitives/ipp.h"
#include "platform/simd/cpu_path.h"
#include "tests/platform/primitives/primitive_fixture.h"

using namespace primtest;

namespace {

// NaN takes two roles below: as a pixel it must convert to 0, and as a range end it must be
// refused.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every test runs on each code path the processor offers: true pins the baseline.
std::vector<bool> paths() {
    // Baseline goes in unconditionally, so the suites have at least one parameter even where AVX2
    // is absent.
    std::vector<bool> p = {true};
    if (__builtin_cpu_supports("avx2")) p.push_back(false);
    return p;
}

// The parameter is handed straight to forceBaseline. That setting outlives a single test, so
// TearDown clears it; otherwise a baseline run would leave later tests pinned to the baseline as
// well.
class Convert : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { qo_simd::forceBaseline(GetParam()); }
    void TearDown() override { qo_simd::forceBaseline(false); }
};
using Scale = Convert;

TEST_P(Convert, WideningIsExactForEveryValue) {
    // The second row holds the bytes in reverse, so nearly all values are converted at two
    // different positions within a vector block. The odd width 4099 leaves a partial block at the
    // end of each 16-bit row.
    Plane<Ipp8u> b(256, 2, 5);
    Plane<Ipp16u> w(4099, 16, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 256; ++x) b.at(x, y) = Ipp8u(y ? 255 - x : x);
    // 4099 * 16 is 65584, just over 65536, so the running index reaches all 16-bit values and the
    // last 48 pixels repeat 0 to 47. That repeat is why the next assignment can overwrite the 0 in
    // the first pixel without losing 0 from the test.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 4099; ++x) w.at(x, y) = Ipp16u((y * 4099 + x) % 65536);
    w.at(0, 0) = 65535;
    // No unsigned input converts to -1, so a pixel the conversion skipped cannot pass for a
    // result. The copies below must be taken before the calls, while the planes still hold only
    // this fill.
    Plane<float> fb(256, 2, 2, -1.0f), fw(4099, 16, 1, -1.0f);
    Plane<float> beforeB = fb, beforeW = fw;
    ASSERT_EQ(ippiConvert_8u32f_C1R(b.ptr(), b.stepBytes, fb.ptr(), fb.stepBytes, fb.size()),
              ippStsNoErr);
    ASSERT_EQ(ippiConvert_16u32f_C1R(w.ptr(), w.stepBytes, fw.ptr(), fw.stepBytes, fw.size()),
              ippStsNoErr);
    // The tolerance is zero because a float holds integers up to 2^24 exactly, well beyond 65535.
    expectPlane(
        fb, beforeB, [&](int x, int y) { return double(b.at(x, y)); }, 0, 0, "8u");
    expectPlane(
        fw, beforeW, [&](int x, int y) { return double(w.at(x, y)); }, 0, 0, "16u");
}

// One input with its expected result at both depths. The two differ only where the rounded value
// exceeds 255: 255.5 to nearest gives 256, which 16 bits keep and 8 bits saturate to 255.
struct RoundCase {
    float in;
    IppRoundMode mode;
    int to8, to16;
};
const RoundCase kRounding[] = {
    {0.5f, ippRndNear, 0, 0},
    {1.5f, ippRndNear, 2, 2},
    {2.5f, ippRndNear, 2, 2},
    {3.5f, ippRndNear, 4, 4},
    {0.49999997f, ippRndNear, 0, 0},
    {-0.5f, ippRndNear, 0, 0},
    {254.5f, ippRndNear, 254, 254},
    {255.5f, ippRndNear, 255, 256},
    {65535.5f, ippRndNear, 255, 65535},
    {1e20f, ippRndNear, 255, 65535},
    {kNaN, ippRndNear, 0, 0},
    {0.7f, ippRndZero, 0, 0},
    {1.999f, ippRndZero, 1, 1},
    {70000.0f, ippRndZero, 255, 65535},
    {255.9f, ippRndZero, 255, 255},
    {-3.0f, ippRndZero, 0, 0},
    {-0.7f, ippRndZero, 0, 0},
    {-1e20f, ippRndZero, 0, 0},
    {2.5f, ippRndFinancial, 3, 3},
    {0.5f, ippRndFinancial, 1, 1},
    {0.49999997f, ippRndFinancial, 0, 0},
    {3.4999998f, ippRndFinancial, 3, 3},
    {1.5f, ippRndFinancial, 2, 2},
    {-3.0f, ippRndNear, 0, 0},
};

TEST_P(Convert, RoundingModesAndSaturationFollowTheTable) {
    for (IppRoundMode mode : {ippRndZero, ippRndNear, ippRndFinancial}) {
        std::vector<float> row;
        std::vector<int> e8, e16;
        // The table mixes modes while a call takes one, so the matching cases are gathered into
        // parallel vectors that share an index.
        for (const auto& c : kRounding)
            if (c.mode == mode) {
                row.push_back(c.in);
                e8.push_back(c.to8);
                e16.push_back(c.to16);
            }
        // Each value alone (the partial-block path) and all together repeated past a full
        // vector block.
        for (int repeat : {1, 5}) {
            std::vector<float> in;
            for (int r = 0; r < repeat; ++r) in.insert(in.end(), row.begin(), row.end());
            // With repeat 1, n is 1 and the loop below makes one call per value. With repeat 5, n
            // is the whole length and the loop runs once: the five ippRndFinancial cases become 25
            // pixels, three blocks of eight floats and one left over.
            int n = repeat == 1 ? 1 : int(in.size());
            for (int start = 0; start + n <= int(in.size()); start += n) {
                std::vector<Ipp8u> o8(n);
                std::vector<Ipp16u> o16(n);
                // Steps are in bytes, hence n * 4 for the floats and n * 2 for the 16-bit output.
                // The rows are packed without padding, so the vectors end exactly at the last
                // pixel.
                ASSERT_EQ(ippiConvert_32f8u_C1R(&in[start], n * 4, o8.data(), n, {n, 1}, mode),
                          ippStsNoErr);
                ASSERT_EQ(
                    ippiConvert_32f16u_C1R(&in[start], n * 4, o16.data(), n * 2, {n, 1}, mode),
                    ippStsNoErr);
                for (int i = 0; i < n; ++i) {
                    // Maps a pixel back to its table case. In single calls start selects the case;
                    // in the repeated call i runs past the row and wraps around.
                    std::size_t k = (start + i) % row.size();
                    EXPECT_EQ(o8[i], e8[k])
                        << "mode " << mode << " input " << in[start + i] << " to 8u";
                    EXPECT_EQ(o16[i], e16[k])
                        << "mode " << mode << " input " << in[start + i] << " to 16u";
                }
            }
        }
    }
}

// Straightforward double reference: round by the mode, then saturate.
double roundRef(double x, IppRoundMode mode, double hi) {
    // NaN must leave here, because the comparisons inside std::max and std::min are false for it
    // and the clamp at the end would pass it through.
    if (std::isnan(x)) return 0;
    double r;
    if (mode == ippRndZero) {
        r = std::trunc(x);
    } else if (mode == ippRndNear) {
        r = std::nearbyint(x);  // the default environment rounds halves to even
    } else {
        // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. In double the sum
        // 0.49999997 + 0.5 stays below 1, so the reference avoids the float rounding trap in the
        // table.
        r = std::copysign(std::floor(std::fabs(x) + 0.5), x);
    }
    return std::min(std::max(r, 0.0), hi);
}

TEST_P(Convert, NarrowingMatchesTheReferenceOverRandomRegions) {
    // std::nearbyint in the reference follows the current rounding mode. If something earlier in
    // the process changed it, the expected values would be wrong, so the test stops here instead
    // of blaming the conversion.
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    for (IppRoundMode mode : {ippRndZero, ippRndNear, ippRndFinancial}) {
        for (IppiSize roi : sweepSizes()) {
            Plane<float> s(roi.width, roi.height, 2);
            // The interval passes both ends of the 16-bit range, so random pixels saturate at 0
            // and at 65535.
            fillUniform(s, -20, 70000);
            // Halves exercise the tie rules; every fourth pixel gets one.
            for (int y = 0; y < roi.height; ++y)
                for (int x = 0; x < roi.width; x += 4)
                    s.at(x, y) = float(std::floor(s.at(x, y)) + 0.5);
            // The outputs are filled with 7 and copied before the call, which gives the comparison
            // the earlier contents of the storage.
            Plane<Ipp16u> d16(roi.width, roi.height, 3, 7);
            Plane<Ipp8u> d8(roi.width, roi.height, 5, 7);
            Plane<Ipp16u> b16 = d16;
            Plane<Ipp8u> b8 = d8;
            ASSERT_EQ(
                ippiConvert_32f16u_C1R(s.ptr(), s.stepBytes, d16.ptr(), d16.stepBytes, roi, mode),
                ippStsNoErr);
            expectPlane(
                d16, b16, [&](int x, int y) { return roundRef(s.at(x, y), mode, 65535); }, 0, 0,
                "16u");
            // Bring the values into the 8-bit range, halves kept.
            Plane<float> s8 = s;
            // Maps -20 to about -5.1 and 70000 to about 268.4, so the 8-bit conversion also meets
            // values beyond both of its ends.
            for (auto& v : s8.data) v = v / 256.0f - 5.0f;
            ASSERT_EQ(
                ippiConvert_32f8u_C1R(s8.ptr(), s8.stepBytes, d8.ptr(), d8.stepBytes, roi, mode),
                ippStsNoErr);
            expectPlane(
                d8, b8, [&](int x, int y) { return roundRef(s8.at(x, y), mode, 255); }, 0, 0, "8u");
        }
    }
}

TEST_P(Scale, EightBitToFloatMapsOntoTheRange) {
    struct Range {
        float lo, hi;
    };
    // The second range has a nonzero lower end and a width other than 1, so leaving out the offset
    // or the scale shows up; with 0 to 1 a missing offset would go unnoticed.
    for (Range r : {Range{0.0f, 1.0f}, Range{-2.0f, 6.0f}}) {
        Plane<Ipp8u> s(256, 3, 4);
        // 7 shares no factor with 256, so each full row is a permutation of the 256 byte values,
        // and adding y shifts it from row to row.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 256; ++x) s.at(x, y) = Ipp8u((x * 7 + y) % 256);
        for (IppiSize roi : {IppiSize{256, 3}, IppiSize{1, 1}, IppiSize{19, 2}}) {
            // -9 lies outside both ranges, so an unwritten pixel cannot match its expected value.
            Plane<float> d(roi.width, roi.height, 2, -9.0f);
            Plane<float> before = d;
            ASSERT_EQ(
                ippiScale_8u32f_C1R(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes, roi, r.lo, r.hi),
                ippStsNoErr);
            // Float evaluation of lo + v * ((hi - lo) / 255): a few roundings of values up
            // to |hi|, so a few float ulps of the range.
            double tol = 4.0 * std::numeric_limits<float>::epsilon() *
                         std::max(std::fabs(r.lo), std::fabs(r.hi));
            expectPlane(
                d, before,
                [&](int x, int y) { return r.lo + s.at(x, y) * (double(r.hi) - r.lo) / 255.0; },
                tol, 0, "scale 8u to 32f");
        }
    }
}

TEST_P(Scale, FloatToEightBitClampsAndRoundsToNearest) {
    const float in[] = {0.0f, 1.0f, 0.5f, -1.0f, 2.0f, kNaN, 1.0f / 255.0f, 254.5f / 255.0f};
    // 0.5 scales to 127.5 and goes to the even 128, and 254.5 / 255 is expected at the even 254.
    // Inputs beyond the range clamp to 0 or 255, and NaN gives 0.
    const Ipp8u out[] = {0, 255, 128, 0, 255, 0, 1, 254};
    Ipp8u got[8];
    ASSERT_EQ(ippiScale_32f8u_C1R(in, 32, got, 8, {8, 1}, 0.0f, 1.0f), ippStsNoErr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], out[i]) << "input " << in[i];

    for (IppiSize roi : sweepSizes()) {
        Plane<float> s(roi.width, roi.height, 3);
        // Values reach one unit past each end of the range -2 to 6 used below, so both clamps are
        // exercised.
        fillUniform(s, -3, 7);
        Plane<Ipp8u> d(roi.width, roi.height, 4, 9);
        Plane<Ipp8u> before = d;
        ASSERT_EQ(ippiScale_32f8u_C1R(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes, roi, -2.0f, 6.0f),
                  ippStsNoErr);
        // The float product can land on the other side of a half where the exact value is
        // within float rounding of it; there a difference of 1 is allowed.
        for (int y = 0; y < roi.height; ++y)
            for (int x = 0; x < roi.width; ++x) {
                // Clamp first, then shift and scale in double. For example, 2.0 gives 4 * 255 / 8
                // = 127.5, so e is 128, frac is 0.5 and a result of 127 is accepted too.
                double v = (std::min(std::max(double(s.at(x, y)), -2.0), 6.0) + 2.0) * 255.0 / 8.0;
                double e = std::nearbyint(v);
                double frac = v - std::floor(v);
                // Float spacing just below 255 is about 1.5e-5, so the window of 1e-4 covers a few
                // roundings. Outside it the result must match exactly.
                double allowed = std::fabs(frac - 0.5) < 1e-4 ? 1 : 0;
                ASSERT_LE(std::fabs(d.at(x, y) - e), allowed)
                    << where(roi, x, y) << " got " << int(d.at(x, y)) << " expected " << e;
            }
        // Elements from the region's width up to the stride must still hold the fill value 9,
        // which catches a vector store that runs past the row's end.
        for (int y = 0; y < roi.height; ++y)
            for (int x = roi.width; x < d.stride(); ++x)
                ASSERT_EQ(d.at(x, y), 9) << "padding written " << where(roi, x, y);
    }
}

TEST_P(Convert, BadModesRangesAndArgumentsAreRefusedBeforeWriting) {
    Plane<float> f(6, 3);
    fillUniform(f, 0, 200);
    Plane<Ipp8u> b(6, 3, 3, 1);
    Plane<Ipp16u> w(6, 3, 3, 1);
    Plane<float> fOut(6, 3, 3, 1.0f);
    // Snapshots of the whole storage, compared after the refused calls to show that nothing was
    // written before the arguments were checked.
    Plane<Ipp8u> keepB = b;
    Plane<Ipp16u> keepW = w;
    Plane<float> keepF = fOut;
    EXPECT_EQ(ippiConvert_32f8u_C1R(f.ptr(), f.stepBytes, b.ptr(), b.stepBytes, b.size(),
                                    IppRoundMode(3)),
              ippStsRoundModeNotSupportedErr);
    EXPECT_EQ(ippiConvert_32f16u_C1R(f.ptr(), f.stepBytes, w.ptr(), w.stepBytes, w.size(),
                                     IppRoundMode(-1)),
              ippStsRoundModeNotSupportedErr);
    // The lower end must be strictly below the upper: equal ends would make the scale divide by
    // zero, and reversed ends are refused as well.
    EXPECT_EQ(ippiScale_32f8u_C1R(f.ptr(), f.stepBytes, b.ptr(), b.stepBytes, b.size(), 1.0f, 1.0f),
              ippStsScaleRangeErr);
    EXPECT_EQ(ippiScale_32f8u_C1R(f.ptr(), f.stepBytes, b.ptr(), b.stepBytes, b.size(), 1.0f, 0.0f),
              ippStsScaleRangeErr);
    // Comparisons with NaN are false, so a check written as hi <= lo would accept this range; the
    // test needs one that demands lo < hi.
    EXPECT_EQ(ippiScale_32f8u_C1R(f.ptr(), f.stepBytes, b.ptr(), b.stepBytes, b.size(), 0.0f, kNaN),
              ippStsScaleRangeErr);
    EXPECT_EQ(ippiScale_8u32f_C1R(b.ptr(), b.stepBytes, fOut.ptr(), fOut.stepBytes, b.size(), 2.0f,
                                  -2.0f),
              ippStsScaleRangeErr);
    EXPECT_EQ(b.data, keepB.data);
    EXPECT_EQ(w.data, keepW.data);
    EXPECT_EQ(fOut.data, keepF.data);

    auto cf = [](const void* p) { return static_cast<const float*>(p); };
    // The mode and range in these lambdas are valid, so a refusal can only come from the pointers,
    // steps or size in the probe. In the braced list the middle pair equals the source pixel's
    // size in bytes and the last pair the destination's, so both change with the types of the
    // call.
    expectRefusals(
        [&](const Probe& p) {
            return ippiConvert_32f8u_C1R(cf(p.src[0]), p.srcStep[0], static_cast<Ipp8u*>(p.dst),
                                         p.dstStep, p.roi, ippRndNear);
        },
        probeOf(f, b), {1, 4, 4, 1, 1}, b);
    expectRefusals(
        [&](const Probe& p) {
            return ippiScale_32f8u_C1R(cf(p.src[0]), p.srcStep[0], static_cast<Ipp8u*>(p.dst),
                                       p.dstStep, p.roi, 0, 1);
        },
        probeOf(f, b), {1, 4, 4, 1, 1}, b);
    expectRefusals(
        [&](const Probe& p) {
            return ippiConvert_32f16u_C1R(cf(p.src[0]), p.srcStep[0], static_cast<Ipp16u*>(p.dst),
                                          p.dstStep, p.roi, ippRndZero);
        },
        probeOf(f, w), {1, 4, 4, 2, 2}, w);
    expectRefusals(
        [&](const Probe& p) {
            return ippiConvert_8u32f_C1R(static_cast<const Ipp8u*>(p.src[0]), p.srcStep[0],
                                         static_cast<float*>(p.dst), p.dstStep, p.roi);
        },
        probeOf(b, fOut), {1, 1, 1, 4, 4}, fOut);
    expectRefusals(
        [&](const Probe& p) {
            return ippiScale_8u32f_C1R(static_cast<const Ipp8u*>(p.src[0]), p.srcStep[0],
                                       static_cast<float*>(p.dst), p.dstStep, p.roi, 0, 1);
        },
        probeOf(b, fOut), {1, 1, 1, 4, 4}, fOut);
    expectRefusals(
        [&](const Probe& p) {
            return ippiConvert_16u32f_C1R(static_cast<const Ipp16u*>(p.src[0]), p.srcStep[0],
                                          static_cast<float*>(p.dst), p.dstStep, p.roi);
        },
        probeOf(w, fOut), {1, 2, 2, 4, 4}, fOut);
}

// The wider path must give the bytes of the baseline for every input, ties, NaN and
// out-of-range values included.
TEST(ConvertPaths, EveryPathGivesTheBaselineResult) {
    // Without AVX2 both runs would use the baseline and the comparison would prove nothing.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "only the baseline path on this processor";
    // 77 is nine blocks of eight plus five pixels, so both whole blocks and a remainder are
    // compared on each row.
    IppiSize roi{77, 5};
    Plane<float> f(roi.width, roi.height, 2);
    fillUniform(f, -300, 70000);
    const float odd[] = {kNaN, 0.5f, 2.5f, -0.5f, 1e20f, -1e20f, 255.5f, 65535.5f, 0.49999997f};
    for (std::size_t i = 0; i < f.data.size(); i += 3) f.data[i] = odd[i % 9];
    Plane<float> small = f;
    // Brings the floats near the range -0.3 to 0.9 used for scaling; those that were above 54000
    // end up past 0.9 and clamp.
    for (auto& v : small.data) v /= 60000.0f;
    Plane<Ipp8u> b(roi.width, roi.height, 1);
    Plane<Ipp16u> w(roi.width, roi.height, 1);
    // 37 and 4099 are odd, so the products modulo 256 and 65536 do not repeat until all values of
    // the type have occurred.
    for (std::size_t i = 0; i < b.data.size(); ++i) b.data[i] = Ipp8u(i * 37);
    for (std::size_t i = 0; i < w.data.size(); ++i) w.data[i] = Ipp16u(i * 4099);

    // Holds copies of the entire output storage in call order. In u8, indexes 0 to 2 are the
    // rounding modes and 3 is the scaling; f32 holds the 8-bit widening, the 16-bit widening and
    // the scaling. The index in a failure message therefore names the call.
    struct Outputs {
        std::vector<std::vector<Ipp8u>> u8;
        std::vector<std::vector<Ipp16u>> u16;
        std::vector<std::vector<float>> f32;
    };
    // Builds new output planes on each run so that both start from the same contents and padding
    // can be compared too. The checks are EXPECT because GoogleTest's ASSERT macros need a
    // function returning void.
    auto runAll = [&]() {
        Outputs o;
        for (IppRoundMode m : {ippRndZero, ippRndNear, ippRndFinancial}) {
            Plane<Ipp8u> d8(roi.width, roi.height, 1);
            Plane<Ipp16u> d16(roi.width, roi.height, 1);
            EXPECT_EQ(ippiConvert_32f8u_C1R(f.ptr(), f.stepBytes, d8.ptr(), d8.stepBytes, roi, m),
                      ippStsNoErr);
            EXPECT_EQ(
                ippiConvert_32f16u_C1R(f.ptr(), f.stepBytes, d16.ptr(), d16.stepBytes, roi, m),
                ippStsNoErr);
            o.u8.push_back(d8.data);
            o.u16.push_back(d16.data);
        }
        Plane<Ipp8u> d8(roi.width, roi.height, 1);
        EXPECT_EQ(ippiScale_32f8u_C1R(small.ptr(), small.stepBytes, d8.ptr(), d8.stepBytes, roi,
                                      -0.3f, 0.9f),
                  ippStsNoErr);
        o.u8.push_back(d8.data);
        Plane<float> a(roi.width, roi.height, 1), c(roi.width, roi.height, 1),
            e(roi.width, roi.height, 1);
        EXPECT_EQ(ippiConvert_8u32f_C1R(b.ptr(), b.stepBytes, a.ptr(), a.stepBytes, roi),
                  ippStsNoErr);
        EXPECT_EQ(ippiConvert_16u32f_C1R(w.ptr(), w.stepBytes, c.ptr(), c.stepBytes, roi),
                  ippStsNoErr);
        EXPECT_EQ(ippiScale_8u32f_C1R(b.ptr(), b.stepBytes, e.ptr(), e.stepBytes, roi, -0.7f, 3.1f),
                  ippStsNoErr);
        o.f32 = {a.data, c.data, e.data};
        return o;
    };
    // The path must be set before each run, since runAll uses whichever is current. Clearing it
    // for the second run also leaves no forced baseline behind; this test has no fixture to do so.
    qo_simd::forceBaseline(true);
    Outputs base = runAll();
    qo_simd::forceBaseline(false);
    Outputs wide = runAll();
    for (std::size_t i = 0; i < base.u8.size(); ++i)
        EXPECT_EQ(base.u8[i], wide.u8[i]) << "8-bit output " << i;
    for (std::size_t i = 0; i < base.u16.size(); ++i)
        EXPECT_EQ(base.u16[i], wide.u16[i]) << "16-bit output " << i;
    // Compares bits, not values: == would accept -0.0 for 0.0 and reject identical NaNs.
    for (std::size_t i = 0; i < base.f32.size(); ++i)
        EXPECT_EQ(0, std::memcmp(base.f32[i].data(), wide.f32[i].data(), base.f32[i].size() * 4))
            << "float output " << i;
}

INSTANTIATE_TEST_SUITE_P(Paths, Convert, ::testing::ValuesIn(paths()),
                         [](const auto& info) { return info.param ? "Baseline" : "Avx2"; });
// Scale is only an alias of the fixture, but GoogleTest registers suites by name, so its tests
// need their own instantiation to run.
INSTANTIATE_TEST_SUITE_P(Paths, Scale, ::testing::ValuesIn(paths()),
                         [](const auto& info) { return info.param ? "Baseline" : "Avx2"; });

}  // namespace
