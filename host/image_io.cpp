// PNG and TIFF files to and from interleaved float rasters; every library failure becomes an
// ImageFileError.
#include "host/image_io.h"

#include <omp.h>
#include <png.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace host {
namespace {

// The host keeps each channel as one plane of 32-bit floats; a plane of 2^31 bytes or more
// is refused, whatever the file claims, before anything that size is allocated.
constexpr int64_t kMaxPlaneBytes = int64_t(1) << 31;

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw ImageFileError(path + ": " + reason);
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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

// Rows move between files and callers in bands: large enough to share among threads, small
// enough that a band beside the whole image costs little.
constexpr int64_t kBandSamples = int64_t(1) << 22;
// Bands of fewer samples are converted on the calling thread.
constexpr int64_t kParallelSamples = int64_t(1) << 16;

}  // namespace

int TransferThreads() { return std::min(4, omp_get_max_threads()); }

namespace {

int BandRows(int64_t width, int channels, int64_t height) {
    return int(std::clamp<int64_t>(kBandSamples / (width * channels), 1, height));
}

// Each band of rows in turn, y0..y1-1, from the top.
template <typename F>
void ForEachBand(int64_t width, int channels, int64_t height, F&& band) {
    const int64_t step = BandRows(width, channels, height);
    for (int64_t y0 = 0; y0 < height; y0 += step) band(int(y0), int(std::min(height, y0 + step)));
}

// Round to nearest, halves up, in double so that values just below a half stay below it;
// negatives and NaN become 0, everything above the range its maximum.
uint32_t Quantize(float v, uint32_t max_value) {
    if (!(v > 0.0f)) return 0;
    double r = std::floor(double(v) + 0.5);
    return r >= double(max_value) ? max_value : uint32_t(r);
}

// ---------------------------------------------------------------------------------------------
// PNG. libpng reports errors by longjmp; the functions that call setjmp hold only plain
// pointers and values, so the jump skips no destructor. C++ objects live in their callers.

struct PngIo {
    std::FILE* file = nullptr;
    char warning[256] = {};
    char message[512] = {};
};

// libpng often names the actual fault in a warning just before a generic error ("Invalid
// IHDR data" follows "Image width is zero in IHDR"), so the last warning goes along.
void PngOnError(png_structp png, png_const_charp msg) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    if (io->warning[0])
        std::snprintf(io->message, sizeof io->message, "%s (%s)", msg, io->warning);
    else
        std::snprintf(io->message, sizeof io->message, "%s", msg);
    png_longjmp(png, 1);
}

// Warnings alone concern ancillary chunks that are dropped anyway; none reaches stderr.
void PngOnWarning(png_structp png, png_const_charp msg) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->warning, sizeof io->warning, "%s", msg);
}

void PngReadData(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, io->file) != length)
        png_error(png, std::feof(io->file) ? "file is truncated" : "read error");
}

void PngWriteData(png_structp png, png_bytep data, size_t length) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, io->file) != length) png_error(png, std::strerror(errno));
}

void PngFlushData(png_structp png) {
    auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
    if (std::fflush(io->file) != 0) png_error(png, std::strerror(errno));
}

struct PngLayout {
    png_uint_32 width = 0, height = 0;
    int channels = 0, bits = 0;
    size_t row_bytes = 0;
};

