// Copies, channel interleaving and splitting, replicated borders and transposition.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/primitives/ipp.h"
#include "tests/platform/primitives/primitive_fixture.h"

using namespace primtest;

namespace {

// Draws whole numbers from 0 to 60000 and converts them to T. They fit 16 bits and are exact in
// float; 8 bits keep the value modulo 256, so 300 becomes 44. Comparisons through double are
// therefore exact for the three depths used here.
template <class T>
void fillRandomBits(Plane<T>& p) {
    std::uniform_int_distribution<int> d(0, 60000);
    for (auto& v : p.data) v = T(d(rng()));
}

TEST(Copy, CopiesTheRegionOnlyAndAcceptsItself) {
    for (IppiSize roi : sweepSizes()) {
        Plane<float> s(roi.width, roi.height, 1), d(roi.width, roi.height, 6);
        // The two fill ranges do not meet: a destination pixel the copy missed still holds 7 or
        // more, and no source value exceeds 3, so it cannot match by chance.
        fillUniform(s, -3, 3);
        fillUniform(d, 7, 8);
        Plane<float> before = d;
        ASSERT_EQ(ippiCopy_32f_C1R(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes, roi), ippStsNoErr);
        expectPlane(
            d, before, [&](int x, int y) { return s.at(x, y); }, 0, 0, "copy");
        // Source and destination are the same pointer with the same step. The check below compares
        // the whole storage, not just the region, so a stray write beside the rows would show as
        // well.
        Plane<float> self = s;
        ASSERT_EQ(ippiCopy_32f_C1R(self.ptr(), self.stepBytes, self.ptr(), self.stepBytes, roi),
                  ippStsNoErr);
        EXPECT_EQ(self.data, s.data);
    }
    Plane<float> s(4, 3), d(4, 3);
    fillUniform(d, 0, 1);
    Probe good = probeOf(s, d);
    // The lambda rebuilds the call from the fields of a Probe, casting its untyped pointers back
    // to float, so that the shared refusal checks can vary the arguments without knowing this
    // signature.
    expectRefusals(
        [](const Probe& p) {
            return ippiCopy_32f_C1R(static_cast<const float*>(p.src[0]), p.srcStep[0],
                                    static_cast<float*>(p.dst), p.dstStep, p.roi);
        },
        good, {1, 4, 4, 4, 4}, d);
}

// Regions of one plane that overlap across rows, moved down, up, right and left (same step):
// the result must be the source as it was before the call.
TEST(Copy, OverlappingRegionsOfOnePlaneGetTheOriginalSource) {
    const int w = 9, h = 7;
    // With the region starting at (3, 3) in a 15 x 13 plane, each shift keeps the destination
    // inside. The furthest are (2, 3), which ends at column 13 and row 12, and (-3, -1), which
    // starts at column 0. Each shift is smaller than the 9 x 7 region, so the two regions do
    // overlap.
    const struct { int dx, dy; } shifts[] = {{0, 1}, {0, -2}, {1, 0}, {-1, 0}, {2, 3}, {-3, -1}};
    for (auto sh : shifts) {
        Plane<float> p(w + 6, h + 6, 0);
        fillUniform(p, -1, 1);
        // The call overwrites part of its own source, so expected values have to come from this
        // copy. For shift (0, 1), a plain top-down row copy would overwrite row 4 before reading
        // it, and row 3 would spread downwards.
        const Plane<float> before = p;
        const int sx = 3, sy = 3;
        IppiSize roi{w, h};
        ASSERT_EQ(ippiCopy_32f_C1R(&p.at(sx, sy), p.stepBytes, &p.at(sx + sh.dx, sy + sh.dy),
                                   p.stepBytes, roi),
                  ippStsNoErr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(p.at(sx + sh.dx + x, sy + sh.dy + y), before.at(sx + x, sy + y))
                    << "shift (" << sh.dx << ", " << sh.dy << ") at (" << x << ", " << y << ")";
    }
}

// Runs a round trip: three planes are merged and checked, then the merged result is split and
// compared with the original planes. The split is thus fed by the merge just tested. T has to be
// given explicitly because the two function arguments do not let the compiler deduce it.
template <class T, class Merge, class Split>
void checkChannels(Merge merge, Split split, const char* name) {
    SCOPED_TRACE(name);
    // Widths 1..9 reach every remainder after the vector groups of the float forms (4 pixels);
    // the sweep adds the 8 and 16 pixel groups of the 16u and 8u forms and their remainders.
    std::vector<IppiSize> sizes = sweepSizes();
    for (int w = 1; w <= 9; ++w) sizes.push_back({w, 2});
    for (IppiSize roi : sizes) {
        Plane<T> p0(roi.width, roi.height, 2), p1(roi.width, roi.height, 2),
            p2(roi.width, roi.height, 2);
        // A packed row is treated as a single-channel row three times as wide, so each channel is
        // a column of its own. Column 7, for example, must hold pixel 7 / 3 = 2 of plane 7 % 3 =
        // 1.
        Plane<T> packed(roi.width * 3, roi.height, 4);
        fillRandomBits(p0);
        fillRandomBits(p1);
        fillRandomBits(p2);
        fillRandomBits(packed);
        Plane<T> beforePacked = packed;
        const T* planes[3] = {p0.ptr(), p1.ptr(), p2.ptr()};
        ASSERT_EQ(merge(planes, p0.stepBytes, packed.ptr(), packed.stepBytes, roi), ippStsNoErr);
        const Plane<T>* src[3] = {&p0, &p1, &p2};
        expectPlane(
            packed, beforePacked, [&](int x, int y) { return double(src[x % 3]->at(x / 3, y)); }, 0,
            0, "merge");

        Plane<T> q0(roi.width, roi.height, 2), q1(roi.width, roi.height, 2),
            q2(roi.width, roi.height, 2);
        fillRandomBits(q0);
        Plane<T> beforeQ = q0;
        // The three outputs start with identical contents, so the one snapshot beforeQ serves as
        // the earlier state of each. They also share their dimensions, which lets one step
        // describe them in the split call.
        q1 = q0;
        q2 = q0;
        T* outs[3] = {q0.ptr(), q1.ptr(), q2.ptr()};
        ASSERT_EQ(split(packed.ptr(), packed.stepBytes, outs, q0.stepBytes, roi), ippStsNoErr);
        expectPlane(
            q0, beforeQ, [&](int x, int y) { return double(p0.at(x, y)); }, 0, 0, "split 0");
        expectPlane(
            q1, beforeQ, [&](int x, int y) { return double(p1.at(x, y)); }, 0, 0, "split 1");
        expectPlane(
            q2, beforeQ, [&](int x, int y) { return double(p2.at(x, y)); }, 0, 0, "split 2");

        // Refusals: a null plane, a packed step shorter than three channels per pixel.
        T* withNull[3] = {q0.ptr(), nullptr, q2.ptr()};
        // The null sits at index 1 for the split and at index 2 here, so a check that looks at the
        // first pointer alone would not pass.
        const T* srcNull[3] = {p0.ptr(), p1.ptr(), nullptr};
        Plane<T> keep = packed;
        EXPECT_EQ(split(packed.ptr(), packed.stepBytes, withNull, q0.stepBytes, roi),
                  ippStsNullPtrErr);
        EXPECT_EQ(merge(srcNull, p0.stepBytes, packed.ptr(), packed.stepBytes, roi),
                  ippStsNullPtrErr);
        // This step is one element too short yet still a multiple of the element size, so only its
        // length is wrong. For 16u and width 5 it is 5 * 3 * 2 - 2 = 28 bytes where a row needs
        // 30.
        EXPECT_EQ(merge(planes, p0.stepBytes, packed.ptr(),
                        int(roi.width * 3 * sizeof(T) - sizeof(T)), roi),
                  ippStsStepErr);
        EXPECT_EQ(merge(planes, p0.stepBytes, packed.ptr(), packed.stepBytes, {roi.width, 0}),
                  ippStsSizeErr);
        // The copy was taken after the successful merge, so this one comparison shows that none of
        // the refused merges touched the packed plane.
        EXPECT_EQ(keep.data, packed.data);
    }
}

TEST(Copy, PlanesInterleaveAndSplitForEveryDepth) {
    checkChannels<Ipp8u>(ippiCopy_8u_P3C3R, ippiCopy_8u_C3P3R, "8u");
    checkChannels<Ipp16u>(ippiCopy_16u_P3C3R, ippiCopy_16u_C3P3R, "16u");
    checkChannels<Ipp32f>(ippiCopy_32f_P3C3R, ippiCopy_32f_C3P3R, "32f");
}

// A split large enough to take the streaming-store path, with the planes sharing their
// offset within 16 bytes (so rows start with a few pixels one at a time) and with the
// planes apart (so rows keep ordinary stores); width and steps leave every row a remainder.
TEST(Copy, LargeFloatSplitIsExactWhateverThePlaneAlignment) {
    // 1401 is 4 * 350 + 1, which leaves one pixel after groups of four. The plane stride is 1404
    // floats, or 5616 bytes, a multiple of 16, so a plane keeps the same offset within 16 bytes on
    // each row.
    const IppiSize roi{1401, 2101};
    const int packedStride = roi.width * 3 + 5, planeStride = roi.width + 3;
    std::vector<float> packed(std::size_t(packedStride) * roi.height);
    // Every value ends in .5 and is exact in float, so none can equal the marker -7.25. Neighbours
    // mostly differ by 1, which exposes swapped channels, and the period 9973 does not divide the
    // 4208-float row, so a wrong row shows too.
    for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = float(i % 9973) - 4000.5f;
    struct Case {
        int offset[3];
        const char* what;
    };
    const Case cases[] = {{{1, 1, 1}, "planes one float past a 16-byte boundary"},
                          {{0, 2, 3}, "planes at different offsets"}};
    const float marker = -7.25f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> buf[3];
        float* outs[3];
        for (int k = 0; k < 3; ++k) {
            // The 8 spare floats leave room for the largest start offset, 3, so the last row with
            // its gap still ends inside the buffer.
            buf[k].assign(std::size_t(planeStride) * roi.height + 8, marker);
            // Vector storage is 16-byte aligned on this platform; the offsets place each plane.
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(buf[k].data()) % 16, 0u);
            outs[k] = buf[k].data() + c.offset[k];
        }
        ASSERT_EQ(ippiCopy_32f_C3P3R(packed.data(), packedStride * 4, outs, planeStride * 4, roi),
                  ippStsNoErr);
        // The column loop runs over the stride, not the width, so the 3 gap floats after each row
        // must still hold the marker. A remainder loop that writes too far fails here. Plane 2 at
        // (10, 3), for instance, is expected from packed[3 * 4208 + 3 * 10 + 2].
        for (int k = 0; k < 3; ++k)
            for (int y = 0; y < roi.height; ++y)
                for (int x = 0; x < planeStride; ++x) {
                    float got = outs[k][std::size_t(y) * planeStride + x];
                    float want =
                        x < roi.width ? packed[std::size_t(y) * packedStride + 3 * x + k] : marker;
                    ASSERT_EQ(got, want) << "plane " << k << " at (" << x << ", " << y << ")";
                }
    }
}

