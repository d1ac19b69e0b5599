// Strip-parallel Gaussian (4 threads) against one whole-plane call of the same primitive and
// against a peer library's Gaussian, on the equalizer's typical band: sigma 3, k = 4 (25 taps).
#include "bench/common/ratio.h"
#include "bench/image/bench_planes.h"
#include "image/core/qoimage.h"
#include "platform/primitives/ipp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#ifdef QO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times three ways of blurring the shared source plane into the shared destination: one
// single-threaded IPP call, QoImage's GaussBlurFast and, when OpenCV is built in, its
// GaussianBlur. Each overwrites the same destination, so only times are compared, not pixels.
// RatioReporter keeps the fastest run of each, and main divides those by name once the benchmarks
// have finished.
constexpr int kWidth = bench::kPlaneWidth;
constexpr int kHeight = bench::kPlaneHeight;
constexpr float kSigma = 3.0f;
constexpr int kK = 4;
// The radius is ceil(4 * 3) = 12 on each side of the centre, so 2 * 12 + 1 = 25 taps.
const int kSize = 2 * int(std::ceil(float(kK) * kSigma)) + 1;

using Planes = bench::SourceAndDestination;
Planes& Shared() { return bench::SharedPlanes(); }

void SetPixels(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

struct Freer {
    void operator()(Ipp8u* p) const { ippsFree(p); }
};

// Reference: the whole plane in one call of the region-sized Gaussian, on one thread.
void BM_WholePlaneOneCall(benchmark::State& state) {
    Planes& p = Shared();
    const IppiSize roi{kWidth, kHeight};
    int specSize = 0, bufSize = 0;
    // IPP's order is fixed: query the sizes, allocate, initialise the spec, then filter, with the
    // same region throughout. s only points into spec, which must outlive the loop.
    ippiFilterGaussianGetBufferSize(roi, kSize, ipp32f, 1, &specSize, &bufSize);
    std::unique_ptr<Ipp8u, Freer> spec(ippsMalloc_8u(specSize)), buf(ippsMalloc_8u(bufSize));
    auto* s = reinterpret_cast<IppFilterGaussianSpec*>(spec.get());
    ippiFilterGaussianInit(roi, kSize, kSigma, ippBorderRepl, ipp32f, 1, s, buf.get());
    for (auto _ : state) {
        ippiFilterGaussianBorder_32f_C1R(p.src.planes[0], p.src.step, p.dst.planes[0], p.dst.step,
                                         roi, 0.0f, s, buf.get());
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}
// Wall time, since the main thread's processor time would miss work done on other threads in the
// runs compared with this one.
BENCHMARK(BM_WholePlaneOneCall)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

void BM_GaussBlurFast(benchmark::State& state) {
    Planes& p = Shared();
    for (auto _ : state) {
        p.dst.GaussBlurFast(p.src, kSigma, kK);
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}
BENCHMARK(BM_GaussBlurFast)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

#ifdef QO_HAVE_OPENCV
// The peer on the same 4 threads.
void BM_PeerGaussian(benchmark::State& state) {
    Planes& p = Shared();
    cv::setNumThreads(4);
    // Headers over the planes' own memory, with the step in bytes; dst already has the right size
    // and type, so OpenCV writes in place.
    const cv::Mat src(kHeight, kWidth, CV_32F, p.src.planes[0], p.src.step);
    cv::Mat dst(kHeight, kWidth, CV_32F, p.dst.planes[0], p.dst.step);
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(kSize, kSize), kSigma, kSigma, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    SetPixels(state);
}
BENCHMARK(BM_PeerGaussian)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nplane %d x %d, sigma %.1f, kernel %d\n", kWidth, kHeight, kSigma, kSize);
    // The strips' time is the divisor: 100 ms against 25 ms prints 4.00. A benchmark that did not
    // run gives 0, which prints nothing.
    bench::PrintRatio("speed-up of the 4-thread strips over one whole-plane call",
                      reporter.TimeRatio("BM_WholePlaneOneCall", "BM_GaussBlurFast"));
    bench::PrintRatio("throughput ratio strips / peer on 4 threads",
                      reporter.TimeRatio("BM_PeerGaussian", "BM_GaussBlurFast"));
    benchmark::Shutdown();
    return 0;
}
