// What filter-host keeps of a file besides its pixels: input files made with libpng and
// libtiff directly, run through the built program, the output read back the same way.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the built filter-host as a separate process and checks which data besides pixels survive
// from input to output. Typically a test writes a file with WritePngFile or WriteTiffFile, passes
// it to FilterHostFiles::Run, checks the exit code and the text on stderr, and reads the output
// with ReadPngBack or ReadTiffBack. Extras says what goes in and ReadBack what came out, with
// resolutions brought to pixels per metre so that both formats compare. Files live in a directory
// per test that survives between runs, which is why several loops delete the old output before
// they start the program.
std::string Slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True for anything stat can reach, a directory included.
bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

struct Outcome {
    // The exit status, or -1 when the shell that ran the command did not exit normally.
    int code;
    // All of stderr, so an empty string shows that the run gave no warning.
    std::string err;
};

// What a file may carry besides its pixels, as the tests set and read it.
struct Extras {
    // Raw profile bytes; an empty vector writes no profile.
    std::vector<uint8_t> icc;
    // The writers test x_res alone, so a y_res without an x_res has no effect.
    double x_res = 0, y_res = 0;  // 0: none
    int unit = 0;                 // TIFF: RESUNIT_*; PNG: PNG_RESOLUTION_*
    int orientation = 0;          // 0: none
    // Changes the tag and not the samples: the same pattern is written for either kind of alpha.
    bool associated = false;      // TIFF only
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;  // TIFF only
};

// A small ICC profile libpng accepts: a header for the colour space and two tags, the white
// point and private bytes that do not compress (libpng reads no iCCP chunk under 92 bytes).
std::vector<uint8_t> Profile(bool rgb) {
    // 128 bytes of header, 4 for the tag count and two entries of 12 make 156. The white point
    // takes 20, up to 176, and the private tag 200, up to 376.
    std::vector<uint8_t> p(376, 0);
    // ICC numbers are big-endian: the highest byte is stored first.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    // The header states the profile's own length, which libpng compares with the data it is given.
    put32(0, uint32_t(p.size()));
    put32(8, 0x02100000);  // version 2.1
    std::memcpy(&p[12], "mntr", 4);
    // The colour space has to suit the PNG's colour type: libpng refuses a GRAY profile on an RGB
    // image.
    std::memcpy(&p[16], rgb ? "RGB " : "GRAY", 4);
    std::memcpy(&p[20], "XYZ ", 4);
    // The signature each ICC profile carries at this offset; libpng refuses a profile without it.
    std::memcpy(&p[36], "acsp", 4);
    // Offset 164 is the tag's start at 156 plus 8 bytes of type and reserved space. The values are
    // 16.16 fixed point: 0xF6D6 / 65536 is 0.9642, and 0x00010000 is 1.0.
    for (size_t at : {68, 164}) {  // the D50 white point, in the header and as the tag
        put32(at, 0x0000F6D6);
        put32(at + 4, 0x00010000);
        put32(at + 8, 0x0000D32D);
    }
    std::memcpy(&p[80], "test", 4);  // creator
    // The tag count, followed by one entry per tag: name, offset, size. The offsets and sizes must
    // match the layout that gave the 376 bytes above.
    put32(128, 2);
    std::memcpy(&p[132], "wtpt", 4);
    put32(136, 156);
    put32(140, 20);
    std::memcpy(&p[144], "qotx", 4);
    put32(148, 176);
    put32(152, 200);
    std::memcpy(&p[156], "XYZ ", 4);
    uint32_t x = 12345;
    // A generator with a fixed seed: the unsigned product wraps, which is well defined, and the
    // top byte is kept. The bytes hardly compress, yet they are the same in each run, so profiles
    // can be compared exactly.
    for (size_t i = 176; i < p.size(); ++i) p[i] = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return p;
}

