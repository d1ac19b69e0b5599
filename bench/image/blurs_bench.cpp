// The library's other blurs on one thread against a peer library on one thread, on a
// 6000 × 4000 float plane: the bordered Gaussian, the recursive and box-approximated Gaussians
// (whose cost must not grow with sigma), the box filter and the self-guided filter.
#include "bench/common/ratio.h"
#include "bench/image/bench_planes.h"
#include "image/core/qoimage.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#ifdef QO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = bench::kPlaneWidth;
constexpr int kHeight = bench::kPlaneHeight;

using Planes = bench::SourceAndDestination;
Planes& Shared() { return bench::SharedPlanes(); }

// One untimed call first, so that no benchmark pays for the first use of memory or code.
template <class F>
void Run(benchmark::State& state, F f) {
    f();
    for (auto _ : state) {
        f();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

#define QO_BLUR_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(5)->UseRealTime()

// sigma 4 with k = 3: 25 taps.
void BM_GaussBlur(benchmark::State& state) {
    Planes& p = Shared();
    Run(state, [&] { p.dst.Gauss_Blur(p.src, 4.0f, 3, true); });
}
QO_BLUR_BENCH(BM_GaussBlur);

void BM_RecursiveGaussian(benchmark::State& state) {
    Planes& p = Shared();
    Run(state, [&] { p.dst.Gaussian_IIR_Blur(p.src, double(state.range(0))); });
}
QO_BLUR_BENCH(BM_RecursiveGaussian)->Arg(2)->Arg(20);

void BM_BoxGaussian(benchmark::State& state) {
    Planes& p = Shared();
    Run(state, [&] { p.dst.Gaussian_Box_Blur(p.src, float(state.range(0)), 3); });
}
QO_BLUR_BENCH(BM_BoxGaussian)->Arg(2)->Arg(20);

void BM_Box(benchmark::State& state) {
    Planes& p = Shared();
    Run(state, [&] { p.dst.Box_Blur(p.src, int(state.range(0))); });
}
QO_BLUR_BENCH(BM_Box)->Arg(5)->Arg(20);

void BM_Guided(benchmark::State& state) {
    Planes& p = Shared();
    Run(state, [&] { p.dst.ApplyLocalLinearFilter(p.src, 8, 0.01f); });
}
QO_BLUR_BENCH(BM_Guided);

#ifdef QO_HAVE_OPENCV
cv::Mat Wrap(QoImage& im) { return cv::Mat(im.height, im.width, CV_32F, im.planes[0], im.step); }

void BM_PeerGaussian(benchmark::State& state) {
    cv::setNumThreads(0);  // sequential
    Planes& p = Shared();
    const cv::Mat src = Wrap(p.src);
    cv::Mat dst = Wrap(p.dst);
    const int size = int(state.range(0));
    const double sigma = double(state.range(1));
    Run(state, [&] {
        cv::GaussianBlur(src, dst, cv::Size(size, size), sigma, sigma, cv::BORDER_REPLICATE);
    });
}
// 25 taps at sigma 4; 6 sigma + 1 at sigma 20.
QO_BLUR_BENCH(BM_PeerGaussian)->Args({25, 4})->Args({121, 20});

void BM_PeerBox(benchmark::State& state) {
    cv::setNumThreads(0);
    Planes& p = Shared();
    const cv::Mat src = Wrap(p.src);
    cv::Mat dst = Wrap(p.dst);
    const int side = 2 * int(state.range(0)) + 1;
    Run(state, [&] {
        cv::boxFilter(src, dst, -1, cv::Size(side, side), cv::Point(-1, -1), true,
                      cv::BORDER_REPLICATE);
    });
}
QO_BLUR_BENCH(BM_PeerBox)->Arg(5)->Arg(20);

// The guided filter's 14 steps, composed from the peer's box filter and arithmetic; like ours,
// it makes its three work images in every call.
void BM_PeerGuided(benchmark::State& state) {
    cv::setNumThreads(0);
    Planes& p = Shared();
    const cv::Mat I = Wrap(p.src);
    cv::Mat out = Wrap(p.dst);
    const cv::Size window(17, 17);
    auto box = [&](const cv::Mat& a, cv::Mat& b) {
        cv::boxFilter(a, b, -1, window, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    };
    Run(state, [&] {
        cv::Mat M(kHeight, kWidth, CV_32F), P(kHeight, kWidth, CV_32F), Q(kHeight, kWidth, CV_32F);
        box(I, M);
        cv::multiply(I, I, Q);
        box(Q, P);
        cv::multiply(M, M, Q);
        cv::subtract(P, Q, P);
        cv::add(P, cv::Scalar(0.01), Q);
        cv::divide(P, Q, P);
        box(P, Q);
        cv::multiply(Q, I, out);
        cv::multiply(P, cv::Scalar(-1.0), P);
        cv::add(P, cv::Scalar(1.0), P);
        cv::multiply(P, M, P);
        box(P, P);
        cv::add(out, P, out);
    });
}
QO_BLUR_BENCH(BM_PeerGuided);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    using bench::Better;
    // Every side runs on one thread, so processor time compares the work done; on a shared
    // machine it is far less disturbed by other jobs than wall time. Each side's fastest of
    // five repetitions counts.
    auto ratio = [&](const char* a, const char* b) {
        const double ta = r.CpuTime(a), tb = r.CpuTime(b);
        return ta > 0.0 && tb > 0.0 ? ta / tb : 0.0;
    };
    struct Line {
        const char* label;
        const char* a;
        const char* b;
        Better better;
        double target;
    };
    const Line lines[] = {
        {"Gauss_Blur sigma 4, 25 taps: peer / ours", "BM_PeerGaussian/25/4", "BM_GaussBlur",
         Better::Higher, 1.5},
        {"recursive Gaussian: sigma 20 / sigma 2", "BM_RecursiveGaussian/20",
         "BM_RecursiveGaussian/2", Better::Lower, 1.2},
        {"recursive Gaussian sigma 20: peer (121 taps) / ours", "BM_PeerGaussian/121/20",
         "BM_RecursiveGaussian/20", Better::Higher, 3.0},
        {"box Gaussian n = 3: sigma 20 / sigma 2", "BM_BoxGaussian/20", "BM_BoxGaussian/2",
         Better::Lower, 1.2},
        {"box Gaussian sigma 20: peer (121 taps) / ours", "BM_PeerGaussian/121/20",
         "BM_BoxGaussian/20", Better::Higher, 5.0},
        {"box r = 5: peer / ours", "BM_PeerBox/5", "BM_Box/5", Better::Higher, 1.5},
        {"box r = 20: peer / ours", "BM_PeerBox/20", "BM_Box/20", Better::Higher, 1.5},
        {"guided r = 8: peer's 14 steps / ours", "BM_PeerGuided", "BM_Guided", Better::Higher, 1.5},
    };
    std::printf("\nplane %d x %d, one thread each, ratios of processor time\n", kWidth, kHeight);
    for (const Line& l : lines) bench::PrintRatio(l.label, ratio(l.a, l.b), l.better, l.target);
    benchmark::Shutdown();
    return 0;
}
