// The filter-host program run as a user would: bad input ends with a message and writes
// nothing; PNG and TIFF files pass through the test plug-in at each depth.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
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

// Anything stat can reach counts, a folder included. The tests use it mainly to show that a
// refused run left no file behind.
bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a check
// against "" does not prove that the file is there.
std::string Slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Binary mode and truncation make the file hold exactly these bytes, whatever an earlier run left
// under the same name.
void Spit(const std::string& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// The exit code is -1 when the process did not exit normally. The two texts are copies, so they
// stay valid after the next run overwrites the capture files.
struct Outcome {
    int code;
    std::string out, err;
};

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The hidden temporaries of a target named base: ".base.PID-N.tmp".
std::vector<std::string> Temporaries(const std::string& dir, const std::string& base) {
    std::vector<std::string> found;
    for (const std::string& n : Entries(dir))
        if (n.rfind("." + base + ".", 0) == 0 && n.size() > 4 &&
            n.compare(n.size() - 4, 4, ".tmp") == 0)
            found.push_back(n);
    return found;
}

int Mode(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A process id that no process has: a child that has ended and been reaped.
pid_t DeadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Samples are interleaved: channel runs fastest, then x, then y, so channel c of pixel (x, y) sits
// at (y * w + x) * channels + c. The checks below index by the same rule. The callback returns
// values in file units, for example 0..255 for 8 bits.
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

// Yields whole numbers in 0..255, which an 8-bit file holds exactly. Channel 1 at x 2, y 3 gives
// 71 + 26 + 87 = 184; channel 2 at x 8, y 6 gives 420, which wraps to 164.
float Pattern8(int c, int x, int y) { return float((c * 71 + x * 13 + y * 29) % 256); }

// Each test works in a folder of its own, so tests may run side by side.
class FilterHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The results of both mkdir calls are ignored because the folders usually remain from an
        // earlier run. mkdir makes one level at a time, so the scratch folder has to come before
        // the test's own.
        mkdir(QO_TEST_SCRATCH, 0755);
        dir_ = std::string(QO_TEST_SCRATCH) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir_.c_str(), 0755);
        // The folder outlives the run, and a leftover out.png would break the checks that a
        // refused run wrote nothing.
        std::remove(Path("out.png").c_str());
        host::WriteImage(Path("rgb8.png"), Raster(9, 7, 3, 8, Pattern8));
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // `shell` goes before the command: a limit or an environment for this run alone.
    Outcome RunHost(const std::vector<std::string>& args, const std::string& shell = "") const {
        std::string cmd = shell + "'" QO_FILTER_HOST "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        return RunCommand(cmd);
    }

    // A shell command, its output and errors kept as RunHost keeps them.
    Outcome RunCommand(std::string cmd) const {
        cmd += " >'" + Path("stdout.txt") + "' 2>'" + Path("stderr.txt") + "'";
        int status = std::system(cmd.c_str());
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("stdout.txt")),
                       Slurp(Path("stderr.txt"))};
    }

    std::string dir_;
};

