// Window maximum and minimum primitives against a direct window scan on every path and border,
// in place against out of place, and the refused calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/primitives/ipp_memory.h"
#include "platform/primitives/ipp_morphology.h"
#include "tests/platform/primitives/filter_test_plane.h"

using namespace filter_test;

namespace {

// Direct reference: it reads all mw * mh samples of the window at (x, y) through Sample, which
// resolves positions outside the region by the border rule. The result is a double, and every
// float converts to double exactly, so callers can compare with == and need no tolerance.
double RefExtreme(const Plane<float>& p, int x, int y, int mw, int mh, int border, double value,
                  bool max) {
    Rule rule = RuleOf(border);
    // Integer division puts the anchor of an even mask left of and above its middle. A 4 x 6 mask
    // gives ax = 1 and ay = 2, so the window runs from x - 1 to x + 2 and from y - 2 to y + 3.
    int ax = (mw - 1) / 2, ay = (mh - 1) / 2;
    // Seeding with the first sample instead would let a NaN there stay to the end, since no later
    // comparison with it is true.
    double e = max ? -INFINITY : INFINITY;
    for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i) {
            double s = Sample(p, x - ax + i, y - ay + j, rule, value);
            // The argument order matters: std::max(e, s) and std::min(e, s) return e when the
            // comparison is false, as it is for a NaN s. With the arguments swapped a NaN sample
            // would replace the running extreme.
            e = max ? std::max(e, s) : std::min(e, s);
        }
    return e;
}

// Sizes the work buffer, then filters. A refusal from the size query is returned as it is, so one
// status check in the caller covers both steps.
IppStatus RunExtreme(bool max, const float* src, int srcStep, float* dst, int dstStep, IppiSize roi,
                     IppiSize mask, int border, float value) {
    int size = 0;
    // The query must get the same roi and mask as the filter call below, because the buffer is
    // allocated from its answer.
    IppStatus st = max ? ippiFilterMaxBorderGetBufferSize(roi, mask, ipp32f, 1, &size)
                       : ippiFilterMinBorderGetBufferSize(roi, mask, ipp32f, 1, &size);
    if (st != ippStsNoErr) return st;
    // Exactly the reported size, with no slack, so a filter that needs more than its query
    // announced runs past the vector.
    std::vector<Ipp8u> buf(size);
    return max ? ippiFilterMaxBorder_32f_C1R(src, srcStep, dst, dstStep, roi, mask,
                                             IppiBorderType(border), value, buf.data())
               : ippiFilterMinBorder_32f_C1R(src, srcStep, dst, dstStep, roi, mask,
                                             IppiBorderType(border), value, buf.data());
}

// A w x h region with an mw x mh mask. The border is a plain int because the shapes below combine
// enumerators with |, which yields an int; RunExtreme casts it back.
struct Case {
    int w, h, mw, mh, border;
};
class ExtremeReference : public ::testing::TestWithParam<Case> {};

// Maxima and minima are exact, so every path must give the reference's floats.
TEST_P(ExtremeReference, MatchesWindowScanOnEveryPath) {
    const Case c = GetParam();
    const float value = 0.375f;
    // The margin is as wide as the larger mask side, more than a window can reach, because
    // in-memory borders read real pixels outside the region. A 9 x 5 mask reaches 4 pixels
    // sideways and gets 9.
    Plane<float> src(c.w, c.h, std::max(c.mw, c.mh));
    FillRandom(src, 5u + c.w * 13u + c.h * 3u + c.mw, -1.0, 1.0);
    for (bool max : {true, false}) {
        std::vector<std::vector<float>> results;
        for (const Path& path : Paths()) {
            Use(path);
            Plane<float> dst(c.w, c.h, 1);
            // The prefill lies between 5 and 6, above the source range of -1 to 1 and the border
            // value 0.375, so a pixel the filter skipped cannot pass for a result. The seed is the
            // same for each path, which the comparison of whole buffers after the loop relies on.
            FillRandom(dst, 99u, 5.0, 6.0);
            const Plane<float> before = dst;
            ASSERT_EQ(RunExtreme(max, src.at(0, 0), src.step(), dst.at(0, 0), dst.step(),
                                 {c.w, c.h}, {c.mw, c.mh}, c.border, value),
                      ippStsNoErr);
            // The scan goes one pixel beyond the region on each side; that ring must still hold
            // its prefill.
            for (int y = -1; y <= c.h; ++y)
                for (int x = -1; x <= c.w; ++x) {
                    const bool inside = x >= 0 && y >= 0 && x < c.w && y < c.h;
                    const double want =
                        inside ? RefExtreme(src, x, y, c.mw, c.mh, c.border, value, max)
                               : double(before(x, y));
                    ASSERT_EQ(double(dst(x, y)), want)
                        << path.name << (max ? " max" : " min") << " at " << x << "," << y;
                }
            results.push_back(dst.data);
        }
        // Compares the complete storage, so paths that differ beyond the ring checked above are
        // caught too.
        for (const auto& r : results) EXPECT_EQ(r, results[0]);
    }
    // The selection made by Use outlives the loop, so the best path is chosen again for the tests
    // that follow.
    Use({"best", false});
}

