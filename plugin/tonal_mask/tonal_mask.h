// The tonal-mask effect: a gain mask from luminance, shadow amount at black, highlight amount
// at white, 1 at mid-grey.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "plugin/frame/bridge.h"

struct TonalMaskGeneratorGuiParams {
    int32_t tonal;     // carried, not used by the effect
    float shadows;     // percent; 100 = gain 1
    float midtones;    // carried, not used by the effect
    float highlights;  // percent
};

struct TonalMaskGeneratorWrapperParams {
    QoImage* src;  // read: planes 0 to 2; written: plane 3
    QoImage* dst;  // the same image; not read
    TonalMaskGeneratorGuiParams gui;
};

// Writes the mask of image planes 0..2 into plane 3 (the image needs at least four planes).
void TonalMaskGenerator(PS_Database& db, TonalMaskGeneratorGuiParams& gui, QoImage& image);
void TonalMaskGeneratorWrapper(TonalMaskGeneratorWrapperParams& params);
// The same mask of image planes 0..2 (at least three), sent row by row straight to the
// host's output buffer in db as ConvertToPs would send plane 3: one pass, one parallel region.
void TonalMaskToPs(const QoImage& image, TonalMaskGeneratorGuiParams& gui, PS_Database& db);

// out = 1 + (s - 1) max(0, 1 - 4x^2) + (h - 1) max(0, 1 - 4(1 - x)^2) for luma x.
// Rows are 16-byte aligned and padded to whole groups of four floats (the last group may
// touch up to three floats past `width`, inside the row step); `stride` is in floats.
void TonalMaskShape(float* out, float* luma, int rows, int width, int stride, float s, float h);
void TonalMaskShapeSSE(float* out, float* luma, int rows, int width, int stride, float s, float h);
