// The stand-in host as a library: a document, a plug-in session that serves every callback
// and suite, and module loading. Tests drive plug-ins through it in process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/image_io.h"
#include "platform/host_api/host_api.h"

namespace host {

// Any failure of the host's own setup (a bad document, a module that cannot be loaded).
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Frees a plane's storage. A large plane is mapped by itself, so that its pages go back
// whole when it goes.
struct PlaneRelease {
    size_t mapped = 0;  // bytes mapped; 0: from the heap
    void operator()(uint8_t* p) const;
};

// One plane of samples at its document's depth: bytes at 8 bits (0..255), 16-bit words in
// the host's 0..32768, floats at 32 bits. Storage comes uninitialised, so that a plane every
// sample of which is written before it is read is never cleared, nor its pages touched, first.
class Plane {
public:
    Plane() = default;
    Plane(int depth, size_t samples);               // samples left unset
    Plane(int depth, size_t samples, float value);  // every sample value
    Plane(const Plane& other);
    Plane& operator=(const Plane& other);
    Plane(Plane&& other) noexcept { swap(other); }
    Plane& operator=(Plane&& other) noexcept {
        Plane(std::move(other)).swap(*this);
        return *this;
    }
    void swap(Plane& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(depth_, other.depth_);
    }

    int depth() const { return depth_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Bytes mapped by themselves, from a page boundary; 0 for a plane from the heap.
    size_t mappedBytes() const { return bytes_ ? bytes_.get_deleter().mapped : 0; }
    uint8_t* bytes() { return bytes_.get(); }
    const uint8_t* bytes() const { return bytes_.get(); }
    // The samples as the depth's type (uint8_t, uint16_t or float).
    template <typename T>
    T* data() {
        return reinterpret_cast<T*>(bytes_.get());
    }
    template <typename T>
    const T* data() const {
        return reinterpret_cast<const T*>(bytes_.get());
    }
    float operator[](size_t i) const;
    // Integer depths round to nearest and saturate, as every sample the host makes is.
    void Set(size_t i, float v);
    void Fill(float v);
    bool operator==(const Plane& other) const;
    bool operator!=(const Plane& other) const { return !(*this == other); }

private:
    std::unique_ptr<uint8_t, PlaneRelease> bytes_;
    size_t size_ = 0;
    int depth_ = 8;
};

// A sample of the given depth in its storage type, rounded to nearest and saturated at the
// integer depths.
uint8_t ToDepth8(float v);
uint16_t ToDepth16(float v);

struct Layer {
    std::string name;
    std::vector<Plane> color;  // same count, size and depth as the document's colour planes
    Plane transparency;        // empty: the layer has none
};

struct Document {
    int width = 0, height = 0;
    int depth = 8;        // 8, 16 or 32
    int colorPlanes = 3;  // 1 gray or 3 RGB
    bool hasTransparency = false;
    // Host plane order: colour planes, then the transparency plane, then the extra channels.
    // Every plane is at the document's depth; one holds at most 2^29 samples, what a float
    // plane of 2^31 bytes holds, so that no depth change makes a valid document too large.
    std::vector<Plane> planes;
    std::vector<uint8_t> selection;  // coverage 0..255 per pixel; empty: no selection
    std::vector<Layer> layers;       // further layers besides the target (the planes above)

    // A document of the given shape, every sample from fill(plane, x, y) (0 without fill).
    // Throws HostError for a depth other than 8/16/32, a size below 1 or a plane over 2^31 bytes.
    static Document Make(int width, int height, int depth, int colorPlanes,
                         bool transparency = false, int extraChannels = 0,
                         const std::function<float(int, int, int)>& fill = {});
    // From an image file's raster: 1/3 channels are colour, 2/4 add the transparency plane.
    // Samples move from the file's scale to the host's at the given depth (round to nearest).
    static Document FromRaster(const RasterImage& image, int depth);
    // FromRaster for an image file read band by band, without a raster of the whole file:
    // depthFor gives the depth once the file's layout is known (0: the file's own), and
    // check, when given, sees each band in the file's scale before it lands.
    static Document FromImageFile(const std::string& path,
                                  const std::function<int(const RasterShape&)>& depthFor,
                                  const RowsIn& check = {});
    // Planes first..first+count-1 as a raster in the file scale of the document's depth
    // (16-bit samples 0..32768 become 0..65535).
    RasterImage ToRaster(int first, int count) const;
    // ToRaster's rows y0..y1-1 as interleaved samples, for a writer that asks band by band.
    void ToRows(int first, int count, int y0, int y1, float* samples) const;

