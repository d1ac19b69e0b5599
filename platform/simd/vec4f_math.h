// Lane-wise exp and pow of Vec4f: polynomial approximations evaluated on all four lanes at once.
#pragma once

#include "platform/simd/vec4f.h"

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
// ln 2 split with 15 significant bits, so that e * kLogLn2Hi is exact for any float exponent e.
constexpr float kLogLn2Hi = 0x1.62e4p-1f;
constexpr float kLogLn2Lo = 1.42860677e-6f;

// e^(hi + lo), where lo is a small correction (below an ulp of hi) carried from an
// extended-precision argument. The range decisions look at hi alone.
inline Vec4f exp_extended(Vec4f hi, Vec4f lo) {
    // Lanes outside [kExpMin, kExpMax] compute garbage below and are replaced at the end.
    const Vec4f n = _mm_round_ps(hi * Vec4f(kLog2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // hi - n * kLn2Hi is exact (Sterbenz), so r keeps the full precision of hi.
    const Vec4f r = (hi - n * Vec4f(kLn2Hi)) + (lo - n * Vec4f(kLn2Lo));
    // e^r = 1 + r + r^2 P(r) with P of degree 4 fitted for minimal relative error over
    // |r| <= ln2/2 + 0.012 (room for lo): 3.9e-9 (2^-27.9), a small fraction of an ulp. Pairs of
    // terms are formed side by side (Estrin) to keep the dependency chain short.
    const Vec4f r2 = r * r;
    const Vec4f c23 = Vec4f(0.499999911f) + r * Vec4f(0.166664988f);
    const Vec4f c45 = Vec4f(0.0416686386f) + r * Vec4f(0.00837120041f);
    const Vec4f p = c23 + r2 * (c45 + r2 * Vec4f(0.00138094591f));
    const Vec4f er = Vec4f(1.0f) + (r + r2 * p);
    // 2^n goes straight into the exponent field. n = 128 only occurs with r < 0 (e^r < 1) and
    // n = -126 only with r >= 0 (e^r >= 1), because kExpMax < 128 ln2 and kExpMin > -126 ln2
    // by more than the correction lo can reach, so the field stays within 1..254.
    const Vec4i scaled = reinterpret_i(er) + (truncatei(n) << 23);
    Vec4f y = reinterpret_f(scaled);
    y = select(hi > Vec4f(kExpMax), Vec4f(std::numeric_limits<float>::infinity()), y);
    return andnot(hi < Vec4f(kExpMin), y);
}

// ln x as hi + lo within about 2e-8 for positive finite x (subnormals included);
// hi is -inf for a zero, +inf for +inf and NaN for a negative or NaN x, so that the product
// with an exponent carries the special cases of pow.
inline void log_extended(Vec4f x, Vec4f& hi, Vec4f& lo) {
    // Subnormals are scaled into the normal range so that the exponent field means something.
    const Vec4f tiny = x < Vec4f(std::numeric_limits<float>::min());
    x = select(tiny, x * Vec4f(0x1p23f), x);
    // m in [sqrt(1/2), sqrt(2)) keeps |s| below 0.172 so that the series below converges fast.
    // Offsetting the bits by those of sqrt(1/2) moves the split point of the exponent field
    // there: e is the exponent of x / sqrt(1/2) and m = x / 2^e.
    constexpr int32_t kSqrtHalfBits = 0x3F3504F3;
    const Vec4i offset = reinterpret_i(x) - Vec4i(kSqrtHalfBits);
    const Vec4f e = to_float(offset >> 23) - (tiny & Vec4f(23.0f));
    const Vec4f m = reinterpret_f((offset & Vec4i(0x007FFFFF)) + Vec4i(kSqrtHalfBits));

    // ln m = 2 atanh(s), s = (m - 1) / (m + 1). f is exact; m + 1 loses its last bit, which
    // ul keeps, and sl = -s ul / (m + 1) puts it back. The quotient's own rounding (2^-24
    // relative) remains; it costs at most about one ulp of pow with an exponent of 3.
    const Vec4f f = m - Vec4f(1.0f);
    const Vec4f uh = m + Vec4f(1.0f);
    const Vec4f ul = m - (uh - Vec4f(1.0f));
    const Vec4f sh = f / uh;
    const Vec4f sl = -(sh * ul) * approx_recipr(uh);

    // 2 atanh(s) - 2s = s^3 (2/3 + 2/5 s^2 + 2/7 s^4 + 2/9 s^6 + ...): the first omitted term
    // is below 7e-10.
    const Vec4f w = sh * sh;
    const Vec4f q = (Vec4f(2.0f / 3.0f) + w * Vec4f(2.0f / 5.0f)) +
                    (w * w) * (Vec4f(2.0f / 7.0f) + w * Vec4f(2.0f / 9.0f));
    const Vec4f t = (w * sh) * q;

    // e ln2 + 2s exactly as a sum and its error (|e ln2| >= 0.69 > |2s| unless e = 0, where the
    // sum is exact anyway); the smaller terms go into the low part.
    const Vec4f a = e * Vec4f(kLogLn2Hi);
    const Vec4f b = sh + sh;
    const Vec4f sum = a + b;
    const Vec4f low = (b - (sum - a)) + ((e * Vec4f(kLogLn2Lo) + (sl + sl)) + t);
    // Renormalised, so that hi is ln x rounded to float and lo below half an ulp of it.
    hi = sum + low;
    lo = low - (hi - sum);
    // The special bases, decided from x alone so that only one selection waits for hi.
    const Vec4f inf(std::numeric_limits<float>::infinity());
    const Vec4f zero = x == Vec4f(0.0f);
    const Vec4f infinite = x == inf;
    const Vec4f invalid = _mm_cmpnge_ps(x, Vec4f(0.0f));
    const Vec4f nan(std::numeric_limits<float>::quiet_NaN());
    const Vec4f special_value = select(zero, -inf, select(infinite, inf, nan));
    hi = select((zero | infinite) | invalid, special_value, hi);
}

}  // namespace vec4f_detail

// e^x within 2 ulp for x in [-87.34, 88.72]; 0 below (where e^x is no longer a normal float),
// +inf above, NaN for NaN.
// (Adding -0 leaves every value as it is, so the compiler drops the correction term.)
inline Vec4f exp(Vec4f x) { return vec4f_detail::exp_extended(x, Vec4f(-0.0f)); }

// base^exponent as e^(exponent * ln base), with the logarithm and the product carried in
// extended precision so that the rounding of a large exponent * ln base does not reach the
// result: within 4 ulp for base in [0.09, 1.1] and exponent in [0.3, 3] (2 ulp at worst over
// dense samples), and close to that wherever the result is a normal float.
// Special values: an exponent of 0 gives 1 (also for a NaN base), a base of 1 gives 1 (also for
// a NaN exponent); a base of 0 or -0 gives 0 for a positive exponent and +inf for a negative one; a
// base of +inf gives +inf for a positive exponent and 0 for a negative one; results below the
// normal range give 0, above it +inf. Negative bases give NaN, whatever the exponent (integer
// exponents included), since the pixel kernels only raise non-negative values.
inline Vec4f pow(Vec4f base, Vec4f exponent) {
    using namespace vec4f_detail;
    Vec4f lh, ll;
    log_extended(base, lh, ll);
    // The product exponent * (lh + ll) in extended precision without FMA: both lh and the
    // exponent are cut to 12 significant bits (masking the low 12 mantissa bits), so the partial
    // products below are exact; z keeps the rounded product for the range decisions and
    // z + zl is the product to about 2^-34 relative.
    const Vec4f mask12 = reinterpret_f(Vec4i(int32_t(0xFFFFF000u)));
    const Vec4f l12 = lh & mask12;
    const Vec4f l_rest = (lh - l12) + ll;
    const Vec4f y12 = exponent & mask12;
    const Vec4f y_rest = exponent - y12;
    const Vec4f z = exponent * lh;
    const Vec4f zl = (((y12 * l12 - z) + y_rest * l12) + y12 * l_rest) + y_rest * l_rest;
    Vec4f y = exp_extended(z, zl);
    const Vec4f one(1.0f);
    y = select(exponent == Vec4f(0.0f), one, y);
    return select(base == one, one, y);
}
