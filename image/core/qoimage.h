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

// Pixels of the parent that lie beyond each side of an image's rectangle: all 0 for an owning,
// wrapped or empty image, and for a view what the views it was built through left out of their
// parents. A view grown by Expend keeps its left and right (where its first planes' rows lie in
// the parent's) and has 0 above and below (its new planes have no rows around them). A filter
// that reads around its source, on every side, may read this far and no further.
struct QoMargins {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

class QoImage;
class Kernel;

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

namespace qo {
// Fills an existing pointer array of numPlanes entries with one new block; writes step.
void ImageMalloc(float** planes, int& step, int numPlanes, IppiSize size);
void ImageMalloc(QoImage& image);
}  // namespace qo

class QoImage {
public:
    int32_t numPlanes;
    float** planes;
    int32_t step;
    int32_t width;
    int32_t height;
    STORAGE_TYPE storage;

    // Contracts. Unless a method says otherwise: it writes planes 0 .. numPlanes - 1 of *this
    // over *this's own width x height, and nothing past the width of a row; a source of a
    // from-source form must have at least that many planes and that size, which is not
    // tested; a source may be *this itself (each pixel is read before it is written) but
    // must not overlap it at another offset; the primitives' statuses are not examined, so
    // a call they refuse (a size below 1, a null plane, a zero divisor) leaves its
    // destination as it was; nothing is clamped; and a degenerate argument (a size, plane
    // index or count out of range) is the caller's to avoid. Every method that makes a
    // pointer array (the constructors, Init, the views) may also throw std::bad_alloc.

    // Construction and destruction.
    // An empty image: no planes, a null pointer array, size and step 0, qo::n unchanged.
    QoImage();
    // An owning image of numPlanes planes of width x height, its pixels not initialised,
    // qo::n one higher. Throws NO_MEMORY_ERROR, with nothing allocated and qo::n as it was,
    // for a size or plane count below 1 or a block of 2^31 bytes or more.
    QoImage(int width, int height, int numPlanes);
    QoImage(IppiSize size, int numPlanes);
    // Wraps the caller's buffer of numPlanes planes of width x height floats, packed one
    // after the other (step exactly width * 4). Nothing is checked or allocated but the
    // pointer array; the pixels stay the caller's and must outlive the image.
    QoImage(float* data, IppiSize size, int numPlanes);
    // Shallow take-over: shares other's pointer array and pixels and copies its storage kind
    // (null or this: an empty image). Where that kind releases anything, only one of the two
    // images may ever be destroyed; that is the caller's to keep. Throws nothing.
    explicit QoImage(QoImage* other);
    // Reads a one-plane text dump (height, width, the line 1, then the values) written by
    // Write. The whole file is read and checked before anything is allocated. Throws
    // std::runtime_error naming the file when it cannot be read or is malformed, and
    // NO_MEMORY_ERROR when its block cannot be had (qo::n then as it was).
    explicit QoImage(const char* path);
    // A copy is a deep copy into a new owning image of other's size and plane count (an
    // empty other gives an empty image); throws NO_MEMORY_ERROR as the owning constructor.
    // A move hands everything over, leaves the source empty and throws nothing.
    QoImage(const QoImage& other);
    QoImage(QoImage&& other) noexcept;
    // Releases the block of an owning image (qo::n one lower) and any block Expend added,
    // and the pointer array where the storage kind owns one; a view or wrapped image
    // releases no pixels.
    virtual ~QoImage();

    // A new pointer array and block; nothing the image held is released, so these are for
    // empty images, which (an empty view or wrapped image too) become the block's owner.
    // Throws NO_MEMORY_ERROR as the owning constructor, leaving the image as it was.
    void Init(int width, int height, int numPlanes);
    void Init(IppiSize size, int numPlanes);
    void Init(QoImage const& model);
    // The first step of every out-of-place operation: an image without planes (numPlanes
    // == 0 exactly) gets a block shaped like the model; any other image is left alone, its
    // size and plane count not compared with the model's. Throws NO_MEMORY_ERROR when the
    // block cannot be had, an empty model included.
    void AllocateIfEmpty(QoImage const& model);
    void AllocateIfEmpty(int width, int height, int numPlanes);

    // Deep copy over this image's own size and plane count; no reallocation, and planes
    // that are already the same memory are skipped. There is deliberately no move
    // assignment, so assigning a temporary view still copies pixels into this image. An
    // empty *this is first allocated like src (NO_MEMORY_ERROR when that fails, an empty src
    // included). src must not overlap *this other than plane for plane.
    void operator=(QoImage const& src);
    void Copy(QoImage const& src);
    // Take-over assignment: gives up this image's own pixels as its destructor would, then
    // shares other's planes, step and storage kind as QoImage(QoImage*) does (null or this:
    // nothing happens). Throws nothing.
    void operator=(QoImage* other);
    // Grows the image to other's plane count (only that is read of other): the existing
    // planes keep their pixels, the new ones come in one new block, not initialised, which
    // the image releases with its own. Nothing happens for an image without planes or
    // with at least as many. Throws NO_MEMORY_ERROR when the block cannot be had and
    // std::logic_error when the image's step differs from a new block's (a view into a
    // wider image, a wrapped image); the image is unchanged in both cases.
    void Expend(QoImage const& other);

