// Region copies, channel interleaving and splitting, replicated borders and transposition.
#include "platform/primitives/ipp_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/primitives/roi_checks.h"
#include "platform/simd/vec4f.h"

using namespace qo_prim;

namespace {

// Row kernels: the generic ones are plain loops and finish every vector row element by
// element; the vector ones move one 48-byte group (4 float, 8 16-bit or 16 8-bit pixels)
// per step with shuffles and blends.
template <class T>
void interleaveRow(const T* p0, const T* p1, const T* p2, T* d, int width, int x = 0) {
    for (; x < width; ++x) {
        d[3 * x] = p0[x];
        d[3 * x + 1] = p1[x];
        d[3 * x + 2] = p2[x];
    }
}

template <class T>
void splitRow(const T* s, T* p0, T* p1, T* p2, int width, int x = 0) {
    for (; x < width; ++x) {
        p0[x] = s[3 * x];
        p1[x] = s[3 * x + 1];
        p2[x] = s[3 * x + 2];
    }
}

// Byte shuffles for the 8u and 16u forms, one table per element size E. A group is three
// 16-byte packed vectors and one 16-byte vector per plane. split[c][k] gathers the bytes of
// plane c that packed vector k holds; merge[k][c] places plane c's bytes into packed vector k.
// Every other lane is 0x80, which pshufb turns into zero, so the parts combine with OR.
struct ByteShuffles {
    alignas(16) int8_t split[3][3][16];
    alignas(16) int8_t merge[3][3][16];
};

constexpr ByteShuffles makeByteShuffles(int e) {
    ByteShuffles t{};
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 16; ++j) {
                int from =
                    (3 * (j / e) + c) * e + j % e;  // packed byte that plane byte j comes from
                t.split[c][k][j] = static_cast<int8_t>(from / 16 == k ? from % 16 : 0x80);
                int at = 16 * k + j;  // packed byte j of vector k
                int pixel = at / (3 * e), channel = at / e % 3;
                t.merge[k][c][j] = static_cast<int8_t>(channel == c ? pixel * e + at % e : 0x80);
            }
    return t;
}

template <int E>
constexpr ByteShuffles kByteShuffles = makeByteShuffles(E);

inline __m128i shuffleMask(const int8_t* m) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

template <class T>
void interleaveRowBytes(const T* p0, const T* p1, const T* p2, T* d, int width) {
    constexpr int kPixels = 16 / sizeof(T);
    const ByteShuffles& t = kByteShuffles<sizeof(T)>;
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
        __m128i v[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + x)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + x)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + x))};
        for (int k = 0; k < 3; ++k) {
            __m128i o =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], shuffleMask(t.merge[k][0])),
                                          _mm_shuffle_epi8(v[1], shuffleMask(t.merge[k][1]))),
                             _mm_shuffle_epi8(v[2], shuffleMask(t.merge[k][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * x) + k, o);
        }
    }
    interleaveRow<T>(p0, p1, p2, d, width, x);
}

template <class T>
void splitRowBytes(const T* s, T* p0, T* p1, T* p2, int width) {
    constexpr int kPixels = 16 / sizeof(T);
    const ByteShuffles& t = kByteShuffles<sizeof(T)>;
    T* planes[3] = {p0, p1, p2};
    int x = 0;
    for (; x + kPixels <= width; x += kPixels) {
        const __m128i* q = reinterpret_cast<const __m128i*>(s + 3 * x);
        __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1), c = _mm_loadu_si128(q + 2);
        for (int ch = 0; ch < 3; ++ch) {
            __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, shuffleMask(t.split[ch][0])),
                                                  _mm_shuffle_epi8(b, shuffleMask(t.split[ch][1]))),
                                     _mm_shuffle_epi8(c, shuffleMask(t.split[ch][2])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[ch] + x), o);
        }
    }
    splitRow<T>(s, p0, p1, p2, width, x);
}

void interleaveRow(const Ipp8u* p0, const Ipp8u* p1, const Ipp8u* p2, Ipp8u* d, int width) {
    interleaveRowBytes(p0, p1, p2, d, width);
}
void interleaveRow(const Ipp16u* p0, const Ipp16u* p1, const Ipp16u* p2, Ipp16u* d, int width) {
    interleaveRowBytes(p0, p1, p2, d, width);
}
void splitRow(const Ipp8u* s, Ipp8u* p0, Ipp8u* p1, Ipp8u* p2, int width) {
    splitRowBytes(s, p0, p1, p2, width);
}
void splitRow(const Ipp16u* s, Ipp16u* p0, Ipp16u* p1, Ipp16u* p2, int width) {
    splitRowBytes(s, p0, p1, p2, width);
}

