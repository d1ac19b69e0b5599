// Element-wise square root, exponential, natural logarithm and absolute value on float
// images; the destination may be the source itself.
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

// Negative inputs give NaN and the warning ippStsSqrtNegArg.
IppStatus ippiSqrt_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                           IppiSize roiSize);

// Overflow gives +Inf and results below the normal float range give 0, without a warning.
IppStatus ippiExp_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roiSize);

// Negative inputs give NaN (warning ippStsLnNegArg); zero and every value below the smallest
// normal float, denormals included, give -Inf (warning ippStsLnZeroArg). When both occur the
// negative-argument warning is the one returned.
IppStatus ippiLn_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                         IppiSize roiSize);
IppStatus ippiLn_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roiSize);

IppStatus ippiAbs_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                          IppiSize roiSize);
IppStatus ippiAbs_32f_C1IR(Ipp32f* pSrcDst, int srcDstStep, IppiSize roiSize);
}
