// PNG files to and from interleaved float rasters; every library failure becomes an
// ImageFileError.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "host/image_formats.h"

namespace host {
namespace files {
namespace {

// PNG. libpng reports errors by longjmp; the functions that call setjmp hold only plain
// pointers and values, so the jump skips no destructor. C++ objects live in their callers.

// zlib level of the image data (see WritePng).
constexpr int kPngLevel = 2;

struct PngIo {
    std::FILE* file = nullptr;
    char warning[256] = {};
    char message[512] = {};
    // The last warning about a profile or EXIF chunk, which libpng then leaves out.
    char metadata_warning[256] = {};
    // Frames an animation chunk declares; 0 for a still image.
    png_uint_32 frames = 0;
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

// Warnings alone concern ancillary chunks that are dropped; only those about the chunks
// that would be kept reach stderr (libpng names the chunk first).
void PngOnWarning(png_structp png, png_const_charp msg) {
    auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
    std::snprintf(io->warning, sizeof io->warning, "%s", msg);
    if (std::strncmp(msg, "iCCP", 4) == 0 || std::strncmp(msg, "eXIf", 4) == 0)
        std::snprintf(io->metadata_warning, sizeof io->metadata_warning, "%s", msg);
}

// libpng knows no animation; an unknown chunk handler is its way to see one. Every other
// unknown chunk goes on to libpng's default handling.
int PngOnUnknownChunk(png_structp png, png_unknown_chunkp chunk) {
    if (std::memcmp(chunk->name, "acTL", 4) != 0) return 0;
    auto* io = static_cast<PngIo*>(png_get_user_chunk_ptr(png));
    // The frame count comes first; a chunk too short for it still marks an animation.
    io->frames = chunk->size >= 4 ? std::max<png_uint_32>(png_get_uint_32(chunk->data), 1) : 1;
    return 1;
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
struct PngFrame {
    png_uint_32 width, height;
    int bits, color_type;
    const uint8_t* icc;  // null for none
    png_uint_32 icc_size;
    png_uint_32 x_per_unit, y_per_unit;  // 0 for no pHYs chunk
    int unit;
    const uint8_t* exif;  // null for none
    png_uint_32 exif_size;
};

bool PngBegin(png_structp png, png_infop info, const PngFrame* f) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, f->width, f->height, f->bits, f->color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (f->icc)
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, f->icc, f->icc_size);
    if (f->x_per_unit) png_set_pHYs(png, info, f->x_per_unit, f->y_per_unit, f->unit);
    if (f->exif) png_set_eXIf_1(png, info, f->exif_size, const_cast<uint8_t*>(f->exif));
    png_write_info(png, info);
    return true;
}

bool PngRows(png_structp png, png_bytepp rows, png_uint_32 count) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_rows(png, rows, count);
    return true;
}

// Without the info, which would write its EXIF block a second time after the image data.
bool PngEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, nullptr);
    return true;
}

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// The chunks kept beside the samples, as libpng read them before the image data.
void ReadPngMetadata(const std::string& path, png_structp png, png_infop info, const PngIo& io,
                     ImageMetadata* m) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size) && profile) {
        m->icc.assign(profile, profile + profile_size);
        m->icc_channels = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) ? 3 : 1;
    }
    png_uint_32 x = 0, y = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &x, &y, &unit) && x > 0 && y > 0) {
        m->x_resolution = x;
        m->y_resolution = y;
        m->unit =
            unit == PNG_RESOLUTION_METER ? ImageMetadata::Unit::kMetre : ImageMetadata::Unit::kNone;
    }
    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    if (png_get_eXIf_1(png, info, &exif_size, &exif) && exif)
        m->orientation = ExifOrientation(exif, exif_size);
    // libpng warns of some chunks it still keeps (a profile it knows to be slightly wrong);
    // only one it dropped is named as left out.
    if (io.metadata_warning[0]) {
        const bool icc = std::strncmp(io.metadata_warning, "iCCP", 4) == 0;
        if (!png_get_valid(png, info, icc ? PNG_INFO_iCCP : PNG_INFO_eXIf))
            Note(path, std::string(io.metadata_warning) + "; left out");
    }
    if (io.frames > 0)
        Note(path, "an animated PNG of " + std::to_string(io.frames) +
                       " frames: only its still image is filtered and written");
}

}  // namespace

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
    png_set_read_user_chunk_fn(r.png, &io, PngOnUnknownChunk);

    PngLayout layout;
    if (!PngReadHeader(r.png, r.info, &layout)) Fail(path, io.message);
    CheckDeclaredSize(path, layout.width, layout.height);
    const int bytes = layout.bits / 8;
    if ((layout.bits != 8 && layout.bits != 16) || layout.channels < 1 || layout.channels > 4 ||
        layout.row_bytes != size_t(layout.width) * layout.channels * bytes)
        Fail(path, "unsupported PNG layout (" + std::to_string(layout.channels) + " channels of " +
                       std::to_string(layout.bits) + " bits)");

    RasterShape shape{int(layout.width), int(layout.height), layout.channels, layout.bits, {}};
    ReadPngMetadata(path, r.png, r.info, io, &shape.metadata);
    begin(shape);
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

