// The HELLO WORLD sample routines through the stand-in host: the stamp and its clipping, the
// masks, channel transfers at every depth, the host blur and the whole DoEffect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/host_samples.h"
#include "tests/plugin/frame/sample_host.h"

namespace {

using host::Document;
using host::Host;
using host::HostOptions;
using sample_host::Text;

// The bitmap as it was drawn, kept apart from the production table.
const char* const kRows[8] = {
    "X     X XXXXXXX X       X       XXXXXXX         X     X XXXXXXX XXXXXXX X       XXXXXX ",
    "X     X X       X       X       X     X         X  X  X X     X X     X X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X     X X       X     X",
    "XXXXXXX XXXXX   X       X       X     X         X  X  X X     X XXXXXXX X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X   X   X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X    X  X       X     X",
    "X     X X       X       X       X     X         X  X  X X     X X     X X       X     X",
    "X     X XXXXXXX XXXXXXX XXXXXXX XXXXXXX         XXXXXXX XXXXXXX X     X XXXXXXX XXXXXX ",
};

// Reads the copy above, not the production table, so a damaged table cannot agree with itself.
// Column 87 is the blank last column of the 88-wide cell.
bool Ink(int row, int column) { return column < 87 && kRows[row][column] == 'X'; }

// The sample value of white at each depth; 16-bit samples run to 32768, not 65535.
double White(int depth) { return depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0; }

using host_samples::Load;

// A guarded byte buffer: `size` usable bytes filled with `fill`, and a tail that must stay.
struct Guarded {
    // The 64 bytes past the usable size get a pattern of their own, so a write beyond the end
    // lands in memory the test owns and shows up in TailIntact.
    explicit Guarded(size_t size, uint8_t fill = 7) : size(size), bytes(size + 64, fill) {
        std::memset(bytes.data() + size, 0xA5, 64);
    }
    char* data() { return reinterpret_cast<char*>(bytes.data()); }
    bool TailIntact() const {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
    // The usable bytes without the tail, which starts at this offset in `bytes`.
    size_t size;
    std::vector<uint8_t> bytes;
};

TEST(HelloWorldTable, HoldsTheEightRowsOfTheBitmap) {
    // Counts ink over the whole table; the total of 216 is a second check that does not depend on
    // the row comparison.
    int ink = 0;
    for (int r = 0; r < 8; ++r) {
        // Each row is 87 characters and a terminator, 88 bytes in all, which is also the width of
        // the text cell in pixels.
        EXPECT_EQ(std::strlen(HelloWorld[r]), 87u);
        EXPECT_EQ(HelloWorld[r][87], '\0');
        EXPECT_STREQ(HelloWorld[r], kRows[r]) << "row " << r;
        for (int c = 0; c < 87; ++c) ink += HelloWorld[r][c] == 'X';
    }
    EXPECT_EQ(ink, 216);
}

TEST(SampleStamp, TextBufferShowsEachCellEnlarged) {
    Host h(Document::Make(4, 4, 8, 1));
    for (int s : {1, 2, 3}) {
        // At scale 1 the text takes 8 x 88 = 704 bytes. Both sides grow with the scale, so scale 3
        // needs 704 * 9 = 6336.
        Guarded one(704), buf(size_t(704 * s * s));
        sample_host::Run(h, Text(0, 0, s), [&](GPtr g) {
            ParameterHeader* p = TextSettings(g);
            // The stamp reads its scale from the settings at each call, so one run can draw both
            // sizes by changing the field in between. Each buffer has to fit the scale in force at
            // its call.
            p->textScale = 1;
            HelloWorldData(g, one.data());
            p->textScale = s;
            HelloWorldData(g, buf.data());
        });
        ASSERT_TRUE(buf.TailIntact()) << "scale " << s;
        const int w = 88 * s;
        // Each cell covers s x s pixels, so dividing by s leads back to the cell: at scale 3,
        // pixel (263, 23) shows column 87 of row 7, which is background.
        for (int y = 0; y < 8 * s; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(Load(buf.data() + y * w + x, 8), Ink(y / s, x / s) ? 0.0 : 255.0)
                    << "scale " << s << " at " << x << "," << y;
        if (s == 1) {
            EXPECT_EQ(uint8_t(one.data()[0]), 0);  // left stroke of the H
            // Row 3 is the crossbar of the H, seven ink pixels wide. The loop after it checks that
            // column 87, the terminator's place, is drawn white and not skipped.
            for (int x = 0; x < 7; ++x) EXPECT_EQ(uint8_t(one.data()[3 * 88 + x]), 0);
            for (int y = 0; y < 8; ++y) EXPECT_EQ(uint8_t(one.data()[y * 88 + 87]), 255);
        }
    }
    // No text scale, no stamp.
    Guarded none(16);
    sample_host::Run(h, Text(0, 0, 0), [&](GPtr g) { HelloWorldData(g, none.data()); });
    EXPECT_EQ(none.bytes[0], 7);
}

// The buffer covers `area` and its first byte is the area's corner; `r` is where the whole text
// would go. With r from row 5 and column 30 and the area from row 8 and column 40, the first pixel
// shows row 3 and column 10 of the text.
TEST(SampleStamp, AreaFormsScaleClipAndAddressFromTheAreaCorner) {
    struct Case {
        Rect r, area;
        int firstRow, firstColumn;  // r's row and column that lands at the area's corner
        int rows, columns;          // drawn
        float sy, sx;               // bitmap cells per pixel of r
    } cases[] = {
        {{0, 0, 8, 88}, {0, 0, 8, 88}, 0, 0, 8, 88, 1.0f, 1.0f},
        {{0, 0, 4, 44}, {0, 0, 4, 44}, 0, 0, 4, 44, 2.0f, 2.0f},
        // 16 rows, 3 of them below the area: 13 drawn, the last showing bitmap row 6.
        {{0, 0, 16, 88}, {0, 0, 13, 88}, 0, 0, 13, 88, 0.5f, 1.0f},
        // An area whose corner is not (0, 0), and an r reaching past its top and left.
        {{10, 20, 18, 108}, {10, 20, 18, 108}, 0, 0, 8, 88, 1.0f, 1.0f},
        {{-4, -44, 4, 44}, {0, 0, 8, 88}, 4, 44, 4, 44, 1.0f, 1.0f},
        {{5, 30, 13, 118}, {8, 40, 12, 60}, 3, 10, 4, 20, 1.0f, 1.0f},
    };
    for (int depth : {8, 16, 32}) {
        const int b = depth / 8;
        for (const Case& c : cases) {
            // The buffer's rows are as wide as the area, not as wide as r or the part drawn.
            const int stride = c.area.right - c.area.left, height = c.area.bottom - c.area.top;
            Guarded buf(size_t(stride * height * b), 0x11);
            Rect r = c.r, area = c.area;
            HelloWorldData(buf.data(), &r, &area, depth);
            ASSERT_TRUE(buf.TailIntact());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < stride; ++x) {
                    const char* px = buf.data() + (y * stride + x) * b;
                    const int ry = y + c.firstRow, rx = x + c.firstColumn;
                    // Pixels of the area that r does not reach keep their fill. In the case with r
                    // starting at (-4, -44), that is everything from row 4 or column 44 on.
                    if (y >= c.rows || x >= c.columns) {
                        ASSERT_EQ(uint8_t(px[0]), 0x11) << "outside r at " << x << "," << y;
                        continue;
                    }
                    // Maps a pixel of r back to a bitmap cell by truncation. With r 16 rows high,
                    // each bitmap row is shown twice: rows 12 and 13 of r both give row 6.
                    const int br = int(ry * double(c.sy)), bc = int(rx * double(c.sx));
                    ASSERT_EQ(Load(px, depth), Ink(br, bc) ? 0.0 : White(depth))
                        << "depth " << depth << " r top " << c.r.top << " at " << x << "," << y;
                }
        }
    }
}

// The bitmap cell of a pixel of r is the single-precision product of its row (column) and the
// single-precision step 8 / height (88 / width). Steps that are not powers of two show it: on a
// height of 50, row 25 is cell 3.99999991 in double but 4 in float; on a width of 56, columns
// 21 and 35 are 33 and 55 in float but 32 and 54 in double, and those cells differ in ink.
TEST(SampleStamp, AreaFormSamplesTheBitmapInSinglePrecision) {
    const struct {
        int rows, columns;
        int y, x, cellRow, cellColumn;  // one pixel where float and double disagree visibly
    } cases[] = {{50, 14, 25, 2, 4, 12}, {8, 56, 1, 21, 1, 33}, {8, 56, 3, 35, 3, 55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.columns);
        Guarded buf(size_t(c.rows * c.columns), 0x11);
        Rect r{0, 0, int16(c.rows), int16(c.columns)}, area = r;
        HelloWorldData(buf.data(), &r, &area, 8);
        ASSERT_TRUE(buf.TailIntact());
        const float sy = 8.0f / float(c.rows), sx = 88.0f / float(c.columns);
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.columns; ++x) {
                const float fy = float(y) * sy, fx = float(x) * sx;
                const int br = std::min(7, int(fy)), bc = std::min(87, int(fx));
                ASSERT_EQ(uint8_t(buf.data()[y * c.columns + x]), Ink(br, bc) ? 0 : 255)
                    << "at " << x << "," << y;
            }
        // The pixel the table names shows its cell, given outright; the cell that a double
        // product would pick has the other ink.
        const int dRow = int(double(c.y) * double(8.0f / float(c.rows)));
        const int dColumn = int(double(c.x) * double(88.0f / float(c.columns)));
        ASSERT_NE(Ink(c.cellRow, c.cellColumn), Ink(dRow, dColumn));
        EXPECT_EQ(uint8_t(buf.data()[c.y * c.columns + c.x]),
                  Ink(c.cellRow, c.cellColumn) ? 0 : 255);
    }
}

TEST(SampleMask, FillsTheTextOrTheClippedRectangleAndClearsOnRequest) {
    Host h(Document::Make(4, 4, 8, 1));
    for (int depth : {8, 16, 32}) {
        const int b = depth / 8;
        // At scale 2 the mask has 704 * 4 = 2816 samples. The mask covers the text's whole
        // rectangle, so the loop expects white in each one, background included.
        Guarded text(size_t(704 * 4 * b), 0x11);
        sample_host::Run(h, Text(0, 0, 2),
                         [&](GPtr g) { HelloWorldMaskData(g, text.data(), depth); });
        ASSERT_TRUE(text.TailIntact());
        for (int i = 0; i < 704 * 4; ++i) ASSERT_EQ(Load(text.data() + i * b, depth), White(depth));

        for (unsigned char clear : {0, 1}) {
            // The overlap is rows 6 and 7 and columns 10 to 12, which is 2 x 3 pixels in the
            // bottom right corner of the 6 x 10 buffer.
            Rect area{2, 3, 8, 13}, r{6, 10, 12, 20};  // r reaches past the area's bottom right
            Guarded buf(size_t(6 * 10 * b), 0x11);
            HelloWorldMaskData(buf.data(), &r, &area, clear, depth);
            ASSERT_TRUE(buf.TailIntact());
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 10; ++x) {
                    const char* px = buf.data() + (y * 10 + x) * b;
                    // Buffer positions are moved by the area's corner (2, 3) to compare them with
                    // r's top and left. The far sides need no test because the area ends before r
                    // does.
                    const bool inside = y + 2 >= 6 && x + 3 >= 10;
                    if (inside)
                        ASSERT_EQ(Load(px, depth), White(depth));
                    else if (clear)
                        ASSERT_EQ(Load(px, depth), 0.0) << x << "," << y;
                    else
                        ASSERT_EQ(uint8_t(px[0]), 0x11);
                }
        }
    }
}

