// The tonal-mask filter's Start selector on a 6000 x 4000 16-bit RGB document, all threads,
// against the memory-bandwidth floor for the bytes its passes move.
//
// Passes per pixel: three 16-bit planes to float (2 B in, 4 B out each), luma (12 in, 4 out),
// mask shape (4 in, 4 out), mask back to 16 bits with the 32768 limit (4 in, 2 out, then
// 2 in, 2 out): 52 bytes. The floor is a parallel copy moving the same bytes (26 read and
// 26 written per pixel). The host's own work inside advanceState is not counted.
//
// On a shared machine run it with OMP_WAIT_POLICY=PASSIVE: threads spinning at the end of
// each of the Start's short parallel regions take the cores the working ones need, and the
// figure then measures the machine's load rather than the filter.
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
    const double floor = bench::CopyFloorSeconds(pixels * 26, 5);
    std::printf(
        "tonal mask Start, %dx%d 16-bit, %d threads: %.1f ms (advanceState %.1f ms excluded)\n", w,
        h, omp_get_max_threads(), t.PluginSeconds() * 1e3, t.advanceSeconds * 1e3);
    std::printf("memory floor (parallel copy of the same 52 B/pixel of traffic): %.1f ms\n",
                floor * 1e3);
    const char* wait = std::getenv("OMP_WAIT_POLICY");
    std::printf("OpenMP waiters: %s\n", wait ? wait : "the runtime's default (they spin a while)");
    bench::PrintRatio("ratio to the floor", t.PluginSeconds() / floor, bench::Better::Lower, 2.0);
    return 0;
}
