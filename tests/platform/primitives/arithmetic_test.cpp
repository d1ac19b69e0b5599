// Element-wise arithmetic against a double-precision reference, aliasing, special values and
// refusals.
#include <limits>

#include "platform/primitives/ipp.h"
#include "tests/platform/primitives/primitive_fixture.h"

using namespace primtest;

namespace {

using TwoSourceFn = IppStatus (*)(const Ipp32f*, int, const Ipp32f*, int, Ipp32f*, int, IppiSize);
using InPlaceFn = IppStatus (*)(const Ipp32f*, int, Ipp32f*, int, IppiSize);
using ConstFn = IppStatus (*)(const Ipp32f*, int, Ipp32f, Ipp32f*, int, IppiSize);
using ConstInPlaceFn = IppStatus (*)(Ipp32f, Ipp32f*, int, IppiSize);

// +, -, * and / of two floats computed in double and rounded once to float give exactly the
// IEEE single-precision result, so the references below are compared without tolerance.
double apply(char op, double b, double a) {
    // The operands come in the order b, a, so the result is b op a: for '-', b = 3 and a = 1 give
    // 2.
    switch (op) {
        case '+':
            return float(b + a);
        case '-':
            return float(b - a);
        case '*':
            return float(b * a);
        // Division is the fallback, so a new operator needs its own case or it will silently be
        // checked as a quotient.
        default:
            return float(b / a);
    }
}

// One row per operation. Both forms take the second operand of the operation first: fn(a, b, d)
// stores b op a in d, and inPlace(a, b) stores b op a back into b.
struct TwoSourceCase {
    const char* name;
    TwoSourceFn fn;
    InPlaceFn inPlace;  // null where the library has no in-place form
    char op;
};
const TwoSourceCase kTwoSource[] = {
    {"Add", ippiAdd_32f_C1R, ippiAdd_32f_C1IR, '+'},
    {"Sub", ippiSub_32f_C1R, ippiSub_32f_C1IR, '-'},
    {"Mul", ippiMul_32f_C1R, ippiMul_32f_C1IR, '*'},
    {"Div", ippiDiv_32f_C1R, nullptr, '/'},
};

// Values away from zero so that division stays finite.
void fillNonZero(Plane<float>& p) {
    // With magnitudes between 0.25 and 4, quotients stay between about 1/16 and 16.
    std::uniform_real_distribution<double> mag(0.25, 4.0);
    std::bernoulli_distribution neg(0.5);
    for (auto& v : p.data) v = float(neg(rng()) ? -mag(rng()) : mag(rng()));
}

TEST(Arithmetic, TwoSourcesComputeSecondOpFirstIncludingAliasedDestinations) {
    for (const auto& c : kTwoSource) {
        for (IppiSize roi : sweepSizes()) {
            Plane<float> a(roi.width, roi.height, 1), b(roi.width, roi.height, 5),
                d(roi.width, roi.height, 2);
            fillNonZero(a);
            fillNonZero(b);
            fillUniform(d, -1, 1);
            Plane<float> before = d;
            // The reference reads a and b at the moment of comparison, so neither may be
            // overwritten. That is why every aliased run below works on a copy.
            auto ref = [&](int x, int y) { return apply(c.op, b.at(x, y), a.at(x, y)); };
            ASSERT_EQ(c.fn(a.ptr(), a.stepBytes, b.ptr(), b.stepBytes, d.ptr(), d.stepBytes, roi),
                      ippStsNoErr)
                << c.name;
            expectPlane(d, before, ref, 0, 0, std::string(c.name) + " out of place");

            // Here the destination is the right-hand operand, so each element of it must be read
            // before its result is stored.
            Plane<float> aliasA = a;
            ASSERT_EQ(c.fn(aliasA.ptr(), aliasA.stepBytes, b.ptr(), b.stepBytes, aliasA.ptr(),
                           aliasA.stepBytes, roi),
                      0);
            expectPlane(aliasA, a, ref, 0, 0, std::string(c.name) + " dst = src1");

            // Now the left-hand operand is overwritten; for Sub and Div this is not
            // interchangeable with the run before.
            Plane<float> aliasB = b;
            ASSERT_EQ(c.fn(a.ptr(), a.stepBytes, aliasB.ptr(), aliasB.stepBytes, aliasB.ptr(),
                           aliasB.stepBytes, roi),
                      0);
            expectPlane(aliasB, b, ref, 0, 0, std::string(c.name) + " dst = src2");

            // Div has no in-place entry, so it skips this step.
            if (c.inPlace) {
                Plane<float> sd = b;
                ASSERT_EQ(c.inPlace(a.ptr(), a.stepBytes, sd.ptr(), sd.stepBytes, roi),
                          ippStsNoErr);
                expectPlane(sd, b, ref, 0, 0, std::string(c.name) + " in place");
            }
        }
    }
}

TEST(Arithmetic, DivisionByZeroGivesIeeeValuesAndWarning) {
    // Paired with den these give 0/0, 3/0, -3/0, 2/4 and 1/1, one of each outcome checked below.
    const float num[] = {0.0f, 3.0f, -3.0f, 2.0f, 1.0f};
    const float den[] = {0.0f, 0.0f, 0.0f, 4.0f, 1.0f};
    float out[5];
    IppiSize roi{5, 1};
    // The divisors go first, and 20 is the step in bytes of five floats. The status is a warning:
    // every quotient is still written, including those after the zeros.
    ASSERT_EQ(ippiDiv_32f_C1R(den, 20, num, 20, out, 20, roi), ippStsDivByZero);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[2], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[3], 0.5f);
    EXPECT_EQ(out[4], 1.0f);
    // Without a zero divisor the call is clean, also when the zero sits in the scalar tail.
    EXPECT_EQ(ippiDiv_32f_C1R(den + 3, 8, num + 3, 8, out, 8, {2, 1}), ippStsNoErr);
    // A single element, 0/0, must raise the warning just as the longer row did.
    EXPECT_EQ(ippiDiv_32f_C1R(den, 20, num, 20, out, 20, {1, 1}), ippStsDivByZero);
}

