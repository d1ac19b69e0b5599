// Gaussian bilateral and trapezoid filters over a bordered copy of one float plane.
#include "plugin/frequency_equalizer/bilateral.h"

#include "platform/simd/vec4f.h"
#include "plugin/frequency_equalizer/bilateral_rows.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace {

struct Lanes4 {
    using V = Vec4f;
    static constexpr int N = 4;
    static V Load(const float* p) { return Vec4f::load(p); }
    static void Store(float* p, V a) { a.store(p); }
    static V Set(float x) { return Vec4f(x); }
    static V StdWeight(V a) {
        const Vec4f e = reinterpret_f(roundi(a * Vec4f(kExpScale)) + Vec4i(kExpBias));
        return andnot(a < Vec4f(kExpFloor), e);
    }
    static V Min(V a, V b) { return min(a, b); }
    static V Max(V a, V b) { return max(a, b); }
    static V Abs(V a) { return abs(a); }
};

// The one-at-a-time tail: the same expressions, but the exponent is truncated toward zero.
// Min and Max pick their second operand on a NaN, exactly as the vector instructions do.
struct Lanes1 {
    using V = float;
    static constexpr int N = 1;
    static V Load(const float* p) { return *p; }
    static void Store(float* p, V a) { *p = a; }
    static V Set(float x) { return x; }
    static V StdWeight(V a) {
        if (a < kExpFloor) return 0.0f;
        // The hardware conversion, defined for every input, where a C++ cast would not be.
        const uint32_t bits = static_cast<uint32_t>(_mm_cvttss_si32(_mm_set_ss(a * kExpScale))) +
                              static_cast<uint32_t>(kExpBias);
        float e;
        std::memcpy(&e, &bits, sizeof e);
        return e;
    }
    static V Min(V a, V b) { return a < b ? a : b; }
    static V Max(V a, V b) { return a > b ? a : b; }
    static V Abs(V a) { return std::fabs(a); }
};

// Mirror with the edge pixel repeated: … p1 p0 | p0 p1 … pn-1 | pn-1 pn-2 …, period 2n.
long FoldRepeatingEdge(long i, long n) {
    const long period = 2 * n;
    long m = i % period;
    if (m < 0) m += period;
    return m < n ? m : period - 1 - m;
}

// Rows mirror without repeating the first row and with repeating the last: r2 r1 | r0 r1 …
// rn-1 | rn-1 rn-2 …; the two mirror axes lie 2n − 1 rows apart, which is the period.
long FoldRows(long i, long n) {
    const long period = 2 * n - 1;
    long m = i % period;
    if (m < 0) m += period;
    return m < n ? m : period - m;
}

void FillBorderedRow(float* row, const float* src, long w, long k, bool mirror) {
    for (long j = 0; j < k; ++j) {
        row[j] = mirror ? src[FoldRepeatingEdge(j - k, w)] : src[0];
        row[k + w + j] = mirror ? src[FoldRepeatingEdge(w + j, w)] : src[w - 1];
    }
    std::memcpy(row + k, src, static_cast<std::size_t>(w) * sizeof(float));
}

// What both filters refuse before touching anything.
bool Accepts(unsigned int h, unsigned int w, std::size_t s, unsigned int k, unsigned char border) {
    return h > 0 && w > 0 && s >= w && (border == 1 || border == 2) && BorderedPlane::Fits(h, w, k);
}

// Pixels below w rounded down to 4 go in groups (of sixteen, then eight, as far as `lanes`
// allows, then four), the rest one at a time; which path serves a pixel depends on w alone,
// never on the lane width.
template <class Filter>
void SplitRow(float* out, const float* win, int w, int lanes, const Filter& f) {
    const int w4 = w & ~3;
    int x = 0;
    if (lanes >= 16) {
        const int n = w4 & ~15;
        f.Run16(out, win, n);
        x = n;
    }
    if (lanes >= 8) {
        const int n = (w4 - x) & ~7;
        f.Run8(out + x, win + x, n);
        x += n;
    }
    f.template Run<Lanes4>(out + x, win + x, w4 - x);
    f.template Run<Lanes1>(out + w4, win + w4, w - w4);
}

