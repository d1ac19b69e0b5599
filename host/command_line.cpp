// filter-host's command line: parsing, the usage and the checks that need no file.
#include "host/command_line.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace cli {

// The header's extern declarations give this array and kHelp external linkage; without that
// include, a const array at namespace scope would be private to this file.
const char kUsage[] =
    "usage: filter-host PLUGIN INPUT OUTPUT [--depth 8|16|32] [--set KEY=VALUE ...]\n"
    "                   [--rect TOP,LEFT,BOTTOM,RIGHT] [--channel-out N FILE ...] [--dialog]\n"
    "                   [-q|--quiet]\n"
    "       filter-host PLUGIN --chart OUTPUT [options as above]\n"
    "       filter-host PLUGIN --list       the keys PLUGIN takes, their meanings and defaults\n"
    "       filter-host --help | -h\n";

// Begins with an empty line, so it reads as a continuation when printed after kUsage. The option
// list is kept by hand and has to change together with the branches in ParseArgs. The 16-bit note
// follows from the document's rounding (u + 1) / 2: file levels 1 and 2 both become host level 1.
const char kHelp[] =
    "\n"
    "Runs the filter plug-in module PLUGIN on INPUT and writes the result to OUTPUT.\n"
    "INPUT and OUTPUT are PNG (8 or 16 bits) or TIFF (8 or 16 bits, or 32-bit float) files;\n"
    "OUTPUT's format follows its name (.png, .tif, .tiff). INPUT is only read. --chart filters\n"
    "the built-in test chart (16 bits) in place of INPUT.\n"
    "\n"
    "  --depth 8|16|32        the document's depth; the input's by default\n"
    "  --set KEY=VALUE        a parameter by its four-character key: an integer, a number with\n"
    "                         a dot or exponent, or true/false; PLUGIN --list names the keys\n"
    "  --rect T,L,B,R         filter only rows T..B-1 and columns L..R-1\n"
    "  --channel-out N FILE   also save host plane N as a one-channel file: planes 0.. are the\n"
    "                         colour planes, then transparency, then extra channels (the tonal\n"
    "                         mask goes to plane 4); once for each plane wanted\n"
    "  --dialog               run the plug-in's Parameters step and ask it to show its dialog\n"
    "  -q, --quiet            print neither the parameters after the run nor the progress line\n"
    "\n"
    "On a terminal a line on standard error shows the step under way and the time it has taken.\n"
    "After the run the parameters the plug-in recorded are printed, as KEY=VALUE lines.\n"
    "\n"
    "16-bit files: the host holds 16-bit samples as 0..32768, so the 65536 values of a 16-bit\n"
    "file come back as 32769 of them (the lowest bit is lost). --depth 32 keeps every value,\n"
    "written as a 32-bit float TIFF.\n"
    "\n"
    "Exit status: 0 the result is written; 1 the run failed (a file could not be read or\n"
    "written, or the plug-in refused or failed); 2 the command line is wrong. After a failure\n"
    "nothing is written.\n";

