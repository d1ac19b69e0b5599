// The proxy preview through the stand-in host: the buffers it keeps, what each plane shows,
// the choice of channels, and the rectangle helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "plugin/frame/proxy.h"
#include "tests/plugin/frame/sample_host.h"

// Found by argument lookup, so beside the record's own namespace.
bool operator==(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "{" << r.top << ", " << r.left << ", " << r.bottom << ", " << r.right << "}";
}

namespace {

using host::Document;
using host::Host;
using host::HostOptions;
using sample_host::Text;

// Column 87 belongs to the 88-column text cell but holds the row's terminator, so the width test
// makes it background without reading the table. The row is not checked; the tests here pass rows
// 0 to 6.
bool Ink(int row, int column) { return column < 87 && HelloWorld[row][column] == 'X'; }

TEST(ProxyRectangles, CalcProxyScaleFactorFitsTheFilterRectangle) {
    struct Case {
        VRect filter;
        Rect proxy, expect;
        float scale;  // expected; NAN: left unchanged
    } cases[] = {
        {{0, 0, 1000, 2000}, {0, 0, 304, 404}, {0, 0, 166, 333}, 2000.0f / 333.0f},
        {{100, 50, 1100, 1050}, {0, 0, 304, 304}, {25, 12, 275, 262}, 4.0f},
        // Equal ratios over unequal extents: the height decides, so the scale is the height's.
        {{0, 0, 1001, 1003}, {0, 0, 304, 304}, {0, 0, 250, 250}, 1001.0f / 250.0f},
        {{0, 0, 200, 300}, {0, 0, 304, 404}, {0, 0, 100, 150}, 2.0f},
        // Wider than high in the ratios: the width decides even on a tall proxy.
        {{0, 0, 100, 1000}, {0, 0, 404, 104}, {0, 0, 9, 90}, 1000.0f / 90.0f},
        // Nothing to divide by: no usable proxy extent, an empty filter, a fitted rectangle
        // without extent.
        {{0, 0, 100, 100}, {0, 0, 4, 304}, {0, 0, 4, 304}, NAN},
        {{0, 0, 100, 100}, {10, 10, 12, 400}, {10, 10, 12, 400}, NAN},
        {{50, 50, 50, 80}, {0, 0, 304, 304}, {0, 0, 304, 304}, NAN},
        {{0, 0, 1, 1}, {0, 0, 304, 304}, {0, 0, 304, 304}, NAN},
    };
    for (const Case& c : cases) {
        Rect proxy = c.proxy;
        float scale = -7.0f;
        CalcProxyScaleFactor(&c.filter, &proxy, &scale);
        EXPECT_EQ(proxy, c.expect);
        if (std::isnan(c.scale))
            EXPECT_EQ(scale, -7.0f);
        else
            EXPECT_FLOAT_EQ(scale, c.scale) << c.expect;
    }
}

TEST(ProxyRectangles, ScaleShrinkAndCopy) {
    Rect r{10, 20, 30, 40};
    scaleRect(&r, 1, 3);
    EXPECT_EQ(r, (Rect{3, 6, 10, 13}));
    // Division truncates toward zero: -10 / 3 and -11 / 3 both give -3, where rounding down would
    // give -4.
    Rect n{-10, -11, 300, 32767};
    scaleRect(&n, 1, 3);
    EXPECT_EQ(n, (Rect{-3, -3, 100, 10922}));
    // The other sides wrap the same way: 100 * 400 = 40000 becomes 40000 - 65536 = -25536, and 300
    // * 400 = 120000 becomes -11072.
    Rect big{100, 200, 300, 400};
    scaleRect(&big, 400, 1);  // 160000 keeps its low 16 bits
    EXPECT_EQ(big, (Rect{-25536, 14464, -11072, 28928}));
    Rect same{1, 2, 3, 4};
    // A zero divisor leaves the rectangle as it was.
    scaleRect(&same, 5, 0);
    EXPECT_EQ(same, (Rect{1, 2, 3, 4}));

    Rect s{0, 0, 100, 200};
    // The first amount moves left and right, the second top and bottom; unequal amounts show a
    // swap of the two.
    shrinkRect(&s, 2, 3);
    EXPECT_EQ(s, (Rect{3, 2, 97, 198}));
    Rect w{32767, -32768, 0, 0};
    shrinkRect(&w, -1, 1);  // wraps
    EXPECT_EQ(w, (Rect{-32768, 32767, -1, 1}));

    Rect d{};
    // Each 32-bit side keeps its low 16 bits: 70000 - 65536 = 4464, and 65535 reads as -1.
    const VRect v{70000, -70000, 65535, 12};
    copyRect(&d, &v);
    EXPECT_EQ(d, (Rect{4464, -4464, -1, 12}));
}

// A 400 x 200 document: plane p is the constant 40 (p + 1), transparency 200, one alpha
// channel 30, and a selection that is 0 in the left quarter, 255 elsewhere.
Document ProxyDocument(int depth) {
    Document d = Document::Make(400, 200, depth, 3, true, 1);
    const float white = d.White();
    for (int p = 0; p < 5; ++p) {
        const float level = p < 3 ? 40.0f * (p + 1) : p == 3 ? 200.0f : 30.0f;
        d.planes[size_t(p)].Fill(depth == 8    ? level
                                 : depth == 16 ? std::round(level / 255 * white)
                                               : level / 255);
    }
    d.selection.assign(size_t(400 * 200), 255);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x) d.selection[size_t(y * 400 + x)] = 0;
    return d;
}