    // Views borrow this image's pixels and step: they own at most their own pointer array,
    // allocate no pixels, must not outlive this image, and test none of their arguments.
    // Plane i alone (one plane, this image's size); an image without planes gives a view
    // without planes.
    QoImage Plane(int i) const;
    // The centred crop dx columns and dy rows in from each side: (width - 2 dx) x
    // (height - 2 dy).
    QoImage Sub_Section(int dx, int dy) const;
    QoImage Sub_Section(int d) const;
    // The w x h rectangle whose top-left pixel is (x, y); ROI_BOX takes inclusive corners.
    QoImage ROI(int x, int y, int w, int h) const;
    QoImage ROI(QoRect const& r) const;
    QoImage ROI_BOX(int x0, int x1, int y0, int y1);
    // Makes *this (which must hold no pointer array of its own) strip i of count of src:
    // blockSize.width columns and blockSize.height rows starting at row i * (blockSize.height
    // - overlap); the last strip takes all rows that remain.
    void Block(QoImage const& src, IppiSize blockSize, int i, int count, int overlap);
    // Address of pixel (x, y) of plane p; nothing is checked.
    float* At(int p, int x, int y) const;
    // How far the parent's pixels reach beyond each side of this image (see QoMargins).
    QoMargins Margins() const { return margins_; }

    // Geometry.
    // Every plane of src (width x height) into the middle of *this with b replicated pixels
    // around it; *this must be (width + 2b) x (height + 2b) and must not overlap src.
    // Returns the status of the last plane's copy. Allocates nothing.
    int Pad(QoImage const& src, int b);
    // In place: the border of width b around the interior Sub_Section(b) is overwritten by
    // replicating the interior's edge pixels.
    void Pad(int b);
    // Every plane transposed: an empty *this is allocated height x width with src's plane
    // count (NO_MEMORY_ERROR when that fails); src must not be *this.
    void Transpose(QoImage const& src);
    // Circular quadrant shifts of every plane in place: FftShift moves pixel (0, 0) to
    // (width / 2, height / 2), IfftShift undoes it for every size. Throws NO_MEMORY_ERROR
    // when the one-plane temporary cannot be had (an empty image included).
    void FftShift();
    void IfftShift();
    // Every plane of src resampled bilinearly (pixel centres aligned, replicated edges) to
    // w x h and written into the top-left w x h of the same plane of *this, at *this's step;
    // an empty *this is first allocated w x h with src's plane count (NO_MEMORY_ERROR when
    // that fails). src must not share pixels with *this. A missing work buffer makes the
    // primitives refuse, leaving *this as it was.
    void Resize(QoImage const& src, int w, int h);

    // Deferred expressions: a record of the operation and its operands (which must outlive
    // its assignment); nothing is computed or allocated until it is assigned.
    QO_Generic_Params operator-() const;
    QO_Generic_Params operator+(float v) const;
    QO_Generic_Params operator-(float v) const;
    QO_Generic_Params operator*(float v) const;
    QO_Generic_Params operator/(float v) const;
    QO_Generic_Params operator+(const QoImage& b) const;
    QO_Generic_Params operator-(const QoImage& b) const;
    QO_Generic_Params operator*(const QoImage& b) const;
    QO_Generic_Params operator/(const QoImage& b) const;
    // Evaluates the expression into *this: an empty *this is first allocated like the first
    // operand (NO_MEMORY_ERROR when that fails); then each plane of *this is the result of
    // the same planes of the operands, read with their own steps. An operand may be *this.
    // A division by the scalar 0 is refused and writes nothing.
    void operator=(const QO_Generic_Params& e);

    // Compound operators, in place over *this's size. With a scalar every plane of *this
    // changes (dividing by 0 is refused and changes nothing); with an image, planes 0 ..
    // o.numPlanes - 1 take the same planes of o, except that *= with a one-plane o
    // multiplies every plane by it. o may be *this. Nothing is allocated or thrown.
    void operator+=(float v);
    void operator-=(float v);
    void operator*=(float v);
    void operator/=(float v);
    void operator+=(const QoImage& o);
    void operator-=(const QoImage& o);
    void operator*=(const QoImage& o);
    void operator/=(const QoImage& o);

    // Element-wise functions of every plane. The from-source forms first allocate an empty
    // *this like src (NO_MEMORY_ERROR when that fails, an empty src included); Sqrt() does
    // the same with the image as its own model, so an empty image throws there, while the
    // other in-place forms do nothing on an empty image.
    void Sqrt();
    void Sqrt(const QoImage& src);
    void Exp();
    void Log();
    void Log(const QoImage& src);
    void Abs();
    void Abs(const QoImage& src);
    // Values of src below t (strictly) become t, the others are copied.
    void Threshold_LT(const QoImage& src, float t);
    // Every plane is scaled by n - 0.001; then each value of plane 0 becomes lut[i], i its
    // scaled value rounded half up and held inside 0 .. n (NaN: entry 0), so lut must hold
    // n + 1 entries. The other planes keep the scaled values. A negative n scales but looks
    // nothing up. Throws nothing.
    void Apply_Lut(float* lut, int n);

    // Inert: accepts its arguments and reads, writes and allocates nothing, since nothing
    // defines what it would compute (Apply_Lut is the working lookup).
    void ApplyLut(QoImage& dst, float* lut, float* values, int count);

