// Colour twist, RGB <-> CIE Lab and constant-alpha compositing on float images. Every form
// accepts destinations that are exactly its sources.
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

// out_c = twist[c][0] * p0 + twist[c][1] * p1 + twist[c][2] * p2 + twist[c][3], unclamped.
IppStatus ippiColorTwist_32f_P3R(const Ipp32f* const pSrc[3], int srcStep, Ipp32f* const pDst[3],
                                 int dstStep, IppiSize roiSize, const Ipp32f twist[3][4]);

// Packed R, G, B (nominally 0..1, linear) to packed L, a, b with the D65 white point; no
// value is clamped on either side.
IppStatus ippiRGBToLab_32f_C3R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                               IppiSize roiSize);
IppStatus ippiLabToRGB_32f_C3R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst, int dstStep,
                               IppiSize roiSize);

// Porter-Duff compositing with constant alphas used as given (neither normalised nor
// clamped); ippAlphaOver gives alpha1 * src1 + (1 - alpha1) * alpha2 * src2. An unknown
// type is refused with ippStsAlphaTypeErr.
IppStatus ippiAlphaCompC_32f_C1R(const Ipp32f* pSrc1, int src1Step, Ipp32f alpha1,
                                 const Ipp32f* pSrc2, int src2Step, Ipp32f alpha2, Ipp32f* pDst,
                                 int dstStep, IppiSize roiSize, IppiAlphaType alphaType);
}
