// The image library as one include: the QoImage core, its filter kernel and the pixel kernels.
#pragma once

#include "image/core/kernel.h"
#include "image/core/qoimage.h"
#include "image/kernels/kernels.h"
