// Test fixture that fails a test whose images leave pixel blocks behind (or release too many).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "image/core/qoimage.h"

class BlockCountTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = qo::n; }
    void TearDown() override { EXPECT_EQ(qo::n, before_) << "live pixel blocks changed"; }

private:
    int before_ = 0;
};

// Fills every plane of `image` with f(plane, x, y).
template <class F>
void FillImage(QoImage& image, F f) {
    for (int p = 0; p < image.numPlanes; ++p)
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) *image.At(p, x, y) = f(p, x, y);
}

// A value unique to each pixel, so that a misplaced read shows.
inline float Tag(int p, int x, int y) { return float(p * 10000 + y * 100 + x); }
