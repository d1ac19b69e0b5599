// The stand-in host driven in process: advanceState layout and commits, the run sequence,
// handles, descriptors, suites, channel ports and the host blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "host/host.h"
#include "tests/host/host_samples.h"

// Thunk is the plug-in that the hosted tests pass to Host::Run, and it refills these two globals
// from the record on every call except About before it runs the test's hook. Helpers such as
// SetInRect and GetFilterRect take no record argument, so the current one has to be in place
// before a hook uses them. A test builds a Document, gives it to a Host with its options, installs
// a hook through HookScope, runs, and then checks the RunResult and the document. Hooks stay
// silent for selectors they do not care about, which counts as success.
FilterRecordPtr gFilterRecord = nullptr;
SPBasicSuite* sSPBasic = nullptr;

namespace {

using host::Descriptor;
using host::Document;
using host::Host;
using host::HostOptions;
using host::RunResult;

// The behaviour of the in-process plug-in: one hook per test, called for every selector
// but About with the filter record and the result cell.
std::function<void(int16, FilterRecord*, int16*)> gHook;

// The result is set to noErr before anything else, so a hook that never touches its result cell
// reports success, and a hook that wants the run to fail has to write an error itself.
void Thunk(int16 selector, void* block, intptr_t*, int16* result) {
    *result = noErr;
    // For About the block is not treated as a filter record, so the return must come before the
    // cast and before the globals are overwritten.
    if (selector == filterSelectorAbout) return;
    gFilterRecord = static_cast<FilterRecord*>(block);
    sSPBasic = gFilterRecord->sSPBasic;
    if (gHook) gHook(selector, gFilterRecord, result);
}

// Hooks capture locals of the test by reference, so a scope is declared after those locals and is
// destroyed before them. A second scope in the same test replaces the first hook, and ending
// either one clears the hook without bringing an earlier one back. An ASSERT inside a hook leaves
// only the hook and not the test, which is why some tests also count what was checked.
struct HookScope {
    explicit HookScope(std::function<void(int16, FilterRecord*, int16*)> f) {
        gHook = std::move(f);
    }
    ~HookScope() { gHook = nullptr; }
};

// Rectangles still standing when Start returns make the host go on with Continue calls, so hooks
// that do all their work in Start end with this. The mask rectangle is not cleared here; a hook
// that was served a mask has to empty it as well.
void EndRequests() {
    SetInRect(VRect{0, 0, 0, 0});
    SetOutRect(VRect{0, 0, 0, 0});
}

// The offset is in bytes, not samples. Going through float loses nothing, since 8- and 16-bit
// integers fit a float exactly, so the tests can compare with equality.
float Sample(const void* base, int depth, size_t byteOffset) {
    return float(host_samples::Load(static_cast<const uint8_t*>(base) + byteOffset, depth));
}

// The value is truncated and not clamped, so the caller must pass one that the sample type can
// hold: up to 255 at 8 bits and 65535 at 16.
void PutSample(void* base, int depth, size_t byteOffset, float v) {
    host_samples::Store(static_cast<uint8_t*>(base) + byteOffset, depth, v);
}

// A depth other than 8 or 16 counts as 32-bit float.
size_t Bytes(int depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }

// Distinct in-range values per plane and pixel at each depth.
float Pattern(int depth, int p, int x, int y) {
    // For plane 1, x 2, y 3 this gives 37 + 22 + 15 = 74. Integer depths get whole numbers, which
    // survive storage and comparison unchanged.
    if (depth == 8) return float((p * 37 + x * 11 + y * 5) % 256);
    // The modulus is 32769 and not 32768 because full scale at this depth is 32768 itself, so the
    // results run from 0 to 32768 inclusive.
    if (depth == 16) return float((p * 9001 + x * 311 + y * 97) % 32769);
    return p + x * 0.01f + y * 0.001f;
}

// With the default single extra plane the document has planes 0 to 3, three of colour and one
// more, so plane 4 is the first one past its end. The default size is 7 columns by 5 rows.
Document PatternDoc(int depth, int w = 7, int h = 5, int extra = 1) {
    return Document::Make(w, h, depth, 3, false, extra,
                          [depth](int p, int x, int y) { return Pattern(depth, p, x, y); });
}

// ---------------------------------------------------------------------------------------------
// Documents from files and back

TEST(DocumentFile, SixteenBitSamplesTakeTheHostScaleBandByBandAndGoBack) {
    // Large enough for several bands of rows, the last one short.
    const int w = 1501, h = 700;
    host::RasterImage file;
    file.width = w;
    file.height = h;
    file.channels = 4;
    file.bits = 16;
    // 7919 is odd, so multiplying by it modulo 65536 reaches every 16-bit level once in each 65536
    // samples. The image has 4,202,800 samples, so all levels occur many times.
    for (size_t i = 0; i < size_t(w) * h * 4; ++i)
        file.samples.push_back(float((i * 7919) % 65536));
    const std::string path = ::testing::TempDir() + "/document_file_test.tif";
    host::WriteImage(path, file);
    // Holds the end of the last band reported. Each band must start exactly there, which rules out
    // gaps, overlaps and bands out of order, and the value must reach the image height at the end.
    int seenRows = 0;
    const Document d = Document::FromImageFile(
        path, [](const host::RasterShape&) { return 0; },
        [&](int y0, int y1, const float*) {
            EXPECT_EQ(y0, seenRows);
            seenRows = y1;
        });
    // Removed before the first ASSERT, so a failing check does not leave the file behind in the
    // temporary directory.
    std::remove(path.c_str());
    EXPECT_EQ(seenRows, h);
    ASSERT_EQ(d.depth, 16);
    // The four channels of the file split into three colour planes and a transparency plane, which
    // makes plane 3 the file's last channel.
    ASSERT_EQ(d.colorPlanes, 3);
    ASSERT_TRUE(d.hasTransparency);
    for (size_t i = 0; i < file.samples.size(); ++i) {
        // File full scale 65535 maps to 32768. Level 1 becomes 0.500008 and rounds to 1, and level
        // 3 becomes 1.50002 and rounds to 2, so the division has to be precise enough to stay
        // above the half.
        const double want = std::nearbyint(double(file.samples[i]) * 32768.0 / 65535.0);
        // File samples are interleaved and planes are not: sample 6 is channel 2 of pixel 1.
        ASSERT_EQ(d.planes[i % 4][i / 4], float(want)) << "sample " << i;
    }
    // Back in the file's scale, from any band of rows.
    const int y0 = 311, y1 = 650;
    // Room for 339 rows of 1501 pixels with two samples each, planes 2 and 3 interleaved.
    std::vector<float> rows(size_t(y1 - y0) * w * 2);
    d.ToRows(2, 2, y0, y1, rows.data());
    for (size_t i = 0; i < rows.size(); ++i) {
        // The buffer starts at row 311 and not at the top of the image, so that many rows of
        // pixels are added to find the matching place in the plane.
        const size_t pixel = size_t(y0) * w + i / 2;
        const double want = std::nearbyint(double(d.planes[2 + i % 2][pixel]) * 65535.0 / 32768.0);
        ASSERT_EQ(rows[i], float(want)) << "sample " << i;
    }
}

// Every level an 8- or 16-bit file can hold, and samples that are no level at all, land in
// the planes at each depth as the two scales give them in double precision, and go back.
TEST(DocumentFile, EveryLevelLandsAtEachDepthAndGoesBack) {
    for (int bits : {8, 16})
        for (int depth : {8, 16, 32}) {
            // Full scale of the file and of the planes. Depth 16 ends at 32768 while a 16-bit file
            // ends at 65535, so even 16-bit files are rescaled on the way in and out.
            const double from = bits == 8 ? 255.0 : 65535.0;
            const double to = depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
            std::vector<float> values;
            // Whole levels first: 256 of them for an 8-bit file or 65536 for a 16-bit one,
            // followed by the five odd values below.
            for (int v = 0; v <= int(from); ++v) values.push_back(float(v));
            // Off the levels: the row they are in takes another path through the host.
            for (float v : {-3.0f, 0.25f, 2.5f, float(from) - 0.5f, float(from) + 7.0f})
                values.push_back(v);
            host::RasterImage file;
            // One column per value, so the 8-bit file is 261 pixels wide and the 16-bit one 65541.
            file.width = int(values.size());
            file.height = 2;
            file.channels = 3;
            file.bits = bits;
            // Each channel sees every value, in another order, on the first row; the second
            // row holds levels only.
            for (int y = 0; y < 2; ++y)
                for (size_t x = 0; x < values.size(); ++x)
                    for (int c = 0; c < 3; ++c)
                        file.samples.push_back(y == 0
                                                   ? values[(x + size_t(c) * 97) % values.size()]
                                                   : float((x * 7 + size_t(c)) % size_t(from + 1)));
            const Document d = Document::FromRaster(file, depth);
            for (const host::Plane& plane : d.planes) ASSERT_EQ(plane.depth(), depth);
            const host::RasterImage back = d.ToRaster(0, 3);
            for (size_t i = 0; i < file.samples.size(); ++i) {
                // Multiplied before dividing, in double precision. The sample 254.5 of an 8-bit
                // file at depth 16 gives 254.5 * 32768 / 255 = 32703.75, which must land as 32704.
                const double x = double(file.samples[i]) * to / from;
                // Integer depths clamp before rounding, so -3 becomes 0 and 262 from an 8-bit file
                // ends at full scale. Floats are only scaled: the same -3 stays at about -0.0118.
                const double want =
                    depth == 32 ? double(float(x)) : std::nearbyint(std::clamp(x, 0.0, to));
                const float got = d.planes[i % 3][i / 3];
                ASSERT_EQ(got, float(want))
                    << bits << "-bit file, depth " << depth << ", sample " << file.samples[i];
                // Back in the file scale of the document's depth.
                const double scale = depth == 8 ? 255.0 : 65535.0;
                // The way back uses the scale that belongs to the document's depth and not that of
                // the source file, so an 8-bit file read at depth 16 comes back on the 65535
                // scale. Plane value 16384 gives 32767.5, a tie that rounds to the even 32768.
                // Floats come back unscaled.
                const double again =
                    depth == 32 ? got : std::nearbyint(std::clamp(got * scale / to, 0.0, scale));
                ASSERT_EQ(back.samples[i], float(again))
                    << bits << "-bit file, depth " << depth << ", sample " << file.samples[i];
            }
        }
}

// A plane keeps the depth's samples: integer depths round to nearest and saturate whatever
// they are given; floats keep theirs. A copy is a plane of its own.
TEST(DocumentPlanes, HoldTheSamplesOfTheirDepth) {
    // A sample as handed to Set and as At must return it. The 16-bit rows show the ceiling at
    // 32768: 40000 would fit the storage type but is still cut back.
    struct Case {
        int depth;
        float given, kept;
    } cases[] = {{8, 127.4f, 127.0f}, {8, 127.6f, 128.0f},      {8, -4.0f, 0.0f},
                 {8, 300.0f, 255.0f}, {16, 32767.5f, 32768.0f}, {16, 40000.0f, 32768.0f},
                 {16, -0.6f, 0.0f},   {16, 1234.0f, 1234.0f},   {32, -0.25f, -0.25f},
                 {32, 3.5f, 3.5f},    {32, 0.123f, 0.123f}};
    for (const Case& c : cases) {
        Document d = Document::Make(3, 2, c.depth, 1);
        d.Set(0, 2, 1, c.given);
        EXPECT_EQ(d.At(0, 2, 1), c.kept) << c.depth << " " << c.given;
        EXPECT_EQ(d.At(0, 1, 1), 0.0f) << "a made document starts at 0";
        // Copied before the next write, to show that changing the document's plane leaves the copy
        // alone.
        const host::Plane copy = d.planes[0];
        // 1.0 is none of the kept values in the table, so the plane and its copy are certain to
        // differ afterwards.
        d.Set(0, 2, 1, 1.0f);
        // Planes are indexed row by row: x 2, y 1 in a plane 3 wide is index 1 * 3 + 2 = 5.
        EXPECT_EQ(copy[5], c.kept);
        EXPECT_NE(copy, d.planes[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// advanceState

struct LayoutCase {
    // The padding is counted in samples, not bytes, and is added at the end of each row; lo and hi
    // are both included in the plane range.
    int depth;
    int padding;
    int16 lo, hi;
};

class AdvanceLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AdvanceLayout, DeliversRequestedPlanesInterleavedAtTheDocumentedAddresses) {
    const LayoutCase c = GetParam();
    HostOptions o;
    o.rowPaddingSamples = c.padding;
    Host h(PatternDoc(c.depth), o);
    // Rectangles are given as top, left, bottom, right, with the last two exclusive. This one
    // covers rows 1 to 3 and columns 2 to 5, which is 12 pixels.
    const VRect r{1, 2, 4, 6};
    // Shows that the loops really ran: a failed ASSERT or a Start that never came would leave this
    // short of the expected count.
    int checked = 0;
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        SetInRect(r);
        SetOutRect(r);
        rec->inLoPlane = rec->outLoPlane = c.lo;
        rec->inHiPlane = rec->outHiPlane = c.hi;
        ASSERT_EQ(rec->advanceState(), noErr);
        const int n = c.hi - c.lo + 1;
        const size_t s = Bytes(c.depth);
        ASSERT_NE(rec->inData, nullptr);
        ASSERT_NE(rec->outData, nullptr);
        // Four pixels of n samples plus the padding, times the sample size. Depth 8 with padding 3
        // and planes 0 to 2 gives (12 + 3) * 1 = 15 bytes; depth 16 with padding 1 and one plane
        // gives (4 + 1) * 2 = 10.
        EXPECT_EQ(rec->inRowBytes, int32((4 * n + c.padding) * s));
        EXPECT_EQ(rec->outRowBytes, rec->inRowBytes);
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                for (int p = c.lo; p <= c.hi; ++p) {
                    // Row and column count from the corner of the request and the plane from lo.
                    // In the 15-byte case, row 2, column 3, plane 1 is at 1 * 15 + (1 * 3 + 1) =
                    // 19.
                    size_t at = size_t(y - r.top) * rec->inRowBytes +
                                (size_t(x - r.left) * n + (p - c.lo)) * s;
                    float want = Pattern(c.depth, p, x, y);
                    // Output starts as the destination's current pixels, here still the source.
                    ASSERT_EQ(Sample(rec->inData, c.depth, at), want)
                        << "in plane " << p << " at " << x << "," << y;
                    ASSERT_EQ(Sample(rec->outData, c.depth, at), want)
                        << "out plane " << p << " at " << x << "," << y;
                    ++checked;
                }
        EndRequests();
    });
    RunResult run = h.Run(Thunk);
    EXPECT_TRUE(run.Succeeded());
    EXPECT_EQ(checked, 12 * (c.hi - c.lo + 1));
}

// The cases vary the first plane as well as the number of planes, since an offset that ignored lo
// would still pass when the range starts at 0.
INSTANTIATE_TEST_SUITE_P(Depths, AdvanceLayout,
                         ::testing::Values(LayoutCase{8, 0, 0, 0}, LayoutCase{8, 3, 0, 2},
                                           LayoutCase{16, 0, 1, 3}, LayoutCase{16, 1, 2, 2},
                                           LayoutCase{32, 0, 0, 3}, LayoutCase{32, 2, 3, 3}));

// Requests this large are shared out over threads by rows; every sample must still land
// where a single thread would put it, in delivery and in the commit under a selection.
TEST(Advance, LargeRequestsDeliverAndCommitEverySample) {
    for (int depth : {8, 16, 32}) {
        const int w = 301, h = 257;
        Document d = PatternDoc(depth, w, h, 1);
        // One byte per pixel, row by row. Every third pixel is unselected, and as 301 leaves a
        // remainder of 1 when divided by 3, the pattern shifts from row to row and a mask applied
        // to the wrong row shows up.
        d.selection.resize(size_t(w) * h);
        for (size_t i = 0; i < d.selection.size(); ++i)
            d.selection[i] = uint8_t(i % 3 == 0 ? 0 : 255);
        HostOptions o;
        o.rowPaddingSamples = 1;
        Host host(std::move(d), o);
        // Rows 3 to 249 and columns 2 to 299, so 298 pixels per row, with a margin on every side
        // where nothing may change.
        const VRect r{3, 2, 250, 300};
        const int16 lo = 1, hi = 3;
        const int n = hi - lo + 1;
        const size_t s = Bytes(depth);
        // Has to survive the store exactly. The integer values stay below 200 and so fit both
        // depths without truncation or saturation.
        auto written = [&](int p, int x, int y) {
            return depth == 32 ? Pattern(depth, p, x, y) * 0.5f : float((x + y + p) % 200);
        };
        HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
            if (sel != filterSelectorStart) return;
            rec->autoMask = true;
            SetInRect(r);
            SetOutRect(r);
            rec->inLoPlane = rec->outLoPlane = lo;
            rec->inHiPlane = rec->outHiPlane = hi;
            ASSERT_EQ(rec->advanceState(), noErr);
            // 298 pixels of 3 planes and one padding sample make 895 samples, so 895, 1790 or 3580
            // bytes depending on the depth.
            ASSERT_EQ(rec->inRowBytes, int32((298 * n + 1) * s));
            for (int y = r.top; y < r.bottom; ++y) {
                ASSERT_EQ(
                    Sample(rec->inData, depth, size_t(y - r.top) * rec->inRowBytes + 298 * n * s),
                    0.0f)
                    << "padding";
                for (int x = r.left; x < r.right; ++x)
                    for (int p = lo; p <= hi; ++p) {
                        // One offset serves both buffers, because input and output ask for the
                        // same rectangle and planes.
                        size_t at = size_t(y - r.top) * rec->outRowBytes +
                                    (size_t(x - r.left) * n + (p - lo)) * s;
                        // Read before the write to the same place in the output, and earlier
                        // writes must not show here either: the two buffers do not share memory.
                        ASSERT_EQ(Sample(rec->inData, depth, at), Pattern(depth, p, x, y))
                            << depth << " " << p << " " << x << "," << y;
                        PutSample(rec->outData, depth, at, written(p, x, y));
                    }
            }
            EndRequests();
        });
        ASSERT_TRUE(host.Run(Thunk).Succeeded()) << depth;
        for (int p = 0; p < 4; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Plane 0 was never requested, so it has to come out untouched everywhere,
                    // just like the margin around the rectangle.
                    bool inside =
                        p >= lo && y >= r.top && y < r.bottom && x >= r.left && x < r.right;
                    bool selected = (size_t(y) * w + x) % 3 != 0;
                    ASSERT_EQ(host.document().At(p, x, y),
                              inside && selected ? written(p, x, y) : Pattern(depth, p, x, y))
                        << depth << " plane " << p << " at " << x << "," << y;
                }
    }
}

