// QoImage: the planar 32-bit float image that every part of the image library works on.
//
// Memory contract
// - An owning image holds all of its planes in one block from ippiMalloc_32f_C1: the block
//   and every row start on a 64-byte boundary, and `step` (bytes) is width * 4 rounded up
//   to a multiple of 64. Plane i starts i * height rows after plane 0, so every plane has
//   the same pitch. Pixel (x, y) of plane p is planes[p][y * (step / 4) + x].
// - Kernels may read and write up to 3 floats past `width` on a row, as long as they stay
//   inside `step`; those floats belong to the row padding and carry no meaning. A view or a
//   wrapped image has no such guarantee beyond its own rows (a wrapped image's step is
//   exactly width * 4).
// - A view (plane, sub-section, rectangle or block view) borrows its parent's pixels and
//   keeps its parent's step; it owns at most its own plane-pointer array and must not
//   outlive the parent. A wrapped image borrows the caller's buffer.
// - A block request of 2^31 bytes or more, or with a size or plane count below 1, is
//   refused and throws NO_MEMORY_ERROR; nothing is allocated then and qo::n is unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/primitives/ipp.h"

namespace qo {
// Live pixel blocks of this module: +1 for every block obtained, -1 for every block
// released. Kept in a namespace because a bare global `n` would collide with any other
// `n` in a plug-in module.
extern int n;
}  // namespace qo

// Thrown by value whenever a pixel block (or a work buffer whose allocation is tested)
// cannot be had.
class NO_MEMORY_ERROR {};

// What the destructor releases; any other value releases nothing.
enum STORAGE_TYPE : int32_t {
    STORAGE_OWNER = 0,       // the block and the pointer array
    STORAGE_PLANE_VIEW = 1,  // nothing: points into the parent's own pointer array
    STORAGE_SUB_VIEW = 2,    // the pointer array
    STORAGE_ROI_VIEW = 3,    // the pointer array
    STORAGE_WRAPPED = 4,     // the pointer array, never the caller's pixels
};

struct QoRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

class QoImage;

typedef IppStatus (*QoScalarPrimitive)(const Ipp32f* src, int srcStep, Ipp32f value, Ipp32f* dst,
                                       int dstStep, IppiSize roi);
typedef IppStatus (*QoImagePrimitive)(const Ipp32f* src1, int src1Step, const Ipp32f* src2,
                                      int src2Step, Ipp32f* dst, int dstStep, IppiSize roi);

// A deferred element-wise operation on one or two images, evaluated when it is assigned to
// a QoImage. It owns nothing: its operands must outlive the assignment.
struct QO_Generic_Params {
    int32_t operandType;  // 0: image with scalar; anything else: image with image
    const QoImage* first;
    const QoImage* second;
    float value;
    QoScalarPrimitive scalarOp;
    QoImagePrimitive imageOp;
};

// Fills an existing pointer array of numPlanes entries with one new block; writes step.
void ImageMalloc(float** planes, int& step, int numPlanes, IppiSize size);
void ImageMalloc(QoImage& image);

class QoImage {
public:
    int32_t numPlanes;
    float** planes;
    int32_t step;
    int32_t width;
    int32_t height;
    STORAGE_TYPE storage;

    // Construction and destruction.
    QoImage();
    QoImage(int width, int height, int numPlanes);
    QoImage(IppiSize size, int numPlanes);
    QoImage(float* data, IppiSize size, int numPlanes);
    explicit QoImage(QoImage* other);
    explicit QoImage(const char* path);
    // A copy is a deep copy into a new owning image; a move hands everything over and
    // leaves the source empty.
    QoImage(const QoImage& other);
    QoImage(QoImage&& other) noexcept;
    virtual ~QoImage();

    // A new pointer array and block; nothing the image held is released, so these are for
    // empty images, which (an empty view or wrapped image too) become the block's owner.
    void Init(int width, int height, int numPlanes);
    void Init(IppiSize size, int numPlanes);
    void Init(QoImage const& model);
    // The first step of every out-of-place operation: an image without planes (numPlanes
    // == 0 exactly) gets a block shaped like the model; any other image is left alone.
    void AllocateIfEmpty(QoImage const& model);
    void AllocateIfEmpty(int width, int height, int numPlanes);

