// The built-in test chart: its format at any size, its range, that it repeats, and that it
// holds the tones and the detail the filters are judged on.
#include "host/chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

using host::MakeTestChart;
using host::RasterImage;

const float* Pixel(const RasterImage& img, int x, int y) {
    return img.samples.data() + (size_t(y) * img.width + x) * 3;
}

TEST(TestChart, HasTheRequestedSizeAndStaysInRangeAndRepeats) {
    const int sizes[][2] = {{384, 256}, {1, 1}, {2, 3}, {7, 5}, {1000, 9}, {5, 700}};
    for (const auto& s : sizes) {
        const RasterImage a = MakeTestChart(s[0], s[1]);
        ASSERT_EQ(a.width, s[0]);
        ASSERT_EQ(a.height, s[1]);
        ASSERT_EQ(a.channels, 3);
        ASSERT_EQ(a.bits, 32);
        ASSERT_EQ(a.samples.size(), size_t(s[0]) * s[1] * 3);
        for (size_t i = 0; i < a.samples.size(); ++i) {
            const float v = a.samples[i];
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f)
                << s[0] << "x" << s[1] << " sample " << i << " = " << v;
        }
        const RasterImage b = MakeTestChart(s[0], s[1]);
        EXPECT_EQ(std::memcmp(a.samples.data(), b.samples.data(), a.samples.size() * sizeof(float)),
                  0)
            << s[0] << "x" << s[1] << " differs between two calls";
    }
    const RasterImage d = MakeTestChart();
    EXPECT_EQ(d.width, 384);
    EXPECT_EQ(d.height, 256);
}

TEST(TestChart, HoldsRampsPatchesAndFineDetail) {
    const RasterImage c = MakeTestChart();
    // A neutral ramp along the top from black to white.
    for (int x = 0; x < c.width; ++x) {
        const float* p = Pixel(c, x, 0);
        ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << "x=" << x;
        if (x > 0) {
            ASSERT_GE(p[0], Pixel(c, x - 1, 0)[0]) << "x=" << x;
        }
    }
    EXPECT_EQ(Pixel(c, 0, 0)[0], 0.0f);
    EXPECT_EQ(Pixel(c, c.width - 1, 0)[0], 1.0f);

    // Every primary and secondary, and neutral pixels close to both ends of the range.
    const float colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    bool found[6] = {};
    bool near_black = false, near_white = false;
    // Pixels that differ from a neighbour by half the range or more: detail at the pixel scale.
    int sharp_x = 0, sharp_y = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const float* p = Pixel(c, x, y);
            for (int k = 0; k < 6; ++k)
                found[k] |= p[0] == colours[k][0] && p[1] == colours[k][1] && p[2] == colours[k][2];
            const bool neutral = p[0] == p[1] && p[1] == p[2];
            near_black |= neutral && p[0] > 0.0f && p[0] < 0.05f;
            near_white |= neutral && p[0] > 0.95f && p[0] < 1.0f;
            if (x > 0 && std::fabs(p[1] - Pixel(c, x - 1, y)[1]) >= 0.5f) ++sharp_x;
            if (y > 0 && std::fabs(p[1] - Pixel(c, x, y - 1)[1]) >= 0.5f) ++sharp_y;
        }
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(found[k]) << "colour " << k << " missing";
    EXPECT_TRUE(near_black);
    EXPECT_TRUE(near_white);
    // Far more than the few edges between patches and bands.
    EXPECT_GT(sharp_x, c.width * c.height / 50);
    EXPECT_GT(sharp_y, c.width * c.height / 50);
}

TEST(TestChart, RefusesSizesWithoutPixelsOrTooLarge) {
    const int sizes[][2] = {{0, 10}, {10, 0}, {-3, 5}, {65536, 8192}};
    for (const auto& s : sizes)
        EXPECT_THROW(MakeTestChart(s[0], s[1]), std::invalid_argument) << s[0] << "x" << s[1];
}

}  // namespace
