// The tonal-mask filter's Start selector on a 6000 x 4000 32-bit RGB document, all threads,
// against the memory-bandwidth floor for the bytes its passes move; and the conversion of
// one float plane from the host's rows, which also finds any sample that is not a finite
// number, against a parallel copy of the same bytes.
//
// Passes per pixel: three float planes in (4 B read, 4 B written each), then one pass from
// the three planes to the float mask (12 B in, 4 B out): 40 bytes. The host's own work
// inside advanceState is not counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/common/ratio.h"
#include "bench/plugin/start_timing.h"
#include "plugin/frame/frame.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int w = 6000, h = 4000;
    const size_t pixels = size_t(w) * h;
    host::Document doc = host::Document::Make(w, h, 32, 3, true, 1, [](int p, int x, int y) {
        return float((x * 13 + y * 7 + p * 1000) % 32769) / 32768.0f;
    });
    host::Host hostRun(std::move(doc));
    hostRun.SetDescriptor(
        host::Descriptor().PutFloat(FourCC("SHAD"), 150.0).PutFloat(FourCC("HIGH"), 50.0));
    const bench::StartTiming t = bench::BestStart(hostRun, &RunPluginMain, 5);
    const double floor = bench::CopyFloorSeconds(pixels * 20, 5);
    std::printf(
        "tonal mask Start, %dx%d 32-bit, %d threads: %.1f ms (advanceState %.1f ms excluded)\n", w,
        h, omp_get_max_threads(), t.PluginSeconds() * 1e3, t.advanceSeconds * 1e3);
    std::printf("memory floor (parallel copy of the same 40 B/pixel of traffic): %.1f ms\n",
                floor * 1e3);
    bench::PrintRatio("Start / floor", t.PluginSeconds() / floor, bench::Better::Lower, 2.0);

    // One plane from host rows into a float image.
    std::vector<float> rows(pixels, 0.25f);
    QoImage plane(w, h, 1);
    PS_Database db;
    db.inData = rows.data();
    db.inRowBytes = w * 4;
    db.planes = 1;
    db.depth = 2;
    db.width = w;
    db.height = h;
    double convert = 1e30;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = bench::Clock::now();
        if (!ConvertFromPs(plane.Plane(0), db)) return 1;
        convert =
            std::min(convert, std::chrono::duration<double>(bench::Clock::now() - t0).count());
    }
    const double copy = bench::CopyFloorSeconds(pixels * 4, 9);
    std::printf("float plane from host rows, with the finiteness check: %.2f ms; copy %.2f ms\n",
                convert * 1e3, copy * 1e3);
    bench::PrintRatio("checked conversion / parallel copy", convert / copy, bench::Better::Lower,
                      1.25);
    return 0;
}
