// Kernel: an odd-length row of taps for separable filtering (Gaussian, dilated 1/4-1/2-1/4, or
// the caller's own).
#pragma once

#include <cstdint>

class Kernel {
public:
    // Only 0 selects the dilated kernel; every other value builds the Gaussian.
    enum KERNEL_TYPE : int32_t { KERNEL_ATROUS = 0, KERNEL_GAUSSIAN = 1 };

    int32_t radius;  // the centre tap is tap `radius`
    int32_t size;    // 2 * radius + 1
    int32_t sigma;   // as given; 0 over caller taps
    float* taps;     // tap i is for offset i - radius
    bool ownsTaps;

    Kernel(KERNEL_TYPE type, int radius, int sigma);
    // Borrows the caller's 2 * radius + 1 taps, which must outlive the kernel.
    Kernel(float* taps, int radius);
    ~Kernel();

    // A kernel owns its taps, so it is never copied.
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;
};
