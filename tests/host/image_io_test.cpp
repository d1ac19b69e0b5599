// PNG and TIFF reading and writing: exact round trips, files made by the codec libraries
// directly, refusal of bad files, and writes that leave nothing behind when they fail.
#include "host/image_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using host::ImageFileError;
using host::RasterImage;
using host::ReadImage;
using host::WriteImage;

namespace {

// Gives a test its own empty directory, made before the body runs and deleted after it. Because
// nothing else writes there, a test can compare Listing() with an exact set of names and so notice
// a leftover temporary.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable, null-terminated
        // buffer; after the call tmpl holds the real directory name. dir_ is set only once that
        // has succeeded, so after a failure TearDown is handed an empty path.
        std::string tmpl = (fs::temp_directory_path() / "image_io_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    // Removes recursively, which matters because one of the bad inputs is itself a directory.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Includes names that start with a dot, since directory_iterator leaves out just "." and "..".
    // The staged temporaries have such names, so hiding dot files here would blind the leftover
    // checks. Subdirectories are listed by name but not entered.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.insert(e.path().filename().string());
        return names;
    }

    fs::path dir_;
};

// The stream is a temporary destroyed at the end of the statement, which flushes and closes the
// file, so the caller can read it or hand it to the reader straight away. An existing file is
// truncated first.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty string, so comparing the result with non-empty
// expected contents also fails when the file has disappeared.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Samples that reach both ends of the integer range, and for floats values outside 0..1,
// negative zero, a denormal and the largest finite float.
RasterImage Pattern(int width, int height, int channels, int bits) {
    RasterImage img;
    img.width = width;
    img.height = height;
    img.channels = channels;
    img.bits = bits;
    // The cast comes first so that the whole product is computed in size_t and not in int.
    const size_t n = size_t(width) * height * channels;
    // Ten values, placed at the start of the samples; an image with fewer than ten samples gets
    // just the first of them.
    static const float kFloats[] = {-2.5f,  0.0f,          1.0f, 1.5f,   -0.0f,
                                    1e-40f, 3.4028235e38f, 0.1f, 1e-30f, -7e5f};
    // Sample 0 is forced to the largest integer value. The rest step by an odd number modulo a
    // power of two, so neighbours differ and no value repeats until the full range has been used:
    // in 8 bits samples 1, 2 and 3 are 48, 85 and 122. Neighbouring channels, columns and rows
    // therefore differ, and swapping them shows up as a mismatch. In floats the ramp takes over at
    // sample 10 with about 0.7.
    for (size_t i = 0; i < n; ++i) {
        if (bits == 8)
            img.samples.push_back(i == 0 ? 255.0f : float((i * 37 + 11) % 256));
        else if (bits == 16)
            img.samples.push_back(i == 0 ? 65535.0f : float((i * 7919 + 13) % 65536));
        else
            img.samples.push_back(i < 10 ? kFloats[i] : float(i) * 0.37f - 3.0f);
    }
    return img;
}