// One plane at a time over the whole image, as the plug-ins ask: large enough to start a
// team. Input stays the source even after that plane's output was committed; a run that
// succeeds takes every written sample (16-bit ones end at 32768), one that fails none.
TEST(Advance, WholePlanesOneAtATimeTakeTheOutputOnlyWhenTheRunSucceeds) {
    for (int depth : {8, 16, 32})
        for (bool fail : {false, true}) {
            const int w = 301, h = 257;
            HostOptions o;
            o.maxContinueRounds = 0;  // a hook that stops at a failure ends the run there
            Host host(PatternDoc(depth, w, h, 1), o);
            // A copy taken before the run, as the run may work on the host's own document.
            const Document before = host.document();
            const size_t s = Bytes(depth);
            auto written = [&](int p, int x, int y) {
                if (depth == 32) return Pattern(depth, p, x, y) * -0.5f;
                // At 16 bits the values go up to 39999, past full scale but within the storage
                // type, so that the commit has to cut them to 32768. Column 300 of row 0 in plane
                // 0 is written as 39300, for example.
                return float(depth == 8 ? (x + 3 * y + p) % 256 : (x * 131 + y * 7 + p) % 40000);
            };
            const VRect all{0, 0, h, w};
            HookScope hook([&](int16 sel, FilterRecord* rec, int16* result) {
                if (sel != filterSelectorStart) return;
                // Each advanceState call commits the plane written in the round before and
                // delivers the next one, so no explicit commit is needed inside the loop.
                for (int16 p = 0; p < 4; ++p) {
                    SetInRect(all);
                    SetOutRect(all);
                    rec->inLoPlane = rec->inHiPlane = rec->outLoPlane = rec->outHiPlane = p;
                    ASSERT_EQ(rec->advanceState(), noErr);
                    ASSERT_EQ(rec->inRowBytes, int32(w * s));
                    ASSERT_EQ(rec->outRowBytes, int32(w * s));
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const size_t at = size_t(y) * rec->inRowBytes + size_t(x) * s;
                            ASSERT_EQ(Sample(rec->inData, depth, at), Pattern(depth, p, x, y));
                            ASSERT_EQ(Sample(rec->outData, depth, at), Pattern(depth, p, x, y));
                            PutSample(rec->outData, depth, at, written(p, x, y));
                        }
                }
                // Plane 0 again, its output committed two calls ago: the source still.
                SetOutRect(VRect{0, 0, 0, 0});
                // With the output rectangle empty, the next call commits plane 3 and delivers
                // input alone.
                rec->inLoPlane = rec->inHiPlane = 0;
                ASSERT_EQ(rec->advanceState(), noErr);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(Sample(rec->inData, depth, size_t(y) * rec->inRowBytes + x * s),
                                  Pattern(depth, 0, x, y));
                EndRequests();
                // The error comes only after every plane was written and committed to the run, so
                // the unchanged document shows that those commits are held apart until the run has
                // succeeded.
                if (fail) *result = filterBadParameters;
            });
            ASSERT_EQ(host.Run(Thunk).Succeeded(), !fail);
            if (fail) {
                EXPECT_EQ(host.document().planes, before.planes) << depth;
                continue;
            }
            for (int p = 0; p < 4; ++p)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(host.document().At(p, x, y),
                                  std::min(written(p, x, y), depth == 16 ? 32768.0f : 1e9f))
                            << depth << " plane " << p << " at " << x << "," << y;
        }
}

