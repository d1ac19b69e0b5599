// The tonal-mask filter end to end: the mask shape, the transfer at each depth, scripting,
// the selector frame and what it does with bad input from the host.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/host.h"
#include "image/image.h"
#include "plugin/frame/frame.h"
#include "plugin/tonal_mask/parameters.h"
#include "plugin/tonal_mask/tonal_mask.h"
#include "tests/plugin/non_finite_samples.h"
#include "tests/plugin/raw_record.h"
#include "tests/plugin/resident_memory.h"

namespace {

// Checks the tonal-mask filter in layers, from the bare mask shape up to whole runs through a
// simulated host and the built module. Most tests build a document, set script values, run the
// plug-in entry and compare plane 4 with a double-precision formula, while the other planes must
// stay as they were. Script amounts are percentages with 100 as neutral, but the reference formula
// takes them as fractions, so 150 in a descriptor pairs with 1.5 in a check. Tests on the
// LiveBlocks fixture also fail if a pixel block outlives them.
constexpr DescriptorKeyID kTONL = FourCC("TONL"), kSHAD = FourCC("SHAD"), kMIDT = FourCC("MIDT"),
                          kHIGH = FourCC("HIGH");

// The mask written from the formula in double precision.
double MaskReference(double x, double s, double h) {
    // Two parabolas around a neutral gain of 1: the shadow one peaks at x = 0 and the highlight
    // one at x = 1, and both reach zero at 0.5, so at most one acts on a given x. With s = 1.5 and
    // x = 0.25 the first is 1 - 4 * 0.0625 = 0.75, giving 1 + 0.5 * 0.75 = 1.375. The max with 0
    // keeps the gain at 1 outside the range, where the parabolas go negative.
    return 1.0 + (s - 1.0) * std::max(0.0, 1.0 - 4.0 * x * x) +
           (h - 1.0) * std::max(0.0, 1.0 - 4.0 * (1.0 - x) * (1.0 - x));
}

class LiveBlocks : public ::testing::Test {
protected:
    // Runs after the test body has returned, so hosts and images local to the test are already
    // destroyed. It also runs when an ASSERT has ended the body early, so a leak on a failure path
    // is reported too.
    void TearDown() override { EXPECT_EQ(qo::n, 0) << "pixel blocks left alive"; }
};

// ---------------------------------------------------------------------------------------------

struct ShapeCase {
    // shadows and highlights are percentages as a script gives them, luma is on the 0 to 1 scale
    // but may lie outside it, and expected is the resulting gain.
    float shadows, highlights, luma, expected;
};

class TonalMaskShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(TonalMaskShapeTest, GivesTheGainOfItsLuminance) {
    const ShapeCase c = GetParam();
    // Width 7: one whole group of four and a padded one; every column holds the same luma.
    QoImage luma(IppiSize{7, 2}, 1), out(IppiSize{7, 2}, 1);
    // step is in bytes and the samples are 4-byte floats, hence step / 4 to index a row. Rows may
    // be longer than the width, so indexing by width would drift from the second row on.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) luma.planes[0][y * luma.step / 4 + x] = c.luma;
    const float s = c.shadows * 0.01f, h = c.highlights * 0.01f;
    // One stride serves both planes, so the source and destination images must have the same row
    // step; here both are made with the same size.
    TonalMaskShape(out.planes[0], luma.planes[0], 2, 7, out.step / 4, s, h);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 7; ++x) {
            const float got = out.planes[0][y * out.step / 4 + x];
            EXPECT_FLOAT_EQ(got, c.expected) << "x " << x << " y " << y;
            EXPECT_NEAR(got, MaskReference(c.luma, s, h), 1e-6);
        }
    // The second entry is called on the same input. Index 6 is the last column of the first row,
    // which falls in the padded group rather than the whole one.
    TonalMaskShapeSSE(out.planes[0], luma.planes[0], 2, 7, out.step / 4, s, h);
    EXPECT_FLOAT_EQ(out.planes[0][6], c.expected);
}

// The shape's steps in single precision, one rounding at a time: t = (x*x)*4,
// a = max(1 - t, 0)*(s - 1), b = max((x*8 - t) - 3, 0)*(h - 1), out = (a + b) + 1.
float StepwiseShape(float x, float s, float h) {
    // The highlight term is the reference's parabola multiplied out: 1 - 4(1 - x)^2 = 8x - 4x^2 -
    // 3, which lets it reuse t. At x = 0.75, t = 2.25 and 6 - 2.25 - 3 = 0.75. Each operation must
    // round to float by itself; fusing a multiply with an add, or regrouping the sums, can change
    // the last bit and fail the exact comparison that uses this function.
    const float t = (x * x) * 4.0f;
    const float a = std::max(1.0f - t, 0.0f) * (s - 1.0f);
    const float b = std::max((x * 8.0f - t) - 3.0f, 0.0f) * (h - 1.0f);
    return (a + b) + 1.0f;
}