    // Window extremes (image/core/morphology.cpp). Every plane of *this comes from the same
    // plane of src, read with src's step; *this keeps its storage if it has planes and is
    // allocated like src (or like the interior, below) if it has none. Only pixels inside
    // the image take part in a window, which for a maximum or minimum is the same as
    // replicated edges. NaN samples are passed over, as Min() and Max() pass them over: a
    // window's extreme is that of its numbers, and a window of NaN alone gets -infinity
    // (Max, Dilate) or +infinity (Min, Erode), the extreme of the empty set. src may share pixels
    // with *this (src may be *this): a shared source plane is copied first, except that the square
    // windows work on the very same plane in place. Throws NO_MEMORY_ERROR when *this, a work
    // buffer or such a copy cannot be had (an empty src included), std::invalid_argument, before
    // anything is written, when src has fewer planes than *this or an argument named below is
    // refused. src must have *this's size, or cover the interior in the interior form.
    //
    // Greatest (Max) or least (Min) value of the (2 radius + 1)^2 square centred on each
    // pixel; radius 0 copies, but for a NaN sample, which becomes -inf (Max) or +inf (Min) as
    // a window of NaN alone does. A negative radius is refused. The cost per pixel does not
    // depend on the radius.
    void Min(const QoImage& src, int radius);
    void Max(const QoImage& src, int radius);
    // Greatest (Dilate) or least (Erode) value under the structuring mask centred on each
    // pixel: maskSize bytes, row by row, of a square of odd side s (s^2 = maskSize), a
    // non-zero byte being part of the window. A null mask or a size that is not such a
    // square is refused. A mask of all ones runs at Max/Min's cost; other masks cost their
    // count of non-zero bytes per pixel, and a pixel whose window holds no image pixel gets
    // -infinity (Dilate) or +infinity (Erode), the extreme of the empty set.
    // border true: *this has src's size and every pixel is computed, windows at the edges
    // clipped to the image. border false: only the interior, where the whole window lies
    // inside src: *this is (width - s + 1) x (height - s + 1) and pixel (x, y) is the
    // window centred on src pixel (x + s / 2, y + s / 2); a src no larger than the mask has
    // no interior, so an empty *this then throws NO_MEMORY_ERROR.
    void Dilate(const QoImage& src, unsigned char* mask, int maskSize, bool border);
    void Erode(const QoImage& src, unsigned char* mask, int maskSize, bool border);

    // Debug dumps.
    // Every plane's width x height pixels, plane after plane and row after row without
    // padding, into the caller's buffer of numPlanes x width x height floats.
    void CopyToMatlab(float* out) const;
    // Plane 0 as text: height, width, the line 1, then one value per line with 30 digits
    // after the point. Throws std::runtime_error naming the file when it cannot be opened
    // or written.
    void Write(const char* path) const;

    // Defined with the filters.
    // Plane 0 of *this = the Gaussian of plane 0 of src over src's width x height (kernel
    // radius ceil(k x sigma), replicated edges), filtered in strips by 4 threads; no other
    // plane is touched. An empty *this is first allocated like src. src may be *this, or
    // overlap it: the pass then reads a copy. A radius below 1 or a sigma that is not
    // positive copies the plane unsmoothed. Throws NO_MEMORY_ERROR when *this, the copy, the
    // Gaussian's set-up block or a work buffer cannot be had (an empty src included, and a
    // radius too large for any kernel); *this's pixels are then as they were (a *this the
    // call allocated keeps its new block, not written).
    void GaussBlurFast(QoImage const& src, float sigma, int k);
    // As GaussBlurFast, but while sigma is above 3 and the shorter side above 400 both are
    // halved (f = 2, 4, ...): plane 0 is blurred on a copy reduced by f and resized back to
    // src's size. With f > 1 every plane of *this up to src's plane count is written (plane
    // 0 blurred, the others src's planes down and back up), with f = 1 plane 0 alone. src
    // may be *this. Throws NO_MEMORY_ERROR as GaussBlurFast, or when the reduced copy
    // cannot be had.
    void GaussBlurDecimate(QoImage const& src, float sigma, int k);
    // Resize(src, size.width, size.height).
    void Resize(QoImage const& src, IppiSize size);

    // ---- Tone, colour and blend methods (image/tone/). ----

    // Tone curves, thresholds, colour and Lab.
    //
    // Shared rules of this group: a from-source form first allocates an empty *this like
    // its source (NO_MEMORY_ERROR when the block cannot be had, also for a source without
    // planes); every pass then covers *this's width x height and planes, reading the source
    // plane of the same index with the source's own step unless stated otherwise; plane
    // counts and sizes of source and destination are not compared unless stated. Statuses
    // of the primitives are not examined, so a refused call (a lower threshold above the
    // upper one, a zero divisor) leaves its destination as it was. Nothing is clamped.
    // Methods that combine three colour planes refuse an image of one or two planes with
    // std::invalid_argument before anything is allocated or written; an empty source throws
    // NO_MEMORY_ERROR there as it does wherever a block is shaped like it.

