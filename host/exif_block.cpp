// EXIF blocks, as a PNG carries them, read and made by libtiff in memory: an EXIF block is
// a TIFF header and directory without an image, so the orientation is libtiff's own tag.
#include <tiffio.h>

#include <cstdarg>
#include <cstring>

#include "host/image_formats.h"

namespace host {
namespace files {
namespace {

// The block libtiff reads from or writes to, as a file of its own.
struct MemoryFile {
    const uint8_t* in = nullptr;          // reading
    std::vector<uint8_t>* out = nullptr;  // writing
    uint64_t size = 0, pos = 0;
};

tmsize_t MemoryRead(thandle_t h, void* to, tmsize_t n) {
    auto* m = static_cast<MemoryFile*>(h);
    if (!m->in || n < 0 || m->pos >= m->size) return 0;
    const uint64_t k = std::min<uint64_t>(uint64_t(n), m->size - m->pos);
    std::memcpy(to, m->in + m->pos, size_t(k));
    m->pos += k;
    return tmsize_t(k);
}

tmsize_t MemoryWrite(thandle_t h, void* from, tmsize_t n) {
    auto* m = static_cast<MemoryFile*>(h);
    if (!m->out || n < 0 || m->pos + uint64_t(n) > kMaxMetadataBytes) return 0;
    if (m->pos + uint64_t(n) > m->out->size()) m->out->resize(size_t(m->pos) + size_t(n));
    std::memcpy(m->out->data() + m->pos, from, size_t(n));
    m->pos += uint64_t(n);
    m->size = std::max<uint64_t>(m->size, m->pos);
    return n;
}

toff_t MemorySeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryFile*>(h);
    const uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = base + off;
    return m->pos;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

// Whatever libtiff finds wrong in a block only means there is no orientation to keep.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

std::unique_ptr<TIFF, TiffCloser> OpenMemory(MemoryFile* m, const char* mode) {
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                      TIFFOpenOptionsFree);
    if (!opts) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), Quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(kMaxMetadataBytes));
    return std::unique_ptr<TIFF, TiffCloser>(
        TIFFClientOpenExt("EXIF", mode, m, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                          MemorySize, MemoryMap, MemoryUnmap, opts.get()));
}

}  // namespace

int ExifOrientation(const uint8_t* data, size_t size) {
    MemoryFile m;
    m.in = data;
    m.size = size;
    // "h": the header alone, since libtiff would refuse the directory as an image's (it
    // has no width or length); the directory is then read as a custom one, where every tag
    // is kept as found.
    auto tif = OpenMemory(&m, "rh");
    if (!tif || size < 8) return 0;
    uint32_t first = 0;
    std::memcpy(&first, data + 4, 4);
    if (TIFFIsByteSwapped(tif.get())) TIFFSwabLong(&first);
    // A directory to read into: the header alone leaves none set up.
    if (TIFFCreateDirectory(tif.get()) != 0 || !TIFFReadEXIFDirectory(tif.get(), first)) return 0;
    const TIFFField* field = TIFFFieldWithTag(tif.get(), TIFFTAG_ORIENTATION);
    if (!field || TIFFFieldDataType(field) != TIFF_SHORT || !TIFFFieldPassCount(field) ||
        TIFFFieldReadCount(field) != TIFF_VARIABLE2)
        return 0;
    uint32_t count = 0;
    const uint16_t* value = nullptr;
    if (!TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &count, &value) || count != 1 || !value)
        return 0;
    return *value >= ORIENTATION_TOPLEFT && *value <= ORIENTATION_LEFTBOT ? *value : 0;
}

std::vector<uint8_t> ExifBlock(int orientation) {
    std::vector<uint8_t> block;
    MemoryFile m;
    m.out = &block;
    {
        auto tif = OpenMemory(&m, "w");
        if (!tif) return {};
        TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, uint16_t(orientation));
        // libtiff sets a compression on every new directory; an EXIF block has no image.
        TIFFUnsetField(tif.get(), TIFFTAG_COMPRESSION);
        if (!TIFFWriteDirectory(tif.get())) return {};
    }
    return block;
}

}  // namespace files
}  // namespace host