TEST(TonalMaskShapeOrder, BothEntriesFollowTheStatedRoundingOrder) {
    // 37 columns are nine groups of four and one sample over, so the padded tail is exercised
    // along with the whole groups.
    const int rows = 3, width = 37;
    QoImage luma(IppiSize{width, rows}, 1), out(IppiSize{width, rows}, 1);
    const int stride = luma.step / 4;
    // The loop fills the whole stride and not just the width, so a group that reads past column 36
    // meets defined values. The values run from -0.3 to 1.3, which covers both parabolas, the
    // crossing at 0.5 and the clamped ends.
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride; ++x)
            luma.planes[0][y * stride + x] = -0.3f + 1.6f * float((x * 37 + y * 11) % 97) / 96.0f;
    const float s = 1.37f, h = 0.61f;
    // Both entries write to the same output image in turn, and each is compared in full before the
    // next overwrites it.
    for (auto entry : {TonalMaskShape, TonalMaskShapeSSE}) {
        entry(out.planes[0], luma.planes[0], rows, width, stride, s, h);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x) {
                const float got = out.planes[0][y * stride + x];
                const float want = StepwiseShape(luma.planes[0][y * stride + x], s, h);
                // Comparing the bytes demands the same bit pattern, so a difference of one unit in
                // the last place fails, and so would a zero of the other sign.
                ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                    << "at " << x << "," << y << ": got " << got << " expected " << want;
            }
    }
}

// The 150/50 cases take the ends, the quarter points, the crossing at 0.5 and values outside 0 to
// 1. At -0.5 and 1.5 a parabola is exactly zero, while -3 and 4 lie far into the clamped part. The
// 100/100 cases make both factors zero, so the gain is 1 whatever the luma.
INSTANTIATE_TEST_SUITE_P(
    Cases, TonalMaskShapeTest,
    ::testing::Values(ShapeCase{150, 50, 0.0f, 1.5f}, ShapeCase{150, 50, 0.25f, 1.375f},
                      ShapeCase{150, 50, 0.5f, 1.0f}, ShapeCase{150, 50, 0.75f, 0.625f},
                      ShapeCase{150, 50, 1.0f, 0.5f}, ShapeCase{150, 50, -0.5f, 1.0f},
                      ShapeCase{150, 50, 1.5f, 1.0f}, ShapeCase{150, 50, -3.0f, 1.0f},
                      ShapeCase{150, 50, 4.0f, 1.0f}, ShapeCase{100, 100, 0.0f, 1.0f},
                      ShapeCase{100, 100, 0.3f, 1.0f}, ShapeCase{100, 100, 1.0f, 1.0f},
                      ShapeCase{100, 100, -2.0f, 1.0f}));

// ---------------------------------------------------------------------------------------------
// Through the stand-in host, in process. Host plane layout: colour 0-2, transparency 3 and one
// extra channel 4, which receives the mask.

host::Document GreyRamp(int width, int height, int depth, float extraValue) {
    // Three colour planes, transparency and one extra plane. The ramp runs on from row to row,
    // from 0 at the first pixel to white at the last, so the document needs at least two pixels or
    // the division is by zero.
    host::Document doc = host::Document::Make(width, height, depth, 3, true, 1);
    const float white = doc.White();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float v = float(x + y * width) / float(width * height - 1);
            // At 8/16 bits the host holds whole levels.
            const float level = depth == 32 ? v : std::round(v * white);
            for (int p = 0; p < 3; ++p) doc.Set(p, x, y, level);
            doc.Set(3, x, y, white);
            // The extra plane starts at a value the caller picks, so that pixels the filter leaves
            // alone can be told from those it writes.
            doc.Set(4, x, y, extraValue);
        }
    return doc;
}

// The mask level the host should hold for a grey level, allowing one level of rounding at
// 8/16 bits (the luma weights sum to 1 only up to float rounding).
void ExpectMaskPlane(const host::Document& before, const host::Document& after, double s, double h,
                     const VRect& r) {
    // s and h are fractions here, not percentages, and r is in document coordinates with right and
    // bottom exclusive. An ASSERT that fails returns from this helper only, so the calling test
    // goes on after it.
    const double white = before.White();
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x) {
            for (int p = 0; p < 4; ++p)
                ASSERT_EQ(after.At(p, x, y), before.At(p, x, y)) << "plane " << p;
            const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            if (!inside) {
                // Outside the filter rectangle the mask plane must keep the exact value it had
                // before the run.
                ASSERT_EQ(after.At(4, x, y), before.At(4, x, y)) << "outside at " << x << "," << y;
                continue;
            }
            // Plane 0 alone stands for the luminance, so this helper suits documents whose colour
            // planes are equal. A document with different red, green and blue needs the weighted
            // sum instead.
            const double luma =
                before.depth == 32 ? before.At(0, x, y) : before.At(0, x, y) / white;
            double want = MaskReference(luma, s, h);
            if (before.depth == 32) {
                ASSERT_NEAR(after.At(4, x, y), want, 2e-6) << "at " << x << "," << y;
            } else {
                // Integer depths cannot hold a mask above white or below zero, so the expected
                // level is clamped the same way. A gain of 1.5 at 8 bits would be 382.5 and is
                // expected as 255.
                want = std::min(std::max(want * white, 0.0), white);
                ASSERT_NEAR(after.At(4, x, y), want, 1.0) << "at " << x << "," << y;
            }
        }
}

// The parameter is the bit depth. WithParamInterface is used because LiveBlocks already brings the
// ::testing::Test base; TestWithParam would bring a second one.
class TonalMaskRun : public LiveBlocks, public ::testing::WithParamInterface<int> {};

