// Window maximum and minimum filters on one float plane (grey-scale dilation and erosion by a
// rectangle).
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

// Work-buffer bytes for a region and mask; the same size serves both filters.
IppStatus ippiFilterMaxBorderGetBufferSize(IppiSize dstRoiSize, IppiSize maskSize,
                                           IppDataType dataType, int numChannels, int* pBufferSize);
IppStatus ippiFilterMinBorderGetBufferSize(IppiSize dstRoiSize, IppiSize maskSize,
                                           IppDataType dataType, int numChannels, int* pBufferSize);

// Each output pixel is the greatest (Max) or least (Min) source value of the maskSize window
// anchored at ((maskSize.width - 1) / 2, (maskSize.height - 1) / 2). Borders: replicate,
// constant (borderValue) and the in-memory flags; mirror is refused. NaN samples (a NaN
// border value too) are passed over, and a window of NaN alone gives -inf (Max) or +inf (Min).
// The cost per pixel does not depend on the mask size. Source and destination may be the same plane
// (same pointer and step); other overlaps are not supported.
IppStatus ippiFilterMaxBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                      IppiSize dstRoiSize, IppiSize maskSize,
                                      IppiBorderType borderType, Ipp32f borderValue,
                                      Ipp8u* pBuffer);
IppStatus ippiFilterMinBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                      IppiSize dstRoiSize, IppiSize maskSize,
                                      IppiBorderType borderType, Ipp32f borderValue,
                                      Ipp8u* pBuffer);

}  // extern "C"
