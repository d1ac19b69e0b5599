// Element-wise primitives, copies and depth conversions on a 6000 x 4000 plane, each
// reported as a ratio to a plain row-copy loop over the same number of bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "platform/primitives/ipp.h"

namespace {

// Registers one benchmark per primitive, each a small closure over a shared set of preallocated
// planes. Every iteration times a plain row copy and then the closure, and the best of each gives
// a "ratio" counter stored under the operation's name. After the run, main walks the list of
// registered names and prints each counter. The planes argument given at registration sets how
// many bytes the ratio is scaled to, so it must match what the closure reads and writes.
constexpr int kW = 6000, kH = 4000;
constexpr IppiSize kRoi{kW, kH};
// 6000 x 4000 x 4 = 96,000,000 bytes, the unit in which planesMoved counts.
constexpr double kPlaneBytes = double(kW) * kH * 4;

// A plain pointer with its row step in bytes. It has no destructor, so copies are harmless and the
// blocks stay allocated until the process ends.
template <class T>
struct Buf {
    T* p = nullptr;
    int step = 0;
};

// The closures only read a and c, mostly write b, and use d as scratch for the exponential. e and
// f belong to the copy floor alone, so no operation disturbs its buffers.
struct Planes {
    Buf<float> a, b, c, d, e, f;
    Buf<float> third[3];  // dense planes a third as wide, the planar side of the packed copies
    Buf<Ipp8u> u8, u8third[3];  // u8 and u16 also serve as the packed side of their copies
    Buf<Ipp16u> u16, u16third[3];
    Planes() {
        for (Buf<float>* x : {&a, &b, &c, &d, &e, &f}) {
            x->p = ippiMalloc_32f_C1(kW, kH, &x->step);
            for (int y = 0; y < kH; ++y) {
                // The allocator chooses the step, which may exceed the row's own bytes, so rows
                // are reached through byte arithmetic and not by y * kW.
                float* r = reinterpret_cast<float*>(reinterpret_cast<char*>(x->p) +
                                                    std::size_t(y) * x->step);
                // Values run from 0.25 to 1.246; at i = 1, y = 1 the remainder is 10 and the value
                // 0.26. Staying above zero keeps division, square root and logarithm on ordinary
                // inputs.
                for (int i = 0; i < kW; ++i) r[i] = 0.25f + float((i * 7 + y * 3) % 997) / 1000.0f;
            }
        }
        for (auto& t : third) {
            t.p = ippiMalloc_32f_C1(kW / 3, kH, &t.step);
            // Writing the whole block, row padding included, touches its pages before anything is
            // timed.
            std::memset(t.p, 0, std::size_t(t.step) * kH);
        }
        u8.p = ippiMalloc_8u_C1(kW, kH, &u8.step);
        u16.p = ippiMalloc_16u_C1(kW, kH, &u16.step);
        std::memset(u8.p, 100, std::size_t(u8.step) * kH);
        // memset works on bytes, so each 16-bit sample becomes 0x0101 = 257, not 1.
        std::memset(u16.p, 1, std::size_t(u16.step) * kH);
        for (int k = 0; k < 3; ++k) {
            u8third[k].p = ippiMalloc_8u_C1(kW / 3, kH, &u8third[k].step);
            u16third[k].p = ippiMalloc_16u_C1(kW / 3, kH, &u16third[k].step);
            std::memset(u8third[k].p, 3, std::size_t(u8third[k].step) * kH);
            std::memset(u16third[k].p, 3, std::size_t(u16third[k].step) * kH);
        }
    }
};

Planes& planes() {
    static Planes p;
    return p;
}

void floorCopy(Planes& P) {
    for (int y = 0; y < kH; ++y)
        std::memcpy(reinterpret_cast<char*>(P.f.p) + std::size_t(y) * P.f.step,
                    reinterpret_cast<const char*>(P.e.p) + std::size_t(y) * P.e.step,
                    std::size_t(kW) * 4);
}

template <class F>
double seconds(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    // Placed before the second clock read, so the compiler must treat the stores as done within
    // the timed span.
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Names of the registered operations, in the order of the summary.
std::vector<std::string>& names() {
    static std::vector<std::string> n;
    return n;
}

// Every iteration times the row-copy floor and the primitive back to back and the best of
// each is kept, so that both see the same machine state; the ratio compares the primitive
// with the floor scaled to the bytes the primitive reads plus writes (planesMoved float
// planes; the floor moves two).
template <class F>
void registerOp(const char* name, double planesMoved, F body) {
    // Recorded at registration, so the summary can look up each counter by the same string.
    names().push_back(name);
    benchmark::RegisterBenchmark(
        name,
        [name, body, planesMoved](benchmark::State& st) {
            auto& P = planes();
            // Larger than any real time, so the first measurement replaces it.
            double bestFloor = 1e30, bestOp = 1e30;
            for (auto _ : st) {
                bestFloor = std::min(bestFloor, seconds([&] { floorCopy(P); }));
                double t = seconds([&] { body(P); });
                bestOp = std::min(bestOp, t);
                // With manual time, only the primitive's time is reported; the floor copy in the
                // same iteration stays out of it.
                st.SetIterationTime(t);
            }
            // If the floor takes 10 ms for its two planes, one plane costs 5 ms. An operation
            // moving three planes is then allowed 15 ms, and one that takes 18 ms scores 1.2.
            double ratio = bestOp / (bestFloor / 2.0 * planesMoved);
            st.counters["ratio"] = ratio;
            // Two planes in 10 ms would give 192 MB / 0.01 s = 19.2 GB/s.
            st.counters["floor_GBps"] = 2.0 * kPlaneBytes / bestFloor / 1e9;
        })
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(30);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Allocates and fills the buffers up front, before any benchmark runs.
    planes();

    registerOp("Copy_32f_C1R", 2,
               [](Planes& P) { ippiCopy_32f_C1R(P.a.p, P.a.step, P.b.p, P.b.step, kRoi); });
    registerOp("AddC_32f_C1R", 2,
               [](Planes& P) { ippiAddC_32f_C1R(P.a.p, P.a.step, 1.5f, P.b.p, P.b.step, kRoi); });
    // In place, one plane is read and written, which counts as two. The factor 1 leaves b
    // unchanged, so its values do not drift over the iterations.
    registerOp("MulC_32f_C1IR", 2,
               [](Planes& P) { ippiMulC_32f_C1IR(1.0f, P.b.p, P.b.step, kRoi); });
    registerOp("DivC_32f_C1IR", 2,
               [](Planes& P) { ippiDivC_32f_C1IR(1.0f, P.b.p, P.b.step, kRoi); });
    // Two sources and one destination make three planes.
    registerOp("Add_32f_C1R", 3, [](Planes& P) {
        ippiAdd_32f_C1R(P.a.p, P.a.step, P.c.p, P.c.step, P.b.p, P.b.step, kRoi);
    });
    // b is both source and destination, plus a as the second source: three planes. Each pass
    // lowers b by a, at most about 37 in total over thirty iterations.
    registerOp("Sub_32f_C1IR", 3,
               [](Planes& P) { ippiSub_32f_C1IR(P.a.p, P.a.step, P.b.p, P.b.step, kRoi); });
    registerOp("Mul_32f_C1R", 3, [](Planes& P) {
        ippiMul_32f_C1R(P.a.p, P.a.step, P.c.p, P.c.step, P.b.p, P.b.step, kRoi);
    });
    registerOp("Div_32f_C1R", 3, [](Planes& P) {
        ippiDiv_32f_C1R(P.a.p, P.a.step, P.c.p, P.c.step, P.b.p, P.b.step, kRoi);
    });
    // After the first pass b already lies within 0.3 to 0.9, so later iterations clamp values that
    // are in range.
    registerOp("Threshold_LTValGTVal_32f_C1IR", 2, [](Planes& P) {
        ippiThreshold_LTValGTVal_32f_C1IR(P.b.p, P.b.step, kRoi, 0.3f, 0.3f, 0.9f, 0.9f);
    });
    registerOp("AlphaCompC_32f_C1R", 3, [](Planes& P) {
        ippiAlphaCompC_32f_C1R(P.a.p, P.a.step, 0.5f, P.c.p, P.c.step, 1.0f, P.b.p, P.b.step, kRoi,
                               ippAlphaOver);
    });
    registerOp("Sqrt_32f_C1R", 2,
               [](Planes& P) { ippiSqrt_32f_C1R(P.a.p, P.a.step, P.b.p, P.b.step, kRoi); });
    // exp and ln go through the math library one value at a time; listed for reference.
    registerOp("Exp_32f_C1IR", 2, [](Planes& P) {
        // The exponential works in place, so d is refilled from a each time; fed its own output,
        // it would overflow a float within a few passes. This copy is part of the measured time.
        ippiCopy_32f_C1R(P.a.p, P.a.step, P.d.p, P.d.step, kRoi);
        ippiExp_32f_C1IR(P.d.p, P.d.step, kRoi);
    });
    registerOp("Ln_32f_C1R", 2,
               [](Planes& P) { ippiLn_32f_C1R(P.a.p, P.a.step, P.b.p, P.b.step, kRoi); });
    // Three 2000-pixel planes and one packed image of the same bytes (a 6000-float row).
    registerOp("Copy_32f_P3C3R", 2, [](Planes& P) {
        // A single step is passed for all three planes, so they must be allocated with the same
        // width.
        const float* s[3] = {P.third[0].p, P.third[1].p, P.third[2].p};
        ippiCopy_32f_P3C3R(s, P.third[0].step, P.b.p, P.b.step, {kW / 3, kH});
    });
    registerOp("Copy_32f_C3P3R", 2, [](Planes& P) {
        float* d[3] = {P.third[0].p, P.third[1].p, P.third[2].p};
        ippiCopy_32f_C3P3R(P.a.p, P.a.step, d, P.third[0].step, {kW / 3, kH});
    });
    // The same copies at 8 and 16 bits move a quarter and a half of the float bytes.
    registerOp("Copy_8u_P3C3R", 0.5, [](Planes& P) {
        const Ipp8u* s[3] = {P.u8third[0].p, P.u8third[1].p, P.u8third[2].p};
        ippiCopy_8u_P3C3R(s, P.u8third[0].step, P.u8.p, P.u8.step, {kW / 3, kH});
    });
    // 24 MB read and 24 MB written make 48 MB, half of one float plane.
    registerOp("Copy_8u_C3P3R", 0.5, [](Planes& P) {
        Ipp8u* d[3] = {P.u8third[0].p, P.u8third[1].p, P.u8third[2].p};
        ippiCopy_8u_C3P3R(P.u8.p, P.u8.step, d, P.u8third[0].step, {kW / 3, kH});
    });
    registerOp("Copy_16u_P3C3R", 1, [](Planes& P) {
        const Ipp16u* s[3] = {P.u16third[0].p, P.u16third[1].p, P.u16third[2].p};
        ippiCopy_16u_P3C3R(s, P.u16third[0].step, P.u16.p, P.u16.step, {kW / 3, kH});
    });
    registerOp("Copy_16u_C3P3R", 1, [](Planes& P) {
        Ipp16u* d[3] = {P.u16third[0].p, P.u16third[1].p, P.u16third[2].p};
        ippiCopy_16u_C3P3R(P.u16.p, P.u16.step, d, P.u16third[0].step, {kW / 3, kH});
    });
    // A 4000 x 4000 square is two thirds of a plane, so reading and writing it moves 2 x 4000 /
    // 6000 = 1.33 planes. The square also keeps the transposed image within the 4000 rows of b.
    registerOp("Transpose_32f_C1R (4000 x 4000)", 2 * 4000.0 / kW, [](Planes& P) {
        ippiTranspose_32f_C1R(P.a.p, P.a.step, P.b.p, P.b.step, {4000, 4000});
    });
    // A quarter plane of bytes read plus a full float plane written.
    registerOp("Convert_8u32f_C1R", 1.25,
               [](Planes& P) { ippiConvert_8u32f_C1R(P.u8.p, P.u8.step, P.b.p, P.b.step, kRoi); });
    registerOp("Scale_8u32f_C1R", 1.25, [](Planes& P) {
        ippiScale_8u32f_C1R(P.u8.p, P.u8.step, P.b.p, P.b.step, kRoi, 0, 1);
    });
    registerOp("Convert_16u32f_C1R", 1.5, [](Planes& P) {
        ippiConvert_16u32f_C1R(P.u16.p, P.u16.step, P.b.p, P.b.step, kRoi);
    });
    // The inputs end below 1.5, so the results are 0 or 1. A value of 0.6 gives 1 here and 0 in
    // the truncating variant below.
    registerOp("Convert_32f8u_C1R near", 1.25, [](Planes& P) {
        ippiConvert_32f8u_C1R(P.a.p, P.a.step, P.u8.p, P.u8.step, kRoi, ippRndNear);
    });
    registerOp("Convert_32f8u_C1R zero", 1.25, [](Planes& P) {
        ippiConvert_32f8u_C1R(P.a.p, P.a.step, P.u8.p, P.u8.step, kRoi, ippRndZero);
    });
    // The range 0 to 1 is spread over 0 to 255; inputs above 1, which the fill contains, saturate
    // at 255.
    registerOp("Scale_32f8u_C1R", 1.25, [](Planes& P) {
        ippiScale_32f8u_C1R(P.a.p, P.a.step, P.u8.p, P.u8.step, kRoi, 0, 1);
    });
    registerOp("Convert_32f16u_C1R near", 1.5, [](Planes& P) {
        ippiConvert_32f16u_C1R(P.a.p, P.a.step, P.u16.p, P.u16.step, kRoi, ippRndNear);
    });
    // Differs from the nearest mode on ties: 0.5, which occurs in the fill, goes to 1 here and to
    // the even value 0 there.
    registerOp("Convert_32f16u_C1R financial", 1.5, [](Planes& P) {
        ippiConvert_32f16u_C1R(P.a.p, P.a.step, P.u16.p, P.u16.step, kRoi, ippRndFinancial);
    });

    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nratio to a plain row copy over the same bytes:\n");
    for (const std::string& name : names())
        bench::PrintRatio(name.c_str(), reporter.Counter(name), bench::Better::Lower, 1.5);
    return 0;
}