// The value's position differs between the two forms: after the source and its step in fn, but
// first in inPlace.
struct ConstCase {
    const char* name;
    ConstFn fn;
    ConstInPlaceFn inPlace;
    char op;
};
const ConstCase kConst[] = {
    {"AddC", ippiAddC_32f_C1R, ippiAddC_32f_C1IR, '+'},
    {"SubC", ippiSubC_32f_C1R, ippiSubC_32f_C1IR, '-'},
    {"MulC", ippiMulC_32f_C1R, ippiMulC_32f_C1IR, '*'},
    {"DivC", ippiDivC_32f_C1R, ippiDivC_32f_C1IR, '/'},
};

TEST(Arithmetic, ConstantFormsComputeSourceOpValueInAndOutOfPlace) {
    for (const auto& c : kConst) {
        // 0.37 and 1e-3 have no exact float form, so rounding is exercised, and -3 covers a
        // negative constant.
        for (float v : {0.37f, -3.0f, 1e-3f}) {
            for (IppiSize roi : sweepSizes()) {
                Plane<float> s(roi.width, roi.height, 2), d(roi.width, roi.height, 4);
                fillUniform(s, -5, 5);
                fillUniform(d, -1, 1);
                Plane<float> before = d;
                // The source is the left operand: SubC with a source of 2 and v = -3 gives 5.
                auto ref = [&](int x, int y) { return apply(c.op, s.at(x, y), v); };
                ASSERT_EQ(c.fn(s.ptr(), s.stepBytes, v, d.ptr(), d.stepBytes, roi), ippStsNoErr)
                    << c.name;
                expectPlane(d, before, ref, 0, 0, c.name);
                // The in-place run gets a copy because ref still reads s.
                Plane<float> sd = s;
                ASSERT_EQ(c.inPlace(v, sd.ptr(), sd.stepBytes, roi), ippStsNoErr) << c.name;
                expectPlane(sd, s, ref, 0, 0, std::string(c.name) + " in place");
            }
        }
    }
}

TEST(Arithmetic, DivisionByZeroConstantIsRefusedAndWritesNothing) {
    Plane<float> s(9, 3), d(9, 3);
    fillUniform(s, -2, 2);
    fillUniform(d, -2, 2);
    // Both zeros compare equal to 0 but differ in the sign bit, so a check on the bit pattern
    // alone would let the second through.
    for (float zero : {0.0f, -0.0f}) {
        Plane<float> keep = d, keepS = s;
        // Unlike a zero inside a divisor plane, which only warns, a zero constant is an error and
        // the destination must keep its old contents.
        EXPECT_EQ(ippiDivC_32f_C1R(s.ptr(), s.stepBytes, zero, d.ptr(), d.stepBytes, d.size()),
                  ippStsDivByZeroErr);
        EXPECT_EQ(d.data, keep.data);
        EXPECT_EQ(ippiDivC_32f_C1IR(zero, s.ptr(), s.stepBytes, s.size()), ippStsDivByZeroErr);
        EXPECT_EQ(s.data, keepS.data);
    }
}

