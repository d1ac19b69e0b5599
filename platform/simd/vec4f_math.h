// Lane-wise exp and pow of Vec4f: polynomial approximations evaluated on all four lanes at once.
#pragma once

#include "platform/simd/vec4f.h"

#include <emmintrin.h>
#include <limits>

namespace vec4f_detail {

// exp leaves the normal float range outside [kExpMin, kExpMax]: the next float below kExpMin
// has exp(x) < FLT_MIN and the next float above kExpMax has exp(x) > FLT_MAX.
constexpr float kExpMin = -0x1.5d589ep+6f;  // -87.3365402
constexpr float kExpMax = 0x1.62e42ep+6f;   // 88.7228317
constexpr float kLog2e = 1.44269504f;
// ln 2 split so that n * kLn2Hi is exact for |n| <= 2^15 (kLn2Hi = 355/512 has 9 bits).
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194442e-4f;

// pow forms exponent * log2(base) in double precision, two lanes per __m128d: there the
// product is exact enough that its rounding never reaches the float result, so neither the
// logarithm nor the product needs extended-precision float arithmetic. lo holds lanes 0 and
// 1, hi lanes 2 and 3.
struct PairOfDoubles {
    __m128d lo, hi;
};

inline PairOfDoubles to_doubles(Vec4f x) {
    return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
}

inline Vec4f to_floats(PairOfDoubles x) {
    return _mm_movelh_ps(_mm_cvtpd_ps(x.lo), _mm_cvtpd_ps(x.hi));
}

// Offsetting the bits of a positive float by those of sqrt(1/2) moves the split point of its
// exponent field there, so that x = 2^e m with m in [sqrt(1/2), sqrt(2)).
constexpr int32_t kSqrtHalfBits = 0x3F3504F3;

// Polynomial constants as 16-byte values in memory, so that each can be an operand of its
// multiplication or addition instead of a broadcast of its own.
struct alignas(16) DoubleConstant {
    double v[2];
    constexpr explicit DoubleConstant(double x) : v{x, x} {}
    __m128d operator()() const { return _mm_load_pd(v); }
};
struct alignas(16) FloatConstant {
    float v[4];
    constexpr explicit FloatConstant(float x) : v{x, x, x, x} {}
    Vec4f operator()() const { return _mm_load_ps(v); }
};

// log2 m = s Q(s^2) with s = (m - 1) / (m + 1) for m in [sqrt(1/2), sqrt(2)), |s| <= 0.1716.
// Q has degree 3, fitted for minimal absolute error of s Q over that range: 3.4e-10, which an
// exponent of 3 turns into under 1e-9 relative in the power, a small fraction of a float ulp.
inline constexpr DoubleConstant kLog2Q0{2.8853900657805034}, kLog2Q1{0.9618026580663609},
    kLog2Q2{0.5764553573302259}, kLog2Q3{0.43676590705817164}, kTwo{2.0};

// exponent * log2 x for positive normal x, in double; x = 2^e m. bias is subtracted from e, for
// bases that the caller scaled up out of the subnormal range. With kSplitProduct the product is
// formed as exponent * e + (exponent * s) Q, so that only one multiplication and one addition
// wait for Q; that form needs a finite exponent (an infinite one times s = 0 would be NaN).
template <bool kSplitProduct>
inline PairOfDoubles product_with_log2(Vec4f exponent, Vec4f x, Vec4i bias) {
    const Vec4i offset = reinterpret_i(x) - Vec4i(kSqrtHalfBits);
    const Vec4i e = (offset >> 23) - bias;
    // m - 1 is exact in float for m in [0.5, 2], so the reduction loses nothing before the
    // conversion to double.
    const Vec4f m = reinterpret_f((offset & Vec4i(0x007FFFFF)) + Vec4i(kSqrtHalfBits));
    const PairOfDoubles fd = to_doubles(m - Vec4f(1.0f)), y = to_doubles(exponent);
    const auto one_pair = [](__m128d y, __m128d f, __m128d e) {
        const __m128d s = _mm_div_pd(f, _mm_add_pd(f, kTwo()));
        const __m128d w = _mm_mul_pd(s, s);
        const __m128d q01 = _mm_add_pd(_mm_mul_pd(w, kLog2Q1()), kLog2Q0());
        const __m128d q23 = _mm_add_pd(_mm_mul_pd(w, kLog2Q3()), kLog2Q2());
        const __m128d q = _mm_add_pd(q01, _mm_mul_pd(_mm_mul_pd(w, w), q23));
        if (kSplitProduct) return _mm_add_pd(_mm_mul_pd(y, e), _mm_mul_pd(_mm_mul_pd(y, s), q));
        return _mm_mul_pd(y, _mm_add_pd(e, _mm_mul_pd(s, q)));
    };
    return {one_pair(y.lo, fd.lo, _mm_cvtepi32_pd(e)),
            one_pair(y.hi, fd.hi, _mm_cvtepi32_pd(_mm_unpackhi_epi64(e, e)))};
}

// 2^r = 1 + r P(r) with float coefficients, fitted for minimal relative error over [0, 1]:
// 2.1e-9. The constant is exact, so that 2^0 is exactly 1.
inline constexpr FloatConstant kExp2P1{0.693147063f}, kExp2P2{0.240229085f}, kExp2P3{0.0554861836f},
    kExp2P4{0.00967377517f}, kExp2P5{0.00124822883f}, kExp2P6{0.000215659849f}, kOne{1.0f};

// 2^z rounded to float for |z| <= 1000 (or NaN, which stays NaN); 0 where the result is below
// the normal range, as exp gives. z = n + r with n = floor(z) and r in [0, 1): r is exact in
// double and rounded to float only as an argument of 2^r, whose value lies in [1, 2), so that
// 2^n alone decides the range: n <= -127 is 0 and n >= 128 is +inf once clamped to [-127, 128]
// and placed in the exponent field.
inline Vec4f exp2_to_float(PairOfDoubles z) {
    const __m128d nlo = _mm_floor_pd(z.lo), nhi = _mm_floor_pd(z.hi);
    const Vec4f r = to_floats({_mm_sub_pd(z.lo, nlo), _mm_sub_pd(z.hi, nhi)});
    const Vec4i n =
        min(max(Vec4i(_mm_unpacklo_epi64(_mm_cvtpd_epi32(nlo), _mm_cvtpd_epi32(nhi))), Vec4i(-127)),
            Vec4i(128));
    const Vec4f r2 = r * r;
    const Vec4f a = (kOne() + r * kExp2P1()) + r2 * (kExp2P2() + r * kExp2P3());
    const Vec4f b = (kExp2P4() + r * kExp2P5()) + r2 * kExp2P6();
    const Vec4f p = a + (r2 * r2) * b;
    return p * reinterpret_f((n + Vec4i(127)) << 23);
}

// |exponent| below this keeps |exponent * log2 base| under 512 for every normal base.
constexpr float kCommonExponentBound = 4.0f;

// True when every base is a positive normal float and every exponent is below
// kCommonExponentBound in magnitude: then no special case can arise.
inline bool all_common(Vec4f base, Vec4f exponent) {
    // base - FLT_MIN as an unsigned number is below 0x7F000000 exactly for positive normal
    // bases; flipping the sign bit turns that into a signed comparison.
    const Vec4i shifted = reinterpret_i(base) + Vec4i(0x7F800000);
    const Vec4f normal = reinterpret_f(_mm_cmplt_epi32(shifted, Vec4i(int32_t(0xFF000000u))));
    const Vec4f moderate = abs(exponent) < Vec4f(kCommonExponentBound);
    return _mm_movemask_ps(normal & moderate) == 0xF;
}

// Every other lane: zero, subnormal, infinite, negative and NaN bases, large or NaN
// exponents. Out of line, so that the common path stays short where pow is inlined.
__attribute__((noinline)) inline Vec4f pow_general(Vec4f base, Vec4f exponent) {
    const Vec4f inf(std::numeric_limits<float>::infinity());
    const Vec4f one(1.0f);
    // Subnormals are scaled into the normal range so that the exponent field means something.
    const Vec4f tiny = base < Vec4f(std::numeric_limits<float>::min());
    const Vec4f scaled = select(tiny, base * Vec4f(0x1p23f), base);
    PairOfDoubles z = product_with_log2<false>(exponent, scaled, reinterpret_i(tiny) & Vec4i(23));
    // The special bases take logarithms whose product with the exponent carries the special
    // cases of pow: -inf for a zero, +inf for +inf, NaN for negative and NaN bases.
    const Vec4f zero = base == Vec4f(0.0f);
    const Vec4f infinite = base == inf;
    const Vec4f special = (zero | infinite) | _mm_cmpnge_ps(base, Vec4f(0.0f));
    const Vec4f nan(std::numeric_limits<float>::quiet_NaN());
    const Vec4f log2_special = select(zero, -inf, select(infinite, inf, nan));
    // The converted masks keep their sign bits, which is all that blendv looks at.
    const PairOfDoubles mask = to_doubles(special), l = to_doubles(log2_special);
    const PairOfDoubles y = to_doubles(exponent);
    z.lo = _mm_blendv_pd(z.lo, _mm_mul_pd(y.lo, l.lo), mask.lo);
    z.hi = _mm_blendv_pd(z.hi, _mm_mul_pd(y.hi, l.hi), mask.hi);
    // Beyond +-1000 the power is 0 or +inf anyway. With the bound first, min and max return
    // z when z is NaN.
    const __m128d bound = _mm_set1_pd(1000.0), minus_bound = _mm_set1_pd(-1000.0);
    z.lo = _mm_min_pd(bound, _mm_max_pd(minus_bound, z.lo));
    z.hi = _mm_min_pd(bound, _mm_max_pd(minus_bound, z.hi));
    // 0 * inf and inf * 0 above are NaN; these two cases are 1 whatever the other operand.
    const Vec4f r = select(exponent == Vec4f(0.0f), one, exp2_to_float(z));
    return select(base == one, one, r);
}

}  // namespace vec4f_detail

