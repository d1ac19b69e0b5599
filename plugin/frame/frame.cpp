// Selector dispatch, globals and the start handler's shared steps.
#include "plugin/frame/frame.h"

#include <cstdio>
#include <cstring>

#include "platform/primitives/block_reuse.h"

// Each host call enters at RunPluginMain, which points these two globals at the call's block and
// suite table, obtains the per-instance Globals and passes them to the selector's handler.
// Handlers report failure by writing the host's result cell with SetResult, and later steps read
// it back through Result to decide whether to go on. BeginStart settles the parameter record,
// rectangle and depth, after which FetchInputPlane and FetchOutputPlane complete the PS_Database
// with the host's buffers, one plane at a time.
FilterRecordPtr gFilterRecord = nullptr;
SPBasicSuite* sSPBasic = nullptr;

namespace {

FilterRecord* Record(GPtr g) { return g->filterRecord; }

// Makes the parameter record with this filter's defaults. The new handle is stored whatever
// the outcome, as the host expects to own whatever the field holds.
void MakeParameterRecord(GPtr g) {
    const FilterSpec& spec = ThisFilter();
    FilterRecord* fr = Record(g);
    Handle h = HostNewHandle(fr->handleProcs, int32(spec.recordSize));
    fr->parameters = h;
    // Either level can be missing: the handle itself, or the block behind it.
    if (h == nullptr || *h == nullptr) {
        SetResult(g, memFullErr);
        return;
    }
    WriteDefaults(spec, *h);
}

template <typename Suite>
void AcquireSuite(GPtr g, const char* name, int32 version, Suite*& suite) {
    // Cleared first, so that a failed acquisition leaves null behind. RunPluginMain tests for that
    // null before it dispatches.
    suite = nullptr;
    const void* found = nullptr;
    if (sSPBasic == nullptr || sSPBasic->AcquireSuite == nullptr ||
        sSPBasic->AcquireSuite(name, version, &found) != kSPNoError || found == nullptr) {
        SetResult(g, errPlugInHostInsufficient);
        return;
    }
    suite = static_cast<Suite*>(const_cast<void*>(found));
}

// The document's size in the coordinates GetFilterRect answers in.
VPoint DocumentSize(const FilterRecord* fr) {
    const BigDocumentStruct* big = fr->bigDocumentData;
    // The 32-bit size counts only once 32-bit coordinates are in use; otherwise the record's own
    // imageSize is widened.
    if (big != nullptr && big->PluginUsing32BitCoordinates != 0) return big->imageSize32;
    return VPoint{fr->imageSize.v, fr->imageSize.h};
}

}  // namespace

// Fields are reached by byte offset and copied with memcpy, so the block needs no particular type.
// Every default is held as a double: 2.7 lands in an Integer field as 2, and 0.5 in a Boolean
// field as 1.
void WriteDefaults(const FilterSpec& spec, char* block) {
    for (size_t i = 0; i < spec.paramCount; ++i) {
        const ParamSpec& p = spec.params[i];
        switch (p.type) {
            case ParamType::Integer: {
                const int32 v = int32(p.defaultValue);
                std::memcpy(block + p.offset, &v, sizeof v);
                break;
            }
            case ParamType::Float:
                std::memcpy(block + p.offset, &p.defaultValue, sizeof p.defaultValue);
                break;
            case ParamType::Boolean:
                block[p.offset] = char(p.defaultValue != 0.0 ? 1 : 0);
                break;
        }
    }
}

char* ParameterBlock(GPtr g) {
    FilterRecord* fr = Record(g);
    Handle h = fr->parameters;
    if (h == nullptr || *h == nullptr) return nullptr;
    // The handle comes from the host: a block smaller than the record would be read past.
    if (HostHandleProcsAvailable(fr->handleProcs) &&
        fr->handleProcs->getSizeProc(h) < int32(ThisFilter().recordSize))
        return nullptr;
    return *h;
}

// Needs the filterRecord slot filled and sSPBasic set beforehand, since it reads the record and
// acquires suites. The proxy pointers must start as null because ReleaseProxyMemory disposes
// whatever is not null.
void InitGlobals(Ptr globals) {
    GPtr g = reinterpret_cast<GPtr>(globals);
    g->proxyRect = Rect{0, 0, 0, 0};
    g->proxyChannelFlag = 0;
    g->proxyLayerIndex = 0;
    g->documentInfo = Record(g)->documentInfo;
    // ProxyTextRect divides by this factor, so it starts at 1 rather than 0.
    g->proxyScaleFactor = 1.0f;
    g->proxyPixels = nullptr;
    g->proxyMask = nullptr;
    g->proxySelection = nullptr;
    g->proxyRectMask = nullptr;
    AcquireSuite(g, kPSChannelPortsSuite, kPSChannelPortsSuiteVersion3, g->channelPortsSuite);
    AcquireSuite(g, kPSBufferSuite, kPSBufferSuiteVersion2, g->bufferSuite);
    ValidateParameters(g);
}

