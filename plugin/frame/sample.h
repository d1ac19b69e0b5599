// Sample routines of the frame: they stamp HELLO WORLD from a built-in bitmap into the
// document's channels through the host's channel ports, can soften it with the host's blur
// operation, and make the text opaque in the transparency channel. No selector reaches them.
//
// Buffers hold one sample per pixel at a channel depth (8, 16 or 32 bits), so a 16-bit or
// float channel moves through a buffer two or four times the size of an 8-bit one. Ink is
// the depth's black (0), everything else its white (255, 32768 or 1.0). Routines that take a
// `depth` default to 8 bits.
#pragma once

#include <cstdint>

#include "plugin/frame/frame.h"

// 8 rows of 87 characters, "X" for ink, each closed by its NUL, which reads as blank.
extern const char HelloWorld[8][88];

// Bytes of one sample at a channel depth in bits; 0 for a depth these routines cannot move.
int32 ChannelSampleBytes(int32 depth);
// The depth a channel's samples move at in these routines, or 0 when they cannot be moved.
int32 ChannelDepth(const ReadChannelDesc* channel);
// The low 16 bits of a coordinate, read as a signed value.
inline int16 Low16(int32 v) { return int16(uint16_t(uint32_t(v))); }
// Bytes of the text buffer: 8 * s rows of 88 * s samples at the depth, 0 for s below 1 or an
// unknown depth.
uint64_t TextBufferBytes(int32 textScale, int32 depth);
// The parameter record's text settings, or null when the filter record has none.
ParameterHeader* TextSettings(GPtr globals);
// {textTop, textLeft, textTop + 8 * textScale, textLeft + 88 * textScale} in wrapping 32-bit
// arithmetic; all zero without a parameter record.
VRect TextRect(GPtr globals);

void HelloWorldData(GPtr globals, char* buffer, int32 depth = 8);
// The bitmap scaled to r inside an area buffer whose rows are area's width: r is clipped to
// area on every side and pixel (y, x) lies at row y - area.top, column x - area.left.
void HelloWorldData(char* buffer, Rect* r, Rect* area, int32 depth = 8);
void HelloWorldMaskData(GPtr globals, char* buffer, int32 depth = 8);
void HelloWorldMaskData(char* buffer, Rect* r, Rect* area, unsigned char clear, int32 depth = 8);
// The channel's text rectangle, or with `scaled` the whole channel scaled to the proxy size;
// the buffer is read at the channel's depth.
void ReadLayerData(GPtr globals, ReadChannelDesc* channel, char* buffer, unsigned char scaled);
void WriteLayerData(GPtr globals, ReadChannelDesc* channel, char* buffer);
// Blurs a buffer of r's size through scratch ports of the given depth and the host's blur
// operation; returns the first failing port call's result, else the last Dispose's.
int32 GaussianBlurEffect(GPtr globals, Rect* r, char* buffer, int32 depth = 8);
// Blurs rectangle r of an area buffer, clipped and addressed as in HelloWorldData.
void GaussianBlurEffect(GPtr globals, Rect* r, Rect* area, char* buffer, int32 depth = 8);
void DoEffect(GPtr globals);
int32 NumberOfChannels(GPtr globals);
int32 NumberOfLayers(GPtr globals);

// r clipped to area, as rows [y0, y1) and columns [x0, x1) counted from r's top-left corner.
struct AreaClip {
    int32 y0, y1, x0, x1;
    bool Empty() const { return y1 <= y0 || x1 <= x0; }
};
AreaClip ClipToArea(const Rect& r, const Rect& area);
