// Gaussian filter primitives against a double-precision reference, strips against the
// whole plane, in place against out of place, and every refused call.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/primitives/ipp_filter.h"
#include "tests/platform/primitives/filter_test_plane.h"

using namespace filter_test;

namespace {

// Samples the Gaussian at whole distances from the centre tap r and divides by the sum, so the
// weights add up to 1 within double rounding. K = 3 with sigma 0.8 gives 1 and 0.458 before
// division, and taps of about 0.239, 0.522 and 0.239 after it. K must be odd for r to be the
// middle.
std::vector<double> Taps(int k, double sigma) {
    int r = (k - 1) / 2;
    std::vector<double> t(k);
    double sum = 0;
    for (int i = 0; i < k; ++i)
        sum += t[i] = std::exp(-double(i - r) * (i - r) / (2 * sigma * sigma));
    for (double& v : t) v /= sum;
    return t;
}

// Sums all K x K neighbours directly, weighting each by the product of its row and column tap.
// Sample resolves positions outside the region, so the border rule is applied independently of the
// filter under test. Sides flagged as in memory are read from the plane itself, which therefore
// needs a margin of at least r there.
template <class T>
double RefGauss(const Plane<T>& p, int x, int y, int k, double sigma, int border, double value) {
    std::vector<double> t = Taps(k, sigma);
    int r = (k - 1) / 2;
    Rule rule = RuleOf(border);
    double acc = 0;
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
            acc += t[j] * t[i] * Sample(p, x + i - r, y + j - r, rule, value);
    return acc;
}

// Spec and work buffer for the region-sized form.
struct Gauss {
    std::vector<Ipp8u> spec, buf;
    // Asks for the two sizes, allocates both blocks and then builds the spec in them. If the size
    // query refuses, its status is returned and the blocks stay as they were. A later Init may
    // move the storage, so pointers taken earlier from Spec() or buf must be fetched again.
    IppStatus Init(IppiSize roi, int k, float sigma, int border, IppDataType type) {
        int specSize = 0, bufSize = 0;
        IppStatus st = ippiFilterGaussianGetBufferSize(roi, k, type, 1, &specSize, &bufSize);
        if (st != ippStsNoErr) return st;
        EXPECT_GT(specSize, 0);
        EXPECT_GT(bufSize, 0);
        spec.assign(specSize, 0);
        buf.assign(bufSize, 0);
        return ippiFilterGaussianInit(roi, k, sigma, IppiBorderType(border), type, 1, Spec(),
                                      buf.data());
    }
    // Views the byte block as the opaque spec type. The object keeps ownership, and the pointer is
    // good only until the vector is reassigned or destroyed.
    IppFilterGaussianSpec* Spec() { return reinterpret_cast<IppFilterGaussianSpec*>(spec.data()); }
};

// The border is a plain int because it may combine a base type in the low four bits with side
// flags. 0x31, for example, replicates left and right but reads the rows above and below from
// memory.
struct Case {
    int w, h, k;
    float sigma;
    int border;
};

class GaussianReference : public ::testing::TestWithParam<Case> {};

// Taps are rounded to float and each output is about 2K float operations on values in
// [-1, 1], so the result is within a few 1e-7 of the exact value; 4e-6 leaves room for K
// up to 41 without hiding a wrong tap or a wrong border sample (those err by 1e-3 or more).
TEST_P(GaussianReference, MatchesFormulaOnEveryPath) {
    const Case c = GetParam();
    const float value = 0.375f;
    // In-memory borders read r pixels beyond the region, and the margin is one wider than that.
    // For K = 5 it is 3. FillRandom fills the margin too, so a replicating or mirroring border
    // that wrongly reads memory gets unrelated values and misses the reference.
    const int margin = (c.k - 1) / 2 + 1;
    Plane<float> src(c.w, c.h, margin);
    // The seed comes from the shape, so a failing case can be repeated: 37 x 11 gives 7 + 1147 +
    // 11 = 1165.
    FillRandom(src, 7u + c.w * 31u + c.h, -1.0, 1.0);
    IppiSize roi{c.w, c.h};
    std::vector<Plane<float>> results;
    for (const Path& path : Paths()) {
        Use(path);
        // The spec is built after the path is selected and again for each path, so set-up and
        // filtering are both exercised under the same choice.
        Gauss g;
        ASSERT_EQ(g.Init(roi, c.k, c.sigma, c.border, ipp32f), ippStsNoErr);
        Plane<float> dst(c.w, c.h);
        ASSERT_EQ(ippiFilterGaussianBorder_32f_C1R(src.at(0, 0), src.step(), dst.at(0, 0),
                                                   dst.step(), roi, value, g.Spec(), g.buf.data()),
                  ippStsNoErr);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                double e = RefGauss(src, x, y, c.k, c.sigma, c.border, value);
                ASSERT_NEAR(dst(x, y), e, 4e-6) << path.name << " at (" << x << ", " << y << ")";
            }
        results.push_back(dst);
    }
    // The paths compute the same operations in the same order.
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[i].data, results[0].data) << Paths()[i].name;
    // This Path leaves its widest field at the default avx512, so the forced choice goes back to
    // the widest code and later tests do not inherit the path the loop ended on.
    Use({"best", false});
}