TEST_P(TonalMaskRun, DefaultsGiveAMaskOfOne) {
    const int depth = GetParam();
    // The mask plane starts at 3, which is not white at any of the depths, so a run that wrote
    // nothing would fail.
    host::Host h(GreyRamp(13, 5, depth, 3.0f));
    const host::Document before = h.document();
    const host::RunResult run = h.Run(&RunPluginMain);
    ASSERT_EQ(run.result, 0);
    ASSERT_TRUE(run.committed);
    // The comparison is exact even for float: with both amounts at 100 the factors s - 1 and h - 1
    // are zero, so no rounding in the luminance can reach the mask.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(h.document().At(4, x, y), before.White());
    ExpectMaskPlane(before, h.document(), 1.0, 1.0, h.FilterRect());
}

TEST_P(TonalMaskRun, ShadowsAndHighlightsFollowTheLuminance) {
    const int depth = GetParam();
    host::Host h(GreyRamp(17, 6, depth, 0.0f));
    h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 150.0).PutFloat(kHIGH, 50.0));
    // The snapshot has to be taken before Run, since the host's own document then receives the
    // mask.
    const host::Document before = h.document();
    ASSERT_EQ(h.Run(&RunPluginMain).result, 0);
    ExpectMaskPlane(before, h.document(), 1.5, 0.5, h.FilterRect());
}

TEST_P(TonalMaskRun, CoversOnlyTheFilterRectangle) {
    const int depth = GetParam();
    host::Host h(GreyRamp(16, 9, depth, 7.0f));
    // The order is top, left, bottom, right: rows 2 to 6 and columns 3 to 11 of a 16 x 9 document,
    // leaving a border on every side. The mask plane starts at 7 so that the border shows any
    // stray write.
    const VRect r{2, 3, 7, 12};
    h.SetFilterRect(r);
    h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 180.0).PutFloat(kHIGH, 20.0));
    const host::Document before = h.document();
    ASSERT_EQ(h.Run(&RunPluginMain).result, 0);
    ExpectMaskPlane(before, h.document(), 1.8, 0.2, r);
}

// Gray, transparency and three extra channels: the tone is the gray plane's alone, whatever
// the planes after it hold.
TEST_P(TonalMaskRun, AGrayDocumentTakesItsToneFromTheGrayPlane) {
    const int depth = GetParam();
    // With one gray plane and transparency, the three extras are planes 2 to 4 and the mask goes
    // to the last of them. Planes 2 and 3 hold 0.3 and 0, so taking them for colour planes would
    // move the tone.
    host::Document doc = host::Document::Make(11, 3, depth, 1, true, 3);
    const float white = doc.White();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x) {
            const float v = float(x) / 10.0f;
            doc.Set(0, x, y, depth == 32 ? v : std::round(v * white));
            doc.Set(1, x, y, white);
            doc.Set(2, x, y, depth == 32 ? 0.3f : std::round(0.3f * white));
            doc.Set(3, x, y, 0.0f);
        }
    host::Host h(doc);
    h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 200.0).PutFloat(kHIGH, 40.0));
    ASSERT_EQ(h.Run(&RunPluginMain).result, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 11; ++x) {
            const double gray = depth == 32 ? doc.At(0, x, y) : doc.At(0, x, y) / white;
            const double want = MaskReference(gray, 2.0, 0.4);
            const double got = h.document().At(4, x, y);
            // Only the upper clamp is needed, because the smallest gain here is 0.4 at white. At
            // black the gain of 2 saturates at the integer depths but stays 2 in float.
            if (depth == 32)
                ASSERT_NEAR(got, want, 2e-6) << x;
            else
                ASSERT_NEAR(got, std::min(want * white, double(white)), 1.0) << x;
            for (int p = 0; p < 4; ++p) ASSERT_EQ(h.document().At(p, x, y), doc.At(p, x, y));
        }
}

// Red, green and blue apart in every pixel, so the tone is the weighted sum of the three
// planes in their order: exchanging two planes (or reading them as B, G, R) moves it.
host::Document ColouredDocument(int w, int hgt, int depth) {
    host::Document doc = host::Document::Make(w, hgt, depth, 3, true, 1);
    const float white = doc.White();
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            // Red follows the column, green the row and blue a pattern of period 11, so the three
            // differ across the document. Both dimensions must be at least 2, since they are
            // divided by their size less one.
            const float rgb[3] = {float(x) / (w - 1), float(y) / (hgt - 1),
                                  float((x * 5 + y * 3) % 11) / 10.0f};
            for (int p = 0; p < 3; ++p)
                doc.Set(p, x, y, depth == 32 ? rgb[p] : std::round(rgb[p] * white));
            doc.Set(3, x, y, white);
        }
    return doc;
}

