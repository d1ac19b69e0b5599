// Reading a dump when its pixel block cannot be had. The program is linked with the block
// allocator wrapped (see CMakeLists.txt), so that the test can refuse a request.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/image/core/block_count.h"

namespace {

bool gRefuseBlocks = false;

}  // namespace

extern "C" {
Ipp32f* __real_ippiMalloc_32f_C1(int widthPixels, int heightPixels, int* pStepBytes);

Ipp32f* __wrap_ippiMalloc_32f_C1(int widthPixels, int heightPixels, int* pStepBytes) {
    return gRefuseBlocks ? nullptr
                         : __real_ippiMalloc_32f_C1(widthPixels, heightPixels, pStepBytes);
}
}

namespace {

class DumpMemoryTest : public BlockCountTest {};

// The whole file is read and checked first; a block that cannot be had then throws
// NO_MEMORY_ERROR, with nothing counted in qo::n and nothing left allocated (which the
// sanitizer build checks), and the same file reads once blocks can be had again.
TEST_F(DumpMemoryTest, ARefusedBlockThrowsAndHoldsNothing) {
    const std::string path = testing::TempDir() + "qo_dump_memory_" + std::to_string(getpid());
    std::ofstream(path) << "2\n3\n1\n0.5\n0.25\n1\n-2\n8\n0.125\n";
    const int before = qo::n;
    gRefuseBlocks = true;
    EXPECT_THROW(QoImage image(path.c_str()), NO_MEMORY_ERROR);
    gRefuseBlocks = false;
    EXPECT_EQ(qo::n, before);
    {
        QoImage image(path.c_str());
        EXPECT_EQ(qo::n, before + 1);
        EXPECT_EQ(image.width, 3);
        EXPECT_EQ(image.height, 2);
        EXPECT_EQ(*image.At(0, 2, 1), 0.125f);
    }
    std::remove(path.c_str());
}

}  // namespace
