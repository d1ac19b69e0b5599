// Host 8/16-bit rows to float planes and back: values, rounding, saturation, row extents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "image/kernels/kernels.h"
#include "test_planes.h"

using kernel_test::Plane;

namespace {

// Converts 8-bit and 16-bit host rows to float planes and back, and compares the results with
// references that round only once, so most checks demand exact equality. Host buffers carry
// sentinels after each row and float planes carry guards, which shows writes past the width. Fixed
// tables cover ties, NaN and saturation, and random planes cover the row widths. The last test
// chains both directions, so that a shared checker for float output can also judge the integer
// kernels.
constexpr float kFrom8 = 0.003921569f;  // the 1/255 the host bridge passes
// A power of two, so scaling a 16-bit value by it is exact. 32768 becomes 1.0 and 65535 stays just
// below 2.
constexpr float kFrom16 = 1.0f / 32768.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Host value times scale, rounded once to single precision: an integer below 2^16 times
// a float is exact in double, so rounding the double product is the correct single one.
float RefFrom(int v, float scale) { return static_cast<float>(static_cast<double>(v) * scale); }

// The single-precision product rounded to nearest-even and saturated; NaN gives 0.
int RefTo(float v, float scale, int hi) {
    // Two 24-bit significands multiply to at most 48 bits, which a double holds exactly, so the
    // cast back to float is the only rounding.
    const float p = static_cast<float>(static_cast<double>(v) * scale);
    if (std::isnan(p) || p <= 0.0f) return 0;
    // Saturation has to come before the conversion to int, because converting a float outside the
    // range of int is undefined.
    if (p >= static_cast<float>(hi)) return hi;
    // nearbyint follows the current rounding mode, by default nearest with ties to even: 127.5
    // gives 128 and 0.5 gives 0.
    return static_cast<int>(std::nearbyint(static_cast<double>(p)));
}

// Host rows with `pad` sentinel elements after the width; the stride counts elements.
template <class T>
struct HostRows {
    // For unsigned char the cast keeps the low byte, 0xA5. A converted value can equal the
    // sentinel, so it proves something only where no write is expected.
    static constexpr T kSentinel = static_cast<T>(0xA5A5);
    HostRows(int rows, int width, int pad)
        : stride(width + pad), data(static_cast<size_t>(rows) * stride, kSentinel) {}
    T* row(int r) { return data.data() + static_cast<size_t>(r) * stride; }
    // Must stay declared before data: members are initialized in declaration order, and the size
    // of data is computed from stride.
    int stride;
    std::vector<T> data;
};

// 21 = 16 + 4 + 1 puts every case into each kind of block of a row.
constexpr int kBlockWidth = 21;

// The expected value is an int so that one case type serves both host widths, up to 65535.
struct ToCase {
    float in, scale;
    int expected;
};

// Fills a row with each case's value and checks every position of it.
template <class T, class Kernel>
void CheckToCases(const char* what, const std::vector<ToCase>& cases, const Kernel& kernel) {
    for (const ToCase& c : cases) {
        // Fresh buffers for each case keep the result of an earlier one from hiding a missing
        // write.
        Plane src(1, kBlockWidth);
        src.FillValue(c.in);
        HostRows<T> dst(1, kBlockWidth, 3);
        // The source stride comes before the destination stride, although the destination pointer
        // comes first. Both are ints, so a swap would compile.
        kernel(dst.row(0), src.data(), 1, kBlockWidth, src.stride(), dst.stride, c.scale);
        for (int x = 0; x < kBlockWidth; ++x)
            EXPECT_EQ(dst.row(0)[x], c.expected) << what << " in " << c.in << " at x " << x;
        for (int x = kBlockWidth; x < dst.stride; ++x)
            EXPECT_EQ(dst.row(0)[x], HostRows<T>::kSentinel) << what << " past the width";
    }
}

TEST(ConvertToUint, RoundsToEvenAndSaturates) {
    CheckToCases<unsigned char>("8-bit",
                                {
                                    {0.5f, 255.0f, 128},  // 127.5 ties to the even 128
                                    {0.498f, 255.0f, 127},
                                    {1.2f, 255.0f, 255},
                                    {-0.1f, 255.0f, 0},
                                    {kNaN, 255.0f, 0},
                                    {0.0f, 255.0f, 0},
                                    {1.0f, 255.0f, 255},
                                    {1.5f / 255.0f, 255.0f, 2},  // 1.5 ties to the even 2
                                    // Beyond any 32-bit integer: saturate, never wrap to 0.
                                    {kInf, 255.0f, 255},
                                    {1e10f, 255.0f, 255},
                                    {-kInf, 255.0f, 0},
                                    {-1e10f, 255.0f, 0},
                                },
                                qo::ConvertToUint8Qo);
    // In 16 bits 1.0 maps to 32768, not to the largest value, so there is headroom above 1. An
    // input of 2.5 gives 81920 and saturates.
    CheckToCases<unsigned short>("16-bit",
                                 {
                                     {1.0f, 32768.0f, 32768},
                                     {2.5f, 32768.0f, 65535},
                                     {0.5f / 32768.0f, 32768.0f, 0},  // 0.5 ties to the even 0
                                     {1.5f / 32768.0f, 32768.0f, 2},
                                     {kNaN, 32768.0f, 0},
                                     {-0.25f, 32768.0f, 0},
                                     {kInf, 32768.0f, 65535},
                                     {1e12f, 32768.0f, 65535},
                                     {-kInf, 32768.0f, 0},
                                 },
                                 qo::ConvertToUint16Qo);
}

TEST(ConvertFromUint, KnownValues) {
    Plane dst(1, 3);
    const unsigned char bytes[3] = {0, 128, 255};
    qo::ConvertFromUint8Qo(dst.data(), bytes, 1, 3, 3, dst.stride(), kFrom8);
    EXPECT_EQ(dst.at(0, 0), 0.0f);
    EXPECT_NEAR(dst.at(0, 1), 0.5019608f, 1e-7);  // 128/255 to float precision
    // Exact equality holds although the scale is a rounded 1/255: the product exceeds 1 by less
    // than half a float step and rounds back to 1.
    EXPECT_EQ(dst.at(0, 2), 1.0f);

    const unsigned short units[3] = {0, 32768, 65535};
    qo::ConvertFromUint16Qo(dst.data(), units, 1, 3, 3, dst.stride(), kFrom16);
    EXPECT_EQ(dst.at(0, 0), 0.0f);
    EXPECT_EQ(dst.at(0, 1), 1.0f);
    // Exact as well, since 65535 fits a float and the division by a power of two only changes the
    // exponent.
    EXPECT_EQ(dst.at(0, 2), 65535.0f / 32768.0f);
}

// Every width 1..40 hits every remainder of 16 and 4. Host strides are wider than the
// width; neither the host elements past the width nor the float values past it change.
TEST(ConvertWidths, EveryRemainderAgainstReference) {
    // The fixed seed makes a failing width and position repeatable.
    std::mt19937 rng(7);
    const int rows = 3, pad = 5;
    for (int width = 1; width <= 40; ++width) {
        HostRows<unsigned char> h8(rows, width, pad);
        HostRows<unsigned short> h16(rows, width, pad);
        std::uniform_int_distribution<int> d8(0, 255), d16(0, 65535);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x) {
                h8.row(r)[x] = static_cast<unsigned char>(d8(rng));
                h16.row(r)[x] = static_cast<unsigned short>(d16(rng));
            }
        Plane f8(rows, width), f16(rows, width);
        qo::ConvertFromUint8Qo(f8.data(), h8.data.data(), rows, width, h8.stride, f8.stride(),
                               kFrom8);
        qo::ConvertFromUint16Qo(f16.data(), h16.data.data(), rows, width, h16.stride, f16.stride(),
                                kFrom16);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(f8.at(r, x), RefFrom(h8.row(r)[x], kFrom8))
                    << "8-bit width " << width << " at (" << r << "," << x << ")";
                ASSERT_EQ(f16.at(r, x), RefFrom(h16.row(r)[x], kFrom16))
                    << "16-bit width " << width << " at (" << r << "," << x << ")";
            }
        EXPECT_TRUE(f8.GuardsIntact(width)) << "width " << width;
        EXPECT_TRUE(f16.GuardsIntact(width)) << "width " << width;

