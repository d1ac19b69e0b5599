// What the keys of the project's two filters mean. A plug-in hands its host nothing but its
// parameters' keys, types and values through the scripting descriptor: the filter API has
// no channel for a description, so the words are this program's own, matched to a plug-in
// by the whole set of keys it records.
#include "host/key_meanings.h"

#include <map>

#include "host/command_line.h"

namespace cli {

namespace {

using Meanings = std::map<std::string, std::string>;

Meanings TonalMask() {
    return {
        {"TONL", "tonal selector, recorded but not used by the mask: any integer"},
        {"SHAD", "gain of the mask at black, in percent (100 is a gain of 1): any finite number"},
        {"MIDT", "midtone amount in percent, recorded but not used by the mask: any finite number"},
        {"HIGH", "gain of the mask at white, in percent (100 is a gain of 1): any finite number"},
    };
}

Meanings FrequencyEqualizer() {
    Meanings m;
    for (int n = 1; n <= 5; ++n) {
        const std::string b = std::to_string(n);
        const std::string band = "band " + b +
                                 (n == 1   ? " (the finest)"
                                  : n == 5 ? " (the coarsest)"
                                           : "");
        m["CON" + b] = "amount of " + band + " in percent (100 keeps it): any finite number";
        m["RAD" + b] = "smoothing radius (sigma) of " + band + " in pixels: above 0, at most " +
                       "16383.75 (127.75 where EDG" + b +
                       " is true); a blur that would need more than 256 MB and four times "
                       "the document's planes is refused";
        m["THR" + b] = "range threshold of the edge-preserving smoothing of " + band +
                       ", in levels of 0..255: above 0 where EDG" + b +
                       " is true, unused where it is false";
        m["EDG" + b] =
            "true: " + band + " is smoothed by the edge-preserving filter; false: by the Gaussian";
    }
    m["FCTR"] =
        "factor on the residual, what lies below band 5, in percent (100 keeps it): any "
        "finite number";
    m["HALF"] = "true: 0.5 (half of white) is added to the result";
    m["LUMI"] = "true: only the luminance is equalized; false: each colour plane";
    return m;
}

}  // namespace

std::vector<std::string> KeyMeanings(const host::Descriptor& recorded) {
    for (const Meanings& known : {TonalMask(), FrequencyEqualizer()}) {
        if (known.size() != recorded.entries.size()) continue;
        std::vector<std::string> lines;
        for (const host::DescriptorEntry& e : recorded.entries) {
            auto it = known.find(KeyText(e.key));
            if (it == known.end()) break;
            lines.push_back(it->second);
        }
        if (lines.size() == recorded.entries.size()) return lines;
    }
    return std::vector<std::string>(recorded.entries.size());
}

}  // namespace cli
