// The host's document: planes in the host's sample scale, built from files or a fill.
#include <cmath>

#include "host/host.h"
#include "host/session.h"

namespace host {

namespace {

// The host keeps samples as floats; one plane may not pass 2^31 bytes.
void CheckShape(int width, int height, int depth) {
    if (!ValidDepth(depth))
        throw HostError("unsupported document depth " + std::to_string(depth) + " (8, 16 or 32)");
    if (width < 1 || height < 1)
        throw HostError("document size " + std::to_string(width) + " x " + std::to_string(height) +
                        " is empty");
    if (uint64_t(width) * uint64_t(height) * sizeof(float) > (uint64_t(1) << 31))
        throw HostError("document of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is too large: a plane would pass 2^31 bytes");
}

constexpr int kMaxPlanes = 56;

float FileScale(int bits) { return bits == 8 ? 255.0f : bits == 16 ? 65535.0f : 1.0f; }
float HostScale(int depth) { return depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f; }

// A file sample in the host's scale; integer depths round to nearest and saturate.
float Rescale(float v, float from, float to, bool integer) {
    if (from == to) return v;
    double x = double(v) * to / from;
    if (!integer) return float(x);
    if (!(x > 0.0)) return 0.0f;
    if (x > to) return to;
    return float(std::nearbyint(x));
}

}  // namespace

bool ValidDepth(int depth) { return depth == 8 || depth == 16 || depth == 32; }
size_t SampleBytes(int depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }

float ToUnit(float v, int depth) {
    if (depth == 8) return v / 255.0f;
    if (depth == 16) return v / 32768.0f;
    return v;
}

float FromUnit(float u, int depth) {
    if (depth == 32) return u;
    float top = depth == 8 ? 255.0f : 32768.0f;
    float x = u * top;
    if (!(x > 0.0f)) return 0.0f;
    if (x > top) return top;
    return std::nearbyint(x);
}

Document Document::Make(int width, int height, int depth, int colorPlanes, bool transparency,
                        int extraChannels, const std::function<float(int, int, int)>& fill) {
    CheckShape(width, height, depth);
    if (colorPlanes != 1 && colorPlanes != 3)
        throw HostError("a document has 1 or 3 colour planes");
    if (extraChannels < 0 || colorPlanes + (transparency ? 1 : 0) + extraChannels > kMaxPlanes)
        throw HostError("a document has at most " + std::to_string(kMaxPlanes) + " planes");
    Document d;
    d.width = width;
    d.height = height;
    d.depth = depth;
    d.colorPlanes = colorPlanes;
    d.hasTransparency = transparency;
    int count = colorPlanes + (transparency ? 1 : 0) + extraChannels;
    d.planes.assign(count, std::vector<float>(size_t(width) * height, 0.0f));
    if (fill)
        for (int p = 0; p < count; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) d.At(p, x, y) = fill(p, x, y);
    return d;
}

Document Document::FromRaster(const RasterImage& image, int depth) {
    if (image.channels < 1 || image.channels > 4)
        throw HostError("unsupported sample layout: " + std::to_string(image.channels) +
                        " channels (1 to 4)");
    if (image.bits != 8 && image.bits != 16 && image.bits != 32)
        throw HostError("unsupported sample size: " + std::to_string(image.bits) + " bits");
    CheckShape(image.width, image.height, depth);
    size_t pixels = size_t(image.width) * image.height;
    if (image.samples.size() != pixels * image.channels)
        throw HostError("image samples do not match its size");
    bool alpha = image.channels == 2 || image.channels == 4;
    int color = alpha ? image.channels - 1 : image.channels;
    Document d = Make(image.width, image.height, depth, color, alpha);
    float from = FileScale(image.bits), to = HostScale(depth);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < image.channels; ++c)
            d.planes[c][i] = Rescale(image.samples[i * image.channels + c], from, to, depth != 32);
    return d;
}

RasterImage Document::ToRaster(int first, int count) const {
    if (first < 0 || count < 1 || first + count > PlaneCount())
        throw HostError("no such planes in the document");
    RasterImage r;
    r.width = width;
    r.height = height;
    r.channels = count;
    r.bits = depth;
    size_t pixels = size_t(width) * height;
    r.samples.resize(pixels * count);
    float from = HostScale(depth), to = FileScale(depth);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < count; ++c)
            r.samples[i * count + c] = Rescale(planes[first + c][i], from, to, depth != 32);
    return r;
}

void Document::AddExtraChannel(float value) {
    if (PlaneCount() >= kMaxPlanes)
        throw HostError("a document has at most " + std::to_string(kMaxPlanes) + " planes");
    planes.emplace_back(size_t(width) * height, value);
}

void Document::AddTransparency() {
    if (hasTransparency) return;
    planes.insert(planes.begin() + colorPlanes,
                  std::vector<float>(size_t(width) * height, White()));
    hasTransparency = true;
}

float Document::White() const { return HostScale(depth); }

}  // namespace host