// An EXIF block as a camera writes one, big-endian, the orientation after another tag.
std::vector<uint8_t> ExifWithOrientation(int orientation) {
    // 38 bytes: header 8, entry count 2, two entries of 12, next offset 4. An entry is tag, type,
    // count and a four-byte value field. A 16-bit value sits at the front of that field, so
    // orientation 6 is stored as 0, 6, 0, 0.
    const uint8_t b[] = {'M',  'M',  0, 42, 0, 0, 0, 8,  // header, first directory at 8
                         0,    2,                        // two entries
                         0x01, 0x0F, 0, 2,  0, 0, 0, 4, 'Q', 'O',
                         'X',  0,  // Make, ASCII "QOX"
                         0x01, 0x12, 0, 3,  0, 0, 0, 1, 0,   uint8_t(orientation),
                         0,    0,    0, 0,  0, 0};  // no next directory
    return std::vector<uint8_t>(b, b + sizeof b);
}

// The orientation in an EXIF block, read by walking its first directory by hand.
int OrientationIn(const uint8_t* d, size_t n) {
    // -1 means the block is too short to walk, 0 that its directory has no orientation tag.
    if (n < 8) return -1;
    // "MM" marks big-endian data; anything else is read as little-endian.
    const bool big = d[0] == 'M';
    // Neither reader checks bounds, so the code that uses them has to compare offsets with n
    // first.
    auto u16 = [&](size_t at) { return big ? (d[at] << 8) | d[at + 1] : d[at] | (d[at + 1] << 8); };
    auto u32 = [&](size_t at) {
        return big ? uint32_t(u16(at)) << 16 | uint32_t(u16(at + 2))
                   : uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16;
    };
    const uint32_t ifd = u32(4);
    if (ifd + 2 > n) return -1;
    // Stops at the stated count or at the last entry that fits whole, so a count larger than the
    // block is harmless.
    for (int i = 0, count = u16(ifd); i < count && ifd + 2 + 12 * (i + 1) <= n; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        // In the block built above, the directory is at 8, the second entry at 10 + 12 = 22 and
        // its value at 30.
        if (u16(e) == 0x0112) return u16(e + 8);
    }
    return 0;
}

// The same pattern for PNG and TIFF. Channel 1 at (2, 3) is 61 + 34 + 93 = 188; larger sums wrap
// at 256.
uint8_t Sample(int c, int x, int y) { return uint8_t((c * 61 + x * 17 + y * 31) % 256); }

// Writes 8-bit RGBA, not interlaced. Returns false when the file cannot be opened, when libpng
// reports an error, or when closing the file fails.
bool WritePngFile(const std::string& path, int w, int h, const Extras& e, bool animated = false) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // rows, exif and chunk are set up before setjmp. An error in libpng jumps back there, and no
    // object with a destructor may be created between the two points.
    std::vector<uint8_t> rows(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) rows[(size_t(y) * w + x) * 4 + c] = Sample(c, x, y);
    std::vector<uint8_t> exif = ExifWithOrientation(e.orientation);
    // The chunk merely announces the frames: no frame data follow, so a reader has just this count
    // to go by.
    uint8_t actl[8] = {0, 0, 0, 3, 0, 0, 0, 0};  // three frames, played forever
    png_unknown_chunk chunk;
    // Five bytes, because libpng's name field includes the terminating zero.
    std::memcpy(chunk.name, "acTL", 5);
    chunk.data = actl;
    chunk.size = sizeof actl;
    // Puts the chunk after IHDR and ahead of the image data, where an animation header belongs.
    chunk.location = PNG_HAVE_IHDR;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!e.icc.empty()) png_set_iCCP(png, info, "test", 0, e.icc.data(), png_uint_32(e.icc.size()));
    if (e.x_res > 0) png_set_pHYs(png, info, png_uint_32(e.x_res), png_uint_32(e.y_res), e.unit);
    if (e.orientation) png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
    if (animated) {
        // The capital L in the name marks the chunk as unsafe to copy. libpng writes an unknown
        // chunk of that kind only when told to keep it.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS,
                                    reinterpret_cast<const png_byte*>("acTL"), 1);
        png_set_unknown_chunks(png, info, &chunk, 1);
    }
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, rows.data() + size_t(y) * w * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only at fclose, so its failure counts as a failed write.
    return std::fclose(f) == 0;
}

