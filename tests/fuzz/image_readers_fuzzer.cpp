// Fuzz target: PNG and TIFF files through the readers filter-host uses. The bytes live in an
// anonymous in-memory file, so each read takes the path a real file would, without the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/image_io.h"

namespace {

// One memory file for the whole run, refilled for every input.
int MemoryFile() {
    static const int fd = [] {
        const int f = memfd_create("fuzz-image", MFD_CLOEXEC);
        if (f < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        return f;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = MemoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const host::RasterImage img = host::ReadImage(path);
        // What a reader hands back must be as large as it says.
        if (img.width < 1 || img.height < 1 || img.channels < 1 ||
            img.samples.size() != size_t(img.width) * img.height * img.channels)
            std::abort();
    } catch (const host::ImageFileError&) {
    }
    return 0;
}
