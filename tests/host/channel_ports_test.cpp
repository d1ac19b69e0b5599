// The host's ChannelPorts suite in process: reads and writes with depth conversion, scaled
// reads, scratch ports, the Gaussian blur operation and the document description.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "host/host.h"

// Runs small callbacks inside a simulated filter run and checks what the host's channel port
// routines answer. A test builds a Document, wraps it in a Host and calls RunAtStart, which parks
// the callback in gStart; Host::Run then calls Thunk, which acquires the suite and passes it on at
// Start. Ports and descriptors are used inside the callback, while the document is examined after
// the run. Expected values come from the formulas in Converted, Pattern and Taps, not from the
// host. The callback and the record travel through globals, so two runs must not overlap.
FilterRecordPtr gFilterRecord = nullptr;
SPBasicSuite* sSPBasic = nullptr;

namespace {

using host::Document;
using host::Host;
using host::HostOptions;

// Thunk has the plain function signature of a plug-in entry point and cannot carry a closure, so
// the body reaches it through this global.
std::function<void(FilterRecord*, const PSChannelPortsSuite1*, int16*)> gStart;

// Answers noErr unless the body says otherwise: the result pointer is passed on, and a nonzero
// code written there makes the run fail, as the failing half of the write test does.
void Thunk(int16 selector, void* block, intptr_t*, int16* result) {
    *result = noErr;
    // The block is not a FilterRecord at every selector (About passes a different record), so the
    // cast has to wait until the selector is known to be Start.
    if (selector != filterSelectorStart) return;
    gFilterRecord = static_cast<FilterRecord*>(block);
    const PSChannelPortsSuite1* ports = nullptr;
    gFilterRecord->sSPBasic->AcquireSuite(kPSChannelPortsSuite, 3,
                                          reinterpret_cast<const void**>(&ports));
    // A fatal ASSERT inside the body returns from the body alone. Control comes back here, result
    // keeps its value and the run goes on, so the checks that follow RunAtStart in a test still
    // execute.
    gStart(gFilterRecord, ports, result);
}

// Runs body at Start with the ports suite; returns whether the run committed.
bool RunAtStart(Host& h,
                std::function<void(FilterRecord*, const PSChannelPortsSuite1*, int16*)> body) {
    // Bodies capture locals of the test by reference. That holds because Run calls them before
    // this function returns.
    gStart = std::move(body);
    bool ok = h.Run(Thunk).Succeeded();
    // Drops the closure, so that no reference to the test's locals outlives the call.
    gStart = nullptr;
    return ok;
}

// The sample value that means 1.0 at a depth. At 16 bits it is 32768, not 65535; anything other
// than 8 or 16 counts as float.
double Scale(int depth) { return depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0; }

// A sample moved between depth scales, from the formula: unit value, then round and clamp.
double Converted(double v, int from, int to) {
    double u = v / Scale(from);
    // Float results leave before the clamp, so values outside 0..1 would survive.
    if (to == 32) return u;
    // From 8 to 16 bits, 128 becomes 128 / 255 * 32768 = 16448.25 and rounds to 16448. A float of
    // 1.2 going to 8 bits becomes 306 and is held to 255.
    return std::nearbyint(std::min(Scale(to), std::max(0.0, u * Scale(to))));
}

// Takes a byte offset, not a sample index, and copies with memcpy because the offset need not suit
// the type: in the 32-bit case of the stride test, rows are 42 bytes apart.
double Load(const std::vector<uint8_t>& buf, size_t byte, int depth) {
    if (depth == 8) return buf[byte];
    if (depth == 16) {
        uint16_t v;
        std::memcpy(&v, &buf[byte], 2);
        return v;
    }
    float f;
    std::memcpy(&f, &buf[byte], 4);
    return f;
}

// Gives each pixel of a 6 x 5 channel its own value, so a shifted or transposed read shows up as a
// wrong number. The modulus 32769 keeps 16-bit values within 0..32768.
float Pattern(int depth, int x, int y) {
    if (depth == 8) return float((x * 23 + y * 7) % 256);
    if (depth == 16) return float((x * 2311 + y * 977) % 32769);
    return x * 0.05f + y * 0.01f;
}

// Covers all nine pairs of document and buffer depth. The layout is awkward on purpose: two slots
// per pixel, the second one addressed, and 16 spare bits after each row, so a read that ignores a
// stride or the bit offset gives a wrong value or overwrites a marker.
TEST(ChannelPorts, ReadsConvertDepthsAndHonourStridesAndClipping) {
    for (int docDepth : {8, 16, 32})
        for (int depth : {8, 16, 32}) {
            Host h(Document::Make(6, 5, docDepth, 1, false, 0,
                                  [&](int, int x, int y) { return Pattern(docDepth, x, y); }));
            RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1* ports, int16*) {
                ReadChannelDesc* c = rec->documentInfo->targetCompositeChannels;
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->depth, docDepth);
                // Asked for rows 3..6 and columns 4..8 of a 6 x 5 channel: only 3..5 x 4..6 exist.
                const VRect want{3, 4, 7, 9};
                // At depth 8 a pixel step is 16 bits and a row step 5 * 16 + 16 = 96 bits, or 12
                // bytes.
                const int32 colBits = 2 * depth, rowBits = 5 * colBits + 16;
                // Sized for all four rows asked for, though two of them lie outside the channel,
                // because the loop below also inspects the bytes that must stay 0xAB. At depth 8
                // this is 12 * 4 + 8 = 56 bytes.
                std::vector<uint8_t> buf(size_t(rowBits / 8) * 4 + 8, 0xAB);
                PixelMemoryDesc d{buf.data(), rowBits, colBits, depth,
                                  depth};  // second slot of each pixel
                // The call narrows the rectangle it is given to the part it read, so it gets a
                // copy.
                VRect bounds = want;
                ASSERT_EQ(ports->ReadPixelsFromLevel(c->port, 0, &bounds, &d), 0);
                EXPECT_EQ(bounds.bottom, 5);
                EXPECT_EQ(bounds.right, 6);
                for (int y = 3; y < 7; ++y)
                    for (int x = 4; x < 9; ++x) {
                        // Bit address turned into bytes. At depth 8, pixel (5, 4) is one row and
                        // one column in: (96 + 16 + 8) / 8 = 15.
                        size_t at = (size_t(y - 3) * rowBits + size_t(x - 4) * colBits + depth) / 8;
                        if (y < 5 && x < 6) {
                            double expect = Converted(Pattern(docDepth, x, y), docDepth, depth);
                            double got = Load(buf, at, depth);
                            // Float results pass through one single-precision division.
                            EXPECT_NEAR(got, expect, depth == 32 ? 1e-6 : 0.0)
                                << docDepth << "->" << depth << " at " << x << "," << y;
                        } else {
                            EXPECT_EQ(buf[at], 0xAB)
                                << "outside the channel nothing is written: " << x << "," << y;
                        }
                        EXPECT_EQ(buf[(size_t(y - 3) * rowBits + size_t(x - 4) * colBits) / 8],
                                  0xAB)
                            << "first slot untouched";
                    }
            });
        }
}

