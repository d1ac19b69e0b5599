// The host filter API as a plug-in sees it: records, callback tables, suites, result codes
// and the helper functions every plug-in frame uses.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Basic types. Field order of every record is this project's own: plug-in and host share
// this header, so only names and meanings have to agree.

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef unsigned char Boolean;  // one byte, 0 = false
typedef int16 OSErr;
typedef int32 SPErr;
typedef int32 Fixed;  // 16.16 fixed point
typedef char* Ptr;
typedef char** Handle;              // *h is the data block; it moves only inside a set-size call
typedef unsigned char Str255[256];  // length byte, then up to 255 characters
typedef const unsigned char* ConstStr255Param;

struct Point {
    int16 v, h;
};
struct VPoint {
    int32 v, h;
};
struct Rect {
    int16 top, left, bottom, right;
};
struct VRect {
    int32 top, left, bottom, right;
};

// Four-character codes: the first character sits in the top byte ('TONL' = 0x544F4E4C).
constexpr uint32 FourCC(const char (&c)[5]) {
    return (uint32(uint8(c[0])) << 24) | (uint32(uint8(c[1])) << 16) | (uint32(uint8(c[2])) << 8) |
           uint32(uint8(c[3]));
}

// ---------------------------------------------------------------------------------------------
// Selectors and result codes.

constexpr int16 filterSelectorAbout = 0;
constexpr int16 filterSelectorParameters = 1;
constexpr int16 filterSelectorPrepare = 2;
constexpr int16 filterSelectorStart = 3;
constexpr int16 filterSelectorContinue = 4;
constexpr int16 filterSelectorFinish = 5;

constexpr int16 noErr = 0;
constexpr int16 coercedParamErr = 2;  // a value was coerced to the type asked for
constexpr int16 paramErr = -50;
constexpr int16 memFullErr = -108;
constexpr int16 userCanceledErr = -128;  // silent cancel
constexpr int16 errMissingParameter = -1715;
constexpr int16 filterBadParameters = -30100;
constexpr int16 filterBadMode = -30101;
constexpr int16 errPlugInHostInsufficient = -30900;
constexpr int16 errReportString = -30904;

constexpr int32 kSPNoError = 0;
constexpr int32 kSPSuiteNotFoundError = 0x53214664;
constexpr int32 kSPBadParameterError = 0x50617221;
constexpr int32 kSPOutOfMemoryError = 0x214D656D;

// Channel-port failures.
constexpr int32 errUnknownPort = -30910;
constexpr int32 errUnsupportedRowBits = -30911;
constexpr int32 errUnsupportedColBits = -30912;
constexpr int32 errUnsupportedBitOffset = -30913;
constexpr int32 errUnsupportedDepth = -30914;
constexpr int32 errUnsupportedDepthConversion = -30915;

// Image modes reported in FilterRecord::imageMode and ReadImageDocumentDesc::imageMode.
constexpr int16 plugInModeBitmap = 0;
constexpr int16 plugInModeGrayScale = 1;
constexpr int16 plugInModeRGBColor = 3;
constexpr int16 plugInModeCMYKColor = 4;
constexpr int16 plugInModeLabColor = 9;
constexpr int16 plugInModeGray16 = 10;
constexpr int16 plugInModeRGB48 = 11;
constexpr int16 plugInModeRGB96 = 16;
constexpr int16 plugInModeGray32 = 17;

// ---------------------------------------------------------------------------------------------
// Handles.

typedef Handle (*NewPIHandleProc)(int32 size);
typedef void (*DisposePIHandleProc)(Handle h);
typedef int32 (*GetPIHandleSizeProc)(Handle h);
typedef OSErr (*SetPIHandleSizeProc)(Handle h, int32 newSize);
typedef Ptr (*LockPIHandleProc)(Handle h, Boolean moveHigh);
typedef void (*UnlockPIHandleProc)(Handle h);
typedef void (*RecoverSpaceProc)(int32 size);
typedef void (*DisposeRegularHandlePIHandleProc)(Handle h);

constexpr int16 kCurrentHandleProcsVersion = 1, kCurrentHandleProcsCount = 8;

