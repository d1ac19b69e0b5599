// The strip Gaussian when its buffers cannot be had: each of its ippMalloc requests fails in
// turn (the program is linked with the allocator and the size query wrapped, see
// CMakeLists.txt), and a size query that reports no init buffer is served without one.
#include "image/core/qoimage.h"
#include "platform/primitives/ipp.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

int gRequests = 0;    // ippMalloc calls since the last reset
int gFailAt = 0;      // the request that fails (1-based); 0: none
IppSizeL gInit = -1;  // the init-buffer size the query reports; -1: the stand-in's own

}  // namespace

extern "C" {
void* __real_ippMalloc(int length);
IppStatus __real_ippiFilterGaussianGetSpecSize_L(int kernelSize, IppDataType dataType,
                                                 int numChannels, IppSizeL* pSpecSize,
                                                 IppSizeL* pInitBufferSize);

void* __wrap_ippMalloc(int length) {
    return ++gRequests == gFailAt ? nullptr : __real_ippMalloc(length);
}

IppStatus __wrap_ippiFilterGaussianGetSpecSize_L(int kernelSize, IppDataType dataType,
                                                 int numChannels, IppSizeL* pSpecSize,
                                                 IppSizeL* pInitBufferSize) {
    const IppStatus st = __real_ippiFilterGaussianGetSpecSize_L(kernelSize, dataType, numChannels,
                                                                pSpecSize, pInitBufferSize);
    if (st == ippStsNoErr && gInit >= 0) *pInitBufferSize = gInit;
    return st;
}
}

namespace {

bool SamePlane(const QoImage& a, const QoImage& b) {
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.At(0, 0, y), b.At(0, 0, y), sizeof(float) * a.width) != 0) return false;
    return true;
}

// Filter set-up, init buffer (when the query asks for one) and the four threads' work
// buffers: whichever cannot be had, the blur throws NO_MEMORY_ERROR, releases what it had
// and leaves the destination as it was. The sanitizer build sees any buffer left behind.
TEST(GaussStripMemory, EachFailedRequestThrowsAndWritesNothing) {
    QoImage src(40, 33, 1);
    FillRandom(src, 3);
    for (IppSizeL init : {IppSizeL(-1), IppSizeL(0), IppSizeL(256)}) {
        gInit = init;
        QoImage counted(40, 33, 1);
        gRequests = 0;
        gFailAt = 0;
        counted.GaussBlurFast(src, 1.5f, 4);
        const int requests = gRequests;
        // The stand-in reports no init buffer, so none is asked for then.
        EXPECT_EQ(requests, init > 0 ? 6 : 5) << "init " << init;
        for (int fail = 1; fail <= requests; ++fail) {
            QoImage out(40, 33, 1), before(40, 33, 1);
            FillRandom(out, 9);
            before = out;
            const int blocks = qo::n;
            gRequests = 0;
            gFailAt = fail;
            EXPECT_THROW(out.GaussBlurFast(src, 1.5f, 4), NO_MEMORY_ERROR)
                << "init " << init << ", request " << fail;
            gFailAt = 0;
            EXPECT_EQ(qo::n, blocks) << "init " << init << ", request " << fail;
            EXPECT_TRUE(SamePlane(out, before)) << "init " << init << ", request " << fail;
        }
        // With the buffers there, the result does not depend on the init buffer's size.
        QoImage out(40, 33, 1);
        out.GaussBlurFast(src, 1.5f, 4);
        QoImage reference(40, 33, 1);
        gInit = 256;
        reference.GaussBlurFast(src, 1.5f, 4);
        EXPECT_TRUE(SamePlane(out, reference)) << "init " << init;
    }
    gInit = -1;
}

}  // namespace
