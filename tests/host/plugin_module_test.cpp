// The test plug-in module loaded like a real one: every callback as the module sees it,
// reported back through the descriptor it writes at Finish.
#include <gtest/gtest.h>

#include <cmath>

#include "host/host.h"

namespace {

using host::Descriptor;
using host::Document;
using host::Host;
using host::HostOptions;
using host::PluginModule;
using host::RunResult;

// Runs a fixture plug-in inside a simulated host and checks what it saw and what it did. A test
// builds a Host around a document filled by Pattern, plays a descriptor whose SCEN integer picks
// the plug-in's behaviour, and runs the module's entry. The plug-in's observations come back as
// keyed entries in finishDescriptor, read through Observed. Pixels are checked by computing
// Pattern again for the same depth, plane and position, so no copy of the document is kept.
constexpr DescriptorKeyID kScenario = FourCC("SCEN");

enum Scenario {
    kCopy = 0,
    kInvert = 1,
    kPlaneFromGray = 2,
    kFailStart = 3,
    kEndless = 4,
    kProbe = 5,
    kFailContinue = 6
};

// The function-local static loads the module on the first call and keeps it for the rest of the
// process, so the tests that use it share one loaded copy.
PluginModule& Module() {
    static PluginModule m(QO_FIXTURE_PLUGIN);
    return m;
}

// Puts the first character in the top byte, so "ALFA" becomes 0x414C4641. The inner uint8 cast
// stops a negative char from spreading its sign into the higher bytes. The string must have at
// least four characters.
uint32 Key(const char* k) {
    return (uint32(uint8(k[0])) << 24) | (uint32(uint8(k[1])) << 16) | (uint32(uint8(k[2])) << 8) |
           uint8(k[3]);
}

// A missing key records a failure and returns NAN, which equals nothing, so the caller's
// comparison fails too but the test goes on. Integers are widened to double so that one table can
// hold both kinds.
double Observed(const RunResult& r, const char* key) {
    const host::DescriptorEntry* e = r.finishDescriptor.Find(Key(key));
    if (e == nullptr) {
        ADD_FAILURE() << "no observation " << key;
        return NAN;
    }
    return e->type == typeFloat ? e->number : double(e->integer);
}

// The moduli keep values in range for the depth: 0..255 at 8 bits and 0..32768 at 16, both ends
// included. Pattern(16, 1, 2, 1) is 7001 + 2622 + 577 = 10200.
float Pattern(int depth, int p, int x, int y) {
    if (depth == 8) return float((p * 41 + x * 13 + y * 7) % 256);
    if (depth == 16) return float((p * 7001 + x * 1311 + y * 577) % 32769);
    return p * 0.2f + x * 0.03f + y * 0.011f;
}

Document PatternDoc(int depth, int w, int h, bool transparency, int extra) {
    return Document::Make(w, h, depth, 3, transparency, extra,
                          [depth](int p, int x, int y) { return Pattern(depth, p, x, y); });
}

// Hides the enum of the same name, so Scenario(kProbe) is a call and not a cast. The result can
// take further Put calls for the scenario's other keys.
Descriptor Scenario(int32 s) { return Descriptor().PutInteger(kScenario, s); }

TEST(PluginModule, ProbeSeesEveryCallbackWorking) {
    Host h(PatternDoc(16, 8, 6, false, 0));
    h.SetDescriptor(Scenario(kProbe));
    RunResult r = h.Run(Module().entry());
    ASSERT_TRUE(r.Succeeded()) << r.result;
    struct Expect {
        const char* key;
        double value;
    } exact[] = {{"HNEW", 1},    {"HSET", 0},
                 {"HSIZ", 200},  {"HLCK", 1},
                 {"HNEG", 1},    {"NOSU", kSPSuiteNotFoundError},
                 {"CPRT", 0},    {"BUFS", 0},
                 {"BGOT", 1000}, {"BSIZ", 1000},
                 {"BDIS", 1},    {"NCHN", 3},
                 {"NALF", 0},    {"NLAY", 1},
                 {"CRD0", 1},    {"CWRR", 0},
                 {"CWR0", 1},    {"RERR", 0},
                 {"SERR", 0},    {"BADC", errUnsupportedColBits},
                 {"WERR", 0},    {"BLSP", 0},
                 {"BLUR", 1},    {"BERR", 0},
                 {"BNUL", 1},    {"ABRT", 0}};
    // These observations must match exactly; those that need arithmetic are worked out below from
    // the same pattern.
    for (const Expect& e : exact) EXPECT_EQ(Observed(r, e.key), e.value) << e.key;
    // The 4 x 4 block at (1, 1) of plane 0 read as floats: the 16-bit scale is 0..32768.
    double sum = 0;
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 5; ++x) sum += Pattern(16, 0, x, y) / 32768.0;
    EXPECT_NEAR(Observed(r, "RSUM"), sum, 1e-5);  // sixteen single-precision quotients
    // 8 x 6 scaled to 2 x 2: each destination pixel is the mean of a 4 x 3 block.
    const char* scaled[] = {"SC00", "SC01", "SC10", "SC11"};
    // The key's digits are row then column: i = 3 is SC11, whose source block starts at x = 4, y =
    // 3.
    for (int i = 0; i < 4; ++i) {
        int bx = (i % 2) * 4, by = (i / 2) * 3;
        double mean = 0;
        for (int y = by; y < by + 3; ++y)
            for (int x = bx; x < bx + 4; ++x) mean += Pattern(16, 0, x, y);
        mean = std::nearbyint(mean / 12) / 32768.0;  // the mean is taken on the channel's own scale
        EXPECT_NEAR(Observed(r, scaled[i]), mean, 1e-6) << scaled[i];
    }
    // A one-pixel impulse of 255 blurred with sigma 1: taps exp(-i^2 / 2) over |i| <= 3,
    // normalised.
    double w[4], total = 0;
    for (int i = 0; i < 4; ++i) w[i] = std::exp(-i * i / 2.0);
    // The taps are symmetric, so those at distance 1 to 3 count twice: 1 + 2 * 0.753 is about
    // 2.506.
    total = w[0] + 2 * (w[1] + w[2] + w[3]);
    // The blur is separable, so a pixel's weight is the product of its two taps over the squared
    // total. That gives 41 at the centre, 25 beside it and 15 on the diagonal.
    EXPECT_EQ(Observed(r, "BCTR"), std::nearbyint(255 * w[0] * w[0] / (total * total)));
    EXPECT_EQ(Observed(r, "BNXT"), std::nearbyint(255 * w[0] * w[1] / (total * total)));
    EXPECT_EQ(Observed(r, "BDIA"), std::nearbyint(255 * w[1] * w[1] / (total * total)));
    // The write of 0.5 into plane 1 over (0..1, 0..1) was committed with the run.
    EXPECT_EQ(h.document().At(1, 1, 1), 16384.0f);
    // Column 2 is the first one outside the written square, so it must keep its pattern value of
    // 10200.
    EXPECT_EQ(h.document().At(1, 2, 1), Pattern(16, 1, 2, 1));
    EXPECT_EQ(r.progress, (std::vector<std::pair<int32, int32>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(h.LiveBuffers(), 0u);
    EXPECT_EQ(h.LiveScratchPorts(), 0u);
}

TEST(PluginModule, ProbeSeesWithheldServices) {
    HostOptions o;
    o.withholdChannelPorts = true;
    // The number counts handle requests in the run, so a new allocation ahead of the probe's would
    // move the failure to another handle.
    o.failNewHandleAt = 3;  // globals, parameters, then the probe's handle
    Host h(PatternDoc(8, 4, 4, false, 0), o);
    h.SetDescriptor(Scenario(kProbe));
    RunResult r = h.Run(Module().entry());
    ASSERT_TRUE(r.Succeeded());
    EXPECT_EQ(Observed(r, "CPRT"), kSPSuiteNotFoundError);
    EXPECT_EQ(Observed(r, "HNEW"), 0);
    // Looks the key up directly because Observed would report its absence as a failure, and
    // absence is what is expected here.
    EXPECT_EQ(r.finishDescriptor.Find(FourCC("NCHN")), nullptr);
}

TEST(PluginModule, GlobalsThatCannotBeMadeEndTheRunWithMemFull) {
    HostOptions o;
    // The first handle requested is the one for the globals, so the run must end in Prepare and
    // never reach Start.
    o.failNewHandleAt = 1;
    Host h(PatternDoc(8, 2, 2, false, 0), o);
    RunResult r = h.Run(Module().entry());
    EXPECT_EQ(r.ResultOf(filterSelectorPrepare), memFullErr);
    EXPECT_FALSE(r.Called(filterSelectorStart));
    EXPECT_FALSE(r.Succeeded());
}

TEST(PluginModule, DescriptorRoundTripWithMissingExtraAndWrongKeys) {
    struct Case {
        const char* what;
        Descriptor played;
        double close;
    } cases[] = {
        {"missing GAMA, extra XTRA",
         Scenario(kCopy)
             .PutInteger(FourCC("ALFA"), 7)
             .PutFloat(FourCC("BETA"), 2.5)
             .PutInteger(FourCC("XTRA"), 1),
         errMissingParameter},
        {"all present",
         Scenario(kCopy)
             .PutInteger(FourCC("ALFA"), 7)
             .PutFloat(FourCC("BETA"), 2.5)
             .PutBoolean(FourCC("GAMA"), true),
         noErr},
        {"wrong type",
         Scenario(kCopy)
             .PutInteger(FourCC("ALFA"), 7)
             .PutText(FourCC("BETA"), "x")
             .PutBoolean(FourCC("GAMA"), true),
         paramErr},
    };
    // One Host serves both runs of a case, since the second run has to play what the first one
    // recorded.
    for (const Case& c : cases) {
        Host h(PatternDoc(8, 3, 3, false, 0));
        h.SetDescriptor(c.played);
        RunResult r = h.Run(Module().entry());
        ASSERT_TRUE(r.Succeeded()) << c.what;
        EXPECT_EQ(Observed(r, "CLOS"), c.close) << c.what;
        EXPECT_EQ(Observed(r, "ALFA"), 7) << c.what;
        // Only the wrong-type case expects paramErr, so that code also selects the expected BETA:
        // -1 where the text could not be read as a number, 2.5 elsewhere.
        EXPECT_EQ(Observed(r, "BETA"), c.close == paramErr ? -1.0 : 2.5) << c.what;
        // The recorded descriptor is played on the next run and now has every key.
        RunResult again = h.Run(Module().entry());
        EXPECT_EQ(Observed(again, "CLOS"), noErr) << c.what;
        EXPECT_EQ(Observed(again, "ALFA"), 7) << c.what;
    }
}

TEST(PluginModule, KeepsDataCellAndParametersAcrossRuns) {
    Host h(PatternDoc(8, 2, 2, false, 0));
    EXPECT_EQ(h.AboutModule(QO_FIXTURE_PLUGIN), noErr);
    ASSERT_TRUE(h.RunModule(QO_FIXTURE_PLUGIN).Succeeded());
    intptr_t cell = h.dataCell();
    Handle params = h.parameters();
    EXPECT_NE(cell, 0);
    EXPECT_NE(params, nullptr);
    ASSERT_TRUE(h.RunModule(QO_FIXTURE_PLUGIN).Succeeded());
    // Comparing the values themselves shows that the second run was handed the same cell and
    // handle, not fresh ones with equal contents.
    EXPECT_EQ(h.dataCell(), cell);
    EXPECT_EQ(h.parameters(), params);
}

TEST(PluginModule, BandsOverContinueRoundsAndInversionAtEachDepth) {
    for (int depth : {8, 16, 32}) {
        Host copy(PatternDoc(depth, 5, 7, true, 1));
        // The rectangle is top, left, bottom, right with the last two exclusive: rows 1 to 5 and
        // columns 1 to 3. Five rows in bands of 2, 2 and 1 make the three rounds expected below.
        copy.SetFilterRect(VRect{1, 1, 6, 4});
        copy.SetDescriptor(Scenario(kCopy).PutInteger(FourCC("TILE"), 2));
        RunResult r = copy.Run(Module().entry());
        ASSERT_TRUE(r.Succeeded()) << depth;
        EXPECT_EQ(r.continueRounds, 3) << "rows 1..5 in bands of 2";
        // Three colour planes, transparency and one extra channel make five. The whole document is
        // compared, so a stray write outside the rectangle shows as well.
        for (int p = 0; p < 5; ++p)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 5; ++x)
                    ASSERT_EQ(copy.document().At(p, x, y), Pattern(depth, p, x, y));

        Host inv(PatternDoc(depth, 5, 7, false, 1));
        inv.SetFilterRect(VRect{2, 1, 7, 3});
        inv.SetDescriptor(Scenario(kInvert));
        ASSERT_TRUE(inv.Run(Module().entry()).Succeeded()) << depth;
        float white = depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f;
        for (int p = 0; p < 4; ++p)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 5; ++x) {
                    // Plane 3 is the extra channel, which inversion must leave alone. No lower
                    // bound on rows is needed because the rectangle ends at the document's height
                    // of 7.
                    bool inside = p < 3 && y >= 2 && x >= 1 && x < 3;
                    float v = Pattern(depth, p, x, y);
                    ASSERT_EQ(inv.document().At(p, x, y), inside ? white - v : v)
                        << "depth " << depth << " plane " << p << " at " << x << "," << y;
                }
    }
}

