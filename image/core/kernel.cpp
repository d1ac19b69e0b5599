// Kernel construction: normalised Gaussian taps of integer sigma and the dilated three-tap kernel.
#include "image/core/kernel.h"

#include <cmath>

Kernel::Kernel(KERNEL_TYPE type, int r, int s)
    : radius(r), size(2 * r + 1), sigma(s), taps(new float[2 * r + 1]()), ownsTaps(true) {
    if (type == KERNEL_ATROUS) {
        // With radius 0 all three stores hit the one tap and the last one wins.
        taps[0] = 0.25f;
        taps[(size - 1) / 2] = 0.5f;
        taps[size - 1] = 0.25f;
        return;
    }
    // Single precision throughout, one operation at a time: the tap values are part of the
    // filters' results. The taps are few and built once, so a plain exponential suffices.
    // The squares are taken in 64 bits: offsets and sigmas past 46340 square beyond 32 bits.
    const float d = 2.0f * float(int64_t(s) * s);
    float sum = 0.0f;
    for (int i = 0; i < size; ++i) {
        const int64_t q = int64_t(i - r) * (i - r);
        taps[i] = std::exp(float(-q) / d);
        sum += taps[i];
    }
    for (int i = 0; i < size; ++i) taps[i] /= sum;
}

Kernel::Kernel(float* t, int r) : radius(r), size(2 * r + 1), sigma(0), taps(t), ownsTaps(false) {}

Kernel::~Kernel() {
    if (ownsTaps) delete[] taps;
}
