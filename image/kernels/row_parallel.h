// The one threading driver of the kernels: a static split of rows over an OpenMP team.
#pragma once

#include <cstddef>

namespace qo_kernels {

// Runs body(r) for r in 0..rows-1 in one parallel region, one contiguous block of
// rows per thread. When the runtime starts no team the same loop runs on the
// calling thread. Returns after the region's barrier.
template <class RowBody>
inline void ForEachRow(int rows, const RowBody& body) {
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows; ++r) body(r);
}

// Address of row r; 64-bit so that tall planes with wide strides cannot overflow.
template <class T>
inline T* RowAt(T* first, int r, int stride) {
    return first + static_cast<std::ptrdiff_t>(r) * stride;
}

}  // namespace qo_kernels
