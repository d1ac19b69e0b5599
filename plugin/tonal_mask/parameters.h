// The tonal-mask filter's parameter record, kept in the host's parameter handle.
#pragma once

#include "plugin/frame/frame.h"

struct TonalMaskParameters {
    int16 textTop;
    int16 textLeft;
    int32 textScale;
    uint8 blurFlag;
    uint8 showDialog;
    int32 tonal;        // "TONL"; carried to the effect, not used by it
    double shadows;     // "SHAD", percent
    double midtones;    // "MIDT", percent; carried, not used
    double highlights;  // "HIGH", percent
};
