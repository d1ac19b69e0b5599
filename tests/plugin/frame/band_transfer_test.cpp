// The band-parallel transfer: the band and block scheme, Pre and Post against the pixel
// bridge and the formulas, the colour twist and blend of Post, and failures carried out of
// the parallel region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "plugin/frame/band_transfer.h"
#include "tests/host/host_samples.h"

namespace {

// TearDown runs after the test body has returned and its local images are destroyed, so a non-zero
// qo::n means a block outlived its owner. An image kept as a fixture member would still be alive
// at that point and would fail the check.
class LiveBlocks : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(qo::n, 0) << "pixel blocks left alive"; }
};

// step counts bytes, hence the division by 4 to get a stride in floats. Nothing checks the
// coordinates.
float& Px(QoImage& im, int p, int x, int y) { return im.planes[p][y * (im.step / 4) + x]; }

// ---------------------------------------------------------------------------------------------
// Band scheme, seen through DoMP.

struct Visits {
    // Blocks of different bands may be recorded at the same time, so Record holds this lock while
    // it touches blocks and dstMatches.
    std::mutex lock;
    const QoImage* src = nullptr;
    const QoImage* dst = nullptr;
    // A vector rather than a set, so that a block visited twice stays visible as a size larger
    // than that of the set built from it.
    std::vector<std::pair<int, int>> blocks;  // (first row, rows) of each src block
    bool dstMatches = true;
    // Rows start at 0, so -1 matches none and Record never throws.
    int throwAtRow = -1;
};

// Works only because a block points into the memory of the whole image and shares its stride: a
// block starting three strides in gives 3.
int RowOf(const QoImage& whole, const QoImage& block) {
    return int((block.planes[0] - whole.planes[0]) / (whole.step / 4));
}

// The block is noted before the throw, so the block that fails still appears in the list, and the
// throw comes after the lock's scope has closed.
void Record(QoImage& s, QoImage& d, void* ctx) {
    Visits* v = static_cast<Visits*>(ctx);
    const int row = RowOf(*v->src, s);
    {
        std::lock_guard<std::mutex> g(v->lock);
        v->blocks.emplace_back(row, s.height);
        if (RowOf(*v->dst, d) != row || d.height != s.height || d.width != s.width)
            v->dstMatches = false;
    }
    // The row in the message lets the test tell that the exception leaving DoMP is the one raised
    // here.
    if (row == v->throwAtRow) throw std::runtime_error("block at row " + std::to_string(row));
}

// The blocks the scheme should give, from integer arithmetic.
std::set<std::pair<int, int>> ExpectedBlocks(int height) {
    const int bands = height < 200 ? 1 : 4;
    // Rounds up, so the last band is the short one: 201 rows give 204 / 4 = 51, and the fourth
    // band gets 201 - 153 = 48.
    const int rows = (height + bands - 1) / bands;
    std::set<std::pair<int, int>> out;
    for (int b = 0; b < bands; ++b) {
        const int top = b * rows, bandRows = b == bands - 1 ? height - top : rows;
        // Blocks are counted from the top of their own band, so none crosses a band border; 51
        // rows end with a one-row block at row 50 and the next band starts afresh at 51.
        for (int r = 0; r < bandRows; r += 10) out.emplace(top + r, std::min(10, bandRows - r));
    }
    return out;
}

using BandTransfer = LiveBlocks;

TEST_F(BandTransfer, BandTableAndBlocks) {
    EXPECT_EQ(BandsFor(199).bands, 1);
    EXPECT_EQ(BandsFor(199).bandRows, 199);
    EXPECT_EQ(BandsFor(200).bands, 4);
    EXPECT_EQ(BandsFor(200).bandRows, 50);
    EXPECT_EQ(BandsFor(201).bandRows, 51);  // and the last band 48 rows
    EXPECT_EQ(BlocksFor(51), 6);
    EXPECT_EQ(BlocksFor(50), 5);
    // Heights on both sides of the 10-row block and of the 200-row threshold, plus 437, whose
    // bands are 110, 110, 110 and 107 rows.
    for (int height : {1, 9, 10, 11, 51, 199, 200, 201, 437}) {
        // The plane counts differ on purpose: the scheme has to pair blocks by rows and width
        // alone.
        QoImage src(5, height, 2), dst(5, height, 1);
        Visits v;
        v.src = &src;
        v.dst = &dst;
        DoMP(src, dst, Record, &v);
        const std::set<std::pair<int, int>> got(v.blocks.begin(), v.blocks.end());
        EXPECT_EQ(v.blocks.size(), got.size()) << "a block visited twice, height " << height;
        EXPECT_EQ(got, ExpectedBlocks(height)) << "height " << height;
        EXPECT_TRUE(v.dstMatches);
    }
    // A band of 51 rows: five blocks of 10 and one of 1.
    const auto blocks = ExpectedBlocks(201);
    EXPECT_EQ(blocks.count({50, 1}), 1u);
    // The last band starts at row 153, and its fifth block has 48 - 40 = 8 rows left.
    EXPECT_EQ(blocks.count({153 + 40, 8}), 1u);
}

