// Bilateral filters: bordered bands, weights, vector and one-at-a-time paths, refusals, threads.
#include "plugin/frequency_equalizer/bilateral.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr unsigned char kStd = 0;
constexpr unsigned char kTrp = 2;
constexpr unsigned char kRepl = 1;
constexpr unsigned char kMirror = 2;

std::vector<float> RandomPlane(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> p(count);
    for (float& v : p) v = u(rng);
    return p;
}

// Bordered index by reflecting again and again until it lands inside, written from the edge
// rules: replicate clamps; mirrored columns and the bottom repeat the edge pixel, the top
// does not.
long RefColumn(long x, long w, unsigned char border) {
    if (border == kRepl) return x < 0 ? 0 : (x >= w ? w - 1 : x);
    while (x < 0 || x >= w) x = x < 0 ? -x - 1 : 2 * w - 1 - x;
    return x;
}

long RefRow(long y, long h, unsigned char border) {
    if (border == kRepl) return y < 0 ? 0 : (y >= h ? h - 1 : y);
    while (y < 0 || y >= h) y = y < 0 ? -y : 2 * h - 1 - y;
    return y;
}

struct Case {
    unsigned h, w, s, k;
    float sigmaS, sigmaR;
    unsigned char border;
};

// Schraudolph's e^a lies within [2^-δ, 1.0615 · 2^-δ] · e^a, δ = 486411 / 2^23 (the bias
// below 127 · 2^23); the single-precision exponent adds a few 1e-5 more. So every weight is
// off by a factor 1 + ε with |ε| ≤ 0.04.
constexpr double kWeightError = 0.04;

// Gaussian bilateral in double precision with the exact exponential. *bound receives the
// largest deviation the weight error allows: ε/(1 − ε) times the weighted mean of |q − out|.
double RefStd(const std::vector<float>& src, const Case& c, long x, long y, double* bound) {
    const long k = c.k;
    auto at = [&](long xx, long yy) {
        return double(src[RefRow(yy, c.h, c.border) * c.s + RefColumn(xx, c.w, c.border)]);
    };
    const double centre = at(x, y);
    const double ss = c.sigmaS, sr = c.sigmaR;
    double sw = 0, swq = 0;
    for (long dy = -k; dy <= k; ++dy)
        for (long dx = -k; dx <= k; ++dx) {
            const double q = at(x + dx, y + dy);
            const double wgt = std::exp(-(dx * dx + dy * dy) / (2 * ss * ss) -
                                        (q - centre) * (q - centre) / (2 * sr * sr));
            sw += wgt;
            swq += wgt * q;
        }
    const double out = swq / sw;
    double dev = 0;
    for (long dy = -k; dy <= k; ++dy)
        for (long dx = -k; dx <= k; ++dx) {
            const double q = at(x + dx, y + dy);
            dev += std::exp(-(dx * dx + dy * dy) / (2 * ss * ss) -
                            (q - centre) * (q - centre) / (2 * sr * sr)) *
                   std::fabs(q - out);
        }
    *bound = kWeightError / (1 - kWeightError) * dev / sw;
    return out;
}

// Trapezoid filter in double precision: flat 1.5σr up to 0.5σr, down to 0 at 2σr.
double RefTrp(const std::vector<float>& src, const Case& c, long x, long y) {
    const long k = c.k;
    auto at = [&](long xx, long yy) {
        return double(src[RefRow(yy, c.h, c.border) * c.w + RefColumn(xx, c.w, c.border)]);
    };
    const double centre = at(x, y);
    const double sr = c.sigmaR;
    double sw = 0, swq = 0;
    for (long dy = -k; dy <= k; ++dy)
        for (long dx = -k; dx <= k; ++dx) {
            const double q = at(x + dx, y + dy);
            const double wgt = std::max(0.0, std::min(1.5 * sr, 2 * sr - std::fabs(q - centre)));
            sw += wgt;
            swq += wgt * q;
        }
    return swq / sw;
}