// The shapes include a single pixel under a 41 x 41 mask, where all but one sample come from the
// border, single-row and single-column regions and masks, even mask sides, and borders that are in
// memory on some sides only.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ExtremeReference,
    ::testing::Values(Case{1, 1, 1, 1, ippBorderRepl}, Case{1, 1, 41, 41, ippBorderRepl},
                      Case{1, 23, 5, 5, ippBorderRepl}, Case{23, 1, 5, 5, ippBorderRepl},
                      Case{37, 29, 3, 3, ippBorderRepl}, Case{37, 29, 7, 1, ippBorderRepl},
                      Case{37, 29, 1, 9, ippBorderRepl}, Case{37, 29, 4, 6, ippBorderRepl},
                      Case{40, 45, 41, 41, ippBorderRepl}, Case{17, 19, 5, 3, ippBorderConst},
                      Case{30, 22, 5, 7, ippBorderInMem},
                      Case{30, 22, 9, 5, ippBorderRepl | ippBorderInMemTop | ippBorderInMemLeft},
                      Case{30, 22, 9, 5, ippBorderConst | ippBorderInMemBottom},
                      Case{19, 40, 11, 11, ippBorderRepl | ippBorderInMemRight},
                      // Wide enough to run in several column strips, the last one narrower
                      // than half the mask.
                      Case{4229, 2, 41, 41, ippBorderRepl}, Case{4229, 3, 41, 41, ippBorderConst},
                      Case{12300, 4, 3, 3, ippBorderInMem},
                      Case{12300, 4, 7, 3, ippBorderRepl | ippBorderInMemLeft}));

// NaN samples are passed over on every path: a window's extreme is that of its numbers, and a
// window of NaN alone (the block of NaN below is larger than every mask) gets the extreme of
// the empty set, -inf for the maximum and +inf for the minimum. A NaN constant border counts
// as no sample either. The reference's scan, started at that extreme, skips NaN the same way.
TEST(ExtremeNaN, NaNSamplesArePassedOverOnEveryPath) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {{37, 29, 3, 3, ippBorderRepl},    {37, 29, 5, 1, ippBorderRepl},
                          {37, 29, 1, 7, ippBorderRepl},    {19, 23, 5, 5, ippBorderConst},
                          {30, 22, 5, 7, ippBorderInMem},   {1, 23, 5, 5, ippBorderRepl},
                          {4229, 3, 41, 41, ippBorderRepl}, {23, 1, 5, 5, ippBorderRepl}};
    for (const Case& c : cases) {
        for (float value : {0.375f, nan}) {
            Plane<float> src(c.w, c.h, std::max(c.mw, c.mh));
            FillRandom(src, 7u + c.w + c.mw, -1.0, 1.0);
            std::mt19937 rng(11u + c.h);
            // Walks the whole storage rather than just the region, so in-memory borders supply NaN
            // as well.
            for (float& v : src.data)
                if (rng() % 5 == 0) v = nan;
            // The block is clipped to narrow regions. In the 1 x 23 case it covers rows 0 to 8 of
            // the only column, and the 5 x 5 window at (0, 2) replicates that column over rows 0
            // to 4, so it still sees nothing but NaN.
            for (int y = 0; y < std::min(c.h, 9); ++y)
                for (int x = 0; x < std::min(c.w, 9); ++x) src(x, y) = nan;
            for (bool max : {true, false}) {
                for (const Path& path : Paths()) {
                    Use(path);
                    Plane<float> dst(c.w, c.h, 1);
                    ASSERT_EQ(RunExtreme(max, src.at(0, 0), src.step(), dst.at(0, 0), dst.step(),
                                         {c.w, c.h}, {c.mw, c.mh}, c.border, value),
                              ippStsNoErr);
                    // Equal infinities compare equal, so windows without numbers are checked too,
                    // while a NaN in the output fails because it equals nothing.
                    for (int y = 0; y < c.h; ++y)
                        for (int x = 0; x < c.w; ++x)
                            ASSERT_EQ(double(dst(x, y)),
                                      RefExtreme(src, x, y, c.mw, c.mh, c.border, value, max))
                                << path.name << (max ? " max" : " min") << ", border value "
                                << value << ", " << c.w << " x " << c.h << " mask " << c.mw << " x "
                                << c.mh << " at " << x << "," << y;
                }
            }
        }
    }
    Use({"best", false});
}

