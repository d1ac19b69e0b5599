// Small padded float planes for kernel tests: 16-byte aligned rows with guard values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omp.h>

namespace kernel_test {

// A value no kernel produces from the test inputs; guards must still hold it after a call.
constexpr float kGuard = -12345.5f;

inline int RoundUp4(int v) { return (v + 3) / 4 * 4; }

// rows x width floats with a stride of the width rounded up to 4 plus `extra` floats,
// every value initialised to kGuard. Kernels may touch values up to RoundUp4(width);
// the `extra` floats after that must stay untouched.
class Plane {
public:
    Plane(int rows, int width, int extra = 4)
        : rows_(rows),
          width_(width),
          stride_(RoundUp4(width) + extra),
          storage_(static_cast<size_t>(rows > 0 ? rows : 1) * stride_ + 4, kGuard) {
        const auto addr = reinterpret_cast<std::uintptr_t>(storage_.data());
        data_ = storage_.data() + ((16 - addr % 16) % 16) / sizeof(float);
    }
    // A copy has its own aligned storage holding the same values and guards.
    Plane(const Plane& o) : Plane(o.rows_, o.width_, o.stride_ - RoundUp4(o.width_)) {
        std::memcpy(data_, o.data_,
                    sizeof(float) * static_cast<size_t>(rows_ > 0 ? rows_ : 1) * stride_);
    }
    Plane& operator=(const Plane&) = delete;

    float* data() { return data_; }
    float* row(int r) { return data_ + static_cast<size_t>(r) * stride_; }
    float& at(int r, int x) { return row(r)[x]; }
    int rows() const { return rows_; }
    int width() const { return width_; }
    int stride() const { return stride_; }

    // Random values in lo..hi over the whole stride (padding included, so that a
    // kernel reading padding reads ordinary numbers).
    void Fill(std::mt19937& rng, float lo, float hi) {
        std::uniform_real_distribution<float> d(lo, hi);
        for (int r = 0; r < rows_; ++r)
            for (int x = 0; x < RoundUp4(width_); ++x) at(r, x) = d(rng);
    }
    static Plane Random(int rows, int width, std::mt19937& rng, float lo, float hi) {
        Plane p(rows, width);
        p.Fill(rng, lo, hi);
        return p;
    }
    void FillValue(float v) {
        for (int r = 0; r < rows_; ++r)
            for (int x = 0; x < RoundUp4(width_); ++x) at(r, x) = v;
    }
    // True when every float from `from` to the end of each row still holds kGuard.
    bool GuardsIntact(int from) {
        for (int r = 0; r < rows_; ++r)
            for (int x = from; x < stride_; ++x)
                if (std::memcmp(&at(r, x), &kGuard, sizeof kGuard) != 0) return false;
        return true;
    }
    bool SameBits(Plane& o, int upTo) {
        for (int r = 0; r < rows_; ++r)
            if (std::memcmp(row(r), o.row(r), sizeof(float) * upTo) != 0) return false;
        return true;
    }

private:
    int rows_, width_, stride_;
    std::vector<float> storage_;
    float* data_;
};

// |got - expected| within an absolute plus relative tolerance; NaN matches NaN.
inline bool Near(double got, double expected, double absTol, double relTol) {
    if (std::isnan(expected)) return std::isnan(got);
    if (got == expected) return true;  // infinities included
    return std::fabs(got - expected) <= absTol + relTol * std::fabs(expected);
}

// Runs f on an OpenMP team of n threads, restoring the previous team size afterwards.
template <class F>
void WithThreads(int n, const F& f) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(n);
    f();
    omp_set_num_threads(saved);
}

// A kernel call writing one float plane: out, rows, width, stride, with its input planes
// (at least rows x width at that stride) and its constants bound.
using PlaneKernel = std::function<void(float* out, int rows, int width, int stride)>;

// The plane CheckTeamsAndEmptyCounts runs on: enough values for the row driver to give
// each of 8 threads a share, so that the split really happens.
constexpr int kTeamRows = 96, kTeamWidth = 2999;

// The row split must not show in the result: 8 threads write the same bits as one, on a
// kTeamRows x kTeamWidth plane (the inputs bound in `run` must cover it). A row or width
// count of 0 or less writes nothing.
inline void CheckTeamsAndEmptyCounts(const std::string& name, const PlaneKernel& run) {
    SCOPED_TRACE(name);
    Plane one(kTeamRows, kTeamWidth), many(kTeamRows, kTeamWidth);
    WithThreads(1, [&] { run(one.data(), kTeamRows, kTeamWidth, one.stride()); });
    WithThreads(8, [&] { run(many.data(), kTeamRows, kTeamWidth, many.stride()); });
    EXPECT_TRUE(one.SameBits(many, RoundUp4(kTeamWidth))) << "1 and 8 threads differ";

    const int counts[][2] = {{0, 8}, {4, 0}, {-1, 8}, {4, -2}};
    for (const auto& c : counts) {
        Plane untouched(4, 8);
        run(untouched.data(), c[0], c[1], untouched.stride());
        EXPECT_TRUE(untouched.GuardsIntact(0)) << c[0] << " rows x " << c[1] << " wrote";
    }
}

