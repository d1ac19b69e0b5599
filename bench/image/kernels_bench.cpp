// Pixel kernels against the memory-bandwidth floor and against scalar math-library loops.
//
// Figures are ratios measured in the same run, best time of each side over the iterations:
//  - all threads, 6000 x 4000 plane: each converter and luma kernel against a plain
//    parallel copy moving the same number of bytes (read plus written); 1.0 is the floor.
//    The team is OpenMP's default (OMP_NUM_THREADS when set).
//  - one thread: the lightness and sigmoid kernels against a scalar loop over std::pow /
//    std::exp with the same formula; the figure is the speed-up. Beside each, what bounds it,
//    on the same planes: the vector power (exponential) per value against std::pow
//    (std::exp), and the speed-up the kernel would reach if nothing but its vector powers
//    (its exponential, or the one-thread traffic of its bytes) took time.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/paired.h"
#include "bench/common/ratio.h"
#include "image/kernels/kernels.h"
#include "platform/simd/vec4f.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kStride = kWidth;  // a multiple of 16 floats, as image rows are
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

template <class T>
T* AllocPlane(size_t count) {
    void* p = std::aligned_alloc(64, (count * sizeof(T) + 63) / 64 * 64);
    if (!p) std::abort();
    return static_cast<T*>(p);
}

struct Buffers {
    float* plane[5];
    unsigned char* u8;
    unsigned short* u16;
    // The copy floor's source and destination, large enough for the widest kernel
    // (the luma write-back moves 32 bytes per pixel: 16 each way).
    unsigned char* copySrc;
    unsigned char* copyDst;

    Buffers() {
        for (float*& p : plane) p = AllocPlane<float>(kPixels);
        u8 = AllocPlane<unsigned char>(kPixels);
        u16 = AllocPlane<unsigned short>(kPixels);
        copySrc = AllocPlane<unsigned char>(kPixels * 16);
        copyDst = AllocPlane<unsigned char>(kPixels * 16);
        // Touched by the threads that will later use each row.
#pragma omp parallel for schedule(static)
        for (int r = 0; r < kHeight; ++r) {
            const size_t o = static_cast<size_t>(r) * kStride;
            for (int x = 0; x < kWidth; ++x) {
                for (int i = 0; i < 5; ++i)
                    plane[i][o + x] = static_cast<float>((x * 7 + r * 3 + i * 11) % 1000) / 1000.0f;
                u8[o + x] = static_cast<unsigned char>(x + r);
                u16[o + x] = static_cast<unsigned short>((x * 5 + r) & 0x7fff);
            }
            std::memset(copySrc + o * 16, 1, static_cast<size_t>(kWidth) * 16);
            std::memset(copyDst + o * 16, 0, static_cast<size_t>(kWidth) * 16);
        }
    }
};

Buffers& Data() {
    static Buffers b;
    return b;
}

// A plain row-parallel copy that reads and writes bytesPerPixelMoved / 2 bytes per
// pixel, so its total traffic equals that of a kernel moving bytesPerPixelMoved.
void CopyFloor(Buffers& d, int bytesPerPixelMoved) {
    const size_t rowBytes = static_cast<size_t>(kWidth) * bytesPerPixelMoved / 2;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < kHeight; ++r)
        std::memcpy(d.copyDst + r * rowBytes, d.copySrc + r * rowBytes, rowBytes);
}

template <class Reference, class Measured>
void Paired(benchmark::State& state, const Reference& reference, const Measured& measured) {
    Buffers& d = Data();
    bench::PairedBest(
        state, [&] { reference(d); }, [&] { measured(d); });
}

// All threads, against the copy floor for the bytes the kernel reads plus writes.
template <class Run>
void AgainstFloor(benchmark::State& state, int bytesPerPixelMoved, const Run& run) {
    Paired(
        state, [bytesPerPixelMoved](Buffers& d) { CopyFloor(d, bytesPerPixelMoved); }, run);
}

// Bytes read plus bytes written per pixel.
constexpr int kFromU8 = 1 + 4, kFromU16 = 2 + 4, kToU8 = 4 + 1, kToU16 = 4 + 2;
constexpr int kLuma = 12 + 4, kLumaBack = 20 + 12;