// A destination larger than the caches is written around them; the values are the same. The
// reference clamps coordinates (the replicated border) and scans the window in float.
TEST(ExtremeLarge, StreamedDestinationMatchesTheScan) {
    // A row is 8400 bytes, rounded up to a step of 8448, so each plane takes about 9.3 MB.
    const int w = 2100, h = 1100, mw = 3, mh = 5;
    int step = 0;
    // Both planes have the same width and hence the same step, which is why one variable serves
    // both.
    Ipp32f* src = ippiMalloc_32f_C1(w, h, &step);
    Ipp32f* dst = ippiMalloc_32f_C1(w, h, &step);
    ASSERT_TRUE(src && dst);
    const int stride = step / 4;
    // The largest sum is about 132 million, well within int, and the remainders 0 to 1008 are
    // exact as floats.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src[y * stride + x] = float((x * 7919 + y * 104729) % 1009);
    for (bool max : {true, false}) {
        for (const Path& path : Paths()) {
            Use(path);
            ASSERT_EQ(RunExtreme(max, src, step, dst, step, {w, h}, {mw, mh}, ippBorderRepl, 0),
                      ippStsNoErr);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float e = src[y * stride + x];
                    // These offsets spell out the 3 x 5 mask, so they must change together with mw
                    // and mh.
                    for (int j = -2; j <= 2; ++j)
                        for (int i = -1; i <= 1; ++i) {
                            const int yy = std::min(std::max(y + j, 0), h - 1);
                            const int xx = std::min(std::max(x + i, 0), w - 1);
                            const float v = src[yy * stride + xx];
                            e = max ? std::max(e, v) : std::min(e, v);
                        }
                    ASSERT_EQ(dst[y * stride + x], e) << path.name << " at " << x << "," << y;
                }
        }
    }
    Use({"best", false});
    ippiFree(src);
    ippiFree(dst);
}

// In place with the same pointer and step gives what a separate destination gets.
TEST(ExtremeInPlace, EqualsOutOfPlace) {
    // The 41 x 41 mask is taller than the 33 rows, so rows at one end of the plane are needed for
    // results near the other.
    for (IppiSize mask : {IppiSize{3, 3}, IppiSize{9, 5}, IppiSize{41, 41}}) {
        for (bool max : {true, false}) {
            for (const Path& path : Paths()) {
                Use(path);
                Plane<float> a(45, 33, 0, 5), out(45, 33, 0, 5);
                FillRandom(a, 31u + mask.width, -2.0, 2.0);
                // The separate destination has to be filled first, because the next call
                // overwrites the source.
                ASSERT_EQ(RunExtreme(max, a.at(0, 0), a.step(), out.at(0, 0), out.step(), {45, 33},
                                     mask, ippBorderRepl, 0),
                          ippStsNoErr);
                ASSERT_EQ(RunExtreme(max, a.at(0, 0), a.step(), a.at(0, 0), a.step(), {45, 33},
                                     mask, ippBorderRepl, 0),
                          ippStsNoErr);
                for (int y = 0; y < 33; ++y)
                    for (int x = 0; x < 45; ++x)
                        ASSERT_EQ(a(x, y), out(x, y)) << path.name << " mask " << mask.width;
            }
        }
    }
    Use({"best", false});
}