// Whether the log from `from` on holds exactly these routines, in order.
std::vector<std::string> Routines(const Host& h, size_t from) {
    // Returns the logged routine names from that position on; comparing them with an expected
    // order is left to the caller.
    std::vector<std::string> names;
    for (size_t i = from; i < h.PortCalls().size(); ++i) names.push_back(h.PortCalls()[i].routine);
    return names;
}

TEST(SampleBlur, GoesThroughTwoScratchPortsDisposedInOrderOnEveryPath) {
    // A 6 x 20 patch with a bright bar, blurred through the host and by the formula.
    const int w = 20, hgt = 6;
    std::vector<uint8_t> patch(size_t(w * hgt));
    // Columns 8 to 11 are bright and the rest are 10, so the blur has two steep edges to soften
    // and flat ends where the replicated border shows.
    for (int i = 0; i < w * hgt; ++i) patch[size_t(i)] = (i % w) >= 8 && (i % w) < 12 ? 255 : 10;
    std::vector<double> ref(patch.begin(), patch.end());
    ref = sample_host::BlurReference(ref, w, hgt);

    Host h(Document::Make(4, 4, 8, 1));
    std::vector<uint8_t> buf = patch;
    int32 err = -1;
    size_t from = h.PortCalls().size();
    sample_host::Run(h, Text(0, 0, 1), [&](GPtr g) {
        // The corner is away from (0, 0), yet the buffer starts with the rectangle's own first
        // pixel. Only the extent, 6 x 20, says how much the buffer holds.
        Rect r{3, 4, int16(3 + hgt), int16(4 + w)};
        err = GaussianBlurEffect(g, &r, reinterpret_cast<char*>(buf.data()));
    });
    EXPECT_EQ(err, 0);
    // Rounding to a whole 8-bit level can be off by 0.5; the extra 0.01 allows for differences in
    // the sums.
    for (int i = 0; i < w * hgt; ++i)
        ASSERT_NEAR(buf[size_t(i)], ref[size_t(i)], 0.51) << "at " << i % w << "," << i / w;
    const std::vector<std::string> order = {
        "New",     "New",    "WritePixelsToBaseLevel", "ApplyOperation", "ReadPixelsFromLevel",
        "Dispose", "Dispose"};
    EXPECT_EQ(Routines(h, from), order);
    const auto& log = h.PortCalls();
    // Entries 0 and 1 are the two New calls and 5 and 6 the two Dispose calls, so equal port
    // values show which port goes first.
    EXPECT_EQ(log[from + 5].port, log[from].port) << "the input port goes first";
    EXPECT_EQ(log[from + 6].port, log[from + 1].port);
    EXPECT_EQ(h.LiveScratchPorts(), 0u);

    // A failing call ends the blur with its code; whatever ports were made are disposed.
    struct Failure {
        const char* routine;
        // Counted from 1 per routine: "New" with 2 lets the first port be made and fails the
        // second, so just one Dispose follows.
        int call;
        std::vector<std::string> order;
    } failures[] = {
        {"New", 1, {"New"}},
        {"New", 2, {"New", "New", "Dispose"}},
        {"WritePixelsToBaseLevel",
         1,
         {"New", "New", "WritePixelsToBaseLevel", "Dispose", "Dispose"}},
        {"ReadPixelsFromLevel",
         1,
         {"New", "New", "WritePixelsToBaseLevel", "ApplyOperation", "ReadPixelsFromLevel",
          "Dispose", "Dispose"}},
    };
    for (const Failure& f : failures) {
        HostOptions o;
        o.failPortRoutine = f.routine;
        o.failPortCall = f.call;
        o.failPortCode = errUnsupportedRowBits;
        Host fh(Document::Make(4, 4, 8, 1), o);
        std::vector<uint8_t> b = patch;
        sample_host::Run(fh, Text(0, 0, 1), [&](GPtr g) {
            Rect r{0, 0, int16(hgt), int16(w)};
            err = GaussianBlurEffect(g, &r, reinterpret_cast<char*>(b.data()));
        });
        // The code set for the failing call comes back unchanged, from whichever routine it arose.
        EXPECT_EQ(err, errUnsupportedRowBits) << f.routine;
        EXPECT_EQ(Routines(fh, 0), f.order) << f.routine << " call " << f.call;
        EXPECT_EQ(fh.LiveScratchPorts(), 0u);
    }

    // Unsupported: nothing is asked of the ports and the buffer stays.
    HostOptions off;
    off.blurUnsupported = true;
    Host uh(Document::Make(4, 4, 8, 1), off);
    std::vector<uint8_t> same = patch;
    // Tries both forms. The buffer, the log and the live buffer count are checked after the second
    // call, while `err` holds the result of the first.
    sample_host::Run(uh, Text(0, 0, 1), [&](GPtr g) {
        Rect r{0, 0, int16(hgt), int16(w)};
        err = GaussianBlurEffect(g, &r, reinterpret_cast<char*>(same.data()));
        Rect area{0, 0, int16(hgt), int16(w)};
        GaussianBlurEffect(g, &r, &area, reinterpret_cast<char*>(same.data()));
    });
    EXPECT_EQ(err, 0);
    EXPECT_EQ(same, patch);
    EXPECT_TRUE(uh.PortCalls().empty());
    EXPECT_EQ(uh.LiveBuffers(), 0u);
}