void interleaveRow(const float* p0, const float* p1, const float* p2, float* d, int width) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128 r = _mm_loadu_ps(p0 + x), g = _mm_loadu_ps(p1 + x), b = _mm_loadu_ps(p2 + x);
        // r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3
        __m128 o0 = _mm_blend_ps(_mm_blend_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 0, 0, 0)),
                                              _mm_shuffle_ps(g, g, _MM_SHUFFLE(0, 0, 0, 0)), 0x2),
                                 _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 0, 0, 0)), 0x4);
        __m128 o1 = _mm_blend_ps(_mm_blend_ps(_mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 1, 1, 1)),
                                              _mm_shuffle_ps(b, b, _MM_SHUFFLE(1, 1, 1, 1)), 0x2),
                                 _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2)), 0x4);
        __m128 o2 = _mm_blend_ps(_mm_blend_ps(_mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 2, 2, 2)),
                                              _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3)), 0x2),
                                 _mm_shuffle_ps(g, g, _MM_SHUFFLE(3, 3, 3, 3)), 0x4);
        _mm_storeu_ps(d + 3 * x, o0);
        _mm_storeu_ps(d + 3 * x + 4, o1);
        _mm_storeu_ps(d + 3 * x + 8, o2);
    }
    interleaveRow<float>(p0, p1, p2, d, width, x);
}

// The float split is bound by memory, not by its shuffles: out of cache, unrolled and
// 8-wide AVX2 forms of it ran no faster than this one. What costs is the three write
// streams, each line read in before it is written. A region too large to stay in the
// last-level cache (kStreamBytes written, the size of the one on the machine measured) is
// gone from the cache by the time the call returns anyway, so its rows are written with
// streaming stores, which skip that read: 1.4-2.0x the time of a plain row copy dropped
// to 0.85-1.05x on 6000 x 4000. Smaller regions keep ordinary stores so that the caller
// finds the planes in cache.
constexpr int64_t kStreamBytes = int64_t(32) << 20;

template <bool Stream>
inline void storePlane(float* p, __m128 v) {
    if (Stream)
        _mm_stream_ps(p, v);
    else
        _mm_storeu_ps(p, v);
}

template <bool Stream>
void splitRow(const float* s, float* p0, float* p1, float* p2, int width, int x) {
    for (; x + 4 <= width; x += 4) {
        __m128 a = _mm_loadu_ps(s + 3 * x), b = _mm_loadu_ps(s + 3 * x + 4),
               c = _mm_loadu_ps(s + 3 * x + 8);
        __m128 r = _mm_blend_ps(_mm_blend_ps(a, b, 0x4), c, 0x2);   // r0 r3 r2 r1
        __m128 g = _mm_blend_ps(_mm_blend_ps(a, b, 0x9), c, 0x4);   // g1 g0 g3 g2
        __m128 bl = _mm_blend_ps(_mm_blend_ps(a, b, 0x2), c, 0x9);  // b2 b1 b0 b3
        storePlane<Stream>(p0 + x, _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 2, 3, 0)));
        storePlane<Stream>(p1 + x, _mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 3, 0, 1)));
        storePlane<Stream>(p2 + x, _mm_shuffle_ps(bl, bl, _MM_SHUFFLE(3, 0, 1, 2)));
    }
    splitRow<float>(s, p0, p1, p2, width, x);
}

void splitRow(const float* s, float* p0, float* p1, float* p2, int width) {
    splitRow<false>(s, p0, p1, p2, width, 0);
}

// Streaming stores need 16-byte aligned addresses: a row whose three planes share their
// offset within 16 bytes starts with up to 3 pixels one at a time; any other row keeps
// ordinary stores.
void splitRowStreaming(const float* s, float* p0, float* p1, float* p2, int width) {
    auto offset = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p) % 16; };
    if (offset(p0) != offset(p1) || offset(p0) != offset(p2))
        return splitRow<false>(s, p0, p1, p2, width, 0);
    int head = std::min(width, static_cast<int>((16 - offset(p0)) % 16 / sizeof(float)));
    splitRow<float>(s, p0, p1, p2, head);
    splitRow<true>(s, p0, p1, p2, width, head);
}

