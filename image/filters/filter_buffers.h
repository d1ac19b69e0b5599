// Work buffers of the filters, each released when its owner goes out of scope, also while an
// exception passes.
#pragma once

#include "image/core/qoimage.h"
#include "platform/primitives/ipp.h"

#include <cstdint>
#include <memory>

namespace qo {

template <void (*Free)(void*)>
struct IppDeleter {
    void operator()(void* p) const { Free(p); }
};
using IppBuffer = std::unique_ptr<Ipp8u, IppDeleter<ippFree>>;
using IppsBuffer = std::unique_ptr<Ipp8u, IppDeleter<ippsFree>>;

// ippMalloc of `bytes`; NO_MEMORY_ERROR when the buffer cannot be had, which includes a size
// below 1 or beyond what the allocator takes.
inline IppBuffer AllocateIppBuffer(int64_t bytes) {
    void* p = bytes >= 1 && bytes <= INT32_MAX ? ippMalloc(static_cast<int>(bytes)) : nullptr;
    if (!p) throw NO_MEMORY_ERROR();
    return IppBuffer(static_cast<Ipp8u*>(p));
}

// The same from ippsMalloc_8u, released with ippsFree.
inline IppsBuffer AllocateIppsBuffer(int64_t bytes) {
    Ipp8u* p = bytes >= 1 && bytes <= INT32_MAX ? ippsMalloc_8u(static_cast<int>(bytes)) : nullptr;
    if (!p) throw NO_MEMORY_ERROR();
    return IppsBuffer(p);
}

}  // namespace qo
