// Test planes with a readable margin and a row step wider than the row, reference border
// rules written from their definitions, the kernel paths the machine can run, and tables
// of expected statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "platform/primitives/ipp_types.h"
#include "platform/simd/cpu_path.h"

namespace filter_test {

// A w x h region inside storage with `margin` pixels on every side and `extra` unused
// pixels at the end of each row, so steps are wider than the region.
template <class T>
struct Plane {
    int w = 0, h = 0, margin = 0;
    ptrdiff_t stride = 0;  // in elements
    std::vector<T> data;
    Plane(int w_, int h_, int margin_ = 0, int extra = 3) : w(w_), h(h_), margin(margin_) {
        stride = w + 2 * margin + extra;
        data.assign(size_t(stride) * size_t(h + 2 * margin), T(0));
    }
    T* at(int x, int y) { return data.data() + (y + margin) * stride + (x + margin); }
    const T* at(int x, int y) const { return data.data() + (y + margin) * stride + (x + margin); }
    int step() const { return int(stride * ptrdiff_t(sizeof(T))); }
    T& operator()(int x, int y) { return *at(x, y); }
    T operator()(int x, int y) const { return *at(x, y); }
};

// Fills the whole storage, margins included, with values in [lo, hi].
template <class T>
void FillRandom(Plane<T>& p, uint32_t seed, double lo, double hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    for (T& v : p.data) v = T(d(rng));
}

// Mirror without repeating the edge, by repeated reflection.
inline int Reflect(int v, int n) {
    if (n == 1) return 0;
    while (v < 0 || v >= n) {
        if (v < 0) v = -v;
        if (v >= n) v = 2 * (n - 1) - v;
    }
    return v;
}

// Border type broken into its parts, for the references.
struct Rule {
    int base;
    bool top, bottom, left, right;
};
inline Rule RuleOf(int type) {
    return {type & 15, (type & 0x10) != 0, (type & 0x20) != 0, (type & 0x40) != 0,
            (type & 0x80) != 0};
}

// Value the filter should see at (x, y) of the region: inside, from memory on a flagged
// side, else replicated, mirrored or the constant. Rows are resolved first, then columns
// within the chosen row.
template <class T>
double Sample(const Plane<T>& p, int x, int y, const Rule& r, double value) {
    auto map = [&](int v, int n, bool memLow, bool memHigh, bool* outside) {
        if (v >= 0 && v < n) return v;
        if (v < 0 ? memLow : memHigh) return v;
        if (r.base == 1) return v < 0 ? 0 : n - 1;
        if (r.base == 3) return Reflect(v, n);
        *outside = true;
        return 0;
    };
    bool outside = false;
    int yy = map(y, p.h, r.top, r.bottom, &outside);
    int xx = map(x, p.w, r.left, r.right, &outside);
    return outside ? value : double(p(xx, yy));
}

// Baseline always; AVX2 and AVX-512 too when the processor has them. A path that is not the
// baseline runs the widest code up to `widest` that the processor offers.
struct Path {
    const char* name;
    bool baseline;
    qo_simd::CpuPath widest = qo_simd::CpuPath::avx512;
};
inline std::vector<Path> Paths() {
    std::vector<Path> v{{"baseline", true}};
    if (__builtin_cpu_supports("avx2")) v.push_back({"avx2", false, qo_simd::CpuPath::avx2});
    if (__builtin_cpu_supports("avx512f")) v.push_back({"avx512", false, qo_simd::CpuPath::avx512});
    return v;
}
inline void Use(const Path& p) {
    qo_simd::forcePath(p.baseline ? qo_simd::CpuPath::baseline : p.widest);
}

// A float address that faults when read: border values that only the constant border may
// read point here, so that a read in any other mode ends the test.
inline const float* UnreadableFloat() {
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<const float*>(page);
}

// A table of calls and the status each must return.
struct StatusCase {
    const char* what;
    IppStatus got, expected;
};
template <size_t N>
void ExpectStatuses(const StatusCase (&cases)[N]) {
    for (const StatusCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

}  // namespace filter_test