    // Deep copy over this image's own size and plane count; no reallocation, and planes
    // that are already the same memory are skipped. There is deliberately no move
    // assignment, so assigning a temporary view still copies pixels into this image.
    void operator=(QoImage const& src);
    void Copy(QoImage const& src);
    void operator=(QoImage* other);
    void Expend(QoImage const& other);

    // Views.
    QoImage Plane(int i) const;
    QoImage Sub_Section(int dx, int dy) const;
    QoImage Sub_Section(int d) const;
    QoImage ROI(int x, int y, int w, int h) const;
    QoImage ROI(QoRect const& r) const;
    QoImage ROI_BOX(int x0, int x1, int y0, int y1);
    void Block(QoImage const& src, IppiSize blockSize, int i, int count, int overlap);
    float* At(int p, int x, int y) const;

    // Geometry.
    int Pad(QoImage const& src, int b);
    void Pad(int b);
    void Transpose(QoImage const& src);
    void FftShift();
    void IfftShift();
    void Resize(QoImage const& src, int w, int h);

    // Deferred expressions.
    QO_Generic_Params operator-() const;
    QO_Generic_Params operator+(float v) const;
    QO_Generic_Params operator-(float v) const;
    QO_Generic_Params operator*(float v) const;
    QO_Generic_Params operator/(float v) const;
    QO_Generic_Params operator+(const QoImage& b) const;
    QO_Generic_Params operator-(const QoImage& b) const;
    QO_Generic_Params operator*(const QoImage& b) const;
    QO_Generic_Params operator/(const QoImage& b) const;
    void operator=(const QO_Generic_Params& e);

    // Compound operators, in place.
    void operator+=(float v);
    void operator-=(float v);
    void operator*=(float v);
    void operator/=(float v);
    void operator+=(const QoImage& o);
    void operator-=(const QoImage& o);
    void operator*=(const QoImage& o);
    void operator/=(const QoImage& o);

    // Element-wise functions.
    void Sqrt();
    void Sqrt(const QoImage& src);
    void Exp();
    void Log();
    void Log(const QoImage& src);
    void Abs();
    void Abs(const QoImage& src);
    void Threshold_LT(const QoImage& src, float t);
    void Apply_Lut(float* lut, int n);

    // Inert entry points: they accept their arguments and change nothing (callers rely on
    // that; the library's morphology and extreme-image work is done elsewhere).
    void ApplyLut(QoImage& dst, float* lut, float* values, int count);
    void Min(const QoImage& src, int radius);
    void Max(const QoImage& src, int radius);
    void Dilate(const QoImage& src, unsigned char* mask, int maskSize, bool border);
    void Erode(const QoImage& src, unsigned char* mask, int maskSize, bool border);

    // Debug dumps.
    void CopyToMatlab(float* out) const;
    void Write(const char* path) const;

    // Defined with the filters.
    void GaussBlurFast(QoImage const& src, float sigma, int k);
    void GaussBlurDecimate(QoImage const& src, float sigma, int k);
    void Resize(QoImage const& src, IppiSize size);

    // ---- Tone, colour and blend methods (image/tone/). ----

    // ---- End of tone, colour and blend methods. ----

    // ---- Bordered, 8/16-bit, box-approximated and recursive Gaussians, box and guided
    // filters (image/filters/). ----

    // ---- End of the blurs. ----

    // ---- Unsharp mask, high-pass, kernel filter, local levels and contrast
    // (image/filters/). ----

    // ---- End of the local filters. ----

private:
    // A view of `parent` with its own pointer array, origin (x, y), size w x h.
    QoImage(const QoImage& parent, int x, int y, int w, int h, STORAGE_TYPE kind);
    // Gives up the pixels this image owns (its block and any block Expend added).
    void ReleasePixels();
    // Whether the current storage kind owns the pointer array.
    bool OwnsPlaneArray() const;
    void Shift(int hw, int hh);

    // Blocks that Expend added; this image releases them with its own.
    std::vector<float*> addedBlocks_;
};

QoImage Sub_Section_Aux(QoImage const& src, int dx, int dy);