TEST(SampleBlur, AreaFormBlursOnlyTheClippedRectangleAtTheBuffersDepth) {
    // The area is a 12 x 30 buffer with its corner at (5, 7); r runs past its bottom and right.
    const Rect area{5, 7, 17, 37};
    const int stride = 30, rows = 12;
    const Rect r{9, 15, 25, 60};  // clipped: rows 9..16, columns 15..36 of area space
    // Offsets and size of the clipped rectangle inside the buffer: 9 - 5 = 4 rows and 15 - 7 = 8
    // columns in, then 17 - 9 = 8 rows and 37 - 15 = 22 columns.
    const int cy0 = 4, cx0 = 8, ch = 8, cw = 22;
    for (int depth : {8, 16, 32}) {
        const int b = depth / 8;
        Guarded buf(size_t(stride * rows * b));
        std::vector<double> clipped(size_t(ch * cw));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < stride; ++x) {
                // Bright diagonals five pixels apart run through the whole buffer, so the clipped
                // rectangle has bright neighbours on each side that must not bleed into it.
                const bool bright = (x + y) % 5 == 0;
                char* px = buf.data() + (y * stride + x) * b;
                const double v = bright ? White(depth) : 0.0;
                if (depth == 8) *px = char(uint8_t(v));
                if (depth == 16) {
                    uint16_t u = uint16_t(v);
                    std::memcpy(px, &u, 2);
                }
                if (depth == 32) {
                    float f = float(v);
                    std::memcpy(px, &f, 4);
                }
                if (y >= cy0 && y < cy0 + ch && x >= cx0 && x < cx0 + cw)
                    clipped[size_t((y - cy0) * cw + x - cx0)] = v;
            }
        const std::vector<uint8_t> before = buf.bytes;
        // The reference sees the clipped samples alone and so repeats their own edge. A blur that
        // took in pixels from outside the rectangle would differ along its border.
        const std::vector<double> ref = sample_host::BlurReference(clipped, cw, ch);
        Host h(Document::Make(4, 4, 8, 1));
        sample_host::Run(h, Text(0, 0, 1), [&](GPtr g) {
            Rect rr = r, aa = area;
            GaussianBlurEffect(g, &rr, &aa, buf.data(), depth);
        });
        ASSERT_TRUE(buf.TailIntact());
        // Integer depths round once; float keeps single-precision sums.
        const double tol = depth == 32 ? 1e-5 : 0.51;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < stride; ++x) {
                // The byte offset of the pixel. Outside the rectangle all bytes of the sample are
                // compared, so a change too small for a tolerance is still found.
                const size_t at = size_t((y * stride + x) * b);
                if (y >= cy0 && y < cy0 + ch && x >= cx0 && x < cx0 + cw)
                    ASSERT_NEAR(Load(buf.data() + at, depth), ref[size_t((y - cy0) * cw + x - cx0)],
                                tol)
                        << "depth " << depth << " at " << x << "," << y;
                else
                    ASSERT_EQ(std::memcmp(&buf.bytes[at], &before[at], size_t(b)), 0)
                        << "outside the clipped rectangle at " << x << "," << y;
            }
        // Neither the scratch ports nor a buffer taken for the clipped part may outlive the call.
        EXPECT_EQ(h.LiveScratchPorts(), 0u);
        EXPECT_EQ(h.LiveBuffers(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// DoEffect on a document: 100 x 20, every sample `base`, the text at (5, 3) with scale 1.

constexpr int kW = 100, kH = 20;
// At scale 1 the text then covers rows 5 to 12 and columns 3 to 90, wholly inside the document
// with a margin on each side.
constexpr int16 kTop = 5, kLeft = 3;

Document Plain(int depth, int colorPlanes, bool transparency, int extra) {
    Document d = Document::Make(kW, kH, depth, colorPlanes, transparency, extra);
    for (auto& p : d.planes) p.Fill(float(White(depth) / 4));
    return d;
}

bool InText(int x, int y) { return y >= kTop && y < kTop + 8 && x >= kLeft && x < kLeft + 88; }

// Plane p of `after` holds the stamp inside the text rectangle and `before` elsewhere.
void ExpectStamped(const Document& before, const Document& after, int p) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (!InText(x, y)) {
                ASSERT_EQ(after.At(p, x, y), before.At(p, x, y)) << "plane " << p;
                continue;
            }
            // Inside the rectangle the old samples have no influence: ink becomes 0 and the rest
            // full white.
            const double want = Ink(y - kTop, x - kLeft) ? 0.0 : White(after.depth);
            ASSERT_EQ(after.At(p, x, y), want) << "plane " << p << " at " << x << "," << y;
        }
}

