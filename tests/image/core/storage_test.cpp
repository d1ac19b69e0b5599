// QoImage storage: block layout, refused requests, wrapping, copies, take-over, Init, Expend.
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "tests/image/core/block_count.h"

namespace {

using StorageTest = BlockCountTest;

// An image that the take-over leaves behind: it still names pixels that another image now
// releases, so it is abandoned without its destructor.
struct Abandoned {
    // Raw bytes instead of a QoImage member, so no QoImage destructor runs when the holder leaves
    // scope; alignas gives the placement new in Make a correctly aligned address.
    alignas(QoImage) unsigned char bytes[sizeof(QoImage)];
    // The returned pointer is valid only while the holder lives, since the image sits inside it.
    template <class... A>
    QoImage* Make(A... args) {
        return new (bytes) QoImage(args...);
    }
};

// Checks the address of every row start, not just the step. An image without planes passes,
// because the loops have nothing to visit.
bool RowsAligned(const QoImage& image) {
    for (int p = 0; p < image.numPlanes; ++p)
        for (int y = 0; y < image.height; ++y)
            if (reinterpret_cast<std::uintptr_t>(image.At(p, 0, y)) % 64 != 0) return false;
    return true;
}

TEST_F(StorageTest, StepIsTheRowRoundedUpTo64Bytes) {
    // The widths sit on both sides of the rounding boundary: 16 floats take exactly 64 bytes and
    // stay at 64, 17 take 68 and go up to 128, and 33 take 132 and go up to 192.
    const struct { int width, step; } cases[] = {{1, 64}, {15, 64}, {16, 64}, {17, 128}, {33, 192}};
    for (const auto& c : cases) {
        QoImage image(c.width, 3, 2);
        EXPECT_EQ(image.step, c.step) << "width " << c.width;
        // A step that is a multiple of 64 aligns later rows only if each plane also starts on a
        // 64-byte address, so the addresses are checked as well.
        EXPECT_TRUE(RowsAligned(image)) << "width " << c.width;
    }
}

TEST_F(StorageTest, OwningImageHoldsItsPlanesInOneBlock) {
    // Read outside the inner scope, so that the last check can tell whether both images gave their
    // blocks back.
    const int before = qo::n;
    {
        QoImage image(10, 5, 3);
        EXPECT_EQ(qo::n, before + 1);
        EXPECT_EQ(image.numPlanes, 3);
        EXPECT_EQ(image.width, 10);
        EXPECT_EQ(image.height, 5);
        EXPECT_EQ(image.step, 64);
        EXPECT_EQ(image.storage, STORAGE_OWNER);
        // Pointer differences count floats: 5 rows of 64 bytes are 320 bytes, or 80 floats, so
        // each plane starts right after the previous one's last padded row.
        EXPECT_EQ(image.planes[1] - image.planes[0], 80);
        EXPECT_EQ(image.planes[2] - image.planes[0], 160);
        QoImage sized(IppiSize{10, 5}, 3);
        EXPECT_EQ(sized.step, image.step);
        EXPECT_EQ(sized.planes[2] - sized.planes[0], 160);
    }
    EXPECT_EQ(qo::n, before);
}

TEST_F(StorageTest, ImageMallocFillsAnExistingArray) {
    QoImage image;
    image.storage = STORAGE_ROI_VIEW;  // left alone
    image.numPlanes = 3;
    image.width = 10;
    image.height = 5;
    // ImageMalloc writes the plane addresses into this array and takes the size from the fields,
    // so the array, numPlanes, width and height must all be set before the call.
    image.planes = new float*[3];
    const int before = qo::n;
    qo::ImageMalloc(image);
    EXPECT_EQ(qo::n, before + 1);
    EXPECT_EQ(image.storage, STORAGE_ROI_VIEW);
    EXPECT_EQ(image.step, 64);
    EXPECT_EQ(image.planes[2] - image.planes[0], 160);
    image.storage = STORAGE_OWNER;  // so that its destructor releases the block

    float* planes[2] = {nullptr, nullptr};
    int step = 0;
    // The overload on a bare array and step refuses a zero width too, and leaves the caller's
    // pointers as they were.
    EXPECT_THROW(qo::ImageMalloc(planes, step, 2, IppiSize{0, 4}), NO_MEMORY_ERROR);
    EXPECT_EQ(planes[0], nullptr);
    // Still one above the starting count: the block of image is alive and the refused call added
    // none.
    EXPECT_EQ(qo::n, before + 1);
}

TEST_F(StorageTest, DefaultImageIsEmpty) {
    QoImage image;
    EXPECT_EQ(image.numPlanes, 0);
    EXPECT_EQ(image.planes, nullptr);
    EXPECT_EQ(image.step, 0);
    EXPECT_EQ(image.storage, STORAGE_OWNER);
}

TEST_F(StorageTest, RefusedRequestsThrowAndAllocateNothing) {
    // In {5, -1, -1} the two negatives multiply to a positive 1, so a check on the product alone
    // would accept it. In the last case 2^20 rows times 2^12 planes is 2^32, which becomes 0 in 32
    // bits, so the size has to be computed in a wider type.
    const struct {
        int width, height, planes;
    } cases[] = {
        {0, 5, 1},
        {5, 0, 1},
        {5, 5, 0},
        {-3, 5, 1},
        {5, -1, -1},
        {16384, 16384, 2},       // exactly 2^31 bytes
        {16, 1 << 20, 1 << 12},  // rows * planes past int32
    };
    for (const auto& c : cases) {
        const int before = qo::n;
        EXPECT_THROW(QoImage(c.width, c.height, c.planes), NO_MEMORY_ERROR)
            << c.width << " x " << c.height << " x " << c.planes;
        EXPECT_EQ(qo::n, before);
        // Init must refuse the same requests as the constructor and leave the image empty, because
        // its destructor still runs after the exception.
        QoImage empty;
        EXPECT_THROW(empty.Init(c.width, c.height, c.planes), NO_MEMORY_ERROR);
        EXPECT_EQ(empty.numPlanes, 0);
        EXPECT_EQ(empty.planes, nullptr);
        EXPECT_EQ(qo::n, before);
    }
}

TEST_F(StorageTest, LargestBlockBelowTheLimitIsGranted) {
    QoImage image(16384, 16384, 1);  // 2^30 bytes, never touched
    // 16384 floats take 65536 bytes, already a multiple of 64, so no padding is added; 16384 such
    // rows make the 2^30 bytes.
    EXPECT_EQ(image.step, 65536);
}

TEST_F(StorageTest, WrappedImageBorrowsTheCallersBuffer) {
    std::vector<float> data(24);
    for (int i = 0; i < 24; ++i) data[i] = float(i);
    const int before = qo::n;
    {
        QoImage image(data.data(), IppiSize{4, 3}, 2);
        EXPECT_EQ(qo::n, before);
        EXPECT_EQ(image.storage, STORAGE_WRAPPED);
        // A wrapped buffer is taken as tightly packed: 4 floats give a step of 16 bytes, not the
        // 64 an allocated image of this width would have.
        EXPECT_EQ(image.step, 16);
        EXPECT_EQ(image.planes[0], data.data());
        EXPECT_EQ(image.planes[1], data.data() + 12);
        // Plane 1 starts at float 12, row 2 adds 2 * 4 and column 3 adds 3, which gives element
        // 23, the last one in the buffer.
        EXPECT_EQ(*image.At(1, 3, 2), 23.0f);
    }
    // The image has been destroyed by now, and the vector must still own its pixels.
    EXPECT_EQ(data[23], 23.0f);
}

TEST_F(StorageTest, DeepCopyIntoEmptyMakesAnOwningTwin) {
    QoImage src(8, 8, 3);
    FillImage(src, Tag);
    const int before = qo::n;
    QoImage dst;
    // Kept apart from the declaration so that copy assignment runs; an initializer would call the
    // copy constructor instead.
    dst = src;
    EXPECT_EQ(qo::n, before + 1);
    EXPECT_EQ(dst.numPlanes, 3);
    EXPECT_EQ(dst.width, 8);
    EXPECT_EQ(dst.height, 8);
    EXPECT_EQ(dst.storage, STORAGE_OWNER);
    EXPECT_NE(dst.planes[0], src.planes[0]);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(*dst.At(p, x, y), Tag(p, x, y)) << p << x << y;
}

TEST_F(StorageTest, DeepCopyKeepsTheDestinationsShape) {
    QoImage src(8, 8, 3);
    FillImage(src, Tag);
    QoImage small(4, 4, 1);
    FillImage(small, [](int, int, int) { return -1.0f; });
    // A destination that already has planes keeps its block and shape. The copy covers just what
    // it can hold, here the 4 x 4 corner of plane 0 out of an 8 x 8 source with three planes.
    float* const before = small.planes[0];
    small.Copy(src);
    EXPECT_EQ(small.planes[0], before);
    EXPECT_EQ(small.width, 4);
    EXPECT_EQ(small.numPlanes, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(*small.At(0, x, y), Tag(0, x, y));

    // Into a view: only the view's rectangle of the parent changes.
    QoImage parent(6, 6, 1);
    FillImage(parent, [](int, int, int) { return 7.0f; });
    // Assigning to the temporary view writes pixels through to the parent rather than rebinding
    // the view. Source pixel (0, 0) lands on parent pixel (2, 1), and the columns written are 2 to
    // 4, the rows 1 and 2.
    parent.ROI(2, 1, 3, 2) = src;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            ASSERT_EQ(*parent.At(0, x, y), inside ? Tag(0, x - 2, y - 1) : 7.0f) << x << "," << y;
        }
}

TEST_F(StorageTest, DeepCopyOfTheSameMemoryCopiesNothing) {
    QoImage image(5, 5, 2);
    FillImage(image, Tag);
    image = image;
    // These are two distinct objects over the same pixels, so comparing object addresses, which is
    // enough for the self-assignment above, would not recognise this case.
    image.Plane(0) = image.ROI(0, 0, 5, 5);
    EXPECT_EQ(*image.At(1, 4, 4), Tag(1, 4, 4));

    QoImage empty;
    QoImage target;
    // Assigning from an empty image is refused, whereas copy construction from one succeeds and
    // gives another empty image, as CopyAndMoveConstruction checks.
    EXPECT_THROW(target = empty, NO_MEMORY_ERROR);
    EXPECT_EQ(target.numPlanes, 0);
}

TEST_F(StorageTest, CopyAndMoveConstruction) {
    QoImage src(3, 2, 2);
    FillImage(src, Tag);
    QoImage copy(src);
    EXPECT_NE(copy.planes[0], src.planes[0]);
    EXPECT_EQ(*copy.At(1, 2, 1), Tag(1, 2, 1));
    QoImage empty;
    QoImage emptyCopy(empty);
    EXPECT_EQ(emptyCopy.numPlanes, 0);

    // Saved before the move, because src.planes is null afterwards.
    float* const block = src.planes[0];
    QoImage moved(std::move(src));
    EXPECT_EQ(moved.planes[0], block);
    EXPECT_EQ(src.numPlanes, 0);
    EXPECT_EQ(src.planes, nullptr);
}

TEST_F(StorageTest, TakeOverConstructor) {
    // The argument is the address of the object still being constructed, so its fields hold
    // nothing usable yet; the constructor has to yield an empty image instead of reading them.
    QoImage self(&self);
    EXPECT_EQ(self.numPlanes, 0);
    EXPECT_EQ(self.planes, nullptr);

    Abandoned holder;
    QoImage* other = holder.Make(4, 4, 2);
    FillImage(*other, Tag);
    QoImage taken(other);
    // The pointer array itself changes hands, not just the addresses in it. Both images now name
    // the same array and block, which is why other lives in an Abandoned holder.
    EXPECT_EQ(taken.planes, other->planes);
    EXPECT_EQ(taken.numPlanes, 2);
    EXPECT_EQ(taken.step, other->step);
    EXPECT_EQ(taken.storage, STORAGE_OWNER);
    EXPECT_EQ(*taken.At(1, 3, 3), Tag(1, 3, 3));
}

// Whatever plane count *this had, afterwards it names exactly other's planes, and its own
// block is gone.
TEST_F(StorageTest, TakeOverAssignmentLeavesNoStalePlane) {
    // Covers an empty destination, then one with fewer planes than other, as many, and more. With
    // three planes of its own, a plane count or pointer left over from before would show.
    for (int own = 0; own <= 3; ++own) {
        SCOPED_TRACE(own);
        const int before = qo::n;
        {
            QoImage image;
            if (own > 0) image.Init(3, 3, own);
            Abandoned holder;
            QoImage* other = holder.Make(5, 4, 2);
            FillImage(*other, Tag);
            image = other;
            // Just the block made for other remains; the one Init gave image, if there was one,
            // must be released during the assignment.
            EXPECT_EQ(qo::n, before + 1);
            ASSERT_EQ(image.numPlanes, 2);
            EXPECT_EQ(image.width, 5);
            EXPECT_EQ(image.height, 4);
            EXPECT_EQ(image.step, other->step);
            for (int p = 0; p < 2; ++p) {
                EXPECT_EQ(image.planes[p], other->planes[p]);
                EXPECT_EQ(*image.At(p, 4, 3), Tag(p, 4, 3));
            }
            // other's own array is the caller's to dispose of when image kept its own.
            if (image.planes != other->planes) delete[] other->planes;
        }
        EXPECT_EQ(qo::n, before);
    }
}

TEST_F(StorageTest, TakeOverIntoAPlaneViewLeavesTheParentAlone) {
    QoImage parent(3, 3, 2);
    // A plane view's pointer array is a slot inside the parent's array. Storing the taken address
    // through view.planes[0] would therefore redirect the parent's plane 1, so the take-over must
    // give the view another array.
    float* const parentPlane1 = parent.planes[1];
    {
        QoImage view = parent.Plane(1);
        Abandoned holder;
        QoImage* other = holder.Make(3, 3, 1);
        view = other;
        EXPECT_EQ(view.planes[0], other->planes[0]);
    }
    EXPECT_EQ(parent.planes[1], parentPlane1);
}

TEST_F(StorageTest, InitMatchesTheOwningConstructor) {
    QoImage reference(4, 4, 2);
    QoImage a;
    a.Init(4, 4, 2);
    QoImage b;
    b.Init(IppiSize{4, 4}, 2);
    QoImage c;
    // This overload takes the plane count and size from another image; the result still has its
    // own block.
    c.Init(reference);
    for (const QoImage* image : {&a, &b, &c}) {
        EXPECT_EQ(image->numPlanes, 2);
        EXPECT_EQ(image->width, 4);
        EXPECT_EQ(image->height, 4);
        EXPECT_EQ(image->step, reference.step);
        EXPECT_EQ(image->storage, STORAGE_OWNER);
        // Each image has a separate block, so the spacing between planes is compared rather than
        // the addresses.
        EXPECT_EQ(image->planes[1] - image->planes[0], reference.planes[1] - reference.planes[0]);
    }
}

// An empty view or wrapped image that an operation fills gets a block of its own, like any
// empty image, and releases it (and its empty pointer array) when destroyed.
TEST_F(StorageTest, EmptyViewFilledByACopyOwnsItsBlock) {
    QoImage src(4, 3, 2);
    FillImage(src, Tag);
    const QoImage empty;
    float unused = 0;
    const struct {
        const char* name;
        // The images are made through functions so that each one is built and destroyed inside the
        // counted scope below.
        std::function<QoImage()> make;
    } cases[] = {
        {"Plane", [&] { return empty.Plane(0); }},
        {"Sub_Section", [&] { return empty.Sub_Section(0); }},
        {"ROI", [&] { return empty.ROI(0, 0, 1, 1); }},
        {"wrapped",
         [&] {
             return QoImage(&unused, IppiSize{1, 1}, 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = qo::n;
        {
            QoImage view = c.make();
            ASSERT_EQ(view.numPlanes, 0);
            view = src;
            EXPECT_EQ(qo::n, before + 1);
            ASSERT_EQ(view.numPlanes, 2);
            // Storage has to change from view or wrapped to owner here, otherwise the destructor
            // would treat the new block as borrowed and the final count would stay one too high.
            EXPECT_EQ(view.storage, STORAGE_OWNER);
            EXPECT_EQ(*view.At(1, 3, 2), Tag(1, 3, 2));
        }
        EXPECT_EQ(qo::n, before);
    }
    EXPECT_EQ(empty.numPlanes, 0);
}

TEST_F(StorageTest, ExpendAddsABlockThatTheImageReleases) {
    const QoImage three(1, 1, 3);  // only its plane count is read
    const int before = qo::n;
    {
        QoImage image(8, 8, 1);
        FillImage(image, Tag);
        float* const plane0 = image.planes[0];
        image.Expend(three);
        // One block from the constructor and a second for the two added planes. Plane 0 stays in
        // the first block, so pointers to it remain valid.
        EXPECT_EQ(qo::n, before + 2);
        ASSERT_EQ(image.numPlanes, 3);
        EXPECT_EQ(image.planes[0], plane0);
        // Only the added planes are sure to be neighbours: 8 rows of 64 bytes put them 128 floats
        // apart. The distance from plane 0 to plane 1 spans two blocks and means nothing.
        EXPECT_EQ(image.planes[2] - image.planes[1], 8 * image.step / 4);
        EXPECT_EQ(*image.At(0, 7, 7), Tag(0, 7, 7));
        FillImage(image, Tag);  // the added planes are writable over the whole size
        EXPECT_EQ(*image.At(2, 7, 7), Tag(2, 7, 7));

        QoImage fewer(8, 8, 2);
        // An argument with fewer planes does not shrink the image.
        image.Expend(fewer);
        EXPECT_EQ(image.numPlanes, 3);
    }
    EXPECT_EQ(qo::n, before);
}

TEST_F(StorageTest, ExpendOfAPlaneViewOwnsItsNewArray) {
    QoImage parent(16, 4, 2);
    float* const parentPlane1 = parent.planes[1];
    {
        QoImage view = parent.Plane(1);
        const QoImage three(16, 4, 3);
        // The view borrows the last slot of the parent's two-entry array, so writing two more
        // addresses after it would run past the end. Expend must move to a new array while plane 0
        // keeps pointing at the parent's pixels.
        view.Expend(three);
        EXPECT_EQ(view.numPlanes, 3);
        EXPECT_EQ(view.planes[0], parentPlane1);
        EXPECT_NE(view.planes, parent.planes + 1);
    }
    EXPECT_EQ(parent.planes[1], parentPlane1);
}

TEST_F(StorageTest, ExpendRefusesAnImageWhoseStepDiffers) {
    // An image has a single step for all its planes, and newly allocated planes of width 5 would
    // have a step of 64. The wrapped image has 5 * 4 = 20 and the view inherits 192 from its
    // 40-wide parent, so neither can be extended.
    const QoImage three(5, 2, 3);
    std::vector<float> data(10);
    QoImage wrapped(data.data(), IppiSize{5, 2}, 1);
    QoImage wide(40, 4, 1);
    QoImage view = wide.ROI(0, 0, 5, 2);
    for (QoImage* image : {&wrapped, &view}) {
        // Saved to show that a refused call leaves the image on the same pointer array.
        float** const planes = image->planes;
        const int before = qo::n;
        EXPECT_THROW(image->Expend(three), std::logic_error);
        EXPECT_EQ(qo::n, before);
        EXPECT_EQ(image->numPlanes, 1);
        EXPECT_EQ(image->planes, planes);
    }
    // A wrapped row of 16 floats has the allocator's step, so it can grow.
    std::vector<float> wideData(32);
    QoImage aligned(wideData.data(), IppiSize{16, 2}, 1);
    aligned.Expend(three);
    EXPECT_EQ(aligned.numPlanes, 3);
}

}  // namespace
