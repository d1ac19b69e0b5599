// Gaussian bilateral and trapezoid filters over a bordered copy of one float plane.
#include "plugin/frequency_equalizer/bilateral.h"

#include "image/kernels/row_parallel.h"
#include "platform/simd/vec4f.h"
#include "plugin/frequency_equalizer/bilateral_rows.h"

#include <omp.h>

#include <algorithm>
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

// The source row that bordered row r repeats; the rows above and below the plane follow the
// same rule as the columns beside it, so the corners repeat the corner pixels.
long SourceRowOf(long r, long h, long k, bool mirror) {
    const long y = r - k;
    if (y >= 0 && y < h) return y;
    if (mirror) return FoldRows(y, h);
    return y < 0 ? 0 : h - 1;
}

// What both filters refuse before touching anything.
bool Accepts(unsigned int h, unsigned int w, std::size_t s, unsigned int k, unsigned char border) {
    return h > 0 && w > 0 && s >= w && (border == 1 || border == 2) && BorderedBand::Fits(h, w, k);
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
// filters, it tolerates overlapping planes: a destination above the source copies from the
// top, one below it from the bottom, so no row is read after it has been written.
void CopyRows(float* dst, const float* src, unsigned int h, unsigned int w, std::size_t pitch) {
    if (dst == src) return;
    const std::size_t bytes = w * sizeof(float);
    if (std::less<const float*>()(dst, src)) {
        for (std::size_t y = 0; y < h; ++y) std::memmove(dst + y * pitch, src + y * pitch, bytes);
    } else {
        for (std::size_t y = h; y-- > 0;) std::memmove(dst + y * pitch, src + y * pitch, bytes);
    }
}

// Whether two planes of h rows of w floats, at their own row pitches, share any float.
bool Overlaps(const float* a, std::size_t aPitch, const float* b, std::size_t bPitch,
              unsigned int h, unsigned int w) {
    const auto at = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t a0 = at(a), a1 = at(a + (std::size_t(h) - 1) * aPitch + w);
    const std::uintptr_t b0 = at(b), b1 = at(b + (std::size_t(h) - 1) * bPitch + w);
    return a0 < b1 && b0 < a1;
}

// Output rows filtered per pass of a band; the band adds the window's 2k rows. Eight keeps the
// rows bordered again for each pass a small share of the window work (2k + 1 taps in every
// column of every row), and still gives the team many passes to share out.
constexpr unsigned int kBandRows = 8;

// row(out, win, pitch) for every output row, in one parallel region: each thread fills its own
// band with a pass's bordered rows and filters them, pass after pass as it comes free. A thread
// that loses its core on a shared machine then holds up no more than one pass at the end, and
// rows are independent, so the split changes no bit. All bands together hold no more rows than
// the whole bordered plane would.
template <class Row>
void FilterInBands(float* dst, std::size_t dstPitch, const float* src, std::size_t srcPitch,
                   unsigned int h, unsigned int w, unsigned int k, unsigned char border,
                   const Row& row) {
    const unsigned int passRows = std::min(kBandRows, h);
    const unsigned int bandRows = passRows + 2 * k;
    const int passes = static_cast<int>((h + passRows - 1) / passRows);
    const int byMemory = static_cast<int>(std::max(1u, (h + 2 * k) / bandRows));
    const int team = std::max(1, std::min({qo::MaxTeam(), passes, byMemory}));
    // Allocated before the region, so that a failure is thrown on the calling thread.
    std::vector<BorderedBand> bands;
    bands.reserve(team);
    for (int i = 0; i < team; ++i) bands.emplace_back(bandRows, w, k);
    // Rows of a destination that shares the source's floats would be read after they were
    // written; the bands then read a copy taken before any row is filtered.
    const bool overlap = Overlaps(dst, dstPitch, src, srcPitch, h, w);
    std::unique_ptr<float[]> copy(overlap ? new float[std::size_t(h) * w] : nullptr);
    const float* from = overlap ? copy.get() : src;
    const std::size_t fromPitch = overlap ? w : srcPitch;
    const int hi = static_cast<int>(h);
#pragma omp parallel num_threads(team)
    {
        if (overlap) {
#pragma omp for schedule(static)
            for (int y = 0; y < hi; ++y)
                std::memcpy(copy.get() + std::size_t(y) * w, src + std::size_t(y) * srcPitch,
                            std::size_t(w) * sizeof(float));
        }
        // The region's own team: a thread number below the team asked for.
        BorderedBand& band = bands[static_cast<std::size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic)
        for (int i = 0; i < passes; ++i) {
            const unsigned int y0 = static_cast<unsigned int>(i) * passRows;
            const unsigned int n = std::min(passRows, h - y0);
            band.Fill(from, h, fromPitch, border, y0, n + 2 * k);
            for (unsigned int j = 0; j < n; ++j)
                row(dst + std::size_t(y0 + j) * dstPitch, band.Row(j), band.Pitch());
        }
    }
}

}  // namespace

