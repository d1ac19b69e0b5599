// Sizes, bands and sample packing shared by the image file formats.
#include <omp.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/image_formats.h"

namespace host {

int TransferThreads() { return std::min(4, omp_get_max_threads()); }

namespace {
WarningSink gWarningSink;
}  // namespace

void SetWarningSink(WarningSink sink) { gWarningSink = std::move(sink); }

namespace files {

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw ImageFileError(path + ": " + reason);
}

void Note(const std::string& path, const std::string& text) {
    const std::string line =
        std::string(program_invocation_short_name) + ": warning: " + path + ": " + text;
    if (gWarningSink)
        gWarningSink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

std::string SizeText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

void CheckSize(const std::string& path, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0)
        Fail(path, "image has zero width or height (" + SizeText(width, height) + ")");
    // Divided rather than multiplied: a header's two 32-bit sizes times 4 pass 2^63.
    if (width >= kMaxPlaneBytes || height >= kMaxPlaneBytes ||
        width > (kMaxPlaneBytes - 1) / int64_t(sizeof(float)) / height)
        Fail(path, "image of " + SizeText(width, height) + " pixels is too large");
}

void CheckDeclaredSize(const std::string& path, int64_t width, int64_t height) {
    // The side first: its message says what the host runs, which covers the plane limit too.
    if (width > 0 && height > 0 && (width > kMaxFileSide || height > kMaxFileSide))
        Fail(path, "image of " + SizeText(width, height) + " pixels is too large: the host runs " +
                       "documents up to " + std::to_string(kMaxFileSide) + " pixels wide and tall");
    CheckSize(path, width, height);
}

bool ProfileFits(const std::string& path, const ImageMetadata& m, int colour) {
    if (m.icc.empty()) return false;
    if (m.icc_channels == colour) return true;
    Note(path, std::string("the ICC profile describes ") + (m.icc_channels == 3 ? "RGB" : "gray") +
                   " samples, not " + (colour == 3 ? "RGB" : "gray") + ": left out");
    return false;
}

// Samples of 8 or 16-bit unsigned integers or 32-bit floats in host byte order, spread into
// an interleaved raster with the given stride between consecutive values.
void Unpack(const uint8_t* src, int bits, size_t count, float* dst, size_t stride) {
    for (size_t i = 0; i < count; ++i) {
        float v;
        if (bits == 8) {
            v = src[i];
        } else if (bits == 16) {
            uint16_t u;
            std::memcpy(&u, src + 2 * i, 2);
            v = u;
        } else {
            std::memcpy(&v, src + 4 * i, 4);
        }
        dst[i * stride] = v;
    }
}

int BandRows(int64_t width, int channels, int64_t height) {
    return int(std::clamp<int64_t>(kBandSamples / (width * channels), 1, height));
}

namespace {

// Round to nearest, halves up, in double so that values just below a half stay below it;
// negatives and NaN become 0, everything above the range its maximum.
uint32_t Quantize(float v, uint32_t max_value) {
    if (!(v > 0.0f)) return 0;
    double r = std::floor(double(v) + 0.5);
    return r >= double(max_value) ? max_value : uint32_t(r);
}

}  // namespace

// A band of samples in the file's scale quantized row by row for the encoder: 8-bit, 16-bit
// in host order or, big-endian (PNG), floats as they are.
void PackBand(const float* band, int64_t count, int bits, bool big_endian, uint8_t* out) {
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (count >= kParallelSamples)
    for (int64_t i = 0; i < count; ++i) {
        if (bits == 32) {
            std::memcpy(out + 4 * i, band + i, 4);
        } else if (bits == 16) {
            const uint16_t q = uint16_t(Quantize(band[i], 65535u));
            if (big_endian) {
                out[2 * i] = uint8_t(q >> 8);
                out[2 * i + 1] = uint8_t(q & 0xff);
            } else {
                std::memcpy(out + 2 * i, &q, 2);
            }
        } else {
            out[i] = uint8_t(Quantize(band[i], 255u));
        }
    }
}

}  // namespace files
}  // namespace host