// A whole plane of input large enough to be mapped by itself is the document's own plane,
// not a copy beside it, and it stays the source while the run writes that plane's output.
TEST(Advance, AWholeLargeInputPlaneIsTheDocumentsOwn) {
    const int w = 1024, h = 1024;  // 4 MiB planes of floats
    Host host(PatternDoc(32, w, h, 1));
    const VRect all{0, 0, h, w};
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        // Taken during the run and compared by address, since equal contents would not tell a copy
        // from the plane itself.
        const uint8_t* own = host.document().planes[1].bytes();
        SetInRect(all);
        SetOutRect(all);
        rec->inLoPlane = rec->inHiPlane = rec->outLoPlane = rec->outHiPlane = 1;
        ASSERT_EQ(rec->advanceState(), noErr);
        EXPECT_EQ(rec->inData, own);
        // The output must have memory of its own; if it shared the plane, the writes below would
        // change the input being read.
        EXPECT_NE(rec->outData, own);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) static_cast<float*>(rec->outData)[size_t(y) * w + x] = -1;
        // Emptying only the output rectangle keeps the input request for plane 1 standing, so the
        // next call both commits the -1 values and delivers that input again.
        SetOutRect(VRect{0, 0, 0, 0});
        ASSERT_EQ(rec->advanceState(), noErr);  // the output above is committed here
        // Steps of 37 and 41 spread the checks over the plane without reading every sample. The
        // pattern in plane 1 is never below 1, so a leaked -1 cannot be mistaken for it.
        for (int y = 0; y < h; y += 37)
            for (int x = 0; x < w; x += 41)
                ASSERT_EQ(static_cast<const float*>(rec->inData)[size_t(y) * w + x],
                          Pattern(32, 1, x, y));
        EndRequests();
    });
    ASSERT_TRUE(host.Run(Thunk).Succeeded());
    EXPECT_EQ(host.document().At(1, 5, 7), -1.0f);
    // Written again after the run, as the host itself does.
    host.document().Set(1, 5, 7, 2.0f);
    EXPECT_EQ(host.document().At(1, 5, 7), 2.0f);
}