// Copies the bytes because reading a float through a uint32_t pointer would break the aliasing
// rules.
uint32_t Bits(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

// Bitwise, so that -0 and denormals count; reports the first mismatch with its place.
void ExpectSameImage(const RasterImage& got, const RasterImage& want) {
    // The shape and the sample count are compared before the loop, so the indexing below stays in
    // range. ASSERT_ leaves this helper at the first mismatch but not the test that called it.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.channels, want.channels);
    ASSERT_EQ(got.bits, want.bits);
    ASSERT_EQ(got.samples.size(), want.samples.size());
    for (size_t i = 0; i < want.samples.size(); ++i) {
        // Turns a flat index into a place: in an image 7 wide with 3 channels, sample 25 is pixel
        // 8, reported as x=1, y=1, channel 1.
        const size_t pixel = i / want.channels;
        ASSERT_EQ(Bits(got.samples[i]), Bits(want.samples[i]))
            << "at x=" << pixel % want.width << " y=" << pixel / want.width << " channel "
            << i % want.channels << ": got " << got.samples[i] << ", expected " << want.samples[i];
    }
}

// ---- Round trips through our own writer and reader --------------------------------------------

struct RoundTripCase {
    const char* name;  // also the file name, so the extension picks the format
    int bits, channels;
};

class RoundTrip : public ImageFiles, public ::testing::WithParamInterface<RoundTripCase> {};

// Exact equality is a fair demand because a float holds each integer up to 65535 without loss, so
// neither the rounding on write nor the conversion on read may change a sample. The listing must
// contain the target alone, which shows that the writer's temporary was renamed or removed.
TEST_P(RoundTrip, SamplesComeBackExactlyAndNoTemporaryStays) {
    const RoundTripCase& c = GetParam();
    const RasterImage img = Pattern(7, 5, c.channels, c.bits);
    WriteImage(Path(c.name), img);
    ExpectSameImage(ReadImage(Path(c.name)), img);
    EXPECT_EQ(Listing(), std::set<std::string>{c.name});
}

// Covers PNG with 1 to 4 channels at both of its depths and TIFF with up to 8 channels, floats
// included. The upper-case extensions in "rgb8.PNG" and "ga8.TIFF" require the writer to match
// extensions without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(RoundTripCase{"gray8.png", 8, 1}, RoundTripCase{"ga8.png", 8, 2},
                      RoundTripCase{"rgb8.PNG", 8, 3}, RoundTripCase{"rgba8.png", 8, 4},
                      RoundTripCase{"gray16.png", 16, 1}, RoundTripCase{"ga16.png", 16, 2},
                      RoundTripCase{"rgb16.png", 16, 3}, RoundTripCase{"rgba16.png", 16, 4},
                      RoundTripCase{"rgb8.tif", 8, 3}, RoundTripCase{"ga8.TIFF", 8, 2},
                      RoundTripCase{"gray16.tiff", 16, 1}, RoundTripCase{"rgba16.tif", 16, 4},
                      RoundTripCase{"gray32.tif", 32, 1}, RoundTripCase{"rgb32.tif", 32, 3},
                      RoundTripCase{"five32.tif", 32, 5}, RoundTripCase{"eight8.tif", 8, 8}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in parameter names, so
        // "gray8.png" becomes "gray8_png". The names must stay distinct after this replacement.
        std::string s = info.param.name;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST_F(ImageFiles, ImagesOfSeveralBandsOfRowsComeBackExactly) {
    // Files are read and written a band of rows at a time; these take several, the last short.
    for (const RoundTripCase& c :
         {RoundTripCase{"rgb16.png", 16, 3}, RoundTripCase{"rgb16.tif", 16, 3},
          RoundTripCase{"rgb32.tif", 32, 3}}) {
        // 1501 x 1000 x 3 is 4,503,000 samples, about 9 MB at 16 bits and 18 MB as floats. The odd
        // width keeps row lengths off round numbers, so an error in the offset of a later band
        // shifts the samples visibly.
        const RasterImage img = Pattern(1501, 1000, c.channels, c.bits);
        WriteImage(Path(c.name), img);
        ExpectSameImage(ReadImage(Path(c.name)), img);
    }
}

// Sets the conversion rule from float to integer samples: halves go up, values outside the range
// are clamped to its ends, and NaN becomes 0. The case 0.5 to 1 tells this apart from rounding
// halves to even, which would give 0. Both formats and both depths have to agree.
TEST_F(ImageFiles, IntegerSamplesAreRoundedToNearestAndSaturated) {
    const float inf = std::numeric_limits<float>::infinity(),
                nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* file;
        int bits;
        std::vector<float> in;
        std::vector<float> want;
    };
    // The inputs sit on either side of a rounding step or past the range: in 8 bits 254.49 gives
    // 254, 254.5 gives 255, and 300 and infinity are held at 255. Both lists of a case must have
    // the same length, since they are compared by index.
    const Case cases[] = {
        {"r8.png",
         8,
         {-1.0f, nan, 0.49f, 0.5f, 1.5f, 254.49f, 254.5f, 300.0f, inf, -inf},
         {0, 0, 0, 1, 2, 254, 255, 255, 255, 0}},
        {"r8.tif",
         8,
         {-1.0f, nan, 0.4999999f, 0.5f, 127.5f, 254.6f, 255.0f, 1e9f, inf, 3.0f},
         {0, 0, 0, 1, 128, 255, 255, 255, 255, 3}},
        {"r16.png",
         16,
         {-0.5f, nan, 1.49f, 1.5f, 32767.5f, 65534.4f, 65534.5f, 70000.0f, inf, 256.0f},
         {0, 0, 1, 2, 32768, 65534, 65535, 65535, 65535, 256}},
        {"r16.tif",
         16,
         {-0.5f, nan, 1.49f, 1.5f, 32767.5f, 65534.4f, 65534.5f, 70000.0f, inf, 256.0f},
         {0, 0, 1, 2, 32768, 65534, 65535, 65535, 65535, 256}},
    };
    for (const Case& c : cases) {
        RasterImage img;
        // One row with a pixel for each input, so x in a failure message is the index into the
        // case's lists.
        img.width = int(c.in.size());
        img.height = 1;
        img.channels = 1;
        img.bits = c.bits;
        img.samples = c.in;
        WriteImage(Path(c.file), img);
        const RasterImage back = ReadImage(Path(c.file));
        ASSERT_EQ(back.samples.size(), c.want.size()) << c.file;
        // EXPECT_ and not ASSERT_, so one run reports each wrong value of a case.
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(back.samples[i], c.want[i]) << c.file << " x=" << i << " from " << c.in[i];
    }
}

// The writer picks the format by extension, so both files are written under fitting names and only
// then renamed to the other format's extension. The reader has to ignore the name and look at the
// first bytes.
TEST_F(ImageFiles, FormatComesFromTheSignatureNotTheName) {
    // The two images differ in channels and depth, so mixing up the files cannot pass unnoticed.
    const RasterImage png = Pattern(3, 2, 3, 16), tiff = Pattern(3, 2, 2, 32);
    WriteImage(Path("a.png"), png);
    WriteImage(Path("b.tif"), tiff);
    fs::rename(Path("a.png"), Path("a.tif"));
    fs::rename(Path("b.tif"), Path("b.png"));
    ExpectSameImage(ReadImage(Path("a.tif")), png);
    ExpectSameImage(ReadImage(Path("b.png")), tiff);
}

TEST_F(ImageFiles, WritingReplacesAnExistingFile) {
    // The old contents are not a PNG, so this also shows that the writer does not depend on being
    // able to read what it replaces.
    WriteBytes(Path("x.png"), "previous contents");
    const RasterImage img = Pattern(4, 4, 1, 8);
    WriteImage(Path("x.png"), img);
    ExpectSameImage(ReadImage(Path("x.png")), img);
    EXPECT_EQ(Listing(), std::set<std::string>{"x.png"});
}

// ---- PNG files made by libpng directly, in layouts our writer never produces ----------------

struct RawPng {
    const char* name;
    png_uint_32 width, height;
    int depth, color_type, interlace;
    std::vector<uint8_t> data;  // packed rows, each row starting on a byte
    std::vector<png_color> palette;
    // Alpha values for the first palette entries. PNG treats entries past the end of this list as
    // opaque, so {0, 128} with three colours gives alpha 0, 128 and 255.
    std::vector<png_byte> trns;
    // The shape after expansion, which may differ from the stored one: a 2-bit palette image comes
    // back as 3 channels of 8 bits.
    int want_channels, want_bits;
    std::vector<float> want;
};

