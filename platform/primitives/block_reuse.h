// Control of the idle large blocks the allocator keeps for reuse (not exported). The reuse is
// this library's own, so its control stays out of the vendor-named headers that the image
// library sees; a caller that may hold the process's memory only for the length of a call
// (the plug-in frame) gives the idle blocks back here.
#pragma once

#include <cstdint>

namespace qo_prim {

// Returns every idle block to the system. Whether blocks released later are kept stays as it
// was: the frame gives the blocks back after every selector, and must not undo a setting of
// the process's owner (nor the sanitizer build's, which keeps none).
void releaseIdleBlocks();
// The same, and from now on blocks released go back at once too with keepReusing false, until
// a call with true.
void releaseIdleBlocks(bool keepReusing);

// Bytes held in idle blocks now.
int64_t idleBlockBytes();

}  // namespace qo_prim
