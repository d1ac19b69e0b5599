// Times a plug-in's Start selector in process, without the host's own work inside
// advanceState, and measures the memory the selector adds at its peak.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <omp.h>

#include "host/host.h"
#include "image/kernels/row_parallel.h"

namespace bench {

using Clock = std::chrono::steady_clock;

struct StartTiming {
    double startSeconds = 0;    // the whole Start call
    double advanceSeconds = 0;  // of which inside the host's advanceState
    double PluginSeconds() const { return startSeconds - advanceSeconds; }
};

inline PluginEntryProc& Inner() {
    static PluginEntryProc p = nullptr;
    return p;
}
inline AdvanceStateProc& HostAdvance() {
    static AdvanceStateProc p = nullptr;
    return p;
}
inline StartTiming& Timing() {
    static StartTiming t;
    return t;
}

inline OSErr TimedAdvance() {
    const auto t0 = Clock::now();
    const OSErr err = HostAdvance()();
    Timing().advanceSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    return err;
}

inline void TimedEntry(int16 selector, void* block, intptr_t* data, int16* result) {
    if (selector != filterSelectorStart) {
        Inner()(selector, block, data, result);
        return;
    }
    FilterRecord* fr = static_cast<FilterRecord*>(block);
    HostAdvance() = fr->advanceState;
    fr->advanceState = &TimedAdvance;
    const auto t0 = Clock::now();
    Inner()(selector, block, data, result);
    Timing().startSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    fr->advanceState = HostAdvance();
}

// Runs the filter `runs` times on the host and keeps the fastest Start.
inline StartTiming BestStart(host::Host& h, PluginEntryProc entry, int runs) {
    Inner() = entry;
    StartTiming best{1e30, 0};
    for (int i = 0; i < runs; ++i) {
        Timing() = StartTiming{};
        const host::RunResult r = h.Run(&TimedEntry);
        if (r.result != 0) {
            std::fprintf(stderr, "run failed with %d\n", r.result);
            std::exit(1);
        }
        if (Timing().PluginSeconds() < best.PluginSeconds()) best = Timing();
    }
    return best;
}

// Fastest of `runs` parallel copies of `bytes` bytes: the memory-bandwidth floor. Each run
// copies with the runtime's whole team and with the filters' own (one processor fewer), so
// that the floor is the faster of the two whichever waiters the runtime has.
inline double CopyFloorSeconds(size_t bytes, int runs) {
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        for (const int team : {omp_get_max_threads(), qo::MaxTeam()}) {
            const auto t0 = Clock::now();
            const int chunks = team * 4;
#pragma omp parallel for schedule(static) num_threads(team)
            for (int c = 0; c < chunks; ++c) {
                const size_t a = bytes * c / chunks, b = bytes * (c + 1) / chunks;
                std::memcpy(dst.data() + a, src.data() + a, b - a);
            }
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        }
    return best;
}

// Which waiters the OpenMP runtime of this run has: a Start's regions cost more when idle
// threads spin on a busy machine.
inline void PrintWaiters() {
    const char* wait = std::getenv("OMP_WAIT_POLICY");
    std::printf("OpenMP waiters: %s\n", wait ? wait : "the runtime's default (they spin a while)");
}

inline long StatusKiB(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
    return -1;
}

}  // namespace bench