namespace {

// pHYs holds whole pixels per metre, or a bare aspect ratio; a TIFF's inches and centimetres
// become metres, rounded to the nearest whole count.
void PngResolution(const std::string& path, const ImageMetadata& m, PngFrame* f) {
    if (!(m.x_resolution > 0) || !(m.y_resolution > 0)) return;
    using Unit = ImageMetadata::Unit;
    const double per_metre = m.unit == Unit::kInch         ? 10000.0 / 254.0
                             : m.unit == Unit::kCentimetre ? 100.0
                                                           : 1.0;
    const double x = std::round(m.x_resolution * per_metre),
                 y = std::round(m.y_resolution * per_metre);
    // PNG counts in 31 bits.
    if (!(x >= 1 && y >= 1 && x <= PNG_UINT_31_MAX && y <= PNG_UINT_31_MAX)) {
        Note(path, "the resolution does not fit a PNG: left out");
        return;
    }
    f->x_per_unit = png_uint_32(x);
    f->y_per_unit = png_uint_32(y);
    f->unit = m.unit == Unit::kNone ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER;
}

}  // namespace

void WritePng(const std::string& path, const std::string& temp, const RasterShape& shape,
              const RowsOut& rows) {
    const size_t row_bytes = size_t(shape.width) * shape.channels * size_t(shape.bits / 8);
    static const int kColorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                      PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    PngFrame frame{png_uint_32(shape.width),
                   png_uint_32(shape.height),
                   shape.bits,
                   kColorTypes[shape.channels - 1],
                   nullptr,
                   0,
                   0,
                   0,
                   0,
                   nullptr,
                   0};
    const ImageMetadata& m = shape.metadata;
    const int colour = shape.channels >= 3 ? 3 : 1;
    if (ProfileFits(path, m, colour)) {
        frame.icc = m.icc.data();
        frame.icc_size = png_uint_32(m.icc.size());
    }
    PngResolution(path, m, &frame);
    std::vector<uint8_t> exif;
    if (m.orientation != 0) {
        exif = ExifBlock(m.orientation);
        if (exif.empty()) Fail(path, "cannot make the EXIF block for the orientation");
        frame.exif = exif.data();
        frame.exif_size = png_uint_32(exif.size());
    }
    if (m.associated_alpha && colour < shape.channels)
        Note(path,
             "PNG holds unassociated alpha only: the premultiplied samples are written as "
             "they are, marked unassociated");

    FilePtr file(std::fopen(temp.c_str(), "wb"));
    if (!file) Fail(path, std::string("cannot open for writing: ") + std::strerror(errno));
    PngIo io;
    io.file = file.get();
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, PngOnError, PngOnWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
    if (!w.png || !w.info) Fail(path, "cannot set up the PNG encoder");
    png_set_write_fn(w.png, &io, PngWriteData, PngFlushData);
    // A profile libpng will not write (one it knows to be a broken sRGB profile) is left out
    // with a warning below, rather than ending the write.
    png_set_benign_errors(w.png, 1);
    // For speed: on a 24-megapixel 16-bit picture with sensor noise zlib's default level and
    // filter search take three times as long for the same size (a noiseless gradient gains
    // more from them, but photographs are rarely that).
    png_set_compression_level(w.png, kPngLevel);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    if (!PngBegin(w.png, w.info, &frame))
        Fail(path, std::string("cannot write PNG: ") + io.message);
    // libpng checks a profile against the image and leaves out one it finds wrong.
    if (frame.icc && !png_get_valid(w.png, w.info, PNG_INFO_iCCP))
        Note(path, std::string("libpng refuses the ICC profile (") + io.warning + "): left out");
    std::vector<png_bytep> pointers;
    EncodeBands(shape, rows, true, [&](int y0, int y1, uint8_t* bytes) {
        pointers.resize(size_t(y1 - y0));
        for (int y = y0; y < y1; ++y) pointers[size_t(y - y0)] = bytes + size_t(y - y0) * row_bytes;
        if (!PngRows(w.png, pointers.data(), png_uint_32(y1 - y0)))
            Fail(path, std::string("cannot write PNG: ") + io.message);
    });
    if (!PngEnd(w.png)) Fail(path, std::string("cannot write PNG: ") + io.message);
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0)
        Fail(path, std::string("cannot write PNG: ") + std::strerror(errno));
    if (std::fclose(file.release()) != 0)
        Fail(path, std::string("cannot write PNG: ") + std::strerror(errno));
}

}  // namespace files
}  // namespace host