bool PngReadHeader(png_structp png, png_infop info, PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const int color = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->channels = png_get_channels(png, info);
    layout->bits = png_get_bit_depth(png, info);
    layout->row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool PngReadRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void ReadPng(const std::string& path, std::FILE* file,
             const std::function<void(const RasterShape&)>& begin, const RowsIn& rows) {
    PngIo io;
    io.file = file;
    PngReader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, PngOnError, PngOnWarning);
    if (r.png) r.info = png_create_info_struct(r.png);
    if (!r.png || !r.info) Fail(path, "cannot set up the PNG decoder");
    png_set_read_fn(r.png, &io, PngReadData);
    png_set_sig_bytes(r.png, 8);

    PngLayout layout;
    if (!PngReadHeader(r.png, r.info, &layout)) Fail(path, io.message);
    CheckSize(path, layout.width, layout.height);
    const int bytes = layout.bits / 8;
    if ((layout.bits != 8 && layout.bits != 16) || layout.channels < 1 || layout.channels > 4 ||
        layout.row_bytes != size_t(layout.width) * layout.channels * bytes)
        Fail(path, "unsupported PNG layout (" + std::to_string(layout.channels) + " channels of " +
                       std::to_string(layout.bits) + " bits)");

    begin(RasterShape{int(layout.width), int(layout.height), layout.channels, layout.bits});
    // Left uninitialised: the decoder fills it row by row, so a header that claims a huge
    // image over a few bytes of data fails having touched little of it.
    std::unique_ptr<uint8_t[]> data(new uint8_t[layout.row_bytes * layout.height]);
    std::vector<png_bytep> pointers(layout.height);
    for (png_uint_32 y = 0; y < layout.height; ++y) pointers[y] = data.get() + y * layout.row_bytes;
    if (!PngReadRows(r.png, pointers.data())) Fail(path, io.message);

    // PNG stores 16-bit samples big-endian whatever the machine.
    const int64_t per_row = int64_t(layout.width) * layout.channels;
    std::unique_ptr<float[]> band(
        new float[size_t(BandRows(layout.width, layout.channels, layout.height)) *
                  size_t(per_row)]);
    ForEachBand(layout.width, layout.channels, layout.height, [&](int y0, int y1) {
        const uint8_t* in = data.get() + size_t(y0) * layout.row_bytes;
        const int64_t count = (y1 - y0) * per_row;
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (count >= kParallelSamples)
        for (int64_t i = 0; i < count; ++i)
            band[size_t(i)] =
                bytes == 1 ? float(in[i]) : float((unsigned(in[2 * i]) << 8) | in[2 * i + 1]);
        rows(y0, y1, band.get());
    });
}

struct PngFrame {
    png_uint_32 width, height;
    int bits, color_type;
};

bool PngBegin(png_structp png, png_infop info, const PngFrame* f) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, f->width, f->height, f->bits, f->color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    return true;
}

bool PngRows(png_structp png, png_bytepp rows, png_uint_32 count) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_rows(png, rows, count);
    return true;
}

bool PngEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// ---------------------------------------------------------------------------------------------
// TIFF. libtiff reports through handlers that would print to stderr; per-file handlers keep
// the first error for the exception and drop the warnings (unknown tags and the like).

struct TiffLog {
    char first_error[512] = {};
    bool has_error = false;

    std::string Reason(const char* fallback) const { return has_error ? first_error : fallback; }
};

int TiffOnError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* log = static_cast<TiffLog*>(user);
    if (!log->has_error) {
        std::vsnprintf(log->first_error, sizeof log->first_error, fmt, ap);
        log->has_error = true;
    }
    return 1;
}

int TiffOnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenTiff(const std::string& path, const char* mode, TiffLog* log) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                      TIFFOpenOptionsFree);
    if (!opts) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), TiffOnError, log);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), TiffOnWarning, log);
    // A corrupt directory may ask libtiff itself for huge buffers; hold it to the plane limit.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(kMaxPlaneBytes));
    return TiffPtr(TIFFOpenExt(path.c_str(), mode, opts.get()));
}

const char* SampleFormatName(uint16_t format) {
    switch (format) {
        case SAMPLEFORMAT_UINT:
            return "unsigned integer";
        case SAMPLEFORMAT_INT:
            return "signed integer";
        case SAMPLEFORMAT_IEEEFP:
            return "floating-point";
        default:
            return "complex or untyped";
    }
}

const char* PhotometricName(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_PALETTE:
            return "palette";
        case PHOTOMETRIC_SEPARATED:
            return "CMYK";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr";
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            return "Lab";
        case PHOTOMETRIC_MASK:
            return "transparency mask";
        default:
            return "other than gray or RGB";
    }
}

