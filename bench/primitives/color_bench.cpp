// Speed of the RGB <-> Lab primitives on a 6000 x 4000 image, one thread, against the peer
// library's linear-RGB Lab conversion in the same run. The image library keeps its planes
// apart, so the figure that counts is the planar path: planes packed, converted, unpacked,
// on both sides.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/common/ratio.h"
#include "platform/primitives/ipp.h"
#include "platform/simd/cpu_path.h"

#if defined(QO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Times RGB to Lab and back on separate float planes, each iteration packing them, converting in
// place and unpacking. All runs share one Images object: its RGB and Lab planes are inputs that
// stay unchanged after construction, while packed and out are scratch that each run overwrites.
// The names given at registration are the keys main uses to form its ratios, so the two must
// change together.
constexpr int kW = 6000, kH = 4000;
// The size is in pixels, whereas the steps passed beside it are in bytes: kW * 4 = 24000 for a
// plane row, kW * 12 = 72000 for a packed one.
constexpr IppiSize kRoi{kW, kH};
constexpr double kTarget = 2.0;  // at least twice the peer's speed

void BestOf(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->Repetitions(5); }

struct Images {
    std::vector<float> plane[3], packed, out;
    Images() : packed(size_t(3) * kW * kH), out(size_t(3) * kW * kH) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        for (auto& p : plane) {
            p.resize(size_t(kW) * kH);
            for (float& v : p) v = d(rng);
        }
        // Lab values of the same colours, for the way back.
        const float* src[3] = {plane[0].data(), plane[1].data(), plane[2].data()};
        // Packed serves as a temporary here: it receives the RGB pixels, is turned into Lab in
        // place and is then split into labPlanes.
        ippiCopy_32f_P3C3R(src, kW * 4, packed.data(), kW * 12, kRoi);
        ippiRGBToLab_32f_C3R(packed.data(), kW * 12, packed.data(), kW * 12, kRoi);
        float* lab[3];
        for (int c = 0; c < 3; ++c) {
            labPlanes[c].resize(size_t(kW) * kH);
            lab[c] = labPlanes[c].data();
        }
        ippiCopy_32f_C3P3R(packed.data(), kW * 12, lab, kW * 4, kRoi);
    }
    // Declared after the constructor but already constructed when its body runs, so the resize
    // there is valid.
    std::vector<float> labPlanes[3];
};
Images& I() {
    static Images i;
    return i;
}

// Planes in, planes out: pack, convert in place, unpack.
void Ours(benchmark::State& st, bool toLab, bool baseline) {
    qo_simd::forceBaseline(baseline);
    Images& im = I();
    const float* src[3];
    float* dst[3];
    for (int c = 0; c < 3; ++c) {
        src[c] = toLab ? im.plane[c].data() : im.labPlanes[c].data();
        // The three output planes lie back to back in out: plane 2 starts at float 48,000,000. The
        // size_t cast comes first, so the offset is computed in that type.
        dst[c] = im.out.data() + size_t(c) * kW * kH;
    }
    for (auto _ : st) {
        // Packing must be repeated in every iteration, because the conversion overwrites packed.
        // Otherwise the second iteration would convert values that are already converted.
        ippiCopy_32f_P3C3R(src, kW * 4, im.packed.data(), kW * 12, kRoi);
        if (toLab)
            ippiRGBToLab_32f_C3R(im.packed.data(), kW * 12, im.packed.data(), kW * 12, kRoi);
        else
            ippiLabToRGB_32f_C3R(im.packed.data(), kW * 12, im.packed.data(), kW * 12, kRoi);
        ippiCopy_32f_C3P3R(im.packed.data(), kW * 12, dst, kW * 4, kRoi);
        // Makes the compiler treat the written planes as observed, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    // Clears the switch, so that a baseline run does not leave later code on the slower path.
    qo_simd::forceBaseline(false);
}
// The two flags are toLab and baseline. Each direction is registered once per code path, with the
// same work otherwise.
BENCHMARK_CAPTURE(Ours, to_lab, true, false)->Name("rgb_to_lab/ours")->Apply(BestOf);
BENCHMARK_CAPTURE(Ours, to_lab_base, true, true)->Name("rgb_to_lab/ours_baseline")->Apply(BestOf);
BENCHMARK_CAPTURE(Ours, to_rgb, false, false)->Name("lab_to_rgb/ours")->Apply(BestOf);
BENCHMARK_CAPTURE(Ours, to_rgb_base, false, true)->Name("lab_to_rgb/ours_baseline")->Apply(BestOf);

#if defined(QO_HAVE_OPENCV)
void Peer(benchmark::State& st, bool toLab) {
    // Holds the peer to the single thread that the printed report states.
    cv::setNumThreads(1);
    Images& im = I();
    std::vector<cv::Mat> in(3), out(3);
    for (int c = 0; c < 3; ++c) {
        // These headers wrap the shared buffers without copying. Since size and type already
        // match, split writes into im.out instead of allocating new planes.
        in[c] = cv::Mat(kH, kW, CV_32F, toLab ? im.plane[c].data() : im.labPlanes[c].data());
        out[c] = cv::Mat(kH, kW, CV_32F, im.out.data() + size_t(c) * kW * kH);
    }
    cv::Mat packed(kH, kW, CV_32FC3, im.packed.data());
    // The LRGB codes take RGB as linear. The plain RGB codes would add an sRGB gamma step and so
    // time different work.
    const int code = toLab ? cv::COLOR_LRGB2Lab : cv::COLOR_Lab2LRGB;
    for (auto _ : st) {
        cv::merge(in, packed);
        cv::cvtColor(packed, packed, code);
        cv::split(packed, out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(Peer, to_lab, true)->Name("rgb_to_lab/peer")->Apply(BestOf);
BENCHMARK_CAPTURE(Peer, to_rgb, false)->Name("lab_to_rgb/peer")->Apply(BestOf);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nOne thread, %d x %d, planes packed, converted and unpacked:\n", kW, kH);
    std::printf("speed-up over the peer (its time / ours)\n");
    // The peer's time is the numerator: 800 ms against 400 ms gives 2.0, which just reaches
    // kTarget.
    bench::PrintRatio("RGB to Lab", rep.TimeRatio("rgb_to_lab/peer", "rgb_to_lab/ours"),
                      bench::Better::Higher, kTarget);
    bench::PrintRatio("Lab to RGB", rep.TimeRatio("lab_to_rgb/peer", "lab_to_rgb/ours"),
                      bench::Better::Higher, kTarget);
    std::printf("AVX2 path over the baseline (baseline time / AVX2 time)\n");
    // These two ratios compare our own code paths and are given no target, unlike the peer ratios
    // above.
    bench::PrintRatio("RGB to Lab", rep.TimeRatio("rgb_to_lab/ours_baseline", "rgb_to_lab/ours"));
    bench::PrintRatio("Lab to RGB", rep.TimeRatio("lab_to_rgb/ours_baseline", "lab_to_rgb/ours"));
    benchmark::Shutdown();
    return 0;
}
