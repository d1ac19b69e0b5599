// Pixel access and fills for the filter tests.
#pragma once

#include "image/core/qoimage.h"

#include <gtest/gtest.h>

#include <random>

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
