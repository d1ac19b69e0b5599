// The Vec4f and Vec4i operations whose lane order, rounding or NaN behaviour the kernels rely on.
#include "platform/simd/vec4f.h"
#include "tests/platform/simd/float_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace float_bits;

TEST(Vec4f, LoadsAndStoresKeepLaneOrder) {
    alignas(16) float buf[12];
    for (int i = 0; i < 12; ++i) buf[i] = float(i) + 0.5f;
    // Unaligned forms at every offset within a 16-byte block.
    for (int off = 0; off < 4; ++off) {
        const Vec4f v = Vec4f::load(buf + off);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v.lane(i), buf[off + i]) << "offset " << off << " lane " << i;
        alignas(16) float out[8] = {};
        v.store(out + off);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[off + i], buf[off + i]) << "offset " << off;
    }
    alignas(16) float out[4];
    Vec4f::load_a(buf + 4).store_a(out);
    EXPECT_EQ(std::memcmp(out, buf + 4, sizeof out), 0);
    // The four-argument constructor fills lane 0 first, like memory order.
    const Vec4f c(1.0f, 2.0f, 3.0f, 4.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.lane(i), float(i + 1));
    EXPECT_EQ(Vec4f(7.25f).lane(3), 7.25f);
}

TEST(Vec4f, ProductAndSumAreRoundedSeparately) {
    // a * a = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11 (tie to even), so the sum below is 0;
    // a fused multiply-add would give 2^-24. The extended-precision pow relies on this.
    const float a = 1.0f + std::ldexp(1.0f, -12);
    const float c = -(1.0f + std::ldexp(1.0f, -11));
    EXPECT_EQ((Vec4f(a) * Vec4f(a) + Vec4f(c)).lane(0), 0.0f);
}

TEST(Vec4f, IntegerConversionRoundsTiesToEvenOrTruncates) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        float x;
        int32_t nearest, truncated;
    };
    const Case cases[] = {
        {0.5f, 0, 0},
        {1.5f, 2, 1},
        {2.5f, 2, 2},
        {3.5f, 4, 3},
        {-0.5f, 0, 0},
        {-1.5f, -2, -1},
        {-2.5f, -2, -2},
        {2.4999998f, 2, 2},
        {3.7f, 4, 3},
        {-3.7f, -4, -3},
        {-0.0f, 0, 0},
        {8388609.0f, 8388609, 8388609},
        {2147483520.0f, 2147483520, 2147483520},
        {-2147483648.0f, kMin, kMin},
        {2147483648.0f, kMin, kMin},
        {-3e9f, kMin, kMin},
        {kNaN, kMin, kMin},
        {kInf, kMin, kMin},
    };
    for (const Case& c : cases) {
        const Vec4f v(c.x, 0.25f, -7.0f, c.x);
        EXPECT_EQ(roundi(v).lane(0), c.nearest) << "x = " << c.x;
        EXPECT_EQ(truncatei(v).lane(3), c.truncated) << "x = " << c.x;
        EXPECT_EQ(roundi(v).lane(2), -7);
    }
    // Back to float rounds to nearest even as well: 2^24 + 1 is not a float.
    EXPECT_EQ(to_float(Vec4i(16777217, -16777219, 5, -5)).lane(0), 16777216.0f);
    EXPECT_EQ(to_float(Vec4i(16777217, -16777219, 5, -5)).lane(1), -16777220.0f);
    EXPECT_EQ(to_float(Vec4i(16777217, -16777219, 5, -5)).lane(3), -5.0f);
}