// Several kernels are larger than the plane. With width 3 and K = 11, the mirror rule has to
// bounce more than once: column -5 becomes 5, then -1, then 1. The values 0x31 and 0x11 with the
// left flag mix sides read from memory with replicated ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaussianReference,
    ::testing::Values(Case{1, 1, 3, 0.8f, ippBorderRepl}, Case{1, 9, 5, 1.0f, ippBorderRepl},
                      Case{13, 1, 7, 2.0f, ippBorderMirror}, Case{37, 11, 9, 1.5f, ippBorderRepl},
                      Case{40, 7, 25, 4.0f, ippBorderMirror}, Case{3, 2, 11, 3.0f, ippBorderMirror},
                      Case{19, 23, 5, 0.7f, ippBorderConst}, Case{33, 5, 41, 6.0f, ippBorderConst},
                      Case{21, 17, 7, 1.2f, ippBorderInMem}, Case{29, 12, 5, 1.1f, 0x31},
                      Case{35, 10, 9, 2.5f, 0x11 | ippBorderInMemLeft},
                      Case{260, 12, 13, 2.2f, ippBorderRepl}));

// Seeded random shapes: widths up to 70 run every vector block and scalar tail.
std::vector<Case> RandomGaussCases() {
    std::mt19937 rng(2024);
    const int borders[] = {
        ippBorderRepl, ippBorderMirror, ippBorderConst, ippBorderInMem, 0x31, 0x11, 0x21};
    std::vector<Case> v;
    for (int i = 0; i < 16; ++i) {
        int k = 3 + 2 * int(rng() % 12);
        // The braces fix the order of evaluation from left to right, and the generator's output is
        // defined by the standard, so the same 16 shapes come up on each run. K is odd and lies
        // between 3 and 25; sigma runs from 0.3 to 5.25 in steps of 0.05.
        v.push_back({1 + int(rng() % 70), 1 + int(rng() % 20), k, 0.3f + float(rng() % 100) / 20.0f,
                     borders[rng() % 7]});
    }
    return v;
}
INSTANTIATE_TEST_SUITE_P(Random, GaussianReference, ::testing::ValuesIn(RandomGaussCases()));

// A constant plane stays exactly that constant, edges included: the weights must sum to 1
// in the arithmetic itself, not only up to the rounding of the taps.
TEST(GaussianConstant, PlaneComesBackExactly) {
    // The list runs from a kernel that is nearly a single tap to wide ones. For K = 3 and sigma
    // 0.1 the side weights are exp(-50), about 2e-22, whereas K = 25 with sigma 4 spreads the
    // weight over many taps, each with a rounding error of its own.
    const struct {
        int k;
        float sigma;
    } kernels[] = {{3, 0.1f},  {7, 0.5f},  {7, 0.7f},  {11, 1.0f},
                   {15, 1.3f}, {23, 2.2f}, {25, 4.0f}, {41, 6.0f}};
    // Most of these values have no exact binary form, so products with the taps are rounded; 255
    // is exact and checks a larger magnitude.
    const float values[] = {0.7f, 0.999f, 0.123456f, 1e-3f, 255.0f, -0.3f};
    const int w = 37, h = 11;
    for (const Path& path : Paths()) {
        Use(path);
        for (auto kn : kernels) {
            // The set-up depends on the kernel and not on the pixels, so one spec and one buffer
            // serve the six constants. The buffer is not cleared in between, so leftovers from one
            // constant must not reach the next.
            Gauss g;
            ASSERT_EQ(g.Init({w, h}, kn.k, kn.sigma, ippBorderRepl, ipp32f), ippStsNoErr);
            for (float c : values) {
                Plane<float> src(w, h), dst(w, h);
                std::fill(src.data.begin(), src.data.end(), c);
                ASSERT_EQ(
                    ippiFilterGaussianBorder_32f_C1R(src.at(0, 0), src.step(), dst.at(0, 0),
                                                     dst.step(), {w, h}, 0, g.Spec(), g.buf.data()),
                    ippStsNoErr);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(dst(x, y), c) << path.name << " K " << kn.k << " sigma "
                                                << kn.sigma << " at (" << x << ", " << y << ")";
            }
        }
    }
    Use({"best", false});
}

