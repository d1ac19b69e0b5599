// Accuracy and special values of the Vec4f exp and pow against the double-precision math library.
#include "platform/simd/vec4f.h"
#include "tests/platform/simd/float_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

using namespace float_bits;

// Position of x on a line where adjacent floats are one apart (both zeros at 0).
int64_t ordinal(float x) {
    const uint32_t b = bits_of(x);
    return b & 0x80000000u ? -int64_t(b & 0x7FFFFFFFu) : int64_t(b);
}

// Distance in ulp from the correctly rounded value of the double reference.
int64_t ulp_distance(float got, double ref) {
    const int64_t d = ordinal(got) - ordinal(static_cast<float>(ref));
    return d < 0 ? -d : d;
}

// Worst case over a batch of samples: the argument(s) where it happened and both results.
struct Worst {
    int64_t ulp = -1;
    float x = 0, y = 0, got = 0;
    double ref = 0;
    void note(int64_t u, float xi, float yi, float g, double r) {
        if (u > ulp) {
            ulp = u;
            x = xi;
            y = yi;
            got = g;
            ref = r;
        }
    }
};

// Runs f on the inputs four lanes at a time; the caller's count is a multiple of 4.
template <class F>
std::vector<float> apply(const std::vector<float>& a, const std::vector<float>& b, F f) {
    std::vector<float> out(a.size());
    for (size_t i = 0; i < a.size(); i += 4)
        f(Vec4f::load(&a[i]), Vec4f::load(&b[i])).store(&out[i]);
    return out;
}

std::vector<float> exp_of(const std::vector<float>& x) {
    return apply(x, x, [](Vec4f v, Vec4f) { return exp(v); });
}

std::vector<float> pow_of(const std::vector<float>& b, const std::vector<float>& e) {
    return apply(b, e, [](Vec4f v, Vec4f w) { return pow(v, w); });
}

void pad_to_4(std::vector<float>& v, float fill) {
    while (v.size() % 4) v.push_back(fill);
}

// Every k-th float between lo and hi (by bit pattern, so every binade is covered), plus an
// even spread of n values, so both tiny arguments and the whole span are sampled densely.
std::vector<float> dense_samples(float lo, float hi, int stride, int n) {
    std::vector<float> v;
    for (int64_t o = ordinal(lo); o <= ordinal(hi); o += stride)
        v.push_back(o < 0 ? float_of(uint32_t(-o) | 0x80000000u) : float_of(uint32_t(o)));
    for (int i = 0; n > 0 && i <= n; ++i)
        v.push_back(static_cast<float>(lo + (double(hi) - lo) * i / n));
    v.push_back(hi);
    pad_to_4(v, lo);
    return v;
}

TEST(Vec4fExp, WithinTwoUlpOverTheNormalRange) {
    // 2 ulp: the promised bound (a polynomial with a final rounding, not correctly rounded).
    const std::vector<float> x = dense_samples(-87.3f, 88.7f, 509, 2000000);
    const std::vector<float> got = exp_of(x);
    Worst w;
    for (size_t i = 0; i < x.size(); ++i) {
        const double ref = std::exp(double(x[i]));
        w.note(ulp_distance(got[i], ref), x[i], 0, got[i], ref);
    }
    std::printf("exp: %zu samples, worst %lld ulp at x = %.9g (got %.9g, expected %.9g)\n",
                x.size(), static_cast<long long>(w.ulp), w.x, w.got, w.ref);
    EXPECT_LE(w.ulp, 2) << "x = " << w.x << " got " << w.got << " expected " << w.ref;
}