    int PlaneCount() const { return int(planes.size()); }
    int ExtraChannels() const { return PlaneCount() - colorPlanes - (hasTransparency ? 1 : 0); }
    float At(int plane, int x, int y) const { return planes[plane][size_t(y) * width + x]; }
    void Set(int plane, int x, int y, float v) { planes[plane].Set(size_t(y) * width + x, v); }
    // Adds an extra channel filled with value.
    void AddExtraChannel(float value = 0.0f);
    // Adds the transparency plane (fully opaque) before the extra channels.
    void AddTransparency();
    // The largest sample value of the depth: 255, 32768 or 1.
    float White() const;
};

// One scripting value. Integers, booleans, enumerations, classes and counts sit in integer;
// floats in number (unit floats with unit); texts, strings and nested data in bytes.
struct DescriptorEntry {
    DescriptorKeyID key = 0;
    DescType type = 0;
    int64_t integer = 0;
    double number = 0.0;
    DescUnitID unit = 0;
    DescType typeCode = 0;  // enumeration type, object class
    std::string bytes;
};

struct Descriptor {
    std::vector<DescriptorEntry> entries;  // in put order

    Descriptor& PutInteger(DescriptorKeyID key, int32 value);
    Descriptor& PutFloat(DescriptorKeyID key, double value);
    Descriptor& PutBoolean(DescriptorKeyID key, bool value);
    Descriptor& PutText(DescriptorKeyID key, const std::string& text);
    Descriptor& Put(const DescriptorEntry& entry);  // replaces an entry with the same key
    const DescriptorEntry* Find(DescriptorKeyID key) const;
    bool empty() const { return entries.empty(); }

