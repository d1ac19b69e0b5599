// The image benchmarks' working set: a 6000 × 4000 float source plane with a fixed pattern and
// a destination of the same shape, made once per program.
#pragma once

#include "image/core/qoimage.h"

namespace bench {

constexpr int kPlaneWidth = 6000;
constexpr int kPlaneHeight = 4000;

struct SourceAndDestination {
    QoImage src{kPlaneWidth, kPlaneHeight, 1};
    QoImage dst{kPlaneWidth, kPlaneHeight, 1};
    SourceAndDestination() {
        for (int y = 0; y < kPlaneHeight; ++y)
            for (int x = 0; x < kPlaneWidth; ++x) {
                *src.At(0, x, y) = 0.5f + 0.001f * float((x * 7 + y * 13) % 101);
                *dst.At(0, x, y) = 0.0f;  // its pages are in place before the first timing
            }
    }
};

inline SourceAndDestination& SharedPlanes() {
    static SourceAndDestination p;
    return p;
}

}  // namespace bench
