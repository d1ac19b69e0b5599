// Deferred expressions and compound operators of QoImage against double-precision references.
#include <cmath>
#include <functional>

#include "tests/image/core/block_count.h"

namespace {

using ExpressionsTest = BlockCountTest;

// The coefficients are multiples of a quarter and the coordinates are small, so float holds each
// value exactly. The sign changes across an image, and zero occurs too: A(0, 1, 1) = 0.25 + 0.5 -
// 0.75 = 0. There b / a has infinity as its expected value, which still compares equal to
// infinity.
float A(int p, int x, int y) { return 0.25f * float(p + 1) + 0.5f * float(x) - 0.75f * float(y); }
// Exact in float like A, in steps of an eighth. It is at least 1.625 for the non-negative
// coordinates used here, so dividing by it never meets zero. The x * y term makes a swap of the
// two operands or a shifted pixel show up.
float B(int p, int x, int y) { return 1.5f + float(p) + 0.125f * float(x * y + 1); }

// Each operation is one correctly rounded float operation, so the float of the double
// result is exact.
void ExpectEach(const QoImage& got, int planes, const std::function<double(int, int, int)>& want) {
    // Stops At from being asked for a plane that does not exist. A larger plane count passes, and
    // the extra planes are not compared. ASSERT leaves this helper only, so the calling test runs
    // on after a failure.
    ASSERT_GE(got.numPlanes, planes);
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) {
                // Rounding twice, to double and then to float, gives the same result as rounding
                // once for + - * / and square root, because 53 bits are at least 2 * 24 + 2. This
                // is why the comparison below needs no tolerance.
                const float w = float(want(p, x, y));
                ASSERT_EQ(*got.At(p, x, y), w) << "plane " << p << " at " << x << "," << y;
            }
}

