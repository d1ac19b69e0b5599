// Timing a measured operation against a reference in the same run: each iteration runs the
// reference and then the operation, so that a change in the machine's load touches both,
// and the counters keep the best time of each and their ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace bench {

template <class Reference, class Measured>
void PairedBest(benchmark::State& state, const Reference& reference, const Measured& measured) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    double bestRef = 1e30, bestRun = 1e30;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        reference();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        measured();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        bestRef = std::min(bestRef, seconds(t0, t1));
        bestRun = std::min(bestRun, seconds(t1, t2));
        state.SetIterationTime(seconds(t1, t2));
    }
    state.counters["reference_ms"] = bestRef * 1e3;
    state.counters["measured_ms"] = bestRun * 1e3;
    state.counters["ratio"] = bestRun / bestRef;
}

}  // namespace bench