// A plug-in that writes where it may only read is stopped there, not left to change the
// document behind the run.
TEST(AdvanceDeathTest, WritingIntoTheInputOfALargePlaneStopsThePlugin) {
    // The threadsafe style runs the test afresh in a child process instead of going on from a
    // fork, which matters because the host starts threads for large requests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto writeIntoInput = [] {
        const int w = 1024, h = 1024;
        Host host(PatternDoc(32, w, h, 1));
        HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
            if (sel != filterSelectorStart) return;
            SetInRect(VRect{0, 0, h, w});
            rec->inLoPlane = rec->inHiPlane = 0;
            // Leaving without the write lets the child end normally, so a refused request makes
            // the death test fail instead of passing for the wrong reason.
            if (rec->advanceState() != noErr) return;
            // volatile keeps the compiler from dropping a store whose result nobody reads. The
            // index is well inside the 1,048,576 samples, so it is the write itself that must be
            // stopped and not an overrun.
            static_cast<volatile float*>(rec->inData)[12345] = 0.0f;
            EndRequests();
        });
        host.Run(Thunk);
    };
    EXPECT_DEATH(writeIntoInput(), "");
}

TEST(Advance, CommitsOutputAtTheNextCallAndKeepsInputFromTheSource) {
    Host h(Document::Make(6, 4, 16, 1, false, 0,
                          [](int, int x, int y) { return float(100 * y + x); }));
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        auto fill = [&](float v) {
            // The buffer begins at the top of the request, so rows count from 0 whatever
            // outRect.top is. The 16-bit outRect is the one to read, because this hook never asks
            // for 32-bit coordinates.
            for (int y = 0; y < rec->outRect.bottom - rec->outRect.top; ++y)
                for (int x = 0; x < 6; ++x)
                    PutSample(rec->outData, 16, size_t(y) * rec->outRowBytes + 2 * x, v);
        };
        // Rows 0 and 1, so the next request overlaps this one in row 1.
        SetOutRect(VRect{0, 0, 2, 6});
        ASSERT_EQ(rec->advanceState(), noErr);
        fill(1000);
        // Rows 1..2: row 1 was just written and must come back prefilled with it.
        SetOutRect(VRect{1, 0, 3, 6});
        SetInRect(VRect{0, 0, 1, 6});
        ASSERT_EQ(rec->advanceState(), noErr);
        EXPECT_EQ(Sample(rec->outData, 16, 0), 1000.0f);
        // The second row of this buffer is row 2 of the image, which nobody has written yet: 100 *
        // 2 + 3 = 203.
        EXPECT_EQ(Sample(rec->outData, 16, size_t(rec->outRowBytes) + 2 * 3), 203.0f);
        // Row 0 already holds 1000 in the run's output, yet the input still gives the 4 it had at
        // the start.
        EXPECT_EQ(Sample(rec->inData, 16, 2 * 4), 4.0f) << "input must be the unfiltered source";
        fill(2000);
        EndRequests();  // the last output is committed after the loop
    });
    ASSERT_TRUE(h.Run(Thunk).Succeeded());
    const Document& d = h.document();
    // Row 0 keeps the first fill, row 1 was written twice and takes the later one, row 2 has only
    // the second, and row 3 was never requested.
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(d.At(0, x, 0), 1000.0f) << x;
        EXPECT_EQ(d.At(0, x, 1), 2000.0f) << x;
        EXPECT_EQ(d.At(0, x, 2), 2000.0f) << x;
        EXPECT_EQ(d.At(0, x, 3), float(300 + x)) << x;
    }
}

// Each case breaks one rule on one side and leaves the other side's rectangle empty, so it asks
// for nothing and cannot be the cause of the refusal.
struct Refusal {
    const char* what;
    VRect in, out;
    int16 inLo, inHi, outLo, outHi;
};

TEST(Advance, RefusesRequestsItCannotServe) {
    const Refusal cases[] = {
        {"plane past the document", {0, 0, 0, 0}, {0, 0, 2, 2}, 0, 0, 4, 4},
        {"planes reversed", {0, 0, 2, 2}, {0, 0, 0, 0}, 2, 1, 0, 0},
        {"negative plane", {0, 0, 2, 2}, {0, 0, 0, 0}, -1, 0, 0, 0},
        {"input outside the image", {0, 5, 2, 8}, {0, 0, 0, 0}, 0, 0, 0, 0},
        {"output outside the filter rectangle", {0, 0, 0, 0}, {0, 0, 3, 3}, 0, 0, 0, 0},
    };
    for (const Refusal& c : cases) {
        Host h(PatternDoc(8));
        // Two rows of the full width. The output case with three rows lies inside the 5-row image
        // and is refused because of this rectangle alone, while the input case fails on column 8
        // of a 7-column image.
        h.SetFilterRect(VRect{0, 0, 2, 7});
        HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
            if (sel != filterSelectorStart) return;
            SetInRect(c.in);
            SetOutRect(c.out);
            rec->inLoPlane = c.inLo;
            rec->inHiPlane = c.inHi;
            rec->outLoPlane = c.outLo;
            rec->outHiPlane = c.outHi;
            // A refusal must also leave null pointers and zero row sizes on both sides, so that a
            // plug-in that ignores the error has no old buffer to write into.
            EXPECT_EQ(rec->advanceState(), filterBadParameters) << c.what;
            EXPECT_EQ(rec->inData, nullptr) << c.what;
            EXPECT_EQ(rec->outData, nullptr) << c.what;
            EXPECT_EQ(rec->inRowBytes, 0) << c.what;
            EXPECT_EQ(rec->outRowBytes, 0) << c.what;
            // The refused rectangles are still in the record and would lead to Continue calls if
            // they were left there.
            EndRequests();
        });
        RunResult run = h.Run(Thunk);
        // A refused request does not fail the run by itself. The hook did not pass the error on,
        // so the run succeeds and the refusal is only listed.
        EXPECT_TRUE(run.Succeeded()) << c.what;
        EXPECT_EQ(run.refusals.size(), 1u) << c.what;
    }
}

