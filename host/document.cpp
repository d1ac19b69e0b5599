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
    // Checked before the byte limit below, which casts both sides to unsigned: a negative side
    // would turn into a huge number there.
    if (width < 1 || height < 1)
        throw HostError("document size " + std::to_string(width) + " x " + std::to_string(height) +
                        " is empty");
    // The product is taken in 64 bits, where two positive ints times four still fit. The limit
    // itself is allowed: 32768 x 16384 pixels make exactly 2^31 bytes and pass.
    if (uint64_t(width) * uint64_t(height) * sizeof(float) > (uint64_t(1) << 31))
        throw HostError("document of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is too large: a plane would pass 2^31 bytes");
}

// Counts colour, transparency and extra planes together.
constexpr int kMaxPlanes = 56;

float FileScale(int bits) { return bits == 8 ? 255.0f : bits == 16 ? 65535.0f : 1.0f; }
// Differs from the file scale only at 16 bits, where white is 32768 in the host and 65535 in a
// file.
float HostScale(int depth) { return depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f; }

// A file sample in the host's scale; integer depths round to nearest and saturate.
float Rescale(float v, float from, float to, bool integer) {
    // Equal scales, as from an 8-bit file to an 8-bit document or float to float, hand the value
    // over with neither rounding nor clamping.
    if (from == to) return v;
    // For example, 16-bit file sample 32767 gives 32767 * 32768 / 65535 = 16383.75, stored as
    // 16384.
    double x = double(v) * to / from;
    if (!integer) return float(x);
    // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
    if (!(x > 0.0)) return 0.0f;
    if (x > to) return to;
    return float(std::nearbyint(x));
}

// Samples of rows y0..y1-1 converted on the calling thread below this many.
constexpr int64_t kParallelSamples = int64_t(1) << 16;

// The layout of a file's raster as a document of the given depth, its planes still empty.
Document Shaped(int width, int height, int channels, int bits, int depth) {
    if (channels < 1 || channels > 4)
        throw HostError("unsupported sample layout: " + std::to_string(channels) +
                        " channels (1 to 4)");
    if (bits != 8 && bits != 16 && bits != 32)
        throw HostError("unsupported sample size: " + std::to_string(bits) + " bits");
    CheckShape(width, height, depth);
    Document d;
    d.width = width;
    d.height = height;
    d.depth = depth;
    // With two or four channels the last one is transparency, so four channels give three colour
    // planes and two give one.
    d.hasTransparency = channels == 2 || channels == 4;
    d.colorPlanes = d.hasTransparency ? channels - 1 : channels;
    // Only the plane count is set here; the caller must size each plane before PutRows writes
    // through its raw pointer.
    d.planes.resize(size_t(channels));
    return d;
}

// Rows y0..y1-1 of a raster's interleaved samples in the file scale of `bits` into the planes,
// which already reach past them.
void PutRows(Document& d, int channels, int bits, int y0, int y1, const float* samples) {
    const float from = FileScale(bits), to = HostScale(d.depth);
    const bool integer = d.depth != 32;
    const size_t w = size_t(d.width);
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (int64_t(y1 - y0) * d.width * channels >= kParallelSamples)
    for (int y = y0; y < y1; ++y) {
        // The input starts at row y0, while the planes are addressed by absolute row. With y0 =
        // 64, width 100 and 3 channels, row 66 is read from offset 600 and written at offset 6600.
        // Each row has its own output range, so threads never write the same sample.
        const float* in = samples + size_t(y - y0) * w * size_t(channels);
        for (int c = 0; c < channels; ++c) {
            float* out = d.planes[size_t(c)].data() + size_t(y) * w;
            for (size_t x = 0; x < w; ++x)
                out[x] = Rescale(in[x * size_t(channels) + size_t(c)], from, to, integer);
        }
    }
}

}  // namespace

bool ValidDepth(int depth) { return depth == 8 || depth == 16 || depth == 32; }
size_t SampleBytes(int depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }

float ToUnit(float v, int depth) {
    if (depth == 8) return v / 255.0f;
    if (depth == 16) return v / 32768.0f;
    return v;
}

// Integer depths clamp to 0..top and round, with NaN going to 0; float passes through unclamped.
// At 16 bits 0.5 becomes 16384.
float FromUnit(float u, int depth) {
    if (depth == 32) return u;
    float top = depth == 8 ? 255.0f : 32768.0f;
    float x = u * top;
    if (!(x > 0.0f)) return 0.0f;
    if (x > top) return top;
    return std::nearbyint(x);
}

// Planes are ordered colour, transparency, extra channels. The fill is called with plane, x, y and
// its result is stored as it is, so it must already be in the host's scale; without a fill all
// planes stay zero.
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
    d.planes.resize(size_t(count));
    for (std::vector<float>& p : d.planes) p.resize(size_t(width) * height);
    if (fill)
        for (int p = 0; p < count; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) d.At(p, x, y) = fill(p, x, y);
    return d;
}

