// One sample of an interleaved host buffer at 8, 16 or 32 bits, read and written byte by byte,
// for the tests that check what the host and the plug-ins leave in such buffers.
#pragma once

#include <cstdint>
#include <cstring>

namespace host_samples {

inline double Load(const void* at, int bits) {
    const uint8_t* p = static_cast<const uint8_t*>(at);
    if (bits == 8) return *p;
    if (bits == 16) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

// Integer depths take the value truncated, as a cast does.
inline void Store(void* at, int bits, double v) {
    uint8_t* p = static_cast<uint8_t*>(at);
    if (bits == 8) {
        *p = uint8_t(v);
    } else if (bits == 16) {
        const uint16_t u = uint16_t(v);
        std::memcpy(p, &u, 2);
    } else {
        const float f = float(v);
        std::memcpy(p, &f, 4);
    }
}

}  // namespace host_samples
