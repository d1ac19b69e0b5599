// Test planes with padded rows, the region sizes every element-wise test sweeps, and the
// argument-refusal sweep shared by the primitive tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/primitives/ipp_types.h"

namespace primtest {

// A plane whose step is wider than its row by `padPixels`; the padding is filled with a
// marker so that a write past the row shows up.
template <class T>
struct Plane {
    int width = 0, height = 0, stepBytes = 0;
    std::vector<T> data;

    Plane(int w, int h, int padPixels = 3, T fill = T(0))
        : width(w),
          height(h),
          stepBytes(int((w + padPixels) * sizeof(T))),
          data(std::size_t(w + padPixels) * h, fill) {}
    int stride() const { return stepBytes / int(sizeof(T)); }
    T* ptr() { return data.data(); }
    const T* ptr() const { return data.data(); }
    T& at(int x, int y) { return data[std::size_t(y) * stride() + x]; }
    T at(int x, int y) const { return data[std::size_t(y) * stride() + x]; }
    IppiSize size() const { return {width, height}; }
};

inline std::mt19937& rng() {
    static std::mt19937 engine(20240611u);
    return engine;
}

template <class T>
void fillUniform(Plane<T>& p, double lo, double hi) {
    std::uniform_real_distribution<double> d(lo, hi);
    for (auto& v : p.data) v = T(d(rng()));
}

// Degenerate, odd and vector-remainder sizes, plus a few random ones.
inline std::vector<IppiSize> sweepSizes() {
    std::vector<IppiSize> sizes = {{1, 1},  {1, 5},  {7, 1},  {2, 3},  {3, 2},
                                   {4, 4},  {5, 3},  {8, 2},  {9, 3},  {15, 2},
                                   {16, 3}, {17, 4}, {31, 2}, {33, 5}, {64, 3}};
    std::uniform_int_distribution<int> w(1, 90), h(1, 12);
    for (int i = 0; i < 6; ++i) sizes.push_back({w(rng()), h(rng())});
    return sizes;
}

inline std::string where(IppiSize roi, int x, int y) {
    return "roi " + std::to_string(roi.width) + "x" + std::to_string(roi.height) + " at (" +
           std::to_string(x) + ", " + std::to_string(y) + ")";
}

// The arguments of one call as the refusal sweep perturbs them. src[0], src[1] are the
// sources (unused entries null), dst the written buffer.
struct Probe {
    const void* src[2] = {nullptr, nullptr};
    int srcStep[2] = {0, 0};
    void* dst = nullptr;
    int dstStep = 0;
    IppiSize roi{0, 0};
};

struct Shape {
    int sources;        // how many of src[] the call reads
    int srcPixelBytes;  // bytes per source pixel (all channels)
    int srcElemBytes;   // bytes per source channel value
    int dstPixelBytes;
    int dstElemBytes;
};

// Runs every malformed variant of `good` and checks the status and that the destination
// bytes are exactly as before. `good` must have a region at least 2 pixels wide.
inline void expectRefusals(const std::function<IppStatus(const Probe&)>& call, const Probe& good,
                           Shape shape, const void* dstBytes, std::size_t dstSize) {
    std::vector<unsigned char> before(static_cast<const unsigned char*>(dstBytes),
                                      static_cast<const unsigned char*>(dstBytes) + dstSize);
    auto check = [&](Probe p, IppStatus expected, const char* what) {
        EXPECT_EQ(call(p), expected) << what;
        EXPECT_EQ(0, std::memcmp(before.data(), dstBytes, dstSize))
            << what << ": destination was written";
    };
    for (int i = 0; i < shape.sources; ++i) {
        Probe p = good;
        p.src[i] = nullptr;
        check(p, ippStsNullPtrErr, i ? "null second source" : "null source");
    }
    {
        Probe p = good;
        p.dst = nullptr;
        check(p, ippStsNullPtrErr, "null destination");
    }
    const IppiSize badSizes[] = {
        {0, good.roi.height}, {good.roi.width, 0}, {-3, good.roi.height}, {good.roi.width, -1}};
    for (IppiSize s : badSizes) {
        Probe p = good;
        p.roi = s;
        check(p, ippStsSizeErr, "size below 1");
    }
    for (int i = 0; i <= shape.sources; ++i) {
        Probe p = good;
        bool isDst = i == shape.sources;
        int* step = isDst ? &p.dstStep : &p.srcStep[i];
        int pixelBytes = isDst ? shape.dstPixelBytes : shape.srcPixelBytes;
        int elemBytes = isDst ? shape.dstElemBytes : shape.srcElemBytes;
        int original = *step;
        int rowBytes = good.roi.width * pixelBytes;
        const int bad[] = {0, -original, rowBytes - elemBytes};
        for (int b : bad) {
            *step = b;
            check(p, ippStsStepErr, isDst ? "bad destination step" : "bad source step");
        }
        if (elemBytes > 1) {
            *step = original + 1;
            check(p, ippStsNotEvenStepErr,
                  isDst ? "destination step off the element size"
                        : "source step off the element size");
        }
        *step = original;
    }
}

// The well-formed call that the refusal sweep perturbs: src (and src2) into dst over roi,
// or over dst's size when roi is not given.
template <class S, class D>
Probe probeOf(const Plane<S>& src, Plane<D>& dst, IppiSize roi = {0, 0}) {
    Probe p;
    p.src[0] = src.ptr();
    p.srcStep[0] = src.stepBytes;
    p.dst = dst.ptr();
    p.dstStep = dst.stepBytes;
    p.roi = roi.width ? roi : dst.size();
    return p;
}
template <class S, class S2, class D>
Probe probeOf(const Plane<S>& src, const Plane<S2>& src2, Plane<D>& dst) {
    Probe p = probeOf(src, dst);
    p.src[1] = src2.ptr();
    p.srcStep[1] = src2.stepBytes;
    return p;
}

template <class D>
void expectRefusals(const std::function<IppStatus(const Probe&)>& call, const Probe& good,
                    Shape shape, const Plane<D>& dst) {
    expectRefusals(call, good, shape, dst.ptr(), dst.data.size() * sizeof(D));
}

// Compares every pixel of `got` with ref(x, y) within abs + rel * |expected|; NaN must meet
// NaN. Reports the first mismatch with its coordinate. Padding must be as in `before`.
template <class T, class Ref>
void expectPlane(const Plane<T>& got, const Plane<T>& before, Ref ref, double abs, double rel,
                 const std::string& what) {
    for (int y = 0; y < got.height; ++y) {
        for (int x = 0; x < got.stride(); ++x) {
            double g = double(got.at(x, y));
            if (x >= got.width) {
                std::size_t i = std::size_t(y) * got.stride() + x;
                if (std::memcmp(&got.data[i], &before.data[i], sizeof(T)) != 0) {
                    ADD_FAILURE() << what << ": padding written, " << where(got.size(), x, y);
                    return;
                }
                continue;
            }
            double e = ref(x, y);
            bool ok = (std::isnan(e) && std::isnan(g)) || g == e ||
                      std::fabs(g - e) <= abs + rel * std::fabs(e);
            if (!ok) {
                ADD_FAILURE() << what << ": " << where(got.size(), x, y) << " got " << g
                              << " expected " << e;
                return;
            }
        }
    }
}

}  // namespace primtest