// Only the top and left borders are given; the other two follow from the sizes. The first entry
// below puts a 1 x 1 source in a 5 x 4 destination with top 2 and left 1, which leaves 3 columns
// on the right and 1 row at the bottom.
struct BorderCase {
    IppiSize src, dst;
    int top, left;
};
const BorderCase kBorders[] = {
    {{1, 1}, {5, 4}, 2, 1},  {{3, 2}, {3, 2}, 0, 0},    {{4, 3}, {9, 3}, 0, 5},
    {{4, 3}, {4, 8}, 5, 0},  {{7, 5}, {13, 11}, 3, 3},  {{2, 6}, {10, 9}, 0, 8},
    {{9, 1}, {12, 7}, 6, 0}, {{33, 4}, {41, 10}, 4, 4},
};

// Clamping sends a point outside the source to its nearest edge pixel. With a 7 x 5 source at top
// 3 and left 3, destination (12, 1) gives column 9, clamped to 6, and row -2, clamped to 0: the
// top right corner.
double replicated(const Plane<float>& s, int x, int y, int top, int left) {
    int sx = std::clamp(x - left, 0, s.width - 1);
    int sy = std::clamp(y - top, 0, s.height - 1);
    return s.at(sx, sy);
}

TEST(ReplicateBorder, SourceLandsAtTopLeftAndEdgesRepeatOutward) {
    for (const auto& c : kBorders) {
        Plane<float> s(c.src.width, c.src.height, 2), d(c.dst.width, c.dst.height, 3);
        fillUniform(s, -1, 1);
        fillUniform(d, 5, 6);
        Plane<float> before = d;
        ASSERT_EQ(ippiCopyReplicateBorder_32f_C1R(s.ptr(), s.stepBytes, c.src, d.ptr(), d.stepBytes,
                                                  c.dst, c.top, c.left),
                  ippStsNoErr);
        expectPlane(
            d, before, [&](int x, int y) { return replicated(s, x, y, c.top, c.left); }, 0, 0,
            "out of place");

        // In place: the source already sits inside the destination.
        Plane<float> io = before;
        for (int y = 0; y < c.src.height; ++y)
            for (int x = 0; x < c.src.width; ++x) io.at(x + c.left, y + c.top) = s.at(x, y);
        Plane<float> ioBefore = io;
        // The pointer names the first source pixel, not the destination origin, so the call has to
        // write c.top rows above it and c.left columns before it. Expected values come from s,
        // which the call does not touch.
        ASSERT_EQ(ippiCopyReplicateBorder_32f_C1IR(&io.at(c.left, c.top), io.stepBytes, c.src,
                                                   c.dst, c.top, c.left),
                  ippStsNoErr);
        expectPlane(
            io, ioBefore, [&](int x, int y) { return replicated(s, x, y, c.top, c.left); }, 0, 0,
            "in place");
    }
}

