// Host pixel bridge: moves one plane between the host's 8/16/32-bit rows and a float image.
#pragma once

#include <cstdint>

#include "image/image.h"

// One host transfer. `depth` is a code, not a bit count: 0 = 8-bit, 1 = 16-bit (0..32768),
// 2 = 32-bit float. `planes` is the number of interleaved samples per pixel in the buffers.
struct PS_Database {
    void* inData = nullptr;
    void* outData = nullptr;
    int32_t planes = 0;
    int32_t inRowBytes = 0;
    int32_t outRowBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
};

// Depth code for a host bit depth, or -1 when the bridge cannot move that depth.
int32_t DepthCodeForBits(int32_t bits);
// Bytes of one sample for a depth code (0 for an unknown code).
int32_t SampleBytes(int32_t depthCode);
// True when a host buffer can hold `rows` rows of `width` samples at the database's depth:
// the pointer is set and the row pitch covers a row. Checked before every conversion, since
// the buffer and its pitch come from the host.
bool HostBufferFits(const void* data, int32_t rowBytes, const PS_Database& db, int width, int rows);

// Fills the view's first plane from db.inData over the view's width x height. Returns false
// when a float sample is not a finite number (the plane is filled all the same); the check
// rides on the copy, which reads every sample anyway.
bool ConvertFromPs(QoImage&& view, PS_Database& db);
// The place of the first sample of db.inData over width x height, in row order, that is not
// a finite number; false when there is none (always at 8 and 16 bits).
bool FindNonFiniteSample(const PS_Database& db, int width, int height, int* x, int* y);
// Sends the view's first plane to db.outData over the view's width x height.
void ConvertToPs(QoImage&& view, PS_Database& db);
// Sends one row of `width` floats to row y of db.outData, as ConvertToPs does for each row;
// single-threaded, so a caller's own parallel loop may call it.
void ConvertRowToPs(const float* row, int y, int width, PS_Database& db);