// The small document runs the mask on one thread; 1000 x 600 is work for the whole team,
// each thread with rows of scratch of its own, and long enough that the threads overlap
// even on a loaded machine.
TEST_P(TonalMaskRun, AColouredDocumentTakesItsToneFromTheLuminance) {
    const int depth = GetParam();
    for (const IppiSize size : {IppiSize{12, 5}, IppiSize{1000, 600}}) {
        const host::Document doc = ColouredDocument(size.width, size.height, depth);
        const float white = doc.White();
        host::Host h(doc);
        h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 170.0).PutFloat(kHIGH, 30.0));
        ASSERT_EQ(h.Run(&RunPluginMain).result, 0);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                const double scale = depth == 32 ? 1.0 : 1.0 / white;
                // The weights tell the planes apart: full red alone has luma 0.299 and, with these
                // amounts, a mask of about 1.45, whereas the same sample taken as blue would have
                // 0.114 and about 1.66.
                const double luma = 0.299 * doc.At(0, x, y) * scale +
                                    0.587 * doc.At(1, x, y) * scale +
                                    0.114 * doc.At(2, x, y) * scale;
                const double want = MaskReference(luma, 1.7, 0.3);
                const double got = h.document().At(4, x, y);
                // Float: a few roundings of values near 1; 8/16 bits: one level of rounding.
                if (depth == 32)
                    ASSERT_NEAR(got, want, 2e-6) << "at " << x << "," << y << " of " << size.width;
                else
                    ASSERT_NEAR(got, std::min(std::max(want * white, 0.0), double(white)), 1.0)
                        << "at " << x << "," << y << " of " << size.width;
                for (int p = 0; p < 4; ++p) ASSERT_EQ(h.document().At(p, x, y), doc.At(p, x, y));
            }
    }
}

// The effect's named entry, on a four-plane image filled through the bridge as the Start
// fills its own, gives the Start's mask level for level.
TEST_P(TonalMaskRun, TheEffectsEntryGivesTheStartsMask) {
    const int depth = GetParam();
    const int w = 1000, hgt = 600;
    const host::Document doc = ColouredDocument(w, hgt, depth);
    host::Host h(doc);
    h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 170.0).PutFloat(kHIGH, 30.0));
    ASSERT_EQ(h.Run(&RunPluginMain).result, 0);

    // The record describes one tightly packed plane at a time, and the same buffer serves as input
    // and output. Each colour plane overwrites the one before it, so it must be converted into the
    // image before the next is put in.
    PS_Database db;
    db.depth = DepthCodeForBits(depth);
    db.planes = 1;
    db.width = w;
    db.height = hgt;
    const int sample = SampleBytes(db.depth);
    db.inRowBytes = db.outRowBytes = w * sample;
    std::vector<uint8_t> rows(size_t(w) * hgt * sample);
    // The casts drop no fraction, because the document already holds whole levels at 8 and 16
    // bits. memcpy writes the wider samples into the byte buffer without relying on its alignment
    // or type.
    auto put = [&](int x, int y, float v) {
        uint8_t* at = rows.data() + (size_t(y) * w + x) * sample;
        if (depth == 8) {
            *at = uint8_t(v);
        } else if (depth == 16) {
            const uint16_t u = uint16_t(v);
            std::memcpy(at, &u, 2);
        } else {
            std::memcpy(at, &v, 4);
        }
    };
    QoImage image(w, hgt, 4);
    db.inData = db.outData = rows.data();
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x) put(x, y, doc.At(p, x, y));
        ConvertFromPs(image.Plane(p), db);
    }
    // The amounts are percentages in the order tonal, shadows, midtones, highlights, matching the
    // descriptor used for the run above; 100 is the default midtones value that the run was left
    // with.
    TonalMaskGeneratorGuiParams gui{1, 170.0f, 100.0f, 30.0f};
    TonalMaskGenerator(db, gui, image);
    // The effect leaves its mask in the fourth plane of the image. Writing it out reuses the
    // buffer that last held blue, which is no longer needed.
    ConvertToPs(image.Plane(3), db);
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* at = rows.data() + (size_t(y) * w + x) * sample;
            float v;
            if (depth == 8) {
                v = *at;
            } else if (depth == 16) {
                uint16_t u;
                std::memcpy(&u, at, 2);
                v = u;
            } else {
                std::memcpy(&v, at, 4);
            }
            // There is no tolerance here: both paths should do the same arithmetic, so even the
            // float masks must be equal.
            ASSERT_EQ(v, h.document().At(4, x, y)) << "at " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Depths, TonalMaskRun, ::testing::Values(8, 16, 32));

// A host may call from any thread of a parallel region of its own, with its own team size for
// the regions that thread opens: the Start's per-thread scratch belongs to the loop's team,
// whatever the caller's thread number. The small document takes the loop's one-thread path,
// the larger one a team of its own, where the runtime allows one inside another region.
TEST_F(LiveBlocks, AStartFromAThreadOfTheHostsOwnTeamKeepsToItsScratch) {
    struct Case {
        int width, height;
        bool nested;
    };
    for (const Case c :
         {Case{17, 6, false}, Case{17, 6, true}, Case{300, 200, false}, Case{300, 200, true}}) {
        const host::Document before = GreyRamp(c.width, c.height, 16, 0.0f);
        host::Document after;
        // A starting value that is not 0 makes the later check fail if no thread reached the call.
        int16 result = -12345;
        int callers = 0, caller = -1;
        const int savedLevels = omp_get_max_active_levels();
        // With one active level the regions opened inside the outer team run on a single thread;
        // with two they may have a team of their own. This is the difference between the plain and
        // the nested cases.
        omp_set_max_active_levels(c.nested ? 2 : 1);
#pragma omp parallel num_threads(32)
        {
#pragma omp single
            // The barrier at the end of the single construct makes the team size visible to all
            // threads before they compare their number with it.
            callers = omp_get_num_threads();
            // The last thread of the team calls, with regions of two threads for itself.
            if (omp_get_thread_num() == callers - 1) {
                caller = omp_get_thread_num();
                // This sets the team size only for regions opened by the calling thread, so the
                // loop gets at most two threads while its caller has a much higher number in the
                // outer team.
                omp_set_num_threads(2);
                host::Host h(before);
                h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 150.0).PutFloat(kHIGH, 50.0));
                // Only one thread writes result and after, and they are read once the region has
                // ended. The checks also wait until then, because an ASSERT returns from the
                // function and a parallel region may not be left that way.
                result = h.Run(&RunPluginMain).result;
                after = h.document();
            }
        }
        // The setting is restored before the first ASSERT, so a failure cannot leave it changed
        // for later tests.
        omp_set_max_active_levels(savedLevels);
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) +
                                 (c.nested ? " nested" : "");
        // The caller's number must be well above the inner team's size of two; otherwise scratch
        // indexed by the caller's number would still fall in range and the test would show
        // nothing.
        ASSERT_GE(caller, 4) << what << ": the runtime gave a team of " << callers;
        ASSERT_EQ(result, 0) << what;
        ExpectMaskPlane(before, after, 1.5, 0.5, VRect{0, 0, c.height, c.width});
    }
}