// libpng does not allow an error handler to return, so this one jumps back to the setjmp in
// EncodeRawPng. It also takes the place of the default handler, which would print the message.
void PngTestError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Kept apart from the test body, and given plain pointers, because a longjmp past C++ objects with
// destructors is undefined behaviour. The vectors and the open file belong to the caller, which
// still has them after an error. Returns false when libpng reports one.
bool EncodeRawPng(std::FILE* file, const RawPng* c, png_bytepp rows) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngTestError, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) return false;
    // Returns 0 when first reached and 1 when PngTestError jumps here. png and info are set before
    // this point and not changed by the calls that can jump, so both are still valid for the
    // cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // The header has to be set before the palette and transparency, and these before
    // png_write_info, which writes them out ahead of the image data.
    png_set_IHDR(png, info, c->width, c->height, c->depth, c->color_type, c->interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!c->palette.empty()) png_set_PLTE(png, info, c->palette.data(), int(c->palette.size()));
    if (!c->trns.empty()) png_set_tRNS(png, info, c->trns.data(), int(c->trns.size()), nullptr);
    png_write_info(png, info);
    // Runs the Adam7 passes itself when the header asks for interlacing, so the rows are given in
    // plain top to bottom order for both settings. Depths below 8 are passed already packed.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

class PngLayouts : public ImageFiles, public ::testing::WithParamInterface<RawPng> {};

TEST_P(PngLayouts, AreExpandedToEightOrSixteenBits) {
    const RawPng& c = GetParam();
    // Derived from the data and not from the depth, so each row in the table must take the same
    // number of bytes. Gray4 has 4 bytes for 2 rows: a row is 2 bytes, three 4-bit pixels and one
    // unused half byte.
    const size_t row_bytes = c.data.size() / c.height;
    // The test parameter is const while libpng wants pointers to writable rows, hence a copy. It
    // must outlive the call to EncodeRawPng, because rows points into it.
    std::vector<uint8_t> data = c.data;
    std::vector<png_bytep> rows;
    for (png_uint_32 y = 0; y < c.height; ++y) rows.push_back(data.data() + y * row_bytes);
    const std::string path = Path("raw.png");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The result is kept until the file is closed: closing flushes the data that ReadImage needs,
    // and an assertion placed earlier would return with the file still open.
    const bool ok = EncodeRawPng(f, &c, rows.data());
    std::fclose(f);
    ASSERT_TRUE(ok);

    RasterImage want;
    want.width = int(c.width);
    want.height = int(c.height);
    want.channels = c.want_channels;
    want.bits = c.want_bits;
    want.samples = c.want;
    ExpectSameImage(ReadImage(path), want);
}

