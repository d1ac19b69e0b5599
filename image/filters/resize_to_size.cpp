// Bilinear resize of every plane to a given size.
#include "image/core/qoimage.h"

// The core's resize by width and height is this very operation: allocate an empty
// destination with the source's plane count, then resample each plane into its top-left.
void QoImage::Resize(QoImage const& src, IppiSize size) { Resize(src, size.width, size.height); }
