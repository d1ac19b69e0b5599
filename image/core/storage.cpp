// Pixel-block ownership of QoImage: construction, destruction, Init, copies, take-over, Expend.
#include <climits>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "image/core/block.h"
#include "image/core/qoimage.h"

namespace qo {

int n = 0;

float* RequestBlock(int width, int height, int numPlanes, int* step) {
    // Rows are counted in 64 bits so that a huge plane count is refused instead of wrapping
    // into a small (or negative) request.
    if (width < 1 || height < 1 || numPlanes < 1) return nullptr;
    const int64_t rows = int64_t(height) * numPlanes;
    if (rows > INT_MAX) return nullptr;
    float* block = ippiMalloc_32f_C1(width, int(rows), step);
    if (block) ++qo::n;
    return block;
}

void ReleaseBlock(float* block) {
    if (!block) return;
    ippiFree(block);
    --qo::n;
}

void AllocateInto(QoImage& image, int width, int height, int numPlanes) {
    if (numPlanes < 1) throw NO_MEMORY_ERROR();
    // The image is changed only once the block is there, so a refused request leaves it
    // exactly as it was (and releases the array made for it).
    std::unique_ptr<float*[]> planes(new float*[numPlanes]);
    int step = 0;
    ImageMalloc(planes.get(), step, numPlanes, IppiSize{width, height});
    image.numPlanes = numPlanes;
    image.planes = planes.release();
    image.step = step;
    image.width = width;
    image.height = height;
}

void ImageMalloc(float** planes, int& step, int numPlanes, IppiSize size) {
    float* block = RequestBlock(size.width, size.height, numPlanes, &step);
    if (numPlanes >= 1) planes[0] = block;
    if (!block) throw NO_MEMORY_ERROR();
    const std::ptrdiff_t planeFloats = std::ptrdiff_t(size.height) * (step / 4);
    for (int i = 1; i < numPlanes; ++i) planes[i] = block + i * planeFloats;
}

void ImageMalloc(QoImage& image) {
    ImageMalloc(image.planes, image.step, image.numPlanes, IppiSize{image.width, image.height});
}

}  // namespace qo

using qo::AllocateInto;
using qo::ImageMalloc;
using qo::ReleaseBlock;

QoImage::QoImage()
    : numPlanes(0), planes(nullptr), step(0), width(0), height(0), storage(STORAGE_OWNER) {}

QoImage::QoImage(int width, int height, int numPlanes) : QoImage() {
    AllocateInto(*this, width, height, numPlanes);
}

QoImage::QoImage(IppiSize size, int numPlanes) : QoImage(size.width, size.height, numPlanes) {}

QoImage::QoImage(float* data, IppiSize size, int numPlanes)
    : numPlanes(numPlanes),
      planes(new float*[numPlanes]),
      step(size.width * 4),
      width(size.width),
      height(size.height),
      storage(STORAGE_WRAPPED) {
    const std::ptrdiff_t planeFloats = std::ptrdiff_t(size.width) * size.height;
    for (int i = 0; i < numPlanes; ++i) planes[i] = data + i * planeFloats;
}

QoImage::QoImage(QoImage* other) : QoImage() {
    if (other == this || other == nullptr) return;
    width = other->width;
    storage = other->storage;
    height = other->height;
    numPlanes = other->numPlanes;
    planes = other->planes;
    step = other->step;
    addedBlocks_ = other->addedBlocks_;
    margins_ = other->margins_;
}

QoImage::QoImage(const QoImage& other) : QoImage() {
    if (other.numPlanes != 0) Copy(other);
}

QoImage::QoImage(QoImage&& other) noexcept
    : numPlanes(other.numPlanes),
      planes(other.planes),
      step(other.step),
      width(other.width),
      height(other.height),
      storage(other.storage),
      addedBlocks_(std::move(other.addedBlocks_)),
      margins_(other.margins_) {
    other.numPlanes = 0;
    other.planes = nullptr;
    other.step = 0;
    other.storage = STORAGE_OWNER;
    other.addedBlocks_.clear();
}

QoImage::~QoImage() {
    ReleasePixels();
    if (OwnsPlaneArray()) delete[] planes;
}

