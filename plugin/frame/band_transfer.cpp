// Band-parallel host transfer: the band scheme, Pre, Post, DoMP and the per-depth blocks.
#include "plugin/frame/band_transfer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

// Pre fills a planar float image from interleaved host rows, Post writes one back, and DoMP
// applies a callback to matching pieces of two images. All three hand a lambda to RunBands, which
// cuts the height into bands, and each lambda walks its band in 10-row blocks from top to bottom.
// The depth code selects one block function, which converts and splits or joins channels through
// the Ippi wrappers at the end. Bands share no temporaries, and each derives its own host
// position, so they need no order among themselves; only the first caught exception is shared.
const float YUVtoRGB[3][4] = {
    {1.0f, -0.0009f, 1.4017f, 0.0f},
    {1.0f, -0.3437f, -0.7142f, 0.0f},
    {1.0f, 1.7722f, 0.001f, 0.0f},
};

namespace {

// Both callers pass 1 or 4 bands, and dividing by 4 is exact in float up to 2^24 rows, so the
// ceiling is exact there. For 1001 rows and 4 bands, 250.25 becomes 251, which leaves 1001 - 753 =
// 248 rows for the last band.
int RowsPerBand(int height, int bands) { return int(std::ceil(float(height) / float(bands))); }

}  // namespace

// The switch is at exactly 200 rows: 199 gives one band of 199, 200 gives four of 50. A height of
// 0 still gives one band, of 0 rows.
BandScheme BandsFor(int height) {
    const int bands = height < 200 ? 1 : 4;
    return BandScheme{bands, RowsPerBand(height, bands)};
}

// A band of 251 rows gives ceil(25.1) = 26 blocks, the last with a single row, while 250 gives 25.
// A height of 0 gives 0, so the block loops do not run at all.
int BlocksFor(int bandHeight) { return int(std::ceil(float(bandHeight) / 10.0f)); }