struct HandleProcs {
    int16 handleProcsVersion;
    int16 numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
    LockPIHandleProc lockProc;  // locks are not counted: one unlock undoes them all
    UnlockPIHandleProc unlockProc;
    RecoverSpaceProc recoverSpaceProc;
    DisposeRegularHandlePIHandleProc disposeRegularHandleProc;
};

// ---------------------------------------------------------------------------------------------
// Scripting descriptors.

typedef uint32 DescriptorKeyID;
typedef uint32 DescType;
typedef uint32 DescEnum;
typedef uint32 DescUnitID;
typedef DescriptorKeyID* DescriptorKeyIDArray;  // zero-terminated
typedef Handle PIDescriptorHandle;
typedef struct PIOpaqueReadDescriptor* PIReadDescriptor;
typedef struct PIOpaqueWriteDescriptor* PIWriteDescriptor;

// Value types a descriptor entry can carry.
constexpr uint32 typeInteger = FourCC("long");
constexpr uint32 typeFloat = FourCC("doub");
constexpr uint32 typeUnitFloat = FourCC("UntF");
constexpr uint32 typeBoolean = FourCC("bool");
constexpr uint32 typeText = FourCC("TEXT");
constexpr uint32 typeAlias = FourCC("alis");
constexpr uint32 typeEnumerated = FourCC("enum");
constexpr uint32 typeType = FourCC("type");
constexpr uint32 typeClass = FourCC("GlbC");
constexpr uint32 typeObjectSpecifier = FourCC("obj ");
constexpr uint32 typeObject = FourCC("Objc");
constexpr uint32 typeCount = FourCC("cnt ");
constexpr uint32 typeString = FourCC("Strg");

struct PIDescriptorSimpleReference {
    DescType desiredClass;
    DescType keyForm;
    struct {
        Str255 name;
        int32 index;
        DescType type;
        DescEnum value;
    } keyData;
};

typedef PIReadDescriptor (*OpenReadDescriptorProc)(PIDescriptorHandle, DescriptorKeyIDArray);
typedef OSErr (*CloseReadDescriptorProc)(PIReadDescriptor);
typedef Boolean (*GetKeyProc)(PIReadDescriptor, DescriptorKeyID* key, DescType* type, int32* flags);
typedef OSErr (*GetIntegerProc)(PIReadDescriptor, int32*);
typedef OSErr (*GetFloatProc)(PIReadDescriptor, double*);
typedef OSErr (*GetUnitFloatProc)(PIReadDescriptor, DescUnitID*, double*);
typedef OSErr (*GetBooleanProc)(PIReadDescriptor, Boolean*);
typedef OSErr (*GetTextProc)(PIReadDescriptor, Handle*);
typedef OSErr (*GetAliasProc)(PIReadDescriptor, Handle*);
typedef OSErr (*GetEnumeratedProc)(PIReadDescriptor, DescEnum*);
typedef OSErr (*GetClassProc)(PIReadDescriptor, DescType*);
typedef OSErr (*GetSimpleReferenceProc)(PIReadDescriptor, PIDescriptorSimpleReference*);
typedef OSErr (*GetObjectProc)(PIReadDescriptor, DescType*, PIDescriptorHandle*);
typedef OSErr (*GetCountProc)(PIReadDescriptor, uint32*);
typedef OSErr (*GetStringProc)(PIReadDescriptor, Str255*);
typedef OSErr (*GetPinnedIntegerProc)(PIReadDescriptor, int32 min, int32 max, int32*);
typedef OSErr (*GetPinnedFloatProc)(PIReadDescriptor, const double* min, const double* max,
                                    double*);
typedef OSErr (*GetPinnedUnitFloatProc)(PIReadDescriptor, const double* min, const double* max,
                                        DescUnitID*, double*);

constexpr int16 kCurrentReadDescriptorProcsVersion = 0;
constexpr int16 kCurrentReadDescriptorProcsCount = 18;
constexpr int16 kCurrentWriteDescriptorProcsVersion = 0;
constexpr int16 kCurrentWriteDescriptorProcsCount = 16;