TEST_F(LiveBlocks, FloatLuminanceBeyondTheRangeGivesOne) {
    host::Document doc = host::Document::Make(4, 1, 32, 3, true, 1);
    // The three planes get the same value, so the luminance equals it. Each value lies where both
    // parabolas are clamped to zero, which leaves the neutral gain in spite of the 150 and 50
    // amounts.
    const float lumas[4] = {-0.5f, 1.5f, -4.0f, 9.0f};
    for (int x = 0; x < 4; ++x)
        for (int p = 0; p < 3; ++p) doc.Set(p, x, 0, lumas[x]);
    host::Host h(doc);
    h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 150.0).PutFloat(kHIGH, 50.0));
    ASSERT_EQ(h.Run(&RunPluginMain).result, 0);
    for (int x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(h.document().At(4, x, 0), 1.0f) << lumas[x];
}

TEST_F(LiveBlocks, NonFiniteSamplesAreRefusedBeforeAnythingIsWritten) {
    ExpectNonFiniteSamplesRefused(&RunPluginMain);
}

TEST_F(LiveBlocks, HighMaskValuesSaturateAtEightAndSixteenBits) {
    for (int depth : {8, 16}) {
        host::Document doc = host::Document::Make(2, 1, depth, 3, true, 1);
        // Only the second pixel is set to white; the first stays at the black the document starts
        // with.
        for (int p = 0; p < 3; ++p) doc.Set(p, 1, 0, doc.White());
        host::Host h(doc);
        // Black gets 1.5 (above white), white gets 0.5 (127.5 rounds to even 128 at 8 bits).
        h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 150.0).PutFloat(kHIGH, 50.0));
        ASSERT_EQ(h.Run(&RunPluginMain).result, 0);
        EXPECT_EQ(h.document().At(4, 0, 0), doc.White()) << depth;
        EXPECT_EQ(h.document().At(4, 1, 0), depth == 8 ? 128.0f : 16384.0f) << depth;
    }
}

