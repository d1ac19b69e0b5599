// Dilation and erosion by a square of ones on one thread, against the peer library's dilate and
// erode with a rectangular element over the same plane, paired in each iteration; and the cost
// of side 41 against side 11, which a window filter independent of the side keeps close to 1.
// 6000 x 4000, one plane.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/common/paired.h"
#include "bench/common/ratio.h"
#include "bench/image/bench_planes.h"
#include "image/image.h"

#ifdef QO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = bench::kPlaneWidth;
constexpr int kHeight = bench::kPlaneHeight;
using Planes = bench::SourceAndDestination;
Planes& Shared() { return bench::SharedPlanes(); }

void Ours(Planes& p, int side, bool dilate) {
    std::vector<unsigned char> ones(size_t(side) * side, 1);
    if (dilate)
        p.dst.Dilate(p.src, ones.data(), side * side, true);
    else
        p.dst.Erode(p.src, ones.data(), side * side, true);
}

#ifdef QO_HAVE_OPENCV
void Peer(Planes& p, int side, bool dilate) {
    const cv::Mat src(kHeight, kWidth, CV_32F, p.src.planes[0], p.src.step);
    cv::Mat dst(kHeight, kWidth, CV_32F, p.dst.planes[0], p.dst.step);
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side));
    if (dilate)
        cv::dilate(src, dst, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    else
        cv::erode(src, dst, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
}

// Reference: the peer; measured: ours. Arguments: side, 1 for dilate or 0 for erode.
void BM_AgainstPeer(benchmark::State& state) {
    cv::setNumThreads(1);
    Planes& p = Shared();
    const int side = int(state.range(0));
    const bool dilate = state.range(1) != 0;
    bench::PairedBest(
        state, [&] { Peer(p, side, dilate); }, [&] { Ours(p, side, dilate); });
}
BENCHMARK(BM_AgainstPeer)
    ->Args({11, 1})
    ->Args({11, 0})
    ->Args({41, 1})
    ->Args({41, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
#endif

// Reference: side 11; measured: side 41, both ours.
void BM_Side41Against11(benchmark::State& state) {
    Planes& p = Shared();
    const bool dilate = state.range(0) != 0;
    bench::PairedBest(
        state, [&] { Ours(p, 11, dilate); }, [&] { Ours(p, 41, dilate); });
}
BENCHMARK(BM_Side41Against11)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nplane %d x %d, one thread, square of ones, replicated edges\n", kWidth, kHeight);
    const struct {
        const char* name;
        const char* label;
    } peer[] = {
        {"BM_AgainstPeer/11/1", "peer time / ours, dilate side 11"},
        {"BM_AgainstPeer/11/0", "peer time / ours, erode side 11"},
        {"BM_AgainstPeer/41/1", "peer time / ours, dilate side 41"},
        {"BM_AgainstPeer/41/0", "peer time / ours, erode side 41"},
    };
    for (const auto& row : peer) {
        const double r = reporter.Counter(row.name);
        bench::PrintRatio(row.label, r > 0.0 ? 1.0 / r : 0.0, bench::Better::Higher, 1.5);
    }
    bench::PrintRatio("side 41 time / side 11 time, dilate",
                      reporter.Counter("BM_Side41Against11/1"), bench::Better::Lower, 1.3);
    bench::PrintRatio("side 41 time / side 11 time, erode",
                      reporter.Counter("BM_Side41Against11/0"), bench::Better::Lower, 1.3);
    benchmark::Shutdown();
    return 0;
}
