// Linear resize primitive against the centre-aligned bilinear formula, constant, ramp and
// one-pixel images, exact halving, tiles, and every refused call.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "platform/primitives/ipp_filter.h"
#include "tests/platform/primitives/filter_test_plane.h"

using namespace filter_test;

namespace {

// Owns the two blocks one resize needs, the set-up and the work buffer, for a single pair of
// sizes. Init must have succeeded before Run, which hands both blocks to the primitive. One Init
// serves any number of runs, with different borders, tiles and code paths.
struct Resizer {
    std::vector<Ipp8u> spec, buf;
    // The three calls depend on each other: the first gives the bytes to allocate for the set-up,
    // the second fills it, and the third reads the filled set-up to size the work buffer for the
    // whole destination. The first status other than ippStsNoErr is returned at once, so a caller
    // can assert on the result.
    IppStatus Init(IppiSize s, IppiSize d) {
        // Starting at -1 makes a size that the call reports as success but never stores fail the
        // checks below.
        int specSize = -1, initSize = -1, bufSize = -1;
        IppStatus st = ippiResizeGetSize_32f(s, d, ippLinear, 0, &specSize, &initSize);
        if (st != ippStsNoErr) return st;
        EXPECT_GT(specSize, 0);
        EXPECT_GE(initSize, 0);
        spec.assign(specSize, 0);
        if ((st = ippiResizeLinearInit_32f(s, d, Spec())) != ippStsNoErr) return st;
        if ((st = ippiResizeGetBufferSize_8u(Spec(), d, 1, &bufSize)) != ippStsNoErr) return st;
        EXPECT_GT(bufSize, 0);
        buf.assign(bufSize, 0);
        return ippStsNoErr;
    }
    // Points into the spec vector, so a pointer taken before another Init may dangle once assign
    // reallocates.
    IppiResizeSpec_32f* Spec() { return reinterpret_cast<IppiResizeSpec_32f*>(spec.data()); }
    // The source size is not passed here, because the set-up already holds it. The size of dst is
    // the size of the tile, and off places that tile in the destination given to Init; with the
    // default offset and a full-sized dst the whole image is produced. The border is an int so
    // that tests can loop over several kinds.
    IppStatus Run(const Plane<float>& src, Plane<float>& dst, int border = ippBorderRepl,
                  const float* value = nullptr, IppiPoint off = {0, 0}) {
        return ippiResizeLinear_32f_C1R(src.at(0, 0), src.step(), dst.at(0, 0), dst.step(), off,
                                        {dst.w, dst.h}, IppiBorderType(border), value, Spec(),
                                        buf.data());
    }
};

// xs = (xd + 0.5) * sw / dw - 0.5 and the four neighbours around it, in double.
double RefResize(const Plane<float>& p, int xd, int yd, int dw, int dh, int border, double value) {
    // Halving 2 pixels to 1 gives xs = 0.5 * 2 / 1 - 0.5 = 0.5, midway between both pixels.
    // Enlarging 1 pixel to 5 gives xs = 0.5 * 1 / 5 - 0.5 = -0.4 for the first result, left of the
    // only source centre.
    double xs = (xd + 0.5) * p.w / dw - 0.5, ys = (yd + 0.5) * p.h / dh - 0.5;
    // floor is needed for negative positions: -0.4 must give x0 = -1 and fx = 0.6, while a plain
    // cast to int would give 0 and a negative weight.
    int x0 = int(std::floor(xs)), y0 = int(std::floor(ys));
    double fx = xs - x0, fy = ys - y0;
    // The neighbours reach at most one pixel outside the source, to -1 on one side and p.w or p.h
    // on the other, so every read goes through Sample with the rule of the border.
    Rule r = RuleOf(border);
    auto s = [&](int x, int y) { return Sample(p, x, y, r, value); };
    return (1 - fy) * ((1 - fx) * s(x0, y0) + fx * s(x0 + 1, y0)) +
           fy * ((1 - fx) * s(x0, y0 + 1) + fx * s(x0 + 1, y0 + 1));
}

// Source width and height, then destination width and height.
struct Case {
    int sw, sh, dw, dh;
};
// One-pixel sources and destinations, exact doubling (7 to 14, 33 to 66), exact halving (2 to 1),
// equal sizes, and 40x3 to 17x11, which shrinks one axis while it enlarges the other.
const Case kSizes[] = {{1, 1, 1, 1},   {1, 1, 5, 3},     {1, 7, 4, 2},    {7, 1, 3, 9},
                       {7, 7, 14, 14}, {13, 9, 6, 4},    {40, 3, 17, 11}, {3, 40, 1, 1},
                       {2, 2, 1, 1},   {33, 21, 66, 42}, {9, 9, 9, 9}};

// Weights are rounded to float and each result takes three float operations per pass on
// values in [-1, 1], so it is within a few 1e-7 of the exact mix; 1e-6 catches a wrong
// neighbour or weight (those move a result by 1e-2 or more on random data).
TEST(ResizeLinear, MatchesFormulaOnEveryPath) {
    // Lies inside the range of the source values, so the tolerance above also holds for results
    // that mix in the border value.
    const float value = 0.5f;
    std::vector<Case> sizes(std::begin(kSizes), std::end(kSizes));
    // The fixed seed and the left-to-right evaluation of a braced list give the same twelve extra
    // sizes on every run.
    std::mt19937 rng(5);
    for (int i = 0; i < 12; ++i)
        sizes.push_back(
            {1 + int(rng() % 50), 1 + int(rng() % 30), 1 + int(rng() % 70), 1 + int(rng() % 30)});
    for (int border : {int(ippBorderRepl), int(ippBorderConst), int(ippBorderInMem)}) {
        for (const Case& c : sizes) {
            Plane<float> src(c.sw, c.sh, 1);
            // The seed depends only on the source size, so each border kind sees the same image
            // for a given case.
            FillRandom(src, 3u + c.sw * 5u + c.sh, -1, 1);
            Resizer rs;
            // Set up once, outside the path loop, so the same set-up has to serve every path.
            ASSERT_EQ(rs.Init({c.sw, c.sh}, {c.dw, c.dh}), ippStsNoErr);
            std::vector<std::vector<float>> results;
            for (const Path& path : Paths()) {
                Use(path);
                Plane<float> dst(c.dw, c.dh);
                ASSERT_EQ(rs.Run(src, dst, border, &value), ippStsNoErr);
                for (int y = 0; y < c.dh; ++y)
                    for (int x = 0; x < c.dw; ++x)
                        ASSERT_NEAR(dst(x, y), RefResize(src, x, y, c.dw, c.dh, border, value),
                                    1e-6)
                            << path.name << " border " << border << " " << c.sw << "x" << c.sh
                            << " -> " << c.dw << "x" << c.dh << " at (" << x << ", " << y << ")";
                results.push_back(dst.data);
            }
            // The paths must agree exactly with the first one, which is stricter than each being
            // within 1e-6 of the formula.
            for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]);
        }
    }
    // The loop leaves its last path selected, so the choice is made again for the tests that
    // follow.
    Use({"best", false});
}