// How the file's samples lie: `planes` blocks (1 when samples are interleaved, the channel
// count when each channel is a plane of its own) of `height` rows of `per_pixel` values per
// pixel, and the stride of one plane's values in the interleaved raster.
struct TiffPlan {
    uint32_t width, height;
    int bits, channels, planes;
    size_t per_pixel, stride;
    size_t LineBytes() const { return size_t(width) * per_pixel * size_t(bits / 8); }
    uint8_t* Row(uint8_t* raw, int plane, uint32_t y) const {
        return raw + (size_t(plane) * height + y) * LineBytes();
    }
};

void CheckTiffScanline(const std::string& path, TIFF* tif, const TiffPlan& p) {
    if (TIFFScanlineSize64(tif) != uint64_t(p.LineBytes()))
        Fail(path, "unsupported TIFF sample layout (row size does not match)");
}

// Rows y0..y1-1 of one plane, one after another from `to`.
void ReadTiffScanlines(const std::string& path, TIFF* tif, const TiffLog& log, const TiffPlan& p,
                       int plane, uint32_t y0, uint32_t y1, uint8_t* to) {
    for (uint32_t y = y0; y < y1; ++y)
        if (TIFFReadScanline(tif, to + size_t(y - y0) * p.LineBytes(), y, uint16_t(plane)) < 0)
            Fail(path, log.Reason(("cannot read row " + std::to_string(y)).c_str()));
}

void ReadTiffStrips(const std::string& path, TIFF* tif, const TiffLog& log, const TiffPlan& p,
                    uint8_t* raw) {
    for (int plane = 0; plane < p.planes; ++plane)
        ReadTiffScanlines(path, tif, log, p, plane, 0, p.height, p.Row(raw, plane, 0));
}

// Rows y0..y1-1 of the file's samples as interleaved floats; row(plane, y) is where the
// file's row of a plane lies.
template <typename RowOf>
void UnpackTiffBand(const TiffPlan& p, bool white_is_zero, int y0, int y1, RowOf row, float* band) {
    const size_t per_row = size_t(p.width) * size_t(p.channels);
    const float max_value = p.bits == 8 ? 255.0f : 65535.0f;
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (int64_t(y1 - y0) * int64_t(per_row) >= kParallelSamples)
    for (int y = y0; y < y1; ++y) {
        float* out = band + size_t(y - y0) * per_row;
        for (int plane = 0; plane < p.planes; ++plane)
            Unpack(row(plane, uint32_t(y)), p.bits, size_t(p.width) * p.per_pixel, out + plane,
                   p.stride);
        // Only the gray channel counts from white; alpha and extra channels keep their values.
        if (white_is_zero)
            for (size_t i = 0; i < per_row; i += size_t(p.channels)) out[i] = max_value - out[i];
    }
}

void ReadTiffTiles(const std::string& path, TIFF* tif, const TiffLog& log, const TiffPlan& p,
                   uint8_t* raw) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    if (tw == 0 || tl == 0) Fail(path, "TIFF tile of zero width or length");
    const uint64_t bytes = uint64_t(p.bits / 8);
    if (uint64_t(tw) * tl >= uint64_t(kMaxPlaneBytes) / (p.per_pixel * bytes))
        Fail(path, "TIFF tile of " + SizeText(tw, tl) + " pixels is too large");
    const uint64_t tile_bytes = uint64_t(tw) * tl * p.per_pixel * bytes;
    if (TIFFTileSize64(tif) != tile_bytes)
        Fail(path, "unsupported TIFF sample layout (tile size does not match)");
    std::vector<uint8_t> buf(tile_bytes);
    const size_t tile_row_bytes = size_t(tw) * p.per_pixel * bytes;
    for (int plane = 0; plane < p.planes; ++plane)
        for (uint32_t ty = 0; ty < p.height; ty += tl)
            for (uint32_t tx = 0; tx < p.width; tx += tw) {
                if (TIFFReadTile(tif, buf.data(), tx, ty, 0, uint16_t(plane)) < 0)
                    Fail(path, log.Reason(("cannot read the tile at " + std::to_string(tx) + ", " +
                                           std::to_string(ty))
                                              .c_str()));
                const uint32_t rows = std::min(tl, p.height - ty),
                               cols = std::min(tw, p.width - tx);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(p.Row(raw, plane, ty + r) + size_t(tx) * p.per_pixel * bytes,
                                buf.data() + r * tile_row_bytes,
                                size_t(cols) * p.per_pixel * bytes);
            }
}

