// The passes that the box-approximated Gaussian runs: the box primitive is wrapped (see
// CMakeLists.txt) so that the test sees each pass's box; a 1-pixel box would give every pixel
// back as it was, so no such pass reaches the primitive.
#include "image/core/qoimage.h"
#include "platform/primitives/ipp.h"
#include "tests/image/filters/filter_test_images.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> gWidths;  // the box width of every call since the last reset

}  // namespace

extern "C" {
IppStatus __real_ippiFilterBoxBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst,
                                             int dstStep, IppiSize roiSize, IppiSize maskSize,
                                             IppiBorderType border, const Ipp32f* borderValue,
                                             Ipp8u* pBuffer);

IppStatus __wrap_ippiFilterBoxBorder_32f_C1R(const Ipp32f* pSrc, int srcStep, Ipp32f* pDst,
                                             int dstStep, IppiSize roiSize, IppiSize maskSize,
                                             IppiBorderType border, const Ipp32f* borderValue,
                                             Ipp8u* pBuffer) {
    gWidths.push_back(maskSize.width);
    return __real_ippiFilterBoxBorder_32f_C1R(pSrc, srcStep, pDst, dstStep, roiSize, maskSize,
                                              border, borderValue, pBuffer);
}
}

namespace {

// The worked widths of the box rule without their 1-pixel passes, on a one-plane image; the
// result still equals a copy where no pass remains.
TEST(GaussBoxPasses, OnePixelBoxesAreLeftOut) {
    const struct {
        float sigma;
        int n;
        std::vector<int> widths;
    } table[] = {
        {0.0f, 3, {}},        {0.5f, 1, {}},           {0.7f, 1, {3}},
        {1.0f, 2, {3}},       {1.0f, 3, {3}},          {1.4f, 3, {3, 3, 3}},
        {2.0f, 3, {3, 3, 5}}, {5.0f, 4, {7, 9, 9, 9}}, {10.0f, 5, {15, 15, 15, 15, 17}},
        {1e-3f, 100000, {}},
    };
    QoImage src(17, 12, 1);
    FillRandom(src, 8);
    for (const auto& c : table) {
        QoImage out;
        gWidths.clear();
        out.Gaussian_Box_Blur(src, c.sigma, c.n);
        EXPECT_EQ(gWidths, c.widths) << "sigma " << c.sigma << ", n " << c.n;
        if (c.widths.empty()) ExpectPlanesEqual(out, src, 1, "no pass left");
    }
}

// The first pass that remains reads the source: what *this held before does not matter, and
// a destination with planes gets every source plane.
TEST(GaussBoxPasses, FirstRemainingPassReadsTheSource) {
    QoImage src(17, 12, 2);
    FillRandom(src, 9);
    for (float sigma : {0.0f, 1.0f}) {
        QoImage fresh, used(17, 12, 2);
        Fill(used, 5.0f);
        fresh.Gaussian_Box_Blur(src, sigma, 3);
        used.Gaussian_Box_Blur(src, sigma, 3);
        ExpectPlanesEqual(used, fresh, 2, "destination with planes");
    }
}

}  // namespace
