// Depth changes between 8-bit, 16-bit and float single-channel images.
#include "platform/primitives/ipp_convert.h"

#include <immintrin.h>

#include <cstring>

#include "platform/primitives/roi_checks.h"
#include "platform/simd/cpu_path.h"

using namespace qo_prim;

// The kernels are written once over a vector type: __m128 for the SSE4.1 baseline and
// __m256 for the AVX2 path. Both use the same lane-wise operations in the same order, so
// the two paths give identical results. The conversions are bound by arithmetic, not by
// memory, so the wider path pays for itself (about 1.5x on a whole plane).
#define QO_AVX2 __attribute__((target("avx2")))

// The vector types serve as template arguments (whose alignment attributes do not matter
// here) and pass by value between internal functions that are all inlined into one row
// loop per path, so no call with a 256-bit argument ever crosses a translation unit.
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Lane-wise operations for each vector width.
inline __m128 vset(__m128, float v) { return _mm_set1_ps(v); }
inline __m128 vload(__m128, const float* p) { return _mm_loadu_ps(p); }
inline __m128 vmin(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
inline __m128 vmax(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
inline __m128 vadd(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m128 vsub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128 vmul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
inline __m128 vgeMask1(__m128 a, __m128 b) {
    return _mm_and_ps(_mm_cmpge_ps(a, b), _mm_set1_ps(1.0f));
}
inline __m128 vnearest(__m128 a) {
    return _mm_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
inline __m128 vtrunc(__m128 a) { return _mm_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
inline __m128i vtoInt(__m128 a) { return _mm_cvttps_epi32(a); }

QO_AVX2 inline __m256 vset(__m256, float v) { return _mm256_set1_ps(v); }
QO_AVX2 inline __m256 vload(__m256, const float* p) { return _mm256_loadu_ps(p); }
QO_AVX2 inline __m256 vmin(__m256 a, __m256 b) { return _mm256_min_ps(a, b); }
QO_AVX2 inline __m256 vmax(__m256 a, __m256 b) { return _mm256_max_ps(a, b); }
QO_AVX2 inline __m256 vadd(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
QO_AVX2 inline __m256 vsub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
QO_AVX2 inline __m256 vmul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
QO_AVX2 inline __m256 vgeMask1(__m256 a, __m256 b) {
    return _mm256_and_ps(_mm256_cmp_ps(a, b, _CMP_GE_OQ), _mm256_set1_ps(1.0f));
}
QO_AVX2 inline __m256 vnearest(__m256 a) {
    return _mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
QO_AVX2 inline __m256 vtrunc(__m256 a) {
    return _mm256_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}
QO_AVX2 inline __m256i vtoInt(__m256 a) { return _mm256_cvttps_epi32(a); }

// Integer packing with saturation and widening, 4 or 8 lanes at a time.
inline void store8u(Ipp8u* d, __m128i a, __m128i b, __m128i c, __m128i e) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
}
QO_AVX2 inline void store8u(Ipp8u* d, __m256i a, __m256i b, __m256i c, __m256i e) {
    // The 256-bit packs work per 128-bit half; the permutation restores pixel order.
    __m256i v = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, e));
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}
inline void store16u(Ipp16u* d, __m128i a, __m128i b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi32(a, b));
}
QO_AVX2 inline void store16u(Ipp16u* d, __m256i a, __m256i b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8));
}
inline __m128 widen(__m128, const Ipp8u* s) {
    int32_t v;
    std::memcpy(&v, s, 4);
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}
QO_AVX2 inline __m256 widen(__m256, const Ipp8u* s) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
inline __m128 widen(__m128, const Ipp16u* s) {
    return _mm_cvtepi32_ps(
        _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
QO_AVX2 inline __m256 widen(__m256, const Ipp16u* s) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}
inline void vstore(float* d, __m128 v) { _mm_storeu_ps(d, v); }
QO_AVX2 inline void vstore(float* d, __m256 v) { _mm256_storeu_ps(d, v); }

template <class V>
constexpr int lanes() {
    return sizeof(V) / sizeof(float);
}

// Rounds by the mode without clamping. Financial: halves away from zero; x - trunc(x) is
// exact, unlike x + 0.5, which can itself round up (0.49999997 + 0.5 gives 1).
template <int Mode, class V>
inline auto roundToInt(V x) {
    if constexpr (Mode == ippRndZero) {
        return vtoInt(x);
    } else if constexpr (Mode == ippRndNear) {
        return vtoInt(vnearest(x));
    } else {
        V t = vtrunc(x);
        return vtoInt(vadd(t, vgeMask1(vsub(x, t), vset(x, 0.5f))));
    }
}

// Unscaled narrowing lane: only the upper bound needs clamping before the conversion, since
// negative integers saturate to 0 in the packs; vmin(hi, x) keeps NaN, whose conversion
// (the integer 0x80000000) also saturates to 0.
template <int Mode>
struct RoundLane {
    float hi;
    template <class V>
    auto operator()(V x) const {
        return roundToInt<Mode>(vmin(vset(x, hi), x));
    }
};

// Scaled narrowing lane: clamp to [lo, hi] (max first, so NaN lands on lo), map onto 0..255.
struct ScaleLane {
    float lo, hi, scale;
    template <class V>
    auto operator()(V x) const {
        x = vmin(vmax(x, vset(x, lo)), vset(x, hi));
        return roundToInt<ippRndNear>(vmul(vsub(x, vset(x, lo)), vset(x, scale)));
    }
};

template <class V, class Lane>
struct To8u {
    Lane lane;
    static constexpr int kBlock = 4 * lanes<V>();
    void operator()(const Ipp32f* s, Ipp8u* d) const {
        constexpr int n = lanes<V>();
        V z{};
        store8u(d, lane(vload(z, s)), lane(vload(z, s + n)), lane(vload(z, s + 2 * n)),
                lane(vload(z, s + 3 * n)));
    }
};

template <class V, class Lane>
struct To16u {
    Lane lane;
    static constexpr int kBlock = 2 * lanes<V>();
    void operator()(const Ipp32f* s, Ipp16u* d) const {
        V z{};
        store16u(d, lane(vload(z, s)), lane(vload(z, s + lanes<V>())));
    }
};

// offset + x * scale; 0 + x * 1 is exact, so the unscaled widening uses it too.
template <class V, class In>
struct ToFloat {
    float offset, scale;
    static constexpr int kBlock = 2 * lanes<V>();
    void operator()(const In* s, Ipp32f* d) const {
        V z{};
        for (int i = 0; i < kBlock; i += lanes<V>())
            vstore(d + i, vadd(vset(z, offset), vmul(widen(z, s + i), vset(z, scale))));
    }
};

// A row's last partial block goes through a small buffer so that the tail gets exactly the
// arithmetic of the body.
template <class In, class Out, class Kernel>
inline void convertRows(const In* src, int ss, Out* dst, int sd, IppiSize roi, Kernel kernel) {
    constexpr int kBlock = Kernel::kBlock;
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

// flatten pulls the generic kernel code into this AVX2 function, where the AVX2 helpers
// can be inlined.
template <class In, class Out, class Kernel>
QO_AVX2 __attribute__((flatten)) void convertRowsAvx2(const In* src, int ss, Out* dst, int sd,
                                                      IppiSize roi, Kernel kernel) {
    convertRows(src, ss, dst, sd, roi, kernel);
}

// Runs Kernel<__m256, ...> or Kernel<__m128, ...> by the processor path.
template <template <class, class> class Kernel, class Param, class In, class Out>
void run(const In* src, int ss, Out* dst, int sd, IppiSize roi, Param p) {
    if (qo_simd::useAvx2())
        convertRowsAvx2(src, ss, dst, sd, roi, Kernel<__m256, Param>{p});
    else
        convertRows(src, ss, dst, sd, roi, Kernel<__m128, Param>{p});
}

template <class In, class Out>
IppStatus checkConvert(const In* src, int ss, const Out* dst, int sd, IppiSize roi) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<In>(ss, roi.width)) return s;
    return checkStepOf<Out>(sd, roi.width);
}

template <template <class, class> class Kernel, class Out>
IppStatus byMode(const Ipp32f* src, int ss, Out* dst, int sd, IppiSize roi, IppRoundMode mode,
                 float hi) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    switch (mode) {
        case ippRndZero:
            run<Kernel>(src, ss, dst, sd, roi, RoundLane<ippRndZero>{hi});
            break;
        case ippRndNear:
            run<Kernel>(src, ss, dst, sd, roi, RoundLane<ippRndNear>{hi});
            break;
        case ippRndFinancial:
            run<Kernel>(src, ss, dst, sd, roi, RoundLane<ippRndFinancial>{hi});
            break;
        default:
            return ippStsRoundModeNotSupportedErr;
    }
    return ippStsNoErr;
}

