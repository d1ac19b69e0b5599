// Debug dumps of QoImage: a dense copy of all planes, and the text dump of plane 0 and back.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/core/block.h"
#include "image/core/qoimage.h"

void QoImage::CopyToMatlab(float* out) const {
    const int stride = step / 4;
    for (int p = 0; p < numPlanes; ++p) {
        for (int y = 0; y < height; ++y) {
            const float* row = planes[p] + std::ptrdiff_t(y) * stride;
            std::memcpy(out, row, sizeof(float) * std::size_t(width > 0 ? width : 0));
            out += width > 0 ? width : 0;
        }
    }
}

void QoImage::Write(const char* path) const {
    std::FILE* f = std::fopen(path, "w");
    if (!f) {
        throw std::runtime_error(std::string("cannot open '") + path +
                                 "' for writing: " + std::strerror(errno));
    }
    bool ok = std::fprintf(f, "%u\n%u\n1\n", unsigned(height), unsigned(width)) > 0;
    const int stride = step / 4;
    for (int y = 0; ok && y < height; ++y) {
        const float* row = planes[0] + std::ptrdiff_t(y) * stride;
        for (int x = 0; ok && x < width; ++x) ok = std::fprintf(f, "%1.30f\n", double(row[x])) > 0;
    }
    ok = std::ferror(f) == 0 && ok;
    // Buffered data reaches the file only at the close, so its result counts too.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error(std::string("cannot write the image dump '") + path + "'");
}

namespace {

[[noreturn]] void FailRead(const char* path, const char* why) {
    throw std::runtime_error(std::string("cannot read the image dump '") + path + "': " + why);
}

std::string ReadWholeFile(const char* path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path, "rb"), std::fclose);
    if (!f) FailRead(path, std::strerror(errno));
    std::string text;
    char chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) text.append(chunk, got);
    if (std::ferror(f.get())) FailRead(path, "read error");
    return text;
}

// A header field is a whole integer: "1.5" is neither 1 nor 1 followed by a value of .5.
bool EndsField(const char* end) {
    return *end == '\0' || std::isspace(static_cast<unsigned char>(*end));
}

// A positive int header field that stands alone on its line.
int ReadDimension(const char*& p, const char* path, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || !EndsField(end) || errno == ERANGE || v < 1 || v > INT_MAX) {
        FailRead(path, what);
    }
    p = end;
    return int(v);
}

}  // namespace

// Reads the whole dump before anything is allocated, so a malformed file costs no block.
QoImage::QoImage(const char* path) : QoImage() {
    const std::string text = ReadWholeFile(path);
    const char* p = text.c_str();
    const int h = ReadDimension(p, path, "bad height");
    const int w = ReadDimension(p, path, "bad width");
    char* end = nullptr;
    if (std::strtol(p, &end, 10) != 1 || end == p || !EndsField(end)) {
        FailRead(path, "the third line is not 1");
    }
    p = end;
    const std::int64_t count = std::int64_t(w) * h;
    std::vector<float> values;
    for (;;) {
        const double v = std::strtod(p, &end);
        if (end == p) break;
        if (std::int64_t(values.size()) == count) FailRead(path, "more values than height x width");
        values.push_back(float(v));
        p = end;
    }
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
    if (p != text.c_str() + text.size()) FailRead(path, "a value is not a number");
    if (std::int64_t(values.size()) != count) FailRead(path, "fewer values than height x width");

    qo::AllocateInto(*this, w, h, 1);
    const int stride = step / 4;
    for (int y = 0; y < h; ++y) {
        std::memcpy(planes[0] + std::ptrdiff_t(y) * stride, values.data() + std::ptrdiff_t(y) * w,
                    sizeof(float) * std::size_t(w));
    }
}