bool QoImage::OwnsPlaneArray() const {
    if (!planes) return false;
    switch (storage) {
        case STORAGE_OWNER:
        case STORAGE_SUB_VIEW:
        case STORAGE_ROI_VIEW:
        case STORAGE_WRAPPED:
            return true;
        default:
            return false;
    }
}

void QoImage::ReleasePixels() {
    if (storage == STORAGE_OWNER && numPlanes > 0 && planes) ReleaseBlock(planes[0]);
    for (float* block : addedBlocks_) ReleaseBlock(block);
    addedBlocks_.clear();
}

void QoImage::Init(int width, int height, int numPlanes) {
    const bool wasEmpty = this->numPlanes == 0;
    float** const oldPlanes = planes;
    const bool ownedOldPlanes = OwnsPlaneArray();
    AllocateInto(*this, width, height, numPlanes);
    margins_ = QoMargins{0, 0, 0, 0};  // the pixels are the new block's, with nothing around
    if (!wasEmpty) return;
    // An empty view or wrapped image that gets a block now owns it: under its old kind the
    // destructor would release neither the block nor the new pointer array. Its old array
    // holds no entries.
    if (ownedOldPlanes) delete[] oldPlanes;
    storage = STORAGE_OWNER;
}

void QoImage::Init(IppiSize size, int numPlanes) { Init(size.width, size.height, numPlanes); }

void QoImage::Init(QoImage const& model) { Init(model.width, model.height, model.numPlanes); }

void QoImage::AllocateIfEmpty(QoImage const& model) {
    if (numPlanes == 0) Init(model);
}

void QoImage::AllocateIfEmpty(int width, int height, int numPlanes) {
    if (this->numPlanes == 0) Init(width, height, numPlanes);
}

void QoImage::operator=(QoImage const& src) { Copy(src); }

void QoImage::Copy(QoImage const& src) {
    AllocateIfEmpty(src);
    const IppiSize roi{width, height};
    for (int i = 0; i < numPlanes; ++i) {
        if (src.planes[i] == planes[i]) continue;
        ippiCopy_32f_C1R(src.planes[i], src.step, planes[i], step, roi);
    }
}

void QoImage::operator=(QoImage* other) {
    if (other == this || other == nullptr) return;
    const bool hadOwnArray = OwnsPlaneArray();
    ReleasePixels();
    width = other->width;
    height = other->height;
    storage = other->storage;
    // The own array is kept only when it can take every plane of other and the new kind
    // still releases it; otherwise this image shares other's array, so that no entry is
    // left pointing at the pixels just released and no array is lost or freed twice.
    if (hadOwnArray && numPlanes == other->numPlanes && OwnsPlaneArray()) {
        for (int i = 0; i < numPlanes; ++i) planes[i] = other->planes[i];
    } else {
        if (hadOwnArray && planes != other->planes) delete[] planes;
        numPlanes = other->numPlanes;
        planes = other->planes;
    }
    step = other->step;
    addedBlocks_ = other->addedBlocks_;
    margins_ = other->margins_;
}

void QoImage::Expend(QoImage const& other) {
    const int k = numPlanes;
    const int m = other.numPlanes;
    if (k < 1 || m <= k) return;
    std::unique_ptr<float*[]> grown(new float*[m]);
    for (int i = 0; i < k; ++i) grown[i] = planes[i];
    addedBlocks_.reserve(addedBlocks_.size() + 1);
    int newStep = 0;
    ImageMalloc(grown.get() + k, newStep, m - k, IppiSize{width, height});
    if (newStep != step) {
        // All planes share one step: the existing planes would be addressed with the new
        // block's pitch, so growing such an image (a view into a wider image, a wrapped
        // buffer) is refused.
        ReleaseBlock(grown[k]);
        throw std::logic_error("QoImage::Expend: the image's row step differs from a new block's");
    }
    addedBlocks_.push_back(grown[k]);
    if (OwnsPlaneArray()) delete[] planes;
    // A grown plane view owns its new array, which a sub-section view releases.
    if (storage == STORAGE_PLANE_VIEW) storage = STORAGE_SUB_VIEW;
    planes = grown.release();
    numPlanes = m;
    // The margins speak for every plane. The added planes have no rows above or below them, so
    // nothing may be read around any plane; the first planes' rows still lie where they did in
    // the parent's, so the sides stay, and the row kernels keep off the pixels beside them.
    margins_.top = 0;
    margins_.bottom = 0;
}
