// The HELLO WORLD sample: stamping, masking, channel transfers, the host blur and DoEffect.
#include "plugin/frame/sample.h"

#include <algorithm>
#include <cstring>
#include <limits>

// Enlarges a bitmap of 8 rows by 88 columns by the text scale and puts it into the document's
// channels. DoEffect drives this: it allocates one buffer, takes the channels through it in turn
// (read, stamp, optional blur, write), then fills the transparency channel's text rectangle solid.
// Overloads without an area work on a packed buffer holding just their rectangle, while those
// taking an area address a larger buffer through ClipToArea and AreaAt. Failed port checks and
// text transfers are recorded with SetResult, and DoEffect tests that result before it starts
// another channel.
const char HelloWorld[8][88] = {
    "X     X XXXXXXX X       X       XXXXXXX         X     X XXXXXXX XXXXXXX X       XXXXXX ",
    "X     X X       X       X       X     X         X  X  X X     X X     X X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X     X X       X     X",
    "XXXXXXX XXXXX   X       X       X     X         X  X  X X     X XXXXXXX X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X   X   X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X    X  X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X     X X       X     X",
    "X     X XXXXXXX XXXXXXX XXXXXXX XXXXXXX         XXXXXXX XXXXXXX X     X XXXXXXX XXXXXX ",
};

namespace {

bool Ink(int row, int column) { return HelloWorld[row][column] == 'X'; }

// One sample of the depth's black (ink) or white.
void StoreLevel(char* p, int32 depth, bool white) {
    switch (depth) {
        case 8:
            *p = white ? char(255) : char(0);
            break;
        case 16: {
            const uint16_t v = white ? 32768 : 0;
            // Copied as bytes because p is a plain char pointer, which promises no alignment for
            // wider types.
            std::memcpy(p, &v, sizeof v);
            break;
        }
        case 32: {
            const float v = white ? 1.0f : 0.0f;
            std::memcpy(p, &v, sizeof v);
            break;
        }
        default:
            break;
    }
}

// Count is in samples, not bytes, and must not be negative, since the 8-bit path converts it to
// size_t for memset. An unknown depth writes nothing.
void FillLevel(char* p, int64_t count, int32 depth, bool white) {
    if (depth == 8) {
        std::memset(p, white ? 255 : 0, size_t(count));
        return;
    }
    const int64_t b = ChannelSampleBytes(depth);
    for (int64_t i = 0; i < count; ++i) StoreLevel(p + i * b, depth, white);
}

// Sample (y, x) of r, counted from r's top-left corner, inside an area buffer.
char* AreaAt(char* buffer, const Rect& r, const Rect& area, int32 y, int32 x, int64_t b) {
    // The stride is area's width, not r's. With area left 0, right 100, top 8 and r at top 10,
    // left 5, sample (0, 0) lies at (2 * 100 + 5) * b. Nothing is range-checked here, so y and x
    // must already be clipped.
    const int64_t stride = int32(area.right) - area.left;
    const int64_t row = int64_t(r.top) + y - area.top;
    const int64_t column = int64_t(r.left) + x - area.left;
    return buffer + (row * stride + column) * b;
}

// Keeps the low 32 bits, so 2147483648 becomes -2147483648.
int32 Wrap32(int64_t v) { return int32(uint32_t(uint64_t(v))); }

PSChannelPortsSuite1* Ports(GPtr g) { return g->channelPortsSuite; }

// Steps shared by both blur forms: scratch ports over vr at the depth, the buffer in, the
// host's blur, the result back. Every port made is disposed, input first, on every path.
int32 BlurThroughPorts(GPtr g, const VRect& vr, char* pixels, int32 rowSamples, int32 depth) {
    PSChannelPortsSuite1* ports = Ports(g);
    PIChannelPort input = nullptr, output = nullptr;
    // The row step is counted in bits: 176 samples at depth 16 give 2816. The same description
    // serves the write and the read, so the result replaces the input in pixels.
    const PixelMemoryDesc desc{pixels, rowSamples * depth, depth, 0, depth};
    int32 err = ports->New(&input, &vr, depth, true);
    if (err == 0) err = ports->New(&output, &vr, depth, true);
    if (err == 0) {
        // The port calls take bounds through a non-const pointer, so each one gets a fresh copy
        // and vr keeps the intended rectangle.
        VRect bounds = vr;
        err = ports->WritePixelsToBaseLevel(input, &bounds, &desc);
    }
    if (err == 0) {
        PSGaussianBlurParameters params{65536, -1};
        VRect bounds = vr;
        ports->ApplyOperation(kPSGaussianBlurFilter, input, output, nullptr, &params, &bounds);
        bounds = vr;
        err = ports->ReadPixelsFromLevel(output, 0, &bounds, &desc);
    }
    int32 disposed = 0;
    if (input != nullptr) disposed = ports->Dispose(&input);
    if (output != nullptr) disposed = ports->Dispose(&output);
    // An earlier port failure outranks whatever the disposals returned.
    return err != 0 ? err : disposed;
}

// Two outcomes give false: a failed query leaves its code in *err, while a host that merely lacks
// the operation leaves 0 there. The ports suite is used unchecked, so callers need one in place.
bool BlurSupported(GPtr g, int32* err) {
    Boolean supported = false;
    *err = Ports(g)->SupportsOperation(kPSGaussianBlurFilter, &supported);
    return *err == 0 && supported;
}

// Reporting is optional: without a filter record or a callback the call does nothing.
void Progress(GPtr g, int32 done, int32 total) {
    FilterRecord* fr = g->filterRecord;
    if (fr != nullptr && fr->progressProc != nullptr) fr->progressProc(done, total);
}

}  // namespace

