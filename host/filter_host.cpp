// filter-host: loads a filter plug-in module and runs it on an image file or the test chart.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/chart.h"
#include "host/host.h"
#include "host/image_io.h"
#include "host/waiters.h"

namespace {

const char kUsage[] =
    "usage: filter-host PLUGIN [INPUT] OUTPUT [--depth 8|16|32] [--set KEY=VALUE ...]\n"
    "                   [--rect TOP,LEFT,BOTTOM,RIGHT] [--channel-out N FILE] [--dialog]\n"
    "       filter-host PLUGIN --list       the keys PLUGIN records, their types and defaults\n"
    "       filter-host --help | -h\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::vector<std::string> positional;
    int depth = 0;  // 0: the input's
    host::Descriptor settings;
    bool hasSettings = false;
    std::optional<VRect> rect;
    int channelOut = -1;
    std::string channelFile;
    bool dialog = false;
    bool help = false;
    bool list = false;
};

bool ParseInt(const std::string& s, long long lo, long long hi, long long* out) {
    if (s.empty()) return false;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A value is typed by its form: true/false, an integer, or a float with a dot or exponent.
void AddSetting(Options* o, const std::string& arg) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos) throw UsageError("--set needs KEY=VALUE, got '" + arg + "'");
    std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (key.size() != 4) throw UsageError("--set key '" + key + "' must have four characters");
    for (char c : key)
        if (c < 32 || c > 126) throw UsageError("--set key '" + key + "' must be printable");
    char k[5] = {key[0], key[1], key[2], key[3], 0};
    DescriptorKeyID id = FourCC(k);
    long long i = 0;
    if (value == "true" || value == "false") {
        o->settings.PutBoolean(id, value == "true");
    } else if (ParseInt(value, INT32_MIN, INT32_MAX, &i)) {
        o->settings.PutInteger(id, int32(i));
    } else if (value.find_first_of(".eE") != std::string::npos &&
               value.find_first_not_of("+-.0123456789eE") == std::string::npos) {
        errno = 0;
        char* end = nullptr;
        double d = std::strtod(value.c_str(), &end);
        if (errno != 0 || *end != '\0' || !std::isfinite(d))
            throw UsageError("--set " + key + ": malformed value '" + value + "'");
        o->settings.PutFloat(id, d);
    } else {
        throw UsageError("--set " + key + ": malformed value '" + value +
                         "' (integer, float or true/false)");
    }
    o->hasSettings = true;
}

VRect ParseRect(const std::string& s) {
    std::vector<long long> v;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        long long x = 0;
        if (!ParseInt(s.substr(start, comma - start), INT32_MIN, INT32_MAX, &x))
            throw UsageError("--rect needs TOP,LEFT,BOTTOM,RIGHT as integers, got '" + s + "'");
        v.push_back(x);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (v.size() != 4) throw UsageError("--rect needs four values, got '" + s + "'");
    return VRect{int32(v[0]), int32(v[1]), int32(v[2]), int32(v[3])};
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char* what) -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs " + what);
            return argv[++i];
        };
        if (a == "--depth") {
            long long d = 0;
            std::string v = next("a depth");
            if (!ParseInt(v, 8, 32, &d) || (d != 8 && d != 16 && d != 32))
                throw UsageError("--depth must be 8, 16 or 32, got '" + v + "'");
            o.depth = int(d);
        } else if (a == "--set") {
            AddSetting(&o, next("KEY=VALUE"));
        } else if (a == "--rect") {
            o.rect = ParseRect(next("TOP,LEFT,BOTTOM,RIGHT"));
        } else if (a == "--channel-out") {
            long long n = 0;
            std::string v = next("a plane number and a file");
            // A document holds at most 56 planes.
            if (!ParseInt(v, 0, 55, &n))
                throw UsageError("--channel-out plane must be 0..55, got '" + v + "'");
            o.channelOut = int(n);
            o.channelFile = next("a file");
        } else if (a == "--dialog") {
            o.dialog = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option " + a);
        } else {
            o.positional.push_back(a);
        }
    }
    // Asked for help or a listing, the other arguments are not needed (a listing still needs
    // its plug-in).
    if (o.list && !o.help && o.positional.size() != 1)
        throw UsageError("--list takes PLUGIN alone");
    if (!o.help && !o.list && (o.positional.size() < 2 || o.positional.size() > 3))
        throw UsageError("expected PLUGIN [INPUT] OUTPUT");
    return o;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The format the writer will choose, known before any work is done.