struct ReadDescriptorProcs {
    int16 readDescriptorProcsVersion;
    int16 numReadDescriptorProcs;
    OpenReadDescriptorProc openReadDescriptorProc;
    CloseReadDescriptorProc closeReadDescriptorProc;
    GetKeyProc getKeyProc;
    GetIntegerProc getIntegerProc;
    GetFloatProc getFloatProc;
    GetUnitFloatProc getUnitFloatProc;
    GetBooleanProc getBooleanProc;
    GetTextProc getTextProc;
    GetAliasProc getAliasProc;
    GetEnumeratedProc getEnumeratedProc;
    GetClassProc getClassProc;
    GetSimpleReferenceProc getSimpleReferenceProc;
    GetObjectProc getObjectProc;
    GetCountProc getCountProc;
    GetStringProc getStringProc;
    GetPinnedIntegerProc getPinnedIntegerProc;
    GetPinnedFloatProc getPinnedFloatProc;
    GetPinnedUnitFloatProc getPinnedUnitFloatProc;
};

typedef PIWriteDescriptor (*OpenWriteDescriptorProc)(void);
typedef OSErr (*CloseWriteDescriptorProc)(PIWriteDescriptor, PIDescriptorHandle*);
typedef OSErr (*PutIntegerProc)(PIWriteDescriptor, DescriptorKeyID, int32);
typedef OSErr (*PutFloatProc)(PIWriteDescriptor, DescriptorKeyID, const double*);
typedef OSErr (*PutUnitFloatProc)(PIWriteDescriptor, DescriptorKeyID, DescUnitID, const double*);
typedef OSErr (*PutBooleanProc)(PIWriteDescriptor, DescriptorKeyID, Boolean);
typedef OSErr (*PutTextProc)(PIWriteDescriptor, DescriptorKeyID, Handle);
typedef OSErr (*PutAliasProc)(PIWriteDescriptor, DescriptorKeyID, Handle);
typedef OSErr (*PutEnumeratedProc)(PIWriteDescriptor, DescriptorKeyID, DescType, DescEnum);
typedef OSErr (*PutClassProc)(PIWriteDescriptor, DescriptorKeyID, DescType);
typedef OSErr (*PutSimpleReferenceProc)(PIWriteDescriptor, DescriptorKeyID,
                                        const PIDescriptorSimpleReference*);
typedef OSErr (*PutObjectProc)(PIWriteDescriptor, DescriptorKeyID, DescType, PIDescriptorHandle);
typedef OSErr (*PutCountProc)(PIWriteDescriptor, DescriptorKeyID, uint32);
typedef OSErr (*PutStringProc)(PIWriteDescriptor, DescriptorKeyID, ConstStr255Param);
typedef OSErr (*PutScopedClassProc)(PIWriteDescriptor, DescriptorKeyID, DescType);
typedef OSErr (*PutScopedObjectProc)(PIWriteDescriptor, DescriptorKeyID, DescType,
                                     PIDescriptorHandle*);

struct WriteDescriptorProcs {
    int16 writeDescriptorProcsVersion;
    int16 numWriteDescriptorProcs;
    OpenWriteDescriptorProc openWriteDescriptorProc;
    CloseWriteDescriptorProc closeWriteDescriptorProc;
    PutIntegerProc putIntegerProc;
    PutFloatProc putFloatProc;
    PutUnitFloatProc putUnitFloatProc;
    PutBooleanProc putBooleanProc;
    PutTextProc putTextProc;
    PutAliasProc putAliasProc;
    PutEnumeratedProc putEnumeratedProc;
    PutClassProc putClassProc;
    PutSimpleReferenceProc putSimpleReferenceProc;
    PutObjectProc putObjectProc;
    PutCountProc putCountProc;
    PutStringProc putStringProc;
    PutScopedClassProc putScopedClassProc;
    PutScopedObjectProc putScopedObjectProc;
};

// playInfo
constexpr int16 plugInDialogDontDisplay = 0, plugInDialogDisplay = 1, plugInDialogSilent = 2;
// recordInfo
constexpr int16 plugInDialogOptional = 0, plugInDialogRequired = 1, plugInDialogNone = 2;