template <class T>
IppStatus interleave(const T* const src[3], int ss, T* dst, int sd, IppiSize roi) {
    if (!src || !src[0] || !src[1] || !src[2] || !dst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<T>(ss, roi.width)) return s;
    if (IppStatus s = checkStepOf<T>(sd, roi.width, 3)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* p0 = rowAt(src[0], ss, y);
        const T* p1 = rowAt(src[1], ss, y);
        const T* p2 = rowAt(src[2], ss, y);
        interleaveRow(p0, p1, p2, rowAt(dst, sd, y), roi.width);
    }
    return ippStsNoErr;
}

template <class T>
IppStatus split(const T* src, int ss, T* const dst[3], int sd, IppiSize roi) {
    if (!src || !dst || !dst[0] || !dst[1] || !dst[2]) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<T>(ss, roi.width, 3)) return s;
    if (IppStatus s = checkStepOf<T>(sd, roi.width)) return s;
    const bool stream =
        std::is_same<T, float>::value && int64_t(roi.width) * roi.height * 12 >= kStreamBytes;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowAt(src, ss, y);
        T* p0 = rowAt(dst[0], sd, y);
        T* p1 = rowAt(dst[1], sd, y);
        T* p2 = rowAt(dst[2], sd, y);
        if constexpr (std::is_same<T, float>::value) {
            if (stream) {
                splitRowStreaming(s, p0, p1, p2, roi.width);
                continue;
            }
        }
        splitRow(s, p0, p1, p2, roi.width);
    }
    // Streaming stores are weakly ordered: make them visible before the caller reads.
    if (stream) _mm_sfence();
    return ippStsNoErr;
}

IppStatus checkBorderSizes(IppiSize srcRoi, IppiSize dstRoi, int top, int left) {
    if (!sizeValid(srcRoi) || !sizeValid(dstRoi) || top < 0 || left < 0) return ippStsSizeErr;
    if (static_cast<int64_t>(dstRoi.width) < static_cast<int64_t>(srcRoi.width) + left ||
        static_cast<int64_t>(dstRoi.height) < static_cast<int64_t>(srcRoi.height) + top)
        return ippStsSizeErr;
    return ippStsNoErr;
}

// Fills the left and right borders of one destination row whose interior already holds
// the source row at column left.
void replicateSides(float* d, int srcWidth, int dstWidth, int left) {
    std::fill(d, d + left, d[left]);
    std::fill(d + left + srcWidth, d + dstWidth, d[left + srcWidth - 1]);
}

// Copies the first and last interior rows (complete with their side borders) outward.
void replicateTopBottom(float* dst, int sd, IppiSize srcRoi, IppiSize dstRoi, int top) {
    std::size_t rowBytes = static_cast<std::size_t>(dstRoi.width) * sizeof(float);
    const float* first = rowAt(dst, sd, top);
    const float* last = rowAt(dst, sd, top + srcRoi.height - 1);
    for (int y = 0; y < top; ++y) std::memcpy(rowAt(dst, sd, y), first, rowBytes);
    for (int y = top + srcRoi.height; y < dstRoi.height; ++y)
        std::memcpy(rowAt(dst, sd, y), last, rowBytes);
}

// The transpose walks bands of kTile source columns (kTile destination rows) from top to
// bottom in kTile x kTile tiles, so the destination band is filled left to right while it
// stays in the second-level cache (kTile rows of kTile floats per tile). 128 measured best
// of 16..160 on whole planes: smaller tiles touch too many pages per cache line written.
constexpr int kTile = 128;

// Steps are multiples of 4 bytes here (checked), so the tile works in float strides.
void transposeTile(const float* src, std::ptrdiff_t ss, float* dst, std::ptrdiff_t sd, int w,
                   int h) {
    int y = 0;
    for (; y + 4 <= h; y += 4) {
        const float* r = src + y * ss;
        float* o = dst + y;
        int x = 0;
        for (; x + 4 <= w; x += 4, o += 4 * sd) {
            __m128 a = _mm_loadu_ps(r + x), b = _mm_loadu_ps(r + ss + x);
            __m128 c = _mm_loadu_ps(r + 2 * ss + x), d = _mm_loadu_ps(r + 3 * ss + x);
            _MM_TRANSPOSE4_PS(a, b, c, d);
            _mm_storeu_ps(o, a);
            _mm_storeu_ps(o + sd, b);
            _mm_storeu_ps(o + 2 * sd, c);
            _mm_storeu_ps(o + 3 * sd, d);
        }
        for (; x < w; ++x, o += sd)
            for (int k = 0; k < 4; ++k) o[k] = r[k * ss + x];
    }
    for (; y < h; ++y)
        for (int x = 0; x < w; ++x) dst[x * sd + y] = src[y * ss + x];
}

}  // namespace

