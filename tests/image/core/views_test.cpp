// QoImage views: fields of every builder, pixel addressing, strips, views of views.
#include <vector>

#include "tests/image/core/block_count.h"

namespace {

using ViewsTest = BlockCountTest;

// One expected view: x and y are the offset of its top-left pixel from the image handed to
// ExpectView as parent, in pixels, even when the view was cut from another view.
struct Expected {
    const char* name;
    STORAGE_TYPE storage;
    int numPlanes, x, y, width, height;
};

// Checks a view against the image whose pixels it shares, by address as well as by value, so a
// builder that copied the pixels would fail even with equal contents.
void ExpectView(const QoImage& parent, const QoImage& view, const Expected& e) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(view.storage, e.storage);
    // Asserted because the loop below indexes view.planes up to this count; a failure leaves only
    // this helper, and the calling test goes on.
    ASSERT_EQ(view.numPlanes, e.numPlanes);
    EXPECT_EQ(view.step, parent.step);
    EXPECT_EQ(view.width, e.width);
    EXPECT_EQ(view.height, e.height);
    for (int p = 0; p < e.numPlanes; ++p) {
        // step is in bytes and the planes hold 4-byte floats, so step / 4 is the distance between
        // rows in elements.
        EXPECT_EQ(view.planes[p], parent.planes[p] + e.y * (parent.step / 4) + e.x)
            << "plane " << p;
        EXPECT_EQ(*view.At(p, 0, 0), Tag(p, e.x, e.y));
    }
}

TEST_F(ViewsTest, EveryBuilderSetsItsFields) {
    QoImage parent(12, 9, 3);
    FillImage(parent, Tag);
    const int before = qo::n;
    // The insets apply to both sides: 12 - 2 * 2 = 8 wide and 9 - 2 * 1 = 7 high. A single
    // argument insets both directions alike.
    ExpectView(parent, parent.Sub_Section(2, 1),
               {"Sub_Section(2,1)", STORAGE_SUB_VIEW, 3, 2, 1, 8, 7});
    ExpectView(parent, parent.Sub_Section(3), {"Sub_Section(3)", STORAGE_SUB_VIEW, 3, 3, 3, 6, 3});
    // An inset of 0 covers the whole parent, yet the result is still marked as a sub-view.
    ExpectView(parent, parent.Sub_Section(0), {"Sub_Section(0)", STORAGE_SUB_VIEW, 3, 0, 0, 12, 9});
    ExpectView(parent, qo::Sub_Section_Aux(parent, 1, 4),
               {"Sub_Section_Aux", STORAGE_SUB_VIEW, 3, 1, 4, 10, 1});
    ExpectView(parent, parent.ROI(5, 2, 4, 3), {"ROI", STORAGE_ROI_VIEW, 3, 5, 2, 4, 3});
    ExpectView(parent, parent.ROI(QoRect{1, 6, 2, 3}),
               {"ROI(rect)", STORAGE_ROI_VIEW, 3, 1, 6, 2, 3});
    // The arguments run left, right, top, bottom with both ends included, so 3, 3, 7, 7 is the
    // single pixel at (3, 7), and 0, 11, 0, 8 is the full 12 x 9.
    ExpectView(parent, parent.ROI_BOX(3, 3, 7, 7),
               {"ROI_BOX pixel", STORAGE_ROI_VIEW, 3, 3, 7, 1, 1});
    ExpectView(parent, parent.ROI_BOX(0, 11, 0, 8),
               {"ROI_BOX all", STORAGE_ROI_VIEW, 3, 0, 0, 12, 9});
    // Only the builders and their checks lie between the two readings; Plane is called after the
    // second one.
    EXPECT_EQ(qo::n, before);

    const QoImage plane = parent.Plane(2);
    EXPECT_EQ(plane.storage, STORAGE_PLANE_VIEW);
    EXPECT_EQ(plane.numPlanes, 1);
    // The plane view points into the parent's own plane array instead of holding a copy, so that
    // array must outlive it. The parent's plane 2 is plane 0 here.
    EXPECT_EQ(plane.planes, parent.planes + 2);
    EXPECT_EQ(plane.width, 12);
    EXPECT_EQ(plane.height, 9);
    EXPECT_EQ(*plane.At(0, 4, 5), Tag(2, 4, 5));
}

TEST_F(ViewsTest, ViewsOfAnEmptyImageHaveNoPlanes) {
    QoImage empty;
    EXPECT_EQ(empty.Plane(0).numPlanes, 0);
    const QoImage sub = empty.Sub_Section(1);
    const QoImage roi = empty.ROI(0, 0, 1, 1);
    const QoImage box = empty.ROI_BOX(0, 0, 0, 0);
    for (const QoImage* v : {&sub, &roi, &box}) {
        EXPECT_EQ(v->numPlanes, 0);
        EXPECT_NE(v->planes, nullptr);  // an empty array of its own
    }
}

TEST_F(ViewsTest, AtAddressesRowsOneStepApart) {
    QoImage image(17, 4, 2);
    const QoImage roi = image.ROI(3, 1, 5, 2);
    for (const QoImage* v : {static_cast<const QoImage*>(&image), &roi}) {
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(v->At(p, 0, 0), v->planes[p]);
            // Row distance follows step and not width: the 5-pixel-wide rectangle has its rows as
            // far apart as the 17-pixel-wide image.
            EXPECT_EQ(v->At(p, 2, 1) - v->At(p, 2, 0), v->step / 4);
            EXPECT_EQ(v->At(p, 3, 1) - v->At(p, 0, 1), 3);
        }
    }
}