TEST_F(BandTransfer, DoMPCarriesTheExceptionOutAfterEveryBandStopped) {
    // Four bands of 100 rows: the band that throws ends at that block, the others finish.
    QoImage src(3, 400, 1), dst(3, 400, 1);
    // The first block of a band twice, one in the middle, and the very last block, after which
    // nothing is left to skip.
    for (int row : {0, 100, 250, 390}) {
        Visits v;
        v.src = &src;
        v.dst = &dst;
        v.throwAtRow = row;
        try {
            DoMP(src, dst, Record, &v);
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "block at row " + std::to_string(row));
        }
        std::set<std::pair<int, int>> want;
        // Keeps every row of the other bands and, in the throwing one, the rows up to and
        // including the throw. For 250 the rows 260 to 290 are missing, which leaves 36 of 40
        // blocks.
        for (int r = 0; r < 400; r += 10)
            if (r / 100 != row / 100 || r <= row) want.emplace(r, 10);
        EXPECT_EQ((std::set<std::pair<int, int>>(v.blocks.begin(), v.blocks.end())), want)
            << "thrown at row " << row;
        EXPECT_EQ(v.blocks.size(), want.size());
    }
}

// ---------------------------------------------------------------------------------------------
// Pre and Post against the bridge.

// Interleaved host rows of `planes` samples at a depth code, with `pad` bytes after each row.
struct HostRows {
    HostRows(int width, int height, int planes, int depth, int pad)
        : width(width), height(height), planes(planes), depth(depth) {
        // Depth codes 0, 1 and 2 mean 1, 2 and 4 bytes per sample, which matches the 8 << depth
        // bits passed to host_samples.
        sample = depth == 0 ? 1 : depth == 1 ? 2 : 4;
        rowBytes = width * planes * sample + pad;
        // Zero filled, padding included, so a later test can see whether a row's padding was
        // written to.
        bytes.assign(size_t(rowBytes) * height, 0);
    }
    // The sample index within a row is x * planes + p: with 3 planes of 2 bytes, plane 1 of pixel
    // 2 lies (2 * 3 + 1) * 2 = 14 bytes into the row.
    double Get(int p, int x, int y) const {
        return host_samples::Load(&bytes[size_t(y) * rowBytes + size_t((x * planes + p) * sample)],
                                  8 << depth);
    }
    void Set(int p, int x, int y, double v) {
        host_samples::Store(&bytes[size_t(y) * rowBytes + size_t((x * planes + p) * sample)],
                            8 << depth, v);
    }
    // Plane p alone, as the bridge takes it.
    HostRows Plane(int p) const {
        HostRows one(width, height, 1, depth, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) one.Set(0, x, y, Get(p, x, y));
        return one;
    }
    // Input and output both point at this object's own bytes, so the result is valid only while
    // the HostRows lives and its vector is not resized.
    PS_Database Db() {
        PS_Database db;
        db.inData = db.outData = bytes.data();
        db.inRowBytes = db.outRowBytes = rowBytes;
        db.planes = planes;
        db.width = width;
        db.height = height;
        db.depth = depth;
        return db;
    }
    int width, height, planes, depth, sample = 1, rowBytes = 0;
    std::vector<uint8_t> bytes;
};

HostRows RandomRows(int width, int height, int planes, int depth, unsigned seed) {
    // Three samples of padding make rowBytes differ from the packed width, so code that ignores
    // the row stride reads wrong samples.
    HostRows h(width, height, planes, depth, 3 * (depth == 0 ? 1 : depth == 1 ? 2 : 4));
    std::mt19937 rng(seed);
    // 16-bit levels stop at 32768, the level that stands for 1.0.
    std::uniform_int_distribution<int> level(0, depth == 0 ? 255 : 32768);
    std::uniform_real_distribution<float> real(-0.5f, 1.5f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < planes; ++p) h.Set(p, x, y, depth == 2 ? real(rng) : level(rng));
    return h;
}

