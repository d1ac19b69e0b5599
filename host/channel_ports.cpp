// The ChannelPorts suite: ports over the run's document channels and scratch ports, level-0
// and scaled reads, writes, and the host's Gaussian blur operation.
#include <cmath>
#include <cstring>
#include <new>

#include "host/session.h"
#include "platform/primitives/ipp.h"

namespace host {

// Implements the host's side of the port calls that a plug-in makes through a table of function
// pointers. A handle is looked up among the active session's ports, then among the scratch ports
// in the active resources, and an unknown one becomes an error code. Each routine in the table
// first asks whether an error was injected under its name, and some are wrapped so that their
// results enter a call log. Pixels pass between a port's float samples and a caller's buffer
// described in bits, with depth conversion and clipping to the port. Scaled reads share one
// computation of area and footprint.
Port* Session::FindPort(PIChannelPort p) {
    auto it = ports_.find(p);
    return it == ports_.end() ? nullptr : it->second.get();
}

namespace {

// The result is borrowed: the maps own the ports, and disposing of a scratch port leaves earlier
// pointers to it dangling.
Port* Find(PIChannelPort p) {
    if (p == nullptr) return nullptr;
    if (Session* s = ActiveSession())
        if (Port* port = s->FindPort(p)) return port;
    // Scratch ports hang on the resources, not on the session, so they are found even when no
    // session is active.
    if (Host::Resources* res = ActiveResources()) {
        auto it = res->scratchPorts.find(p);
        if (it != res->scratchPorts.end()) return it->second.get();
    }
    return nullptr;
}

// The error a routine was told to give, 0 when it should work.
int32 Injected(const char* routine) {
    Host* h = ActiveHost();
    // Without an active host, every routine that asks here fails with this code.
    if (h == nullptr) return errUnknownPort;
    const HostOptions& o = h->options();
    if (o.failPortRoutine != routine) return 0;
    // Counts only calls of the chosen routine, as other names have returned above. With
    // failPortCall = 3, calls 1 and 2 work, the third fails and the fourth works again; with 0
    // each call fails.
    const int call = ++h->resources()->injectedRoutineCalls;
    return o.failPortCall == 0 || call == o.failPortCall ? o.failPortCode : 0;
}

// Steps and offset must be whole bytes, because At divides bits by 8. A pixel step may exceed the
// depth, as for 8-bit samples interleaved in fours (colBits 32), but not fall below it, or
// neighbouring samples would overlap. Negative row steps are refused.
int32 CheckDesc(const PixelMemoryDesc* d) {
    if (d == nullptr || d->data == nullptr) return paramErr;
    if (!ValidDepth(d->depth)) return errUnsupportedDepth;
    if (d->colBits < d->depth || d->colBits % 8 != 0) return errUnsupportedColBits;
    if (d->rowBits < 0 || d->rowBits % 8 != 0) return errUnsupportedRowBits;
    if (d->bitOffset < 0 || d->bitOffset % 8 != 0) return errUnsupportedBitOffset;
    return 0;
}

// A rectangle a pixel description is laid out for. Spans of at most 2^31 - 1 keep every
// bit offset below 2^63; a plug-in may pass any 32-bit corners.
bool Addressable(const VRect& r) {
    // Subtracts in 64 bits, since the extent of two 32-bit corners may not fit in 32: from -2^31
    // to 2^31 - 1 it is 2^32 - 1, which is refused.
    return int64_t(r.bottom) - r.top <= INT32_MAX && int64_t(r.right) - r.left <= INT32_MAX;
}

// Address of pixel (x, y) of a description whose rectangle starts at (left, top).
uint8_t* At(const PixelMemoryDesc* d, int32 left, int32 top, int32 x, int32 y) {
    // With colBits 16, rowBits 1600, no offset and a rectangle starting at (10, 20), pixel (12,
    // 21) lies at 1600 + 32 = 1632 bits, byte 204. Callers pass only pixels inside the rectangle,
    // so both differences are non-negative.
    int64_t bits =
        (int64_t(y) - top) * d->rowBits + (int64_t(x) - left) * d->colBits + d->bitOffset;
    return static_cast<uint8_t*>(d->data) + bits / 8;
}

// Between two depths' scales; within one depth samples pass unchanged, except that the
// 16-bit scale ends at 32768 where the description's samples may go on to 65535.
float Convert(float v, int from, int to) {
    // A 16-bit sample of 40000 becomes 32768 even when read at 16 bits. Differing depths go
    // through the common unit scale.
    if (from == to) return to == 16 ? std::min(v, 32768.0f) : v;
    return FromUnit(ToUnit(v, from), to);
}

// The queries below keep this order of checks: injected error, handle, then pointers. The output
// is written only once all have passed, so a failing call leaves it alone.
int32 CountLevels(PIChannelPort port, int32* count) {
    if (int32 e = Injected("CountLevels")) return e;
    if (Find(port) == nullptr) return errUnknownPort;
    if (count == nullptr) return paramErr;
    *count = 1;  // only the base level exists
    return 0;
}

int32 GetDepth(PIChannelPort port, int32* depth) {
    if (int32 e = Injected("GetDepth")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (depth == nullptr) return paramErr;
    *depth = p->depth;
    return 0;
}

int32 GetDataBounds(PIChannelPort port, VRect* bounds) {
    if (int32 e = Injected("GetDataBounds")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (bounds == nullptr) return paramErr;
    *bounds = p->bounds;
    return 0;
}

// A read-only or frozen port is no error here: the call succeeds and reports an empty rectangle.
// The condition is the one in CanWrite and WritePixelsToBaseLevel, and the three must agree.
int32 GetWriteLimit(PIChannelPort port, VRect* bounds) {
    if (int32 e = Injected("GetWriteLimit")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (bounds == nullptr) return paramErr;
    *bounds = (p->writable && !p->frozen) ? p->bounds : VRect{0, 0, 0, 0};
    return 0;
}

int32 GetTilingGrid(PIChannelPort port, VPoint* origin, VPoint* size) {
    if (int32 e = Injected("GetTilingGrid")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    // Both points take the vertical value first: a port 200 high and 300 wide reports the size
    // {200, 300}.
    if (origin == nullptr || size == nullptr) return paramErr;
    // One tile covers the whole port.
    *origin = VPoint{p->bounds.top, p->bounds.left};
    *size = VPoint{p->bounds.bottom - p->bounds.top, p->bounds.right - p->bounds.left};
    return 0;
}

int32 GetSupportRect(PIChannelPort port, const VRect* bounds, VRect* support) {
    if (int32 e = Injected("GetSupportRect")) return e;
    if (Find(port) == nullptr) return errUnknownPort;
    if (bounds == nullptr || support == nullptr) return paramErr;
    *support = *bounds;  // a plain port depends pixel for pixel on its data
    return 0;
}

int32 GetDependentRect(PIChannelPort port, const VRect* bounds, VRect* dependent) {
    if (int32 e = Injected("GetDependentRect")) return e;
    if (Find(port) == nullptr) return errUnknownPort;
    if (bounds == nullptr || dependent == nullptr) return paramErr;
    *dependent = *bounds;
    return 0;
}

// Freezing does not matter here, as it blocks writes only.
int32 CanRead(PIChannelPort port, Boolean* can) {
    if (int32 e = Injected("CanRead")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (can == nullptr) return paramErr;
    *can = p->readable;
    return 0;
}

int32 CanWrite(PIChannelPort port, Boolean* can) {
    if (int32 e = Injected("CanWrite")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (can == nullptr) return paramErr;
    *can = p->writable && !p->frozen;
    return 0;
}

// The rectangle goes both ways: in, it is the area the buffer is laid out for; out, the part
// actually read. Levels other than 0 are refused, in line with the single level that CountLevels
// reports.
int32 ReadPixelsFromLevel(PIChannelPort port, int32 level, VRect* bounds,
                          const PixelMemoryDesc* dst) {
    if (int32 e = Injected("ReadPixelsFromLevel")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (!p->readable || level != 0 || bounds == nullptr || !Addressable(*bounds)) return paramErr;
    if (int32 e = CheckDesc(dst)) return e;
    // The buffer is laid out for the rectangle asked for; only its part inside the port is read.
    VRect want = *bounds;
    // If columns -10 to 50 are asked for and the port starts at 0, reading begins at column 0,
    // stored ten pixels into the buffer row. Buffer pixels outside the port are left untouched.
    VRect r = Intersect(want, p->bounds);
    // No overlap counts as success with an empty rectangle, so callers must look at the bounds and
    // not just at the result.
    if (EmptyRect(r)) {
        *bounds = VRect{0, 0, 0, 0};
        return 0;
    }
    for (int32 y = r.top; y < r.bottom; ++y)
        for (int32 x = r.left; x < r.right; ++x)
            StoreSample(At(dst, want.left, want.top, x, y), dst->depth,
                        Convert(p->Get(x, y), p->depth, dst->depth));
    *bounds = r;
    return 0;
}

// The mirror of ReadPixelsFromLevel: the buffer is addressed from the corner of the rectangle
// asked for, the conversion runs from the buffer's depth to the port's, and the rectangle returns
// as the part written.
int32 WritePixelsToBaseLevel(PIChannelPort port, VRect* bounds, const PixelMemoryDesc* src) {
    if (int32 e = Injected("WritePixelsToBaseLevel")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (!p->writable || p->frozen || bounds == nullptr || !Addressable(*bounds)) return paramErr;
    if (int32 e = CheckDesc(src)) return e;
    VRect want = *bounds;
    VRect r = Intersect(want, p->bounds);  // the write limit is the port's extent
    if (EmptyRect(r)) {
        *bounds = VRect{0, 0, 0, 0};
        return 0;
    }
    for (int32 y = r.top; y < r.bottom; ++y)
        for (int32 x = r.left; x < r.right; ++x)
            p->Set(x, y,
                   Convert(LoadSample(At(src, want.left, want.top, x, y), src->depth), src->depth,
                           p->depth));
    *bounds = r;
    return 0;
}

// The source columns (or rows) behind destination index i when [dst0, dst1) shows
// [src0, src1): [lo, hi), at least one wide. Extents in double: corners may be any int32.
void Footprint(int64_t i, int32 dst0, int32 dst1, int32 src0, int32 src1, int64_t* lo,
               int64_t* hi) {
    // Showing 100 columns in 40 gives scale 2.5: index 0 covers [0, 3) and index 1 covers [2, 5),
    // so neighbours may share a column. Showing 10 in 40 gives 0.25, and index 5 covers just [1,
    // 2).
    double scale = (double(src1) - src0) / (double(dst1) - dst0);
    *lo = src0 + int64_t(std::floor(double(i - dst0) * scale));
    *hi = std::max<int64_t>(*lo + 1, src0 + int64_t(std::ceil(double(i - dst0 + 1) * scale)));
}

// Returns false only for unusable arguments, a null pointer or an empty rectangle. When nothing
// overlaps it returns true with an empty area, so callers can tell an error from having nothing to
// do.
bool ScaledArea(const Port* p, const VRect* readRect, const PSScaling* s, VRect* area) {
    if (readRect == nullptr || s == nullptr || EmptyRect(s->sourceRect) ||
        EmptyRect(s->destinationRect))
        return false;
    VRect r = Intersect(*readRect, s->destinationRect);
    // Destination pixels whose source footprint misses the port read nothing.
    const VRect& d = s->destinationRect;
    const VRect& src = Intersect(s->sourceRect, p->bounds);
    if (EmptyRect(src)) {
        *area = VRect{0, 0, 0, 0};
        return true;
    }
    const VRect& sr = s->sourceRect;
    // Destination pixels per source pixel, the inverse of the scale in Footprint.
    double sy = (double(d.bottom) - d.top) / (double(sr.bottom) - sr.top);
    double sx = (double(d.right) - d.left) / (double(sr.right) - sr.left);
    // Projects the part of the source inside the port onto the destination, rounding outwards so
    // that partly covered pixels stay in. With source 0 to 100 shown in 0 to 40, a port spanning
    // 30 to 55 reaches 12 to 22. The limits are applied before the casts, because converting a
    // double beyond the int32 range is undefined.
    VRect reach{
        int32(std::max<double>(INT32_MIN, std::floor(d.top + (double(src.top) - sr.top) * sy))),
        int32(std::max<double>(INT32_MIN, std::floor(d.left + (double(src.left) - sr.left) * sx))),
        int32(std::min<double>(INT32_MAX, std::ceil(d.top + (double(src.bottom) - sr.top) * sy))),
        int32(std::min<double>(INT32_MAX, std::ceil(d.left + (double(src.right) - sr.left) * sx)))};
    *area = Intersect(r, reach);
    if (EmptyRect(*area)) *area = VRect{0, 0, 0, 0};
    return true;
}

int32 ReadScaledPixels(PIChannelPort port, VRect* readRect, const PSScaling* s,
                       const PixelMemoryDesc* dst) {
    if (int32 e = Injected("ReadScaledPixels")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    // A null rectangle passes this test, but ScaledArea refuses it before it is dereferenced
    // below.
    if (!p->readable || (readRect != nullptr && !Addressable(*readRect))) return paramErr;
    if (int32 e = CheckDesc(dst)) return e;
    VRect area;
    if (!ScaledArea(p, readRect, s, &area)) return paramErr;
    // The buffer is laid out for the whole rectangle asked for, so addresses count from its corner
    // and not from the clipped area.
    VRect want = *readRect;
    const VRect& sr = s->sourceRect;
    const VRect& dr = s->destinationRect;
    // Each destination pixel is the mean of the source pixels it covers (at least one).
    for (int32 y = area.top; y < area.bottom; ++y) {
        int64_t y0, y1;
        Footprint(y, dr.top, dr.bottom, sr.top, sr.bottom, &y0, &y1);
        // Clips the footprint to the port, so that the mean takes in existing samples only; the
        // divisor below uses the clipped size too.
        y0 = std::max<int64_t>(y0, p->bounds.top);
        y1 = std::min<int64_t>(y1, p->bounds.bottom);
        for (int32 x = area.left; x < area.right; ++x) {
            int64_t x0, x1;
            Footprint(x, dr.left, dr.right, sr.left, sr.right, &x0, &x1);
            x0 = std::max<int64_t>(x0, p->bounds.left);
            x1 = std::min<int64_t>(x1, p->bounds.right);
            // Keeps the division below from meeting a zero count; the buffer pixel is then left as
            // it was.
            if (y0 >= y1 || x0 >= x1) continue;
            // Summed in double because float holds whole numbers exactly only up to 2^24, which
            // 512 samples of 32768 already reach.
            double sum = 0.0;
            for (int64_t yy = y0; yy < y1; ++yy)
                for (int64_t xx = x0; xx < x1; ++xx) sum += p->Get(int32(xx), int32(yy));
            float mean = float(sum / double((y1 - y0) * (x1 - x0)));
            // Integer depths are rounded on the port's own scale before conversion. In the default
            // rounding mode a tie goes to the even number, so the mean of 10 and 11 becomes 10.
            if (p->depth != 32) mean = std::nearbyint(mean);
            StoreSample(At(dst, want.left, want.top, x, y), dst->depth,
                        Convert(mean, p->depth, dst->depth));
        }
    }
    *readRect = area;
    return 0;
}

// Answers which source pixels ReadScaledPixels would use for the same arguments. It shares
// ScaledArea and Footprint with that routine, so a change to either affects both.
int32 FindSourceForScaledRead(PIChannelPort port, const VRect* readRect, const PSScaling* s,
                              int32 depth, int32* level, VRect* sourceRect) {
    if (int32 e = Injected("FindSourceForScaledRead")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    if (!ValidDepth(depth)) return errUnsupportedDepth;
    if (level == nullptr || sourceRect == nullptr) return paramErr;
    VRect area;
    if (!ScaledArea(p, readRect, s, &area)) return paramErr;
    *level = 0;
    if (EmptyRect(area)) {
        *sourceRect = VRect{0, 0, 0, 0};
        return 0;
    }
    const VRect& sr = s->sourceRect;
    const VRect& dr = s->destinationRect;
    // Footprints advance with the index, so the first and last pixel on each axis bound the whole
    // source area. For 100 columns shown in 40 and an area of 4 to 8, index 4 starts at 10 and
    // index 7 ends at 20. The unused ends go to dummy.
    int64_t t, b, l, r, dummy;
    Footprint(area.top, dr.top, dr.bottom, sr.top, sr.bottom, &t, &dummy);
    Footprint(area.bottom - 1, dr.top, dr.bottom, sr.top, sr.bottom, &dummy, &b);
    Footprint(area.left, dr.left, dr.right, sr.left, sr.right, &l, &dummy);
    Footprint(area.right - 1, dr.left, dr.right, sr.left, sr.right, &dummy, &r);
    // Footprints are 64-bit and may pass the int32 range that VRect holds.
    auto clamp32 = [](int64_t v) { return int32(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    *sourceRect = Intersect(VRect{clamp32(t), clamp32(l), clamp32(b), clamp32(r)}, p->bounds);
    return 0;
}

// The last parameter is accepted and ignored. The handle is cleared once the pointers are known to
// be good, so later failures hand back null and not a stale value.
int32 NewPort(PIChannelPort* port, const VRect* rect, int32 depth, Boolean) {
    if (int32 e = Injected("New")) return e;
    Host::Resources* res = ActiveResources();
    if (port == nullptr || rect == nullptr || res == nullptr) return paramErr;
    *port = nullptr;
    if (EmptyRect(*rect)) return paramErr;
    if (!ValidDepth(depth)) return errUnsupportedDepth;
    // The size is counted in the floats that hold the samples, whatever depth is asked for.
    int64_t w = int64_t(rect->right) - rect->left, h = int64_t(rect->bottom) - rect->top;
    if (w * h * int64_t(sizeof(float)) > (int64_t(1) << 31)) return memFullErr;
    try {
        auto p = std::make_unique<Port>();
        p->own.assign(size_t(w * h), 0.0f);
        // The port points into its own vector, and its address serves as the handle. Both hold
        // because the map stores a pointer to it, so the Port itself does not move.
        p->samples = &p->own;
        p->stride = int(w);
        p->bounds = *rect;
        p->depth = depth;
        p->writable = true;
        p->scratch = true;
        // Must be taken before the move below, which leaves p empty.
        PIChannelPort key = reinterpret_cast<PIChannelPort>(p.get());
        res->scratchPorts[key] = std::move(p);
        *port = key;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return 0;
}

// A null handle counts as success, and the handle is cleared after the erase, so disposing twice
// through the same variable does no harm.
int32 DisposePort(PIChannelPort* port) {
    if (int32 e = Injected("Dispose")) return e;
    Host::Resources* res = ActiveResources();
    if (port == nullptr || res == nullptr) return paramErr;
    if (*port == nullptr) return 0;
    auto it = res->scratchPorts.find(*port);
    // Ports over document channels belong to the host and stay.
    if (it == res->scratchPorts.end()) return Find(*port) ? paramErr : errUnknownPort;
    res->scratchPorts.erase(it);
    *port = nullptr;
    return 0;
}

// The built-in blur counts as supported unless an option turns it off; other names must have been
// added with AddOperation.
int32 SupportsOperation(const char* op, Boolean* supported) {
    if (int32 e = Injected("SupportsOperation")) return e;
    Host* h = ActiveHost();
    if (op == nullptr || supported == nullptr || h == nullptr) return paramErr;
    *supported = (std::strcmp(op, kPSGaussianBlurFilter) == 0 && !h->options().blurUnsupported) ||
                 h->resources()->operations.count(op) != 0;
    return 0;
}

// Gaussian of sigma = radius over the rectangle, the outside given by the padding rule.
int32 Blur(Port* src, Port* dst, Port* mask, const PSGaussianBlurParameters* params, VRect* rect) {
    // The radius is 16.16 fixed point, so 250 << 16 means 250 pixels. A padding of -1 repeats the
    // edge, and 0 to 255 gives a constant on the 8-bit scale.
    if (params->radius < 0 || params->radius > (250 << 16) || params->padding < -1 ||
        params->padding > 255)
        return paramErr;
    // The border rule applies at the edges of this clipped rectangle, even where the source port
    // has more pixels beyond them.
    VRect r = Intersect(Intersect(*rect, src->bounds), dst->bounds);
    if (EmptyRect(r)) {
        *rect = VRect{0, 0, 0, 0};
        return 0;
    }
    int w = r.right - r.left, h = r.bottom - r.top;
    // The input is copied out before anything is written, so source and destination may be the
    // same port, and the mask step can still mix in the original values.
    std::vector<float> in(size_t(w) * h), out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in[size_t(y) * w + x] = src->Get(r.left + x, r.top + y);
    // A radius of 98304 is sigma 1.5, and the kernel then spans three sigma to each side: 2 *
    // ceil(4.5) + 1 = 11 taps. Zero skips the filter and passes the input on.
    float sigma = float(params->radius) / 65536.0f;
    if (sigma > 0.0f) {
        out.resize(in.size());
        int k = 2 * int(std::ceil(3.0f * sigma)) + 1;
        if (k < 3) k = 3;
        IppiSize roi{w, h};
        IppiBorderType border = params->padding < 0 ? ippBorderRepl : ippBorderConst;
        // The samples are on the source port's scale, so the 8-bit padding value has to be brought
        // to it as well.
        float pad = params->padding < 0 ? 0.0f : Convert(float(params->padding), 8, src->depth);
        int specSize = 0, bufSize = 0;
        // A failure here or in the two calls below returns before the write loop, so the
        // destination and the rectangle are unchanged.
        if (ippiFilterGaussianGetBufferSize(roi, Ipp32u(k), ipp32f, 1, &specSize, &bufSize) !=
            ippStsNoErr)
            return paramErr;
        std::vector<Ipp8u> spec(static_cast<size_t>(specSize)), buf(static_cast<size_t>(bufSize));
        auto* s = reinterpret_cast<IppFilterGaussianSpec*>(spec.data());
        if (ippiFilterGaussianInit(roi, Ipp32u(k), sigma, border, ipp32f, 1, s, buf.data()) !=
                ippStsNoErr ||
            ippiFilterGaussianBorder_32f_C1R(in.data(), w * 4, out.data(), w * 4, roi, pad, s,
                                             buf.data()) != ippStsNoErr)
            return paramErr;
    } else {
        out = in;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int32 px = r.left + x, py = r.top + y;
            float v = out[size_t(y) * w + x];
            if (mask != nullptr) {
                // Only the selected part takes the blur, in proportion to its coverage.
                float m = 0.0f;
                // Outside the mask's bounds the coverage stays 0 and the pixel keeps its source
                // value.
                if (px >= mask->bounds.left && px < mask->bounds.right && py >= mask->bounds.top &&
                    py < mask->bounds.bottom)
                    m = std::min(1.0f, std::max(0.0f, ToUnit(mask->Get(px, py), mask->depth)));
                // Mixes by coverage: original 100, blurred 140 and m = 0.25 give 100 + 40 * 0.25 =
                // 110.
                float o = in[size_t(y) * w + x];
                v = o + (v - o) * m;
            }
            // Rounded on the source's integer scale, after the mask has been applied, and only
            // then converted to the destination's depth.
            if (src->depth != 32) v = std::nearbyint(v);
            dst->Set(px, py, Convert(v, src->depth, dst->depth));
        }
    *rect = r;
    return 0;
}

int32 ApplyOperation(const char* op, PIChannelPort source, PIChannelPort destination,
                     PIChannelPort maskPort, void* params, VRect* rect) {
    if (int32 e = Injected("ApplyOperation")) return e;
    Host* h = ActiveHost();
    if (op == nullptr || h == nullptr) return paramErr;
    // Added operations come first and get the handles and parameters as given; the checks further
    // down apply only to the built-in blur.
    auto custom = h->resources()->operations.find(op);
    if (custom != h->resources()->operations.end())
        return custom->second(source, destination, maskPort, params, rect);
    if (std::strcmp(op, kPSGaussianBlurFilter) != 0 || h->options().blurUnsupported)
        return errPlugInHostInsufficient;
    Port* src = Find(source);
    Port* dst = Find(destination);
    // A null mask handle means no mask, whereas a non-null handle that cannot be found is an
    // error.
    Port* mask = maskPort ? Find(maskPort) : nullptr;
    if (src == nullptr || dst == nullptr || (maskPort != nullptr && mask == nullptr))
        return errUnknownPort;
    if (!src->readable || !dst->writable || dst->frozen || (mask && !mask->readable))
        return paramErr;
    if (params == nullptr || rect == nullptr) return paramErr;
    // Blur allocates several vectors; running out of memory becomes an error code instead of an
    // exception leaving the callback.
    try {
        return Blur(src, dst, mask, static_cast<const PSGaussianBlurParameters*>(params), rect);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

// The built-in blur's name is refused, so an added operation cannot take its place in
// ApplyOperation. Adding another name twice replaces the earlier procedure.
int32 AddOperation(const char* op, ChannelPortOperationProc proc) {
    if (int32 e = Injected("AddOperation")) return e;
    Host* h = ActiveHost();
    if (op == nullptr || proc == nullptr || h == nullptr ||
        std::strcmp(op, kPSGaussianBlurFilter) == 0)
        return paramErr;
    h->resources()->operations[op] = proc;
    return 0;
}

// Removing a name that was not added is an error, and that includes the built-in blur, which is
// not kept in this map.
int32 RemoveOperation(const char* op) {
    if (int32 e = Injected("RemoveOperation")) return e;
    Host* h = ActiveHost();
    if (op == nullptr || h == nullptr) return paramErr;
    return h->resources()->operations.erase(op) ? 0 : paramErr;
}

int32 NewCopyOnWrite(PIChannelPort* port, PIChannelPort source) {
    if (int32 e = Injected("NewCopyOnWrite")) return e;
    Port* src = Find(source);
    if (src == nullptr) return errUnknownPort;
    if (port == nullptr || !src->readable) return paramErr;
    // The copy is made at once; it behaves as a copy-on-write port would.
    if (int32 e = NewPort(port, &src->bounds, src->depth, true)) return e;
    // Both ports have the same bounds and depth, so samples are copied without conversion. NewPort
    // was called directly, so an error injected for "New" strikes here too, while the log gets no
    // "New" entry.
    Port* p = Find(*port);
    for (int32 y = src->bounds.top; y < src->bounds.bottom; ++y)
        for (int32 x = src->bounds.left; x < src->bounds.right; ++x) p->Set(x, y, src->Get(x, y));
    return 0;
}

// Until Restore, CanWrite answers no, the write limit is empty and writes fail, while reads go on.
// It is a flag and not a count: one Restore undoes any number of freezes.
int32 Freeze(PIChannelPort port) {
    if (int32 e = Injected("Freeze")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    p->frozen = true;
    return 0;
}

int32 Restore(PIChannelPort port) {
    if (int32 e = Injected("Restore")) return e;
    Port* p = Find(port);
    if (p == nullptr) return errUnknownPort;
    p->frozen = false;
    return 0;
}

// The routine has already run when this is entered, as its result is an argument. The result
// passes through unchanged, and without active resources the entry is dropped.
int32 Logged(const char* routine, PIChannelPort port, int32 result) {
    if (Host::Resources* res = ActiveResources())
        res->portCalls.push_back(PortCall{routine, port, result});
    return result;
}

int32 LoggedCanRead(PIChannelPort port, Boolean* can) {
    return Logged("CanRead", port, CanRead(port, can));
}

int32 LoggedCanWrite(PIChannelPort port, Boolean* can) {
    return Logged("CanWrite", port, CanWrite(port, can));
}

int32 LoggedRead(PIChannelPort port, int32 level, VRect* bounds, const PixelMemoryDesc* dst) {
    return Logged("ReadPixelsFromLevel", port, ReadPixelsFromLevel(port, level, bounds, dst));
}

int32 LoggedWrite(PIChannelPort port, VRect* bounds, const PixelMemoryDesc* src) {
    return Logged("WritePixelsToBaseLevel", port, WritePixelsToBaseLevel(port, bounds, src));
}

int32 LoggedScaledRead(PIChannelPort port, VRect* readRect, const PSScaling* s,
                       const PixelMemoryDesc* dst) {
    return Logged("ReadScaledPixels", port, ReadScaledPixels(port, readRect, s, dst));
}

int32 LoggedNew(PIChannelPort* port, const VRect* rect, int32 depth, Boolean global) {
    // Called in a statement of its own because the order in which arguments are evaluated is not
    // fixed, and the handle must be read after NewPort has set it.
    const int32 result = NewPort(port, rect, depth, global);
    return Logged("New", port != nullptr ? *port : nullptr, result);
}

int32 LoggedDispose(PIChannelPort* port) {
    // Saved beforehand, since a successful dispose sets the caller's handle to null and the log
    // would lose it.
    PIChannelPort given = port != nullptr ? *port : nullptr;
    return Logged("Dispose", given, DisposePort(port));
}

int32 LoggedApply(const char* op, PIChannelPort source, PIChannelPort destination,
                  PIChannelPort mask, void* params, VRect* rect) {
    return Logged("ApplyOperation", source,
                  ApplyOperation(op, source, destination, mask, params, rect));
}

}  // namespace

// Refers to the live log, so later port calls show up through the same reference.
const std::vector<PortCall>& Host::PortCalls() const { return res_->portCalls; }

PSChannelPortsSuite1* ChannelPortsSuite() {
    // Filled by position, so the entries must keep the order of the structure's fields. Only
    // entries with a Logged wrapper appear in PortCalls. Being static, the table stays valid for
    // as long as a plug-in may hold the pointer.
    static PSChannelPortsSuite1 suite = {CountLevels,
                                         GetDepth,
                                         GetDataBounds,
                                         GetWriteLimit,
                                         GetTilingGrid,
                                         GetSupportRect,
                                         GetDependentRect,
                                         LoggedCanRead,
                                         LoggedCanWrite,
                                         LoggedRead,
                                         LoggedWrite,
                                         LoggedScaledRead,
                                         FindSourceForScaledRead,
                                         LoggedNew,
                                         LoggedDispose,
                                         SupportsOperation,
                                         LoggedApply,
                                         AddOperation,
                                         RemoveOperation,
                                         NewCopyOnWrite,
                                         Freeze,
                                         Restore};
    return &suite;
}

}  // namespace host
