// One plug-in run: the filter record, the selector sequence, advanceState over a staged
// copy of the document, and the document description with its channel ports.
#include <sys/mman.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "host/session.h"

namespace host {

namespace {

// The 16-bit record fields keep each coordinate's low 16 bits; the 32-bit ones are exact.
int16 Low16(int32 v) { return int16(uint16(uint32(v))); }
// An edge past 32767 wraps: 40000 becomes -25536. The exact edges go to the plug-in through the
// 32-bit fields of big_.
Rect Narrow(const VRect& r) {
    return Rect{Low16(r.top), Low16(r.left), Low16(r.bottom), Low16(r.right)};
}

// The callbacks carry no context argument, so each finds its run through the active session that
// Session::Call sets around the plug-in's entry point. With no session active the answer is false,
// meaning go on.
Boolean AbortProc() {
    Session* s = ActiveSession();
    return s ? s->Abort() : false;
}

void RecordProgress(int32 done, int32 total) {
    if (Session* s = ActiveSession()) s->Progress(done, total);
}

OSErr AdvanceStateProc() {
    Session* s = ActiveSession();
    return s ? s->Advance() : filterBadParameters;
}

// Any plane count but 1 is taken as RGB and any depth but 8 and 16 as 32 bits, which holds because
// CheckDocument has already refused the other values.
int16 ModeFor(int colorPlanes, int depth) {
    if (colorPlanes == 1)
        return depth == 8 ? plugInModeGrayScale : depth == 16 ? plugInModeGray16 : plugInModeGray32;
    return depth == 8 ? plugInModeRGBColor : depth == 16 ? plugInModeRGB48 : plugInModeRGB96;
}

// Called from the Host constructor, so a Host never exists around a malformed document. The row
// and plane arithmetic further down relies on these checks and does not repeat them.
void CheckDocument(const Document& d) {
    if (!ValidDepth(d.depth))
        throw HostError("unsupported document depth " + std::to_string(d.depth));
    if (d.width < 1 || d.height < 1) throw HostError("empty document");
    // Counted at four bytes a sample whatever the depth, so the limit in pixels is the same for 8,
    // 16 and 32 bits. A plane of exactly 2^31 bytes still passes.
    if (uint64_t(d.width) * uint64_t(d.height) * sizeof(float) > (uint64_t(1) << 31))
        throw HostError("document too large: a plane would pass 2^31 bytes");
    if (d.colorPlanes != 1 && d.colorPlanes != 3)
        throw HostError("a document has 1 or 3 colour planes");
    if (d.ExtraChannels() < 0)
        throw HostError("document planes do not match its colour and transparency planes");
    size_t pixels = size_t(d.width) * d.height;
    for (const Plane& p : d.planes)
        if (p.size() != pixels || p.depth() != d.depth)
            throw HostError("a document plane does not match the document size and depth");
    // An empty selection means there is none; otherwise it has one coverage value per pixel.
    if (!d.selection.empty() && d.selection.size() != pixels)
        throw HostError("the selection does not match the document");
    for (const Layer& l : d.layers) {
        if (int(l.color.size()) != d.colorPlanes)
            throw HostError("a layer has the wrong number of colour planes");
        for (const Plane& p : l.color)
            if (p.size() != pixels || p.depth() != d.depth)
                throw HostError("a layer plane does not match the document size and depth");
        if (!l.transparency.empty() &&
            (l.transparency.size() != pixels || l.transparency.depth() != d.depth))
            throw HostError("a layer transparency does not match the document size and depth");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host

Host::Host(Document document, HostOptions options)
    : document_(std::move(document)), options_(std::move(options)), res_(new Resources) {
    // The check reads the member, since the argument has already been moved from.
    CheckDocument(document_);
}

Host::~Host() = default;

// A rectangle set here takes the place of the selection's bounding box in FilterRect until
// ClearFilterRect. A Session reads it once, when constructed.
void Host::SetFilterRect(const VRect& r) {
    if (EmptyRect(r) || !Inside(r, VRect{0, 0, document_.height, document_.width}))
        throw HostError("the filter rectangle must be non-empty and inside the " +
                        std::to_string(document_.width) + " x " + std::to_string(document_.height) +
                        " image");
    filterRect_ = r;
    hasFilterRect_ = true;
}

void Host::ClearFilterRect() { hasFilterRect_ = false; }

VRect Host::FilterRect() const {
    if (hasFilterRect_) return filterRect_;
    VRect whole{0, 0, document_.height, document_.width};
    if (document_.selection.empty()) return whole;
    // The box starts inside out, so the first selected pixel sets all four edges. Bottom and right
    // are exclusive: a single selected pixel at x 5, y 3 gives top 3, left 5, bottom 4, right 6.
    // If no pixel is selected the box stays inverted and an all-zero rectangle is returned.
    VRect box{document_.height, document_.width, 0, 0};
    for (int y = 0; y < document_.height; ++y)
        for (int x = 0; x < document_.width; ++x)
            if (document_.selection[size_t(y) * document_.width + x] != 0) {
                box.top = std::min(box.top, y);
                box.left = std::min(box.left, x);
                box.bottom = std::max(box.bottom, y + 1);
                box.right = std::max(box.right, x + 1);
            }
    return EmptyRect(box) ? VRect{0, 0, 0, 0} : box;
}

// A handle the host does not own gives an empty string, the same as an owned handle of size 0. The
// bytes are copied, so the result outlives the handle.
std::string Host::HandleContents(Handle h) const {
    if (!res_->Owns(h)) return std::string();
    const HandleBlock* b = res_->handles.at(h).get();
    return std::string(b->data, size_t(b->size));
}

size_t Host::LiveHandles() const { return res_->handles.size(); }
int Host::NewHandleRequests() const { return res_->newHandleRequests; }
size_t Host::LiveBuffers() const { return res_->buffers.size(); }
size_t Host::LiveScratchPorts() const { return res_->scratchPorts.size(); }

int16 Host::About(PluginEntryProc entry) {
    AboutRecord about{};
    about.sSPBasic = BasicSuite();
    Host* prevHost = ActiveHost();
    Session* prevSession = ActiveSession();
    // No session is made active, so an abort, progress or advanceState callback during About finds
    // none. The previous pair is put back after the call, which lets an outer run carry on.
    SetActive(this, nullptr);
    int16 result = 0;
    entry(filterSelectorAbout, &about, &data_, &result);
    SetActive(prevHost, prevSession);
    return result;
}

RunResult Host::Run(PluginEntryProc entry) {
    // The 16-bit record fields end at 32767; a plug-in working in them would filter part of a
    // larger document and report success. Without a declaration of 32-bit coordinates (here
    // the preset flag) such a document is refused before the plug-in sees it.
    const bool declares32 = options_.bigDocument && options_.preset32BitFlag;
    if (!declares32 && (document_.width > 32767 || document_.height > 32767))
        throw HostError("the document is " + std::to_string(document_.width) + " x " +
                        std::to_string(document_.height) +
                        " pixels; a plug-in that does not declare 32-bit coordinates is offered "
                        "documents up to 32767 pixels wide and tall");
    // The session lives just for this call. Its destructor frees the buffers, the ports and the
    // descriptor handle after Execute has returned its own copy of the result.
    Session s(*this, entry);
    return s.Execute();
}

PluginEntryProc Host::Module(const std::string& path) {
    // Repeated runs of one path share the loaded module. The path is stored only after the load
    // succeeds, so if the constructor throws, module_ stays null and the next call tries to load
    // again.
    if (!module_ || modulePath_ != path) {
        module_.reset();
        module_ = std::make_unique<PluginModule>(path);
        modulePath_ = path;
    }
    return module_->entry();
}

RunResult Host::RunModule(const std::string& path) { return Run(Module(path)); }
int16 Host::AboutModule(const std::string& path) { return About(Module(path)); }

// Gives the result of the first call with this selector, and 1 if there was none. Continue may be
// called many times, so a failure in a later round does not show here; the run's result field
// holds the first nonzero result of all calls.
int16 RunResult::ResultOf(int16 selector) const {
    for (const SelectorCall& c : calls)
        if (c.selector == selector) return c.result;
    return 1;
}

bool RunResult::Called(int16 selector) const {
    for (const SelectorCall& c : calls)
        if (c.selector == selector) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Session

namespace {

template <typename T>
void PutSample(uint8_t* p, T v) {
    // memcpy asks no alignment of p, which may point anywhere into a byte buffer.
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
T GetSample(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Planes lo..hi of rectangle r interleaved into rows of rowBytes, the padding after each
// row zeroed; planes past the document hold the dummy value. Document samples are stored
// already rounded and in range, so they pass as they are.
// row(p, y) is where row y of plane p lies.
template <typename T, typename RowOf>
void FillRows(RowOf row, int planes, const VRect& r, int lo, int hi, float dummy, uint8_t* buf,
              int64_t rowBytes) {
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    // hi is inclusive, so planes 2..2 are one plane.
    const int n = hi - lo + 1;
    const T fill = T(dummy);
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (w * h * n >= kParallelSamples)
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* line = buf + y * rowBytes;
        const size_t used = size_t(w) * n * sizeof(T);
        // rowBytes must be at least the used part, or the subtraction wraps; Serve computes it so.
        // For 10 pixels of three 16-bit planes with 4 padding samples a row is 68 bytes, of which
        // 60 are used and 8 are zeroed here.
        std::memset(line + used, 0, size_t(rowBytes) - used);
        for (int p = lo; p <= hi; ++p) {
            // The first sample of plane p lies p - lo samples into the row, and the next ones
            // follow n samples apart. With planes 1..3 at 16 bits, plane 2 starts at byte 2 and
            // advances by 6.
            uint8_t* out = line + size_t(p - lo) * sizeof(T);
            const size_t pitch = size_t(n) * sizeof(T);
            if (p < planes) {
                // row is asked only for planes the document has. It points at column 0, hence the
                // shift by r.left.
                const T* in = row(p, int(r.top + y)) + r.left;
                if (n == 1)
                    std::memcpy(out, in, size_t(w) * sizeof(T));
                else
                    for (int64_t x = 0; x < w; ++x) PutSample(out + size_t(x) * pitch, in[x]);
            } else {
                for (int64_t x = 0; x < w; ++x) PutSample(out + size_t(x) * pitch, fill);
            }
        }
    }
}

// The delivered rows back into the document's planes lo..hi (dummy planes have nowhere to
// go). 16-bit samples end at 32768; under a selection each pixel moves by its coverage.
template <typename T>
void CommitRows(const std::vector<StagedPlane*>& planes, const Document& source, const VRect& r,
                int lo, int hi, const uint8_t* buf, int64_t rowBytes, bool masked) {
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    const int n = hi - lo + 1;
    // Dummy planes above the last real one are skipped, but n still counts them, since they take
    // up space in the delivered rows.
    const int last = std::min(hi, int(planes.size()) - 1);
    // Done once per plane before the parallel loop, where several threads would otherwise enter it
    // for the same plane.
    for (int p = lo; p <= last; ++p) planes[size_t(p)]->Prepare();
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (w * h * n >= kParallelSamples)
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* line = buf + y * rowBytes;
        const size_t at = size_t(r.top + y) * source.width + r.left;
        for (int p = lo; p <= last; ++p) {
            const uint8_t* in = line + size_t(p - lo) * sizeof(T);
            const size_t pitch = size_t(n) * sizeof(T);
            T* out = planes[size_t(p)]->WritableRow<T>(int(r.top + y)) + r.left;
            // A straight copy is right only when no sample can change on the way. 16-bit samples
            // are left out because they still need the limit of 32768.
            if (n == 1 && !masked && sizeof(T) != 2) {
                std::memcpy(out, in, size_t(w) * sizeof(T));
                continue;
            }
            for (int64_t x = 0; x < w; ++x) {
                float v = float(GetSample<T>(in + size_t(x) * pitch));
                // The limit comes before the blend: with both ends in range, the blended value is
                // in range too.
                if (sizeof(T) == 2) v = std::min(v, 32768.0f);
                if (masked) {
                    // Coverage 0 keeps the old sample and 255 takes the new one. In between, old
                    // 100, new 200 and coverage 128 give 100 + 100 * 128 / 255 = 150.2, stored as
                    // 150 at 8 bits. The old value comes from the run's staged row, so a second
                    // delivery of the same pixels blends over the first.
                    float cover = source.selection[at + size_t(x)] / 255.0f;
                    float old = float(out[x]);
                    v = old + (v - old) * cover;
                    // The conversion to an integer type cuts off the fraction, so the blend is
                    // rounded first. Float samples keep theirs.
                    if (sizeof(T) != 4) v = std::nearbyint(v);
                }
                out[x] = T(v);  // in range: a blend of two samples of the depth
            }
        }
    }
}

}  // namespace

Session::Session(Host& host, PluginEntryProc entry)
    : host_(host), entry_(entry), source_(host.document_), filterRect_(host.FilterRect()) {
    // Staged in document order, so documentPlanes_[p] always stands for plane p of the document.
    for (Plane& p : host.document_.planes) documentPlanes_.push_back(Stage(p));
}

StagedPlane* Session::Stage(Plane& plane) {
    // Each staged plane is allocated by itself, so the pointers held by documentPlanes_ and by the
    // ports stay valid while this vector grows. The vector is also the list that Execute lands at
    // the end.
    stagedPlanes_.push_back(std::make_unique<StagedPlane>(&plane, source_.width, source_.height));
    return stagedPlanes_.back().get();
}

uint8_t* StagedPlane::Address(int x, int y) {
    // Rows follow one another without padding, which is what allows whole rows to be handed out as
    // a buffer. The index is widened before multiplying, as a plane can reach 2^31 bytes.
    return staged_.bytes() + (size_t(y) * width_ + size_t(x)) * SampleBytes(depth());
}

// Moves the run's rows into the host's plane, once the run has succeeded. The host's plane must be
// writable again by then, so UnprotectInputs has to come first.
void StagedPlane::Land() {
    const int64_t height = int64_t(written_.size());
    // written_ holds one flag per row. All rows written means a swap, some rows a copy of just
    // those, and none leaves the host's plane untouched.
    const int64_t written = std::count(written_.begin(), written_.end(), uint8_t(1));
    if (written == height) {
        // The run's plane holds every row: it becomes the host's, and the old one goes.
        source_->swap(staged_);
    } else if (written > 0) {
        // Rows that were not written are skipped, so the host's plane keeps its own samples there.
        const size_t rowBytes = width_ * SampleBytes(depth());
        uint8_t* to = source_->bytes();
        const uint8_t* from = staged_.bytes();
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (written * int64_t(width_) >= kParallelSamples)
        for (int64_t y = 0; y < height; ++y)
            if (written_[size_t(y)])
                std::memcpy(to + size_t(y) * rowBytes, from + size_t(y) * rowBytes, rowBytes);
    }
    // The staged memory goes at once rather than with the session, and the cleared flags make a
    // second Land do nothing.
    staged_ = Plane();
    std::fill(written_.begin(), written_.end(), uint8_t(0));
}

// Also covers a run that leaves Execute by an exception: without UnprotectInputs the host's
// document would stay read-only after the session is gone. After a normal run that list is already
// empty.
Session::~Session() {
    ReleaseDelivered();
    UnprotectInputs();
    Host::Resources* res = host_.resources();
    // The plug-in can dispose of this handle or put another in its place, so it is disposed of
    // only if the host still owns what the field now holds.
    if (res->Owns(descParams_.descriptor)) res->Dispose(descParams_.descriptor);
    FreeDescriptorTokens(*this);
    ports_.clear();
}

bool Session::Uses32() const {
    // Read afresh for each request, because the plug-in may set the flag itself during a call.
    // Without the big document structure the 16-bit rectangles always count.
    return rec_.bigDocumentData != nullptr && big_.PluginUsing32BitCoordinates != 0;
}

VRect Session::Request(const Rect& r16, const VRect& r32) const {
    if (Uses32()) return r32;
    return VRect{r16.top, r16.left, r16.bottom, r16.right};
}

// The condition of the Continue loop in Execute: the plug-in ends the loop by leaving its
// rectangles empty.
bool Session::AnyRequest() const {
    // A mask rectangle asks for something only where there is a mask to deliver.
    return !EmptyRect(Request(rec_.inRect, big_.inRect32)) ||
           !EmptyRect(Request(rec_.outRect, big_.outRect32)) ||
           (HasMask() && !EmptyRect(Request(rec_.maskRect, big_.maskRect32)));
}

Boolean Session::Abort() {
    // Counted so the caller can see whether the plug-in polled at all. The answer turns true only
    // after Execute has cancelled the run.
    ++result_.abortChecks;
    return result_.canceled;
}

// Fills the record from scratch at the start of Execute. It points at members of this session
// (descParams_, docInfo_, big_, errorString_), so the session must stay where it is while the
// plug-in can use the record.
void Session::BuildRecord() {
    const Document& d = source_;
    const HostOptions& o = options();
    rec_ = FilterRecord{};
    rec_.parameters = host_.parameters_;
    // Height comes first in a Point. Past 32767 these values wrap, and imageSize32 below holds the
    // true size.
    rec_.imageSize = Point{Low16(d.height), Low16(d.width)};
    rec_.planes = int16(d.PlaneCount());
    rec_.filterRect = Narrow(filterRect_);
    rec_.maxSpace = 1 << 29;
    rec_.haveMask = !d.selection.empty();
    rec_.autoMask = o.autoMask;
    rec_.abortProc = AbortProc;
    rec_.progressProc = RecordProgress;
    rec_.advanceState = AdvanceStateProc;
    rec_.handleProcs = HandleCallbacks();
    rec_.imageMode = ModeFor(d.colorPlanes, d.depth);
    // 72 in 16.16 fixed point, whatever the document.
    rec_.imageHRes = rec_.imageVRes = 72 << 16;
    rec_.wholeSize = rec_.imageSize;
    rec_.hostSig = FourCC("QOHS");
    rec_.supportsDummyChannels = o.supportsDummyChannels;
    rec_.dummyPlaneValue = o.dummyPlaneValue;
    int16 extra = int16(d.ExtraChannels());
    // The planes are counted by role. An RGB document with transparency and two more channels has
    // 3 layer planes, 1 transparency plane and 2 non-layer planes; the same document without
    // transparency reports all 5 as non-layer.
    if (d.hasTransparency) {
        rec_.inLayerPlanes = rec_.outLayerPlanes = int16(d.colorPlanes);
        rec_.inTransparencyMask = rec_.outTransparencyMask = 1;
        rec_.inNonLayerPlanes = rec_.outNonLayerPlanes = extra;
    } else {
        // A flat image has only non-layer planes.
        rec_.inNonLayerPlanes = rec_.outNonLayerPlanes = int16(d.PlaneCount());
    }
    descParams_ = PIDescriptorParameters{};
    descParams_.playInfo = o.playInfo;
    descParams_.recordInfo = plugInDialogOptional;
    descParams_.readDescriptorProcs = ReadCallbacks();
    descParams_.writeDescriptorProcs = WriteCallbacks();
    // Parameters kept from an earlier run are handed over as a serialized copy in a new handle, so
    // whatever the plug-in does to the handle leaves the host's descriptor as it is. The session's
    // destructor disposes of the handle.
    if (host_.hasDescriptor_) {
        std::string bytes = host_.descriptor_.Serialize();
        Handle h = host_.resources()->NewHandle(int32(bytes.size()));
        if (h == nullptr) throw std::bad_alloc();
        std::memcpy(*h, bytes.data(), bytes.size());
        descParams_.descriptor = h;
    }
    rec_.descriptorParameters = o.descriptorProcs ? &descParams_ : nullptr;
    // The first byte is the length of the text, so this makes the string empty until the plug-in
    // reports something.
    errorString_[0] = 0;
    rec_.errorString = &errorString_;
    rec_.depth = d.depth;
    rec_.documentInfo = o.documentInfo ? &docInfo_ : nullptr;
    rec_.sSPBasic = BasicSuite();
    big_ = BigDocumentStruct{};
    big_.PluginUsing32BitCoordinates = o.preset32BitFlag ? 1 : 0;
    big_.imageSize32 = VPoint{d.height, d.width};
    big_.filterRect32 = filterRect_;
    big_.wholeSize32 = big_.imageSize32;
    rec_.bigDocumentData = o.bigDocument ? &big_ : nullptr;
}

// Makes one channel description with its ports and appends it to list. The samples come either
// from a staged plane or from a float vector, and the callers pass null for the other. The session
// owns the description, its name and its ports, so the returned pointer is good as long as the
// session.
ReadChannelDesc* Session::NewChannel(StagedPlane* staged, std::vector<float>* samples, int depth,
                                     int16 type, const char* name, bool target, bool writable,
                                     ReadChannelDesc** list) {
    // The port handed to the plug-in is the address of the Port object, which is also its key in
    // ports_. Reading and writing get separate ports, so the right to write belongs to the port
    // and not to the channel.
    auto makePort = [&](bool canWrite) {
        auto p = std::make_unique<Port>();
        p->staged = staged;
        p->samples = samples;
        p->stride = source_.width;
        p->bounds = VRect{0, 0, source_.height, source_.width};
        p->depth = depth;
        p->writable = canWrite;
        PIChannelPort key = reinterpret_cast<PIChannelPort>(p.get());
        ports_[key] = std::move(p);
        return key;
    };
    auto c = std::make_unique<ReadChannelDesc>();
    *c = ReadChannelDesc{};
    c->minVersion = 0;
    c->maxVersion = 1;
    c->port = makePort(false);
    c->bounds = VRect{0, 0, source_.height, source_.width};
    c->depth = depth;
    // The whole image is declared as a single tile.
    c->tileSize = VPoint{source_.height, source_.width};
    c->target = target;
    c->shown = true;
    c->channelType = type;
    // Each string is allocated by itself: a short string may keep its text inside the object, and
    // moving it when names_ grows would leave c->name dangling.
    names_.push_back(std::make_unique<std::string>(name));
    c->name = names_.back()->c_str();
    c->writePort = (writable && options().writePorts) ? makePort(true) : nullptr;
    ReadChannelDesc* raw = c.get();
    channels_.push_back(std::move(c));
    // Walks to the end of the list, so the plug-in sees the channels in the order of the calls. A
    // list of one, such as the transparency, works the same way.
    ReadChannelDesc** tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = raw;
    return raw;
}

// Describes the document for plug-ins that read it through channel ports. Execute calls it before
// the first selector, and the lists stay as they are for the whole run.
void Session::BuildDocumentInfo() {
    const HostOptions& o = options();
    const Document& d = source_;
    docInfo_ = ReadImageDocumentDesc{};
    docInfo_.minVersion = 0;
    docInfo_.maxVersion = 2;
    docInfo_.imageMode = ModeFor(d.colorPlanes, d.depth);
    docInfo_.depth = d.depth;
    docInfo_.bounds = VRect{0, 0, d.height, d.width};
    docInfo_.hResolution = docInfo_.vResolution = 72 << 16;
    // The tables map each value to itself.
    for (int i = 0; i < 256; ++i)
        docInfo_.redLUT[i] = docInfo_.greenLUT[i] = docInfo_.blueLUT[i] = uint8(i);

    static const char* const kRgbNames[] = {"Red", "Green", "Blue"};
    static const int16 kRgbTypes[] = {ctRed, ctGreen, ctBlue};
    auto colorName = [&](int c) { return d.colorPlanes == 1 ? "Gray" : kRgbNames[c]; };
    auto colorType = [&](int c) { return d.colorPlanes == 1 ? int16(ctGray) : kRgbTypes[c]; };
    auto plane = [&](int p) { return documentPlanes_[size_t(p)]; };
    StagedPlane* transparency = d.hasTransparency ? plane(d.colorPlanes) : nullptr;

    if (o.targetChannels) {
        for (int c = 0; c < d.colorPlanes; ++c)
            NewChannel(plane(c), nullptr, d.depth, colorType(c), colorName(c), true, true,
                       &docInfo_.targetCompositeChannels);
        if (transparency)
            NewChannel(transparency, nullptr, d.depth, ctTransparency, "Transparency", true, true,
                       &docInfo_.targetTransparency);
    }
    // The document is shown as its target layer: the merged view reads the same planes.
    for (int c = 0; c < d.colorPlanes; ++c)
        NewChannel(plane(c), nullptr, d.depth, colorType(c), colorName(c), false, false,
                   &docInfo_.mergedCompositeChannels);
    if (transparency)
        NewChannel(transparency, nullptr, d.depth, ctTransparency, "Transparency", false, false,
                   &docInfo_.mergedTransparency);
    // The planes lie in the order colour, transparency, others. For RGB with transparency the
    // first extra plane is 4, and it is named "Alpha 1".
    int firstExtra = d.colorPlanes + (d.hasTransparency ? 1 : 0);
    for (int p = firstExtra; p < d.PlaneCount(); ++p)
        NewChannel(plane(p), nullptr, d.depth, ctAlpha,
                   ("Alpha " + std::to_string(p - firstExtra + 1)).c_str(), false, true,
                   &docInfo_.alphaChannels);
    if (!d.selection.empty()) {
        // The coverage is copied into floats but keeps its range of 0..255, hence the depth of 8
        // whatever the document's own depth.
        selectionSamples_.assign(d.selection.begin(), d.selection.end());
        NewChannel(nullptr, &selectionSamples_, 8, ctSelectionMask, "Selection", false, false,
                   &docInfo_.selection);
    }
    if (o.layers) {
        // tail always points at the link that the next layer fills, so the layers keep their order
        // and the first needs no special case.
        ReadLayerDesc** tail = &docInfo_.layersDescriptor;
        auto addLayer = [&](const std::string& name, std::vector<StagedPlane*> color,
                            StagedPlane* alpha, bool target) {
            auto l = std::make_unique<ReadLayerDesc>();
            *l = ReadLayerDesc{};
            l->minVersion = 0;
            l->maxVersion = 1;
            for (size_t c = 0; c < color.size(); ++c)
                NewChannel(color[c], nullptr, d.depth, colorType(int(c)), colorName(int(c)), target,
                           true, &l->compositeChannelsList);
            if (alpha)
                NewChannel(alpha, nullptr, d.depth, ctTransparency, "Transparency", target, true,
                           &l->transparency);
            names_.push_back(std::make_unique<std::string>(name));
            l->name = names_.back()->c_str();
            *tail = l.get();
            tail = &l->next;
            layerDescs_.push_back(std::move(l));
        };
        // The first layer uses the staged planes of the document itself, so what is written
        // through its ports and what is delivered through outData meet in the same rows.
        std::vector<StagedPlane*> target;
        for (int c = 0; c < d.colorPlanes; ++c) target.push_back(plane(c));
        addLayer("Layer 1", target, transparency, true);
        for (Layer& layer : host_.document_.layers) {
            std::vector<StagedPlane*> color;
            // The other layers get staged planes of their own here. They land or are dropped
            // together with the document's planes when the run ends.
            for (auto& p : layer.color) color.push_back(Stage(p));
            addLayer(layer.name, color,
                     layer.transparency.empty() ? nullptr : Stage(layer.transparency), false);
        }
    }
}

namespace {

std::string RectText(const VRect& r) {
    return "(" + std::to_string(r.top) + "," + std::to_string(r.left) + "," +
           std::to_string(r.bottom) + "," + std::to_string(r.right) + ")";
}

}  // namespace

// Keeps the reason for the run's result and passes the error through, so that a caller can refuse
// in a single return.
OSErr Session::Refuse(OSErr err, const std::string& why) {
    result_.refusals.push_back(why);
    return err;
}

OSErr Session::Serve(const char* what, const VRect& r, int lo, int hi, bool staged,
                     const VRect& limit, std::unique_ptr<uint8_t[]>& buf, void** data,
                     int32* rowBytes) {
    const Document& doc = source_;
    *data = nullptr;
    *rowBytes = 0;
    const HostOptions& o = options();
    int planes = doc.PlaneCount();
    const std::string name = what;
    // The limit differs by direction: input may come from the whole image, output is held to the
    // filter rectangle.
    if (!Inside(r, limit))
        return Refuse(filterBadParameters,
                      name + " rectangle " + RectText(r) + " leaves " + RectText(limit));
    // Planes past the document exist only as dummy planes, and only when the host offers them.
    int maxPlane = o.supportsDummyChannels ? 63 : planes - 1;
    if (lo < 0 || hi < lo)
        return Refuse(filterBadParameters, name + " planes " + std::to_string(lo) + ".." +
                                               std::to_string(hi) + " are no range");
    // With dummy channels on offer planes go up to 63, which is also as many as the 64 bits of
    // outputPlanes can record.
    if (hi > maxPlane)
        return Refuse(filterBadParameters, name + " plane " + std::to_string(hi) +
                                               " does not exist: the document has " +
                                               std::to_string(planes) + " planes");
    int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top, n = hi - lo + 1;
    int64_t s = int64_t(SampleBytes(doc.depth));
    // Padding is counted in samples, not bytes, and a negative setting counts as none. For 100
    // pixels of three 16-bit planes with 2 padding samples a row takes (300 + 2) * 2 = 604 bytes.
    int64_t row = (w * n + std::max(0, o.rowPaddingSamples)) * s;
    // The row length goes out as an int32, and the whole buffer is held to that range too.
    if (row * h > std::numeric_limits<int32>::max())
        return Refuse(memFullErr,
                      name + " buffer of " + std::to_string(row * h) + " bytes is too large");
    // Only a single plane can go out in place, since several planes have to be interleaved. If the
    // plane does not qualify, the request falls through to a buffer.
    if (staged && lo == hi && ServeInPlace(r, lo, row, data, rowBytes)) return noErr;
    if (!staged && lo == hi && ServeInputInPlace(r, lo, row, data, rowBytes)) return noErr;
    // Advance can run underneath the plug-in's own code, so a failed allocation becomes an error
    // code here instead of an exception thrown through that code.
    buf.reset(new (std::nothrow) uint8_t[size_t(row * h)]);
    if (!buf) return Refuse(memFullErr, name + " buffer cannot be allocated");
    // A negative option value means 0. Others are read on a scale of 0..255 and brought to the
    // document's depth: 255 becomes 1.0 and from there the depth's own full value.
    float dummy =
        o.dummyPlaneValue < 0 ? 0.0f : FromUnit(float(o.dummyPlaneValue) / 255.0f, doc.depth);
    // Input is the document as the run found it; output starts from what the run wrote so far.
    WithSampleType(doc.depth, [&](auto type) {
        using T = decltype(type);
        auto rowOf = [&](int p, int y) {
            return staged ? documentPlanes_[size_t(p)]->Row<T>(y)
                          : doc.planes[size_t(p)].data<T>() + size_t(y) * size_t(doc.width);
        };
        FillRows<T>(rowOf, planes, r, lo, hi, dummy, buf.get(), row);
    });
    *data = buf.get();
    *rowBytes = int32(row);
    return noErr;
}

// One plane of input over whole rows is handed out in the document's own plane, which holds
// the samples as the run found them until it ends: no copy of a plane beside the plug-in's
// working memory. The plane is made read-only for the rest of the run, so that a plug-in that
// writes where it may only read is stopped there rather than changing the document. Only a
// plane mapped by itself, whose pages are its own, and rows as aligned as a buffer's.
bool Session::ServeInputInPlace(const VRect& r, int plane, int64_t rowBytes, void** data,
                                int32* deliveredRowBytes) {
    Document& doc = host_.document_;
    const int64_t s = int64_t(SampleBytes(doc.depth));
    // The row length must be exactly the plane's own, so any row padding rules this out, and so
    // does a dummy plane. Returning false sends Serve on to a copied buffer.
    if (plane >= doc.PlaneCount() || r.left != 0 || r.right != doc.width ||
        rowBytes != int64_t(doc.width) * s)
        return false;
    Plane& p = doc.planes[size_t(plane)];
    uint8_t* first = p.bytes() + size_t(r.top) * size_t(rowBytes);
    // The start row decides the alignment. In an 8-bit plane 100 pixels wide, and with an
    // alignment of 16, row 1 starts at byte 100 and is copied, while row 4 starts at byte 400 and
    // can be handed out.
    if (p.mappedBytes() == 0 || reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t) != 0)
        return false;
    if (std::find(readOnly_.begin(), readOnly_.end(), &p) == readOnly_.end()) {
        // Room is reserved before the protection changes, so that push_back cannot throw
        // afterwards and leave a read-only plane that is on no list. A plane already listed is not
        // protected again.
        readOnly_.reserve(size_t(doc.PlaneCount()));
        if (::mprotect(p.bytes(), p.mappedBytes(), PROT_READ) != 0) return false;
        readOnly_.push_back(&p);
    }
    *data = first;
    *deliveredRowBytes = int32(rowBytes);
    return true;
}

// Must run before Land, which copies into these very planes or swaps them. Clearing the list makes
// a repeated call harmless.
void Session::UnprotectInputs() {
    for (Plane* p : readOnly_) ::mprotect(p->bytes(), p->mappedBytes(), PROT_READ | PROT_WRITE);
    readOnly_.clear();
}

// One plane of output over whole rows, with no selection to blend under, is handed out in
// the run's own plane: its rows are the buffer, holding what the destination holds, and the
// commit has nothing to move. Only where the rows start as aligned as a buffer of their own.
bool Session::ServeInPlace(const VRect& r, int plane, int64_t rowBytes, void** data,
                           int32* deliveredRowBytes) {
    const Document& doc = source_;
    const int64_t s = int64_t(SampleBytes(doc.depth));
    // Any selection rules this out, even with autoMask off, because a blend would need the old
    // samples after the plug-in has overwritten them.
    if (plane >= doc.PlaneCount() || r.left != 0 || r.right != doc.width ||
        rowBytes != int64_t(doc.width) * s || HasMask())
        return false;
    StagedPlane* p = documentPlanes_[size_t(plane)];
    p->Prepare();
    if (reinterpret_cast<uintptr_t>(p->Address(0, r.top)) % alignof(std::max_align_t) != 0)
        return false;
    const int64_t h = int64_t(r.bottom) - r.top;
    WithSampleType(doc.depth, [&](auto type) {
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (h * doc.width >= kParallelSamples)
        // The rows are taken as writable now, as CommitRows would do later, because the plug-in
        // then writes to them directly. The returned pointers are not needed: the rows lie one
        // after another from Address.
        for (int64_t y = r.top; y < r.bottom; ++y) p->WritableRow<decltype(type)>(int(y));
    });
    *data = p->Address(0, r.top);
    *deliveredRowBytes = int32(rowBytes);
    // Tells Commit that there is no buffer to copy from; outBuf_ stays empty for this delivery.
    outInPlace_ = true;
    return true;
}

void Session::Commit() {
    // Each delivery is committed once, so Execute can call this after the loop whether or not the
    // plug-in has already advanced past its last output.
    if (!outDelivered_) return;
    outDelivered_ = false;
    if (outInPlace_) {
        outInPlace_ = false;
        // What the plug-in wrote is in place; 16-bit samples still end at 32768.
        if (source_.depth != 16) return;
        const VRect& r = outDeliveredRect_;
        const int64_t h = int64_t(r.bottom) - r.top, w = source_.width;
        StagedPlane* p = documentPlanes_[size_t(outDeliveredLo_)];
#pragma omp parallel for schedule(static) \
    num_threads(TransferThreads()) if (h * w >= kParallelSamples)
        for (int64_t y = r.top; y < r.bottom; ++y) {
            // In-place deliveries always span whole rows, so the limit applies from column 0 to
            // the full width.
            uint16_t* row = p->WritableRow<uint16_t>(int(y));
            for (int64_t x = 0; x < w; ++x) row[x] = std::min<uint16_t>(row[x], 32768);
        }
        return;
    }
    const Document& d = source_;
    // autoMask is read from the record at commit time, so the plug-in can turn it off during the
    // run. Its samples then replace the old ones over the whole rectangle, whatever the selection.
    const bool masked = HasMask() && rec_.autoMask;
    const uint8_t* buf = outBuf_.get();
    const int lo = outDeliveredLo_, hi = outDeliveredHi_;
    const std::vector<StagedPlane*>& p = documentPlanes_;
    const VRect& r = outDeliveredRect_;
    WithSampleType(d.depth, [&](auto type) {
        CommitRows<decltype(type)>(p, d, r, lo, hi, buf, outDeliveredRowBytes_, masked);
    });
}

// Has to follow Commit, which still reads outBuf_. The pointers in the record are cleared as well,
// so that a plug-in cannot take a freed buffer for a new one.
void Session::ReleaseDelivered() {
    inBuf_.reset();
    outBuf_.reset();
    // The swap gives the memory back, while clear would keep the capacity.
    std::vector<uint8_t>().swap(maskBuf_);
    rec_.inData = rec_.outData = rec_.maskData = nullptr;
    rec_.inRowBytes = rec_.outRowBytes = rec_.maskRowBytes = 0;
    outDelivered_ = false;
    outInPlace_ = false;
}

// Ends the previous delivery and serves the rectangles now in the record. It is reached from the
// plug-in through advanceState and from Execute between two Continue calls; in the second case
// selector_ is -1.
OSErr Session::Advance() {
    // Pixels move only while the plug-in filters; output handed out at Finish would never land.
    if (selector_ != filterSelectorStart && selector_ != filterSelectorContinue && selector_ != -1)
        return Refuse(filterBadParameters, "advanceState outside Start and Continue");
    // The commit comes before the new output is served, so that an output rectangle overlapping
    // the last one starts from what was just written. Input does not change by it, as it is read
    // from the document.
    Commit();
    ReleaseDelivered();
    OSErr first = noErr;
    auto note = [&](OSErr e) {
        // The first error is returned, but the remaining requests are still served, so a refused
        // input does not hold back the output.
        if (e != noErr && first == noErr) first = e;
    };
    const VRect image{0, 0, source_.height, source_.width};
    VRect in = Request(rec_.inRect, big_.inRect32);
    VRect out = Request(rec_.outRect, big_.outRect32);
    VRect mask = Request(rec_.maskRect, big_.maskRect32);
    if (!EmptyRect(in))
        note(Serve("input", in, rec_.inLoPlane, rec_.inHiPlane, false, image, inBuf_, &rec_.inData,
                   &rec_.inRowBytes));
    if (!EmptyRect(out)) {
        OSErr e = Serve("output", out, rec_.outLoPlane, rec_.outHiPlane, true, filterRect_, outBuf_,
                        &rec_.outData, &rec_.outRowBytes);
        note(e);
        const int lo = rec_.outLoPlane, hi = rec_.outHiPlane;
        if (e == noErr) {
            // One bit per plane, gathered over the run: output to planes 0..2 sets the value 7.
            for (int p = std::max(lo, 0); p <= std::min(hi, 63); ++p)
                result_.outputPlanes |= uint64_t(1) << p;
            outDelivered_ = true;
            // The rectangle and planes are remembered because the plug-in will have put its next
            // request into the record before this delivery is committed.
            outDeliveredRect_ = out;
            outDeliveredLo_ = lo;
            outDeliveredHi_ = hi;
            outDeliveredRowBytes_ = rec_.outRowBytes;
        } else if (lo >= 0 && lo <= hi && hi >= source_.PlaneCount()) {
            result_.missingOutputPlane = std::max(result_.missingOutputPlane, hi);
        }
    }
    // A mask request without a selection is passed over without an error, in line with AnyRequest.
    if (!EmptyRect(mask) && HasMask()) {
        if (!Inside(mask, filterRect_)) {
            note(Refuse(filterBadParameters,
                        "mask rectangle " + RectText(mask) + " leaves " + RectText(filterRect_)));
        } else {
            int32 w = mask.right - mask.left, h = mask.bottom - mask.top;
            // Mask samples are single bytes, so the padding in samples is also the padding in
            // bytes. It stays zero from the assign below.
            int32 row = w + std::max(0, options().rowPaddingSamples);
            try {
                maskBuf_.assign(size_t(row) * size_t(h), 0);
                for (int32 y = 0; y < h; ++y)
                    for (int32 x = 0; x < w; ++x)
                        maskBuf_[size_t(y) * row + x] =
                            source_.selection[size_t(mask.top + y) * source_.width + mask.left + x];
                rec_.maskData = maskBuf_.data();
                rec_.maskRowBytes = row;
            } catch (const std::bad_alloc&) {
                // maskData is still null from ReleaseDelivered, so the plug-in sees that no mask
                // came.
                note(memFullErr);
            }
        }
    }
    return first;
}

// Makes one call into the plug-in with this session active, and records its result. The parameters
// handle goes from the host into the record and back again, so it survives from one run to the
// next.
int16 Session::Call(int16 selector) {
    int16 result = 0;
    rec_.parameters = host_.parameters_;
    // Set again before each call, in case the plug-in cleared it in an earlier one.
    if (options().preset32BitFlag) big_.PluginUsing32BitCoordinates = 1;
    Host* prevHost = ActiveHost();
    Session* prevSession = ActiveSession();
    SetActive(&host_, this);
    // Advance looks at this to tell the calls in which pixels may move from the others.
    selector_ = selector;
    entry_(selector, &rec_, &host_.data_, &result);
    selector_ = -1;
    SetActive(prevHost, prevSession);
    host_.parameters_ = rec_.parameters;
    result_.calls.push_back(SelectorCall{selector, result});
    // Only the first failure is kept, so an error from Start or Continue is not replaced by a
    // later one from Finish.
    if (result != 0 && result_.result == 0) result_.result = result;
    return result;
}

// Runs the selectors in order: Parameters if asked for, Prepare, Start, Continue while something
// is requested, Finish. The plug-in's output collects in staged planes, and ok decides at the end
// whether they reach the document.
RunResult Session::Execute() {
    BuildRecord();
    BuildDocumentInfo();
    const HostOptions& o = options();
    bool ok = true;
    if (o.runParameters) ok = Call(filterSelectorParameters) == 0;
    // If Parameters or Prepare fails, nothing more is called, Finish included. A failed Start
    // skips Finish in the same way.
    if (ok) ok = Call(filterSelectorPrepare) == 0;
    auto readFinishDescriptor = [&] {
        Host::Resources* res = host_.resources();
        // The handle is read after Finish, when the plug-in has had its last chance to replace it.
        // descriptorWritten is true only if its bytes parse.
        if (res->Owns(descParams_.descriptor)) {
            std::string bytes = host_.HandleContents(descParams_.descriptor);
            result_.descriptorWritten =
                Descriptor::Parse(bytes.data(), bytes.size(), &result_.finishDescriptor);
        }
    };
    if (ok && o.recordOnly) {
        Call(filterSelectorFinish);
        readFinishDescriptor();
        // Clearing ok keeps a recording run from landing planes or changing the host's descriptor.
        // The recorded descriptor still goes back in the result.
        ok = false;
    } else if (ok && Call(filterSelectorStart) == 0) {
        while (AnyRequest()) {
            // A cancel between rounds skips to Finish; abortProc answers true from then on.
            if (o.cancelAfterRounds > 0 && result_.continueRounds >= o.cancelAfterRounds) {
                result_.canceled = true;
                ok = false;
                break;
            }
            // Stops a plug-in that never empties its rectangles. The run then counts as failed and
            // nothing lands.
            if (result_.continueRounds >= o.maxContinueRounds) {
                result_.continueCapReached = true;
                ok = false;
                break;
            }
            // A request the host refuses shows as a missing buffer; the plug-in decides what to do.
            Advance();
            // Counted before the call, so a Continue that fails is included.
            ++result_.continueRounds;
            if (Call(filterSelectorContinue) != 0) {
                ok = false;
                break;
            }
        }
        // Takes in output that the plug-in obtained through advanceState in its last call and left
        // uncommitted. After a cancel or a failure this changes only the staged planes, which are
        // then dropped.
        Commit();
        ReleaseDelivered();
        // Finish follows every successful Start, also after a cancel, the round limit or a failed
        // Continue, so the plug-in can clean up.
        if (Call(filterSelectorFinish) != 0) ok = false;
        readFinishDescriptor();
    } else {
        ok = false;
    }
    // The text starts after the length byte and is taken only when the first failure was the one
    // that announces it.
    if (result_.result == errReportString)
        result_.errorString.assign(reinterpret_cast<const char*>(errorString_ + 1),
                                   errorString_[0]);
    UnprotectInputs();
    if (ok) {
        // Up to here the document is as the run found it; on failure the staged planes simply go
        // with the session. All staged planes land, those of the other layers included.
        for (std::unique_ptr<StagedPlane>& p : stagedPlanes_) p->Land();
        result_.committed = true;
        // The descriptor is kept for the next run only together with the pixels, so a failed run
        // leaves the earlier parameters in place.
        if (result_.descriptorWritten) host_.SetDescriptor(result_.finishDescriptor);
    }
    return result_;
}

}  // namespace host