// An RGBA TIFF of 8 or 32-bit float samples, with `pages` directories and `subimages`
// reduced copies of the first hung from it as SubIFDs.
bool WriteTiffFile(const std::string& path, int w, int h, const Extras& e, int bits = 8,
                   int pages = 1, int subimages = 0) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    bool ok = true;
    for (int page = 0; page < pages; ++page) {
        // Pass 0 is the page itself; further passes write the sub-images, which only the first
        // page has.
        for (int sub = 0; sub <= (page == 0 ? subimages : 0); ++sub) {
            // Halved at each step but never below 1: from 8 x 6 come 4 x 3 and 2 x 1.
            const int pw = sub ? std::max(1, w >> sub) : w, ph = sub ? std::max(1, h >> sub) : h;
            // TIFFSetField takes its values as variadic arguments and converts nothing, so each
            // one is cast to the type its tag expects.
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(pw));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(ph));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                         uint16_t(bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
            const uint16_t extra = e.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
            // Has to come before the predictor and the JPEG colour mode: libtiff knows those tags
            // only once the codec that defines them is chosen.
            TIFFSetField(t, TIFFTAG_COMPRESSION, e.compression);
            if (e.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, e.predictor);
            // Hands the four samples to the codec as they are, without colour conversion.
            if (e.compression == COMPRESSION_JPEG)
                TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, int(JPEGCOLORMODE_RAW));
            if (!e.icc.empty())
                TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(e.icc.size()), e.icc.data());
            if (e.x_res > 0) {
                TIFFSetField(t, TIFFTAG_XRESOLUTION, e.x_res);
                TIFFSetField(t, TIFFTAG_YRESOLUTION, e.y_res);
                TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(e.unit));
            }
            if (e.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(e.orientation));
            if (sub == 0 && page == 0 && subimages > 0) {
                // Placeholder offsets. When this directory is written, libtiff takes the next
                // `subimages` directories as its children and fills the offsets in, so the
                // sub-images must follow directly.
                std::vector<uint64_t> none(size_t(subimages), 0);
                TIFFSetField(t, TIFFTAG_SUBIFD, uint16_t(subimages), none.data());
            }
            if (sub > 0) TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_REDUCEDIMAGE));
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(8));  // JPEG needs a multiple of 8
            std::vector<uint8_t> row(size_t(pw) * 4 * (bits / 8));
            for (int y = 0; y < ph && ok; ++y) {
                for (int x = 0; x < pw; ++x)
                    for (int c = 0; c < 4; ++c) {
                        if (bits == 8) {
                            row[size_t(x) * 4 + c] = Sample(c, x, y);
                        } else {
                            // Float files hold the same pattern scaled to 0..1.
                            const float v = Sample(c, x, y) / 255.0f;
                            std::memcpy(&row[(size_t(x) * 4 + c) * 4], &v, 4);
                        }
                    }
                // The first failed row ends the loop and makes the whole call return false.
                ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
            }
            // Finishes this directory and starts an empty one, which is why all tags are set again
            // in each pass.
            ok = ok && TIFFWriteDirectory(t);
        }
    }
    TIFFClose(t);
    return ok;
}

// What an output holds, read back with the libraries themselves.
struct ReadBack {
    std::vector<uint8_t> icc;
    double x_per_metre = 0, y_per_metre = 0;  // 0: no resolution, or no unit
    double x_ratio = 0, y_ratio = 0;          // resolution without a unit
    int orientation = 0;
    // -1 when the file has no extra samples.
    int extra = -1;  // TIFF: the first extra sample's kind
    uint16_t compression = 0, predictor = 0;
    // Always 1 for a PNG that could be read; for a TIFF, its number of directories.
    int pages = 0;
};

bool ReadPngBack(const std::string& path, ReadBack* r) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error while reading the header lands here, and the file counts as unreadable.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    // Reads only up to the image data. A profile, resolution or EXIF chunk placed after the pixels
    // would not be found, and the pixels themselves are not decoded.
    png_read_info(png, info);
    png_charp name;
    int comp;
    png_bytep prof = nullptr;
    png_uint_32 len = 0;
    // The bytes belong to libpng and go away with the read struct, so they are copied.
    if (png_get_iCCP(png, info, &name, &comp, &prof, &len)) r->icc.assign(prof, prof + len);
    png_uint_32 x, y;
    int unit;
    // Fills either the per-metre pair or the ratio pair and leaves the other at 0, so a test can
    // tell a real resolution from a bare aspect ratio.
    if (png_get_pHYs(png, info, &x, &y, &unit)) {
        (unit == PNG_RESOLUTION_METER ? r->x_per_metre : r->x_ratio) = x;
        (unit == PNG_RESOLUTION_METER ? r->y_per_metre : r->y_ratio) = y;
    }
    png_bytep exif = nullptr;
    png_uint_32 exif_len = 0;
    if (png_get_eXIf_1(png, info, &exif_len, &exif)) r->orientation = OrientationIn(exif, exif_len);
    r->pages = 1;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// TIFFOpen stops at the first directory, so all tags read here are those of the first page.
