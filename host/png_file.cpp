// PNG files to and from interleaved float rasters; every library failure becomes an
// ImageFileError.
#include <png.h>

#include <cerrno>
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

}  // namespace files
}  // namespace host