struct ProxyState {
    uint32 pixels = 0, mask = 0, selection = 0, rectMask = 0;
    std::vector<uint8_t> pixelBytes, maskBytes, selectionBytes, rectMaskBytes;
    int16 result = 0;
};

// Sets the proxy fields, runs UpdateProxyView (`calls` times, the earlier ones on `before`'s
// proxy rectangle) and takes what the buffers hold.
ProxyState Preview(Host& h, const ParameterHeader& text, Rect proxy, float scale, int16 layer = 0,
                   uint8 merged = 0, Rect before = Rect{0, 0, 0, 0}) {
    ProxyState st;
    sample_host::Run(h, text, [&](GPtr g) {
        g->proxyScaleFactor = scale;
        g->proxyLayerIndex = layer;
        g->proxyChannelFlag = merged;
        if (before.bottom > before.top) {
            g->proxyRect = before;
            UpdateProxyView(g);
        }
        g->proxyRect = proxy;
        UpdateProxyView(g);
        st.result = Result(g);
        PSBufferSuite2* b = g->bufferSuite;
        auto take = [&](Ptr p, uint32* size, std::vector<uint8_t>* bytes) {
            *size = p ? b->GetSize(p) : 0;
            if (p && bytes) bytes->assign(p, p + *size);
        };
        take(g->proxyPixels, &st.pixels, &st.pixelBytes);
        take(g->proxyMask, &st.mask, &st.maskBytes);
        take(g->proxySelection, &st.selection, &st.selectionBytes);
        take(g->proxyRectMask, &st.rectMask, &st.rectMaskBytes);
        ReleaseProxyMemory(g);
    });
    return st;
}

