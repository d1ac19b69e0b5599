// Pixel access and fills for the filter tests.
#pragma once

#include "image/core/qoimage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

inline float& Px(const QoImage& im, int p, int x, int y) {
    return im.planes[p][y * (im.step / 4) + x];
}

inline void Fill(QoImage& im, float v) {
    for (int p = 0; p < im.numPlanes; ++p)
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) Px(im, p, x, y) = v;
}

// Uniform values in 0..1, the same for the same seed.
inline void FillRandom(QoImage& im, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int p = 0; p < im.numPlanes; ++p)
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) Px(im, p, x, y) = u(rng);
}

// Bit-for-bit equality of the first `planes` planes over want's size.
inline void ExpectPlanesEqual(const QoImage& got, const QoImage& want, int planes,
                              const char* what) {
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                ASSERT_EQ(Px(got, p, x, y), Px(want, p, x, y))
                    << what << ": plane " << p << " at (" << x << ", " << y << ")";
}

// Separable sampled Gaussian of plane p in double precision with replicated edges, from the tap
// formula: 2r + 1 taps exp(-i²/(2 sigma²)) normalised to sum 1.
inline double RefGaussian(const QoImage& src, float sigma, int r, int x, int y, int p = 0) {
    std::vector<double> g(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += g[i + r] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
    auto clamp = [](int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); };
    double acc = 0;
    for (int j = -r; j <= r; ++j)
        for (int i = -r; i <= r; ++i)
            acc += g[i + r] * g[j + r] / (sum * sum) *
                   Px(src, p, clamp(x + i, src.width), clamp(y + j, src.height));
    return acc;
}

// Plane p over the image's width × height, row by row, in double.
inline std::vector<double> PlaneValues(const QoImage& im, int p) {
    std::vector<double> v(std::size_t(im.width) * im.height);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) v[std::size_t(y) * im.width + x] = Px(im, p, x, y);
    return v;
}

// Mean of the (2r + 1)² window around every sample of a w × h plane in double, edges
// replicated, divided by the full window.
inline std::vector<double> RefBoxMean(const std::vector<double>& v, int w, int h, int r) {
    auto clamp = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    std::vector<double> out(v.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int j = -r; j <= r; ++j)
                for (int i = -r; i <= r; ++i)
                    s += v[std::size_t(clamp(y + j, h)) * w + clamp(x + i, w)];
            out[std::size_t(y) * w + x] = s / (double(2 * r + 1) * (2 * r + 1));
        }
    return out;
}

// Every pixel of plane p within tol of want (w × h, row by row).
inline void ExpectPlaneNear(const QoImage& got, int p, const std::vector<double>& want, double tol,
                            const char* what) {
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            ASSERT_NEAR(Px(got, p, x, y), want[std::size_t(y) * got.width + x], tol)
                << what << ": plane " << p << " at (" << x << ", " << y << ")";
}

// Every pixel of plane p within tol of the constant c, the edges included.
inline void ExpectPlaneConstant(const QoImage& got, int p, float c, double tol, const char* what) {
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x)
            ASSERT_NEAR(Px(got, p, x, y), c, tol)
                << what << ": plane " << p << " at (" << x << ", " << y << ")";
}

// Gaussian of sigma reaching ceil(k sigma) (the reach in single precision, as the library
// sizes its kernels), edges replicated, separable, in double, over a w x h plane stored row by
// row. A sigma not above 0 copies.
inline std::vector<double> ReferenceGaussian(const std::vector<double>& in, int w, int h,
                                             double sigma, int k) {
    if (!(sigma > 0.0)) return in;
    const int r = int(std::ceil(float(k) * float(sigma)));
    std::vector<double> g(2 * r + 1);
    double sum = 0.0;
    for (int i = -r; i <= r; ++i) sum += g[i + r] = std::exp(-double(i) * i / (2 * sigma * sigma));
    for (double& v : g) v /= sum;
    auto clamp = [](int v, int n) { return std::min(std::max(v, 0), n - 1); };
    std::vector<double> rows(in.size()), out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 0.0;
            for (int i = -r; i <= r; ++i) a += g[i + r] * in[y * w + clamp(x + i, w)];
            rows[y * w + x] = a;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 0.0;
            for (int i = -r; i <= r; ++i) a += g[i + r] * rows[clamp(y + i, h) * w + x];
            out[y * w + x] = a;
        }
    return out;
}
