// Element-wise square root, exponential, natural logarithm and absolute value.
#include "platform/primitives/ipp_math.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/primitives/elementwise.h"
#include "platform/simd/vec4f_math.h"

using namespace qo_prim;

namespace {

// ln 2 split with 15 significant bits, so that e * kLogLn2Hi is exact for any float exponent e.
constexpr float kLogLn2Hi = 0x1.62e4p-1f;
constexpr float kLogLn2Lo = 1.42860677e-6f;

// ln x rounded to float for positive normal finite x; other lanes give garbage that the
// caller replaces. x = 2^e m with m in [sqrt(1/2), sqrt(2)) (offsetting the bits by those of
// sqrt(1/2) moves the split point of the exponent field there), so |s| below stays under
// 0.172 and the series converges fast. ln m = 2 atanh(s), s = (m - 1) / (m + 1); f is exact,
// m + 1 loses its last bit, which ul keeps and sl puts back (a true division, not the
// approximate reciprocal, whose bits differ between processors).
Vec4f lnNormal(Vec4f x) {
    constexpr int32_t kSqrtHalfBits = 0x3F3504F3;
    const Vec4i offset = reinterpret_i(x) - Vec4i(kSqrtHalfBits);
    const Vec4f e = to_float(offset >> 23);
    const Vec4f m = reinterpret_f((offset & Vec4i(0x007FFFFF)) + Vec4i(kSqrtHalfBits));
    const Vec4f f = m - Vec4f(1.0f);
    const Vec4f uh = m + Vec4f(1.0f);
    const Vec4f ul = m - (uh - Vec4f(1.0f));
    const Vec4f sh = f / uh;
    const Vec4f sl = -(sh * ul) / uh;
    // 2 atanh(s) - 2s = s^3 (2/3 + 2/5 s^2 + 2/7 s^4 + 2/9 s^6 + ...): the first omitted term
    // is below 7e-10.
    const Vec4f w = sh * sh;
    const Vec4f q = (Vec4f(2.0f / 3.0f) + w * Vec4f(2.0f / 5.0f)) +
                    (w * w) * (Vec4f(2.0f / 7.0f) + w * Vec4f(2.0f / 9.0f));
    const Vec4f t = (w * sh) * q;
    // e ln2 + 2s as an exact sum and its error (|e ln2| >= 0.69 > |2s| unless e = 0, where the
    // sum is exact anyway); the smaller terms join the error before the one final rounding.
    const Vec4f a = e * Vec4f(kLogLn2Hi);
    const Vec4f b = sh + sh;
    const Vec4f sum = a + b;
    const Vec4f low = (b - (sum - a)) + ((e * Vec4f(kLogLn2Lo) + (sl + sl)) + t);
    return sum + low;
}

// Exp and Ln run on Vec4f alone (tails included), so a pixel's value does not depend on its
// column. Vec4f exp is within 2 ulp and gives 0 where e^x is below the normal range.
IppStatus logarithm(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    AnyFlag negative, zero;
    const Vec4f inf(std::numeric_limits<float>::infinity());
    const Vec4f nan(std::numeric_limits<float>::quiet_NaN());
    mapRowsVec4(src, ss, dst, sd, roi, 1.0f, [&](Vec4f x) {
        Vec4f isNegative = x < Vec4f(0.0f);
        // Zero and everything below the smallest normal float, denormals included, give
        // -Inf; the logarithm itself would give a finite value for a denormal.
        Vec4f isTiny = andnot(isNegative, x < Vec4f(FLT_MIN));
        negative.note(isNegative);
        zero.note(isTiny);
        // Negative and NaN inputs give NaN, +Inf gives +Inf.
        Vec4f invalid = _mm_cmpnge_ps(x, Vec4f(0.0f));
        Vec4f y = select(x == inf, inf, lnNormal(x));
        return select(isTiny, -inf, select(invalid, nan, y));
    });
    return negative.any() ? ippStsLnNegArg : zero.any() ? ippStsLnZeroArg : ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiSqrt_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    AnyFlag negative;
    mapRows(src, ss, dst, sd, roi, [&negative](auto x) {
        using T = decltype(x);
        using std::sqrt;
        negative.note(x < splat<T>(0.0f));
        return sqrt(x);
    });
    return negative.any() ? ippStsSqrtNegArg : ippStsNoErr;
}

IppStatus ippiExp_32f_C1IR(Ipp32f* srcDst, int sd, IppiSize roi) {
    if (IppStatus s = checkInPlace(srcDst, sd, roi)) return s;
    mapRowsVec4(srcDst, sd, srcDst, sd, roi, 0.0f, [](Vec4f x) { return exp(x); });
    return ippStsNoErr;
}

IppStatus ippiLn_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    return logarithm(src, ss, dst, sd, roi);
}
IppStatus ippiLn_32f_C1IR(Ipp32f* srcDst, int sd, IppiSize roi) {
    return ippiLn_32f_C1R(srcDst, sd, srcDst, sd, roi);
}

IppStatus ippiAbs_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    mapRows(src, ss, dst, sd, roi, [](auto x) {
        using std::abs;
        return abs(x);
    });
    return ippStsNoErr;
}
IppStatus ippiAbs_32f_C1IR(Ipp32f* srcDst, int sd, IppiSize roi) {
    return ippiAbs_32f_C1R(srcDst, sd, srcDst, sd, roi);
}
}
