// What every benchmark program here reports: ratios measured in the same run, each printed
// with its target and whether the target is met.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

enum class Better { Lower, Higher };

// One line of the summary: "label  ratio  (target <= 1.50: met)". A ratio of 0 or below
// means a side was not measured (filtered out, or the peer library is missing) and prints
// nothing.
inline void PrintRatio(const char* label, double ratio, Better better, double target) {
    if (!(ratio > 0.0)) return;
    const bool met = better == Better::Lower ? ratio <= target : ratio >= target;
    std::printf("  %-48s %6.2f  (target %s %.2f: %s)\n", label, ratio,
                better == Better::Lower ? "<=" : ">=", target, met ? "met" : "NOT met");
}

// A ratio shown for context, with no target of its own.
inline void PrintRatio(const char* label, double ratio) {
    if (ratio > 0.0) std::printf("  %-48s %6.2f\n", label, ratio);
}

// The console output as usual, and for each benchmark its fastest run: the least disturbed
// measurement on a shared machine. A benchmark is named by its function name, followed by
// "/" and its arguments when it has any ("BM_Bilateral/1"). Repetitions count one by one,
// and of the aggregates only a "min" statistic, so that the best is taken whichever of the
// two a benchmark reports.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min") continue;
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
            Best& b = best_[name];
            const double real = r.GetAdjustedRealTime();
            if (b.real == 0.0 || real < b.real) {
                b.real = real;
                b.counters.clear();
                for (const auto& c : r.counters) b.counters[c.first] = c.second.value;
            }
            const double cpu = r.GetAdjustedCPUTime();
            if (b.cpu == 0.0 || cpu < b.cpu) b.cpu = cpu;
        }
    }

    // Fastest wall time per iteration, in the benchmark's unit; 0 when it did not run.
    double Time(const std::string& name) const { return Find(name).real; }
    // Fastest processor time per iteration; 0 when it did not run.
    double CpuTime(const std::string& name) const { return Find(name).cpu; }
    // A user counter of the fastest run; 0 when it did not run or has no such counter.
    double Counter(const std::string& name, const std::string& counter = "ratio") const {
        const Best& b = Find(name);
        const auto it = b.counters.find(counter);
        return it == b.counters.end() ? 0.0 : it->second;
    }
    // Time(a) / Time(b); 0 when either did not run.
    double TimeRatio(const std::string& a, const std::string& b) const {
        const double ta = Time(a), tb = Time(b);
        return ta > 0.0 && tb > 0.0 ? ta / tb : 0.0;
    }

private:
    struct Best {
        double real = 0.0, cpu = 0.0;
        std::map<std::string, double> counters;
    };
    const Best& Find(const std::string& name) const {
        static const Best none;
        const auto it = best_.find(name);
        return it == best_.end() ? none : it->second;
    }
    std::map<std::string, Best> best_;
};

}  // namespace bench