TEST_F(ExpressionsTest, ImageFormsKeepTheOperandOrder) {
    QoImage a(5, 4, 3), b(5, 4, 3);
    FillImage(a, A);
    FillImage(b, B);
    const struct {
        const char* name;
        // The lambda runs inside the loop, so building the expression falls within the span that
        // the counter check covers. It captures the images by reference, and both outlive the
        // table.
        std::function<QO_Generic_Params()> expr;
        std::function<double(double, double)> f;  // f(b, a)
    } cases[] = {
        {"b + a", [&] { return b + a; }, [](double x, double y) { return x + y; }},
        {"b - a", [&] { return b - a; }, [](double x, double y) { return x - y; }},
        {"b * a", [&] { return b * a; }, [](double x, double y) { return x * y; }},
        {"b / a", [&] { return b / a; }, [](double x, double y) { return x / y; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the result exists, so the rise of exactly one covers default construction,
        // building the expression and assigning it together.
        const int before = qo::n;
        QoImage result;
        // Declaration and assignment are kept apart so that the expression goes through operator=
        // into an empty image, which must take its size and planes from the operands.
        result = c.expr();
        EXPECT_EQ(qo::n, before + 1);
        EXPECT_EQ(result.numPlanes, 3);
        EXPECT_EQ(result.width, 5);
        EXPECT_EQ(result.height, 4);
        // B goes in first to match f(b, a). At the origin of plane 0, b - a is 1.625 - 0.25 =
        // 1.375, while swapped operands would give -1.375.
        ExpectEach(result, 3, [&](int p, int x, int y) { return c.f(B(p, x, y), A(p, x, y)); });
    }
}

TEST_F(ExpressionsTest, ScalarForms) {
    QoImage a(6, 3, 2);
    FillImage(a, A);
    const struct {
        const char* name;
        std::function<QO_Generic_Params()> expr;
        // The reference must use the same constant as the float code. 0.5 and 3 are exact in both
        // types, but 0.1f differs from the double 0.1, so that row widens 0.1f instead of writing
        // 0.1.
        std::function<double(double)> f;
    } cases[] = {
        {"-a", [&] { return -a; }, [](double x) { return -x; }},
        {"a + 0.5", [&] { return a + 0.5f; }, [](double x) { return x + 0.5; }},
        {"a - 3", [&] { return a - 3.0f; }, [](double x) { return x - 3.0; }},
        {"a * 0.1", [&] { return a * 0.1f; }, [](double x) { return x * double(0.1f); }},
        {"a / 3", [&] { return a / 3.0f; }, [](double x) { return x / 3.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoImage result;
        result = c.expr();
        ExpectEach(result, 2, [&](int p, int x, int y) { return c.f(A(p, x, y)); });
    }
}

TEST_F(ExpressionsTest, UnaryMinusOfZeroIsNegativeZero) {
    QoImage zero(2, 1, 1);
    FillImage(zero, [](int, int, int) { return 0.0f; });
    QoImage result;
    result = -zero;
    // Negative zero compares equal to zero, so an equality check could not tell them apart; the
    // sign bit can. Computing 0 - x would give positive zero here and fail.
    EXPECT_TRUE(std::signbit(*result.At(0, 1, 0)));
}

TEST_F(ExpressionsTest, AssignmentIntoAnOperand) {
    QoImage x(7, 2, 3);
    FillImage(x, A);
    // Source and destination are the same image, so a pixel must be read before it is overwritten.
    x = x + 0.5f;
    ExpectEach(x, 3, [](int p, int i, int j) { return A(p, i, j) + 0.5; });
    QoImage y(7, 2, 3);
    FillImage(y, B);
    // Now the destination is the right-hand operand, the one being subtracted. x already holds A +
    // 0.5 from the step above, which the reference below includes.
    y = x - y;
    ExpectEach(y, 3, [](int p, int i, int j) { return (A(p, i, j) + 0.5) - B(p, i, j); });
}

// A non-empty destination keeps its allocation and gets only its own size and planes;
// plane i of the result pairs plane i of each operand.
TEST_F(ExpressionsTest, ExistingDestinationGovernsTheRegion) {
    QoImage a(8, 6, 3), b(8, 6, 3);
    FillImage(a, A);
    FillImage(b, B);
    QoImage small(3, 2, 2);
    FillImage(small, [](int, int, int) { return -9.0f; });
    // Remembered so that the check after the assignment can prove that the pixels were written
    // into the existing block and not into a new one.
    float* const block = small.planes[0];
    small = a * b;
    EXPECT_EQ(small.planes[0], block);
    EXPECT_EQ(small.width, 3);
    // The 3 x 2 result matches the top-left corner of the 8 x 6 operands, and their third plane is
    // left out.
    ExpectEach(small, 2, [](int p, int x, int y) { return double(A(p, x, y)) * B(p, x, y); });

    QoImage parent(8, 6, 1);
    FillImage(parent, [](int, int, int) { return -9.0f; });
    // The assignment goes to a temporary view, yet the pixels land in parent. The operand is read
    // from its own origin, so parent (2, 2) receives A(0, 0, 0) + 1 = 1.25.
    parent.ROI(2, 2, 3, 3) = a + 1.0f;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // A region of width 3 starting at 2 covers columns 2 to 4, and the rows likewise.
            // Everything outside must keep the -9 fill, which shows any write beyond the view.
            const bool inside = x >= 2 && x < 5 && y >= 2 && y < 5;
            const float want = inside ? A(0, x - 2, y - 2) + 1.0f : -9.0f;
            ASSERT_EQ(*parent.At(0, x, y), want) << x << "," << y;
        }
}

TEST_F(ExpressionsTest, EmptyOperandCannotShapeTheResult) {
    QoImage empty;
    QoImage result;
    // Neither side has a size to offer, so the assignment throws, and the destination must still
    // be empty afterwards.
    EXPECT_THROW(result = empty + 1.0f, NO_MEMORY_ERROR);
    EXPECT_EQ(result.numPlanes, 0);
}

TEST_F(ExpressionsTest, CompoundWithAScalar) {
    const struct {
        const char* name;
        std::function<void(QoImage&)> op;
        std::function<double(double)> f;
    } cases[] = {
        {"+= 2", [](QoImage& i) { i += 2.0f; }, [](double x) { return x + 2; }},
        {"-= 0.25", [](QoImage& i) { i -= 0.25f; }, [](double x) { return x - 0.25; }},
        {"*= 3", [](QoImage& i) { i *= 3.0f; }, [](double x) { return x * 3; }},
        {"/= 3", [](QoImage& i) { i /= 3.0f; }, [](double x) { return x / 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoImage image(5, 3, 2);
        FillImage(image, A);
        c.op(image);
        ExpectEach(image, 2, [&](int p, int x, int y) { return c.f(A(p, x, y)); });
        QoImage empty;
        // Unlike the assignment of an expression with an empty operand, a compound operator on an
        // empty image must return without throwing and leave it empty.
        c.op(empty);
        EXPECT_EQ(empty.numPlanes, 0);
    }
}

// +=, -= and /= visit the operand's planes; *= spreads a one-plane operand over all planes.
TEST_F(ExpressionsTest, CompoundWithAnImage) {
    QoImage one(4, 3, 1), three(4, 3, 3);
    FillImage(one, B);
    FillImage(three, B);
    const struct {
        const char* name;
        const QoImage* operand;
        std::function<void(QoImage&, const QoImage&)> op;
        std::function<double(double, double)> f;
        // Matters only for a one-plane operand, where planes 1 and 2 of the image have no partner.
        // With three operand planes the test for it is never reached.
        bool planesBeyondOperandChange;
    } cases[] = {
        {"+= one", &one, [](QoImage& i, const QoImage& o) { i += o; },
         [](double x, double o) { return x + o; }, false},
        {"-= one", &one, [](QoImage& i, const QoImage& o) { i -= o; },
         [](double x, double o) { return x - o; }, false},
        {"/= one", &one, [](QoImage& i, const QoImage& o) { i /= o; },
         [](double x, double o) { return x / o; }, false},
        {"*= one", &one, [](QoImage& i, const QoImage& o) { i *= o; },
         [](double x, double o) { return x * o; }, true},
        {"+= three", &three, [](QoImage& i, const QoImage& o) { i += o; },
         [](double x, double o) { return x + o; }, true},
        {"*= three", &three, [](QoImage& i, const QoImage& o) { i *= o; },
         [](double x, double o) { return x * o; }, true},
        {"/= three", &three, [](QoImage& i, const QoImage& o) { i /= o; },
         [](double x, double o) { return x / o; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QoImage image(4, 3, 3);
        FillImage(image, A);
        c.op(image, *c.operand);
        // A one-plane operand supplies its plane 0 wherever it is applied; a three-plane operand
        // is matched plane by plane.
        const bool spread = c.operand->numPlanes == 1;
        ExpectEach(image, 3, [&](int p, int x, int y) {
            // For += one, planes 1 and 2 return here with their original values, so the formula
            // applies to plane 0 alone.
            if (p >= c.operand->numPlanes && !c.planesBeyondOperandChange)
                return double(A(p, x, y));
            // For *= one at the origin of plane 2 this gives 0.75 * 1.625 = 1.21875. Using plane 2
            // of B instead would give 0.75 * 3.625 = 2.71875.
            return c.f(A(p, x, y), B(spread ? 0 : p, x, y));
        });
    }
}

}  // namespace