struct RoundTrip {
    int depth, planes;
};

class PrePost : public LiveBlocks, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(PrePost, MatchTheBridgeAndGiveTheHostDataBack) {
    const RoundTrip c = GetParam();
    // 201 rows split into four bands with an uneven last one, and the odd width is no multiple of
    // 4 or 8.
    const int w = 13, h = 201;
    HostRows in = RandomRows(w, h, c.planes, c.depth, unsigned(17 * c.depth + c.planes));
    QoImage image(w, h, c.planes);
    PS_Database db = in.Db();
    // std::move is only a cast here: the test reads image afterwards, so it depends on Pre filling
    // the caller's object in place.
    Pre(std::move(image), false, db);
    for (int p = 0; p < c.planes; ++p) {
        HostRows one = in.Plane(p);
        QoImage bridge(w, h, 1);
        PS_Database bdb = one.Db();
        ConvertFromPs(bridge.Plane(0), bdb);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float got = Px(image, p, x, y), want = Px(bridge, 0, x, y);
                // 8-bit: v * (1/255) against v / 255, one rounding apart.
                if (c.depth == 0)
                    ASSERT_NEAR(got, want, 1.2e-7) << p << " " << x << "," << y;
                else
                    ASSERT_EQ(got, want) << "plane " << p << " at " << x << "," << y;
            }
    }
    HostRows out(w, h, c.planes, c.depth, 3 * in.sample);
    QoImage source(w, h, c.planes);
    source = image;
    PS_Database odb = out.Db();
    // With factor 1 and neither twist nor blend, Post is left with the depth conversion alone, so
    // the host samples must come back exactly.
    Post(std::move(image), std::move(source), 1.0f, false, odb, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < c.planes; ++p)
                ASSERT_EQ(out.Get(p, x, y), in.Get(p, x, y)) << p << " " << x << "," << y;
    // Row padding is left alone.
    for (int y = 0; y < h; ++y)
        for (int b = w * c.planes * in.sample; b < out.rowBytes; ++b)
            ASSERT_EQ(out.bytes[size_t(y) * out.rowBytes + b], 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, PrePost,
                         ::testing::Values(RoundTrip{0, 1}, RoundTrip{0, 3}, RoundTrip{1, 1},
                                           RoundTrip{1, 3}, RoundTrip{2, 1}, RoundTrip{2, 3}));

TEST_F(BandTransfer, PostRoundsOnePlaneToNearestAndThreePlanesTowardZero) {
    const int w = 9, h = 23;
    for (int planes : {1, 3}) {
        for (int depth : {0, 1}) {
            QoImage r(w, h, planes), s(w, h, planes);
            for (int p = 0; p < planes; ++p)
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        // Halves, quarters and values past both ends of the range.
                        Px(r, p, x, y) = float(x + 9 * y + 50 * p) / 180.0f - 0.1f +
                                         (depth == 1 ? 0.5f / 32768 : 0.0f);
            s = r;
            QoImage copy(w, h, planes);
            // Post may change both images it is given, so the expected values are worked out from
            // this third one.
            copy = r;
            HostRows out(w, h, planes, depth, 0);
            PS_Database db = out.Db();
            Post(std::move(r), std::move(s), 1.0f, false, db, false);
            for (int p = 0; p < planes; ++p) {
                // 8-bit output has no rounding mode: it is the bridge's, plane by plane.
                HostRows bridge(w, h, 1, depth, 0);
                PS_Database bdb = bridge.Db();
                ConvertToPs(copy.Plane(p), bdb);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const double v = Px(copy, p, x, y);
                        double want;
                        if (depth == 0) {
                            want = bridge.Get(0, x, y);
                        } else {
                            // Multiplying by a power of two only moves the exponent, so the cast
                            // back to float loses nothing.
                            const double scaled = double(float(v * 32768.0));
                            // Input x = 1, y = 2 on plane 0 scales to about 182.54, which gives
                            // 183 for one plane and 182 for three. nearbyint follows the current
                            // rounding mode, by default nearest with ties to even.
                            want = planes == 1 ? std::nearbyint(scaled) : std::trunc(scaled);
                            // The upper limit is 65535 and not 32768, so values above 1.0 keep
                            // their excess: 1.6 comes out near 52429.
                            want = std::min(65535.0, std::max(0.0, want));
                        }
                        ASSERT_EQ(out.Get(p, x, y), want)
                            << "planes " << planes << " depth " << depth << " v " << v;
                    }
            }
        }
    }
}

