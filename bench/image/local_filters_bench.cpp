// The padded kernel filter, the unsharp mask and local auto-levels on a 6000 x 4000 image, one
// thread, each against the same work composed from the peer library in the same run.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/common/ratio.h"
#include "image/image.h"
#include "platform/simd/cpu_path.h"

#if defined(QO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// One plane holds 6000 * 4000 * 4 = 96,000,000 bytes of float samples, so the eight planes in
// Images take 768 MB.
constexpr int kW = 6000, kH = 4000;

// Each figure is the best of five repetitions, so a busy machine disturbs it less.
void BestOf(benchmark::internal::Benchmark* b) {
    // The statistic receives one time per repetition, so the vector is never empty here and the
    // iterator can be dereferenced. Wall-clock time is what gets compared.
    b->Repetitions(5)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Every sample is drawn independently from [0, 1), so neighbouring pixels are uncorrelated. The
// fixed seed repeats the same image on every run of one build.
void FillSmoothNoise(QoImage& im, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int p = 0; p < im.numPlanes; ++p)
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) *im.At(p, x, y) = u(rng);
}

// Only the constructor fills one and three, and both sides of a comparison read them. The out
// planes are scratch that each benchmark overwrites.
struct Images {
    QoImage one{kW, kH, 1};
    QoImage three{kW, kH, 3};
    QoImage out1{kW, kH, 1};
    QoImage out3{kW, kH, 3};
    Images() {
        FillSmoothNoise(one, 1);
        FillSmoothNoise(three, 2);
    }
};
// Built on the first call. Each benchmark calls this before its timing loop, which keeps the
// allocation and the noise filling out of the measured time.
Images& I() {
    static Images im;
    return im;
}

#if defined(QO_HAVE_OPENCV)
// Wraps plane p without copying, with the row step given in bytes. The header does not own the
// samples, so the image must outlive it. When used as a destination, its size and type already
// match the result, so OpenCV keeps the buffer and writes straight into the image.
cv::Mat MatOf(const QoImage& im, int p) {
    return cv::Mat(im.height, im.width, CV_32F, im.planes[p], size_t(im.step));
}
#endif

// ---- Padded kernel filter, 25 Gaussian taps. ----

constexpr int kTapsRadius = 12;
// The radius is three sigmas, 3 * 4 = 12, which gives 2 * 12 + 1 = 25 taps.
constexpr int kTapsSigma = 4;

// On the widest path the processor has, and pinned to AVX2 for processors without AVX-512.
void KernelOurs(benchmark::State& st, qo_simd::CpuPath path) {
    qo_simd::forcePath(path);
    Images& im = I();
    const Kernel k(Kernel::KERNEL_GAUSSIAN, kTapsRadius, kTapsSigma);
    for (auto _ : st) {
        im.out1.Filter_With_Pad(im.one, k);
        benchmark::ClobberMemory();
    }
    // Ends the pin, so that the AVX2 run does not impose its path on the unsharp mask and
    // auto-levels benchmarks registered after it.
    qo_simd::forcePath(qo_simd::bestPath());
}
// The strings given to Name are the keys main looks up for its ratios, so a rename has to be made
// in both places.
BENCHMARK_CAPTURE(KernelOurs, best, qo_simd::CpuPath::avx512)->Name("kernel25/ours")->Apply(BestOf);
BENCHMARK_CAPTURE(KernelOurs, avx2, qo_simd::CpuPath::avx2)
    ->Name("kernel25/ours_avx2")
    ->Apply(BestOf);

