// Filters of the image library: the types and constants they use. The filters themselves are
// QoImage methods, declared with their contracts in image/core/qoimage.h.
#pragma once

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

}  // namespace qo

// ---- Unsharp mask, high-pass, kernel filter, local levels and contrast. ----
