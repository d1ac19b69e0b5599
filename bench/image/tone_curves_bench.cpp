// Whole-plane tone curves of QoImage (gamma, logistic curves, contrast) against one plain
// copy pass over the same plane, measured in the same run. Each curve is a fixed number of
// whole-plane passes; the figure printed next to it is that number, so a time multiple
// close to it means each pass runs at about the speed of a copy. One thread, 6000 x 4000.
#include <benchmark/benchmark.h>

#include "bench/common/copy_pass.h"
#include "image/image.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kPlanes = 1;

struct Images {
    QoImage src{kWidth, kHeight, kPlanes};
    QoImage dst{kWidth, kHeight, kPlanes};
    Images() {
        for (int p = 0; p < kPlanes; ++p)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    *src.At(p, x, y) = 0.02f + 0.0096f * float((x * 7 + y * 3 + p) % 101);
        dst = src;
    }
};

Images& Shared() {
    static Images images;
    return images;
}

void Compare(benchmark::State& state, void (*curve)(Images&)) {
    Images& im = Shared();
    bench::AgainstCopyPass(state, im.dst, im.src, [&] { curve(im); });
}

void Gamma(Images& im) { im.dst.ApplyGammaCurve(im.src, 2.2f); }
void Curve(Images& im) { im.dst.SigmoidalCurve(im.src, 10.0f, 0.5f); }
void Curve2(Images& im) { im.dst.SigmoidalCurve2(im.src, 10.0f, 0.2f, 0.8f); }
void ContrastUp(Images& im) { im.dst.Sigmoidal_Contrast(im.src, 4.0f); }
void ContrastDown(Images& im) { im.dst.Sigmoidal_Contrast(im.src, -4.0f); }

// The single passes whose cost the curves add up, for reading the multiples above.
void LnPass(Images& im) {
    ippiLn_32f_C1R(im.src.planes[0], im.src.step, im.dst.planes[0], im.dst.step,
                   IppiSize{kWidth, kHeight});
}
void ExpPass(Images& im) {
    im.dst = im.src;
    ippiExp_32f_C1IR(im.dst.planes[0], im.dst.step, IppiSize{kWidth, kHeight});
}
void MulPass(Images& im) { im.dst *= 1.0001f; }

void BM_Gamma(benchmark::State& s) { Compare(s, Gamma); }
void BM_LnPass(benchmark::State& s) { Compare(s, LnPass); }
void BM_ExpPassAfterCopy(benchmark::State& s) { Compare(s, ExpPass); }
void BM_MulPass(benchmark::State& s) { Compare(s, MulPass); }
void BM_SigmoidalCurve(benchmark::State& s) { Compare(s, Curve); }
void BM_SigmoidalCurve2(benchmark::State& s) { Compare(s, Curve2); }
void BM_ContrastUp(benchmark::State& s) { Compare(s, ContrastUp); }
void BM_ContrastDown(benchmark::State& s) { Compare(s, ContrastDown); }

BENCHMARK(BM_Gamma)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SigmoidalCurve)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SigmoidalCurve2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ContrastUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ContrastDown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LnPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExpPassAfterCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MulPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    const bench::CopyPassRow rows[] = {
        {"BM_Gamma", "ApplyGammaCurve(src, 2.2)            (3 passes)"},
        {"BM_SigmoidalCurve", "SigmoidalCurve(src, 10, 0.5)         (7 passes)"},
        {"BM_SigmoidalCurve2", "SigmoidalCurve2(src, 10, 0.2, 0.8)   (8 passes)"},
        {"BM_ContrastUp", "Sigmoidal_Contrast(src, 4)           (9 passes)"},
        {"BM_ContrastDown", "Sigmoidal_Contrast(src, -4)          (8 passes, temp.)"},
        {"BM_LnPass", "one logarithm pass                   (1 pass)"},
        {"BM_ExpPassAfterCopy", "a copy, then one exponential pass    (2 passes)"},
        {"BM_MulPass", "one in-place product pass            (1 pass)"},
    };
    return bench::RunInCopyPasses(argc, argv, rows);
}
