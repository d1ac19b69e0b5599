// The frequency equalizer's Start selector at its defaults on a 6000 x 4000 16-bit RGB
// document, all threads, against the same five-level luminance pyramid composed from the
// peer library's Gaussian, bilateral filter, linear resize and arithmetic, in the same run.
// Also reports the filter's peak working memory, in float planes of the document's size,
// counted exactly over the aligned blocks it holds at once.
//
// QO_BENCH_SIZE=WxH picks another size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench/common/ratio.h"
#include "bench/plugin/block_accounting.h"
#include "bench/plugin/start_timing.h"
#include "platform/primitives/block_reuse.h"
#include "plugin/frame/frame.h"
#include "plugin/frequency_equalizer/parameters.h"

#ifdef QO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

float Sample(int p, int x, int y) {
    // Smooth ramps, edges and texture, so both smoothings have something to preserve.
    const float ramp = 0.3f + 0.4f * float(x % 1500) / 1500.0f;
    const float edge = ((x / 97 + y / 61) % 2) ? 0.15f : 0.0f;
    const float tex = 0.05f * std::sin(0.9f * x + 1.7f * y + p);
    return std::round((ramp + edge + tex) * 32768.0f);
}

#ifdef QO_HAVE_OPENCV
// The same pyramid as the filter's defaults: band 1 Gaussian (sigma 3, 25 taps), bands 2-5
// bilateral (d 25, range sigma 10/255, space sigma 3), replicated borders, linear resizes.
double PeerSeconds(int w, int h, int runs) {
    std::vector<cv::Mat> planes(3);
    for (int p = 0; p < 3; ++p) {
        planes[p].create(h, w, CV_32F);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) planes[p].at<float>(y, x) = Sample(p, x, y) / 32768.0f;
    }
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = bench::Clock::now();
        cv::Mat y0 = 0.299f * planes[0] + 0.587f * planes[1] + 0.114f * planes[2];
        cv::Mat level = y0.clone(), smooth, half, up;
        std::vector<cv::Mat> details(5);
        for (int n = 0; n < 5; ++n) {
            if (n == 0)
                cv::GaussianBlur(level, smooth, cv::Size(25, 25), 3.0, 3.0, cv::BORDER_REPLICATE);
            else
                cv::bilateralFilter(level, smooth, 25, 10.0 / 255.0, 3.0, cv::BORDER_REPLICATE);
            const cv::Size halfSize((level.cols + 1) / 2, (level.rows + 1) / 2);
            cv::resize(smooth, half, halfSize, 0, 0, cv::INTER_LINEAR);
            cv::resize(half, up, level.size(), 0, 0, cv::INTER_LINEAR);
            cv::subtract(level, up, details[n]);
            level = half;
        }
        for (int n = 4; n >= 0; --n) {
            cv::resize(level, up, details[n].size(), 0, 0, cv::INTER_LINEAR);
            cv::add(up, details[n], level);
        }
        cv::Mat change = level - y0;
        for (int p = 0; p < 3; ++p) planes[p] += change;
        best = std::min(best, std::chrono::duration<double>(bench::Clock::now() - t0).count());
    }
    return best;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    int w = 6000, h = 4000;
    if (const char* s = std::getenv("QO_BENCH_SIZE"))
        if (std::sscanf(s, "%dx%d", &w, &h) != 2 || w < 1 || h < 1) w = 6000, h = 4000;
    host::Host hostRun(host::Document::Make(w, h, 16, 3, false, 0, &Sample));

    const bench::StartTiming t = bench::BestStart(hostRun, &RunPluginMain, 3);
    const double plane = double(w) * h * 4;
    std::printf(
        "equalizer Start, defaults, %dx%d 16-bit, %d threads: %.1f ms (advanceState %.1f ms "
        "excluded)\n",
        w, h, omp_get_max_threads(), t.PluginSeconds() * 1e3, t.advanceSeconds * 1e3);
    {
        // The filter's own share: its three-plane working image plus what the equalizer adds.
        QoImage image(w, h, 3);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.planes[p][size_t(y) * (image.step / 4) + x] = Sample(p, x, y) / 32768.0f;
        FrequencyEqualizerParameters defaults{};
        WriteDefaults(ThisFilter(), reinterpret_cast<char*>(&defaults));
        ZelFrequencyEqualizerGuiParams gui = GuiParams(defaults);
        PS_Database db;
        // Blocks kept idle from the Starts above would serve the equalizer unseen.
        qo_prim::releaseIdleBlocks();
        const long long effect =
            bench::PeakAddedBlockBytes([&] { ZelFrequencyEqualizer(db, gui, image); });
        std::printf("peak memory of the filter, its working image + what the equalizer adds:\n");
        bench::PrintRatio("float planes", 3.0 + double(effect) / plane, bench::Better::Lower, 12.0);
    }
#ifdef QO_HAVE_OPENCV
    const double peer = PeerSeconds(w, h, 2);
    std::printf("peer-library pyramid: %.1f ms\n", peer * 1e3);
    bench::PrintWaiters();
    bench::PrintRatio("speed-up over the peer pyramid", peer / t.PluginSeconds(),
                      bench::Better::Higher, 4.0);
#else
    std::printf("peer library not installed (scripts/bootstrap --bench): no comparison\n");
#endif
    return 0;
}