TEST(Advance, ServesDummyPlanesOnlyWhenSwitchedOn) {
    HostOptions o;
    o.supportsDummyChannels = true;
    o.dummyPlaneValue = 255;
    Host h(PatternDoc(16), o);
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        EXPECT_TRUE(rec->supportsDummyChannels);
        // One row of two pixels with planes 3 and 4 interleaved: byte 0 is the document's last
        // real plane and byte 2 the dummy plane beside it.
        SetOutRect(VRect{0, 0, 1, 2});
        rec->outLoPlane = 3;
        rec->outHiPlane = 4;
        ASSERT_EQ(rec->advanceState(), noErr);
        EXPECT_EQ(Sample(rec->outData, 16, 0), Pattern(16, 3, 0, 0));
        EXPECT_EQ(Sample(rec->outData, 16, 2), 32768.0f);  // 255 on the 8-bit scale
        PutSample(rec->outData, 16, 2, 7);                 // a dummy plane has nowhere to go
        EndRequests();
    });
    ASSERT_TRUE(h.Run(Thunk).Succeeded());
    // Serving and committing plane 4 must not have added a plane to the document.
    EXPECT_EQ(h.document().PlaneCount(), 4);
}

TEST(Advance, ThirtyTwoBitRequestsWhenThePluginFlagsThem) {
    Host h(PatternDoc(8, 40, 30));
    h.SetFilterRect(VRect{10, 20, 30, 40});
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        ASSERT_NE(rec->bigDocumentData, nullptr);
        // Set before any rectangle is read or written, because the flag decides whether the
        // helpers use the 16-bit or the 32-bit fields.
        rec->bigDocumentData->PluginUsing32BitCoordinates = 1;
        VRect f = GetFilterRect();
        EXPECT_EQ(f.top, 10);
        EXPECT_EQ(f.right, 40);
        SetInRect(VRect{12, 21, 13, 23});
        EXPECT_EQ(rec->inRect.right, 0) << "the 16-bit field stays untouched";
        ASSERT_EQ(rec->advanceState(), noErr);
        // The request starts at row 12, column 21, so the first sample is (231 + 60) % 256 = 35.
        EXPECT_EQ(Sample(rec->inData, 8, 0), Pattern(8, 0, 21, 12));
        EndRequests();
    });
    RunResult run = h.Run(Thunk);
    EXPECT_TRUE(run.Succeeded());
    // No Continue means that EndRequests emptied the 32-bit rectangles, the ones the host looks at
    // once the flag is set.
    EXPECT_EQ(run.continueRounds, 0);
}

TEST(Advance, APresetFlagIsSetAgainForEveryCall) {
    HostOptions o;
    o.preset32BitFlag = true;
    Host h(PatternDoc(8, 40, 30), o);
    h.SetFilterRect(VRect{10, 20, 30, 40});
    std::vector<int32> seen;
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        seen.push_back(rec->bigDocumentData->PluginUsing32BitCoordinates);
        // Cleared at the end of every look, so that a 1 seen at the next selector can only have
        // been put there by the host.
        rec->bigDocumentData->PluginUsing32BitCoordinates = 0;
        if (sel != filterSelectorStart) return;
        // Switched back on for Start alone, before the request, or the rectangle would go into the
        // 16-bit field.
        rec->bigDocumentData->PluginUsing32BitCoordinates = 1;
        SetInRect(VRect{12, 21, 13, 23});
        EXPECT_EQ(rec->inRect.right, 0) << "the request went into the 32-bit field";
        ASSERT_EQ(rec->advanceState(), noErr);
        EXPECT_EQ(Sample(rec->inData, 8, 0), Pattern(8, 0, 21, 12));
        EndRequests();
    });
    ASSERT_TRUE(h.Run(Thunk).Succeeded());
    EXPECT_EQ(seen, (std::vector<int32>{1, 1, 1})) << "Prepare, Start and Finish";
}

// Sizes past the 16-bit fields reach only a plug-in that declares 32-bit coordinates.
TEST(Run, DocumentsPast16BitsNeed32BitCoordinates) {
    // The largest side that the 16-bit fields can hold is 32767. From 32768 on, in either
    // direction, both the big-document record and the preset flag are needed; each of them missing
    // on its own is enough for a refusal.
    const struct {
        int width, height;
        bool big, preset, refused;
    } cases[] = {{70000, 1, true, false, true},  {32768, 2, true, false, true},
                 {2, 32768, true, true, false},  {70000, 1, false, true, true},
                 {32767, 2, true, false, false}, {70000, 1, true, true, false}};
    for (const auto& c : cases) {
        HostOptions o;
        o.bigDocument = c.big;
        o.preset32BitFlag = c.preset;
        Host h(Document::Make(c.width, c.height, 8, 1), o);
        int calls = 0;
        HookScope hook([&](int16, FilterRecord*, int16*) { ++calls; });
        if (c.refused) {
            // The refusal is an exception and not a failed RunResult, and it has to come before
            // the first selector, so the hook's call count stays at 0.
            try {
                h.Run(Thunk);
                ADD_FAILURE() << c.width << " x " << c.height << " was run";
            } catch (const host::HostError& e) {
                EXPECT_NE(std::string(e.what()).find("32-bit coordinates"), std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(calls, 0);
        } else {
            EXPECT_TRUE(h.Run(Thunk).Succeeded()) << c.width << " x " << c.height;
        }
    }
}

TEST(Advance, WithoutBigDocumentTheRecordHasOnly16BitFields) {
    HostOptions o;
    o.bigDocument = false;
    Host h(PatternDoc(8), o);
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        // The pointer itself is null here, so a plug-in has to test it before it sets the 32-bit
        // flag.
        EXPECT_EQ(rec->bigDocumentData, nullptr);
        SetInRect(VRect{1, 1, 2, 3});
        EXPECT_EQ(rec->inRect.bottom, 2);
        ASSERT_EQ(rec->advanceState(), noErr);
        EXPECT_EQ(Sample(rec->inData, 8, 0), Pattern(8, 0, 1, 1));
        EndRequests();
    });
    EXPECT_TRUE(h.Run(Thunk).Succeeded());
}

TEST(Advance, OnlyASelectionGivesAMask) {
    Host h(Document::Make(3, 2, 8, 1));
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        EXPECT_FALSE(rec->haveMask);
        rec->haveMask = true;  // the plug-in's own write cannot make a selection appear
        SetMaskRect(VRect{0, 0, 2, 3});
        // A mask request without a selection is accepted and not refused, but delivers a null
        // pointer and a row size of 0.
        EXPECT_EQ(rec->advanceState(), noErr);
        EXPECT_EQ(rec->maskData, nullptr);
        EXPECT_EQ(rec->maskRowBytes, 0);
    });
    RunResult run = h.Run(Thunk);
    EXPECT_TRUE(run.Succeeded());
    EXPECT_EQ(run.continueRounds, 0) << "a mask request without a selection asks for nothing";
}

// ---------------------------------------------------------------------------------------------
// The run

enum class Fault { kNone, kStartFails, kContinueFails, kEndless, kFinishFails, kCanceled };