template <class In>
IppStatus toFloat(const In* src, int ss, Ipp32f* dst, int sd, IppiSize roi, float offset,
                  float scale) {
    if (qo_simd::useAvx2())
        convertRowsAvx2(src, ss, dst, sd, roi, ToFloat<__m256, In>{offset, scale});
    else
        convertRows(src, ss, dst, sd, roi, ToFloat<__m128, In>{offset, scale});
    return ippStsNoErr;
}

bool validRange(Ipp32f vMin, Ipp32f vMax) { return vMax > vMin; }

}  // namespace

extern "C" {

IppStatus ippiConvert_8u32f_C1R(const Ipp8u* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    return toFloat(src, ss, dst, sd, roi, 0.0f, 1.0f);
}

IppStatus ippiConvert_16u32f_C1R(const Ipp16u* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    return toFloat(src, ss, dst, sd, roi, 0.0f, 1.0f);
}

IppStatus ippiConvert_32f8u_C1R(const Ipp32f* src, int ss, Ipp8u* dst, int sd, IppiSize roi,
                                IppRoundMode mode) {
    return byMode<To8u>(src, ss, dst, sd, roi, mode, 255.0f);
}

IppStatus ippiConvert_32f16u_C1R(const Ipp32f* src, int ss, Ipp16u* dst, int sd, IppiSize roi,
                                 IppRoundMode mode) {
    return byMode<To16u>(src, ss, dst, sd, roi, mode, 65535.0f);
}

IppStatus ippiScale_8u32f_C1R(const Ipp8u* src, int ss, Ipp32f* dst, int sd, IppiSize roi,
                              Ipp32f vMin, Ipp32f vMax) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    if (!validRange(vMin, vMax)) return ippStsScaleRangeErr;
    return toFloat(src, ss, dst, sd, roi, vMin, (vMax - vMin) / 255.0f);
}

IppStatus ippiScale_32f8u_C1R(const Ipp32f* src, int ss, Ipp8u* dst, int sd, IppiSize roi,
                              Ipp32f vMin, Ipp32f vMax) {
    if (IppStatus s = checkConvert(src, ss, dst, sd, roi)) return s;
    if (!validRange(vMin, vMax)) return ippStsScaleRangeErr;
    run<To8u>(src, ss, dst, sd, roi, ScaleLane{vMin, vMax, 255.0f / (vMax - vMin)});
    return ippStsNoErr;
}
}
