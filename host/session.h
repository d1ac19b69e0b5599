// Inner state of the stand-in host: the resources a plug-in instance holds across runs and
// the state of one run, reached by the plain C callbacks through the active host.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// f(T()) with T the storage type of a depth's samples: uint8_t, uint16_t or float.
template <typename F>
decltype(auto) WithSampleType(int depth, F&& f) {
    if (depth == 8) return f(uint8_t());
    if (depth == 16) return f(uint16_t());
    return f(float());
}

// A sample in the host's scale as the storage type holds it.
template <typename T>
T StoredSample(float v);
template <>
inline uint8_t StoredSample<uint8_t>(float v) {
    return ToDepth8(v);
}
template <>
inline uint16_t StoredSample<uint16_t>(float v) {
    return ToDepth16(v);
}
template <>
inline float StoredSample<float>(float v) {
    return v;
}

// A handle is the address of the data pointer inside its block record.
struct HandleBlock {
    char* data = nullptr;
    int32 size = 0;
};

// A plane of the run's staged document. Each row stays the host's own, read where it lies,
// until the run first writes it; only then is that row copied, into a plane of the run's
// own whose other rows are never touched.
class StagedPlane {
public:
    StagedPlane(Plane* source, int width, int height)
        : source_(source), width_(size_t(width)), written_(size_t(height), 0) {}
    int depth() const { return source_->depth(); }
    template <typename T>
    const T* Row(int y) const {
        const Plane& from = written_[size_t(y)] ? staged_ : *source_;
        return from.data<T>() + size_t(y) * width_;
    }
    // Makes the run's plane, its samples unset; before any WritableRow.
    void Prepare() {
        if (staged_.empty()) staged_ = Plane(source_->depth(), source_->size());
    }
    // Threads may ask for different rows at the same time, never for one row at once.
    template <typename T>
    T* WritableRow(int y) {
        T* own = staged_.data<T>() + size_t(y) * width_;
        if (!written_[size_t(y)]) {
            std::memcpy(own, source_->data<T>() + size_t(y) * width_, width_ * sizeof(T));
            written_[size_t(y)] = 1;
        }
        return own;
    }
    float Get(int x, int y) const {
        return WithSampleType(depth(), [&](auto type) { return float(Row<decltype(type)>(y)[x]); });
    }
    void Set(int x, int y, float v) {
        Prepare();
        WithSampleType(depth(), [&](auto type) {
            using T = decltype(type);
            WritableRow<T>(y)[x] = StoredSample<T>(v);
        });
    }
    // Where sample x of row y of the run's plane lies; after Prepare.
    uint8_t* Address(int x, int y);
    // Puts the written rows into the host's plane, once the run has succeeded.
    void Land();

private:
    Plane* source_;
    size_t width_;
    Plane staged_;                  // empty until the run first writes
    std::vector<uint8_t> written_;  // per row: 1 once the run's plane holds it
};

// Pixels behind a channel port: a plane of the run's staged document, or the port's own.
struct Port {
    StagedPlane* staged = nullptr;          // a document plane; else samples
    std::vector<float>* samples = nullptr;  // row-major, bounds-sized rows of `stride` samples
    std::vector<float> own;
    int stride = 0;
    VRect bounds{0, 0, 0, 0};
    int depth = 8;
    bool readable = true;
    bool writable = false;
    bool frozen = false;
    bool scratch = false;
    float Get(int x, int y) const {
        if (staged) return staged->Get(x - bounds.left, y - bounds.top);
        return (*samples)[size_t(y - bounds.top) * stride + (x - bounds.left)];
    }
    // v is in the port depth's scale.
    void Set(int x, int y, float v) {
        if (staged)
            staged->Set(x - bounds.left, y - bounds.top, v);
        else
            (*samples)[size_t(y - bounds.top) * stride + (x - bounds.left)] = v;
    }
};

struct Host::Resources {
    std::map<Handle, std::unique_ptr<HandleBlock>> handles;
    int newHandleRequests = 0;
    std::map<Ptr, uint64_t> buffers;
    std::set<void*> blocks;  // the basic suite's memory blocks
    std::map<PIChannelPort, std::unique_ptr<Port>> scratchPorts;
    std::map<std::string, ChannelPortOperationProc> operations;
    int injectedRoutineCalls = 0;  // calls of HostOptions::failPortRoutine so far
    std::vector<PortCall> portCalls;

    Handle NewHandle(int32 size);  // the host's own: never counted for fault injection
    bool Owns(Handle h) const { return h != nullptr && handles.count(h) != 0; }
    void Dispose(Handle h);
    OSErr SetSize(Handle h, int32 size);
    ~Resources();
};

struct ReaderState;
struct WriterState;

// One run of the selector sequence.
class Session {
public:
    Session(Host& host, PluginEntryProc entry);
    ~Session();
    RunResult Execute();

    // Callback bodies.
    OSErr Advance();
    void Progress(int32 done, int32 total) { result_.progress.emplace_back(done, total); }
    Boolean Abort();
    Port* FindPort(PIChannelPort p);
    Host& host() { return host_; }
    const HostOptions& options() const { return host_.options_; }

