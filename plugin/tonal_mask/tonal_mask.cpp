// The tonal-mask effect and its row-parallel mask shape.
#include "plugin/tonal_mask/tonal_mask.h"

#include "platform/primitives/ipp.h"
#include "platform/simd/vec4f.h"

namespace {

// One row, four floats per step from column 0 while the column is below width. The order of
// operations is fixed so that every build gives the same bits: t = (x*x)*4,
// a = max(1 - t, 0)*(s - 1), b = max((x*8 - t) - 3, 0)*(h - 1), out = (a + b) + 1.
void TonalMaskRow(float* out, const float* luma, int width, float s, float h) {
    const Vec4f one(1.0f), zero(0.0f), four(4.0f), eight(8.0f), three(3.0f);
    const Vec4f sm1(s - 1.0f), hm1(h - 1.0f);
    for (int x = 0; x < width; x += 4) {
        const Vec4f v = Vec4f::load_a(luma + x);
        const Vec4f t = (v * v) * four;
        const Vec4f a = max(one - t, zero) * sm1;
        const Vec4f b = max((v * eight - t) - three, zero) * hm1;
        ((a + b) + one).store_a(out + x);
    }
}

void TonalMaskRows(float* out, const float* luma, int rows, int width, int stride, float s,
                   float h) {
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows; ++r) {
        TonalMaskRow(out + int64_t(r) * stride, luma + int64_t(r) * stride, width, s, h);
    }
}

}  // namespace

void TonalMaskShape(float* out, float* luma, int rows, int width, int stride, float s, float h) {
    TonalMaskRows(out, luma, rows, width, stride, s, h);
}

// Kept as the explicitly vectorised entry; it shares the row body, so both give the same bits.
void TonalMaskShapeSSE(float* out, float* luma, int rows, int width, int stride, float s, float h) {
    TonalMaskRows(out, luma, rows, width, stride, s, h);
}

void TonalMaskGeneratorWrapper(TonalMaskGeneratorWrapperParams& params) {
    ippInit();
    QoImage& image = *params.src;
    // 0.01 as the nearest float, products in single precision.
    const float s = params.gui.shadows * 0.01f;
    const float h = params.gui.highlights * 0.01f;
    // Same allocator, same width: Y's row step equals the image's.
    QoImage y(IppiSize{image.width, image.height}, 1);
    const int stride = image.step / 4;
    qo::ExtractYChannelQo(y.planes[0], image.planes[0], image.planes[1], image.planes[2],
                          image.height, image.width, stride, 2);
    TonalMaskShape(image.Plane(3).planes[0], y.planes[0], image.height, image.width, stride, s, h);
}

void TonalMaskGenerator(PS_Database& /*db*/, TonalMaskGeneratorGuiParams& gui, QoImage& image) {
    ippInit();
    TonalMaskGeneratorWrapperParams params{&image, &image, gui};
    TonalMaskGeneratorWrapper(params);
}
