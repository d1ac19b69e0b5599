// Test plug-in module: drives every host callback and reports what it saw through the
// descriptor it writes at Finish. The scenario comes from the played descriptor ('SCEN').
#include <cmath>
#include <cstring>

#include "platform/host_api/host_api.h"

// PluginMain sets both pointers on entry, before any other code here runs. They belong to the host
// and are taken afresh on each call, so nothing should keep a copy between calls.
FilterRecordPtr gFilterRecord = nullptr;
SPBasicSuite* sSPBasic = nullptr;

namespace {

// The first seven keys are both input and output: ReadScript takes them from the played
// descriptor, and WriteScript puts them back with the values in use.
constexpr DescriptorKeyID kScenario = FourCC("SCEN");
constexpr DescriptorKeyID kAlpha = FourCC("ALFA");   // integer
constexpr DescriptorKeyID kBeta = FourCC("BETA");    // float
constexpr DescriptorKeyID kGamma = FourCC("GAMA");   // boolean
constexpr DescriptorKeyID kPlane = FourCC("OUTP");   // plane for the channel scenarios
constexpr DescriptorKeyID kResult = FourCC("RSLT");  // result for the failing scenario
constexpr DescriptorKeyID kTile = FourCC("TILE");    // rows per Continue round

// Copy, endless and failing Continue need the Continue selector. Invert, plane-from-gray and probe
// do all their work inside Start and then leave empty rectangles, so no further round is
// requested.
enum Scenario : int32 {
    kCopy = 0,           // output = input, all colour planes interleaved, TILE rows per round
    kInvert = 1,         // colour planes become white - value, one plane at a time
    kPlaneFromGray = 2,  // plane OUTP takes plane 0
    kFailStart = 3,      // Start returns RSLT
    kEndless = 4,        // Continue never ends its requests
    kProbe = 5,          // handles, suites, buffers, ports, blur, progress
    kFailContinue = 6,   // writes output, then Continue returns RSLT
};

// The type decides which value counts: i for typeInteger, f for typeFloat. The other one is set to
// zero.
struct Observation {
    DescriptorKeyID key;
    DescType type;
    int32 i;
    double f;
};

// Kept between selector calls in memory that AllocateGlobals obtains as raw bytes, so the struct
// must stay plain data without constructors. Init leaves out result, record and nextRow: the first
// two are passed to AllocateGlobals by PluginMain, and Start sets nextRow.
struct Globals {
    int16* result;
    FilterRecord* record;
    int32 scenario;
    int32 alpha;
    double beta;
    Boolean gamma;
    int32 plane;
    int32 failWith;
    int32 tile;
    int32 nextRow;
    int32 count;
    Observation obs[64];
};

// Once 64 observations are held, further ones are dropped without a sign, so a probe that grows
// past this needs a larger array. A key noted twice is written twice, in order.
void Note(Globals* g, DescriptorKeyID key, int32 v) {
    if (g->count < 64) g->obs[g->count++] = Observation{key, typeInteger, v, 0.0};
}

void NoteFloat(Globals* g, DescriptorKeyID key, double v) {
    if (g->count < 64) g->obs[g->count++] = Observation{key, typeFloat, 0, v};
}

// Sets what holds when the descriptor is missing or lacks a key, because ReadScript overwrites
// only the keys it meets. The -1 values make an unset ALFA or BETA visible in the report.
void Init(Ptr p) {
    Globals* g = reinterpret_cast<Globals*>(p);
    g->scenario = kCopy;
    g->alpha = -1;
    g->beta = -1.0;
    g->gamma = false;
    g->plane = 4;
    g->failWith = -1;
    // Larger than any real document, so by default one band covers the whole rectangle. 2^30 still
    // leaves room for nextRow + tile to fit in an int32.
    g->tile = 1 << 30;
    g->count = 0;
}

// The 16-bit scale ends at 32768, not 65535, and any depth other than 8 or 16 is treated as float
// with white at 1.
float White(int32 depth) { return depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f; }

// The index counts samples, not bytes; the cast to the sample type does the scaling.
float Get(const void* base, int32 depth, size_t index) {
    if (depth == 8) return static_cast<const uint8*>(base)[index];
    if (depth == 16) return static_cast<const uint16*>(base)[index];
    return static_cast<const float*>(base)[index];
}

// The integer casts cut off fractions and do not clamp, so the value must already be in range.
// Values from Get, and White minus such a value, are whole numbers within range.
void Put(void* base, int32 depth, size_t index, float v) {
    if (depth == 8)
        static_cast<uint8*>(base)[index] = uint8(v);
    else if (depth == 16)
        static_cast<uint16*>(base)[index] = uint16(v);
    else
        static_cast<float*>(base)[index] = v;
}

void ReadScript(Globals* g) {
    FilterRecord* r = g->record;
    Boolean newer = false;
    if (!HostDescriptorAvailable(r->descriptorParameters, &newer)) return;
    // The zero ends the list.
    DescriptorKeyID keys[] = {kScenario, kAlpha, kBeta, kGamma, 0};
    ReadDescriptorProcs* rp = r->descriptorParameters->readDescriptorProcs;
    PIReadDescriptor token = rp->openReadDescriptorProc(r->descriptorParameters->descriptor, keys);
    Note(g, FourCC("OPEN"), token != nullptr);
    // Without a token there is nothing to close, so the defaults stay and neither CLOS nor PLAY is
    // noted.
    if (token == nullptr) return;
    DescriptorKeyID key = 0;
    DescType type = 0;
    int32 flags = 0;
    // Each pass yields one key until the host returns false. The getter must match the type of the
    // field, and a key with no branch here is skipped without reading its value.
    while (rp->getKeyProc(token, &key, &type, &flags)) {
        if (key == kScenario)
            rp->getIntegerProc(token, &g->scenario);
        else if (key == kAlpha)
            rp->getIntegerProc(token, &g->alpha);
        else if (key == kBeta)
            rp->getFloatProc(token, &g->beta);
        else if (key == kGamma)
            rp->getBooleanProc(token, &g->gamma);
        else if (key == kPlane)
            rp->getIntegerProc(token, &g->plane);
        else if (key == kResult)
            rp->getIntegerProc(token, &g->failWith);
        else if (key == kTile)
            rp->getIntegerProc(token, &g->tile);
    }
    // Closing takes the token by address, and its result is kept as an observation instead of
    // ending the run, so a test can look at it.
    Note(g, FourCC("CLOS"), HostCloseReader(r->descriptorParameters, r->handleProcs, &token));
    Note(g, FourCC("PLAY"), HostPlayDialog(r->descriptorParameters));
}

// A missing descriptor or token counts as success, because reporting is optional. Otherwise the
// result of closing the writer becomes the result of Finish.
int16 WriteScript(Globals* g) {
    FilterRecord* r = g->record;
    Boolean newer = false;
    if (!HostDescriptorAvailable(r->descriptorParameters, &newer)) return noErr;
    WriteDescriptorProcs* wp = r->descriptorParameters->writeDescriptorProcs;
    PIWriteDescriptor token = wp->openWriteDescriptorProc();
    if (token == nullptr) return noErr;
    wp->putIntegerProc(token, kScenario, g->scenario);
    wp->putIntegerProc(token, kAlpha, g->alpha);
    // Floats are passed by address, integers and booleans by value.
    wp->putFloatProc(token, kBeta, &g->beta);
    wp->putBooleanProc(token, kGamma, g->gamma);
    wp->putIntegerProc(token, kPlane, g->plane);
    wp->putIntegerProc(token, kResult, g->failWith);
    wp->putIntegerProc(token, kTile, g->tile);
    // Observations follow the script values in the order they were noted, each through the call
    // that fits its type.
    for (int32 i = 0; i < g->count; ++i) {
        const Observation& o = g->obs[i];
        if (o.type == typeFloat)
            wp->putFloatProc(token, o.key, &o.f);
        else
            wp->putIntegerProc(token, o.key, o.i);
    }
    return HostCloseWriter(r->descriptorParameters, r->handleProcs, &token);
}

// Requests one band of rows of the filter rectangle, planes lo..hi, in and out together.
bool RequestBand(Globals* g, int16 lo, int16 hi) {
    VRect f = GetFilterRect();
    // Empty rectangles tell the host that no further round is wanted, and this is how the copy
    // scenario ends.
    if (g->nextRow >= f.bottom) {
        SetInRect(VRect{0, 0, 0, 0});
        SetOutRect(VRect{0, 0, 0, 0});
        return false;
    }
    // Cuts the last band at the bottom edge. With rows 0..7 and TILE=3 the bands are 0-3, 3-6 and
    // 6-7. TILE must be above 0, or nextRow would never move on.
    int32 bottom = g->nextRow + g->tile < f.bottom ? g->nextRow + g->tile : f.bottom;
    VRect band{g->nextRow, f.left, bottom, f.right};
    SetInRect(band);
    SetOutRect(band);
    g->record->inLoPlane = g->record->outLoPlane = lo;
    g->record->inHiPlane = g->record->outHiPlane = hi;
    // Advances when the band is requested, not when it is copied, so nextRow already points past
    // the band that Continue is about to handle.
    g->nextRow = bottom;
    return true;
}

// When no layer planes are given, a document of three or more planes counts as three colours and a
// smaller one as a single gray plane; a five-plane document gives 3, one with two planes gives 1.
int32 ColourPlanes(FilterRecord* r) {
    return r->inLayerPlanes > 0 ? r->inLayerPlanes : (r->planes >= 3 ? 3 : 1);
}

// Copies the delivered input into the delivered output: both cover the same rows and planes.
void CopyBand(FilterRecord* r, bool invert) {
    // Null data means the host delivered nothing for this request, so there is nothing to copy.
    if (r->inData == nullptr || r->outData == nullptr) return;
    VRect f = GetFilterRect();
    int32 n = r->outHiPlane - r->outLoPlane + 1;
    int32 width = f.right - f.left;
    int32 rows = (r->inRect.bottom - r->inRect.top);
    // With 32-bit coordinates in use, the requested rows stand in the big-document rectangle and
    // the 16-bit one must not be relied on. The width needs no such choice, since each band spans
    // the full filter rectangle.
    if (r->bigDocumentData && r->bigDocumentData->PluginUsing32BitCoordinates)
        rows = r->bigDocumentData->inRect32.bottom - r->bigDocumentData->inRect32.top;
    for (int32 y = 0; y < rows; ++y) {
        // Rows are stepped by the host's row size, which may differ between input and output and
        // may include padding. The size_t product avoids overflow on large planes.
        const char* in = static_cast<const char*>(r->inData) + size_t(y) * r->inRowBytes;
        char* out = static_cast<char*>(r->outData) + size_t(y) * r->outRowBytes;
        // Planes are interleaved, so a row holds width * n samples and one flat loop covers all of
        // them.
        for (int32 i = 0; i < width * n; ++i) {
            float v = Get(in, r->depth, size_t(i));
            Put(out, r->depth, size_t(i), invert ? White(r->depth) - v : v);
        }
    }
}

// Runs through the host's services and notes each outcome under its own key, so a test can check
// them one by one. A service that cannot be had is noted and its block is skipped, and the rest
// still runs.
void Probe(Globals* g) {
    FilterRecord* r = g->record;
    HandleProcs* hp = r->handleProcs;
    Handle h = HostNewHandle(hp, 100);
    bool zero = h != nullptr;
    // A new handle must come zeroed; a single nonzero byte, or no handle at all, makes the noted
    // value 0.
    for (int i = 0; h && i < 100; ++i) zero = zero && (*h)[i] == 0;
    Note(g, FourCC("HNEW"), zero);
    if (h) {
        (*h)[0] = 42;
        Note(g, FourCC("HSET"), hp->setSizeProc(h, 200));
        Note(g, FourCC("HSIZ"), hp->getSizeProc(h));
        Ptr p = hp->lockProc(h, false);
        // Checks after growing from 100 to 200 bytes that the old content is kept and the added
        // bytes are zero. The pointer is taken after the resize, as the block may have moved.
        Note(g, FourCC("HLCK"), p == *h && p[0] == 42 && p[199] == 0);
        hp->unlockProc(h);
        hp->disposeProc(h);
    }
    Note(g, FourCC("HNEG"), hp->newProc(-1) == nullptr);

    const void* suite = nullptr;
    Note(g, FourCC("NOSU"), sSPBasic->AcquireSuite("No Such Suite", 1, &suite));
    const PSChannelPortsSuite1* ports = nullptr;
    Note(g, FourCC("CPRT"),
         sSPBasic->AcquireSuite(kPSChannelPortsSuite, kPSChannelPortsSuiteVersion3,
                                reinterpret_cast<const void**>(&ports)));
    const PSBufferSuite2* buffers = nullptr;
    Note(g, FourCC("BUFS"),
         sSPBasic->AcquireSuite(kPSBufferSuite, kPSBufferSuiteVersion2,
                                reinterpret_cast<const void**>(&buffers)));

    if (buffers) {
        // The wanted size goes in by address and comes back as the size granted, with 10 as the
        // least acceptable, so BGOT and BSIZ can be compared.
        uint32 want = 1000;
        Ptr b = buffers->New(&want, 10);
        Note(g, FourCC("BGOT"), int32(want));
        Note(g, FourCC("BSIZ"), int32(buffers->GetSize(b)));
        buffers->Dispose(&b);
        Note(g, FourCC("BDIS"), b == nullptr);
    }

    r->progressProc(1, 3);
    Note(g, FourCC("ABRT"), r->abortProc());

    ReadImageDocumentDesc* doc = r->documentInfo;
    if (ports && doc) {
        int32 n = 0;
        for (ReadChannelDesc* c = doc->targetCompositeChannels; c; c = c->next) ++n;
        Note(g, FourCC("NCHN"), n);
        int32 alphas = 0;
        for (ReadChannelDesc* c = doc->alphaChannels; c; c = c->next) ++alphas;
        Note(g, FourCC("NALF"), alphas);
        int32 layers = 0;
        for (ReadLayerDesc* l = doc->layersDescriptor; l; l = l->next) ++layers;
        Note(g, FourCC("NLAY"), layers);
        ReadChannelDesc* c0 = doc->targetCompositeChannels;
        if (c0) {
            Boolean can = false;
            ports->CanRead(c0->port, &can);
            Note(g, FourCC("CRD0"), can);
            // Preset to true so that a 0 can only come from the call itself, through its error
            // code or its answer.
            can = true;
            Note(g, FourCC("CWRR"), ports->CanWrite(c0->port, &can) == 0 && can);
            can = false;
            // A channel without a write port leaves this false, so CWR0 reports it as not
            // writable.
            if (c0->writePort) ports->CanWrite(c0->writePort, &can);
            Note(g, FourCC("CWR0"), can);
            // 4 x 4 block at (1, 1) as floats.
            float block[16] = {};
            VRect rr{1, 1, 5, 5};
            // Row and column steps are given in bits: four 32-bit floats make 128 bits per row.
            PixelMemoryDesc d{block, 4 * 32, 32, 0, 32};
            Note(g, FourCC("RERR"), ports->ReadPixelsFromLevel(c0->port, 0, &rr, &d));
            double sum = 0;
            for (float v : block) sum += v;
            NoteFloat(g, FourCC("RSUM"), sum);
            // The whole channel scaled to 2 x 2.
            float scaled[4] = {-1, -1, -1, -1};
            PSScaling sc{c0->bounds, VRect{0, 0, 2, 2}};
            VRect want{0, 0, 2, 2};
            PixelMemoryDesc sd{scaled, 2 * 32, 32, 0, 32};
            Note(g, FourCC("SERR"), ports->ReadScaledPixels(c0->port, &want, &sc, &sd));
            NoteFloat(g, FourCC("SC00"), scaled[0]);
            NoteFloat(g, FourCC("SC01"), scaled[1]);
            NoteFloat(g, FourCC("SC10"), scaled[2]);
            NoteFloat(g, FourCC("SC11"), scaled[3]);
            // Columns narrower than the depth would overlap samples: refused.
            PixelMemoryDesc narrow{block, 128, 8, 0, 32};
            Note(g, FourCC("BADC"), ports->ReadPixelsFromLevel(c0->port, 0, &rr, &narrow));
            ReadChannelDesc* c1 = c0->next;
            // Writes to the second channel rather than the first, so the reads above and the write
            // do not touch the same plane.
            if (c1 && c1->writePort) {
                float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
                VRect wr{0, 0, 2, 2};
                PixelMemoryDesc wd{half, 2 * 32, 32, 0, 32};
                Note(g, FourCC("WERR"), ports->WritePixelsToBaseLevel(c1->writePort, &wr, &wd));
            }
        }
        Boolean blur = false;
        Note(g, FourCC("BLSP"), ports->SupportsOperation(kPSGaussianBlurFilter, &blur));
        Note(g, FourCC("BLUR"), blur);
        if (blur) {
            VRect br{0, 0, 9, 9};
            PIChannelPort in = nullptr, out = nullptr;
            int32 e1 = ports->New(&in, &br, 8, true);
            int32 e2 = ports->New(&out, &br, 8, true);
            uint8 pixels[81] = {};
            // One white pixel at row 4, column 4 of the 9 x 9 block (4 * 9 + 4 = 40), so the
            // result shows the shape of the blur by itself.
            pixels[40] = 255;
            // The same memory serves for writing the source and for reading back the result, so
            // after the read the pixels hold the blurred values.
            PixelMemoryDesc pd{pixels, 9 * 8, 8, 0, 8};
            // Each call gets its own copy of the rectangle, because it is passed by non-const
            // address and a changed value would otherwise carry over into the next call.
            VRect wr = br;
            int32 e3 = ports->WritePixelsToBaseLevel(in, &wr, &pd);
            PSGaussianBlurParameters bp{65536, -1};
            VRect ar = br;
            int32 e4 = ports->ApplyOperation(kPSGaussianBlurFilter, in, out, nullptr, &bp, &ar);
            VRect rr = br;
            int32 e5 = ports->ReadPixelsFromLevel(out, 0, &rr, &pd);
            int32 e6 = ports->Dispose(&in);
            int32 e7 = ports->Dispose(&out);
            // Combining the codes with OR gives 0 only when all seven calls returned 0.
            Note(g, FourCC("BERR"), e1 | e2 | e3 | e4 | e5 | e6 | e7);
            Note(g, FourCC("BNUL"), in == nullptr && out == nullptr);
            Note(g, FourCC("BCTR"), pixels[40]);
            // Index 41 is the right-hand neighbour of the centre and 30 (row 3, column 3) the
            // diagonal one, so an even blur gives centre, side and corner values that can be
            // compared.
            Note(g, FourCC("BNXT"), pixels[41]);
            Note(g, FourCC("BDIA"), pixels[30]);
        }
    }
    r->progressProc(2, 3);
}

void Start(Globals* g) {
    FilterRecord* r = g->record;
    ReadScript(g);
    // The script has to be read before the first band is requested, because the scenario and TILE
    // decide what is asked for.
    g->nextRow = GetFilterRect().top;
    int32 colour = ColourPlanes(r);
    switch (g->scenario) {
        case kCopy:
        case kFailContinue:
            RequestBand(g, 0, int16(colour - 1));
            break;
        case kInvert:
            // One plane at a time over the whole rectangle, each through its own advance.
            for (int16 p = 0; p < colour; ++p) {
                // Every plane starts again at the top, and the tile is reset so that one request
                // takes the whole rectangle. A TILE from the script is overridden here, and the
                // report shows the new value.
                g->nextRow = GetFilterRect().top;
                g->tile = 1 << 30;
                RequestBand(g, p, p);
                // advanceState delivers the requested plane at once, inside Start, so the copy
                // that follows works on current data. Each plane's result gets its own key.
                Note(g, FourCC("ADV0") + p, r->advanceState());
                CopyBand(r, true);
            }
            // Ends the requests, since all planes are already done and no Continue round is
            // needed.
            SetInRect(VRect{0, 0, 0, 0});
            SetOutRect(VRect{0, 0, 0, 0});
            break;
        case kPlaneFromGray: {
            VRect f = GetFilterRect();
            SetInRect(f);
            SetOutRect(f);
            r->inLoPlane = r->inHiPlane = 0;
            // Input and output name different planes, so the gray values of plane 0 land in plane
            // OUTP.
            r->outLoPlane = r->outHiPlane = int16(g->plane);
            OSErr e = r->advanceState();
            // The error is only noted and does not end the run, so a test can see how the host
            // answers for a plane it does not accept. The null check further down then skips the
            // copy.
            Note(g, FourCC("AERR"), e);
            Note(g, FourCC("ONUL"), r->outData == nullptr);
            Note(g, FourCC("OROW"), r->outRowBytes);
            if (r->inData && r->outData)
                for (int32 y = 0; y < f.bottom - f.top; ++y)
                    for (int32 x = 0; x < f.right - f.left; ++x)
                        Put(static_cast<char*>(r->outData) + size_t(y) * r->outRowBytes, r->depth,
                            size_t(x),
                            Get(static_cast<const char*>(r->inData) + size_t(y) * r->inRowBytes,
                                r->depth, size_t(x)));
            SetInRect(VRect{0, 0, 0, 0});
            SetOutRect(VRect{0, 0, 0, 0});
            break;
        }
        case kFailStart:
            *g->result = int16(g->failWith);
            break;
        case kEndless:
            // A request that is not empty asks for another round, and Continue leaves it in place,
            // so only the host can end this scenario.
            SetInRect(VRect{0, 0, 1, 1});
            break;
        case kProbe:
            Probe(g);
            SetInRect(VRect{0, 0, 0, 0});
            SetOutRect(VRect{0, 0, 0, 0});
            break;
        default:
            *g->result = filterBadParameters;
    }
}

// Called after the host has delivered the last request. What it leaves in the rectangles decides
// whether another round follows.
void Continue(Globals* g) {
    FilterRecord* r = g->record;
    switch (g->scenario) {
        case kCopy:
            // The host advanced to the band requested last round; ask for the next one.
            CopyBand(r, false);
            // Must come after CopyBand, because it overwrites the rectangles and planes that the
            // copy reads to learn what was delivered.
            RequestBand(g, 0, int16(ColourPlanes(r) - 1));
            break;
        case kFailContinue:
            // Changes the delivered pixels first and fails afterwards, so a test can see what the
            // host does with output written before an error.
            CopyBand(r, true);
            *g->result = int16(g->failWith);
            break;
        case kEndless:
            break;
        default:
            // The remaining scenarios finished their work in Start, so this clears the request and
            // no further round follows.
            SetInRect(VRect{0, 0, 0, 0});
            SetOutRect(VRect{0, 0, 0, 0});
    }
}

}  // namespace