// Around each end of the range, every float: 0 where e^x is below the smallest normal float,
// +inf where it rounds beyond the largest, and 2 ulp everywhere between.
TEST(Vec4fExp, EndsOfTheRangeFlushToZeroAndOverflowToInfinity) {
    for (float centre : {-87.3365f, 88.7228f}) {
        std::vector<float> x;
        for (int k = -20000; k < 20000; ++k) x.push_back(float_of(bits_of(centre) + uint32_t(k)));
        const std::vector<float> got = exp_of(x);
        int zeros = 0, infinities = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double ref = std::exp(double(x[i]));
            if (ref < FLT_MIN) {
                ++zeros;
                EXPECT_EQ(got[i], 0.0f) << "x = " << x[i];
            } else if (static_cast<float>(ref) == kInf) {
                ++infinities;
                EXPECT_EQ(got[i], kInf) << "x = " << x[i];
            } else {
                EXPECT_LE(ulp_distance(got[i], ref), 2)
                    << "x = " << x[i] << " got " << got[i] << " expected " << ref;
            }
        }
        // Each window must straddle its boundary, or the test would check one side only.
        EXPECT_GT(zeros + infinities, 1000);
        EXPECT_LT(zeros + infinities, 39000);
    }
}

TEST(Vec4fExp, SpecialValues) {
    struct Case {
        float x, expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f},     {-0.0f, 1.0f},   {kInf, kInf},     {-kInf, 0.0f},   {1000.0f, kInf},
        {-1000.0f, 0.0f}, {FLT_MAX, kInf}, {-FLT_MAX, 0.0f}, {-100.0f, 0.0f}, {89.0f, kInf},
    };
    for (const Case& c : cases) {
        // Each value in every lane position, beside ordinary neighbours.
        for (int lane = 0; lane < 4; ++lane) {
            float in[4] = {1.0f, -1.0f, 2.0f, 0.5f};
            in[lane] = c.x;
            float out[4];
            exp(Vec4f::load(in)).store(out);
            EXPECT_EQ(out[lane], c.expected) << "x = " << c.x << " lane " << lane;
            for (int j = 0; j < 4; ++j)
                if (j != lane) {
                    EXPECT_LE(ulp_distance(out[j], std::exp(double(in[j]))), 2)
                        << "neighbour of " << c.x;
                }
        }
    }
    EXPECT_TRUE(std::isnan(exp(Vec4f(kNaN)).lane(2)));
    EXPECT_TRUE(std::isnan(exp(Vec4f(-kNaN)).lane(0)));
}

TEST(Vec4fPow, WithinFourUlpOverTheKernelRange) {
    // 4 ulp: the promised bound for bases in [0.09, 1.1] and exponents in [0.3, 3].
    std::vector<float> b, e;
    const int nb = 2400, ne = 800;
    for (int i = 0; i <= nb; ++i)
        for (int j = 0; j <= ne; ++j) {
            b.push_back(static_cast<float>(0.09 + (1.1 - 0.09) * i / nb));
            e.push_back(static_cast<float>(0.3 + (3.0 - 0.3) * j / ne));
        }
    pad_to_4(b, 1.1f);
    pad_to_4(e, 3.0f);
    const std::vector<float> got = pow_of(b, e);
    Worst w;
    for (size_t i = 0; i < b.size(); ++i) {
        const double ref = std::pow(double(b[i]), double(e[i]));
        w.note(ulp_distance(got[i], ref), b[i], e[i], got[i], ref);
    }
    std::printf("pow grid: %zu samples, worst %lld ulp at %.9g^%.9g (got %.9g, expected %.9g)\n",
                b.size(), static_cast<long long>(w.ulp), w.x, w.y, w.got, w.ref);
    EXPECT_LE(w.ulp, 4) << w.x << "^" << w.y << " got " << w.got << " expected " << w.ref;
}

// The sRGB decoding raises every base from (0.04045 + 0.055) / 1.055 upwards to 2.4: every
// float base in [0.09, 1.1] with that exponent, and with the ends of the exponent range.
TEST(Vec4fPow, EveryBaseWithTheKernelExponents) {
    for (float ex : {2.4f, 0.3f, 3.0f}) {
        const std::vector<float> b = dense_samples(0.09f, 1.1f, ex == 2.4f ? 4 : 17, 0);
        const std::vector<float> e(b.size(), ex);
        const std::vector<float> got = pow_of(b, e);
        Worst w;
        for (size_t i = 0; i < b.size(); ++i) {
            const double ref = std::pow(double(b[i]), double(ex));
            w.note(ulp_distance(got[i], ref), b[i], ex, got[i], ref);
        }
        std::printf(
            "pow with exponent %g: %zu bases, worst %lld ulp at base %.9g (got %.9g, expected "
            "%.9g)\n",
            ex, b.size(), static_cast<long long>(w.ulp), w.x, w.got, w.ref);
        EXPECT_LE(w.ulp, 4) << w.x << "^" << ex << " got " << w.got << " expected " << w.ref;
    }
}