// A constant stays exactly constant (one-pixel sources included), a ramp stays a ramp
// where the centre lands inside the source and holds its edge value outside, and equal
// sizes copy exactly.
TEST(ResizeLinear, ConstantRampAndCopy) {
    // 0.7 has no exact float form, so demanding equality is a real constraint on the arithmetic: a
    // + f * (b - a) returns a when both neighbours are equal, whereas (1 - f) * a + f * a may
    // round away from it.
    for (const Case& c : kSizes) {
        Resizer rs;
        ASSERT_EQ(rs.Init({c.sw, c.sh}, {c.dw, c.dh}), ippStsNoErr);
        Plane<float> flat(c.sw, c.sh), ramp(c.sw, c.sh), dst(c.dw, c.dh);
        // The slopes differ between x and y, so swapped axes would show up in the ramp.
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x) flat(x, y) = 0.7f, ramp(x, y) = float(3 * x + 2 * y);
        ASSERT_EQ(rs.Run(flat, dst), ippStsNoErr);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                ASSERT_EQ(dst(x, y), 0.7f) << "constant at (" << x << ", " << y << ")";
        ASSERT_EQ(rs.Run(ramp, dst), ippStsNoErr);
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
                // Clamping the position equals replicating the edge, since both neighbours then
                // have the edge value. From 7 to 14 pixels, x = 0 maps to -0.25 and is held at 0,
                // and x = 13 maps to 6.25 and is held at 6.
                double xs = std::min(std::max((x + 0.5) * c.sw / c.dw - 0.5, 0.0), c.sw - 1.0);
                double ys = std::min(std::max((y + 0.5) * c.sh / c.dh - 0.5, 0.0), c.sh - 1.0);
                // Ramp values reach 3 * 40, where a float ulp is about 1e-5.
                ASSERT_NEAR(dst(x, y), 3 * xs + 2 * ys, 1e-4)
                    << "ramp at (" << x << ", " << y << ")";
            }
        // With equal sizes the position is exactly x, so the fractions are 0 and no neighbour may
        // leak in. Random values up to 1e3 would reveal even a tiny stray weight.
        if (c.sw == c.dw && c.sh == c.dh) {
            Plane<float> src(c.sw, c.sh);
            FillRandom(src, 8, -1e3, 1e3);
            ASSERT_EQ(rs.Run(src, dst), ippStsNoErr);
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                    ASSERT_EQ(dst(x, y), src(x, y)) << "copy at (" << x << ", " << y << ")";
        }
    }
}

