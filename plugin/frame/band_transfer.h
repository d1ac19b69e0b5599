// Band-parallel host transfer: interleaved host rows of one or three channels into planar
// float images and back, a band of rows per thread (at most four), each band in blocks of 10
// rows that go through per-band temporary planes.
#pragma once

#include "plugin/frame/bridge.h"

// Rows R, G, B from planes Y, U, V; the fourth column is the offset.
extern const float YUVtoRGB[3][4];

// Bands of an image: 1 below 200 rows, else 4, each of ceil(rows / bands) rows (single
// precision) but the last, which takes what remains.
struct BandScheme {
    int bands;
    int bandRows;
};
BandScheme BandsFor(int height);
// Blocks of 10 rows in a band of the given height, the last taking what remains.
int BlocksFor(int bandHeight);

// Host rows (db.inData, db.inRowBytes, db.planes samples per pixel at db.depth) into the
// image; 16-bit samples are divided by 32768. Throws NO_MEMORY_ERROR, after every band has
// stopped, when a band's temporaries cannot be had; that band moves nothing, the others
// theirs.
void Pre(QoImage&& image, bool flag, PS_Database& db);
// The result back into db.outData: first turned from YUV to RGB (yuv), then, with blend and
// a factor below 1, clamped to 0..1 and mixed as result * factor + source * (1 - factor), the
// source taking its share in place. result and source must be of one size.
void Post(QoImage&& result, QoImage&& source, float factor, bool yuv, PS_Database& db, bool blend);
// fn on every pair of blocks of src and dst (dst cut like src, so it must be as large). A
// band in which fn throws stops there; the first exception is rethrown once every band has
// stopped.
void DoMP(QoImage& src, QoImage& dst, void (*fn)(QoImage&, QoImage&, void*), void* ctx);

// One block: the host's interleaved rows and the image's planes, through `count` temporary
// planes of `temporaryStep` bytes per row. A one-plane image moves straight; three planes
// are split or interleaved through the temporaries (at 32 bits straight to the planes).
void FromPS8(QoImage& image, void** temporaries, int temporaryStep, void* host, int hostRowBytes,
             int count);
void FromPS16(QoImage& image, void** temporaries, int temporaryStep, void* host, int hostRowBytes,
              int count);
void FromPS32(QoImage& image, void** temporaries, int temporaryStep, void* host, int hostRowBytes,
              int count);
void ToPS8(QoImage& image, void** temporaries, int temporaryStep, void* host, int hostRowBytes,
           int count);
void ToPS16(QoImage& image, void** temporaries, int temporaryStep, void* host, int hostRowBytes,
            int count);
void ToPS32(QoImage& image, void** temporaries, int temporaryStep, void* host, int hostRowBytes,
            int count);

Ipp8u* IppiMalloc8(int width, int height, int* step);
Ipp16u* IppiMalloc16(int width, int height, int* step);
Ipp32f* IppiMalloc32(int width, int height, int* step);

// Steps in bytes. 8-bit samples scale to 0..1 and back (the 8-bit way back has no rounding
// mode); 16-bit samples convert unscaled.
IppStatus IppiConvert(const Ipp8u* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size);
IppStatus IppiConvert(const Ipp16u* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size);
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size);
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                      IppRoundMode mode);
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp16u* dst, int dstStep, IppiSize size,
                      IppRoundMode mode);
IppStatus IppiConvert(const Ipp32f* src, int srcStep, Ipp32f* dst, int dstStep, IppiSize size,
                      IppRoundMode mode);
IppStatus IppiCopyC3P3(Ipp8u* src, int srcStep, Ipp8u** dst, int dstStep, IppiSize size);
IppStatus IppiCopyC3P3(Ipp16u* src, int srcStep, Ipp16u** dst, int dstStep, IppiSize size);
IppStatus IppiCopyC3P3(Ipp32f* src, int srcStep, Ipp32f** dst, int dstStep, IppiSize size);
IppStatus IppiCopyP3C3(const Ipp8u* const* src, int srcStep, Ipp8u* dst, int dstStep,
                       IppiSize size);
IppStatus IppiCopyP3C3(const Ipp16u* const* src, int srcStep, Ipp16u* dst, int dstStep,
                       IppiSize size);
IppStatus IppiCopyP3C3(const Ipp32f* const* src, int srcStep, Ipp32f* dst, int dstStep,
                       IppiSize size);
