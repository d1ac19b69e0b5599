// The tonal-mask filter's start handler: three colour planes in, the mask out to plane 4.
#include "plugin/frame/frame.h"
#include "plugin/tonal_mask/parameters.h"
#include "plugin/tonal_mask/tonal_mask.h"

void DoStart(GPtr g) {
    VRect rect;
    PS_Database db;
    if (!BeginStart(g, rect, db)) return;
    const TonalMaskParameters* params =
        reinterpret_cast<const TonalMaskParameters*>(ParameterBlock(g));
    TonalMaskGeneratorGuiParams gui{params->tonal, float(params->shadows), float(params->midtones),
                                    float(params->highlights)};

    QoImage image(db.width, db.height, 3);
    // A gray document's one colour plane stands for all three, so the tone is its gray.
    const int16 colourPlanes = GrayDocument(g->filterRecord) ? 1 : 3;
    for (int16 p = 0; p < 3; ++p) {
        if (p < colourPlanes && !FetchInputPlane(g, p, db)) return;
        if (!ConvertInputPlane(g, p, image.Plane(p), db)) return;
    }
    if (!FetchOutputPlane(g, 4, db)) return;
    TonalMaskToPs(image, gui, db);
}
