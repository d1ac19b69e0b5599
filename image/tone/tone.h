// Tone, colour and blend operations of the image library: the records and constants they use.
// The operations themselves are QoImage methods, declared with their contracts in
// image/core/qoimage.h.
#pragma once

#include <cstdint>

#include "image/core/qoimage.h"

// Deferred blends and window extremes: built by QoImage's _R members, run when assigned to a
// QoImage. A record holds raw pointers to images it does not own; they must stay alive and
// unchanged until it is assigned, which as a rule happens in the statement that builds it.

// The linear-light blend of `first` onto `second` at opacity `alpha`.
struct ImageBlendParameters {
    const QoImage* first;
    const QoImage* second;
    float alpha;
};

// The overlay of `blend` on `base`, whose values choose the branch.
struct ImageOverlayBlendParameters {
    const QoImage* base;
    const QoImage* blend;
};

// Dilation / erosion of `src` by the maskSize bytes at `mask` (not copied).
struct ImageDilateParameters {
    const QoImage* src;
    unsigned char* mask;
    int32_t maskSize;
};

struct ImageErodeParameters {
    const QoImage* src;
    unsigned char* mask;
    int32_t maskSize;
};
