// TIFF files to and from interleaved float rasters; every library failure becomes an
// ImageFileError.
#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

#include "host/image_formats.h"

namespace host {
namespace files {
namespace {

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

// Compression levels for speed (see the file-handling benchmark).
constexpr int kTiffDeflateLevel = 1;
constexpr int kTiffZstdLevel = 1;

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

// The tile size the directory declares, checked before anything is decoded.
void CheckTiffTiles(const std::string& path, TIFF* tif, const TiffPlan& p, uint32_t* tw,
                    uint32_t* tl) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, tl);
    if (*tw == 0 || *tl == 0) Fail(path, "TIFF tile of zero width or length");
    const uint64_t bytes = uint64_t(p.bits / 8);
    if (uint64_t(*tw) * *tl >= uint64_t(kMaxPlaneBytes) / (p.per_pixel * bytes))
        Fail(path, "TIFF tile of " + SizeText(*tw, *tl) + " pixels is too large");
    if (TIFFTileSize64(tif) != uint64_t(*tw) * *tl * p.per_pixel * bytes)
        Fail(path, "unsupported TIFF sample layout (tile size does not match)");
}

void ReadTiffTiles(const std::string& path, TIFF* tif, const TiffLog& log, const TiffPlan& p,
                   uint32_t tw, uint32_t tl, uint8_t* raw) {
    const uint64_t bytes = uint64_t(p.bits / 8);
    std::vector<uint8_t> buf(uint64_t(tw) * tl * p.per_pixel * bytes);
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

// The tags kept beside the samples.
void ReadTiffMetadata(const std::string& path, TIFF* tif, int colour, ImageMetadata* m) {
    uint32_t icc_size = 0;
    const uint8_t* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0) {
        if (icc_size > kMaxMetadataBytes) {
            Note(path, "an ICC profile of " + std::to_string(icc_size) + " bytes: left out");
        } else {
            m->icc.assign(icc, icc + icc_size);
            m->icc_channels = colour;
        }
    }
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) &&
        x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        m->x_resolution = x;
        m->y_resolution = y;
        m->unit = unit == RESUNIT_CENTIMETER ? ImageMetadata::Unit::kCentimetre
                  : unit == RESUNIT_NONE     ? ImageMetadata::Unit::kNone
                                             : ImageMetadata::Unit::kInch;
    }
    uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) &&
        orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT)
        m->orientation = orientation;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &m->tiff_compression);
    // The predictor is a tag of the codecs that use one; asking another codec for it is an
    // error of libtiff's.
    m->tiff_predictor = PREDICTOR_NONE;
    if (TIFFFindField(tif, TIFFTAG_PREDICTOR, TIFF_ANY))
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &m->tiff_predictor);
}

// Pages past the first, and sub-images such as the smaller copies of a pyramid, are not read.
void NoteOtherImages(const std::string& path, TIFF* tif) {
    const tdir_t pages = TIFFNumberOfDirectories(tif);
    uint16_t subimages = 0;
    uint64_t* offsets = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_SUBIFD, &subimages, &offsets)) subimages = 0;
    if (pages <= 1 && subimages == 0) return;
    std::string what;
    if (pages > 1) what = std::to_string(pages) + " pages";
    if (subimages > 0)
        what += std::string(what.empty() ? "" : " and ") + std::to_string(subimages) +
                " sub-images of its first page";
    Note(path, "a TIFF of " + what + ": only the first page is filtered and written");
}

}  // namespace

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

    CheckDeclaredSize(path, width, height);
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
    uint32_t tw = 0, tl = 0;
    if (tiled)
        CheckTiffTiles(path, tif.get(), plan, &tw, &tl);
    else
        CheckTiffScanline(path, tif.get(), plan);
    RasterShape shape{int(width), int(height), int(spp), int(bps), {}};
    ReadTiffMetadata(path, tif.get(), colour, &shape.metadata);
    shape.metadata.associated_alpha = extra_count > 0 && extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
    NoteOtherImages(path, tif.get());
    begin(shape);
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
        ReadTiffTiles(path, tif.get(), log, plan, tw, tl, raw.get());
    else
        ReadTiffStrips(path, tif.get(), log, plan, raw.get());
    ForEachBand(width, spp, height, [&](int y0, int y1) {
        UnpackTiffBand(
            plan, white_is_zero, y0, y1,
            [&](int plane, uint32_t y) { return plan.Row(raw.get(), plane, y); }, band.get());
        rows(y0, y1, band.get());
    });
}

