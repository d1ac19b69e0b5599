// Filters of the image library: the types and constants they use. The filters themselves are
// QoImage methods, declared with their contracts in image/core/qoimage.h.
#pragma once

#include "image/core/qoimage.h"
#include "image/filters/gauss_strip.h"

// ---- Bordered, box-approximated and recursive Gaussians, box and guided filters. ----

// ---- Unsharp mask, high-pass, kernel filter, local levels and contrast. ----
