// Neighbourhood primitives: box filter, separable Gaussian and linear resize, single plane.
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

// Box filter: each output pixel is the window sum divided by the window area; the window
// is anchored at ((mask.width - 1) / 2, (mask.height - 1) / 2). Source and destination may
// be the same plane (same step).
IppStatus ippiFilterBoxBorderGetBufferSize(IppiSize roiSize, IppiSize maskSize,
                                           IppDataType dataType, int numChannels, int* pBufferSize);
IppStatus ippiFilterBoxBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                                      IppiSize roiSize, IppiSize maskSize, IppiBorderType border,
                                      const Ipp32f* borderValue, Ipp8u* pBuffer);

// Gaussian filter, region-sized form. The border type is the one given to Init. An Init
// that is refused leaves no usable set-up in the block, so later filter calls refuse.
IppStatus ippiFilterGaussianGetBufferSize(IppiSize maxRoiSize, Ipp32u kernelSize,
                                          IppDataType dataType, int numChannels, int* pSpecSize,
                                          int* pBufferSize);
IppStatus ippiFilterGaussianInit(IppiSize roiSize, Ipp32u kernelSize, Ipp32f sigma,
                                 IppiBorderType borderType, IppDataType dataType, int numChannels,
                                 IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer);
IppStatus ippiFilterGaussianBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst,
                                           int dstStep, IppiSize roiSize, Ipp32f borderValue,
                                           const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer);
IppStatus ippiFilterGaussianBorder_16u_C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst,
                                           int dstStep, IppiSize roiSize, Ipp16u borderValue,
                                           const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer);
IppStatus ippiFilterGaussianBorder_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize, Ipp8u borderValue,
                                          const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer);

// Gaussian filter, 64-bit form. The border type of the filter call governs; the work
// buffer depends on the width and kernel size only, so one buffer serves strips of any
// height, and one set-up may be shared read-only by several threads.
IppStatus ippiFilterGaussianGetSpecSize_L(int kernelSize, IppDataType dataType, int numChannels,
                                          IppSizeL* pSpecSize, IppSizeL* pInitBufferSize);
IppStatus ippiFilterGaussianInit_L(IppiSizeL roiSize, int kernelSize, Ipp32f sigma,
                                   IppiBorderType borderType, IppDataType dataType, int numChannels,
                                   IppFilterGaussianSpec* pSpec, Ipp8u* pInitBuffer);
IppStatus ippiFilterGaussianGetBufferSize_L(IppiSizeL roiSize, int kernelSize, IppDataType dataType,
                                            IppiBorderType borderType, int numChannels,
                                            IppSizeL* pBufferSize);
IppStatus ippiFilterGaussian_32f_C1R_L(const Ipp32f* pSrc, IppSizeL srcStep, Ipp32f* pDst,
                                       IppSizeL dstStep, IppiSizeL roiSize, IppiBorderType border,
                                       const Ipp32f borderValue[1],
                                       const IppFilterGaussianSpec* pSpec, Ipp8u* pBuffer);

// Linear resize with pixel centres aligned: xs = (xd + 0.5) * srcW / dstW - 0.5. Every
// size of at least 1 is accepted; the border supplies missing neighbours.
IppStatus ippiResizeGetSize_32f(IppiSize srcSize, IppiSize dstSize,
                                IppiInterpolationType interpolation, Ipp32u antialiasing,
                                int* pSpecSize, int* pInitBufSize);
IppStatus ippiResizeLinearInit_32f(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize,
                                     Ipp32u numChannels, int* pBufSize);
IppStatus ippiResizeLinear_32f_C1R(const Ipp32f* pSrc, Ipp32s srcStep, Ipp32f* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp32f* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);

}  // extern "C"
