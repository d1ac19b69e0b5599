// A signal that comes while a failed commit of several files puts their old files back. This
// program has a rename of its own, which lets the signal come at that very step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "host/image_io.h"
#include "host/staged_file.h"

namespace {

// While armed, the first rename after one that failed raises SIGTERM before it goes on.
volatile sig_atomic_t gArmed = 0, gFailed = 0;

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    if (gArmed && gFailed) {
        gArmed = 0;
        std::raise(SIGTERM);
    }
    const int r = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (gArmed && r != 0) gFailed = 1;
    return r;
}

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first file is in place and the second one's rename fails; the signal comes as the first
// old file goes back, and every target must still end as it was, with nothing beside it.
TEST(StagedFileSignalDeathTest, ASignalWhileACommitIsUndoneLeavesEveryTargetAsItWas) {
    // Forked where it stands, so that the child works in the folder made here: no thread has
    // been started yet.
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string tmpl = (fs::temp_directory_path() / "staged_signal_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    WriteBytes(dir / "a.png", "old a");
    WriteBytes(dir / "b.tif", "old b");
    auto commitAndFail = [&] {
        host::RemoveTemporariesOnSignals();
        host::RasterImage img;
        img.width = 3;
        img.height = 2;
        img.channels = 1;
        img.samples = {1, 2, 3, 4, 5, 6};
        host::StagedImageFile a((dir / "a.png").string(), img), b((dir / "b.tif").string(), img);
        // b's temporary vanishing makes its rename fail after a's has been done.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(".b.tif.", 0) == 0) fs::remove(e.path());
        gArmed = 1;
        try {
            host::StagedImageFile::CommitTogether({&a, &b});
        } catch (const host::ImageFileError&) {
        }
        std::exit(0);  // the signal never came
    };
    EXPECT_EXIT(commitAndFail(), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(ReadBytes(dir / "a.png"), "old a");
    EXPECT_EQ(ReadBytes(dir / "b.tif"), "old b");
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.png", "b.tif"}));
    fs::remove_all(dir);
}

}  // namespace
