// The tonal-mask filter's scripting keys and defaults.
#include "plugin/tonal_mask/parameters.h"

#include <cstddef>

static_assert(offsetof(TonalMaskParameters, showDialog) == offsetof(ParameterHeader, showDialog),
              "the frame reaches showDialog through the common header");

namespace {

const ParamSpec kParams[] = {
    {FourCC("TONL"), ParamType::Integer, offsetof(TonalMaskParameters, tonal), 1.0},
    {FourCC("SHAD"), ParamType::Float, offsetof(TonalMaskParameters, shadows), 100.0},
    {FourCC("MIDT"), ParamType::Float, offsetof(TonalMaskParameters, midtones), 100.0},
    {FourCC("HIGH"), ParamType::Float, offsetof(TonalMaskParameters, highlights), 100.0},
};

// The reader is given the keys in the writer's order.
const FilterSpec kSpec = {sizeof(TonalMaskParameters), kParams, sizeof kParams / sizeof kParams[0]};

}  // namespace

const FilterSpec& ThisFilter() { return kSpec; }
