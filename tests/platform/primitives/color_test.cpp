// Colour twist, Lab conversion and constant-alpha compositing against double references.
#include <array>
#include <cstring>
#include <limits>

#include "platform/primitives/ipp.h"
#include "platform/simd/cpu_path.h"
#include "tests/platform/primitives/primitive_fixture.h"

using namespace primtest;

namespace {

// Float epsilon held as a double, so that the tolerances built from it are not rounded themselves.
// Each one multiplies it by the largest magnitude a term can reach and by a count of roundings.
const double kEps = std::numeric_limits<float>::epsilon();

// Row c of t gives output plane c: three coefficients for the source planes, then a constant
// offset. The references are evaluated in double from the same float coefficients the call
// receives, so only the call's own arithmetic enters the error.
TEST(ColorTwist, MatrixAndOffsetPerPlaneWithAnyAliasingOfPlanes) {
    std::uniform_real_distribution<double> coef(-2, 2);
    for (IppiSize roi : sweepSizes()) {
        Ipp32f t[3][4];
        for (auto& row : t)
            for (auto& v : row) v = float(coef(rng()));
        Plane<float> p0(roi.width, roi.height, 1), p1(roi.width, roi.height, 1),
            p2(roi.width, roi.height, 1);
        fillUniform(p0, -1, 2);
        fillUniform(p1, -1, 2);
        fillUniform(p2, -1, 2);
        // The three outputs start as copies of one plane, so the single snapshot in before serves
        // as the prior contents of all of them.
        Plane<float> o0(roi.width, roi.height, 1), o1 = o0, o2 = o0;
        Plane<float> before = o0;
        const float* src[3] = {p0.ptr(), p1.ptr(), p2.ptr()};
        float* dst[3] = {o0.ptr(), o1.ptr(), o2.ptr()};
        // One step is passed for all three source planes and one for all three destinations, which
        // is why the planes of a group are built alike.
        ASSERT_EQ(ippiColorTwist_32f_P3R(src, p0.stepBytes, dst, o0.stepBytes, roi, t),
                  ippStsNoErr);
        // Three products and three sums of terms up to |2 * 2|: a few float ulps of 14.
        const double tol = 14 * 4 * kEps;
        const Plane<float>* outs[3] = {&o0, &o1, &o2};
        for (int c = 0; c < 3; ++c)
            expectPlane(
                *outs[c], before,
                [&](int x, int y) {
                    // The casts make each product a double one; float times float would round as
                    // the tested code may and hide part of its error.
                    return double(t[c][0]) * p0.at(x, y) + double(t[c][1]) * p1.at(x, y) +
                           double(t[c][2]) * p2.at(x, y) + t[c][3];
                },
                tol, 0, "twist plane " + std::to_string(c));

        // Destination planes that are the source planes, rotated: every pixel's inputs are
        // read before its outputs are written, so the result is the out-of-place one.
        Plane<float> q0 = p0, q1 = p1, q2 = p2;
        const float* srcQ[3] = {q0.ptr(), q1.ptr(), q2.ptr()};
        // Output 0 lands on source plane 2, output 1 on plane 0 and output 2 on plane 1, so no
        // output replaces the plane of its own index.
        float* rotated[3] = {q2.ptr(), q0.ptr(), q1.ptr()};
        ASSERT_EQ(ippiColorTwist_32f_P3R(srcQ, q0.stepBytes, rotated, q0.stepBytes, roi, t),
                  ippStsNoErr);
        // q2 began as a copy of p2, so p2 stands for its contents before the call. Zero tolerance
        // demands the very floats of the out-of-place run.
        expectPlane(
            q2, p2, [&](int x, int y) { return o0.at(x, y); }, 0, 0, "rotated plane 0");
        expectPlane(
            q0, p0, [&](int x, int y) { return o1.at(x, y); }, 0, 0, "rotated plane 1");
        expectPlane(
            q1, p1, [&](int x, int y) { return o2.at(x, y); }, 0, 0, "rotated plane 2");
    }
}

// Each call spoils one argument and leaves the others valid, so the status returned can be traced
// to that argument.
TEST(ColorTwist, RefusesNullPlanesBadSizesAndSteps) {
    Plane<float> p(4, 2), o(4, 2, 3, 9.0f);
    const float* src[3] = {p.ptr(), p.ptr(), p.ptr()};
    float* dst[3] = {o.ptr(), o.ptr(), o.ptr()};
    const float* srcNull[3] = {p.ptr(), nullptr, p.ptr()};
    float* dstNull[3] = {o.ptr(), o.ptr(), nullptr};
    // A zero matrix with zero offsets would turn written pixels into 0, which the final comparison
    // with the snapshot would show.
    Ipp32f t[3][4] = {};
    Plane<float> keep = o;
    EXPECT_EQ(ippiColorTwist_32f_P3R(srcNull, p.stepBytes, dst, o.stepBytes, o.size(), t),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiColorTwist_32f_P3R(src, p.stepBytes, dstNull, o.stepBytes, o.size(), t),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiColorTwist_32f_P3R(src, p.stepBytes, dst, o.stepBytes, o.size(), nullptr),
              ippStsNullPtrErr);
    EXPECT_EQ(ippiColorTwist_32f_P3R(src, p.stepBytes, dst, o.stepBytes, {4, 0}, t), ippStsSizeErr);
    // Four floats need 16 bytes a row, so a step of 12 is too short.
    EXPECT_EQ(ippiColorTwist_32f_P3R(src, 12, dst, o.stepBytes, o.size(), t), ippStsStepErr);
    // Two more bytes still leave room for the row, but the step is no longer a multiple of the
    // 4-byte float, hence a different status from the short step.
    EXPECT_EQ(ippiColorTwist_32f_P3R(src, p.stepBytes, dst, o.stepBytes + 2, o.size(), t),
              ippStsNotEvenStepErr);
    // One comparison after the last call covers all six refusals, since a write by any of them
    // would remain in the buffer.
    EXPECT_EQ(o.data, keep.data);
}

// Lab formulas written out in double with the D65 white of the conversion matrix.
const double kXn = 0.950456, kZn = 1.088754;
// The two branches nearly meet at the limit: both give about 0.20689 at 0.008856. At 0 the result
// is 16/116, not 0, and it cancels in the differences that form a and b.
double labF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
// Only x and z are divided by a white value, because the coefficients of y already sum to 1. The
// two forms of L also meet at the limit, both giving about 8.0.
std::array<double, 3> labRef(double r, double g, double b) {
    double x = (0.412453 * r + 0.357580 * g + 0.180423 * b) / kXn;
    double y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
    double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / kZn;
    double L = y > 0.008856 ? 116 * std::cbrt(y) - 16 : 903.3 * y;
    return {L, 500 * (labF(x) - labF(y)), 200 * (labF(y) - labF(z))};
}
// Cubes all values, with no linear branch, so it is not the inverse of labRef for dark colours.
// With L = 100 and a = b = 0, p is 1, XYZ is the white itself and each channel comes out at about
// 1.
std::array<double, 3> rgbRef(double L, double a, double b) {
    double p = (L + 16) / 116;
    double x = kXn * std::pow(p + a / 500, 3), y = p * p * p, z = kZn * std::pow(p - b / 200, 3);
    return {3.240479 * x - 1.53715 * y - 0.498535 * z, -0.969256 * x + 1.875991 * y + 0.041556 * z,
            0.055648 * x - 0.204043 * y + 1.057311 * z};
}

// Converts a single pixel in place; 12 is the step in bytes of a row of three floats. The status
// is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
std::array<float, 3> toLab(float r, float g, float b) {
    float px[3] = {r, g, b};
    EXPECT_EQ(ippiRGBToLab_32f_C3R(px, 12, px, 12, {1, 1}), ippStsNoErr);
    return {px[0], px[1], px[2]};
}

TEST(Lab, KnownColours) {
    // bb is the Lab b, as b already names the blue input.
    struct Known {
        float r, g, b;
        double L, a, bb, tol;
    };
    // Published values for sRGB primaries are given to two decimals.
    const Known known[] = {
        {0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 100, 0, 0, 2e-3},
        {0.5f, 0.5f, 0.5f, 76.07, 0, 0, 6e-3},
        {1, 0, 0, 53.24, 80.09, 67.20, 6e-3},
    };
    for (const auto& k : known) {
        auto lab = toLab(k.r, k.g, k.b);
        EXPECT_NEAR(lab[0], k.L, k.tol) << "L of " << k.r << "," << k.g << "," << k.b;
        EXPECT_NEAR(lab[1], k.a, k.tol) << "a of " << k.r << "," << k.g << "," << k.b;
        EXPECT_NEAR(lab[2], k.bb, k.tol) << "b of " << k.r << "," << k.g << "," << k.b;
    }
    // Exact zeros are due here: Y = 0 takes the linear form of L, and the three equal values of f
    // cancel in a and b.
    auto black = toLab(0, 0, 0);
    EXPECT_EQ(black[0], 0.0f);
    EXPECT_EQ(black[1], 0.0f);
    EXPECT_EQ(black[2], 0.0f);

    // With L, a and b all 0, the three cubed terms are equal, so the result is a dark grey with
    // the same value in each channel.
    float lab0[3] = {0, 0, 0};
    ASSERT_EQ(ippiLabToRGB_32f_C3R(lab0, 12, lab0, 12, {1, 1}), ippStsNoErr);
    const double expected = std::pow(16.0 / 116.0, 3);  // about 0.0026, not black
    for (float v : lab0) EXPECT_NEAR(v, expected, 1e-5);

    // Outside the RGB gamut: nothing is clamped.
    float vivid[3] = {60, 120, -110};
    ASSERT_EQ(ippiLabToRGB_32f_C3R(vivid, 12, vivid, 12, {1, 1}), ippStsNoErr);
    auto ref = rgbRef(60, 120, -110);
    // By the formula green comes to about -0.05 and blue to about 2.0, so a clamp to 0..1 would
    // change both. The tolerance below grows with the reference once that exceeds 1.
    EXPECT_TRUE(vivid[0] > 1 || vivid[1] < 0 || vivid[2] > 1);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(vivid[c], ref[c], 1e-4 * std::max(1.0, std::fabs(ref[c])));
}

// The planes hold interleaved pixels and are three floats wide per pixel, while the roi passed to
// the conversions counts pixels.
TEST(Lab, BothDirectionsMatchTheFormulasAndRoundTrip) {
    for (IppiSize roi : sweepSizes()) {
        Plane<float> rgb(roi.width * 3, roi.height, 3);
        fillUniform(rgb, 0, 1);
        Plane<float> lab(roi.width * 3, roi.height, 2, -5.0f);
        Plane<float> before = lab;
        ASSERT_EQ(ippiRGBToLab_32f_C3R(rgb.ptr(), rgb.stepBytes, lab.ptr(), lab.stepBytes, roi),
                  ippStsNoErr);
        // a and b are 500 and 200 times a difference of cube roots near 1, each a float
        // rounding or two: 500 * 4 ulps is below 3e-4; L carries 116 times that.
        expectPlane(
            lab, before,
            [&](int x, int y) {
                // x counts floats, not pixels: x = 7 is channel 1, the a value, of pixel 2.
                int px = x / 3;
                return labRef(rgb.at(3 * px, y), rgb.at(3 * px + 1, y),
                              rgb.at(3 * px + 2, y))[x % 3];
            },
            3e-4, 0, "RGB to Lab");

        Plane<float> back(roi.width * 3, roi.height, 2, -5.0f);
        Plane<float> beforeBack = back;
        ASSERT_EQ(ippiLabToRGB_32f_C3R(lab.ptr(), lab.stepBytes, back.ptr(), back.stepBytes, roi),
                  ippStsNoErr);
        expectPlane(
            back, beforeBack,
            [&](int x, int y) {
                int px = x / 3;
                // The reference starts from the float Lab values that the call itself read, so
                // errors of the forward conversion do not count against the back conversion.
                return rgbRef(lab.at(3 * px, y), lab.at(3 * px + 1, y),
                              lab.at(3 * px + 2, y))[x % 3];
            },
            2e-6, 1e-5, "Lab to RGB");
        // Round trip where Y is above the linear segment, which the inverse does not model.
        for (int y = 0; y < roi.height; ++y)
            for (int x = 0; x < roi.width; ++x) {
                double Y = 0.212671 * rgb.at(3 * x, y) + 0.715160 * rgb.at(3 * x + 1, y) +
                           0.072169 * rgb.at(3 * x + 2, y);
                if (Y <= 0.0089) continue;
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(back.at(3 * x + c, y), rgb.at(3 * x + c, y), 1e-4)
                        << "round trip " << where(roi, x, y);
            }

        // In place gives the out-of-place results exactly.
        Plane<float> io = rgb;
        ASSERT_EQ(ippiRGBToLab_32f_C3R(io.ptr(), io.stepBytes, io.ptr(), io.stepBytes, roi),
                  ippStsNoErr);
        for (int y = 0; y < roi.height; ++y)
            for (int x = 0; x < 3 * roi.width; ++x)
                ASSERT_EQ(io.at(x, y), lab.at(x, y)) << where(roi, x, y);
        // io holds exactly the values of lab by now, as the loop above has asserted, so this
        // second in-place call has the same input as the one that filled back.
        ASSERT_EQ(ippiLabToRGB_32f_C3R(io.ptr(), io.stepBytes, io.ptr(), io.stepBytes, roi),
                  ippStsNoErr);
        for (int y = 0; y < roi.height; ++y)
            for (int x = 0; x < 3 * roi.width; ++x)
                ASSERT_EQ(io.at(x, y), back.at(x, y)) << where(roi, x, y);
    }
}

// The cube root is computed, not called: its accuracy over the whole positive range shows on
// grey pixels, whose L is 116 * cbrt(Y) - 16 and whose a and b are differences of roots of
// nearly equal values.
TEST(Lab, GreysFromTheLinearLimitToHugeValuesKeepTheirCubeRoot) {
    // The first value lies just above the limit 0.008856; the luminance weights sum to 1, so Y of
    // a grey is the grey value itself up to rounding.
    std::vector<float> greys = {0.008857f, 0.009f, 0.05f, 0.2f, 0.5f, 0.999f, 1.0f, 1.5f};
    // The factor is not a power of two, so each step changes the mantissa as well as the exponent.
    // The loop ends well before a float would overflow.
    for (float v = 2.0f; v < 1e37f; v *= 7.3f) greys.push_back(v);
    for (float v : greys) {
        auto lab = toLab(v, v, v);
        double y = 0.212671 * v + 0.715160 * v + 0.072169 * v;
        double root = std::cbrt(y);
        // Y carries a few float roundings, which the root divides by 3, and the root itself
        // is within 2 ulp: 6 ulp of 116 * root covers both.
        EXPECT_NEAR(lab[0], 116 * root - 16, 6 * kEps * 116 * root) << "L of grey " << v;
        // The white point makes X / Xn and Z / Zn equal Y up to the matrix's rounding.
        EXPECT_NEAR(lab[1], 0, 500 * 8 * kEps * root) << "a of grey " << v;
        EXPECT_NEAR(lab[2], 0, 200 * 8 * kEps * root) << "b of grey " << v;
    }
    // Red alone makes X, Y and Z all infinite. L is then infinite too, but a and b are differences
    // of infinities, which have no value to compare, so only L is checked.
    auto inf = toLab(std::numeric_limits<float>::infinity(), 0, 0);
    EXPECT_EQ(inf[0], std::numeric_limits<float>::infinity());
}

// The baseline and the AVX2 path give the same bits for every pixel, in a block or in a
// row's last pixels, the linear segment, its limit, out-of-gamut values and infinities.
TEST(Lab, EveryPathGivesTheSameBits) {
    // Without AVX2 both runs would take the baseline and the comparison would prove nothing.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no second path on this processor";
    // Two neighbours of the limit, both zeros, a negative value, a tiny one, a huge one and
    // infinity: inputs where a branch taken per pixel and a choice made per vector lane could
    // part.
    const float special[] = {0.008856f, 0.0088561f, 0.0f,  -0.0f,
                             -0.3f,     1e-30f,     3e30f, std::numeric_limits<float>::infinity()};
    for (IppiSize roi : sweepSizes()) {
        Plane<float> rgb(roi.width * 3, roi.height, 3);
        fillUniform(rgb, -0.5, 2.0);
        // The values are spread over columns and rows: in a wide roi i = 4 goes to column 4 of row
        // 1. The remainders keep small sizes in bounds, where later values replace earlier ones; a
        // 1 x 1 roi would keep only those of i = 6, 7 and 5.
        for (int i = 0; i < int(sizeof special / sizeof *special); ++i)
            rgb.at(i % (3 * roi.width), (i / 3) % roi.height) = special[i];
        Plane<float> lab[2] = {rgb, rgb}, back[2] = {rgb, rgb};
        for (int path = 0; path < 2; ++path) {
            // Path 0 runs with the baseline forced and path 1 with that lifted, so index 0 of lab
            // and back holds the baseline's results.
            qo_simd::forceBaseline(path == 0);
            ASSERT_EQ(ippiRGBToLab_32f_C3R(rgb.ptr(), rgb.stepBytes, lab[path].ptr(),
                                           lab[path].stepBytes, roi),
                      ippStsNoErr);
            // The back conversion runs in place on a copy, which leaves this path's Lab values
            // intact for the comparison below.
            back[path] = lab[path];
            ASSERT_EQ(ippiLabToRGB_32f_C3R(back[path].ptr(), back[path].stepBytes, back[path].ptr(),
                                           back[path].stepBytes, roi),
                      ippStsNoErr);
        }
        qo_simd::forceBaseline(false);
        for (int y = 0; y < roi.height; ++y)
            for (int x = 0; x < 3 * roi.width; ++x) {
                // Comparing bytes tells -0 from 0 and accepts equal NaN patterns, which an
                // infinite input can produce and which ASSERT_EQ on floats would reject.
                ASSERT_EQ(0, std::memcmp(&lab[0].at(x, y), &lab[1].at(x, y), 4))
                    << "RGB to Lab " << where(roi, x / 3, y);
                ASSERT_EQ(0, std::memcmp(&back[0].at(x, y), &back[1].at(x, y), 4))
                    << "Lab to RGB " << where(roi, x / 3, y);
            }
    }
}

TEST(Lab, MalformedArgumentsAreRefusedBeforeAnythingIsWritten) {
    Plane<float> s(12, 2), d(12, 2, 3, 4.0f);
    fillUniform(s, 0, 1);
    // The roi is given explicitly as 4 x 2 pixels, since the planes measure 12 x 2 floats.
    Probe good = probeOf(s, d, {4, 2});
    using Fn = IppStatus (*)(const Ipp32f*, int, Ipp32f*, int, IppiSize);
    // The two conversions share one signature, so a single adapter and one set of malformed
    // arguments serve both.
    for (Fn fn : {Fn(ippiRGBToLab_32f_C3R), Fn(ippiLabToRGB_32f_C3R)})
        expectRefusals(
            [&](const Probe& p) {
                return fn(static_cast<const float*>(p.src[0]), p.srcStep[0],
                          static_cast<float*>(p.dst), p.dstStep, p.roi);
            },
            good, {1, 12, 4, 12, 4}, d);
}

// The expected pixel is ka(a1, a2) * src1 + kb(a1, a2) * src2. Plain function pointers suffice
// because the lambdas in the table capture nothing.
struct AlphaCase {
    IppiAlphaType type;
    double (*ka)(double, double);
    double (*kb)(double, double);
};
// For ippAlphaOver with alphas 0.3 and 1 the factors are 0.3 and 0.7. Types whose second factor is
// 0 drop the second source altogether.
const AlphaCase kAlpha[] = {
    {ippAlphaOver, [](double a1, double) { return a1; },
     [](double a1, double a2) { return (1 - a1) * a2; }},
    {ippAlphaIn, [](double a1, double a2) { return a1 * a2; }, [](double, double) { return 0.0; }},
    {ippAlphaOut, [](double a1, double a2) { return a1 * (1 - a2); },
     [](double, double) { return 0.0; }},
    {ippAlphaATop, [](double a1, double a2) { return a1 * a2; },
     [](double a1, double a2) { return (1 - a1) * a2; }},
    {ippAlphaXor, [](double a1, double a2) { return a1 * (1 - a2); },
     [](double a1, double a2) { return (1 - a1) * a2; }},
    {ippAlphaPlus, [](double a1, double) { return a1; }, [](double, double a2) { return a2; }},
};

TEST(AlphaComp, ConstantAlphasUsedAsGivenForEveryType) {
    struct Alphas {
        float a1, a2;
    };
    for (const auto& c : kAlpha) {
        // The last pair lies outside 0..1 to show that alphas are not clamped: ippAlphaOver then
        // has the factors 1.5 and (1 - 1.5) * -0.5 = 0.25, where clamped alphas would give 1 and
        // 0.
        for (Alphas al : {Alphas{0.3f, 1.0f}, Alphas{0.75f, 0.4f}, Alphas{1.5f, -0.5f}}) {
            for (IppiSize roi : sweepSizes()) {
                Plane<float> a(roi.width, roi.height, 1), b(roi.width, roi.height, 4),
                    d(roi.width, roi.height, 2);
                fillUniform(a, -1, 2);
                fillUniform(b, -1, 2);
                Plane<float> before = d;
                // The alphas reach the reference as the same floats the call gets, widened to
                // double, so the rounding of a constant such as 0.3f adds no error.
                auto ref = [&](int x, int y) {
                    return c.ka(al.a1, al.a2) * a.at(x, y) + c.kb(al.a1, al.a2) * b.at(x, y);
                };
                ASSERT_EQ(ippiAlphaCompC_32f_C1R(a.ptr(), a.stepBytes, al.a1, b.ptr(), b.stepBytes,
                                                 al.a2, d.ptr(), d.stepBytes, roi, c.type),
                          ippStsNoErr);
                // Two products of the alphas, two with the pixels and a sum, values up to 6.
                expectPlane(d, before, ref, 6 * 4 * kEps, 0,
                            "alpha type " + std::to_string(c.type));
                // Working on a copy keeps a unchanged, and the result must equal the separate
                // destination's exactly, not just within the tolerance.
                Plane<float> alias = a;
                ASSERT_EQ(ippiAlphaCompC_32f_C1R(alias.ptr(), alias.stepBytes, al.a1, b.ptr(),
                                                 b.stepBytes, al.a2, alias.ptr(), alias.stepBytes,
                                                 roi, c.type),
                          ippStsNoErr);
                for (int y = 0; y < roi.height; ++y)
                    for (int x = 0; x < roi.width; ++x)
                        ASSERT_EQ(alias.at(x, y), d.at(x, y)) << "dst = src1 " << where(roi, x, y);
            }
        }
    }
}

TEST(AlphaComp, UnknownTypeAndMalformedArgumentsAreRefused) {
    Plane<float> a(5, 2), b(5, 2), d(5, 2, 3, 3.0f);
    fillUniform(a, 0, 1);
    fillUniform(b, 0, 1);
    Plane<float> keep = d;
    for (int bad : {-1, 6, 100})
        EXPECT_EQ(ippiAlphaCompC_32f_C1R(a.ptr(), a.stepBytes, 0.5f, b.ptr(), b.stepBytes, 1.0f,
                                         d.ptr(), d.stepBytes, d.size(), IppiAlphaType(bad)),
                  ippStsAlphaTypeErr);
    // Compared before the next group of refusals, so that a write caused by an unknown type is
    // reported here.
    EXPECT_EQ(d.data, keep.data);
    Probe good = probeOf(a, b, d);
    expectRefusals(
        [](const Probe& p) {
            // The alphas and the type stay fixed and valid, so a refusal can only come from the
            // pointers, steps or size taken from the probe.
            return ippiAlphaCompC_32f_C1R(static_cast<const float*>(p.src[0]), p.srcStep[0], 0.5f,
                                          static_cast<const float*>(p.src[1]), p.srcStep[1], 1.0f,
                                          static_cast<float*>(p.dst), p.dstStep, p.roi,
                                          ippAlphaOver);
        },
        good, {2, 4, 4, 4, 4}, d);
}

}  // namespace