TEST(Run, OnlyASuccessfulRunChangesTheDocument) {
    // What each fault should lead to: whether Finish is still called, whether the output reaches
    // the document, and whether the limit on Continue rounds ended the run.
    struct Case {
        Fault fault;
        bool finish, committed, cap;
    } cases[] = {
        {Fault::kNone, true, true, false},           {Fault::kStartFails, false, false, false},
        {Fault::kContinueFails, true, false, false}, {Fault::kEndless, true, false, true},
        {Fault::kFinishFails, true, false, false},   {Fault::kCanceled, true, false, false},
    };
    for (const Case& c : cases) {
        HostOptions o;
        o.maxContinueRounds = 5;
        if (c.fault == Fault::kCanceled) o.cancelAfterRounds = 2;
        Host h(Document::Make(3, 2, 8, 1), o);
        HookScope hook([&](int16 sel, FilterRecord* rec, int16* result) {
            if (sel == filterSelectorStart) {
                // Left standing on purpose, so the host serves it and goes on to Continue unless
                // Start fails.
                SetOutRect(VRect{0, 0, 2, 3});
                if (c.fault == Fault::kStartFails) {
                    // The failing Start fetches and writes a row first, so that there is output
                    // waiting which the host must throw away.
                    rec->advanceState();
                    std::memset(rec->outData, 9, 3);
                    *result = -1;
                }
            } else if (sel == filterSelectorContinue) {
                std::memset(rec->outData, 200, size_t(rec->outRowBytes) * 2);
                if (c.fault == Fault::kContinueFails) *result = memFullErr;
                // Holds for the canceled case too: both of its rounds run undisturbed, and the
                // cancel shows only when Finish asks.
                EXPECT_FALSE(rec->abortProc());
                // The endless and canceled cases keep their request standing, so only the round
                // limit or the cancel can end them.
                if (c.fault != Fault::kEndless && c.fault != Fault::kCanceled) EndRequests();
            } else if (sel == filterSelectorFinish) {
                EXPECT_EQ(bool(rec->abortProc()), c.fault == Fault::kCanceled);
                if (c.fault == Fault::kFinishFails) *result = paramErr;
            }
        });
        RunResult run = h.Run(Thunk);
        int fault = int(c.fault);
        // Finish is skipped only when Start itself failed. After an error in Continue, a cancel or
        // a reached limit it is still called, so the plug-in can clean up.
        EXPECT_EQ(run.Called(filterSelectorFinish), c.finish) << fault;
        EXPECT_EQ(run.committed, c.committed) << fault;
        EXPECT_EQ(run.continueCapReached, c.cap) << fault;
        // The last pixel of the image, which is 0 in a new document and 200 if the Continue output
        // was taken.
        EXPECT_EQ(h.document().At(0, 2, 1), c.committed ? 200.0f : 0.0f) << fault;
        EXPECT_EQ(run.canceled, c.fault == Fault::kCanceled) << fault;
        if (c.cap) {
            EXPECT_EQ(run.continueRounds, 5);
        }
        if (c.fault == Fault::kCanceled) {
            EXPECT_EQ(run.continueRounds, 2);
        }
    }
}

TEST(Run, SelectorSequenceAndKeptState) {
    HostOptions o;
    o.runParameters = true;
    Host h(Document::Make(2, 2, 8, 1), o);
    std::vector<int16> seen;
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        seen.push_back(sel);
        // Allocated only when there is none yet, as the handle outlives the run and a second one
        // would leak the first.
        if (sel == filterSelectorParameters && rec->parameters == nullptr)
            rec->parameters = rec->handleProcs->newProc(8);
        if (sel == filterSelectorStart) rec->progressProc(1, 2);
    });
    RunResult first = h.Run(Thunk);
    Handle params = h.parameters();
    ASSERT_NE(params, nullptr);
    h.options().runParameters = false;
    RunResult second = h.Run(Thunk);
    EXPECT_EQ(h.parameters(), params) << "the parameter handle is kept between runs";
    // Parameters, Prepare, Start and Finish are 1, 2, 3 and 5. The second run leaves out 1 because
    // the option was switched off, and 4, Continue, is missing because the hook requests no
    // pixels.
    EXPECT_EQ(seen, (std::vector<int16>{1, 2, 3, 5, 2, 3, 5}));
    EXPECT_EQ(second.progress, (std::vector<std::pair<int32, int32>>{{1, 2}}));
    EXPECT_TRUE(first.Succeeded() && second.Succeeded());
}

TEST(Run, PixelsMoveOnlyWhileThePluginFilters) {
    Host h(Document::Make(3, 2, 8, 1));
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        // Done for every selector, without the usual test for Start, because the answer in Prepare
        // and Finish is what matters here.
        SetOutRect(VRect{0, 0, 1, 1});
        OSErr e = rec->advanceState();
        if (sel == filterSelectorStart) {
            EXPECT_EQ(e, noErr);
        } else {
            EXPECT_EQ(e, filterBadParameters) << "selector " << sel;
            EXPECT_EQ(rec->outData, nullptr);
        }
        EndRequests();
        SetMaskRect(VRect{0, 0, 1, 1});  // without a selection there is no mask to wait for
    });
    RunResult run = h.Run(Thunk);
    EXPECT_TRUE(run.Succeeded());
    EXPECT_EQ(run.continueRounds, 0);
    EXPECT_EQ(run.refusals.size(), 2u) << "Prepare and Finish";
}

TEST(Run, SelectionMasksTheCommittedOutput) {
    Document d = Document::Make(4, 2, 8, 1, false, 0, [](int, int, int) { return 10.0f; });
    // The selected pixels are bounded by columns 1 and 2 in both rows, which is where the filter
    // rectangle from 1 to 3 comes from.
    d.selection = {0, 255, 128, 0,  //
                   0, 255, 255, 0};
    Host h(std::move(d));
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        EXPECT_TRUE(rec->haveMask);
        VRect f = GetFilterRect();
        EXPECT_EQ(f.left, 1);
        EXPECT_EQ(f.right, 3);
        SetOutRect(f);
        SetMaskRect(f);
        ASSERT_EQ(rec->advanceState(), noErr);
        ASSERT_NE(rec->maskData, nullptr);
        // The mask starts at the corner of the request, so index 1 is column 2 of row 0, the
        // half-selected pixel.
        EXPECT_EQ(static_cast<uint8_t*>(rec->maskData)[1], 128);
        for (int y = 0; y < 2; ++y)
            std::memset(static_cast<char*>(rec->outData) + y * rec->outRowBytes, 210, 2);
        // EndRequests does not cover the mask, and with a selection present a mask rectangle left
        // standing is a real request.
        SetMaskRect(VRect{0, 0, 0, 0});
        EndRequests();
    });
    ASSERT_TRUE(h.Run(Thunk).Succeeded());
    const Document& r = h.document();
    EXPECT_EQ(r.At(0, 0, 0), 10.0f);
    EXPECT_EQ(r.At(0, 1, 0), 210.0f);
    // A partly selected pixel is blended between old and new value: 10 + 200 * 128 / 255 = 110.39,
    // rounded to 110.
    EXPECT_EQ(r.At(0, 2, 0), std::nearbyint(10.0f + 200.0f * 128.0f / 255.0f));
    EXPECT_EQ(r.At(0, 2, 1), 210.0f);
}

// ---------------------------------------------------------------------------------------------
// Handles and suites