// The whole bordered plane in one band.
BorderedBand WholePlane(const float* src, unsigned h, unsigned w, std::size_t pitch, unsigned k,
                        unsigned char border) {
    BorderedBand b(h + 2 * k, w, k);
    b.Fill(src, h, pitch, border, 0, h + 2 * k);
    return b;
}

TEST(BorderedBand, RowsAndColumnsFollowTheEdgeRule) {
    // Pixel (x, y) holds 10·y + x, so each bordered value names its source pixel.
    struct Expect {
        unsigned h, w, k;
        unsigned char border;
        std::vector<int> rows, cols;  // source row and column of each bordered row and column
    };
    const Expect table[] = {
        {5, 3, 2, kRepl, {0, 0, 0, 1, 2, 3, 4, 4, 4}, {0, 0, 0, 1, 2, 2, 2}},
        {5, 3, 2, kMirror, {2, 1, 0, 1, 2, 3, 4, 4, 3}, {1, 0, 0, 1, 2, 2, 1}},
        // Windows wider than the plane fold back and forth inside it.
        {2, 2, 3, kMirror, {0, 1, 1, 0, 1, 1, 0, 1}, {1, 1, 0, 0, 1, 1, 0, 0}},
        {1, 1, 3, kMirror, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
        {3, 1, 2, kRepl, {0, 0, 0, 1, 2, 2, 2}, {0, 0, 0, 0, 0}},
    };
    for (const Expect& e : table) {
        const std::size_t pitch = e.w + 3;  // a gap after each source row that must not leak in
        std::vector<float> src(e.h * pitch, -1.0f);
        for (unsigned y = 0; y < e.h; ++y)
            for (unsigned x = 0; x < e.w; ++x) src[y * pitch + x] = float(10 * y + x);
        const unsigned rows = e.h + 2 * e.k;
        ASSERT_EQ(e.rows.size(), rows);
        // Every run of rows a band can hold, from every first row: the filters fill their
        // bands a few rows at a time from anywhere in the plane.
        for (unsigned first = 0; first < rows; ++first) {
            BorderedBand b(rows - first, e.w, e.k);
            ASSERT_EQ(b.Pitch(), e.w + 2 * e.k);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.Row(0)) % 128, 0u);
            b.Fill(src.data(), e.h, pitch, e.border, first, rows - first);
            for (std::size_t r = first; r < rows; ++r)
                for (std::size_t c = 0; c < e.cols.size(); ++c)
                    EXPECT_EQ(b.Row(r - first)[c], float(10 * e.rows[r] + e.cols[c]))
                        << "h " << e.h << " w " << e.w << " k " << e.k << " border "
                        << int(e.border) << " from row " << first << " at bordered (" << c << ", "
                        << r << ")";
        }
    }
}

TEST(BorderedBand, SizeLimits) {
    EXPECT_TRUE(BorderedBand::Fits(1, 65535, 0));
    EXPECT_FALSE(BorderedBand::Fits(1, 65534, 1));
    EXPECT_TRUE(BorderedBand::Fits(32768, 1, 0));
    EXPECT_FALSE(BorderedBand::Fits(32769, 1, 0));
    EXPECT_TRUE(BorderedBand::Fits(100, 100, 16000));
    EXPECT_FALSE(BorderedBand::Fits(100, 100, 32718));
    // (w + 2k) × (h + 2k) must stay below 2^31 floats: 46339² does, 46341² does not.
    EXPECT_TRUE(BorderedBand::Fits(1, 1, 23169));
    EXPECT_FALSE(BorderedBand::Fits(1, 1, 23170));
    EXPECT_FALSE(BorderedBand::Fits(1, 1, 0xFFFFFFFFu));
}

