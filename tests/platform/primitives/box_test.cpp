// Box filter primitive against a direct window sum, the border modes on hand-checked rows,
// in place against out of place, and every refused call.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "platform/primitives/ipp_filter.h"
#include "tests/platform/primitives/filter_test_plane.h"

using namespace filter_test;

namespace {

// Adds up every sample of the window directly and divides by its area, with Sample supplying the
// pixels outside the plane according to the border rule. It is slow, but has no running sums that
// could share a mistake with the filter.
double RefBox(const Plane<float>& p, int x, int y, int mw, int mh, int border, double value) {
    Rule rule = RuleOf(border);
    // Even masks reach one pixel further right and down: a width of 4 gives ax = 1, so the window
    // covers x - 1 to x + 2.
    int ax = (mw - 1) / 2, ay = (mh - 1) / 2;
    double s = 0;
    for (int j = 0; j < mh; ++j)
        for (int i = 0; i < mw; ++i) s += Sample(p, x - ax + i, y - ay + j, rule, value);
    // Widening mw first keeps the area from being multiplied as int.
    return s / (double(mw) * mh);
}

// Asks for the work buffer size, allocates it and filters. A refused size query is returned as the
// result, so callers see one status for both steps.
IppStatus RunBox(const Plane<float>& src, Plane<float>& dst, IppiSize mask, int border,
                 const float* value) {
    // The region comes from the destination, so a source with extra pixels around it is still
    // filtered only over the destination's size.
    IppiSize roi{dst.w, dst.h};
    int size = 0;
    IppStatus st = ippiFilterBoxBorderGetBufferSize(roi, mask, ipp32f, 1, &size);
    if (st != ippStsNoErr) return st;
    std::vector<Ipp8u> buf(size);
    return ippiFilterBoxBorder_32f_C1R(src.at(0, 0), src.step(), dst.at(0, 0), dst.step(), roi,
                                       mask, IppiBorderType(border), value, buf.data());
}

// One row 0, 0, 9 under a 3 x 3 mask, worked by hand.
TEST(BoxBorders, HandCheckedRow) {
    struct Row {
        int border;
        float value;
        float expected[3];
    };
    // Replication repeats the row vertically, so x = 2 gives (0 + 9 + 9) / 3 = 6. With a constant
    // of 0 only the middle row counts, so 9 / 9 = 1. With a constant of 3, x = 0 sums 18 from the
    // rows above and below, 3 from the left and two zeros: 21 / 9 = 7/3. Mirroring at x = 2 sees
    // 0, 9, 0, hence 3.
    const Row rows[] = {
        {ippBorderRepl, 0, {0, 3, 6}},
        {ippBorderConst, 0, {0, 1, 1}},
        {ippBorderConst, 3, {7.0f / 3, 3, 10.0f / 3}},  // six border pixels of 3 above and below
        {ippBorderMirror, 0, {0, 3, 3}},                // columns -1 -> 1 and 3 -> 1
    };
    for (const Row& r : rows) {
        for (const Path& path : Paths()) {
            Use(path);
            Plane<float> src(3, 1), dst(3, 1);
            src(2, 0) = 9;
            // The value's address is passed for every border, though only the constant rows depend
            // on it.
            ASSERT_EQ(RunBox(src, dst, {3, 3}, r.border, &r.value), ippStsNoErr);
            for (int x = 0; x < 3; ++x)
                EXPECT_NEAR(dst(x, 0), r.expected[x], 1e-6)
                    << path.name << " border " << r.border << " x " << x;
        }
    }
    // The path chosen with Use outlasts the loop, so "best" is selected again for the tests that
    // follow.
    Use({"best", false});
}

// The border is a plain int so that a mode can be combined with in-memory flags.
struct Case {
    int w, h, mw, mh, border;
};
class BoxReference : public ::testing::TestWithParam<Case> {};

// Window sums run in double from float inputs in [-1, 1] and are restarted often, so the
// only visible error is the final rounding of the mean to float (half an ulp, at most
// 6e-8 here); 1e-7 catches a wrong window, anchor or border sample.
TEST_P(BoxReference, MatchesWindowMeanOnEveryPath) {
    const Case c = GetParam();
    const float value = -0.625f;
    // The margin is as large as the longer mask side, more than the window reaches past the
    // region, so the in-memory borders have real pixels to read.
    Plane<float> src(c.w, c.h, std::max(c.mw, c.mh));
    // The seed depends on the shape only, so a failing case repeats with the same pixels: 23 x 17
    // uses 17 + 161 + 17 = 195.
    FillRandom(src, 17u + c.w * 7u + c.h, -1.0, 1.0);
    std::vector<std::vector<float>> results;
    for (const Path& path : Paths()) {
        Use(path);
        Plane<float> dst(c.w, c.h);
        ASSERT_EQ(RunBox(src, dst, {c.mw, c.mh}, c.border, &value), ippStsNoErr);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_NEAR(dst(x, y), RefBox(src, x, y, c.mw, c.mh, c.border, value), 1e-7)
                    << path.name << " at (" << x << ", " << y << ")";
        results.push_back(dst.data);
    }
    // Stricter than the tolerance above: the paths must agree with each other exactly, not merely
    // lie close to the reference.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]);
    Use({"best", false});
}

// Several masks exceed their region. 41 x 41 on 6 x 5 reaches 20 pixels past the edge, and 15 x 11
// mirrored on 9 x 4 reaches row -5, which reflects to 5 and then back to 1, so one reflection is
// not enough. The last case takes top and left from memory and replicates the other two sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxReference,
    ::testing::Values(Case{1, 1, 3, 3, ippBorderRepl}, Case{1, 1, 5, 5, ippBorderMirror},
                      Case{7, 1, 3, 5, ippBorderMirror}, Case{1, 13, 9, 1, ippBorderConst},
                      Case{23, 17, 5, 5, ippBorderRepl}, Case{31, 9, 4, 6, ippBorderMirror},
                      Case{12, 19, 2, 3, ippBorderConst}, Case{17, 11, 7, 3, ippBorderInMem},
                      Case{6, 5, 41, 41, ippBorderRepl}, Case{9, 4, 15, 11, ippBorderMirror},
                      Case{1100, 3, 3, 3,
                           ippBorderRepl},  // several restarts and lockstep segments per row
                      Case{4700, 2, 9, 3, ippBorderMirror},  // rows in pieces, the last short
                      Case{2060, 2, 41, 1, ippBorderConst},  // a window past both ends of a piece
                      Case{3, 600, 5, 7, ippBorderMirror},   // restarts of the column sums
                      Case{20, 20, 7, 7, ippBorderRepl | ippBorderInMemTop | ippBorderInMemLeft}));

