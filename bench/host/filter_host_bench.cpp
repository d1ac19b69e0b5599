// filter-host end to end on 6000 x 4000 files, against programs that only read and write the
// same files, measured in the same run with the runs of each side taking turns:
//   - a 16-bit RGB TIFF with the equalizer's filter rectangle cut to 16 x 16, so that the
//     effect costs nothing and the figure is the host's own reading, transfer and writing,
//     against libtiff copying the file (in this process, and as tiffcp); also how much of
//     the difference the output's fsync takes, which filter-host does and a copy does not;
//   - the same picture deflated with a predictor, which filter-host keeps, against libtiff
//     copying it with the same compression at the library's default level;
//   - the uncompressed TIFF over the whole image, for the program's peak memory in float
//     planes of the document's size;
//   - an 8-bit RGB PNG at the equalizer's defaults against convert on the same file, in time
//     and in peak memory above the plug-in's own (its aligned blocks, counted in this process
//     over the same run through the host library).
// Peak memory of a child is wait4's ru_maxrss.
//
// QO_BENCH_SIZE=WxH picks another size.
#include <fcntl.h>
#define TIFF_DISABLE_DEPRECATED  // its int16 and int32 are the host API's too
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/ratio.h"
#include "bench/host/programs.h"
#include "bench/plugin/block_accounting.h"
#include "host/host.h"
#include "host/image_io.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Copies the file's scanlines with libtiff, in the input's compression and predictor at the
// library's default level, as a plain copy program would.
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

// Seconds that fsync of a file just written takes.
double Fsync(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0.0;
    const auto t0 = Clock::now();
    fsync(fd);
    const double s = Seconds(t0);
    close(fd);
    return s;
}

// The program with the environment of this one.
bench::ChildRun RunProgram(const std::vector<std::string>& args) {
    return bench::RunChild(args, bench::Environment());
}

// The distribution's program, or "" (with the line saying so) when it is not installed.
std::string Reference(const char* name, const char* package) {
    const std::string path = std::string("/usr/bin/") + name;
    if (access(path.c_str(), X_OK) == 0) return path;
    std::printf("  %-48s skipped: %s not installed (package %s)\n", name, name, package);
    return std::string();
}

// A photograph's worth of content: smooth tones with fine grain, so that the PNG is neither
// trivially small nor noise.
host::RasterImage Scene(int w, int h, int bits, uint16_t compression = COMPRESSION_NONE) {
    host::RasterImage r;
    r.metadata.tiff_compression = compression;
    r.metadata.tiff_predictor =
        compression == COMPRESSION_NONE ? PREDICTOR_NONE : PREDICTOR_HORIZONTAL;
    r.width = w;
    r.height = h;
    r.channels = 3;
    r.bits = bits;
    r.samples.resize(size_t(w) * h * 3);
    const double top = bits == 16 ? 65535.0 : 255.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * w + x) * 3 + c;
                const double tone = 0.5 + 0.35 * std::sin(x * (0.0021 + 0.0007 * c) + y * 0.0013) *
                                              std::cos(y * 0.0017 - x * 0.0004 * c);
                const double grain = double((i * 2654435761u >> 11) % 1024) / 1024.0 - 0.5;
                r.samples[i] =
                    float(std::nearbyint(std::clamp(tone + 0.03 * grain, 0.0, 1.0) * top));
            }
    return r;
}

}  // namespace

