// Aligned image and byte buffers, byte fill and processor set-up.
#pragma once

#include "platform/primitives/ipp_types.h"

extern "C" {

// Image buffers: the block and every row start on a 64-byte boundary; *pStepBytes receives
// the row step, the row's bytes rounded up to a multiple of 64. Null for a width or height
// below 1 or a block of 2^31 bytes or more.
Ipp32f* ippiMalloc_32f_C1(int widthPixels, int heightPixels, int* pStepBytes);
Ipp32f* ippiMalloc_32f_C3(int widthPixels, int heightPixels, int* pStepBytes);
Ipp16u* ippiMalloc_16u_C1(int widthPixels, int heightPixels, int* pStepBytes);
Ipp8u* ippiMalloc_8u_C1(int widthPixels, int heightPixels, int* pStepBytes);

// Flat buffers, 64-byte aligned; null for a length below 1.
void* ippMalloc(int length);
Ipp8u* ippsMalloc_8u(int len);

// Every free releases a block of any allocator above and ignores null.
void ippiFree(void* ptr);
void ippFree(void* ptr);
void ippsFree(void* ptr);

IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len);

// Selects the processor-specific code (the AVX2 forms of the depth conversions where the
// processor has them; without this call the choice is made at first use); returns 0.
IppStatus ippInit(void);
}