void BM_FromU8(benchmark::State& s) {
    AgainstFloor(s, kFromU8, [](Buffers& d) {
        qo::ConvertFromUint8Qo(d.plane[0], d.u8, kHeight, kWidth, kWidth, kStride, 1.0f / 255.0f);
    });
}
void BM_FromU16(benchmark::State& s) {
    AgainstFloor(s, kFromU16, [](Buffers& d) {
        qo::ConvertFromUint16Qo(d.plane[0], d.u16, kHeight, kWidth, kWidth, kStride,
                                1.0f / 32768.0f);
    });
}
void BM_ToU8(benchmark::State& s) {
    AgainstFloor(s, kToU8, [](Buffers& d) {
        qo::ConvertToUint8Qo(d.u8, d.plane[1], kHeight, kWidth, kStride, kWidth, 255.0f);
    });
}
void BM_ToU16(benchmark::State& s) {
    AgainstFloor(s, kToU16, [](Buffers& d) {
        qo::ConvertToUint16Qo(d.u16, d.plane[1], kHeight, kWidth, kStride, kWidth, 32768.0f);
    });
}
void BM_ExtractY(benchmark::State& s) {
    AgainstFloor(s, kLuma, [](Buffers& d) {
        qo::ExtractYChannelQo(d.plane[3], d.plane[0], d.plane[1], d.plane[2], kHeight, kWidth,
                              kStride, 2);
    });
}
void BM_SetY(benchmark::State& s) {
    // Equal values in yOld and yNew keep the planes unchanged from one iteration to the
    // next; two separate planes make the kernel read the 20 bytes the floor copies.
    Buffers& data = Data();
    std::memcpy(data.plane[4], data.plane[3], kPixels * sizeof(float));
    AgainstFloor(s, kLumaBack, [](Buffers& d) {
        qo::SetYChannelOutputQo(d.plane[0], d.plane[1], d.plane[2], d.plane[3], d.plane[4], kHeight,
                                kWidth, kStride, 1.0f);
    });
}

// One thread for both sides; the ratio is kernel time over scalar time.
template <class Scalar, class Run>
void OneThread(benchmark::State& state, const Scalar& scalar, const Run& run) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    Paired(state, scalar, run);
    omp_set_num_threads(saved);
}

float DecodeScalar(float c) {
    return c < 0.04045f ? c * 0.077399381f : std::pow((c + 0.055f) * 0.947867274f, 2.4f);
}

void ScalarLightness(Buffers& d) {
    const float* r = d.plane[0];
    const float* g = d.plane[1];
    const float* b = d.plane[2];
    float* out = d.plane[3];
    for (size_t i = 0; i < kPixels; ++i) {
        const float y = (DecodeScalar(r[i]) * 0.222504497f + DecodeScalar(g[i]) * 0.716878593f) +
                        DecodeScalar(b[i]) * 0.0606168993f;
        const float l = 0.008856f < y ? 116.0f * std::pow(y, 1.0f / 3.0f) - 16.0f : 903.3f * y;
        out[i] = l * 0.01f;
    }
}

constexpr float kBeta = 8.0f, kLo = 0.1f, kHi = 0.9f;

void ScalarSigmoid(Buffers& d) {
    const float sLo = 1.0f / (1.0f + std::exp(-(kLo * kBeta)));
    const float sHi = 1.0f / (1.0f + std::exp(-(kBeta * kHi)));
    const float* in = d.plane[0];
    float* out = d.plane[4];
    for (size_t i = 0; i < kPixels; ++i) {
        const float sv = 1.0f / (1.0f + std::exp(-(in[i] * kBeta)));
        out[i] = kLo + (kHi - kLo) * (sv - sLo) / (sHi - sLo);
    }
}

void BM_Lightness1T(benchmark::State& s) {
    OneThread(s, ScalarLightness, [](Buffers& d) {
        qo::ExtractLChannelQo(d.plane[3], d.plane[0], d.plane[1], d.plane[2], kHeight, kWidth,
                              kStride, 1, 2);
    });
}
void BM_Sigmoid1T(benchmark::State& s) {
    OneThread(s, ScalarSigmoid, [](Buffers& d) {
        qo::ApplySigmoidalCurveQo(d.plane[4], d.plane[0], kHeight, kWidth, kStride, kBeta, kLo,
                                  kHi);
    });
}

// The bounds of the two one-thread figures. The decode's power alone, per value, vector
// against scalar, on the red plane.
void ScalarDecodePower(Buffers& d) {
    const float* in = d.plane[0];
    float* out = d.plane[3];
    for (size_t i = 0; i < kPixels; ++i) out[i] = std::pow((in[i] + 0.055f) * 0.947867274f, 2.4f);
}
void VectorDecodePower(Buffers& d) {
    const float* in = d.plane[0];
    float* out = d.plane[3];
    for (size_t i = 0; i < kPixels; i += 4)
        pow((Vec4f::load(in + i) + Vec4f(0.055f)) * Vec4f(0.947867274f), Vec4f(2.4f))
            .store(out + i);
}
void BM_DecodePower1T(benchmark::State& s) { OneThread(s, ScalarDecodePower, VectorDecodePower); }