// Sizes that cross every vector remainder, windows larger than the plane, both borders.
TEST(Bilateral, StdMatchesExactExponentialWithinWeightError) {
    std::vector<Case> cases;
    for (unsigned w = 1; w <= 9; ++w)
        for (unsigned k : {0u, 1u, 3u})
            for (unsigned char border : {kRepl, kMirror})
                cases.push_back({w % 4 + 2, w, w + 3, k, 1.5f, 0.2f, border});
    cases.push_back({17, 21, 32, 4, 2.0f, 0.1f, kRepl});
    cases.push_back({5, 13, 16, 6, 3.0f, 0.5f, kMirror});
    cases.push_back({2, 3, 3, 5, 1.0f, 0.05f, kMirror});

    for (const Case& c : cases) {
        const std::vector<float> src = RandomPlane(c.h * c.s, c.h * 131 + c.w * 7 + c.k);
        std::vector<float> dst(src.size(), -7.0f);
        BilateralFilterQo(dst.data(), const_cast<float*>(src.data()), c.h, c.w, c.s, c.k, c.sigmaS,
                          c.sigmaR, kStd, c.border);
        for (unsigned y = 0; y < c.h; ++y) {
            for (unsigned x = 0; x < c.w; ++x) {
                double bound;
                const double want = RefStd(src, c, x, y, &bound);
                // 2e-5: single-precision sums of at most 169 terms of values in 0..1.
                ASSERT_NEAR(dst[y * c.s + x], want, bound + 2e-5)
                    << "w " << c.w << " h " << c.h << " k " << c.k << " border " << int(c.border)
                    << " at (" << x << ", " << y << ")";
            }
            for (unsigned x = c.w; x < c.s; ++x)
                ASSERT_EQ(dst[y * c.s + x], -7.0f)
                    << "row gap written at (" << x << ", " << y << ")";
        }
    }
}

TEST(Bilateral, TrpMatchesTrapezoidWeights) {
    std::vector<Case> cases;
    for (unsigned w = 1; w <= 9; ++w)
        for (unsigned k : {0u, 2u})
            for (unsigned char border : {kRepl, kMirror})
                cases.push_back({w % 3 + 2, w, w, k, 0.0f, 0.15f, border});
    cases.push_back({11, 19, 19, 3, 0.0f, 0.3f, kMirror});

    for (const Case& c : cases) {
        const std::vector<float> src = RandomPlane(c.h * c.w, c.w * 17 + c.k);
        std::vector<float> dst(src.size());
        BilateralFilterQo(dst.data(), const_cast<float*>(src.data()), c.h, c.w, c.w, c.k, c.sigmaS,
                          c.sigmaR, kTrp, c.border);
        for (unsigned y = 0; y < c.h; ++y)
            for (unsigned x = 0; x < c.w; ++x)
                // Weights are formed in single precision (about 1e-7 off each); 5e-6 covers
                // that and the single-precision sums.
                ASSERT_NEAR(dst[y * c.w + x], RefTrp(src, c, x, y), 5e-6)
                    << "w " << c.w << " k " << c.k << " border " << int(c.border) << " at (" << x
                    << ", " << y << ")";
    }
}

// One row [q0, c, q2, q2]: q0 within 0.5σr of c weighs the full 1.5σr, q2 at σr weighs σr, at
// 2σr it weighs nothing. With h = 1 the three window rows are copies, which cancels out.
TEST(Bilateral, TrpWeightRegimes) {
    // Binary fractions, so every difference and weight is exact: q0 sits right at 0.5σr.
    const float sr = 0.125f, c = 0.5f, q0 = 0.5625f;
    struct Row {
        float q2;
        double want;
    };
    const Row rows[] = {
        {c + sr, (1.5 * q0 + 1.5 * c + 1.0 * (c + sr)) / 4.0},
        {c + 2 * sr, (q0 + c) / 2.0},
        {c + 5 * sr, (q0 + c) / 2.0},
    };
    for (const Row& r : rows)
        for (unsigned w : {3u, 4u}) {  // pixel 1 on the one-at-a-time path, then in a group of four
            std::vector<float> src = {q0, c, r.q2, r.q2};
            std::vector<float> dst(4, 0.0f);
            BilateralFilterQo(dst.data(), src.data(), 1, w, w, 1, 0.0f, sr, kTrp, kRepl);
            // Exact weights; only the sums and the division round.
            EXPECT_NEAR(dst[1], r.want, 2e-7) << "q2 " << r.q2 << " width " << w;
        }
}