// Appends one PNG chunk: big-endian length, type, data, big-endian CRC. The input must begin with
// the four type letters, because the length counts only what follows them; "IDAT" alone gives
// length 0.
void Chunk(std::string& s, const std::string& typeAndData) {
    uint32_t len = uint32_t(typeAndData.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) s += char((len >> shift) & 0xFF);
    s += typeAndData;
    // The CRC covers the type and the data but not the length. It has to be right here, or a
    // reader could refuse the file for its checksum before it looks at the size.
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
    // The explicit length is needed because the literal contains zero bytes; without it the string
    // would stop after two. The bytes mean 8 bits per sample, RGB, then the default compression
    // and filter methods and no interlacing.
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
    // Every fault of the command line ends with status 2 and the usage, every failure of the
    // run with status 1.
    const int kUsage = 2, kRun = 1;
    struct Case {
        const char* what;
        int code;
        std::vector<std::string> args;
    } cases[] = {
        {"missing file", kRun, {plugin, Path("nope.png"), out}},
        {"truncated file", kRun, {plugin, Path("truncated.png"), out}},
        {"corrupt file", kRun, {plugin, Path("corrupt.png"), out}},
        {"empty file", kRun, {plugin, Path("empty.png"), out}},
        {"unsupported format", kRun, {plugin, Path("text.png"), out}},
        {"unsupported sample layout", kRun, {plugin, Path("five.tif"), out}},
        {"planes past 2^31 bytes", kRun, {plugin, Path("huge.png"), out}},
        {"module without PluginMain", kRun, {QO_NO_ENTRY_MODULE, Path("rgb8.png"), out}},
        {"missing module", kRun, {Path("nope.so"), Path("rgb8.png"), out}},
        {"plug-in error",
         kRun,
         {plugin, Path("rgb8.png"), out, "--set", "SCEN=3", "--set", "RSLT=-30100"}},
        {"plug-in never ends", kRun, {plugin, Path("rgb8.png"), out, "--set", "SCEN=4"}},
        {"channel-out of a plane the plug-in never wrote",
         kRun,
         {plugin, Path("rgb8.png"), out, "--channel-out", "4", Path("m.png")}},
        {"unknown option", kUsage, {plugin, Path("rgb8.png"), out, "--bogus"}},
        {"bad depth", kUsage, {plugin, Path("rgb8.png"), out, "--depth", "12"}},
        {"depth without value", kUsage, {plugin, Path("rgb8.png"), out, "--depth"}},
        {"short key", kUsage, {plugin, Path("rgb8.png"), out, "--set", "ABC=1"}},
        {"key the plug-in does not take",
         kUsage,
         {plugin, Path("rgb8.png"), out, "--set", "BETA=0.5", "--set", "BETT=1"}},
        {"key in the wrong case", kUsage, {plugin, Path("rgb8.png"), out, "--set", "beta=0.5"}},
        {"value of the wrong type", kUsage, {plugin, Path("rgb8.png"), out, "--set", "BETA=true"}},
        {"malformed value", kUsage, {plugin, Path("rgb8.png"), out, "--set", "SHAD=1.2.3"}},
        {"value out of range",
         kUsage,
         {plugin, Path("rgb8.png"), out, "--set", "SHAD=99999999999"}},
        {"rect with three values", kUsage, {plugin, Path("rgb8.png"), out, "--rect", "1,2,3"}},
        {"rect outside the image", kUsage, {plugin, Path("rgb8.png"), out, "--rect", "0,0,8,9"}},
        {"empty rect", kUsage, {plugin, Path("rgb8.png"), out, "--rect", "2,2,2,5"}},
        {"channel-out without file", kUsage, {plugin, Path("rgb8.png"), out, "--channel-out", "4"}},
        {"channel-out plane not a number",
         kUsage,
         {plugin, Path("rgb8.png"), out, "--channel-out", "x", Path("m.png")}},
        {"channel-out plane twice",
         kUsage,
         {plugin, Path("rgb8.png"), out, "--set", "SCEN=2", "--channel-out", "4", Path("m.png"),
          "--channel-out", "4", Path("n.png")}},
        {"channel-out file twice",
         kUsage,
         {plugin, Path("rgb8.png"), out, "--channel-out", "4", Path("m.png"), "--channel-out", "5",
          Path("m.png")}},
        {"channel-out onto OUTPUT",
         kUsage,
         {plugin, Path("rgb8.png"), out, "--channel-out", "4", dir_ + "/./out.png"}},
        {"32 bits into PNG", kUsage, {plugin, Path("rgb8.png"), out, "--depth", "32"}},
        {"unknown output format", kUsage, {plugin, Path("rgb8.png"), Path("out.bmp")}},
        {"too many files", kUsage, {plugin, Path("rgb8.png"), out, Path("another.png")}},
        {"listing with files", kUsage, {plugin, "--list", out}},
    };
    for (const Case& c : cases) {
        Outcome o = RunHost(c.args);
        EXPECT_EQ(o.code, c.code) << c.what << ": " << o.err;
        EXPECT_NE(o.err.find("filter-host: "), std::string::npos) << c.what << ": " << o.err;
        EXPECT_EQ(o.err.find("usage: ") != std::string::npos, c.code == kUsage)
            << c.what << ": " << o.err;
        EXPECT_FALSE(Exists(out)) << c.what;
        EXPECT_FALSE(Exists(Path("out.bmp"))) << c.what;
        EXPECT_FALSE(Exists(Path("m.png"))) << c.what;
        EXPECT_FALSE(Exists(Path("n.png"))) << c.what;
    }
    const std::string refused =
        RunHost({plugin, Path("rgb8.png"), out, "--set", "SCEN=3", "--set", "RSLT=-30100"}).err;
    EXPECT_NE(refused.find("-30100 (the host did not deliver what the filter needs)"),
              std::string::npos)
        << refused;
    // OUTPUT cannot be made: the channel file, though it could, keeps what it held.
    Spit(Path("m.png"), "old mask");
    Outcome noFolder = RunHost({plugin, Path("rgb8.png"), Path("no/such/folder/out.png"), "--set",
                                "SCEN=2", "--channel-out", "4", Path("m.png")});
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

// A run ended by SIGINT, SIGTERM or SIGHUP while it writes removes its temporary and leaves
// the target as it was; its exit status is the signal's. The run is stopped once its
// temporary exists, so that the signal finds it writing however fast the machine is.
TEST_F(FilterHost, ASignalWhileWritingLeavesNoTemporaryAndTheTargetAlone) {
    // Rows that compress poorly, so that writing the 16-bit PNG takes a while.
    RasterImage big;
    big.width = 1500;
    big.height = 1500;
    big.channels = 3;
    big.bits = 8;
    big.samples.resize(size_t(big.width) * big.height * 3);
    uint32_t state = 12345;
    for (float& v : big.samples) {
        state = state * 1664525u + 1013904223u;
        v = float(state >> 24);
    }
    host::WriteImage(Path("big.tif"), big);
    big = RasterImage();
    for (const std::string& t : Temporaries(dir_, "out.png")) std::remove(Path(t).c_str());
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Spit(Path("out.png"), "the old photo");
        bool caught = false;
        // A run that finishes between the temporary's appearance and the stop is run again.
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            const std::string args[] = {QO_FILTER_HOST,  QO_FIXTURE_PLUGIN, Path("big.tif"),
                                        Path("out.png"), "--depth",         "16"};
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, Path("stderr.txt").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
            pid_t pid = 0;
            ASSERT_EQ(posix_spawn(&pid, QO_FILTER_HOST, &actions, nullptr, argv.data(), environ),
                      0);
            posix_spawn_file_actions_destroy(&actions);
            int status = 0;
            bool ended = false;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            const std::string mine = ".out.png." + std::to_string(pid) + "-0.tmp";
            while (!ended && std::chrono::steady_clock::now() < limit) {
                if (Exists(Path(mine))) {
                    kill(pid, SIGSTOP);
                    // Stopped with its temporary still there: it was writing.
                    if (Exists(Path(mine))) {
                        kill(pid, sig);
                        caught = true;
                    }
                    kill(pid, SIGCONT);
                    break;
                }
                ended = waitpid(pid, &status, WNOHANG) == pid;
                usleep(200);
            }
            if (!ended) {
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
            }
            if (!caught) continue;
            EXPECT_TRUE(WIFSIGNALED(status)) << sig << ": " << Slurp(Path("stderr.txt"));
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig);
            }
        }
        ASSERT_TRUE(caught) << "the run never stopped while writing";
        EXPECT_EQ(Slurp(Path("out.png")), "the old photo") << sig;
        EXPECT_TRUE(Temporaries(dir_, "out.png").empty()) << sig;
    }
}

