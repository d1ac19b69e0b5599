// Colour twist, RGB <-> CIE Lab and constant-alpha compositing on float images.
#include "platform/primitives/ipp_color.h"

#include <cstddef>
#include <cstdint>

#include "platform/primitives/elementwise.h"
#include "platform/simd/cpu_path.h"

// Names the row code that each_isa.h picks up, so it has to be defined before that include. The
// base:: and avx2:: Lab row functions chosen between further down come from here.
#define QO_ISA_ROWS "platform/primitives/color_lab_rows.h"
#include "platform/simd/each_isa.h"

using namespace qo_prim;

namespace {

// Each pixel is read whole before it is written, so source and destination may coincide.
using LabRowFn = void (*)(const float*, float*, ptrdiff_t);
// Shared driver for both Lab directions: it checks the arguments, then hands whole rows to the
// given function. The count passed is in pixels, while each pixel is three interleaved floats.
IppStatus packedConvert(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi,
                        LabRowFn row) {
    if (!src || !dst) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    // The 3 counts channels: a row 10 pixels wide holds 30 floats, or 120 bytes.
    if (IppStatus s = checkStepOf<float>(ss, roi.width, 3)) return s;
    if (IppStatus s = checkStepOf<float>(sd, roi.width, 3)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const float* s = rowAt(src, ss, y);
        float* d = rowAt(dst, sd, y);
        row(s, d, roi.width);
    }
    return ippStsNoErr;
}

// One output channel: three weights times the inputs, plus t[3] as an unscaled offset. With t =
// {0.5, 0.25, 0.25, 0.1} and inputs 0.4, 0.8, 0 it gives 0.2 + 0.2 + 0 + 0.1 = 0.5. Being a
// template, it keeps one formula for both the four-pixel blocks and the single pixels.
template <class T>
inline T twistChannel(const Ipp32f (&t)[4], T p0, T p1, T p2) {
    return splat<T>(t[0]) * p0 + splat<T>(t[1]) * p1 + splat<T>(t[2]) * p2 + splat<T>(t[3]);
}

}  // namespace

extern "C" {

IppStatus ippiColorTwist_32f_P3R(const Ipp32f* const src[3], int ss, Ipp32f* const dst[3], int sd,
                                 IppiSize roi, const Ipp32f twist[3][4]) {
    // The array pointers are tested first because the later terms read their elements.
    if (!src || !dst || !twist || !src[0] || !src[1] || !src[2] || !dst[0] || !dst[1] || !dst[2])
        return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<float>(ss, roi.width)) return s;
    if (IppStatus s = checkStepOf<float>(sd, roi.width)) return s;
    const Ipp32f(&t0)[4] = twist[0];
    const Ipp32f(&t1)[4] = twist[1];
    const Ipp32f(&t2)[4] = twist[2];
    for (int y = 0; y < roi.height; ++y) {
        const float* a = rowAt(src[0], ss, y);
        const float* b = rowAt(src[1], ss, y);
        const float* c = rowAt(src[2], ss, y);
        float* o0 = rowAt(dst[0], sd, y);
        float* o1 = rowAt(dst[1], sd, y);
        float* o2 = rowAt(dst[2], sd, y);
        // All three inputs of a block are loaded before any output is stored, which keeps
        // the twist exact when destination planes are source planes, in any order.
        int x = 0;
        // Runs only while four pixels remain, so no load passes the row's end: width 10 takes
        // blocks at 0 and 4, leaving pixels 8 and 9 to the loop below.
        for (; x + 4 <= roi.width; x += 4) {
            Vec4f p0 = Vec4f::load(a + x), p1 = Vec4f::load(b + x), p2 = Vec4f::load(c + x);
            Vec4f r0 = twistChannel(t0, p0, p1, p2);
            Vec4f r1 = twistChannel(t1, p0, p1, p2);
            Vec4f r2 = twistChannel(t2, p0, p1, p2);
            r0.store(o0 + x);
            r1.store(o1 + x);
            r2.store(o2 + x);
        }
        for (; x < roi.width; ++x) {
            // Local copies matter in place: if dst[0] is src[1], storing o0[x] replaces b[x],
            // which the other two channels still need.
            float p0 = a[x], p1 = b[x], p2 = c[x];
            float r0 = twistChannel(t0, p0, p1, p2);
            float r1 = twistChannel(t1, p0, p1, p2);
            float r2 = twistChannel(t2, p0, p1, p2);
            o0[x] = r0;
            o1[x] = r1;
            o2[x] = r2;
        }
    }
    return ippStsNoErr;
}

IppStatus ippiRGBToLab_32f_C3R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    return packedConvert(src, ss, dst, sd, roi,
                         qo_simd::useAvx2() ? avx2::RgbToLabRow : base::RgbToLabRow);
}

IppStatus ippiLabToRGB_32f_C3R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi) {
    return packedConvert(src, ss, dst, sd, roi,
                         qo_simd::useAvx2() ? avx2::LabToRgbRow : base::LabToRgbRow);
}

IppStatus ippiAlphaCompC_32f_C1R(const Ipp32f* src1, int s1, Ipp32f alpha1, const Ipp32f* src2,
                                 int s2, Ipp32f alpha2, Ipp32f* dst, int sd, IppiSize roi,
                                 IppiAlphaType type) {
    if (IppStatus s = checkTwoSources(src1, s1, src2, s2, dst, sd, roi)) return s;
    // dst = ka * src1 + kb * src2; In and Out have no src2 term.
    float ka, kb = 0.0f;
    bool withSecond = true;
    switch (type) {
        case ippAlphaOver:
            ka = alpha1;
            kb = (1.0f - alpha1) * alpha2;
            break;
        case ippAlphaIn:
            ka = alpha1 * alpha2;
            withSecond = false;
            break;
        case ippAlphaOut:
            ka = alpha1 * (1.0f - alpha2);
            withSecond = false;
            break;
        // The weights add up to alpha2, whatever alpha1 is.
        case ippAlphaATop:
            ka = alpha1 * alpha2;
            kb = (1.0f - alpha1) * alpha2;
            break;
        case ippAlphaXor:
            ka = alpha1 * (1.0f - alpha2);
            kb = (1.0f - alpha1) * alpha2;
            break;
        case ippAlphaPlus:
            ka = alpha1;
            kb = alpha2;
            break;
        default:
            // Leaves before any pixel is computed; this is also the one path on which ka stays
            // unset.
            return ippStsAlphaTypeErr;
    }
    if (withSecond) {
        zipRows(src1, s1, src2, s2, dst, sd, roi, [ka, kb](auto a, auto b) {
            using T = decltype(a);
            return splat<T>(ka) * a + splat<T>(kb) * b;
        });
    } else {
        // Leaving src2 out differs from weighting it by zero: zero times an infinity or NaN there
        // would put NaN in the result.
        mapRows(src1, s1, dst, sd, roi, [ka](auto a) { return splat<decltype(a)>(ka) * a; });
    }
    return ippStsNoErr;
}
}
