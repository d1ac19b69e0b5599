// The frequency-equalizer filter's scripting keys, defaults and the limits of its values.
#include "plugin/frequency_equalizer/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

static_assert(offsetof(FrequencyEqualizerParameters, showDialog) ==
                  offsetof(ParameterHeader, showDialog),
              "the frame reaches showDialog through the common header");

namespace {

#define FE_OFFSET(field) offsetof(FrequencyEqualizerParameters, field)
#define FE_BAND(prefix, field, type, i, def)                                                 \
    {                                                                                        \
        FourCC(prefix #i), ParamType::type,                                                  \
            FE_OFFSET(field) + (i - 1) * sizeof(FrequencyEqualizerParameters::field[0]), def \
    }

// In the order the writer puts them; the reader's key array has the band keys in the same
// order and then LUMI, HALF, FCTR.
const ParamSpec kParams[] = {
    FE_BAND("CON", contrast, Float, 1, 100.0),
    FE_BAND("CON", contrast, Float, 2, 100.0),
    FE_BAND("CON", contrast, Float, 3, 100.0),
    FE_BAND("CON", contrast, Float, 4, 100.0),
    FE_BAND("CON", contrast, Float, 5, 100.0),
    FE_BAND("RAD", radius, Float, 1, 3.0),
    FE_BAND("RAD", radius, Float, 2, 3.0),
    FE_BAND("RAD", radius, Float, 3, 3.0),
    FE_BAND("RAD", radius, Float, 4, 3.0),
    FE_BAND("RAD", radius, Float, 5, 3.0),
    FE_BAND("THR", threshold, Float, 1, 255.0),
    FE_BAND("THR", threshold, Float, 2, 10.0),
    FE_BAND("THR", threshold, Float, 3, 10.0),
    FE_BAND("THR", threshold, Float, 4, 10.0),
    FE_BAND("THR", threshold, Float, 5, 10.0),
    FE_BAND("EDG", edge, Boolean, 1, 0.0),
    FE_BAND("EDG", edge, Boolean, 2, 1.0),
    FE_BAND("EDG", edge, Boolean, 3, 1.0),
    FE_BAND("EDG", edge, Boolean, 4, 1.0),
    FE_BAND("EDG", edge, Boolean, 5, 1.0),
    {FourCC("FCTR"), ParamType::Float, FE_OFFSET(factor), 100.0, 22},
    {FourCC("HALF"), ParamType::Boolean, FE_OFFSET(half), 0.0, 21},
    {FourCC("LUMI"), ParamType::Boolean, FE_OFFSET(luminance), 1.0, 20},
};

#undef FE_BAND
#undef FE_OFFSET

const FilterSpec kSpec = {sizeof(FrequencyEqualizerParameters), kParams,
                          sizeof kParams / sizeof kParams[0]};

}  // namespace

const FilterSpec& ThisFilter() { return kSpec; }

// Every window up to this radius is allowed whatever the level's size: its cost per pixel is
// bounded, and the default radii must run on the smallest levels of small images.
constexpr int64_t kAlwaysUsableWindow = 64;

// A refusal for each band, named by the key the user sets.
#define FE_PER_BAND(prefix, text)                                                   \
    {                                                                               \
        prefix "1: " text, prefix "2: " text, prefix "3: " text, prefix "4: " text, \
            prefix "5: " text                                                       \
    }

const char* const kRadiusNotPositive[5] = FE_PER_BAND("RAD", "the radius must be a number above 0");
const char* const kThresholdNotPositive[5] =
    FE_PER_BAND("THR", "an edge-preserving band's threshold must be a number above 0");
const char* const kWindowPast16Bits[5] =
    FE_PER_BAND("RAD", "the radius is too large: its window would pass 65535 pixels");
const char* const kGaussianMemory[5] =
    FE_PER_BAND("RAD", "the radius is too large for the image: the blur would need more than 2 GB");
const char* const kWindowBeyondLevel[5] =
    FE_PER_BAND("RAD", "the smoothing window is wider than its level can use");
const char* const kBorderedCopy[5] =
    FE_PER_BAND("RAD",
                "the radius is too large for the image: the edge-preserving filter cannot hold its "
                "bordered copy");
const char* const kAmountNotFinite[5] = FE_PER_BAND("CON", "the amount is not a finite number");

#undef FE_PER_BAND

const char* UnusableSetting(const FrequencyEqualizerParameters& p, int width, int height) {
    int64_t w = width, h = height;
    for (int n = 0; n < 5; ++n) {
        const float sigma = float(p.radius[n]);
        if (!std::isfinite(sigma) || !(sigma > 0.0f)) return kRadiusNotPositive[n];
        // The window radius travels in 16 bits; beyond it the smoothing would not be the one
        // asked for.
        const float k = ceilf(4.0f * sigma);
        if (k > 65535.0f) return kWindowPast16Bits[n];
        // Past the level's longer side a wider window adds only more copies of the edge
        // pixels, while the work per pixel grows with it (with its area for the bilateral
        // filter, whose bordered copy grows too): hours and gigabytes on an image of a few
        // hundred pixels.
        if (int64_t(k) > std::max(std::max(w, h), kAlwaysUsableWindow))
            return kWindowBeyondLevel[n];
        if (p.edge[n] == 0) {
            // Only the edge-preserving filter uses the threshold, so a Gaussian band runs
            // whatever it holds. The Gaussian's four strip threads each keep a ring of
            // 2k + 8 filtered rows of the level; a radius whose rings would pass 2^31 bytes
            // asks for absurd memory.
            const int64_t ring = (2 * int64_t(k) + 8) * ((w + 15) / 16 * 16) * 4;
            if (4 * ring >= (int64_t(1) << 31)) return kGaussianMemory[n];
        } else {
            const float range = float(p.threshold[n]);
            if (!std::isfinite(range) || !(range > 0.0f)) return kThresholdNotPositive[n];
            // The bilateral filter's bordered copy of the level keeps its sizes in 16-bit
            // fields and its block below 2^31 floats. The level's rows lie at the full
            // image's pitch, which the filter addresses in full width.
            const int64_t bw = w + 2 * int64_t(k), bh = h + 2 * int64_t(k);
            if (bw > 65535 || bh > 65535 || h > 32768 || bw * bh >= (int64_t(1) << 31))
                return kBorderedCopy[n];
        }
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    if (!std::isfinite(float(p.factor))) return "FCTR: the residual factor is not a finite number";
    for (int n = 0; n < 5; ++n)
        if (!std::isfinite(float(p.contrast[n]))) return kAmountNotFinite[n];
    return nullptr;
}

ZelFrequencyEqualizerGuiParams GuiParams(const FrequencyEqualizerParameters& p) {
    ZelFrequencyEqualizerGuiParams gui;
    for (int n = 0; n < 5; ++n) {
        gui.contrast[n] = float(p.contrast[n]);
        gui.radius[n] = float(p.radius[n]);
        gui.threshold[n] = float(p.threshold[n]);
        gui.edge[n] = p.edge[n] != 0;
    }
    gui.factor = float(p.factor);
    gui.half = p.half != 0;
    gui.luminance = p.luminance != 0;
    return gui;
}
