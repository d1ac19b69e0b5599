// Tone, colour and blend operations of the image library: the records and constants they use.
// The operations themselves are QoImage methods, declared with their contracts in
// image/core/qoimage.h.
#pragma once

#include "image/core/qoimage.h"

// ---- Tone curves, thresholds, colour and Lab. ----

// ---- Blends, tonal mask and deferred blend records. ----