TEST(ReplicateBorder, InconsistentGeometryIsRefusedAndWritesNothing) {
    Plane<float> s(4, 3), d(8, 7);
    fillUniform(s, 0, 1);
    fillUniform(d, 0, 1);
    Plane<float> keep = d;
    struct Case {
        IppiSize src, dst;
        int top, left, ss, sd;
        IppStatus expected;
        const char* why;
    };
    const int ss = s.stepBytes, sd = d.stepBytes;
    // Each row breaks one rule. Offset 5 plus width 4 is 9, past the 8 columns; offset 5 plus
    // height 3 is 8, past the 7 rows. A step of 28 is one float less than the 32 bytes of a
    // destination row.
    const Case cases[] = {
        {{4, 3}, {8, 7}, -1, 0, ss, sd, ippStsSizeErr, "negative top"},
        {{4, 3}, {8, 7}, 0, -1, ss, sd, ippStsSizeErr, "negative left"},
        {{4, 3}, {8, 7}, 0, 5, ss, sd, ippStsSizeErr, "source runs past the right edge"},
        {{4, 3}, {8, 7}, 5, 0, ss, sd, ippStsSizeErr, "source runs past the bottom edge"},
        {{0, 3}, {8, 7}, 0, 0, ss, sd, ippStsSizeErr, "empty source"},
        {{4, 3}, {8, -7}, 0, 0, ss, sd, ippStsSizeErr, "negative destination"},
        {{4, 3}, {8, 7}, 1, 1, 0, sd, ippStsStepErr, "zero source step"},
        {{4, 3}, {8, 7}, 1, 1, ss, 28, ippStsStepErr, "destination step below its row"},
        {{4, 3},
         {8, 7},
         1,
         1,
         ss,
         sd + 2,
         ippStsNotEvenStepErr,
         "destination step off the float size"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ippiCopyReplicateBorder_32f_C1R(s.ptr(), c.ss, c.src, d.ptr(), c.sd, c.dst, c.top,
                                                  c.left),
                  c.expected)
            << c.why;
        // The in-place form has no source step, so the row that spoils only that argument does not
        // apply to it. Negative offsets are raised to 0 when forming the pointer, since d.at would
        // otherwise address a pixel outside the plane.
        if (c.ss == ss) {
            EXPECT_EQ(
                ippiCopyReplicateBorder_32f_C1IR(&d.at(std::max(c.left, 0), std::max(c.top, 0)),
                                                 c.sd, c.src, c.dst, c.top, c.left),
                c.expected)
                << c.why << " (in place)";
        }
        EXPECT_EQ(d.data, keep.data) << c.why;
    }
    EXPECT_EQ(ippiCopyReplicateBorder_32f_C1R(nullptr, ss, s.size(), d.ptr(), sd, d.size(), 0, 0),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiCopyReplicateBorder_32f_C1R(s.ptr(), ss, s.size(), nullptr, sd, d.size(), 0, 0),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiCopyReplicateBorder_32f_C1IR(nullptr, sd, s.size(), d.size(), 0, 0),
              ippStsNullPtrErr);
}