void ReadTiff(const std::string& path, const std::function<void(const RasterShape&)>& begin,
              const RowsIn& rows) {
    TiffLog log;
    TiffPtr tif = OpenTiff(path, "r", &log);
    if (!tif) Fail(path, log.Reason("not a readable TIFF file"));

    uint32_t width = 0, height = 0;
    uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        Fail(path, "TIFF without image width or length");
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);

    CheckSize(path, width, height);
    if (spp < 1 || spp > 8)
        Fail(path, std::to_string(spp) + " samples per pixel are not supported (1..8)");
    const bool supported = (format == SAMPLEFORMAT_UINT && (bps == 8 || bps == 16)) ||
                           (format == SAMPLEFORMAT_IEEEFP && bps == 32);
    if (!supported)
        Fail(path, std::to_string(bps) + "-bit " + SampleFormatName(format) +
                       " samples are not supported (8 or 16-bit unsigned integer, 32-bit float)");
    // Samples are handed over as gray or RGB; palette indices, CMYK, YCbCr or Lab passed on
    // as such would be silently wrong colours.
    if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE &&
        photometric != PHOTOMETRIC_RGB)
        Fail(path, "TIFF colour space " + std::string(PhotometricName(photometric)) +
                       " is not supported");
    // The raster says gray or RGB only by its channel count (1 or 2 gray, 3 or more RGB), so
    // a layout whose count would read as the other is refused, as is one whose extra samples
    // do not make up the count.
    const int colour = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    uint16_t extra_count = 0;
    uint16_t* extra_types = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
    if (spp < colour || spp > (colour == 1 ? 2 : 8))
        Fail(path, std::string(colour == 1 ? "gray" : "RGB") + " TIFF with " + std::to_string(spp) +
                       " samples per pixel is not supported (" +
                       (colour == 1 ? "1 or 2" : "3 to 8") + ")");
    if (extra_count != spp - colour)
        Fail(path, std::string(colour == 1 ? "gray" : "RGB") + " TIFF with " + std::to_string(spp) +
                       " samples per pixel declares " + std::to_string(extra_count) +
                       " extra samples, not " + std::to_string(spp - colour));
    const bool white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
    if (white_is_zero && format != SAMPLEFORMAT_UINT)
        Fail(path, "floating-point TIFF with white at zero is not supported");
    if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)
        Fail(path, "unknown TIFF planar configuration " + std::to_string(planar));

    const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    TiffPlan plan{width,
                  height,
                  bps,
                  spp,
                  separate ? int(spp) : 1,
                  separate ? size_t(1) : size_t(spp),
                  separate ? size_t(spp) : size_t(1)};
    const bool tiled = TIFFIsTiled(tif.get());
    if (!tiled) CheckTiffScanline(path, tif.get(), plan);
    begin(RasterShape{int(width), int(height), int(spp), int(bps)});
    // Band buffers are left uninitialised: every band is written whole before it is used.
    std::unique_ptr<float[]> band(new float[size_t(BandRows(width, spp, height)) * width * spp]);
    if (!tiled && !separate) {
        // Interleaved strips are read a band at a time, straight into the band's conversion.
        std::unique_ptr<uint8_t[]> raw(
            new uint8_t[size_t(BandRows(width, spp, height)) * plan.LineBytes()]);
        ForEachBand(width, spp, height, [&](int y0, int y1) {
            ReadTiffScanlines(path, tif.get(), log, plan, 0, uint32_t(y0), uint32_t(y1), raw.get());
            UnpackTiffBand(
                plan, white_is_zero, y0, y1,
                [&](int, uint32_t y) {
                    return raw.get() + size_t(y - uint32_t(y0)) * plan.LineBytes();
                },
                band.get());
            rows(y0, y1, band.get());
        });
        return;
    }
    // The file's samples first, left uninitialised for the decoder to fill: a directory
    // that claims a huge image over little data fails having touched little memory.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[size_t(width) * height * spp * (bps / 8)]);
    if (tiled)
        ReadTiffTiles(path, tif.get(), log, plan, raw.get());
    else
        ReadTiffStrips(path, tif.get(), log, plan, raw.get());
    ForEachBand(width, spp, height, [&](int y0, int y1) {
        UnpackTiffBand(
            plan, white_is_zero, y0, y1,
            [&](int plane, uint32_t y) { return plan.Row(raw.get(), plane, y); }, band.get());
        rows(y0, y1, band.get());
    });
}

