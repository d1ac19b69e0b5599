// CIE94 colour difference of a Lab image from a reference colour.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "image/image.h"
#include "tests/image/core/block_count.h"

namespace {

using DeltaETest = BlockCountTest;

// The colour difference in double precision; w is (hue, chroma, lightness).
double DeltaERef(const double lab[3], const float ref[3], const float w[3]) {
    const double dL = lab[0] - ref[0];
    const double c = std::hypot(lab[1], lab[2]);
    const double dC = c - std::hypot(double(ref[1]), double(ref[2]));
    const double da = lab[1] - ref[1], db = lab[2] - ref[2];
    const double dH = std::sqrt(std::max(0.0, da * da + db * db - dC * dC));
    const double sC = 1 + 0.045 * c, sH = 1 + 0.015 * c;
    return std::sqrt(std::pow(w[2] * dL, 2) + std::pow(w[1] * dC / sC, 2) +
                     std::pow(w[0] * dH / sH, 2));
}

// The same in single precision, one rounding per step in the method's order.
float DeltaEStepwise(float l, float a, float b, const float r[3], const float w[3]) {
    float A = l - r[0];
    A = A * w[2];
    float out = A * A;
    A = a * a;
    float B = b * b;
    float C = A + B;
    C = std::sqrt(C);
    const float cref = std::sqrt(r[1] * r[1] + r[2] * r[2]);
    const float D = C - cref;
    A = C * 0.045f;
    A = A + 1.0f;
    B = D / A;
    B = B * w[1];
    B = B * B;
    out = out + B;
    A = a - r[1];
    B = b - r[2];
    A = A * A;
    B = B * B;
    B = B + A;
    A = D * D;
    B = B - A;
    if (B < 0.0f) B = 0.0f;
    B = std::sqrt(B);
    A = C * 0.015f;
    A = A + 1.0f;
    B = B / A;
    B = B * w[0];
    B = B * B;
    out = out + B;
    return std::sqrt(out);
}

float LabValue(int p, int x, int y) {
    const float t = float(x * 13 + y * 7);
    return p == 0 ? std::fmod(t * 1.7f, 100.0f) : 60.0f * std::sin(t * (p == 1 ? 0.37f : 0.53f));
}

TEST_F(DeltaETest, WorkedPixels) {
    const struct {
        float lab[3], ref[3], w[3];
        float want, tol;
    } cases[] = {
        {{55, 20, 0}, {50, 10, 10}, {1, 1, 1}, 11.5128f, 1e-4f},
        {{55, 20, 0}, {50, 10, 10}, {2, 1, 0.5f}, 20.1968f, 1e-4f},
        {{50, 0, 0}, {50, 0, 0}, {1, 1, 1}, 0.0f, 0.0f},
        {{50, 30, 40}, {50, 0, 0}, {1, 1, 1}, 15.3846f, 1e-4f},
        {{60, 0, 0}, {50, 0, 0}, {1, 1, -3}, 30.0f, 0.0f},
    };
    for (const auto& c : cases) {
        QoImage lab(1, 1, 3);
        FillImage(lab, [&](int p, int, int) { return c.lab[p]; });
        float ref[3] = {c.ref[0], c.ref[1], c.ref[2]}, w[3] = {c.w[0], c.w[1], c.w[2]};
        QoImage out;
        out.Delta_E(lab, ref, w);
        ASSERT_EQ(out.numPlanes, 1);
        EXPECT_NEAR(*out.At(0, 0, 0), c.want, c.tol)
            << c.lab[0] << "," << c.lab[1] << "," << c.lab[2];
    }
}

TEST_F(DeltaETest, MatchesTheFormulaAndItsStepOrder) {
    // The source is a view with a wider parent's step.
    QoImage parent(29, 9, 3);
    FillImage(parent, LabValue);
    const QoImage lab = parent.ROI(3, 2, 23, 6);
    const QoImage before(lab);
    const struct {
        float ref[3], w[3];
    } cases[] = {
        {{50, 10, 10}, {1, 1, 1}},
        {{50, 0, 0}, {1, 1, 1}},  // neutral: the hue radicand is a rounding residue
        {{70, -20, 35}, {2, 1, 0.5f}},
        // Weights that are not powers of two show whether each multiplies its term before the
        // term is squared; this reference's chroma rounds otherwise when taken in double.
        {{47.3f, -40.0f, 25.3f}, {1.3f, 0.7f, 1.9f}},
    };
    for (const auto& c : cases) {
        float ref[3] = {c.ref[0], c.ref[1], c.ref[2]}, w[3] = {c.w[0], c.w[1], c.w[2]};
        QoImage out;
        out.Delta_E(lab, ref, w);
        ASSERT_EQ(out.numPlanes, 1);
        ASSERT_EQ(out.width, 23);
        ASSERT_EQ(out.height, 6);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 23; ++x) {
                const float l = *lab.At(0, x, y), a = *lab.At(1, x, y), b = *lab.At(2, x, y);
                const float got = *out.At(0, x, y);
                ASSERT_EQ(got, DeltaEStepwise(l, a, b, ref, w)) << x << "," << y;
                const double px[3] = {l, a, b};
                // The hue difference comes from a cancelling radicand: its float error is
                // about sqrt(eps) times the colour distance.
                EXPECT_NEAR(got, DeltaERef(px, ref, w), 1e-3 * (1 + got)) << x << "," << y;
            }
    }
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 23; ++x) ASSERT_EQ(*lab.At(p, x, y), *before.At(p, x, y));
}

TEST_F(DeltaETest, InPlaceKeepsAAndBBesideTheResult) {
    QoImage lab(17, 5, 3);
    FillImage(lab, LabValue);
    float ref[3] = {40, 15, -25}, w[3] = {1, 2, 1};
    QoImage separate(17, 5, 1);
    float* const reused = separate.planes[0];
    separate.Delta_E(lab, ref, w);
    EXPECT_EQ(separate.planes[0], reused);
    QoImage image(lab);
    image.Delta_E(ref, w);
    ASSERT_EQ(image.numPlanes, 3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 17; ++x) {
            EXPECT_EQ(*image.At(0, x, y), *separate.At(0, x, y));
            EXPECT_EQ(*image.At(1, x, y), LabValue(1, x, y));
            EXPECT_EQ(*image.At(2, x, y), LabValue(2, x, y));
        }
}

TEST_F(DeltaETest, Refusals) {
    float ref[3] = {50, 0, 0}, w[3] = {1, 1, 1};
    QoImage empty, two(4, 3, 2), lab(4, 3, 3), out;
    FillImage(lab, LabValue);
    EXPECT_THROW(out.Delta_E(empty, ref, w), NO_MEMORY_ERROR);
    EXPECT_THROW(empty.Delta_E(ref, w), NO_MEMORY_ERROR);
    EXPECT_THROW(out.Delta_E(two, ref, w), std::invalid_argument);
    EXPECT_THROW(two.Delta_E(ref, w), std::invalid_argument);
    EXPECT_EQ(out.numPlanes, 0);
    // Three planes would each be evaluated from the temporaries' one.
    QoImage three(4, 3, 3);
    FillImage(three, Tag);
    EXPECT_THROW(three.Delta_E(lab, ref, w), std::invalid_argument);
    EXPECT_EQ(*three.At(0, 1, 1), Tag(0, 1, 1));
}

}  // namespace