// A null channel and an unsupported depth both give 0, so callers can pass an absent transparency
// channel and skip the work on a zero result.
int32 ChannelDepth(const ReadChannelDesc* c) {
    return c != nullptr && ChannelSampleBytes(c->depth) != 0 ? c->depth : 0;
}

int32 ChannelSampleBytes(int32 depth) {
    switch (depth) {
        case 8:
            return 1;
        case 16:
            return 2;
        case 32:
            return 4;
        default:
            return 0;
    }
}

uint64_t TextBufferBytes(int32 textScale, int32 depth) {
    if (textScale < 1) return 0;
    // 704 is 8 * 88, the samples at scale 1. Scale 2 at depth 16 gives 704 * 4 * 2 = 5632 bytes.
    return 704u * uint64_t(textScale) * uint64_t(textScale) * uint64_t(ChannelSampleBytes(depth));
}

ParameterHeader* TextSettings(GPtr g) {
    return reinterpret_cast<ParameterHeader*>(ParameterBlock(g));
}

VRect TextRect(GPtr g) {
    const ParameterHeader* p = TextSettings(g);
    if (p == nullptr) return VRect{0, 0, 0, 0};
    // Widened first so that the products below are formed in 64 bits and wrap only in Wrap32. Top
    // 10, left 20 and scale 2 give {10, 20, 26, 196}.
    const int64_t s = p->textScale;
    return VRect{p->textTop, p->textLeft, Wrap32(p->textTop + 8 * s), Wrap32(p->textLeft + 88 * s)};
}

// If r runs from row -2 to 6 and area starts at row 0, the rows are [2, 8): the first two rows of
// r fall outside. Rectangles that do not meet produce an end at or before its start, which Empty
// reports.
AreaClip ClipToArea(const Rect& r, const Rect& area) {
    const int32 h = int32(r.bottom) - r.top, w = int32(r.right) - r.left;
    return AreaClip{std::max(0, int32(area.top) - r.top), std::min(h, int32(area.bottom) - r.top),
                    std::max(0, int32(area.left) - r.left),
                    std::min(w, int32(area.right) - r.left)};
}

// The buffer must hold TextBufferBytes(textScale, depth) bytes, because every sample of the
// enlarged bitmap is written, the white ones included.
void HelloWorldData(GPtr g, char* buffer, int32 depth) {
    const ParameterHeader* p = TextSettings(g);
    const int64_t b = ChannelSampleBytes(depth);
    if (p == nullptr || buffer == nullptr || b == 0 || p->textScale < 1) return;
    const int64_t s = p->textScale;
    const size_t rowBytes = size_t(88 * s * b);
    char* out = buffer;
    for (int br = 0; br < 8; ++br) {
        // One enlarged bitmap row, then its s - 1 repeats.
        char* first = out;
        for (int bc = 0; bc < 88; ++bc) {
            FillLevel(out, s, depth, !Ink(br, bc));
            out += s * b;
        }
        // After the column loop out already stands one full row past first, so the copies follow
        // directly and a scale of 1 makes none.
        for (int64_t k = 1; k < s; ++k, out += rowBytes) std::memcpy(out, first, rowBytes);
    }
}