void CheckOutputName(const std::string& path, int depth) {
    std::string l = Lower(path);
    auto ends = [&](const char* e) {
        return l.size() >= std::strlen(e) &&
               l.compare(l.size() - std::strlen(e), std::string::npos, e) == 0;
    };
    bool png = ends(".png"), tif = ends(".tif") || ends(".tiff");
    if (!png && !tif) throw UsageError("output " + path + ": use a .png, .tif or .tiff name");
    if (png && depth == 32)
        throw UsageError("output " + path + ": PNG holds 8 or 16 bits; use .tif for 32-bit output");
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea),
                          pb = std::filesystem::weakly_canonical(b, eb);
    return ea || eb ? a == b : pa == pb;
}

std::string KeyText(DescriptorKeyID key) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char((key >> shift) & 0xFF);
    return s;
}

// A plug-in records every parameter it takes when it finishes; a --set key missing there
// was never read, and the run would silently have used the plug-in's own value instead.
void CheckSettingsTaken(const host::Descriptor& settings, const host::RunResult& run) {
    std::string unknown;
    for (const host::DescriptorEntry& e : settings.entries)
        if (!run.descriptorWritten || run.finishDescriptor.Find(e.key) == nullptr)
            unknown += (unknown.empty() ? "" : ", ") + KeyText(e.key);
    if (unknown.empty()) return;
    std::string known;
    for (const host::DescriptorEntry& e : run.finishDescriptor.entries)
        known += (known.empty() ? "" : ", ") + KeyText(e.key);
    throw host::HostError("the plug-in does not take " + unknown + " (it records " +
                          (known.empty() ? std::string("no parameters") : known) +
                          "); nothing written");
}

std::string SelectorName(int16 s) {
    static const char* const names[] = {"About", "Parameters", "Prepare",
                                        "Start", "Continue",   "Finish"};
    return (s >= 0 && s <= 5) ? names[s] : "selector " + std::to_string(s);
}

// What a result code means, for the message a user reads.
std::string ResultText(int16 code) {
    switch (code) {
        case paramErr:
            return " (a parameter value is out of range)";
        case errReportString:
            return " (the filter refused a setting)";
        case memFullErr:
            return " (out of memory)";
        case userCanceledErr:
            return " (cancelled)";
        case filterBadParameters:
            return " (the host did not deliver what the filter needs)";
        case filterBadMode:
            return " (the filter does not support this document)";
        case errPlugInHostInsufficient:
            return " (the host lacks a service the filter needs)";
        case -1:
            return " (the filter failed)";
        default:
            return "";
    }
}

// The filters' single-precision sums lose an ordinary image's detail beside one sample much
// above the largest half float (1e10 already changes most of a picture at settings that
// otherwise give it back), and a non-finite sample spreads through every blur. Such files are
// refused, naming the first offending sample.
constexpr float kLargestSample = 65504.0f;

// Rows y0.. of a raster of the given width and channels; the first sample out of range ends
// the run, named by its place in the whole image.
void CheckFloatSamples(const float* samples, size_t count, int width, int channels, int y0,
                       const std::string& input) {
    for (size_t i = 0; i < count; ++i) {
        const float v = samples[i];
        if (std::fabs(v) <= kLargestSample) continue;
        const size_t pixel = i / size_t(channels);
        const std::string where = "sample at x " + std::to_string(pixel % size_t(width)) + ", y " +
                                  std::to_string(size_t(y0) + pixel / size_t(width)) +
                                  ", channel " + std::to_string(i % size_t(channels));
        char value[32];
        std::snprintf(value, sizeof value, "%g", double(v));
        const std::string what = std::isnan(v)   ? "is not a number"
                                 : std::isinf(v) ? "is infinite"
                                                 : std::string("is ") + value;
        throw host::HostError(input + ": " + where + " " + what +
                              "; float samples must lie within -65504..65504");
    }
}