struct PIDescriptorParameters {
    int16 descriptorParametersVersion;
    int16 playInfo;
    int16 recordInfo;
    PIDescriptorHandle descriptor;  // a host handle, disposed through handleProcs
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
};

// ---------------------------------------------------------------------------------------------
// Basic suite.

struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32 version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32 version);
    Boolean (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(size_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, size_t newSize, void** newBlock);
    SPErr (*Undefined)(void);
};

// ---------------------------------------------------------------------------------------------
// Channel ports and pixel descriptions.

typedef struct PIOpaqueChannelPort* PIChannelPort;

// All strides in bits: pixel (x, y) of a rectangle lies at bit
// (y - top) * rowBits + (x - left) * colBits + bitOffset from data.
struct PixelMemoryDesc {
    void* data;
    int32 rowBits;
    int32 colBits;
    int32 bitOffset;
    int32 depth;
};

// Maps sourceRect (port space) onto destinationRect; equal rectangles read unscaled.
struct PSScaling {
    VRect sourceRect;
    VRect destinationRect;
};

// A port operation the plug-in registers with AddOperation.
typedef int32 (*ChannelPortOperationProc)(PIChannelPort source, PIChannelPort destination,
                                          PIChannelPort mask, void* parameters, VRect* rect);

#define kPSChannelPortsSuite "Photoshop ChannelPorts Suite for Plug-ins"
constexpr int32 kPSChannelPortsSuiteVersion2 = 2, kPSChannelPortsSuiteVersion3 = 3;

#define kPSGaussianBlurFilter "Photoshop Gaussian Blur Filter"
// Parameters of the host blur operation.
struct PSGaussianBlurParameters {
    Fixed radius;   // 16.16 pixels, 0..250
    int32 padding;  // 0..255 constant outside the rectangle, -1 edge replication
};

// One record type serves versions 2 and 3; version 2 callers never touch the tail.
struct PSChannelPortsSuite1 {
    int32 (*CountLevels)(PIChannelPort port, int32* count);
    int32 (*GetDepth)(PIChannelPort port, int32* depth);
    int32 (*GetDataBounds)(PIChannelPort port, VRect* bounds);
    int32 (*GetWriteLimit)(PIChannelPort port, VRect* writeBounds);
    int32 (*GetTilingGrid)(PIChannelPort port, VPoint* tileOrigin, VPoint* tileSize);
    int32 (*GetSupportRect)(PIChannelPort port, const VRect* bounds, VRect* supportRect);
    int32 (*GetDependentRect)(PIChannelPort port, const VRect* bounds, VRect* dependentRect);
    int32 (*CanRead)(PIChannelPort port, Boolean* canRead);
    int32 (*CanWrite)(PIChannelPort port, Boolean* canWrite);
    // level 0 is full size; *bounds in, the area actually read out.
    int32 (*ReadPixelsFromLevel)(PIChannelPort port, int32 level, VRect* bounds,
                                 const PixelMemoryDesc* destination);
    // *bounds in, the area actually written (clipped to the write limit) out.
    int32 (*WritePixelsToBaseLevel)(PIChannelPort port, VRect* bounds,
                                    const PixelMemoryDesc* source);
    // *readRect is the wanted area in destination space; the area read comes back.
    int32 (*ReadScaledPixels)(PIChannelPort port, VRect* readRect, const PSScaling* scaling,
                              const PixelMemoryDesc* destination);
    int32 (*FindSourceForScaledRead)(PIChannelPort port, const VRect* readRect,
                                     const PSScaling* scaling, int32 destinationDepth,
                                     int32* sourceLevel, VRect* sourceRect);
    int32 (*New)(PIChannelPort* port, const VRect* rect, int32 depth, Boolean globalScope);
    int32 (*Dispose)(PIChannelPort* port);  // sets *port to NULL
    // Version 3.
    int32 (*SupportsOperation)(const char* operation, Boolean* supported);
    int32 (*ApplyOperation)(const char* operation, PIChannelPort source, PIChannelPort destination,
                            PIChannelPort mask, void* parameters, VRect* rect);
    int32 (*AddOperation)(const char* operation, ChannelPortOperationProc proc);
    int32 (*RemoveOperation)(const char* operation);
    int32 (*NewCopyOnWrite)(PIChannelPort* port, PIChannelPort source);
    int32 (*Freeze)(PIChannelPort port);  // refuses writes until Restore
    int32 (*Restore)(PIChannelPort port);
};