namespace {

// Strip i of `count` of src, `rows` high (the last takes what remains) and `width` wide.
QoImage Strip(const QoImage& src, int width, int rows, int i, int count) {
    QoImage view;
    // Callers write through the strip and copy nothing back, so it has to refer to the samples of
    // src rather than hold its own.
    view.Block(src, IppiSize{width, rows}, i, count, 0);
    return view;
}

// Runs band(b, scheme) for every band in one parallel region: the band count from
// `bandsHeight`, the band rows from `rowsHeight`. An exception cannot cross the region's
// edge: a band that throws ends there, the others run to their end, and the first exception
// is rethrown once the region has closed.
template <typename Band>
void RunBands(int bandsHeight, int rowsHeight, Band band) {
    const int bands = BandsFor(bandsHeight).bands;
    const BandScheme scheme{bands, RowsPerBand(rowsHeight, bands)};
    std::exception_ptr first;
#pragma omp parallel for schedule(static) num_threads(scheme.bands)
    // Each index is one band, so the static schedule gives every thread of a full team a single
    // band. With a smaller team some threads take several bands, and all are still processed.
    for (int b = 0; b < scheme.bands; ++b) {
        try {
            band(b, scheme);
        } catch (...) {
#pragma omp critical(qo_band_transfer_exception)
            // The critical section keeps two failing bands from writing the pointer at once. The
            // exception kept is the first to arrive here, not necessarily that of the lowest band.
            if (!first) first = std::current_exception();
        }
    }
    // The loop's closing barrier has passed, so no band can still be writing the pointer when it
    // is read here.
    if (first) std::rethrow_exception(first);
}

// The fixed 10 rows match the block height used by Pre and Post, so a larger block would overrun
// the plane. An unknown depth code gives null, which Allocate reports as NO_MEMORY_ERROR.
void* TemporaryPlane(int depthCode, int width, int* step) {
    switch (depthCode) {
        case 0:
            return IppiMalloc8(width, 10, step);
        case 1:
            return IppiMalloc16(width, 10, step);
        case 2:
            return IppiMalloc32(width, 10, step);
        default:
            return nullptr;
    }
}

// A band's temporary planes of `width` x 10 samples, sharing one step.
struct Temporaries {
    Temporaries() = default;
    // Copying is ruled out because two owners would free the same planes.
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;
    ~Temporaries() {
        for (void* p : planes) ippFree(p);
    }
    // count must not exceed the three slots of planes. If a later allocation fails, the throw
    // unwinds the caller's object and its destructor releases the planes already obtained.
    void Allocate(int depthCode, int width, int count) {
        for (int i = 0; i < count; ++i)
            if ((planes[i] = TemporaryPlane(depthCode, width, &step)) == nullptr)
                throw NO_MEMORY_ERROR();
    }
    void* planes[3] = {nullptr, nullptr, nullptr};
    int step = 0;
};

typedef void (*BlockTransfer)(QoImage&, void**, int, void*, int, int);

// The codes 0, 1 and 2 must keep the same meaning here, in ToFor and in TemporaryPlane, or a block
// function would work on temporaries of the wrong sample size.
BlockTransfer FromFor(int depthCode) {
    switch (depthCode) {
        case 0:
            return FromPS8;
        case 1:
            return FromPS16;
        case 2:
            return FromPS32;
        default:
            return nullptr;
    }
}

BlockTransfer ToFor(int depthCode) {
    switch (depthCode) {
        case 0:
            return ToPS8;
        case 1:
            return ToPS16;
        case 2:
            return ToPS32;
        default:
            return nullptr;
    }
}

// The three-channel forms need three planes and three temporaries; a one-plane image moves
// straight.
bool ThreeChannels(const QoImage& image) { return image.numPlanes >= 3; }
// A two-plane image satisfies neither test, so the block functions move nothing for it. With more
// than three planes only the first three are used.
bool OneChannel(const QoImage& image) { return image.numPlanes == 1; }

template <typename T>
void FromInteger(QoImage& image, void** temporaries, int step, void* host, int rowBytes,
                 int count) {
    const IppiSize size{image.width, image.height};
    if (OneChannel(image)) {
        IppiConvert(static_cast<const T*>(host), rowBytes, image.planes[0], image.step, size);
        return;
    }
    // With count below 3 some temporaries were never allocated, so the block is left untouched.
    if (!ThreeChannels(image) || count < 3) return;
    T* planes[3] = {static_cast<T*>(temporaries[0]), static_cast<T*>(temporaries[1]),
                    static_cast<T*>(temporaries[2])};
    // The split happens in the host's sample type, and only then is each plane widened to float,
    // which is why the temporaries are of type T.
    IppiCopyC3P3(static_cast<T*>(host), rowBytes, planes, step, size);
    for (int i = 0; i < 3; ++i) IppiConvert(planes[i], step, image.planes[i], image.step, size);
}

template <typename T>
void ToInteger(QoImage& image, void** temporaries, int step, void* host, int rowBytes, int count) {
    const IppiSize size{image.width, image.height};
    if (OneChannel(image)) {
        IppiConvert(image.planes[0], image.step, static_cast<T*>(host), rowBytes, size, ippRndNear);
        return;
    }
    if (!ThreeChannels(image) || count < 3) return;
    T* planes[3] = {static_cast<T*>(temporaries[0]), static_cast<T*>(temporaries[1]),
                    static_cast<T*>(temporaries[2])};
    // This path passes ippRndZero and the one-plane path ippRndNear. At 16 bits a sample of 100.7
    // therefore becomes 100 here but 101 there; the 8-bit conversion ignores the mode.
    for (int i = 0; i < 3; ++i)
        IppiConvert(image.planes[i], image.step, planes[i], step, size, ippRndZero);
    const T* const interleave[3] = {planes[0], planes[1], planes[2]};
    IppiCopyP3C3(interleave, step, static_cast<T*>(host), rowBytes, size);
}

}  // namespace

void FromPS8(QoImage& image, void** temporaries, int step, void* host, int rowBytes, int count) {
    FromInteger<Ipp8u>(image, temporaries, step, host, rowBytes, count);
}

void FromPS16(QoImage& image, void** temporaries, int step, void* host, int rowBytes, int count) {
    FromInteger<Ipp16u>(image, temporaries, step, host, rowBytes, count);
}

// Host samples are already float, so the channels go straight into the image planes and neither
// the temporaries nor their count matters.
void FromPS32(QoImage& image, void**, int, void* host, int rowBytes, int) {
    const IppiSize size{image.width, image.height};
    if (OneChannel(image))
        IppiConvert(static_cast<const Ipp32f*>(host), rowBytes, image.planes[0], image.step, size);
    else if (ThreeChannels(image))
        IppiCopyC3P3(static_cast<Ipp32f*>(host), rowBytes, image.planes, image.step, size);
}

