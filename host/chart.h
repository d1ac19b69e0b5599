// The built-in test chart that filter-host uses when no input file is given.
#pragma once

#include "host/image_io.h"

namespace host {

// An RGB chart of 32-bit floats in 0..1: a grey ramp and red, green and blue ramps across the
// width; patches of the primaries, secondaries, white, black, greys, near-black and
// near-white; and fine detail (one-pixel lines, a checkerboard, a zone plate). The layout
// scales with the size; a size below 1 x 1 or with a plane of 2^31 bytes or more throws
// std::invalid_argument. The same size gives the same chart.
RasterImage MakeTestChart(int width = 384, int height = 256);

}  // namespace host