int main() {
    int w = 6000, h = 4000;
    if (const char* s = std::getenv("QO_BENCH_SIZE"))
        if (std::sscanf(s, "%dx%d", &w, &h) != 2 || w < 16 || h < 16) w = 6000, h = 4000;
    const std::string dir = "/tmp/qo_filter_host_bench_" + std::to_string(getpid());
    const std::string tif = dir + "_in.tif", copy = dir + "_copy.tif", out = dir + "_out.tif";
    const std::string png = dir + "_in.png", pngOut = dir + "_out.png", convOut = dir + "_conv.png";
    const std::string zip = dir + "_in_zip.tif";
    host::WriteImage(tif, Scene(w, h, 16));
    host::WriteImage(zip, Scene(w, h, 16, COMPRESSION_ADOBE_DEFLATE));
    host::WriteImage(png, Scene(w, h, 8));
    const double floatPlane = double(w) * h * 4.0;
    auto cleanUp = [&] {
        for (const std::string* f : {&tif, &zip, &copy, &out, &png, &pngOut, &convOut})
            std::remove(f->c_str());
    };

    // The 16 x 16 rectangle against the copies, runs taking turns.
    const std::string tiffcp = Reference("tiffcp", "libtiff-tools");
    const int runs = 5;
    std::vector<double> libtiff, synced, cp, cut, zipCopy, zipCut;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        if (!LibtiffCopy(tif, copy)) {
            std::fprintf(stderr, "libtiff copy failed\n");
            cleanUp();
            return 1;
        }
        libtiff.push_back(Seconds(t0));
        synced.push_back(Fsync(copy));
        if (!tiffcp.empty()) {
            const bench::ChildRun c = RunProgram({tiffcp, "-c", "none", tif, copy});
            if (c.ok) cp.push_back(c.seconds);
        }
        const bench::ChildRun c =
            RunProgram({QO_FILTER_HOST, QO_EQUALIZER_MODULE, tif, out, "--rect", "0,0,16,16"});
        if (!c.ok) {
            std::fprintf(stderr, "filter-host failed\n");
            cleanUp();
            return 1;
        }
        cut.push_back(c.seconds);
        // The deflated input, whose compression the output keeps.
        t0 = Clock::now();
        if (LibtiffCopy(zip, copy)) zipCopy.push_back(Seconds(t0));
        const bench::ChildRun z =
            RunProgram({QO_FILTER_HOST, QO_EQUALIZER_MODULE, zip, out, "--rect", "0,0,16,16"});
        if (z.ok) zipCut.push_back(z.seconds);
    }
    const double libtiffS = Median(libtiff), fsyncS = Median(synced), cpS = Median(cp),
                 cutS = Median(cut);
    const bench::ChildRun full = RunProgram({QO_FILTER_HOST, QO_EQUALIZER_MODULE, tif, out});
    if (!full.ok) {
        std::fprintf(stderr, "filter-host failed on the whole image\n");
        cleanUp();
        return 1;
    }
    std::printf(
        "%d x %d 16-bit RGB TIFF, medians of %d: libtiff copy %.0f ms (its fsync %.0f ms "
        "more), tiffcp %.0f ms, filter-host with a 16 x 16 rectangle %.0f ms; whole "
        "image %.0f ms, peak %.0f MiB\n",
        w, h, runs, libtiffS * 1e3, fsyncS * 1e3, cpS * 1e3, cutS * 1e3, full.seconds * 1e3,
        full.maxKiB / 1024.0);
    bench::PrintRatio("16 x 16 run / libtiff copy", cutS / libtiffS, bench::Better::Lower, 2.0);
    if (cpS > 0) bench::PrintRatio("16 x 16 run / tiffcp", cutS / cpS, bench::Better::Lower, 2.0);
    if (cutS > libtiffS)
        bench::PrintRatio("fsync of the output, share of the difference",
                          std::min(1.0, fsyncS / (cutS - libtiffS)));
    if (!zipCopy.empty() && !zipCut.empty()) {
        std::printf("  deflated with a predictor: libtiff copy %.0f ms, filter-host %.0f ms\n",
                    Median(zipCopy) * 1e3, Median(zipCut) * 1e3);
        bench::PrintRatio("16 x 16 run / libtiff copy, deflated", Median(zipCut) / Median(zipCopy),
                          bench::Better::Lower, 2.0);
    }
    bench::PrintRatio("peak memory of the whole run, float planes",
                      full.maxKiB * 1024.0 / floatPlane, bench::Better::Lower, 12.0);

    // The 8-bit PNG at the defaults against convert, runs taking turns.
    const std::string convert = Reference("convert", "imagemagick");
    std::vector<double> fhS, fhPeak, cvS, cvPeak;
    for (int i = 0; i < 3; ++i) {
        if (!convert.empty()) {
            const bench::ChildRun c = RunProgram({convert, png, convOut});
            if (c.ok) {
                cvS.push_back(c.seconds);
                cvPeak.push_back(c.maxKiB * 1024.0);
            }
        }
        const bench::ChildRun c = RunProgram({QO_FILTER_HOST, QO_EQUALIZER_MODULE, png, pngOut});
        if (!c.ok) {
            std::fprintf(stderr, "filter-host failed on the PNG\n");
            cleanUp();
            return 1;
        }
        fhS.push_back(c.seconds);
        fhPeak.push_back(c.maxKiB * 1024.0);
    }
    // The plug-in's own memory on the same document, in this process, once the children ran.
    long long own = 0;
    {
        host::Host run(
            host::Document::FromImageFile(png, [](const host::RasterShape&) { return 0; }));
        own = bench::PeakAddedBlockBytes([&] {
            if (!run.RunModule(QO_EQUALIZER_MODULE).Succeeded()) own = -1;
        });
    }
    cleanUp();
    const double fhT = Median(fhS), fhP = Median(fhPeak);
    std::printf(
        "%d x %d 8-bit RGB PNG at the defaults, medians of 3: filter-host %.0f ms, peak "
        "%.0f MiB, of which the plug-in's own blocks %.0f MiB",
        w, h, fhT * 1e3, fhP / 1048576.0, double(own) / 1048576.0);
    if (cvS.empty()) {
        std::printf("\n");
        return 0;
    }
    const double cvT = Median(cvS), cvP = Median(cvPeak);
    std::printf("; convert %.0f ms, peak %.0f MiB\n", cvT * 1e3, cvP / 1048576.0);
    bench::PrintRatio("PNG run / convert, time", fhT / cvT, bench::Better::Lower, 1.0);
    if (own > 0)
        bench::PrintRatio("PNG run's peak above the plug-in's / convert's", (fhP - own) / cvP,
                          bench::Better::Lower, 0.5);
    return 0;
}