TEST(Vec4f, ComparisonMasksAndSelect) {
    const float as[] = {1.0f, 2.0f, kNaN, -0.0f, -kInf, 3.0f};
    const float bs[] = {2.0f, 2.0f, 1.0f, 0.0f, 1.0f, kNaN};
    for (int i = 0; i < 6; ++i) {
        const Vec4f a(as[i]), b(bs[i]);
        const struct {
            const char* name;
            Vec4f mask;
            bool expected;
        } rows[] = {
            {"<", a < b, as[i] < bs[i]},    {"<=", a <= b, as[i] <= bs[i]},
            {">", a > b, as[i] > bs[i]},    {">=", a >= b, as[i] >= bs[i]},
            {"==", a == b, as[i] == bs[i]}, {"!=", a != b, as[i] != bs[i]},
        };
        for (const auto& r : rows) {
            // A mask lane is all ones or all zeros, which select and the bitwise forms need.
            EXPECT_EQ(bits_of(r.mask.lane(1)), r.expected ? 0xFFFFFFFFu : 0u)
                << as[i] << " " << r.name << " " << bs[i];
            EXPECT_EQ(horizontal_or(r.mask), r.expected) << as[i] << " " << r.name << " " << bs[i];
        }
    }
    const Vec4f x(1.0f, 5.0f, -2.0f, kNaN), y(4.0f, 3.0f, -2.0f, 0.0f);
    const Vec4f picked = select(x < y, Vec4f(10.0f), Vec4f(20.0f));
    const float expected[] = {10.0f, 20.0f, 20.0f, 20.0f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(picked.lane(i), expected[i]) << "lane " << i;
    // Masks combine lane by lane.
    const Vec4f in_range = (x >= Vec4f(0.0f)) & (x <= Vec4f(2.0f));
    EXPECT_EQ(bits_of(in_range.lane(0)), 0xFFFFFFFFu);
    EXPECT_EQ(bits_of(in_range.lane(1)), 0u);
    EXPECT_EQ(bits_of(andnot(x < y, Vec4f(1.0f)).lane(1)), bits_of(1.0f));
    EXPECT_EQ(bits_of(andnot(x < y, Vec4f(1.0f)).lane(0)), 0u);
    EXPECT_FALSE(horizontal_or(x > Vec4f(100.0f)));
}

// min and max return their second operand when either is NaN (and for equal zeros), so the
// argument order decides whether a clamp passes NaN on or replaces it.
TEST(Vec4f, MinMaxOperandOrderDecidesNaN) {
    EXPECT_EQ(min(Vec4f(kNaN), Vec4f(1.0f)).lane(0), 1.0f);
    EXPECT_TRUE(std::isnan(min(Vec4f(1.0f), Vec4f(kNaN)).lane(0)));
    EXPECT_EQ(max(Vec4f(kNaN), Vec4f(0.0f)).lane(0), 0.0f);
    EXPECT_TRUE(std::isnan(max(Vec4f(0.0f), Vec4f(kNaN)).lane(0)));
    EXPECT_EQ(bits_of(min(Vec4f(-0.0f), Vec4f(0.0f)).lane(0)), bits_of(0.0f));
    EXPECT_EQ(bits_of(max(Vec4f(0.0f), Vec4f(-0.0f)).lane(0)), bits_of(-0.0f));
    // clamp to [0, 1] written as min then max sends NaN to 1.
    EXPECT_EQ(max(min(Vec4f(kNaN), Vec4f(1.0f)), Vec4f(0.0f)).lane(2), 1.0f);
    const Vec4f a(1.0f, -3.0f, 2.0f, -kInf), b(0.5f, -1.0f, 2.0f, 7.0f);
    const float lo[] = {0.5f, -3.0f, 2.0f, -kInf}, hi[] = {1.0f, -1.0f, 2.0f, 7.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(min(a, b).lane(i), lo[i]) << "lane " << i;
        EXPECT_EQ(max(a, b).lane(i), hi[i]) << "lane " << i;
    }
}

TEST(Vec4f, AbsClearsOnlyTheSign) {
    const Vec4f a = abs(Vec4f(-0.0f, -kInf, -3.25f, 1e-40f));
    EXPECT_EQ(bits_of(a.lane(0)), 0u);
    EXPECT_EQ(a.lane(1), kInf);
    EXPECT_EQ(a.lane(2), 3.25f);
    EXPECT_EQ(a.lane(3), 1e-40f);
    const float n = abs(Vec4f(-kNaN)).lane(0);
    EXPECT_TRUE(std::isnan(n));
    EXPECT_FALSE(std::signbit(n));
    EXPECT_EQ((-Vec4f(2.0f)).lane(0), -2.0f);
    EXPECT_EQ(bits_of((-Vec4f(0.0f)).lane(0)), bits_of(-0.0f));
}

TEST(Vec4f, ApproximateReciprocalStaysWithinItsBound) {
    // The documented bound of the hardware estimate, which the sigmoid kernel states.
    const double bound = 1.5 * std::ldexp(1.0, -12);
    double worst = 0;
    float worst_x = 0;
    // Every third mantissa, over binades from tiny to huge and both signs.
    for (int exp2 : {-100, -1, 0, 1, 20, 100}) {
        for (uint32_t m = 0; m < (1u << 23); m += 3 * 4) {
            alignas(16) float x[4];
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t b = (uint32_t(exp2 + 127) << 23) | (m + 3 * k);
                std::memcpy(&x[k], &b, sizeof b);
            }
            if (exp2 == 1) x[3] = -x[3];
            alignas(16) float r[4];
            approx_recipr(Vec4f::load_a(x)).store_a(r);
            for (int k = 0; k < 4; ++k) {
                const double rel = std::fabs(double(r[k]) * double(x[k]) - 1.0);
                if (rel > worst) {
                    worst = rel;
                    worst_x = x[k];
                }
            }
        }
    }
    EXPECT_LE(worst, bound) << "x = " << worst_x;
    // A Newton-refined reciprocal would stay below 2^-20; the kernels want the raw estimate.
    EXPECT_GT(worst, std::ldexp(1.0, -16));
    const Vec4f s = approx_recipr(Vec4f(0.0f, -0.0f, kInf, -kInf));
    EXPECT_EQ(s.lane(0), kInf);
    EXPECT_EQ(s.lane(1), -kInf);
    EXPECT_EQ(bits_of(s.lane(2)), 0u);
    EXPECT_EQ(bits_of(s.lane(3)), bits_of(-0.0f));
}

TEST(Vec4i, ShiftsAndWrappingArithmetic) {
    const Vec4i a(-8, 7, std::numeric_limits<int32_t>::min(), 0x40000000);
    // >> keeps the sign (arithmetic shift), which exponent extraction with negative values needs.
    const int32_t shr[] = {-4, 3, -0x40000000, 0x20000000};
    const int32_t shl[] = {-16, 14, 0, std::numeric_limits<int32_t>::min()};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ((a >> 1).lane(i), shr[i]) << "lane " << i;
        EXPECT_EQ((a << 1).lane(i), shl[i]) << "lane " << i;
    }
    EXPECT_EQ((Vec4i(0x10000) * Vec4i(0x10001)).lane(0), 0x10000);
    EXPECT_EQ((min(a, Vec4i(0))).lane(1), 0);
    EXPECT_EQ((max(a, Vec4i(0))).lane(0), 0);
    EXPECT_EQ(reinterpret_i(Vec4f(1.0f)).lane(0), 0x3F800000);
    EXPECT_EQ(reinterpret_f(Vec4i(0x3F800000)).lane(0), 1.0f);
}

}  // namespace