// INT32_MAX - INT32_MIN does not fit in 32 bits, so widths, offsets and scale factors taken from
// these rectangles need wider arithmetic. Plain reads and writes must refuse them without touching
// the buffer; a scaled read must still average correctly.
TEST(ChannelPorts, RectanglesSpanningThe32BitRangeAreRefusedOrScaledWithoutOverflow) {
    Host h(
        Document::Make(6, 5, 8, 1, false, 0, [](int, int x, int y) { return Pattern(8, x, y); }));
    RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1* ports, int16*) {
        ReadChannelDesc* c = rec->documentInfo->targetCompositeChannels;
        uint8_t buf[16];
        std::memset(buf, 0xAB, sizeof buf);
        // A buffer laid out from row or column -2^31 has no address for the port's pixels.
        PixelMemoryDesc d{buf, 4 * 8, 8, 0, 8};
        VRect far{INT32_MIN, 0, 2, 2};
        EXPECT_EQ(ports->ReadPixelsFromLevel(c->port, 0, &far, &d), paramErr);
        far = VRect{0, INT32_MIN, 2, INT32_MAX};
        EXPECT_EQ(ports->WritePixelsToBaseLevel(c->writePort, &far, &d), paramErr);
        for (uint8_t b : buf) ASSERT_EQ(b, 0xAB);
        // Rows -2^31 .. 2^31 - 1 shown on two rows: row 0 shows rows up to -1, which the port
        // lacks; row 1 shows rows from -1 on, of which 0..4 exist.
        const PSScaling sc{VRect{INT32_MIN, 0, INT32_MAX, 6}, VRect{0, 0, 2, 2}};
        VRect want{0, 0, 2, 2};
        PixelMemoryDesc sd{buf, 2 * 8, 8, 0, 8};
        ASSERT_EQ(ports->ReadScaledPixels(c->port, &want, &sc, &sd), 0);
        // The rectangle comes back without row 0, which has no source pixels.
        EXPECT_EQ(want.top, 1);
        EXPECT_EQ(want.bottom, 2);
        EXPECT_EQ(buf[0], 0xAB) << "row 0 is not read";
        for (int col = 0; col < 2; ++col) {
            double sum = 0;
            for (int y = 0; y < 5; ++y)
                for (int x = 3 * col; x < 3 * col + 3; ++x) sum += Pattern(8, x, y);
            // Two destination columns share six source columns, three each, and row 1 has source
            // rows 0..4, hence 15 samples. Column 0 gives 555 / 15 = 37 and column 1 gives 1590 /
            // 15 = 106. Row 1 starts at byte 2 of the buffer.
            EXPECT_EQ(buf[2 + col], std::nearbyint(sum / 15)) << col;
        }
        // Starts at a value that is not a valid level, so the 0 expected below has to be written
        // by the call.
        int32 level = -1;
        VRect source{};
        // Restored because the scaled read cut it down to row 1.
        want = VRect{0, 0, 2, 2};
        ASSERT_EQ(ports->FindSourceForScaledRead(c->port, &want, &sc, 8, &level, &source), 0);
        EXPECT_EQ(level, 0);
        // The source rectangle is clipped to the port, although the scaling names rows from -2^31
        // on.
        EXPECT_EQ(source.top, 0);
        EXPECT_EQ(source.bottom, 5);
        EXPECT_EQ(source.right, 6);
    });
}

