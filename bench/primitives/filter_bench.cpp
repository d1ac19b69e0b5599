// Speed of the Gaussian, box and resize primitives on a 6000 x 4000 float plane, single
// threaded, as ratios against a peer library (when installed) and naive loops run here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/common/paired.h"
#include "bench/common/ratio.h"
#include "platform/primitives/ipp_filter.h"
#include "platform/simd/cpu_path.h"

#if defined(QO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times a Gaussian blur, a box mean and a resize to half size and back on one shared random image,
// then prints ratios of the measured times. The benchmarks run first and feed a reporter, and main
// then looks the figures up by registered name, so the strings in main must match those given to
// Name(). All variants share the same planes, so the output planes hold whatever the last run left
// there. Specs, work buffers and kernels are prepared outside the timed loops.
constexpr int kW = 6000, kH = 4000;
// Each figure is the best of five repetitions, so a busy machine disturbs it less.
void BestOf(benchmark::internal::Benchmark* b) {
    // The lambda receives one value per repetition, so the vector is not empty when min_element is
    // dereferenced.
    b->Repetitions(5)->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The casts to size_t come before the multiplication. 6000 x 4000 gives 24,000,000 floats, 96 MB
// each for src and dst, and half takes 24 MB. The vectors zero their storage, so the output pages
// are already touched before timing starts.
struct Planes {
    std::vector<float> src, dst, half;
    Planes() : src(size_t(kW) * kH), dst(size_t(kW) * kH), half(size_t(kW / 2) * (kH / 2)) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        for (float& v : src) v = d(rng);
    }
};
// Built on first use. Each benchmark calls this ahead of its timed loop, so filling the planes is
// not measured.
Planes& P() {
    static Planes p;
    return p;
}

// Straightforward separable Gaussian with clamped edges: the naive reference.
void NaiveGauss(const float* src, float* dst, int w, int h, const std::vector<float>& g) {
    // Relies on an odd kernel length: 25 taps give r = 12, and g[i + r] runs from g[0] to g[24].
    int r = int(g.size() / 2);
    std::vector<float> tmp(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At x = 0 the clamp maps offsets -12 to 0 onto column 0, so thirteen taps weight the
            // edge sample.
            float a = 0;
            for (int i = -r; i <= r; ++i)
                a += g[i + r] * src[size_t(y) * w + std::min(std::max(x + i, 0), w - 1)];
            tmp[size_t(y) * w + x] = a;
        }
    // The second pass reads only tmp, which must be complete by now because each output pixel
    // needs rows up to r below it.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float a = 0;
            for (int i = -r; i <= r; ++i)
                a += g[i + r] * tmp[size_t(std::min(std::max(y + i, 0), h - 1)) * w + x];
            dst[size_t(y) * w + x] = a;
        }
}

// 25 taps reach 12 pixels to each side, three times sigma. GaussNaive has the centre 12 written
// out and the labels in main repeat both numbers, so they must change together with these.
constexpr int kGaussK = 25;
constexpr float kGaussSigma = 4.0f;

// The switch is set before the spec is sized and initialised, so setup and loop run under the same
// setting. It outlives this function, hence the reset at the end, without which later benchmarks
// would inherit it.
void GaussOurs(benchmark::State& st, bool baseline) {
    qo_simd::forceBaseline(baseline);
    Planes& p = P();
    int specSize = 0, bufSize = 0;
    // The caller owns both blocks: the spec holds the prepared filter and the buffer is scratch
    // space. The pointer s refers into the spec vector, which must therefore outlive the loop and
    // not be resized.
    ippiFilterGaussianGetBufferSize({kW, kH}, kGaussK, ipp32f, 1, &specSize, &bufSize);
    std::vector<Ipp8u> spec(specSize), buf(bufSize);
    auto* s = reinterpret_cast<IppFilterGaussianSpec*>(spec.data());
    ippiFilterGaussianInit({kW, kH}, kGaussK, kGaussSigma, ippBorderRepl, ipp32f, 1, s, buf.data());
    for (auto _ : st) {
        // Row steps are in bytes, 6000 * 4 = 24000. The 0 after the size is the border value,
        // which replicated borders do not use.
        ippiFilterGaussianBorder_32f_C1R(p.src.data(), kW * 4, p.dst.data(), kW * 4, {kW, kH}, 0, s,
                                         buf.data());
        // Makes the compiler assume that memory is read here, so the stores to the output plane
        // cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
    qo_simd::forceBaseline(false);
}
BENCHMARK_CAPTURE(GaussOurs, best, false)
    ->Name("gauss25/ours")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);
BENCHMARK_CAPTURE(GaussOurs, baseline, true)
    ->Name("gauss25/ours_baseline")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);

