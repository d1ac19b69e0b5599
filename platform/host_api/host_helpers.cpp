// Helpers over the host's handle and descriptor callbacks: globals, handles, scripting.
#include "platform/host_api/host_api.h"

namespace {

// Wraps the host's callback tables: checks them before use, keeps a globals record alive between
// calls through one handle, and finishes the reading and writing of scripting descriptors. The
// handle check gates allocation, unlocking and disposal, while the lock and unlock callbacks are
// tested where they are used. No state is held here; it lives in the caller's data word and in the
// host's parameter block, whose descriptor the two closing functions dispose of or replace.
struct GlobalsHead {  // the first two slots of every globals record
    int16* result;
    void* block;
};

}  // namespace

// The version must match exactly, but a longer table is accepted. The tests short-circuit from
// left to right, so the callback slots are read only once the version and count show that they are
// there. A true result says nothing about lockProc or unlockProc.
bool HostHandleProcsAvailable(const HandleProcs* procs) {
    return procs != nullptr && procs->handleProcsVersion == kCurrentHandleProcsVersion &&
           procs->numHandleProcs >= kCurrentHandleProcsCount && procs->newProc != nullptr &&
           procs->disposeProc != nullptr && procs->getSizeProc != nullptr &&
           procs->setSizeProc != nullptr;
}

// Null means either an unusable table or a failed allocation; the caller cannot tell which.
Handle HostNewHandle(HandleProcs* procs, int32 size) {
    if (!HostHandleProcsAvailable(procs)) return nullptr;
    return procs->newProc(size);
}

// Does nothing when unlocking is impossible, so cleanup paths can call it without testing first.
void HostUnlockHandle(HandleProcs* procs, Handle h) {
    if (!HostHandleProcsAvailable(procs) || procs->unlockProc == nullptr || h == nullptr) return;
    procs->unlockProc(h);
}

// On the first call *data is 0 and a new record is made; later calls find the handle in *data and
// lock it again. Both paths return the record still locked, so the caller has to unlock the handle
// in *data when done. On null, *data keeps the value it had.
Ptr AllocateGlobals(int16* result, void* block, HandleProcs* procs, size_t size, intptr_t* data,
                    void (*init)(Ptr globals)) {
    if (data == nullptr || !HostHandleProcsAvailable(procs) || procs->lockProc == nullptr)
        return nullptr;
    // The record must at least hold the two slots written below.
    if (size < sizeof(GlobalsHead) || size > size_t(INT32_MAX)) return nullptr;
    // Zero is the only mark of a missing record. It is replaced after lock and init have finished,
    // so a failed attempt leaves 0 and the next call starts over.
    if (*data == 0) {
        Handle h = procs->newProc(int32(size));
        if (h == nullptr) return nullptr;
        Ptr p = procs->lockProc(h, false);
        if (p == nullptr) {
            // The handle has not been stored in *data yet, so this is the last chance to free it.
            procs->disposeProc(h);
            return nullptr;
        }
        GlobalsHead* head = reinterpret_cast<GlobalsHead*>(p);
        head->result = result;
        head->block = block;
        if (result != nullptr) *result = noErr;
        // Runs once per record, after the two head slots are filled, so init may use them but must
        // not clear them. Nothing here zeroes the rest of the record; init has to set whatever
        // needs a starting value.
        if (init != nullptr) init(p);
        *data = reinterpret_cast<intptr_t>(h);
        return p;
    }
    Handle h = reinterpret_cast<Handle>(*data);
    Ptr p = procs->lockProc(h, false);
    if (p == nullptr) return nullptr;
    GlobalsHead* head = reinterpret_cast<GlobalsHead*>(p);
    // The slots are refreshed on each call, so the record does not keep pointers passed to an
    // earlier one. Everything after them survives.
    head->result = result;
    head->block = block;
    if (result != nullptr) *result = noErr;
    return p;
}