// ---------------------------------------------------------------------------------------------
// Buffer suite.

#define kPSBufferSuite "Photoshop Buffer Suite for Plug-ins"
constexpr int32 kPSBufferSuiteVersion1 = 1, kPSBufferSuiteVersion2 = 2;

struct PSBufferSuite2 {
    // requested NULL: exactly minimum bytes. Otherwise *requested, or the largest size above
    // minimum the host can give; the size obtained is written back. NULL when even minimum fails.
    Ptr (*New)(uint32* requestedSize, uint32 minimumSize);
    void (*Dispose)(Ptr* buffer);   // frees and sets *buffer to NULL; nothing for NULL
    uint32 (*GetSize)(Ptr buffer);  // 0 for a pointer the suite did not hand out
    uint32 (*GetSpace)(void);
    // Version 2.
    Ptr (*New64)(uint64* requestedSize, uint64 minimumSize);
    uint64 (*GetSize64)(Ptr buffer);
    uint64 (*GetSpace64)(void);
};

// ---------------------------------------------------------------------------------------------
// Document description: channel lists the plug-in may walk and reach through ports.

constexpr int16 ctUnspecified = 0;
constexpr int16 ctRed = 1;
constexpr int16 ctGreen = 2;
constexpr int16 ctBlue = 3;
constexpr int16 ctBlack = 7;
constexpr int16 ctGray = 8;
constexpr int16 ctTransparency = 13;
constexpr int16 ctLayerMask = 14;
constexpr int16 ctSelectionMask = 16;
constexpr int16 ctAlpha = 19;

struct ReadChannelDesc {
    int32 minVersion;
    int32 maxVersion;  // 1 or more: writePort is present
    ReadChannelDesc* next;
    PIChannelPort port;  // read port, owned by the host
    VRect bounds;
    int32 depth;
    VPoint tileSize;
    VPoint tileOrigin;
    Boolean target;
    Boolean shown;
    int16 channelType;
    void* contextInfo;
    const char* name;
    PIChannelPort writePort;  // may be NULL
};

struct ReadLayerDesc {
    int32 minVersion;
    int32 maxVersion;
    ReadLayerDesc* next;
    ReadChannelDesc* compositeChannelsList;
    ReadChannelDesc* transparency;
    ReadChannelDesc* layerMask;
    const char* name;
};

struct ReadImageDocumentDesc {
    int32 minVersion;
    int32 maxVersion;  // 2 or more: layersDescriptor is present
    int32 imageMode;
    int32 depth;
    VRect bounds;
    Fixed hResolution;
    Fixed vResolution;
    uint8 redLUT[256];
    uint8 greenLUT[256];
    uint8 blueLUT[256];
    ReadChannelDesc* targetCompositeChannels;
    ReadChannelDesc* targetTransparency;
    ReadChannelDesc* targetLayerMask;
    ReadChannelDesc* mergedCompositeChannels;
    ReadChannelDesc* mergedTransparency;
    ReadChannelDesc* alphaChannels;
    ReadChannelDesc* selection;
    ReadLayerDesc* layersDescriptor;
};

// ---------------------------------------------------------------------------------------------
// Filter record.

// 32-bit coordinates; present only when the host supports them.
struct BigDocumentStruct {
    int32 PluginUsing32BitCoordinates;  // set by the plug-in
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
    VPoint floatCoord32;
    VPoint wholeSize32;
};

typedef Boolean (*TestAbortProc)(void);
typedef void (*ProgressProc)(int32 done, int32 total);
typedef OSErr (*AdvanceStateProc)(void);

struct FilterRecord {
    Handle parameters;  // the plug-in's parameter block, kept by the host between runs

    Point imageSize;
    int16 planes;     // active planes, extra channels included
    Rect filterRect;  // bounding box of the selection, else the image

    int32 maxSpace;     // offered at Prepare
    int32 bufferSpace;  // asked for at Prepare

