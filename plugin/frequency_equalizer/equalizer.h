// The five-band frequency equalizer: a five-level pyramid of band details, each band smoothed
// by a Gaussian or the bilateral filter, weighted, and rebuilt in place.
#pragma once

#include "image/image.h"
#include "plugin/frame/bridge.h"

// Index 0 of each array is band 1, the finest.
struct ZelFrequencyEqualizerGuiParams {
    float contrast[5];   // percent; 100 leaves the band unchanged
    float radius[5];     // smoothing sigma in pixels of the band's level
    float threshold[5];  // range sigma of the bilateral smoothing, in levels of 0..255
    bool edge[5];        // true: bilateral smoothing; false: Gaussian
    float factor;        // residual multiplier in percent
    bool half;           // add 0.5 to every plane of the result
    bool luminance;      // equalize the luminance only
};

struct ZelFrequencyEqualizerWrapperParams {
    QoImage* src;  // read and rewritten in place
    QoImage* dst;  // the same image; not read
    ZelFrequencyEqualizerGuiParams gui;
};

// Equalizes planes 0 to 2 of the image in place (the image needs three planes).
void ZelFrequencyEqualizer(PS_Database& db, ZelFrequencyEqualizerGuiParams& gui, QoImage& image);
void ZelFrequencyEqualizerWrapper(ZelFrequencyEqualizerWrapperParams& params);

// The pyramid on one plane I (rewritten in place). `first` and `bands` are not read; the
// pyramid always has five levels and the arrays are read at indices 0 to 4.
void EqualizeIT(QoImage& first, QoImage& I, float* amounts, float* radii, float* rangeSigmas,
                bool* edges, int bands, float factor);

// Window radius of a band's smoothing: ceil(4 sigma) in single precision.
int BandWindowRadius(float sigma);
