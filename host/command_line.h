// filter-host's command line: what the user asked for, checked before any file is read.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace cli {

// A fault of the command line itself; the program ends with exit status 2 and the usage.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The short usage that follows every usage error, and the whole help.
extern const char kUsage[];
extern const char kHelp[];

struct ChannelOut {
    int plane = 0;
    std::string file;
};

struct Options {
    std::string plugin, input, output;  // input empty with chart
    bool chart = false;
    int depth = 0;  // 0: the input's
    host::Descriptor settings;
    bool hasSettings = false;
    std::optional<VRect> rect;
    std::vector<ChannelOut> channelOuts;  // in the order given, each plane once
    bool dialog = false;
    bool quiet = false;
    bool help = false;
    bool list = false;
};

// Throws UsageError for anything malformed, missing or contradictory.
Options ParseArgs(int argc, char** argv);

// The format the writer will choose from the name, known before any work is done; throws
// UsageError for a name no writer takes or a depth its format cannot hold.
void CheckOutputName(const std::string& path, int depth);

// Whether two names lead to one file (through ".", "..", and links of existing folders).
bool SameFile(const std::string& a, const std::string& b);

// A four-character key as the user types it.
std::string KeyText(DescriptorKeyID key);

}  // namespace cli
