// Scripting: the parameter record read from and written to the host's descriptors, driven by
// the filter's table of keys.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/frame/frame.h"

namespace {

// Moves filter settings between a raw parameter block and the host's descriptors, using the table
// from ThisFilter for each setting's key, type and byte offset. Reading asks for the keys in
// ReaderKeys order, looks up each returned key with FindParam and lets ReadValue store it; writing
// walks the same table and puts out every entry. Both directions share the block, so an entry's
// type must match the field at its offset. A key the host does not return leaves its field at the
// value it had before.
const ParamSpec* FindParam(const FilterSpec& spec, DescriptorKeyID key) {
    for (size_t i = 0; i < spec.paramCount; ++i)
        if (spec.params[i].key == key) return &spec.params[i];
    return nullptr;
}

// A coerced value counts as read: the host converted it to the requested type, so it is usable.
bool ReadOk(OSErr err) { return err == noErr || err == coercedParamErr; }

// Reads the value of the key just returned into its field. A float that is not finite, or
// whose single-precision form is not, is left out: the effects compute in single precision
// and a non-finite amount or radius would spread through every pixel.
bool ReadValue(const ReadDescriptorProcs* procs, PIReadDescriptor token, const ParamSpec& p,
               char* block) {
    switch (p.type) {
        case ParamType::Integer: {
            int32 v = 0;
            if (ReadOk(procs->getIntegerProc(token, &v)))
                std::memcpy(block + p.offset, &v, sizeof v);
            // True even if the read failed, in which case the field keeps its old value. False is
            // reserved for a number that is not finite.
            return true;
        }
        case ParamType::Float: {
            double v = 0.0;
            if (!ReadOk(procs->getFloatProc(token, &v))) return true;
            // Both forms are tested because 1e300 is finite as a double but too large for a float.
            if (!std::isfinite(v) || !std::isfinite(float(v))) return false;
            std::memcpy(block + p.offset, &v, sizeof v);
            return true;
        }
        case ParamType::Boolean: {
            Boolean v = 0;
            if (ReadOk(procs->getBooleanProc(token, &v))) block[p.offset] = char(v);
            return true;
        }
    }
    return true;
}

}  // namespace

std::vector<DescriptorKeyID> ReaderKeys(const FilterSpec& spec) {
    std::vector<std::pair<int, DescriptorKeyID>> placed;
    for (size_t i = 0; i < spec.paramCount; ++i) {
        const ParamSpec& p = spec.params[i];
        // A negative readerPosition means the table index is used. Positions -1, -1, 0 become
        // places 0, 1, 0, and the stable sort then yields entries 0, 2, 1, with ties kept in table
        // order.
        placed.emplace_back(p.readerPosition >= 0 ? p.readerPosition : int(i), p.key);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DescriptorKeyID> keys;
    for (const auto& k : placed) keys.push_back(k.second);
    // The zero key ends the list for the host, so it must come last.
    keys.push_back(0);
    return keys;
}

int16 ReadScriptParams(GPtr g) {
    FilterRecord* fr = g->filterRecord;
    char* block = ParameterBlock(g);
    if (block == nullptr) return noErr;
    ParameterHeader* header = reinterpret_cast<ParameterHeader*>(block);
    const uint8 showDialog = header->showDialog;
    PIDescriptorParameters* params = fr->descriptorParameters;
    if (!HostDescriptorAvailable(params, nullptr)) {
        header->showDialog = showDialog;
        return noErr;
    }
    const FilterSpec& spec = ThisFilter();
    // The reader blanks the keys it hands out, so it gets an array of its own.
    std::vector<DescriptorKeyID> keys = ReaderKeys(spec);
    const ReadDescriptorProcs* procs = params->readDescriptorProcs;
    PIReadDescriptor token = procs->openReadDescriptorProc(params->descriptor, keys.data());
    OSErr closeErr = noErr;
    DescriptorKeyID notFinite = 0;  // the first key whose value was left out
    // Without a reader the settings stay as they are, but the dialog flag below is still updated.
    if (token != nullptr) {
        DescriptorKeyID key = 0;
        DescType type = 0;
        int32 flags = 0;
        while (procs->getKeyProc(token, &key, &type, &flags)) {
            const ParamSpec* p = FindParam(spec, key);
            // ReadValue comes before the notFinite test so that later keys are still read after a
            // bad one; only the first bad key is remembered. Keys absent from the table are
            // skipped.
            if (p != nullptr && !ReadValue(procs, token, *p, block) && notFinite == 0)
                notFinite = key;
        }
        closeErr = HostCloseReader(params, fr->handleProcs, &token);
        // A missing parameter is not recorded as a failure, though the code is still returned to
        // the caller.
        if (closeErr != noErr && closeErr != errMissingParameter) SetResult(g, closeErr);
    }
    header->showDialog = HostPlayDialog(params) ? 1 : 0;
    // An error already recorded takes precedence over the refusal message.
    if (notFinite != 0 && Result(g) == noErr) {
        // Unpacks the key into its four characters, highest byte first: 0x61626364 becomes "abcd".
        const char name[5] = {char(notFinite >> 24), char(notFinite >> 16), char(notFinite >> 8),
                              char(notFinite), 0};
        RefuseSetting(g, (std::string(name) + ": the value is not a finite number").c_str());
    }
    return closeErr;
}

// Reports through the host's error string when there is one and falls back to a plain paramErr
// otherwise.
void RefuseSetting(GPtr g, const char* reason) {
    FilterRecord* fr = g->filterRecord;
    if (fr == nullptr || fr->errorString == nullptr) {
        SetResult(g, paramErr);
        return;
    }
    unsigned char* text = *fr->errorString;
    // The text is a Pascal string whose length sits in one byte, so a reason of 300 characters is
    // cut to 255. The host's buffer needs room for 256 bytes.
    const size_t length = std::min<size_t>(std::strlen(reason), 255);
    text[0] = static_cast<unsigned char>(length);
    std::memcpy(text + 1, reason, length);
    SetResult(g, errReportString);
}

int16 WriteScriptParams(GPtr g) {
    FilterRecord* fr = g->filterRecord;
    PIDescriptorParameters* params = fr->descriptorParameters;
    char* block = ParameterBlock(g);
    // Having no block or no descriptor support is not an error; there is simply nothing to record.
    if (block == nullptr || !HostDescriptorAvailable(params, nullptr)) return noErr;
    const WriteDescriptorProcs* procs = params->writeDescriptorProcs;
    PIWriteDescriptor token = procs->openWriteDescriptorProc();
    if (token == nullptr) return noErr;
    const FilterSpec& spec = ThisFilter();
    for (size_t i = 0; i < spec.paramCount; ++i) {
        const ParamSpec& p = spec.params[i];
        switch (p.type) {
            case ParamType::Integer: {
                int32 v;
                // Fields are reached by byte offset into a char block, so the value is copied out
                // instead of being read through a cast pointer.
                std::memcpy(&v, block + p.offset, sizeof v);
                procs->putIntegerProc(token, p.key, v);
                break;
            }
            case ParamType::Float: {
                double v;
                std::memcpy(&v, block + p.offset, sizeof v);
                procs->putFloatProc(token, p.key, &v);
                break;
            }
            case ParamType::Boolean:
                procs->putBooleanProc(token, p.key, Boolean(block[p.offset]));
                break;
        }
    }
    return HostCloseWriter(params, fr->handleProcs, &token);
}