// ---------------------------------------------------------------------------------------------
// Writing goes to a temporary beside the target, so the rename is atomic within one file
// system and a failure at any point leaves the target as it was.

class TempFile {
public:
    explicit TempFile(const std::string& target) {
        static std::atomic<unsigned> counter{0};
        const size_t slash = target.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string tail = "." + std::to_string(::getpid()) + "-" +
                                     std::to_string(counter.fetch_add(1)) + ".tmp";
            // Any name the target may have leaves room for the temporary's: the base is cut
            // short so that dot, base and tail stay within the folder's name limit.
            const size_t room = NAME_MAX - 1 - tail.size();
            std::string candidate = dir + "." + base.substr(0, room) + tail;
            // O_EXCL claims the name; mode 0666 lets the umask decide as for any new file.
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                path_ = candidate;
                return;
            }
            if (errno != EEXIST)
                Fail(target,
                     std::string("cannot create a file in its folder: ") + std::strerror(errno));
        }
        Fail(target, "cannot find a free temporary name in its folder");
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

    // The caller takes over the finished temporary.
    std::string Release() {
        std::string p = path_;
        path_.clear();
        return p;
    }

private:
    std::string path_;
};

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

void WritePng(const std::string& path, const std::string& temp, const RasterShape& shape,
              const RowsOut& rows) {
    const size_t row_bytes = size_t(shape.width) * shape.channels * size_t(shape.bits / 8);
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    PngFrame frame{png_uint_32(shape.width), png_uint_32(shape.height), shape.bits,
                   kColorTypes[shape.channels - 1]};

    FilePtr file(std::fopen(temp.c_str(), "wb"));
    if (!file) Fail(path, std::string("cannot open for writing: ") + std::strerror(errno));
    PngIo io;
    io.file = file.get();
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, PngOnError, PngOnWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info) Fail(path, "cannot set up the PNG encoder");
    png_set_write_fn(w.png, &io, PngWriteData, PngFlushData);
    if (!PngBegin(w.png, w.info, &frame))
        Fail(path, std::string("cannot write PNG: ") + io.message);
    std::vector<png_bytep> pointers;
    EncodeBands(shape, rows, true, [&](int y0, int y1, uint8_t* bytes) {
        pointers.resize(size_t(y1 - y0));
        for (int y = y0; y < y1; ++y) pointers[size_t(y - y0)] = bytes + size_t(y - y0) * row_bytes;
        if (!PngRows(w.png, pointers.data(), png_uint_32(y1 - y0)))
            Fail(path, std::string("cannot write PNG: ") + io.message);
    });
    if (!PngEnd(w.png, w.info)) Fail(path, std::string("cannot write PNG: ") + io.message);
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0)
        Fail(path, std::string("cannot write PNG: ") + std::strerror(errno));
    if (std::fclose(file.release()) != 0)
        Fail(path, std::string("cannot write PNG: ") + std::strerror(errno));
}

