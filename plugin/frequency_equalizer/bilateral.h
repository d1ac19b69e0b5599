// Edge-preserving smoothing of one float plane: the Gaussian bilateral and the trapezoid filter.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

// Planes are raw rows of floats. Both filters read the source only through bordered copies of
// its rows; the destination may be the source plane itself or overlap it, and the filters then
// read a copy of the source taken first.
//
// Calls that the filters refuse leave the destination untouched: a mode other than 0 or 2, a
// border other than 1 (replicated) or 2 (mirrored), an empty plane, a stride below the width,
// or sizes outside what the bordering serves (see BorderedBand::Fits). The caller's stride is
// only used to address rows, so any stride serves: the equalizer's levels lie at the full
// image's pitch, which may be far wider than the level.
//
// A sigma that is not a positive finite number, or so small that its coefficient overflows
// (for the trapezoid: that its weights are not normal floats), has no usable weights; the filters
// then copy the source into the destination, which is the limit of a vanishing sigma (only the
// centre pixel keeps a weight).

// mode 0: Bilateral_std with stride s; mode 2: Bilateral_trp, whose rows lie at a pitch equal
// to the width whatever s says (s must still be at least w, so the caller's plane holds the
// rows it reads).
void BilateralFilterQo(float* dst, float* src, unsigned int h, unsigned int w, unsigned int s,
                       unsigned short k, float sigmaS, float sigmaR, unsigned char mode,
                       unsigned char border);

// Each neighbour of the (2k + 1)² window weighs exp(c_s·(dx² + dy²) + c_r·d²), the exponential
// taken bit-wise (Schraudolph) and 0 below an exponent of −87.
void Bilateral_std(float* dst, float* src, unsigned int h, unsigned int w, unsigned int s,
                   unsigned short k, float sigmaS, float sigmaR, unsigned char border);

// Box window, weight max(0, min(1.5σr, 2σr − |d|)); sigmaS is not used.
void Bilateral_trp(float* dst, float* src, unsigned int h, unsigned int w, unsigned short k,
                   float sigmaS, float sigmaR, unsigned char border);

// Rows of the source plane bordered by k extra pixels on every side. The whole bordered plane
// would have (h + 2k) rows of exactly w + 2k floats, source pixel (x, y) at row y + k, column
// x + k; a band holds a run of consecutive rows of it, with no gap between rows, 128-byte
// aligned. Border 1 repeats the edge pixels. Border 2 mirrors: left, right and bottom repeat
// the edge pixel next to the image (…, p1, p0 | p0, p1, …), the top does not (r2, r1 | r0,
// r1, …); a window wider than the plane folds back and forth so that every index stays inside
// it. Each filter fills one band per thread, a few output rows and their window at a time, so
// that the rows it reads stay in that core's cache and no plane-sized copy is written.
class BorderedBand {
public:
    // The bordering keeps its sizes in 16-bit fields: w + 2k ≤ 65535, h + 2k ≤ 65535,
    // h ≤ 32768 and fewer than 2^31 floats in the whole bordered plane.
    static bool Fits(unsigned int h, unsigned int w, unsigned int k);

    // Room for `rows` bordered rows of a plane w wide. Throws std::bad_alloc when the block
    // cannot be had.
    BorderedBand(unsigned int rows, unsigned int w, unsigned int k);

    // Bordered rows first .. first + count − 1 (count at most the band's rows) of the source,
    // whose row pitch is `pitch` floats; border must be 1 or 2 and the sizes must fit.
    void Fill(const float* src, unsigned int h, std::size_t pitch, unsigned char border,
              unsigned int first, unsigned int count);

    // Row i of the band: bordered row first + i of the last Fill.
    const float* Row(unsigned int i) const { return data_.get() + i * pitch_; }
    std::size_t Pitch() const { return pitch_; }

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> data_;
    std::size_t pitch_;
    unsigned int w_, k_;
};

// One output row of each filter. win is the bordered row at the top of the window of pixel 0
// (the bordered row of the output row's index), pitch the bordered pitch, w the pixel count.
// spatial holds the (2k + 1)² terms c_s·(dx² + dy²), row by row from dy = −k, and cr is c_r;
// t = 2σr and m = 1.5σr shape the trapezoid. Pixels below w rounded down to 4 go in groups,
// sixteen or eight at a time first as far as `lanes` (4, 8 or 16) allows, then four at a time,
// rounding the weight exponent to nearest; the rest go one at a time, truncating it. Every
// lane count gives the same results.
void BilateralStdRow(float* out, const float* win, std::size_t pitch, int k, const float* spatial,
                     float cr, int w, int lanes);
void BilateralTrpRow(float* out, const float* win, std::size_t pitch, int k, float t, float m,
                     int w, int lanes);

// The widest group this processor runs: 16 (AVX-512), 8 (AVX2) or 4.
int BilateralWidestLanes();
