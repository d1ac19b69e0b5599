// Vec4f exp and pow against a per-lane std::exp / std::pow loop over the same data, as ratios.
#include "platform/simd/vec4f.h"

#include "bench/common/ratio.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// 4096 values in and out stay in the first-level cache, so the figures compare arithmetic.
// The vector loops take two independent vectors per step, as the kernels' main loops do, so
// that the out-of-order core can overlap their dependency chains as it does for the per-lane
// loop's independent calls.
constexpr int kCount = 4096;

struct Data {
    std::vector<float> x, base, exponent, out, base_with_zeros;
    Data() : x(kCount), base(kCount), exponent(kCount), out(kCount), base_with_zeros(kCount) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> ux(-87.0f, 88.0f), ub(0.09f, 1.1f), ue(0.3f, 3.0f);
        for (int i = 0; i < kCount; ++i) {
            x[i] = ux(rng);
            base[i] = ub(rng);
            exponent[i] = ue(rng);
        }
        // A zero in one lane of every vector sends each vector through pow's general path.
        base_with_zeros = base;
        for (int i = 0; i < kCount; i += 4) base_with_zeros[i + 1] = 0.0f;
    }
};

Data& data() {
    static Data d;
    return d;
}

void BM_ExpVec4f(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int i = 0; i < kCount; i += 8) {
            exp(Vec4f::load(&d.x[i])).store(&d.out[i]);
            exp(Vec4f::load(&d.x[i + 4])).store(&d.out[i + 4]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_ExpPerLane(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) d.out[i] = std::exp(d.x[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PowVec4f(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int i = 0; i < kCount; i += 8) {
            pow(Vec4f::load(&d.base[i]), Vec4f::load(&d.exponent[i])).store(&d.out[i]);
            pow(Vec4f::load(&d.base[i + 4]), Vec4f::load(&d.exponent[i + 4])).store(&d.out[i + 4]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PowPerLane(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) d.out[i] = std::pow(d.base[i], d.exponent[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PowVec4fGeneralPath(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int i = 0; i < kCount; i += 8) {
            pow(Vec4f::load(&d.base_with_zeros[i]), Vec4f::load(&d.exponent[i])).store(&d.out[i]);
            pow(Vec4f::load(&d.base_with_zeros[i + 4]), Vec4f::load(&d.exponent[i + 4]))
                .store(&d.out[i + 4]);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_PowPerLaneWithZeros(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) d.out[i] = std::pow(d.base_with_zeros[i], d.exponent[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(BM_ExpVec4f);
BENCHMARK(BM_ExpPerLane);
BENCHMARK(BM_PowVec4f);
BENCHMARK(BM_PowPerLane);
BENCHMARK(BM_PowVec4fGeneralPath);
BENCHMARK(BM_PowPerLaneWithZeros);

// Reference time over vector time, in processor time; 0 when either was not run.
double Speedup(const bench::RatioReporter& r, const char* reference, const char* vector) {
    const double ref = r.CpuTime(reference), vec = r.CpuTime(vector);
    return ref > 0.0 && vec > 0.0 ? ref / vec : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    // Many short repetitions in random order, so that the fastest of each pair is measured
    // under the same load of a shared machine; flags given on the command line come later and
    // take precedence.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=15";
    char min_time[] = "--benchmark_min_time=0.05";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, {repetitions, min_time, interleave});
    int n = static_cast<int>(args.size());
    argv = args.data();
    argc = n;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nper-lane std:: time / Vec4f time (same data, one thread, fastest repetition):\n");
    const struct {
        const char* label;
        double ratio;
    } rows[] = {
        {"exp", Speedup(reporter, "BM_ExpPerLane", "BM_ExpVec4f")},
        {"pow", Speedup(reporter, "BM_PowPerLane", "BM_PowVec4f")},
        {"pow, a zero base in every vector (general path)",
         Speedup(reporter, "BM_PowPerLaneWithZeros", "BM_PowVec4fGeneralPath")},
    };
    for (const auto& row : rows) bench::PrintRatio(row.label, row.ratio);
    benchmark::Shutdown();
    return 0;
}