TEST(ProxyView, FillsOnePlanePerChannelWithTheTextAndBuildsTheMasks) {
    Host h(ProxyDocument(8));
    // Scale 2: the text at (10, 20) of scale 1 lands at (5, 10), 4 rows of 44 on the proxy.
    const ProxyState st = Preview(h, Text(10, 20, 1), Rect{0, 0, 100, 200}, 2.0f);
    ASSERT_EQ(st.result, 0);
    // The proxy has 100 x 200 = 20000 pixels, and the three colour planes lie one after another.
    // The masks and the selection take one plane each.
    EXPECT_EQ(st.pixels, 60000u);
    EXPECT_EQ(st.mask, 20000u);
    EXPECT_EQ(st.selection, 20000u);
    EXPECT_EQ(st.rectMask, 20000u);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            // The text is 8 x 88 at scale 1 and so 4 x 44 here. Each proxy pixel shows every
            // second bitmap row and column, hence the factor 2 in the lookup.
            const bool text = y >= 5 && y < 9 && x >= 10 && x < 54;
            const bool ink = text && Ink((y - 5) * 2, (x - 10) * 2);
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(st.pixelBytes[size_t(p * 20000 + y * 200 + x)],
                          text ? (ink ? 0 : 255) : 40 * (p + 1))
                    << "plane " << p << " at " << x << "," << y;
            // The transparency, opaque over the text, cleared where the selection is 0.
            const int mask = x < 50 ? 0 : text ? 255 : 200;
            // The selection wins over the text: of the text's columns 10 to 53, the mask is 0 up
            // to 49 and 255 from 50 on. The rectangle mask below ignores the selection.
            ASSERT_EQ(st.maskBytes[size_t(y * 200 + x)], mask) << x << "," << y;
            ASSERT_EQ(st.rectMaskBytes[size_t(y * 200 + x)], text ? 255 : 0) << x << "," << y;
        }
    EXPECT_EQ(h.LiveBuffers(), 0u);
}

// The first update runs on a 10 x 10 proxy, whose planes hold 100 samples. The second needs 20000
// per plane, so keeping the old buffers would fail the size checks.
TEST(ProxyView, BuffersAreSizedForTheChannelDepthAndRemadeWhenTooSmall) {
    for (int depth : {16, 32}) {
        Host h(ProxyDocument(depth));
        const ProxyState st =
            Preview(h, Text(10, 20, 1), Rect{0, 0, 100, 200}, 2.0f, 0, 0, Rect{0, 0, 10, 10});
        ASSERT_EQ(st.result, 0);
        const uint32 b = uint32(depth / 8);
        EXPECT_EQ(st.pixels, 60000u * b);
        EXPECT_EQ(st.mask, 20000u * b);
        EXPECT_EQ(st.selection, 20000u);  // the selection is 8-bit
        EXPECT_EQ(st.rectMask, 20000u);
        const double white = depth == 16 ? 32768.0 : 1.0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                const bool text = y >= 5 && y < 9 && x >= 10 && x < 54;
                // The offset is counted in samples and then turned into bytes, so the planes stay
                // 20000 samples apart at both depths.
                const size_t at = size_t(2 * 20000 + y * 200 + x) * b;  // the third plane
                double v;
                if (depth == 16) {
                    uint16_t u;
                    std::memcpy(&u, &st.pixelBytes[at], 2);
                    v = u;
                } else {
                    float f;
                    std::memcpy(&f, &st.pixelBytes[at], 4);
                    v = f;
                }
                const double plain =
                    depth == 16 ? std::round(120.0 / 255 * 32768) : double(120.0f / 255);
                const double want = text ? (Ink((y - 5) * 2, (x - 10) * 2) ? 0.0 : white) : plain;
                ASSERT_NEAR(v, want, depth == 16 ? 0.0 : 1e-6) << x << "," << y;
            }
    }
}