void ShowAbout(int16 /*dialogID*/) {}

void DoAbout(AboutRecordPtr /*about*/) { ShowAbout(16000); }

int16 ShowVersionAlert() { return 0; }

Boolean DoUI(GPtr /*globals*/) {
    static const unsigned char message[] =
        "\x2B"
        "NOT IMPLEMENTED Boolean DoUI (GPtr globals)";
    DebugStr(message);
    return false;
}

// Only a missing handle is replaced. An existing one is left as it is, and ParameterBlock judges
// whether it is usable.
void ValidateParameters(GPtr g) {
    if (Record(g)->parameters == nullptr) MakeParameterRecord(g);
}

void DoParameters(GPtr g) {
    ValidateParameters(g);
    // Stops here so that memFullErr from a failed allocation is not overwritten by
    // filterBadParameters below.
    if (Result(g) != noErr) return;
    char* block = ParameterBlock(g);
    if (block == nullptr) {
        SetResult(g, filterBadParameters);
        return;
    }
    reinterpret_cast<ParameterHeader*>(block)->showDialog = 1;
}

void DoPrepare(GPtr g) { ValidateParameters(g); }

void DoContinue() {
    // Empty input and output rectangles tell the host that no further area is wanted, which ends
    // its run of continue calls.
    const VRect empty{0, 0, 0, 0};
    SetInRect(empty);
    SetOutRect(empty);
}

void DoFinish(GPtr g) { WriteScriptParams(g); }

void ReleaseProxyMemory(GPtr g) {
    Ptr* buffers[] = {&g->proxySelection, &g->proxyMask, &g->proxyPixels, &g->proxyRectMask};
    for (Ptr* b : buffers) {
        if (*b == nullptr) continue;
        // Dispose takes the address of the pointer. The field is then nulled, so a repeated
        // release skips it.
        if (g->bufferSuite != nullptr) g->bufferSuite->Dispose(b);
        *b = nullptr;
    }
}

bool BeginStart(GPtr g, VRect& rect, PS_Database& db) {
    FilterRecord* fr = Record(g);
    if (fr->parameters == nullptr) {
        MakeParameterRecord(g);
        if (Result(g) == memFullErr) return false;
    }
    if (ParameterBlock(g) == nullptr) {
        SetResult(g, filterBadParameters);
        return false;
    }
    ReadScriptParams(g);
    g->documentInfo = fr->documentInfo;
    ReleaseProxyMemory(g);
    // Tested only after the release, so proxy buffers from an earlier call are given back even
    // when reading the scripting parameters reported an error.
    if (Result(g) != noErr) return false;

    rect = GetFilterRect();
    // Input and output share one rectangle, which lets FetchPlane check both buffers against the
    // same width and height.
    SetInRect(rect);
    SetOutRect(rect);

    db = PS_Database{};
    db.depth = DepthCodeForBits(fr->depth);
    if (db.depth < 0) {
        SetResult(g, filterBadMode);
        return false;
    }
    // Subtracted in 64 bits because extreme coordinates overflow 32: left -2147483648 and right
    // 2147483647 differ by 4294967295.
    const int64_t width = int64_t(rect.right) - rect.left;
    const int64_t height = int64_t(rect.bottom) - rect.top;
    // Right and bottom lie one past the last pixel, so in a document 100 wide a right edge of 100
    // passes and 101 is refused.
    const VPoint size = DocumentSize(fr);
    // An inverted rectangle or one reaching outside the document cannot be served. An empty
    // one passes on: the working image refuses it and the call ends as any failed allocation.
    if (width < 0 || height < 0 || rect.left < 0 || rect.top < 0 ||
        (width > 0 && height > 0 && (rect.right > size.h || rect.bottom > size.v))) {
        SetResult(g, filterBadParameters);
        return false;
    }
    // The casts lose nothing: left and top are at least 0 by now, so neither difference can exceed
    // the int32 range.
    db.width = int32(width);
    db.height = int32(height);
    return true;
}

