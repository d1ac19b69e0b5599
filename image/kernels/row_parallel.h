// The kernels' threading driver (a static split of rows over an OpenMP team) and the
// row helpers they share.
#pragma once

#include <cstddef>

#include "platform/simd/vec4f.h"

namespace qo {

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

// Upper limit first, then lower; a NaN comes out as 1.
inline Vec4f Clamp01(Vec4f v) { return max(min(v, Vec4f(1.0f)), Vec4f(0.0f)); }

// Row body of the two-input kernels: out = op(a, b) over whole groups of 4 values
// from value 0 while a group starts below the width, so up to 3 values past the
// width are read and written. Each group is loaded before it is stored, so out
// may be a or b.
template <class Op>
inline void Map2Row(float* out, const float* a, const float* b, int width, const Op& op) {
    for (int x = 0; x < width; x += 4) op(Vec4f::load(a + x), Vec4f::load(b + x)).store(out + x);
}

template <class Op>
inline void Map2Rows(float* out, const float* a, const float* b, int rows, int width, int stride,
                     const Op& op) {
    if (rows <= 0 || width <= 0) return;
    ForEachRow(rows, [&](int r) {
        Map2Row(RowAt(out, r, stride), RowAt(a, r, stride), RowAt(b, r, stride), width, op);
    });
}

}  // namespace qo
