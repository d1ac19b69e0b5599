// The host's document: planes at its depth in the host's sample scale, built from files or a fill.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <smmintrin.h>
#include <sys/mman.h>

#include "host/host.h"
#include "host/session.h"

namespace host {

namespace {

// A plane may hold no more samples than a float plane of 2^31 bytes, whatever the depth.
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

// Planes of this many bytes or more are mapped by themselves, in whole huge pages.
constexpr size_t kMappedPlaneBytes = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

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

// The layout of a file's raster as a document of the given depth, its planes' samples unset.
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
    d.hasTransparency = channels == 2 || channels == 4;
    d.colorPlanes = d.hasTransparency ? channels - 1 : channels;
    // Every sample is written before it is read: the planes start unset.
    for (int c = 0; c < channels; ++c) d.planes.emplace_back(depth, size_t(width) * height);
    return d;
}

// Every level a file of 8 or 16 bits holds, in the storage of the document's depth, as
// Rescale gives it: the rows then convert by table, each sample the same. Empty for floats.
Plane FileLevels(int bits, int depth) {
    if (bits == 32) return Plane();
    Plane levels(depth, size_t(1) << bits);
    const float from = FileScale(bits), to = HostScale(depth);
    for (size_t v = 0; v < levels.size(); ++v)
        levels.Set(v, Rescale(float(v), from, to, depth != 32));
    return levels;
}

// Rescale for a row of whole levels of a file with samples of the document's own size: 8
// bits keep their level, and round(u * 32768 / 65535) for 16 bits is exactly (u + 1) / 2.
// False, with the row to be done again the long way, when a sample is no such level.
template <typename T>
bool SameSizeRow(const float* in, size_t stride, size_t w, T* out) {
    constexpr float kTop = sizeof(T) == 1 ? 255.0f : 65535.0f;
    auto level = [](int32_t u) { return T(sizeof(T) == 1 ? u : (u + 1) >> 1); };
    // Four at a time: the clamp keeps every conversion defined (NaN becomes 0), and a sample
    // that the clamped level does not give back is no whole level.
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(kTop);
    const __m128i one = _mm_set1_epi32(1);
    __m128 other = _mm_setzero_ps();
    size_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const float* p = in + x * stride;
        const __m128 v = _mm_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride]);
        const __m128i u = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, zero), top));
        other = _mm_or_ps(other, _mm_cmpneq_ps(_mm_cvtepi32_ps(u), v));
        if (sizeof(T) == 1) {
            const __m128i b = _mm_packus_epi16(_mm_packus_epi32(u, u), _mm_setzero_si128());
            const int32_t four = _mm_cvtsi128_si32(b);
            std::memcpy(out + x, &four, 4);
        } else {
            const __m128i h = _mm_srli_epi32(_mm_add_epi32(u, one), 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi32(h, h));
        }
    }
    bool whole = _mm_movemask_ps(other) == 0;
    for (; x < w; ++x) {
        const float v = in[x * stride];
        const float c = std::min(v > 0.0f ? v : 0.0f, kTop);  // NaN becomes 0 too
        const int32_t u = int32_t(c);
        whole = whole && float(u) == v;
        out[x] = level(u);
    }
    return whole;
}

// Rows y0..y1-1 of a raster's interleaved samples in the file scale of `bits` into the planes,
// which already reach past them; levels is FileLevels(bits, d.depth).
void PutRows(Document& d, int channels, int bits, int y0, int y1, const float* samples,
             const Plane& levels) {
    const float from = FileScale(bits), to = HostScale(d.depth);
    const bool integer = d.depth != 32;
    const size_t w = size_t(d.width), stride = size_t(channels);
    const float top = float(levels.size()) - 1.0f;
    WithSampleType(d.depth, [&](auto type) {
        using T = decltype(type);
        const T* table = levels.data<T>();
        auto convert = [&](float v) {
            // A file's integer samples are whole levels; anything else takes the long way.
            if (table != nullptr && v >= 0.0f && v <= top) {
                const uint32_t level = uint32_t(v);
                if (float(level) == v) return table[level];
            }
            return StoredSample<T>(Rescale(v, from, to, integer));
        };
        const bool sameSize = integer && bits == d.depth;
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (int64_t(y1 - y0) * d.width * channels >= kParallelSamples)
        for (int y = y0; y < y1; ++y) {
            const float* row = samples + size_t(y - y0) * w * stride;
            for (int c = 0; c < channels; ++c) {
                T* out = d.planes[size_t(c)].data<T>() + size_t(y) * w;
                const float* in = row + c;
                if (sameSize && SameSizeRow(in, stride, w, out)) continue;
                for (size_t x = 0; x < w; ++x) out[x] = convert(in[x * stride]);
            }
        }
    });
}

}  // namespace

bool ValidDepth(int depth) { return depth == 8 || depth == 16 || depth == 32; }
size_t SampleBytes(int depth) { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }

uint8_t ToDepth8(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return uint8_t(std::nearbyint(v));
}

uint16_t ToDepth16(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 32768.0f) return 32768;
    return uint16_t(std::nearbyint(v));
}