    // x^g as exp(g ln x), in three passes over every plane (logarithm, product, exponential),
    // each pass over all planes before the next. g == 1 exactly is a deep copy (as
    // operator=). src may be *this. Zero gives 0 for g > 0; negative pixels give NaN.
    void ApplyGammaCurve(const QoImage& src, float g);
    // In place; g == 1 returns at once (an empty image included). Otherwise an empty image
    // throws NO_MEMORY_ERROR.
    void ApplyGammaCurve(float g);
    // Smallest / largest value of plane 0 alone (NaN skipped). std::invalid_argument for an
    // image without planes.
    float Min() const;
    float Max() const;
    // Every plane: x < tLT becomes vLT, x > tGT becomes vGT, anything else (a value equal
    // to a threshold, NaN) is kept. tLT > tGT changes nothing. Does nothing on an empty
    // image.
    void Threshold(float tLT, float vLT, float tGT, float vGT);
    // The same from src into *this; with tLT > tGT nothing is written (a block allocated
    // by the call then holds undefined values). src may be *this.
    void Threshold(const QoImage& src, float tLT, float vLT, float tGT, float vGT);
    // Clamps every plane to [0, v] in place; a negative v changes nothing.
    void Threshold_I(float v);
    // min(x, v) from src into every plane of *this. src may be *this.
    void Threshold_GT(const QoImage& src, float v);
    // (x - lo) / (hi - lo) on every plane, as a subtraction pass and a division pass;
    // hi == lo leaves x - lo. Does nothing on an empty image.
    void Stretch_Range(float lo, float hi);
    // The same with lo and hi the extremes of plane 0, so that plane 0 spans 0..1 and the
    // other planes follow plane 0's range. std::invalid_argument for an image without
    // planes.
    void Stretch_Range();

    // Logistic curves, s(v) = 1 / (1 + e^-v), as whole-plane passes (no fused loop); the
    // constants are computed once per call in single precision. The reciprocal of the two
    // curves is one flat run over height x step/4 floats on an owning or wrapped image; a
    // view is done row by row, so pixels of its parent outside it never change.
    // (s(beta (x - alpha)) - lo) / (hi - lo), lo and hi the curve's values at 0 and 1
    // widened by 1e-6 (beta = 0 gives 0.5 everywhere). src may be *this. The in-place form
    // throws NO_MEMORY_ERROR on an empty image.
    void SigmoidalCurve(const QoImage& src, float beta, float alpha);
    void SigmoidalCurve(float beta, float alpha);
    // a + (b - a) (s(beta x) - s(beta a)) / (s(beta b) - s(beta a)): a and b stay in place.
    // When the divisor is exactly 0 (a == b, beta == 0) its division is refused and the
    // result is a + (b - a) (s(beta x) - s(beta a)). src may be *this. The in-place form
    // does nothing on an empty image.
    void SigmoidalCurve2(const QoImage& src, float beta, float a, float b);
    void SigmoidalCurve2(float beta, float a, float b);
    // Contrast around 0.5 with k = |c|: k <= 0.5 copies src (as operator=); c > 0 applies
    // (s(k (x - 0.5)) - lo) / (hi - lo), keeping 0, 0.5 and 1; otherwise (NaN included) the
    // exact inverse 0.5 + ln(t / (1 - t)) / k, t = lo + x (hi - lo), through one temporary of
    // src's shape, built before *this is allocated and released also when NO_MEMORY_ERROR
    // passes. t at or beyond 0 or 1 gives infinities or NaN. src may be *this; the in-place
    // form throws NO_MEMORY_ERROR on an empty image whatever c is.
    void Sigmoidal_Contrast(const QoImage& src, float c);
    void Sigmoidal_Contrast(float c);

    // Planes 0-2 of *this become m applied to src's planes 0-2:
    // plane k = m[k][0] p0 + m[k][1] p1 + m[k][2] p2 + m[k][3]. An empty *this is allocated
    // like src; one with fewer planes than src is grown to src's count as Expend does
    // (NO_MEMORY_ERROR, or Expend's std::logic_error for a view, leave it as it was).
    // Planes from 3 on are not written. Each image is read with its own step over *this's
    // size. src may be *this.
    void Color_Twist(const QoImage& src, const float (&m)[3][4]);
    // In place; NO_MEMORY_ERROR on an empty image.
    void Color_Twist(const float (&m)[3][4]);
    // Plane 0 of *this = (p0 wr + p1 wg) + p2 wb, summed in that order. An empty *this
    // becomes a one-plane image of src's size; other planes of *this are not touched. Each
    // image is read with its own step over *this's size; a src narrower or lower than a *this
    // with planes is refused with std::invalid_argument before anything is written. The
    // source may be *this (each pixel is read before it is written).
    void ColorToGraySSE(const QoImage& src, float wr, float wg, float wb);
    // The same with the weights w[0], w[1], w[2] for planes 0, 1, 2.
    void ColorToGraySSE(const QoImage& src, float* w);
    // Plane 0 of *this = CIE L*/100 of the sRGB-encoded R, G, B in src's planes 0-2 (0..1
    // for inputs in 0..1); allocation, steps and aliasing as ColorToGraySSE.
    void ConvertRgbToLSSE(const QoImage& src);

    // RGB (planes 0-2, linear, nominally 0..1) to CIE L*a*b* (L 0..100, a and b unscaled,
    // D65) into planes 0-2 of *this, through one packed temporary of *this's size; planes
    // from 3 on are not written. An empty *this is allocated like src; a *this of one or
    // two planes is refused like such a source. NO_MEMORY_ERROR also when the packed
    // temporary cannot be had, before any pixel is written. src may be *this. Sizes are not
    // compared: a source larger than *this is read over *this's size only, so the packed
    // copy never overflows; a smaller one leaves the rest of *this undefined.
    void Convert_RGB_to_LAB(const QoImage& src);
    void Convert_RGB_to_LAB();
    // The inverse, Lab to RGB, unclamped; it has no linear segment, so it undoes the forward
    // conversion only where X/Xn, Y/Yn and Z/Zn are all above 0.008856 (for Y/Yn: L above
    // about 8). L above 8 alone is not enough: a dark saturated red or green has Z/Zn or X/Xn
    // inside the forward's linear segment and comes back off by up to about 1e-3, and Lab
    // (0, 0, 0) gives 0.0026 in R, G and B.
    void Convert_LAB_To_RGB(const QoImage& src);
    void Convert_LAB_To_RGB();

