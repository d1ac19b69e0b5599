// The tonal-mask effect and its row-parallel mask shape.
#include "plugin/tonal_mask/tonal_mask.h"

#include "image/kernels/kernels.h"
#include "image/kernels/row_parallel.h"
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

// The amounts as gains: 0.01 as the nearest float, products in single precision.
float Gain(float percent) { return percent * 0.01f; }

// Luma weights mode of the mask: 0.299, 0.587, 0.114.
constexpr int kLumaMode = 2;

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
    const float s = Gain(params.gui.shadows);
    const float h = Gain(params.gui.highlights);
    // Same allocator, same width: Y's row step equals the image's.
    QoImage y(IppiSize{image.width, image.height}, 1);
    const int stride = image.step / 4;
    qo::ExtractYChannelQo(y.planes[0], image.planes[0], image.planes[1], image.planes[2],
                          image.height, image.width, stride, kLumaMode);
    TonalMaskShape(image.Plane(3).planes[0], y.planes[0], image.height, image.width, stride, s, h);
}

void TonalMaskGenerator(PS_Database& /*db*/, TonalMaskGeneratorGuiParams& gui, QoImage& image) {
    ippInit();
    TonalMaskGeneratorWrapperParams params{&image, &image, gui};
    TonalMaskGeneratorWrapper(params);
}

void TonalMaskToPs(const QoImage& image, TonalMaskGeneratorGuiParams& gui, PS_Database& db) {
    ippInit();
    const float s = Gain(gui.shadows);
    const float h = Gain(gui.highlights);
    const int width = image.width, stride = image.step / 4;
    // Two scratch rows per thread of the loop's team (luma, then mask), so neither becomes a
    // plane of its own. The pass costs about as much per value as four plain kernels.
    const int team = qo::TeamFor(image.height, 4LL * width);
    QoImage scratch(width, 2 * team, 1);
    const int scratchStride = scratch.step / 4;
    qo::ForEachRowOfTeam(image.height, team, [&](int y, int slot) {
        float* luma = qo::RowAt(scratch.planes[0], 2 * slot, scratchStride);
        float* mask = luma + scratchStride;
        qo::ExtractYChannelQo(luma, qo::RowAt<const float>(image.planes[0], y, stride),
                              qo::RowAt<const float>(image.planes[1], y, stride),
                              qo::RowAt<const float>(image.planes[2], y, stride), 1, width, stride,
                              kLumaMode);
        TonalMaskRow(mask, luma, width, s, h);
        ConvertRowToPs(mask, y, width, db);
    });
}