namespace {

// Requests one plane for input or output and checks what the host delivered: the pointer
// and row pitch come from the host and are checked before anything is read or written.
bool FetchPlane(GPtr g, int16 plane, PS_Database& db, bool output) {
    FilterRecord* fr = Record(g);
    (output ? fr->outLoPlane : fr->inLoPlane) = plane;
    (output ? fr->outHiPlane : fr->inHiPlane) = plane;
    // The host fills its buffers for the rectangles and planes set so far, so the plane fields
    // must be written before this call and the data pointer and pitch read after it.
    if (fr->advanceState != nullptr) fr->advanceState();
    // Low and high plane are equal, so samples are not interleaved. HostBufferFits multiplies by
    // this count: 100 pixels at depth code 1 need a pitch of at least 100 * 1 * 2 = 200 bytes.
    db.planes = 1;
    void* data = output ? fr->outData : fr->inData;
    const int32 rowBytes = output ? fr->outRowBytes : fr->inRowBytes;
    (output ? db.outData : db.inData) = data;
    (output ? db.outRowBytes : db.inRowBytes) = rowBytes;
    if (fr->advanceState == nullptr || !HostBufferFits(data, rowBytes, db, db.width, db.height)) {
        SetResult(g, filterBadParameters);
        return false;
    }
    return true;
}

}  // namespace

bool GrayDocument(const FilterRecord* fr) {
    return fr->imageMode == plugInModeGrayScale || fr->imageMode == plugInModeGray16 ||
           fr->imageMode == plugInModeGray32;
}

bool FetchInputPlane(GPtr g, int16 plane, PS_Database& db) {
    return FetchPlane(g, plane, db, false);
}

bool FetchOutputPlane(GPtr g, int16 plane, PS_Database& db) {
    return FetchPlane(g, plane, db, true);
}

bool ConvertInputPlane(GPtr g, int16 plane, QoImage&& view, PS_Database& db) {
    const int width = view.width, height = view.height;
    if (ConvertFromPs(std::move(view), db)) return true;
    int x = 0, y = 0;
    FindNonFiniteSample(db, width, height, &x, &y);
    const VRect r = GetFilterRect();
    char text[128];
    std::snprintf(text, sizeof text,
                  "plane %d holds a sample that is not a finite number at x %d, y %d; the filter "
                  "cannot run on it",
                  int(plane), int(r.left) + x, int(r.top) + y);
    RefuseSetting(g, text);
    return false;
}

namespace {

// A guest holds no memory between calls beyond its globals and handles: the large blocks that
// the primitives keep idle for reuse within a call go back to the system as every selector
// returns, however it ends.
struct GiveBackIdleBlocks {
    ~GiveBackIdleBlocks() { qo_prim::releaseIdleBlocks(); }
};

}  // namespace

void RunPluginMain(int16 selector, void* block, intptr_t* data, int16* result) {
    const GiveBackIdleBlocks giveBack;
    try {
        gFilterRecord = static_cast<FilterRecordPtr>(block);
        if (selector == filterSelectorAbout) {
            AboutRecordPtr about = static_cast<AboutRecordPtr>(block);
            sSPBasic = about != nullptr ? about->sSPBasic : nullptr;
            DoAbout(about);
            return;
        }
        if (block == nullptr) {
            if (result != nullptr) *result = filterBadParameters;
            return;
        }
        sSPBasic = gFilterRecord->sSPBasic;
        GPtr g = reinterpret_cast<GPtr>(AllocateGlobals(result, block, gFilterRecord->handleProcs,
                                                        sizeof(Globals), data, InitGlobals));
        if (g == nullptr) {
            if (result != nullptr) *result = memFullErr;
            return;
        }
        if (g->channelPortsSuite == nullptr || g->bufferSuite == nullptr) {
            SetResult(g, errPlugInHostInsufficient);
            return;
        }
        switch (selector) {
            case filterSelectorParameters:
                DoParameters(g);
                break;
            case filterSelectorPrepare:
                DoPrepare(g);
                break;
            case filterSelectorStart:
                DoStart(g);
                break;
            case filterSelectorContinue:
                DoContinue();
                break;
            case filterSelectorFinish:
                DoFinish(g);
                break;
            default:
                break;
        }
        if (data != nullptr && *data != 0)
            HostUnlockHandle(gFilterRecord->handleProcs, reinterpret_cast<Handle>(*data));
    } catch (...) {
        // Whatever ends the call, a pixel block or buffer that cannot be had included, the
        // host reports as the plug-in's failure.
        if (result != nullptr) *result = -1;
    }
}