// The parameters a plug-in records, with their types and defaults: a fresh instance is
// prepared and finished on a one-pixel document, without filtering.
int ListKeys(const std::string& pluginPath) {
    host::PluginModule module(pluginPath);
    host::HostOptions options;
    options.recordOnly = true;
    host::Host h(host::Document::Make(1, 1, 16, 3, true, 1), options);
    const host::RunResult run = h.Run(module.entry());
    if (!run.descriptorWritten) {
        std::fprintf(stderr, "filter-host: %s records no parameters\n", pluginPath.c_str());
        return 1;
    }
    std::fputs(run.finishDescriptor.FormatTyped().c_str(), stdout);
    return 0;
}

// What the host's reader can hand a key of the recorded type: the value as it is, or
// coerced between integer and float, or from an integer to a boolean.
bool ReadableAs(DescType given, DescType recorded) {
    if (given == recorded) return true;
    switch (recorded) {
        case typeInteger:
            return given == typeFloat;
        case typeFloat:
        case typeUnitFloat:
            return given == typeInteger || given == typeFloat;
        case typeBoolean:
            return given == typeInteger;
        default:
            return false;
    }
}

const char* TypeWord(DescType type) {
    switch (type) {
        case typeInteger:
            return "an integer";
        case typeFloat:
        case typeUnitFloat:
            return "a number";
        case typeBoolean:
            return "true or false";
        default:
            return "another kind of value";
    }
}

// A --set value of a type the plug-in cannot read for its key would only surface as the
// plug-in's bare parameter error; it is named before anything runs. Keys the plug-in does
// not record are left to the check after the run.
void CheckSettingTypes(const std::string& pluginPath, const host::Descriptor& settings) {
    host::PluginModule module(pluginPath);
    host::HostOptions options;
    options.recordOnly = true;
    host::Host h(host::Document::Make(1, 1, 16, 3, true, 1), options);
    const host::RunResult run = h.Run(module.entry());
    if (!run.descriptorWritten) return;
    for (const host::DescriptorEntry& e : settings.entries) {
        const host::DescriptorEntry* recorded = run.finishDescriptor.Find(e.key);
        if (recorded != nullptr && !ReadableAs(e.type, recorded->type))
            throw UsageError("--set " + KeyText(e.key) + ": " + KeyText(e.key) + " takes " +
                             TypeWord(recorded->type));
    }
}

// What the program is doing, for a message when memory runs out there.
std::string gStep = "starting";

std::string DocumentText(const host::Document& d) {
    return "the " + std::to_string(d.width) + " x " + std::to_string(d.height) + " document (" +
           std::to_string(d.PlaneCount()) + " planes of " + std::to_string(d.depth) + " bits)";
}

