// Small padded float planes for kernel tests: 16-byte aligned rows with guard values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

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
        : rows_(rows), width_(width), stride_(RoundUp4(width) + extra),
          storage_(static_cast<size_t>(rows > 0 ? rows : 1) * stride_ + 4, kGuard) {
        const auto addr = reinterpret_cast<std::uintptr_t>(storage_.data());
        data_ = storage_.data() + ((16 - addr % 16) % 16) / sizeof(float);
    }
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
    return std::fabs(got - expected) <= absTol + relTol * std::fabs(expected);
}

}  // namespace kernel_test