// At a ratio of 2 the position is 2 * x + 0.5, so both fractions are 0.5 and each of four pixels
// weighs a quarter: x = 3 maps to 6.5 and mixes columns 6 and 7. No neighbour lies outside the
// source, so the border plays no part.
TEST(ResizeLinear, HalvingGivesTwoByTwoMeans) {
    const int w = 22, h = 14;
    Plane<float> src(w, h), dst(w / 2, h / 2);
    FillRandom(src, 4, 0, 1);
    Resizer rs;
    ASSERT_EQ(rs.Init({w, h}, {w / 2, h / 2}), ippStsNoErr);
    ASSERT_EQ(rs.Run(src, dst), ippStsNoErr);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            // The first term is converted so that the whole sum is carried out in double.
            double mean = (double(src(2 * x, 2 * y)) + src(2 * x + 1, 2 * y) +
                           src(2 * x, 2 * y + 1) + src(2 * x + 1, 2 * y + 1)) /
                          4;
            // Three roundings of values below 1.
            ASSERT_NEAR(dst(x, y), mean, 3e-7) << "at (" << x << ", " << y << ")";
        }
}

// A tile at an offset is the matching part of the whole destination, also where exact
// halving and doubling take their shuffled paths (even and odd offsets).
TEST(ResizeLinear, TileAtOffsetMatchesWhole) {
    // Source size, whole destination size, offset of the tile in that destination, and tile size.
    struct Tile {
        int sw, sh, dw, dh, ox, oy, tw, th;
    };
    // Every tile lies inside its destination, and the last one touches the right and bottom edges
    // (5 + 17 = 22, 1 + 4 = 5). When doubling, even columns have fraction 0.75 and odd ones 0.25
    // (column 4 maps to 1.75, column 3 to 1.25), so a tile starting at an odd offset begins with
    // the other weight.
    const Tile tiles[] = {{10, 8, 23, 17, 9, 11, 7, 5},
                          {20, 9, 40, 18, 4, 3, 21, 6},
                          {20, 9, 40, 18, 3, 1, 19, 5},
                          {44, 10, 22, 5, 5, 1, 17, 4}};
    for (const Path& path : Paths()) {
        Use(path);
        for (const Tile& t : tiles) {
            Plane<float> src(t.sw, t.sh), whole(t.dw, t.dh), tile(t.tw, t.th);
            FillRandom(src, 6, 0, 1);
            Resizer rs;
            ASSERT_EQ(rs.Init({t.sw, t.sh}, {t.dw, t.dh}), ippStsNoErr);
            ASSERT_EQ(rs.Run(src, whole), ippStsNoErr);
            // Reuses the set-up and the buffer sized for the whole destination; only the offset
            // and the tile size change.
            ASSERT_EQ(rs.Run(src, tile, ippBorderRepl, nullptr, {t.ox, t.oy}), ippStsNoErr);
            for (int y = 0; y < t.th; ++y)
                for (int x = 0; x < t.tw; ++x)
                    ASSERT_EQ(tile(x, y), whole(x + t.ox, y + t.oy))
                        << path.name << " " << t.sw << " -> " << t.dw << " offset " << t.ox
                        << " at (" << x << ", " << y << ")";
        }
    }
    Use({"best", false});
}

// Only the constant border reads the border value.
TEST(ResizeLinear, BorderValueReadOnlyByTheConstantBorder) {
    // A null pointer here would turn the second run below into a repeat of the first.
    ASSERT_NE(UnreadableFloat(), nullptr);
    Plane<float> src(5, 4, 1);
    FillRandom(src, 6, 0, 1);
    // One size that enlarges and one that shrinks.
    for (IppiSize d : {IppiSize{9, 7}, IppiSize{3, 2}}) {
        Resizer rs;
        ASSERT_EQ(rs.Init({5, 4}, d), ippStsNoErr);
        for (int border : {int(ippBorderRepl), int(ippBorderMirror), int(ippBorderInMem)}) {
            Plane<float> withNull(d.width, d.height), unreadable(d.width, d.height);
            ASSERT_EQ(rs.Run(src, withNull, border, nullptr), ippStsNoErr);
            ASSERT_EQ(rs.Run(src, unreadable, border, UnreadableFloat()), ippStsNoErr);
            EXPECT_EQ(unreadable.data, withNull.data) << "border " << border;
        }
    }
}