// The lightness kernel's three vector powers per pixel and nothing else, against the whole
// scalar lightness: the speed-up the kernel could reach if its powers were all it did.
void VectorThreePowers(Buffers& d) {
    const Vec4f add(0.055f), scale(0.947867274f), gamma(2.4f);
    for (size_t i = 0; i < kPixels; i += 4) {
        const Vec4f r = pow((Vec4f::load(d.plane[0] + i) + add) * scale, gamma);
        const Vec4f g = pow((Vec4f::load(d.plane[1] + i) + add) * scale, gamma);
        const Vec4f b = pow((Vec4f::load(d.plane[2] + i) + add) * scale, gamma);
        ((r + g) + b).store(d.plane[3] + i);
    }
}
void BM_LightnessPowersOnly1T(benchmark::State& s) {
    OneThread(s, ScalarLightness, VectorThreePowers);
}

// The sigmoid's exponential per value, vector against scalar.
void ScalarExp(Buffers& d) {
    const float* in = d.plane[0];
    float* out = d.plane[4];
    for (size_t i = 0; i < kPixels; ++i) out[i] = std::exp(-(in[i] * kBeta));
}
void VectorExp(Buffers& d) {
    const float* in = d.plane[0];
    float* out = d.plane[4];
    for (size_t i = 0; i < kPixels; i += 4) exp(Vec4f::load(in + i) * Vec4f(-kBeta)).store(out + i);
}
void BM_SigmoidExp1T(benchmark::State& s) { OneThread(s, ScalarExp, VectorExp); }
// The whole scalar sigmoid against the exponential alone, and against one thread copying the
// plane the kernel reads into the one it writes: the speed-ups left by its arithmetic and by
// one thread's memory traffic.
void BM_SigmoidExpOnly1T(benchmark::State& s) { OneThread(s, ScalarSigmoid, VectorExp); }
void BM_SigmoidTraffic1T(benchmark::State& s) {
    OneThread(s, ScalarSigmoid,
              [](Buffers& d) { std::memcpy(d.plane[4], d.plane[0], kPixels * sizeof(float)); });
}

#define QO_PAIRED(fn, n) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(n)
QO_PAIRED(BM_FromU8, 150);
QO_PAIRED(BM_FromU16, 150);
QO_PAIRED(BM_ToU8, 150);
QO_PAIRED(BM_ToU16, 150);
QO_PAIRED(BM_ExtractY, 150);
QO_PAIRED(BM_SetY, 150);
QO_PAIRED(BM_Lightness1T, 3);
QO_PAIRED(BM_Sigmoid1T, 8);
QO_PAIRED(BM_DecodePower1T, 5);
QO_PAIRED(BM_LightnessPowersOnly1T, 3);
QO_PAIRED(BM_SigmoidExp1T, 8);
QO_PAIRED(BM_SigmoidExpOnly1T, 8);
QO_PAIRED(BM_SigmoidTraffic1T, 8);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nAll %d threads, %d x %d: kernel time / copy of the same bytes\n",
                omp_get_max_threads(), kWidth, kHeight);
    const char* bandwidth[] = {"FromU8", "FromU16", "ToU8", "ToU16", "ExtractY", "SetY"};
    for (const char* k : bandwidth)
        bench::PrintRatio(k, reporter.Counter(std::string("BM_") + k), bench::Better::Lower, 1.5);
    std::printf("One thread: speed-up over a scalar std::pow / std::exp loop\n");
    const double l = reporter.Counter("BM_Lightness1T"), s = reporter.Counter("BM_Sigmoid1T");
    bench::PrintRatio("ExtractLChannelQo", l > 0 ? 1 / l : 0, bench::Better::Higher, 4.0);
    bench::PrintRatio("ApplySigmoidalCurveQo", s > 0 ? 1 / s : 0, bench::Better::Higher, 4.0);
    // A bound below the target says that the target cannot be met while that part stays as
    // it is, whatever the rest of the kernel does.
    std::printf("What bounds them (one thread, same planes): speed-up over the same scalar loop\n");
    const auto speedup = [&](const char* name) {
        const double r = reporter.Counter(name);
        return r > 0 ? 1 / r : 0;
    };
    bench::PrintRatio("vector pow per value, over std::pow", speedup("BM_DecodePower1T"));
    bench::PrintRatio("lightness bound: its 3 vector pows alone",
                      speedup("BM_LightnessPowersOnly1T"), bench::Better::Higher, 4.0);
    bench::PrintRatio("vector exp per value, over std::exp", speedup("BM_SigmoidExp1T"));
    bench::PrintRatio("sigmoid bound: its vector exp alone", speedup("BM_SigmoidExpOnly1T"),
                      bench::Better::Higher, 4.0);
    bench::PrintRatio("sigmoid bound: one thread's copy of its bytes",
                      speedup("BM_SigmoidTraffic1T"), bench::Better::Higher, 4.0);
    benchmark::Shutdown();
    return 0;
}
