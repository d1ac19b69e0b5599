// Whole-plane operations timed against one plain copy pass over the same planes, paired in each
// iteration, and their summary as multiples of that pass: an operation of n whole-plane passes
// whose multiple is close to n runs each pass at about the speed of a copy.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "bench/common/paired.h"
#include "bench/common/ratio.h"
#include "image/core/qoimage.h"

namespace bench {

// One row read and one written by the C library's copy, every plane: the cost of one pass.
inline void CopyPass(QoImage& dst, const QoImage& src) {
    for (int p = 0; p < src.numPlanes; ++p)
        for (int y = 0; y < src.height; ++y)
            std::memcpy(dst.At(p, 0, y), src.At(p, 0, y), size_t(src.width) * sizeof(float));
}

// Reference: a copy pass from src into dst; measured: the operation.
template <class Measured>
void AgainstCopyPass(benchmark::State& state, QoImage& dst, const QoImage& src,
                     const Measured& measured) {
    PairedBest(
        state, [&] { CopyPass(dst, src); }, measured);
}

struct CopyPassRow {
    const char* benchmark;
    const char* label;  // the operation and the number of passes it makes
};

// Runs the registered benchmarks and prints each row's best time as a multiple of one copy pass.
template <std::size_t N>
int RunInCopyPasses(int argc, char** argv, const CopyPassRow (&rows)[N]) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nBest time as a multiple of one copy pass (passes the method makes)\n");
    for (const CopyPassRow& row : rows) PrintRatio(row.label, reporter.Counter(row.benchmark));
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