// A temporary whose process is gone is removed by the next run of the same target; one of a
// process that still runs, and names of any other form, are left alone.
TEST_F(FilterHost, ARunRemovesTemporariesThatEndedRunsLeft) {
    const std::string dead = std::to_string(DeadPid()), live = std::to_string(getpid());
    const std::string gone = ".out.png." + dead + "-0.tmp";
    const std::string kept[] = {
        ".out.png." + live + "-0.tmp",       // its process still runs
        ".out.png." + dead + "-0.tmp.keep",  // not a temporary's name
        ".out.png." + dead + "-x.tmp",      ".out.png.x" + dead + "-0.tmp",
        ".other.png." + dead + "-0.tmp",  // other targets'
        ".my-out.png." + dead + "-0.tmp",   "out.png." + dead + "-0.tmp",
    };
    Spit(Path(gone), "left by a killed run");
    for (const std::string& k : kept) Spit(Path(k), "not to be removed");
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png")});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_FALSE(Exists(Path(gone)));
    for (const std::string& k : kept) {
        EXPECT_TRUE(Exists(Path(k))) << k;
        std::remove(Path(k).c_str());
    }
}

// The new file keeps the old one's permissions; a symbolic link keeps leading to the file it
// names, which the run replaces in its own folder.
TEST_F(FilterHost, AReplacedFileKeepsItsModeAndALinkIsWrittenThrough) {
    for (int mode : {0600, 0640, 0604, 0755}) {
        host::WriteImage(Path("out.png"), Raster(2, 2, 3, 8, Pattern8));
        chmod(Path("out.png").c_str(), mode_t(mode));
        Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png")});
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(Mode(Path("out.png")), mode);
        EXPECT_EQ(host::ReadImage(Path("out.png")).width, 9);
    }
    // The owner too, where the user may give the file away.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(Path("out.png").c_str(), 65534, 65534), 0);
        Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png")});
        ASSERT_EQ(o.code, 0) << o.err;
        struct stat st;
        ASSERT_EQ(stat(Path("out.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    mkdir(Path("real").c_str(), 0755);
    host::WriteImage(Path("real/photo.png"), Raster(2, 2, 3, 8, Pattern8));
    chmod(Path("real/photo.png").c_str(), 0640);
    std::remove(Path("link.png").c_str());
    ASSERT_EQ(symlink("real/photo.png", Path("link.png").c_str()), 0);
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("link.png")});
    ASSERT_EQ(o.code, 0) << o.err;
    struct stat st;
    ASSERT_EQ(lstat(Path("link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    EXPECT_EQ(host::ReadImage(Path("real/photo.png")).width, 9) << "the file it names is new";
    EXPECT_EQ(Mode(Path("real/photo.png")), 0640);
    EXPECT_TRUE(Temporaries(dir_, "link.png").empty());
    EXPECT_TRUE(Temporaries(Path("real"), "photo.png").empty());
    // A link to nothing is not written through.
    std::remove(Path("nothing.png").c_str());
    ASSERT_EQ(symlink("no-such-file.png", Path("nothing.png").c_str()), 0);
    o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("nothing.png")});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("symbolic link to nothing"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("no-such-file.png")));
    std::remove(Path("nothing.png").c_str());
}

// A file the user may not write is refused before the run, as a copy onto it would be. The
// superuser may write any file, so the run goes as an ordinary user where the test is root.
TEST_F(FilterHost, AReadOnlyTargetIsRefused) {
    const std::string as =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    chmod(dir_.c_str(), 0777);
    Spit(Path("locked.png"), "the old photo");
    chmod(Path("locked.png").c_str(), 0444);
    std::remove(Path("m.png").c_str());
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("locked.png")}, as);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("locked.png: cannot replace the file: Permission denied"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(Slurp(Path("locked.png")), "the old photo");
    // The same for a channel file, and OUTPUT is left unmade.
    o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png"), "--set", "SCEN=2",
                 "--channel-out", "4", Path("locked.png")},
                as);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("Permission denied"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("out.png")));
    EXPECT_EQ(Slurp(Path("locked.png")), "the old photo");
    EXPECT_TRUE(Temporaries(dir_, "locked.png").empty());
    chmod(dir_.c_str(), 0755);
}

