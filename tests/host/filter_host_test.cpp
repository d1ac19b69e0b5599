// The filter-host program run as a user would: bad input ends with a message and writes
// nothing; PNG and TIFF files pass through the test plug-in at each depth.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/image_io.h"

namespace {

using host::RasterImage;

bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

std::string Slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void Spit(const std::string& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

struct Outcome {
    int code;
    std::string out, err;
};

RasterImage Raster(int w, int h, int channels, int bits, float (*f)(int c, int x, int y)) {
    RasterImage r;
    r.width = w;
    r.height = h;
    r.channels = channels;
    r.bits = bits;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) r.samples.push_back(f(c, x, y));
    return r;
}

float Pattern8(int c, int x, int y) { return float((c * 71 + x * 13 + y * 29) % 256); }

// Each test works in a folder of its own, so tests may run side by side.
class FilterHost : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir(QO_TEST_SCRATCH, 0755);
        dir_ = std::string(QO_TEST_SCRATCH) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir_.c_str(), 0755);
        std::remove(Path("out.png").c_str());
        host::WriteImage(Path("rgb8.png"), Raster(9, 7, 3, 8, Pattern8));
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // `shell` goes before the command: a limit or an environment for this run alone.
    Outcome RunHost(const std::vector<std::string>& args, const std::string& shell = "") const {
        std::string cmd = shell + "'" QO_FILTER_HOST "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        cmd += " >'" + Path("stdout.txt") + "' 2>'" + Path("stderr.txt") + "'";
        int status = std::system(cmd.c_str());
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("stdout.txt")),
                       Slurp(Path("stderr.txt"))};
    }

    std::string dir_;
};

void Chunk(std::string& s, const std::string& typeAndData) {
    uint32_t len = uint32_t(typeAndData.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) s += char((len >> shift) & 0xFF);
    s += typeAndData;
    uint32_t crc = uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()), uInt(typeAndData.size())));
    for (int shift = 24; shift >= 0; shift -= 8) s += char((crc >> shift) & 0xFF);
}

// A PNG whose header claims width x height, followed by an empty data chunk.
std::string PngHeader(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr = "IHDR";
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += char((v >> shift) & 0xFF);
    ihdr += std::string("\x08\x02\0\0\0", 5);
    Chunk(s, ihdr);
    Chunk(s, "IDAT");
    return s;
}