TEST(Arithmetic, DivCRevDividesValueByEveryElementOfAFlatRun) {
    // The lengths 1, 5, 9 up to 41 all leave one element over after groups of four, so the end of
    // a run is handled separately from any such groups.
    for (int len = 1; len <= 41; len += 4) {
        // Two extra elements of 7 follow the run; the first of them is checked for an overrun.
        std::vector<float> v(len + 2, 7.0f);
        std::uniform_real_distribution<double> d(0.1, 9.0);
        for (int i = 0; i < len; ++i) v[i] = float(d(rng()));
        // The call overwrites v, so the divisors are kept for the expected values.
        std::vector<float> in = v;
        ASSERT_EQ(ippsDivCRev_32f_I(2.5f, v.data(), len), ippStsNoErr);
        for (int i = 0; i < len; ++i)
            ASSERT_EQ(v[i], float(2.5 / in[i])) << "element " << i << " of " << len;
        EXPECT_EQ(v[len], 7.0f) << "wrote past the run";
    }
    // With a value of 1 these become +infinity, -infinity and 0.25: the sign of the zero carries
    // over, and the zeros do not stop the run.
    float z[] = {0.0f, -0.0f, 4.0f};
    EXPECT_EQ(ippsDivCRev_32f_I(1.0f, z, 3), ippStsDivByZero);
    EXPECT_EQ(z[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(z[1], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(z[2], 0.25f);
    EXPECT_EQ(ippsDivCRev_32f_I(1.0f, nullptr, 3), ippStsNullPtrErr);
    EXPECT_EQ(ippsDivCRev_32f_I(1.0f, z, 0), ippStsSizeErr);
    // Still 0.25 after the refused calls; another division would have made it 4.
    EXPECT_EQ(z[2], 0.25f);
}

TEST(Arithmetic, MalformedArgumentsAreRefusedBeforeAnythingIsWritten) {
    Plane<float> a(6, 3), b(6, 3), d(6, 3);
    fillUniform(a, 1, 2);
    fillUniform(b, 1, 2);
    fillUniform(d, 1, 2);
    // The first number matches how many source planes the call takes: two, one, or none for the
    // constant in-place form.
    const Shape two{2, 4, 4, 4, 4}, one{1, 4, 4, 4, 4}, none{0, 4, 4, 4, 4};
    auto f = [](const void* p) { return static_cast<const float*>(p); };
    auto w = [](void* p) { return static_cast<float*>(p); };
    // One probe serves all four call shapes; the narrower lambdas simply ignore the sources they
    // have no parameter for.
    Probe twoSrc = probeOf(a, b, d);
    for (const auto& c : kTwoSource) {
        SCOPED_TRACE(c.name);
        expectRefusals(
            [&](const Probe& p) {
                return c.fn(f(p.src[0]), p.srcStep[0], f(p.src[1]), p.srcStep[1], w(p.dst),
                            p.dstStep, p.roi);
            },
            twoSrc, two, d);
        if (c.inPlace)
            expectRefusals(
                [&](const Probe& p) {
                    return c.inPlace(f(p.src[0]), p.srcStep[0], w(p.dst), p.dstStep, p.roi);
                },
                twoSrc, one, d);
    }
    for (const auto& c : kConst) {
        SCOPED_TRACE(c.name);
        expectRefusals(
            [&](const Probe& p) {
                // The constant is non-zero so that the zero-divisor error of DivC cannot stand in
                // for the refusal being tested.
                return c.fn(f(p.src[0]), p.srcStep[0], 2.0f, w(p.dst), p.dstStep, p.roi);
            },
            twoSrc, one, d);
        expectRefusals([&](const Probe& p) { return c.inPlace(2.0f, w(p.dst), p.dstStep, p.roi); },
                       twoSrc, none, d);
    }
}

}  // namespace
