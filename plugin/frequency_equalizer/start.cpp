// The frequency-equalizer filter's start handler: planes 0 to 2 in, equalized, and back.
#include "plugin/frame/frame.h"
#include "plugin/frequency_equalizer/equalizer.h"
#include "plugin/frequency_equalizer/parameters.h"

void DoStart(GPtr g) {
    VRect rect;
    PS_Database db;
    if (!BeginStart(g, rect, db)) return;
    const FrequencyEqualizerParameters& params =
        *reinterpret_cast<const FrequencyEqualizerParameters*>(ParameterBlock(g));
    // The equalizer works on three colour planes. A gray document's further planes are
    // transparency and extra channels, and reading planes the host does not have would fail
    // half-way.
    if (g->filterRecord->planes < 3 || GrayDocument(g->filterRecord)) {
        SetResult(g, filterBadMode);
        return;
    }
    if (const char* why = UnusableSetting(params, db.width, db.height)) {
        RefuseSetting(g, why);
        return;
    }

    ZelFrequencyEqualizerGuiParams gui = GuiParams(params);

    // Host planes beyond 2 are neither read nor written.
    QoImage image(db.width, db.height, 3);
    for (int16 p = 0; p < 3; ++p) {
        if (!FetchInputPlane(g, p, db) || !ConvertInputPlane(g, p, image.Plane(p), db)) return;
    }
    ZelFrequencyEqualizer(db, gui, image);
    for (int16 p = 0; p < 3; ++p) {
        if (!FetchOutputPlane(g, p, db)) return;
        ConvertToPs(image.Plane(p), db);
    }
}
