// Vec4f: four packed floats over SSE4.1, the vector type of the pixel kernels.
// Arithmetic is lane-wise IEEE single precision in the written order (no FMA contraction).
#pragma once

#include <smmintrin.h>
#include <cstdint>

class Vec4i;

class Vec4f {
public:
    Vec4f() : v_(_mm_setzero_ps()) {}
    Vec4f(__m128 v) : v_(v) {}
    explicit Vec4f(float x) : v_(_mm_set1_ps(x)) {}
    Vec4f(float a, float b, float c, float d) : v_(_mm_setr_ps(a, b, c, d)) {}
    operator __m128() const { return v_; }

    // Aligned forms need a 16-byte aligned address; unaligned forms accept any.
    static Vec4f load_a(const float* p) { return _mm_load_ps(p); }
    static Vec4f load(const float* p) { return _mm_loadu_ps(p); }
    void store_a(float* p) const { _mm_store_ps(p, v_); }
    void store(float* p) const { _mm_storeu_ps(p, v_); }

    float lane(int i) const {
        alignas(16) float t[4];
        _mm_store_ps(t, v_);
        return t[i & 3];
    }

    Vec4f& operator+=(Vec4f b) {
        v_ = _mm_add_ps(v_, b.v_);
        return *this;
    }
    Vec4f& operator-=(Vec4f b) {
        v_ = _mm_sub_ps(v_, b.v_);
        return *this;
    }
    Vec4f& operator*=(Vec4f b) {
        v_ = _mm_mul_ps(v_, b.v_);
        return *this;
    }
    Vec4f& operator/=(Vec4f b) {
        v_ = _mm_div_ps(v_, b.v_);
        return *this;
    }

private:
    __m128 v_;
};

inline Vec4f operator+(Vec4f a, Vec4f b) { return _mm_add_ps(a, b); }
inline Vec4f operator-(Vec4f a, Vec4f b) { return _mm_sub_ps(a, b); }
inline Vec4f operator*(Vec4f a, Vec4f b) { return _mm_mul_ps(a, b); }
inline Vec4f operator/(Vec4f a, Vec4f b) { return _mm_div_ps(a, b); }
inline Vec4f operator-(Vec4f a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

inline Vec4f min(Vec4f a, Vec4f b) { return _mm_min_ps(a, b); }
inline Vec4f max(Vec4f a, Vec4f b) { return _mm_max_ps(a, b); }
inline Vec4f abs(Vec4f a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
// The SSE reciprocal estimate (about 12 bits), deliberately not refined.
inline Vec4f approx_recipr(Vec4f a) { return _mm_rcp_ps(a); }
inline Vec4f sqrt(Vec4f a) { return _mm_sqrt_ps(a); }

// Comparison masks: all bits set in a lane where the relation holds.
inline Vec4f operator<(Vec4f a, Vec4f b) { return _mm_cmplt_ps(a, b); }
inline Vec4f operator<=(Vec4f a, Vec4f b) { return _mm_cmple_ps(a, b); }
inline Vec4f operator>(Vec4f a, Vec4f b) { return _mm_cmpgt_ps(a, b); }
inline Vec4f operator>=(Vec4f a, Vec4f b) { return _mm_cmpge_ps(a, b); }
inline Vec4f operator==(Vec4f a, Vec4f b) { return _mm_cmpeq_ps(a, b); }
inline Vec4f operator!=(Vec4f a, Vec4f b) { return _mm_cmpneq_ps(a, b); }
inline Vec4f operator&(Vec4f a, Vec4f b) { return _mm_and_ps(a, b); }
inline Vec4f operator|(Vec4f a, Vec4f b) { return _mm_or_ps(a, b); }
inline Vec4f andnot(Vec4f mask, Vec4f b) { return _mm_andnot_ps(mask, b); }
// Lane-wise mask ? a : b (the mask must be all-ones or all-zeros per lane).
inline Vec4f select(Vec4f mask, Vec4f a, Vec4f b) { return _mm_blendv_ps(b, a, mask); }
inline bool horizontal_or(Vec4f mask) { return _mm_movemask_ps(mask) != 0; }

// Four signed 32-bit integers.
class Vec4i {
public:
    Vec4i() : v_(_mm_setzero_si128()) {}
    Vec4i(__m128i v) : v_(v) {}
    explicit Vec4i(int32_t x) : v_(_mm_set1_epi32(x)) {}
    Vec4i(int32_t a, int32_t b, int32_t c, int32_t d) : v_(_mm_setr_epi32(a, b, c, d)) {}
    operator __m128i() const { return v_; }
    static Vec4i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    void store(void* p) const { _mm_storeu_si128(static_cast<__m128i*>(p), v_); }
    int32_t lane(int i) const {
        alignas(16) int32_t t[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(t), v_);
        return t[i & 3];
    }

private:
    __m128i v_;
};

inline Vec4i operator+(Vec4i a, Vec4i b) { return _mm_add_epi32(a, b); }
inline Vec4i operator-(Vec4i a, Vec4i b) { return _mm_sub_epi32(a, b); }
inline Vec4i operator*(Vec4i a, Vec4i b) { return _mm_mullo_epi32(a, b); }
inline Vec4i operator&(Vec4i a, Vec4i b) { return _mm_and_si128(a, b); }
inline Vec4i operator|(Vec4i a, Vec4i b) { return _mm_or_si128(a, b); }
inline Vec4i operator<<(Vec4i a, int s) { return _mm_slli_epi32(a, s); }
inline Vec4i operator>>(Vec4i a, int s) { return _mm_srai_epi32(a, s); }
inline Vec4i min(Vec4i a, Vec4i b) { return _mm_min_epi32(a, b); }
inline Vec4i max(Vec4i a, Vec4i b) { return _mm_max_epi32(a, b); }

// Float to int: round to nearest, ties to even (the default MXCSR mode), and truncation.
// Out-of-range and NaN lanes give INT32_MIN, as the hardware does.
inline Vec4i roundi(Vec4f a) { return _mm_cvtps_epi32(a); }
inline Vec4i truncatei(Vec4f a) { return _mm_cvttps_epi32(a); }
inline Vec4f to_float(Vec4i a) { return _mm_cvtepi32_ps(a); }
// Bit casts between the two lane types.
inline Vec4i reinterpret_i(Vec4f a) { return _mm_castps_si128(a); }
inline Vec4f reinterpret_f(Vec4i a) { return _mm_castsi128_ps(a); }

// exp and pow build on the operations above.
#include "platform/simd/vec4f_math.h"