int Run(int argc, char** argv) {
    Options o = ParseArgs(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        if (o.positional.size() != 1) return 0;
        std::printf("\nkeys of %s:\n", o.positional[0].c_str());
        std::fflush(stdout);
        return ListKeys(o.positional[0]);
    }
    if (o.list) return ListKeys(o.positional[0]);
    const std::string& pluginPath = o.positional[0];
    std::string input = o.positional.size() == 3 ? o.positional[1] : std::string();
    const std::string& output = o.positional.back();

    // Everything about the output is checked once the input's depth is known, before any
    // of its samples are read.
    int depth = 0;
    auto checkOutputs = [&](int width, int height, int inputBits) {
        depth = o.depth ? o.depth : inputBits;
        CheckOutputName(output, depth);
        if (o.channelOut >= 0) {
            CheckOutputName(o.channelFile, depth);
            if (SameFile(o.channelFile, output))
                throw UsageError("--channel-out needs a file other than OUTPUT " + output);
        }
        gStep =
            "making the " + std::to_string(width) + " x " + std::to_string(height) + " document";
        return depth;
    };
    host::Document doc;
    if (input.empty()) {
        const host::RasterImage chart = host::MakeTestChart();
        checkOutputs(chart.width, chart.height, 16);
        try {
            doc = host::Document::FromRaster(chart, depth);
        } catch (const host::HostError& e) {
            throw host::HostError(std::string("test chart: ") + e.what());
        }
    } else {
        // The file's samples go straight into the document's planes, band by band.
        int channels = 0, width = 0, bits = 0;
        doc = host::Document::FromImageFile(
            input,
            [&](const host::RasterShape& s) {
                channels = s.channels;
                width = s.width;
                bits = s.bits;
                return checkOutputs(s.width, s.height, s.bits);
            },
            [&](int y0, int y1, const float* samples) {
                if (bits == 32)
                    CheckFloatSamples(samples, size_t(y1 - y0) * size_t(width) * size_t(channels),
                                      width, channels, y0, input);
            });
    }
    bool inputAlpha = doc.hasTransparency;
    if (o.channelOut >= doc.PlaneCount()) {
        // Plane numbers past the colour planes run through transparency into the extra channels.
        if (!doc.hasTransparency && o.channelOut >= doc.colorPlanes) doc.AddTransparency();
        while (doc.PlaneCount() <= o.channelOut) doc.AddExtraChannel(0.0f);
    }

    if (o.hasSettings) CheckSettingTypes(pluginPath, o.settings);
    gStep = "preparing the plug-in's run on " + DocumentText(doc);
    host::PluginModule module(pluginPath);
    host::HostOptions options;
    options.runParameters = o.dialog;
    options.playInfo = o.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
    host::Host h(std::move(doc), options);
    if (o.rect) h.SetFilterRect(*o.rect);
    if (o.hasSettings) h.SetDescriptor(o.settings);

    if (int16 r = h.About(module.entry())) {
        std::fprintf(stderr, "filter-host: plug-in About returned %d\n", r);
        return 1;
    }
    host::RunResult run = h.Run(module.entry());
    if (!run.Succeeded()) {
        if (run.continueCapReached) {
            std::fprintf(stderr,
                         "filter-host: plug-in kept requesting pixels after %d Continue rounds\n",
                         run.continueRounds);
        }
        for (const host::SelectorCall& c : run.calls)
            if (c.result != 0) {
                std::fprintf(stderr, "filter-host: plug-in %s returned %d%s%s%s\n",
                             SelectorName(c.selector).c_str(), c.result,
                             ResultText(c.result).c_str(), run.errorString.empty() ? "" : ": ",
                             run.errorString.c_str());
                if (c.result == memFullErr)
                    std::fprintf(
                        stderr, "filter-host: memory ran out in the plug-in's %s step on %s\n",
                        SelectorName(c.selector).c_str(), DocumentText(h.document()).c_str());
                break;
            }
        for (const std::string& why : run.refusals)
            std::fprintf(stderr, "filter-host: the host refused: %s\n", why.c_str());
        std::fprintf(stderr, "filter-host: the run failed; nothing written\n");
        return 1;
    }
    CheckSettingsTaken(o.settings, run);

    const host::Document& result = h.document();
    gStep = "writing the result of " + DocumentText(result);
    int colorCount = result.colorPlanes + (inputAlpha ? 1 : 0);
    // Both files are complete before either replaces what was there.
    auto stage = [&](const std::string& path, int first, int count) {
        return std::make_unique<host::StagedImageFile>(
            path, host::RasterShape{result.width, result.height, count, result.depth},
            [&result, first, count](int y0, int y1, float* samples) {
                result.ToRows(first, count, y0, y1, samples);
            });
    };
    std::unique_ptr<host::StagedImageFile> channel;
    if (o.channelOut >= 0) channel = stage(o.channelFile, o.channelOut, 1);
    std::unique_ptr<host::StagedImageFile> colour = stage(output, 0, colorCount);
    host::StagedImageFile::CommitTogether({channel.get(), colour.get()});
    // The parameters are reported only for a run whose result was saved.
    if (run.descriptorWritten) std::fputs(run.finishDescriptor.Format().c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    host::RestartWithPassiveWaiters(argv);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "filter-host: memory ran out while %s; nothing written\n",
                     gStep.c_str());
        return 1;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "filter-host: %s\n%s", e.what(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "filter-host: %s\n", e.what());
        return 1;
    }
}
