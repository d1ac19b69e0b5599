// Element-wise square root, exponential, natural logarithm and absolute value.
#include "platform/primitives/ipp_math.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/primitives/elementwise.h"

using namespace qo_prim;

namespace {

// Scalar row loop for the functions that go through the math library.
template <class Op>
void scalarRows(const float* src, int ss, float* dst, int sd, IppiSize roi, Op op) {
    for (int y = 0; y < roi.height; ++y) {
        const float* s = rowAt(src, ss, y);
        float* d = rowAt(dst, sd, y);
        for (int x = 0; x < roi.width; ++x) d[x] = op(s[x]);
    }
}

IppStatus logarithm(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    bool negative = false, zero = false;
    scalarRows(src, ss, dst, sd, roi, [&](float x) {
        if (x < 0.0f) {
            negative = true;
            return std::numeric_limits<float>::quiet_NaN();
        }
        // logf would give a finite value for denormals; they count as zero here.
        if (x < FLT_MIN) {
            zero = true;
            return -std::numeric_limits<float>::infinity();
        }
        return std::log(x);
    });
    return negative ? ippStsLnNegArg : zero ? ippStsLnZeroArg : ippStsNoErr;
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
    scalarRows(srcDst, sd, srcDst, sd, roi, [](float x) { return std::exp(x); });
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