bool BorderedBand::Fits(unsigned int h, unsigned int w, unsigned int k) {
    const uint64_t bw = uint64_t(w) + 2 * uint64_t(k);
    const uint64_t bh = uint64_t(h) + 2 * uint64_t(k);
    return bw <= 65535 && bh <= 65535 && h <= 32768 && bw * bh < (uint64_t(1) << 31);
}

BorderedBand::BorderedBand(unsigned int rows, unsigned int w, unsigned int k)
    : pitch_(std::size_t(w) + 2 * std::size_t(k)), w_(w), k_(k) {
    const std::size_t bytes = (std::size_t(rows) * pitch_ * sizeof(float) + 127) / 128 * 128;
    float* block = static_cast<float*>(std::aligned_alloc(128, bytes));
    if (!block) throw std::bad_alloc();
    data_.reset(block);
}

void BorderedBand::Fill(const float* src, unsigned int h, std::size_t pitch, unsigned char border,
                        unsigned int first, unsigned int count) {
    const bool mirror = border == 2;
    for (unsigned int i = 0; i < count; ++i) {
        const long y = SourceRowOf(long(first) + long(i), h, k_, mirror);
        FillBorderedRow(data_.get() + i * pitch_, src + std::size_t(y) * pitch, w_, k_, mirror);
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

    // Never larger than the bordered plane, since that is at least (2k + 1)² floats.
    const int n = 2 * k + 1;
    std::vector<float> spatial(std::size_t(n) * n);
    for (int dy = -k; dy <= k; ++dy)
        for (int dx = -k; dx <= k; ++dx)
            spatial[std::size_t(dy + k) * n + (dx + k)] =
                cs * static_cast<float>(dx * dx + dy * dy);

    const int lanes = BilateralWidestLanes();
    const float* sp = spatial.data();
    FilterInBands(dst, s, src, s, h, w, k, border,
                  [&](float* out, const float* win, std::size_t pitch) {
                      BilateralStdRow(out, win, pitch, k, sp, cr, static_cast<int>(w), lanes);
                  });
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

    const int lanes = BilateralWidestLanes();
    FilterInBands(dst, w, src, w, h, w, k, border,
                  [&](float* out, const float* win, std::size_t pitch) {
                      BilateralTrpRow(out, win, pitch, k, t, m, static_cast<int>(w), lanes);
                  });
}

void BilateralFilterQo(float* dst, float* src, unsigned int h, unsigned int w, unsigned int s,
                       unsigned short k, float sigmaS, float sigmaR, unsigned char mode,
                       unsigned char border) {
    if (mode == 0)
        Bilateral_std(dst, src, h, w, s, k, sigmaS, sigmaR, border);
    else if (mode == 2 && s >= w)
        Bilateral_trp(dst, src, h, w, k, sigmaS, sigmaR, border);
}