// A person at a terminal sees each step with its time on standard error, cleared at the end;
// a log or a pipe gets none of it, and --quiet silences it with the parameters.
TEST_F(FilterHost, TheProgressLineIsOnlyForATerminal) {
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png")});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "") << "no progress line where standard error is a file";
    EXPECT_NE(o.out.find("SCEN=0\n"), std::string::npos) << o.out;
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the run a terminal";
    // script runs the command on a pseudo-terminal and copies all it shows to its output.
    for (bool quiet : {false, true}) {
        std::string cmd = std::string("'") + QO_FILTER_HOST + "' '" + QO_FIXTURE_PLUGIN + "' '" +
                          Path("rgb8.png") + "' '" + Path("out.png") + "'" + (quiet ? " -q" : "");
        Outcome t = RunCommand("script -qec \"" + cmd + "\" /dev/null");
        ASSERT_EQ(t.code, 0) << t.err;
        const std::string& shown = t.out;
        // A long name loses its middle to fit the terminal's line; its end stays.
        const size_t reading = shown.find("\rfilter-host: reading ");
        const size_t writing = shown.find("\rfilter-host: writing ");
        const size_t cleared = shown.rfind("\r\033[K");
        const size_t parameters = shown.find("SCEN=0");
        if (quiet) {
            EXPECT_EQ(reading, std::string::npos) << shown;
            EXPECT_EQ(parameters, std::string::npos) << shown;
            continue;
        }
        ASSERT_NE(reading, std::string::npos) << shown;
        EXPECT_NE(shown.find("/rgb8.png  ", reading), std::string::npos) << shown;
        EXPECT_NE(shown.find(" s\033[K", reading), std::string::npos) << "with its time";
        EXPECT_NE(shown.find("\rfilter-host: running the plug-in on 9 x 7 at 8 bits"),
                  std::string::npos)
            << shown;
        ASSERT_NE(writing, std::string::npos) << shown;
        ASSERT_NE(parameters, std::string::npos) << shown;
        // Cleared after the last step and before anything else is written.
        EXPECT_LT(writing, cleared);
        EXPECT_LT(cleared, parameters);
        EXPECT_EQ(shown.find("filter-host: ", cleared), std::string::npos) << shown;
    }
}