// Outside the kernel range the same construction still holds to a few ulp wherever the
// result is a normal float; 8 ulp leaves room for the exp range ends.
TEST(Vec4fPow, WideRangeStaysAccurate) {
    const float bases[] = {1e-30f, 3e-5f, 0.001f, 0.5f,     0.999999f, 1.000001f,
                           1.5f,   2.0f,  10.0f,  12345.0f, 1e30f};
    const float exps[] = {-40.0f, -3.0f, -1.0f, -0.5f, 0.001f, 0.5f, 1.0f, 2.0f, 3.5f, 7.0f, 40.0f};
    for (float b : bases)
        for (float ex : exps) {
            const double ref = std::pow(double(b), double(ex));
            if (ref < FLT_MIN || ref > FLT_MAX) continue;
            const float got = pow(Vec4f(b), Vec4f(ex)).lane(1);
            EXPECT_LE(ulp_distance(got, ref), 8)
                << b << "^" << ex << " got " << got << " expected " << ref;
        }
    // A subnormal base goes through the rescaled logarithm.
    const float sub = 1e-40f;
    EXPECT_LE(ulp_distance(pow(Vec4f(sub), Vec4f(0.5f)).lane(0), std::pow(double(sub), 0.5)), 8);
    // Results beyond the float range go to 0 and +inf like exp.
    EXPECT_EQ(pow(Vec4f(1e-30f), Vec4f(2.0f)).lane(0), 0.0f);
    EXPECT_EQ(pow(Vec4f(1e30f), Vec4f(2.0f)).lane(0), kInf);
}

// A lane whose base is not a positive normal float, or whose exponent is large, sends the
// whole vector through the general evaluation: the ordinary lanes beside it must keep the
// promised accuracy there too (a NaN pixel would otherwise cost its neighbours accuracy).
TEST(Vec4fPow, OrdinaryLanesBesideASpecialOneStayWithinFourUlp) {
    const float specials[] = {kNaN, 0.0f, -1.0f, 1e-40f, kInf};
    const int nb = 600, ne = 200;
    for (float special : specials) {
        Worst w;
        for (int i = 0; i <= nb; ++i)
            for (int j = 0; j <= ne; j += 3) {
                float b[4], e[4], out[4];
                for (int k = 0; k < 3; ++k) {
                    b[k] = static_cast<float>(0.09 + (1.1 - 0.09) * i / nb);
                    e[k] = static_cast<float>(0.3 + (3.0 - 0.3) * std::min(j + k, ne) / ne);
                }
                b[3] = special;
                e[3] = 2.4f;
                pow(Vec4f::load(b), Vec4f::load(e)).store(out);
                for (int k = 0; k < 3; ++k) {
                    const double ref = std::pow(double(b[k]), double(e[k]));
                    w.note(ulp_distance(out[k], ref), b[k], e[k], out[k], ref);
                }
            }
        EXPECT_LE(w.ulp, 4) << "beside " << special << ": " << w.x << "^" << w.y << " got " << w.got
                            << " expected " << w.ref;
    }
}

