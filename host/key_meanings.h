// What the keys of the project's two filters mean, for filter-host's listing.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace cli {

// One line per recorded key, in the recorded order: what the key does and the values the
// plug-in accepts; empty lines when the recorded keys are not exactly those of one of the
// filters this program knows, since another plug-in may use the same key for something else.
std::vector<std::string> KeyMeanings(const host::Descriptor& recorded);

}  // namespace cli
