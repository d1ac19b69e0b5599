// Row-parallel SIMD kernels over raw float planes and host integer rows.
//
// Calling convention: the plane pointers (the written one first, except in
// LocalAutoLevelsQo), then rows, width and the row stride(s), then the constants.
// Float strides count floats; host strides count host elements (bytes or 16-bit
// units). Counts of 0 or less make a call do nothing; nothing is validated,
// allocated or returned.
//
// Memory contract: the converters touch exactly `width` values of every host
// row and of every float row. All other kernels work in whole groups of 4 floats
// from value 0, so every plane they touch must be readable (and the written plane
// writable) up to the width rounded up to a multiple of 4 inside each row's
// stride; owning QoImage rows always allow this. No alignment is required.
// LocalAutoLevelsQo, whose length is also its stride, never runs past `len`.
//
// Each call is one OpenMP parallel region that splits the rows with a static
// schedule; each thread writes only its own rows, so a written plane may also be
// one of the planes read.
#pragma once

#include <cstdint>

namespace qo {

void ConvertFromUint8Qo(float* dst, const unsigned char* src, int rows, int width, int srcStride,
                        int dstStride, float scale);
void ConvertFromUint16Qo(float* dst, const unsigned short* src, int rows, int width, int srcStride,
                         int dstStride, float scale);
// dst = src * scale rounded to nearest (ties to even) and saturated to 0..255 /
// 0..65535; NaN and negative products give 0, products beyond the range give the
// maximum.
void ConvertToUint8Qo(unsigned char* dst, const float* src, int rows, int width, int srcStride,
                      int dstStride, float scale);
void ConvertToUint16Qo(unsigned short* dst, const float* src, int rows, int width, int srcStride,
                       int dstStride, float scale);

// out = (c0*w0 + c1*w1) + c2*w2; mode 2 or 4: Rec.601 weights, 3: Rec.709 weights,
// anything else: 1/4, 1/2, 1/4.
void ExtractYChannelQo(float* out, const float* c0, const float* c1, const float* c2, int rows,
                       int width, int stride, int mode);
// p0, p1, p2 += (yNew - yOld) * k.
void SetYChannelOutputQo(float* p0, float* p1, float* p2, const float* yOld, const float* yNew,
                         int rows, int width, int stride, float k);

// Blends `other` into x with a weight that is s at x = 0, m at 0.5 and h at 1.
void ApplyTonalMaskQo(float* out, const float* x, const float* other, int rows, int width,
                      int stride, float s, float m, float h);
void ApplyUnsharpMaskQo(float* out, const float* src, const float* blur, int rows, int width,
                        int stride, float k);
// Sharpens only where |src - blur| exceeds the threshold (strictly).
void ApplyUnsharpMaskPhotoshopQo(float* out, const float* src, const float* blur, int rows,
                                 int width, int stride, float amount, float threshold);

void BlendModeLinearBurnQo(float* out, const float* a, const float* b, int rows, int width,
                           int stride);
void BlendModeLinearDodgeQo(float* out, const float* a, const float* b, int rows, int width,
                            int stride);
// `base` (the third pointer) selects the branch: base < 0.5 multiplies, else screens.
void BlendModeOverlayQo(float* out, const float* blend, const float* base, int rows, int width,
                        int stride);

// Writes its fourth pointer: out = (1 - (mx - mn)) * x + (x - mn); len is both the
// number of values per row and the row stride.
void LocalAutoLevelsQo(const float* x, const float* mn, const float* mx, float* out, int rows,
                       int len);

// w[0..2] are read once, when the call starts.
void ConvertColorToGrayQo(float* out, const float* c0, const float* c1, const float* c2, int rows,
                          int width, int stride, const float* w);

// out = (a - b) + 0.5.
void HighPassFilterPsAuxQo(float* out, const float* a, const float* b, int rows, int width,
                           int stride);
void CalcDetailsLayerMergeGrain(float* out, const float* a, const float* b, int rows, int width,
                                int stride);
// out = (a - b) * 0.5 + (k + 0.5).
void CalcDetailsLayerLinearLight(float* out, const float* a, const float* b, int rows, int width,
                                 int stride, float k);

// CIE L*/100 of the luminance of (r, g, b); linearize 1 decodes sRGB first;
// whitePoint 1 takes the D65 luminance row, anything else the D50-adapted one.
void ExtractLChannelQo(float* out, const float* r, const float* g, const float* b, int rows,
                       int width, int stride, int linearize, int whitePoint);

// out = lo + (hi - lo) * (s(in) - s(lo)) / (s(hi) - s(lo)), s(v) = 1 / (1 + e^(-beta v)).
void ApplySigmoidalCurveQo(float* out, const float* in, int rows, int width, int stride, float beta,
                           float lo, float hi);

}  // namespace qo
