// Window extremes of QoImage: square maximum and minimum, dilation and erosion by a byte mask.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "image/core/qoimage.h"

namespace {

// Side of the square that maskSize bytes describe.
int MaskSide(const unsigned char* mask, int maskSize) {
    if (!mask || maskSize < 1) throw std::invalid_argument("morphology: no mask");
    const int s = int(std::lround(std::sqrt(double(maskSize))));
    if (s * s != maskSize || s % 2 == 0)
        throw std::invalid_argument("morphology: mask size is not the square of an odd side");
    return s;
}

void RequirePlanes(const QoImage& dst, const QoImage& src) {
    if (src.numPlanes < dst.numPlanes)
        throw std::invalid_argument("morphology: source has fewer planes than the destination");
}

struct WorkBuffer {
    Ipp8u* p = nullptr;
    explicit WorkBuffer(int bytes) : p(bytes > 0 ? ippsMalloc_8u(bytes) : nullptr) {
        if (!p) throw NO_MEMORY_ERROR();
    }
    ~WorkBuffer() { ippsFree(p); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
};

// Whether plane p of a and b share any byte.
bool PlanesOverlap(const QoImage& a, const QoImage& b, int p) {
    auto span = [p](const QoImage& im) {
        const uintptr_t lo = reinterpret_cast<uintptr_t>(im.planes[p]);
        return std::make_pair(
            lo, lo + uintptr_t(std::ptrdiff_t(im.height - 1) * im.step) + uintptr_t(im.width) * 4);
    };
    const auto sa = span(a), sb = span(b);
    return sa.first < sb.second && sb.first < sa.second;
}

// Every plane of dst from the same plane of src over a (2 rx + 1) x (2 ry + 1) window through
// the window filters. full: dst has src's size and the window is clipped to the image,
// which for an extreme is the replicated edge; otherwise dst pixel (x, y) is the window
// centred on src (x + rx, y + ry), wholly inside src.
void SquareExtreme(QoImage& dst, const QoImage& src, int rx, int ry, bool full, bool max) {
    const IppiSize roi{dst.width, dst.height}, mask{2 * rx + 1, 2 * ry + 1};
    int bytes = 0;
    if ((max ? ippiFilterMaxBorderGetBufferSize(roi, mask, ipp32f, 1, &bytes)
             : ippiFilterMinBorderGetBufferSize(roi, mask, ipp32f, 1, &bytes)) != ippStsNoErr)
        throw NO_MEMORY_ERROR();
    WorkBuffer buffer(bytes);
    const IppiBorderType border = full ? ippBorderRepl : ippBorderInMem;
    const std::ptrdiff_t offset = full ? 0 : std::ptrdiff_t(ry) * (src.step / 4) + rx;
    for (int p = 0; p < dst.numPlanes; ++p) {
        // The filters work in place only on the very same plane; any other sharing goes
        // through a copy of the source plane.
        QoImage copy;
        const float* s = src.planes[p] + offset;
        int sstep = src.step;
        if (PlanesOverlap(dst, src, p) &&
            !(full && src.planes[p] == dst.planes[p] && src.step == dst.step)) {
            copy = src.Plane(p);
            s = copy.planes[0] + (full ? 0 : std::ptrdiff_t(ry) * (copy.step / 4) + rx);
            sstep = copy.step;
        }
        if (max)
            ippiFilterMaxBorder_32f_C1R(s, sstep, dst.planes[p], dst.step, roi, mask, border, 0.0f,
                                        buffer.p);
        else
            ippiFilterMinBorder_32f_C1R(s, sstep, dst.planes[p], dst.step, roi, mask, border, 0.0f,
                                        buffer.p);
    }
}

// Any other mask, one mask position at a time over whole rows: each dst pixel starts at the
// extreme of the empty set (-inf for max, +inf for min) and takes in the source pixels under
// the mask's non-zero bytes that lie inside the image. A source that shares pixels with dst is
// copied first.
void MaskExtreme(QoImage& dst, const QoImage& src, const unsigned char* mask, int s, bool full,
                 bool max) {
    const int c = s / 2, origin = full ? 0 : c;
    const int sw = full ? dst.width : src.width, sh = full ? dst.height : src.height;
    std::vector<std::pair<int, int>> offsets;
    for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i)
            if (mask[j * s + i]) offsets.push_back({i - c, j - c});
    const float start =
        max ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    const std::ptrdiff_t ds = dst.step / 4;
    for (int p = 0; p < dst.numPlanes; ++p) {
        QoImage copy;
        const QoImage* from = &src;
        if (PlanesOverlap(dst, src, p)) {
            copy = src.Plane(p);
            from = &copy;
        }
        const float* base = from->planes[from == &src ? p : 0];
        const std::ptrdiff_t ss = from->step / 4;
        float* out = dst.planes[p];
        for (int y = 0; y < dst.height; ++y)
            std::fill(out + y * ds, out + y * ds + dst.width, start);
        for (const auto& o : offsets) {
            const int dx = origin + o.first, dy = origin + o.second;
            const int x0 = std::max(0, -dx), x1 = std::min(dst.width, sw - dx);
            for (int y = std::max(0, -dy); y < std::min(dst.height, sh - dy); ++y) {
                float* row = out + y * ds;
                const float* in = base + std::ptrdiff_t(y + dy) * ss + dx;
                if (max)
                    for (int x = x0; x < x1; ++x) row[x] = row[x] < in[x] ? in[x] : row[x];
                else
                    for (int x = x0; x < x1; ++x) row[x] = in[x] < row[x] ? in[x] : row[x];
            }
        }
    }
}

void Morphology(QoImage& dst, const QoImage& src, const unsigned char* mask, int maskSize,
                bool border, bool max) {
    const int s = MaskSide(mask, maskSize);
    if (border)
        dst.AllocateIfEmpty(src);
    else
        dst.AllocateIfEmpty(src.width - (s - 1), src.height - (s - 1), src.numPlanes);
    RequirePlanes(dst, src);
    const bool ones = std::all_of(mask, mask + maskSize, [](unsigned char b) { return b != 0; });
    if (!ones) {
        MaskExtreme(dst, src, mask, s, border, max);
        return;
    }
    const int r = s / 2;
    // A window reaching past both edges of an axis sees the whole axis, so a radius beyond the
    // image changes nothing but the cost.
    if (border)
        SquareExtreme(dst, src, std::min(r, dst.width - 1), std::min(r, dst.height - 1), true, max);
    else
        SquareExtreme(dst, src, r, r, false, max);
}

void Square(QoImage& dst, const QoImage& src, int radius, bool max) {
    if (radius < 0) throw std::invalid_argument("window extreme: negative radius");
    dst.AllocateIfEmpty(src);
    RequirePlanes(dst, src);
    SquareExtreme(dst, src, std::min(radius, dst.width - 1), std::min(radius, dst.height - 1), true,
                  max);
}

}  // namespace

void QoImage::Max(const QoImage& src, int radius) { Square(*this, src, radius, true); }
void QoImage::Min(const QoImage& src, int radius) { Square(*this, src, radius, false); }

void QoImage::Dilate(const QoImage& src, unsigned char* mask, int maskSize, bool border) {
    Morphology(*this, src, mask, maskSize, border, true);
}

void QoImage::Erode(const QoImage& src, unsigned char* mask, int maskSize, bool border) {
    Morphology(*this, src, mask, maskSize, border, false);
}