// The host keeps the intptr_t between calls, and it holds the handle of the Globals, so
// observations noted at Parameters are still there when Finish writes them.
QO_PLUGIN_EXPORT void PluginMain(int16 selector, void* block, intptr_t* data, int16* result) {
    gFilterRecord = static_cast<FilterRecordPtr>(block);
    if (selector == filterSelectorAbout) {
        // At About the block is a different record type, so the suite pointer is read through it
        // and the call returns before any globals are set up.
        sSPBasic = static_cast<AboutRecordPtr>(block)->sSPBasic;
        *result = noErr;
        return;
    }
    sSPBasic = gFilterRecord->sSPBasic;
    // Runs for every selector except About; Init supplies the starting values. The memory is
    // locked while g is in use.
    Globals* g = reinterpret_cast<Globals*>(
        AllocateGlobals(result, block, gFilterRecord->handleProcs, sizeof(Globals), data, Init));
    if (g == nullptr) {
        *result = memFullErr;
        return;
    }
    switch (selector) {
        case filterSelectorParameters:
            Note(g, FourCC("PARM"), 1);
            break;
        case filterSelectorPrepare:
            // Made only when the host has none yet, so a handle kept from an earlier run is reused
            // and not leaked.
            if (gFilterRecord->parameters == nullptr) {
                gFilterRecord->parameters = HostNewHandle(gFilterRecord->handleProcs, 16);
                if (gFilterRecord->parameters == nullptr) *result = memFullErr;
            }
            break;
        case filterSelectorStart:
            Start(g);
            break;
        case filterSelectorContinue:
            Continue(g);
            break;
        case filterSelectorFinish:
            *result = WriteScript(g);
            // Empties the list after it is written, so a later run with the same globals does not
            // report old observations.
            g->count = 0;
            break;
        default:
            break;
    }
    // Pairs with the setup above, so every path that obtained g has to reach this line, and g must
    // not be used after it.
    HostUnlockHandle(gFilterRecord->handleProcs, reinterpret_cast<Handle>(*data));
}