// Where the host can tell what would mend a failed run, its message says so.
TEST_F(FilterHost, MessagesSayHowToMendTheRun) {
    host::WriteImage(Path("gray8.png"), Raster(9, 7, 1, 8, Pattern8));
    const std::string tonal = QO_TONAL_MASK_MODULE, equalizer = QO_EQUALIZER_MODULE;
    const std::string in = Path("rgb8.png"), out = Path("out.png"), m = Path("m.png");
    std::remove(m.c_str());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        std::vector<std::string> says;
        std::string never;  // a part of the message that would mislead
    } cases[] = {
        {"equalizer on a gray document",
         {equalizer, Path("gray8.png"), out},
         1,
         {"needs an RGB document", "gray8.png is gray"},
         "does not support this document"},
        {"tonal mask without --channel-out",
         {tonal, in, out},
         1,
         {"plane 4, an extra channel", "its planes: 0-2 colour)", "--channel-out 4 FILE"},
         "does not exist"},
        {"tonal mask into plane 3",
         {tonal, in, out, "--channel-out", "3", m},
         1,
         {"writes its result to plane 4", "its planes: 0-2 colour, 3 transparency",
          "--channel-out 4 FILE"},
         "does not exist"},
        {"a plane the run never wrote",
         {equalizer, in, out, "--channel-out", "4", m},
         1,
         {"--channel-out 4: the plug-in wrote no plane 4 (this run wrote planes 0-2)"},
         ""},
        {"the same plane twice",
         {tonal, in, out, "--channel-out", "4", m, "--channel-out", "4", Path("n.png")},
         2,
         {"--channel-out 4 is given twice"},
         ""},
        {"a key the plug-in does not take",
         {tonal, in, out, "--set", "CON1=100.0"},
         2,
         {"does not take CON1 (it records TONL, SHAD, MIDT, HIGH)"},
         ""},
    };
    for (const Case& c : cases) {
        Outcome o = RunHost(c.args);
        EXPECT_EQ(o.code, c.code) << c.what << ": " << o.err;
        for (const std::string& part : c.says)
            EXPECT_NE(o.err.find(part), std::string::npos) << c.what << ": " << o.err;
        if (!c.never.empty()) {
            EXPECT_EQ(o.err.find(c.never), std::string::npos) << c.what << ": " << o.err;
        }
        EXPECT_FALSE(Exists(out)) << c.what;
        EXPECT_FALSE(Exists(m)) << c.what;
    }
    // The plane the mask goes to, asked for, saves it.
    Outcome o = RunHost({tonal, in, out, "--channel-out", "4", m, "-q"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "") << "--quiet prints no parameters";
    EXPECT_EQ(host::ReadImage(m).channels, 1);
}

