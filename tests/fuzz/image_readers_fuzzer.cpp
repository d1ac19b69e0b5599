// Fuzz target: PNG and TIFF files through the readers: into a raster, and row band by row band
// into a document as filter-host reads them. The bytes live in an anonymous in-memory file,
// so each read takes the path a real file would, without the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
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

// The readers' warnings about what a file carries would flood the fuzzer's log; each must
// still be a line that says something.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::SetWarningSink([](const std::string& line) {
        if (line.empty()) std::abort();
    });
    return 0;
}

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
    if (size == 0) return 0;
    // The document's depth, from the file's last byte so that its signature stays as it is.
    static const int kDepths[] = {8, 16, 32};
    const int depth = kDepths[data[size - 1] % 3];
    try {
        const host::Document doc =
            host::Document::FromImageFile(path, [&](const host::RasterShape&) { return depth; });
        for (const host::Plane& plane : doc.planes)
            if (plane.size() != size_t(doc.width) * doc.height || plane.depth() != doc.depth)
                std::abort();
    } catch (const host::ImageFileError&) {
    } catch (const host::HostError&) {
    }
    return 0;
}
