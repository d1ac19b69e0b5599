// The strip-parallel Gaussian: one shared filter set-up, a team of 4 threads, one work buffer each.
#include "image/filters/gauss_strip.h"

#include "image/core/qoimage.h"
#include "image/filters/filter_buffers.h"
#include "platform/primitives/ipp.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace qo {

namespace {

constexpr int kTeam = 4;

template <class T>
T* RowAt(T* plane, int step, int y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const Ipp8u, Ipp8u>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(plane) + std::ptrdiff_t(y) * step);
}

// A size of 0 is what a primitive that needs no such buffer reports: no block then, and a
// null pointer for the primitive. Any other size must be had, or the pass cannot run.
IppBuffer BufferOf(IppSizeL bytes) { return bytes == 0 ? IppBuffer() : AllocateIppBuffer(bytes); }

// Whether two planes' byte ranges intersect; compared as integers, since they may come from
// different blocks.
bool Overlap(const float* a, int aStep, const float* b, int bStep, int w, int h) {
    const std::uintptr_t a0 = reinterpret_cast<std::uintptr_t>(a);
    const std::uintptr_t b0 = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t a1 = a0 + std::uintptr_t(h - 1) * aStep + std::uintptr_t(w) * 4;
    const std::uintptr_t b1 = b0 + std::uintptr_t(h - 1) * bStep + std::uintptr_t(w) * 4;
    return a0 < b1 && b0 < a1;
}

// Rows of every strip but the last, which may be longer.
int StripRows(int h, int r) { return std::max((h + 7) / 8, r); }

}  // namespace

int GaussStripRadius(float sigma, int k) {
    const float reach = static_cast<float>(k) * sigma;
    if (!(reach > 0.0f)) return 0;
    const float r = std::ceil(reach);
    // Far beyond any plane the allocator serves, and 2r + 1 stays an int32.
    if (!(r <= float(1 << 29))) return -1;
    return static_cast<int>(r);
}

std::vector<GaussStrip> GaussStripList(int h, int r) {
    std::vector<GaussStrip> strips;
    const int S = StripRows(h, r);
    for (int y = 0; y < h;) {
        // Written as a comparison of differences so that a huge S cannot overflow.
        const bool last = h - y - S < r;
        const int n = last ? h - y : S;
        strips.push_back(
            {y, n,
             ippBorderRepl | (y > 0 ? ippBorderInMemTop : 0) | (last ? 0 : ippBorderInMemBottom)});
        y += n;
    }
    return strips;
}

long long GaussStripBytes(int w, int h, float sigma, int k) {
    if (w < 1 || h < 1) return 0;
    const int r = GaussStripRadius(sigma, k);
    if (r < 0) return -1;
    if (r == 0 || !(sigma > 0.0f)) return 0;
    const int K = 2 * r + 1;
    IppSizeL specSize = 0, initSize = 0, bufferSize = 0;
    if (ippiFilterGaussianGetSpecSize_L(K, ipp32f, 1, &specSize, &initSize) != ippStsNoErr ||
        ippiFilterGaussianGetBufferSize_L(IppiSizeL{w, StripRows(h, r)}, K, ipp32f, ippBorderRepl,
                                          1, &bufferSize) != ippStsNoErr)
        return -1;
    // Each size fits 64 bits, the team's sum need not.
    const long long room = LLONG_MAX - (long long)specSize - initSize;
    if (bufferSize > room / kTeam) return -1;
    return (long long)specSize + initSize + (long long)kTeam * bufferSize;
}

void GaussStripPass(const float* P, int p, float* D, int d, int w, int h, float sigma, int k) {
    if (w < 1 || h < 1) return;
    const IppiSize roi{w, h};
    const int r = GaussStripRadius(sigma, k);
    if (r < 0) throw NO_MEMORY_ERROR();
    // The Gaussian refuses such a kernel and would leave the plane as it was (unwritten when the
    // caller has just allocated it); the unsmoothed source is the limit of a vanishing sigma.
    const bool unsmoothed = r == 0 || !(sigma > 0.0f);
    if (unsmoothed && P == D && p == d) return;

    // Every row written must come from the plane as it was before the pass, whether a strip
    // or the unsmoothed copy writes it.
    QoImage copy;
    if (Overlap(P, p, D, d, w, h)) {
        copy.Init(w, h, 1);
        ippiCopy_32f_C1R(P, p, copy.planes[0], copy.step, roi);
        P = copy.planes[0];
        p = copy.step;
    }
    if (unsmoothed) {
        ippiCopy_32f_C1R(P, p, D, d, roi);
        return;
    }
    const int K = 2 * r + 1;

    IppSizeL specSize = 0, initSize = 0;
    ippiFilterGaussianGetSpecSize_L(K, ipp32f, 1, &specSize, &initSize);
    IppBuffer spec = BufferOf(specSize);
    IppBuffer init = BufferOf(initSize);
    auto* gauss = reinterpret_cast<IppFilterGaussianSpec*>(spec.get());
    ippiFilterGaussianInit_L(IppiSizeL{w, h}, K, sigma, ippBorderRepl, ipp32f, 1, gauss,
                             init.get());

    const std::vector<GaussStrip> strips = GaussStripList(h, r);
    const int S = StripRows(h, r);
    IppSizeL bufferSize = 0;
    ippiFilterGaussianGetBufferSize_L(IppiSizeL{w, S}, K, ipp32f, ippBorderRepl, 1, &bufferSize);
    // Allocated here rather than inside the region, so that a failure can still be thrown.
    IppBuffer buffers[kTeam];
    for (IppBuffer& b : buffers) b = BufferOf(bufferSize);

    const int count = static_cast<int>(strips.size());
#pragma omp parallel num_threads(kTeam)
    {
        Ipp8u* buffer = buffers[omp_get_thread_num() % kTeam].get();
#pragma omp for schedule(static)
        for (int i = 0; i < count; ++i) {
            const GaussStrip& s = strips[i];
            ippiFilterGaussian_32f_C1R_L(RowAt(P, p, s.y), p, RowAt(D, d, s.y), d,
                                         IppiSizeL{w, s.n}, static_cast<IppiBorderType>(s.flags),
                                         nullptr, gauss, buffer);
        }
    }
}

}  // namespace qo

void QoImage::GaussBlurFast(QoImage const& src, float sigma, int k) {
    AllocateIfEmpty(src);
    if (src.numPlanes < 1 || numPlanes < 1) return;
    qo::GaussStripPass(src.planes[0], src.step, planes[0], step, src.width, src.height, sigma, k);
}