const png_color kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// How the expected values follow from the bytes: in Gray1, 0xB1 is the bits 10110001, each 1
// becoming 255, and the top two bits of 0x80 give the last two pixels. In Gray4 a sample is
// multiplied by 17, so 7 gives 119. In Palette2, 0x1B holds the indices 0, 1, 2, 3, and the top
// bits of 0x40 add index 1, green. In the 16-bit cases the high byte comes first, so 0x12, 0x34 is
// 0x1234.
INSTANTIATE_TEST_SUITE_P(Layouts, PngLayouts,
                         ::testing::Values(RawPng{"Gray1",
                                                  10,
                                                  1,
                                                  1,
                                                  PNG_COLOR_TYPE_GRAY,
                                                  PNG_INTERLACE_NONE,
                                                  {0xB1, 0x80},
                                                  {},
                                                  {},
                                                  1,
                                                  8,
                                                  {255, 0, 255, 255, 0, 0, 0, 255, 255, 0}},
                                           RawPng{"Gray4",
                                                  3,
                                                  2,
                                                  4,
                                                  PNG_COLOR_TYPE_GRAY,
                                                  PNG_INTERLACE_NONE,
                                                  {0x0F, 0x70, 0x12, 0x30},
                                                  {},
                                                  {},
                                                  1,
                                                  8,
                                                  {0, 255, 119, 17, 34, 51}},
                                           RawPng{"Palette2",
                                                  5,
                                                  1,
                                                  2,
                                                  PNG_COLOR_TYPE_PALETTE,
                                                  PNG_INTERLACE_NONE,
                                                  {0x1B, 0x40},
                                                  {kRed, kGreen, kBlue, kWhite},
                                                  {},
                                                  3,
                                                  8,
                                                  {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255,
                                                   0, 255, 0}},
                                           RawPng{"PaletteWithTransparency",
                                                  3,
                                                  1,
                                                  8,
                                                  PNG_COLOR_TYPE_PALETTE,
                                                  PNG_INTERLACE_NONE,
                                                  {0, 1, 2},
                                                  {kRed, kGreen, kBlue},
                                                  {0, 128},
                                                  4,
                                                  8,
                                                  {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255}},
                                           RawPng{"Rgb16BigEndian",
                                                  2,
                                                  1,
                                                  16,
                                                  PNG_COLOR_TYPE_RGB,
                                                  PNG_INTERLACE_NONE,
                                                  {0x12, 0x34, 0xFF, 0xFE, 0x00, 0x01, 0x80, 0x00,
                                                   0xFF, 0xFF, 0x00, 0x00},
                                                  {},
                                                  {},
                                                  3,
                                                  16,
                                                  {0x1234, 0xFFFE, 0x0001, 0x8000, 0xFFFF, 0x0000}},
                                           RawPng{"GrayAlpha16",
                                                  1,
                                                  2,
                                                  16,
                                                  PNG_COLOR_TYPE_GRAY_ALPHA,
                                                  PNG_INTERLACE_NONE,
                                                  {0xAB, 0xCD, 0x00, 0x10, 0x01, 0x00, 0xFF, 0xFF},
                                                  {},
                                                  {},
                                                  2,
                                                  16,
                                                  {0xABCD, 0x0010, 0x0100, 0xFFFF}},
                                           RawPng{"Interlaced",
                                                  3,
                                                  3,
                                                  8,
                                                  PNG_COLOR_TYPE_GRAY,
                                                  PNG_INTERLACE_ADAM7,
                                                  {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                                  {},
                                                  {},
                                                  1,
                                                  8,
                                                  {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- TIFF files made by libtiff directly ----------------------------------------------------

struct RawTiff {
    const char* name;
    uint32_t width, height;
    uint16_t spp, bits, format;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t tile = 0;  // 0: strips of three rows
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    bool big_endian = false;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    int extra = -1;  // extra samples declared; -1: those past the colour samples
};

// Writes one sample in the byte order of the machine. For a file of the other order libtiff swaps
// the bytes while writing, so nothing here looks at big_endian. Depths that match no branch store
// nothing and leave the buffer as it was.
void StoreSample(uint8_t* dst, const RawTiff& c, float v) {
    if (c.bits == 8) {
        dst[0] = uint8_t(int(v));
    } else if (c.bits == 16) {
        const uint16_t u = uint16_t(v);
        std::memcpy(dst, &u, 2);
    } else if (c.bits == 32 && c.format == SAMPLEFORMAT_IEEEFP) {
        std::memcpy(dst, &v, 4);
    } else if (c.bits == 32) {
        const uint32_t u = uint32_t(v);
        std::memcpy(dst, &u, 4);
    } else if (c.bits == 64) {
        const double d = v;
        std::memcpy(dst, &d, 8);
    }
}

// Writes `values` (interleaved) in the layout `c` describes; false when libtiff refuses.
bool WriteRawTiff(const std::string& path, const RawTiff& c, const std::vector<float>& values) {
    // In a libtiff mode the second letter is the byte order of the file, b for big-endian and l
    // for little-endian; it is not the binary flag of fopen.
    TIFF* t = TIFFOpen(path.c_str(), c.big_endian ? "wb" : "wl");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    // Has to follow the compression tag: the predictor belongs to the LZW and Deflate codecs, and
    // libtiff knows the tag only once such a codec has been chosen.
    if (c.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
    // libtiff reads 2^bits entries for each of the three colour curves, 256 at 8 bits. The
    // exponent is capped at 16 so that the 32-bit and 64-bit layouts do not ask for an enormous
    // vector that they do not use.
    std::vector<uint16_t> map(size_t(1) << std::min<int>(c.bits, 16), 0);
    if (c.photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    // Without an explicit count, samples past the colour ones are declared as extras: RGB with 4
    // samples declares 1, gray with 2 declares 1. RGB with 2 samples comes to -1, and an explicit
    // 0 stays 0; in both cases the tag is left out, which two of the refusal tests rely on.
    const int colour = c.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    const int extras = c.extra >= 0 ? c.extra : c.spp - colour;
    if (extras > 0) {
        std::vector<uint16_t> extra(size_t(extras), EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
    }
    // With separate planes each channel is written on its own, so there are spp passes with one
    // sample per pixel. Interleaved data takes a single pass with spp samples per pixel. Hence in
    // the sums below either p or s is 0, and p + s is the channel.
    const bool separate = c.planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? c.spp : 1, per_pixel = separate ? 1 : c.spp;
    const size_t bytes = c.bits >= 8 ? c.bits / 8 : 1;
    bool ok = true;
    if (c.tile) {
        // The tile dimensions have to be set before TIFFTileSize, which works out the buffer size
        // from the tags.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
        std::vector<uint8_t> buf(size_t(TIFFTileSize(t)));
        for (int p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < c.height; ty += c.tile)
                for (uint32_t tx = 0; tx < c.width; tx += c.tile) {
                    // Tiles at the right and bottom edges are only partly covered by the image. At
                    // width 37 with 16-pixel tiles the third starts at x=32 and has 5 real
                    // columns; clearing keeps samples of the previous tile out of the other 11.
                    std::fill(buf.begin(), buf.end(), 0);
                    // The source is indexed by the image width and the destination by the tile
                    // width, since a stored tile has its full width even at the edge.
                    for (uint32_t y = ty; y < std::min(c.height, ty + c.tile); ++y)
                        for (uint32_t x = tx; x < std::min(c.width, tx + c.tile); ++x)
                            for (int s = 0; s < per_pixel; ++s)
                                StoreSample(
                                    buf.data() +
                                        (((y - ty) * c.tile + (x - tx)) * per_pixel + s) * bytes,
                                    c, values[(size_t(y) * c.width + x) * c.spp + p + s]);
                    // Once a write has failed, the && skips the later ones and ok stays false.
                    ok = ok && TIFFWriteTile(t, buf.data(), tx, ty, 0, uint16_t(p)) >= 0;
                }
    } else {
        // Makes the image span several strips with a short last one: 4 rows become strips of 3 and
        // 1, and 1000 rows become 334 strips, the last with a single row.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(3));
        // Takes the planar setting into account: a row of one channel for separate planes, of all
        // channels otherwise. That is why it comes after the tags.
        std::vector<uint8_t> buf(size_t(TIFFScanlineSize(t)));
        // The plane is the outer loop because the rows of a strip belong to one plane and are
        // written in sequence.
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < c.height; ++y) {
                // The row is built afresh each time, as libtiff may swap bytes inside the caller's
                // buffer when it writes the other byte order. For 1-bit images these zeros are the
                // whole content.
                std::fill(buf.begin(), buf.end(), 0);
                if (c.bits >= 8)
                    for (uint32_t x = 0; x < c.width; ++x)
                        for (int s = 0; s < per_pixel; ++s)
                            StoreSample(buf.data() + (size_t(x) * per_pixel + s) * bytes, c,
                                        values[(size_t(y) * c.width + x) * c.spp + p + s]);
                ok = ok && TIFFWriteScanline(t, buf.data(), y, uint16_t(p)) >= 0;
            }
    }
    // Writes out what is still buffered and the directory, without which the file could not be
    // read.
    TIFFClose(t);
    return ok;
}

class TiffLayouts : public ImageFiles, public ::testing::WithParamInterface<RawTiff> {};

// The same pattern is the source of the file and the expected result, so strips, tiles, planes,
// compression and byte order must leave no trace in what the reader returns.
TEST_P(TiffLayouts, ReadExactly) {
    const RawTiff& c = GetParam();
    const RasterImage want = Pattern(int(c.width), int(c.height), c.spp, c.bits);
    ASSERT_TRUE(WriteRawTiff(Path("raw.tif"), c, want.samples));
    ExpectSameImage(ReadImage(Path("raw.tif")), want);
}

// 37 x 21 with 16-pixel tiles leaves partial tiles on the right and at the bottom.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffLayouts,
    ::testing::Values(
        RawTiff{"RgbSeparateStrips", 37, 21, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE, 0,
                COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_RGB},
        RawTiff{"GrayAlpha16TiledLzw", 37, 21, 2, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 16,
                COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
        RawTiff{"Float4TiledSeparateDeflate", 37, 21, 4, 32, SAMPLEFORMAT_IEEEFP,
                PLANARCONFIG_SEPARATE, 16, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_FLOATINGPOINT,
                false, PHOTOMETRIC_RGB},
        RawTiff{"Gray16BigEndian", 9, 4, 1, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
                COMPRESSION_NONE, PREDICTOR_NONE, true},
        RawTiff{"Float3BigEndianStrips", 9, 4, 3, 32, SAMPLEFORMAT_IEEEFP, PLANARCONFIG_CONTIG, 0,
                COMPRESSION_NONE, PREDICTOR_NONE, true, PHOTOMETRIC_RGB},
        RawTiff{"EightChannelsSeparate", 5, 7, 8, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE, 0,
                COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_RGB},
        // Large enough to be read in several bands of rows, the last one short.
        RawTiff{"Rgb16StripsInBands", 1501, 1000, 3, 16, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
                COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_RGB},
        RawTiff{"Rgb8SeparateInBands", 1501, 1000, 3, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_SEPARATE,
                0, COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_RGB}),
    [](const auto& info) { return std::string(info.param.name); });

// In a MINISWHITE image 0 means white, so the reader has to return max - v for the gray channel: 0
// becomes 255, 255 becomes 0 and 100 becomes 155 in 8 bits. The second sample of each pixel, 10,
// 20 and 30, must come back as stored.
TEST_F(ImageFiles, GrayCountedFromWhiteIsTurnedAroundButAlphaIsNot) {
    for (uint16_t bits : {uint16_t(8), uint16_t(16)}) {
        const float max_value = bits == 8 ? 255.0f : 65535.0f;
        const RawTiff layout{"",
                             3,
                             1,
                             2,
                             bits,
                             SAMPLEFORMAT_UINT,
                             PLANARCONFIG_CONTIG,
                             0,
                             COMPRESSION_NONE,
                             PREDICTOR_NONE,
                             false,
                             PHOTOMETRIC_MINISWHITE};
        // Three pixels of gray and alpha, interleaved. The second pass overwrites the same file at
        // 16 bits.
        ASSERT_TRUE(WriteRawTiff(Path("white.tif"), layout, {0, 10, max_value, 20, 100, 30}));
        const RasterImage img = ReadImage(Path("white.tif"));
        const std::vector<float> want = {max_value, 10, 0, 20, max_value - 100, 30};
        EXPECT_EQ(img.samples, want) << bits << " bits";
    }
}

// ---- Files that must be refused ------------------------------------------------------------

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The length field counts the data alone, while the checksum covers the type and the data but not
// the length. An empty chunk is thus 12 bytes: length, type and CRC of 4 bytes each.
std::string PngChunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    return Be32(uint32_t(data.size())) + body + Be32(crc);
}

// A PNG that declares its size and then stops at an empty IDAT: enough for the header checks.
std::string PngHeader(uint32_t width, uint32_t height) {
    // The 13 bytes of an IHDR: width, height, then depth 8, colour type gray and the default
    // compression, filter and no interlacing. PngChunk adds a correct CRC, so a refusal comes from
    // the declared size and not from a damaged header.
    const std::string ihdr = Be32(width) + Be32(height) + std::string{8, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", "") +
           PngChunk("IEND", "");
}

// TIFF fields are built byte by byte, low byte first, so the result does not depend on the
// machine's own byte order.
std::string Le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }

// A little-endian TIFF directory for one 8-bit gray strip of the given size.
std::string TiffHeader(uint32_t width, uint32_t height) {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const uint16_t kShort = 3, kLong = 4;
    // Sorted by ascending tag, as TIFF requires. The strip offset, tag 273, is a placeholder that
    // the loop below replaces, because it depends on the number of entries. The byte count, tag
    // 279, says 16 whatever the declared size, so a large picture is claimed over very little
    // data.
    const Entry entries[] = {{256, kLong, width}, {257, kLong, height}, {258, kShort, 8},
                             {259, kShort, 1},    {262, kShort, 1},     {273, kLong, 0},
                             {277, kShort, 1},    {278, kLong, height}, {279, kLong, 16}};
    const uint32_t n = uint32_t(std::size(entries));
    // File header of 8 bytes, entry count of 2, 12 for each entry and 4 for the offset of the next
    // directory: with 9 entries the strip begins at byte 122.
    const uint32_t data_offset = 8 + 2 + 12 * n + 4;
    // The length is passed explicitly because the signature contains a zero byte, at which a plain
    // C string would stop.
    std::string out = std::string("II*\0", 4) + Le32(8) + Le16(uint16_t(n));
    // A 16-bit value occupies the first two bytes of its 4-byte field, so in little-endian order
    // it is followed by two zero bytes.
    for (const Entry& e : entries)
        out += Le16(e.tag) + Le16(e.type) + Le32(1) +
               (e.type == kShort ? Le16(uint16_t(e.value)) + Le16(0)
                                 : Le32(e.tag == 273 ? data_offset : e.value));
    // The zero offset says that no further directory follows; after it come the 16 bytes of the
    // strip.
    return out + Le32(0) + std::string(16, '\x40');
}

// One input that the reader must refuse. The file is made inside the test and not in the table,
// since its path and directory exist only once the fixture has been set up.
struct BadFile {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)>
        make;            // nothing: the file is missing
    const char* reason;  // part of the message, or ""
};

// Makes a good file with the writer under test and returns its bytes for the caller to damage. The
// good file stays in the directory, so tests using it cannot also check the listing.
std::string ValidPng(const std::string& dir) {
    WriteImage(dir + "/valid.png", Pattern(16, 16, 3, 8));
    return ReadBytes(dir + "/valid.png");
}

std::string ValidTiff(const std::string& dir) {
    WriteImage(dir + "/valid.tif", Pattern(16, 16, 3, 8));
    return ReadBytes(dir + "/valid.tif");
}

// The lambda holds its own copy of the bytes, because it runs long after this function has
// returned.
std::function<void(const std::string&, const std::string&)> Bytes(std::string bytes) {
    return [bytes](const std::string& path, const std::string&) { WriteBytes(path, bytes); };
}

// The samples are all zero, as these layouts are to be refused for their tags. If libtiff itself
// will not write the layout, the ASSERT_ ends just this lambda and marks the test as failed.
std::function<void(const std::string&, const std::string&)> Tiff(RawTiff layout) {
    return [layout](const std::string& path, const std::string&) {
        ASSERT_TRUE(WriteRawTiff(
            path, layout, std::vector<float>(size_t(layout.width) * layout.height * layout.spp)));
    };
}

class BadFiles : public ImageFiles, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadFiles, AreRefusedWithTheFileAndReasonAndSilently) {
    const BadFile& c = GetParam();
    // The extension belongs to neither format, so the reader has nothing but the contents to go
    // by.
    const std::string path = Path("bad.img");
    // Runs before stderr is captured, so messages printed while making the file do not count
    // against the reader.
    if (c.make) c.make(path, dir_.string());
    ::testing::internal::CaptureStderr();
    std::string message;
    try {
        ReadImage(path);
    } catch (const ImageFileError& e) {
        message = e.what();
    }
    // Ends the capture before the first assertion that can return; otherwise stderr would stay
    // redirected for the tests that follow.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(message.empty()) << "no ImageFileError";
    EXPECT_NE(message.find(path), std::string::npos) << message;
    // An empty reason is found in any string, so those cases require just the exception and the
    // path.
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(printed, "") << "the codec libraries wrote to stderr";
}

// Goes from files that cannot be opened, through cut and damaged ones, to well-formed files with a
// size or layout outside what the reader takes. A reason is given where the message is the
// reader's promise; where it is "" the wording is left open.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadFiles,
    ::testing::Values(
        BadFile{"Missing", nullptr, "cannot open"}, BadFile{"Empty", Bytes(""), "empty"},
        BadFile{"Directory",
                [](const std::string& path, const std::string&) { fs::create_directory(path); },
                "cannot read"},
        BadFile{"UnknownSignature", Bytes("GIF89a and more"), "unknown file format"},
        BadFile{"PngSignatureCut", Bytes(std::string("\x89PNG\r", 5)), "truncated"},
        BadFile{"TiffSignatureCut", Bytes("MM"), "truncated"},
        BadFile{"PngCutInHalf",
                [](const std::string& path, const std::string& dir) {
                    const std::string b = ValidPng(dir);
                    WriteBytes(path, b.substr(0, b.size() / 2));
                },
                "truncated"},
        BadFile{"PngWithoutEnd",
                [](const std::string& path, const std::string& dir) {
                    const std::string b = ValidPng(dir);
                    // Cuts off the 12 bytes of the empty IEND chunk. The image data is complete,
                    // so this checks that the reader goes on to the end of the file after the last
                    // row.
                    WriteBytes(path, b.substr(0, b.size() - 12));
                },
                "truncated"},
        BadFile{"PngCorruptData",
                [](const std::string& path, const std::string& dir) {
                    std::string b = ValidPng(dir);
                    b[b.find("IDAT") + 10] ^= 0x5A;
                    WriteBytes(path, b);
                },
                "IDAT"},
        BadFile{"PngHeaderChecksum",
                [](const std::string& path, const std::string& dir) {
                    std::string b = ValidPng(dir);
                    b[8 + 8 + 13] ^= 0x01;  // first byte of the IHDR CRC
                    WriteBytes(path, b);
                },
                "CRC"},
        BadFile{"PngZeroWidth", Bytes(PngHeader(0, 10)), "width is zero"},
        BadFile{"PngHugePlane", Bytes(PngHeader(32768, 16384)), "too large"},
        BadFile{"TiffCutInHalf",
                [](const std::string& path, const std::string& dir) {
                    const std::string b = ValidTiff(dir);
                    WriteBytes(path, b.substr(0, b.size() / 2));
                },
                ""},
        BadFile{"TiffStripCut", Bytes(TiffHeader(8, 8).substr(0, 8 + 2 + 12 * 9 + 4 + 10)), ""},
        BadFile{"TiffDirectoryOutside", Bytes(std::string("II*\0\xff\x00\x00\x00", 8) + "xxxx"),
                ""},
        BadFile{"TiffZeroWidth", Bytes(TiffHeader(0, 8)), ""},
        BadFile{"TiffHugePlane", Bytes(TiffHeader(70000, 70000)), "too large"},
        // Width x height x 4 passes 2^63: a product that wrapped would pass the limit.
        BadFile{"TiffSizeProductWraps", Bytes(TiffHeader(2147380029, 1073793636)), "too large"},
        BadFile{"TiffSigned8", Tiff(RawTiff{"", 4, 4, 1, 8, SAMPLEFORMAT_INT}), "not supported"},
        BadFile{"TiffUnsigned32", Tiff(RawTiff{"", 4, 4, 1, 32, SAMPLEFORMAT_UINT}),
                "not supported"},
        BadFile{"TiffDouble", Tiff(RawTiff{"", 4, 4, 1, 64, SAMPLEFORMAT_IEEEFP}), "not supported"},
        BadFile{"TiffBilevel", Tiff(RawTiff{"", 16, 4, 1, 1, SAMPLEFORMAT_UINT}), "not supported"},
        BadFile{"TiffNineChannels", Tiff(RawTiff{"", 4, 4, 9, 8, SAMPLEFORMAT_UINT}),
                "not supported"},
        BadFile{"TiffCmyk",
                Tiff(RawTiff{"", 4, 4, 4, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
                             COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_SEPARATED}),
                "CMYK"},
        // The channel count alone would make these RGB, RGB with alpha and gray with alpha.
        BadFile{"TiffGrayWithTwoExtras", Tiff(RawTiff{"", 4, 4, 3, 8, SAMPLEFORMAT_UINT}),
                "gray TIFF with 3 samples"},
        BadFile{"TiffGrayWithThreeExtras", Tiff(RawTiff{"", 4, 4, 4, 16, SAMPLEFORMAT_UINT}),
                "gray TIFF with 4 samples"},
        BadFile{"TiffRgbOfTwoSamples",
                Tiff(RawTiff{"", 4, 4, 2, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
                             COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_RGB}),
                "RGB TIFF with 2 samples"},
        BadFile{"TiffRgbaWithoutExtraSamples",
                Tiff(RawTiff{"", 4, 4, 4, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
                             COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_RGB, 0}),
                "declares 0 extra samples, not 1"},
        BadFile{"TiffPalette",
                Tiff(RawTiff{"", 4, 4, 1, 8, SAMPLEFORMAT_UINT, PLANARCONFIG_CONTIG, 0,
                             COMPRESSION_NONE, PREDICTOR_NONE, false, PHOTOMETRIC_PALETTE}),
                "not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

// Resident memory a read of path adds at its peak, in bytes, measured in a child process
// so that nothing the test process did before counts; -1 unless the read was refused.
long PeakBytesOfRefusedRead(const std::string& path) {
    // Carries the one number from the child to the parent, since after fork they no longer share
    // memory.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        rusage before{}, after{};
        // ru_maxrss is a high-water mark that does not fall when memory is freed, so the
        // difference taken after the refusal shows the peak even if the reader has already
        // released its buffers.
        getrusage(RUSAGE_SELF, &before);
        long grown = -1;
        try {
            // When this returns normally, grown stays -1 and the caller learns that the file was
            // accepted.
            ReadImage(path);
        } catch (const ImageFileError&) {
            getrusage(RUSAGE_SELF, &after);
            // Linux reports ru_maxrss in units of 1024 bytes.
            grown = (after.ru_maxrss - before.ru_maxrss) * 1024;
        } catch (...) {
        }
        ssize_t written = write(fds[1], &grown, sizeof grown);
        // Ends the child without running exit handlers or flushing the stdio buffers copied from
        // the parent. A return or exit here could repeat test output or carry on with the test in
        // two processes.
        _exit(written == sizeof grown ? 0 : 1);
    }
    // The parent has to close its copy of the writing end: if the child dies before it writes,
    // read then sees the end of the pipe instead of waiting forever.
    close(fds[1]);
    long grown = -1;
    // A failed fork, or a pipe that delivers less than the whole number, counts as no measurement.
    if (pid < 0 || read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(fds[0]);
    // Collects the finished child so that it does not remain as a zombie.
    if (pid > 0) waitpid(pid, nullptr, 0);
    return grown;
}

// A header may claim a picture of hundreds of megabytes over a few bytes of data; refusing
// it must not first fill memory of that size.
TEST_F(ImageFiles, AHugeClaimOverLittleDataIsRefusedWithoutTakingItsMemory) {
    const std::pair<const char*, std::string> cases[] = {
        // 8-bit gray each: 144 MB of rows, 576 MB of samples.
        {"claim.png", PngHeader(12000, 12000)},
        {"claim.tif", TiffHeader(12000, 12000)},
    };
    for (const auto& c : cases) {
        WriteBytes(Path(c.first), c.second);
        const long grown = PeakBytesOfRefusedRead(Path(c.first));
        // Also fails when the measurement itself did not work, as that too gives -1.
        ASSERT_GE(grown, 0) << c.first << " was not refused";
        // 64 MB is well under the 144 MB of rows, so filling either the row buffer or the sample
        // buffer for the claimed size would exceed it.
        EXPECT_LT(grown, 64L << 20) << c.first;
    }
}

// Every size a header declares is checked before the reader asks for memory or rows: past
// the side the host runs or the plane limit, the reader refuses without calling begin.
TEST_F(ImageFiles, ASizePastTheLimitsIsRefusedFromTheHeaderAlone) {
    // Each entry has a side of more than 32767. Some are large in area and some only a few rows or
    // columns, so an area check alone would let "wide.png", at 32768 x 8, through. Both formats
    // are tried on width and on height.
    const std::pair<const char*, std::string> cases[] = {
        {"square.png", PngHeader(40000, 40000)}, {"square.tif", TiffHeader(40000, 40000)},
        {"wide.png", PngHeader(32768, 8)},       {"tall.tif", TiffHeader(8, 32768)},
        {"wide.tif", TiffHeader(32768, 16383)},  {"tall.png", PngHeader(16383, 32768)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        WriteBytes(Path(c.first), c.second);
        // Set by the two callbacks handed to ReadImageRows: begin, which receives the shape, and
        // the one that receives rows. Both must still be false after the refusal.
        bool begun = false, rows = false;
        std::string message;
        try {
            host::ReadImageRows(
                Path(c.first), [&](const host::RasterShape&) { begun = true; },
                [&](int, int, const float*) { rows = true; });
        } catch (const ImageFileError& e) {
            message = e.what();
        }
        EXPECT_FALSE(begun);
        EXPECT_FALSE(rows);
        EXPECT_NE(message.find("too large: the host runs documents up to 32767 pixels wide"),
                  std::string::npos)
            << message;
    }
    // The largest side the host runs is read.
    const RasterImage widest = Pattern(host::kMaxFileSide, 1, 1, 8);
    WriteImage(Path("widest.tif"), widest);
    ExpectSameImage(ReadImage(Path("widest.tif")), widest);
}

// ---- Writes that must fail and leave nothing ------------------------------------------------

// Two files go in place together or not at all, and no temporary or kept old file stays,
// whether the one that fails had an old file to keep or not.
TEST_F(ImageFiles, FilesCommittedTogetherAllOrNoneReplaceTheirTargets) {
    using host::StagedImageFile;
    const RasterImage img = Pattern(3, 2, 1, 8);
    for (bool b_exists : {false, true})
        for (bool second_fails : {false, true}) {
            SCOPED_TRACE(b_exists ? "b had an old file" : "b was new");
            // Both targets are put back to their starting state for each of the four combinations.
            // Removing a b.tif that does not exist is not an error.
            WriteBytes(Path("a.png"), "old a");
            fs::remove(Path("b.tif"));
            if (b_exists) WriteBytes(Path("b.tif"), "old b");
            {
                // Constructing the objects already writes both temporaries beside their targets;
                // CommitTogether then moves them into place. The enclosing block makes the
                // destructors run before the listings below, so their cleanup is part of what is
                // checked.
                StagedImageFile a(Path("a.png"), img), b(Path("b.tif"), img);
                if (second_fails) {
                    // b's temporary vanishing makes its rename fail after a's has been done.
                    for (const std::string& name : Listing())
                        if (name.rfind(".b.tif.", 0) == 0) fs::remove(Path(name));
                    // a comes first, so its target has already been replaced when b's rename
                    // fails, and the old a has to be brought back. The null entry in the list must
                    // be skipped.
                    EXPECT_THROW(StagedImageFile::CommitTogether({&a, nullptr, &b}),
                                 ImageFileError);
                } else {
                    StagedImageFile::CommitTogether({&a, nullptr, &b});
                }
            }
            if (second_fails) {
                // Comparing inside EXPECT_TRUE keeps the binary image contents out of the failure
                // message.
                EXPECT_TRUE(ReadBytes(Path("a.png")) == "old a") << "a was replaced";
                if (b_exists) {
                    EXPECT_TRUE(ReadBytes(Path("b.tif")) == "old b") << "b was replaced";
                    // The extra parentheses are needed because the preprocessor would otherwise
                    // split the macro's arguments at the comma inside the braces.
                    EXPECT_EQ(Listing(), (std::set<std::string>{"a.png", "b.tif"}));
                } else {
                    EXPECT_EQ(Listing(), std::set<std::string>{"a.png"});
                }
            } else {
                ExpectSameImage(ReadImage(Path("a.png")), img);
                ExpectSameImage(ReadImage(Path("b.tif")), img);
                EXPECT_EQ(Listing(), (std::set<std::string>{"a.png", "b.tif"}));
            }
        }
}

// The temporary beside the target must fit the folder's name limit however long the
// target's own name is.
TEST_F(ImageFiles, TheLongestNamesAreWritten) {
    for (const char* ext : {".png", ".tif"}) {
        // 255 bytes is the usual limit for one file name on Linux, so with a 4-character extension
        // the stem is 251 letters. A temporary named by adding anything to the full name would not
        // fit.
        const std::string name = std::string(255 - std::strlen(ext), 'n') + ext;
        WriteImage(Path(name), Pattern(3, 2, 3, 8));
        ExpectSameImage(ReadImage(Path(name)), Pattern(3, 2, 3, 8));
        EXPECT_EQ(Listing(), std::set<std::string>{name});
        // Clears the directory so that the next extension's listing again holds a single name.
        fs::remove(Path(name));
    }
}

TEST_F(ImageFiles, RefusedWritesCreateNothing) {
    struct Case {
        const char* file;
        RasterImage img;
        const char* reason;
    };
    // 47 samples where 4 x 4 x 3 calls for 48, so the writer has to compare the count with the
    // shape before it reads them.
    RasterImage short_samples = Pattern(4, 4, 3, 8);
    short_samples.samples.pop_back();
    // Each image has one thing wrong for its target. Some are wrong just for the format: 32 bits
    // and 5 channels are refused for PNG but taken for TIFF. "png" is a name without an extension,
    // and the last case has a valid image but no folder to put it in.
    const Case cases[] = {
        {"a.jpg", Pattern(2, 2, 3, 8), "extension"},
        {"png", Pattern(2, 2, 3, 8), "extension"},
        {"a.png", Pattern(2, 2, 3, 32), "8 or 16 bits"},
        {"a.png", Pattern(2, 2, 5, 8), "1 to 4 channels"},
        {"a.tif", Pattern(2, 2, 9, 8), "1 to 8 channels"},
        {"a.tif", Pattern(2, 2, 3, 12), "8, 16 or 32 bits"},
        {"a.tif", short_samples, "samples"},
        {"a.png", RasterImage{}, "zero width"},
        {"missing/a.png", Pattern(2, 2, 3, 8), "cannot create"},
    };
    for (const Case& c : cases) {
        try {
            WriteImage(Path(c.file), c.img);
            // Records the failure and goes on to the remaining cases.
            ADD_FAILURE() << c.file << ": no ImageFileError";
        } catch (const ImageFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.file << ": " << e.what();
        }
        // Checked after each case, so a file left behind is blamed on the write that made it.
        EXPECT_TRUE(Listing().empty()) << c.file;
    }
}

// Holds the process to a file size limit for the length of a test; a write past it fails
// with EFBIG instead of the default signal.
class FileSizeLimit {
public:
    // Lowers the soft limit alone. The hard limit stays as it was, because an unprivileged process
    // could not raise it again and the destructor would be unable to restore it.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. It is ignored before the limit takes effect, so a
        // write past the limit returns an error that the writer can report.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit is lifted before the old handler returns, so the default action is not in
        // force while the low limit still applies.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(ImageFiles, AWriteThatFailsMidwayKeepsTheOldFileAndRemovesTheTemporary) {
    // Noise does not compress, so each file needs far more than the limit allows.
    RasterImage img = Pattern(64, 64, 3, 16);
    std::mt19937 rng(12345);
    // Keeps the upper 16 bits of a 32-bit number, which gives whole values from 0 to 65535 that
    // the writer stores unchanged. The fixed seed makes the same image on each run. At 64 x 64 x 3
    // samples of 2 bytes it is 24,576 bytes, six times the limit of 4096.
    for (float& v : img.samples) v = float(rng() >> 16);
    for (const char* name : {"keep.png", "keep.tif"}) {
        WriteBytes(Path(name), "old contents");
        {
            // Lives just for the write: the block ends before the old file is read back and before
            // the next one is prepared, so the limit touches nothing else.
            FileSizeLimit limit(4096);
            EXPECT_THROW(WriteImage(Path(name), img), ImageFileError) << name;
        }
        EXPECT_TRUE(ReadBytes(Path(name)) == "old contents") << name << " was changed";
    }
    // Looked at after both formats have failed, so a temporary left by either of them shows up
    // here.
    EXPECT_EQ(Listing(), (std::set<std::string>{"keep.png", "keep.tif"}));
}

}  // namespace
