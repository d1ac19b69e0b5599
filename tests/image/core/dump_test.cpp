// Debug dumps: dense copies, the exact text of the plane dump, reading it back, and failures.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/image/core/block_count.h"

namespace {

// Checks that image planes survive being copied to dense arrays, written as text and read back,
// and that bad files and failed writes throw. Path makes a temporary file name and remembers it;
// TearDown removes those files, then runs the base check that no pixel block was left behind. Spit
// forges dumps for the reader and Slurp fetches the raw text that Write made. A dump is the
// height, the width and a 1, then one value a line.
class DumpTest : public BlockCountTest {
protected:
    // The process id keeps test processes running side by side off each other's files. The name is
    // recorded before any file exists, so a test that fails midway is still cleaned up.
    std::string Path(const char* name) {
        std::string path = testing::TempDir() + "qo_dump_" + std::to_string(getpid()) + "_" + name;
        made_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const std::string& p : made_) std::remove(p.c_str());
        // Overriding hides the base version, so without this call the live block count would go
        // unchecked.
        BlockCountTest::TearDown();
    }

private:
    std::vector<std::string> made_;
};

// A file that cannot be opened yields an empty string, which then fails the caller's comparison.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes on return, so the text is complete on disk before a reader opens it.
void Spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST_F(DumpTest, CopyToMatlabPacksPlanesRowAfterRow) {
    QoImage image(4, 2, 3);  // step 64: 12 padding floats a row are skipped
    FillImage(image, Tag);
    // One float more than the 4 * 2 * 3 needed; the last keeps its -1 unless the copy runs over.
    // Tag(2, 3, 1) lands at (2 * 2 + 1) * 4 + 3 = 23.
    std::vector<float> out(25, -1.0f);
    image.CopyToMatlab(out.data());
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(out[(p * 2 + y) * 4 + x], Tag(p, x, y));
    EXPECT_EQ(out[24], -1.0f);

    std::vector<float> plane(9, -1.0f);
    image.Plane(2).CopyToMatlab(plane.data());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(plane[i], Tag(2, i % 4, i / 4));
    EXPECT_EQ(plane[8], -1.0f);
}

TEST_F(DumpTest, WriteProducesTheExactText) {
    const std::string half = "0.500000000000000000000000000000\n";
    QoImage image(3, 2, 3);
    // The other planes hold 9, so writing any plane but the first, or more than one, changes the
    // text.
    FillImage(image, [](int p, int, int) { return p == 0 ? 0.5f : 9.0f; });
    const std::string path = Path("half");
    image.Write(path.c_str());
    EXPECT_EQ(Slurp(path), "2\n3\n1\n" + half + half + half + half + half + half);

    QoImage special(3, 1, 1);
    *special.At(0, 0, 0) = 0.1f;
    *special.At(0, 1, 0) = -0.0f;
    *special.At(0, 2, 0) = -2.25f;
    special.Write(path.c_str());  // replaces the earlier dump
    // This dump is shorter than the one before it, so a file that was not truncated would show
    // leftover lines.
    EXPECT_EQ(Slurp(path),
              "1\n3\n1\n"
              "0.100000001490116119384765625000\n"
              "-0.000000000000000000000000000000\n"
              "-2.250000000000000000000000000000\n");
}

// Thirty decimals hold every float from about 1e-22 up exactly; smaller magnitudes are
// rounded by the format itself.
TEST_F(DumpTest, DumpRoundTripsEveryFloatTheFormatHolds) {
    const float values[] = {0.0f,         -0.0f,   0.1f,
                            -1.0f / 3.0f, 1e-20f,  -7.5e-21f,
                            123456.789f,  3.4e38f, -std::numeric_limits<float>::infinity()};
    const int count = int(sizeof values / sizeof values[0]);
    QoImage parent(count + 5, 4, 1);
    // The 42s around the view give away a read that strays outside it.
    FillImage(parent, [](int, int, int) { return 42.0f; });
    QoImage view = parent.ROI(2, 1, 3, 3);  // rows of the parent's wider step
    // The nine values fill the 3 x 3 view row by row.
    for (int i = 0; i < 9; ++i) *view.At(0, i % 3, i / 3) = values[i % count];
    const std::string path = Path("trip");
    view.Write(path.c_str());

    const int before = qo::n;
    const QoImage back(path.c_str());
    EXPECT_EQ(qo::n, before + 1);
    EXPECT_EQ(back.numPlanes, 1);
    EXPECT_EQ(back.storage, STORAGE_OWNER);
    ASSERT_EQ(back.width, 3);
    ASSERT_EQ(back.height, 3);
    // Three floats take 12 bytes, and the row is padded to 64.
    EXPECT_EQ(back.step, 64);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const float want = *view.At(0, x, y), got = *back.At(0, x, y);
            // Equality treats 0 and -0 as the same, so the sign bit is compared separately.
            EXPECT_EQ(got, want) << x << "," << y;
            EXPECT_EQ(std::signbit(got), std::signbit(want)) << x << "," << y;
        }
}

TEST_F(DumpTest, UnreadableDumpsThrowNamingTheFile) {
    // Each text is wrong in one way where possible: negative_width still has four values, and
    // zero_height has none. The huge width does not fit in 32 bits, and 65536 * 65536 is 2^32,
    // which wraps to 0 in 32-bit arithmetic.
    const struct {
        const char* name;
        const char* text;  // null: the file does not exist
    } cases[] = {
        {"missing", nullptr},
        {"empty", ""},
        {"no_third_line", "1\n2\n"},
        {"two_planes", "1\n1\n2\n0.5\n"},
        {"fractional_third_line", "1\n1\n1.5\n"},  // not 1 and a value of .5
        {"zero_height", "0\n2\n1\n"},
        {"negative_width", "2\n-2\n1\n0\n0\n0\n0\n"},
        {"huge_width", "1\n99999999999\n1\n0\n"},
        {"too_few", "2\n2\n1\n0.1\n0.2\n0.3\n"},
        {"too_many", "1\n2\n1\n0.1\n0.2\n0.3\n"},
        {"not_a_number", "1\n2\n1\n0.1\nabc\n"},
        {"absurd_size", "65536\n65536\n1\n0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(c.name);
        if (c.text) Spit(path, c.text);
        const int before = qo::n;
        try {
            QoImage image(path.c_str());
            ADD_FAILURE() << "read a " << image.width << " x " << image.height << " image";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        // Checked inside the loop so that a leaked block is reported under its own case name.
        EXPECT_EQ(qo::n, before);
    }
}

TEST_F(DumpTest, WriteFailuresThrowNamingTheFile) {
    QoImage image(2, 2, 1);
    FillImage(image, Tag);
    // The directory part of this path is never created, so opening the file fails.
    std::vector<std::string> paths = {Path("no_such_dir/dump")};
    // This device opens normally and fails on writing. A dump this small can sit in a buffer, so
    // the error may appear only on flush or close. It bypasses Path so that TearDown does not try
    // to remove it.
    if (access("/dev/full", W_OK) == 0) paths.push_back("/dev/full");  // every write fails
    for (const std::string& path : paths) {
        try {
            image.Write(path.c_str());
            ADD_FAILURE() << "wrote " << path;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
