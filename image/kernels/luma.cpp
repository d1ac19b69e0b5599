// Weighted sums of three planes (luma, gray) and the write-back of a luma change.
#include "image/kernels/kernels.h"

#include "image/kernels/row_parallel.h"
#include "platform/simd/vec4f.h"

namespace qo {

namespace {

// One weight per plane, each broadcast to all four lanes up front, so the row loop only loads,
// multiplies and adds.
struct Weights3 {
    Vec4f w0, w1, w2;
};

// (c0*w0 + c1*w1) + c2*w2, summed in that order so every caller gets the same bits.
void WeightedSumRow(float* out, const float* c0, const float* c1, const float* c2, int width,
                    const Weights3& w) {
    // With a width of 5 the groups start at 0 and 4, so values 5 to 7 are read and written too.
    for (int x = 0; x < width; x += 4) {
        Vec4f p = Vec4f::load(c0 + x) * w.w0;
        p = p + Vec4f::load(c1 + x) * w.w1;
        (p + Vec4f::load(c2 + x) * w.w2).store(out + x);
    }
}

void WeightedSum(float* out, const float* c0, const float* c1, const float* c2, int rows, int width,
                 int stride, const Weights3& w) {
    if (rows <= 0 || width <= 0) return;
    // Capturing w by reference is fine because ForEachRow returns only after every row is done.
    ForEachRow(rows, width, [&](int r) {
        WeightedSumRow(RowAt(out, r, stride), RowAt(c0, r, stride), RowAt(c1, r, stride),
                       RowAt(c2, r, stride), width, w);
    });
}

void AddLumaChangeRow(float* p0, float* p1, float* p2, const float* yOld, const float* yNew,
                      int width, Vec4f k) {
    for (int x = 0; x < width; x += 4) {
        // Taken before the three stores, so yOld or yNew may itself be one of the planes being
        // updated.
        const Vec4f d = (Vec4f::load(yNew + x) - Vec4f::load(yOld + x)) * k;
        (Vec4f::load(p0 + x) + d).store(p0 + x);
        (Vec4f::load(p1 + x) + d).store(p1 + x);
        (Vec4f::load(p2 + x) + d).store(p2 + x);
    }
}

}  // namespace

void ExtractYChannelQo(float* out, const float* c0, const float* c1, const float* c2, int rows,
                       int width, int stride, int mode) {
    // Each of the three sets sums to 1, so a pixel with equal channels keeps its value, up to
    // rounding.
    Weights3 w{Vec4f(0.25f), Vec4f(0.5f), Vec4f(0.25f)};
    if (mode == 2 || mode == 4)
        w = {Vec4f(0.299f), Vec4f(0.587f), Vec4f(0.114f)};
    else if (mode == 3)
        w = {Vec4f(0.213f), Vec4f(0.715f), Vec4f(0.072f)};
    WeightedSum(out, c0, c1, c2, rows, width, stride, w);
}

void ConvertColorToGrayQo(float* out, const float* c0, const float* c1, const float* c2, int rows,
                          int width, int stride, const float* w) {
    // Must come before w is read below; WeightedSum's own check would be too late for an empty
    // call.
    if (rows <= 0 || width <= 0) return;
    WeightedSum(out, c0, c1, c2, rows, width, stride,
                Weights3{Vec4f(w[0]), Vec4f(w[1]), Vec4f(w[2])});
}

// The same change goes to all three planes, which keeps their differences up to rounding. Nothing
// is clamped: yOld 0.4, yNew 0.5 and k 1 turn 0.95 into 1.05.
void SetYChannelOutputQo(float* p0, float* p1, float* p2, const float* yOld, const float* yNew,
                         int rows, int width, int stride, float k) {
    if (rows <= 0 || width <= 0) return;
    const Vec4f kv(k);
    ForEachRow(rows, width, [&](int r) {
        AddLumaChangeRow(RowAt(p0, r, stride), RowAt(p1, r, stride), RowAt(p2, r, stride),
                         RowAt(yOld, r, stride), RowAt(yNew, r, stride), width, kv);
    });
}

}  // namespace qo