    // Requests, set by the plug-in; an empty rectangle asks for nothing.
    Rect inRect;
    int16 inLoPlane, inHiPlane;
    Rect outRect;
    int16 outLoPlane, outHiPlane;
    Rect maskRect;

    // Delivered by advanceState: hi - lo + 1 planes interleaved, rows rowBytes apart.
    void* inData;
    int32 inRowBytes;
    void* outData;
    int32 outRowBytes;
    void* maskData;
    int32 maskRowBytes;

    Boolean isFloating;
    Boolean haveMask;
    Boolean autoMask;

    TestAbortProc abortProc;
    ProgressProc progressProc;
    AdvanceStateProc advanceState;
    HandleProcs* handleProcs;

    int16 imageMode;
    Fixed imageHRes, imageVRes;
    Point floatCoord;
    Point wholeSize;
    uint32 hostSig;
    void* plugInRef;

    Boolean supportsDummyChannels;
    int16 dummyPlaneValue;  // 0..255, or -1

    int16 inLayerPlanes, inTransparencyMask, inLayerMasks, inInvertedLayerMasks, inNonLayerPlanes;
    int16 outLayerPlanes, outTransparencyMask, outLayerMasks, outInvertedLayerMasks,
        outNonLayerPlanes;

    PIDescriptorParameters* descriptorParameters;
    Str255* errorString;  // shown by the host with errReportString

    int32 depth;  // bits per sample: 1, 8, 16 (0..32768) or 32 (float)
    ReadImageDocumentDesc* documentInfo;
    SPBasicSuite* sSPBasic;
    BigDocumentStruct* bigDocumentData;  // NULL when the host has no 32-bit coordinates
};
typedef FilterRecord* FilterRecordPtr;

struct AboutRecord {
    void* platformData;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    char reserved[244];
};
typedef AboutRecord* AboutRecordPtr;

// ---------------------------------------------------------------------------------------------
// Entry point.

#define QO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

typedef void (*PluginEntryProc)(int16 selector, void* block, intptr_t* data, int16* result);

// ---------------------------------------------------------------------------------------------
// Helpers every plug-in frame uses.

// The process-wide record and basic suite of the current call; each plug-in module defines
// them and sets them at the start of every call. The rectangle helpers read gFilterRecord.
extern FilterRecordPtr gFilterRecord;
extern SPBasicSuite* sSPBasic;

// Makes (when *data is 0) or relocks the globals handle in *data. The globals record starts
// with two pointer slots: the result cell and the parameter block are written there. Sets
// *result to 0 and runs init on a new record. Returns the locked record, NULL on failure.
Ptr AllocateGlobals(int16* result, void* block, HandleProcs* procs, size_t size, intptr_t* data,
                    void (*init)(Ptr globals));

// Usable handle callbacks: non-NULL, version 1, at least 8 routines, the first four present.
bool HostHandleProcsAvailable(const HandleProcs* procs);
Handle HostNewHandle(HandleProcs* procs, int32 size);  // NULL without usable callbacks
void HostUnlockHandle(HandleProcs* procs, Handle h);

// True when both descriptor callback tables are complete; *newerVersion tells that a table
// is newer than this header knows. The descriptor itself is not looked at.
Boolean HostDescriptorAvailable(const PIDescriptorParameters* params, Boolean* newerVersion);
// Closes the reader, disposes the played descriptor (it is consumed) and clears both.
OSErr HostCloseReader(PIDescriptorParameters* params, HandleProcs* procs, PIReadDescriptor* token);
// Closes the writer and stores the new descriptor in params, replacing the old one; returns
// the writer's close result.
OSErr HostCloseWriter(PIDescriptorParameters* params, HandleProcs* procs, PIWriteDescriptor* token);
Boolean HostPlayDialog(const PIDescriptorParameters* params);

// Rectangles of gFilterRecord: the 32-bit fields when the host has them and the plug-in has
// set PluginUsing32BitCoordinates, else the 16-bit ones (each coordinate's low 16 bits).
VRect GetFilterRect();
void SetInRect(VRect r);
void SetOutRect(VRect r);
void SetMaskRect(VRect r);

// Debugger message: writes the length-prefixed string to standard error.
void DebugStr(ConstStr255Param message);
