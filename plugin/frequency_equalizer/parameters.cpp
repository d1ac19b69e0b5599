// The frequency-equalizer filter's scripting keys, defaults and the limits of its values.
#include "plugin/frequency_equalizer/parameters.h"

#include "image/filters/gauss_strip.h"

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

// A band may take work memory up to this many times the document's three float planes, and
// any band up to kAlwaysUsableMemory: a few megabytes are no burden whatever the document.
constexpr int64_t kMemoryPerDocument = 4;
constexpr int64_t kAlwaysUsableMemory = int64_t(256) << 20;
// The edge-preserving filter weighs every neighbour of its window for every pixel: at most
// 2^20 of them, a window radius of 511, so that the work stays proportional to the image:
// about 0.1 ms per pixel and thread at the bound, against 625 weights at the default radius.
constexpr int64_t kLargestEdgeWindow = 511;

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
    FE_PER_BAND("RAD",
                "the radius is too large for the image: the blur would need more than 256 MB and "
                "more than four times the document's planes");
const char* const kEdgeWindowWork[5] =
    FE_PER_BAND("RAD",
                "the radius is too large for the edge-preserving filter: its window radius "
                "ceil(4 x radius) may be at most 511 (a radius of 127.75)");
const char* const kBorderedCopy[5] =
    FE_PER_BAND("RAD",
                "the radius is too large for the image: the edge-preserving filter cannot hold its "
                "bordered copy");
const char* const kAmountNotFinite[5] = FE_PER_BAND("CON", "the amount is not a finite number");

#undef FE_PER_BAND

const char* UnusableSetting(const FrequencyEqualizerParameters& p, int width, int height) {
    int64_t w = width, h = height;
    const int64_t memory =
        std::max(kMemoryPerDocument * 3 * 4 * int64_t(width) * height, kAlwaysUsableMemory);
    for (int n = 0; n < 5; ++n) {
        const float sigma = float(p.radius[n]);
        if (!std::isfinite(sigma) || !(sigma > 0.0f)) return kRadiusNotPositive[n];
        // The window radius travels in 16 bits; beyond it the smoothing would not be the one
        // asked for.
        const float k = ceilf(4.0f * sigma);
        if (k > 65535.0f) return kWindowPast16Bits[n];
        if (p.edge[n] == 0) {
            // Only the edge-preserving filter uses the threshold, so a Gaussian band runs
            // whatever it holds. Its work per pixel is bounded by the 16-bit window; its
            // strip threads' rings of filtered rows grow with the radius and the level's width.
            const long long bytes = qo::GaussStripBytes(int(w), int(h), sigma, 4);
            if (bytes < 0 || bytes > memory) return kGaussianMemory[n];
        } else {
            const float range = float(p.threshold[n]);
            if (!std::isfinite(range) || !(range > 0.0f)) return kThresholdNotPositive[n];
            // Past the bound a window is hours of work on an image of a few hundred pixels
            // (RAD2=1000 on 24 x 18 took 40 s); within it the bordered copy is the level and
            // at most 1022 more rows and columns.
            if (int64_t(k) > kLargestEdgeWindow) return kEdgeWindowWork[n];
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
