// Square root, exponential, logarithm and absolute value against double references, with
// their special values and warning statuses.
#include <cfloat>
#include <limits>

#include "platform/primitives/ipp.h"
#include "tests/platform/primitives/primitive_fixture.h"

using namespace primtest;

namespace {

using OneSourceFn = IppStatus (*)(const Ipp32f*, int, Ipp32f*, int, IppiSize);
using InPlaceFn = IppStatus (*)(Ipp32f*, int, IppiSize);

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs a function that has both forms (or only one) and checks them against ref, out of
// place, with the destination equal to the source, and in place.
struct Case {
    const char* name;
    // Null where the library call has no such form, as for Exp here and for Sqrt in the next
    // field. The tests check each pointer before using it, so a table row needs only one of the
    // two.
    OneSourceFn fn;
    InPlaceFn inPlace;
    // Takes and returns double, so the reference's own error is tiny beside a float ulp. Where an
    // exact match is wanted, as for Sqrt, the lambda itself rounds to float once.
    double (*ref)(double);
    // Range of the random input. It has to stay inside the function's domain, because the sweep
    // expects ippStsNoErr: Sqrt starts at 0 and Ln at 1e-6, so neither can return its negative or
    // zero warning.
    double lo, hi;
    double rel;  // why: see the table
};

// Square root and |x| are correctly rounded, so double computed and rounded once matches
// exactly. exp and ln are vector approximations within 2 units in the last place, and two
// float ulps are at most 2.4e-7 of the value.
const Case kCases[] = {
    {"Sqrt", ippiSqrt_32f_C1R, nullptr, [](double x) { return double(float(std::sqrt(x))); }, 0.0,
     50.0, 0.0},
    {"Exp", nullptr, ippiExp_32f_C1IR, [](double x) { return std::exp(x); }, -20.0, 20.0, 2.5e-7},
    {"Ln", ippiLn_32f_C1R, ippiLn_32f_C1IR, [](double x) { return std::log(x); }, 1e-6, 1e6,
     2.5e-7},
    // Near 1 the result is small and only a relative bound shows a cancellation error.
    {"Ln near 1", ippiLn_32f_C1R, ippiLn_32f_C1IR, [](double x) { return std::log(x); }, 0.9, 1.1,
     2.5e-7},
    {"Exp near 0", nullptr, ippiExp_32f_C1IR, [](double x) { return std::exp(x); }, -1e-3, 1e-3,
     2.5e-7},
    {"Abs", ippiAbs_32f_C1R, ippiAbs_32f_C1IR, [](double x) { return std::fabs(x); }, -9.0, 9.0,
     0.0},
};

TEST(Math, EveryFormMatchesTheReference) {
    for (const auto& c : kCases) {
        for (IppiSize roi : sweepSizes()) {
            Plane<float> s(roi.width, roi.height, 2), d(roi.width, roi.height, 3);
            fillUniform(s, c.lo, c.hi);
            fillUniform(d, -1, 1);
            // Taken after the fill and before the call, so it holds what the destination contained
            // on entry.
            Plane<float> before = d;
            // Reads s at the time of the check. That works for all three forms because s is only
            // ever a const source, and the calls that overwrite their input run on copies of it.
            auto ref = [&](int x, int y) { return c.ref(s.at(x, y)); };
            if (c.fn) {
                ASSERT_EQ(c.fn(s.ptr(), s.stepBytes, d.ptr(), d.stepBytes, roi), ippStsNoErr)
                    << c.name;
                expectPlane(d, before, ref, 0, c.rel, c.name);
                Plane<float> alias = s;
                ASSERT_EQ(c.fn(alias.ptr(), alias.stepBytes, alias.ptr(), alias.stepBytes, roi),
                          ippStsNoErr);
                expectPlane(alias, s, ref, 0, c.rel, std::string(c.name) + " dst = src");
            }
            if (c.inPlace) {
                Plane<float> sd = s;
                ASSERT_EQ(c.inPlace(sd.ptr(), sd.stepBytes, roi), ippStsNoErr) << c.name;
                expectPlane(sd, s, ref, 0, c.rel, std::string(c.name) + " in place");
            }
        }
    }
}

// One row of hand-picked inputs with the exact results and the one status that both forms must
// return. A warning does not stop the run: elements after the offending one still need their
// proper results, as in the first row, where 0, 9, 16 and 25 follow the -1.
struct Special {
    const char* name;
    OneSourceFn fn;
    InPlaceFn inPlace;
    // Both lists need the same length, since the loop count comes from in and out is indexed with
    // it.
    std::vector<float> in, out;
    IppStatus status;
};

TEST(Math, SpecialValuesAndWarnings) {
    // Below FLT_MIN (about 1.18e-38), hence denormal. Ln is expected to treat it as zero and give
    // -Inf, while FLT_MIN itself still gives its finite logarithm, about -87.3.
    const float denormal = 1e-40f;
    const Special cases[] = {
        {"Sqrt of negative",
         ippiSqrt_32f_C1R,
         nullptr,
         {4, -1, 0, 9, 16, 25},
         {2, kNaN, 0, 3, 4, 5},
         ippStsSqrtNegArg},
        {"Sqrt of -0 is no warning",
         ippiSqrt_32f_C1R,
         nullptr,
         {-0.0f, 1},
         {-0.0f, 1},
         ippStsNoErr},
        {"Ln of negative", ippiLn_32f_C1R, ippiLn_32f_C1IR, {1, -2}, {0, kNaN}, ippStsLnNegArg},
        {"Ln of zero and denormals",
         ippiLn_32f_C1R,
         ippiLn_32f_C1IR,
         {0, -0.0f, denormal, FLT_MIN, 1, 1, 1},
         {-kInf, -kInf, -kInf, float(std::log(double(FLT_MIN))), 0, 0, 0},
         ippStsLnZeroArg},
        {"Ln negative outranks zero",
         ippiLn_32f_C1R,
         ippiLn_32f_C1IR,
         {0, 1, 1, 1, 1, -1},
         {-kInf, 0, 0, 0, 0, kNaN},
         ippStsLnNegArg},
        {"Ln of infinity", ippiLn_32f_C1R, ippiLn_32f_C1IR, {kInf}, {kInf}, ippStsNoErr},
        {"Exp overflow is silent",
         nullptr,
         ippiExp_32f_C1IR,
         {100, -200, 0},
         {kInf, 0, 1},
         ippStsNoErr},
        {"Abs of -0 and -Inf",
         ippiAbs_32f_C1R,
         ippiAbs_32f_C1IR,
         {-0.0f, -kInf, -2, 3, -4, 5},
         {0, kInf, 2, 3, 4, 5},
         ippStsNoErr},
    };
    for (const auto& c : cases) {
        int n = int(c.in.size());
        IppiSize roi{n, 1};
        auto check = [&](const std::vector<float>& got, const char* form) {
            for (int i = 0; i < n; ++i) {
                // NaN compares unequal even to itself, so it needs its own test. The sign bit is
                // compared as well because -0.0f == 0.0f: an Abs that returned -0 for -0 would
                // otherwise pass.
                bool ok = std::isnan(c.out[i]) ? std::isnan(got[i])
                                               : got[i] == c.out[i] &&
                                                     std::signbit(got[i]) == std::signbit(c.out[i]);
                EXPECT_TRUE(ok) << c.name << " " << form << " element " << i << ": got " << got[i]
                                << " expected " << c.out[i];
            }
        };
        if (c.fn) {
            std::vector<float> out(n);
            // A single packed row, so the step is n floats of 4 bytes. EXPECT rather than ASSERT
            // lets the values be checked even when the status is wrong.
            EXPECT_EQ(c.fn(c.in.data(), n * 4, out.data(), n * 4, roi), c.status) << c.name;
            check(out, "out of place");
        }
        if (c.inPlace) {
            std::vector<float> io = c.in;
            EXPECT_EQ(c.inPlace(io.data(), n * 4, roi), c.status) << c.name;
            check(io, "in place");
        }
    }
}

TEST(Math, MalformedArgumentsAreRefusedBeforeAnythingIsWritten) {
    Plane<float> s(5, 3), d(5, 3);
    fillUniform(s, 1, 2);
    fillUniform(d, 1, 2);
    // Arguments that would be accepted, from which expectRefusals starts. Both planes hold values
    // from 1 to 2, valid input for every function in the table, so the data cannot cause a warning
    // of its own.
    Probe good = probeOf(s, d);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.fn)
            expectRefusals(
                [&](const Probe& p) {
                    return c.fn(static_cast<const float*>(p.src[0]), p.srcStep[0],
                                static_cast<float*>(p.dst), p.dstStep, p.roi);
                },
                good, {1, 4, 4, 4, 4}, d);
        if (c.inPlace)
            expectRefusals(
                [&](const Probe& p) {
                    // Only the destination fields of the probe reach the call, so the list below
                    // starts with 0 where the form with a separate source, which reads src[0],
                    // passes 1.
                    return c.inPlace(static_cast<float*>(p.dst), p.dstStep, p.roi);
                },
                good, {0, 4, 4, 4, 4}, d);
    }
}

}  // namespace
