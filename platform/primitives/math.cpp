// Element-wise square root, exponential, natural logarithm and absolute value.
#include "platform/primitives/ipp_math.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/primitives/elementwise.h"
#include "platform/simd/vec4f_math.h"

using namespace qo_prim;

namespace {

// Both functions run on Vec4f alone (tails included), so a pixel's value does not depend
// on its column. Vec4f exp is within 2 ulp and gives 0 where e^x is below the normal range;
// the logarithm's high part is ln x rounded to float.
IppStatus logarithm(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    AnyFlag negative, zero;
    const Vec4f minusInf(-std::numeric_limits<float>::infinity());
    mapRowsVec4(src, ss, dst, sd, roi, 1.0f, [&](Vec4f x) {
        Vec4f isNegative = x < Vec4f(0.0f);
        // Zero and everything below the smallest normal float, denormals included, give
        // -Inf; the logarithm itself would give a finite value for a denormal.
        Vec4f isTiny = andnot(isNegative, x < Vec4f(FLT_MIN));
        negative.note(isNegative);
        zero.note(isTiny);
        Vec4f hi, lo;
        vec4f_detail::log_extended(x, hi, lo);
        return select(isTiny, minusInf, hi);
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
IppStatus ippiLn_32f_C1IR(Ipp32f* srcDst, int sd, IppiSize roi) { return ippiLn_32f_C1R(srcDst, sd, srcDst, sd, roi); }

IppStatus ippiAbs_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    mapRows(src, ss, dst, sd, roi, [](auto x) {
        using std::abs;
        return abs(x);
    });
    return ippStsNoErr;
}
IppStatus ippiAbs_32f_C1IR(Ipp32f* srcDst, int sd, IppiSize roi) { return ippiAbs_32f_C1R(srcDst, sd, srcDst, sd, roi); }
}