TEST(Handles, TheNthNewFailsAndBlocksAreZeroFilled) {
    HostOptions o;
    o.failNewHandleAt = 2;
    Host h(Document::Make(1, 1, 8, 1), o);
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorPrepare) return;
        HandleProcs* p = rec->handleProcs;
        Handle a = p->newProc(5);
        Handle b = p->newProc(5);
        // Asking for 0 bytes is a valid request and gives a real handle; only the negative size
        // below is turned down.
        Handle c = p->newProc(0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(b, nullptr);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(p->newProc(-3), nullptr);
        EXPECT_EQ(std::string(*a, 5), std::string(5, '\0'));
        std::memcpy(*a, "abcde", 5);
        // Growing keeps the first five bytes and fills the four new ones with zeros. The length
        // given to std::string below is needed because the text contains zero bytes.
        EXPECT_EQ(p->setSizeProc(a, 9), noErr);
        EXPECT_EQ(p->getSizeProc(a), 9);
        EXPECT_EQ(std::string(p->lockProc(a, true), 9), std::string("abcde\0\0\0\0", 9));
        EXPECT_EQ(p->setSizeProc(a, -1), paramErr);
        p->disposeProc(a);
        // Disposing of null must be harmless.
        p->disposeProc(nullptr);
        p->disposeProc(c);
    });
    h.Run(Thunk);
    // Failed requests count as well: the two that gave handles, the one made to fail and the
    // negative size.
    EXPECT_EQ(h.NewHandleRequests(), 4);
    EXPECT_EQ(h.LiveHandles(), 0u);
}

TEST(Suites, AcquiredByNameAndVersionAndWithheldOnRequest) {
    struct Case {
        bool withholdPorts, withholdBuffer;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const Case& c : cases) {
        HostOptions o;
        o.withholdChannelPorts = c.withholdPorts;
        o.withholdBufferSuite = c.withholdBuffer;
        Host h(Document::Make(1, 1, 8, 1), o);
        HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
            if (sel != filterSelectorPrepare) return;
            // Starts as a non-null address, so a null found later must have been written by the
            // failed acquire.
            const void* s = &s;
            SPBasicSuite* b = rec->sSPBasic;
            EXPECT_EQ(b->AcquireSuite(kPSChannelPortsSuite, 3, &s),
                      c.withholdPorts ? kSPSuiteNotFoundError : kSPNoError);
            EXPECT_EQ(s == nullptr, c.withholdPorts);
            EXPECT_EQ(b->AcquireSuite(kPSBufferSuite, 2, &s),
                      c.withholdBuffer ? kSPSuiteNotFoundError : kSPNoError);
            // The version has to match exactly. Version 2 of the buffer suite exists in two of the
            // three cases, and asking for 3 is still refused in all of them.
            EXPECT_EQ(b->AcquireSuite(kPSBufferSuite, 3, &s), kSPSuiteNotFoundError);
            EXPECT_EQ(b->AcquireSuite(kPSChannelPortsSuite, 4, &s), kSPSuiteNotFoundError);
            EXPECT_EQ(s, nullptr);
            // Memory blocks: only what the suite handed out may be resized or freed.
            void* block = nullptr;
            ASSERT_EQ(b->AllocateBlock(8, &block), kSPNoError);
            std::memcpy(block, "1234567", 8);
            void* grown = nullptr;
            ASSERT_EQ(b->ReallocateBlock(block, 64, &grown), kSPNoError);
            // Eight bytes went in, with the terminating zero, and resizing carries them over to
            // the new block. The old pointer must not be used after this.
            EXPECT_STREQ(static_cast<char*>(grown), "1234567");
            char foreign[8];
            void* moved = nullptr;
            EXPECT_EQ(b->ReallocateBlock(foreign, 16, &moved), kSPBadParameterError);
            EXPECT_EQ(b->FreeBlock(foreign), kSPBadParameterError);
            EXPECT_EQ(b->FreeBlock(grown), kSPNoError);
            EXPECT_EQ(b->FreeBlock(grown), kSPBadParameterError) << "a block is freed once";
        });
        h.Run(Thunk);
    }
}

TEST(Suites, BufferSizesFallBackToWhatTheHostCanGive) {
    HostOptions o;
    o.bufferSpace = 500;
    Host h(Document::Make(1, 1, 8, 1), o);
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorPrepare) return;
        const PSBufferSuite2* b = nullptr;
        ASSERT_EQ(
            rec->sSPBasic->AcquireSuite(kPSBufferSuite, 2, reinterpret_cast<const void**>(&b)),
            kSPNoError);
        uint32 want = 1000;
        // Asks for 1000 bytes and accepts as few as 10. The host gives the 500 it can and writes
        // the granted size back into want.
        Ptr p = b->New(&want, 10);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(want, 500u);
        EXPECT_EQ(b->GetSize(p), 500u);
        want = 1000;
        // The smallest acceptable size, 600, is above what the host has, so there is nothing to
        // fall back to.
        EXPECT_EQ(b->New(&want, 600), nullptr);
        // Without a size to read, the second argument is the size wanted, and 501 is one byte too
        // many.
        EXPECT_EQ(b->New(nullptr, 501), nullptr);
        // Succeeds while p still holds 500 bytes, so the limit applies to each request and not to
        // the sum of them.
        Ptr q = b->New(nullptr, 40);
        EXPECT_EQ(b->GetSize(q), 40u);
        char foreign[4];
        Ptr f = foreign;
        b->Dispose(&f);
        EXPECT_EQ(f, foreign) << "a pointer the suite did not hand out is left alone";
        EXPECT_EQ(b->GetSize(foreign), 0u);
        // Dispose takes the address of the pointer and sets it to null, which makes the second
        // call below harmless.
        b->Dispose(&p);
        EXPECT_EQ(p, nullptr);
        b->Dispose(&p);
        // q stays for the next run, as a plug-in's cached buffer would.
    });
    h.Run(Thunk);
    EXPECT_EQ(h.LiveBuffers(), 1u);
    h.options().bufferNewFails = true;
    // Replaces the first hook for the second run. Only the option changed in between; the host and
    // its live buffer are the same.
    HookScope failing([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorPrepare) return;
        const PSBufferSuite2* b = nullptr;
        rec->sSPBasic->AcquireSuite(kPSBufferSuite, 2, reinterpret_cast<const void**>(&b));
        EXPECT_EQ(b->New(nullptr, 1), nullptr);
    });
    h.Run(Thunk);
}

// ---------------------------------------------------------------------------------------------
// Descriptors

constexpr DescriptorKeyID kA = FourCC("AAAA"), kB = FourCC("BBBB"), kC = FourCC("CCCC"),
                          kX = FourCC("XXXX");

// close is the result expected when the reader is closed, where errors met along the way are
// reported together. A b of -1.0 means that the value was never delivered.
struct ReadCase {
    const char* what;
    Descriptor played;
    OSErr close;
    int32 a;   // as read with getInteger
    double b;  // as read with getFloat
};

