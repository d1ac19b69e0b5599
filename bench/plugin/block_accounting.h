// Counts the bytes of every aligned block the program holds, to report the peak working
// memory of an operation exactly. Pixel blocks and work buffers all come from aligned_alloc
// in this code base; replacing it (and free) in the benchmark program sees each of them.
// Include in exactly one source file of a benchmark program.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <unordered_map>

extern "C" void* __libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void* p);

namespace bench {

struct BlockBook {
    std::mutex lock;
    std::unordered_map<void*, size_t>* sizes = nullptr;  // made on first use, never freed
    long long live = 0, peak = 0;
};

// Set while the book itself allocates or frees, so that its own blocks are not counted and
// the lock is not taken twice.
inline thread_local bool tInside = false;

inline BlockBook& Book() {
    static BlockBook book;
    return book;
}

// Peak bytes of aligned blocks held at once while `run` executes, above those held before.
template <typename F>
long long PeakAddedBlockBytes(F run) {
    long long base;
    {
        std::lock_guard<std::mutex> g(Book().lock);
        base = Book().live;
        Book().peak = base;
    }
    run();
    std::lock_guard<std::mutex> g(Book().lock);
    return Book().peak - base;
}

}  // namespace bench

extern "C" void* aligned_alloc(size_t alignment, size_t size) {
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr || bench::tInside) return p;
    bench::BlockBook& b = bench::Book();
    bench::tInside = true;
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (b.sizes == nullptr) b.sizes = new std::unordered_map<void*, size_t>();
        (*b.sizes)[p] = size;
        b.live += (long long)size;
        if (b.live > b.peak) b.peak = b.live;
    }
    bench::tInside = false;
    return p;
}

extern "C" void free(void* p) {
    if (p != nullptr && !bench::tInside) {
        bench::BlockBook& b = bench::Book();
        bench::tInside = true;
        {
            std::lock_guard<std::mutex> g(b.lock);
            if (b.sizes != nullptr) {
                auto it = b.sizes->find(p);
                if (it != b.sizes->end()) {
                    b.live -= (long long)it->second;
                    b.sizes->erase(it);
                }
            }
        }
        bench::tInside = false;
    }
    __libc_free(p);
}