// Picks the nearest bitmap cell for each pixel instead of repeating whole cells, so r may have any
// size. For an r 16 rows high, sy is 0.5 and row 5 takes bitmap row 2.
void HelloWorldData(char* buffer, Rect* r, Rect* area, int32 depth) {
    const int64_t b = ChannelSampleBytes(depth);
    if (buffer == nullptr || r == nullptr || area == nullptr || b == 0) return;
    const AreaClip c = ClipToArea(*r, *area);
    // A clip that is not empty implies that r has positive height and width, so the divisions
    // below cannot be by zero.
    if (c.Empty()) return;
    // The steps come from the whole of r, so a clipped part shows the bitmap's own part.
    const float sy = 8.0f / float(int32(r->bottom) - r->top);
    const float sx = 88.0f / float(int32(r->right) - r->left);
    for (int32 y = c.y0; y < c.y1; ++y) {
        // A float product may round up to the table's height or width on a tall rectangle.
        const int br = std::min(7, int(float(y) * sy));
        char* out = AreaAt(buffer, *r, *area, y, c.x0, b);
        for (int32 x = c.x0; x < c.x1; ++x, out += b)
            StoreLevel(out, depth, !Ink(br, std::min(87, int(float(x) * sx))));
    }
}

// Fills the whole text rectangle, letters and background alike, so the white around the ink
// becomes opaque too.
void HelloWorldMaskData(GPtr g, char* buffer, int32 depth) {
    const ParameterHeader* p = TextSettings(g);
    if (p == nullptr || buffer == nullptr || ChannelSampleBytes(depth) == 0) return;
    // Turns bytes back into the sample count FillLevel expects: 5632 bytes at depth 16 are 2816
    // samples.
    const int64_t samples =
        int64_t(TextBufferBytes(p->textScale, depth) / ChannelSampleBytes(depth));
    FillLevel(buffer, samples, depth, true);
}

void HelloWorldMaskData(char* buffer, Rect* r, Rect* area, unsigned char clear, int32 depth) {
    const int64_t b = ChannelSampleBytes(depth);
    if (buffer == nullptr || r == nullptr || area == nullptr || b == 0) return;
    // Clearing comes before the clip test, so the area is zeroed even when r misses it entirely.
    // Zero bytes mean 0 at each supported depth, float included, which lets one memset serve them
    // all.
    if (clear != 0) {
        const int64_t rows = int32(area->bottom) - area->top;
        const int64_t stride = int32(area->right) - area->left;
        if (rows > 0 && stride > 0) std::memset(buffer, 0, size_t(rows * stride * b));
    }
    const AreaClip c = ClipToArea(*r, *area);
    if (c.Empty()) return;
    for (int32 y = c.y0; y < c.y1; ++y)
        FillLevel(AreaAt(buffer, *r, *area, y, c.x0, b), c.x1 - c.x0, depth, true);
}

