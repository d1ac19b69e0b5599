// A bare filter record for frame tests that the stand-in host cannot produce on purpose
// (odd selectors, a depth it refuses, inverted rectangles, short rows): handles, suites and a
// single-buffer advanceState, nothing more.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/host_api/host_api.h"

// Hands a filter entry point a hand-filled FilterRecord and plays the host's callbacks with static
// functions, which find their object through the shared pointer current_. The constructor wires up
// the callbacks, the geometry and one pixel buffer; a test may then alter the record and the
// public switches before Call runs one selector on it. Handles the filter allocates are tracked in
// handles_, and an advanceState request serves input and output from the same buffer. Because
// current_ names the newest record, only one should be alive at a time.
class RawRecord {
public:
    // A width x height document of `planes` planes at `depth` bits, every sample `fill`.
    RawRecord(int width, int height, int planes, int depth, uint8_t fill = 0) {
        current_ = this;
        procs_ = HandleProcs{kCurrentHandleProcsVersion,
                             kCurrentHandleProcsCount,
                             &NewH,
                             &DisposeH,
                             &SizeH,
                             &SetSizeH,
                             &LockH,
                             &UnlockH,
                             &Recover,
                             &DisposeH};
        basic_.AcquireSuite = &Acquire;
        record.handleProcs = &procs_;
        record.sSPBasic = &basic_;
        record.advanceState = &Advance;
        record.depth = depth;
        record.planes = int16(planes);
        record.imageSize = Point{int16(height), int16(width)};
        record.filterRect = Rect{0, 0, int16(height), int16(width)};
        const int sample = depth == 16 ? 2 : depth == 32 ? 4 : 1;
        rowBytes = width * sample;
        // Room for one plane plus 64 spare bytes, however many planes the record claims: 6 x 4 at
        // 16 bits gives 48 + 64 = 112 bytes.
        pixels_.assign(size_t(height) * width * sample + 64, fill);
    }
    // Frees the handles still registered, so a test need not run a disposing step of its own.
    ~RawRecord() {
        for (auto& h : handles_) {
            std::free(*h.first);
            delete h.first;
        }
        current_ = nullptr;
    }

    int16 Call(PluginEntryProc entry, int16 selector, void* block = nullptr) {
        // A marker value, so a test can tell an entry that left the result alone from one that
        // stored 0.
        int16 result = 12345;
        entry(selector, block != nullptr ? block : &record, &data, &result);
        return result;
    }

    FilterRecord record{};
    intptr_t data = 0;
    int32 rowBytes = 0;        // row pitch handed out with every buffer
    bool deliverNull = false;  // hand out no buffer at all
    bool offerSuites = true;
    int advances = 0;
    size_t liveHandles() const { return handles_.size(); }

private:
    static RawRecord* current_;
    static Handle NewH(int32 size) {
        if (size < 0) return nullptr;
        // The extra byte keeps a zero-size request from asking calloc for nothing; handles_ keeps
        // the size asked for, not the size allocated.
        Handle h = new char*(static_cast<char*>(std::calloc(size_t(size) + 1, 1)));
        current_->handles_[h] = size;
        return h;
    }
    static void DisposeH(Handle h) {
        if (h == nullptr) return;
        current_->handles_.erase(h);
        std::free(*h);
        delete h;
    }
    static int32 SizeH(Handle h) {
        auto it = current_->handles_.find(h);
        return it == current_->handles_.end() ? 0 : it->second;
    }
    // Resizing is always refused, so a block never moves and a pointer taken from a handle holds
    // until the handle is disposed of.
    static OSErr SetSizeH(Handle, int32) { return memFullErr; }
    static Ptr LockH(Handle h, Boolean) { return *h; }
    static void UnlockH(Handle) {}
    static void Recover(int32) {}
    static SPErr Acquire(const char* name, int32, const void** suite) {
        // Zero-filled suites: their addresses can be acquired, but they hold no functions to call.
        static PSChannelPortsSuite1 ports{};
        static PSBufferSuite2 buffers{};
        if (!current_->offerSuites) return kSPSuiteNotFoundError;
        if (std::strcmp(name, kPSChannelPortsSuite) == 0)
            *suite = &ports;
        else if (std::strcmp(name, kPSBufferSuite) == 0)
            *suite = &buffers;
        else
            return kSPSuiteNotFoundError;
        return kSPNoError;
    }
    static OSErr Advance() {
        RawRecord* self = current_;
        ++self->advances;
        FilterRecord& r = self->record;
        const bool in = r.inRect.right > r.inRect.left && r.inRect.bottom > r.inRect.top;
        const bool out = r.outRect.right > r.outRect.left && r.outRect.bottom > r.outRect.top;
        // The start of the buffer is delivered whatever the rectangle's origin, and writes through
        // outData change what a later request reads. An empty rectangle gets a null pointer and a
        // pitch of 0.
        void* buffer = self->deliverNull ? nullptr : self->pixels_.data();
        r.inData = in ? buffer : nullptr;
        r.outData = out ? buffer : nullptr;
        r.inRowBytes = in ? self->rowBytes : 0;
        r.outRowBytes = out ? self->rowBytes : 0;
        return noErr;
    }

    HandleProcs procs_{};
    SPBasicSuite basic_{};
    std::map<Handle, int32> handles_;
    std::vector<uint8_t> pixels_;
};

inline RawRecord* RawRecord::current_ = nullptr;