TEST_F(FilterHost, BadInputEndsWithAMessageAndWritesNothing) {
    std::string good = Slurp(Path("rgb8.png"));
    Spit(Path("truncated.png"), good.substr(0, good.size() / 2));
    Spit(Path("corrupt.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x55'));
    Spit(Path("empty.png"), "");
    Spit(Path("text.png"), "this is not an image at all\n");
    Spit(Path("huge.png"), PngHeader(50000, 50000));
    host::WriteImage(Path("five.tif"), Raster(3, 2, 5, 8, Pattern8));
    const std::string plugin = QO_FIXTURE_PLUGIN;
    const std::string out = Path("out.png");
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"missing file", {plugin, Path("nope.png"), out}},
        {"truncated file", {plugin, Path("truncated.png"), out}},
        {"corrupt file", {plugin, Path("corrupt.png"), out}},
        {"empty file", {plugin, Path("empty.png"), out}},
        {"unsupported format", {plugin, Path("text.png"), out}},
        {"unsupported sample layout", {plugin, Path("five.tif"), out}},
        {"planes past 2^31 bytes", {plugin, Path("huge.png"), out}},
        {"module without PluginMain", {QO_NO_ENTRY_MODULE, Path("rgb8.png"), out}},
        {"missing module", {Path("nope.so"), Path("rgb8.png"), out}},
        {"plug-in error",
         {plugin, Path("rgb8.png"), out, "--set", "SCEN=3", "--set", "RSLT=-30100"}},
        {"plug-in never ends", {plugin, Path("rgb8.png"), out, "--set", "SCEN=4"}},
        {"unknown option", {plugin, Path("rgb8.png"), out, "--bogus"}},
        {"bad depth", {plugin, Path("rgb8.png"), out, "--depth", "12"}},
        {"depth without value", {plugin, Path("rgb8.png"), out, "--depth"}},
        {"short key", {plugin, Path("rgb8.png"), out, "--set", "ABC=1"}},
        {"key the plug-in does not take",
         {plugin, Path("rgb8.png"), out, "--set", "BETA=0.5", "--set", "BETT=1"}},
        {"malformed value", {plugin, Path("rgb8.png"), out, "--set", "SHAD=1.2.3"}},
        {"value out of range", {plugin, Path("rgb8.png"), out, "--set", "SHAD=99999999999"}},
        {"rect with three values", {plugin, Path("rgb8.png"), out, "--rect", "1,2,3"}},
        {"rect outside the image", {plugin, Path("rgb8.png"), out, "--rect", "0,0,8,9"}},
        {"empty rect", {plugin, Path("rgb8.png"), out, "--rect", "2,2,2,5"}},
        {"channel-out without file", {plugin, Path("rgb8.png"), out, "--channel-out", "4"}},
        {"channel-out plane not a number",
         {plugin, Path("rgb8.png"), out, "--channel-out", "x", Path("m.png")}},
        {"channel-out onto OUTPUT",
         {plugin, Path("rgb8.png"), out, "--channel-out", "4", dir_ + "/./out.png"}},
        {"32 bits into PNG", {plugin, Path("rgb8.png"), out, "--depth", "32"}},
        {"unknown output format", {plugin, Path("rgb8.png"), Path("out.bmp")}},
        {"too many files", {plugin, Path("rgb8.png"), out, Path("another.png")}},
    };
    for (const Case& c : cases) {
        Outcome o = RunHost(c.args);
        EXPECT_NE(o.code, 0) << c.what;
        EXPECT_NE(o.err.find("filter-host: "), std::string::npos) << c.what << ": " << o.err;
        EXPECT_FALSE(Exists(out)) << c.what;
        EXPECT_FALSE(Exists(Path("out.bmp"))) << c.what;
        EXPECT_FALSE(Exists(Path("m.png"))) << c.what;
    }
    const std::string refused =
        RunHost({plugin, Path("rgb8.png"), out, "--set", "SCEN=3", "--set", "RSLT=-30100"}).err;
    EXPECT_NE(refused.find("-30100 (the host did not deliver what the filter needs)"),
              std::string::npos)
        << refused;
    // OUTPUT cannot be made: the channel file, though it could, keeps what it held.
    Spit(Path("m.png"), "old mask");
    Outcome noFolder = RunHost({plugin, Path("rgb8.png"), Path("no/such/folder/out.png"),
                                "--channel-out", "4", Path("m.png")});
    EXPECT_NE(noFolder.code, 0);
    EXPECT_NE(noFolder.err.find("no/such/folder/out.png"), std::string::npos) << noFolder.err;
    EXPECT_EQ(Slurp(Path("m.png")), "old mask");
    std::remove(Path("m.png").c_str());
    Outcome unknown = RunHost({plugin, Path("rgb8.png"), out, "--set", "BETT=1"});
    EXPECT_NE(unknown.err.find("does not take BETT"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "") << "no parameters are reported for a run that saved nothing";
    // A value the plug-in cannot read for its key is named with the type the key takes.
    Outcome wrongType = RunHost({plugin, Path("rgb8.png"), out, "--set", "BETA=true"});
    EXPECT_NE(wrongType.code, 0);
    EXPECT_NE(wrongType.err.find("BETA takes a number"), std::string::npos) << wrongType.err;
    EXPECT_FALSE(Exists(out));
    // An integer for a float key or a boolean key is read as the host coerces it.
    Outcome coerced =
        RunHost({plugin, Path("rgb8.png"), out, "--set", "BETA=1", "--set", "GAMA=0"});
    EXPECT_EQ(coerced.code, 0) << coerced.err;
    std::remove(out.c_str());
}

// Every 16-bit value through 0..32768 and back: each comes out as the nearest value the host
// scale can hold, and values the scale holds exactly come out unchanged.
TEST_F(FilterHost, SixteenBitFilesMapOntoTheHostScaleAndBack) {
    for (const char* ext : {".png", ".tif"}) {
        std::string in = Path(std::string("all16") + ext),
                    out = Path(std::string("all16_out") + ext);
        host::WriteImage(
            in, Raster(256, 256, 1, 16, [](int, int x, int y) { return float(y * 256 + x); }));
        Outcome o = RunHost({QO_FIXTURE_PLUGIN, in, out});
        ASSERT_EQ(o.code, 0) << o.err;
        RasterImage r = host::ReadImage(out);
        ASSERT_EQ(r.bits, 16);
        ASSERT_EQ(r.samples.size(), 65536u);
        int exact = 0;
        for (int v = 0; v < 65536; ++v) {
            double h = std::nearbyint(v * 32768.0 / 65535.0);
            double back = std::nearbyint(h * 65535.0 / 32768.0);
            ASSERT_EQ(r.samples[size_t(v)], float(back)) << ext << " value " << v;
            if (back == v) ++exact;
        }
        EXPECT_EQ(exact, 32769) << "every host value has one file value that survives";
    }
}

TEST_F(FilterHost, RoundTripsAtEachDepthAndFormat) {
    struct Case {
        const char* ext;
        int bits;
    } cases[] = {{".png", 8}, {".tif", 8}, {".tif", 32}};
    for (const Case& c : cases) {
        std::string in = Path(std::string("rt") + std::to_string(c.bits) + c.ext);
        std::string out = Path(std::string("rt_out") + std::to_string(c.bits) + c.ext);
        RasterImage src =
            c.bits == 8 ? Raster(11, 6, 4, 8, Pattern8)
                        : Raster(11, 6, 3, 32, [](int ch, int x, int y) {
                              return ch * 0.4f + x * 0.11f - y * 0.07f;  // below 0 and above 1 too
                          });
        host::WriteImage(in, src);
        Outcome o = RunHost({QO_FIXTURE_PLUGIN, in, out});
        ASSERT_EQ(o.code, 0) << o.err;
        RasterImage r = host::ReadImage(out);
        EXPECT_EQ(r.bits, c.bits);
        EXPECT_EQ(r.channels, src.channels);
        ASSERT_EQ(r.samples.size(), src.samples.size());
        for (size_t i = 0; i < src.samples.size(); ++i)
            ASSERT_EQ(r.samples[i], src.samples[i]) << c.ext << " " << i;
    }
}

TEST_F(FilterHost, PluginOutputRectangleChannelOutAndParameters) {
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png"), "--set", "SCEN=1",
                         "--rect", "2,3,5,9", "--set", "BETA=0.5", "--set", "GAMA=true"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("SCEN=1\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("BETA=0.5\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("GAMA=true\n"), std::string::npos) << o.out;
    RasterImage r = host::ReadImage(Path("out.png"));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = Pattern8(c, x, y);
                bool inside = y >= 2 && y < 5 && x >= 3;
                ASSERT_EQ(r.samples[size_t((y * 9 + x) * 3 + c)], inside ? 255 - v : v)
                    << x << "," << y << " " << c;
            }

    std::remove(Path("mask.tif").c_str());
    o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png"), "--set", "SCEN=2", "--set",
                 "OUTP=4", "--channel-out", "4", Path("mask.tif"), "--depth", "16"});
    ASSERT_EQ(o.code, 0) << o.err;
    RasterImage mask = host::ReadImage(Path("mask.tif"));
    RasterImage colour = host::ReadImage(Path("out.png"));
    EXPECT_EQ(mask.channels, 1);
    EXPECT_EQ(mask.bits, 16);
    EXPECT_EQ(colour.channels, 3) << "OUTPUT holds the colour planes only";
    for (int i = 0; i < 63; ++i) {
        // 8-bit file -> 0..32768 -> 16-bit file, each step rounding to nearest.
        double h = std::nearbyint(Pattern8(0, i % 9, i / 9) * 32768.0 / 255.0);
        ASSERT_EQ(mask.samples[size_t(i)], float(std::nearbyint(h * 65535.0 / 32768.0))) << i;
    }
}