Document Document::FromRaster(const RasterImage& image, int depth) {
    Document d = Shaped(image.width, image.height, image.channels, image.bits, depth);
    size_t pixels = size_t(image.width) * image.height;
    // PutRows reads through a bare pointer and cannot notice a short buffer, so the count has to
    // match first.
    if (image.samples.size() != pixels * image.channels)
        throw HostError("image samples do not match its size");
    for (std::vector<float>& p : d.planes) p.resize(pixels);
    PutRows(d, image.channels, image.bits, 0, image.height, image.samples.data());
    return d;
}

// The reader calls the first callback with the shape, to lay out the planes, and the second with
// each band of rows. A zero from depthFor keeps the file's own depth.
Document Document::FromImageFile(const std::string& path,
                                 const std::function<int(const RasterShape&)>& depthFor,
                                 const RowsIn& check) {
    Document d;
    RasterShape shape;
    ReadImageRows(
        path,
        [&](const RasterShape& s) {
            shape = s;
            // Called outside the try, so an error thrown by the caller's callback keeps its own
            // wording; only layout errors get the path put in front.
            const int depth = depthFor(s);
            try {
                d = Shaped(s.width, s.height, s.channels, s.bits, depth ? depth : s.bits);
            } catch (const HostError& e) {
                throw HostError(path + ": " + e.what());
            }
            // Room for every plane at once, touched only as the rows arrive: a file that
            // claims a huge image over a few bytes of data fails having touched little.
            for (std::vector<float>& p : d.planes) p.reserve(size_t(s.width) * s.height);
        },
        [&](int y0, int y1, const float* samples) {
            // Sees the band still in the file's scale, and can stop the load by throwing before
            // these rows are converted.
            if (check) check(y0, y1, samples);
            // The planes' new rows are zeroed, and first touched, one plane a thread.
            const int64_t count = int64_t(d.planes.size());
#pragma omp parallel for schedule(static, 1) \
    num_threads(TransferThreads()) if (int64_t(y1 - y0) * shape.width >= kParallelSamples)
            // Growing to y1 rows keeps the earlier bands, which relies on bands arriving from the
            // top down. The space was reserved with the shape, so no resize allocates here, where
            // an exception could not leave the parallel region.
            for (int64_t p = 0; p < count; ++p)
                d.planes[size_t(p)].resize(size_t(y1) * size_t(shape.width));
            PutRows(d, shape.channels, shape.bits, y0, y1, samples);
        });
    return d;
}

RasterImage Document::ToRaster(int first, int count) const {
    if (first < 0 || count < 1 || first + count > PlaneCount())
        throw HostError("no such planes in the document");
    RasterImage r;
    r.width = width;
    r.height = height;
    r.channels = count;
    // The raster keeps the document's depth, but its samples are in the file scale of that depth.
    r.bits = depth;
    r.samples.resize(size_t(width) * height * count);
    ToRows(first, count, 0, height, r.samples.data());
    return r;
}

// The reverse of PutRows: planes first..first+count-1 are interleaved into a buffer that the
// caller has sized for (y1 - y0) * width * count floats, beginning at row y0. At 16 bits, host
// 32768 becomes 65535.
void Document::ToRows(int first, int count, int y0, int y1, float* samples) const {
    if (first < 0 || count < 1 || first + count > PlaneCount() || y0 < 0 || y1 > height)
        throw HostError("no such planes in the document");
    const float from = HostScale(depth), to = FileScale(depth);
    const bool integer = depth != 32;
    const size_t w = size_t(width);
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (int64_t(y1 - y0) * width * count >= kParallelSamples)
    for (int y = y0; y < y1; ++y) {
        float* out = samples + size_t(y - y0) * w * size_t(count);
        for (int c = 0; c < count; ++c) {
            const float* in = planes[size_t(first + c)].data() + size_t(y) * w;
            for (size_t x = 0; x < w; ++x)
                out[x * size_t(count) + size_t(c)] = Rescale(in[x], from, to, integer);
        }
    }
}

// The value is in the host's scale and fills the whole plane, which goes after all existing ones,
// so earlier plane numbers stay valid.
void Document::AddExtraChannel(float value) {
    if (PlaneCount() >= kMaxPlanes)
        throw HostError("a document has at most " + std::to_string(kMaxPlanes) + " planes");
    planes.emplace_back(size_t(width) * height, value);
}

void Document::AddTransparency() {
    if (hasTransparency) return;
    // Transparency sits directly behind the colour planes, so every extra channel moves up by one
    // plane number. It starts at full scale throughout.
    planes.insert(planes.begin() + colorPlanes,
                  std::vector<float>(size_t(width) * height, White()));
    hasTransparency = true;
}

float Document::White() const { return HostScale(depth); }

}  // namespace host
