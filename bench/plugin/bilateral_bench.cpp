// Throughput of the Gaussian bilateral (k = 12, σs 3, σr 10/255) against a peer library's,
// the two alternating run by run.
//
// The plane is 6000 × 4000 unless QO_BENCH_SIZE=WxH asks for another size.
#include "bench/common/paired.h"
#include "bench/common/ratio.h"
#include "plugin/frequency_equalizer/bilateral.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#ifdef QO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times the k = 12 bilateral filter over one noisy float plane that every benchmark reaches
// through Data(). With OpenCV present, each iteration runs the peer and then ours on the same
// source and destination, and main inverts the time ratio the reporter collected into a throughput
// ratio. Without it, ours is timed alone and no ratio is printed. Thread counts are set inside
// each benchmark, before its timed loop.
constexpr int kRadius = 12;
// The radius is four of these sigmas (12 / 3), so on an axis the spatial weight has fallen to
// exp(-8), about 0.0003, at the window's edge.
constexpr float kSigmaS = 3.0f;
constexpr float kSigmaR = 10.0f / 255.0f;

struct Plane {
    int w = 6000, h = 4000;
    std::vector<float> src, dst;
    Plane() {
        // A failed parse may already have stored a width: "800x" sets w to 800 and returns 1. Both
        // sizes are therefore put back together.
        if (const char* s = std::getenv("QO_BENCH_SIZE"))
            if (std::sscanf(s, "%dx%d", &w, &h) != 2 || w < 1 || h < 1) w = 6000, h = 4000;
        // A smooth ramp with noise, so the range weights vary as on a photograph.
        std::mt19937 rng(1);
        // Two neighbouring samples differ by about 0.042 (0.03 times the square root of 2), close
        // to kSigmaR at 0.039, so the range weights are neither all near one nor all near zero.
        std::normal_distribution<float> noise(0.0f, 0.03f);
        src.resize(std::size_t(w) * h);
        dst.resize(src.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                src[std::size_t(y) * w + x] = 0.5f * x / w + 0.3f * y / h + noise(rng);
    }
};

// Built on the first call, which the benchmarks make before their timed loop, so filling the plane
// is not measured.
Plane& Data() {
    static Plane p;
    return p;
}

int Threads(const benchmark::State& state) {
    return state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
}

void SetPixels(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * Data().w * Data().h);
}

void Ours(Plane& p) {
    BilateralFilterQo(p.dst.data(), p.src.data(), p.h, p.w, p.w, kRadius, kSigmaS, kSigmaR, 0, 1);
    benchmark::DoNotOptimize(p.dst.data());
}

#ifdef QO_HAVE_OPENCV
void Peer(Plane& p) {
    const cv::Mat src(p.h, p.w, CV_32F, p.src.data());
    cv::Mat dst(p.h, p.w, CV_32F, p.dst.data());
    // The peer takes a diameter (2 * 12 + 1 = 25) and the range sigma before the spatial one, the
    // reverse of the order in Ours. Swapping them would still compile.
    cv::bilateralFilter(src, dst, 2 * kRadius + 1, kSigmaR, kSigmaS, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
}

// Reference: the peer; measured: ours, one after the other in every iteration, so that the
// load of a shared machine weighs on both alike. Argument: threads (0: every processor).
void BM_AgainstPeer(benchmark::State& state) {
    Plane& p = Data();
    omp_set_num_threads(Threads(state));
    cv::setNumThreads(Threads(state));
    bench::PairedBest(
        state, [&] { Peer(p); }, [&] { Ours(p); });
    SetPixels(state);
}
// One thread takes the peer seconds per plane, so fewer pairs there.
BENCHMARK(BM_AgainstPeer)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AgainstPeer)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
#else
void BM_Bilateral(benchmark::State& state) {
    Plane& p = Data();
    omp_set_num_threads(Threads(state));
    for (auto _ : state) Ours(p);
    SetPixels(state);
}
// Wall time is needed here, since the CPU time of the main thread would leave out the work of the
// OpenMP team.
BENCHMARK(BM_Bilateral)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
#endif

void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// Counts the grid points inside the peer's round window, rim included: (12, 0) gives 144 and
// counts, (9, 8) gives 145 and does not. Radius 12 yields 441 taps, about 71% of the 625 in the
// square.
int PeerTaps() {
    int n = 0;
    for (int i = -kRadius; i <= kRadius; ++i)
        for (int j = -kRadius; j <= kRadius; ++j) n += i * i + j * j <= kRadius * kRadius;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    PrintLoad("before");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintLoad("after");
    const int taps = (2 * kRadius + 1) * (2 * kRadius + 1);
    std::printf(
        "\nplane %d x %d, window %d x %d (%d taps), %d lanes, all threads: %d asked of "
        "both (ours leaves one processor free)\n",
        Data().w, Data().h, 2 * kRadius + 1, 2 * kRadius + 1, taps, BilateralWidestLanes(),
        omp_get_num_procs());
#ifdef QO_HAVE_OPENCV
    std::printf("peer: round window of diameter %d, %d taps (%.0f%% of ours)\n", 2 * kRadius + 1,
                PeerTaps(), 100.0 * PeerTaps() / taps);
    for (const char* arg : {"1", "0"}) {
        // The counter is our time over the peer's, so 0.1 prints as 10 times the throughput. A
        // counter that is not positive prints as 0 instead of being divided by.
        const double r = reporter.Counter("BM_AgainstPeer/" + std::string(arg));
        bench::PrintRatio(arg[0] == '1' ? "throughput ratio ours / peer, one thread"
                                        : "throughput ratio ours / peer, all threads",
                          r > 0.0 ? 1.0 / r : 0.0, bench::Better::Higher, 8.0);
    }
#else
    std::printf("peer library not installed: no ratio\n");
#endif
    benchmark::Shutdown();
    return 0;
}