// The centre of a 3 × 3 block of d around a 0: σr = 1 makes the exponent −d²/2. Below −87 the
// neighbours drop out and the centre keeps its value exactly; just above they weigh e^a.
TEST(Bilateral, StdExponentFloor) {
    struct Row {
        double a;  // the range exponent of the eight neighbours
        bool counted;
    };
    const Row rows[] = {{-87.1, false}, {-86.9, true}, {-120.0, false}};
    for (const Row& r : rows)
        for (unsigned w : {3u, 5u}) {
            const float d = float(std::sqrt(-2.0 * r.a));
            std::vector<float> src(3 * w, d);
            src[w + 1] = 0.0f;
            std::vector<float> dst(src.size());
            // σs 1e4 makes the spatial term about −1e-8, nothing next to the range term.
            BilateralFilterQo(dst.data(), src.data(), 3, w, w, 1, 1e4f, 1.0f, kStd, kRepl);
            const float got = dst[w + 1];
            if (!r.counted) {
                EXPECT_EQ(got, 0.0f) << "a " << r.a << " width " << w;
                continue;
            }
            const double e = std::exp(-d * double(d) / 2.0);
            const double want = 8 * e * d / (1 + 8 * e);
            // Neighbour and centre weights each carry the approximation's error, so the
            // ratio can be off by a few percent.
            EXPECT_GT(got, 0.0f) << "width " << w;
            EXPECT_NEAR(got / want, 1.0, 0.06) << "width " << w << " got " << got;
        }
}

// k = 0 keeps each pixel; a constant plane stays constant; both up to rounding.
TEST(Bilateral, IdentityCases) {
    struct Row {
        unsigned char mode;
        unsigned k;
        bool constant;
    };
    const Row rows[] = {{kStd, 0, false}, {kTrp, 0, false}, {kStd, 4, true}, {kTrp, 4, true}};
    const unsigned h = 6, w = 11;
    for (const Row& r : rows)
        for (unsigned char border : {kRepl, kMirror}) {
            std::vector<float> src = RandomPlane(h * w, 5);
            if (r.constant) std::fill(src.begin(), src.end(), 0.3721f);
            std::vector<float> dst(src.size());
            BilateralFilterQo(dst.data(), src.data(), h, w, w, r.k, 2.0f, 0.1f, r.mode, border);
            for (std::size_t i = 0; i < src.size(); ++i)
                // k = 0: (ω·q)/ω, two roundings; constant: 81 roundings in each of two sums.
                ASSERT_NEAR(dst[i], src[i], (r.constant ? 1e-5f : 2.5e-7f) * src[i])
                    << "mode " << int(r.mode) << " k " << r.k << " at " << i;
        }
}

TEST(Bilateral, InPlaceEqualsSeparateDestination) {
    const unsigned h = 13, w = 18, s = 20;
    for (unsigned char mode : {kStd, kTrp})
        for (unsigned char border : {kRepl, kMirror}) {
            const unsigned pitch = mode == kStd ? s : w;
            std::vector<float> src = RandomPlane(h * pitch, 9);
            std::vector<float> apart(src.size(), 0.0f);
            BilateralFilterQo(apart.data(), src.data(), h, w, s, 3, 1.5f, 0.2f, mode, border);
            std::vector<float> inPlace = src;
            BilateralFilterQo(inPlace.data(), inPlace.data(), h, w, s, 3, 1.5f, 0.2f, mode, border);
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x)
                    ASSERT_EQ(inPlace[y * pitch + x], apart[y * pitch + x])
                        << "mode " << int(mode) << " at (" << x << ", " << y << ")";
        }
}