TEST(ProxyView, ShowsTheChosenListAndItsMask) {
    Document d = ProxyDocument(8);
    host::Layer back{"Back", std::vector<host::Plane>(3, host::Plane(8, 80000, 7.0f)),
                     host::Plane(8, 80000, 99.0f)};
    d.layers.push_back(back);
    struct Case {
        int16 layer;
        uint8 merged;
        bool layers, targets;
        int planes, firstLevel;  // planes shown and the level of the first, outside the text
        int maskLevel;           // -1: no mask made
    } cases[] = {
        {0, 0, true, true, 3, 40, 200},
        {0, 1, true, true, 3, 40, 200},
        {1, 0, true, true, 3, 40, 200},
        {2, 0, true, true, 3, 7, 99},
        {3, 0, true, true, 1, 30, -1},
        {-1, 0, true, true, 1, 30, -1},
        {2, 0, false, true, 1, 30, -1},
        // One alpha channel counted, three merged channels shown: the buffer holds three.
        {0, 1, true, false, 3, 40, 200},
    };
    for (const Case& c : cases) {
        HostOptions o;
        o.layers = c.layers;
        o.targetChannels = c.targets;
        Host h(d, o);
        const ProxyState st =
            Preview(h, Text(10, 20, 1), Rect{0, 0, 100, 200}, 2.0f, c.layer, c.merged);
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " merged " << int(c.merged));
        ASSERT_EQ(st.result, 0);
        EXPECT_EQ(st.pixels, uint32(c.planes * 20000));
        EXPECT_EQ(st.pixelBytes[size_t(99 * 200 + 199)], c.firstLevel);
        if (c.maskLevel < 0) {
            EXPECT_EQ(st.mask, 0u);
        } else {
            EXPECT_EQ(st.maskBytes[size_t(99 * 200 + 199)], c.maskLevel);
        }
        EXPECT_EQ(st.rectMask, 20000u);
    }
}

// Both corners are reduced before they are subtracted: 120 / 4 - 25 = 5 rows and 60 / 4 - 12 = 3
// columns. Text scale 2 at factor 4 again shows every second bitmap cell.
TEST(ProxyView, TextAtAProxyNotAtTheOriginAndWithoutAUsableScale) {
    Host h(ProxyDocument(8));
    // The proxy rectangle of a filter rectangle {100, 50, 1100, 1050} fitted at factor 4; the
    // text at (120, 60) lands at (30, 15), 5 rows below and 3 columns right of the corner.
    const Rect proxy{25, 12, 275, 262};
    const ProxyState st = Preview(h, Text(120, 60, 2), proxy, 4.0f);
    ASSERT_EQ(st.result, 0);
    const int pw = 250;
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < pw; ++x) {
            const bool text = y >= 5 && y < 9 && x >= 3 && x < 47;
            ASSERT_EQ(st.rectMaskBytes[size_t(y * pw + x)], text ? 255 : 0) << x << "," << y;
            if (text) {
                ASSERT_EQ(st.pixelBytes[size_t(y * pw + x)],
                          Ink((y - 5) * 2, (x - 3) * 2) ? 0 : 255);
            }
        }
    // A scale that is zero, negative or not finite drops only the text. The planes are still
    // filled, the rectangle mask is all 0 and no error is set.
    for (float bad : {0.0f, -2.0f, NAN, INFINITY}) {
        const ProxyState none = Preview(h, Text(10, 20, 1), Rect{0, 0, 100, 200}, bad);
        ASSERT_EQ(none.result, 0);
        for (int i = 0; i < 20000; ++i) {
            ASSERT_EQ(none.pixelBytes[size_t(i)], 40) << "scale " << bad;
            ASSERT_EQ(none.rectMaskBytes[size_t(i)], 0) << "scale " << bad;
        }
    }
}

TEST(ProxyView, TextRectangleOnTheProxy) {
    Host h(ProxyDocument(8));
    struct Case {
        float scale;
        bool drawn;
        // Position and extent are truncated separately and then added. At factor 3 the left is 20
        // / 3 = 6 and the width 176 / 3 = 58, giving 64, while the right edge 196 / 3 would give
        // 65. At 1e-30 the rectangle is empty but still reported as drawn.
        Rect expect;
    } cases[] = {
        {1.0f, true, {10, 20, 26, 196}}, {4.0f, true, {2, 5, 6, 49}}, {3.0f, true, {3, 6, 8, 64}},
        {1e-30f, true, {0, 0, 0, 0}},    {0.0f, false, {}},           {NAN, false, {}}};
    for (const Case& c : cases) {
        Rect r{-1, -1, -1, -1};
        bool drawn = false;
        sample_host::Run(h, Text(10, 20, 2), [&](GPtr g) {
            g->proxyScaleFactor = c.scale;
            drawn = ProxyTextRect(g, &r);
        });
        EXPECT_EQ(drawn, c.drawn) << c.scale;
        if (c.drawn) {
            EXPECT_EQ(r, c.expect) << c.scale;
        }
    }
}