bool ReadTiffBack(const std::string& path, ReadBack* r) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    uint32_t len = 0;
    const uint8_t* prof = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &len, &prof)) r->icc.assign(prof, prof + len);
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    // Both axes are needed; with only one present, all four resolution fields stay 0.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &y)) {
        // A TIFF without a unit tag means inches, and the defaulted read follows that rule.
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
        // 300 per inch is 300 / 0.0254 = 11811.02 per metre. A factor of 0 marks a file without a
        // unit, whose numbers go into the ratio fields.
        const double to_metre = unit == RESUNIT_INCH         ? 1 / 0.0254
                                : unit == RESUNIT_CENTIMETER ? 100
                                                             : 0;
        if (to_metre > 0) {
            r->x_per_metre = x * to_metre;
            r->y_per_metre = y * to_metre;
        } else {
            r->x_ratio = x;
            r->y_ratio = y;
        }
    }
    uint16_t o = 0;
    // The plain getter fails when the tag is absent, so 0 is kept apart from a stored 1, which a
    // defaulted read would give in both cases.
    if (TIFFGetField(t, TIFFTAG_ORIENTATION, &o)) r->orientation = o;
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0) r->extra = kinds[0];
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &r->compression);
    r->predictor = PREDICTOR_NONE;
    // The predictor tag exists only while a codec that defines it is active, so its presence is
    // checked before it is read. Other codecs report PREDICTOR_NONE.
    if (TIFFFindField(t, TIFFTAG_PREDICTOR, TIFF_ANY))
        TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &r->predictor);
    // Counts the main chain of pages; sub-images hung from a page are not part of it.
    r->pages = TIFFNumberOfDirectories(t);
    TIFFClose(t);
    return true;
}

// Goes by the ending: .png is read with libpng and any other name as TIFF. The length test keeps
// size() - 4 from wrapping on short names.
bool ReadBackFile(const std::string& path, ReadBack* r) {
    return path.size() > 4 && path.substr(path.size() - 4) == ".png" ? ReadPngBack(path, r)
                                                                     : ReadTiffBack(path, r);
}

// Gives each test its own directory and a way to run the program through the shell. Files from an
// earlier run stay in place, since nothing here empties the directory.
class FilterHostFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // libtiff's notes on the inputs made here (a legacy codec number on purpose) are noise.
        TIFFSetWarningHandler(nullptr);
        // The result is ignored because the directory usually exists already.
        mkdir(QO_TEST_SCRATCH, 0755);
        dir_ = std::string(QO_TEST_SCRATCH) + "/" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir_.c_str(), 0755);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    Outcome Run(const std::vector<std::string>& args) const {
        std::string cmd = "'" QO_FILTER_HOST "' '" QO_FIXTURE_PLUGIN "'";
        // Single quotes keep spaces and shell characters intact, so an argument must not contain a
        // single quote itself.
        for (const std::string& a : args) cmd += " '" + a + "'";
        // stdout is dropped. stderr.txt is written anew by each run, so Outcome::err belongs to
        // the last command alone.
        cmd += " >/dev/null 2>'" + Path("stderr.txt") + "'";
        const int status = std::system(cmd.c_str());
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(Path("stderr.txt"))};
    }

    // Set in SetUp, without a trailing slash; Path adds the separator.
    std::string dir_;
};

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// ---- ICC profile, resolution, orientation and alpha kind, for each pair of formats ---------