// The bridge on its own, on host rows wider than the transfer: the scale, rounding to even,
// saturation (at 32768 for 16 bits), float values passing unchanged, and the bytes past each
// row left alone.
TEST_F(LiveBlocks, BridgeScalesRoundsAndStaysInsideEachHostRow) {
    struct Case {
        int bits;
        float value;
        double host;
    };
    // The 16-bit cases pin the rounding and the limit. 0.5 / 32768 scales to 0.5 and goes to the
    // even 0, and 1.5 / 32768 goes to 2. 1.00002 scales to about 32768.66, which would round to
    // 32769; that still fits a uint16_t, so the limit has to come from the conversion and not from
    // the type.
    const Case cases[] = {{8, 0.5f, 128},        {8, -0.2f, 0},         {8, 1.7f, 255},
                          {16, 1.5f, 32768},     {16, 0.5f, 16384},     {16, 1.00002f, 32768},
                          {16, 0.5f / 32768, 0}, {16, 1.5f / 32768, 2}, {16, -1.0f, 0},
                          {32, 1.75f, 1.75},     {32, -0.25f, -0.25}};
    for (const Case& c : cases) {
        const int w = 3, rows = 2;
        PS_Database db;
        db.depth = DepthCodeForBits(c.bits);
        db.planes = 1;
        const int sample = SampleBytes(db.depth);
        // The 8 extra bytes after each row hold 0xEE, so a conversion that writes whole vectors
        // past the last sample is caught by the final loop.
        const int pitch = w * sample + 8;
        std::vector<uint8_t> host(size_t(pitch) * rows, 0xEE);
        db.inData = db.outData = host.data();
        db.inRowBytes = db.outRowBytes = pitch;
        QoImage img(w, rows, 1), back(w, rows, 1);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) img.planes[0][y * (img.step / 4) + x] = c.value;
        ConvertToPs(img.Plane(0), db);
        // The way back reads what was just stored, so it returns the rounded level and not the
        // original value: 0.5 at 8 bits is stored as 128 and comes back as 128 / 255, about 0.502.
        ConvertFromPs(back.Plane(0), db);
        const float scale = c.bits == 8 ? 1.0f / 255.0f : c.bits == 16 ? 1.0f / 32768.0f : 1.0f;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* row = host.data() + size_t(y) * pitch;
            for (int x = 0; x < w; ++x) {
                double got;
                if (c.bits == 8) {
                    got = row[x];
                } else if (c.bits == 16) {
                    uint16_t v;
                    std::memcpy(&v, row + 2 * x, 2);
                    got = v;
                } else {
                    float v;
                    std::memcpy(&v, row + 4 * x, 4);
                    got = v;
                }
                EXPECT_EQ(got, c.host) << c.bits << "-bit " << c.value;
                EXPECT_EQ(back.planes[0][y * (back.step / 4) + x], float(c.host) * scale)
                    << c.bits << "-bit " << c.value;
            }
            for (int b = w * sample; b < pitch; ++b) ASSERT_EQ(row[b], 0xEE) << c.bits << "-bit";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Scripting.

TEST_F(LiveBlocks, MissingAndExtraKeysAreNoError) {
    host::Host h(GreyRamp(8, 2, 32, 0.0f));
    // The unknown key must be skipped without ending the read, because the shadows amount comes
    // after it. Highlights is absent and keeps its default of 100, hence the 1.0 below.
    h.SetDescriptor(host::Descriptor().PutInteger(FourCC("XTRA"), 9).PutFloat(kSHAD, 150.0));
    const host::Document before = h.document();
    const host::RunResult run = h.Run(&RunPluginMain);
    ASSERT_EQ(run.result, 0);
    ExpectMaskPlane(before, h.document(), 1.5, 1.0, h.FilterRect());
}

TEST(Scripting, TheReaderIsGivenTheFourKeysInOrder) {
    // The key list ends with a 0 that marks its end, so it has five entries for four keys.
    EXPECT_EQ(ReaderKeys(ThisFilter()),
              (std::vector<DescriptorKeyID>{kTONL, kSHAD, kMIDT, kHIGH, 0}));
}

TEST_F(LiveBlocks, FinishWritesTheFourKeysInOrder) {
    host::Host h(GreyRamp(8, 2, 16, 0.0f));
    h.SetDescriptor(
        host::Descriptor().PutInteger(kTONL, 3).PutFloat(kMIDT, 42.5).PutFloat(kHIGH, 75.0));
    const host::RunResult run = h.Run(&RunPluginMain);
    ASSERT_EQ(run.result, 0);
    ASSERT_TRUE(run.descriptorWritten);
    const auto& e = run.finishDescriptor.entries;
    ASSERT_EQ(e.size(), 4u);
    const DescriptorKeyID keys[4] = {kTONL, kSHAD, kMIDT, kHIGH};
    const double values[4] = {3, 100.0, 42.5, 75.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].key, keys[i]);
        if (i == 0) {
            EXPECT_EQ(e[i].type, typeInteger);
            EXPECT_EQ(e[i].integer, 3);
        } else {
            EXPECT_EQ(e[i].type, typeFloat);
            EXPECT_EQ(e[i].number, values[i]);
        }
    }
    // Without a descriptor on the next run the record keeps what was read before.
    h.ClearDescriptor();
    const host::RunResult again = h.Run(&RunPluginMain);
    ASSERT_EQ(again.result, 0);
    EXPECT_EQ(again.finishDescriptor.Find(kHIGH)->number, 75.0);
}

// After a scripted read, showDialog says whether the host's play information asked for the
// dialog; a host offering no descriptor leaves it alone (tested on a bare record below).
TEST_F(LiveBlocks, ShowDialogFollowsThePlayInformation) {
    const struct {
        int16 playInfo;
        uint8 showDialog;
    } cases[] = {{plugInDialogDisplay, 1}, {plugInDialogDontDisplay, 0}, {plugInDialogSilent, 0}};
    for (const auto& c : cases) {
        host::HostOptions o;
        o.playInfo = c.playInfo;
        o.runParameters = true;  // which sets showDialog to 1 before Start reads the scripts
        host::Host h(GreyRamp(4, 2, 8, 0.0f), o);
        h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 120.0));
        ASSERT_EQ(h.Run(&RunPluginMain).result, 0) << c.playInfo;
        // The parameters are a handle, a pointer to a pointer, so it must be known to exist before
        // the double dereference in the next line.
        ASSERT_NE(h.parameters(), nullptr);
        const auto* p = reinterpret_cast<const TonalMaskParameters*>(*h.parameters());
        EXPECT_EQ(p->showDialog, c.showDialog) << "play information " << c.playInfo;
        EXPECT_EQ(p->shadows, 120.0);
    }
}

// A document wider than the 16-bit fields is filtered whole when the host offers 32-bit
// coordinates to a plug-in that counts as using them.
TEST_F(LiveBlocks, AWideDocumentIsFilteredWholeInThirtyTwoBitCoordinates) {
    host::HostOptions o;
    o.preset32BitFlag = true;
    // 70000 columns exceed 32767, the most a signed 16-bit coordinate can hold, so the right part
    // of the ramp can be reached only through the 32-bit fields.
    host::Host h(GreyRamp(70000, 1, 8, 0.0f), o);
    h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, 150.0).PutFloat(kHIGH, 50.0));
    const host::Document before = h.document();
    ASSERT_EQ(h.Run(&RunPluginMain).result, 0);
    ExpectMaskPlane(before, h.document(), 1.5, 0.5, h.FilterRect());
}

