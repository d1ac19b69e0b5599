// Region copies, channel interleaving and splitting, replicated borders and transposition.
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

IppStatus ippiCopy_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                           IppiSize roiSize);

// Three planes into packed three-channel pixels: dst[3x + c] = plane c [x].
IppStatus ippiCopy_8u_P3C3R(const Ipp8u* const pSrc[3], int srcStep, Ipp8u* pDst, int dstStep,
                            IppiSize roiSize);
IppStatus ippiCopy_16u_P3C3R(const Ipp16u* const pSrc[3], int srcStep, Ipp16u* pDst, int dstStep,
                             IppiSize roiSize);
IppStatus ippiCopy_32f_P3C3R(const Ipp32f* const pSrc[3], int srcStep, Ipp32f* pDst, int dstStep,
                             IppiSize roiSize);

// Packed three-channel pixels into three planes sharing one step.
IppStatus ippiCopy_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], int dstStep,
                            IppiSize roiSize);
IppStatus ippiCopy_16u_C3P3R(const Ipp16u* pSrc, int srcStep, Ipp16u* const pDst[3], int dstStep,
                             IppiSize roiSize);
IppStatus ippiCopy_32f_C3P3R(const Ipp32f* pSrc, int srcStep, Ipp32f* const pDst[3], int dstStep,
                             IppiSize roiSize);

// dst(x, y) = src(clamp(x - leftBorderWidth), clamp(y - topBorderHeight)): the source lands
// at (left, top) and the nearest edge pixel fills every other destination pixel.
IppStatus ippiCopyReplicateBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, IppiSize srcRoiSize,
                                          Ipp32f* pDst, int dstStep, IppiSize dstRoiSize,
                                          int topBorderHeight, int leftBorderWidth);
// In place: pSrcDst is the source region inside the destination, whose origin lies
// topBorderHeight rows and leftBorderWidth pixels before it. The source region stays as it is.
IppStatus ippiCopyReplicateBorder_32f_C1IR(const Ipp32f* pSrc, int srcDstStep, IppiSize srcRoiSize,
                                           IppiSize dstRoiSize, int topBorderHeight,
                                           int leftBorderWidth);

// dst(x, y) = src(y, x); the destination is srcRoi.height wide and srcRoi.width high.
// Source and destination must not overlap.
IppStatus ippiTranspose_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                IppiSize srcRoi);
}