// When several things go wrong, closing reports the worst: a wrong type comes before a missing
// key, and a missing key before a coerced value. The coerced 6.6 arrives as the integer 7, so it
// is rounded and not truncated.
TEST(Descriptors, ReaderReportsMissingWrongAndCoercedValues) {
    const ReadCase cases[] = {
        {"all present", Descriptor().PutInteger(kA, 7).PutFloat(kB, 2.5).PutBoolean(kC, true),
         noErr, 7, 2.5},
        {"extra key skipped",
         Descriptor().PutInteger(kA, 7).PutInteger(kX, 1).PutFloat(kB, 2.5).PutBoolean(kC, true),
         noErr, 7, 2.5},
        {"missing key", Descriptor().PutInteger(kA, 7).PutFloat(kB, 2.5), errMissingParameter, 7,
         2.5},
        {"float read as integer",
         Descriptor().PutFloat(kA, 6.6).PutFloat(kB, 2.5).PutBoolean(kC, true), coercedParamErr, 7,
         2.5},
        {"coercion does not hide a missing key", Descriptor().PutFloat(kA, 6.6).PutFloat(kB, 2.5),
         errMissingParameter, 7, 2.5},
        {"wrong type beats missing", Descriptor().PutInteger(kA, 7).PutBoolean(kB, true), paramErr,
         7, -1.0},
    };
    for (const ReadCase& c : cases) {
        Host h(Document::Make(1, 1, 8, 1));
        h.SetDescriptor(c.played);
        HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
            if (sel != filterSelectorStart) return;
            ReadDescriptorProcs* r = rec->descriptorParameters->readDescriptorProcs;
            // The list of expected keys ends with a 0. The host writes into it, so it is built
            // anew for every case.
            DescriptorKeyID keys[] = {kA, kB, kC, 0};
            PIReadDescriptor t =
                r->openReadDescriptorProc(rec->descriptorParameters->descriptor, keys);
            ASSERT_NE(t, nullptr) << c.what;
            DescriptorKeyID key;
            DescType type;
            int32 flags;
            // Starting values that no case delivers, so a read that failed without storing
            // anything can be recognised.
            int32 a = -1;
            double b = -1.0;
            Boolean cv = false;
            // Keys come in the order of the descriptor and not of the list, so each one is matched
            // by hand. The extra key matches none of the tests and is passed over unread.
            while (r->getKeyProc(t, &key, &type, &flags)) {
                if (key == kA) r->getIntegerProc(t, &a);
                if (key == kB) r->getFloatProc(t, &b);
                if (key == kC) r->getBooleanProc(t, &cv);
            }
            EXPECT_EQ(keys[0], 0u) << c.what << ": returned keys are blanked";
            EXPECT_EQ(r->closeReadDescriptorProc(t), c.close) << c.what;
            EXPECT_EQ(a, c.a) << c.what;
            EXPECT_EQ(b, c.b) << c.what;
        });
        h.Run(Thunk);
    }
}

TEST(Descriptors, OpenOnNoDescriptorGivesNoReader) {
    Host h(Document::Make(1, 1, 8, 1));
    HookScope hook([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel != filterSelectorStart) return;
        ASSERT_NE(rec->descriptorParameters, nullptr);
        EXPECT_EQ(rec->descriptorParameters->descriptor, nullptr);
        DescriptorKeyID keys[] = {kA, 0};
        EXPECT_EQ(
            rec->descriptorParameters->readDescriptorProcs->openReadDescriptorProc(nullptr, keys),
            nullptr);
        // Any handle can be passed as a descriptor, so the host has to recognise one it did not
        // make as such and return no reader.
        Handle foreign = rec->handleProcs->newProc(3);  // not a descriptor
        EXPECT_EQ(
            rec->descriptorParameters->readDescriptorProcs->openReadDescriptorProc(foreign, keys),
            nullptr);
        rec->handleProcs->disposeProc(foreign);
    });
    h.Run(Thunk);
    // Options are read again for the next run, so the same host can now be run without descriptor
    // support, and the whole parameter block is then null.
    h.options().descriptorProcs = false;
    HookScope none([&](int16 sel, FilterRecord* rec, int16*) {
        if (sel == filterSelectorStart) {
            EXPECT_EQ(rec->descriptorParameters, nullptr);
        }
    });
    h.Run(Thunk);
}

TEST(Descriptors, WrittenAtFinishIsKeptAndPlayedNextRun) {
    Host h(Document::Make(1, 1, 8, 1));
    // Tells the single hook which run it is in: 0 writes a descriptor at Finish, 1 reads it back
    // at Start.
    int runs = 0;
    HookScope hook([&](int16 sel, FilterRecord* rec, int16* result) {
        PIDescriptorParameters* dp = rec->descriptorParameters;
        if (sel == filterSelectorStart && runs == 1) {
            // kX is not in the list, but its text is still delivered below, so the list does not
            // limit which keys are returned.
            DescriptorKeyID keys[] = {kA, kB, kC, 0};
            PIReadDescriptor t =
                dp->readDescriptorProcs->openReadDescriptorProc(dp->descriptor, keys);
            ASSERT_NE(t, nullptr);
            DescriptorKeyID key;
            DescType type;
            int32 flags, a = 0;
            Handle text = nullptr;
            std::vector<DescType> types;
            while (dp->readDescriptorProcs->getKeyProc(t, &key, &type, &flags)) {
                types.push_back(type);
                if (key == kA) dp->readDescriptorProcs->getIntegerProc(t, &a);
                if (key == kX) dp->readDescriptorProcs->getTextProc(t, &text);
            }
            EXPECT_EQ(types,
                      (std::vector<DescType>{typeInteger, typeFloat, typeBoolean, typeText}));
            EXPECT_EQ(a, -12);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(*text, rec->handleProcs->getSizeProc(text)), "hi");
            // The text handle belongs to the caller once it is returned; without this the count of
            // live handles at the end would not be 0.
            rec->handleProcs->disposeProc(text);
            EXPECT_EQ(HostCloseReader(dp, rec->handleProcs, &t), noErr);
            // HostCloseReader also disposes of the descriptor handle and clears it in the record,
            // so it cannot be read twice.
            EXPECT_EQ(dp->descriptor, nullptr) << "the played descriptor is consumed";
        }
        if (sel == filterSelectorFinish && runs == 0) {
            PIWriteDescriptor w = dp->writeDescriptorProcs->openWriteDescriptorProc();
            double b = 0.1;
            dp->writeDescriptorProcs->putIntegerProc(w, kA, -12);
            dp->writeDescriptorProcs->putFloatProc(w, kB, &b);
            dp->writeDescriptorProcs->putBooleanProc(w, kC, true);
            Handle text = rec->handleProcs->newProc(2);
            std::memcpy(*text, "hi", 2);
            dp->writeDescriptorProcs->putTextProc(w, kX, text);
            // Disposed of before the writer is closed, and the text still comes out right, so the
            // writer keeps its own copy.
            rec->handleProcs->disposeProc(text);
            *result = HostCloseWriter(dp, rec->handleProcs, &w);
            EXPECT_EQ(w, nullptr);
        }
    });
    RunResult first = h.Run(Thunk);
    ASSERT_TRUE(first.descriptorWritten);
    // Entries are listed in the order they were put, one per line.
    EXPECT_EQ(first.finishDescriptor.Format(), "AAAA=-12\nBBBB=0.1\nCCCC=true\nXXXX=hi\n");
    runs = 1;
    RunResult second = h.Run(Thunk);
    EXPECT_TRUE(second.Succeeded());
    // Neither the text handles nor the descriptors passed between the two runs may be left over.
    EXPECT_EQ(h.LiveHandles(), 0u);
}

TEST(Descriptors, WriterCloseFailureIsPassedOn) {
    Host h(Document::Make(1, 1, 8, 1));
    HookScope hook([&](int16 sel, FilterRecord* rec, int16* result) {
        if (sel != filterSelectorFinish) return;
        PIDescriptorParameters* dp = rec->descriptorParameters;
        PIWriteDescriptor w = dp->writeDescriptorProcs->openWriteDescriptorProc();
        dp->writeDescriptorProcs->putIntegerProc(w, kA, 1);
        *result = HostCloseWriter(dp, rec->handleProcs, &w);
        EXPECT_EQ(*result, noErr);
        // A token the writer never opened is refused and the failure reported, not hidden.
        PIWriteDescriptor bogus = reinterpret_cast<PIWriteDescriptor>(&w);
        EXPECT_EQ(HostCloseWriter(dp, rec->handleProcs, &bogus), paramErr);
        // The first close succeeded, but the failed one leaves no descriptor in the record, so the
        // run ends with nothing written.
        EXPECT_EQ(dp->descriptor, nullptr);
    });
    RunResult run = h.Run(Thunk);
    EXPECT_FALSE(run.descriptorWritten);
}

}  // namespace
