// filter-host end to end on a 6000 x 4000 16-bit RGB TIFF, against libtiff alone copying the
// same file (every scanline read, then written with the input's compression at libtiff's
// default level, as a plain copy program does), in the same run: once uncompressed, once
// deflated with a predictor, which filter-host keeps; and on the same picture as a PNG,
// against libpng alone copying it at its default settings. The equalizer runs twice: with the
// filter rectangle cut to 16 x 16, so that the effect costs nothing and the figure is the
// host's own reading, transfer and writing; and over the whole image, for the program's peak
// memory in float planes of the document's size.
//
// QO_BENCH_SIZE=WxH picks another size.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "host/image_io.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Copies the file's strips of samples with libtiff, as a plain copy program would.
bool LibtiffCopy(const std::string& from, const std::string& to) {
    TIFF* in = TIFFOpen(from.c_str(), "r");
    if (!in) return false;
    TIFF* out = TIFFOpen(to.c_str(), "w");
    if (!out) {
        TIFFClose(in);
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t spp = 0, bps = 0;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE) {
        TIFFGetFieldDefaulted(in, TIFFTAG_PREDICTOR, &predictor);
        TIFFSetField(out, TIFFTAG_PREDICTOR, predictor);
    }
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    std::vector<unsigned char> row(TIFFScanlineSize(in));
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y)
        ok = TIFFReadScanline(in, row.data(), y) >= 0 && TIFFWriteScanline(out, row.data(), y) >= 0;
    TIFFClose(in);
    TIFFClose(out);
    return ok;
}

// Reads every row of the PNG with libpng and writes them again at its default settings.
bool LibpngCopy(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    std::FILE* out = in ? std::fopen(to.c_str(), "wb") : nullptr;
    png_structp r = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop ri = png_create_info_struct(r);
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop wi = png_create_info_struct(w);
    std::vector<png_byte> data;
    std::vector<png_bytep> rows;
    bool ok = in && out;
    if (ok && setjmp(png_jmpbuf(r)) == 0 && setjmp(png_jmpbuf(w)) == 0) {
        png_init_io(r, in);
        png_read_info(r, ri);
        const png_uint_32 width = png_get_image_width(r, ri), height = png_get_image_height(r, ri);
        const size_t row_bytes = png_get_rowbytes(r, ri);
        data.resize(row_bytes * height);
        for (png_uint_32 y = 0; y < height; ++y) rows.push_back(data.data() + y * row_bytes);
        png_read_image(r, rows.data());
        png_init_io(w, out);
        png_set_IHDR(w, wi, width, height, png_get_bit_depth(r, ri), png_get_color_type(r, ri),
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w, wi);
        png_write_image(w, rows.data());
        png_write_end(w, nullptr);
    } else {
        ok = false;
    }
    png_destroy_read_struct(&r, &ri, nullptr);
    png_destroy_write_struct(&w, &wi);
    if (out && std::fclose(out) != 0) ok = false;
    if (in) std::fclose(in);
    return ok;
}

struct Child {
    double seconds = 0;
    long maxKiB = 0;
    bool ok = false;
};

Child RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Child c;
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage use{};
        if (wait4(pid, &status, 0, &use) == pid) {
            c.seconds = Seconds(t0);
            c.maxKiB = use.ru_maxrss;
            c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&files);
    return c;
}

struct Figures {
    double copy = 1e30, cut = 1e30;
    Child full;
};

// The fastest of `runs` copies and cut runs on an input of the given format (".tif" or
// ".png") and TIFF compression, and one whole run; false when anything failed.
bool Measure(const std::string& dir, int w, int h, const std::string& ext, uint16_t compression,
             int runs, Figures* f) {
    const std::string input = dir + "_in" + ext, copy = dir + "_copy" + ext,
                      out = dir + "_out" + ext;
    {
        host::RasterImage r;
        r.width = w;
        r.height = h;
        r.channels = 3;
        r.bits = 16;
        r.samples.resize(size_t(w) * h * 3);
        // A smooth picture with noise in its low bits, which compresses as a photograph does.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t i = (size_t(y) * w + x) * 3 + c;
                    r.samples[i] =
                        float((x * 7 + y * 5 + c * 9000) % 60000 + (i * 2654435761u >> 7) % 256);
                }
        r.metadata.tiff_compression = compression;
        r.metadata.tiff_predictor =
            compression == COMPRESSION_NONE ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL;
        host::WriteImage(input, r);
    }
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        const auto t0 = Clock::now();
        ok = ext == ".png" ? LibpngCopy(input, copy) : LibtiffCopy(input, copy);
        f->copy = std::min(f->copy, Seconds(t0));
    }
    const std::vector<std::string> base = {QO_FILTER_HOST, QO_EQUALIZER_MODULE, input, out};
    for (int i = 0; i < runs && ok; ++i) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--rect", "0,0,16,16"});
        const Child c = RunProgram(args);
        ok = c.ok;
        f->cut = std::min(f->cut, c.seconds);
    }
    if (ok) f->full = RunProgram(base);
    std::remove(input.c_str());
    std::remove(copy.c_str());
    std::remove(out.c_str());
    return ok && f->full.ok;
}

}  // namespace

int main() {
    int w = 6000, h = 4000;
    if (const char* s = std::getenv("QO_BENCH_SIZE"))
        if (std::sscanf(s, "%dx%d", &w, &h) != 2 || w < 16 || h < 16) w = 6000, h = 4000;
    const std::string dir = "/tmp/qo_filter_host_bench_" + std::to_string(getpid());
    const int runs = 3;
    const struct {
        const char* ext;
        uint16_t compression;
        const char* name;
    } kinds[] = {{".tif", COMPRESSION_NONE, "TIFF, uncompressed"},
                 {".tif", COMPRESSION_ADOBE_DEFLATE, "TIFF, deflate+predictor"},
                 {".png", 0, "PNG"}};
    for (const auto& k : kinds) {
        Figures f;
        if (!Measure(dir, w, h, k.ext, k.compression, runs, &f)) {
            std::fprintf(stderr, "filter-host or the library copy failed (%s)\n", k.name);
            return 1;
        }
        std::printf("%d x %d 16-bit RGB %s, fastest of %d: %s copy %.0f ms, ", w, h, k.name, runs,
                    k.ext == std::string(".png") ? "libpng" : "libtiff", f.copy * 1e3);
        std::printf(
            "filter-host with a 16 x 16 rectangle %.0f ms; whole image %.0f ms, peak %ld "
            "MiB\n",
            f.cut * 1e3, f.full.seconds * 1e3, f.full.maxKiB / 1024);
        bench::PrintRatio((std::string("16 x 16 run / library copy, ") + k.name).c_str(),
                          f.cut / f.copy, bench::Better::Lower, 2.0);
        bench::PrintRatio(
            (std::string("peak memory of the whole run, float planes, ") + k.name).c_str(),
            double(f.full.maxKiB) * 1024.0 / (double(w) * h * 4.0), bench::Better::Lower, 12.0);
    }
    return 0;
}
