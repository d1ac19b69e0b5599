// Deep copy and element-wise operators of the image core against plain loops that move the
// same bytes, reported as ratios measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "image/core/qoimage.h"

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 2000;
constexpr int kPlanes = 3;

struct Images {
    QoImage a{kWidth, kHeight, kPlanes};
    QoImage b{kWidth, kHeight, kPlanes};
    QoImage c{kWidth, kHeight, kPlanes};
    Images() {
        for (QoImage* image : {&a, &b, &c})
            for (int p = 0; p < kPlanes; ++p)
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) *image->At(p, x, y) = 0.5f + 0.001f * float((x + y + p) % 97);
    }
};

Images& Shared() {
    static Images images;
    return images;
}

void SetBytes(benchmark::State& state, int streams) {
    state.SetBytesProcessed(int64_t(state.iterations()) * kPlanes * kHeight * kWidth * 4 * streams);
}

// Reference: one source row read and one destination row written, plain loop.
void BM_FloorCopy(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        for (int p = 0; p < kPlanes; ++p)
            for (int y = 0; y < kHeight; ++y) {
                const float* s = im.a.At(p, 0, y);
                float* d = im.c.At(p, 0, y);
                for (int x = 0; x < kWidth; ++x) d[x] = s[x];
            }
        benchmark::ClobberMemory();
    }
    SetBytes(state, 2);
}

// Reference for two-source operations: two rows read, one written.
void BM_FloorTwoSources(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        for (int p = 0; p < kPlanes; ++p)
            for (int y = 0; y < kHeight; ++y) {
                const float* s1 = im.a.At(p, 0, y);
                const float* s2 = im.b.At(p, 0, y);
                float* d = im.c.At(p, 0, y);
                for (int x = 0; x < kWidth; ++x) d[x] = s1[x] + s2[x];
            }
        benchmark::ClobberMemory();
    }
    SetBytes(state, 3);
}

void BM_DeepCopy(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        im.c = im.a;
        benchmark::ClobberMemory();
    }
    SetBytes(state, 2);
}

void BM_AddScalarExpression(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        im.c = im.a + 0.5f;
        benchmark::ClobberMemory();
    }
    SetBytes(state, 2);
}

void BM_MultiplyInPlace(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        im.c *= 1.0001f;
        benchmark::ClobberMemory();
    }
    SetBytes(state, 2);
}

void BM_SubtractExpression(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        im.c = im.b - im.a;
        benchmark::ClobberMemory();
    }
    SetBytes(state, 3);
}

void BM_AddImageInPlace(benchmark::State& state) {
    Images& im = Shared();
    for (auto _ : state) {
        im.c += im.a;
        benchmark::ClobberMemory();
    }
    SetBytes(state, 3);
}

BENCHMARK(BM_FloorCopy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_FloorTwoSources)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DeepCopy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_AddScalarExpression)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_MultiplyInPlace)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_SubtractExpression)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_AddImageInPlace)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        const struct {
            const char* op;
            const char* floor;
        } pairs[] = {
            {"BM_DeepCopy", "BM_FloorCopy"},
            {"BM_AddScalarExpression", "BM_FloorCopy"},
            {"BM_MultiplyInPlace", "BM_FloorCopy"},
            {"BM_SubtractExpression", "BM_FloorTwoSources"},
            {"BM_AddImageInPlace", "BM_FloorTwoSources"},
        };
        std::printf("\nTime relative to a plain loop over the same bytes (target: at most 1.30)\n");
        for (const auto& p : pairs) {
            const auto op = Find(p.op), floor = Find(p.floor);
            if (op <= 0 || floor <= 0) continue;
            std::printf("  %-24s / %-18s %5.2f\n", p.op, p.floor, op / floor);
        }
    }

private:
    double Find(const std::string& prefix) const {
        for (const auto& [name, t] : times_)
            if (name.rfind(prefix, 0) == 0) return t;
        return -1;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
