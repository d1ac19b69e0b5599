// Kernel taps: the dilated three-tap kernel, the normalised Gaussian, and caller taps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "image/core/kernel.h"

namespace {

TEST(KernelTest, AtrousPutsItsOuterTapsRadiusAway) {
    const struct {
        int radius;
        std::vector<float> taps;
    } cases[] = {
        {0, {0.25f}},  // all three stores land on the one tap; the last wins
        {1, {0.25f, 0.5f, 0.25f}},
        {2, {0.25f, 0, 0.5f, 0, 0.25f}},
        {3, {0.25f, 0, 0, 0.5f, 0, 0, 0.25f}},
    };
    for (const auto& c : cases) {
        const Kernel k(Kernel::KERNEL_ATROUS, c.radius, 1);
        EXPECT_EQ(k.radius, c.radius);
        ASSERT_EQ(k.size, int(c.taps.size()));
        EXPECT_EQ(k.sigma, 1);
        EXPECT_TRUE(k.ownsTaps);
        for (int i = 0; i < k.size; ++i)
            EXPECT_EQ(k.taps[i], c.taps[i]) << "radius " << c.radius << " tap " << i;
    }
}

// exp(-(i - r)^2 / (2 sigma^2)) normalised to sum 1, in double; the taps are single
// precision with a few roundings each, so a relative 1e-6 covers them.
TEST(KernelTest, GaussianMatchesTheNormalisedFormula) {
    const struct {
        int type, radius, sigma;
    } cases[] = {{Kernel::KERNEL_GAUSSIAN, 0, 1},
                 {Kernel::KERNEL_GAUSSIAN, 1, 1},
                 {Kernel::KERNEL_GAUSSIAN, 4, 2},
                 {Kernel::KERNEL_GAUSSIAN, 9, 3},
                 {7, 2, 1} /* any type but 0 is the Gaussian */,
                 {Kernel::KERNEL_GAUSSIAN, 3, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << c.type << " r " << c.radius << " sigma " << c.sigma);
        const Kernel k(Kernel::KERNEL_TYPE(c.type), c.radius, c.sigma);
        ASSERT_EQ(k.size, 2 * c.radius + 1);
        std::vector<double> want(k.size);
        double sum = 0;
        for (int i = 0; i < k.size; ++i) {
            const double d = i - c.radius;
            want[i] = std::exp(-d * d / (2.0 * c.sigma * c.sigma));
            sum += want[i];
        }
        for (int i = 0; i < k.size; ++i)
            EXPECT_NEAR(k.taps[i], want[i] / sum, 1e-6 * want[i] / sum) << "tap " << i;
    }
    const Kernel k(Kernel::KERNEL_GAUSSIAN, 1, 1);
    EXPECT_NEAR(k.taps[0], 0.2741, 5e-5);
    EXPECT_NEAR(k.taps[1], 0.4519, 5e-5);
}

// Offsets past 46340 taps, and sigmas as large, square beyond 32 bits: the far taps must
// still come out as the formula's (underflowed) zeros and the sum stay finite.
TEST(KernelTest, WideKernelsKeepTheFormula) {
    const struct {
        int radius, sigma;
        double centre;  // 1 / sum of the taps
    } cases[] = {
        {46341, 1, 1.0 / std::sqrt(2.0 * std::acos(-1.0))},  // sigma 1 taps sum to sqrt(2 pi)
        {0, 46341, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r " << c.radius << " sigma " << c.sigma);
        const Kernel k(Kernel::KERNEL_GAUSSIAN, c.radius, c.sigma);
        // Only the taps within 14 of the centre are non-zero in float; their float sum
        // and the division are a few roundings off the double value.
        EXPECT_NEAR(k.taps[c.radius], c.centre, 1e-6);
        EXPECT_EQ(k.taps[0], c.radius > 0 ? 0.0f : 1.0f);
        EXPECT_EQ(k.taps[k.size - 1], k.taps[0]);
    }
}

TEST(KernelTest, CallerTapsAreBorrowed) {
    std::vector<float> taps = {1, 2, 3, 2, 1};
    {
        const Kernel k(taps.data(), 2);
        EXPECT_EQ(k.size, 5);
        EXPECT_EQ(k.sigma, 0);
        EXPECT_FALSE(k.ownsTaps);
        EXPECT_EQ(k.taps, taps.data());
    }
    EXPECT_EQ(taps, (std::vector<float>{1, 2, 3, 2, 1}));
}

}  // namespace
