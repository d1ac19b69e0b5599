// Five-band equalizer. Every level lives in the top-left corner of the three full-size
// buffers I, G and S; only the detail layers are allocated per level.
#include "plugin/frequency_equalizer/equalizer.h"

#include <cmath>
#include <cstdint>

#include "platform/primitives/ipp.h"
#include "plugin/frequency_equalizer/bilateral.h"

namespace {

constexpr int kLevels = 5;

// Rounds odd sizes up, so 25 gives 13 and 1 stays 1: a level never shrinks to zero.
// UnusableSetting halves with (w + 1) / 2 and must agree with this.
int HalfUp(int v) { return (int)ceilf((float)v * 0.5f); }

QoImage Corner(QoImage& image, int w, int h) { return image.ROI(0, 0, w, h); }

}  // namespace

// A sigma of 3 gives 12, a window of 25 pixels a side.
int BandWindowRadius(float sigma) { return (int)ceilf(4.0f * sigma); }

void EqualizeIT(QoImage& /*first*/, QoImage& I, float* A, float* R, float* T, bool* E,
                int /*bands*/, float f) {
    const IppiSize full{I.width, I.height};
    QoImage G(full, 1);
    QoImage S(full, 1);
    S = I;
    QoImage L[kLevels];
    int widths[kLevels + 1], heights[kLevels + 1];
    int w = I.width, h = I.height;

    for (int n = 0; n < kLevels; ++n) {
        widths[n] = w;
        heights[n] = h;
        L[n].Init(w, h, 1);
        if (E[n]) {
            // The radius is narrowed to 16 bits here; UnusableSetting has to refuse anything above
            // 65535 beforehand, or it would wrap. S.step counts bytes, hence the division by 4.
            BilateralFilterQo(G.planes[0], S.planes[0], h, w, S.step / 4,
                              (unsigned short)BandWindowRadius(R[n]), R[n], T[n], 0, 1);
        } else {
            Corner(G, w, h).GaussBlurFast(Corner(S, w, h), R[n], 4);
        }
        const int w2 = HalfUp(w), h2 = HalfUp(h);
        Corner(I, w2, h2).Resize(Corner(G, w, h), w2, h2);
        Corner(G, w2, h2) = Corner(I, w2, h2);
        I.Resize(Corner(G, w2, h2), w, h);
        // The detail is taken against the reduced and re-enlarged level, not the smoothed one, so
        // it also holds what the resizing loses. With amounts and factor at 1 the rebuild
        // therefore returns the input, up to rounding, whatever the radii.
        L[n] = Corner(S, w, h) - I;
        L[n] *= A[n];
        Corner(S, w2, h2) = Corner(G, w2, h2);
        w = w2;
        h = h2;
    }
    // A width of 100 gives levels of 100, 50, 25, 13 and 7, and a residual of 4.
    widths[kLevels] = w;
    heights[kLevels] = h;

    // A factor of exactly 1 leaves the residual untouched; NaN counts as different.
    if (!(f == 1.0f)) Corner(S, w, h) *= f;

    const int w4 = widths[kLevels - 1], h4 = heights[kLevels - 1];
    Corner(I, w4, h4).Resize(Corner(S, w, h), w4, h4);
    {
        QoImage top = Corner(I, w4, h4);
        top += L[kLevels - 1];
    }
    for (int n = kLevels - 2; n >= 0; --n) {
        const int wn = widths[n], hn = heights[n];
        Corner(S, wn, hn).Resize(Corner(I, widths[n + 1], heights[n + 1]), wn, hn);
        Corner(I, wn, hn) = Corner(S, wn, hn) + L[n];
    }
}

void ZelFrequencyEqualizerWrapper(ZelFrequencyEqualizerWrapperParams& params) {
    ippInit();
    QoImage& P = *params.src;
    const ZelFrequencyEqualizerGuiParams& gui = params.gui;
    float A[kLevels], R[kLevels], T[kLevels];
    bool E[kLevels];
    for (int n = 0; n < kLevels; ++n) {
        A[n] = gui.contrast[n] * 0.01f;
        R[n] = gui.radius[n];
        // 1/255 rounded to single precision, applied as a product.
        T[n] = gui.threshold[n] * 0.003921569f;
        E[n] = gui.edge[n];
    }
    const float f = gui.factor * 0.01f;

    if (gui.luminance) {
        const int stride = P.step / 4;
        QoImage Y0(IppiSize{P.width, P.height}, 1);
        // Y0 stays as extracted while Y is equalized, as the write-back takes both.
        qo::ExtractYChannelQo(Y0.planes[0], P.planes[0], P.planes[1], P.planes[2], P.height,
                              P.width, stride, 2);
        QoImage Y;
        Y = Y0;
        EqualizeIT(Y, Y, A, R, T, E, kLevels, f);
        qo::SetYChannelOutputQo(P.planes[0], P.planes[1], P.planes[2], Y0.planes[0], Y.planes[0],
                                P.height, P.width, stride, 1.0f);
    } else {
        for (int p = 0; p < 3; ++p) {
            // Nothing copies view back, so it must refer to P's own pixels.
            QoImage view = P.Plane(p);
            EqualizeIT(view, view, A, R, T, E, kLevels, f);
        }
    }
    if (gui.half) P = P + 0.5f;
}

void ZelFrequencyEqualizer(PS_Database& /*db*/, ZelFrequencyEqualizerGuiParams& gui,
                           QoImage& image) {
    ippInit();
    ZelFrequencyEqualizerWrapperParams params{&image, &image, gui};
    ZelFrequencyEqualizerWrapper(params);
}
