// The plug-in frame shared by both filters: the per-instance globals, the selector dispatch,
// the parameter record and its scripting, and the checks on what the host hands over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host_api/host_api.h"
#include "plugin/frame/bridge.h"

// Kept in the host's globals handle between calls. The first two slots are written by
// AllocateGlobals on every call.
struct Globals {
    int16* result;
    FilterRecord* filterRecord;
    Rect proxyRect;
    uint8 proxyChannelFlag;
    int16 proxyLayerIndex;
    ReadImageDocumentDesc* documentInfo;
    float proxyScaleFactor;
    PSChannelPortsSuite1* channelPortsSuite;
    PSBufferSuite2* bufferSuite;
    Ptr proxyPixels;
    Ptr proxyMask;
    Ptr proxySelection;
    Ptr proxyRectMask;
};
typedef Globals* GPtr;

// The host's result cell of the current call.
inline void SetResult(GPtr g, int16 code) {
    if (g->result != nullptr) *g->result = code;
}
inline int16 Result(GPtr g) { return g->result != nullptr ? *g->result : int16(noErr); }

// Every parameter record opens with these fields; the frame reaches `showDialog` through them.
struct ParameterHeader {
    int16 textTop;
    int16 textLeft;
    int32 textScale;
    uint8 blurFlag;
    uint8 showDialog;
};

// One scripting parameter: its key, how it is read and written, where it lives in the
// parameter record, its default, and its place in the key array handed to the reader. A
// filter's table drives the record initialiser, the reader and the writer alike.
enum class ParamType { Integer, Float, Boolean };
struct ParamSpec {
    DescriptorKeyID key;
    ParamType type;  // Integer: int32 field; Float: double field; Boolean: uint8 field
    size_t offset;
    double defaultValue;
    int readerPosition = -1;  // -1: the parameter's place in the table
};

struct FilterSpec {
    size_t recordSize;
    const ParamSpec* params;  // in the order the writer puts them
    size_t paramCount;
};

// The key array handed to the reader, 0-terminated: every key of the table, ordered by its
// reader position.
std::vector<DescriptorKeyID> ReaderKeys(const FilterSpec& spec);

// Writes every parameter's default into a record laid out as the filter's table says; the
// header fields are left alone.
void WriteDefaults(const FilterSpec& spec, char* block);

// Provided by each filter module.
const FilterSpec& ThisFilter();
void DoStart(GPtr globals);

// The entry point's logic; each module's PluginMain forwards to it.
void RunPluginMain(int16 selector, void* block, intptr_t* data, int16* result);

void InitGlobals(Ptr globals);
void DoAbout(AboutRecordPtr about);
void ShowAbout(int16 dialogID);
int16 ShowVersionAlert();
Boolean DoUI(GPtr globals);
void ValidateParameters(GPtr globals);
void DoParameters(GPtr globals);
void DoPrepare(GPtr globals);
void DoContinue();
void DoFinish(GPtr globals);
int16 ReadScriptParams(GPtr globals);
// Ends the call with errReportString and `reason` in the host's error string, so that the
// user learns which setting to change and why, or what in the document stops the run (cut to the
// string's 255 characters). A host that offers no error string gets paramErr.
void RefuseSetting(GPtr globals, const char* reason);
int16 WriteScriptParams(GPtr globals);
void ReleaseProxyMemory(GPtr globals);

// The parameter block in the filter record's handle, or null when there is none or the
// host's handle is too small to hold this filter's record.
char* ParameterBlock(GPtr globals);

// Steps shared by both start handlers: make the record if missing, read the scripting
// parameters, take the document description, release proxy buffers, and request the filter
// rectangle. Returns false (with the result cell set) when the start must stop. On success
// `rect` is the filter rectangle and `db` has the depth code and size.
bool BeginStart(GPtr globals, VRect& rect, PS_Database& db);

// Requests one input plane and checks the buffer the host delivered before it is read.
// Returns false with the result cell set when the host gave no usable buffer.
bool FetchInputPlane(GPtr globals, int16 plane, PS_Database& db);
// Converts the input plane just fetched into `view`. A float sample that is not a finite
// number would spread through every blur of the effect and leave the host a plane it cannot
// show, so the Start ends there, before any output plane is asked for: errReportString with
// the sample's place in the document. Returns false then.
bool ConvertInputPlane(GPtr globals, int16 plane, QoImage&& view, PS_Database& db);
// A gray document's planes after the first are transparency and extra channels, not colour.
bool GrayDocument(const FilterRecord* fr);
bool FetchOutputPlane(GPtr globals, int16 plane, PS_Database& db);