// Each call starts from valid arguments and spoils one of them, so the status expected can be tied
// to that argument.
TEST(ExtremeRefusals, StatusesAndNothingWritten) {
    Plane<float> src(8, 6), dst(8, 6);
    FillRandom(src, 3u, 0.0, 1.0);
    const Plane<float> before = dst;
    int size = 0;
    ASSERT_EQ(ippiFilterMaxBorderGetBufferSize({8, 6}, {3, 3}, ipp32f, 1, &size), ippStsNoErr);
    std::vector<Ipp8u> buf(size);
    auto max = [&](const float* s, int ss, float* d, int ds, IppiSize roi, IppiSize mask,
                   int border, Ipp8u* b) {
        return ippiFilterMaxBorder_32f_C1R(s, ss, d, ds, roi, mask, IppiBorderType(border), 0, b);
    };
    const float* s = src.at(0, 0);
    float* d = dst.at(0, 0);
    const int ss = src.step(), ds = dst.step();
    // The calls run while this array is being built. A step of 28 is a multiple of 4 but short of
    // the 32 bytes that 8 floats need, while ss + 1 is long enough but not a multiple of 4, which
    // keeps the two step errors apart.
    const StatusCase cases[] = {
        {"null source", max(nullptr, ss, d, ds, {8, 6}, {3, 3}, 1, buf.data()), ippStsNullPtrErr},
        {"null destination", max(s, ss, nullptr, ds, {8, 6}, {3, 3}, 1, buf.data()),
         ippStsNullPtrErr},
        {"null buffer", max(s, ss, d, ds, {8, 6}, {3, 3}, 1, nullptr), ippStsNullPtrErr},
        {"empty region", max(s, ss, d, ds, {0, 6}, {3, 3}, 1, buf.data()), ippStsSizeErr},
        {"short step", max(s, 28, d, ds, {8, 6}, {3, 3}, 1, buf.data()), ippStsStepErr},
        {"odd step", max(s, ss + 1, d, ds, {8, 6}, {3, 3}, 1, buf.data()), ippStsNotEvenStepErr},
        {"empty mask", max(s, ss, d, ds, {8, 6}, {3, 0}, 1, buf.data()), ippStsMaskSizeErr},
        {"mirror", max(s, ss, d, ds, {8, 6}, {3, 3}, ippBorderMirror, buf.data()), ippStsBorderErr},
        {"unknown border", max(s, ss, d, ds, {8, 6}, {3, 3}, 9, buf.data()), ippStsBorderErr},
        {"min, null buffer",
         ippiFilterMinBorder_32f_C1R(s, ss, d, ds, {8, 6}, {3, 3}, ippBorderRepl, 0, nullptr),
         ippStsNullPtrErr},
        {"size, empty region", ippiFilterMinBorderGetBufferSize({8, 0}, {3, 3}, ipp32f, 1, &size),
         ippStsSizeErr},
        {"size, empty mask", ippiFilterMinBorderGetBufferSize({8, 6}, {0, 3}, ipp32f, 1, &size),
         ippStsMaskSizeErr},
        {"size, type", ippiFilterMaxBorderGetBufferSize({8, 6}, {3, 3}, ipp8u, 1, &size),
         ippStsDataTypeErr},
        {"size, channels", ippiFilterMaxBorderGetBufferSize({8, 6}, {3, 3}, ipp32f, 3, &size),
         ippStsChannelErr},
        {"size, null", ippiFilterMaxBorderGetBufferSize({8, 6}, {3, 3}, ipp32f, 1, nullptr),
         ippStsNullPtrErr},
        {"size, absurd",
         ippiFilterMaxBorderGetBufferSize({INT_MAX, 1}, {INT_MAX, 3}, ipp32f, 1, &size),
         ippStsSizeErr},
    };
    ExpectStatuses(cases);
    // One comparison after all the calls is enough, since a write by any refused call would remain
    // visible.
    EXPECT_EQ(dst.data, before.data);
}

}  // namespace