// For the transparency the whole text rectangle turns white, with no trace of the letters, since
// the background of the text has to be opaque as well.
void ExpectOpaqueText(const Document& before, const Document& after, int p) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            ASSERT_EQ(after.At(p, x, y), InText(x, y) ? White(after.depth) : before.At(p, x, y))
                << "plane " << p << " at " << x << "," << y;
}

void ExpectUnchanged(const Document& before, const Document& after, int p) {
    EXPECT_EQ(after.planes[size_t(p)], before.planes[size_t(p)]) << "plane " << p;
}

using Progress = std::vector<std::pair<int32, int32>>;

TEST(DoEffect, StampsEveryChannelAndMakesTheTextOpaqueAtEachDepth) {
    for (int depth : {8, 16, 32}) {
        Host h(Plain(depth, 3, true, 1));
        // A copy taken before the run, because the run commits its writes to the host's document.
        const Document before = h.document();
        const auto o = sample_host::Run(h, Text(kTop, kLeft, 1), [](GPtr g) { DoEffect(g); });
        EXPECT_EQ(o.result, 0);
        ASSERT_TRUE(o.run.Succeeded());
        for (int p = 0; p < 3; ++p) ExpectStamped(before, h.document(), p);
        ExpectOpaqueText(before, h.document(), 3);
        ExpectUnchanged(before, h.document(), 4);  // the alpha channel is not a target
        // The total is the three target channels plus one step for the transparency. A report of 0
        // comes first, which makes five entries.
        EXPECT_EQ(o.run.progress, (Progress{{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        EXPECT_EQ(h.LiveBuffers(), 0u);
    }
}

TEST(DoEffect, BlurSoftensTheStampInsideTheTextRectangleAtEachDepth) {
    for (int depth : {8, 16, 32}) {
        Host h(Plain(depth, 1, false, 0));
        const Document before = h.document();
        const auto o = sample_host::Run(h, Text(kTop, kLeft, 1, 1), [](GPtr g) { DoEffect(g); });
        ASSERT_EQ(o.result, 0);
        // The sharp stamp in full precision, 8 x 88 samples, as it stands before the blur.
        std::vector<double> stamp(704);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 88; ++x) stamp[size_t(y * 88 + x)] = Ink(y, x) ? 0.0 : White(depth);
        // Blurred on its own, so the stamp's edge is repeated outward. The grey of the surrounding
        // document must not mix into the text, and the text must not spill out of its rectangle.
        const std::vector<double> ref = sample_host::BlurReference(stamp, 88, 8);
        // Integer depths are rounded once by the host; float keeps single-precision sums.
        const double tol = depth == 32 ? 1e-5 : 0.51;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (InText(x, y))
                    ASSERT_NEAR(h.document().At(0, x, y), ref[size_t((y - kTop) * 88 + x - kLeft)],
                                tol)
                        << "depth " << depth << " at " << x << "," << y;
                else
                    ASSERT_EQ(h.document().At(0, x, y), before.At(0, x, y));
            }
        EXPECT_EQ(h.LiveScratchPorts(), 0u);
    }
}

TEST(DoEffect, LeavesChannelsItCannotMoveAndTextItCannotBuffer) {
    // A channel whose depth the routines do not move is skipped, without an error.
    Host h(Plain(8, 3, false, 0));
    const Document before = h.document();
    auto out = sample_host::Run(h, Text(kTop, kLeft, 1), [](GPtr g) {
        // Changes the second entry of the target list, which is plane 1. The planes before and
        // after it must still be stamped, so the loop goes on past a channel it skips.
        g->documentInfo->targetCompositeChannels->next->depth = 1;
        DoEffect(g);
    });
    EXPECT_EQ(out.result, 0);
    ExpectStamped(before, h.document(), 0);
    ExpectUnchanged(before, h.document(), 1);
    ExpectStamped(before, h.document(), 2);
    // A text buffer past 32 bits of size cannot be had: nothing happens.
    Host big(Plain(8, 3, false, 0));
    // 704 * 3000 * 3000 is 6336000000 bytes, more than the 4294967295 that fit in 32 bits. The
    // effect ends with result 0, before any progress report or port call.
    out = sample_host::Run(big, Text(kTop, kLeft, 3000), [](GPtr g) { DoEffect(g); });
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.run.progress.empty());
    EXPECT_TRUE(big.PortCalls().empty());
}

TEST(DoEffect, ChannelListVariants) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table capture nothing and work only on
        // the options handed to them.
        void (*set)(HostOptions&);
        Document doc;
        std::vector<int> stamped;  // every other plane stays as it was
        // The total is the number of channels plus one even when there is no transparency step:
        // two alpha channels count to 3, and no channels at all still give 0 of 1 and 1 of 1.
        Progress progress;
    } cases[] = {
        // Without targets the alpha channels are worked on and there is no transparency step.
        {"alpha channels",
         [](HostOptions& o) { o.targetChannels = false; },
         Plain(8, 3, true, 2),
         {4, 5},
         {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
        {"neither list",
         [](HostOptions& o) { o.targetChannels = false; },
         Plain(8, 3, false, 0),
         {},
         {{0, 1}, {1, 1}}},
        // Stamped in the buffer, but there is nowhere to write it, and that is no error.
        {"no write ports",
         [](HostOptions& o) { o.writePorts = false; },
         Plain(8, 3, true, 0),
         {},
         {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {"no text buffer",
         [](HostOptions& o) { o.bufferNewFails = true; },
         Plain(8, 3, true, 0),
         {},
         {}},
    };
    for (const Case& c : cases) {
        HostOptions o;
        c.set(o);
        Host h(c.doc, o);
        const auto out = sample_host::Run(h, Text(kTop, kLeft, 1), [](GPtr g) { DoEffect(g); });
        EXPECT_EQ(out.result, 0) << c.name;
        for (int p = 0; p < c.doc.PlaneCount(); ++p) {
            SCOPED_TRACE(c.name);
            // Planes 0 to 2 are the colours, 3 the transparency where there is one, and the alpha
            // channels follow. That makes the two alpha channels of the first case planes 4 and 5.
            if (std::count(c.stamped.begin(), c.stamped.end(), p))
                ExpectStamped(c.doc, h.document(), p);
            else
                ExpectUnchanged(c.doc, h.document(), p);
        }
        EXPECT_EQ(out.run.progress, c.progress) << c.name;
        // Without a text buffer the effect ends before its first report, so an empty progress list
        // also means that no port was used.
        if (c.progress.empty()) {
            EXPECT_TRUE(h.PortCalls().empty());
        }
        EXPECT_EQ(h.LiveBuffers(), 0u);
    }
}

TEST(DoEffect, AFailingReadStopsBeforeTheNextChannelAndSkipsTheTransparency) {
    HostOptions o;
    o.failPortRoutine = "ReadPixelsFromLevel";
    // The second read belongs to the second channel; the first channel has been read, stamped and
    // written by then.
    o.failPortCall = 2;
    Host h(Plain(8, 3, true, 0), o);
    const Document before = h.document();
    const auto out = sample_host::Run(h, Text(kTop, kLeft, 1), [](GPtr g) { DoEffect(g); });
    // The effect reports its own code for a failed read, whatever code the host gave.
    EXPECT_EQ(out.result, errPlugInHostInsufficient);
    ExpectStamped(before, h.document(), 0);
    // The stamp overwrites each pixel of the text rectangle, so the plane comes out right although
    // its old samples were not read.
    ExpectStamped(before, h.document(), 1);  // still stamped and written
    ExpectUnchanged(before, h.document(), 2);
    ExpectUnchanged(before, h.document(), 3);
    // The count still reaches 3 of 4 although the third channel is untouched. The missing 4 of 4
    // goes with the skipped transparency step.
    EXPECT_EQ(out.run.progress, (Progress{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
    EXPECT_EQ(h.LiveBuffers(), 0u);
}

TEST(DoEffect, TextPartlyOutsideTheDocumentIsClippedByTheHost) {
    Host h(Plain(16, 1, false, 0));
    const Document before = h.document();
    // Columns from 60 on and rows from 16 on: most of the text lies outside.
    const auto out = sample_host::Run(h, Text(16, 60, 1), [](GPtr g) { DoEffect(g); });
    EXPECT_EQ(out.result, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The text spans rows 16 to 23 and columns 60 to 147, but the document ends at row 19
            // and column 99. Only the first 4 rows and 40 columns of the bitmap show, so no far
            // edge needs testing.
            const bool in = y >= 16 && x >= 60;
            const double want = !in ? before.At(0, x, y) : Ink(y - 16, x - 60) ? 0.0 : 32768.0;
            ASSERT_EQ(h.document().At(0, x, y), want) << x << "," << y;
        }
}

TEST(SampleCounting, ChannelsAndLayers) {
    Document d = Plain(8, 3, true, 2);
    d.layers.push_back(host::Layer{"Back", std::vector<host::Plane>(3, d.planes[0]), {}});
    struct Case {
        bool targets, layers;
        int channels, layerCount;
    } cases[] = {{true, true, 3, 2}, {false, true, 2, 2}, {true, false, 3, 0}};
    for (const Case& c : cases) {
        HostOptions o;
        o.targetChannels = c.targets;
        o.layers = c.layers;
        Host h(d, o);
        int32 channels = -1, layers = -1;
        sample_host::Run(h, Text(0, 0, 1), [&](GPtr g) {
            channels = NumberOfChannels(g);
            layers = NumberOfLayers(g);
        });
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(layers, c.layerCount);
    }
    HostOptions none;
    none.documentInfo = false;
    Host h(Plain(8, 1, false, 0), none);
    int32 channels = -1, layers = -1;
    sample_host::Run(h, Text(0, 0, 1), [&](GPtr g) {
        channels = NumberOfChannels(g);
        layers = NumberOfLayers(g);
    });
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(layers, 0);
}

}  // namespace
