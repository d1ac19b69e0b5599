// The kernels' threading driver (a static split of rows over an OpenMP team) and the
// row helpers they share.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstddef>

#include "platform/simd/vec4f.h"

namespace qo {

// The least work worth a thread of its own, in values of a plain kernel (one that moves or
// combines values with a few operations each). Starting and joining a thread costs some
// microseconds, about what such a kernel takes for this many values, so a smaller share
// would make the plane slower to finish on more threads.
constexpr long long kValuesPerThread = 1 << 15;

// The most threads a parallel region of the filters starts: the runtime's team size, but
// never every processor of the machine. A team on every processor leaves no room for anything
// else that runs (the host's own threads, other programs, the system): whenever something
// does, a member loses its core and the whole team waits for it at the region's end. Idle
// members that spin, as the runtime's default waiters do, never give their cores up, so on a
// busy machine that happens in nearly every region and each then lasts a scheduler turn or
// more. One processor fewer costs at most 1/n of the team's speed on an idle machine.
inline int MaxTeam() {
    const int procs = omp_get_num_procs();
    return std::max(1, std::min(omp_get_max_threads(), procs - 1));
}

// Threads for rows of `rowWork` plain-kernel values each (a kernel that spends several
// times as long per value counts each value that many times): one per kValuesPerThread,
// at least one, and at most one per row and MaxTeam().
inline int TeamFor(int rows, long long rowWork) {
    if (rows < 1 || rowWork < 1) return 1;
    const long long byWork = rows * rowWork / kValuesPerThread;
    const long long team = std::min<long long>({byWork, rows, MaxTeam()});
    return team < 1 ? 1 : static_cast<int>(team);
}

// Runs body(r, slot) for r in 0..rows-1 in one parallel region of at most `team` threads,
// one contiguous block of rows per thread; a team of one runs the loop on the calling
// thread. `slot` is the thread's number in the loop's own team, 0..team-1, for indexing
// per-thread scratch: never the caller's thread number, which inside a caller's own parallel
// region may be anything. Returns after the region's barrier.
template <class RowBody>
inline void ForEachRowOfTeam(int rows, int team, const RowBody& body) {
    // No parallel construct at all for one thread: a caller's own parallel loop may run a
    // kernel on single rows, and a team of one would still be set up for each.
    if (team <= 1) {
        for (int r = 0; r < rows; ++r) body(r, 0);
        return;
    }
    // The runtime may give fewer threads than asked (one, inside another region without
    // nesting), never more, so the number stays below `team`.
#pragma omp parallel num_threads(team)
    {
        const int slot = omp_get_thread_num();
#pragma omp for schedule(static) nowait
        for (int r = 0; r < rows; ++r) body(r, slot);
    }
}

// Runs body(r) for r in 0..rows-1 on a team of TeamFor(rows, rowWork) threads, as above.
template <class RowBody>
inline void ForEachRow(int rows, long long rowWork, const RowBody& body) {
    ForEachRowOfTeam(rows, TeamFor(rows, rowWork), [&body](int r, int) { body(r); });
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
    ForEachRow(rows, width, [&](int r) {
        Map2Row(RowAt(out, r, stride), RowAt(a, r, stride), RowAt(b, r, stride), width, op);
    });
}

}  // namespace qo
