// Processor set-up: the arithmetic-bound primitives take the widest path the processor offers.
#include "platform/primitives/ipp_memory.h"
#include "platform/simd/cpu_path.h"

extern "C" IppStatus ippInit(void) {
    qo_simd::forceBaseline(false);
    return ippStsNoErr;
}
