// Host 8/16-bit rows to float planes and back, 16 values per step, then 4, then 1.
#include "image/kernels/kernels.h"

#include <cstring>

#include "image/kernels/row_parallel.h"
#include "platform/simd/vec4f.h"

namespace qo {

namespace {

inline Vec4f Scaled(__m128i ints, Vec4f scale) { return to_float(Vec4i(ints)) * scale; }

// The largest float below 2^31. Clamping products to it first keeps products of 2^31
// and above (infinity included) saturating to the top of the range instead of
// converting to INT32_MIN, which would wrap them to 0. The constant is the first
// operand so that a NaN product passes through the minimum and still gives 0.
inline __m128i RoundToInt(Vec4f v, Vec4f scale) {
    const Vec4f below2p31(2147483520.0f);
    return roundi(Vec4f(_mm_min_ps(below2p31, v * scale)));
}

// One value converted exactly as a vector lane is, so tails match blocks.
inline int RoundToIntScalar(float v, Vec4f scale) {
    return _mm_cvtsi128_si32(RoundToInt(Vec4f(_mm_set_ss(v)), scale));
}

inline void RoundSixteen(const float* src, Vec4f scale, __m128i (&i)[4]) {
    for (int k = 0; k < 4; ++k) i[k] = RoundToInt(Vec4f::load(src + 4 * k), scale);
}

inline int Saturate(int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

void FromUint8Row(float* dst, const unsigned char* src, int width, Vec4f scale) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        Scaled(_mm_cvtepu8_epi32(b), scale).store(dst + x);
        Scaled(_mm_cvtepu8_epi32(_mm_srli_si128(b, 4)), scale).store(dst + x + 4);
        Scaled(_mm_cvtepu8_epi32(_mm_srli_si128(b, 8)), scale).store(dst + x + 8);
        Scaled(_mm_cvtepu8_epi32(_mm_srli_si128(b, 12)), scale).store(dst + x + 12);
    }
    for (; x + 4 <= width; x += 4) {
        int32_t four;
        std::memcpy(&four, src + x, sizeof four);
        Scaled(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)), scale).store(dst + x);
    }
    const float s = scale.lane(0);
    for (; x < width; ++x) dst[x] = static_cast<float>(src[x]) * s;
}

void FromUint16Row(float* dst, const unsigned short* src, int width, Vec4f scale) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8));
        Scaled(_mm_cvtepu16_epi32(a), scale).store(dst + x);
        Scaled(_mm_cvtepu16_epi32(_mm_srli_si128(a, 8)), scale).store(dst + x + 4);
        Scaled(_mm_cvtepu16_epi32(b), scale).store(dst + x + 8);
        Scaled(_mm_cvtepu16_epi32(_mm_srli_si128(b, 8)), scale).store(dst + x + 12);
    }
    for (; x + 4 <= width; x += 4) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x));
        Scaled(_mm_cvtepu16_epi32(a), scale).store(dst + x);
    }
    const float s = scale.lane(0);
    for (; x < width; ++x) dst[x] = static_cast<float>(src[x]) * s;
}

// Signed saturation to 16 bits and then unsigned saturation to 8 bits together
// clamp every 32-bit value to 0..255.
void ToUint8Row(unsigned char* dst, const float* src, int width, Vec4f scale) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i i[4];
        RoundSixteen(src + x, scale, i);
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(i[0], i[1]), _mm_packs_epi32(i[2], i[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
    }
    for (; x + 4 <= width; x += 4) {
        const __m128i w =
            _mm_packs_epi32(RoundToInt(Vec4f::load(src + x), scale), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        std::memcpy(dst + x, &four, sizeof four);
    }
    for (; x < width; ++x)
        dst[x] = static_cast<unsigned char>(Saturate(RoundToIntScalar(src[x], scale), 255));
}

void ToUint16Row(unsigned short* dst, const float* src, int width, Vec4f scale) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i i[4];
        RoundSixteen(src + x, scale, i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi32(i[0], i[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x + 8), _mm_packus_epi32(i[2], i[3]));
    }
    for (; x + 4 <= width; x += 4) {
        const __m128i i0 = RoundToInt(Vec4f::load(src + x), scale);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi32(i0, i0));
    }
    for (; x < width; ++x)
        dst[x] = static_cast<unsigned short>(Saturate(RoundToIntScalar(src[x], scale), 65535));
}

// The thin driver shared by the four converters: the scale is broadcast once and each
// thread converts whole rows with the given row body.
template <class Dst, class Src, class RowBody>
void ConvertRows(Dst* dst, const Src* src, int rows, int width, int srcStride, int dstStride,
                 float scale, RowBody row) {
    if (rows <= 0 || width <= 0) return;
    const Vec4f s(scale);
    ForEachRow(rows, width,
               [&](int r) { row(RowAt(dst, r, dstStride), RowAt(src, r, srcStride), width, s); });
}

}  // namespace

void ConvertFromUint8Qo(float* dst, const unsigned char* src, int rows, int width, int srcStride,
                        int dstStride, float scale) {
    ConvertRows(dst, src, rows, width, srcStride, dstStride, scale, FromUint8Row);
}

void ConvertFromUint16Qo(float* dst, const unsigned short* src, int rows, int width, int srcStride,
                         int dstStride, float scale) {
    ConvertRows(dst, src, rows, width, srcStride, dstStride, scale, FromUint16Row);
}

void ConvertToUint8Qo(unsigned char* dst, const float* src, int rows, int width, int srcStride,
                      int dstStride, float scale) {
    ConvertRows(dst, src, rows, width, srcStride, dstStride, scale, ToUint8Row);
}

void ConvertToUint16Qo(unsigned short* dst, const float* src, int rows, int width, int srcStride,
                       int dstStride, float scale) {
    ConvertRows(dst, src, rows, width, srcStride, dstStride, scale, ToUint16Row);
}

}  // namespace qo