        // The way back starts from new random floats, not from the planes just converted, so that
        // values below 0 and above 1 occur. In 8 bits 1.3 gives 331.5 and saturates; in 16 bits it
        // gives about 42598 and does not, so that limit is left to the table of fixed cases.
        Plane src(rows, width);
        src.Fill(rng, -0.2f, 1.3f);
        // The NaN sits in the last element, which at width 21 is the single one left after 16 + 4.
        // It must come out as 0.
        src.at(rows - 1, width - 1) = kNaN;
        HostRows<unsigned char> o8(rows, width, pad);
        HostRows<unsigned short> o16(rows, width, pad);
        qo::ConvertToUint8Qo(o8.data.data(), src.data(), rows, width, src.stride(), o8.stride,
                             255.0f);
        qo::ConvertToUint16Qo(o16.data.data(), src.data(), rows, width, src.stride(), o16.stride,
                              32768.0f);
        for (int r = 0; r < rows; ++r) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(o8.row(r)[x], RefTo(src.at(r, x), 255.0f, 255))
                    << "width " << width << " at (" << r << "," << x << ") in " << src.at(r, x);
                ASSERT_EQ(o16.row(r)[x], RefTo(src.at(r, x), 32768.0f, 65535))
                    << "width " << width << " at (" << r << "," << x << ") in " << src.at(r, x);
            }
            for (int x = width; x < width + pad; ++x) {
                ASSERT_EQ(o8.row(r)[x], HostRows<unsigned char>::kSentinel) << "width " << width;
                ASSERT_EQ(o16.row(r)[x], HostRows<unsigned short>::kSentinel) << "width " << width;
            }
        }
    }
}

