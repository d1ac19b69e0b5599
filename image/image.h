// The image library as one include: the QoImage core, its filter kernel, the pixel kernels,
// the tone, colour and blend operations and the filters.
#pragma once

#include "image/core/kernel.h"
#include "image/core/qoimage.h"
#include "image/filters/filters.h"
#include "image/kernels/kernels.h"
#include "image/tone/tone.h"
