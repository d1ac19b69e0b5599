// Pixel-block requests shared by the image core's sources; not part of the public interface.
#pragma once

class QoImage;

namespace qo {

// One block of width x (height * numPlanes) floats, counted in qo::n; null (and not
// counted) when the request is refused.
float* RequestBlock(int width, int height, int numPlanes, int* step);
// Releases a block from RequestBlock; ignores null.
void ReleaseBlock(float* block);
// Gives `image` a new pointer array and block of that shape; on failure throws
// NO_MEMORY_ERROR and leaves `image` untouched.
void AllocateInto(QoImage& image, int width, int height, int numPlanes);

}  // namespace qo
