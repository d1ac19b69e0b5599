// Control of the idle large blocks the allocator keeps for reuse (not exported). The reuse is
// this library's own, so its control stays out of the vendor-named headers that the image
// library sees; a caller that may hold the process's memory only for the length of a call
// (the plug-in frame) gives the idle blocks back here.
#pragma once

#include <cstdint>

namespace qo_prim {

// Returns every idle block to the system; with keepReusing false, blocks released from now
// on go back at once too, until a call with true.
void releaseIdleBlocks(bool keepReusing = true);

// Bytes held in idle blocks now.
int64_t idleBlockBytes();

}  // namespace qo_prim
