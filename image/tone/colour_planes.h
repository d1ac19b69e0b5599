// The plane-count rule of the methods that combine three colour planes.
#pragma once

#include <stdexcept>
#include <string>

#include "image/core/qoimage.h"

namespace qo {

// An image without planes throws NO_MEMORY_ERROR, as an allocation shaped like it would; one
// or two planes are refused, since planes 1 and 2 would be read or written past the image's
// own pointer array.
inline void RequireColourPlanes(const QoImage& image, const char* what) {
    if (image.numPlanes == 0) throw NO_MEMORY_ERROR();
    if (image.numPlanes < 3) {
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(image.numPlanes) +
                                    " plane(s) where three colour planes are needed");
    }
}

}  // namespace qo
