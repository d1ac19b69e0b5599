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

// Dekker's splitting constant 2^12 + 1: a float splits into two halves of at most 12 bits.
inline void split(Vec4f a, Vec4f& hi, Vec4f& lo) {
    const Vec4f c = a * Vec4f(4097.0f);
    hi = c - (c - a);
    lo = a - hi;
}

// p + e == a * b exactly (no FMA available, so Dekker's product). Needs |a|, |b| < 2^115.
inline void two_product(Vec4f a, Vec4f b, Vec4f& p, Vec4f& e) {
    Vec4f ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    p = a * b;
    e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
}

// 2^n for integral lanes n in [-126, 128], as two factors so that 2^128 does not overflow.
inline void pow2_factors(Vec4f n, Vec4f& s1, Vec4f& s2) {
    const Vec4i ni = truncatei(n);
    const Vec4i n1 = ni >> 1;
    const Vec4i n2 = ni - n1;
    s1 = reinterpret_f((n1 + Vec4i(127)) << 23);
    s2 = reinterpret_f((n2 + Vec4i(127)) << 23);
}

// e^(hi + lo), where lo is a small correction (a few ulp of hi) carried from an
// extended-precision argument. The range decisions look at hi alone.
inline Vec4f exp_extended(Vec4f hi, Vec4f lo) {
    // Operand order keeps NaN: _mm_min_ps/_mm_max_ps return their second operand on NaN.
    const Vec4f x = max(Vec4f(kExpMin), min(Vec4f(kExpMax), hi));
    const Vec4f n = _mm_round_ps(x * Vec4f(kLog2e), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // x - n * kLn2Hi is exact (Sterbenz), so r keeps the full precision of x.
    const Vec4f r = ((x - n * Vec4f(kLn2Hi)) - n * Vec4f(kLn2Lo)) + lo;
    // Taylor series of e^r - 1 - r to degree 7: for |r| <= ln2/2 the truncation error is below
    // 2^-27 relative, a small fraction of an ulp, and the coefficients need no fitting.
    Vec4f p = Vec4f(1.0f / 5040.0f);
    p = p * r + Vec4f(1.0f / 720.0f);
    p = p * r + Vec4f(1.0f / 120.0f);
    p = p * r + Vec4f(1.0f / 24.0f);
    p = p * r + Vec4f(1.0f / 6.0f);
    p = p * r + Vec4f(0.5f);
    const Vec4f er = Vec4f(1.0f) + (r + (r * r) * p);
    Vec4f s1, s2;
    pow2_factors(n, s1, s2);
    Vec4f y = (er * s1) * s2;
    y = select(hi > Vec4f(kExpMax), Vec4f(std::numeric_limits<float>::infinity()), y);
    return select(hi < Vec4f(kExpMin), Vec4f(0.0f), y);
}

// ln x as hi + lo with about 2^-31 absolute error, for positive finite x (subnormals included).
inline void log_extended(Vec4f x, Vec4f& hi, Vec4f& lo) {
    // Subnormals are scaled into the normal range so that the exponent field means something.
    const Vec4f tiny = x < Vec4f(std::numeric_limits<float>::min());
    x = select(tiny, x * Vec4f(0x1p23f), x);
    const Vec4i bits = reinterpret_i(x);
    Vec4f e = to_float(Vec4i(_mm_srli_epi32(bits, 23)) - Vec4i(127));
    e = e - (tiny & Vec4f(23.0f));
    Vec4f m = reinterpret_f((bits & Vec4i(0x007FFFFF)) | Vec4i(0x3F800000));
    // m in [sqrt(1/2), sqrt(2)) keeps |s| below 0.172 so the series below converges fast.
    const Vec4f big = m > Vec4f(1.41421354f);
    m = select(big, m * Vec4f(0.5f), m);
    e = e + (big & Vec4f(1.0f));

    // ln m = 2 atanh(s), s = (m - 1) / (m + 1). f is exact; m + 1 is kept as uh + ul.
    const Vec4f f = m - Vec4f(1.0f);
    const Vec4f uh = m + Vec4f(1.0f);
    const Vec4f ul = m - (uh - Vec4f(1.0f));
    const Vec4f sh = f / uh;
    Vec4f p, pe;
    two_product(sh, uh, p, pe);
    // f - p is exact since p is within an ulp of f; the residual gives the low part of s.
    const Vec4f sl = (((f - p) - pe) - sh * ul) / uh;

    // 2 atanh(s) - 2s = s^3 (2/3 + 2/5 s^2 + ...): five terms leave 2^-34 relative error.
    const Vec4f w = sh * sh;
    Vec4f q = Vec4f(2.0f / 11.0f);
    q = q * w + Vec4f(2.0f / 9.0f);
    q = q * w + Vec4f(2.0f / 7.0f);
    q = q * w + Vec4f(2.0f / 5.0f);
    q = q * w + Vec4f(2.0f / 3.0f);
    const Vec4f t = (w * sh) * q;

    // e ln2 + 2s as an exact two-sum; the smaller terms go into the low part.
    const Vec4f a = e * Vec4f(kLogLn2Hi);
    const Vec4f b = sh + sh;
    const Vec4f sum = a + b;
    const Vec4f bb = sum - a;
    const Vec4f err = (a - (sum - bb)) + (b - bb);
    const Vec4f low = err + ((e * Vec4f(kLogLn2Lo) + (sl + sl)) + t);
    // Renormalise so that the low part stays below half an ulp of the high part.
    hi = sum + low;
    lo = low - (hi - sum);
}

}  // namespace vec4f_detail

// e^x within 2 ulp for x in [-87.34, 88.72]; 0 below (where e^x is no longer a normal float),
// +inf above, NaN for NaN.
inline Vec4f exp(Vec4f x) { return vec4f_detail::exp_extended(x, Vec4f(0.0f)); }

// base^exponent as e^(exponent * ln base), with the logarithm and the product carried in
// extended precision so that the rounding of a large exponent * ln base does not reach the
// result: within 4 ulp for base in [0.09, 1.1] and exponent in [0.3, 3] (about 1 ulp in
// practice), and close to that wherever the result is a normal float.
// Special values: an exponent of 0 gives 1 (also for a NaN base), a base of 1 gives 1 (also for
// a NaN exponent); a base of 0 gives 0 for a positive exponent and +inf for a negative one; a
// base of +inf gives +inf for a positive exponent and 0 for a negative one; results below the
// normal range give 0, above it +inf. Negative bases give NaN, whatever the exponent (integer
// exponents included), since the pixel kernels only raise non-negative values.
inline Vec4f pow(Vec4f base, Vec4f exponent) {
    using namespace vec4f_detail;
    const Vec4f inf(std::numeric_limits<float>::infinity());
    const Vec4f zero(0.0f);
    const Vec4f one(1.0f);
    Vec4f lh, ll;
    log_extended(base, lh, ll);
    Vec4f zh, ze;
    two_product(exponent, lh, zh, ze);
    Vec4f y = exp_extended(zh, ze + exponent * ll);

    const Vec4f negative_exponent = exponent < zero;
    y = select(base == zero, select(negative_exponent, inf, zero), y);
    y = select(base == inf, select(negative_exponent, zero, inf), y);
    y = select(base < zero, Vec4f(std::numeric_limits<float>::quiet_NaN()), y);
    const Vec4f nan_lane = _mm_cmpunord_ps(base, exponent);
    y = select(nan_lane, base + exponent, y);
    y = select(exponent == zero, one, y);
    return select(base == one, one, y);
}
