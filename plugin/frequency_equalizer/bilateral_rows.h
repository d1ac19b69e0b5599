// Window loops of the two bilateral filters, written once for every lane width.
#pragma once

#include <cstddef>

// The eight- and sixteen-lane twins, compiled for AVX2 and AVX-512 in files of their own;
// count is a multiple of the lane count.
void BilateralStdGroups8(float* out, const float* win, std::size_t pitch, int k,
                         const float* spatial, float cr, int count);
void BilateralTrpGroups8(float* out, const float* win, std::size_t pitch, int k, float t, float m,
                         int count);
void BilateralStdGroups16(float* out, const float* win, std::size_t pitch, int k,
                          const float* spatial, float cr, int count);
void BilateralTrpGroups16(float* out, const float* win, std::size_t pitch, int k, float t, float m,
                          int count);

// Internal linkage on purpose: this file is compiled with and without AVX2, and the two
// instantiations must never be merged by the linker.
namespace {

// Schraudolph's e^a: the float whose bit pattern is N(a × 2^23 / ln 2) + 127 × 2^23 less a
// bias that balances the error; exponents below the floor give 0 before the integer would wrap.
constexpr float kExpScale = 12102203.0f;
constexpr int kExpBias = 1064866805;
constexpr float kExpFloor = -87.0f;

// L supplies the lane type V (arithmetic operators), N lanes, and Load, Store, Set, StdWeight,
// Min, Max, Abs. Every lane width runs the same operations in the same order, so a pixel's
// result does not depend on the width that served it, only on L::StdWeight's rounding.
// Two groups of pixels side by side share each tap's spatial term and loop control, and give
// the processor two independent chains of sums; each lane still adds its taps in the same
// order as a lone group would.
template <class L>
void StdGroups(float* out, const float* win, std::size_t pitch, int k, const float* spatial,
               float cr, int count) {
    using V = typename L::V;
    const int n = 2 * k + 1;
    const V vcr = L::Set(cr);
    int x = 0;
    for (; x + 2 * L::N <= count; x += 2 * L::N) {
        const float* top = win + x;
        const V c0 = L::Load(top + k * pitch + k);
        const V c1 = L::Load(top + k * pitch + k + L::N);
        V sumW0 = L::Set(0.0f), sumWQ0 = L::Set(0.0f);
        V sumW1 = L::Set(0.0f), sumWQ1 = L::Set(0.0f);
        const float* sp = spatial;
        for (int dy = 0; dy < n; ++dy, sp += n) {
            const float* row = top + dy * pitch;
            for (int dx = 0; dx < n; ++dx) {
                const V s = L::Set(sp[dx]);
                const V q0 = L::Load(row + dx);
                const V q1 = L::Load(row + dx + L::N);
                const V d0 = q0 - c0;
                const V d1 = q1 - c1;
                const V w0 = L::StdWeight(s + vcr * (d0 * d0));
                const V w1 = L::StdWeight(s + vcr * (d1 * d1));
                sumW0 = sumW0 + w0;
                sumW1 = sumW1 + w1;
                sumWQ0 = sumWQ0 + w0 * q0;
                sumWQ1 = sumWQ1 + w1 * q1;
            }
        }
        L::Store(out + x, sumWQ0 / sumW0);
        L::Store(out + x + L::N, sumWQ1 / sumW1);
    }
    for (; x + L::N <= count; x += L::N) {
        const float* top = win + x;
        const V c = L::Load(top + k * pitch + k);
        V sumW = L::Set(0.0f);
        V sumWQ = L::Set(0.0f);
        const float* sp = spatial;
        for (int dy = 0; dy < n; ++dy, sp += n) {
            const float* row = top + dy * pitch;
            for (int dx = 0; dx < n; ++dx) {
                const V q = L::Load(row + dx);
                const V d = q - c;
                const V wq = L::StdWeight(L::Set(sp[dx]) + vcr * (d * d));
                sumW = sumW + wq;
                sumWQ = sumWQ + wq * q;
            }
        }
        L::Store(out + x, sumWQ / sumW);
    }
}

template <class L>
void TrpGroups(float* out, const float* win, std::size_t pitch, int k, float t, float m,
               int count) {
    using V = typename L::V;
    const int n = 2 * k + 1;
    const V vt = L::Set(t);
    const V vm = L::Set(m);
    const V zero = L::Set(0.0f);
    for (int x = 0; x + L::N <= count; x += L::N) {
        const float* top = win + x;
        const V c = L::Load(top + k * pitch + k);
        V sumW = L::Set(0.0f);
        V sumWQ = L::Set(0.0f);
        for (int dy = 0; dy < n; ++dy) {
            const float* row = top + dy * pitch;
            for (int dx = 0; dx < n; ++dx) {
                const V q = L::Load(row + dx);
                const V wq = L::Max(zero, L::Min(vm, vt - L::Abs(q - c)));
                sumW = sumW + wq;
                sumWQ = sumWQ + wq * q;
            }
        }
        L::Store(out + x, sumWQ / sumW);
    }
}

}  // namespace