TEST_F(ViewsTest, ViewOfAViewAddsTheOffsets) {
    QoImage parent(10, 10, 2);
    FillImage(parent, Tag);
    const QoImage outer = parent.ROI(2, 3, 6, 6);
    const QoImage inner = outer.Sub_Section(1, 2);
    // Offsets add up to x = 2 + 1 and y = 3 + 2, and the 6 x 6 rectangle shrinks to 4 x 2.
    ExpectView(parent, inner, {"inner", STORAGE_SUB_VIEW, 2, 3, 5, 4, 2});
    const QoImage plane = inner.Plane(1);
    // Pixel (1, 1) of the plane view is (3 + 1, 5 + 1) = (4, 6) in the parent.
    EXPECT_EQ(*plane.At(0, 1, 1), Tag(1, 4, 6));
}

// A view knows how far its parent's pixels reach beyond each of its sides, through views of
// views, plane views and strips; an image with a block of its own has nothing around it.
TEST_F(ViewsTest, MarginsAreWhatTheParentsLeftOut) {
    QoImage parent(20, 16, 2);
    std::vector<float> pixels(20 * 16);
    // The 320 floats are exactly four planes of 20 x 4.
    const QoImage wrapped(pixels.data(), IppiSize{20, 4}, 4);
    const QoImage ownPlane = parent.Plane(1), full = parent.ROI(0, 0, 20, 16);
    // Leaves 20 - 2 - 12 = 6 columns on the right and 16 - 3 - 10 = 3 rows below.
    const QoImage outer = parent.ROI(2, 3, 12, 10);
    const QoImage inner = outer.Sub_Section(1, 2);
    const QoImage innerPlane = inner.Plane(1);
    QoImage strip;
    // Strip 1 starts 4 rows into the rectangle, at parent row 3 + 4 = 7, which leaves 16 - 7 - 4 =
    // 5 rows below it.
    strip.Block(outer, IppiSize{12, 4}, 1, 3, 0);
    QoImage filled;
    filled.AllocateIfEmpty(outer);
    // A rectangle as wide as a new block's step allows grows by planes with nothing around:
    // nothing above or below any plane, while the first planes' rows keep their sides.
    QoImage grown = parent.ROI(1, 2, 17, 9);
    // Before growing, the rectangle has 2 rows above and 5 below; afterwards both count as 0,
    // while left 1 and right 20 - 1 - 17 = 2 remain.
    grown.Expend(QoImage(3, 3, 3));
    const struct {
        const char* name;
        const QoImage* view;
        QoMargins want;
    } cases[] = {
        {"owning", &parent, {0, 0, 0, 0}},
        {"wrapped", &wrapped, {0, 0, 0, 0}},
        {"plane of owning", &ownPlane, {0, 0, 0, 0}},
        {"full rectangle", &full, {0, 0, 0, 0}},
        {"rectangle", &outer, {2, 3, 6, 3}},
        {"sub-section of it", &inner, {3, 5, 7, 5}},
        {"plane of that", &innerPlane, {3, 5, 7, 5}},
        {"strip of the rectangle", &strip, {2, 7, 6, 5}},
        {"allocated like it", &filled, {0, 0, 0, 0}},
        {"grown by Expend", &grown, {1, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        const QoMargins m = c.view->Margins();
        EXPECT_EQ(m.left, c.want.left) << c.name;
        EXPECT_EQ(m.top, c.want.top) << c.name;
        EXPECT_EQ(m.right, c.want.right) << c.name;
        EXPECT_EQ(m.bottom, c.want.bottom) << c.name;
    }
}

TEST_F(ViewsTest, WritingThroughAViewChangesOnlyItsRectangle) {
    QoImage parent(6, 5, 2);
    FillImage(parent, [](int, int, int) { return 0.0f; });
    QoImage view = parent.ROI(1, 2, 3, 2);
    view += 1.0f;
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                // ROI(1, 2, 3, 2) covers columns 1 to 3 and rows 2 to 3; the far edges are
                // exclusive.
                const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
                ASSERT_EQ(*parent.At(p, x, y), inside ? 1.0f : 0.0f) << p << ":" << x << "," << y;
            }
}

// Strip starts and heights for a 1005-row source, as the band transfer cuts it.
TEST_F(ViewsTest, BlockCutsHorizontalStrips) {
    // Left unfilled, since the strips are checked by address and size and no pixel is read.
    QoImage src(7, 1005, 2);
    // Strip i starts at i * (blockHeight - overlap), so 102-row strips overlapping by 2 still
    // start every 100 rows. The last strip runs to the end of the source, 1005 - 900 = 105 rows,
    // and a single strip takes all 1005 whatever its block height.
    const struct {
        int blockHeight, count, overlap;
        std::vector<int> starts, heights;
    } cases[] = {
        {100,
         10,
         0,
         {0, 100, 200, 300, 400, 500, 600, 700, 800, 900},
         {100, 100, 100, 100, 100, 100, 100, 100, 100, 105}},
        {102,
         10,
         2,
         {0, 100, 200, 300, 400, 500, 600, 700, 800, 900},
         {102, 102, 102, 102, 102, 102, 102, 102, 102, 105}},
        {37, 1, 0, {0}, {1005}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(testing::Message() << "block " << c.blockHeight << " strip " << i);
            QoImage strip;
            // The width comes from the size argument, 5 of the source's 7 columns, counted from
            // column 0.
            strip.Block(src, IppiSize{5, c.blockHeight}, i, c.count, c.overlap);
            EXPECT_EQ(strip.storage, STORAGE_SUB_VIEW);
            EXPECT_EQ(strip.numPlanes, 2);
            EXPECT_EQ(strip.step, src.step);
            EXPECT_EQ(strip.width, 5);
            EXPECT_EQ(strip.height, c.heights[i]);
            for (int p = 0; p < 2; ++p) EXPECT_EQ(strip.planes[p], src.At(p, 0, c.starts[i]));
        }
    }
}

}  // namespace