    // CIE94 colour difference of every pixel of the Lab image `lab` from the colour ref
    // (L, a, b), with weights w in the order hue, chroma, lightness, each multiplying its
    // term before squaring; the pixel's own chroma weights the chroma and hue terms, and a
    // hue radicand that rounding takes below 0 counts as 0. *this is empty (it becomes a
    // one-plane image of lab's size) or a one-plane image of that size; a *this of more
    // planes is refused with std::invalid_argument. Four one-plane temporaries, released
    // also when NO_MEMORY_ERROR passes; *this may then already hold the lightness term.
    void Delta_E(const QoImage& lab, float* ref, float* w);
    // In place: plane 0 becomes the colour difference; planes 1 and 2 (and any further
    // plane) keep the a and b they held, so the image keeps its plane count.
    void Delta_E(float* ref, float* w);

    // Blends, tonal mask and deferred blend records.
    //
    // Shared rules of this group: values are never clamped and statuses of the primitives are
    // not examined. Operands have at least *this's width and height (the size an empty *this
    // gets) and the plane counts stated, and an operand that is read after *this is written
    // does not share a plane with it; the overlays, the tonal mask and the blend records refuse
    // anything else with std::invalid_argument before anything is allocated or written (an
    // operand without planes throws NO_MEMORY_ERROR, as the allocation shaped like it would,
    // also where it would be read before that allocation). Every temporary is one
    // counted pixel block released before the call returns, also when NO_MEMORY_ERROR
    // passes; *this then keeps what the passes before the failure wrote.
    //
    // The overlay of blend on base: 2 base blend where base < 0.5, 1 - 2 (1 - base)(1 - blend)
    // where base > 0.5. Both forms first allocate an empty *this like base (NO_MEMORY_ERROR
    // when that fails, an empty base included); a *this with planes keeps its storage and
    // size.
    //
    // Every plane of *this, in seventeen whole-image passes over three temporaries (two of
    // base's shape, one of blend's), the products formed as (blend 2) base and
    // ((1 - blend)(1 - base)) 2 (-1) + 1, then mixed by a selector of 0, 1 or, where base
    // is exactly 0.5, 0.5 (giving the mean of the two branches, both blend there). blend has
    // *this's plane count; base has it too, or one plane that serves every plane. base may
    // be *this (it is copied first); blend may not be *this or share a plane with it (it is
    // read after *this is written). NO_MEMORY_ERROR also when a temporary cannot be had.
    void OverlayBlend(const QoImage& base, const QoImage& blend);
    // Plane 0 only, in one row-parallel pass (base exactly 0.5 takes the screen branch, which
    // is blend there); other planes are not written, not even ones the call allocated. Each
    // image is read with its own step. Any operand may be *this. Throws only when it
    // allocates, and when base or blend has no planes or does not cover *this's size
    // (std::invalid_argument, before anything is written).
    void OverlayBlendSSE(const QoImage& base, const QoImage& blend);
    // Plane 0 of *this = alpha a + (1 - alpha) b from plane 0 of a and of b, each at its own
    // step, over *this's size; the other planes are not touched. An empty *this is allocated
    // like a (NO_MEMORY_ERROR when that fails, an empty a included); an a or b without planes
    // is otherwise refused with std::invalid_argument before anything is written. Any
    // operand may be *this.
    void AlphaCombine(const QoImage& a, const QoImage& b, float alpha);
    // In place: plane 0 of *this = alpha *this + (1 - alpha) b. An empty *this throws
    // NO_MEMORY_ERROR, a b without planes std::invalid_argument; b may be *this.
    void AlphaCombine(const QoImage& b, float alpha);
    // Every plane p of *this = weight mask_p + (1 - weight) src_p, where mask_p and src_p are
    // the operand's plane p, or its plane 0 when it has one plane, and the weight comes from
    // src's tone x: the luma (0.299 R + 0.587 G) + 0.114 B of a three-plane src, plane 0 of
    // any other. The weight is shadows at x = 0, midtones at 0.5 and highlights at 1, linear
    // in between and continued along the same two lines outside 0..1, then clamped to 0..1.
    // It is built in plane 0 of *this and copied into every other plane, so all planes share
    // one weight per pixel. An empty *this is allocated like src. src has one plane or at most
    // *this's count, mask one plane or *this's count; mask may be *this (it is copied first),
    // src may not share a plane with *this (it is read again at the end). NO_MEMORY_ERROR when
    // a block cannot be had; an empty mask or src throws it before any pixel of *this is
    // written.
    void ApplyTonalMask(const QoImage& src, const QoImage& mask, float shadows, float midtones,
                        float highlights);

