// Calls that must be refused before they write: each runs on a fresh destination of tagged
// pixels, which must throw std::invalid_argument and keep every pixel.
#pragma once

#include <functional>
#include <stdexcept>

#include "tests/image/core/block_count.h"

struct RefusalCase {
    const char* name;
    int planes;  // of the destination
    std::function<void(QoImage&)> run;
};

template <std::size_t N>
void ExpectRefusedUnchanged(const RefusalCase (&cases)[N], int w, int h) {
    for (const RefusalCase& c : cases) {
        QoImage dst(w, h, c.planes);
        FillImage(dst, Tag);
        EXPECT_THROW(c.run(dst), std::invalid_argument) << c.name;
        for (int p = 0; p < c.planes; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(*dst.At(p, x, y), Tag(p, x, y)) << c.name;
    }
}