TEST(ResizeErrors, RefusedCallsWriteNothing) {
    Plane<float> src(6, 4), dst(3, 2);
    FillRandom(src, 1, 0, 1);
    // Results mixed from sources in [0, 1] cannot land between 7 and 8, so any pixel written by a
    // refused call differs from the saved copy.
    FillRandom(dst, 2, 7, 8);
    const std::vector<float> before = dst.data;
    Resizer rs;
    ASSERT_EQ(rs.Init({6, 4}, {3, 2}), ippStsNoErr);
    // As large as the valid set-up but all zero, so only its content can cause the refusal.
    std::vector<Ipp8u> blank(rs.spec.size(), 0);
    auto* blankSpec = reinterpret_cast<IppiResizeSpec_32f*>(blank.data());
    const float* s = src.at(0, 0);
    float* d = dst.at(0, 0);
    const int ss = src.step(), ds = dst.step();
    auto* sp = rs.Spec();
    Ipp8u* b = rs.buf.data();
    int a = 0, i = 0;
    // The calls run in order while this array is built, each wrong in one respect only. A source
    // row takes 6 * 4 = 24 bytes, so a step of 20 is too short, and offset 1 plus width 3 passes
    // the destination width of 3. The refused init uses the blank block because it would spoil sp
    // for the buffer-size rows after it.
    const StatusCase errs[] = {
        {"null src",
         ippiResizeLinear_32f_C1R(nullptr, ss, d, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, sp,
                                  b),
         ippStsNullPtrErr},
        {"null dst",
         ippiResizeLinear_32f_C1R(s, ss, nullptr, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, sp,
                                  b),
         ippStsNullPtrErr},
        {"null spec",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, nullptr, b),
         ippStsNullPtrErr},
        {"null buffer",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, sp,
                                  nullptr),
         ippStsNullPtrErr},
        {"const without value",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, 0}, {3, 2}, ippBorderConst, nullptr, sp, b),
         ippStsNullPtrErr},
        {"uninitialised spec",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, blankSpec,
                                  b),
         ippStsBadArgErr},
        {"zero size",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, 0}, {0, 2}, ippBorderRepl, nullptr, sp, b),
         ippStsSizeErr},
        {"tile past the edge",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {1, 0}, {3, 2}, ippBorderRepl, nullptr, sp, b),
         ippStsSizeErr},
        {"negative offset",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, -1}, {3, 2}, ippBorderRepl, nullptr, sp, b),
         ippStsSizeErr},
        {"short source step",
         ippiResizeLinear_32f_C1R(s, 20, d, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, sp, b),
         ippStsStepErr},
        {"zero dest step",
         ippiResizeLinear_32f_C1R(s, ss, d, 0, {0, 0}, {3, 2}, ippBorderRepl, nullptr, sp, b),
         ippStsStepErr},
        {"odd step",
         ippiResizeLinear_32f_C1R(s, ss + 1, d, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, sp, b),
         ippStsNotEvenStepErr},
        {"wrap border",
         ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, 0}, {3, 2}, ippBorderWrap, nullptr, sp, b),
         ippStsBorderErr},
        {"size null", ippiResizeGetSize_32f({6, 4}, {3, 2}, ippLinear, 0, nullptr, &i),
         ippStsNullPtrErr},
        {"size zero source", ippiResizeGetSize_32f({0, 4}, {3, 2}, ippLinear, 0, &a, &i),
         ippStsSizeErr},
        {"size zero dest", ippiResizeGetSize_32f({6, 4}, {3, -2}, ippLinear, 0, &a, &i),
         ippStsSizeErr},
        {"size interpolation",
         ippiResizeGetSize_32f({6, 4}, {3, 2}, IppiInterpolationType(3), 0, &a, &i),
         ippStsInterpolationErr},
        {"init null", ippiResizeLinearInit_32f({6, 4}, {3, 2}, nullptr), ippStsNullPtrErr},
        {"init size", ippiResizeLinearInit_32f({6, 0}, {3, 2}, blankSpec), ippStsSizeErr},
        {"buffer channels", ippiResizeGetBufferSize_8u(sp, {3, 2}, 0, &a), ippStsChannelErr},
        {"buffer null", ippiResizeGetBufferSize_8u(sp, {3, 2}, 1, nullptr), ippStsNullPtrErr},
    };
    ExpectStatuses(errs);
    // A refused set-up in the block of a valid one leaves no set-up in force.
    EXPECT_EQ(ippiResizeLinearInit_32f({6, 4}, {0, 2}, sp), ippStsSizeErr);
    // Arguments that are otherwise well formed, so the refusal comes from the set-up alone. This
    // has to follow the table, whose rows need sp in force.
    EXPECT_EQ(ippiResizeLinear_32f_C1R(s, ss, d, ds, {0, 0}, {3, 2}, ippBorderRepl, nullptr, sp, b),
              ippStsBadArgErr);
    EXPECT_EQ(ippiResizeGetBufferSize_8u(sp, {3, 2}, 1, &a), ippStsBadArgErr);
    // Covers every resize call above, those in the table included.
    EXPECT_EQ(dst.data, before);
}

}  // namespace