TEST(ChannelPorts, RefusesPixelDescriptionsThatCannotBeAddressed) {
    struct Case {
        PixelMemoryDesc d;
        int32 code;
    };
    float dummy[16];
    // One flaw per entry, in order: a depth of 12; pixels 16 bits apart holding 32-bit samples; a
    // pixel step that is not whole bytes; a negative row step; an offset inside a byte; no buffer.
    // Reads and writes must answer with the same code.
    const Case cases[] = {
        {{dummy, 4 * 32, 32, 0, 12}, errUnsupportedDepth},
        {{dummy, 4 * 32, 16, 0, 32}, errUnsupportedColBits},
        {{dummy, 4 * 32, 33, 0, 32}, errUnsupportedColBits},
        {{dummy, -128, 32, 0, 32}, errUnsupportedRowBits},
        {{dummy, 4 * 32, 32, 3, 32}, errUnsupportedBitOffset},
        {{nullptr, 128, 32, 0, 32}, paramErr},
    };
    Host h(Document::Make(4, 4, 8, 1));
    RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1* ports, int16*) {
        ReadChannelDesc* c = rec->documentInfo->targetCompositeChannels;
        for (const Case& k : cases) {
            VRect r{0, 0, 4, 4};
            EXPECT_EQ(ports->ReadPixelsFromLevel(c->port, 0, &r, &k.d), k.code);
            // Rebuilt before the second call, since the port routines may change the rectangle
            // they are given.
            r = VRect{0, 0, 4, 4};
            EXPECT_EQ(ports->WritePixelsToBaseLevel(c->writePort, &r, &k.d), k.code);
        }
        VRect r{0, 0, 4, 4};
        PixelMemoryDesc ok{dummy, 4 * 32, 32, 0, 32};
        EXPECT_EQ(ports->ReadPixelsFromLevel(c->port, 1, &r, &ok), paramErr)
            << "only level 0 exists";
        // The address of a local array is no port the host gave out, and it must be answered with
        // a code of its own.
        EXPECT_EQ(ports->ReadPixelsFromLevel(reinterpret_cast<PIChannelPort>(dummy), 0, &r, &ok),
                  errUnknownPort);
    });
}