TEST(Transpose, SwapsRowsAndColumnsAcrossTileEdges) {
    const IppiSize sizes[] = {{1, 1},   {1, 9},   {9, 1},    {3, 5},
                              {32, 32}, {33, 70}, {100, 37}, {64, 5}};
    for (IppiSize s : sizes) {
        // The destination swaps the dimensions: a 33 x 70 source needs a 70 x 33 destination,
        // whose pixel (69, 32) must come from source pixel (32, 69).
        Plane<float> src(s.width, s.height, 3), dst(s.height, s.width, 5);
        fillUniform(src, -1, 1);
        fillUniform(dst, 4, 5);
        Plane<float> before = dst;
        ASSERT_EQ(ippiTranspose_32f_C1R(src.ptr(), src.stepBytes, dst.ptr(), dst.stepBytes, s),
                  ippStsNoErr);
        expectPlane(
            dst, before, [&](int x, int y) { return src.at(y, x); }, 0, 0, "transpose");
    }
    Plane<float> src(6, 4), dst(4, 6);
    fillUniform(dst, 0, 1);
    Plane<float> keep = dst;
    IppiSize s = src.size();
    EXPECT_EQ(ippiTranspose_32f_C1R(nullptr, src.stepBytes, dst.ptr(), dst.stepBytes, s),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiTranspose_32f_C1R(src.ptr(), src.stepBytes, nullptr, dst.stepBytes, s),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiTranspose_32f_C1R(src.ptr(), src.stepBytes, dst.ptr(), dst.stepBytes, {0, 4}),
              ippStsSizeErr);
    // A source row is 6 floats, or 24 bytes, so 20 is one float short while still a multiple of
    // the float size.
    EXPECT_EQ(ippiTranspose_32f_C1R(src.ptr(), 20, dst.ptr(), dst.stepBytes, s), ippStsStepErr);
    // The destination row is the source height (4 floats) long.
    EXPECT_EQ(ippiTranspose_32f_C1R(src.ptr(), src.stepBytes, dst.ptr(), 12, s), ippStsStepErr);
    EXPECT_EQ(ippiTranspose_32f_C1R(src.ptr(), src.stepBytes, dst.ptr(), dst.stepBytes + 1, s),
              ippStsNotEvenStepErr);
    EXPECT_EQ(dst.data, keep.data);
}

}  // namespace
