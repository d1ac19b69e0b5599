// The frequency-equalizer filter's parameter record, kept in the host's parameter handle.
#pragma once

#include "plugin/frame/frame.h"
#include "plugin/frequency_equalizer/equalizer.h"

// Index 0 of each array is band 1, the finest.
struct FrequencyEqualizerParameters {
    int16 textTop;
    int16 textLeft;
    int32 textScale;
    uint8 blurFlag;
    uint8 showDialog;
    double contrast[5];   // "CON1".."CON5", percent
    double radius[5];     // "RAD1".."RAD5", smoothing sigma in pixels
    double threshold[5];  // "THR1".."THR5", range sigma in levels of 0..255
    uint8 edge[5];        // "EDG1".."EDG5", non-zero: bilateral smoothing
    double factor;        // "FCTR", residual factor in percent
    uint8 half;           // "HALF", non-zero: 0.5 added to the result
    uint8 luminance;      // "LUMI", non-zero: only the luminance is equalized
};

// Why a record cannot be run, opening with the key to change ("THR2: ..."), or nullptr when
// every value is usable: radii must be finite and above 0, and so must the thresholds of
// the edge-preserving bands (the only ones that use them); amounts and the factor must be
// finite; each band's window must fit the smoothing of its level in a width x height image. A
// band's window radius ceil(4 x radius), Gaussian or edge-preserving, may reach the longer side
// of its level, or 64 on levels smaller than that.
const char* UnusableSetting(const FrequencyEqualizerParameters& p, int width, int height);

// The effect's parameters from the record: doubles to float, bytes to flags.
ZelFrequencyEqualizerGuiParams GuiParams(const FrequencyEqualizerParameters& p);