    std::set<ReaderState*> readers;
    std::set<WriterState*> writers;

private:
    int16 Call(int16 selector);
    void BuildRecord();
    void BuildDocumentInfo();
    ReadChannelDesc* NewChannel(StagedPlane* staged, std::vector<float>* samples, int depth,
                                int16 type, const char* name, bool target, bool writable,
                                ReadChannelDesc** list);
    StagedPlane* Stage(Plane& plane);
    VRect Request(const Rect& r16, const VRect& r32) const;
    bool Uses32() const;
    OSErr Serve(const char* what, const VRect& r, int lo, int hi, bool staged, const VRect& limit,
                std::unique_ptr<uint8_t[]>& buf, void** data, int32* rowBytes);
    OSErr Refuse(OSErr err, const std::string& why);
    bool ServeInputInPlace(const VRect& r, int plane, int64_t rowBytes, void** data,
                           int32* deliveredRowBytes);
    // Gives the document's planes that input was served from back their write access.
    void UnprotectInputs();
    bool ServeInPlace(const VRect& r, int plane, int64_t rowBytes, void** data,
                      int32* deliveredRowBytes);
    void Commit();
    void ReleaseDelivered();
    bool AnyRequest() const;
    // The record's haveMask is the plug-in's to overwrite; only a selection gives a mask.
    bool HasMask() const { return !source_.selection.empty(); }

    Host& host_;
    PluginEntryProc entry_;
    // The source is the host's document itself, which changes only when a run ends; the
    // staged planes take the run's output and replace it when the run succeeds. Rows the run
    // never writes are never copied.
    const Document& source_;
    std::vector<std::unique_ptr<StagedPlane>> stagedPlanes_;  // every plane, layers' too
    std::vector<StagedPlane*> documentPlanes_;                // the document's, in plane order
    VRect filterRect_{0, 0, 0, 0};
    RunResult result_;

    FilterRecord rec_{};
    BigDocumentStruct big_{};
    PIDescriptorParameters descParams_{};
    ReadImageDocumentDesc docInfo_{};
    std::vector<std::unique_ptr<ReadChannelDesc>> channels_;
    std::vector<std::unique_ptr<ReadLayerDesc>> layerDescs_;
    std::vector<std::unique_ptr<std::string>> names_;
    std::map<PIChannelPort, std::unique_ptr<Port>> ports_;
    std::vector<float> selectionSamples_;
    Str255 errorString_{};

    // Pixel buffers are left uninitialised when made: every byte is then written by the
    // threads that fill the rows, so a large plane is never first touched by one thread.
    std::unique_ptr<uint8_t[]> inBuf_, outBuf_;
    std::vector<uint8_t> maskBuf_;
    bool outDelivered_ = false;
    VRect outDeliveredRect_{0, 0, 0, 0};
    int outDeliveredLo_ = 0, outDeliveredHi_ = -1;
    int32 outDeliveredRowBytes_ = 0;
    bool outInPlace_ = false;       // the output delivered lies in the run's own plane
    std::vector<Plane*> readOnly_;  // document planes served as input in place, read-only
    int16 selector_ = -1;           // the selector being served
};

// The host and run that the plain C callbacks serve.
Host* ActiveHost();
Host::Resources* ActiveResources();
Session* ActiveSession();
void SetActive(Host* host, Session* session);

// Callback tables with fixed addresses for the life of the process.
HandleProcs* HandleCallbacks();
ReadDescriptorProcs* ReadCallbacks();
WriteDescriptorProcs* WriteCallbacks();
SPBasicSuite* BasicSuite();
PSChannelPortsSuite1* ChannelPortsSuite();
PSBufferSuite2* BufferSuite();
void FreeDescriptorTokens(Session& s);

// Sample conversions between a depth's scale and the unit range 0..1 (floats pass through).
float ToUnit(float v, int depth);
float FromUnit(float u, int depth);  // integer depths round to nearest and saturate
bool ValidDepth(int depth);
size_t SampleBytes(int depth);

// One sample of a host buffer; integer samples are stored already rounded and in range.
inline float LoadSample(const uint8_t* p, int depth) {
    if (depth == 8) return float(*p);
    if (depth == 16) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return float(v);
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

inline void StoreSample(uint8_t* p, int depth, float v) {
    if (depth == 8) {
        *p = uint8_t(v);
    } else if (depth == 16) {
        uint16_t u = uint16_t(v);
        std::memcpy(p, &u, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}

inline bool EmptyRect(const VRect& r) { return !(r.left < r.right && r.top < r.bottom); }
inline VRect Intersect(const VRect& a, const VRect& b) {
    return VRect{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                 std::min(a.right, b.right)};
}
inline bool Inside(const VRect& r, const VRect& limit) {
    return r.top >= limit.top && r.left >= limit.left && r.bottom <= limit.bottom &&
           r.right <= limit.right;
}

}  // namespace host
