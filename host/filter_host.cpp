// filter-host: loads a filter plug-in module and runs it on an image file or the test chart.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/chart.h"
#include "host/command_line.h"
#include "host/host.h"
#include "host/image_io.h"
#include "host/key_meanings.h"
#include "host/progress_line.h"
#include "host/staged_file.h"
#include "host/waiters.h"

namespace {

using cli::KeyText;
using cli::Options;
using cli::ProgressLine;
using cli::UsageError;

// A plug-in records every parameter it takes when it finishes; a --set key missing there
// would never be read, and the run would silently use the plug-in's own value instead.
void CheckSettingsTaken(const host::Descriptor& settings, const host::RunResult& run) {
    std::string unknown;
    for (const host::DescriptorEntry& e : settings.entries)
        if (!run.descriptorWritten || run.finishDescriptor.Find(e.key) == nullptr)
            unknown += (unknown.empty() ? "" : ", ") + KeyText(e.key);
    if (unknown.empty()) return;
    std::string known;
    for (const host::DescriptorEntry& e : run.finishDescriptor.entries)
        known += (known.empty() ? "" : ", ") + KeyText(e.key);
    throw UsageError("the plug-in does not take " + unknown + " (it records " +
                     (known.empty() ? std::string("no parameters") : known) + ")");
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

// The equalizer's single-precision pyramid carries a picture beside one sample of up to 2^18
// (262144) within one 8-bit step of exact arithmetic, at its defaults and with its finest
// bands strengthened; from about 5e5 it no longer does, and at 1e10 most of the picture is
// lost. A non-finite sample spreads through every blur. Such files are refused, naming the
// first offending sample.
constexpr float kLargestSample = 262144.0f;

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
                              "; float samples must lie within -262144..262144");
    }
}

// The parameters a plug-in records, with their types and defaults: a fresh instance is
// prepared and finished on a one-pixel document, without filtering.
host::RunResult RecordParameters(const std::string& pluginPath) {
    host::PluginModule module(pluginPath);
    host::HostOptions options;
    options.recordOnly = true;
    host::Host h(host::Document::Make(1, 1, 16, 3, true, 1), options);
    return h.Run(module.entry());
}