namespace {

const char* CodecName(uint16_t compression) {
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return codec ? codec->name : "unknown";
}

// The input's compression where it is lossless and libtiff here can write it, with its
// predictor; otherwise deflate with a predictor, the best lossless choice for photographs.
// Levels are set for speed: on a 16-bit picture with sensor noise the fastest levels come
// within a few per cent of the default ones' size in well under half the time.
void SetTiffCompression(const std::string& path, TIFF* t, const ImageMetadata& m, int bits) {
    uint16_t compression = m.tiff_compression;
    uint16_t predictor = m.tiff_predictor;
    const bool lossless = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                          compression == COMPRESSION_ADOBE_DEFLATE ||
                          compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD ||
                          compression == COMPRESSION_LZMA || compression == COMPRESSION_PACKBITS;
    const bool lossy = compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
    if (!lossless || !TIFFIsCODECConfigured(compression)) {
        if (compression != 0 && !lossy)
            Note(path, std::string("the input's ") + CodecName(compression) +
                           " compression is not written here: deflate with a predictor instead");
        compression = COMPRESSION_ADOBE_DEFLATE;
        predictor = bits == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_NONE || compression == COMPRESSION_PACKBITS) return;
    // Floating-point prediction is for float samples only; integers get the horizontal one.
    if (predictor == PREDICTOR_FLOATINGPOINT && bits != 32) predictor = PREDICTOR_HORIZONTAL;
    if (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL &&
        predictor != PREDICTOR_FLOATINGPOINT)
        predictor = PREDICTOR_NONE;
    TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
        TIFFSetField(t, TIFFTAG_ZIPQUALITY, kTiffDeflateLevel);
    else if (compression == COMPRESSION_ZSTD)
        TIFFSetField(t, TIFFTAG_ZSTD_LEVEL, kTiffZstdLevel);
}

void WriteTiffMetadata(const std::string& path, TIFF* t, const ImageMetadata& m, int colour) {
    if (ProfileFits(path, m, colour))
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(m.icc.size()), m.icc.data());
    if (m.x_resolution > 0 && m.y_resolution > 0) {
        using Unit = ImageMetadata::Unit;
        // TIFF has no metre: a PNG's count per metre becomes one per centimetre.
        const double per_unit = m.unit == Unit::kMetre ? 0.01 : 1.0;
        TIFFSetField(t, TIFFTAG_XRESOLUTION, m.x_resolution * per_unit);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, m.y_resolution * per_unit);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT,
                     uint16_t(m.unit == Unit::kInch   ? RESUNIT_INCH
                              : m.unit == Unit::kNone ? RESUNIT_NONE
                                                      : RESUNIT_CENTIMETER));
    }
    if (m.orientation != 0) TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(m.orientation));
}

}  // namespace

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
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 uint16_t(channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    const ImageMetadata& m = shape.metadata;
    // Channels past gray or RGB: the first is an alpha as in the PNG layouts, any further
    // ones carry no declared meaning.
    const int colour = channels >= 3 ? 3 : 1;
    if (channels > colour) {
        uint16_t extra[8];
        for (int i = 0; i < channels - colour; ++i)
            extra[i] = i > 0                ? EXTRASAMPLE_UNSPECIFIED
                       : m.associated_alpha ? EXTRASAMPLE_ASSOCALPHA
                                            : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(channels - colour), extra);
    }
    SetTiffCompression(path, t, m, shape.bits);
    WriteTiffMetadata(path, t, m, colour);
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

}  // namespace files
}  // namespace host
