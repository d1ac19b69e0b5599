// Scripting descriptors: the host's typed key/value list, its handle form, and the reader
// and writer callbacks the plug-in plays and records parameters with.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/session.h"

namespace host {

// Keeps a key/value list in the order keys were first put, turns it into bytes or text, and
// exposes it to a plug-in through two callback tables. Recording runs from OpenWrite through Put
// calls to CloseWrite, which serialises the list into a new handle. Playback starts with OpenRead,
// which parses a handle into a private copy; GetKey then steps through the entries, the value
// getters act on the entry it last returned, and CloseRead reports the collected error. Tokens are
// pointers registered in the active session and looked up there before use. Putting an existing
// key replaces its entry in place.
Descriptor& Descriptor::Put(const DescriptorEntry& entry) {
    for (DescriptorEntry& e : entries)
        if (e.key == entry.key) {
            e = entry;
            return *this;
        }
    entries.push_back(entry);
    return *this;
}

namespace {

DescriptorEntry Entry(DescriptorKeyID key, DescType type) {
    DescriptorEntry e;
    e.key = key;
    e.type = type;
    return e;
}

}  // namespace

Descriptor& Descriptor::PutInteger(DescriptorKeyID key, int32 value) {
    DescriptorEntry e = Entry(key, typeInteger);
    e.integer = value;
    return Put(e);
}

Descriptor& Descriptor::PutFloat(DescriptorKeyID key, double value) {
    DescriptorEntry e = Entry(key, typeFloat);
    e.number = value;
    return Put(e);
}

Descriptor& Descriptor::PutBoolean(DescriptorKeyID key, bool value) {
    DescriptorEntry e = Entry(key, typeBoolean);
    e.integer = value ? 1 : 0;
    return Put(e);
}

Descriptor& Descriptor::PutText(DescriptorKeyID key, const std::string& text) {
    DescriptorEntry e = Entry(key, typeText);
    e.bytes = text;
    return Put(e);
}

// The pointer goes into the entries vector, so a later Put that adds a key may invalidate it. An
// absent key gives null.
const DescriptorEntry* Descriptor::Find(DescriptorKeyID key) const {
    for (const DescriptorEntry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

namespace {

constexpr uint32 kMagic = FourCC("QDS1");
// Key, type, integer, number, unit, typeCode and payload length: 36 bytes for an entry with an
// empty payload. It has to match what Serialize appends, since Parse divides by it and too large a
// value would refuse good data.
constexpr size_t kFixedEntryBytes = 4 + 4 + 8 + 8 + 4 + 4 + 4;

// Copies the value in the machine's own byte order and without padding, so the serialised form is
// tied to that byte order.
template <typename T>
void Append(std::string& s, T v) {
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// On short input both the cursor and *v stay untouched. It copies with memcpy because a field that
// follows a variable-length payload may be unaligned.
template <typename T>
bool Take(const char*& p, const char* end, T* v) {
    if (size_t(end - p) < sizeof(T)) return false;
    std::memcpy(v, p, sizeof(T));
    p += sizeof(T);
    return true;
}

// Reads the key from its highest byte down and shows an unprintable byte as a question mark, so
// the result is four characters long: 0x41420043 gives "AB?C".
std::string KeyText(uint32 key) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((key >> shift) & 0xFF);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

std::string FloatText(double v) {
    char buf[400];
    // Plain decimals where they stay short, else the exponent form; the shortest that reads
    // back as the same double, always with a dot or exponent so it reads back as a float.
    double mag = std::fabs(v);
    if (v == 0.0 || (mag >= 1e-5 && mag < 1e15)) {
        // Starting at one decimal gives 5 the text "5.0". For 0.25 the first try does not read
        // back as the same value, so the second, "0.25", is returned.
        for (int decimals = 1; decimals <= 20; ++decimals) {
            std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
            if (std::strtod(buf, nullptr) == v) return buf;
        }
    }
    // Reached by very large or small magnitudes and by values that twenty decimals cannot
    // reproduce. NaN equals nothing, so its loop runs to the end and keeps the last text.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string s = buf;
    // %g can print a large value as bare digits: 1234567890123456 matches at precision 16 without
    // a dot and becomes "1234567890123456.0". Infinity and NaN are left as printed.
    if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

// The layout is the magic, the entry count, then for each entry its fixed fields followed by its
// payload bytes. Parse takes the fields in the same order and widths, so the two must change
// together.
std::string Descriptor::Serialize() const {
    std::string s;
    Append(s, kMagic);
    Append(s, uint32(entries.size()));
    for (const DescriptorEntry& e : entries) {
        Append(s, e.key);
        Append(s, e.type);
        Append(s, e.integer);
        Append(s, e.number);
        Append(s, e.unit);
        Append(s, e.typeCode);
        Append(s, uint32(e.bytes.size()));
        s += e.bytes;
    }
    return s;
}

// Assigns *out only once the whole input has been accepted, so a failure leaves the caller's
// descriptor as it was. Empty input fails at the magic. Entries are appended directly and not
// through Put, so repeated keys in the data stay separate and Find returns the first.
bool Descriptor::Parse(const char* data, size_t size, Descriptor* out) {
    if (data == nullptr && size != 0) return false;
    const char* p = data;
    const char* end = data + size;
    uint32 magic = 0, count = 0;
    if (!Take(p, end, &magic) || magic != kMagic || !Take(p, end, &count)) return false;
    // Every entry takes at least its fixed part, so a count the data cannot hold is corrupt.
    if (count > size / kFixedEntryBytes) return false;
    Descriptor d;
    for (uint32 i = 0; i < count; ++i) {
        DescriptorEntry e;
        uint32 len = 0;
        if (!Take(p, end, &e.key) || !Take(p, end, &e.type) || !Take(p, end, &e.integer) ||
            !Take(p, end, &e.number) || !Take(p, end, &e.unit) || !Take(p, end, &e.typeCode) ||
            !Take(p, end, &len))
            return false;
        // The length comes from the data itself, so it is compared with the bytes that remain
        // before the payload is copied.
        if (size_t(end - p) < len) return false;
        e.bytes.assign(p, len);
        p += len;
        d.entries.push_back(std::move(e));
    }
    // Bytes left over after the last entry make the whole input invalid.
    if (p != end) return false;
    *out = std::move(d);
    return true;
}

namespace {

// Text is returned byte for byte, without quoting. A type with no plain text form shows only its
// four-character code in angle brackets.
std::string ValueText(const DescriptorEntry& e) {
    switch (e.type) {
        case typeInteger:
        case typeCount:
            return std::to_string(e.integer);
        case typeFloat:
        case typeUnitFloat:
            return FloatText(e.number);
        case typeBoolean:
            return e.integer ? "true" : "false";
        case typeText:
        case typeString:
            return e.bytes;
        default:
            return "<" + KeyText(e.type) + ">";
    }
}

const char* TypeName(DescType type) {
    switch (type) {
        case typeInteger:
            return "integer";
        case typeFloat:
            return "float";
        case typeBoolean:
            return "boolean";
        case typeUnitFloat:
            return "unit float";
        case typeCount:
            return "count";
        case typeText:
        case typeString:
            return "text";
        default:
            return "other";
    }
}

}  // namespace

std::string Descriptor::Format() const {
    std::string s;
    for (const DescriptorEntry& e : entries) s += KeyText(e.key) + "=" + ValueText(e) + "\n";
    return s;
}

std::string Descriptor::FormatTyped() const {
    std::string s;
    for (const DescriptorEntry& e : entries) {
        // Holds only the four-character key and the type name, which have short fixed limits. The
        // value can be of any length and is appended to the string outside this buffer.
        char line[64];
        std::snprintf(line, sizeof line, "%s  %-8s ", KeyText(e.key).c_str(), TypeName(e.type));
        s += line + ValueText(e) + "\n";
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Reader and writer callbacks.

struct ReaderState {
    Descriptor d;
    // Index of the entry the next GetKey returns.
    size_t next = 0;
    // Index of the entry the value getters read, or -1 before the first GetKey. It stays on the
    // last entry when GetKey reports the end.
    int current = -1;
    // The caller's own array, not a copy. GetKey writes zeros into it and CloseRead scans it, so
    // it must stay valid until the token is closed.
    DescriptorKeyID* keys = nullptr;
    int keyCount = 0;
    // The error CloseRead will report. Negative codes count as failures and positive ones as
    // coercions.
    OSErr sticky = noErr;
    // Returns its argument and not the sticky value, so a getter reports its own result. After a
    // coercion, a failure and a second, different failure, sticky holds the first failure.
    OSErr Note(OSErr err) {
        // The most severe error wins: any failure over a coercion, the first failure over later
        // ones.
        if (err < 0 && sticky >= 0) sticky = err;
        if (err > 0 && sticky == noErr) sticky = err;
        return err;
    }
};

// Entries gather here and are serialised only in CloseWrite.
struct WriterState {
    Descriptor d;
};

namespace {

// A plug-in's key array is read only up to this many entries, terminated or not.
constexpr int kMaxKeys = 4096;

// Looks the pointer up in the session's set without dereferencing it, so an unregistered token
// gives null. The same token also gives null when no session or a different one is active.
ReaderState* Reader(PIReadDescriptor t) {
    Session* s = ActiveSession();
    ReaderState* r = reinterpret_cast<ReaderState*>(t);
    return (s != nullptr && s->readers.count(r)) ? r : nullptr;
}

WriterState* Writer(PIWriteDescriptor t) {
    Session* s = ActiveSession();
    WriterState* w = reinterpret_cast<WriterState*>(t);
    return (s != nullptr && s->writers.count(w)) ? w : nullptr;
}

// Null for a bad token or before the first GetKey. Reading does not advance, so the same entry can
// be read more than once.
const DescriptorEntry* Current(ReaderState* r) {
    if (r == nullptr || r->current < 0) return nullptr;
    return &r->d.entries[size_t(r->current)];
}

// Null means no active resources, a size beyond int32, or a failed allocation; callers report all
// three as memFullErr. Empty bytes still ask for a handle of size 0 and skip the copy.
Handle HandleWith(const std::string& bytes) {
    Host::Resources* res = ActiveResources();
    if (res == nullptr || bytes.size() > size_t(std::numeric_limits<int32>::max())) return nullptr;
    Handle h = res->NewHandle(int32(bytes.size()));
    if (h != nullptr && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// Accepts only handles that the active resources own, and copies their contents, so later changes
// to the handle do not affect the result.
bool HandleBytes(Handle h, std::string* out) {
    Host::Resources* res = ActiveResources();
    if (res == nullptr || !res->Owns(h)) return false;
    HandleBlock* b = res->handles.at(h).get();
    out->assign(b->data, size_t(b->size));
    return true;
}

// The handle's bytes are copied and parsed here, so the handle is not consulted again by this
// token. Unparsable bytes give null, and the unique_ptr then frees the state. On success the
// session's set holds the raw pointer until CloseRead or FreeDescriptorTokens deletes it.
PIReadDescriptor OpenRead(PIDescriptorHandle h, DescriptorKeyIDArray keys) {
    Session* s = ActiveSession();
    std::string bytes;
    if (s == nullptr || h == nullptr || !HandleBytes(h, &bytes)) return nullptr;
    auto r = std::make_unique<ReaderState>();
    if (!Descriptor::Parse(bytes.data(), bytes.size(), &r->d)) return nullptr;
    r->keys = keys;
    // Counted now: getKey blanks the entries it returns, which would end a later scan early.
    if (keys != nullptr)
        while (r->keyCount < kMaxKeys && keys[r->keyCount] != 0) ++r->keyCount;
    ReaderState* raw = r.release();
    s->readers.insert(raw);
    return reinterpret_cast<PIReadDescriptor>(raw);
}

// Ends the token whatever error it returns. A key still non-zero in the caller's array was not met
// by GetKey, either because the descriptor lacks it or because the caller stopped early.
OSErr CloseRead(PIReadDescriptor t) {
    ReaderState* r = Reader(t);
    if (r == nullptr) return paramErr;
    OSErr err = r->sticky;
    bool missing = false;
    for (int i = 0; i < r->keyCount; ++i)
        if (r->keys[i] != 0) missing = true;
    // A missing key outranks a coercion but does not hide a recorded failure.
    if (err >= 0 && missing) err = errMissingParameter;
    ActiveSession()->readers.erase(r);
    delete r;
    return err;
}

// Moves to the next entry and makes it current. The output pointers are optional, and at the end
// it returns false without writing to them.
Boolean GetKey(PIReadDescriptor t, DescriptorKeyID* key, DescType* type, int32* flags) {
    ReaderState* r = Reader(t);
    if (r == nullptr || r->next >= r->d.entries.size()) return false;
    r->current = int(r->next++);
    const DescriptorEntry& e = r->d.entries[size_t(r->current)];
    if (key) *key = e.key;
    if (type) *type = e.type;
    if (flags) *flags = 0;
    // Zeroing marks a key as found. Only the first match is cleared, so a key listed twice needs
    // two entries, or CloseRead reports it as missing.
    if (r->keys != nullptr)
        for (int i = 0; i < r->keyCount; ++i)
            if (r->keys[i] == e.key) {
                r->keys[i] = 0;
                break;
            }
    return true;
}

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN becomes 0, and the limits
// are applied before lround, whose result is unspecified when the value does not fit a long.
int32 ToInt32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32>::min();
    return int32(std::lround(v));
}

bool OneOf(DescType type, std::initializer_list<DescType> types) {
    for (DescType t : types)
        if (t == type) return true;
    return false;
}

// The value of the key just returned: as it is for a type in `exact`, converted and reported
// as coerced for a type in `coercible`, refused otherwise.
template <typename T, typename Convert>
OSErr GetValue(PIReadDescriptor t, T* v, std::initializer_list<DescType> exact,
               std::initializer_list<DescType> coercible, Convert convert) {
    ReaderState* r = Reader(t);
    const DescriptorEntry* e = Current(r);
    // A bad token has no state to record the error in, so the code is only returned. A null target
    // or a call before GetKey is also recorded for CloseRead.
    if (e == nullptr || v == nullptr) return r ? r->Note(paramErr) : paramErr;
    if (OneOf(e->type, exact)) {
        *v = convert(*e);
        return noErr;
    }
    if (OneOf(e->type, coercible)) {
        *v = convert(*e);
        return r->Note(coercedParamErr);
    }
    return r->Note(paramErr);
}

double Number(const DescriptorEntry& e) {
    return e.type == typeInteger ? double(e.integer) : e.number;
}

// A float counts as coerced even when it is whole: 3.0 yields 3 together with coercedParamErr.
OSErr GetInteger(PIReadDescriptor t, int32* v) {
    return GetValue(t, v, {typeInteger}, {typeFloat, typeUnitFloat}, [](const DescriptorEntry& e) {
        return e.type == typeInteger ? int32(e.integer) : ToInt32(e.number);
    });
}

// A unit float is an exact match here and its unit is dropped without a report; an integer is
// reported as coerced.
OSErr GetFloat(PIReadDescriptor t, double* v) {
    return GetValue(t, v, {typeFloat, typeUnitFloat}, {typeInteger}, Number);
}

OSErr GetUnitFloat(PIReadDescriptor t, DescUnitID* unit, double* v) {
    OSErr err = GetValue(t, v, {typeUnitFloat}, {typeFloat, typeInteger}, Number);
    // A non-negative result proves that the token and its current entry exist, so Current cannot
    // be null here.
    if (err >= 0 && unit != nullptr) *unit = Current(Reader(t))->unit;
    return err;
}

OSErr GetBoolean(PIReadDescriptor t, Boolean* v) {
    return GetValue(t, v, {typeBoolean}, {typeInteger},
                    [](const DescriptorEntry& e) { return Boolean(e.integer != 0); });
}

// The type must match exactly, with no coercion. Each successful call makes a new handle with a
// copy of the bytes.
OSErr GetBytesAsHandle(PIReadDescriptor t, DescType type, Handle* h) {
    ReaderState* r = Reader(t);
    const DescriptorEntry* e = Current(r);
    if (e == nullptr || h == nullptr) return r ? r->Note(paramErr) : paramErr;
    if (e->type != type) return r->Note(paramErr);
    *h = HandleWith(e->bytes);
    return *h ? noErr : r->Note(memFullErr);
}

OSErr GetText(PIReadDescriptor t, Handle* h) { return GetBytesAsHandle(t, typeText, h); }
OSErr GetAlias(PIReadDescriptor t, Handle* h) { return GetBytesAsHandle(t, typeAlias, h); }

// Enumerated values and counts are stored in the integer field, while classes are stored in
// typeCode; fromTypeCode picks between them.
OSErr GetCode(PIReadDescriptor t, std::initializer_list<DescType> types, bool fromTypeCode,
              uint32* v) {
    ReaderState* r = Reader(t);
    const DescriptorEntry* e = Current(r);
    if (e == nullptr || v == nullptr) return r ? r->Note(paramErr) : paramErr;
    if (!OneOf(e->type, types)) return r->Note(paramErr);
    *v = fromTypeCode ? e->typeCode : uint32(e->integer);
    return noErr;
}

OSErr GetEnumerated(PIReadDescriptor t, DescEnum* v) {
    return GetCode(t, {typeEnumerated}, false, v);
}
OSErr GetClass(PIReadDescriptor t, DescType* v) {
    return GetCode(t, {typeClass, typeType}, true, v);
}
OSErr GetCount(PIReadDescriptor t, uint32* v) { return GetCode(t, {typeCount}, false, v); }

OSErr GetSimpleReference(PIReadDescriptor t, PIDescriptorSimpleReference* ref) {
    ReaderState* r = Reader(t);
    const DescriptorEntry* e = Current(r);
    if (e == nullptr || ref == nullptr) return r ? r->Note(paramErr) : paramErr;
    // The bytes are copied straight over the struct, so their count must equal its size exactly.
    if (e->type != typeObjectSpecifier || e->bytes.size() != sizeof *ref) return r->Note(paramErr);
    std::memcpy(ref, e->bytes.data(), sizeof *ref);
    return noErr;
}

// The payload is handed over as a new handle without being parsed; a nested descriptor is checked
// only when that handle is opened with OpenRead. The class is optional and is written before the
// allocation, so it is set even if memFullErr follows.
OSErr GetObject(PIReadDescriptor t, DescType* cls, PIDescriptorHandle* h) {
    ReaderState* r = Reader(t);
    const DescriptorEntry* e = Current(r);
    if (e == nullptr || h == nullptr) return r ? r->Note(paramErr) : paramErr;
    if (e->type != typeObject) return r->Note(paramErr);
    if (cls) *cls = e->typeCode;
    *h = HandleWith(e->bytes);
    return *h ? noErr : r->Note(memFullErr);
}

OSErr GetString(PIReadDescriptor t, Str255* s) {
    ReaderState* r = Reader(t);
    const DescriptorEntry* e = Current(r);
    if (e == nullptr || s == nullptr) return r ? r->Note(paramErr) : paramErr;
    if (e->type != typeString && e->type != typeText) return r->Note(paramErr);
    // A Str255 keeps its length in the first byte, which limits the text to 255 bytes. A 300-byte
    // text is cut to 255 and reported as coerced.
    size_t n = std::min<size_t>(e->bytes.size(), 255);
    (*s)[0] = uint8(n);
    std::memcpy(*s + 1, e->bytes.data(), n);
    return n < e->bytes.size() ? r->Note(coercedParamErr) : noErr;
}

// Limits apply after conversion to an integer: with limits 0 and 255, a stored 300.4 becomes 300
// and then 255. An in-range value keeps the result of GetInteger, which may already be a coercion.
OSErr GetPinnedInteger(PIReadDescriptor t, int32 lo, int32 hi, int32* v) {
    OSErr err = GetInteger(t, v);
    if (err < 0) return err;
    if (*v < lo || *v > hi) {
        *v = *v < lo ? lo : hi;
        err = Reader(t)->Note(coercedParamErr);
    }
    return err;
}

// Takes the getter's result as err, so *v is read only after a successful read. A null bound
// leaves that side open.
OSErr Pin(PIReadDescriptor t, OSErr err, const double* lo, const double* hi, double* v) {
    if (err < 0) return err;
    if (lo != nullptr && *v < *lo) {
        *v = *lo;
        err = Reader(t)->Note(coercedParamErr);
    } else if (hi != nullptr && *v > *hi) {
        *v = *hi;
        err = Reader(t)->Note(coercedParamErr);
    }
    return err;
}

OSErr GetPinnedFloat(PIReadDescriptor t, const double* lo, const double* hi, double* v) {
    return Pin(t, GetFloat(t, v), lo, hi, v);
}

// The limits are compared with the number as stored, with no conversion between units.
OSErr GetPinnedUnitFloat(PIReadDescriptor t, const double* lo, const double* hi, DescUnitID* unit,
                         double* v) {
    return Pin(t, GetUnitFloat(t, unit, v), lo, hi, v);
}

PIWriteDescriptor OpenWrite() {
    Session* s = ActiveSession();
    if (s == nullptr) return nullptr;
    WriterState* w = new WriterState;
    s->writers.insert(w);
    return reinterpret_cast<PIWriteDescriptor>(w);
}

// A valid token is used up even when the call fails, so it cannot be closed again. *h is cleared
// first, so a failure leaves it null.
OSErr CloseWrite(PIWriteDescriptor t, PIDescriptorHandle* h) {
    WriterState* w = Writer(t);
    if (h) *h = nullptr;
    if (w == nullptr) return paramErr;
    Handle made = HandleWith(w->d.Serialize());
    ActiveSession()->writers.erase(w);
    delete w;
    if (h == nullptr) {
        // With nowhere to return the handle, it is disposed of here instead of staying allocated
        // with no one holding it.
        if (made) ActiveResources()->Dispose(made);
        return paramErr;
    }
    *h = made;
    return made ? noErr : memFullErr;
}

// Goes through Descriptor::Put, so writing a key a second time replaces the earlier value, even if
// the type differs.
OSErr PutEntry(PIWriteDescriptor t, const DescriptorEntry& e) {
    WriterState* w = Writer(t);
    if (w == nullptr) return paramErr;
    w->d.Put(e);
    return noErr;
}

OSErr PutInteger(PIWriteDescriptor t, DescriptorKeyID key, int32 v) {
    WriterState* w = Writer(t);
    if (w == nullptr) return paramErr;
    w->d.PutInteger(key, v);
    return noErr;
}

OSErr PutFloat(PIWriteDescriptor t, DescriptorKeyID key, const double* v) {
    WriterState* w = Writer(t);
    if (w == nullptr || v == nullptr) return paramErr;
    w->d.PutFloat(key, *v);
    return noErr;
}

OSErr PutUnitFloat(PIWriteDescriptor t, DescriptorKeyID key, DescUnitID unit, const double* v) {
    if (v == nullptr) return paramErr;
    DescriptorEntry e = Entry(key, typeUnitFloat);
    e.unit = unit;
    e.number = *v;
    return PutEntry(t, e);
}

OSErr PutBoolean(PIWriteDescriptor t, DescriptorKeyID key, Boolean v) {
    WriterState* w = Writer(t);
    if (w == nullptr) return paramErr;
    w->d.PutBoolean(key, v != 0);
    return noErr;
}

// Copies the handle's contents into the entry, so the caller keeps its handle. A handle the active
// resources do not own gives paramErr and records nothing.
OSErr PutHandleBytes(PIWriteDescriptor t, DescriptorKeyID key, DescType type, DescType code,
                     Handle h) {
    DescriptorEntry e = Entry(key, type);
    e.typeCode = code;
    if (!HandleBytes(h, &e.bytes)) return paramErr;
    return PutEntry(t, e);
}

OSErr PutText(PIWriteDescriptor t, DescriptorKeyID key, Handle h) {
    return PutHandleBytes(t, key, typeText, 0, h);
}
OSErr PutAlias(PIWriteDescriptor t, DescriptorKeyID key, Handle h) {
    return PutHandleBytes(t, key, typeAlias, 0, h);
}

// The enumeration's type goes into typeCode and the value into integer, which is the field
// GetEnumerated reads back.
OSErr PutEnumerated(PIWriteDescriptor t, DescriptorKeyID key, DescType type, DescEnum v) {
    DescriptorEntry e = Entry(key, typeEnumerated);
    e.typeCode = type;
    e.integer = v;
    return PutEntry(t, e);
}

OSErr PutClass(PIWriteDescriptor t, DescriptorKeyID key, DescType cls) {
    DescriptorEntry e = Entry(key, typeClass);
    e.typeCode = cls;
    return PutEntry(t, e);
}

// Stores the struct's raw bytes, which gives the exact size GetSimpleReference demands.
OSErr PutSimpleReference(PIWriteDescriptor t, DescriptorKeyID key,
                         const PIDescriptorSimpleReference* ref) {
    if (ref == nullptr) return paramErr;
    DescriptorEntry e = Entry(key, typeObjectSpecifier);
    e.bytes.assign(reinterpret_cast<const char*>(ref), sizeof *ref);
    return PutEntry(t, e);
}

OSErr PutObject(PIWriteDescriptor t, DescriptorKeyID key, DescType cls, PIDescriptorHandle h) {
    return PutHandleBytes(t, key, typeObject, cls, h);
}

OSErr PutCount(PIWriteDescriptor t, DescriptorKeyID key, uint32 count) {
    DescriptorEntry e = Entry(key, typeCount);
    e.integer = count;
    return PutEntry(t, e);
}

// The first byte is the length and the text follows it, so zero bytes within the text are kept and
// no terminator is needed.
OSErr PutString(PIWriteDescriptor t, DescriptorKeyID key, ConstStr255Param s) {
    if (s == nullptr) return paramErr;
    DescriptorEntry e = Entry(key, typeString);
    e.bytes.assign(reinterpret_cast<const char*>(s + 1), s[0]);
    return PutEntry(t, e);
}

// Stored exactly as PutClass does, so a reader cannot tell the two apart.
OSErr PutScopedClass(PIWriteDescriptor t, DescriptorKeyID key, DescType cls) {
    return PutClass(t, key, cls);
}

// Takes a pointer to the handle where PutObject takes the handle itself; the stored entry is the
// same.
OSErr PutScopedObject(PIWriteDescriptor t, DescriptorKeyID key, DescType cls,
                      PIDescriptorHandle* h) {
    if (h == nullptr) return paramErr;
    return PutObject(t, key, cls, *h);
}

}  // namespace

// The initialisers are positional, so their order must follow the fields of ReadDescriptorProcs.
// The table is static: each call returns the same pointer, and it stays valid after the call.
ReadDescriptorProcs* ReadCallbacks() {
    static ReadDescriptorProcs procs = {kCurrentReadDescriptorProcsVersion,
                                        kCurrentReadDescriptorProcsCount,
                                        OpenRead,
                                        CloseRead,
                                        GetKey,
                                        GetInteger,
                                        GetFloat,
                                        GetUnitFloat,
                                        GetBoolean,
                                        GetText,
                                        GetAlias,
                                        GetEnumerated,
                                        GetClass,
                                        GetSimpleReference,
                                        GetObject,
                                        GetCount,
                                        GetString,
                                        GetPinnedInteger,
                                        GetPinnedFloat,
                                        GetPinnedUnitFloat};
    return &procs;
}

// The same positional rule holds here: the entries must follow the field order of
// WriteDescriptorProcs.
WriteDescriptorProcs* WriteCallbacks() {
    static WriteDescriptorProcs procs = {kCurrentWriteDescriptorProcsVersion,
                                         kCurrentWriteDescriptorProcsCount,
                                         OpenWrite,
                                         CloseWrite,
                                         PutInteger,
                                         PutFloat,
                                         PutUnitFloat,
                                         PutBoolean,
                                         PutText,
                                         PutAlias,
                                         PutEnumerated,
                                         PutClass,
                                         PutSimpleReference,
                                         PutObject,
                                         PutCount,
                                         PutString,
                                         PutScopedClass,
                                         PutScopedObject};
    return &procs;
}

// Deletes tokens that were opened but not closed. It works on the session passed in, which need
// not be the active one. Clearing the sets afterwards makes Reader and Writer refuse the old
// tokens and keeps a second call from deleting them again.
void FreeDescriptorTokens(Session& s) {
    for (ReaderState* r : s.readers) delete r;
    for (WriterState* w : s.writers) delete w;
    s.readers.clear();
    s.writers.clear();
}

}  // namespace host
