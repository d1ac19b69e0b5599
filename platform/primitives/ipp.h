// The image-primitive library: everything the image library, the host bridge and the
// filters call. Each family has its own header; this one gathers them.
#pragma once

#include "platform/primitives/ipp_types.h"