    // Deferred blends and window extremes; the records are defined in image/tone/tone.h.
    // A builder stores this image and its arguments and nothing else: it reads no pixel and
    // never fails, also on an empty image. The work is done by assigning the record.
    struct ImageBlendParameters Blend_R(const QoImage& b, float alpha) const;
    struct ImageOverlayBlendParameters OverlayBlend_R(const QoImage& b) const;
    struct ImageDilateParameters Dilate_R(unsigned char* mask, int maskSize) const;
    struct ImageErodeParameters Erode_R(unsigned char* mask, int maskSize) const;
    // *this = ((2 first + second) - 1) alpha + second (1 - alpha), which is second +
    // alpha (2 first - 1): passes over every plane of *this except the two additions of
    // second's planes and of the temporary shaped like second. An empty *this is allocated
    // like first, which has at least *this's plane count; second has at most that count
    // (fewer planes are added to the first planes only, without broadcast). *this may be
    // first but may not share a plane with second.
    // NO_MEMORY_ERROR when *this (an empty first) or the temporary (an empty second) cannot
    // be allocated.
    void operator=(const ImageBlendParameters& p);
    // *this = M 2 base blend + (1 - M)(1 - 2 (1 - blend)(1 - base)), M being 1 where base <
    // 0.5, 0 where base > 0.5 and 0.5 at 0.5; the products formed as (blend 2) base and
    // ((1 - blend)(1 - base)) 2 (-1) + 1, over three temporaries (one of blend's shape, two of
    // base's). Plane counts as OverlayBlend; *this shares a plane with neither base nor blend.
    // NO_MEMORY_ERROR when *this or a temporary cannot be allocated (an empty base or blend).
    void operator=(const ImageOverlayBlendParameters& p);
    // Dilate(*src, mask, maskSize, true) and Erode(...) (image/core/morphology.cpp), with
    // their allocation, refusals and exceptions; *this may be src.
    void operator=(const ImageDilateParameters& p);
    void operator=(const ImageErodeParameters& p);

    // ---- End of tone, colour and blend methods. ----

    // ---- Bordered, 8/16-bit, box-approximated and recursive Gaussians, box and guided
    // filters (image/filters/). ----

    // Every plane of *this = the Gaussian of the same plane of src: K = 2r + 1 taps
    // exp(-i²/(2 sigma²)) normalised to sum 1, r = ceil(k × sigma) in single precision. An
    // empty *this is first allocated like src; one that has planes keeps its size and plane
    // count, and src must then have at least as many planes and at least its width and height.
    // replicate: edges replicated; false: the r pixels beyond every edge of each source plane
    // are read from memory, so src must be a view whose parent reaches r pixels beyond every
    // side of *this's region (Margins()); otherwise (an owning or wrapped src, a plane view or
    // full-size rectangle of one) std::invalid_argument is thrown before anything is
    // allocated or written. src may be *this (the result is that of a separate copy). Throws a
    // non-zero status of the Gaussian as an int (warnings included), among them the refusal
    // of K = 1 (k × sigma not positive), after an empty *this is allocated and before any
    // plane is written; a failing plane leaves the ones before it filtered. Throws
    // NO_MEMORY_ERROR when *this, the filter set-up or the work buffer cannot be allocated.
    void Gauss_Blur(QoImage const& src, float sigma, int k, bool replicate);
    // The same Gaussian computed on an unsigned 16-bit (8-bit) copy of each source plane:
    // values truncated toward zero and saturated to 0..65535 (0..255), no scaling; the
    // Gaussian rounds to nearest; the result converted exactly back to float. Edges are
    // replicated whatever the flag says, since the integer copy has no margin to read. src may
    // be *this. Throws as Gauss_Blur does; a missing integer plane shows as the Gaussian's
    // refusal of a null plane, thrown as an int.
    void GaussBlur16(QoImage const& src, float sigma, int k, bool replicate);
    void GaussBlur8(QoImage const& src, float sigma, int k, bool replicate);
    // The Gaussian of Gauss_Blur (the same r, taps and replicated edges, the same primitive,
    // so the same values), each plane along its rows and then down its columns through the
    // primitive's own row buffer; sigma enters as sigma² only. Empty *this and scratch are
    // first allocated like src; scratch is not otherwise used. src may be *this. k × sigma not
    // above 0 (or NaN) copies src. Throws NO_MEMORY_ERROR when *this, scratch, the filter
    // set-up or the work buffer cannot be allocated, a radius too long for any work buffer at
    // this width included (the limit of the other Gaussians), before any plane is written.
    void GaussBlurSSE(QoImage const& src, QoImage& scratch, float sigma, int k);
    // Recursive Gaussian of standard deviation sigma (coefficients from
    // YoungVanVlietCoefficients): for every plane, the source's plane is copied into *this
    // (skipped when they are the same pixels, so src may be *this), then a causal and an
    // anti-causal pass run along every row, and, between two transpositions through a
    // one-plane scratch image, along every column. Running values are double; both ends of a
    // line are taken as continuing in their end values, so a constant plane stays constant. A
    // sigma whose q is not above 0 (below about 0.3, or negative) only copies. An empty
    // *this is first allocated like src; one with planes keeps its shape, and src must have at
    // least its planes, width and height. Throws std::invalid_argument for a sigma that is not
    // finite, or so large (about 1e15 and up) that the coefficients or the end values are not
    // finite, and NO_MEMORY_ERROR when *this or the scratch image cannot be allocated, both
    // before any plane is written.
    void Gaussian_IIR_Blur(QoImage const& src, double sigma);
    // n box means approximating a Gaussian of standard deviation sigma (only sigma² counts):
    // the widths of GaussianBoxWidths, the narrow ones first. A pass of a 1-pixel box would
    // give every pixel back, so it is left out; the first pass that remains is Box_Blur from
    // src, every later one Box_Blur of *this in place, so src may be *this and what *this held
    // before never matters. With no pass left (sigma 0, among others) *this gets an exact copy
    // of src's planes. An empty *this is first allocated like src. Throws
    // std::invalid_argument for n below 1 (or a sigma without box widths: not finite, or about
    // 1e9 and up) before anything is allocated or written; NO_MEMORY_ERROR when *this or a
    // pass's work buffer cannot be allocated (*this then holds the passes before it).
    void Gaussian_Box_Blur(QoImage const& src, float sigma, int n);