TEST(ConvertCounts, ZeroOrNegativeDoNothing) {
    // Each pair makes one count zero or negative while the other stays usable. The buffers keep
    // their full 4 x 8 size, so a kernel that ignored the bad count would leave visible marks.
    const int dims[][2] = {{0, 8}, {4, 0}, {-1, 8}, {4, -3}};
    for (const auto& d : dims) {
        Plane f(4, 8);
        HostRows<unsigned char> h8(4, 8, 0);
        HostRows<unsigned short> h16(4, 8, 0);
        qo::ConvertFromUint8Qo(f.data(), h8.data.data(), d[0], d[1], 8, f.stride(), kFrom8);
        qo::ConvertFromUint16Qo(f.data(), h16.data.data(), d[0], d[1], 8, f.stride(), kFrom16);
        // A width of 0 makes the guard check cover the rows from their first element.
        EXPECT_TRUE(f.GuardsIntact(0)) << d[0] << " x " << d[1];
        // With 0.5 a stray conversion would write 128 or 16384, and neither equals its sentinel.
        f.FillValue(0.5f);
        qo::ConvertToUint8Qo(h8.data.data(), f.data(), d[0], d[1], f.stride(), 8, 255.0f);
        qo::ConvertToUint16Qo(h16.data.data(), f.data(), d[0], d[1], f.stride(), 8, 32768.0f);
        // One index serves both buffers because each has 4 x 8 elements and no padding.
        for (size_t i = 0; i < h8.data.size(); ++i) {
            ASSERT_EQ(h8.data[i], HostRows<unsigned char>::kSentinel) << d[0] << " x " << d[1];
            ASSERT_EQ(h16.data[i], HostRows<unsigned short>::kSentinel) << d[0] << " x " << d[1];
        }
    }
}

// Each converter pair runs as one float-to-float call through a host buffer, so that the
// row split of both directions shows in the plane that comes back.
TEST(ConvertThreads, OneAndManyThreadsAgreeAndZeroCountsWriteNothing) {
    std::mt19937 rng(3);
    Plane src(kernel_test::kTeamRows, kernel_test::kTeamWidth);
    src.Fill(rng, -0.1f, 1.1f);
    // Empty counts still get one element, so the kernels receive a real pointer. Without the test,
    // a negative product would turn into a huge size_t and the vector could not be built.
    auto hostValues = [](int rows, int width) {
        return static_cast<size_t>(rows > 0 && width > 0 ? rows * width : 1);
    };
    kernel_test::CheckTeamsAndEmptyCounts("16 bits", [&](float* out, int rows, int width,
                                                         int stride) {
        // The host buffer is packed, with its stride equal to the width, while the output plane
        // keeps the stride given by the checker.
        std::vector<unsigned short> host(hostValues(rows, width), 0);
        qo::ConvertToUint16Qo(host.data(), src.data(), rows, width, src.stride(), width, 32768.0f);
        qo::ConvertFromUint16Qo(out, host.data(), rows, width, width, stride, kFrom16);
    });
    kernel_test::CheckTeamsAndEmptyCounts(
        "8 bits", [&](float* out, int rows, int width, int stride) {
            std::vector<unsigned char> host(hostValues(rows, width), 0);
            qo::ConvertToUint8Qo(host.data(), src.data(), rows, width, src.stride(), width, 255.0f);
            qo::ConvertFromUint8Qo(out, host.data(), rows, width, width, stride, kFrom8);
        });
}

}  // namespace
