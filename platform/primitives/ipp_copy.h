#pragma once

#include "platform/primitives/ipp_types.h"
