// Reading and writing PNG and TIFF files as interleaved float rasters for the stand-in host.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// What a file carries besides its samples, as its reader found it, for a writer to keep where
// the output's format can hold it.
struct ImageMetadata {
    std::vector<uint8_t> icc;  // ICC profile; empty for none
    int icc_channels = 0;      // the colour channels the profile describes: 1 gray, 3 RGB
    enum class Unit { kNone, kInch, kCentimetre, kMetre };
    // Pixels per unit, across and down; 0 where the file gives none. kNone: aspect ratio only.
    double x_resolution = 0, y_resolution = 0;
    Unit unit = Unit::kNone;
    int orientation = 0;            // EXIF orientation 1..8 of the stored pixels; 0 for none
    bool associated_alpha = false;  // the first channel past colour is premultiplied alpha
    // A TIFF input's compression and predictor; 0 for an input that was no TIFF.
    uint16_t tiff_compression = 0, tiff_predictor = 0;

    // What still holds for another channel of the same pixels, a mask for instance: its size
    // on paper, orientation and compression, not the colour profile or the alpha kind.
    ImageMetadata WithoutColour() const {
        ImageMetadata m = *this;
        m.icc.clear();
        m.icc_channels = 0;
        m.associated_alpha = false;
        return m;
    }
};

struct RasterImage {
    int width = 0, height = 0,
        channels = 0;  // channels 1..4 for PNG (gray, gray+alpha, RGB, RGBA); TIFF 1..8
    int bits = 8;      // 8, 16 (unsigned integer samples) or 32 (IEEE float samples)
    std::vector<float>
        samples;  // interleaved, row-major, width*height*channels values in the file's own scale:
                  // 0..255 for 8 bits, 0..65535 for 16 bits, stored floats for 32 bits
    ImageMetadata metadata;
};

// A raster's layout without its samples.
struct RasterShape {
    int width = 0, height = 0, channels = 0;
    int bits = 8;
    ImageMetadata metadata;
};

// The largest side a file may declare: the host runs plug-ins on documents up to 32767
// pixels wide and tall, so a larger header is refused before anything is decoded.
constexpr int kMaxFileSide = 32767;

// Rows y0..y1-1 of interleaved samples in the file's own scale, as RasterImage holds them.
using RowsIn = std::function<void(int y0, int y1, const float* samples)>;
// Asked to fill rows y0..y1-1 of interleaved samples in the file's own scale.
using RowsOut = std::function<void(int y0, int y1, float* samples)>;

// Threads that move samples between files, documents and buffers. The work is bound by
// memory and first touch, which a few threads already saturate; a full team would also
// spin between bands, taking the processors from the serial reads and writes beside it.
int TransferThreads();
// Moves of fewer samples stay on the calling thread, where a team would cost more than it
// saves.
constexpr int64_t kParallelSamples = int64_t(1) << 16;

// Where the readers and writers send a warning about something a file carries that the
// other format cannot hold, or that is left out. By default a line on stderr; a program
// that draws on stderr itself (a progress line) takes them instead. Set before any file is
// read or written, from one thread.
using WarningSink = std::function<void(const std::string& line)>;
void SetWarningSink(WarningSink sink);

// Every failure to read or write a file; the message names the file and the reason.
class ImageFileError : public std::runtime_error {
public:
    using runtime_error::runtime_error;
};

// The format comes from the file's signature bytes, not its name. Palette and gray below
// 8 bits are expanded to 8 bits; a PNG transparency chunk becomes an alpha channel. Pages or
// frames past the first, and metadata of absurd size, are left out with a warning on stderr.
RasterImage ReadImage(const std::string& path);

// ReadImage for a caller that keeps the samples in a form of its own, without a raster of
// the whole file: begin has the layout and metadata once the file's header has passed its
// checks (every size it declares among them, before anything is decoded), then rows takes
// consecutive bands of rows from the top. Whatever either throws ends the read.
void ReadImageRows(const std::string& path, const std::function<void(const RasterShape&)>& begin,
                   const RowsIn& rows);

// The format comes from the extension: .png (8 or 16 bits, 1..4 channels), .tif or .tiff
// (8, 16 or 32-bit float, 1..8 channels), case-insensitive. Integer samples are rounded to
// nearest and saturated. The metadata goes into the file where its format holds it, with a
// warning on stderr for what it cannot; a TIFF keeps the lossless compression of a TIFF
// input, and is otherwise deflated with a predictor. The file appears only once it is
// complete: it is written to a temporary in the same folder and renamed over the target. A
// symbolic link is written through, and a replaced file's permissions (and owner, where
// allowed) are kept.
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