TEST(ProxyView, MergeClearsTheMaskWhereTheSelectionIsZero) {
    Host h(ProxyDocument(8));
    sample_host::Run(h, Text(0, 0, 1), [&](GPtr g) {
        PSBufferSuite2* b = g->bufferSuite;
        g->proxyRect = Rect{0, 0, 2, 3};
        g->proxyMask = b->New(nullptr, 6);
        std::memset(g->proxyMask, 9, 6);
        MergeSelectionAndMaskIntoMask(g);  // no selection: nothing
        EXPECT_EQ(std::vector<char>(g->proxyMask, g->proxyMask + 6), std::vector<char>(6, 9));
        g->proxySelection = b->New(nullptr, 6);
        // A selection of 255 throughout must leave the mask alone; the two zeros set next clear
        // just their own bytes.
        std::memset(g->proxySelection, 255, 6);
        MergeSelectionAndMaskIntoMask(g);
        EXPECT_EQ(std::vector<char>(g->proxyMask, g->proxyMask + 6), std::vector<char>(6, 9));
        g->proxySelection[1] = 0;
        g->proxySelection[5] = 0;
        MergeSelectionAndMaskIntoMask(g);
        EXPECT_EQ(std::vector<char>(g->proxyMask, g->proxyMask + 6),
                  (std::vector<char>{9, 0, 9, 9, 9, 0}));
        // A proxy larger than the buffers they were made for is not walked.
        g->proxyRect = Rect{0, 0, 20, 30};
        // With the selection all zero, any walk over the mask would clear byte 0, so the 9 that
        // remains shows the call returned early: 600 pixels are asked for and 6 are there.
        std::memset(g->proxySelection, 0, 6);
        MergeSelectionAndMaskIntoMask(g);
        EXPECT_EQ(g->proxyMask[0], 9);
        ReleaseProxyMemory(g);
    });
    EXPECT_EQ(h.LiveBuffers(), 0u);
}

// A document without any channel to show (no target channels, no alpha channel, hence no
// target transparency either): one plane of the proxy is still its area, not the pixel
// buffer's size divided by a channel count of 0, so the selection and the text plane are made
// and filled as with channels.
TEST(ProxyView, NoChannelsStillMakesTheSelectionAndTextPlanesOfTheProxysArea) {
    HostOptions o;
    o.targetChannels = false;
    Document d = ProxyDocument(8);
    d.planes.pop_back();  // the alpha channel
    Host h(d, o);
    const ProxyState st = Preview(h, Text(10, 20, 1), Rect{0, 0, 100, 200}, 2.0f);
    ASSERT_EQ(st.result, 0);
    EXPECT_EQ(st.pixels, 0u);
    EXPECT_EQ(st.mask, 0u);
    ASSERT_EQ(st.selection, 20000u);
    ASSERT_EQ(st.rectMask, 20000u);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const bool text = y >= 5 && y < 9 && x >= 10 && x < 54;
            ASSERT_EQ(st.selectionBytes[size_t(y * 200 + x)], x < 50 ? 0 : 255) << x << "," << y;
            ASSERT_EQ(st.rectMaskBytes[size_t(y * 200 + x)], text ? 255 : 0) << x << "," << y;
        }
    EXPECT_EQ(h.LiveBuffers(), 0u);
}

TEST(ProxyView, ABufferThatCannotBeHadEndsWithOutOfMemory) {
    HostOptions o;
    o.bufferNewFails = true;
    Host h(ProxyDocument(8), o);
    const ProxyState st = Preview(h, Text(10, 20, 1), Rect{0, 0, 100, 200}, 2.0f);
    EXPECT_EQ(st.result, memFullErr);
    EXPECT_EQ(st.pixels, 0u);
    // The buffers are asked for before any pixels are read, so a failure leaves the ports
    // untouched.
    EXPECT_TRUE(h.PortCalls().empty());
}

}  // namespace
