// A filter made only for the frame's sample tests: its Start handler runs the test's body on
// the frame's own globals, inside a run of the stand-in host, with the text settings given.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include "host/host.h"
#include "plugin/frame/frame.h"
#include "plugin/frame/sample.h"

namespace sample_host {

inline std::function<void(GPtr)> gBody;
inline ParameterHeader gSettings{};
inline int16 gBodyResult = 0;

// The result cell the body left, then cleared so that the run commits and the document shows
// what was written.
struct Outcome {
    int16 result = 0;
    host::RunResult run;
};

inline Outcome Run(host::Host& h, const ParameterHeader& settings, std::function<void(GPtr)> body) {
    gBody = std::move(body);
    gSettings = settings;
    gBodyResult = 0;
    Outcome o;
    o.run = h.Run(&RunPluginMain);
    o.result = gBodyResult;
    gBody = nullptr;
    return o;
}

inline ParameterHeader Text(int16 top, int16 left, int32 scale, uint8 blur = 0) {
    ParameterHeader p{};
    p.textTop = top;
    p.textLeft = left;
    p.textScale = scale;
    p.blurFlag = blur;
    return p;
}

// Normalised Gaussian taps of sigma 1 over radius 3, from the formula.
inline std::vector<double> Taps() {
    std::vector<double> w(7);
    double sum = 0;
    for (int i = -3; i <= 3; ++i) sum += w[size_t(i + 3)] = std::exp(-i * i / 2.0);
    for (double& v : w) v /= sum;
    return w;
}

// A w x h image blurred by a separable Gaussian of sigma 1 with replicated edges, in double.
inline std::vector<double> BlurReference(const std::vector<double>& in, int w, int h) {
    const std::vector<double> t = Taps();
    std::vector<double> rows(in.size()), out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -3; i <= 3; ++i)
                s += t[size_t(i + 3)] * in[size_t(y) * w + std::min(w - 1, std::max(0, x + i))];
            rows[size_t(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -3; i <= 3; ++i)
                s += t[size_t(i + 3)] * rows[size_t(std::min(h - 1, std::max(0, y + i))) * w + x];
            out[size_t(y) * w + x] = s;
        }
    return out;
}

}  // namespace sample_host

const FilterSpec& ThisFilter() {
    static const FilterSpec spec{sizeof(ParameterHeader), nullptr, 0};
    return spec;
}

void DoStart(GPtr g) {
    g->documentInfo = g->filterRecord->documentInfo;
    if (ParameterHeader* p = TextSettings(g)) *p = sample_host::gSettings;
    if (sample_host::gBody) sample_host::gBody(g);
    sample_host::gBodyResult = Result(g);
    SetResult(g, noErr);
}