void WriteTiff(const std::string& path, const std::string& temp, const RasterShape& shape,
               const RowsOut& rows) {
    TiffLog log;
    TiffPtr tif = OpenTiff(temp, "w", &log);
    if (!tif) Fail(path, "cannot write TIFF: " + log.Reason("cannot open"));
    TIFF* t = tif.get();
    const uint16_t channels = uint16_t(shape.channels);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(shape.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(shape.height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(shape.bits));
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                 uint16_t(shape.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 uint16_t(channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    // Channels past gray or RGB: the first is an alpha as in the PNG layouts, any further
    // ones carry no declared meaning.
    const int colour = channels >= 3 ? 3 : 1;
    if (channels > colour) {
        uint16_t extra[8];
        for (int i = 0; i < channels - colour; ++i)
            extra[i] = i == 0 ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(channels - colour), extra);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));

    const size_t row_bytes = size_t(shape.width) * channels * size_t(shape.bits / 8);
    EncodeBands(shape, rows, false, [&](int y0, int y1, uint8_t* bytes) {
        for (int y = y0; y < y1; ++y)
            if (TIFFWriteScanline(t, bytes + size_t(y - y0) * row_bytes, uint32_t(y), 0) < 0)
                Fail(path, "cannot write TIFF: " + log.Reason("write error"));
    });
    if (!TIFFFlush(t) || log.has_error)
        Fail(path, "cannot write TIFF: " + log.Reason("write error"));
    if (::fsync(TIFFFileno(t)) != 0)
        Fail(path, std::string("cannot write TIFF: ") + std::strerror(errno));
    tif.reset();
}

enum class FileFormat { kPng, kTiff };

FileFormat FormatFromName(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return FileFormat::kPng;
    if (ext == "tif" || ext == "tiff") return FileFormat::kTiff;
    Fail(path, "unknown file extension (use .png, .tif or .tiff)");
}

bool MatchesSignature(const unsigned char* head, size_t n, const char* magic, size_t magic_len) {
    return std::memcmp(head, magic, std::min(n, magic_len)) == 0;
}

}  // namespace

void ReadImageRows(const std::string& path, const std::function<void(const RasterShape&)>& begin,
                   const RowsIn& rows) {
    try {
        FilePtr file(std::fopen(path.c_str(), "rb"));
        if (!file) Fail(path, std::string("cannot open: ") + std::strerror(errno));
        unsigned char head[8];
        const size_t n = std::fread(head, 1, sizeof head, file.get());
        if (std::ferror(file.get()))
            Fail(path, std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) Fail(path, "file is empty");

        static const char kPng[] = "\x89PNG\r\n\x1a\n";
        static const char* const kTiff[] = {"II*\0", "MM\0*", "II+\0", "MM\0+"};  // classic and big
        if (MatchesSignature(head, n, kPng, 8)) {
            if (n < 8) Fail(path, "file is truncated");
            return ReadPng(path, file.get(), begin, rows);
        }
        for (const char* magic : kTiff)
            if (MatchesSignature(head, n, magic, 4)) {
                if (n < 4) Fail(path, "file is truncated");
                file.reset();
                return ReadTiff(path, begin, rows);
            }
        Fail(path, "unknown file format (neither a PNG nor a TIFF signature)");
    } catch (const std::bad_alloc&) {
        Fail(path, "not enough memory for the image");
    }
}

RasterImage ReadImage(const std::string& path) {
    RasterImage img;
    // Grown band by band rather than sized from the header, so that a file claiming a huge
    // image over a few bytes of data fails having touched little memory.
    ReadImageRows(
        path,
        [&](const RasterShape& s) {
            img.width = s.width;
            img.height = s.height;
            img.channels = s.channels;
            img.bits = s.bits;
        },
        [&](int y0, int y1, const float* samples) {
            img.samples.insert(img.samples.end(), samples,
                               samples + size_t(y1 - y0) * size_t(img.width) * img.channels);
        });
    return img;
}

namespace {

FileFormat CheckWritable(const std::string& path, const RasterShape& shape) {
    const FileFormat format = FormatFromName(path);
    CheckSize(path, shape.width, shape.height);
    if (format == FileFormat::kPng) {
        if (shape.channels < 1 || shape.channels > 4)
            Fail(path, "PNG holds 1 to 4 channels, not " + std::to_string(shape.channels));
        if (shape.bits != 8 && shape.bits != 16)
            Fail(path, "PNG holds 8 or 16 bits, not " + std::to_string(shape.bits));
    } else {
        if (shape.channels < 1 || shape.channels > 8)
            Fail(path, "TIFF holds 1 to 8 channels here, not " + std::to_string(shape.channels));
        if (shape.bits != 8 && shape.bits != 16 && shape.bits != 32)
            Fail(path, "TIFF holds 8, 16 or 32 bits, not " + std::to_string(shape.bits));
    }
    return format;
}

}  // namespace

