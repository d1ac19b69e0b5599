// Fuzz target: one run of the plug-in this program is linked with, through the stand-in host
// in process, on a document, selection box, row padding, host switches and scripting values
// all taken from the fuzzed bytes. A run must end without a sanitizer report, leave no pixel
// block alive, and leave the document untouched unless it succeeded.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "host/host.h"
#include "image/image.h"
#include "plugin/frame/frame.h"

namespace {

// Values that have broken filters before, besides whatever bits the input spells.
double ScriptValue(FuzzedDataProvider& in) {
    static const double kSpecial[] = {0.0,
                                      -0.0,
                                      -1.0,
                                      0.5,
                                      1.0,
                                      3.0,
                                      10.0,
                                      100.0,
                                      255.0,
                                      1000.0,
                                      5700.0,
                                      1e30,
                                      -1e30,
                                      1e300,
                                      1e-300,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::denorm_min()};
    if (in.ConsumeBool())
        return kSpecial[in.ConsumeIntegralInRange<size_t>(0, std::size(kSpecial) - 1)];
    return in.ConsumeFloatingPoint<double>();
}

void PutValue(FuzzedDataProvider& in, host::Descriptor& d, DescriptorKeyID key) {
    // Most runs leave most keys out, as users do, so that more of them get past the checks.
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 1:
            d.PutInteger(key, in.ConsumeIntegral<int32>());
            break;
        case 2:
            d.PutFloat(key, ScriptValue(in));
            break;
        case 3:
            d.PutBoolean(key, in.ConsumeBool());
            break;
        case 4:
            d.PutText(key, in.ConsumeRandomLengthString(8));
            break;
        default:
            break;  // missing
    }
}

// A sample the host could hold at the depth: whole levels, or floats within what filter-host
// accepts from a file.
float Sample(FuzzedDataProvider& in, int depth) {
    if (depth == 8) return float(in.ConsumeIntegralInRange(0, 255));
    if (depth == 16) return float(in.ConsumeIntegralInRange(0, 32768));
    return in.ConsumeFloatingPointInRange<float>(-262144.0f, 262144.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    static const int kDepths[] = {8, 16, 32};
    const int depth = kDepths[in.ConsumeIntegralInRange(0, 2)];
    const int colour = in.ConsumeBool() ? 3 : 1;
    const bool transparency = in.ConsumeBool();
    const int extra = in.ConsumeIntegralInRange(0, 3);
    const int width = in.ConsumeIntegralInRange(1, 24), height = in.ConsumeIntegralInRange(1, 24);

    host::HostOptions o;
    o.rowPaddingSamples = in.ConsumeIntegralInRange(0, 5);
    o.bigDocument = in.ConsumeBool();
    o.preset32BitFlag = in.ConsumeBool();
    o.supportsDummyChannels = in.ConsumeBool();
    o.failNewHandleAt = in.ConsumeIntegralInRange(0, 4);
    o.playInfo = int16(in.ConsumeIntegralInRange(0, 2));
    o.runParameters = in.ConsumeBool();
    o.descriptorProcs = in.ConsumeIntegralInRange(0, 7) != 0;
    o.maxContinueRounds = 50;

    const VRect box{in.ConsumeIntegralInRange(0, height), in.ConsumeIntegralInRange(0, width),
                    in.ConsumeIntegralInRange(0, height), in.ConsumeIntegralInRange(0, width)};
    const bool useBox = in.ConsumeBool();

    host::Descriptor script;
    const FilterSpec& spec = ThisFilter();
    for (size_t i = 0; i < spec.paramCount; ++i) PutValue(in, script, spec.params[i].key);
    if (in.ConsumeBool()) PutValue(in, script, FourCC("ZZZZ"));

    host::Document doc = host::Document::Make(width, height, depth, colour, transparency, extra);
    for (host::Plane& plane : doc.planes)
        for (size_t i = 0; i < plane.size(); ++i)
            plane.Set(i, in.remaining_bytes() ? Sample(in, depth) : 0.0f);

    {
        host::Host h(doc, o);
        if (useBox) {
            try {
                h.SetFilterRect(box);
            } catch (const host::HostError&) {
            }
        }
        if (!script.empty()) h.SetDescriptor(script);
        const host::RunResult run = h.Run(&RunPluginMain);
        if (!run.committed && h.document().planes != doc.planes) {
            std::fprintf(stderr, "a failed run (result %d) changed the document\n", run.result);
            std::abort();
        }
    }
    if (qo::n != 0) {
        std::fprintf(stderr, "%d pixel blocks left alive\n", qo::n);
        std::abort();
    }
    return 0;
}