namespace {

// Accepts an optional sign and decimal digits only, within lo..hi inclusive. The digits are
// checked by hand because strtoll alone would also take leading spaces and stop quietly at
// trailing text. On failure *out keeps its old value.
bool ParseInt(const std::string& s, long long lo, long long hi, long long* out) {
    if (s.empty()) return false;
    size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A lone "+" or "-" has no digits and is refused.
    if (i == s.size()) return false;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return false;
    // strtoll reports overflow through errno but never clears it, so a stale error from an earlier
    // call would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A value is typed by its form: true/false, an integer, or a float with a dot or exponent.
void AddSetting(Options* o, const std::string& arg) {
    // The split is at the first '=', so a later one stays in the value, where no accepted form
    // allows it. "abcd=" gives an empty value, which also ends as malformed.
    size_t eq = arg.find('=');
    if (eq == std::string::npos) throw UsageError("--set needs KEY=VALUE, got '" + arg + "'");
    std::string key = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (key.size() != 4) throw UsageError("--set key '" + key + "' must have four characters");
    // Bytes above 127 fail on either kind of platform: they are negative where char is signed and
    // above 126 where it is unsigned.
    for (char c : key)
        if (c < 32 || c > 126) throw UsageError("--set key '" + key + "' must be printable");
    char k[5] = {key[0], key[1], key[2], key[3], 0};
    DescriptorKeyID id = FourCC(k);
    long long i = 0;
    // The order of the tests decides the type: "5" is stored as an integer, "5.0" and "1e3" as
    // floats. An integer beyond 32 bits, such as 3000000000, has neither dot nor exponent, so it
    // is refused rather than turned into a float.
    if (value == "true" || value == "false") {
        o->settings.PutBoolean(id, value == "true");
    } else if (ParseInt(value, INT32_MIN, INT32_MAX, &i)) {
        o->settings.PutInteger(id, int32(i));
    } else if (value.find_first_of(".eE") != std::string::npos &&
               value.find_first_not_of("+-.0123456789eE") == std::string::npos) {
        // The character filter above keeps out forms strtod would accept, such as "inf.", "nan"
        // and hexadecimal. What passes it can still be malformed: "1.2.3" stops at the second dot
        // and leaves *end set, and "1e999" overflows and sets errno.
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

// Checks the form only: four 32-bit integers, with no test of the edges' order or of the image's
// bounds. Negative values are allowed.
VRect ParseRect(const std::string& s) {
    std::vector<long long> v;
    size_t start = 0;
    for (;;) {
        // After the last comma find gives npos, and substr cuts the oversized count down to the
        // end of the string. A trailing comma leaves start at s.size(), where substr yields an
        // empty piece that ParseInt refuses.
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

// The cast matters because tolower is undefined for negative values other than EOF, which a signed
// char can hold for non-ASCII bytes.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Reads the whole line first and judges it as a whole afterwards, so options and file names may
// come in any order. A malformed or unknown option throws during the scan, even when --help is
// also present.
Options ParseArgs(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. The value is
        // taken whatever it looks like: "--rect -5,0,10,10" works, while "--depth -q" fails as a
        // bad depth.
        auto next = [&](const char* what) -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs " + what);
            return argv[++i];
        };
        if (a == "--depth") {
            long long d = 0;
            std::string v = next("a depth");
            // The range alone would let 9 or 24 through, hence the exact comparison.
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
            // The plane number has to be taken before this second call to next, since each call
            // consumes one argument.
            ChannelOut c{int(n), next("a file")};
            // Planes are compared as numbers, so "4" and "04" count as the same plane.
            for (const ChannelOut& earlier : o.channelOuts)
                if (earlier.plane == c.plane)
                    throw UsageError("--channel-out " + v + " is given twice");
            o.channelOuts.push_back(c);
        } else if (a == "--chart") {
            o.chart = true;
        } else if (a == "--dialog") {
            o.dialog = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is not an option and is kept as a positional name. A file whose name
            // starts with '-' can be given as "./-name".
            throw UsageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    // Asked for help or a listing, the other arguments are not needed (a listing still needs
    // its plug-in).
    if (o.help) {
        // Help succeeds with or without a plug-in; when one is named it is passed on, and further
        // names are ignored.
        if (!positional.empty()) o.plugin = positional[0];
        return o;
    }
    if (o.list) {
        if (positional.size() != 1) throw UsageError("--list takes PLUGIN alone");
        o.plugin = positional[0];
        return o;
    }
    // One file name alone is a forgotten OUTPUT as likely as a forgotten INPUT: taking it for
    // either would read the wrong image or replace the one named.
    const size_t files = positional.empty() ? 0 : positional.size() - 1;
    // files counts the names after PLUGIN. It is 0 both for an empty line and for PLUGIN alone, so
    // both get the same message.
    if (o.chart && files != 1)
        throw UsageError(files == 0 ? "--chart needs OUTPUT"
                                    : "--chart stands in place of INPUT: give OUTPUT alone");
    if (!o.chart && files != 2)
        throw UsageError(files < 2 ? "expected PLUGIN INPUT OUTPUT (or PLUGIN --chart OUTPUT)"
                                   : "expected PLUGIN INPUT OUTPUT, got more files");
    // The counts checked above guarantee at least two names with --chart and three without, which
    // makes the indexing here valid.
    o.plugin = positional[0];
    o.output = positional.back();
    if (!o.chart) o.input = positional[1];
    // Each file is compared with OUTPUT and with those before it, which covers every pair once.
    // Two results sent to one file would leave only the later one.
    for (size_t i = 0; i < o.channelOuts.size(); ++i) {
        const std::string& f = o.channelOuts[i].file;
        if (SameFile(f, o.output))
            throw UsageError("--channel-out needs a file other than OUTPUT " + o.output);
        for (size_t j = 0; j < i; ++j)
            if (SameFile(f, o.channelOuts[j].file))
                throw UsageError("--channel-out names " + f + " for two planes");
    }
    return o;
}

// Looks at the name and depth alone and touches no file. Only a depth of 32 is refused for PNG, so
// the 0 that Options uses for "the input's" passes; the resolved depth is needed for a full check.
void CheckOutputName(const std::string& path, int depth) {
    std::string l = Lower(path);
    // The length test must come first: for a three-letter name and ".png" the unsigned subtraction
    // would wrap, and compare would throw std::out_of_range.
    auto ends = [&](const char* e) {
        return l.size() >= std::strlen(e) &&
               l.compare(l.size() - std::strlen(e), std::string::npos, e) == 0;
    };
    bool png = ends(".png"), tif = ends(".tif") || ends(".tiff");
    if (!png && !tif) throw UsageError("output " + path + ": use a .png, .tif or .tiff name");
    if (png && depth == 32)
        throw UsageError("output " + path + ": PNG holds 8 or 16 bits; use .tif for 32-bit output");
}

// weakly_canonical also takes paths whose last parts do not exist yet, as an output's may not. If
// either path cannot be resolved, the names are compared as plain text instead of throwing.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    std::filesystem::path pa = std::filesystem::weakly_canonical(a, ea),
                          pb = std::filesystem::weakly_canonical(b, eb);
    return ea || eb ? a == b : pa == pb;
}

// Takes the highest byte first, so 0x41424344 gives "ABCD". The result has four characters even
// when some bytes are zero.
std::string KeyText(DescriptorKeyID key) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += char((key >> shift) & 0xFF);
    return s;
}

}  // namespace cli