TEST(ChannelPorts, WritesReachTheDocumentOnlyThroughWritePortsAndSuccessfulRuns) {
    for (bool fail : {false, true}) {
        Host h(Document::Make(4, 3, 16, 3, true, 1));
        bool ran =
            RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1* ports, int16* result) {
                ReadChannelDesc* alpha = rec->documentInfo->alphaChannels;
                ASSERT_NE(alpha, nullptr);
                ASSERT_NE(alpha->writePort, nullptr);
                uint8_t v[4] = {255, 255, 255, 255};
                PixelMemoryDesc d{v, 2 * 8, 8, 0, 8};
                VRect r{2, 3, 4, 5};  // clipped to the single pixel (3, 2)
                // Starts true, so the false below has to come from the call.
                Boolean can = true;
                EXPECT_EQ(ports->CanWrite(alpha->port, &can), 0);
                EXPECT_FALSE(can);
                EXPECT_EQ(ports->WritePixelsToBaseLevel(alpha->port, &r, &d), paramErr);
                ASSERT_EQ(ports->WritePixelsToBaseLevel(alpha->writePort, &r, &d), 0);
                EXPECT_EQ(r.top, 2);
                EXPECT_EQ(r.left, 3);
                EXPECT_EQ(r.bottom, 3);
                EXPECT_EQ(r.right, 4);
                // The read port sees the staged write at once.
                uint16_t back = 0;
                PixelMemoryDesc bd{&back, 16, 16, 0, 16};
                VRect one{2, 3, 3, 4};
                ASSERT_EQ(ports->ReadPixelsFromLevel(alpha->port, 0, &one, &bd), 0);
                // The 8-bit 255 went through unit value 1.0 into the 16-bit channel, hence 32768.
                EXPECT_EQ(back, 32768);
                // The host's 16-bit scale ends at 32768: a larger sample of the same depth is held
                // to it.
                uint16_t big = 65535;
                PixelMemoryDesc wd{&big, 16, 16, 0, 16};
                VRect first{0, 0, 1, 1};
                ASSERT_EQ(ports->WritePixelsToBaseLevel(alpha->writePort, &first, &wd), 0);
                // Fails the run after its writes were accepted, which is what separates staged
                // pixels from committed ones.
                if (fail) *result = -1;
            });
        EXPECT_EQ(ran, !fail);
        // Plane 4 is the alpha channel: three colour planes and the transparency come first. A
        // failed run must leave the zeros it started with.
        EXPECT_EQ(h.document().At(4, 3, 2), fail ? 0.0f : 32768.0f);
        EXPECT_EQ(h.document().At(4, 0, 0), fail ? 0.0f : 32768.0f);
    }
}

// A 6 x 4 channel shown on 3 x 2 pixels gives each destination pixel a 2 x 2 block. The first one
// averages 0, 1, 10 and 11 to 5.5.
TEST(ChannelPorts, ScaledReadsAverageTheSourcePixelsEachDestinationPixelCovers) {
    Host h(
        Document::Make(6, 4, 32, 1, false, 0, [](int, int x, int y) { return float(x + 10 * y); }));
    RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1* ports, int16*) {
        ReadChannelDesc* c = rec->documentInfo->targetCompositeChannels;
        float out[6] = {};
        PSScaling s{c->bounds, VRect{0, 0, 2, 3}};
        VRect want{0, 0, 2, 3};
        PixelMemoryDesc d{out, 3 * 32, 32, 0, 32};
        ASSERT_EQ(ports->ReadScaledPixels(c->port, &want, &s, &d), 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                double sum = 0;
                for (int yy = 2 * y; yy < 2 * y + 2; ++yy)
                    for (int xx = 2 * x; xx < 2 * x + 2; ++xx) sum += xx + 10 * yy;
                EXPECT_FLOAT_EQ(out[y * 3 + x], float(sum / 4)) << x << "," << y;
            }
        // Equal rectangles read unscaled.
        PSScaling same{c->bounds, c->bounds};
        float row[6];
        VRect line{1, 0, 2, 6};
        PixelMemoryDesc ld{row, 6 * 32, 32, 0, 32};
        ASSERT_EQ(ports->ReadScaledPixels(c->port, &line, &same, &ld), 0);
        // Last pixel of row 1: 5 + 10 * 1.
        EXPECT_EQ(row[5], 15.0f);
        // A source without width or height yields no scale factor, so it has to be refused.
        PSScaling empty{VRect{0, 0, 0, 0}, VRect{0, 0, 2, 3}};
        EXPECT_EQ(ports->ReadScaledPixels(c->port, &want, &empty, &d), paramErr);
    });
}