struct StdRowFilter {
    std::size_t pitch;
    int k;
    const float* spatial;
    float cr;
    void Run16(float* o, const float* in, int n) const {
        BilateralStdGroups16(o, in, pitch, k, spatial, cr, n);
    }
    void Run8(float* o, const float* in, int n) const {
        BilateralStdGroups8(o, in, pitch, k, spatial, cr, n);
    }
    template <class L>
    void Run(float* o, const float* in, int n) const {
        StdGroups<L>(o, in, pitch, k, spatial, cr, n);
    }
};

struct TrpRowFilter {
    std::size_t pitch;
    int k;
    float t, m;
    void Run16(float* o, const float* in, int n) const {
        BilateralTrpGroups16(o, in, pitch, k, t, m, n);
    }
    void Run8(float* o, const float* in, int n) const {
        BilateralTrpGroups8(o, in, pitch, k, t, m, n);
    }
    template <class L>
    void Run(float* o, const float* in, int n) const {
        TrpGroups<L>(o, in, pitch, k, t, m, n);
    }
};

bool PositiveFinite(float v) { return v > 0.0f && std::isfinite(v); }

// Degenerate sigmas: the identity, the limit of the weights as the sigma vanishes. Like the
// filters, which read a bordered copy, it tolerates overlapping planes: a destination above
// the source copies from the top, one below it from the bottom, so no row is read after it
// has been written.
void CopyRows(float* dst, const float* src, unsigned int h, unsigned int w, std::size_t pitch) {
    if (dst == src) return;
    const std::size_t bytes = w * sizeof(float);
    if (std::less<const float*>()(dst, src)) {
        for (std::size_t y = 0; y < h; ++y) std::memmove(dst + y * pitch, src + y * pitch, bytes);
    } else {
        for (std::size_t y = h; y-- > 0;) std::memmove(dst + y * pitch, src + y * pitch, bytes);
    }
}

}  // namespace

bool BorderedPlane::Fits(unsigned int h, unsigned int w, unsigned int k) {
    const uint64_t bw = uint64_t(w) + 2 * uint64_t(k);
    const uint64_t bh = uint64_t(h) + 2 * uint64_t(k);
    return bw <= 65535 && bh <= 65535 && h <= 32768 && bw * bh < (uint64_t(1) << 31);
}

BorderedPlane::BorderedPlane(const float* src, unsigned int h, unsigned int w, std::size_t pitch,
                             unsigned int k, unsigned char border)
    : pitch_(std::size_t(w) + 2 * std::size_t(k)) {
    const std::size_t rows = std::size_t(h) + 2 * std::size_t(k);
    const std::size_t bytes = (rows * pitch_ * sizeof(float) + 127) / 128 * 128;
    float* block = static_cast<float*>(std::aligned_alloc(128, bytes));
    if (!block) throw std::bad_alloc();
    data_.reset(block);

    const bool mirror = border == 2;
    const int hi = static_cast<int>(h);
    const int ki = static_cast<int>(k);
#pragma omp parallel for schedule(static)
    for (int y = 0; y < hi; ++y)
        FillBorderedRow(block + (std::size_t(y) + k) * pitch_, src + std::size_t(y) * pitch, w, k,
                        mirror);

    // The top and bottom rows copy whole bordered rows, so the corners follow the sides.
    const std::size_t rowBytes = pitch_ * sizeof(float);
    if (mirror) {
#pragma omp parallel for schedule(static)
        for (int j = 0; j < ki; ++j) {
            std::memcpy(block + std::size_t(j) * pitch_,
                        Row(static_cast<unsigned>(FoldRows(j - ki, hi) + ki)), rowBytes);
            std::memcpy(block + (std::size_t(h) + k + j) * pitch_,
                        Row(static_cast<unsigned>(FoldRows(hi + j, hi) + ki)), rowBytes);
        }
    } else {
        for (int j = 0; j < ki; ++j) {
            std::memcpy(block + std::size_t(j) * pitch_, Row(k), rowBytes);
            std::memcpy(block + (rows - 1 - j) * pitch_, Row(h + k - 1), rowBytes);
        }
    }
}