void ToPS8(QoImage& image, void** temporaries, int step, void* host, int rowBytes, int count) {
    ToInteger<Ipp8u>(image, temporaries, step, host, rowBytes, count);
}

void ToPS16(QoImage& image, void** temporaries, int step, void* host, int rowBytes, int count) {
    ToInteger<Ipp16u>(image, temporaries, step, host, rowBytes, count);
}

void ToPS32(QoImage& image, void**, int, void* host, int rowBytes, int) {
    const IppiSize size{image.width, image.height};
    if (OneChannel(image)) {
        IppiConvert(image.planes[0], image.step, static_cast<Ipp32f*>(host), rowBytes, size,
                    ippRndNear);
    } else if (ThreeChannels(image)) {
        const Ipp32f* const planes[3] = {image.planes[0], image.planes[1], image.planes[2]};
        IppiCopyP3C3(planes, image.step, static_cast<Ipp32f*>(host), rowBytes, size);
    }
}

// An unknown depth returns before any band starts, leaving the image as it was.
void Pre(QoImage&& image, bool /*flag*/, PS_Database& db) {
    const BlockTransfer from = FromFor(db.depth);
    if (from == nullptr) return;
    const int width = image.width;
    // The clamp to 0..3 keeps Allocate within its three slots whatever db.planes holds.
    const int count = std::min(3, std::max(0, db.planes));
    RunBands(image.height, image.height, [&](int b, const BandScheme& s) {
        QoImage band = Strip(image, width, s.bandRows, b, s.bands);
        // An empty band leaves before Allocate, so it cannot be mistaken for a lack of memory.
        if (width < 1 || band.height < 1) return;
        Temporaries t;
        t.Allocate(db.depth, width, count);
        // Every band before this one has the full bandRows, so the start row is b * bandRows: with
        // 251 rows per band, band 2 starts at row 502. Widening b first keeps the byte offset from
        // overflowing int in large images.
        char* host = static_cast<char*>(db.inData) + int64_t(b) * s.bandRows * db.inRowBytes;
        const int blocks = BlocksFor(band.height);
        for (int k = 0; k < blocks; ++k) {
            QoImage block = Strip(band, width, 10, k, blocks);
            from(block, t.planes, t.step, host, db.inRowBytes, count);
            // Only 16-bit samples still need scaling: 16384 becomes 0.5. The 8-bit conversion has
            // already scaled to 0..1, and 32-bit samples are taken as they are.
            if (db.depth == 1) block /= 32768.0f;
            // The advance uses the block's real height, since the last block may have fewer than
            // 10 rows.
            host += int64_t(block.height) * db.inRowBytes;
        }
    });
}

void Post(QoImage&& result, QoImage&& source, float factor, bool yuv, PS_Database& db, bool blend) {
    const BlockTransfer to = ToFor(db.depth);
    if (to == nullptr) return;
    const int width = source.width;
    // The band count comes from the result and the rows per band from the source, so the strips of
    // both images and the host rows line up only when the heights agree.
    RunBands(result.height, source.height, [&](int b, const BandScheme& s) {
        QoImage rBand = Strip(result, width, s.bandRows, b, s.bands);
        QoImage sBand = Strip(source, width, s.bandRows, b, s.bands);
        if (width < 1 || rBand.height < 1) return;
        Temporaries t;
        t.Allocate(db.depth, width, 3);
        char* host = static_cast<char*>(db.outData) + int64_t(b) * s.bandRows * db.outRowBytes;
        const int blocks = BlocksFor(rBand.height);
        for (int k = 0; k < blocks; ++k) {
            QoImage r = Strip(rBand, width, 10, k, blocks);
            QoImage src = Strip(sBand, width, 10, k, blocks);
            // The conversion runs in place and before the mix, because the source strip is not
            // converted. With Y 0.5, U 0 and V 0.1, red is 0.5 + 0.1 * 1.4017 = 0.64017.
            if (yuv) r.Color_Twist(r, YUVtoRGB);
            if (blend && factor < 1.0f) {
                // Clamping comes before weighting so that overshoot does not leak into the mix.
                // With factor 0.25, a result of 1.2 and a source of 0.4 give 1.0 * 0.25 + 0.4 *
                // 0.75 = 0.55. A factor of 1 or more skips the clamp too.
                r.Threshold_I(1.0f);
                r *= factor;
                src *= 1.0f - factor;
                r += src;
            }
            // The scaling mirrors the division in Pre and must follow the mix, whose clamp works
            // on the 0..1 range; 1.0 leaves as 32768.
            if (db.depth == 1) r *= 32768.0f;
            to(r, t.planes, t.step, host, db.outRowBytes, db.planes);
            host += int64_t(r.height) * db.outRowBytes;
        }
    });
}

