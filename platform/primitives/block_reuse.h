// Control of the idle large blocks the allocator keeps for reuse (not exported).
#pragma once

namespace qo_prim {

// Returns every idle block to the system; with keepReusing false, blocks released from now
// on go back at once too, until a call with true.
void releaseIdleBlocks(bool keepReusing = true);

}  // namespace qo_prim