// A destination one row below its source in the same buffer, filtered or copied through: every
// row comes from the source as it was.
TEST(Bilateral, OverlappingDestinationReadsTheSourceAsItWas) {
    // Tall enough for several passes of the bands, each reading rows above its own.
    const unsigned h = 29, w = 9, s = 12;
    for (unsigned char mode : {kStd, kTrp})
        for (float sigmaR : {0.2f, 0.0f}) {
            const unsigned pitch = mode == kStd ? s : w;
            const std::vector<float> before = RandomPlane((h + 1) * pitch, 12);
            std::vector<float> apart(h * pitch, 0.0f);
            std::vector<float> shared = before;
            BilateralFilterQo(apart.data(), shared.data(), h, w, s, 2, 1.5f, sigmaR, mode, kRepl);
            BilateralFilterQo(shared.data() + pitch, shared.data(), h, w, s, 2, 1.5f, sigmaR, mode,
                              kRepl);
            for (unsigned y = 0; y < h; ++y)
                for (unsigned x = 0; x < w; ++x)
                    ASSERT_EQ(shared[(y + 1) * pitch + x], apart[y * pitch + x])
                        << "mode " << int(mode) << " sigmaR " << sigmaR << " at (" << x << ", " << y
                        << ")";
        }
}

TEST(Bilateral, TrpRowsLieAtWidthPitchWhateverTheStride) {
    const unsigned h = 4, w = 6, s = 10;
    std::vector<float> src = RandomPlane(h * s, 3);
    std::vector<float> viaStride(h * s, -3.0f), direct(h * s, -3.0f);
    BilateralFilterQo(viaStride.data(), src.data(), h, w, s, 2, 0.0f, 0.2f, kTrp, kRepl);
    Bilateral_trp(direct.data(), src.data(), h, w, 2, 0.0f, 0.2f, kRepl);
    EXPECT_EQ(viaStride, direct);
    for (std::size_t i = h * w; i < viaStride.size(); ++i)
        ASSERT_EQ(viaStride[i], -3.0f) << "written past h × w at " << i;
}

// A level of the equalizer lies at its full image's pitch: a stride beyond 16 bits only
// addresses the rows, and the result is that of the same rows packed.
TEST(Bilateral, AStrideBeyondSixteenBitsServes) {
    const unsigned h = 3, w = 9, s = 70001;
    std::vector<float> packed = RandomPlane(h * w, 4), wide(std::size_t(h) * s, 0.25f);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) wide[std::size_t(y) * s + x] = packed[y * w + x];
    std::vector<float> fromPacked(h * w, -1.0f), fromWide(std::size_t(h) * s, -1.0f);
    BilateralFilterQo(fromPacked.data(), packed.data(), h, w, w, 2, 1.0f, 0.1f, kStd, kRepl);
    BilateralFilterQo(fromWide.data(), wide.data(), h, w, s, 2, 1.0f, 0.1f, kStd, kRepl);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            ASSERT_EQ(fromWide[std::size_t(y) * s + x], fromPacked[y * w + x]) << x << "," << y;
    EXPECT_EQ(fromWide[w], -1.0f) << "written past the width";
}

// Refused calls leave the destination as it was and read nothing beyond the given plane.
TEST(Bilateral, RefusedCallsWriteNothing) {
    struct Row {
        const char* why;
        unsigned h, w, s, k;
        unsigned char mode, border;
    };
    const Row rows[] = {
        {"mode 1", 4, 4, 4, 1, 1, kRepl},
        {"mode 3", 4, 4, 4, 1, 3, kRepl},
        {"mode 255", 4, 4, 4, 1, 255, kMirror},
        {"border 0", 4, 4, 4, 1, kStd, 0},
        {"border 3", 4, 4, 4, 1, kTrp, 3},
        {"stride below width", 4, 4, 3, 1, kStd, kRepl},
        {"stride below width, trapezoid", 4, 4, 3, 1, kTrp, kRepl},
        {"no rows", 0, 4, 4, 1, kStd, kRepl},
        {"no columns", 4, 0, 4, 1, kTrp, kRepl},
        {"window wider than the bordering serves", 4, 4, 4, 32766, kStd, kRepl},
        {"window too large in all", 4, 4, 4, 23169, kTrp, kMirror},
    };
    for (const Row& r : rows) {
        std::vector<float> src = RandomPlane(16, 1);
        std::vector<float> dst(16, -5.0f);
        BilateralFilterQo(dst.data(), src.data(), r.h, r.w, r.s, r.k, 2.0f, 0.1f, r.mode, r.border);
        EXPECT_EQ(dst, std::vector<float>(16, -5.0f)) << r.why;
    }
}