// The listing gives each key of the two filters a meaning with the values it takes; a
// plug-in whose keys filter-host does not know gets no words that might not fit it.
TEST_F(FilterHost, TheListingSaysWhatEachKeyMeans) {
    struct Case {
        std::string module;
        int keys;
        std::vector<std::string> lines;  // the start of a line each
    } cases[] = {
        {QO_TONAL_MASK_MODULE,
         4,
         {"TONL  integer  1      tonal selector, recorded but not used by the mask: any integer",
          "SHAD  float    100.0  gain of the mask at black, in percent",
          "HIGH  float    100.0  gain of the mask at white, in percent"}},
        {QO_EQUALIZER_MODULE,
         23,
         {"CON1  float    100.0  amount of band 1 (the finest) in percent (100 keeps it): any "
          "finite number",
          "RAD3  float    3.0    smoothing radius (sigma) of band 3 in pixels: above 0, at most "
          "16383.75 (127.75 where EDG3 is true)",
          "THR5  float    10.0   range threshold of the edge-preserving smoothing of band 5 (the "
          "coarsest), in levels of 0..255: above 0 where EDG5 is true",
          "EDG1  boolean  false  true: band 1 (the finest) is smoothed by the edge-preserving",
          "FCTR  float    100.0  factor on the residual", "HALF  boolean  false  true: 0.5",
          "LUMI  boolean  true   true: only the luminance is equalized"}},
        {QO_FIXTURE_PLUGIN, 0, {"SCEN  integer  0\n", "BETA  float    -1.0\n"}},
    };
    for (const Case& c : cases) {
        Outcome o = RunHost({c.module, "--list"});
        ASSERT_EQ(o.code, 0) << o.err;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(o.out.rfind(line, 0) == 0 || o.out.find("\n" + line) != std::string::npos)
                << line << "\n"
                << o.out;
        if (c.keys == 0) continue;
        // Every line has its meaning.
        std::istringstream lines(o.out);
        int count = 0;
        for (std::string l; std::getline(lines, l); ++count)
            EXPECT_GT(l.size(), 30u) << c.module << ": " << l;
        EXPECT_EQ(count, c.keys) << o.out;
    }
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
    // At 32 bits every value is kept, as a float of the unit range.
    Outcome o = RunHost(
        {QO_FIXTURE_PLUGIN, Path("all16.png"), Path("all16_out32.tif"), "--depth", "32", "-q"});
    ASSERT_EQ(o.code, 0) << o.err;
    RasterImage r = host::ReadImage(Path("all16_out32.tif"));
    ASSERT_EQ(r.bits, 32);
    ASSERT_EQ(r.samples.size(), 65536u);
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(std::nearbyint(double(r.samples[size_t(v)]) * 65535.0), double(v)) << v;
    // Help says both.
    const std::string help = RunHost({"--help"}).out;
    EXPECT_NE(help.find("65536 values of a 16-bit\nfile come back as 32769"), std::string::npos)
        << help;
    EXPECT_NE(help.find("--depth 32 keeps every value"), std::string::npos) << help;
}