Plane::Plane(int depth, size_t samples) : size_(samples), depth_(depth) {
    if (!ValidDepth(depth)) throw HostError("unsupported plane depth " + std::to_string(depth));
    if (samples == 0) return;
    const size_t bytes = samples * SampleBytes(depth);
    if (bytes < kMappedPlaneBytes) {
        bytes_.reset(static_cast<uint8_t*>(std::malloc(bytes)));
        if (!bytes_) throw std::bad_alloc();
        return;
    }
    // Huge pages where the system gives them on request: a plane's first touch then takes
    // one fault per 2 MiB rather than per 4 KiB.
    const size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, mapped, MADV_HUGEPAGE);
    bytes_ = std::unique_ptr<uint8_t, PlaneRelease>(static_cast<uint8_t*>(p), PlaneRelease{mapped});
}

void PlaneRelease::operator()(uint8_t* p) const {
    if (mapped != 0)
        ::munmap(p, mapped);
    else
        std::free(p);
}

Plane::Plane(int depth, size_t samples, float value) : Plane(depth, samples) { Fill(value); }

Plane::Plane(const Plane& other) : Plane(other.depth_, other.size_) {
    if (size_ != 0) std::memcpy(bytes(), other.bytes(), size_ * SampleBytes(depth_));
}

Plane& Plane::operator=(const Plane& other) {
    if (this != &other) Plane(other).swap(*this);
    return *this;
}

float Plane::operator[](size_t i) const {
    return WithSampleType(depth_, [&](auto type) { return float(data<decltype(type)>()[i]); });
}

void Plane::Set(size_t i, float v) {
    WithSampleType(depth_, [&](auto type) {
        using T = decltype(type);
        data<T>()[i] = StoredSample<T>(v);
    });
}

void Plane::Fill(float v) {
    WithSampleType(depth_, [&](auto type) {
        using T = decltype(type);
        std::fill(data<T>(), data<T>() + size_, StoredSample<T>(v));
    });
}

bool Plane::operator==(const Plane& other) const {
    return depth_ == other.depth_ && size_ == other.size_ &&
           (size_ == 0 || std::memcmp(bytes(), other.bytes(), size_ * SampleBytes(depth_)) == 0);
}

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
    for (int p = 0; p < count; ++p) d.planes.emplace_back(depth, size_t(width) * height, 0.0f);
    if (fill)
        for (int p = 0; p < count; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) d.Set(p, x, y, fill(p, x, y));
    return d;
}

Document Document::FromRaster(const RasterImage& image, int depth) {
    Document d = Shaped(image.width, image.height, image.channels, image.bits, depth);
    size_t pixels = size_t(image.width) * image.height;
    if (image.samples.size() != pixels * image.channels)
        throw HostError("image samples do not match its size");
    PutRows(d, image.channels, image.bits, 0, image.height, image.samples.data(),
            FileLevels(image.bits, depth));
    return d;
}

Document Document::FromImageFile(const std::string& path,
                                 const std::function<int(const RasterShape&)>& depthFor,
                                 const RowsIn& check) {
    Document d;
    RasterShape shape;
    Plane levels;
    ReadImageRows(
        path,
        [&](const RasterShape& s) {
            shape = s;
            const int depth = depthFor(s);
            try {
                d = Shaped(s.width, s.height, s.channels, s.bits, depth ? depth : s.bits);
            } catch (const HostError& e) {
                throw HostError(path + ": " + e.what());
            }
            // The planes' pages are touched only as the rows arrive: a file that claims a
            // huge image over a few bytes of data fails having touched little.
            levels = FileLevels(s.bits, d.depth);
        },
        [&](int y0, int y1, const float* samples) {
            if (check) check(y0, y1, samples);
            PutRows(d, shape.channels, shape.bits, y0, y1, samples, levels);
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

void Document::ToRows(int first, int count, int y0, int y1, float* samples) const {
    if (first < 0 || count < 1 || first + count > PlaneCount() || y0 < 0 || y1 > height)
        throw HostError("no such planes in the document");
    const size_t w = size_t(width);
    WithSampleType(depth, [&](auto type) {
        using T = decltype(type);
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (int64_t(y1 - y0) * width * count >= kParallelSamples)
        for (int y = y0; y < y1; ++y) {
            float* out = samples + size_t(y - y0) * w * size_t(count);
            for (int c = 0; c < count; ++c) {
                const T* in = planes[size_t(first + c)].data<T>() + size_t(y) * w;
                float* to = out + c;
                const size_t stride = size_t(count);
                // Floats and 8-bit levels keep their value in the file's scale.
                if (depth != 16) {
#pragma omp simd
                    for (size_t x = 0; x < w; ++x) to[x * stride] = float(in[x]);
                } else {
                    // round(n * 65535 / 32768) is exactly 2n, less one above 16384.
#pragma omp simd
                    for (size_t x = 0; x < w; ++x) {
                        const int32_t n = in[x];
                        to[x * stride] = float(std::min(2 * n - (n > 16384 ? 1 : 0), 65535));
                    }
                }
            }
        }
    });
}

void Document::AddExtraChannel(float value) {
    if (PlaneCount() >= kMaxPlanes)
        throw HostError("a document has at most " + std::to_string(kMaxPlanes) + " planes");
    planes.emplace_back(depth, size_t(width) * height, value);
}

void Document::AddTransparency() {
    if (hasTransparency) return;
    planes.insert(planes.begin() + colorPlanes, Plane(depth, size_t(width) * height, White()));
    hasTransparency = true;
}

float Document::White() const { return HostScale(depth); }

}  // namespace host