TEST(PluginModule, OutputPlaneFourExistsOnlyWithAnExtraChannel) {
    // The flag adds the transparency plane. With it there are 3 + 1 + 1 planes and index 4 is the
    // last; without it index 4 is one past the end.
    for (bool hasPlane : {false, true}) {
        Host h(PatternDoc(16, 4, 3, hasPlane, 1));
        h.SetDescriptor(Scenario(kPlaneFromGray).PutInteger(FourCC("OUTP"), 4));
        RunResult r = h.Run(Module().entry());
        ASSERT_TRUE(r.Succeeded());
        // The run succeeds either way; the refusal of the plane shows only in what the plug-in
        // observed.
        EXPECT_EQ(Observed(r, "AERR"), hasPlane ? noErr : filterBadParameters);
        EXPECT_EQ(Observed(r, "ONUL"), hasPlane ? 0 : 1);
        // Four pixels of two bytes each make a row of 8 bytes.
        EXPECT_EQ(Observed(r, "OROW"), hasPlane ? 8 : 0);
        if (hasPlane) {
            EXPECT_EQ(h.document().At(4, 3, 2), Pattern(16, 0, 3, 2));
        }
    }
}

TEST(PluginModule, FailingSelectorsLeaveTheDocumentAlone) {
    struct Case {
        int32 scenario;
        // Whether Finish is still called: not after a failed Start, but yes once Continue has been
        // reached.
        bool finish;
    } cases[] = {{kFailStart, false}, {kFailContinue, true}, {kEndless, true}};
    for (const Case& c : cases) {
        HostOptions o;
        // Bounds the kEndless case, which would otherwise keep asking for rounds; the other two
        // cases must end before the cap.
        o.maxContinueRounds = 20;
        Host h(PatternDoc(8, 3, 2, false, 0), o);
        h.SetDescriptor(Scenario(c.scenario).PutInteger(FourCC("RSLT"), filterBadParameters));
        RunResult r = h.Run(Module().entry());
        EXPECT_FALSE(r.Succeeded()) << c.scenario;
        EXPECT_EQ(r.Called(filterSelectorFinish), c.finish) << c.scenario;
        EXPECT_EQ(r.continueCapReached, c.scenario == kEndless);
        EXPECT_EQ(h.document().At(0, 1, 1), Pattern(8, 0, 1, 1)) << c.scenario;
        EXPECT_EQ(h.descriptor().Find(kScenario)->integer, c.scenario)
            << "a failed run records nothing";
    }
}

TEST(PluginModule, LoadFailuresAreReported) {
    // The first library exists but lacks the entry point, while the second path cannot be opened
    // at all. Both must surface as the same exception type.
    EXPECT_THROW(PluginModule(QO_NO_ENTRY_MODULE), host::HostError);
    EXPECT_THROW(PluginModule("/nonexistent/module.so"), host::HostError);
}

}  // namespace