void GaussNaive(benchmark::State& st) {
    Planes& p = P();
    std::vector<float> g(kGaussK);
    // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value. Before
    // the division the centre weighs 1 and the outermost taps exp(-144 / 32), about 0.011.
    double sum = 0;
    for (int i = 0; i < kGaussK; ++i)
        sum += std::exp(-double(i - 12) * (i - 12) / (2.0 * kGaussSigma * kGaussSigma));
    for (int i = 0; i < kGaussK; ++i)
        g[i] =
            float(std::exp(-double(i - 12) * (i - 12) / (2.0 * kGaussSigma * kGaussSigma)) / sum);
    for (auto _ : st) {
        NaiveGauss(p.src.data(), p.dst.data(), kW, kH, g);
        benchmark::ClobberMemory();
    }
}
// The iteration count is fixed because the loop is slow: two passes of 25 taps over 24 million
// pixels make 1.2 billion multiply-adds per iteration.
BENCHMARK(GaussNaive)->Name("gauss25/naive")->Unit(benchmark::kMillisecond)->Iterations(2);

#if defined(QO_HAVE_OPENCV)
void GaussPeer(benchmark::State& st) {
    // Holds the peer to one thread, to match the single-threaded comparison that main prints.
    cv::setNumThreads(1);
    Planes& p = P();
    // These headers wrap the shared planes without copying, rows before columns. As dst already
    // has the size and type of the result, the blur writes into the plane instead of allocating.
    cv::Mat src(kH, kW, CV_32F, p.src.data()), dst(kH, kW, CV_32F, p.dst.data());
    for (auto _ : st) {
        cv::GaussianBlur(src, dst, cv::Size(kGaussK, kGaussK), kGaussSigma, kGaussSigma,
                         cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(GaussPeer)->Name("gauss25/peer")->Unit(benchmark::kMillisecond)->Apply(BestOf);
#endif

// Box mean with a (2r + 1) square window and replicated edges, and its work buffer.
std::vector<Ipp8u> BoxBuffer(int r) {
    // The window side is 2r + 1, so r = 5 asks for 11 x 11 and r = 20 for 41 x 41. The size is
    // queried for one radius, and the buffer belongs with BoxOnce calls of that radius.
    int size = 0;
    ippiFilterBoxBorderGetBufferSize({kW, kH}, {2 * r + 1, 2 * r + 1}, ipp32f, 1, &size);
    return std::vector<Ipp8u>(size_t(size));
}
// Kept apart from the timing loop so that BoxOurs and BoxPaired measure the same call. The null
// argument is the border value, not needed with replicated edges.
void BoxOnce(Planes& p, int r, std::vector<Ipp8u>& buf) {
    ippiFilterBoxBorder_32f_C1R(p.src.data(), kW * 4, p.dst.data(), kW * 4, {kW, kH},
                                {2 * r + 1, 2 * r + 1}, ippBorderRepl, nullptr, buf.data());
}
void BoxOurs(benchmark::State& st, int r) {
    Planes& p = P();
    std::vector<Ipp8u> buf = BoxBuffer(r);
    for (auto _ : st) {
        BoxOnce(p, r, buf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BoxOurs, r5, 5)
    ->Name("box_r5/ours")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);
BENCHMARK_CAPTURE(BoxOurs, r20, 20)
    ->Name("box_r20/ours")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);

// Naive reference: separable direct window sums, cost growing with r.
void BoxNaive(benchmark::State& st, int r) {
    Planes& p = P();
    std::vector<float> tmp(size_t(kW) * kH);
    // Applied once in each pass, so the two passes together divide by the window area: for r = 20,
    // 1/41 twice is 1/1681.
    const float inv = 1.0f / float(2 * r + 1);
    for (auto _ : st) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                float a = 0;
                for (int i = -r; i <= r; ++i)
                    a += p.src[size_t(y) * kW + std::min(std::max(x + i, 0), kW - 1)];
                tmp[size_t(y) * kW + x] = a * inv;
            }
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                float a = 0;
                for (int i = -r; i <= r; ++i)
                    a += tmp[size_t(std::min(std::max(y + i, 0), kH - 1)) * kW + x];
                p.dst[size_t(y) * kW + x] = a * inv;
            }
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BoxNaive, r20, 20)
    ->Name("box_r20/naive")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Linear resize to half size and back.
struct ResizePair {
    // Raw bytes for the opaque specs, cast where they are used. Each direction needs its own pair,
    // since a spec is initialised for one source and destination size.
    std::vector<Ipp8u> downSpec, downBuf, upSpec, upBuf;
    ResizePair() {
        Make({kW, kH}, {kW / 2, kH / 2}, downSpec, downBuf);
        Make({kW / 2, kH / 2}, {kW, kH}, upSpec, upBuf);
    }
    // The order matters: the spec size is queried, the storage made, the spec initialised, and
    // only then the buffer size asked for, because that query reads the initialised spec.
    static void Make(IppiSize s, IppiSize d, std::vector<Ipp8u>& spec, std::vector<Ipp8u>& buf) {
        int specSize = 0, initSize = 0, bufSize = 0;
        ippiResizeGetSize_32f(s, d, ippLinear, 0, &specSize, &initSize);
        spec.resize(specSize);
        ippiResizeLinearInit_32f(s, d, reinterpret_cast<IppiResizeSpec_32f*>(spec.data()));
        ippiResizeGetBufferSize_8u(reinterpret_cast<IppiResizeSpec_32f*>(spec.data()), d, 1,
                                   &bufSize);
        buf.resize(bufSize);
    }
};

void ResizeOurs(benchmark::State& st, bool baseline) {
    qo_simd::forceBaseline(baseline);
    Planes& p = P();
    // Built after the switch is set, so the specs are initialised under the same setting as the
    // timed calls.
    ResizePair rp;
    for (auto _ : st) {
        // Offset {0, 0} with the full destination size processes the image as one tile. A row of
        // the half plane is 3000 * 4 = 12000 bytes.
        ippiResizeLinear_32f_C1R(p.src.data(), kW * 4, p.half.data(), kW / 2 * 4, {0, 0},
                                 {kW / 2, kH / 2}, ippBorderRepl, nullptr,
                                 reinterpret_cast<IppiResizeSpec_32f*>(rp.downSpec.data()),
                                 rp.downBuf.data());
        // Enlarges what the call above has just written, so one iteration times both directions
        // together.
        ippiResizeLinear_32f_C1R(
            p.half.data(), kW / 2 * 4, p.dst.data(), kW * 4, {0, 0}, {kW, kH}, ippBorderRepl,
            nullptr, reinterpret_cast<IppiResizeSpec_32f*>(rp.upSpec.data()), rp.upBuf.data());
        benchmark::ClobberMemory();
    }
    qo_simd::forceBaseline(false);
}
BENCHMARK_CAPTURE(ResizeOurs, best, false)
    ->Name("resize_half_back/ours")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);
