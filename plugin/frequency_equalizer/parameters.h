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
// finite. A band's window radius ceil(4 x radius) must fit 16 bits; a Gaussian band may take
// work memory up to four times the width x height document's three float planes, or 256 MB
// whichever is more; an edge-preserving band's window radius may be at most 511, so that it
// weighs at most 2^20 neighbours per pixel, and its bordered copy must fit the filter.
const char* UnusableSetting(const FrequencyEqualizerParameters& p, int width, int height);

// The effect's parameters from the record: doubles to float, bytes to flags.
ZelFrequencyEqualizerGuiParams GuiParams(const FrequencyEqualizerParameters& p);