// Sigmas without defined weights copy the plane through instead of dividing into garbage.
TEST(Bilateral, DegenerateSigmasCopyTheSource) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        unsigned char mode;
        float sigmaS, sigmaR;
    };
    const Row rows[] = {
        {kStd, 0.0f, 0.1f},   {kStd, 2.0f, 0.0f},  {kStd, -1.0f, 0.1f},  {kStd, 2.0f, -0.1f},
        {kStd, nan, 0.1f},    {kStd, 2.0f, nan},   {kStd, inf, 0.1f},    {kStd, 2.0f, 1e-30f},
        {kStd, 1e-30f, 0.1f}, {kTrp, 0.0f, 0.0f},  {kTrp, 0.0f, -0.2f},  {kTrp, 0.0f, nan},
        {kTrp, 0.0f, inf},    {kTrp, 0.0f, 3e38f}, {kTrp, 0.0f, 1e-44f}, {kTrp, 0.0f, 5e-39f},
    };
    const unsigned h = 5, w = 7, s = 9;
    for (const Row& r : rows) {
        const unsigned pitch = r.mode == kStd ? s : w;
        std::vector<float> src = RandomPlane(h * s, 2);
        std::vector<float> dst(h * s, -1.0f);
        BilateralFilterQo(dst.data(), src.data(), h, w, s, 2, r.sigmaS, r.sigmaR, r.mode, kMirror);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                ASSERT_EQ(dst[y * pitch + x], src[y * pitch + x])
                    << "mode " << int(r.mode) << " sigmas " << r.sigmaS << ", " << r.sigmaR
                    << " at (" << x << ", " << y << ")";
    }
}

// Groups of four round the weight exponent, single pixels truncate it: the same window through
// either path may differ by one unit of a weight, no more.
TEST(Bilateral, VectorAndSinglePixelPathsAgree) {
    const unsigned h = 3, w = 24, k = 3;
    const std::vector<float> src = RandomPlane(h * w, 4);
    const BorderedBand b = WholePlane(src.data(), h, w, w, k, kRepl);
    const int n = 2 * k + 1;
    std::vector<float> spatial(n * n);
    for (int dy = -int(k); dy <= int(k); ++dy)
        for (int dx = -int(k); dx <= int(k); ++dx)
            spatial[(dy + k) * n + dx + k] = -float(dx * dx + dy * dy) / 8.0f;
    std::vector<float> grouped(w), single(w);
    BilateralStdRow(grouped.data(), b.Row(1), b.Pitch(), k, spatial.data(), -12.5f, w, 4);
    for (unsigned x = 0; x < w; ++x)
        BilateralStdRow(single.data() + x, b.Row(1) + x, b.Pitch(), k, spatial.data(), -12.5f, 1,
                        4);
    for (unsigned x = 0; x < w; ++x)
        // A weight's last bit is a relative 1.2e-7, which moves the mean of values in 0..1 by
        // less than that; the sums then round differently by a few ulp.
        ASSERT_NEAR(grouped[x], single[x], 5e-7f) << "x " << x;
}

// The weight from its definition: the float whose bits are N(a × 12102203) + 1064866805, N
// rounding to nearest (ties to even) or truncating. The float product is formed exactly in
// double and rounded once, as a single-precision multiplication rounds.
float SchraudolphWeight(float a, bool nearest) {
    const float product = float(double(a) * 12102203.0);
    const double n = nearest ? std::nearbyint(product) : std::trunc(product);
    const int32_t bits = int32_t(n) + 1064866805;
    float w;
    std::memcpy(&w, &bits, sizeof w);
    return w;
}

