// Reading image files: the format comes from the file's signature, each format's reader
// from its own file; every failure becomes an ImageFileError.
#include "host/image_io.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "host/image_formats.h"

namespace host {

namespace files {

FileFormat FormatFromName(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        ext = path.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return FileFormat::kPng;
    if (ext == "tif" || ext == "tiff") return FileFormat::kTiff;
    Fail(path, "unknown file extension (use .png, .tif or .tiff)");
}

}  // namespace files

using files::Fail;
using files::FilePtr;

namespace {

bool MatchesSignature(const unsigned char* head, size_t n, const char* magic, size_t magic_len) {
    return std::memcmp(head, magic, std::min(n, magic_len)) == 0;
}

}  // namespace

void ReadImageRows(const std::string& path, const std::function<void(const RasterShape&)>& begin,
                   const RowsIn& rows) {
    try {
        FilePtr file(std::fopen(path.c_str(), "rb"));
        if (!file) Fail(path, std::string("cannot open: ") + std::strerror(errno));
        unsigned char head[8];
        const size_t n = std::fread(head, 1, sizeof head, file.get());
        if (std::ferror(file.get()))
            Fail(path, std::string("cannot read: ") + std::strerror(errno));
        if (n == 0) Fail(path, "file is empty");

        static const char kPng[] = "\x89PNG\r\n\x1a\n";
        static const char* const kTiff[] = {"II*\0", "MM\0*", "II+\0", "MM\0+"};  // classic and big
        if (MatchesSignature(head, n, kPng, 8)) {
            if (n < 8) Fail(path, "file is truncated");
            return files::ReadPng(path, file.get(), begin, rows);
        }
        for (const char* magic : kTiff)
            if (MatchesSignature(head, n, magic, 4)) {
                if (n < 4) Fail(path, "file is truncated");
                file.reset();
                return files::ReadTiff(path, begin, rows);
            }
        Fail(path, "unknown file format (neither a PNG nor a TIFF signature)");
    } catch (const std::bad_alloc&) {
        Fail(path, "not enough memory for the image");
    }
}

RasterImage ReadImage(const std::string& path) {
    RasterImage img;
    // Grown band by band rather than sized from the header, so that a file claiming a huge
    // image over a few bytes of data fails having touched little memory.
    ReadImageRows(
        path,
        [&](const RasterShape& s) {
            img.width = s.width;
            img.height = s.height;
            img.channels = s.channels;
            img.bits = s.bits;
            img.metadata = s.metadata;
        },
        [&](int y0, int y1, const float* samples) {
            img.samples.insert(img.samples.end(), samples,
                               samples + size_t(y1 - y0) * size_t(img.width) * img.channels);
        });
    return img;
}

}  // namespace host
