// Thresholds and region extremes on float images. Every threshold test is strict, so a value
// equal to a threshold is copied; NaN is copied as well.
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

// x < threshold becomes threshold.
IppStatus ippiThreshold_LT_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                   IppiSize roiSize, Ipp32f threshold);
// x > threshold becomes threshold.
IppStatus ippiThreshold_GT_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                   IppiSize roiSize, Ipp32f threshold);

// x < thresholdLT becomes valueLT, otherwise x > thresholdGT becomes valueGT. A lower
// threshold above the upper one is refused with ippStsThresholdErr and nothing is written.
IppStatus ippiThreshold_LTValGTVal_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst,
                                           int dstStep, IppiSize roiSize, Ipp32f thresholdLT,
                                           Ipp32f valueLT, Ipp32f thresholdGT, Ipp32f valueGT);
IppStatus ippiThreshold_LTValGTVal_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roiSize,
                                            Ipp32f thresholdLT, Ipp32f valueLT, Ipp32f thresholdGT,
                                            Ipp32f valueGT);

// The smallest or largest value of the region. NaN values are skipped; a region of NaN
// only gives NaN.
IppStatus ippiMin_32f_C1R(const Ipp32f* pSrc, int srcStep, IppiSize roiSize, Ipp32f* pMin);
IppStatus ippiMax_32f_C1R(const Ipp32f* pSrc, int srcStep, IppiSize roiSize, Ipp32f* pMax);
}
