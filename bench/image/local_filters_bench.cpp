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

#if defined(QO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kW = 6000, kH = 4000;

// Each figure is the best of five repetitions, so a busy machine disturbs it less.
void BestOf(benchmark::internal::Benchmark* b) {
    b->Repetitions(5)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void FillSmoothNoise(QoImage& im, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int p = 0; p < im.numPlanes; ++p)
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) *im.At(p, x, y) = u(rng);
}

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
Images& I() {
    static Images im;
    return im;
}

#if defined(QO_HAVE_OPENCV)
cv::Mat MatOf(const QoImage& im, int p) {
    return cv::Mat(im.height, im.width, CV_32F, im.planes[p], size_t(im.step));
}
#endif

// ---- Padded kernel filter, 25 Gaussian taps. ----

constexpr int kTapsRadius = 12;
constexpr int kTapsSigma = 4;

void KernelOurs(benchmark::State& st) {
    Images& im = I();
    const Kernel k(Kernel::KERNEL_GAUSSIAN, kTapsRadius, kTapsSigma);
    for (auto _ : st) {
        im.out1.Filter_With_Pad(im.one, k);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(KernelOurs)->Name("kernel25/ours")->Apply(BestOf);

#if defined(QO_HAVE_OPENCV)
void KernelPeer(benchmark::State& st) {
    cv::setNumThreads(1);
    Images& im = I();
    const Kernel k(Kernel::KERNEL_GAUSSIAN, kTapsRadius, kTapsSigma);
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
void Clamp01(cv::Mat& m) {
    cv::threshold(m, m, 1.0, 1.0, cv::THRESH_TRUNC);
    cv::threshold(m, m, 0.0, 0.0, cv::THRESH_TOZERO);
}

void UsmPeer(benchmark::State& st) {
    cv::setNumThreads(1);
    Images& im = I();
    const int k = 2 * int(std::ceil(5.0f * kUsmRadius)) + 1;
    const cv::Size ks(k, k);
    const double a = kUsmAmount / 100.0;
    cv::Mat b, pos, neg, diff, mask, t, m, rest, part;
    cv::Mat sharp[3];
    for (auto _ : st) {
        for (int p = 0; p < 3; ++p) {
            const cv::Mat src = MatOf(im.three, p);
            cv::GaussianBlur(src, b, ks, kUsmRadius, kUsmRadius, cv::BORDER_REPLICATE);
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
    bench::PrintRatio("UsmPS 3 planes vs the same steps composed",
                      rep.TimeRatio("usm3/peer", "usm3/ours"), bench::Better::Higher, 1.5);
    benchmark::Shutdown();
    return 0;
}