// No SCEN is set, so the fixture runs its default copy scenario, and any difference comes from
// reading, converting or writing. Samples are compared for exact equality, floats included.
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
                              // The values run from -0.35 (channel 0, x 0, y 5) to 1.9 (channel 2,
                              // x 10, y 0), so a clamp at either end would show up.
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
    // The rectangle is top 2, left 3, bottom 5, right 9. Scenario 1 inverts the colour planes, and
    // all seven script values are written back at Finish, which is how they reach stdout.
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
                // No upper bound on x is needed, since the right edge 9 is the image width.
                // Inside, channel 0 at x 3, y 2 goes from 97 to 158; outside, samples must come
                // back unchanged.
                bool inside = y >= 2 && y < 5 && x >= 3;
                ASSERT_EQ(r.samples[size_t((y * 9 + x) * 3 + c)], inside ? 255 - v : v)
                    << x << "," << y << " " << c;
            }

    std::remove(Path("mask.tif").c_str());
    // Scenario 2 copies plane 0 into plane 4, the first plane after the three colours and an extra
    // one, and the channel option saves that plane to its own file. The 8-bit input is processed
    // at 16 bits.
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
        // The two roundings must be repeated separately. Sample 13 becomes 1670.53, so 1671 on the
        // host scale, and then 3341.95, so 3342; scaling straight from 8 to 16 bits would give 13
        // * 257 = 3341.
        ASSERT_EQ(mask.samples[size_t(i)], float(std::nearbyint(h * 65535.0 / 32768.0))) << i;
    }
}

// One sample that would spread through every blur refuses the file, by its place; the largest
// sample taken still runs.
TEST_F(FilterHost, FloatFilesWithUnusableSamplesAreRefusedByPlace) {
    const float nan = std::numeric_limits<float>::quiet_NaN(),
                inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf, 3e38f, -262145.0f, 262144.0f, -262144.0f}) {
        RasterImage r = Raster(64, 48, 3, 32, [](int c, int x, int y) {
            return 0.2f + 0.6f * Pattern8(c, x, y) / 255.0f;
        });
        r.samples[size_t((10 * 64 + 20) * 3 + 1)] = bad;
        host::WriteImage(Path("float.tif"), r);
        std::remove(Path("out.tif").c_str());
        Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("float.tif"), Path("out.tif")});
        if (std::fabs(bad) == 262144.0f) {
            EXPECT_EQ(o.code, 0) << o.err;
            continue;
        }
        EXPECT_EQ(o.code, 1) << bad;
        EXPECT_NE(o.err.find("sample at x 20, y 10, channel 1"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("float samples must lie within -262144..262144"), std::string::npos)
            << o.err;
        EXPECT_FALSE(Exists(Path("out.tif"))) << bad;
    }
}

TEST_F(FilterHost, RunningOutOfMemorySaysWhereAndOnWhat) {
    // Nothing really runs out here: scenario 3 returns -108 from Start, and the host reports that
    // code as lack of memory, naming the step and the document size.
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png"), "--set", "SCEN=3",
                         "--set", "RSLT=-108"});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("memory ran out in the plug-in's Start step on the 9 x 7 document"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(Exists(Path("out.png")));
}

// A plug-in's own failure (-1) is named by the selector it came from and the document it ran on.
TEST_F(FilterHost, APluginFailureSaysInWhichSelectorAndOnWhatDocument) {
    host::WriteImage(Path("gray8.png"), Raster(9, 7, 1, 8, Pattern8));
    const struct {
        const char *input, *scenario, *depth, *message;
    } cases[] = {
        {"rgb8.png", "SCEN=3", "16",
         "the plug-in failed in Start (result -1) on a 9 x 7 RGB 16-bit"},
        {"rgb8.png", "SCEN=6", "8",
         "the plug-in failed in Continue (result -1) on a 9 x 7 RGB 8-bit"},
        {"gray8.png", "SCEN=3", "32",
         "the plug-in failed in Start (result -1) on a 9 x 7 gray 32-bit"},
    };
    for (const auto& c : cases) {
        const std::string out =
            std::string("out.") + (std::string(c.depth) == "32" ? "tif" : "png");
        Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path(c.input), Path(out), "--depth", c.depth,
                             "--set", c.scenario, "--set", "RSLT=-1"});
        EXPECT_EQ(o.code, 1) << c.message;
        EXPECT_NE(o.err.find(std::string(c.message) + " document"), std::string::npos) << o.err;
        EXPECT_FALSE(Exists(Path(out))) << c.message;
    }
}