int BilateralWidestLanes() {
    static const int lanes = __builtin_cpu_supports("avx512f") ? 16
                             : __builtin_cpu_supports("avx2")  ? 8
                                                               : 4;
    return lanes;
}

void BilateralStdRow(float* out, const float* win, std::size_t pitch, int k, const float* spatial,
                     float cr, int w, int lanes) {
    SplitRow(out, win, w, lanes, StdRowFilter{pitch, k, spatial, cr});
}

void BilateralTrpRow(float* out, const float* win, std::size_t pitch, int k, float t, float m,
                     int w, int lanes) {
    SplitRow(out, win, w, lanes, TrpRowFilter{pitch, k, t, m});
}

void Bilateral_std(float* dst, float* src, unsigned int h, unsigned int w, unsigned int s,
                   unsigned short k, float sigmaS, float sigmaR, unsigned char border) {
    if (!Accepts(h, w, s, k, border)) return;
    const float cs = -1.0f / (2.0f * sigmaS * sigmaS);
    const float cr = -1.0f / (2.0f * sigmaR * sigmaR);
    if (!PositiveFinite(sigmaS) || !PositiveFinite(sigmaR) || !std::isfinite(cs) ||
        !std::isfinite(cr)) {
        CopyRows(dst, src, h, w, s);
        return;
    }

    const BorderedPlane plane(src, h, w, s, k, border);
    // Never larger than the bordered copy, since that is at least (2k + 1)² floats.
    const int n = 2 * k + 1;
    std::vector<float> spatial(std::size_t(n) * n);
    for (int dy = -k; dy <= k; ++dy)
        for (int dx = -k; dx <= k; ++dx)
            spatial[std::size_t(dy + k) * n + (dx + k)] =
                cs * static_cast<float>(dx * dx + dy * dy);

    const int lanes = BilateralWidestLanes();
    const int hi = static_cast<int>(h);
    // Rows go to threads one at a time as they come free rather than in one fixed share
    // each: on a shared machine a thread that loses its core for a while would otherwise hold
    // up the whole team at the end. A row is hundreds of taps per pixel, so handing it out
    // costs nothing, and rows are independent, so the split changes no bit.
#pragma omp parallel for schedule(dynamic)
    for (int y = 0; y < hi; ++y)
        BilateralStdRow(dst + std::size_t(y) * s, plane.Row(y), plane.Pitch(), k, spatial.data(),
                        cr, static_cast<int>(w), lanes);
}

void Bilateral_trp(float* dst, float* src, unsigned int h, unsigned int w, unsigned short k,
                   float /*sigmaS*/, float sigmaR, unsigned char border) {
    if (!Accepts(h, w, w, k, border)) return;
    const float t = 2.0f * sigmaR;
    const float m = t - 0.5f * sigmaR;
    // The weights scale with σr: below the normal range the products ω·q lose their digits to
    // underflow and the mean comes out wrong, so such a σr is treated as vanishing.
    if (!PositiveFinite(sigmaR) || !std::isfinite(t) || !std::isnormal(m)) {
        CopyRows(dst, src, h, w, w);
        return;
    }

    const BorderedPlane plane(src, h, w, w, k, border);
    const int lanes = BilateralWidestLanes();
    const int hi = static_cast<int>(h);
#pragma omp parallel for schedule(dynamic)  // as in Bilateral_std
    for (int y = 0; y < hi; ++y)
        BilateralTrpRow(dst + std::size_t(y) * w, plane.Row(y), plane.Pitch(), k, t, m,
                        static_cast<int>(w), lanes);
}

void BilateralFilterQo(float* dst, float* src, unsigned int h, unsigned int w, unsigned int s,
                       unsigned short k, float sigmaS, float sigmaR, unsigned char mode,
                       unsigned char border) {
    if (mode == 0)
        Bilateral_std(dst, src, h, w, s, k, sigmaS, sigmaR, border);
    else if (mode == 2 && s >= w)
        Bilateral_trp(dst, src, h, w, k, sigmaS, sigmaR, border);
}
