// The band-parallel transfer against the pixel bridge on a 6000 x 4000 16-bit RGB document,
// all threads: Pre against ConvertFromPs and Post against ConvertToPs on the same samples.
//
// The bridge moves one plane per call, so it gets the three planes as three host buffers;
// Pre and Post take them interleaved in one buffer, as a three-channel request delivers them.
// Each iteration times the bridge and then the band path, so both see the same machine load;
// the figure is the ratio of their best times.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/common/paired.h"
#include "bench/common/ratio.h"
#include "plugin/frame/band_transfer.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

struct Data {
    std::vector<uint16_t> interleaved, planar[3];
    QoImage image{kWidth, kHeight, 3}, bridgeImage{kWidth, kHeight, 3};
    Data() : interleaved(size_t(kWidth) * kHeight * 3) {
        for (auto& p : planar) p.resize(size_t(kWidth) * kHeight);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const uint16_t v = uint16_t((x * 13 + y * 7 + c * 1000) % 32769);
                    interleaved[(size_t(y) * kWidth + x) * 3 + c] = v;
                    planar[c][size_t(y) * kWidth + x] = v;
                }
        PS_Database db = Interleaved();
        Pre(std::move(image), false, db);
        bridgeImage = image;
    }
    PS_Database Interleaved() {
        PS_Database db;
        db.inData = db.outData = interleaved.data();
        db.inRowBytes = db.outRowBytes = kWidth * 3 * 2;
        db.planes = 3;
        db.width = kWidth;
        db.height = kHeight;
        db.depth = 1;
        return db;
    }
    PS_Database Plane(int c) {
        PS_Database db;
        db.inData = db.outData = planar[c].data();
        db.inRowBytes = db.outRowBytes = kWidth * 2;
        db.planes = 1;
        db.width = kWidth;
        db.height = kHeight;
        db.depth = 1;
        return db;
    }
};

Data& Shared() {
    static Data d;
    return d;
}

// The bridge's calls, one per plane of the planar copy.
template <class Convert>
void Bridge(Data& d, Convert convert) {
    for (int c = 0; c < 3; ++c) {
        PS_Database db = d.Plane(c);
        convert(d.bridgeImage.Plane(c), db);
    }
}

void BM_Pre(benchmark::State& state) {
    Data& d = Shared();
    bench::PairedBest(
        state, [&] { Bridge(d, ConvertFromPs); },
        [&] {
            PS_Database db = d.Interleaved();
            Pre(std::move(d.image), false, db);
        });
}

void BM_Post(benchmark::State& state) {
    Data& d = Shared();
    bench::PairedBest(
        state, [&] { Bridge(d, ConvertToPs); },
        [&] {
            PS_Database db = d.Interleaved();
            Post(std::move(d.image), std::move(d.image), 1.0f, false, db, false);
        });
}

BENCHMARK(BM_Pre)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_Post)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%d x %d 16-bit RGB, %d threads: band path time / bridge time\n", kWidth, kHeight,
                omp_get_max_threads());
    bench::PrintRatio("Pre / ConvertFromPs x 3", reporter.Counter("BM_Pre"), bench::Better::Lower,
                      1.5);
    bench::PrintRatio("Post / ConvertToPs x 3", reporter.Counter("BM_Post"), bench::Better::Lower,
                      1.5);
    benchmark::Shutdown();
    return 0;
}