// Seeded random shapes, even and odd masks, widths up to 70.
std::vector<Case> RandomBoxCases() {
    // A fixed seed with plain remainders gives the same shapes on every standard library, which
    // the standard distributions do not promise. The braces below also fix the order of the draws,
    // left to right.
    std::mt19937 rng(77);
    // All four are safe to draw for any mask, since the reference test sizes its source margin
    // from the mask.
    const int borders[] = {ippBorderRepl, ippBorderMirror, ippBorderConst, ippBorderInMem};
    std::vector<Case> v;
    for (int i = 0; i < 16; ++i)
        v.push_back({1 + int(rng() % 70), 1 + int(rng() % 20), 1 + int(rng() % 25),
                     1 + int(rng() % 25), borders[rng() % 4]});
    return v;
}
INSTANTIATE_TEST_SUITE_P(Random, BoxReference, ::testing::ValuesIn(RandomBoxCases()));

TEST(BoxFilter, OneByOneReproducesSource) {
    Plane<float> src(37, 5), dst(37, 5);
    // Large values make the check strict: the result must equal the source bit for bit in value,
    // so any residue left by neighbours in a running sum would show.
    FillRandom(src, 3, -1e6, 1e6);
    // Replication needs no border value, so null is accepted here.
    ASSERT_EQ(RunBox(src, dst, {1, 1}, ippBorderRepl, nullptr), ippStsNoErr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(dst(x, y), src(x, y)) << "at (" << x << ", " << y << ")";
}

TEST(BoxFilter, InPlaceEqualsOutOfPlace) {
    for (int border :
         {int(ippBorderRepl), int(ippBorderMirror), int(ippBorderConst), int(ippBorderInMem)}) {
        for (IppiSize mask : {IppiSize{3, 3}, IppiSize{9, 9}, IppiSize{4, 2}}) {
            const float value = 0.25f;
            // A margin of 5 covers the largest mask, 9 x 9, which reaches 4 pixels out.
            Plane<float> src(29, 15, 5);
            FillRandom(src, 9, 0, 1);
            // The copy includes the margin, so the in-memory border sees the same surroundings in
            // both runs.
            Plane<float> out(29, 15), inplace = src;
            ASSERT_EQ(RunBox(src, out, mask, border, &value), ippStsNoErr);
            // Finished rows overwrite pixels that later windows still need, so the filter has to
            // hold on to the original values itself.
            ASSERT_EQ(RunBox(inplace, inplace, mask, border, &value), ippStsNoErr);
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 29; ++x)
                    ASSERT_EQ(inplace(x, y), out(x, y))
                        << "border " << border << " mask " << mask.width << "x" << mask.height
                        << " at (" << x << ", " << y << ")";
        }
    }
}

