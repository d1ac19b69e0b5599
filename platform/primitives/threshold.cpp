// Strict thresholds and region extremes on float images.
#include "platform/primitives/ipp_threshold.h"

#include <limits>

#include "platform/primitives/elementwise.h"

using namespace qo_prim;

namespace {

// Picks a where mask is set, else b, for both lane types.
inline Vec4f pick(Vec4f mask, Vec4f a, Vec4f b) { return select(mask, a, b); }
inline float pick(bool mask, float a, float b) { return mask ? a : b; }

// Both callers have already checked pointers, size and steps, so a bad argument of that kind is
// reported before a bad threshold pair.
IppStatus twoSided(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi, Ipp32f tLT,
                   Ipp32f vLT, Ipp32f tGT, Ipp32f vGT) {
    // Equal thresholds are accepted. With tLT <= tGT no pixel can pass both tests below, so at
    // most one replacement applies. A NaN threshold gets through here and switches its own side
    // off, since comparing with it is false.
    if (tLT > tGT) return ippStsThresholdErr;
    mapRows(src, ss, dst, sd, roi, [=](auto x) {
        using T = decltype(x);
        // Comparisons with NaN are false, so NaN is copied.
        T upper = pick(x > splat<T>(tGT), splat<T>(vGT), x);
        // The test reads x, not upper, so a value just written for the upper side is not tested
        // again. With tLT = 0, tGT = 10 and vGT = -5, a pixel of 12 becomes -5 and stays -5.
        return pick(x < splat<T>(tLT), splat<T>(vLT), upper);
    });
    return ippStsNoErr;
}

// Folds the region with a NaN-skipping reduction; better(a, b) is true when a should replace b.
template <class VecFold, class ScalarBetter>
IppStatus extreme(const Ipp32f* src, int ss, IppiSize roi, Ipp32f* result, float start,
                  VecFold fold, ScalarBetter better) {
    if (!src || !result) return ippStsNullPtrErr;
    if (!sizeValid(roi)) return ippStsSizeErr;
    if (IppStatus s = checkStepOf<float>(ss, roi.width)) return s;
    Vec4f acc(start);
    float tail = start;
    // Records whether a pixel equal to itself, that is not NaN, was met. The result alone cannot
    // tell: a region of infinities may rightly end at the start value, as a region of NaN would.
    AnyFlag number;
    for (int y = 0; y < roi.height; ++y) {
        const float* s = rowAt(src, ss, y);
        int x = 0;
        // A width of 10 takes two vector steps for columns 0 to 7 and leaves 8 and 9 to the scalar
        // loop.
        for (; x + 4 <= roi.width; x += 4) {
            Vec4f v = Vec4f::load(s + x);
            number.note(v == v);
            acc = fold(v, acc);
        }
        for (; x < roi.width; ++x) {
            number.note(s[x] == s[x]);
            // A NaN pixel compares false and so never replaces tail.
            if (better(s[x], tail)) tail = s[x];
        }
    }
    // Joins the scalar tail with the four lanes. Lanes or a tail that saw no number still hold
    // start, which cannot beat a real pixel.
    float r = tail;
    for (int i = 0; i < 4; ++i)
        if (better(acc.lane(i), r)) r = acc.lane(i);
    *result = number.any() ? r : std::numeric_limits<float>::quiet_NaN();
    return ippStsNoErr;
}

}  // namespace

extern "C" {

IppStatus ippiThreshold_LT_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi,
                                   Ipp32f t) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    mapRows(src, ss, dst, sd, roi, [t](auto x) {
        using T = decltype(x);
        // A pixel equal to t comes out as t either way, and NaN fails the test and is kept.
        return pick(x < splat<T>(t), splat<T>(t), x);
    });
    return ippStsNoErr;
}

IppStatus ippiThreshold_GT_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd, IppiSize roi,
                                   Ipp32f t) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    mapRows(src, ss, dst, sd, roi, [t](auto x) {
        using T = decltype(x);
        return pick(x > splat<T>(t), splat<T>(t), x);
    });
    return ippStsNoErr;
}

IppStatus ippiThreshold_LTValGTVal_32f_C1R(const Ipp32f* src, int ss, Ipp32f* dst, int sd,
                                           IppiSize roi, Ipp32f tLT, Ipp32f vLT, Ipp32f tGT,
                                           Ipp32f vGT) {
    if (IppStatus s = checkOneSource(src, ss, dst, sd, roi)) return s;
    return twoSided(src, ss, dst, sd, roi, tLT, vLT, tGT, vGT);
}

IppStatus ippiThreshold_LTValGTVal_32f_C1IR(Ipp32f* srcDst, int sd, IppiSize roi, Ipp32f tLT,
                                            Ipp32f vLT, Ipp32f tGT, Ipp32f vGT) {
    if (IppStatus s = checkInPlace(srcDst, sd, roi)) return s;
    // Source and destination may be the same plane because each result depends on its own pixel
    // alone.
    return twoSided(srcDst, sd, srcDst, sd, roi, tLT, vLT, tGT, vGT);
}

// _mm_min_ps / _mm_max_ps return their second operand when either is NaN, so a NaN lane
// of v leaves the accumulator as it was.
IppStatus ippiMin_32f_C1R(const Ipp32f* src, int ss, IppiSize roi, Ipp32f* pMin) {
    // Positive infinity is the neutral start for a minimum, as no number exceeds it.
    return extreme(
        src, ss, roi, pMin, std::numeric_limits<float>::infinity(),
        [](Vec4f v, Vec4f acc) { return min(v, acc); }, [](float a, float b) { return a < b; });
}

IppStatus ippiMax_32f_C1R(const Ipp32f* src, int ss, IppiSize roi, Ipp32f* pMax) {
    return extreme(
        src, ss, roi, pMax, -std::numeric_limits<float>::infinity(),
        [](Vec4f v, Vec4f acc) { return max(v, acc); }, [](float a, float b) { return a > b; });
}
}