TEST_F(LiveBlocks, NonFiniteAmountsAreRefusedWithTheDocumentUnchanged) {
    // 1e300 is finite as a double but far past the float range of about 3.4e38, so it would become
    // infinity when narrowed. It must be refused with the same message as the values that are not
    // finite to begin with.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), 1e300}) {
        host::Host h(GreyRamp(8, 2, 8, 5.0f));
        h.SetDescriptor(host::Descriptor().PutFloat(kSHAD, bad));
        const host::Document before = h.document();
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, errReportString) << bad;
        EXPECT_EQ(run.errorString, "SHAD: the value is not a finite number") << bad;
        EXPECT_FALSE(run.committed);
        EXPECT_EQ(h.document().planes, before.planes);
    }
}

// ---------------------------------------------------------------------------------------------
// Host failures.

TEST_F(LiveBlocks, RefusedHandlesAndMissingSuitesAreReported) {
    {
        host::HostOptions o;
        o.failNewHandleAt = 2;  // the globals come first, the parameter record second
        host::Host h(GreyRamp(4, 4, 8, 0.0f), o);
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, memFullErr);
        EXPECT_FALSE(run.committed);
    }
    // Each pass withholds one suite and offers the other, so both have to be required on their
    // own.
    for (int which = 0; which < 2; ++which) {
        host::HostOptions o;
        (which == 0 ? o.withholdChannelPorts : o.withholdBufferSuite) = true;
        host::Host h(GreyRamp(4, 4, 8, 0.0f), o);
        const host::RunResult run = h.Run(&RunPluginMain);
        EXPECT_EQ(run.result, errPlugInHostInsufficient);
        EXPECT_FALSE(run.committed);
    }
}

TEST_F(LiveBlocks, ADocumentWithoutTheMaskPlaneIsRefusedUnchanged) {
    // Three colour planes with neither transparency nor an extra channel, so there is no plane 4
    // to receive the mask.
    host::Host h(host::Document::Make(6, 3, 16, 3));
    const host::Document before = h.document();
    const host::RunResult run = h.Run(&RunPluginMain);
    EXPECT_EQ(run.result, filterBadParameters);
    EXPECT_FALSE(run.committed);
    EXPECT_EQ(h.document().planes, before.planes);
}

// ---------------------------------------------------------------------------------------------
// The selector frame on a bare record.

TEST_F(LiveBlocks, AboutTouchesNothingAndOddSelectorsOnlyRelock) {
    RawRecord raw(4, 4, 5, 8);
    AboutRecord about{};
    EXPECT_EQ(raw.Call(&RunPluginMain, filterSelectorAbout, &about), 12345);
    EXPECT_EQ(raw.data, 0);
    EXPECT_EQ(raw.liveHandles(), 0u);

    EXPECT_EQ(raw.Call(&RunPluginMain, filterSelectorPrepare), 0);
    ASSERT_NE(raw.record.parameters, nullptr);
    // The record is copied by length, so zero bytes within it count. Comparing the copies shows a
    // change to any byte of the record, not just to the fields named in this test.
    const std::string record(*raw.record.parameters, sizeof(TonalMaskParameters));
    const size_t handles = raw.liveHandles();
    // Values below and above the selectors the filter handles. Each must return 0, leave the
    // record and the number of handles as they were, and request no data from the host.
    for (int16 selector : {int16(-1), int16(6), int16(99)}) {
        EXPECT_EQ(raw.Call(&RunPluginMain, selector), 0) << selector;
        EXPECT_EQ(std::string(*raw.record.parameters, sizeof(TonalMaskParameters)), record);
        EXPECT_EQ(raw.liveHandles(), handles);
        EXPECT_EQ(raw.advances, 0);
    }
    const TonalMaskParameters* p =
        reinterpret_cast<const TonalMaskParameters*>(*raw.record.parameters);
    EXPECT_EQ(p->tonal, 1);
    EXPECT_EQ(p->shadows, 100.0);
    EXPECT_EQ(p->midtones, 100.0);
    EXPECT_EQ(p->highlights, 100.0);

    EXPECT_EQ(raw.Call(&RunPluginMain, filterSelectorParameters), 0);
    EXPECT_EQ(p->showDialog, 1);

    // The rectangles start out non-empty so that Continue can be seen to clear them. An empty
    // rectangle tells the host that the filter wants no more data.
    raw.record.inRect = raw.record.outRect = Rect{0, 0, 4, 4};
    EXPECT_EQ(raw.Call(&RunPluginMain, filterSelectorContinue), 0);
    EXPECT_EQ(raw.record.inRect.right - raw.record.inRect.left, 0);
    EXPECT_EQ(raw.record.outRect.bottom - raw.record.outRect.top, 0);
}

TEST_F(LiveBlocks, WithoutScriptingStartKeepsTheRecordAndShowDialog) {
    RawRecord raw(6, 4, 5, 8, 0x40);  // a host with no descriptor suites at all
    ASSERT_EQ(raw.Call(&RunPluginMain, filterSelectorParameters), 0);
    TonalMaskParameters* p = reinterpret_cast<TonalMaskParameters*>(*raw.record.parameters);
    ASSERT_EQ(p->showDialog, 1);
    // A value other than the default of 100, so that a Start which filled the record afresh would
    // be noticed. showDialog is 1 from the Parameters call and has to survive as well.
    p->shadows = 120.0;
    const std::string record(*raw.record.parameters, sizeof(TonalMaskParameters));
    ASSERT_EQ(raw.Call(&RunPluginMain, filterSelectorStart), 0);
    EXPECT_EQ(std::string(*raw.record.parameters, sizeof(TonalMaskParameters)), record);
}