// Only the constant border reads the border value; every other mode gives the same result
// with an address that cannot be read.
TEST(BoxFilter, BorderValueReadOnlyByTheConstantBorder) {
    ASSERT_NE(UnreadableFloat(), nullptr);
    const float value = 0.5f;
    // The last entry carries the constant mode, but with all four sides taken from memory there is
    // nothing to fill, so the value must not be read there either.
    for (int border : {int(ippBorderRepl), int(ippBorderMirror), int(ippBorderInMem),
                       ippBorderConst | ippBorderInMem}) {
        Plane<float> src(13, 6, 3), withValue(13, 6), unreadable(13, 6);
        FillRandom(src, 21, 0, 1);
        ASSERT_EQ(RunBox(src, withValue, {5, 3}, border, &value), ippStsNoErr);
        // Reading the value here would fault instead of giving a wrong pixel.
        ASSERT_EQ(RunBox(src, unreadable, {5, 3}, border, UnreadableFloat()), ippStsNoErr)
            << "border " << border;
        EXPECT_EQ(unreadable.data, withValue.data) << "border " << border;
    }
}

TEST(BoxErrors, RefusedCallsWriteNothing) {
    const int w = 6, h = 5;
    Plane<float> src(w, h), dst(w, h);
    FillRandom(src, 1, 0, 1);
    // The destination holds 3 to 4 while the source holds 0 to 1, so any mean written by mistake
    // would stand out.
    FillRandom(dst, 2, 3, 4);
    const std::vector<float> before = dst.data;
    int size = 0;
    // A valid buffer is obtained first, so that each filter call below has just the fault it is
    // named after.
    ASSERT_EQ(ippiFilterBoxBorderGetBufferSize({w, h}, {3, 3}, ipp32f, 1, &size), ippStsNoErr);
    ASSERT_GT(size, 0);
    std::vector<Ipp8u> buf(size);
    const float* s = src.at(0, 0);
    float* d = dst.at(0, 0);
    const int ss = src.step(), ds = dst.step();
    const float v = 0;
    // The calls run while this array is being built; the statuses are compared afterwards. A row
    // needs 6 * 4 = 24 bytes. The short step of 23 is also no multiple of 4 yet must report the
    // step error, so length is judged before evenness; ds + 3 is long enough and fails on evenness
    // alone.
    const StatusCase errs[] = {
        {"null src",
         ippiFilterBoxBorder_32f_C1R(nullptr, ss, d, ds, {w, h}, {3, 3}, ippBorderRepl, &v,
                                     buf.data()),
         ippStsNullPtrErr},
        {"null dst",
         ippiFilterBoxBorder_32f_C1R(s, ss, nullptr, ds, {w, h}, {3, 3}, ippBorderRepl, &v,
                                     buf.data()),
         ippStsNullPtrErr},
        {"null buffer",
         ippiFilterBoxBorder_32f_C1R(s, ss, d, ds, {w, h}, {3, 3}, ippBorderRepl, &v, nullptr),
         ippStsNullPtrErr},
        {"const without value",
         ippiFilterBoxBorder_32f_C1R(s, ss, d, ds, {w, h}, {3, 3}, ippBorderConst, nullptr,
                                     buf.data()),
         ippStsNullPtrErr},
        {"zero height",
         ippiFilterBoxBorder_32f_C1R(s, ss, d, ds, {w, 0}, {3, 3}, ippBorderRepl, &v, buf.data()),
         ippStsSizeErr},
        {"negative step",
         ippiFilterBoxBorder_32f_C1R(s, -ss, d, ds, {w, h}, {3, 3}, ippBorderRepl, &v, buf.data()),
         ippStsStepErr},
        {"short step",
         ippiFilterBoxBorder_32f_C1R(s, 4 * w - 1, d, ds, {w, h}, {3, 3}, ippBorderRepl, &v,
                                     buf.data()),
         ippStsStepErr},
        {"odd step",
         ippiFilterBoxBorder_32f_C1R(s, ss, d, ds + 3, {w, h}, {3, 3}, ippBorderRepl, &v,
                                     buf.data()),
         ippStsNotEvenStepErr},
        {"zero mask",
         ippiFilterBoxBorder_32f_C1R(s, ss, d, ds, {w, h}, {0, 3}, ippBorderRepl, &v, buf.data()),
         ippStsMaskSizeErr},
        {"wrap border",
         ippiFilterBoxBorder_32f_C1R(s, ss, d, ds, {w, h}, {3, 3}, ippBorderWrap, &v, buf.data()),
         ippStsBorderErr},
        {"transparent border",
         ippiFilterBoxBorder_32f_C1R(s, ss, d, ds, {w, h}, {3, 3}, ippBorderTransp, &v, buf.data()),
         ippStsBorderErr},
        {"size null", ippiFilterBoxBorderGetBufferSize({w, h}, {3, 3}, ipp32f, 1, nullptr),
         ippStsNullPtrErr},
        {"size roi", ippiFilterBoxBorderGetBufferSize({-1, h}, {3, 3}, ipp32f, 1, &size),
         ippStsSizeErr},
        {"size mask", ippiFilterBoxBorderGetBufferSize({w, h}, {3, -3}, ipp32f, 1, &size),
         ippStsMaskSizeErr},
        {"size type", ippiFilterBoxBorderGetBufferSize({w, h}, {3, 3}, ipp8u, 1, &size),
         ippStsDataTypeErr},
        {"size channels", ippiFilterBoxBorderGetBufferSize({w, h}, {3, 3}, ipp32f, 4, &size),
         ippStsChannelErr},
        {"size absurd mask",
         ippiFilterBoxBorderGetBufferSize({w, h}, {3, 1 << 30}, ipp32f, 1, &size), ippStsSizeErr},
        // A byte count past 64 bits must be refused, not wrapped to a small size.
        {"size past 64 bits",
         ippiFilterBoxBorderGetBufferSize({INT_MAX, 1}, {INT_MAX, (1 << 30) - 7}, ipp32f, 1, &size),
         ippStsSizeErr},
    };
    ExpectStatuses(errs);
    // One comparison after all the calls covers every refusal above.
    EXPECT_EQ(dst.data, before);
}

}  // namespace
