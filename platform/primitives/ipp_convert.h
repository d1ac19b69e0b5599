// Depth changes between 8-bit, 16-bit and float single-channel images.
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

// Exact, unscaled.
IppStatus ippiConvert_8u32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                IppiSize roiSize);
IppStatus ippiConvert_16u32f_C1R(const Ipp16u* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                 IppiSize roiSize);

// Unscaled: rounded by the mode (ippRndZero toward zero, ippRndNear halves to even,
// ippRndFinancial halves away from zero), then saturated; NaN gives 0. Any other mode is
// refused with ippStsRoundModeNotSupportedErr.
IppStatus ippiConvert_32f8u_C1R(const Ipp32f* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                IppiSize roiSize, IppRoundMode roundMode);
IppStatus ippiConvert_32f16u_C1R(const Ipp32f* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                 IppiSize roiSize, IppRoundMode roundMode);

// dst = vMin + src * (vMax - vMin) / 255. vMax <= vMin is refused with ippStsScaleRangeErr.
IppStatus ippiScale_8u32f_C1R(const Ipp8u* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                              IppiSize roiSize, Ipp32f vMin, Ipp32f vMax);
// x clamped to [vMin, vMax], then (x - vMin) * 255 / (vMax - vMin) rounded to nearest (halves
// to even); NaN gives 0. vMax <= vMin is refused with ippStsScaleRangeErr.
IppStatus ippiScale_32f8u_C1R(const Ipp32f* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                              IppiSize roiSize, Ipp32f vMin, Ipp32f vMax);
}
