// The tonal-mask filter's Start selector on a 6000 x 4000 16-bit RGB document, all threads,
// against the memory-bandwidth floor for the bytes its passes move.
//
// Passes per pixel: three 16-bit planes to float (2 B in, 4 B out each), then one pass from
// the three float planes to the 16-bit mask (12 B in, 2 B out): 32 bytes. The floor is a
// parallel copy moving the same bytes (16 read and 16 written per pixel). The host's own
// work inside advanceState is not counted.
//
// Run it with the runtime's default waiters and with OMP_WAIT_POLICY=PASSIVE: on a shared
// machine, threads spinning at the end of a parallel region keep cores a starved team
// member needs, and each region then tends to last a whole scheduler tick or more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/common/ratio.h"
#include "bench/plugin/start_timing.h"
#include "plugin/frame/frame.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const int w = 6000, h = 4000;
    host::Document doc = host::Document::Make(w, h, 16, 3, true, 1, [](int p, int x, int y) {
        return float((x * 13 + y * 7 + p * 1000) % 32769);
    });
    host::Host hostRun(std::move(doc));
    hostRun.SetDescriptor(
        host::Descriptor().PutFloat(FourCC("SHAD"), 150.0).PutFloat(FourCC("HIGH"), 50.0));
    const bench::StartTiming t = bench::BestStart(hostRun, &RunPluginMain, 5);
    const size_t pixels = size_t(w) * h;
    const double floor = bench::CopyFloorSeconds(pixels * 16, 5);
    std::printf(
        "tonal mask Start, %dx%d 16-bit, %d threads: %.1f ms (advanceState %.1f ms excluded)\n", w,
        h, omp_get_max_threads(), t.PluginSeconds() * 1e3, t.advanceSeconds * 1e3);
    std::printf("memory floor (parallel copy of the same 32 B/pixel of traffic): %.1f ms\n",
                floor * 1e3);
    bench::PrintWaiters();
    bench::PrintRatio("ratio to the floor", t.PluginSeconds() / floor, bench::Better::Lower, 2.0);
    return 0;
}
