// Host pixel bridge: value scales 1/255 and 1/32768 into float, 255 and 32768 back.
#include "plugin/frame/bridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "image/kernels/row_parallel.h"
#include "platform/primitives/ipp.h"

int32_t DepthCodeForBits(int32_t bits) {
    switch (bits) {
        case 8:
            return 0;
        case 16:
            return 1;
        case 32:
            return 2;
        default:
            return -1;
    }
}

int32_t SampleBytes(int32_t depthCode) {
    switch (depthCode) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        default:
            return 0;
    }
}

bool HostBufferFits(const void* data, int32_t rowBytes, const PS_Database& db, int width,
                    int rows) {
    const int64_t sample = SampleBytes(db.depth);
    if (data == nullptr || sample == 0 || width < 1 || rows < 1 || db.planes < 1) return false;
    const int64_t row = int64_t(width) * db.planes * sample;
    // The pitch must cover a row; 16-bit and float rows must also keep their samples aligned
    // to whole units, since the converters take the pitch in samples.
    return rowBytes >= row && rowBytes % sample == 0;
}

namespace {

const float* HostFloatRow(const PS_Database& db, int y) {
    return reinterpret_cast<const float*>(static_cast<const char*>(db.inData) +
                                          int64_t(y) * db.inRowBytes);
}

// A float is NaN or infinite exactly when its exponent bits are all set.
constexpr uint32_t kExponentBits = 0x7f800000u;

// Copies one row and tells whether every sample was finite, in one pass.
bool CopyFiniteRow(float* out, const float* in, int width) {
    uint32_t nonFinite = 0;
#pragma omp simd reduction(| : nonFinite)
    for (int x = 0; x < width; ++x) {
        uint32_t bits;
        std::memcpy(&bits, in + x, sizeof bits);
        nonFinite |= uint32_t((bits & kExponentBits) == kExponentBits);
        out[x] = in[x];
    }
    return nonFinite == 0;
}

}  // namespace

bool ConvertFromPs(QoImage&& view, PS_Database& db) {
    float* plane = view.planes[0];
    const int stride = view.step / 4;
    switch (db.depth) {
        case 0:
            qo::ConvertFromUint8Qo(plane, static_cast<const uint8_t*>(db.inData), view.height,
                                   view.width, db.inRowBytes, stride, 1.0f / 255.0f);
            return true;
        case 1:
            qo::ConvertFromUint16Qo(plane, static_cast<const uint16_t*>(db.inData), view.height,
                                    view.width, db.inRowBytes / 2, stride, 1.0f / 32768.0f);
            return true;
        case 2: {
            std::atomic<bool> finite{true};
            qo::ForEachRow(view.height, view.width, [&](int y) {
                if (!CopyFiniteRow(qo::RowAt(plane, y, stride), HostFloatRow(db, y), view.width))
                    finite.store(false, std::memory_order_relaxed);
            });
            return finite.load(std::memory_order_relaxed);
        }
        default:
            return true;
    }
}

bool FindNonFiniteSample(const PS_Database& db, int width, int height, int* x, int* y) {
    if (db.depth != 2) return false;
    for (int r = 0; r < height; ++r) {
        const float* row = HostFloatRow(db, r);
        for (int c = 0; c < width; ++c) {
            if (std::isfinite(row[c])) continue;
            *x = c;
            *y = r;
            return true;
        }
    }
    return false;
}

void ConvertRowToPs(const float* row, int y, int width, PS_Database& db) {
    char* out = static_cast<char*>(db.outData) + int64_t(y) * db.outRowBytes;
    switch (db.depth) {
        case 0:
            qo::ConvertToUint8Qo(reinterpret_cast<uint8_t*>(out), row, 1, width, 0, 0, 255.0f);
            break;
        case 1: {
            uint16_t* out16 = reinterpret_cast<uint16_t*>(out);
            qo::ConvertToUint16Qo(out16, row, 1, width, 0, 0, 32768.0f);
            // The host's 16-bit scale ends at 32768; the converter saturates only at 65535.
            // Done while the row is still in cache.
#pragma omp simd
            for (int x = 0; x < width; ++x) {
                const uint16_t v = out16[x];
                out16[x] = v < 32768 ? v : uint16_t(32768);
            }
            break;
        }
        case 2:
            ippiCopy_32f_C1R(row, width * 4, reinterpret_cast<Ipp32f*>(out), db.outRowBytes,
                             IppiSize{width, 1});
            break;
        default:
            break;
    }
}

void ConvertToPs(QoImage&& view, PS_Database& db) {
    const float* plane = view.planes[0];
    const int stride = view.step / 4;
    // One region for the whole plane, each row converted and limited in one go.
    qo::ForEachRow(view.height, view.width,
                   [&](int y) { ConvertRowToPs(qo::RowAt(plane, y, stride), y, view.width, db); });
}
