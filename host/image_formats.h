// What the image file formats share inside the host: size checks, bands of rows, sample
// packing, and each format's reader and writer behind the interface of image_io.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/image_io.h"

namespace host {
namespace files {

// The host keeps each channel as one plane of 32-bit floats; a plane of 2^31 bytes or more
// is refused, whatever the file claims, before anything that size is allocated.
constexpr int64_t kMaxPlaneBytes = int64_t(1) << 31;

// An ICC profile or EXIF block larger than this is left out: real ones stay far below.
constexpr size_t kMaxMetadataBytes = size_t(1) << 24;

[[noreturn]] void Fail(const std::string& path, const std::string& reason);
// A warning on stderr: what of the file is left behind; the read or write goes on.
void Note(const std::string& path, const std::string& text);
std::string SizeText(int64_t width, int64_t height);
// The plane limit, for a size to write.
void CheckSize(const std::string& path, int64_t width, int64_t height);
// The plane limit and kMaxFileSide, for a size a header declares, before any decoding.
void CheckDeclaredSize(const std::string& path, int64_t width, int64_t height);

// Whether the metadata's ICC profile goes with an image of `colour` channels (1 gray, 3 RGB);
// a profile for the other kind is left out with a note.
bool ProfileFits(const std::string& path, const ImageMetadata& m, int colour);

// An EXIF block is a small TIFF structure of its own, read and written here by libtiff in
// memory: the orientation 1..8 it holds (0 for none or a block libtiff cannot read), and a
// block that holds only the given orientation.
int ExifOrientation(const uint8_t* data, size_t size);
std::vector<uint8_t> ExifBlock(int orientation);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Samples of 8 or 16-bit unsigned integers or 32-bit floats in host byte order, spread into
// an interleaved raster with the given stride between consecutive values.
void Unpack(const uint8_t* src, int bits, size_t count, float* dst, size_t stride);

// Rows move between files and callers in bands: large enough to share among threads, small
// enough that a band beside the whole image costs little.
constexpr int64_t kBandSamples = int64_t(1) << 22;

int BandRows(int64_t width, int channels, int64_t height);

// Each band of rows in turn, y0..y1-1, from the top.
template <typename F>
void ForEachBand(int64_t width, int channels, int64_t height, F&& band) {
    const int64_t step = BandRows(width, channels, height);
    for (int64_t y0 = 0; y0 < height; y0 += step) band(int(y0), int(std::min(height, y0 + step)));
}

// A band of samples in the file's scale quantized row by row for the encoder: 8-bit, 16-bit
// in host order or, big-endian (PNG), floats as they are.
void PackBand(const float* band, int64_t count, int bits, bool big_endian, uint8_t* out);

// Each band of the image asked of rows, quantized, then handed to put(y0, y1, bytes).
template <typename Put>
void EncodeBands(const RasterShape& shape, const RowsOut& rows, bool big_endian, Put&& put) {
    const int64_t per_row = int64_t(shape.width) * shape.channels;
    const size_t band_rows = size_t(BandRows(shape.width, shape.channels, shape.height));
    std::unique_ptr<float[]> band(new float[band_rows * size_t(per_row)]);
    std::unique_ptr<uint8_t[]> bytes(
        new uint8_t[band_rows * size_t(per_row) * size_t(shape.bits / 8)]);
    ForEachBand(shape.width, shape.channels, shape.height, [&](int y0, int y1) {
        rows(y0, y1, band.get());
        PackBand(band.get(), (y1 - y0) * per_row, shape.bits, big_endian, bytes.get());
        put(y0, y1, bytes.get());
    });
}

enum class FileFormat { kPng, kTiff };

// From the extension: .png, .tif or .tiff, case-insensitive.
FileFormat FormatFromName(const std::string& path);

// Each format reads from its header on (a PNG's 8 signature bytes already consumed from
// `file`), and writes the whole image into `temp`, naming `path` in its errors.
void ReadPng(const std::string& path, std::FILE* file,
             const std::function<void(const RasterShape&)>& begin, const RowsIn& rows);
void WritePng(const std::string& path, const std::string& temp, const RasterShape& shape,
              const RowsOut& rows);
void ReadTiff(const std::string& path, const std::function<void(const RasterShape&)>& begin,
              const RowsIn& rows);
void WriteTiff(const std::string& path, const std::string& temp, const RasterShape& shape,
               const RowsOut& rows);

}  // namespace files
}  // namespace host
