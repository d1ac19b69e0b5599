// Reading and writing PNG and TIFF files as interleaved float rasters for the stand-in host.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

struct RasterImage {
    int width = 0, height = 0,
        channels = 0;  // channels 1..4 for PNG (gray, gray+alpha, RGB, RGBA); TIFF 1..8
    int bits = 8;      // 8, 16 (unsigned integer samples) or 32 (IEEE float samples)
    std::vector<float>
        samples;  // interleaved, row-major, width*height*channels values in the file's own scale:
                  // 0..255 for 8 bits, 0..65535 for 16 bits, stored floats for 32 bits
};

// A raster's layout without its samples.
struct RasterShape {
    int width = 0, height = 0, channels = 0;
    int bits = 8;
};

// Rows y0..y1-1 of interleaved samples in the file's own scale, as RasterImage holds them.
using RowsIn = std::function<void(int y0, int y1, const float* samples)>;
// Asked to fill rows y0..y1-1 of interleaved samples in the file's own scale.
using RowsOut = std::function<void(int y0, int y1, float* samples)>;

// Threads that move samples between files, documents and buffers. The work is bound by
// memory and first touch, which a few threads already saturate; a full team would also
// spin between bands, taking the processors from the serial reads and writes beside it.
int TransferThreads();

// Every failure to read or write a file; the message names the file and the reason.
class ImageFileError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// The format comes from the file's signature bytes, not its name. Palette and gray below
// 8 bits are expanded to 8 bits; a PNG transparency chunk becomes an alpha channel.
RasterImage ReadImage(const std::string& path);

// ReadImage for a caller that keeps the samples in a form of its own, without a raster of
// the whole file: begin has the layout once the file's header has passed its checks, then
// rows takes consecutive bands of rows from the top. Whatever either throws ends the read.
void ReadImageRows(const std::string& path, const std::function<void(const RasterShape&)>& begin,
                   const RowsIn& rows);

// The format comes from the extension: .png (8 or 16 bits, 1..4 channels), .tif or .tiff
// (8, 16 or 32-bit float, 1..8 channels), case-insensitive. Integer samples are rounded to
// nearest and saturated. The file appears only once it is complete: it is written to a
// temporary in the same folder and renamed over the target. A symbolic link is written
// through, and a replaced file's permissions (and owner, where allowed) are kept.
void WriteImage(const std::string& path, const RasterImage& img);

// WriteImage in two steps, so that several files can all be complete before any appears:
// the constructor writes the temporary (throwing ImageFileError as WriteImage does), Commit
// renames it over the target, and one dropped without Commit removes its temporary.
class StagedImageFile {
public:
    StagedImageFile(const std::string& path, const RasterImage& img);
    // The samples asked for band by band from the top, so that no raster of the whole image
    // need exist.
    StagedImageFile(const std::string& path, const RasterShape& shape, const RowsOut& rows);
    ~StagedImageFile();
    StagedImageFile(const StagedImageFile&) = delete;
    StagedImageFile& operator=(const StagedImageFile&) = delete;
    void Commit();
    // Puts every staged file in place or none: when one cannot replace its target, the ones
    // already renamed get their old files back (or vanish where there was none). Null
    // entries are skipped.
    static void CommitTogether(const std::vector<StagedImageFile*>& files);

private:
    void Stage(const RasterShape& shape, const RowsOut& rows);
    std::string path_;    // as the caller named it
    std::string target_;  // the file it names, through any symbolic links
    std::string temp_;
};

}  // namespace host