TEST_F(FilterHostFiles, MetadataGoesOnForEveryPairOfFormats) {
    const struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"in.png", "out.png"}, {"in.tif", "out.tif"}, {"in.png", "out.tif"}, {"in.tif", "out.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        const bool png_in = Contains(c.in, ".png"), png_out = Contains(c.out, ".png");
        Extras e;
        e.icc = Profile(true);
        // Neither 0 for a missing tag nor the usual 1, so a 6 in the output must come from the
        // input.
        e.orientation = 6;
        // 300 x 150 per inch in a TIFF; a PNG counts whole pixels per metre.
        if (png_in) {
            // 300 / 0.0254 is 11811.02 and 150 / 0.0254 is 5905.51, rounded to whole pixels. The
            // axes differ, so swapped values would be noticed.
            e.x_res = 11811;
            e.y_res = 5906;
            e.unit = PNG_RESOLUTION_METER;
        } else {
            e.x_res = 300;
            e.y_res = 150;
            e.unit = RESUNIT_INCH;
            // Set for TIFF inputs only, as alpha in a PNG is unassociated by definition.
            e.associated = true;
        }
        const double x_metre = png_in ? e.x_res : e.x_res / 0.0254;
        const double y_metre = png_in ? e.y_res : e.y_res / 0.0254;
        const std::string in = Path(c.in), out = Path(c.out);
        std::remove(out.c_str());
        ASSERT_TRUE(png_in ? WritePngFile(in, 9, 7, e) : WriteTiffFile(in, 9, 7, e));
        const Outcome o = Run({in, out});
        ASSERT_EQ(o.code, 0) << o.err;
        ReadBack r;
        ASSERT_TRUE(ReadBackFile(out, &r));
        EXPECT_EQ(r.icc, e.icc);
        EXPECT_EQ(r.orientation, 6);
        // A PNG rounds to whole pixels per metre; a TIFF's rational keeps about 7 digits.
        const double tolerance = png_out ? 0.5 : 1e-6 * x_metre;
        EXPECT_NEAR(r.x_per_metre, x_metre, tolerance);
        EXPECT_NEAR(r.y_per_metre, y_metre, tolerance);
        if (!png_out) {
            // The kind of alpha must follow the input, not a fixed choice of the writer.
            EXPECT_EQ(r.extra, png_in ? EXTRASAMPLE_UNASSALPHA : EXTRASAMPLE_ASSOCALPHA);
        }
        // Only associated alpha into a PNG has something to say.
        EXPECT_EQ(Contains(o.err, "unassociated alpha only"), png_out && !png_in) << o.err;
        // The other three pairs lose nothing, so they must run without a word on stderr.
        if (!(png_out && !png_in)) {
            EXPECT_EQ(o.err, "");
        }
    }
}