StagedImageFile::StagedImageFile(const std::string& path, const RasterImage& img) : path_(path) {
    const RasterShape shape{img.width, img.height, img.channels, img.bits};
    CheckWritable(path, shape);
    const size_t per_row = size_t(img.width) * size_t(img.channels);
    const size_t expected = per_row * size_t(img.height);
    if (img.samples.size() != expected)
        Fail(path, "image holds " + std::to_string(img.samples.size()) + " samples, " +
                       std::to_string(expected) + " expected");
    Stage(shape, [&](int y0, int y1, float* samples) {
        std::memcpy(samples, img.samples.data() + size_t(y0) * per_row,
                    size_t(y1 - y0) * per_row * sizeof(float));
    });
}

StagedImageFile::StagedImageFile(const std::string& path, const RasterShape& shape,
                                 const RowsOut& rows)
    : path_(path) {
    CheckWritable(path, shape);
    Stage(shape, rows);
}

void StagedImageFile::Stage(const RasterShape& shape, const RowsOut& rows) {
    const FileFormat format = FormatFromName(path_);
    try {
        TempFile temp(path_);
        if (format == FileFormat::kPng)
            WritePng(path_, temp.path(), shape, rows);
        else
            WriteTiff(path_, temp.path(), shape, rows);
        temp_ = temp.Release();
    } catch (const std::bad_alloc&) {
        Fail(path_, "not enough memory to write the image");
    }
}

StagedImageFile::~StagedImageFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void StagedImageFile::Commit() {
    if (temp_.empty()) Fail(path_, "already put in place");
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        Fail(path_, std::string("cannot replace the file: ") + std::strerror(errno));
    temp_.clear();
}

void StagedImageFile::CommitTogether(const std::vector<StagedImageFile*>& files) {
    // A folder in a target's place is the likely refusal; it is found before anything moves.
    for (const StagedImageFile* f : files) {
        struct stat st;
        if (f != nullptr && ::stat(f->path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Fail(f->path_, "cannot replace a folder with a file");
    }
    // Each old target is kept under a second name until every new one is in place: a hard
    // link, so the target never goes missing, or where links are not to be had a rename.
    struct Undo {
        std::string target, backup;  // backup empty: there was no old file
    };
    std::vector<Undo> done;
    done.reserve(files.size());  // recording a step that is done must not itself fail
    auto rollBack = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->backup.empty())
                ::unlink(it->target.c_str());
            else
                ::rename(it->backup.c_str(), it->target.c_str());
        }
    };
    // Whatever ends the loop early (a refused backup name, memory, a failed write) puts every
    // file already replaced back as it was.
    try {
        for (StagedImageFile* f : files) {
            if (f == nullptr) continue;
            Undo u{f->path_, std::string()};
            if (::access(f->path_.c_str(), F_OK) == 0) {
                TempFile backup(f->path_);
                ::unlink(backup.path().c_str());
                if (::link(f->path_.c_str(), backup.path().c_str()) != 0 &&
                    ::rename(f->path_.c_str(), backup.path().c_str()) != 0) {
                    const int err = errno;
                    Fail(f->path_, std::string("cannot replace the file: ") + std::strerror(err));
                }
                u.backup = backup.Release();
            }
            done.push_back(std::move(u));
            f->Commit();
        }
    } catch (...) {
        rollBack();
        throw;
    }
    for (const Undo& u : done)
        if (!u.backup.empty()) ::unlink(u.backup.c_str());
}

void WriteImage(const std::string& path, const RasterImage& img) {
    StagedImageFile(path, img).Commit();
}

}  // namespace host