    // Every plane i below src's plane count: the mean of the (2r + 1) × (2r + 1) window
    // centred on each pixel, divided by the full window also at the edges, which are
    // replicated. Planes of *this beyond src's count are not written. An empty *this is first
    // allocated like src; one with planes keeps its shape, which must fit inside src's (at
    // most its width and height, at least its planes). src may be *this. Throws
    // std::invalid_argument for r below 0 before anything is allocated or written;
    // NO_MEMORY_ERROR when *this or the work buffer cannot be allocated (also for an empty
    // src into an empty *this).
    void Box_Blur(QoImage const& src, int r);
    // Border modes of ApplyBoxFilter, defined with the filters (image/filters/filters.h).
    enum QoBorderType : int32_t;
    // Box_Blur with the border mode that border selects: QoBorderConst takes value (the only
    // mode that reads it), QoBorderInMem reads r pixels around every source plane, which must
    // therefore be a view whose parent reaches r pixels beyond every side of *this's region
    // (Margins()), QoBorderRepl replicates, QoBorderMirror mirrors. divide: every plane of
    // *this is then divided once more by (2r + 1)², extra planes included. Throws
    // std::invalid_argument, before anything is allocated or written, for r below 0, a border
    // outside QoBorderConst..QoBorderMirror, and QoBorderInMem on a src without that reach
    // (an owning or wrapped image, a plane view or full-size rectangle of one); otherwise as
    // Box_Blur.
    void ApplyBoxFilter(QoImage const& src, int r, QoBorderType border, float value, bool divide);

    // Self-guided filter, every plane its own guide: with B the replicated-edge window mean of
    // radius r, mean = B(I), V = B(I·I) - mean² (not clamped), a = V / (V + eps),
    // b = (1 - a) mean, output = B(a)·I + B(b), each plane on its own. Holds three images of
    // src's size besides src and *this. *this is empty (it gets src's shape) or has src's
    // shape; it may be src. eps = +infinity gives a = 0, the limit of a very large eps: two
    // box means of src, B(B(I)). Throws std::invalid_argument, before anything is allocated
    // or written, for r below 0 and for an eps that is not above 0 (NaN included);
    // NO_MEMORY_ERROR when an image or a work buffer cannot be allocated (for an empty src
    // before anything is written; later, *this may hold part of the result).
    void ApplyLocalLinearFilter(QoImage const& src, int r, float eps);

    // ---- End of the blurs. ----

    // ---- Unsharp mask, high-pass, kernel filter, local levels and contrast
    // (image/filters/). ----