BENCHMARK_CAPTURE(ResizeOurs, baseline, true)
    ->Name("resize_half_back/ours_baseline")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);

// Naive reference: the bilinear formula per pixel with clamped neighbours.
void NaiveResize(const float* src, int sw, int sh, float* dst, int dw, int dh) {
    for (int y = 0; y < dh; ++y) {
        // Maps pixel centres. Halving, y = 0 gives 0.5 * 2 - 0.5 = 0.5, an even mix of rows 0 and
        // 1. Doubling, y = 0 gives 0.5 * 0.5 - 0.5 = -0.25, above the first row.
        float ys = (y + 0.5f) * sh / dh - 0.5f;
        // A plain cast would truncate -0.25 to 0 and make fy negative. With floor, y0 is -1 and fy
        // is 0.75.
        int y0 = int(std::floor(ys));
        float fy = ys - y0;
        // The second row is clamped from y0 + 1, not from ya + 1: for y0 = -1 both become row 0,
        // and the edge is replicated instead of blending in row 1.
        int ya = std::min(std::max(y0, 0), sh - 1), yb = std::min(std::max(y0 + 1, 0), sh - 1);
        for (int x = 0; x < dw; ++x) {
            float xs = (x + 0.5f) * sw / dw - 0.5f;
            int x0 = int(std::floor(xs));
            float fx = xs - x0;
            int xa = std::min(std::max(x0, 0), sw - 1), xb = std::min(std::max(x0 + 1, 0), sw - 1);
            float top = src[size_t(ya) * sw + xa] * (1 - fx) + src[size_t(ya) * sw + xb] * fx;
            float bot = src[size_t(yb) * sw + xa] * (1 - fx) + src[size_t(yb) * sw + xb] * fx;
            dst[size_t(y) * dw + x] = top * (1 - fy) + bot * fy;
        }
    }
}
void ResizeNaive(benchmark::State& st) {
    Planes& p = P();
    for (auto _ : st) {
        NaiveResize(p.src.data(), kW, kH, p.half.data(), kW / 2, kH / 2);
        NaiveResize(p.half.data(), kW / 2, kH / 2, p.dst.data(), kW, kH);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ResizeNaive)
    ->Name("resize_half_back/naive")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#if defined(QO_HAVE_OPENCV)
void BoxPeerOnce(Planes& p, int r) {
    // Only the headers are made on each call; the samples stay in the shared planes. Point(-1, -1)
    // centres the window, and true divides by its area, which gives a mean as in BoxOnce.
    cv::Mat src(kH, kW, CV_32F, p.src.data()), dst(kH, kW, CV_32F, p.dst.data());
    cv::boxFilter(src, dst, CV_32F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REPLICATE);
}
void BoxPeer(benchmark::State& st, int r) {
    cv::setNumThreads(1);
    Planes& p = P();
    for (auto _ : st) {
        BoxPeerOnce(p, r);
        benchmark::ClobberMemory();
    }
}
// The peer and ours in turn in every iteration, so that a busy spell of the machine slows
// both: the target is judged on this ratio of best times.
void BoxPaired(benchmark::State& st, int r) {
    cv::setNumThreads(1);
    Planes& p = P();
    std::vector<Ipp8u> buf = BoxBuffer(r);
    // The peer goes first and ours second. The order matters to main, which reads the resulting
    // figure as our time over the peer's and inverts it.
    bench::PairedBest(
        st, [&] { BoxPeerOnce(p, r); }, [&] { BoxOnce(p, r, buf); });
}
// One iteration contains both calls, so the library's own clock would report their sum; with
// manual time the benchmark supplies the figure.
BENCHMARK_CAPTURE(BoxPaired, r5, 5)
    ->Name("box_r5/paired")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(BoxPaired, r20, 20)
    ->Name("box_r20/paired")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(BoxPeer, r5, 5)
    ->Name("box_r5/peer")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);
