// Giving the idle blocks back asks for no memory: the plug-in frame does it as every selector
// returns, past its handler of exceptions, where a std::bad_alloc would end the host process.
// This program's operator new can be told to fail, as it does when the process runs out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/primitives/block_reuse.h"
#include "platform/primitives/ipp.h"

namespace {
std::atomic<bool> gRefuseNew{false};
}  // namespace

void* operator new(std::size_t bytes) {
    if (!gRefuseNew.load())
        if (void* p = std::malloc(bytes != 0 ? bytes : 1)) return p;
    throw std::bad_alloc();
}
// The replacement pair is malloc and free by design; the compiler takes the free for one of
// a block from operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

TEST(IdleBlocks, GoBackWhenNoMemoryCanBeHad) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build keeps no block idle";
#else
    qo_prim::releaseIdleBlocks();
    int step = 0;
    Ipp32f* blocks[3];
    for (Ipp32f*& b : blocks) {
        b = ippiMalloc_32f_C1(1024, 4096, &step);  // 16 MB each: several huge pages
        ASSERT_NE(b, nullptr);
    }
    for (Ipp32f* b : blocks) ippiFree(b);
    ASSERT_GT(qo_prim::idleBlockBytes(), 0);
    bool threw = false;
    gRefuseNew = true;
    try {
        qo_prim::releaseIdleBlocks();
    } catch (...) {
        threw = true;
    }
    gRefuseNew = false;
    EXPECT_FALSE(threw);
    EXPECT_EQ(qo_prim::idleBlockBytes(), 0);
#endif
}
