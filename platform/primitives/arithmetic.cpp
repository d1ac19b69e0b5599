// Element-wise arithmetic on single-channel float images.
#include "platform/primitives/ipp_arithmetic.h"

#include "platform/primitives/elementwise.h"

using namespace qo_prim;

namespace {

// Adds, subtracts, multiplies and divides float images sample by sample, with a second image or a
// constant, into a separate destination or in place. Each entry point ends in a helper that checks
// its arguments first, returns a nonzero status before any sample is touched, and otherwise hands
// a small operation to a row walker. Division has its own helpers because a zero divisor must be
// reported: as a warning after the run when it comes from the image, as an error before it when it
// is the constant.
template <class Op>
IppStatus binary(const Ipp32f* src1, int s1, const Ipp32f* src2, int s2, Ipp32f* dst, int sd,
                 IppiSize roi, Op op) {
    if (IppStatus s = checkTwoSources(src1, s1, src2, s2, dst, sd, roi)) return s;
    zipRows(src1, s1, src2, s2, dst, sd, roi, op);
    return ippStsNoErr;
}

// The constant is captured inside op, so the row walker sees a one-argument operation.
template <class Op>
IppStatus withConstant(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi, Op op) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    mapRows(src, ss, dst, sd, roi, op);
    return ippStsNoErr;
}

// The first argument comes from src1 and the second from src2. The order matters for sub, which
// takes the first from the second: src1 = 3 and src2 = 10 give 7. The auto parameters let one body
// serve whatever sample type the row walker passes.
const auto add = [](auto a, auto b) { return b + a; };
const auto sub = [](auto a, auto b) { return b - a; };
const auto mul = [](auto a, auto b) { return b * a; };

// Computes src2 / src1, so src1 holds the divisors.
IppStatus divide(const Ipp32f* src1, int s1, const Ipp32f* src2, int s2, Ipp32f* dst, int sd,
                 IppiSize roi) {
    if (IppStatus s = checkTwoSources(src1, s1, src2, s2, dst, sd, roi)) return s;
    AnyFlag zero;
    zipRows(src1, s1, src2, s2, dst, sd, roi, [&zero](auto a, auto b) {
        using T = decltype(a);
        // A zero divisor is noted but does not stop the run: 5 / 0 stores infinity and 0 / 0
        // stores NaN. Negative zero compares equal and is noted too; a NaN divisor is not.
        zero.note(a == splat<T>(0.0f));
        return b / a;
    });
    return zero.any() ? ippStsDivByZero : ippStsNoErr;
}

IppStatus divideByConstant(const Ipp32f* src, int ss, Ipp32f v, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    // Tested after the pointers and sizes, so their errors take precedence. The destination is
    // left unwritten.
    if (v == 0.0f) return ippStsDivByZeroErr;
    // A true division; multiplying by 1 / v could round differently.
    mapRows(src, ss, dst, sd, roi, [v](auto x) { return x / splat<decltype(x)>(v); });
    return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiAdd_32f_C1R(const Ipp32f* a, int sa, const Ipp32f* b, int sb, Ipp32f* d, int sd,
                          IppiSize roi) {
    return binary(a, sa, b, sb, d, sd, roi, add);
}
IppStatus ippiSub_32f_C1R(const Ipp32f* a, int sa, const Ipp32f* b, int sb, Ipp32f* d, int sd,
                          IppiSize roi) {
    return binary(a, sa, b, sb, d, sd, roi, sub);
}
IppStatus ippiMul_32f_C1R(const Ipp32f* a, int sa, const Ipp32f* b, int sb, Ipp32f* d, int sd,
                          IppiSize roi) {
    return binary(a, sa, b, sb, d, sd, roi, mul);
}
IppStatus ippiDiv_32f_C1R(const Ipp32f* a, int sa, const Ipp32f* b, int sb, Ipp32f* d, int sd,
                          IppiSize roi) {
    return divide(a, sa, b, sb, d, sd, roi);
}

IppStatus ippiAdd_32f_C1IR(const Ipp32f* src, int ss, Ipp32f* srcDst, int sd, IppiSize roi) {
    return binary(src, ss, srcDst, sd, srcDst, sd, roi, add);
}
// The destination is also the second source, so this computes srcDst - src, not the reverse.
IppStatus ippiSub_32f_C1IR(const Ipp32f* src, int ss, Ipp32f* srcDst, int sd, IppiSize roi) {
    return binary(src, ss, srcDst, sd, srcDst, sd, roi, sub);
}
IppStatus ippiMul_32f_C1IR(const Ipp32f* src, int ss, Ipp32f* srcDst, int sd, IppiSize roi) {
    return binary(src, ss, srcDst, sd, srcDst, sd, roi, mul);
}

IppStatus ippiAddC_32f_C1R(const Ipp32f* src, int ss, Ipp32f v, Ipp32f* dst, int sd, IppiSize roi) {
    return withConstant(src, ss, dst, sd, roi, [v](auto x) { return x + splat<decltype(x)>(v); });
}
IppStatus ippiSubC_32f_C1R(const Ipp32f* src, int ss, Ipp32f v, Ipp32f* dst, int sd, IppiSize roi) {
    return withConstant(src, ss, dst, sd, roi, [v](auto x) { return x - splat<decltype(x)>(v); });
}
IppStatus ippiMulC_32f_C1R(const Ipp32f* src, int ss, Ipp32f v, Ipp32f* dst, int sd, IppiSize roi) {
    return withConstant(src, ss, dst, sd, roi, [v](auto x) { return x * splat<decltype(x)>(v); });
}
IppStatus ippiDivC_32f_C1R(const Ipp32f* src, int ss, Ipp32f v, Ipp32f* dst, int sd, IppiSize roi) {
    return divideByConstant(src, ss, v, dst, sd, roi);
}

// The in-place forms take the constant first and pass the same pointer and step as source and
// destination.
IppStatus ippiAddC_32f_C1IR(Ipp32f v, Ipp32f* srcDst, int sd, IppiSize roi) {
    return ippiAddC_32f_C1R(srcDst, sd, v, srcDst, sd, roi);
}
IppStatus ippiSubC_32f_C1IR(Ipp32f v, Ipp32f* srcDst, int sd, IppiSize roi) {
    return ippiSubC_32f_C1R(srcDst, sd, v, srcDst, sd, roi);
}
IppStatus ippiMulC_32f_C1IR(Ipp32f v, Ipp32f* srcDst, int sd, IppiSize roi) {
    return ippiMulC_32f_C1R(srcDst, sd, v, srcDst, sd, roi);
}
IppStatus ippiDivC_32f_C1IR(Ipp32f v, Ipp32f* srcDst, int sd, IppiSize roi) {
    return divideByConstant(srcDst, sd, v, srcDst, sd, roi);
}

// Reversed division: each sample becomes val / sample, so val = 1 turns 4 into 0.25. The divisors
// are the samples, hence a zero gives a warning with the whole run still written, unlike a zero
// constant in ippiDivC_32f_C1R.
IppStatus ippsDivCRev_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) {
    if (!pSrcDst) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    AnyFlag zero;
    // A flat run is a single row, so the step is never used.
    mapRows(pSrcDst, 0, pSrcDst, 0, IppiSize{len, 1}, [val, &zero](auto x) {
        using T = decltype(x);
        zero.note(x == splat<T>(0.0f));
        return splat<T>(val) / x;
    });
    return zero.any() ? ippStsDivByZero : ippStsNoErr;
}
}