// 16u and 8u filter in float and round to nearest with saturation: a value may land on the
// other side of a half only through float error, so one step either way is allowed.
TEST(GaussianInteger, RoundsAndSaturates) {
    const int w = 23, h = 9, k = 7;
    const float sigma = 1.7f;
    Plane<Ipp16u> s16(w, h);
    Plane<Ipp8u> s8(w, h);
    // The upper bound is excluded from the distribution and conversion to an integer truncates, so
    // random filling does not supply the top value. That is why the block below is written by
    // hand.
    FillRandom(s16, 3, 0, 65535);
    FillRandom(s8, 4, 0, 255);
    // A saturated block checks the top of the range.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) s16(x, y) = 65535, s8(x, y) = 255;
    for (const Path& path : Paths()) {
        Use(path);
        // A spec records the data type it was built for, and the filter refuses one of another
        // type, so the two depths need separate set-ups.
        Gauss g16, g8;
        ASSERT_EQ(g16.Init({w, h}, k, sigma, ippBorderRepl, ipp16u), ippStsNoErr);
        ASSERT_EQ(g8.Init({w, h}, k, sigma, ippBorderRepl, ipp8u), ippStsNoErr);
        Plane<Ipp16u> d16(w, h);
        Plane<Ipp8u> d8(w, h);
        ASSERT_EQ(
            ippiFilterGaussianBorder_16u_C1R(s16.at(0, 0), s16.step(), d16.at(0, 0), d16.step(),
                                             {w, h}, 0, g16.Spec(), g16.buf.data()),
            ippStsNoErr);
        ASSERT_EQ(ippiFilterGaussianBorder_8u_C1R(s8.at(0, 0), s8.step(), d8.at(0, 0), d8.step(),
                                                  {w, h}, 0, g8.Spec(), g8.buf.data()),
                  ippStsNoErr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The reference is rounded as well before comparing, so the tolerance of 1.0
                // permits a neighbouring integer and nothing further away.
                double e16 = std::round(RefGauss(s16, x, y, k, sigma, ippBorderRepl, 0));
                double e8 = std::round(RefGauss(s8, x, y, k, sigma, ippBorderRepl, 0));
                ASSERT_NEAR(d16(x, y), e16, 1.0)
                    << path.name << " 16u at (" << x << ", " << y << ")";
                ASSERT_NEAR(d8(x, y), e8, 1.0) << path.name << " 8u at (" << x << ", " << y << ")";
            }
        // K = 7 reaches 3 pixels each way. From the corner, replication turns columns and rows -3
        // to 3 into 0 to 3, which lie inside the 5 x 4 saturated block. The 49 samples are thus
        // equal to the maximum, and the result must be exactly that, with no wrap to a small
        // number.
        EXPECT_EQ(d16(0, 0), 65535);
        EXPECT_EQ(d8(0, 0), 255);
    }
    Use({"best", false});
}