#if defined(QO_HAVE_OPENCV)
void KernelPeer(benchmark::State& st) {
    // The OpenMP limit set in main need not govern OpenCV's own thread pool, so each peer
    // benchmark sets this itself.
    cv::setNumThreads(1);
    Images& im = I();
    const Kernel k(Kernel::KERNEL_GAUSSIAN, kTapsRadius, kTapsSigma);
    // Wraps the taps of the same kernel our side uses, so k has to stay alive through the loop.
    // The one row of taps serves for both the horizontal and the vertical pass.
    const cv::Mat taps(1, k.size, CV_32F, k.taps);
    const cv::Mat src = MatOf(im.one, 0);
    cv::Mat dst = MatOf(im.out1, 0);
    for (auto _ : st) {
        cv::sepFilter2D(src, dst, CV_32F, taps, taps, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(KernelPeer)->Name("kernel25/peer")->Apply(BestOf);
#endif

// ---- Unsharp mask on three planes. ----

constexpr float kUsmAmount = 150.0f, kUsmRadius = 2.0f, kUsmThreshold = 0.02f;

void UsmOurs(benchmark::State& st) {
    Images& im = I();
    for (auto _ : st) {
        im.out3.UsmPS(im.three, kUsmAmount, kUsmRadius, kUsmThreshold);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(UsmOurs)->Name("usm3/ours")->Apply(BestOf);

#if defined(QO_HAVE_OPENCV)
// Caps at 1 first, then zeroes whatever is not above 0: 1.3 becomes 1 and -0.2 becomes 0. Works in
// place.
void Clamp01(cv::Mat& m) {
    cv::threshold(m, m, 1.0, 1.0, cv::THRESH_TRUNC);
    cv::threshold(m, m, 0.0, 0.0, cv::THRESH_TOZERO);
}

void UsmPeer(benchmark::State& st) {
    cv::setNumThreads(1);
    Images& im = I();
    // For radius 2 this is 2 * 10 + 1 = 21 taps a side.
    const int k = 2 * int(std::ceil(5.0f * kUsmRadius)) + 1;
    const cv::Size ks(k, k);
    const double a = kUsmAmount / 100.0;
    cv::Mat b, pos, neg, diff, mask, t, m, rest, part;
    cv::Mat sharp[3];
    for (auto _ : st) {
        for (int p = 0; p < 3; ++p) {
            const cv::Mat src = MatOf(im.three, p);
            cv::GaussianBlur(src, b, ks, kUsmRadius, kUsmRadius, cv::BORDER_REPLICATE);
            // pos and neg hold the two signs of src - b, each clamped, so diff stays within [-1,
            // 1]. With src 0.7 and b 0.6, diff is 0.1, sharp is 0.7 + 1.5 * 0.1 = 0.85, and the
            // pixel passes the 0.02 threshold. The product over planes keeps a mask pixel at 1
            // only if all three pass; plane 0 overwrites the mask left by the previous iteration.
            cv::subtract(src, b, pos);
            Clamp01(pos);
            cv::subtract(b, src, neg);
            Clamp01(neg);
            cv::subtract(pos, neg, diff);
            cv::scaleAdd(diff, a, src, sharp[p]);
            Clamp01(sharp[p]);
            cv::threshold(pos, t, kUsmThreshold, 1.0, cv::THRESH_BINARY);
            if (p == 0)
                t.copyTo(mask);
            else
                cv::multiply(mask, t, mask);
        }
        cv::GaussianBlur(mask, m, ks, kUsmRadius, kUsmRadius, cv::BORDER_REPLICATE);
        cv::subtract(1.0, m, rest);
        // A second loop is needed because the mask is complete only after all three planes. The
        // blurred mask m weighs sharp against source: with m 0.25, 0.85 * 0.25 + 0.7 * 0.75 =
        // 0.7375.
        for (int p = 0; p < 3; ++p) {
            cv::Mat out = MatOf(im.out3, p);
            cv::multiply(sharp[p], m, out);
            cv::multiply(rest, MatOf(im.three, p), part);
            cv::add(out, part, out);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(UsmPeer)->Name("usm3/peer")->Apply(BestOf);
#endif

// ---- Local auto-levels, radius 10, with detail. ----

constexpr int kLevelsRadius = 10;

void LevelsOurs(benchmark::State& st) {
    Images& im = I();
    for (auto _ : st) {
        im.out1.LocalAutoLevels(im.one, kLevelsRadius, true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LevelsOurs)->Name("levels10/ours")->Apply(BestOf);

#if defined(QO_HAVE_OPENCV)
// The library's decimating Gaussian: the same reduction, blur and linear resize back.
void DecimatedBlur(const cv::Mat& src, cv::Mat& dst, float sigma) {
    // The factor and the sigma come from the library's own function, so both sides reduce by the
    // same amount.
    const qo::GaussDecimation d = qo::GaussDecimationFor(sigma, src.cols, src.rows);
    const int k = 2 * int(std::ceil(4.0f * d.s)) + 1;
    if (d.f == 1) {
        cv::GaussianBlur(src, dst, cv::Size(k, k), d.s, d.s, cv::BORDER_REPLICATE);
        return;
    }
    // The intermediate lets src and dst be the same matrix, as LevelsPeer passes them: src is
    // fully read before dst is written.
    cv::Mat small;
    cv::resize(src, small, cv::Size(src.cols / d.f, src.rows / d.f), 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(small, small, cv::Size(k, k), d.s, d.s, cv::BORDER_REPLICATE);
    cv::resize(small, dst, src.size(), 0, 0, cv::INTER_LINEAR);
}

// 2ab where the base a is below 0.5, else 1 - 2(1 - a)(1 - b).
void Overlay(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
    // The upper branch is computed everywhere, then replaced where a is below 0.5. With b 0.6, a
    // 0.25 gives 0.3 and a 0.75 gives 0.8; at a 0.5 both formulas give b. out must not share data
    // with a, which the comparison reads after out is written.
    cv::Mat low, ia, ib, below;
    cv::multiply(a, b, low, 2.0);
    cv::subtract(1.0, a, ia);
    cv::subtract(1.0, b, ib);
    cv::multiply(ia, ib, out, -2.0);
    cv::add(out, 1.0, out);
    cv::compare(a, 0.5, below, cv::CMP_LT);
    low.copyTo(out, below);
}

void LevelsPeer(benchmark::State& st) {
    cv::setNumThreads(1);
    Images& im = I();
    const cv::Mat x = MatOf(im.one, 0);
    cv::Mat out = MatOf(im.out1, 0);
    const cv::Mat window = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(2 * kLevelsRadius + 1, 2 * kLevelsRadius + 1));
    const float s = 0.7f * float(kLevelsRadius);
    cv::Mat mx, mn, range, levels, t, hmx, hmn, detail;
    for (auto _ : st) {
        cv::dilate(x, mx, window, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        cv::erode(x, mn, window, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        // The extremes are smoothed before use. levels is then x * (1 - (mx - mn)) + (x - mn): for
        // x 0.5, mx 0.8 and mn 0.3, 0.25 + 0.2 = 0.45.
        DecimatedBlur(mx, mx, s);
        DecimatedBlur(mn, mn, s);
        cv::subtract(mx, mn, range);
        cv::subtract(1.0, range, range);
        cv::multiply(x, range, levels);
        cv::subtract(x, mn, t);
        cv::add(levels, t, levels);
        // Blurring the smoothed extremes again and subtracting leaves their local variation,
        // centred on 0.5. Where they are flat, detail is 0.5 and the last overlay returns levels
        // unchanged.
        DecimatedBlur(mn, t, float(kLevelsRadius));
        cv::subtract(mn, t, hmn);
        cv::add(hmn, 0.5, hmn);
        DecimatedBlur(mx, t, float(kLevelsRadius));
        cv::subtract(mx, t, hmx);
        cv::add(hmx, 0.5, hmx);
        Overlay(hmx, hmn, detail);
        Overlay(levels, detail, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(LevelsPeer)->Name("levels10/peer")->Apply(BestOf);
#endif

}  // namespace

int main(int argc, char** argv) {
    // One thread throughout: the parallel regions inside the library (the decimating blur's
    // team, the pixel kernels' rows) run on the calling thread alone.
    omp_set_max_active_levels(0);
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nOne thread, %d x %d; speed-up = peer time / our time:\n", kW, kH);
    bench::PrintRatio("Filter_With_Pad 25 taps vs sepFilter2D",
                      rep.TimeRatio("kernel25/peer", "kernel25/ours"), bench::Better::Higher, 1.5);
    bench::PrintRatio("  the same pinned to AVX2",
                      rep.TimeRatio("kernel25/peer", "kernel25/ours_avx2"));
    bench::PrintRatio("UsmPS 3 planes vs the same steps composed",
                      rep.TimeRatio("usm3/peer", "usm3/ours"), bench::Better::Higher, 1.5);
    bench::PrintRatio("LocalAutoLevels r = 10 with detail vs composed",
                      rep.TimeRatio("levels10/peer", "levels10/ours"), bench::Better::Higher, 1.5);
    benchmark::Shutdown();
    return 0;
}
