// Aligned image and byte buffers and byte fill.
#include "platform/primitives/ipp_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/primitives/block_reuse.h"

namespace {

constexpr int64_t kAlign = 64;
constexpr int64_t kMaxBlock = int64_t(1) << 31;

// Whole planes are allocated afresh by nearly every image operation and written once, so
// their first touch is a large share of the cost: blocks of several huge pages start on a
// huge-page boundary and ask for huge pages, which cuts the page faults by 512.
constexpr int64_t kHugePage = int64_t(2) << 20;

// Blocks of several huge pages that a pass has released are kept for the next request they
// fit: fresh pages cost far more at their first touch (the kernel, and under a hypervisor the
// host, must back and clear each one) than a pass takes to write them, and image operations
// ask for the same plane sizes call after call. The idle blocks are bounded in bytes; past the
// bound the longest idle go back to the system. A block serves a request of at least 4/5 of
// its size, so an idle block never holds much more than the request it serves. A caller that
// may keep nothing between its calls gives the idle blocks back with releaseIdleBlocks.
constexpr int64_t kIdleLimit = int64_t(1) << 30;

struct LargeBlocks {
    std::mutex lock;
    std::unordered_map<void*, int64_t> bytes;     // every large block, in use or idle
    std::vector<std::pair<void*, int64_t>> idle;  // longest idle first
    int64_t idleBytes = 0;
#if defined(__SANITIZE_ADDRESS__)
    bool reuse = false;  // the sanitizer's own allocator must see every release
#else
    bool reuse = true;
#endif

    void* Take(int64_t rounded) {
        std::lock_guard<std::mutex> g(lock);
        size_t best = idle.size();
        for (size_t i = 0; i < idle.size(); ++i) {
            const int64_t b = idle[i].second;
            if (b >= rounded && b * 4 <= rounded * 5 &&
                (best == idle.size() || b < idle[best].second))
                best = i;
        }
        if (best == idle.size()) return nullptr;
        void* p = idle[best].first;
        idleBytes -= idle[best].second;
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(best));
        return p;
    }
    void Add(void* p, int64_t rounded) {
        std::lock_guard<std::mutex> g(lock);
        bytes[p] = rounded;
    }
    // False when p is no large block: the caller frees it.
    bool Give(void* p) {
        std::vector<void*> release;
        {
            std::lock_guard<std::mutex> g(lock);
            auto it = bytes.find(p);
            if (it == bytes.end()) return false;
            if (!reuse) {
                bytes.erase(it);
                release.push_back(p);
            } else {
                idle.emplace_back(p, it->second);
                idleBytes += it->second;
            }
            TrimLocked(reuse ? kIdleLimit : 0, release);
        }
        for (void* q : release) std::free(q);
        return true;
    }
    void TrimLocked(int64_t limit, std::vector<void*>& release) {
        size_t n = 0;
        while (n < idle.size() && idleBytes > limit) {
            idleBytes -= idle[n].second;
            bytes.erase(idle[n].first);
            release.push_back(idle[n].first);
            ++n;
        }
        idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(n));
    }
    int64_t IdleBytes() {
        std::lock_guard<std::mutex> g(lock);
        return idleBytes;
    }
    // Every idle block back; with setReuse, `reuse` becomes keepReusing. The frame calls this
    // as every selector returns, past its handler of exceptions, so it asks for no memory: the
    // idle list is taken over whole rather than copied.
    void Release(bool setReuse, bool keepReusing) {
        std::vector<std::pair<void*, int64_t>> gone;
        {
            std::lock_guard<std::mutex> g(lock);
            if (setReuse) reuse = keepReusing;
            gone.swap(idle);
            idleBytes = 0;
            for (const auto& b : gone) bytes.erase(b.first);
        }
        for (const auto& b : gone) std::free(b.first);
    }
};

LargeBlocks& Large() {
    static LargeBlocks* blocks = new LargeBlocks();  // outlives every static image
    return *blocks;
}

void* alignedBlock(int64_t bytes) {
    if (bytes < 1 || bytes >= kMaxBlock) return nullptr;
    const int64_t align = bytes >= 4 * kHugePage ? kHugePage : kAlign;
    // aligned_alloc wants a multiple of the alignment.
    int64_t rounded = (bytes + align - 1) / align * align;
    if (align == kHugePage)
        if (void* p = Large().Take(rounded)) return p;
    void* p =
        std::aligned_alloc(static_cast<std::size_t>(align), static_cast<std::size_t>(rounded));
    if (p != nullptr && align == kHugePage) {
#ifdef MADV_HUGEPAGE
        madvise(p, static_cast<std::size_t>(rounded), MADV_HUGEPAGE);
#endif
        Large().Add(p, rounded);
    }
    return p;
}

void releaseBlock(void* p) {
    if (p != nullptr && !Large().Give(p)) std::free(p);
}

}  // namespace

namespace qo_prim {
void releaseIdleBlocks() { Large().Release(false, false); }
void releaseIdleBlocks(bool keepReusing) { Large().Release(true, keepReusing); }
int64_t idleBlockBytes() { return Large().IdleBytes(); }
}  // namespace qo_prim

namespace {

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

// All blocks come from one allocator, so one release serves every allocator; null is ignored.
void ippiFree(void* ptr) { releaseBlock(ptr); }
void ippFree(void* ptr) { releaseBlock(ptr); }
void ippsFree(void* ptr) { releaseBlock(ptr); }

IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len) {
    if (!pDst) return ippStsNullPtrErr;
    if (len < 1) return ippStsSizeErr;
    std::memset(pDst, val, static_cast<std::size_t>(len));
    return ippStsNoErr;
}
}