// e^x within 2 ulp for x in [-87.34, 88.72]; 0 below (where e^x is no longer a normal float),
// +inf above, NaN for NaN.
inline Vec4f exp(Vec4f x) {
    using namespace vec4f_detail;
    // Lanes outside [kExpMin, kExpMax] compute garbage below and are replaced at the end.
    const Vec4f n = _mm_round_ps(x * Vec4f(kLog2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // x - n * kLn2Hi is exact (Sterbenz), so r keeps the full precision of x.
    const Vec4f r = (x - n * Vec4f(kLn2Hi)) - n * Vec4f(kLn2Lo);
    // e^r = 1 + r + r^2 P(r) with P of degree 4 fitted for minimal relative error over
    // |r| <= ln2/2 + 0.012, a little wider than the reduction needs: 3.9e-9 (2^-27.9), a small
    // fraction of an ulp. Pairs of terms are formed side by side (Estrin) to keep the
    // dependency chain short.
    const Vec4f r2 = r * r;
    const Vec4f c23 = Vec4f(0.499999911f) + r * Vec4f(0.166664988f);
    const Vec4f c45 = Vec4f(0.0416686386f) + r * Vec4f(0.00837120041f);
    const Vec4f p = c23 + r2 * (c45 + r2 * Vec4f(0.00138094591f));
    const Vec4f er = Vec4f(1.0f) + (r + r2 * p);
    // 2^n goes straight into the exponent field. n = 128 only occurs with r < 0 (e^r < 1) and
    // n = -126 only with r >= 0 (e^r >= 1), because kExpMax < 128 ln2 and kExpMin > -126 ln2,
    // so the field stays within 1..254.
    const Vec4i scaled = reinterpret_i(er) + (truncatei(n) << 23);
    Vec4f y = reinterpret_f(scaled);
    y = select(x > Vec4f(kExpMax), Vec4f(std::numeric_limits<float>::infinity()), y);
    return andnot(x < Vec4f(kExpMin), y);
}

// base^exponent as 2^(exponent * log2 base), the product formed in double precision and 2^r of
// its fraction in float: within 4 ulp for base in [0.09, 1.1] and exponent in [0.3, 3] (2 ulp
// at worst over dense samples), and close to that wherever the result is a normal float.
// Special values: an exponent of 0 gives 1 (also for a NaN base), a base of 1 gives 1 (also for
// a NaN exponent); a base of 0 or -0 gives 0 for a positive exponent and +inf for a negative one; a
// base of +inf gives +inf for a positive exponent and 0 for a negative one; results below the
// normal range give 0, above it +inf. Negative bases give NaN, whatever the exponent (integer
// exponents included), since the pixel kernels only raise non-negative values.
inline Vec4f pow(Vec4f base, Vec4f exponent) {
    using namespace vec4f_detail;
    // Positive normal bases with moderate exponents, which is all the pixel kernels raise, go
    // straight through: exponent * log2 base stays far inside exp2_to_float's range and no
    // special value can appear. An exponent of 0 gives 2^0 = 1 and a base of 1 gives
    // log2 1 = 0 exactly there.
    if (__builtin_expect(all_common(base, exponent), 1))
        return exp2_to_float(product_with_log2<true>(exponent, base, Vec4i(0)));
    return pow_general(base, exponent);
}