// Whether two floats have the same bits (so +0 and -0 differ and NaN matches its own bits).
inline bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A two-input kernel whose order of operations is fixed, with a reference that takes the
// same single-precision steps one rounding at a time.
struct StepwiseCase {
    std::string name;
    std::function<void(float*, const float*, const float*, int, int, int)> run;
    std::function<float(float a, float b)> stepwise;
    float lo, hi;  // range of the random inputs
};

// The kernel's bits equal the stepwise reference's for widths 1..40, every value up to the
// width rounded up to 4 included: a reordered sum or product changes some last bits, which
// a tolerance against a double-precision reference would hide.
inline void CheckStepwise(const StepwiseCase& c) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(43);
    int differing = 0;
    for (int width = 1; width <= 40; ++width) {
        const int rows = 3;
        Plane a(rows, width), b(rows, width), out(rows, width);
        a.Fill(rng, c.lo, c.hi);
        b.Fill(rng, c.lo, c.hi);
        c.run(out.data(), a.data(), b.data(), rows, width, out.stride());
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < RoundUp4(width); ++x) {
                const float expected = c.stepwise(a.at(r, x), b.at(r, x));
                if (!SameFloat(out.at(r, x), expected) && ++differing <= 3)
                    ADD_FAILURE() << "width " << width << " at (" << r << "," << x << ") a "
                                  << a.at(r, x) << " b " << b.at(r, x) << ": got " << out.at(r, x)
                                  << " expected " << expected;
            }
    }
    EXPECT_EQ(differing, 0);
}

// A kernel computing one plane from two: out, a, b, rows, width, stride (its constants bound).
using TwoInputKernel = std::function<void(float*, const float*, const float*, int, int, int)>;

struct TwoInputCase {
    std::string name;
    TwoInputKernel run;
    std::function<double(double a, double b)> reference;
    float lo, hi;  // range of the random inputs
};

// Checks a two-input kernel against its double-precision reference for widths 1..40:
// every value up to the width rounded up to 4 is computed, the floats after that stay
// untouched, writing over either input gives the same bits, 1 and 8 threads agree and
// counts of 0 write nothing.
// Tolerance: a handful of single-precision roundings on values of magnitude up to about
// 4, so 2e-6 absolute plus 1e-6 relative.
inline void CheckTwoInputKernel(const TwoInputCase& c) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(11);
    for (int width = 1; width <= 40; ++width) {
        const int rows = 3, upTo = RoundUp4(width);
        Plane a(rows, width), b(rows, width), out(rows, width);
        a.Fill(rng, c.lo, c.hi);
        b.Fill(rng, c.lo, c.hi);
        c.run(out.data(), a.data(), b.data(), rows, width, out.stride());
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < upTo; ++x) {
                const double expected = c.reference(a.at(r, x), b.at(r, x));
                ASSERT_TRUE(Near(out.at(r, x), expected, 2e-6, 1e-6))
                    << "width " << width << " at (" << r << "," << x << ") a " << a.at(r, x)
                    << " b " << b.at(r, x) << ": got " << out.at(r, x) << " expected " << expected;
            }
        ASSERT_TRUE(out.GuardsIntact(upTo)) << "width " << width;

        Plane inA = a, inB = b;
        c.run(inA.data(), inA.data(), b.data(), rows, width, inA.stride());
        c.run(inB.data(), a.data(), inB.data(), rows, width, inB.stride());
        ASSERT_TRUE(inA.SameBits(out, upTo)) << "written over a, width " << width;
        ASSERT_TRUE(inB.SameBits(out, upTo)) << "written over b, width " << width;
    }

    Plane a(kTeamRows, kTeamWidth), b(kTeamRows, kTeamWidth);
    a.Fill(rng, c.lo, c.hi);
    b.Fill(rng, c.lo, c.hi);
    CheckTeamsAndEmptyCounts(c.name, [&](float* out, int rows, int width, int stride) {
        c.run(out, a.data(), b.data(), rows, width, stride);
    });
}

// A value the kernel must give for inputs (a, b), in every lane of a row of width 5
// (two groups of 4, the second holding 3 values past the width).
struct SpotCase {
    std::string name;
    TwoInputKernel run;
    float a, b, expected;
};

inline void CheckSpot(const SpotCase& c, double absTol) {
    Plane a(1, 5), b(1, 5), out(1, 5);
    a.FillValue(c.a);
    b.FillValue(c.b);
    c.run(out.data(), a.data(), b.data(), 1, 5, out.stride());
    for (int x = 0; x < 8; ++x)
        EXPECT_TRUE(Near(out.at(0, x), c.expected, absTol, 0.0))
            << c.name << " a " << c.a << " b " << c.b << " at x " << x << ": got " << out.at(0, x)
            << " expected " << c.expected;
    EXPECT_TRUE(out.GuardsIntact(8)) << c.name;
}

}  // namespace kernel_test
