// Views of QoImage: planes, sub-sections, rectangles and strips that borrow a parent's pixels.
#include <cstddef>

#include "image/core/qoimage.h"

// Views address a parent's pixels without copying them, so the parent's block must outlive them.
// Rectangles and strips get their own pointer array here, while Plane points into the parent's.
// Margins count the parent pixels beyond each side and add up through nested views.
QoImage::QoImage(const QoImage& parent, int x, int y, int w, int h, STORAGE_TYPE kind)
    : numPlanes(parent.numPlanes),
      planes(new float*[parent.numPlanes > 0 ? parent.numPlanes : 0]),
      step(parent.step),
      width(w),
      height(h),
      storage(kind),
      margins_{parent.margins_.left + x, parent.margins_.top + y,
               parent.margins_.right + (parent.width - x - w),
               parent.margins_.bottom + (parent.height - y - h)} {
    // step is in bytes, four per float: step 64, x 3 and y 2 give 2 * 16 + 3 = 35.
    const std::ptrdiff_t offset = std::ptrdiff_t(y) * (step / 4) + x;
    for (int i = 0; i < numPlanes; ++i) planes[i] = parent.planes[i] + offset;
}

QoImage QoImage::Plane(int i) const {
    QoImage view;
    view.numPlanes = numPlanes > 0 ? 1 : 0;
    // Nothing is allocated, so the destructor frees nothing for this kind; the pointer holds only
    // until the parent's array is replaced or deleted.
    view.planes = planes ? planes + i : nullptr;
    view.step = step;
    view.width = width;
    view.height = height;
    view.storage = STORAGE_PLANE_VIEW;
    view.margins_ = margins_;
    return view;
}

QoImage QoImage::Sub_Section(int dx, int dy) const {
    return QoImage(*this, dx, dy, width - 2 * dx, height - 2 * dy, STORAGE_SUB_VIEW);
}

QoImage QoImage::Sub_Section(int d) const { return Sub_Section(d, d); }

namespace qo {

QoImage Sub_Section_Aux(QoImage const& src, int dx, int dy) { return src.Sub_Section(dx, dy); }

}  // namespace qo

QoImage QoImage::ROI(int x, int y, int w, int h) const {
    return QoImage(*this, x, y, w, h, STORAGE_ROI_VIEW);
}

QoImage QoImage::ROI(QoRect const& r) const { return ROI(r.x, r.y, r.width, r.height); }

QoImage QoImage::ROI_BOX(int x0, int x1, int y0, int y1) {
    // Both ends are inclusive: x0 = 2 and x1 = 5 give width 4.
    return ROI(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void QoImage::Block(QoImage const& src, IppiSize blockSize, int i, int count, int overlap) {
    // Strips advance by their height less the overlap; the last one takes whatever rows
    // remain, so the strips always cover the whole source.
    const int advance = blockSize.height - overlap;
    // With 105 source rows, height 40, overlap 10 and count 3, strips start at rows 0, 30 and 60,
    // and the last gets 45 rows.
    const int rows = i == count - 1 ? src.height - advance * (count - 1) : blockSize.height;
    QoImage strip(src, 0, i * advance, blockSize.width, rows, STORAGE_SUB_VIEW);
    numPlanes = strip.numPlanes;
    planes = strip.planes;
    step = strip.step;
    width = strip.width;
    height = strip.height;
    storage = strip.storage;
    margins_ = strip.margins_;
    // Without this, strip's destructor would delete the array just taken over.
    strip.planes = nullptr;  // the array now belongs to *this
}

float* QoImage::At(int p, int x, int y) const {
    return planes[p] + std::ptrdiff_t(y) * (step / 4) + x;
}
