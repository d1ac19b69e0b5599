// Whole-plane blends of QoImage (overlay in both forms, alpha, tonal mask, the deferred linear-
// light and overlay records) against one plain copy pass over the same plane, paired in each
// iteration. Each blend is a fixed number of whole-plane passes, printed next to its time
// multiple; a pass that reads two planes costs more than a copy, which reads one. One plane of
// 6000 x 4000, one thread except the row-parallel overlay kernel.
#include <benchmark/benchmark.h>

#include "bench/common/copy_pass.h"
#include "bench/image/bench_planes.h"
#include "image/image.h"

namespace {

struct Operands {
    bench::SourceAndDestination& planes = bench::SharedPlanes();
    QoImage second{bench::kPlaneWidth, bench::kPlaneHeight, 1};
    QoImage out{bench::kPlaneWidth, bench::kPlaneHeight, 1};
    Operands() {
        for (int y = 0; y < bench::kPlaneHeight; ++y)
            for (int x = 0; x < bench::kPlaneWidth; ++x)
                *second.At(0, x, y) = 0.01f * float((x * 3 + y * 5) % 97);
        out = second;
    }
};

Operands& Shared() {
    static Operands o;
    return o;
}

void Compare(benchmark::State& state, void (*blend)(Operands&)) {
    Operands& o = Shared();
    bench::AgainstCopyPass(state, o.planes.dst, o.planes.src, [&] { blend(o); });
}

void Overlay(Operands& o) { o.out.OverlayBlend(o.planes.src, o.second); }
void OverlaySse(Operands& o) { o.out.OverlayBlendSSE(o.planes.src, o.second); }
void Alpha(Operands& o) { o.out.AlphaCombine(o.planes.src, o.second, 0.3f); }
void TonalMask(Operands& o) { o.out.ApplyTonalMask(o.planes.src, o.second, 0.2f, 0.6f, 0.9f); }
void LinearLight(Operands& o) { o.out = o.planes.src.Blend_R(o.second, 0.3f); }
void OverlayRecord(Operands& o) { o.out = o.planes.src.OverlayBlend_R(o.second); }

void BM_OverlayBlend(benchmark::State& s) { Compare(s, Overlay); }
void BM_OverlayBlendSSE(benchmark::State& s) { Compare(s, OverlaySse); }
void BM_AlphaCombine(benchmark::State& s) { Compare(s, Alpha); }
void BM_ApplyTonalMask(benchmark::State& s) { Compare(s, TonalMask); }
void BM_BlendRecord(benchmark::State& s) { Compare(s, LinearLight); }
void BM_OverlayRecord(benchmark::State& s) { Compare(s, OverlayRecord); }

BENCHMARK(BM_OverlayBlend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_OverlayBlendSSE)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_AlphaCombine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ApplyTonalMask)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_BlendRecord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_OverlayRecord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    const bench::CopyPassRow rows[] = {
        {"BM_OverlayBlend", "OverlayBlend(base, blend)            (17 passes)"},
        {"BM_OverlayBlendSSE", "OverlayBlendSSE(base, blend)         (1 pass)"},
        {"BM_AlphaCombine", "AlphaCombine(a, b, 0.3)              (1 pass)"},
        {"BM_ApplyTonalMask", "ApplyTonalMask(src, mask, ...)       (22 passes)"},
        {"BM_BlendRecord", "d = a.Blend_R(b, 0.3)                (6 passes)"},
        {"BM_OverlayRecord", "d = a.OverlayBlend_R(b)              (16 passes)"},
    };
    return bench::RunInCopyPasses(argc, argv, rows);
}
