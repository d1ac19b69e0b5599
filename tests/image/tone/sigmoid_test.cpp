// Logistic tone curves: the S-curve, the fixed-point arc and the contrast control.
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "image/image.h"
#include "tests/image/core/block_count.h"

namespace {

using SigmoidTest = BlockCountTest;

// The platform's exponential and logarithm on one value, for the stepwise references.
float PExp(float v) {
    // A 1 x 1 region in place, with a step of 4 bytes for the single float. Using the platform's
    // function rather than std::exp matters for the comparisons that allow no tolerance.
    ippiExp_32f_C1IR(&v, 4, IppiSize{1, 1});
    return v;
}
float PLn(float v) {
    ippiLn_32f_C1IR(&v, 4, IppiSize{1, 1});
    return v;
}

// Equal values, or both not a number (the inverse contrast beyond t = 0 or 1).
bool Same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The logistic function: S(0) is 0.5 and S(-v) is 1 - S(v).
double S(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// The curves in double precision, from their definitions.
double CurveRef(double x, double beta, double alpha) {
    // The limits are the curve's values at x = 0 and x = 1, each moved outwards by 1e-6 for a
    // positive beta. With beta = 0 every S is 0.5, and the margin leaves 1e-6 / 2e-6 = 0.5 instead
    // of 0 / 0. At beta = 10 and alpha = 0.5, an input of 0 gives about 0.000001 rather than 0.
    const double lo = S(-beta * alpha) - 1e-6, hi = S(beta * (1 - alpha)) + 1e-6;
    return (S(beta * (x - alpha)) - lo) / (hi - lo);
}
double Curve2Ref(double x, double beta, double a, double b) {
    // The fraction is 0 at x = a and 1 at x = b, so both points stay fixed. For beta = 10, a = 0.2
    // and b = 0.8, an input of 0.5 has the fraction 0.9465 and gives 0.2 + 0.6 * 0.9465 = 0.7679.
    // The formula needs beta other than 0 and a different from b.
    return a + (b - a) * (S(beta * x) - S(beta * a)) / (S(beta * b) - S(beta * a));
}
double ContrastRef(double x, double c) {
    // The limits lie symmetrically about 0.5, so 0, 0.5 and 1 are fixed points for either sign of
    // c.
    const double k = std::fabs(c), lo = S(-0.5 * k), hi = S(0.5 * k);
    // Contrasts up to 0.5 in size, the limit included, leave the value alone.
    if (k <= 0.5) return x;
    if (c > 0) return (S(k * (x - 0.5)) - lo) / (hi - lo);
    // A negative c runs the curve backwards: undo the scaling, then invert S by a logarithm. For c
    // = -10 and x = 0.25, t is 0.2533 and the result 0.5 + ln(0.2533 / 0.7467) / 10 = 0.3919. An x
    // far enough outside 0 to 1 takes t out of that range too, and the logarithm has no real
    // value.
    const double t = lo + x * (hi - lo);
    return 0.5 + std::log(t / (1 - t)) / k;
}

const std::vector<float> kInputs = {-1.0f, -0.5f, 0.0f, 0.1f, 0.25f, 0.3f, 0.5f,
                                    0.6f,  0.75f, 0.9f, 1.0f, 1.5f,  2.0f};

// kInputs, shifted by one in every row, in every plane of a 3-plane image that is wider
// than the views taken of it.
QoImage InputsParent() {
    QoImage image(int(kInputs.size()) + 20, 4, 3);
    FillImage(image, [](int, int x, int y) { return kInputs[(x + y) % kInputs.size()]; });
    return image;
}

// One curve with its parameters bound in, as two ways to call it and two ways to predict it. The
// reference shows that the formula is right, within a tolerance; stepwise pins the exact float
// result.
struct Method {
    const char* name;
    std::function<void(QoImage& dst, const QoImage& src)> fromSource;
    std::function<void(QoImage& image)> inPlace;
    std::function<double(double)> reference;
    std::function<float(float)> stepwise;  // single precision, in the method's order
};

std::vector<Method> Methods() {
    std::vector<Method> m;
    // The list covers a centred curve, one with its centre at 0.3, a falling logistic and the flat
    // case beta = 0.
    for (float beta : {10.0f, 5.0f, -10.0f, 0.0f}) {
        const float alpha = beta == 5.0f ? 0.3f : 0.5f;
        m.push_back({"SigmoidalCurve",
                     [=](QoImage& d, const QoImage& s) { d.SigmoidalCurve(s, beta, alpha); },
                     [=](QoImage& i) { i.SigmoidalCurve(beta, alpha); },
                     [=](double x) { return CurveRef(x, beta, alpha); },
                     [=](float x) {
                         // Each line rounds to float once, as a pass over the whole image does.
                         // Merging or reordering steps could change the last bit and fail the
                         // exact check.
                         float y = x - alpha;
                         y = y * (-beta);
                         y = PExp(y);
                         y = y + 1.0f;
                         y = 1.0f / y;
                         // The constants are floats as well, with std::exp called on a float
                         // argument.
                         const float lo = 1.0f / (1.0f + std::exp(beta * alpha)) - 1e-6f;
                         const float hi =
                             1.0f / (1.0f + std::exp((-beta) * (1.0f - alpha))) + 1e-6f;
                         y = y - lo;
                         return y / (hi - lo);
                     }});
    }
    // For beta = -4 both the numerator and the divisor change sign, so the arc still runs from a
    // to b.
    for (float beta : {10.0f, 3.0f, -4.0f}) {
        const float a = 0.2f, b = 0.8f;
        m.push_back({"SigmoidalCurve2",
                     [=](QoImage& d, const QoImage& s) { d.SigmoidalCurve2(s, beta, a, b); },
                     [=](QoImage& i) { i.SigmoidalCurve2(beta, a, b); },
                     [=](double x) { return Curve2Ref(x, beta, a, b); },
                     [=](float x) {
                         // Unlike in SigmoidalCurve, no centre is subtracted; beta scales x
                         // itself.
                         float y = x * (-beta);
                         y = PExp(y);
                         y = y + 1.0f;
                         y = 1.0f / y;
                         const float sa = 1.0f / (1.0f + std::exp(-(beta * a)));
                         const float sb = 1.0f / (1.0f + std::exp(-(beta * b)));
                         y = y - sa;
                         y = y / (sb - sa);
                         // Scaling by b - a and adding a come after the division, as two separate
                         // roundings.
                         y = y * (b - a);
                         return y + a;
                     }});
    }
    // At 0.9, 3.7 and 5 one of the constants hi and lo rounds differently when it is computed
    // in double.
    for (float c : {10.0f, 2.0f, 0.6f, 0.9f, 3.7f, -10.0f, -2.0f, -0.6f, -3.7f, -5.0f}) {
        m.push_back({"Sigmoidal_Contrast",
                     [=](QoImage& d, const QoImage& s) { d.Sigmoidal_Contrast(s, c); },
                     [=](QoImage& i) { i.Sigmoidal_Contrast(c); },
                     [=](double x) { return ContrastRef(x, c); },
                     [=](float x) {
                         const float k = std::fabs(c);
                         const float hi = 1.0f / (1.0f + std::exp(-(k * 0.5f)));
                         const float lo = 1.0f / (1.0f + std::exp((-k) * (-0.5f)));
                         // The sign of c picks the curve or its inverse, while the steepness k and
                         // both limits are the same for the two.
                         if (c > 0) {
                             float y = x - 0.5f;
                             y = y * (-k);
                             y = PExp(y);
                             y = y + 1.0f;
                             // The reciprocal is taken as exp(-ln(y)) here, not as 1 / y as in the
                             // other two curves. The values are equal in theory but may differ in
                             // the last bits.
                             y = PLn(y);
                             y = y * -1.0f;
                             y = PExp(y);
                             y = y - lo;
                             return y / (hi - lo);
                         }
                         float t = x * (hi - lo);
                         t = t + lo;
                         // 1 - t is built as t * -1 + 1, and the quotient t / (1 - t) then goes
                         // into the logarithm.
                         float y = t * -1.0f;
                         y = y + 1.0f;
                         y = t / y;
                         y = PLn(y);
                         // Multiplying by the rounded 1 / k is not always the same float as
                         // dividing by k.
                         y = y * (1.0f / k);
                         return y + 0.5f;
                     }});
    }
    return m;
}

// Each method runs from a separate source, with the image as its own source and in place. All
// three must match the single-precision steps exactly, and the double-precision formula closely.
TEST_F(SigmoidTest, CurvesFollowTheirFormulaStepByStep) {
    // The source is a view, read with its wider parent's step; the copies have their own.
    const QoImage parent = InputsParent();
    // The view is 13 columns wide, the length of kInputs, so each of its rows holds every input
    // once, starting at a different one.
    const QoImage src = parent.ROI(3, 1, int(kInputs.size()), 3);
    for (const Method& m : Methods()) {
        SCOPED_TRACE(m.name);
        QoImage out, self(src), inPlace(src);
        ASSERT_NE(self.step, src.step);
        m.fromSource(out, src);
        // Source and destination are the same object, so no pixel may be read again after it has
        // been overwritten.
        m.fromSource(self, self);
        m.inPlace(inPlace);
        ASSERT_EQ(out.numPlanes, 3);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < src.height; ++y)
                for (int x = 0; x < src.width; ++x) {
                    const float x0 = *src.At(p, x, y), got = *out.At(p, x, y);
                    SCOPED_TRACE(x0);
                    // Bit for bit against the same single-precision steps in the same order.
                    ASSERT_TRUE(Same(got, m.stepwise(x0))) << got << " vs " << m.stepwise(x0);
                    EXPECT_TRUE(Same(*self.At(p, x, y), got));
                    EXPECT_TRUE(Same(*inPlace.At(p, x, y), got));
                    // The exponential's few ulps, amplified by the steepest slope (about 10 / 4
                    // over a divisor of at least 0.12), stay below 2e-5 where the curve is
                    // finite.
                    const double want = m.reference(x0);
                    // Beyond the range of the inverse contrast the reference is not finite and has
                    // no distance to measure. The exact check above still covers those pixels.
                    if (std::isfinite(want)) {
                        EXPECT_NEAR(got, want, 2e-5 * (1 + std::fabs(want)));
                    }
                }
    }
}

// Numbers worked out by hand from the formulas, independent of both references above. At beta = 10
// and alpha = 0.5, an input of 0.25 gives (0.07586 - 0.00669) / 0.98662 = 0.0701. For the arc with
// a = b or beta = 0 the plain formula would divide by zero; the expected result is a for every
// input, exactly.
TEST_F(SigmoidTest, WorkedValues) {
    const struct {
        const char* name;
        std::function<void(QoImage&)> run;
        std::vector<float> in, want;
        float tol;  // the worked values are given to four or five digits
    } cases[] = {
        {"curve beta 0",
         [](QoImage& i) { i.SigmoidalCurve(0.0f, 0.8f); },
         {-3, 0, 0.4f, 1, 7},
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         1e-6f},
        {"curve beta 10",
         [](QoImage& i) { i.SigmoidalCurve(10.0f, 0.5f); },
         {0, 0.25f, 0.5f, 0.75f, 1, -1, 2},
         {0.000001f, 0.0701f, 0.5f, 0.9299f, 0.999999f, -0.0068f, 1.0068f},
         6e-5f},
        {"curve beta 5 alpha 0.3",
         [](QoImage& i) { i.SigmoidalCurve(5.0f, 0.3f); },
         {0.3f, 0.5f},
         {0.4029f, 0.6960f},
         6e-5f},
        {"curve beta -10",
         [](QoImage& i) { i.SigmoidalCurve(-10.0f, 0.5f); },
         {0.25f, 0, 1},
         {0.0701f, -0.000001f, 1.000001f},
         6e-5f},
        {"arc beta 10",
         [](QoImage& i) { i.SigmoidalCurve2(10.0f, 0.2f, 0.8f); },
         {0.2f, 0.8f, 0.5f, 0, 1},
         {0.2f, 0.8f, 0.7679f, -1.722f, 0.8015f},
         6e-4f},
        {"arc a = b",
         [](QoImage& i) { i.SigmoidalCurve2(10.0f, 0.3f, 0.3f); },
         {0, 0.3f, 0.9f},
         {0.3f, 0.3f, 0.3f},
         0},
        {"arc beta 0",
         [](QoImage& i) { i.SigmoidalCurve2(0.0f, 0.2f, 0.8f); },
         {0, 0.3f, 0.9f},
         {0.2f, 0.2f, 0.2f},
         0},
        {"contrast 0.6", [](QoImage& i) { i.Sigmoidal_Contrast(0.6f); }, {0.25f}, {0.2486f}, 6e-5f},
        {"contrast 10",
         [](QoImage& i) { i.Sigmoidal_Contrast(10.0f); },
         {0, 0.25f, 0.5f, 0.75f, 1},
         {0, 0.0701f, 0.5f, 0.9299f, 1},
         6e-5f},
        {"contrast 2",
         [](QoImage& i) { i.Sigmoidal_Contrast(2.0f); },
         {-0.5f, 1.5f},
         {-0.3240f, 1.3240f},
         6e-5f},
        {"contrast -10",
         [](QoImage& i) { i.Sigmoidal_Contrast(-10.0f); },
         {0.25f, 0.75f, 0, 1},
         {0.3919f, 0.6081f, 0, 1},
         6e-5f},
        {"contrast -2",
         [](QoImage& i) { i.Sigmoidal_Contrast(-2.0f); },
         {-0.5f, 1.5f},
         {-1.117f, 2.117f},
         6e-4f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both planes get the same inputs, so a plane left unconverted fails the check.
        QoImage image(int(c.in.size()), 1, 2);
        FillImage(image, [&](int, int x, int) { return c.in[x]; });
        c.run(image);
        for (int p = 0; p < 2; ++p)
            for (size_t x = 0; x < c.in.size(); ++x)
                EXPECT_NEAR(*image.At(p, int(x), 0), c.want[x], c.tol) << p << ":" << c.in[x];
    }
}

// Applying c and then -c must return the input, and so must the other order, which starts with the
// inverse.
TEST_F(SigmoidTest, ContrastAndItsNegativeInvertEachOther) {
    for (float c : {0.7f, 2.0f, 10.0f}) {
        SCOPED_TRACE(c);
        QoImage src(9, 2, 2);
        // The values run from 0.02 to 0.88. Staying inside 0 to 1 keeps the argument of the
        // inverse's logarithm positive and finite.
        FillImage(src,
                  [](int p, int x, int y) { return 0.02f + 0.05f * float(x + 9 * y) + 0.01f * p; });
        QoImage up, back;
        up.Sigmoidal_Contrast(src, c);
        back.Sigmoidal_Contrast(up, -c);
        QoImage down, again;
        down.Sigmoidal_Contrast(src, -c);
        again.Sigmoidal_Contrast(down, c);
        // FillImage is used as a loop over the pixels; returning v leaves src as it was.
        FillImage(src, [&](int p, int x, int y) {
            const float v = *src.At(p, x, y);
            // The steep inverse near 0 and 1 amplifies float rounding by up to about 1 / s'.
            EXPECT_NEAR(*back.At(p, x, y), v, 2e-4) << x << "," << y;
            EXPECT_NEAR(*again.At(p, x, y), v, 2e-4) << x << "," << y;
            return v;
        });
    }
}

// Covers the two ends of the parameter: contrasts too small to act, and values where the
// arithmetic leaves the finite numbers.
TEST_F(SigmoidTest, SmallContrastCopiesAndNonNumbersPropagate) {
    QoImage src(5, 2, 3);
    FillImage(src, Tag);
    // 0.5 and -0.5 sit on the limit and still count as small.
    for (float c : {0.0f, 0.5f, -0.5f, 0.3f}) {
        QoImage out, self(src);
        out.Sigmoidal_Contrast(src, c);
        self.Sigmoidal_Contrast(c);
        for (int p = 0; p < 3; ++p)
            for (int x = 0; x < 5; ++x) {
                // Exact equality, because running even a weak curve would round the pixels.
                EXPECT_EQ(*out.At(p, x, 1), Tag(p, x, 1)) << c;
                EXPECT_EQ(*self.At(p, x, 1), Tag(p, x, 1)) << c;
            }
    }
    QoImage values(4, 1, 1);
    FillImage(values, [](int, int x, int) { return 0.25f * float(x + 1); });
    QoImage nan, steep;
    // NaN must not pass for a small contrast and produce a copy; the result has to be NaN in every
    // pixel.
    nan.Sigmoidal_Contrast(values, std::numeric_limits<float>::quiet_NaN());
    // At c = -40 the upper end rounds to 1, so an input of 1 has t = 1.
    steep.Sigmoidal_Contrast(values, -40.0f);
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(std::isnan(*nan.At(0, x, 0))) << x;
    // exp(-20) is about 2e-9, which is lost when added to 1 in float. With t = 1 the quotient is 1
    // / 0, so both it and its logarithm are infinite.
    EXPECT_EQ(*steep.At(0, 3, 0), std::numeric_limits<float>::infinity());
}

// A view shares its pixels with the parent, so a curve run on the view must change the parent
// inside the rectangle and nowhere else.
TEST_F(SigmoidTest, AViewChangesOnlyItsOwnPixels) {
    QoImage parent(19, 7, 2);
    FillImage(parent,
              [](int p, int x, int y) { return 0.05f * float(x) + 0.02f * float(y) - 0.1f * p; });
    // Taken before any curve runs, to supply the expected values outside the view.
    const QoImage original(parent);
    QoImage view = parent.ROI(4, 2, 9, 3);
    const QoImage viewCopy(view);
    // The expected result is computed on an owning copy, which has no neighbouring pixels to
    // disturb.
    QoImage curve(viewCopy);
    curve.SigmoidalCurve(8.0f, 0.4f);
    view.SigmoidalCurve(8.0f, 0.4f);
    // A second view of the same rectangle, made after the first curve has written to the parent.
    QoImage viewArc = parent.ROI(4, 2, 9, 3);
    // Twice over the same view: the arc then runs on the curve's result.
    QoImage expectArc(curve);
    expectArc.SigmoidalCurve2(6.0f, 0.1f, 0.7f);
    viewArc.SigmoidalCurve2(6.0f, 0.1f, 0.7f);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 19; ++x) {
                // The view starts at (4, 2) and is 9 by 3, so it covers x from 4 to 12 and y from
                // 2 to 4.
                const bool inside = x >= 4 && x < 13 && y >= 2 && y < 5;
                // Subtracting the view's origin turns parent coordinates into those of the copy.
                const float want = inside ? *expectArc.At(p, x - 4, y - 2) : *original.At(p, x, y);
                ASSERT_EQ(*parent.At(p, x, y), want) << p << ":" << x << "," << y;
            }
}

// In place, only the arc accepts an image without planes and does nothing. The other two throw,
// the contrast even at c = 0, where it would merely copy.
TEST_F(SigmoidTest, ImagesWithoutPlanes) {
    QoImage empty;
    empty.SigmoidalCurve2(10.0f, 0.2f, 0.8f);
    EXPECT_EQ(empty.numPlanes, 0);
    EXPECT_THROW(empty.SigmoidalCurve(10.0f, 0.5f), NO_MEMORY_ERROR);
    for (float c : {0.0f, 2.0f, -2.0f})
        EXPECT_THROW(empty.Sigmoidal_Contrast(c), NO_MEMORY_ERROR) << c;
    QoImage dst;
    EXPECT_THROW(dst.SigmoidalCurve(empty, 10.0f, 0.5f), NO_MEMORY_ERROR);
    // Given a source without planes the arc throws as well, unlike its in-place form.
    EXPECT_THROW(dst.SigmoidalCurve2(empty, 10.0f, 0.2f, 0.8f), NO_MEMORY_ERROR);
    EXPECT_THROW(dst.Sigmoidal_Contrast(empty, -2.0f), NO_MEMORY_ERROR);
    // The destination must still be without planes after three failed calls.
    EXPECT_EQ(dst.numPlanes, 0);
}

}  // namespace
