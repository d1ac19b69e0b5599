// The pixel kernels over images that each have their own row step: the one-stride calling
// convention of the kernels, kept for the common case, with a row-by-row way for the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "image/core/qoimage.h"
#include "image/kernels/row_parallel.h"

namespace qo {

// One plane as a kernel sees it: its first pixel, its row stride in floats, and how many floats
// past the width of each row may be touched (read: floats of the same row inside the block;
// written: the image's own row padding, never a parent's pixels).
struct RowPlane {
    const float* first;
    int stride;
    int room;
};

inline int RoomToRead(const QoImage& im) { return im.step / 4 - im.Margins().left - im.width; }

inline RowPlane PlaneToRead(const QoImage& im, int p) {
    return RowPlane{im.planes[p], im.step / 4, RoomToRead(im)};
}

// A view that stops short of its parent's right edge has the parent's pixels after its rows.
inline RowPlane PlaneToWrite(const QoImage& im, int p) {
    return RowPlane{im.planes[p], im.step / 4, im.Margins().right == 0 ? RoomToRead(im) : 0};
}

// Runs kernel(out, in, rows, width, stride), a kernel that works in whole groups of 4 from
// value 0 (kernels.h), over rows x width. When every plane has out's stride and room for the
// last group, that is one call over all rows, as the kernels are meant to be called. Otherwise
// it is one call per row, split among threads as the kernels split rows (rowWork values per
// row), with the last part-group done through copies, so that nothing past a row's width is
// touched. The kernels are per pixel, so both ways give the same values.
template <std::size_t N, class Kernel>
void RunWithOwnStrides(const RowPlane& out, const std::array<RowPlane, N>& in, int rows, int width,
                       long long rowWork, const Kernel& kernel) {
    if (rows <= 0 || width <= 0) return;
    const int reach = (width + 3) / 4 * 4 - width;
    bool shared = out.room >= reach;
    for (const RowPlane& p : in) shared = shared && p.stride == out.stride && p.room >= reach;
    float* const outFirst = const_cast<float*>(out.first);
    std::array<const float*, N> first;
    for (std::size_t i = 0; i < N; ++i) first[i] = in[i].first;
    if (shared) {
        kernel(outFirst, first.data(), rows, width, out.stride);
        return;
    }
    const int body = width / 4 * 4, tail = width - body;
    ForEachRow(rows, rowWork, [&](int r) {
        std::array<const float*, N> at;
        for (std::size_t i = 0; i < N; ++i) at[i] = RowAt(in[i].first, r, in[i].stride);
        float* const o = RowAt(outFirst, r, out.stride);
        if (body > 0) kernel(o, at.data(), 1, body, body);
        if (tail == 0) return;
        float part[N][4] = {}, result[4];
        std::array<const float*, N> parts;
        for (std::size_t i = 0; i < N; ++i) {
            std::memcpy(part[i], at[i] + body, std::size_t(tail) * sizeof(float));
            parts[i] = part[i];
        }
        kernel(result, parts.data(), 1, tail, 4);
        std::memcpy(o + body, result, std::size_t(tail) * sizeof(float));
    });
}

}  // namespace qo