TEST(FrameMessages, DoUISendsItsLengthPrefixedMessage) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(DoUI(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "NOT IMPLEMENTED Boolean DoUI (GPtr globals)\n");
    EXPECT_EQ(ShowVersionAlert(), 0);
}

// One way of making Start fail: the depth, the rectangle in top, left, bottom, right order, a
// change to the row length in bytes, whether the host delivers a null buffer, and the result
// expected.
struct BadStart {
    const char* what;
    int depth;
    Rect filterRect;
    int rowBytesDelta;
    bool nullBuffer;
    int16 expected;
};

class BadStartTest : public LiveBlocks, public ::testing::WithParamInterface<BadStart> {};

TEST_P(BadStartTest, EndsWithAnErrorAndWritesNothing) {
    const BadStart c = GetParam();
    RawRecord raw(6, 4, 5, c.depth, 0x5A);
    raw.record.filterRect = c.filterRect;
    raw.rowBytes += c.rowBytesDelta;
    raw.deliverNull = c.nullBuffer;
    // Prepare has to succeed even with the bad settings, since it creates the parameter record
    // that Start uses; the error belongs to Start.
    ASSERT_EQ(raw.Call(&RunPluginMain, filterSelectorPrepare), 0);
    EXPECT_EQ(raw.Call(&RunPluginMain, filterSelectorStart), c.expected) << c.what;
    // The output pointer may be null, either because Start gave up before asking for data or
    // because the case delivers none. Otherwise the first 24 bytes, a 6 x 4 plane at 8 bits, must
    // still hold the fill value.
    if (raw.record.outData != nullptr) {
        const uint8_t* bytes = static_cast<const uint8_t*>(raw.record.outData);
        for (int i = 0; i < 6 * 4; ++i) ASSERT_EQ(bytes[i], 0x5A) << c.what;
    }
}

// The record is 6 wide and 4 high, so a right edge of 9 lies outside it. The inverted case has its
// bottom above its top, and the short rows are one byte less than they should be. The empty
// rectangle has equal top and bottom and ends with -1 rather than a parameter error.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadStartTest,
    ::testing::Values(BadStart{"depth 12", 12, Rect{0, 0, 4, 6}, 0, false, filterBadMode},
                      BadStart{"depth 1", 1, Rect{0, 0, 4, 6}, 0, false, filterBadMode},
                      BadStart{"no buffer", 8, Rect{0, 0, 4, 6}, 0, true, filterBadParameters},
                      BadStart{"short rows", 16, Rect{0, 0, 4, 6}, -1, false, filterBadParameters},
                      BadStart{"inverted", 8, Rect{3, 4, 1, 2}, 0, false, filterBadParameters},
                      BadStart{"outside", 8, Rect{0, 0, 4, 9}, 0, false, filterBadParameters},
                      BadStart{"negative", 8, Rect{-1, 0, 4, 6}, 0, false, filterBadParameters},
                      BadStart{"empty", 8, Rect{2, 2, 2, 5}, 0, false, int16(-1)}));

// A working image the library cannot hold (planes of 16384 x 16384 floats pass its 2^31-byte
// block limit) ends the Start as any exception does, with -1 and nothing requested; only the
// globals and the parameter record answer memFullErr.
TEST_F(LiveBlocks, AWorkingImageThatCannotBeHadEndsTheStartWithMinusOne) {
    RawRecord raw(4, 4, 5, 8);
    // Only the sizes in the record are large; the host side was built for 4 x 4. One plane of
    // 16384 x 16384 floats takes 2^30 bytes, so four take 2^32. No advance may happen, which shows
    // that the failure comes before any pixels are requested.
    raw.record.imageSize = Point{16384, 16384};
    raw.record.filterRect = Rect{0, 0, 16384, 16384};
    ASSERT_EQ(raw.Call(&RunPluginMain, filterSelectorPrepare), 0);
    EXPECT_EQ(raw.Call(&RunPluginMain, filterSelectorStart), -1);
    EXPECT_EQ(raw.advances, 0);
}

// ---------------------------------------------------------------------------------------------

TEST_F(LiveBlocks, AStartGivesItsIdleBlocksBack) {
    ExpectAStartGivesItsBlocksBack(&RunPluginMain, filterBadParameters);
}

TEST_F(LiveBlocks, SelectorsLeaveTheReuseOfBlocksAsTheProcessSetIt) {
    ExpectSelectorsLeaveReuseOff(&RunPluginMain);
}

TEST_F(LiveBlocks, TheModuleExportsPluginMainAndRuns) {
    // This goes through the entry exported by the built module instead of the function linked into
    // the test, so a missing export or a load failure shows here. No descriptor is set, so the
    // mask is the neutral one.
    host::PluginModule module(TONAL_MASK_MODULE);
    host::Host h(GreyRamp(9, 3, 16, 0.0f));
    const host::Document before = h.document();
    ASSERT_EQ(h.Run(module.entry()).result, 0);
    ExpectMaskPlane(before, h.document(), 1.0, 1.0, h.FilterRect());
}

}  // namespace