int ListKeys(const std::string& pluginPath) {
    const host::RunResult run = RecordParameters(pluginPath);
    if (!run.descriptorWritten) {
        std::fprintf(stderr, "filter-host: %s records no parameters\n", pluginPath.c_str());
        return 1;
    }
    // Each key's line of type and default, then, in one column, what it means.
    const std::string typed = run.finishDescriptor.FormatTyped();
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = typed.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(typed.substr(start, end - start));
    const std::vector<std::string> meanings = cli::KeyMeanings(run.finishDescriptor);
    size_t width = 0;
    for (const std::string& l : lines) width = std::max(width, l.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& meaning = i < meanings.size() ? meanings[i] : std::string();
        if (meaning.empty())
            std::printf("%s\n", lines[i].c_str());
        else
            std::printf("%-*s  %s\n", int(width), lines[i].c_str(), meaning.c_str());
    }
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

// A --set key the plug-in does not take, or a value of a type it cannot read for its key,
// would otherwise only surface after the whole run (or as the plug-in's bare parameter
// error); both are named before anything runs. A plug-in that records nothing here is left
// to the check after the run.
void CheckSettings(const std::string& pluginPath, const host::Descriptor& settings) {
    const host::RunResult run = RecordParameters(pluginPath);
    if (!run.descriptorWritten) return;
    CheckSettingsTaken(settings, run);
    for (const host::DescriptorEntry& e : settings.entries) {
        const host::DescriptorEntry* recorded = run.finishDescriptor.Find(e.key);
        if (!ReadableAs(e.type, recorded->type))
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

// "a 640 x 480 RGB 16-bit document", for a plug-in's failure on it.
std::string DocumentKind(const host::Document& d) {
    return "a " + std::to_string(d.width) + " x " + std::to_string(d.height) +
           (d.colorPlanes == 1 ? " gray " : " RGB ") + std::to_string(d.depth) + "-bit document";
}

std::string PlaneRange(int first, int last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

// The document's planes by kind, as --channel-out numbers them: "0-2 colour, 3 transparency".
std::string PlanesText(const host::Document& d) {
    std::string s = PlaneRange(0, d.colorPlanes - 1) + (d.colorPlanes == 1 ? " gray" : " colour");
    int next = d.colorPlanes;
    if (d.hasTransparency) s += ", " + std::to_string(next++) + " transparency";
    if (next < d.PlaneCount())
        s += ", " + PlaneRange(next, d.PlaneCount() - 1) +
             (next + 1 == d.PlaneCount() ? " extra channel" : " extra channels");
    return s;
}

// The planes of a bit set, with runs joined: "0-2, 4".
std::string PlaneSetText(uint64_t planes) {
    std::string s;
    for (int p = 0; p < 64; ++p) {
        if (!(planes >> p & 1)) continue;
        int last = p;
        while (last < 63 && (planes >> (last + 1) & 1)) ++last;
        s += (s.empty() ? "" : ", ") + PlaneRange(p, last);
        p = last;
    }
    return s;
}

// The highest plane --channel-out asks for, -1 for none.
int HighestChannel(const Options& o) {
    int highest = -1;
    for (const cli::ChannelOut& c : o.channelOuts) highest = std::max(highest, c.plane);
    return highest;
}

// What plane p holds once --channel-out has made it.
std::string PlaneKind(const host::Document& d, int p) {
    if (p < d.colorPlanes) return "a colour plane";
    if (p == d.colorPlanes) return "the transparency plane";
    return "an extra channel";
}

// Why the run failed, in the words that say how to mend it where the host can tell.
void ReportFailure(const host::RunResult& run, const host::Document& doc, const Options& o) {
    auto say = [](const std::string& line) {
        std::fprintf(stderr, "filter-host: %s\n", line.c_str());
    };
    const int16 startResult = run.ResultOf(filterSelectorStart);
    if (run.missingOutputPlane >= 0) {
        // The plug-in's own result only echoes the missing buffer; the plane is the cause.
        const int p = run.missingOutputPlane;
        const int highest = HighestChannel(o);
        const std::string made =
            highest < 0 ? std::string()
                        : ", the last added for --channel-out " + std::to_string(highest);
        say("the plug-in writes its result to plane " + std::to_string(p) + ", " +
            PlaneKind(doc, p) + ", which the document lacks (its planes: " + PlanesText(doc) +
            made + "): give --channel-out " + std::to_string(p) +
            " FILE to add that plane and save it");
    } else if (startResult == filterBadMode && doc.colorPlanes == 1) {
        // The host holds gray and RGB documents; a plug-in that refuses gray needs RGB.
        say("the plug-in needs an RGB document, and " +
            (o.chart ? std::string("this one") : o.input) +
            " is gray: convert it to RGB first (its Start returned " +
            std::to_string(filterBadMode) + ")");
    } else {
        if (run.continueCapReached)
            say("plug-in kept requesting pixels after " + std::to_string(run.continueRounds) +
                " Continue rounds");
        for (const host::SelectorCall& c : run.calls)
            if (c.result != 0) {
                say("plug-in " + SelectorName(c.selector) + " returned " +
                    std::to_string(c.result) + ResultText(c.result) +
                    (run.errorString.empty() ? "" : ": ") + run.errorString);
                if (c.result == memFullErr)
                    say("memory ran out in the plug-in's " + SelectorName(c.selector) +
                        " step on " + DocumentText(doc));
                if (c.result == -1)
                    say("the plug-in failed in " + SelectorName(c.selector) + " (result -1) on " +
                        DocumentKind(doc));
                break;
            }
        for (const std::string& why : run.refusals) say("the host refused: " + why);
    }
    say("the run failed; nothing written");
}

// A plane the run never wrote would be saved as the blank the host made it: refused, with
// the planes the run did write.
void CheckChannelsWritten(const Options& o, const host::RunResult& run) {
    for (const cli::ChannelOut& c : o.channelOuts)
        if (!(run.outputPlanes >> c.plane & 1))
            throw host::HostError("--channel-out " + std::to_string(c.plane) +
                                  ": the plug-in wrote no plane " + std::to_string(c.plane) +
                                  " (this run wrote " +
                                  (run.outputPlanes ? "planes " + PlaneSetText(run.outputPlanes)
                                                    : std::string("no plane")) +
                                  "); nothing written");
}

int Run(int argc, char** argv) {
    Options o = cli::ParseArgs(argc, argv);
    if (o.help) {
        std::fputs(cli::kUsage, stdout);
        std::fputs(cli::kHelp, stdout);
        if (o.plugin.empty()) return 0;
        std::printf("\nkeys of %s:\n", o.plugin.c_str());
        std::fflush(stdout);
        return ListKeys(o.plugin);
    }
    if (o.list) return ListKeys(o.plugin);
    const std::string& pluginPath = o.plugin;
    const std::string& input = o.input;
    const std::string& output = o.output;
    // The input is only ever read: a target that is the input file itself (by another name or
    // through a link) is a mistake of the command line.
    if (!o.chart) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0) {
            std::vector<std::string> targets{output};
            for (const cli::ChannelOut& c : o.channelOuts) targets.push_back(c.file);
            for (const std::string& t : targets) {
                struct stat st {};
                if (::stat(t.c_str(), &st) == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino)
                    throw cli::UsageError(t +
                                          " is the input file, which is never written: give "
                                          "the result another name");
            }
        }
    }
    // Keys and types the plug-in cannot take are named before a large input is read.
    if (o.hasSettings) CheckSettings(pluginPath, o.settings);
    // Only a person at a terminal reads it; a log or a pipe would only collect redraws.
    ProgressLine progress(!o.quiet && ::isatty(STDERR_FILENO) == 1);
    // Warnings of the file readers and writers go above the line, not through it.
    host::SetWarningSink([&progress](const std::string& line) { progress.Print(line); });
    struct SinkReset {
        ~SinkReset() { host::SetWarningSink(nullptr); }
    } sinkReset;
    progress.Step(o.chart ? std::string("making the test chart") : "reading " + input);

    // Everything about the output is checked once the input's depth is known, before any
    // of its samples are read.
    int depth = 0;
    auto checkOutputs = [&](int width, int height, int inputBits) {
        depth = o.depth ? o.depth : inputBits;
        cli::CheckOutputName(output, depth);
        for (const cli::ChannelOut& c : o.channelOuts) cli::CheckOutputName(c.file, depth);
        // A target the run could not replace is refused before the work that would be lost.
        host::ReplaceableTarget(output);
        for (const cli::ChannelOut& c : o.channelOuts) host::ReplaceableTarget(c.file);
        gStep =
            "making the " + std::to_string(width) + " x " + std::to_string(height) + " document";
        return depth;
    };
    host::Document doc;
    host::ImageMetadata metadata;  // what the input carries besides pixels, for the outputs
    if (o.chart) {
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
                metadata = s.metadata;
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
    const int highestChannel = HighestChannel(o);
    if (highestChannel >= doc.PlaneCount()) {
        // Plane numbers past the colour planes run through transparency into the extra channels.
        if (!doc.hasTransparency && highestChannel >= doc.colorPlanes) doc.AddTransparency();
        while (doc.PlaneCount() <= highestChannel) doc.AddExtraChannel(0.0f);
    }

    progress.Step("running the plug-in on " + std::to_string(doc.width) + " x " +
                  std::to_string(doc.height) + " at " + std::to_string(doc.depth) + " bits");
    gStep = "preparing the plug-in's run on " + DocumentText(doc);
    host::PluginModule module(pluginPath);
    host::HostOptions options;
    options.runParameters = o.dialog;
    options.playInfo = o.dialog ? plugInDialogDisplay : plugInDialogDontDisplay;
    host::Host h(std::move(doc), options);
    if (o.rect) {
        try {
            h.SetFilterRect(*o.rect);
        } catch (const host::HostError& e) {
            throw UsageError(std::string("--rect: ") + e.what());
        }
    }
    if (o.hasSettings) h.SetDescriptor(o.settings);

    if (int16 r = h.About(module.entry())) {
        progress.Stop();
        std::fprintf(stderr, "filter-host: plug-in About returned %d\n", r);
        return 1;
    }
    host::RunResult run = h.Run(module.entry());
    if (!run.Succeeded()) {
        progress.Stop();
        ReportFailure(run, h.document(), o);
        return 1;
    }
    CheckChannelsWritten(o, run);
    CheckSettingsTaken(o.settings, run);

    const host::Document& result = h.document();
    gStep = "writing the result of " + DocumentText(result);
    int colorCount = result.colorPlanes + (inputAlpha ? 1 : 0);
    // Every file is complete before any replaces what was there.
    auto stage = [&](const std::string& path, int first, int count,
                     const host::ImageMetadata& kept) {
        progress.Step("writing " + path);
        return std::make_unique<host::StagedImageFile>(
            path, host::RasterShape{result.width, result.height, count, result.depth, kept},
            [&result, first, count](int y0, int y1, float* samples) {
                result.ToRows(first, count, y0, y1, samples);
            });
    };
    std::vector<std::unique_ptr<host::StagedImageFile>> staged;
    for (const cli::ChannelOut& c : o.channelOuts)
        staged.push_back(stage(c.file, c.plane, 1, metadata.WithoutColour()));
    staged.push_back(stage(output, 0, colorCount, metadata));
    std::vector<host::StagedImageFile*> files;
    for (const auto& f : staged) files.push_back(f.get());
    host::StagedImageFile::CommitTogether(files);
    progress.Stop();
    // The parameters are reported only for a run whose result was saved.
    if (run.descriptorWritten && !o.quiet)
        std::fputs(run.finishDescriptor.Format().c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    host::RestartWithPassiveWaiters(argv);
    host::RemoveTemporariesOnSignals();
    // Large blocks always mapped by themselves: the heap would otherwise raise that limit to
    // the largest block freed so far, and keep every freed plane-sized block resident.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "filter-host: memory ran out while %s; nothing written\n",
                     gStep.c_str());
        return 1;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "filter-host: %s\n%s", e.what(), cli::kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "filter-host: %s\n", e.what());
        return 1;
    }
}
