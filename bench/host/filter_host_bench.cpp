// filter-host end to end on a 6000 x 4000 16-bit RGB TIFF, against libtiff alone copying the
// same file (every scanline read, then written uncompressed), in the same run. The equalizer
// runs twice: with the filter rectangle cut to 16 x 16, so that the effect costs nothing and
// the figure is the host's own reading, transfer and writing; and over the whole image, for
// the program's peak memory in float planes of the document's size.
//
// QO_BENCH_SIZE=WxH picks another size.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "bench/host/programs.h"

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
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out, 0));
    std::vector<unsigned char> row(TIFFScanlineSize(in));
    bool ok = true;
    for (uint32_t y = 0; y < h && ok; ++y)
        ok = TIFFReadScanline(in, row.data(), y) >= 0 && TIFFWriteScanline(out, row.data(), y) >= 0;
    TIFFClose(in);
    TIFFClose(out);
    return ok;
}

}  // namespace

int main() {
    int w = 6000, h = 4000;
    if (const char* s = std::getenv("QO_BENCH_SIZE"))
        if (std::sscanf(s, "%dx%d", &w, &h) != 2 || w < 16 || h < 16) w = 6000, h = 4000;
    const std::string dir = "/tmp/qo_filter_host_bench_" + std::to_string(getpid());
    const std::string input = dir + "_in.tif", copy = dir + "_copy.tif", out = dir + "_out.tif";
    bench::WriteNoiseTiff(input, w, h);
    const int runs = 3;
    double libtiff = 1e30, cut = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        if (!LibtiffCopy(input, copy)) {
            std::fprintf(stderr, "libtiff copy failed\n");
            return 1;
        }
        libtiff = std::min(libtiff, Seconds(t0));
    }
    const std::vector<std::string> base = {QO_FILTER_HOST, QO_EQUALIZER_MODULE, input, out};
    for (int i = 0; i < runs; ++i) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--rect", "0,0,16,16"});
        const bench::ChildRun c = bench::RunChild(args, bench::Environment());
        if (!c.ok) {
            std::fprintf(stderr, "filter-host failed\n");
            return 1;
        }
        cut = std::min(cut, c.seconds);
    }
    const bench::ChildRun full = bench::RunChild(base, bench::Environment());
    std::remove(input.c_str());
    std::remove(copy.c_str());
    std::remove(out.c_str());
    if (!full.ok) {
        std::fprintf(stderr, "filter-host failed on the whole image\n");
        return 1;
    }
    std::printf("%d x %d 16-bit RGB TIFF, fastest of %d: libtiff copy %.0f ms, filter-host with a ",
                w, h, runs, libtiff * 1e3);
    std::printf("16 x 16 rectangle %.0f ms; whole image %.0f ms, peak %ld MiB\n", cut * 1e3,
                full.seconds * 1e3, full.maxKiB / 1024);
    bench::PrintRatio("16 x 16 run / libtiff copy", cut / libtiff, bench::Better::Lower, 2.0);
    bench::PrintRatio("peak memory of the whole run, float planes",
                      double(full.maxKiB) * 1024.0 / (double(w) * h * 4.0), bench::Better::Lower,
                      12.0);
    return 0;
}