    // Unsharp mask: with B the Gaussian of src (sigma = radius, reaching 5 sigma, edges
    // replicated), P = clamp(src - B) and N = clamp(B - src) (clamp to 0..1), the sharpened
    // S = clamp(src + amount / 100 * (P - N)) is mixed in as S * M + (1 - M) * src, M being the
    // same Gaussian of the mask T: 1 where P > threshold, 0 where P < threshold, P itself where
    // equal (threshold on the 0..1 scale: above 1 gives src exactly, below 0 gives S). With
    // several planes every plane of T is the product of all planes' masks. Every plane of *this
    // is written; an empty *this is first allocated like src, otherwise it has src's size and
    // plane count. src may be *this or share its plane 0: the call then works from a copy of
    // src and gives the separate result. Throws NO_MEMORY_ERROR when *this, a temporary or the
    // copy cannot be allocated, and a refused Gaussian's status as an int (a radius not above
    // 0 among them), before *this is written.
    void UsmPS(QoImage const& src, float amount, float radius, float threshold);
    // High-pass image of every plane at half contrast: plane p of *this becomes
    // 0.5 + 0.5 * (src_p - blur(src_p)), the blur being GaussBlurDecimate of plane p on its
    // own with sigma and k = 4; nothing is clamped (a flat area gives 0.5). The flag is not
    // read. An empty *this is first allocated like src; otherwise it has src's size and plane
    // count. src may be *this, or share its planes (a view of it): the result is that of a
    // separate copy. NO_MEMORY_ERROR when *this or the half-source image cannot be allocated.
    void HighPassFilter(QoImage const& src, float sigma, bool flag);
    // High-pass image of plane 0 at full contrast: plane 0 of *this becomes
    // src_0 - blur(src_0) + 0.5, the blur being GaussBlurDecimate with sigma and k; nothing is
    // clamped. Other planes of *this hold what the blur leaves in them (their resampled copies
    // when it decimates). An empty *this is first allocated like src; otherwise it has src's
    // width and height. Each image is read with its own step. src has at least one plane.
    // Throws std::invalid_argument, before anything is allocated or written, when *this has
    // planes and another size than src, or its plane 0 starts where src's does (*this is src,
    // or a view sharing src's plane 0); other overlaps are the caller's to avoid.
    // NO_MEMORY_ERROR when *this cannot be allocated.
    void HighPassPS(QoImage const& src, float sigma, int k);
    // Local auto-levels of plane 0: mx and mn are the greatest and least value of src's plane 0
    // in the (2r + 1)^2 window (clipped at the image's edges), each smoothed by
    // GaussBlurDecimate with sigma 0.7 r and k = 4; plane 0 of *this becomes
    // (x - mn) + x * (1 - (mx - mn)), unclamped. With hp the detail is added: the high-pass
    // images (HighPassPS, sigma r, k = 4) of mn and of mx are overlaid, that of mn as the
    // blend on that of mx, and the result is overlaid as the blend on the levels value. Other
    // planes of *this are not written; an empty *this is first allocated like src (all its
    // planes). Each image is read with its own step; where src and *this have an owning image's
    // step, the per-pixel steps run over the whole row step (the padding carries no meaning).
    // src may be *this. Throws std::invalid_argument for a negative r or a non-empty *this of
    // another size than src, and NO_MEMORY_ERROR for a window whose mask has no int length,
    // all before anything is allocated or written; NO_MEMORY_ERROR when an image cannot be
    // allocated.
    void LocalAutoLevels(QoImage const& src, int r, bool hp);
    // The older form on every plane and on the interior only: *this is (W - 2r - 8) x
    // (H - 2r - 8) for a W x H src, pixel (x, y) belonging to src pixel (x + r + 4, y + r + 4).
    // The window extremes of the interior layout are smoothed with Gaussian_IIR_Blur (sigma
    // 0.7 r), the levels value is formed plane by plane, and with hp the half-contrast
    // high-pass images (HighPassFilter, sigma r) of mx and then of mn are overlaid on it, each
    // as the blend. An empty *this is first allocated with the interior's size and src's plane
    // count; otherwise it has them. src may not share pixels with *this. Throws
    // std::invalid_argument for a negative r, and NO_MEMORY_ERROR for a src without an interior
    // (at most 2r + 8 columns or rows: an image without pixels cannot be allocated) and for a
    // window whose mask has no int length, all before anything is allocated or written;
    // NO_MEMORY_ERROR when an image cannot be allocated.
    void LocalAutoLevelsOld(QoImage const& src, int r, bool hp);
    // Plane 0 of *this becomes src's plane 0 after two passes of local contrast: a pass of
    // radius r (truncated toward zero) and opacity a takes LocalAutoLevels(., (int) r, true) of
    // the image so far and mixes it in as a * levels + (1 - a) * image. A pass whose radius is
    // not above 0 is left out, as is one whose radius is NaN or -infinity; without the first
    // pass *this starts as a copy of src (every plane), otherwise only plane 0 of *this is
    // written. An empty *this is first allocated like src; otherwise it has src's width and
    // height. Each image is read with its own step. Throws std::invalid_argument for a radius
    // of 2^31 or more (+infinity included), or a non-empty *this of another size than src, and
    // NO_MEMORY_ERROR for a radius whose window mask has no int length, all checked for the two
    // passes before anything is allocated or written; NO_MEMORY_ERROR when an image cannot be
    // allocated.
    void ApplyLocalContrast(QoImage const& src, float r1, float a1, float r2, float a2);
    // Separable correlation with the kernel's taps: tap i weighs the sample at offset
    // i - radius, so an asymmetric kernel is applied as it stands, not flipped as a convolution
    // would flip it (the two agree on the symmetric kernels the library builds). Every plane p
    // of *this, over its width x height, becomes plane p of src
    // filtered down the columns and then along the rows (axes FILTER_BOTH_AXES, 0), along the
    // rows only (FILTER_ROWS_ONLY, 1) or down the columns only (FILTER_COLUMNS_ONLY, 2); see
    // image/filters/filters.h. An empty *this is first allocated like src. src is read
    // radius pixels beyond every edge of *this's size that the chosen axes reach, so it must
    // lie inside a larger plane (the padded view that Filter_With_Pad makes), and it must not
    // share pixels with *this. Taps of exactly 0 are skipped (a non-finite sample under such a
    // tap does not spread). Throws std::invalid_argument for a negative radius or another
    // axes value, before anything is allocated or written; NO_MEMORY_ERROR from the
    // allocation.
    void Filter(QoImage const& src, Kernel const& kernel, int axes);
    // Every plane p of *this (W x H) becomes plane p of src filtered along both axes, the
    // edges replicated: src's plane p is copied, padded by the kernel's radius r with its edge
    // pixels, into one scratch plane of (W + 2r) x (H + 2r + 1), which Filter reads through
    // the view without r pixels on each side. An empty *this is first allocated like src; src
    // has at least *this's plane count and at most its width and height. src may be *this
    // (each plane is copied out before it is written). Throws std::invalid_argument for a
    // negative radius before anything is allocated or written; NO_MEMORY_ERROR when *this or
    // the scratch plane cannot be allocated (a radius too large for an int scratch size
    // included), with a *this allocated here left unwritten.
    void Filter_With_Pad(QoImage const& src, Kernel const& kernel);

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
    // What a view knows of its parent's extent; an image with a block of its own has none.
    QoMargins margins_{0, 0, 0, 0};
};

namespace qo {
QoImage Sub_Section_Aux(QoImage const& src, int dx, int dy);
}  // namespace qo