// Normalised Gaussian taps of sigma over radius ceil(3 sigma), from the formula.
std::vector<double> Taps(double sigma) {
    // Sigma 1 gives a radius of 3 and seven taps; sigma 1.5 gives ceil(4.5) = 5 and eleven.
    int r = int(std::ceil(3 * sigma));
    std::vector<double> w(size_t(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += w[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    // Taps that sum to 1 leave a flat area unchanged.
    for (double& v : w) v /= sum;
    return w;
}

// Blurs a single pixel of 1.0, so the output is the kernel itself. A separable blur must equal the
// product of a horizontal and a vertical response at each pixel; impulses in the corner bring the
// border rule into play.
TEST(ChannelPorts, HostBlurIsASeparableGaussianWithTheRequestedBorder) {
    struct Case {
        // 16.16 fixed point: 65536 is a sigma of 1.0 and 98304 is 1.5.
        Fixed radius;
        // A negative value repeats the edge pixels; 0 makes everything beyond the border black.
        // 256 is refused further down.
        int32 padding;
        int cx, cy;  // impulse position in a 13 x 13 port
    } cases[] = {
        {65536, -1, 6, 6}, {98304, -1, 6, 6}, {65536, 0, 0, 0}, {65536, -1, 0, 0}, {0, -1, 3, 4}};
    Host h(Document::Make(1, 1, 8, 1));
    RunAtStart(h, [&](FilterRecord*, const PSChannelPortsSuite1* ports, int16*) {
        Boolean supported = false;
        ASSERT_EQ(ports->SupportsOperation(kPSGaussianBlurFilter, &supported), 0);
        ASSERT_TRUE(supported);
        for (const Case& c : cases) {
            const int n = 13;
            VRect br{0, 0, n, n};
            PIChannelPort in = nullptr, out = nullptr;
            ASSERT_EQ(ports->New(&in, &br, 32, true), 0);
            ASSERT_EQ(ports->New(&out, &br, 32, true), 0);
            std::vector<float> px(n * n, 0.0f);
            px[size_t(c.cy * n + c.cx)] = 1.0f;
            PixelMemoryDesc d{px.data(), n * 32, 32, 0, 32};
            VRect r = br;
            ASSERT_EQ(ports->WritePixelsToBaseLevel(in, &r, &d), 0);
            PSGaussianBlurParameters p{c.radius, c.padding};
            r = br;
            ASSERT_EQ(ports->ApplyOperation(kPSGaussianBlurFilter, in, out, nullptr, &p, &r), 0);
            r = br;
            // The result overwrites the impulse in px, through the same description.
            ASSERT_EQ(ports->ReadPixelsFromLevel(out, 0, &r, &d), 0);
            double sigma = c.radius / 65536.0;
            // Radius 0 means a single tap of 1.0, so the impulse must come out unchanged.
            std::vector<double> w = sigma > 0 ? Taps(sigma) : std::vector<double>{1.0};
            int k = int(w.size() / 2);
            // One axis of the response; edge replication folds the taps that fall outside onto the
            // edge.
            auto axis = [&](int at, int centre) {
                double s = 0;
                for (int i = -k; i <= k; ++i) {
                    int src = at + i;
                    // With sigma 1 and the impulse at 0, position 0 collects the four taps from -3
                    // to 0 when edges repeat, about 0.70. Without this step it gets the middle tap
                    // alone, about 0.40.
                    if (c.padding < 0) src = std::min(n - 1, std::max(0, src));
                    if (src == centre) s += w[size_t(i + k)];
                }
                return s;
            };
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    double expect = axis(x, c.cx) * axis(y, c.cy);
                    // Single-precision taps and sums: a few ulps of the peak.
                    EXPECT_NEAR(px[size_t(y * n + x)], expect, 2e-6)
                        << "radius " << c.radius << " padding " << c.padding << " at " << x << ","
                        << y;
                }
            EXPECT_EQ(ports->Dispose(&in), 0);
            EXPECT_EQ(ports->Dispose(&out), 0);
            // Dispose also clears the caller's pointer.
            EXPECT_EQ(in, nullptr);
        }
        PIChannelPort a = nullptr;
        VRect br{0, 0, 4, 4};
        ASSERT_EQ(ports->New(&a, &br, 8, true), 0);
        // tooWide is a radius of 251.0 with valid padding; badPad has a valid radius, so its
        // padding alone is at fault.
        PSGaussianBlurParameters tooWide{251 << 16, -1}, badPad{65536, 256};
        EXPECT_EQ(ports->ApplyOperation(kPSGaussianBlurFilter, a, a, nullptr, &tooWide, &br),
                  paramErr);
        EXPECT_EQ(ports->ApplyOperation(kPSGaussianBlurFilter, a, a, nullptr, &badPad, &br),
                  paramErr);
        EXPECT_EQ(ports->ApplyOperation(kPSGaussianBlurFilter, a, a, nullptr, nullptr, &br),
                  paramErr);
        EXPECT_EQ(ports->ApplyOperation("No Such Operation", a, a, nullptr, &badPad, &br),
                  errPlugInHostInsufficient);
        ports->Dispose(&a);
    });
    // The body disposes of each port it creates, so none may remain after the run.
    EXPECT_EQ(h.LiveScratchPorts(), 0u);
}

// An eight-pixel strip with a step at index 4 and a mask that begins at index 5, so the pixels on
// both sides of the step are unselected.
TEST(ChannelPorts, BlurLeavesPixelsOutsideTheSelectionPortAlone) {
    Host h(Document::Make(1, 1, 8, 1));
    RunAtStart(h, [&](FilterRecord*, const PSChannelPortsSuite1* ports, int16*) {
        VRect br{0, 0, 1, 8};
        PIChannelPort src = nullptr, dst = nullptr, mask = nullptr;
        ports->New(&src, &br, 8, true);
        ports->New(&dst, &br, 8, true);
        ports->New(&mask, &br, 8, true);
        uint8_t step[8] = {0, 0, 0, 0, 255, 255, 255, 255},
                cover[8] = {0, 0, 0, 0, 0, 255, 255, 255};
        PixelMemoryDesc sd{step, 64, 8, 0, 8}, md{cover, 64, 8, 0, 8};
        VRect r = br;
        ports->WritePixelsToBaseLevel(src, &r, &sd);
        r = br;
        ports->WritePixelsToBaseLevel(mask, &r, &md);
        PSGaussianBlurParameters p{65536, -1};
        r = br;
        ASSERT_EQ(ports->ApplyOperation(kPSGaussianBlurFilter, src, dst, mask, &p, &r), 0);
        uint8_t got[8];
        PixelMemoryDesc gd{got, 64, 8, 0, 8};
        r = br;
        ports->ReadPixelsFromLevel(dst, 0, &r, &gd);
        EXPECT_EQ(got[3], 0) << "unselected";
        // Nothing wrote to dst before the blur, so this 255 must have been taken over from src.
        EXPECT_EQ(got[4], 255) << "unselected";
        // With sigma 1 the kernel reaches three pixels, so index 5 takes in the black pixels at 2
        // and 3.
        EXPECT_LT(got[5], 255) << "selected pixels next to the edge take the blur";
        for (PIChannelPort* p2 : {&src, &dst, &mask}) ports->Dispose(p2);
    });
}

TEST(ChannelPorts, ScratchPortLimitsAndHostOwnedPorts) {
    Host h(Document::Make(3, 3, 8, 1));
    RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1* ports, int16*) {
        // Starts as a non-null value, so the null check after the refused call shows that New
        // cleared it.
        PIChannelPort p = reinterpret_cast<PIChannelPort>(&p);
        // empty has no rows. huge asks for 2^60 samples, a size that must end in a memory error
        // and not in a wrapped product.
        VRect empty{0, 0, 0, 5}, huge{0, 0, 1 << 30, 1 << 30}, fine{0, 0, 2, 2};
        EXPECT_EQ(ports->New(&p, &empty, 8, true), paramErr);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(ports->New(&p, &fine, 12, true), errUnsupportedDepth);
        EXPECT_EQ(ports->New(&p, &huge, 8, true), memFullErr);
        PIChannelPort docPort = rec->documentInfo->targetCompositeChannels->port;
        // Works on a local copy of the pointer, so the descriptor's own port stays usable below
        // whatever the answer.
        EXPECT_EQ(ports->Dispose(&docPort), paramErr);
        EXPECT_NE(docPort, nullptr) << "document ports stay with the host";
        int32 depth = 0;
        EXPECT_EQ(ports->GetDepth(docPort, &depth), 0);
        EXPECT_EQ(depth, 8);
        PIChannelPort copy = nullptr;
        ASSERT_EQ(ports->NewCopyOnWrite(&copy, docPort), 0);
        // Takes write access away from the copy until Restore gives it back.
        ASSERT_EQ(ports->Freeze(copy), 0);
        Boolean can = true;
        ports->CanWrite(copy, &can);
        EXPECT_FALSE(can);
        ports->Restore(copy);
        ports->CanWrite(copy, &can);
        EXPECT_TRUE(can);
        ports->Dispose(&copy);
    });
}