// True only if both tables have the exact versions, enough entries and no null callback. The
// optional newerVersion tells a host that is too new from other failures: a read table one version
// ahead gives false with the flag set, one version behind gives false with it clear.
Boolean HostDescriptorAvailable(const PIDescriptorParameters* params, Boolean* newerVersion) {
    if (newerVersion != nullptr) *newerVersion = false;
    if (params == nullptr) return false;
    const ReadDescriptorProcs* r = params->readDescriptorProcs;
    const WriteDescriptorProcs* w = params->writeDescriptorProcs;
    if (r == nullptr || w == nullptr) return false;
    if (newerVersion != nullptr &&
        (params->descriptorParametersVersion > 0 ||
         r->readDescriptorProcsVersion > kCurrentReadDescriptorProcsVersion ||
         w->writeDescriptorProcsVersion > kCurrentWriteDescriptorProcsVersion))
        *newerVersion = true;
    if (params->descriptorParametersVersion != 0 ||
        r->readDescriptorProcsVersion != kCurrentReadDescriptorProcsVersion ||
        w->writeDescriptorProcsVersion != kCurrentWriteDescriptorProcsVersion)
        return false;
    // Must come before the slots are collected below, since a shorter table may end before the
    // later ones.
    if (r->numReadDescriptorProcs < kCurrentReadDescriptorProcsCount ||
        w->numWriteDescriptorProcs < kCurrentWriteDescriptorProcsCount)
        return false;
    const void* readProcs[] = {(const void*)r->openReadDescriptorProc,
                               (const void*)r->closeReadDescriptorProc,
                               (const void*)r->getKeyProc,
                               (const void*)r->getIntegerProc,
                               (const void*)r->getFloatProc,
                               (const void*)r->getUnitFloatProc,
                               (const void*)r->getBooleanProc,
                               (const void*)r->getTextProc,
                               (const void*)r->getAliasProc,
                               (const void*)r->getEnumeratedProc,
                               (const void*)r->getClassProc,
                               (const void*)r->getSimpleReferenceProc,
                               (const void*)r->getObjectProc,
                               (const void*)r->getCountProc,
                               (const void*)r->getStringProc,
                               (const void*)r->getPinnedIntegerProc,
                               (const void*)r->getPinnedFloatProc,
                               (const void*)r->getPinnedUnitFloatProc};
    const void* writeProcs[] = {(const void*)w->openWriteDescriptorProc,
                                (const void*)w->closeWriteDescriptorProc,
                                (const void*)w->putIntegerProc,
                                (const void*)w->putFloatProc,
                                (const void*)w->putUnitFloatProc,
                                (const void*)w->putBooleanProc,
                                (const void*)w->putTextProc,
                                (const void*)w->putAliasProc,
                                (const void*)w->putEnumeratedProc,
                                (const void*)w->putClassProc,
                                (const void*)w->putSimpleReferenceProc,
                                (const void*)w->putObjectProc,
                                (const void*)w->putCountProc,
                                (const void*)w->putStringProc,
                                (const void*)w->putScopedClassProc,
                                (const void*)w->putScopedObjectProc};
    for (const void* p : readProcs)
        if (p == nullptr) return false;
    for (const void* p : writeProcs)
        if (p == nullptr) return false;
    return true;
}

OSErr HostCloseReader(PIDescriptorParameters* params, HandleProcs* procs, PIReadDescriptor* token) {
    if (params == nullptr || token == nullptr || params->readDescriptorProcs == nullptr ||
        params->readDescriptorProcs->closeReadDescriptorProc == nullptr)
        return paramErr;
    // The reader is closed before its descriptor is disposed of. An error is kept and returned
    // only after the cleanup, so the descriptor and token are cleared on failure too.
    OSErr err = params->readDescriptorProcs->closeReadDescriptorProc(*token);
    if (params->descriptor != nullptr && HostHandleProcsAvailable(procs))
        procs->disposeProc(params->descriptor);
    params->descriptor = nullptr;
    *token = nullptr;
    return err;
}

// Swaps the descriptor in the parameter block for the one the writer produces. The old handle is
// disposed of first, because the new one overwrites the only reference held here.
OSErr HostCloseWriter(PIDescriptorParameters* params, HandleProcs* procs,
                      PIWriteDescriptor* token) {
    if (params == nullptr || token == nullptr || params->writeDescriptorProcs == nullptr ||
        params->writeDescriptorProcs->closeWriteDescriptorProc == nullptr)
        return paramErr;
    if (params->descriptor != nullptr && HostHandleProcsAvailable(procs))
        procs->disposeProc(params->descriptor);
    params->descriptor = nullptr;
    // Starts as null so that a close that fails without storing a handle leaves no descriptor
    // behind, not a stale one.
    PIDescriptorHandle h = nullptr;
    // The close result is passed on: a descriptor that could not be built is a failure the
    // caller has to see, not a silent loss of the recorded parameters.
    OSErr err = params->writeDescriptorProcs->closeWriteDescriptorProc(*token, &h);
    params->descriptor = h;
    params->recordInfo = plugInDialogOptional;
    *token = nullptr;
    return err;
}

// Null parameters count as no request for a dialog, as does every playInfo value other than
// plugInDialogDisplay.
Boolean HostPlayDialog(const PIDescriptorParameters* params) {
    return params != nullptr && params->playInfo == plugInDialogDisplay;
}
