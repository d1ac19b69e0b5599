// Handle callbacks, the basic suite and the Buffer suite, served to the active host.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "host/session.h"

namespace host {

namespace {

// The callbacks in this namespace take no context argument, so they reach their host through these
// two pointers, which SetActive replaces together. Both are borrowed; nothing here deletes them.
// While gHost is null the allocating callbacks return null or an error code.
Host* gHost = nullptr;
Session* gSession = nullptr;

}  // namespace

Host* ActiveHost() { return gHost; }
Session* ActiveSession() { return gSession; }
Host::Resources* ActiveResources() { return gHost ? gHost->resources() : nullptr; }
void SetActive(Host* h, Session* s) {
    gHost = h;
    gSession = s;
}

// ---------------------------------------------------------------------------------------------
// Handles: zero-filled blocks; a block moves only when its size is set.

Handle Host::Resources::NewHandle(int32 size) {
    // A negative size gives null. The extra byte below means that a handle of size 0 still owns a
    // real block, so its data pointer is not null.
    if (size < 0) return nullptr;
    auto block = std::make_unique<HandleBlock>();
    block->data = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
    if (block->data == nullptr) return nullptr;
    block->size = size;
    // The handle is the address of the block's data member. The HandleBlock lives on the heap, so
    // that address survives the move into the map, and SetSize can swap the data under an
    // unchanged handle.
    Handle h = &block->data;
    handles[h] = std::move(block);
    return h;
}

// An unknown or already disposed handle is ignored. The data goes first, because erasing the entry
// destroys the HandleBlock that holds the pointer to it.
void Host::Resources::Dispose(Handle h) {
    auto it = handles.find(h);
    if (it == handles.end()) return;
    std::free(it->second->data);
    handles.erase(it);
}

OSErr Host::Resources::SetSize(Handle h, int32 size) {
    auto it = handles.find(h);
    if (it == handles.end() || size < 0) return paramErr;
    HandleBlock* b = it->second.get();
    // A fresh zeroed block is filled before the old one is freed, so a failed allocation leaves
    // the handle as it was. Growing from 10 to 16 bytes copies 10 and leaves 6 zero; shrinking to
    // 4 copies 4. Data pointers taken earlier are stale afterwards.
    char* moved = static_cast<char*>(std::calloc(size_t(size) + 1, 1));
    if (moved == nullptr) return memFullErr;
    std::memcpy(moved, b->data, size_t(std::min(size, b->size)));
    std::free(b->data);
    b->data = moved;
    b->size = size;
    return noErr;
}

Host::Resources::~Resources() {
    for (auto& h : handles) std::free(h.second->data);
    for (auto& b : buffers) std::free(b.first);
    for (void* b : blocks) std::free(b);
}

namespace {

Handle NewHandleProc(int32 size) {
    Host::Resources* res = ActiveResources();
    if (res == nullptr) return nullptr;
    // Requests are counted from 1, failed ones included. With failNewHandleAt at 3 the third
    // request gives null and the fourth is served again; 0 turns this off.
    int n = ++res->newHandleRequests;
    if (gHost->options().failNewHandleAt > 0 && n == gHost->options().failNewHandleAt)
        return nullptr;
    return res->NewHandle(size);
}

void DisposeHandleProc(Handle h) {
    if (Host::Resources* res = ActiveResources()) res->Dispose(h);
}

// An unknown handle reports 0, the same answer as an empty one.
int32 GetHandleSizeProc(Handle h) {
    Host::Resources* res = ActiveResources();
    return (res && res->Owns(h)) ? res->handles.at(h)->size : 0;
}

OSErr SetHandleSizeProc(Handle h, int32 size) {
    Host::Resources* res = ActiveResources();
    return res ? res->SetSize(h, size) : paramErr;
}

// The pointer returned holds until the handle is resized or disposed of.
Ptr LockHandleProc(Handle h, Boolean) {
    Host::Resources* res = ActiveResources();
    return (res && res->Owns(h)) ? *h : nullptr;
}

// Locks are not counted and blocks never move outside set-size, so unlocking has nothing to do.
void UnlockHandleProc(Handle) {}
void RecoverSpaceProc(int32) {}
void DisposeRegularHandleProc(Handle) {}

}  // namespace

HandleProcs* HandleCallbacks() {
    static HandleProcs procs = {
        kCurrentHandleProcsVersion, kCurrentHandleProcsCount, NewHandleProc,  DisposeHandleProc,
        GetHandleSizeProc,          SetHandleSizeProc,        LockHandleProc, UnlockHandleProc,
        RecoverSpaceProc,           DisposeRegularHandleProc};
    return &procs;
}

// ---------------------------------------------------------------------------------------------
// Buffer suite.

namespace {

Ptr NewBlock(uint64_t size) {
    Host::Resources* res = ActiveResources();
    // Halving the limit keeps the added byte from wrapping size_t, and refuses sizes a 32-bit
    // size_t could not hold. The map records the size asked for, without that byte.
    if (res == nullptr || size > uint64_t(std::numeric_limits<size_t>::max() / 2)) return nullptr;
    Ptr p = static_cast<Ptr>(std::malloc(size_t(size) + 1));
    if (p == nullptr) return nullptr;
    res->buffers[p] = size;
    return p;
}

Ptr BufferNew64(uint64* requested, uint64 minimum) {
    Host* h = ActiveHost();
    if (h == nullptr || h->options().bufferNewFails) {
        if (requested) *requested = 0;
        return nullptr;
    }
    uint64_t space = h->options().bufferSpace;
    if (requested == nullptr) return minimum <= space ? NewBlock(minimum) : nullptr;
    // The request is cut to the space and then raised to the minimum, and fails if that exceeds
    // the space. Asking for 1000 with a minimum of 100 and a space of 600 starts at 600; refusals
    // lead to 300, 150 and 100, after which the call reports 0 and returns null.
    uint64_t want = std::min<uint64_t>(*requested, space);
    if (want < minimum) want = minimum;
    if (want > space) {
        *requested = 0;
        return nullptr;
    }
    // Fall back towards the minimum when the system refuses the larger size.
    for (;;) {
        if (Ptr p = NewBlock(want)) {
            *requested = want;
            return p;
        }
        // The minimum must be tried before giving up, and since halving stops there, the loop ends
        // even when the minimum is 0.
        if (want == minimum) break;
        want = std::max<uint64_t>(minimum, want / 2);
    }
    *requested = 0;
    return nullptr;
}

Ptr BufferNew(uint32* requested, uint32 minimum) {
    if (requested == nullptr) return BufferNew64(nullptr, minimum);
    // The result is no larger than the greater of the two 32-bit inputs, so narrowing it back
    // loses nothing.
    uint64 r = *requested;
    Ptr p = BufferNew64(&r, minimum);
    *requested = uint32(r);
    return p;
}

// The caller's pointer is cleared after the release, which makes a second call with the same
// variable do nothing.
void BufferDispose(Ptr* p) {
    Host::Resources* res = ActiveResources();
    if (p == nullptr || *p == nullptr || res == nullptr) return;
    auto it = res->buffers.find(*p);
    if (it == res->buffers.end()) return;  // not ours: never free foreign memory
    std::free(it->first);
    res->buffers.erase(it);
    *p = nullptr;
}

uint64 BufferGetSize64(Ptr p) {
    Host::Resources* res = ActiveResources();
    if (res == nullptr) return 0;
    auto it = res->buffers.find(p);
    return it == res->buffers.end() ? 0 : it->second;
}

// Sizes beyond 32 bits saturate: a buffer of 5 GiB reports 4294967295 instead of a wrapped value.
uint32 BufferGetSize(Ptr p) {
    return uint32(std::min<uint64>(BufferGetSize64(p), std::numeric_limits<uint32>::max()));
}

uint64 BufferGetSpace64() {
    Host* h = ActiveHost();
    return h ? h->options().bufferSpace : 0;
}

uint32 BufferGetSpace() {
    return uint32(std::min<uint64>(BufferGetSpace64(), std::numeric_limits<uint32>::max()));
}

}  // namespace

// Both versions that AcquireSuite accepts get this one table. Entries are matched by position, so
// their order must follow the struct.
PSBufferSuite2* BufferSuite() {
    static PSBufferSuite2 suite = {BufferNew,   BufferDispose,   BufferGetSize,   BufferGetSpace,
                                   BufferNew64, BufferGetSize64, BufferGetSpace64};
    return &suite;
}

// ---------------------------------------------------------------------------------------------
// Basic suite.

namespace {

// The result is cleared first, so a failed call leaves null behind. A withheld suite or a version
// not listed gives the same error as an unknown name.
SPErr AcquireSuite(const char* name, int32 version, const void** suite) {
    if (suite == nullptr) return kSPBadParameterError;
    *suite = nullptr;
    Host* h = ActiveHost();
    if (h == nullptr || name == nullptr) return kSPSuiteNotFoundError;
    if (std::strcmp(name, kPSChannelPortsSuite) == 0 && !h->options().withholdChannelPorts &&
        (version == kPSChannelPortsSuiteVersion2 || version == kPSChannelPortsSuiteVersion3)) {
        *suite = ChannelPortsSuite();
        return kSPNoError;
    }
    if (std::strcmp(name, kPSBufferSuite) == 0 && !h->options().withholdBufferSuite &&
        (version == kPSBufferSuiteVersion1 || version == kPSBufferSuiteVersion2)) {
        *suite = BufferSuite();
        return kSPNoError;
    }
    return kSPSuiteNotFoundError;
}

SPErr ReleaseSuite(const char* name, int32 version) {
    const void* s = nullptr;
    // Suites are static tables; releasing only checks the name was one we serve.
    return AcquireSuite(name, version, &s);
}

// Null equals nothing, not even another null.
Boolean IsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Blocks are tracked, so that a pointer the suite did not hand out is refused, not freed.
SPErr AllocateBlock(size_t size, void** block) {
    Host::Resources* res = ActiveResources();
    if (block == nullptr || res == nullptr) return kSPBadParameterError;
    *block = std::malloc(size ? size : 1);
    if (*block == nullptr) return kSPOutOfMemoryError;
    res->blocks.insert(*block);
    return kSPNoError;
}

SPErr FreeBlock(void* block) {
    Host::Resources* res = ActiveResources();
    if (block == nullptr) return kSPNoError;
    // Erasing from the set doubles as the ownership test: a count of 0 means the block was not
    // handed out here or was already freed.
    if (res == nullptr || res->blocks.erase(block) == 0) return kSPBadParameterError;
    std::free(block);
    return kSPNoError;
}

SPErr ReallocateBlock(void* block, size_t size, void** moved) {
    Host::Resources* res = ActiveResources();
    if (moved == nullptr || res == nullptr) return kSPBadParameterError;
    if (block == nullptr) return AllocateBlock(size, moved);
    if (res->blocks.count(block) == 0) return kSPBadParameterError;
    // Size 0 becomes 1 because realloc with 0 may free the block. When realloc fails, the old
    // block stays valid and tracked.
    void* p = std::realloc(block, size ? size : 1);
    if (p == nullptr) return kSPOutOfMemoryError;
    // Erase comes before insert, since realloc may return the same address and the reverse order
    // would drop the block from the set.
    res->blocks.erase(block);
    res->blocks.insert(p);
    *moved = p;
    return kSPNoError;
}

SPErr Undefined() { return kSPBadParameterError; }

}  // namespace

SPBasicSuite* BasicSuite() {
    static SPBasicSuite suite = {AcquireSuite, ReleaseSuite,    IsEqual,  AllocateBlock,
                                 FreeBlock,    ReallocateBlock, Undefined};
    return &suite;
}

}  // namespace host
