// Aligned image and byte buffers and byte fill.
#include "platform/primitives/ipp_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kAlign = 64;
constexpr int64_t kMaxBlock = int64_t(1) << 31;

// Whole planes are allocated afresh by nearly every image operation and written once, so
// their first touch is a large share of the cost: blocks of several huge pages start on a
// huge-page boundary and ask for huge pages, which cuts the page faults by 512.
constexpr int64_t kHugePage = int64_t(2) << 20;

void* alignedBlock(int64_t bytes) {
    if (bytes < 1 || bytes >= kMaxBlock) return nullptr;
    const int64_t align = bytes >= 4 * kHugePage ? kHugePage : kAlign;
    // aligned_alloc wants a multiple of the alignment.
    int64_t rounded = (bytes + align - 1) / align * align;
    void* p =
        std::aligned_alloc(static_cast<std::size_t>(align), static_cast<std::size_t>(rounded));
#ifdef MADV_HUGEPAGE
    if (p != nullptr && align == kHugePage)
        madvise(p, static_cast<std::size_t>(rounded), MADV_HUGEPAGE);
#endif
    return p;
}

template <class T>
T* imageBlock(int width, int height, int* pStep, int64_t pixelBytes) {
    if (width < 1 || height < 1) return nullptr;
    // 64-bit arithmetic throughout: width * 12 alone can pass 2^31.
    int64_t step = (int64_t(width) * pixelBytes + kAlign - 1) / kAlign * kAlign;
    int64_t total = step * int64_t(height);
    if (step >= kMaxBlock || total >= kMaxBlock) return nullptr;
    void* p = alignedBlock(total);
    if (p && pStep) *pStep = static_cast<int>(step);
    return static_cast<T*>(p);
}

}  // namespace

extern "C" {

Ipp32f* ippiMalloc_32f_C1(int w, int h, int* pStep) { return imageBlock<Ipp32f>(w, h, pStep, 4); }
Ipp32f* ippiMalloc_32f_C3(int w, int h, int* pStep) { return imageBlock<Ipp32f>(w, h, pStep, 12); }
Ipp16u* ippiMalloc_16u_C1(int w, int h, int* pStep) { return imageBlock<Ipp16u>(w, h, pStep, 2); }
Ipp8u* ippiMalloc_8u_C1(int w, int h, int* pStep) { return imageBlock<Ipp8u>(w, h, pStep, 1); }

void* ippMalloc(int length) { return alignedBlock(length); }
Ipp8u* ippsMalloc_8u(int len) { return static_cast<Ipp8u*>(alignedBlock(len)); }

// All blocks come from aligned_alloc, so one release serves every allocator; free ignores null.
void ippiFree(void* ptr) { std::free(ptr); }
void ippFree(void* ptr) { std::free(ptr); }
void ippsFree(void* ptr) { std::free(ptr); }

IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len) {
    if (!pDst) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    std::memset(pDst, val, static_cast<std::size_t>(len));
    return ippStsNoErr;
}
}
