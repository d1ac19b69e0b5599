// The strip-parallel Gaussian pass and the decimation rule of the image library's Gaussian blurs.
#pragma once

#include <vector>

namespace qo {

// One horizontal strip: first row, row count and the border flags of its filter call
// (replicate, plus in-memory top when rows lie above it, in-memory bottom when rows lie below).
struct GaussStrip {
    int y;
    int n;
    int flags;
};

// Kernel radius ceil(k × sigma) in single precision; 0 when k × sigma is not positive (or not
// a number), and -1 when the kernel size 2r + 1 would not fit a 32-bit integer.
int GaussStripRadius(float sigma, int k);

// Strips of max((h + 7) / 8, r) rows; a strip with fewer than r rows below it runs to the
// bottom, so every in-memory border lies inside the plane. Fixed before any strip is filtered.
std::vector<GaussStrip> GaussStripList(int h, int r);

// Plane D (step d bytes) = the Gaussian of plane P (step p bytes) over w × h with replicated
// edges, filtered in strips by a team of 4 threads. D may be P, or overlap it: the pass then
// reads a copy. A sigma or radius the Gaussian cannot take (sigma or k × sigma not positive)
// copies P into D unsmoothed, through that copy too when the planes overlap. Throws NO_MEMORY_ERROR
// when a filter set-up, a work buffer or the copy cannot be had, including a radius too large for
// any kernel.
void GaussStripPass(const float* P, int p, float* D, int d, int w, int h, float sigma, int k);

// Bytes of work memory GaussStripPass takes for a w × h plane apart from the planes
// themselves: the filter set-up and the team's buffers (a copy of the source only when the
// planes overlap is not counted). 0 when the pass would copy unsmoothed; -1 when the
// Gaussian cannot take the radius or the bytes do not fit 64 bits.
long long GaussStripBytes(int w, int h, float sigma, int k);

// How far a decimating blur reduces: while s > 3 and the shorter side m > 400, s halves,
// the factor f doubles and m halves (truncating). f = 1 means no reduction.
struct GaussDecimation {
    int f;
    float s;
};
GaussDecimation GaussDecimationFor(float sigma, int w, int h);

}  // namespace qo