// fn runs on several threads at once with the same ctx, so anything it changes there needs its own
// synchronisation. It sees at most 10 rows per call, in ascending order only within a band.
void DoMP(QoImage& src, QoImage& dst, void (*fn)(QoImage&, QoImage&, void*), void* ctx) {
    const int width = src.width;
    RunBands(src.height, src.height, [&](int b, const BandScheme& s) {
        QoImage sBand = Strip(src, width, s.bandRows, b, s.bands);
        QoImage dBand = Strip(dst, width, s.bandRows, b, s.bands);
        const int blocks = BlocksFor(sBand.height);
        for (int k = 0; k < blocks; ++k) {
            QoImage sBlock = Strip(sBand, width, 10, k, blocks);
            QoImage dBlock = Strip(dBand, width, 10, k, blocks);
            fn(sBlock, dBlock, ctx);
        }
    });
}

// step receives the row length in bytes, which may exceed the samples' own size because rows are
// padded for alignment. The plane must be released with ippFree, as Temporaries does.
Ipp8u* IppiMalloc8(int width, int height, int* step) {
    return ippiMalloc_8u_C1(width, height, step);
}
Ipp16u* IppiMalloc16(int width, int height, int* step) {
    return ippiMalloc_16u_C1(width, height, step);
}
Ipp32f* IppiMalloc32(int width, int height, int* step) {
    return ippiMalloc_32f_C1(width, height, step);
}

// The bounds 0 and 1 map the full 8-bit range, so 51 becomes 51 / 255 = 0.2.
IppStatus IppiConvert(const Ipp8u* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size) {
    return ippiScale_8u32f_C1R(src, srcStep, dst, dstStep, size, 0.0f, 1.0f);
}
IppStatus IppiConvert(const Ipp16u* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size) {
    return ippiConvert_16u32f_C1R(src, srcStep, dst, dstStep, size);
}
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size) {
    return ippiCopy_32f_C1R(src, srcStep, dst, dstStep, size);
}
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                      IppRoundMode) {
    return ippiScale_32f8u_C1R(src, srcStep, dst, dstStep, size, 0.0f, 1.0f);
}
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp16u* dst, int dstStep, IppiSize size,
                      IppRoundMode mode) {
    return ippiConvert_32f16u_C1R(src, srcStep, dst, dstStep, size, mode);
}
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size,
                      IppRoundMode) {
    return ippiCopy_32f_C1R(src, srcStep, dst, dstStep, size);
}

// srcStep spans whole interleaved rows, at least 3 * width samples, while the single dstStep
// applies to all three destination planes.
IppStatus IppiCopyC3P3(Ipp8u* src, int srcStep, Ipp8u** dst, int dstStep, IppiSize size) {
    return ippiCopy_8u_C3P3R(src, srcStep, dst, dstStep, size);
}
IppStatus IppiCopyC3P3(Ipp16u* src, int srcStep, Ipp16u** dst, int dstStep, IppiSize size) {
    return ippiCopy_16u_C3P3R(src, srcStep, dst, dstStep, size);
}
IppStatus IppiCopyC3P3(Ipp32f* src, int srcStep, Ipp32f** dst, int dstStep, IppiSize size) {
    return ippiCopy_32f_C3P3R(src, srcStep, dst, dstStep, size);
}
IppStatus IppiCopyP3C3(const Ipp8u* const* src, int srcStep, Ipp8u* dst, int dstStep,
                       IppiSize size) {
    return ippiCopy_8u_P3C3R(src, srcStep, dst, dstStep, size);
}
IppStatus IppiCopyP3C3(const Ipp16u* const* src, int srcStep, Ipp16u* dst, int dstStep,
                       IppiSize size) {
    return ippiCopy_16u_P3C3R(src, srcStep, dst, dstStep, size);
}
IppStatus IppiCopyP3C3(const Ipp32f* const* src, int srcStep, Ipp32f* dst, int dstStep,
                       IppiSize size) {
    return ippiCopy_32f_P3C3R(src, srcStep, dst, dstStep, size);
}