BENCHMARK_CAPTURE(BoxPeer, r20, 20)
    ->Name("box_r20/peer")
    ->Unit(benchmark::kMillisecond)
    ->Apply(BestOf);

void ResizePeer(benchmark::State& st) {
    cv::setNumThreads(1);
    Planes& p = P();
    cv::Mat src(kH, kW, CV_32F, p.src.data()), half(kH / 2, kW / 2, CV_32F, p.half.data()),
        dst(kH, kW, CV_32F, p.dst.data());
    for (auto _ : st) {
        // The zero scale factors make the library derive them from the two sizes, 0.5 here and 2
        // in the next call.
        cv::resize(src, half, half.size(), 0, 0, cv::INTER_LINEAR);
        cv::resize(half, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(ResizePeer)->Name("resize_half_back/peer")->Unit(benchmark::kMillisecond)->Apply(BestOf);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Has to be the reporter given to the run, since the ratios below are read back from it.
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nspeed-ups over the peer library, one thread (its time / ours):\n");
    bench::PrintRatio("Gaussian 25 taps, sigma 4 (GaussianBlur)",
                      rep.TimeRatio("gauss25/peer", "gauss25/ours"), bench::Better::Higher, 1.8);
    // The box figures from the paired runs (peer and ours alternating).
    const auto speedUp = [&](const char* name) {
        // The paired figure is our time over the peer's, while the heading promises the reverse:
        // 0.5 becomes a speed-up of 2. A figure that is not positive yields 0 instead of a
        // division by zero.
        const double r = rep.Counter(name);
        return r > 0.0 ? 1.0 / r : 0.0;
    };
    bench::PrintRatio("Box r = 5 (boxFilter)", speedUp("box_r5/paired"), bench::Better::Higher,
                      1.5);
    bench::PrintRatio("Box r = 20 (boxFilter)", speedUp("box_r20/paired"), bench::Better::Higher,
                      1.5);
    std::printf("other figures (time / time; below 1 means the first is faster):\n");
    // From here on our time is the numerator, so smaller is better, the reverse of the speed-ups
    // above.
    bench::PrintRatio("Gaussian 25 taps vs naive loop",
                      rep.TimeRatio("gauss25/ours", "gauss25/naive"));
    bench::PrintRatio("Gaussian widest path vs baseline",
                      rep.TimeRatio("gauss25/ours", "gauss25/ours_baseline"));
    // Compares our filter with itself to show how cost grows with the radius. Direct sums would
    // grow with the window side, 41 / 11 or about 3.7 times.
    bench::PrintRatio("Box r = 20 vs r = 5", rep.TimeRatio("box_r20/ours", "box_r5/ours"),
                      bench::Better::Lower, 1.3);
    bench::PrintRatio("Box r = 20 vs naive loop", rep.TimeRatio("box_r20/ours", "box_r20/naive"));
    bench::PrintRatio("Resize half and back vs peer resize",
                      rep.TimeRatio("resize_half_back/ours", "resize_half_back/peer"));
    bench::PrintRatio("Resize half and back vs naive loop",
                      rep.TimeRatio("resize_half_back/ours", "resize_half_back/naive"));
    benchmark::Shutdown();
    return 0;
}