// Under a limit on the address space, the host's own steps say that memory ran out and on
// what (the plug-in's step is tested above). The address sanitizer reserves more than any
// such limit.
TEST_F(FilterHost, MemoryRunningOutInTheHostSaysWhereAndOnWhat) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#else
    // 4000 x 4000 RGB at 32 bits: 200 MB as read into three planes beside the file's 50 MB
    // of rows, 330 MB as the five-plane document, so 300 MB are enough to read it and too
    // little to make the document it runs on.
    RasterImage big;
    big.width = big.height = 4000;
    big.channels = 3;
    big.bits = 8;
    big.samples.assign(size_t(4000) * 4000 * 3, 0.0f);
    for (size_t i = 0; i < big.samples.size(); i += 7) big.samples[i] = float(i % 251);
    host::WriteImage(Path("big.png"), big);
    big = RasterImage();
    std::remove(Path("m.tif").c_str());
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, Path("big.png"), Path("out.tif"), "--depth", "32",
                         "--channel-out", "4", Path("m.tif")},
                        "ulimit -v 300000; OMP_NUM_THREADS=1 MALLOC_ARENA_MAX=1 ");
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("memory ran out while"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("the 4000 x 4000 document"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(Path("out.tif"))) << o.err;
    EXPECT_FALSE(Exists(Path("m.tif"))) << o.err;
#endif
}

// An OUTPUT that cannot be replaced keeps the channel file as it was too.
TEST_F(FilterHost, AFailedOutputLeavesTheChannelFileAlone) {
    Spit(Path("mask.tif"), "old mask");
    // A folder stands where OUTPUT should go, so the file cannot take its place. On later runs
    // mkdir fails because the folder exists, which does no harm.
    mkdir(Path("folder.png").c_str(), 0755);
    // Scenario 2 fills plane 4, so the channel file has valid content to save. Only OUTPUT can
    // fail, and the old mask must survive that.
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
        // The fixture notes PARM only when it is called with the Parameters selector, so the key
        // appears in the output exactly when the dialog was asked for.
        EXPECT_EQ(o.out.find("PARM=1\n") != std::string::npos, dialog) << o.out;
        EXPECT_NE(o.out.find(dialog ? "PLAY=1\n" : "PLAY=0\n"), std::string::npos) << o.out;
    }
}

TEST_F(FilterHost, ChartOnlyWhenAskedFor) {
    Outcome o = RunHost({QO_FIXTURE_PLUGIN, "--chart", Path("out.png")});
    ASSERT_EQ(o.code, 0) << o.err;
    RasterImage r = host::ReadImage(Path("out.png"));
    EXPECT_EQ(r.width, 384);
    EXPECT_EQ(r.height, 256);
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(r.channels, 3);
}

// One file name alone may be a forgotten INPUT or a forgotten OUTPUT: it is refused as a
// usage fault, and the file named keeps what it held.
TEST_F(FilterHost, OneFileNameAloneIsRefusedAndLeftAlone) {
    const std::string photo = Slurp(Path("rgb8.png"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"one file", {QO_FIXTURE_PLUGIN, Path("rgb8.png")}},
        {"one file with options", {QO_FIXTURE_PLUGIN, Path("rgb8.png"), "--depth", "16"}},
        {"chart and INPUT", {QO_FIXTURE_PLUGIN, "--chart", Path("rgb8.png"), Path("out.png")}},
        {"chart without OUTPUT", {QO_FIXTURE_PLUGIN, "--chart"}},
        // The input is only read, whatever name the command line gives it as a target.
        {"OUTPUT is INPUT", {QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("rgb8.png")}},
        {"OUTPUT links to INPUT", {QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("link.png")}},
        {"a channel file is INPUT",
         {QO_FIXTURE_PLUGIN, Path("rgb8.png"), Path("out.png"), "--channel-out", "0",
          Path("rgb8.png")}},
    };
    std::remove(Path("link.png").c_str());
    ASSERT_EQ(::symlink(Path("rgb8.png").c_str(), Path("link.png").c_str()), 0);
    for (const Case& c : cases) {
        Outcome o = RunHost(c.args);
        EXPECT_EQ(o.code, 2) << c.what << ": " << o.err;
        EXPECT_NE(o.err.find("usage: filter-host"), std::string::npos) << c.what << ": " << o.err;
        EXPECT_EQ(Slurp(Path("rgb8.png")), photo) << c.what;
        EXPECT_FALSE(Exists(Path("out.png"))) << c.what;
    }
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