// Every float base around those where base^exponent leaves the normal range, for exponents on
// both sides of the magnitude 4 that separates the common evaluation from the general one: 0
// where the power is below the smallest normal float, +inf where it rounds beyond the largest,
// and 4 ulp between.
TEST(Vec4fPow, EndsOfTheNormalRangeFlushToZeroAndOverflowToInfinity) {
    for (float ex : {3.5f, -3.5f, 3.99f, 4.0f, 40.0f, -40.0f}) {
        for (double target : {double(FLT_MIN), double(FLT_MAX)}) {
            const float centre = static_cast<float>(std::pow(target, 1.0 / ex));
            std::vector<float> b;
            for (int k = -6000; k < 6000; ++k) b.push_back(float_of(bits_of(centre) + uint32_t(k)));
            const std::vector<float> e(b.size(), ex);
            const std::vector<float> got = pow_of(b, e);
            int outside = 0;
            for (size_t i = 0; i < b.size(); ++i) {
                const double ref = std::pow(double(b[i]), double(ex));
                if (ref < FLT_MIN) {
                    ++outside;
                    EXPECT_EQ(got[i], 0.0f) << b[i] << "^" << ex;
                } else if (static_cast<float>(ref) == kInf) {
                    ++outside;
                    EXPECT_EQ(got[i], kInf) << b[i] << "^" << ex;
                } else {
                    EXPECT_LE(ulp_distance(got[i], ref), 4)
                        << b[i] << "^" << ex << " got " << got[i] << " expected " << ref;
                }
            }
            // The window must straddle the boundary, or only one side would be checked.
            EXPECT_GT(outside, 100) << "exponent " << ex << " target " << target;
            EXPECT_LT(outside, 11900) << "exponent " << ex << " target " << target;
        }
    }
}

// The bases and exponents at the edges of the common evaluation, each against the library.
TEST(Vec4fPow, EdgesOfTheCommonEvaluation) {
    const float below4 = float_of(bits_of(4.0f) - 1),
                subnormal_max = float_of(bits_of(FLT_MIN) - 1);
    const float bases[] = {FLT_MIN, subnormal_max, 1e-45f, 1e-39f, 0.09f,
                           0.5f,    1.1f,          3.0f,   1e20f,  FLT_MAX};
    const float exps[] = {below4, 4.0f, -below4, -4.0f, 0.3f, 1.0f, 0.05f, 2.4f, -0.3f, 1e-6f};
    for (float b : bases)
        for (float ex : exps) {
            const double ref = std::pow(double(b), double(ex));
            if (ref < FLT_MIN || ref > FLT_MAX) continue;
            // In lane 2 beside ordinary lanes, so that only this lane decides which path runs.
            const float got = pow(Vec4f(0.5f, 0.7f, b, 0.9f), Vec4f(2.4f, 1.5f, ex, 0.3f)).lane(2);
            EXPECT_LE(ulp_distance(got, ref), 4)
                << b << "^" << ex << " got " << got << " expected " << ref;
        }
}

TEST(Vec4fPow, SpecialValues) {
    struct Case {
        float base, exponent, expected;  // expected NaN is written as kNaN
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1.0f},  {0.0f, 2.4f, 0.0f},    {0.0f, 0.3f, 0.0f},  {0.0f, -1.0f, kInf},
        {-0.0f, 2.0f, 0.0f}, {0.0f, kInf, 0.0f},    {0.0f, -kInf, kInf}, {1.0f, 0.0f, 1.0f},
        {1.0f, 2.4f, 1.0f},  {1.0f, -7.0f, 1.0f},   {1.0f, kInf, 1.0f},  {1.0f, kNaN, 1.0f},
        {0.5f, 0.0f, 1.0f},  {1234.5f, 0.0f, 1.0f}, {kNaN, 0.0f, 1.0f},  {kInf, 0.0f, 1.0f},
        {0.5f, kInf, 0.0f},  {0.5f, -kInf, kInf},   {2.0f, kInf, kInf},  {2.0f, -kInf, 0.0f},
        {kInf, 2.0f, kInf},  {kInf, -2.0f, 0.0f},   {kNaN, 2.0f, kNaN},  {0.5f, kNaN, kNaN},
        {-0.5f, 2.4f, kNaN}, {-2.0f, 2.0f, kNaN},   {-kInf, 2.0f, kNaN}, {-1.0f, 1.0f, kNaN},
    };
    for (const Case& c : cases) {
        const float got =
            pow(Vec4f(0.7f, c.base, 0.3f, 0.9f), Vec4f(2.4f, c.exponent, 1.0f, 0.5f)).lane(1);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.base << "^" << c.exponent << " got " << got;
        else
            EXPECT_EQ(got, c.expected) << c.base << "^" << c.exponent;
    }
}

}  // namespace