// src == dst must give what a separate destination gets, for every data type and for
// borders that read rows the filter has already passed (mirror at the bottom).
template <class T>
void CheckInPlace(IppDataType type, double hi, int border) {
    const int w = 31, h = 14, k = 9;
    // The margin of 5 exceeds r = 4, which the in-memory border needs. The in-place plane is a
    // full copy of this one, margin included, so both runs see the same pixels outside the region.
    Plane<T> src(w, h, 5);
    FillRandom(src, 11, 0, hi);
    Gauss g;
    ASSERT_EQ(g.Init({w, h}, k, 1.9f, border, type), ippStsNoErr);
    Plane<T> out(w, h);
    Plane<T> inplace = src;
    // The branch has to be chosen at compile time, because the pointers match only one of the
    // three functions for a given T and the other calls would not compile. The border values 0.5
    // and 7 matter only to the constant border.
    auto run = [&](const T* s, int ss, T* d, int ds) {
        if constexpr (std::is_same<T, float>::value)
            return ippiFilterGaussianBorder_32f_C1R(s, ss, d, ds, {w, h}, 0.5f, g.Spec(),
                                                    g.buf.data());
        else if constexpr (std::is_same<T, Ipp16u>::value)
            return ippiFilterGaussianBorder_16u_C1R(s, ss, d, ds, {w, h}, 7, g.Spec(),
                                                    g.buf.data());
        else
            return ippiFilterGaussianBorder_8u_C1R(s, ss, d, ds, {w, h}, 7, g.Spec(), g.buf.data());
    };
    // The separate-destination run comes first and gives the expected plane. The in-place run
    // reuses the same spec and the work buffer as the first run left it, so its result must not
    // depend on what the buffer held.
    ASSERT_EQ(run(src.at(0, 0), src.step(), out.at(0, 0), out.step()), ippStsNoErr);
    ASSERT_EQ(run(inplace.at(0, 0), inplace.step(), inplace.at(0, 0), inplace.step()), ippStsNoErr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(inplace(x, y), out(x, y))
                << "border " << border << " at (" << x << ", " << y << ")";
}

TEST(GaussianInPlace, EqualsOutOfPlace) {
    for (int border :
         {int(ippBorderRepl), int(ippBorderMirror), int(ippBorderConst), int(ippBorderInMem)}) {
        // The second argument is the upper end of the random fill, chosen to span the range of
        // each integer type; float uses 0 to 1.
        CheckInPlace<float>(ipp32f, 1.0, border);
        CheckInPlace<Ipp16u>(ipp16u, 65535, border);
        CheckInPlace<Ipp8u>(ipp8u, 255, border);
    }
}

// The strip scheme of the parallel blur: strips of S rows (the last one absorbing a
// remainder below r), flags 1 / 0x21 / 0x31 / 0x11, one spec shared by four threads, one
// buffer per thread sized for w x S. The union must equal the whole plane bit for bit.
TEST(GaussianStrips, EqualWholePlaneExactly) {
    struct StripCase {
        int w, h, k;
        float sigma;
    };
    for (const StripCase c : {StripCase{57, 61, 13, 2.4f}, StripCase{30, 100, 25, 3.0f},
                              StripCase{9, 16, 3, 0.5f}, StripCase{300, 40, 9, 1.5f}}) {
        // The source has no margin, so rows that a strip reads beyond its own edge must be rows of
        // the plane. The choice of S and of the last strip guarantees that.
        const int r = (c.k - 1) / 2;
        Plane<float> src(c.w, c.h);
        FillRandom(src, 5u + c.h, 0, 1);
        IppSizeL specSize = 0, initSize = 0;
        ASSERT_EQ(ippiFilterGaussianGetSpecSize_L(c.k, ipp32f, 1, &specSize, &initSize),
                  ippStsNoErr);
        // The set-up needs no scratch memory, so no init buffer is passed.
        ASSERT_EQ(initSize, 0);
        std::vector<Ipp8u> spec(specSize);
        auto* pSpec = reinterpret_cast<IppFilterGaussianSpec*>(spec.data());
        ASSERT_EQ(ippiFilterGaussianInit_L({c.w, c.h}, c.k, c.sigma, ippBorderRepl, ipp32f, 1,
                                           pSpec, nullptr),
                  ippStsNoErr);
        // S is at least r, so a strip that starts below the top has r real rows above it. For 61
        // rows and K = 13, r is 6 and S is max(68 / 8, 6) = 8.
        const int S = std::max((c.h + 7) / 8, r);
        struct Strip {
            int y, n, flags;
        };
        std::vector<Strip> strips;
        for (int y = 0; y < c.h;) {
            // A remainder shorter than r would leave the strip above it without enough rows to
            // read below, so it is merged into the last strip. With 61 rows, S = 8 and r = 6, the
            // strip at row 48 would leave 5 rows, so it takes 13. Its end is the end of the plane,
            // and its flags are 0x11.
            int n = (c.h - y - S < r) ? c.h - y : S;
            int flags = ippBorderRepl | (y > 0 ? ippBorderInMemTop : 0) |
                        (y + n < c.h ? ippBorderInMemBottom : 0);
            strips.push_back({y, n, flags});
            y += n;
        }
        for (const Path& path : Paths()) {
            Use(path);
            Plane<float> whole(c.w, c.h), striped(c.w, c.h);
            IppSizeL bufSize = 0;
            ASSERT_EQ(ippiFilterGaussianGetBufferSize_L({c.w, c.h}, c.k, ipp32f, ippBorderRepl, 1,
                                                        &bufSize),
                      ippStsNoErr);
            std::vector<Ipp8u> buf(bufSize);
            ASSERT_EQ(
                ippiFilterGaussian_32f_C1R_L(src.at(0, 0), src.step(), whole.at(0, 0), whole.step(),
                                             {c.w, c.h}, ippBorderRepl, nullptr, pSpec, buf.data()),
                ippStsNoErr);
            // Statuses are collected here because ASSERT_EQ returns from the function, which is
            // not allowed out of a parallel region. Each iteration writes its own element, and the
            // initial -1 makes a strip that did not run count as a failure.
            std::vector<int> status(strips.size(), -1);
#pragma omp parallel num_threads(4)
            {
                // Declared inside the region, the size and the buffer are private to each thread.
                // The buffer is sized for S rows although the last strip can have more, such as 13
                // against 8; this works because the size does not depend on the number of rows.
                IppSizeL size = 0;
                ippiFilterGaussianGetBufferSize_L({c.w, S}, c.k, ipp32f, ippBorderRepl, 1, &size);
                std::vector<Ipp8u> own(size);
#pragma omp for schedule(static)
                for (int i = 0; i < int(strips.size()); ++i) {
                    const Strip& s = strips[i];
                    // The source pointer starts at the strip's first row within the full plane, so
                    // in-memory sides reach the neighbouring strips' rows. Threads write only to
                    // their own rows of striped and leave src alone, which keeps the result
                    // independent of the order in which strips finish.
                    status[i] = ippiFilterGaussian_32f_C1R_L(
                        src.at(0, s.y), src.step(), striped.at(0, s.y), striped.step(), {c.w, s.n},
                        IppiBorderType(s.flags), nullptr, pSpec, own.data());
                }
            }
            for (size_t i = 0; i < strips.size(); ++i)
                ASSERT_EQ(status[i], ippStsNoErr) << "strip " << i;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    ASSERT_EQ(striped(x, y), whole(x, y))
                        << path.name << " at (" << x << ", " << y << ")";
        }
    }
    Use({"best", false});
}

// Only the constant border reads the border value of the 64-bit call.
TEST(GaussianStrips, BorderValueReadOnlyByTheConstantBorder) {
    // If the page could not be mapped, the helper returns null, and the second call in the loop
    // would merely repeat the first. The test stops here instead.
    ASSERT_NE(UnreadableFloat(), nullptr);
    const int w = 11, h = 9, k = 5;
    Plane<float> src(w, h, 3);
    FillRandom(src, 8, 0, 1);
    IppSizeL specSize = 0, initSize = 0, bufSize = 0;
    ASSERT_EQ(ippiFilterGaussianGetSpecSize_L(k, ipp32f, 1, &specSize, &initSize), ippStsNoErr);
    std::vector<Ipp8u> spec(specSize);
    auto* pSpec = reinterpret_cast<IppFilterGaussianSpec*>(spec.data());
    // The spec is set up with the replicating border, yet the loop passes other borders to the
    // filter. This form takes the border on each call, so one set-up serves the four of them.
    ASSERT_EQ(ippiFilterGaussianInit_L({w, h}, k, 1.2f, ippBorderRepl, ipp32f, 1, pSpec, nullptr),
              ippStsNoErr);
    ASSERT_EQ(ippiFilterGaussianGetBufferSize_L({w, h}, k, ipp32f, ippBorderRepl, 1, &bufSize),
              ippStsNoErr);
    std::vector<Ipp8u> buf(bufSize);
    for (int border : {int(ippBorderRepl), 0x31, int(ippBorderMirror), int(ippBorderInMem)}) {
        Plane<float> withNull(w, h), unreadable(w, h);
        ASSERT_EQ(ippiFilterGaussian_32f_C1R_L(src.at(0, 0), src.step(), withNull.at(0, 0),
                                               withNull.step(), {w, h}, IppiBorderType(border),
                                               nullptr, pSpec, buf.data()),
                  ippStsNoErr);
        ASSERT_EQ(ippiFilterGaussian_32f_C1R_L(src.at(0, 0), src.step(), unreadable.at(0, 0),
                                               unreadable.step(), {w, h}, IppiBorderType(border),
                                               UnreadableFloat(), pSpec, buf.data()),
                  ippStsNoErr);
        // A read of the border value would already have ended the process. Equal planes show in
        // addition that a non-null pointer does not change the result.
        EXPECT_EQ(unreadable.data, withNull.data) << "border " << border;
    }
}

// Every refusal returns its status and leaves the destination as it was.
TEST(GaussianErrors, RefusedCallsWriteNothing) {
    const int w = 8, h = 6;
    Plane<float> src(w, h), dst(w, h);
    FillRandom(src, 1, 0, 1);
    FillRandom(dst, 2, 5, 6);
    // The destination was filled with 5 to 6 and the source with 0 to 1, so filtered output could
    // not be mistaken for the earlier contents.
    const std::vector<float> before = dst.data;
    Gauss g;
    ASSERT_EQ(g.Init({w, h}, 5, 1.0f, ippBorderRepl, ipp32f), ippStsNoErr);
    auto* spec = g.Spec();
    Ipp8u* buf = g.buf.data();
    const float* s = src.at(0, 0);
    float* d = dst.at(0, 0);
    const int ss = src.step(), ds = dst.step();
    // A zeroed block of the same size as the real spec stands for memory that was never set up.
    // The pointer is valid, so the refusal has to come from the contents.
    std::vector<Ipp8u> blank(g.spec.size(), 0);
    auto* blankSpec = reinterpret_cast<IppFilterGaussianSpec*>(blank.data());
    // The calls run while the array is being initialised, so the single comparison after the table
    // covers each of them. Steps are wrong in one way at a time: 4 * w - 4 = 28 is short by one
    // float but aligned, while ss + 2 = 46 is long enough but no multiple of 4.
    const StatusCase errs[] = {
        {"null src", ippiFilterGaussianBorder_32f_C1R(nullptr, ss, d, ds, {w, h}, 0, spec, buf),
         ippStsNullPtrErr},
        {"null dst", ippiFilterGaussianBorder_32f_C1R(s, ss, nullptr, ds, {w, h}, 0, spec, buf),
         ippStsNullPtrErr},
        {"null spec", ippiFilterGaussianBorder_32f_C1R(s, ss, d, ds, {w, h}, 0, nullptr, buf),
         ippStsNullPtrErr},
        {"null buffer", ippiFilterGaussianBorder_32f_C1R(s, ss, d, ds, {w, h}, 0, spec, nullptr),
         ippStsNullPtrErr},
        {"zero width", ippiFilterGaussianBorder_32f_C1R(s, ss, d, ds, {0, h}, 0, spec, buf),
         ippStsSizeErr},
        {"negative height", ippiFilterGaussianBorder_32f_C1R(s, ss, d, ds, {w, -1}, 0, spec, buf),
         ippStsSizeErr},
        {"wider than spec",
         ippiFilterGaussianBorder_32f_C1R(s, ss, d, ds, {w + 1, h}, 0, spec, buf), ippStsSizeErr},
        {"zero step", ippiFilterGaussianBorder_32f_C1R(s, 0, d, ds, {w, h}, 0, spec, buf),
         ippStsStepErr},
        {"short step", ippiFilterGaussianBorder_32f_C1R(s, ss, d, 4 * w - 4, {w, h}, 0, spec, buf),
         ippStsStepErr},
        {"odd step", ippiFilterGaussianBorder_32f_C1R(s, ss + 2, d, ds, {w, h}, 0, spec, buf),
         ippStsNotEvenStepErr},
        {"uninitialised spec",
         ippiFilterGaussianBorder_32f_C1R(s, ss, d, ds, {w, h}, 0, blankSpec, buf),
         ippStsBadArgErr},
        {"spec of other type",
         ippiFilterGaussianBorder_16u_C1R(reinterpret_cast<const Ipp16u*>(s), ss,
                                          reinterpret_cast<Ipp16u*>(d), ds, {w, h}, 0, spec, buf),
         ippStsDataTypeErr},
        {"L bad border",
         ippiFilterGaussian_32f_C1R_L(s, ss, d, ds, {w, h}, IppiBorderType(ippBorderWrap), nullptr,
                                      spec, buf),
         ippStsBorderErr},
        {"L flags without base",
         ippiFilterGaussian_32f_C1R_L(s, ss, d, ds, {w, h}, IppiBorderType(0x30), nullptr, spec,
                                      buf),
         ippStsBorderErr},
        {"L const without value",
         ippiFilterGaussian_32f_C1R_L(s, ss, d, ds, {w, h}, ippBorderConst, nullptr, spec, buf),
         ippStsNullPtrErr},
        {"L odd step",
         ippiFilterGaussian_32f_C1R_L(s, ss, d, ds + 1, {w, h}, ippBorderRepl, nullptr, spec, buf),
         ippStsNotEvenStepErr},
    };
    ExpectStatuses(errs);
    EXPECT_EQ(dst.data, before);
}

TEST(GaussianErrors, SetupRefusals) {
    int a = 0, b = 0;
    IppSizeL la = 0, lb = 0;
    // Both blocks are real memory, so in rows that do not pass null on purpose the refusal must
    // come from the argument being spoiled.
    std::vector<Ipp8u> spec(4096), buf(64);
    auto* ps = reinterpret_cast<IppFilterGaussianSpec*>(spec.data());
    // Each row spoils one argument and leaves the rest valid, so the status identifies the check
    // that fired. NaN has its own row because comparisons with it are false: a test for sigma <= 0
    // would let it through, whereas one that requires sigma > 0 does not.
    const StatusCase errs[] = {
        {"size null", ippiFilterGaussianGetBufferSize({4, 4}, 5, ipp32f, 1, nullptr, &b),
         ippStsNullPtrErr},
        {"size zero roi", ippiFilterGaussianGetBufferSize({0, 4}, 5, ipp32f, 1, &a, &b),
         ippStsSizeErr},
        {"size K = 1", ippiFilterGaussianGetBufferSize({4, 4}, 1, ipp32f, 1, &a, &b),
         ippStsBadArgErr},
        {"size K even", ippiFilterGaussianGetBufferSize({4, 4}, 4, ipp32f, 1, &a, &b),
         ippStsBadArgErr},
        {"size type", ippiFilterGaussianGetBufferSize({4, 4}, 5, ipp16s, 1, &a, &b),
         ippStsDataTypeErr},
        {"size channels", ippiFilterGaussianGetBufferSize({4, 4}, 5, ipp32f, 3, &a, &b),
         ippStsChannelErr},
        {"init sigma 0",
         ippiFilterGaussianInit({4, 4}, 5, 0.0f, ippBorderRepl, ipp32f, 1, ps, buf.data()),
         ippStsBadArgErr},
        {"init sigma NaN",
         ippiFilterGaussianInit({4, 4}, 5, NAN, ippBorderRepl, ipp32f, 1, ps, buf.data()),
         ippStsBadArgErr},
        {"init K even",
         ippiFilterGaussianInit({4, 4}, 6, 1.0f, ippBorderRepl, ipp32f, 1, ps, buf.data()),
         ippStsBadArgErr},
        {"init border",
         ippiFilterGaussianInit({4, 4}, 5, 1.0f, IppiBorderType(9), ipp32f, 1, ps, buf.data()),
         ippStsBorderErr},
        {"init type",
         ippiFilterGaussianInit({4, 4}, 5, 1.0f, ippBorderRepl, ipp64f, 1, ps, buf.data()),
         ippStsDataTypeErr},
        {"init channels",
         ippiFilterGaussianInit({4, 4}, 5, 1.0f, ippBorderRepl, ipp32f, 0, ps, buf.data()),
         ippStsChannelErr},
        {"init null spec",
         ippiFilterGaussianInit({4, 4}, 5, 1.0f, ippBorderRepl, ipp32f, 1, nullptr, buf.data()),
         ippStsNullPtrErr},
        {"L spec K = 1", ippiFilterGaussianGetSpecSize_L(1, ipp32f, 1, &la, &lb), ippStsBadArgErr},
        {"L spec channels", ippiFilterGaussianGetSpecSize_L(5, ipp32f, 2, &la, &lb),
         ippStsChannelErr},
        {"L buffer roi",
         ippiFilterGaussianGetBufferSize_L({4, 0}, 5, ipp32f, ippBorderRepl, 1, &la),
         ippStsSizeErr},
        {"L buffer border",
         ippiFilterGaussianGetBufferSize_L({4, 4}, 5, ipp32f, IppiBorderType(2), 1, &la),
         ippStsBorderErr},
        {"L init sigma",
         ippiFilterGaussianInit_L({4, 4}, 5, -1.0f, ippBorderRepl, ipp32f, 1, ps, buf.data()),
         ippStsBadArgErr},
        {"L init null set-up block",
         ippiFilterGaussianInit_L({4, 4}, 5, 1.0f, ippBorderRepl, ipp32f, 1, nullptr, buf.data()),
         ippStsNullPtrErr},
    };
    ExpectStatuses(errs);
}

// A refused set-up in a block that held a valid set-up (a block the allocator hands
// out again) must not leave that set-up in force: the filter refuses and writes nothing.
TEST(GaussianErrors, RefusedInitLeavesNoUsableSpec) {
    const int w = 8, h = 5;
    Plane<float> src(w, h), dst(w, h);
    FillRandom(src, 3, 0, 1);
    FillRandom(dst, 4, 5, 6);
    const std::vector<float> before = dst.data;
    Gauss g;
    ASSERT_EQ(g.Init({w, h}, 5, 1.0f, ippBorderRepl, ipp32f), ippStsNoErr);
    // The same block that Init has just filled is passed again with sigma 0. The filter call after
    // it must return the status that a spec never set up gets, even though its other arguments are
    // valid.
    EXPECT_EQ(
        ippiFilterGaussianInit({w, h}, 5, 0.0f, ippBorderRepl, ipp32f, 1, g.Spec(), g.buf.data()),
        ippStsBadArgErr);
    EXPECT_EQ(ippiFilterGaussianBorder_32f_C1R(src.at(0, 0), src.step(), dst.at(0, 0), dst.step(),
                                               {w, h}, 0, g.Spec(), g.buf.data()),
              ippStsBadArgErr);
    // Init clears the block and builds a valid spec again, so the second half also starts from a
    // usable set-up. It repeats the check through the 64-bit calls, this time with a refused
    // channel count.
    ASSERT_EQ(g.Init({w, h}, 5, 1.0f, ippBorderRepl, ipp32f), ippStsNoErr);
    EXPECT_EQ(
        ippiFilterGaussianInit_L({w, h}, 5, 1.0f, ippBorderRepl, ipp32f, 2, g.Spec(), g.buf.data()),
        ippStsChannelErr);
    EXPECT_EQ(ippiFilterGaussian_32f_C1R_L(src.at(0, 0), src.step(), dst.at(0, 0), dst.step(),
                                           {w, h}, ippBorderRepl, nullptr, g.Spec(), g.buf.data()),
              ippStsBadArgErr);
    EXPECT_EQ(dst.data, before);
}

// The work buffer depends on the width and the kernel only.
TEST(GaussianSizes, BufferIndependentOfRows) {
    // Both queries use width 100 and K = 9 and differ only in rows, 10 against 100000. The strip
    // test relies on this equality when it runs a longer last strip with a buffer sized for S
    // rows.
    IppSizeL a = 0, b = 0;
    ASSERT_EQ(ippiFilterGaussianGetBufferSize_L({100, 10}, 9, ipp32f, ippBorderRepl, 1, &a),
              ippStsNoErr);
    ASSERT_EQ(ippiFilterGaussianGetBufferSize_L({100, 100000}, 9, ipp32f, ippBorderRepl, 1, &b),
              ippStsNoErr);
    EXPECT_EQ(a, b);
    // Byte counts past 64 bits are refused, not wrapped to a small size.
    EXPECT_EQ(
        ippiFilterGaussianGetBufferSize_L({IppSizeL(1) << 61, 1}, 3, ipp32f, ippBorderRepl, 1, &a),
        ippStsSizeErr);
    // The 32-bit form reports sizes through int. The kernel size 0xFFFFFFFF is odd and above 1, so
    // it passes those rules and must be refused for the size it leads to; held in a signed 32-bit
    // variable it would turn into -1.
    int spec = 0, buf = 0;
    EXPECT_EQ(ippiFilterGaussianGetBufferSize({INT_MAX, 1}, 0xFFFFFFFFu, ipp32f, 1, &spec, &buf),
              ippStsSizeErr);
}

}  // namespace