// One sample that would spread through every blur refuses the file, by its place; the largest
// sample taken still runs.
TEST_F(FilterHost, FloatFilesWithUnusableSamplesAreRefusedByPlace) {
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf, 3e38f, -65505.0f, 65504.0f}) {
        RasterImage r = Raster(64, 48, 3, 32, [](int c, int x, int y) {
            return 0.2f + 0.6f * Pattern8(c, x, y) / 255.0f;
        });
        r.samples[size_t((10 * 64 + 20) * 3 + 1)] = bad;
        host::WriteImage(Path("float.tif"), r);
        std::remove(Path("out.tif").c_str());
        Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("float.tif"), Path("out.tif")});
        if (bad == 65504.0f) {
            EXPECT_EQ(o.code, 0) << o.err;
            continue;
        }
        EXPECT_EQ(o.code, 1) << bad;
        EXPECT_NE(o.err.find("sample at x 20, y 10, channel 1"), std::string::npos) << o.err;
        EXPECT_FALSE(Exists(Path("out.tif"))) << bad;
    }
}

TEST_F(FilterHost, RunningOutOfMemorySaysWhereAndOnWhat) {
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png"), "--set", "SCEN=3",
                         "--set", "RSLT=-108"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("memory ran out in the plug-in's Start step on the 9 x 7 document"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(Exists(Path("out.png")));
}

// Under a limit on the address space, the host's own steps say that memory ran out and on
// what (the plug-in's step is tested above). The address sanitizer reserves more than any
// such limit.
TEST_F(FilterHost, MemoryRunningOutInTheHostSaysWhereAndOnWhat) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    // 4000 x 4000 RGB: 200 MB as read into three planes beside the file's 50 MB of rows,
    // 330 MB as the five-plane document, so 300 MB are enough to read it and too little to
    // make the document it runs on.
    RasterImage big;
    big.width = big.height = 4000;
    big.channels = 3;
    big.bits = 8;
    big.samples.assign(size_t(4000) * 4000 * 3, 0.0f);
    for (size_t i = 0; i < big.samples.size(); i += 7) big.samples[i] = float(i % 251);
    host::WriteImage(Path("big.png"), big);
    big = RasterImage();
    std::remove(Path("m.png").c_str());
    Outcome o = RunHost(
        {QO_FIXTURE_PLUGIN, Path("big.png"), Path("out.png"), "--channel-out", "4", Path("m.png")},
        "ulimit -v 300000; OMP_NUM_THREADS=1 MALLOC_ARENA_MAX=1 ");
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("memory ran out while"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("the 4000 x 4000 document"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("out.png"))) << o.err;
    EXPECT_FALSE(Exists(Path("m.png"))) << o.err;
#endif
}

