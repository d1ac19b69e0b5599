// Deep copy and element-wise operators of the image core against plain loops that move the
// same bytes, reported as ratios measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/common/ratio.h"
#include "image/core/qoimage.h"
#include "platform/simd/vec4f.h"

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
                    for (int x = 0; x < kWidth; ++x)
                        *image->At(p, x, y) = 0.5f + 0.001f * float((x + y + p) % 97);
    }
};

Images& Shared() {
    static Images images;
    return images;
}

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Reference: one source row read and one destination row written by the C library's copy,
// which runs at the memory floor.
void FloorCopy(Images& im) {
    for (int p = 0; p < kPlanes; ++p)
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(im.c.At(p, 0, y), im.a.At(p, 0, y), kWidth * 4);
}

// Reference for two-source operations: two rows read and one written four floats a step,
// the least work that moves those bytes.
void FloorTwoSources(Images& im) {
    static_assert(kWidth % 4 == 0, "no scalar tail");
    for (int p = 0; p < kPlanes; ++p)
        for (int y = 0; y < kHeight; ++y) {
            const float* s1 = im.a.At(p, 0, y);
            const float* s2 = im.b.At(p, 0, y);
            float* d = im.c.At(p, 0, y);
            for (int x = 0; x < kWidth; x += 4)
                _mm_store_ps(d + x, _mm_add_ps(_mm_load_ps(s1 + x), _mm_load_ps(s2 + x)));
        }
}

// The operation and its floor run alternately, so that a change in the machine's load
// touches both; the ratio is of the best time of each.
void Compare(benchmark::State& state, void (*floor)(Images&), void (*op)(Images&), int streams) {
    Images& im = Shared();
    double bestFloor = 1e30, bestOp = 1e30;
    for (auto _ : state) {
        bestFloor = std::min(bestFloor, Seconds([&] { floor(im); }));
        const double t = Seconds([&] { op(im); });
        bestOp = std::min(bestOp, t);
        state.SetIterationTime(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPlanes * kHeight * kWidth * 4 * streams);
    state.counters["ratio"] = bestOp / bestFloor;
}

void DeepCopy(Images& im) { im.c = im.a; }
void AddScalarExpression(Images& im) { im.c = im.a + 0.5f; }
void MultiplyInPlace(Images& im) { im.c *= 1.0001f; }
void SubtractExpression(Images& im) { im.c = im.b - im.a; }
void AddImageInPlace(Images& im) { im.c += im.a; }

void BM_DeepCopy(benchmark::State& s) { Compare(s, FloorCopy, DeepCopy, 2); }
void BM_AddScalarExpression(benchmark::State& s) { Compare(s, FloorCopy, AddScalarExpression, 2); }
void BM_MultiplyInPlace(benchmark::State& s) { Compare(s, FloorCopy, MultiplyInPlace, 2); }
void BM_SubtractExpression(benchmark::State& s) {
    Compare(s, FloorTwoSources, SubtractExpression, 3);
}
void BM_AddImageInPlace(benchmark::State& s) { Compare(s, FloorTwoSources, AddImageInPlace, 3); }

BENCHMARK(BM_DeepCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AddScalarExpression)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_MultiplyInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SubtractExpression)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_AddImageInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nBest time relative to a floor that moves the same bytes\n");
    const struct {
        const char* benchmark;
        const char* label;
    } rows[] = {
        {"BM_DeepCopy", "deep copy / memcpy"},
        {"BM_AddScalarExpression", "c = a + 0.5 / memcpy"},
        {"BM_MultiplyInPlace", "c *= 1.0001 / memcpy"},
        {"BM_SubtractExpression", "c = b - a / two-source loop"},
        {"BM_AddImageInPlace", "c += a / two-source loop"},
    };
    for (const auto& row : rows)
        bench::PrintRatio(row.label, reporter.Counter(row.benchmark), bench::Better::Lower, 1.30);
    benchmark::Shutdown();
    return 0;
}