TEST_F(BandTransfer, PostTurnsYuvIntoRgbAndBlendsWithTheSource) {
    const int w = 11, h = 205;
    std::mt19937 rng(5);
    // Reaches past 0 and 1 so that the clamp before the blend has something to cut.
    std::uniform_real_distribution<float> real(-0.5f, 1.5f);
    QoImage yuv(w, h, 3), src(w, h, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Px(yuv, p, x, y) = real(rng);
                Px(src, p, x, y) = real(rng);
            }
    // Each row makes one output plane: the weights of the three input planes, then a constant.
    const double m[3][4] = {
        {1.0, -0.0009, 1.4017, 0.0}, {1.0, -0.3437, -0.7142, 0.0}, {1.0, 1.7722, 0.001, 0.0}};
    struct Case {
        bool yuv, blend;
        float factor;
    } cases[] = {{true, false, 1.0f}, {false, true, 0.25f}, {true, true, 0.25f},
                 {false, true, 1.0f}, {false, true, 1.5f},  {false, false, 0.25f}};
    // The cases with factor 1.0 and 1.5 ask for a blend that must not happen, and the last one has
    // a factor that must be ignored because blend is off.
    for (const Case& c : cases) {
        QoImage r(w, h, 3), s(w, h, 3), r0(w, h, 3), s0(w, h, 3);
        r = yuv;
        s = src;
        r0 = yuv;
        s0 = src;
        // Float output, since integer samples would hide values outside the range and small
        // errors.
        HostRows out(w, h, 3, 2, 8);
        PS_Database db = out.Db();
        Post(std::move(r), std::move(s), c.factor, c.yuv, db, c.blend);
        const bool mixes = c.blend && c.factor < 1.0f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    double v = Px(r0, k, x, y);
                    if (c.yuv)
                        v = m[k][0] * Px(r0, 0, x, y) + m[k][1] * Px(r0, 1, x, y) +
                            m[k][2] * Px(r0, 2, x, y) + m[k][3];
                    const double share = double(1.0f - c.factor) * Px(s0, k, x, y);
                    // Only the result is clamped, before scaling; the source share and the sum are
                    // not. With v = 1.2, factor 0.25 and source 1.4 this gives 0.25 + 1.05 = 1.3.
                    if (mixes) v = std::min(1.0, std::max(0.0, v)) * c.factor + share;
                    // Single-precision sums of terms up to about 2.
                    ASSERT_NEAR(out.Get(k, x, y), v, 2e-6)
                        << "yuv " << c.yuv << " blend " << c.blend << " factor " << c.factor;
                    // The source takes its share in place only when the blend happens.
                    ASSERT_NEAR(Px(s, k, x, y), mixes ? share : Px(s0, k, x, y), 1e-7);
                }
    }
}

// One row so wide that a band's 10-row float temporary would pass 2^31 bytes: the image
// (0.2 GB) can be had, its temporaries cannot.
constexpr int kWide = 53687092;

TEST_F(BandTransfer, TemporariesThatCannotBeHadThrowAfterTheRegion) {
    // Ten rows of kWide floats take 2147483680 bytes, 32 more than 2^31; one column fewer would
    // stay below it.
    QoImage image(kWide, 1, 1);
    // Marks at both ends of the row show afterwards that the failed Pre left the image as it was.
    Px(image, 0, 0, 0) = 7.0f;
    Px(image, 0, kWide - 1, 0) = 9.0f;
    // Zeroed memory, so that any output written by the failing Post would show up in the checks on
    // out.
    void* host = std::calloc(size_t(kWide), 4);
    ASSERT_NE(host, nullptr);
    PS_Database db;
    db.inData = db.outData = host;
    db.inRowBytes = db.outRowBytes = kWide * 4;
    db.planes = 1;
    db.depth = 2;
    EXPECT_THROW(Pre(std::move(image), false, db), NO_MEMORY_ERROR);
    EXPECT_EQ(Px(image, 0, 0, 0), 7.0f);
    EXPECT_EQ(Px(image, 0, kWide - 1, 0), 9.0f);
    QoImage source(kWide, 1, 1);
    // Uses the same image again, which relies on the failed Pre not having taken its pixels.
    EXPECT_THROW(Post(std::move(image), std::move(source), 1.0f, false, db, false),
                 NO_MEMORY_ERROR);
    const float* out = static_cast<const float*>(host);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[kWide - 1], 0.0f);
    // The checks since the allocation are EXPECT forms, which do not leave the function, so this
    // line is reached even when one fails.
    std::free(host);
}

}  // namespace