// An OUTPUT that cannot be replaced keeps the channel file as it was too.
TEST_F(FilterHost, AFailedOutputLeavesTheChannelFileAlone) {
    Spit(Path("mask.tif"), "old mask");
    mkdir(Path("folder.png").c_str(), 0755);
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("folder.png"), "--set", "SCEN=2",
                         "--set", "OUTP=4", "--channel-out", "4", Path("mask.tif")});
    EXPECT_NE(o.code, 0);
    EXPECT_NE(o.err.find("folder"), std::string::npos) << o.err;
    EXPECT_EQ(Slurp(Path("mask.tif")), "old mask");
}

TEST_F(FilterHost, DialogRunsParametersAndAsksForDisplay) {
    for (bool dialog : {false, true}) {
        std::vector<std::string> args{QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png"), "--set",
                                      "SCEN=0"};
        if (dialog) args.push_back("--dialog");
        Outcome o = RunHost(args);
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out.find("PARM=1\n") != std::string::npos, dialog) << o.out;
        EXPECT_NE(o.out.find(dialog ? "PLAY=1\n" : "PLAY=0\n"), std::string::npos) << o.out;
    }
}

TEST_F(FilterHost, ChartWhenNoInputIsGiven) {
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("out.png")});
    ASSERT_EQ(o.code, 0) << o.err;
    RasterImage r = host::ReadImage(Path("out.png"));
    EXPECT_EQ(r.width, 384);
    EXPECT_EQ(r.height, 256);
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(r.channels, 3);
}

// The spin count that the OpenMP runtime reports last (the runtime of the program that runs
// the plug-in, after any restart); empty when the runtime does not report one.
std::string LastSpinCount(const std::string& err) {
    const std::string key = "GOMP_SPINCOUNT = '";
    const size_t at = err.rfind(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return err.substr(from, err.find('\'', from) - from);
}

// Started without a waiting policy, filter-host runs with idle threads that sleep, and still
// does its work; a policy the user gave is kept.
TEST_F(FilterHost, IdleThreadsSleepUnlessTheUserSaysOtherwise) {
    struct Case {
        const char* environment;
        bool passive;
    } cases[] = {
        {"env -u OMP_WAIT_POLICY", true},
        {"env OMP_WAIT_POLICY=PASSIVE", true},
        {"env OMP_WAIT_POLICY=ACTIVE", false},
    };
    for (const Case& c : cases) {
        std::remove(Path("out.png").c_str());
        const Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png")},
                                  std::string(c.environment) + " OMP_DISPLAY_ENV=verbose ");
        ASSERT_EQ(o.code, 0) << c.environment << ": " << o.err;
        EXPECT_TRUE(Exists(Path("out.png"))) << c.environment;
        const std::string spins = LastSpinCount(o.err);
        if (spins.empty()) GTEST_SKIP() << "the OpenMP runtime does not report its spin count";
        if (c.passive)
            EXPECT_EQ(spins, "0") << c.environment;
        else
            EXPECT_NE(spins, "0") << c.environment;
    }
}

}  // namespace