extern "C" {

IppStatus ippiCopy_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    if (src == dst && ss == sd) return ippStsNoErr;
    // Overlapping regions of one plane: memmove within a row, and rows taken from the far
    // end when the destination lies after the source, so that no source row is overwritten
    // before it is read (exact for equal steps; never undefined behaviour).
    std::size_t rowBytes = static_cast<std::size_t>(roi.width) * sizeof(float);
    if (reinterpret_cast<std::uintptr_t>(dst) > reinterpret_cast<std::uintptr_t>(src)) {
        for (int y = roi.height - 1; y >= 0; --y)
            std::memmove(rowAt(dst, sd, y), rowAt(src, ss, y), rowBytes);
    } else {
        for (int y = 0; y < roi.height; ++y)
            std::memmove(rowAt(dst, sd, y), rowAt(src, ss, y), rowBytes);
    }
    return ippStsNoErr;
}

IppStatus ippiCopy_8u_P3C3R(const Ipp8u* const src[3], int ss, Ipp8u* dst, int sd, IppiSize roi) {
    return interleave(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_16u_P3C3R(const Ipp16u* const src[3], int ss, Ipp16u* dst, int sd,
                             IppiSize roi) {
    return interleave(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_32f_P3C3R(const Ipp32f* const src[3], int ss, Ipp32f* dst, int sd,
                             IppiSize roi) {
    return interleave(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_8u_C3P3R(const Ipp8u* src, int ss, Ipp8u* const dst[3], int sd, IppiSize roi) {
    return split(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_16u_C3P3R(const Ipp16u* src, int ss, Ipp16u* const dst[3], int sd,
                             IppiSize roi) {
    return split(src, ss, dst, sd, roi);
}
IppStatus ippiCopy_32f_C3P3R(const Ipp32f* src, int ss, Ipp32f* const dst[3], int sd,
                             IppiSize roi) {
    return split(src, ss, dst, sd, roi);
}

IppStatus ippiCopyReplicateBorder_32f_C1R(const Ipp32f* src, int ss, IppiSize srcRoi, Ipp32f* dst,
                                          int sd, IppiSize dstRoi, int top, int left) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (IppStatus s = checkBorderSizes(srcRoi, dstRoi, top, left)) return s;
    if (IppStatus s = checkStepOf<float>(ss, srcRoi.width)) return s;
    if (IppStatus s = checkStepOf<float>(sd, dstRoi.width)) return s;
    std::size_t srcBytes = static_cast<std::size_t>(srcRoi.width) * sizeof(float);
    for (int y = 0; y < srcRoi.height; ++y) {
        float* d = rowAt(dst, sd, top + y);
        std::memcpy(d + left, rowAt(src, ss, y), srcBytes);
        replicateSides(d, srcRoi.width, dstRoi.width, left);
    }
    replicateTopBottom(dst, sd, srcRoi, dstRoi, top);
    return ippStsNoErr;
}

IppStatus ippiCopyReplicateBorder_32f_C1IR(const Ipp32f* src, int sd, IppiSize srcRoi,
                                           IppiSize dstRoi, int top, int left) {
    if (!src) return ippStsNullPtrErr;
    if (IppStatus s = checkBorderSizes(srcRoi, dstRoi, top, left)) return s;
    if (IppStatus s = checkStepOf<float>(sd, dstRoi.width)) return s;
    // The source region is part of the caller's writable destination.
    float* dst = rowAt(const_cast<float*>(src), sd, -top) - left;
    for (int y = 0; y < srcRoi.height; ++y)
        replicateSides(rowAt(dst, sd, top + y), srcRoi.width, dstRoi.width, left);
    replicateTopBottom(dst, sd, srcRoi, dstRoi, top);
    return ippStsNoErr;
}

IppStatus ippiTranspose_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize srcRoi) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (!sizeValid(srcRoi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<float>(ss, srcRoi.width)) return s;
    if (IppStatus s = checkStepOf<float>(sd, srcRoi.height)) return s;
    for (int x0 = 0; x0 < srcRoi.width; x0 += kTile)
        for (int y0 = 0; y0 < srcRoi.height; y0 += kTile)
            transposeTile(rowAt(src, ss, y0) + x0, ss / 4, rowAt(dst, sd, x0) + y0, sd / 4,
                          std::min(kTile, srcRoi.width - x0), std::min(kTile, srcRoi.height - y0));
    return ippStsNoErr;
}
}
