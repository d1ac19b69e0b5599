// Image and flat buffer allocation: alignment, step rule, refused sizes, interchangeable frees.
#include <cstdint>

#include "platform/primitives/block_reuse.h"
#include "platform/primitives/ipp.h"
#include "tests/platform/primitives/primitive_fixture.h"

namespace {

using AllocFn = void* (*)(int, int, int*);

struct Allocator {
    const char* name;
    AllocFn fn;
    int pixelBytes;
};
const Allocator kAllocators[] = {
    {"32f_C1", [](int w, int h, int* s) -> void* { return ippiMalloc_32f_C1(w, h, s); }, 4},
    {"32f_C3", [](int w, int h, int* s) -> void* { return ippiMalloc_32f_C3(w, h, s); }, 12},
    {"16u_C1", [](int w, int h, int* s) -> void* { return ippiMalloc_16u_C1(w, h, s); }, 2},
    {"8u_C1", [](int w, int h, int* s) -> void* { return ippiMalloc_8u_C1(w, h, s); }, 1},
};

bool aligned64(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

TEST(Memory, StepIsRowBytesRoundedUpTo64AndEveryRowIsAlignedAndWritable) {
    const IppiSize sizes[] = {{1, 1}, {16, 3}, {17, 2}, {63, 1}, {64, 4}, {65, 3}, {333, 7}};
    for (const auto& a : kAllocators) {
        for (IppiSize s : sizes) {
            int step = -1;
            auto* p = static_cast<unsigned char*>(a.fn(s.width, s.height, &step));
            ASSERT_NE(p, nullptr) << a.name;
            int64_t expected = (int64_t(s.width) * a.pixelBytes + 63) / 64 * 64;
            EXPECT_EQ(step, expected) << a.name << " width " << s.width;
            EXPECT_TRUE(aligned64(p)) << a.name;
            // The whole block is usable: the sanitizer build flags a block shorter than step *
            // height.
            for (int y = 0; y < s.height; ++y) {
                EXPECT_TRUE(aligned64(p + int64_t(y) * step));
                std::memset(p + int64_t(y) * step, 0x5a, std::size_t(step));
            }
            ippiFree(p);
        }
    }
    int step = 0;
    Ipp32f* p = ippiMalloc_32f_C1(17, 1, &step);
    EXPECT_EQ(step, 128);
    ippiFree(p);
    p = ippiMalloc_32f_C1(1, 1, &step);
    EXPECT_EQ(step, 64);
    ippiFree(p);
}

TEST(Memory, DegenerateAndOversizedRequestsGiveNullAndLeaveTheStep) {
    struct Case {
        int w, h;
        const char* why;
    };
    for (const auto& a : kAllocators) {
        // 65536 / pixelBytes pixels give a step of exactly 65536 bytes for every pixel size.
        const int w64k = 65536 / a.pixelBytes;
        const Case cases[] = {
            {0, 5, "zero width"},
            {5, 0, "zero height"},
            {-1, 5, "negative width"},
            {5, -7, "negative height"},
            {w64k, 32768, "a block of exactly 2^31 bytes"},
            {w64k, 65536, "step times height beyond 32 bits"},
            {2147483647, 1, "row bytes, rounded up, beyond 2^31"},
        };
        for (const auto& c : cases) {
            int step = -99;
            void* p = a.fn(c.w, c.h, &step);
            EXPECT_EQ(p, nullptr) << a.name << ": " << c.why;
            EXPECT_EQ(step, -99) << a.name << ": " << c.why;
            ippiFree(p);
        }
    }
}

TEST(Memory, FlatBuffersAreAlignedAndAllFreesAreInterchangeable) {
    for (int len : {1, 63, 64, 1000}) {
        void* a = ippMalloc(len);
        Ipp8u* b = ippsMalloc_8u(len);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(aligned64(a));
        EXPECT_TRUE(aligned64(b));
        std::memset(a, 1, std::size_t(len));
        std::memset(b, 1, std::size_t(len));
        ippiFree(a);
        ippFree(b);
    }
    EXPECT_EQ(ippMalloc(0), nullptr);
    EXPECT_EQ(ippsMalloc_8u(-4), nullptr);
    int step = 0;
    ippFree(ippiMalloc_8u_C1(10, 10, &step));
    ippFree(ippiMalloc_16u_C1(10, 10, &step));
    ippsFree(ippiMalloc_32f_C1(10, 10, &step));
    ippiFree(nullptr);
    ippFree(nullptr);
    ippsFree(nullptr);
}

TEST(Memory, SetFillsExactlyTheRunAndRefusesBadArguments) {
    std::vector<Ipp8u> buf(40, 7);
    ASSERT_EQ(ippsSet_8u(1, buf.data() + 2, 35), ippStsNoErr);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(buf[i], (i >= 2 && i < 37) ? 1 : 7) << "byte " << i;
    EXPECT_EQ(ippsSet_8u(9, nullptr, 3), ippStsNullPtrErr);
    EXPECT_EQ(ippsSet_8u(9, buf.data(), 0), ippStsSizeErr);
    EXPECT_EQ(ippsSet_8u(9, buf.data(), -5), ippStsSizeErr);
    EXPECT_EQ(buf[0], 7);
}

}  // namespace

// Released large blocks are handed out again, but only to a request they cover and do not
// dwarf; a block that is in use is never handed out twice.
TEST(Memory, LargeBlocksAreReusedOnlyForRequestsTheyFit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build returns every block to its own allocator";
#else
    qo_prim::releaseIdleBlocks();
    const int w = 1024, h = 4096;  // 16 MiB of floats: several huge pages
    int step = 0;
    Ipp32f* a = ippiMalloc_32f_C1(w, h, &step);
    ASSERT_NE(a, nullptr);
    Ipp32f* b = ippiMalloc_32f_C1(w, h, &step);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    ippiFree(a);
    // Larger than the idle block: it must not come back, or the caller would write past it.
    Ipp32f* bigger = ippiMalloc_32f_C1(w, h + 1024, &step);
    EXPECT_NE(bigger, a);
    // Much smaller: a fresh block, so that the idle one does not hold far more than asked.
    Ipp8u* half = ippsMalloc_8u(8 << 20);
    EXPECT_NE(static_cast<void*>(half), static_cast<void*>(a));
    // The same size: the idle block, every row still writable.
    Ipp32f* again = ippiMalloc_32f_C1(w, h, &step);
    EXPECT_EQ(again, a);
    for (int y = 0; y < h; ++y) again[int64_t(y) * (step / 4) + w - 1] = float(y);
    ippsFree(half);
    ippFree(bigger);
    ippiFree(again);
    ippiFree(b);
    qo_prim::releaseIdleBlocks();
#endif
}