void ReadLayerData(GPtr g, ReadChannelDesc* channel, char* buffer, unsigned char scaled) {
    PSChannelPortsSuite1* ports = Ports(g);
    // Stays false when the channel, its port or the suite is missing, so the one test of canRead
    // below covers those cases as well as a refusal by the host.
    Boolean canRead = false;
    if (channel != nullptr && channel->port != nullptr && ports != nullptr &&
        ports->CanRead(channel->port, &canRead) != 0) {
        SetResult(g, errPlugInHostInsufficient);
        return;
    }
    const int32 d = ChannelDepth(channel);
    // An unreadable channel is passed over without an error; only a failing CanRead call sets the
    // result.
    if (!canRead || buffer == nullptr || d == 0) return;
    if (scaled != 0) {
        const int32 ph = int32(g->proxyRect.bottom) - g->proxyRect.top;
        const int32 pw = int32(g->proxyRect.right) - g->proxyRect.left;
        if (ph < 1 || pw < 1) return;
        // The destination starts at the origin and has the proxy's size, while the source is the
        // channel's full bounds, so textScale and the text position play no part here.
        VRect read{0, 0, ph, pw};
        const PSScaling scaling{channel->bounds, VRect{0, 0, ph, pw}};
        const PixelMemoryDesc desc{buffer, d * pw, d, 0, d};
        ports->ReadScaledPixels(channel->port, &read, &scaling, &desc);
        return;
    }
    const ParameterHeader* p = TextSettings(g);
    if (p == nullptr) return;
    VRect r = TextRect(g);
    const PixelMemoryDesc desc{buffer, Wrap32(88 * int64_t(p->textScale) * d), d, 0, d};
    if (ports->ReadPixelsFromLevel(channel->port, 0, &r, &desc) != 0)
        SetResult(g, errPlugInHostInsufficient);
}

// Takes rows packed at 88 * textScale samples, the layout HelloWorldData leaves. A channel without
// a write port, or one the host declares unwritable, is skipped silently, but a failing port call
// sets the result.
void WriteLayerData(GPtr g, ReadChannelDesc* channel, char* buffer) {
    PSChannelPortsSuite1* ports = Ports(g);
    const ParameterHeader* p = TextSettings(g);
    if (channel == nullptr || buffer == nullptr || channel->writePort == nullptr ||
        ports == nullptr || p == nullptr)
        return;
    const int32 d = ChannelDepth(channel);
    if (d == 0) return;
    Boolean canWrite = true;
    if (ports->CanWrite(channel->writePort, &canWrite) != 0) {
        SetResult(g, errPlugInHostInsufficient);
        return;
    }
    if (!canWrite) return;
    VRect r = TextRect(g);
    const PixelMemoryDesc desc{buffer, Wrap32(88 * int64_t(p->textScale) * d), d, 0, d};
    if (ports->WritePixelsToBaseLevel(channel->writePort, &r, &desc) != 0)
        SetResult(g, errPlugInHostInsufficient);
}

int32 GaussianBlurEffect(GPtr g, Rect* r, char* buffer, int32 depth) {
    int32 err = 0;
    // Asked before the arguments are checked, so a failed query is returned even for a null r. A
    // host without the blur returns 0 and leaves the buffer as it was.
    if (!BlurSupported(g, &err)) return err;
    if (r == nullptr || ChannelSampleBytes(depth) == 0) return 0;
    const VRect vr{r->top, r->left, r->bottom, r->right};
    return BlurThroughPorts(g, vr, buffer, int32(r->right) - r->left, depth);
}

// The ports are given tightly packed rows, so the clipped part is copied out to a temporary,
// blurred there and copied back. Samples of the area outside r are not touched.
void GaussianBlurEffect(GPtr g, Rect* r, Rect* area, char* buffer, int32 depth) {
    const int64_t b = ChannelSampleBytes(depth);
    if (buffer == nullptr || r == nullptr || area == nullptr || b == 0 || g->bufferSuite == nullptr)
        return;
    const AreaClip c = ClipToArea(*r, *area);
    if (c.Empty()) return;
    const int32 hc = c.y1 - c.y0, wc = c.x1 - c.x0;
    const size_t rowBytes = size_t(wc * b);
    // The buffer suite takes a 32-bit size, so a larger product must be refused before the
    // narrowing cast.
    if (uint64_t(rowBytes) * uint64_t(hc) > std::numeric_limits<uint32>::max()) return;
    Ptr temporary = g->bufferSuite->New(nullptr, uint32(rowBytes * size_t(hc)));
    if (temporary == nullptr) return;
    for (int32 y = 0; y < hc; ++y)
        std::memcpy(temporary + size_t(y) * rowBytes, AreaAt(buffer, *r, *area, c.y0 + y, c.x0, b),
                    rowBytes);
    int32 err = 0;
    if (BlurSupported(g, &err)) {
        // The clip counts from r's corner, so r's origin is added to get back to document
        // coordinates.
        const VRect vr{r->top + c.y0, r->left + c.x0, r->top + c.y1, r->left + c.x1};
        BlurThroughPorts(g, vr, temporary, wc, depth);
    }
    // Runs without blur support too; the temporary then still holds the samples copied out, and
    // the area keeps its content.
    for (int32 y = 0; y < hc; ++y)
        std::memcpy(AreaAt(buffer, *r, *area, c.y0 + y, c.x0, b), temporary + size_t(y) * rowBytes,
                    rowBytes);
    g->bufferSuite->Dispose(&temporary);
}

