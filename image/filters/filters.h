// Filters of the image library: the types and constants they use. The filters themselves are
// QoImage methods, declared with their contracts in image/core/qoimage.h.
#pragma once

#include <cstdint>

#include "image/core/qoimage.h"
#include "image/filters/gauss_strip.h"

// ---- Bordered, box-approximated and recursive Gaussians, box and guided filters. ----

namespace qo {

// Coefficients of the recursive Gaussian for sigma, in double precision: q from sigma (a square
// root formula up to 2.5, a linear one above), b0 and the gain B = 1 - ((b1 + b2) + b3) / b0,
// and the feedback a_i = -b_i / b0, so that B - (a1 + a2 + a3) = 1. No filter exists where q is
// not above 0.
struct YvvCoefficients {
    double q, b0, B, a1, a2, a3;
};
YvvCoefficients YoungVanVlietCoefficients(double sigma);

// Box widths that make n box passes approximate a Gaussian of standard deviation sigma: m
// passes of the narrow width wl, then n - m of wu = wl + 2 (both odd), m being mIdeal, the
// count at which the passes' variances (w² - 1) / 12 add up to sigma², rounded half away from
// zero. Single precision except mIdeal's denominator and quotient. Throws
// std::invalid_argument for n below 1 and for a sigma (not finite, or so large) that the
// width would not fit an int or n wl² would not fit 64 bits.
struct GaussBoxWidths {
    int wl, wu, m;
    double mIdeal;
};
GaussBoxWidths GaussianBoxWidths(float sigma, int n);

// Whether the pixels of src's parent reach r beyond every side of the w x h region that starts
// at src's first pixel: what an in-memory border of reach r reads around that region. An owning
// or wrapped src has nothing around it, so only r = 0 passes there.
inline bool ParentReachesAround(const QoImage& src, int w, int h, int r) {
    const QoMargins m = src.Margins();
    const int64_t right = int64_t(src.width) - w + m.right;
    const int64_t bottom = int64_t(src.height) - h + m.bottom;
    return m.left >= r && m.top >= r && right >= r && bottom >= r;
}

// The box filter's mode for each QoImage::QoBorderType value v, at index v - 1.
constexpr IppiBorderType kQoBorderToIpp[4] = {ippBorderConst, ippBorderInMem, ippBorderRepl,
                                              ippBorderMirror};

}  // namespace qo

// The border modes a caller of QoImage::ApplyBoxFilter chooses. The values are this
// library's own; qo::kQoBorderToIpp translates them.
enum QoImage::QoBorderType : int32_t {
    QoBorderConst = 1,   // the caller's border value
    QoBorderInMem = 2,   // read from the memory around the plane
    QoBorderRepl = 3,    // the nearest edge pixel
    QoBorderMirror = 4,  // mirrored without repeating the edge pixel
};

// ---- Unsharp mask, high-pass, kernel filter, local levels and contrast. ----

// The axes argument of QoImage::Filter.
enum KernelFilterAxes : int {
    FILTER_BOTH_AXES = 0,     // down the columns, then along the rows
    FILTER_ROWS_ONLY = 1,     // along each row
    FILTER_COLUMNS_ONLY = 2,  // down each column
};