    // The handle content this host plays and reads back; Parse refuses malformed data.
    std::string Serialize() const;
    static bool Parse(const char* data, size_t size, Descriptor* out);
    // "KEY=VALUE" lines: integers plainly, floats always with a dot or exponent, true/false.
    std::string Format() const;
    // One line per entry: key, type and value ("CON1  float    100").
    std::string FormatTyped() const;
};

// Switches that change what the host offers, for the plug-in's failure paths.
struct HostOptions {
    int failNewHandleAt = 0;  // the n-th new-handle request of the session fails (1-based); 0 never
    bool withholdChannelPorts = false;
    bool withholdBufferSuite = false;
    bool blurUnsupported = false;
    bool bufferNewFails = false;
    uint64_t bufferSpace = uint64_t(1) << 30;  // the most one Buffer-suite block may have
    bool bigDocument = true;                   // offer bigDocumentData
    bool preset32BitFlag = false;              // PluginUsing32BitCoordinates already 1 at each call
    bool supportsDummyChannels = false;
    int16 dummyPlaneValue = -1;
    int rowPaddingSamples = 0;    // extra samples at the end of every delivered row
    bool descriptorProcs = true;  // offer the scripting callbacks
    int16 playInfo = plugInDialogDontDisplay;
    bool runParameters = false;  // call the Parameters selector before Prepare
    // Prepare and then Finish, without Start: the plug-in records its parameters (a fresh
    // record: its defaults) and filters nothing; the document is never committed.
    bool recordOnly = false;
    int maxContinueRounds = 10000;
    int cancelAfterRounds = 0;  // the user cancels after n Continue rounds; 0 never
    bool autoMask = true;       // the host masks output to the selection
    // Document description variants.
    bool documentInfo = true;
    bool targetChannels = true;
    bool writePorts = true;
    bool layers = true;
    // A channel-port routine by name ("ReadPixelsFromLevel", ...) that answers failPortCode.
    std::string failPortRoutine;
    int32 failPortCode = -30910;
    int failPortCall = 0;  // only the n-th call of that routine fails (1-based); 0 every call
};

// One call of a channel-port routine as the host saw it: the port it was given (for New, the
// port it made) and what it answered.
struct PortCall {
    std::string routine;
    PIChannelPort port = nullptr;
    int32 result = 0;
};

struct SelectorCall {
    int16 selector = 0;
    int16 result = 0;
};

struct RunResult {
    std::vector<SelectorCall> calls;  // in call order, Continue once per round
    int16 result = 0;                 // first non-zero result of any selector, else 0
    bool continueCapReached = false;
    bool canceled = false;  // the user canceled (cancelAfterRounds)
    int abortChecks = 0;    // the plug-in's calls of abortProc
    int continueRounds = 0;
    bool committed = false;          // the document took the run's output
    bool descriptorWritten = false;  // the plug-in left a descriptor at Finish
    Descriptor finishDescriptor;
    std::vector<std::pair<int32, int32>> progress;  // (done, total) in call order
    std::string errorString;                        // the plug-in's message with errReportString
    std::vector<std::string> refusals;  // requests advanceState could not serve, and why
    // The output planes handed to the plug-in (bit p: plane p, for planes 0..63), and the
    // highest output plane it asked for that the document lacks (-1: none), so that a caller
    // can tell which planes a run wrote and which it missed.
    uint64_t outputPlanes = 0;
    int missingOutputPlane = -1;
    bool Succeeded() const { return committed; }
    // The result of the first call with the selector, or 1 when it was never called.
    int16 ResultOf(int16 selector) const;
    bool Called(int16 selector) const;
};

// A loaded plug-in module. Once loaded it stays mapped for the rest of the process.
class PluginModule {
public:
    explicit PluginModule(const std::string& path);  // throws HostError
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    PluginEntryProc entry() const { return entry_; }

private:
    void* handle_ = nullptr;
    PluginEntryProc entry_ = nullptr;
};

class Session;

// One plug-in instance at work on one document. The parameter handle, the data cell and the
// recorded descriptor carry over from run to run, as a host keeps them for "repeat filter".
class Host {
public:
    explicit Host(Document document, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Document& document() { return document_; }
    const Document& document() const { return document_; }
    HostOptions& options() { return options_; }

    // The filter rectangle of the next runs; without one, the selection's bounding box or the
    // whole image. Throws HostError for a rectangle that is empty or leaves the image.
    void SetFilterRect(const VRect& r);
    void ClearFilterRect();
    VRect FilterRect() const;

    // The descriptor played to the plug-in at Start; replaced by the one written at Finish.
    void SetDescriptor(const Descriptor& d) {
        descriptor_ = d;
        hasDescriptor_ = true;
    }
    void ClearDescriptor() {
        descriptor_ = Descriptor();
        hasDescriptor_ = false;
    }
    bool HasDescriptor() const { return hasDescriptor_; }
    const Descriptor& descriptor() const { return descriptor_; }

    // Parameters (when options().runParameters), Prepare, Start, the Continue loop and Finish.
    // The document takes the output only when every selector returned 0. Throws HostError,
    // calling nothing, for a document over 32767 pixels wide or tall unless the plug-in
    // counts as declaring 32-bit coordinates (bigDocument and preset32BitFlag).
    RunResult Run(PluginEntryProc entry);
    int16 About(PluginEntryProc entry);
    // The same for a module file, loaded on first use; it stays loaded, since the plug-in's
    // cached suite pointers and data cell rely on that. Throws HostError.
    RunResult RunModule(const std::string& path);
    int16 AboutModule(const std::string& path);

    // The plug-in's parameter block and data cell as the host keeps them.
    Handle parameters() const { return parameters_; }
    intptr_t dataCell() const { return data_; }
    // Contents of a handle this host made ("" for one it does not know).
    std::string HandleContents(Handle h) const;
    size_t LiveHandles() const;
    int NewHandleRequests() const;
    size_t LiveBuffers() const;
    size_t LiveScratchPorts() const;
    // The plug-in's calls of the port routines that move pixels or make and dispose ports,
    // in call order, over every run of this host.
    const std::vector<PortCall>& PortCalls() const;

    struct Resources;  // handles, buffers, scratch ports and operations that outlive one run
    Resources* resources() const { return res_.get(); }

private:
    friend class Session;
    Document document_;
    HostOptions options_;
    bool hasFilterRect_ = false;
    VRect filterRect_{0, 0, 0, 0};
    Descriptor descriptor_;
    bool hasDescriptor_ = false;
    Handle parameters_ = nullptr;
    intptr_t data_ = 0;
    std::unique_ptr<Resources> res_;
    std::unique_ptr<PluginModule> module_;
    std::string modulePath_;
    PluginEntryProc Module(const std::string& path);
};

}  // namespace host