void DoEffect(GPtr g) {
    const ParameterHeader* p = TextSettings(g);
    if (p == nullptr || g->bufferSuite == nullptr || g->channelPortsSuite == nullptr) return;
    const ReadImageDocumentDesc* doc = g->documentInfo;
    ReadChannelDesc* list = nullptr;
    ReadChannelDesc* transparency = nullptr;
    if (doc != nullptr) {
        // The same choice of list as in NumberOfChannels; they must agree, or the progress total
        // would not match the loop.
        list = doc->targetCompositeChannels != nullptr ? doc->targetCompositeChannels
                                                       : doc->alphaChannels;
        transparency = doc->targetTransparency;
    }
    // One buffer serves every channel, so it is sized for the deepest one.
    int32 deepest = 8;
    for (ReadChannelDesc* c = list; c != nullptr; c = c->next)
        deepest = std::max(deepest, ChannelDepth(c));
    deepest = std::max(deepest, ChannelDepth(transparency));
    const uint64_t bytes = TextBufferBytes(p->textScale, deepest);
    // At depth 32, scale 1300 would need 4759040000 bytes, more than a 32-bit size can express, so
    // nothing is drawn.
    if (bytes > std::numeric_limits<uint32>::max()) return;
    Ptr buffer = g->bufferSuite->New(nullptr, uint32(bytes));
    if (buffer == nullptr) return;

    const int16 n = int16(NumberOfChannels(g));
    // One step beyond the channels stands for transparency. Three channels report 0, 1, 2 and 3 of
    // 4, then 4 of 4.
    const int32 total = n + 1;
    int32 k = 0;
    for (ReadChannelDesc* c = list; c != nullptr; c = c->next) {
        if (Result(g) != noErr) break;
        Progress(g, k, total);
        ++k;
        ReadLayerData(g, c, buffer, 0);
        if (const int32 d = ChannelDepth(c)) {
            // The stamp covers every sample of the rectangle, so none of the pixels just read show
            // through.
            HelloWorldData(g, buffer, d);
            if (p->blurFlag != 0) {
                const VRect tr = TextRect(g);
                Rect r{int16(tr.top), int16(tr.left), Low16(tr.bottom), Low16(tr.right)};
                GaussianBlurEffect(g, &r, buffer, d);
            }
        }
        WriteLayerData(g, c, buffer);
    }
    Progress(g, k, total);
    // Transparency is left alone after a failure. It may also be null, which the read, the depth
    // lookup and the write each accept.
    if (Result(g) == noErr) {
        ReadLayerData(g, transparency, buffer, 0);
        if (const int32 d = ChannelDepth(transparency)) HelloWorldMaskData(g, buffer, d);
        WriteLayerData(g, transparency, buffer);
    }
    Progress(g, k + 1, total);
    // From the allocation on, the loop is left by break and not by return, so this release is
    // always reached.
    g->bufferSuite->Dispose(&buffer);
}

int32 NumberOfChannels(GPtr g) {
    const ReadImageDocumentDesc* doc = g->documentInfo;
    if (doc == nullptr) return 0;
    const ReadChannelDesc* c =
        doc->targetCompositeChannels != nullptr ? doc->targetCompositeChannels : doc->alphaChannels;
    int32 count = 0;
    for (; c != nullptr; c = c->next) ++count;
    return count;
}

// Counts by following next from the first descriptor; a missing document or an empty list gives 0.
int32 NumberOfLayers(GPtr g) {
    const ReadImageDocumentDesc* doc = g->documentInfo;
    int32 count = 0;
    for (const ReadLayerDesc* l = doc != nullptr ? doc->layersDescriptor : nullptr; l != nullptr;
         l = l->next)
        ++count;
    return count;
}