// Only two window entries weigh anything: the centre (value 0, exponent 0) and the one below
// it (value 1, exponent −0.25, whose product with the scale ends in .75). Each pixel then
// gives ω1 / (ω0 + ω1) exactly, ω1 rounded in the groups and truncated in the tail.
TEST(Bilateral, GroupsRoundTheExponentTheTailTruncatesIt) {
    const int k = 1, n = 3, w = 17;
    const std::size_t pitch = w + 2 * k;
    std::vector<float> win(3 * pitch, 0.0f);
    std::fill(win.begin() + 2 * pitch, win.end(), 1.0f);
    std::vector<float> spatial(n * n, -100.0f);
    spatial[1 * n + 1] = 0.0f;
    spatial[2 * n + 1] = -0.25f;

    const float w0 = SchraudolphWeight(0.0f, true);
    const float rounded = SchraudolphWeight(-0.25f, true) / (w0 + SchraudolphWeight(-0.25f, true));
    const float truncated =
        SchraudolphWeight(-0.25f, false) / (w0 + SchraudolphWeight(-0.25f, false));
    ASSERT_NE(rounded, truncated);
    for (int lanes : {4, BilateralWidestLanes()}) {
        std::vector<float> out(w, -1.0f);
        // c_r = 0 leaves the exponent to the spatial table.
        BilateralStdRow(out.data(), win.data(), pitch, k, spatial.data(), 0.0f, w, lanes);
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(out[x], x < 16 ? rounded : truncated)
                << "x " << x << ", " << lanes << " lanes";
    }
}

TEST(Bilateral, WideLanesEqualFourLanes) {
    if (BilateralWidestLanes() == 4) GTEST_SKIP() << "processor without AVX2";
    // 45 pixels: with sixteen lanes, two groups of 16, one of 8, one of 4 and a single pixel.
    const unsigned h = 2, w = 45, k = 4;
    const std::vector<float> src = RandomPlane(h * w, 6);
    const BorderedBand b = WholePlane(src.data(), h, w, w, k, kMirror);
    const int n = 2 * k + 1;
    std::vector<float> spatial(n * n);
    for (int i = 0; i < n * n; ++i) spatial[i] = -0.01f * float(i % 17);
    std::vector<float> four(w), wide(w);
    for (int lanes = 8; lanes <= BilateralWidestLanes(); lanes *= 2) {
        BilateralStdRow(four.data(), b.Row(0), b.Pitch(), k, spatial.data(), -20.0f, w, 4);
        BilateralStdRow(wide.data(), b.Row(0), b.Pitch(), k, spatial.data(), -20.0f, w, lanes);
        EXPECT_EQ(0, std::memcmp(four.data(), wide.data(), w * sizeof(float))) << lanes << " lanes";
        BilateralTrpRow(four.data(), b.Row(1), b.Pitch(), k, 0.4f, 0.3f, w, 4);
        BilateralTrpRow(wide.data(), b.Row(1), b.Pitch(), k, 0.4f, 0.3f, w, lanes);
        EXPECT_EQ(0, std::memcmp(four.data(), wide.data(), w * sizeof(float))) << lanes << " lanes";
    }
}

TEST(Bilateral, OneThreadEqualsTheDefaultTeam) {
    // Enough rows for a team of many threads, each filling its band again and again; the last
    // pass is a short one.
    const unsigned h = 203, w = 37, s = 48;
    const std::vector<float> src = RandomPlane(h * s, 8);
    for (unsigned char mode : {kStd, kTrp})
        for (unsigned char border : {kRepl, kMirror}) {
            std::vector<float> team(src.size()), one(src.size());
            BilateralFilterQo(team.data(), const_cast<float*>(src.data()), h, w, s, 3, 2.0f, 0.1f,
                              mode, border);
            const int before = omp_get_max_threads();
            omp_set_num_threads(1);
            BilateralFilterQo(one.data(), const_cast<float*>(src.data()), h, w, s, 3, 2.0f, 0.1f,
                              mode, border);
            omp_set_num_threads(before);
            EXPECT_EQ(0, std::memcmp(team.data(), one.data(), team.size() * sizeof(float)))
                << "mode " << int(mode) << " border " << int(border);
        }
}

}  // namespace