// The units the formats share map onto each other; a bare aspect ratio stays one.
TEST_F(FilterHostFiles, ResolutionUnitsConvert) {
    // Each row names an input resolution and what the output must hold, per metre or as a ratio.
    // 118 and 59.5 per centimetre come to 11800 and 5950 per metre, whole numbers that a PNG can
    // store without rounding.
    const struct Case {
        const char* in;
        double x, y;
        int unit;
        const char* out;
        double want_x_metre, want_y_metre, want_x_ratio, want_y_ratio;
    } cases[] = {
        {"cm.tif", 118.0, 59.5, RESUNIT_CENTIMETER, "o.tif", 11800, 5950, 0, 0},
        {"cm.tif", 118.0, 59.5, RESUNIT_CENTIMETER, "o.png", 11800, 5950, 0, 0},
        {"none.tif", 3, 2, RESUNIT_NONE, "o.png", 0, 0, 3, 2},
        {"none.tif", 3, 2, RESUNIT_NONE, "o.tif", 0, 0, 3, 2},
        {"none.png", 5, 4, PNG_RESOLUTION_UNKNOWN, "o.tif", 0, 0, 5, 4},
        {"none.png", 5, 4, PNG_RESOLUTION_UNKNOWN, "o.png", 0, 0, 5, 4},
        {"metre.png", 2835, 2835, PNG_RESOLUTION_METER, "o.tif", 2835, 2835, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        Extras e;
        e.x_res = c.x;
        e.y_res = c.y;
        e.unit = c.unit;
        const std::string in = Path(c.in), out = Path(c.out);
        std::remove(out.c_str());
        ASSERT_TRUE(Contains(c.in, ".png") ? WritePngFile(in, 5, 3, e)
                                           : WriteTiffFile(in, 5, 3, e));
        const Outcome o = Run({in, out});
        ASSERT_EQ(o.code, 0) << o.err;
        ReadBack r;
        ASSERT_TRUE(ReadBackFile(out, &r));
        // All four fields are checked, zeros included, so a bare ratio must not turn into a
        // resolution or the other way round.
        EXPECT_NEAR(r.x_per_metre, c.want_x_metre, 1e-3);
        EXPECT_NEAR(r.y_per_metre, c.want_y_metre, 1e-3);
        EXPECT_NEAR(r.x_ratio, c.want_x_ratio, 1e-6);
        EXPECT_NEAR(r.y_ratio, c.want_y_ratio, 1e-6);
    }
}

// A mask written beside the image is of the same pixels but holds no colour.
TEST_F(FilterHostFiles, AChannelFileKeepsTheGeometryButNotTheProfile) {
    Extras e;
    e.icc = Profile(true);
    e.orientation = 8;
    e.x_res = 200;
    e.y_res = 200;
    e.unit = RESUNIT_INCH;
    e.associated = true;
    ASSERT_TRUE(WriteTiffFile(Path("in.tif"), 9, 7, e));
    const Outcome o = Run({Path("in.tif"), Path("out.tif"), "--set", "SCEN=2", "--set", "OUTP=4",
                           "--channel-out", "4", Path("mask.png")});
    ASSERT_EQ(o.code, 0) << o.err;
    // The input's alpha is associated, yet no warning is due: the image itself goes to a TIFF, and
    // the PNG holds just one channel.
    EXPECT_EQ(o.err, "");
    ReadBack mask;
    ASSERT_TRUE(ReadBackFile(Path("mask.png"), &mask));
    // The profile describes colour and is left out, while orientation and resolution, which place
    // the pixels, are kept.
    EXPECT_TRUE(mask.icc.empty());
    EXPECT_EQ(mask.orientation, 8);
    EXPECT_NEAR(mask.x_per_metre, 200 / 0.0254, 0.5);
}

// A profile of absurd size is not carried along, and the run says so.
TEST_F(FilterHostFiles, AnOversizedProfileIsLeftOutWithAWarning) {
    Extras e;
    e.icc = Profile(true);
    // 17 * 1048576 = 17825792 bytes, padded with zeros. The warning has to state this length, not
    // the 376 that the profile's header still gives.
    e.icc.resize(size_t(17) << 20);
    ASSERT_TRUE(WriteTiffFile(Path("in.tif"), 9, 7, e));
    const Outcome o = Run({Path("in.tif"), Path("out.tif")});
    // Leaving the profile out is a warning and not a failure, so the exit code stays 0.
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(
        Contains(o.err, "an ICC profile of " + std::to_string(e.icc.size()) + " bytes: left out"))
        << o.err;
    ReadBack r;
    ASSERT_TRUE(ReadTiffBack(Path("out.tif"), &r));
    EXPECT_TRUE(r.icc.empty());
}

// A profile libpng knows as a broken sRGB one still goes on into both formats, and ends
// neither the read nor the write.
TEST_F(FilterHostFiles, AKnownFlawedSrgbProfileIsKept) {
    ReadBack in;
    ASSERT_TRUE(ReadPngBack(QO_PHOTO_PNG, &in));
    // Without this check, an input that had lost its profile would let the comparison below pass
    // on two empty vectors.
    ASSERT_FALSE(in.icc.empty());
    for (const char* out : {"out.png", "out.tif"}) {
        SCOPED_TRACE(out);
        const Outcome o = Run({QO_PHOTO_PNG, Path(out)});
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_FALSE(Contains(o.err, "left out")) << o.err;
        ReadBack r;
        ASSERT_TRUE(Contains(out, ".png") ? ReadPngBack(Path(out), &r)
                                          : ReadTiffBack(Path(out), &r));
        EXPECT_EQ(r.icc, in.icc);
    }
}

// ---- Compression ------------------------------------------------------------------------

TEST_F(FilterHostFiles, TiffOutputKeepsTheInputsLosslessCompression) {
    // A TIFF's lossless scheme is carried over together with its predictor. JPEG, LERC and PNG
    // inputs end up as Adobe deflate with a predictor that suits the output depth: horizontal for
    // integers, floating point for 32-bit samples.
    const struct Case {
        const char* name;
        const char* in;
        // 0 marks a PNG input, which has no TIFF compression to set or to look for.
        uint16_t compression, predictor;
        int bits;
        const char* depth;  // --depth, or none
        uint16_t want_compression, want_predictor;
        // Whether stderr must mention the change. LERC does so; JPEG is replaced without a note.
        bool note;
    } cases[] = {
        {"none", "in.tif", COMPRESSION_NONE, PREDICTOR_NONE, 8, "", COMPRESSION_NONE,
         PREDICTOR_NONE, false},
        {"lzw", "in.tif", COMPRESSION_LZW, PREDICTOR_NONE, 8, "", COMPRESSION_LZW, PREDICTOR_NONE,
         false},
        {"lzw2", "in.tif", COMPRESSION_LZW, PREDICTOR_HORIZONTAL, 8, "", COMPRESSION_LZW,
         PREDICTOR_HORIZONTAL, false},
        {"adobe2", "in.tif", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, 8, "",
         COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, false},
        {"deflate", "in.tif", COMPRESSION_DEFLATE, PREDICTOR_NONE, 8, "", COMPRESSION_DEFLATE,
         PREDICTOR_NONE, false},
        {"zstd2", "in.tif", COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, 8, "", COMPRESSION_ZSTD,
         PREDICTOR_HORIZONTAL, false},
        {"packbits", "in.tif", COMPRESSION_PACKBITS, PREDICTOR_NONE, 8, "", COMPRESSION_PACKBITS,
         PREDICTOR_NONE, false},
        {"float3", "in.tif", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, 32, "",
         COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT, false},
        // Floating-point prediction does not apply to integers.
        {"float3to16", "in.tif", COMPRESSION_ZSTD, PREDICTOR_FLOATINGPOINT, 32, "16",
         COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL, false},
        {"jpeg", "in.tif", COMPRESSION_JPEG, PREDICTOR_NONE, 8, "", COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_HORIZONTAL, false},
        {"lerc", "in.tif", COMPRESSION_LERC, PREDICTOR_NONE, 8, "", COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_HORIZONTAL, true},
        {"png", "in.png", 0, 0, 8, "", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL, false},
        {"png32", "in.png", 0, 0, 8, "32", COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.compression && !TIFFIsCODECConfigured(c.compression)) {
            // A libtiff without the codec counts as a failure, not a skip, but the remaining cases
            // still run.
            ADD_FAILURE() << "libtiff here cannot write the case's input";
            continue;
        }
        Extras e;
        e.compression = c.compression;
        e.predictor = c.predictor;
        // The case name is part of the input's name, so each case keeps its own input file while
        // the output is shared.
        const std::string in = Path(std::string(c.name) + "_" + c.in), out = Path("out.tif");
        std::remove(out.c_str());
        ASSERT_TRUE(Contains(c.in, ".png") ? WritePngFile(in, 40, 16, e)
                                           : WriteTiffFile(in, 40, 16, e, c.bits));
        std::vector<std::string> args = {in, out};
        if (c.depth[0]) args.insert(args.end(), {"--depth", c.depth});
        const Outcome o = Run(args);
        ASSERT_EQ(o.code, 0) << o.err;
        ReadBack r;
        ASSERT_TRUE(ReadTiffBack(out, &r));
        EXPECT_EQ(r.compression, c.want_compression);
        EXPECT_EQ(r.predictor, c.want_predictor);
        EXPECT_EQ(Contains(o.err, "compression is not written here"), c.note) << o.err;
    }
}

// ---- Pages and frames -------------------------------------------------------------------

TEST_F(FilterHostFiles, OnlyTheFirstPageOrFrameIsWrittenAndStderrSaysSo) {
    const struct Case {
        const char* name;
        // Used for TIFF cases only; the PNG rows leave them at 0.
        int pages, subimages;
        bool animated;
        const char* says;  // empty: nothing to say
    } cases[] = {
        {"one.tif", 1, 0, false, ""},
        {"pages.tif", 3, 0, false,
         "a TIFF of 3 pages: only the first page is filtered and written"},
        {"pyramid.tif", 1, 2, false, "2 sub-images of its first page: only the first page"},
        {"still.png", 0, 0, false, ""},
        {"animated.png", 0, 0, true, "an animated PNG of 3 frames: only its still image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Path(c.name), out = Path("out.tif");
        std::remove(out.c_str());
        ASSERT_TRUE(Contains(c.name, ".png")
                        ? WritePngFile(in, 8, 6, Extras{}, c.animated)
                        : WriteTiffFile(in, 8, 6, Extras{}, 8, c.pages, c.subimages));
        const Outcome o = Run({in, out});
        ASSERT_EQ(o.code, 0) << o.err;
        // The warning must name the input file as well as the reason. An input with a single image
        // must produce no output on stderr at all.
        if (c.says[0])
            EXPECT_TRUE(Contains(o.err, c.says) && Contains(o.err, "warning: " + in)) << o.err;
        else
            EXPECT_EQ(o.err, "");
        ReadBack r;
        ASSERT_TRUE(ReadTiffBack(out, &r));
        // Holds for the pyramid too, although its sub-images would not show up in this count.
        EXPECT_EQ(r.pages, 1);
    }
}

// On a terminal a warning is a line of its own, never glued to the progress line's redraw.
TEST_F(FilterHostFiles, AWarningOnATerminalStandsOnALineOfItsOwn) {
    // Without script there is no terminal, and the progress line this test depends on might not be
    // drawn, so the test is skipped.
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no script(1) to give the run a terminal";
    const std::string in = Path("pages.tif"), out = Path("out.tif");
    ASSERT_TRUE(WriteTiffFile(in, 8, 6, Extras{}, 8, 3, 0));
    // script runs the command on a pseudo-terminal and copies all it shows to its output.
    const std::string cmd = "script -qec \"'" QO_FILTER_HOST "' '" QO_FIXTURE_PLUGIN "' '" + in +
                            "' '" + out + "'\" /dev/null >'" + Path("shown.txt") + "' 2>&1";
    // The e in -qec makes script return the command's own exit status, so this checks filter-host
    // and not just script.
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string shown = Slurp(Path("shown.txt"));
    const size_t warning = shown.find("filter-host: warning: ");
    ASSERT_NE(warning, std::string::npos) << shown;
    // Shows that a progress line was really drawn; otherwise the checks below would say nothing
    // about how the two mix.
    ASSERT_NE(shown.find("\rfilter-host: reading "), std::string::npos) << shown;
    // The line drawn before it is cleared first, and the warning ends its own line.
    const std::string before = shown.substr(0, warning);
    // The four bytes are a carriage return and the sequence ESC [ K, which erases to the end of
    // the line. They must come directly before the warning.
    EXPECT_TRUE(before.size() >= 4 && before.compare(before.size() - 4, 4, "\r\033[K") == 0)
        << shown;
    const size_t end = shown.find_first_of("\r\n", warning);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(Contains(shown.substr(warning, end - warning), "only the first page")) << shown;
    // A terminal may turn a line feed into carriage return plus line feed, so both are accepted. A
    // carriage return alone would mean that the next progress line was drawn over the warning.
    EXPECT_TRUE(shown[end] == '\n' || shown.compare(end, 2, "\r\n") == 0) << shown;
}

// ---- Sizes declared in the header --------------------------------------------------------

// A header that asks for more than the host runs is refused by its size, whatever the data.
TEST_F(FilterHostFiles, ADeclaredSizePastTheHostsLimitIsRefusedByItsSize) {
    // One side is far too long and the other tiny, so the files are quick to write and the refusal
    // cannot be due to the number of pixels.
    const struct Case {
        const char* name;
        int w, h;
    } cases[] = {{"wide.tif", 40000, 8}, {"tall.png", 8, 40000}, {"wide.png", 32768, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Path(c.name), out = Path("out.png");
        ASSERT_TRUE(Contains(c.name, ".png") ? WritePngFile(in, c.w, c.h, Extras{})
                                             : WriteTiffFile(in, c.w, c.h, Extras{}));
        const Outcome o = Run({in, out});
        EXPECT_EQ(o.code, 1);
        // The message must give the file and the declared size, which shows that the run stopped
        // at the header and not on a later read or memory error.
        EXPECT_TRUE(Contains(o.err, in + ": image of " + std::to_string(c.w) + " x " +
                                        std::to_string(c.h) + " pixels is too large"))
            << o.err;
        // All three cases name the same output, and each must end without creating it.
        EXPECT_FALSE(Exists(out));
    }
}

}  // namespace