TEST(ChannelPorts, InjectedFailuresAnswerTheChosenRoutineOnly) {
    HostOptions o;
    o.failPortRoutine = "CanRead";
    o.failPortCode = errUnknownPort;
    Host h(Document::Make(2, 2, 8, 1), o);
    RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1* ports, int16*) {
        PIChannelPort port = rec->documentInfo->targetCompositeChannels->port;
        Boolean can = false;
        // The port is valid, so this code can only come from the options. The same port still
        // works for CanWrite.
        EXPECT_EQ(ports->CanRead(port, &can), errUnknownPort);
        EXPECT_EQ(ports->CanWrite(port, &can), 0);
    });
}

// The first case has everything switched on and each other case turns one option off, so a missing
// list can be traced to its switch.
TEST(DocumentInfo, ListsChannelsLayersAndItsVariants) {
    struct Case {
        bool targets, writePorts, layers;
    } cases[] = {{true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        Document d = Document::Make(4, 2, 8, 3, true, 2);
        // One byte per pixel of the 4 x 2 document.
        d.selection.assign(8, 255);
        d.layers.push_back(
            host::Layer{"Back", std::vector<host::Plane>(3, host::Plane(8, 8, 1.0f)), {}});
        HostOptions o;
        o.targetChannels = c.targets;
        o.writePorts = c.writePorts;
        o.layers = c.layers;
        Host h(std::move(d), o);
        RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1*, int16*) {
            ReadImageDocumentDesc* info = rec->documentInfo;
            ASSERT_NE(info, nullptr);
            EXPECT_GE(info->maxVersion, 2);
            // A null list counts as 0, so absent and empty lists are treated alike.
            auto count = [](ReadChannelDesc* l) {
                int n = 0;
                for (; l; l = l->next) ++n;
                return n;
            };
            EXPECT_EQ(count(info->targetCompositeChannels), c.targets ? 3 : 0);
            EXPECT_EQ(count(info->targetTransparency), c.targets ? 1 : 0);
            EXPECT_EQ(count(info->mergedCompositeChannels), 3);
            EXPECT_EQ(count(info->alphaChannels), 2);
            EXPECT_EQ(count(info->selection), 1);
            // The selection stays read-only even when write ports are switched on.
            EXPECT_EQ(info->selection->writePort, nullptr);
            EXPECT_EQ(info->alphaChannels->writePort != nullptr, c.writePorts);
            int layers = 0;
            for (ReadLayerDesc* l = info->layersDescriptor; l; l = l->next) {
                ++layers;
                EXPECT_EQ(count(l->compositeChannelsList), 3);
            }
            // One layer was added, yet two are listed: the host puts another ahead of "Back".
            EXPECT_EQ(layers, c.layers ? 2 : 0);
            if (c.layers) {
                EXPECT_STREQ(info->layersDescriptor->next->name, "Back");
            }
            // Three colour planes, one transparency and two extra channels.
            EXPECT_EQ(rec->planes, 6);
            EXPECT_EQ(rec->inLayerPlanes, 3);
            EXPECT_EQ(rec->inTransparencyMask, 1);
            EXPECT_EQ(rec->inNonLayerPlanes, 2);
        });
    }
    HostOptions none;
    none.documentInfo = false;
    Host h(Document::Make(1, 1, 8, 1), none);
    RunAtStart(h, [&](FilterRecord* rec, const PSChannelPortsSuite1*, int16*) {
        EXPECT_EQ(rec->documentInfo, nullptr);
    });
}

}  // namespace
