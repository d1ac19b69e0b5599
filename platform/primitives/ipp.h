// The image-primitive library: everything the image library, the host bridge and the
// filters call. Each family has its own header; this one gathers them.
#pragma once

#include "platform/primitives/ipp_arithmetic.h"
#include "platform/primitives/ipp_color.h"
#include "platform/primitives/ipp_convert.h"
#include "platform/primitives/ipp_copy.h"
#include "platform/primitives/ipp_filter.h"
#include "platform/primitives/ipp_math.h"
#include "platform/primitives/ipp_memory.h"
#include "platform/primitives/ipp_morphology.h"
#include "platform/primitives/ipp_threshold.h"
#include "platform/primitives/ipp_types.h"
