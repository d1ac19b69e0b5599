// Depth changes between 8-bit, 16-bit and float single-channel images.
#include "platform/primitives/ipp_convert.h"

#include <cstring>

#include "platform/primitives/roi_checks.h"
#include "platform/simd/vec4f.h"

using namespace qo_prim;

namespace {

// Every kernel converts blocks of kBlock pixels; a row's last partial block goes through a
// small buffer so that the tail gets exactly the arithmetic of the body.
constexpr int kBlock = 16;

template <class In, class Out, class Kernel>
void convertRows(const In* src, int ss, Out* dst, int sd, IppiSize roi, Kernel kernel) {
    for (int y = 0; y < roi.height; ++y) {
        const In* s = rowAt(src, ss, y);
        Out* d = rowAt(dst, sd, y);
        int x = 0;
        for (; x + kBlock <= roi.width; x += kBlock) kernel(s + x, d + x);
        if (int rest = roi.width - x) {
            In in[kBlock] = {};
            Out out[kBlock];
            std::memcpy(in, s + x, rest * sizeof(In));
            kernel(in, out);
            std::memcpy(d + x, out, rest * sizeof(Out));
        }
    }
}

template <class In, class Out>
IppStatus checkConvert(const In* src, int ss, const Out* dst, int sd, IppiSize roi) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<In>(ss, roi.width)) return s;
    return checkStepOf<Out>(sd, roi.width);
}

// Clamps to [0, hi] first (NaN becomes 0 because _mm_max_ps returns its second operand),
// which commutes with rounding since both bounds are integers, then rounds by the mode.
template <int Mode>
inline __m128i roundClamped(__m128 x, __m128 hi) {
    x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), hi);
    if (Mode == ippRndZero) return _mm_cvttps_epi32(x);
    if (Mode == ippRndNear) return _mm_cvttps_epi32(_mm_round_ps(x, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    // Financial: halves away from zero. x - trunc(x) is exact, unlike x + 0.5, which can
    // itself round up (0.49999997 + 0.5 gives 1).
    __m128 t = _mm_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m128 up = _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(x, t), _mm_set1_ps(0.5f)), _mm_set1_ps(1.0f));
    return _mm_cvttps_epi32(_mm_add_ps(t, up));
}

template <int Mode>
void to8u(const Ipp32f* s, Ipp8u* d) {
    const __m128 hi = _mm_set1_ps(255.0f);
    __m128i a = roundClamped<Mode>(_mm_loadu_ps(s), hi);
    __m128i b = roundClamped<Mode>(_mm_loadu_ps(s + 4), hi);
    __m128i c = roundClamped<Mode>(_mm_loadu_ps(s + 8), hi);
    __m128i e = roundClamped<Mode>(_mm_loadu_ps(s + 12), hi);
    __m128i v = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

template <int Mode>
void to16u(const Ipp32f* s, Ipp16u* d) {
    const __m128 hi = _mm_set1_ps(65535.0f);
    for (int i = 0; i < kBlock; i += 8) {
        __m128i a = roundClamped<Mode>(_mm_loadu_ps(s + i), hi);
        __m128i b = roundClamped<Mode>(_mm_loadu_ps(s + i + 4), hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi32(a, b));
    }
}

template <class Out, class Kernels>
IppStatus byMode(const Ipp32f* src, int ss, Out* dst, int sd, IppiSize roi, IppRoundMode mode, Kernels k) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    switch (mode) {
        case ippRndZero: convertRows(src, ss, dst, sd, roi, k.zero); break;
        case ippRndNear: convertRows(src, ss, dst, sd, roi, k.near); break;
        case ippRndFinancial: convertRows(src, ss, dst, sd, roi, k.financial); break;
        default: return ippStsRoundModeNotSupportedErr;
    }
    return ippStsNoErr;
}

template <class Out>
struct ModeKernels {
    void (*zero)(const Ipp32f*, Out*);
    void (*near)(const Ipp32f*, Out*);
    void (*financial)(const Ipp32f*, Out*);
};

// Widens 16 bytes to 16 floats.
void from8u(const Ipp8u* s, Ipp32f* d, __m128 offset, __m128 scale) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    for (int i = 0; i < 4; ++i) {
        __m128 f = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v));
        _mm_storeu_ps(d + 4 * i, _mm_add_ps(offset, _mm_mul_ps(f, scale)));
        v = _mm_srli_si128(v, 4);
    }
}

bool validRange(Ipp32f vMin, Ipp32f vMax) { return vMax > vMin; }

}  // namespace

extern "C" {

IppStatus ippiConvert_8u32f_C1R(const Ipp8u* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    // 0 + x * 1 is exact, so the unscaled form shares the scaled kernel.
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    convertRows(src, ss, dst, sd, roi, [=](const Ipp8u* s, Ipp32f* d) { from8u(s, d, zero, one); });
    return ippStsNoErr;
}

IppStatus ippiConvert_16u32f_C1R(const Ipp16u* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    convertRows(src, ss, dst, sd, roi, [](const Ipp16u* s, Ipp32f* d) {
        for (int i = 0; i < kBlock; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            _mm_storeu_ps(d + i, _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v)));
            _mm_storeu_ps(d + i + 4, _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8))));
        }
    });
    return ippStsNoErr;
}

IppStatus ippiConvert_32f8u_C1R(const Ipp32f* src, int ss, Ipp8u* dst, int sd, IppiSize roi, IppRoundMode mode) {
    return byMode(src, ss, dst, sd, roi, mode,
                  ModeKernels<Ipp8u>{to8u<ippRndZero>, to8u<ippRndNear>, to8u<ippRndFinancial>});
}

IppStatus ippiConvert_32f16u_C1R(const Ipp32f* src, int ss, Ipp16u* dst, int sd, IppiSize roi,
                                 IppRoundMode mode) {
    return byMode(src, ss, dst, sd, roi, mode,
                  ModeKernels<Ipp16u>{to16u<ippRndZero>, to16u<ippRndNear>, to16u<ippRndFinancial>});
}

IppStatus ippiScale_8u32f_C1R(const Ipp8u* src, int ss, Ipp32f* dst, int sd, IppiSize roi, Ipp32f vMin,
                              Ipp32f vMax) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    if (!validRange(vMin, vMax)) return ippStsScaleRangeErr;
    const __m128 offset = _mm_set1_ps(vMin);
    const __m128 scale = _mm_set1_ps((vMax - vMin) / 255.0f);
    convertRows(src, ss, dst, sd, roi, [=](const Ipp8u* s, Ipp32f* d) { from8u(s, d, offset, scale); });
    return ippStsNoErr;
}

IppStatus ippiScale_32f8u_C1R(const Ipp32f* src, int ss, Ipp8u* dst, int sd, IppiSize roi, Ipp32f vMin,
                              Ipp32f vMax) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    if (!validRange(vMin, vMax)) return ippStsScaleRangeErr;
    const __m128 lo = _mm_set1_ps(vMin), hi = _mm_set1_ps(vMax);
    const __m128 scale = _mm_set1_ps(255.0f / (vMax - vMin));
    const __m128 top = _mm_set1_ps(255.0f);
    convertRows(src, ss, dst, sd, roi, [=](const Ipp32f* s, Ipp8u* d) {
        __m128i q[4];
        for (int i = 0; i < 4; ++i) {
            // max first so that NaN lands on vMin.
            __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(s + 4 * i), lo), hi);
            q[i] = roundClamped<ippRndNear>(_mm_mul_ps(_mm_sub_ps(x, lo), scale), top);
        }
        __m128i v = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    });
    return ippStsNoErr;
}
}
