// Reading and writing one section of the XML configuration files.
#include "persist/xmlSection.h"

#include "Config/StrutturaDati.h"
#include "Config/keys/keyIds.h"
#include "audio/audioKeyHooks.h"
#include "audio/audioProcessorKeyHooks.h"
#include "audio/rdsKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "Config/xmlLayout.h"
#include "alarms/logicaTxConfig.h"
#include "alarms/alarmObjects.h"
#include "audio/fmRxMonitor.h"
#include "audio/mpxOverIp.h"
#include "base/logs.h"
#include "base/utils.h"
#include "platform/paths.h"
#include "power/ampFamily.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <iterator>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The readable elements of a section instance by name (the first in
// writing order wins), built at first use: element names of numbered keys
// are formatted, and a section is looked up once per key element read.
using NameMap = std::unordered_map<std::string, const XmlKey*>;

struct State {
    std::vector<NameMap> names[XS_COUNT]; // per instance
};

State& st()
{
    static State s;
    return s;
}

// The stored sets of the audio-processor block: crate id n is set n of its
// kind, set 0 being the working set that the accessors reach. A row of the
// working set reaches set n at the set's stride.
struct StoredSets {
    size_t offset; // of set 0 in the image
    size_t stride;
    size_t nameWords; // the set's four name words, from the set's start
    size_t nameBytes; // their copy most significant byte first
    void (*setName)(uint32_t i, uint32_t w); // word i of the names of the stored sets 1 and up
};

bool storedSetsOf(uint8_t section, StoredSets* out)
{
    switch (section) {
    case XS_AP_COMMON:
        *out = {offsetof(SystemImage, ap.common), sizeof(ApCommonSet), offsetof(ApCommonSet, name),
                offsetof(ApCommonSet, nameBytes), setApCommonName};
        return true;
    case XS_AP_EQUALIZER:
        *out = {offsetof(SystemImage, ap.eq), sizeof(ApEqSet), offsetof(ApEqSet, name), offsetof(ApEqSet, nameBytes),
                setApEqName};
        return true;
    case XS_AP_COMPRESSOR:
        *out = {offsetof(SystemImage, ap.cmp), sizeof(ApCmpSet), offsetof(ApCmpSet, name),
                offsetof(ApCmpSet, nameBytes), setApCmpName};
        return true;
    default: return false;
    }
}

constexpr size_t kApNameWords = 4;

// Items of the working common set that a file restores in place and
// publishes: through their setters the load items would load stored sets
// that the file has not given yet. The common load and modified items are
// one value, written with every instance.
bool storedInPlace(uint16_t key)
{
    return key == KEY_ApEqLoad || key == KEY_ApCmpLoad || key == KEY_ApCommonLoad || key == KEY_ApCommonModified;
}

bool sameInEveryInstance(uint16_t key)
{
    return key == KEY_ApCommonLoad || key == KEY_ApCommonModified;
}

// One element of a key in a file: the row and the accessor's index, or,
// for an element of a stored audio-processor set, its bytes in the image.
struct Target {
    const CfgKeyDesc* d;
    uint32_t index;
    uint8_t* raw; // nullptr: through the accessors
    bool publish = false; // a store in place that is published
};

// Byte offset of an element from the row's first element; -1 for no element.
long elementOffset(const CfgKeyDesc* d, uint32_t index)
{
    uint32_t inner = d->at.inner ? d->at.inner : 1;
    uint32_t outer, in;
    if (inner > 1) {
        if (index >= static_cast<uint32_t>(d->at.count) * inner)
            return -1;
        outer = index / inner;
        in = index % inner;
    } else {
        uint32_t i = index & 255u;
        if (i < d->indexBase || i - d->indexBase >= d->at.count)
            return -1;
        outer = i - d->indexBase;
        in = 0;
    }
    return static_cast<long>(outer) * d->at.stride + static_cast<long>(in) * d->at.innerStride;
}

Target targetOf(const XmlKey& k, uint32_t id)
{
    const CfgKeyDesc* d = cfgKeyDesc(static_cast<CfgKeyId>(k.key));
    const XmlSectionDesc& s = xmlSection(k.section);
    Target t{d, k.index, nullptr};
    if (!s.ids)
        return t;
    StoredSets sets;
    if (storedSetsOf(k.section, &sets) && d->at.base == BASE_IMAGE && d->at.offset >= sets.offset &&
        d->at.offset < sets.offset + sets.stride) {
        if (id == 0 || sameInEveryInstance(k.key)) {
            if (!storedInPlace(k.key))
                return t;
            t.raw = reinterpret_cast<uint8_t*>(getSystemImage()) + d->at.offset;
            t.publish = true;
            return t;
        }
        long off = elementOffset(d, k.index);
        if (off < 0 || id >= s.ids)
            return {d, CFG_NO_INDEX, nullptr};
        t.raw = reinterpret_cast<uint8_t*>(getSystemImage()) + d->at.offset + id * sets.stride +
                static_cast<size_t>(off);
        return t;
    }
    // A family over the crate's instances: the instance is the (outer) index.
    if (d->at.inner > 1)
        t.index = cfgPairIndex(d, id, k.index);
    else if (d->at.count > 1)
        t.index = id + d->indexBase;
    return t;
}

uint32_t getNumber(const Target& t)
{
    if (!t.raw)
        return cfgGetElement(t.d, t.index);
    uint8_t b = 0;
    uint16_t h = 0;
    uint32_t w = 0;
    switch (t.d->at.shape) {
    case VT_U8: memcpy(&b, t.raw, 1); return b;
    case VT_U16: memcpy(&h, t.raw, 2); return h;
    case VT_S16: memcpy(&h, t.raw, 2); return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h)));
    case VT_U32_LOW8: memcpy(&w, t.raw, 4); return w & 255u;
    default: memcpy(&w, t.raw, 4); return w;
    }
}

void setNumber(const Target& t, uint32_t v)
{
    if (!t.raw) {
        cfgSetElement(t.d, t.index, v);
        return;
    }
    uint8_t b = static_cast<uint8_t>(v);
    uint16_t h = static_cast<uint16_t>(v);
    switch (t.d->at.shape) {
    case VT_U8: memcpy(t.raw, &b, 1); break;
    case VT_U16:
    case VT_S16: memcpy(t.raw, &h, 2); break;
    case VT_U8_IN_U32: v &= 255u; memcpy(t.raw, &v, 4); break;
    case VT_U16_IN_U32: v &= 0xffffu; memcpy(t.raw, &v, 4); break;
    default: memcpy(t.raw, &v, 4); break;
    }
    if (t.publish)
        cfgPublish(t.d, t.index);
}

// The name of audio-processor set `id` of a section: its words, and their
// copy most significant byte first.
uint8_t* apSetBase(uint8_t section, uint32_t id, StoredSets* sets)
{
    if (!storedSetsOf(section, sets) || id >= xmlSection(section).ids)
        return nullptr;
    return reinterpret_cast<uint8_t*>(getSystemImage()) + sets->offset + id * sets->stride;
}

std::string apSetName(uint8_t section, uint32_t id)
{
    StoredSets sets;
    uint8_t* set = apSetBase(section, id, &sets);
    if (!set)
        return "";
    char text[4 * kApNameWords];
    for (size_t k = 0; k < kApNameWords; k++) {
        uint32_t w;
        memcpy(&w, set + sets.nameWords + 4 * k, 4);
        for (size_t b = 0; b < 4; b++)
            text[4 * k + b] = static_cast<char>(w >> (24 - 8 * b));
    }
    return latin1ToUtf8(text, strnlen(text, sizeof text));
}

// The stored sets take their name through the name setters (which publish
// the words); the working set, which has no name item, in place.
void setApSetName(uint8_t section, uint32_t id, const char* text)
{
    StoredSets sets;
    uint8_t* set = apSetBase(section, id, &sets);
    if (!set)
        return;
    uint8_t bytes[4 * kApNameWords] = {};
    memcpy(bytes, text, strnlen(text, sizeof bytes));
    for (uint32_t k = 0; k < kApNameWords; k++) {
        uint32_t w = static_cast<uint32_t>(bytes[4 * k]) << 24 | static_cast<uint32_t>(bytes[4 * k + 1]) << 16 |
                     static_cast<uint32_t>(bytes[4 * k + 2]) << 8 | bytes[4 * k + 3];
        if (id > 0) {
            sets.setName(static_cast<uint32_t>(kApNameWords) * (id - 1) + k, w);
        } else {
            memcpy(set + sets.nameWords + 4 * k, &w, 4);
            memcpy(set + sets.nameBytes + 4 * k, &bytes[4 * k], 4);
        }
    }
}

// The bytes of a text or byte-string element (nullptr for other shapes).
uint8_t* bytesOf(const Target& t)
{
    if (t.raw)
        return t.raw;
    if (t.d->at.shape == VT_TEXT)
        return reinterpret_cast<uint8_t*>(cfgText(t.d, t.index));
    return nullptr;
}

// Keys of a section that are applied only in some operating states: the
// last valid drive values of configuration.xml's output section belong to an
// N+1 reserve, each to the amplifier family whose loop restores it.
bool applies(const XmlKey& k)
{
    if (k.section != XS_OUTPUT || (k.key != KEY_LastValidVdac && k.key != KEY_LastValidHpsVout))
        return true;
    return getNplus1Mode() == 1 && ampFamily().lastValidDriveKey == k.key;
}

bool enumHasEmptyText(uint8_t e)
{
    const char* t = xmlEnumText(e, xmlEnumValue(e, ""));
    return t && !*t;
}

int64_t parseSigned(const char* text)
{
    char* end = nullptr;
    long long v = strtoll(text ? text : "", &end, 10);
    return end == text ? 0 : v;
}

uint64_t parseUnsigned(const char* text)
{
    char* end = nullptr;
    unsigned long long v = strtoull(text ? text : "", &end, 10);
    return end == text ? 0 : v;
}

// A whole decimal number in `text` (blanks around it allowed) within
// [lo, hi]; false for anything else.
bool strictNumber(const char* text, int64_t lo, int64_t hi, int64_t* out)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (*p < '0' || *p > '9')
        return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (*p - '0');
        if (v > (int64_t{1} << 40))
            return false;
    }
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    if (*p)
        return false;
    v = negative ? -v : v;
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The line of a value a file gives that is not taken. The text comes from a
// file a peer may have written: shown without its control characters, so it
// cannot break or forge a line.
void logRefusedValue(const char* section, const char* name, const char* text)
{
    char shown[33];
    logErr("XML %s: element %s \"%s\" refused, the value held is kept\n", section, name,
           peerTextForLog(text, strlen(text), shown, sizeof shown));
}

// The value of an element of `section` that no key row describes (the FM
// receiver's, MPX-over-IP and RDS sequence objects): a whole decimal number
// within [lo, hi], as for a key row. Anything else is refused with its line
// and no part of it is taken, so the save after the load cannot write a part
// of the text, or a number cut to the object's width, over the file. No
// text: false, with no line (an element with no text calls nothing).
bool objectNumber(uint8_t section, const char* name, const char* text, int64_t lo, int64_t hi, int64_t* out)
{
    if (!text)
        return false;
    if (strictNumber(text, lo, hi, out))
        return true;
    logRefusedValue(xmlSection(section).element, name, text);
    return false;
}

// The value a numeric element's text stands for, as the setter takes it;
// false when the text is not of the key's form (a number out of its type's
// range, an unknown enumeration text, an address that is none).
bool numericValue(const XmlKey& k, const char* text, uint32_t* v)
{
    int64_t n = 0;
    switch (k.form) {
    case XF_U8: return strictNumber(text, 0, UINT8_MAX, &n) && (*v = static_cast<uint32_t>(n), true);
    case XF_U16: return strictNumber(text, 0, UINT16_MAX, &n) && (*v = static_cast<uint32_t>(n), true);
    case XF_U32: return strictNumber(text, 0, UINT32_MAX, &n) && (*v = static_cast<uint32_t>(n), true);
    case XF_S8:
        return strictNumber(text, INT8_MIN, INT8_MAX, &n) && (*v = static_cast<uint32_t>(static_cast<int32_t>(n)), true);
    case XF_S16:
        return strictNumber(text, INT16_MIN, INT16_MAX, &n) &&
               (*v = static_cast<uint32_t>(static_cast<int32_t>(n)), true);
    case XF_S32:
        return strictNumber(text, INT32_MIN, INT32_MAX, &n) &&
               (*v = static_cast<uint32_t>(static_cast<int32_t>(n)), true);
    case XF_IPV4: {
        struct in_addr a;
        if (inet_pton(AF_INET, text, &a) != 1)
            return false;
        *v = a.s_addr;
        return true;
    }
    case XF_ENUM: {
        *v = xmlEnumValue(k.enumTable, text);
        const char* known = xmlEnumText(k.enumTable, *v);
        return known && strcmp(known, text) == 0;
    }
    default: return false;
    }
}

// Whether an element's text may be applied: of the key's text form and
// accepted by the row's validator. A value equal to the one held changes
// nothing and passes (a default outside the validator's range stays
// readable).
bool acceptable(const XmlKey& k, const Target& t, const char* text)
{
    switch (k.form) {
    case XF_U8:
    case XF_U16:
    case XF_U32:
    case XF_S8:
    case XF_S16:
    case XF_S32:
    case XF_IPV4:
    case XF_ENUM: {
        uint32_t v;
        if (!numericValue(k, text, &v))
            return false;
        return cfgIsValidRow(t.d, v) || v == getNumber(t);
    }
    case XF_DOTTED4: {
        unsigned b[4];
        char end;
        return sscanf(text, "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &end) == 4 && b[0] < 256 && b[1] < 256 &&
               b[2] < 256 && b[3] < 256;
    }
    default: return true; // texts: cut to their field as they are stored
    }
}

void applyValue(const XmlKey& k, const Target& t, uint32_t id, const char* text)
{
    const CfgKeyDesc* d = t.d;
    switch (k.form) {
    case XF_U8: setNumber(t, xmlTextToU8(text)); break;
    case XF_U16: setNumber(t, xmlTextToU16(text)); break;
    case XF_U32: setNumber(t, xmlTextToU32(text)); break;
    case XF_S8: setNumber(t, static_cast<uint32_t>(static_cast<int32_t>(xmlTextToS8(text)))); break;
    case XF_S16: setNumber(t, static_cast<uint32_t>(static_cast<int32_t>(xmlTextToS16(text)))); break;
    case XF_S32: setNumber(t, static_cast<uint32_t>(xmlTextToS32(text))); break;
    case XF_IPV4: setNumber(t, xmlTextToIpAddr(text)); break;
    case XF_ENUM: setNumber(t, xmlEnumValue(k.enumTable, text)); break;
    case XF_DOTTED4: {
        uint8_t b[4] = {};
        if (sscanf(text, "%hhu.%hhu.%hhu.%hhu", &b[0], &b[1], &b[2], &b[3]) != 4)
            memset(b, 0, sizeof b);
        if (d->at.shape == VT_BYTES && !t.raw) {
            cfgSetBytes(d, t.index, b, sizeof b);
        } else if (uint8_t* p = bytesOf(t)) {
            memcpy(p, b, sizeof b);
        } else {
            uint32_t w;
            memcpy(&w, b, sizeof w);
            setNumber(t, w);
        }
        break;
    }
    case XF_TEXT: {
        // The field is cleared, then takes at most its size less one byte.
        if (d->at.shape == VT_BYTES && !t.raw) {
            std::vector<uint8_t> b(d->at.size, 0);
            memcpy(b.data(), text, strnlen(text, d->at.size));
            cfgSetBytes(d, t.index, b.data(), b.size());
        } else if (uint8_t* p = bytesOf(t)) {
            memset(p, 0, d->at.size);
            if (d->at.size)
                memcpy(p, text, strnlen(text, d->at.size - 1u));
        }
        break;
    }
    case XF_TEXT8: {
        cfgSetPackedText(d, xmlSection(k.section).ids ? id : 0, text, 8);
        break;
    }
    case XF_NAME16: setApSetName(k.section, id, text); break;
    default: break;
    }
}

// The text of an element as the file gives it (UTF-8 for libxml2).
std::string valueText(const XmlKey& k, const Target& t, uint32_t id)
{
    const CfgKeyDesc* d = t.d;
    char b[64];
    uint32_t v = 0;
    if (k.form <= XF_DOTTED4 || k.form == XF_ENUM) {
        if (k.form == XF_DOTTED4 && (d->at.shape == VT_BYTES || t.raw)) {
            uint8_t bytes[4] = {};
            if (t.raw)
                memcpy(bytes, t.raw, 4);
            else if (d->at.size >= 4) {
                std::vector<uint8_t> all(d->at.size);
                cfgGetBytes(d, t.index, all.data());
                memcpy(bytes, all.data(), 4);
            }
            memcpy(&v, bytes, 4);
        } else {
            v = getNumber(t);
        }
    }
    switch (k.form) {
    case XF_U8: snprintf(b, sizeof b, "%u", v & 0xffu); break;
    case XF_U16: snprintf(b, sizeof b, "%u", v & 0xffffu); break;
    case XF_U32: snprintf(b, sizeof b, "%" PRIu32, v); break;
    case XF_S8: snprintf(b, sizeof b, "%i", static_cast<int>(static_cast<int8_t>(v))); break;
    case XF_S16: snprintf(b, sizeof b, "%i", static_cast<int>(static_cast<int16_t>(v))); break;
    case XF_S32: snprintf(b, sizeof b, "%" PRId32, static_cast<int32_t>(v)); break;
    case XF_IPV4: ipAddrToXmlText(v, b); break;
    case XF_DOTTED4: {
        uint8_t bytes[4];
        memcpy(bytes, &v, 4);
        snprintf(b, sizeof b, "%hhu.%hhu.%hhu.%hhu", bytes[0], bytes[1], bytes[2], bytes[3]);
        break;
    }
    case XF_ENUM: {
        const char* e = xmlEnumText(k.enumTable, v);
        return e ? e : "";
    }
    case XF_TEXT: {
        const uint8_t* p = bytesOf(t);
        std::vector<uint8_t> all;
        if (!p && d->at.shape == VT_BYTES) {
            all.resize(d->at.size);
            cfgGetBytes(d, t.index, all.data());
            p = all.data();
        }
        if (!p)
            return "";
        const char* c = reinterpret_cast<const char*>(p);
        return latin1ToUtf8(c, strnlen(c, d->at.size));
    }
    case XF_TEXT8: {
        char text[9];
        uint32_t outer = xmlSection(k.section).ids ? id : 0;
        cfgGetPackedText(d, outer, text, 8);
        text[8] = 0;
        return latin1ToUtf8(text, strnlen(text, 8));
    }
    case XF_NAME16: return apSetName(k.section, id);
    default: return "";
    }
    return b;
}

NameMap& namesOf(uint8_t section, uint32_t id)
{
    std::vector<NameMap>& maps = st().names[section];
    if (maps.empty()) {
        uint32_t ids = xmlSection(section).ids ? xmlSection(section).ids : 1;
        maps.resize(ids);
        size_t n = 0;
        const XmlKey* keys = xmlSectionKeys(section, &n);
        for (uint32_t i = 0; i < ids; i++) {
            for (size_t j = 0; j < n; j++) {
                if (keys[j].flags & XML_WRITE_ONLY)
                    continue;
                Target t = targetOf(keys[j], i);
                const char* name = cfgElementName(t.d, t.raw || t.index == CFG_NO_INDEX ? keys[j].index : t.index);
                if (name)
                    maps[i].emplace(name, &keys[j]);
            }
        }
    }
    return maps[id < maps.size() ? id : 0];
}

// The FM receiver's settings at the end of the platform section of
// configuration.xml: its parameter objects, the configuration word of its
// alarm set and the thresholds of the SNR, RSSI and ASSI200 alarms.
struct FmRxThreshold {
    uint32_t alarm;
    uint32_t field; // 2 low threshold, 4 high threshold
};
constexpr FmRxThreshold kFmRxThresholds[] = {{FMRX_ALM_SNR, 2}, {FMRX_ALM_RSSI, 2}, {FMRX_ALM_ASSI200, 4}};

const char* thresholdKey(AlarmSet* set, const FmRxThreshold& t)
{
    intptr_t key = CA_ALARMSET_Event_GetP(set, t.alarm, t.field + 1);
    return key == ALARM_NOT_AVAILABLE || key == -1 ? nullptr : reinterpret_cast<const char*>(key);
}

bool sameKey(const char* name, const char* key)
{
    return key && strcmp(name, key) == 0;
}

// Applies one of the receiver's elements (with `apply`; without it only
// tells the name); false when the name is none of them.
bool readFmRxElement(const char* name, const char* text, bool apply = true)
{
    FmRxContext* c = fmRx_GetContext();
    if (!c || !c->built || !name)
        return false;
    int64_t v = 0;
    if (!apply) {
        for (const char* key : std::initializer_list<const char*>{c->frqNom.key, c->intermFrqOffset.key, c->preAmpMode.key,
                                AlarmSet_GetConfigKey(c->alarms), c->rssiPresThd.key, c->snrPresThd.key})
            if (sameKey(name, key))
                return true;
        for (const FmRxThreshold& t : kFmRxThresholds)
            if (sameKey(name, thresholdKey(c->alarms, t)))
                return true;
        return false;
    }
    auto whole = [&](int64_t lo, int64_t hi) { return objectNumber(XS_PLATFORM, name, text, lo, hi, &v); };
    if (sameKey(name, c->frqNom.key)) {
        if (whole(0, UINT32_MAX))
            c->frqNom.set(&c->frqNom, static_cast<uint32_t>(v));
        return true;
    }
    if (sameKey(name, c->intermFrqOffset.key)) {
        if (whole(INT8_MIN, INT8_MAX))
            c->intermFrqOffset.set(&c->intermFrqOffset, static_cast<int8_t>(v));
        return true;
    }
    if (sameKey(name, c->preAmpMode.key)) {
        // Written as "Enable" or "Disable": any other text is neither.
        if (text && (strcmp(text, "Enable") == 0 || strcmp(text, "Disable") == 0))
            c->preAmpMode.set(&c->preAmpMode, strcmp(text, "Enable") == 0 ? 1 : 0);
        else if (text)
            logRefusedValue(xmlSection(XS_PLATFORM).element, name, text);
        return true;
    }
    if (const char* key = AlarmSet_GetConfigKey(c->alarms); sameKey(name, key)) {
        if (whole(0, UINT32_MAX))
            AlarmSet_ApplyConfig(c->alarms, static_cast<uint32_t>(v), 0xFFFFFFFFu);
        return true;
    }
    for (const FmRxThreshold& t : kFmRxThresholds) {
        const char* key = thresholdKey(c->alarms, t);
        if (sameKey(name, key)) {
            if (whole(INT32_MIN, INT32_MAX))
                CA_ALARMSET_Event_SetP(c->alarms, t.alarm, t.field, static_cast<int32_t>(v));
            return true;
        }
    }
    for (ParamLong* p : {&c->rssiPresThd, &c->snrPresThd})
        if (sameKey(name, p->key)) {
            if (whole(INT32_MIN, INT32_MAX))
                p->set(p, static_cast<int32_t>(v));
            return true;
        }
    return false;
}

int16_t writeElement(xmlTextWriterPtr writer, const char* name, const std::string& text, int16_t result);

int16_t writeFmRxElements(xmlTextWriterPtr writer, int16_t result)
{
    FmRxContext* c = fmRx_GetContext();
    if (!c || !c->built)
        return result;
    result = writeElement(writer, c->frqNom.key, std::to_string(c->frqNom.get(&c->frqNom)), result);
    result = writeElement(writer, c->intermFrqOffset.key,
                          std::to_string(static_cast<int>(c->intermFrqOffset.get(&c->intermFrqOffset))), result);
    result = writeElement(writer, c->preAmpMode.key, c->preAmpMode.get(&c->preAmpMode) ? "Enable" : "Disable", result);
    if (const char* key = AlarmSet_GetConfigKey(c->alarms))
        result = writeElement(writer, key, std::to_string(AlarmSet_GetConfigWord(c->alarms)), result);
    for (const FmRxThreshold& t : kFmRxThresholds)
        if (const char* key = thresholdKey(c->alarms, t))
            result = writeElement(
                writer, key,
                std::to_string(static_cast<int32_t>(CA_ALARMSET_Event_GetP(c->alarms, t.alarm, t.field))), result);
    for (ParamLong* p : {&c->rssiPresThd, &c->snrPresThd})
        result = writeElement(writer, p->key, std::to_string(static_cast<int32_t>(p->get(p))), result);
    return result;
}

// The FM receiver's load parameter, an element of the factory section.
bool readFmRxLoad(const char* name, const char* text, bool apply = true)
{
    FmRxContext* c = fmRx_GetContext();
    if (!c || !c->built || !name || !sameKey(name, c->xcLoad.key))
        return false;
    if (!apply)
        return true;
    int64_t v = 0;
    if (objectNumber(XS_FACTORY, name, text, 0, UINT32_MAX, &v))
        c->xcLoad.set(&c->xcLoad, static_cast<uint32_t>(v));
    return true;
}

int16_t writeFmRxLoad(xmlTextWriterPtr writer, int16_t result)
{
    FmRxContext* c = fmRx_GetContext();
    if (!c || !c->built)
        return result;
    return writeElement(writer, c->xcLoad.key, std::to_string(c->xcLoad.get(&c->xcLoad)), result);
}

void readFactory(const char* attr, const char* name, const char* text)
{
    if (readFmRxLoad(name, text))
        return;
    xmlApplySectionKey(XS_FACTORY, attr, name, text);
}

// Key element of the platform section: both files' loaders apply every
// platform key, whichever file it was found in.
void readPlatform(const char* attr, const char* name, const char* text)
{
    if (readFmRxElement(name, text))
        return;
    if (namesOf(XS_PLATFORM, 0).count(name))
        xmlApplySectionKey(XS_PLATFORM, attr, name, text);
    else
        xmlApplySectionKey(XS_PLATFORM_NET, attr, name, text);
}

// The deviations in Hz of the output section: written for what they are,
// and read only as a note for the load's end (deriveLevelDeviations), where
// the percentages and the deviation the file holds are all in force.
bool readLevelDeviationHz(const char* name, const char* text, bool apply = true)
{
    if (!name)
        return false;
    const bool rds = strcmp(name, getRdsDevHzKey()) == 0;
    if (!rds && strcmp(name, getPilotDevHzKey()) != 0)
        return false;
    int64_t v = 0;
    if (apply && objectNumber(XS_OUTPUT, name, text, 0, UINT32_MAX, &v))
        (rds ? noteLoadedRdsDevHz : noteLoadedPilotDevHz)(static_cast<uint32_t>(v));
    return true;
}

void readOutput(const char* attr, const char* name, const char* text)
{
    if (readLevelDeviationHz(name, text))
        return;
    xmlApplySectionKey(XS_OUTPUT, attr, name, text);
}

// The elements of gbe_video_ip in writing order: MPX-over-IP parameter
// objects, each written as an unsigned number from its get operation and
// read through its set operation (addresses too are plain numbers here).
struct GbeXmlKey {
    const char* name;
    ParamU32 GbeParams::*u32;
    ParamU16 GbeParams::*u16;
    ParamU8 GbeParams::*u8;
};
constexpr GbeXmlKey kGbeXmlKeys[] = {
    {"GBE_ConfigFlags", &GbeParams::configFlags, nullptr, nullptr},
    {"GBE_Latency", nullptr, &GbeParams::latency, nullptr},
    {"GBE_TTL", nullptr, nullptr, &GbeParams::ttl},
    {"GBE_IpAddr", &GbeParams::ipAddr, nullptr, nullptr},
    {"GBE_NetMask", &GbeParams::netMask, nullptr, nullptr},
    {"GBE_GWAddr", &GbeParams::gwAddr, nullptr, nullptr},
    {"GBE_MulticastGrp", &GbeParams::multicastGrp, nullptr, nullptr},
    {"GBE_UDPPort", nullptr, &GbeParams::udpPort, nullptr},
    {"GBE_TX_ENABLE", nullptr, nullptr, &GbeParams::txEnable},
    {"GBE_TX_TS_SOURCE", nullptr, nullptr, &GbeParams::txTsSource},
    {"GBE_TX_MULTICAST_ENABLE", nullptr, nullptr, &GbeParams::txMulticastEnable},
    {"GBE_TX_DEST_IP_ADDR", &GbeParams::txDestIpAddr, nullptr, nullptr},
    {"GBE_TX_MULTICAST_GRP", &GbeParams::txMulticastGrp, nullptr, nullptr},
    {"GBE_TX_DEST_MAC_ADDR_HIGH", nullptr, &GbeParams::txDestMacHigh, nullptr},
    {"GBE_TX_DEST_MAC_ADDR_LOW", &GbeParams::txDestMacLow, nullptr, nullptr},
    {"GBE_TX_DEST_UDP_PORT", nullptr, &GbeParams::txDestUdpPort, nullptr},
    {"GBE_TX_SRC_UDP_PORT", nullptr, &GbeParams::txSrcUdpPort, nullptr},
    {"GBE_SYNC_TIMESTAMP_OFFSET", &GbeParams::syncTimestampOffset, nullptr, nullptr},
};

template <class T>
uint32_t paramValue(Param<T>& p)
{
    return static_cast<uint32_t>(p.get(&p));
}

// A whole number of the parameter's own width, or nothing taken.
template <class T>
void paramSetText(Param<T>& p, const char* name, const char* text)
{
    int64_t v = 0;
    if (objectNumber(XS_GBE_VIDEO_IP, name, text, 0, std::numeric_limits<T>::max(), &v))
        p.set(&p, static_cast<T>(v));
}

// Key element of gbe_video_ip: printed, and applied only while the
// MPX-over-IP block is fitted and its parameters exist.
void readGbe(const char*, const char* name, const char* text)
{
    printf("\n {GbEv03} From XML : ");
    printf(" %s = %u \n", name, xmlTextToU32(text));
    GbeParams* g = GBE_GetParams();
    if (!GBE_IsBlockFitted() || !g || !text)
        return;
    for (const GbeXmlKey& k : kGbeXmlKeys)
        if (strcmp(name, k.name) == 0) {
            if (k.u32)
                paramSetText(g->*k.u32, name, text);
            else if (k.u16)
                paramSetText(g->*k.u16, name, text);
            else
                paramSetText(g->*k.u8, name, text);
            return;
        }
}

int16_t writeGbe(xmlTextWriterPtr writer, uint32_t)
{
    const auto* el = reinterpret_cast<const xmlChar*>(xmlSection(XS_GBE_VIDEO_IP).element);
    int16_t result = xmlCombineResult(xmlTextWriterStartElement(writer, el), 0);
    if (GbeParams* g = GBE_GetParams())
        for (const GbeXmlKey& k : kGbeXmlKeys) {
            uint32_t v = k.u32 ? paramValue(g->*k.u32) : k.u16 ? paramValue(g->*k.u16) : paramValue(g->*k.u8);
            result = xmlCombineResult(xmlTextWriterWriteFormatElement(writer, reinterpret_cast<const xmlChar*>(k.name),
                                                                      "%u", v),
                                      result);
        }
    return xmlCombineResult(xmlTextWriterEndElement(writer), result);
}

// The RDS data set's elements that are no key rows: the alternative and
// variable-code sequences, the labelling-code variants of group 1A and the
// RadioText, which lives in its own file.
constexpr uint32_t kAlterSeqRead[] = {0, 1, 2, 4, 10, 12, 16, 20, 28};
constexpr uint32_t kVarCodeKinds[] = {2, 28};
constexpr uint32_t kLabellingVariants[] = {0, 2, 3, 6, 7};
constexpr char kRadioTextElement[] = "RADIO_TEXT";

// Applies one of those elements of data set d (with `apply`; without it only
// tells the name); false when the name is none of them.
bool readRdsDataSetExtra(uint32_t d, const char* name, const char* text, bool apply = true)
{
    int64_t v = 0;
    auto whole = [&](int64_t hi) { return apply && objectNumber(XS_RDS_DATASET, name, text, 0, hi, &v); };
    for (uint32_t g : kAlterSeqRead)
        for (uint32_t p = 0; p < 2; p++)
            if (strcmp(name, getRdsAlterSeqGroupKey(d, g, p)) == 0) {
                if (whole(UINT32_MAX))
                    setRdsAlterSeqEntry(d, g, p, static_cast<uint32_t>(v));
                return true;
            }
    for (uint32_t k : kVarCodeKinds)
        for (uint32_t p = 0; p < 2; p++)
            if (strcmp(name, getRdsVarCodeSeqGroupKey(d, k, p)) == 0) {
                if (whole(UINT32_MAX))
                    setRdsVarCodeSeqEntry(d, k, p, static_cast<uint32_t>(v));
                return true;
            }
    for (uint32_t k : kLabellingVariants)
        if (strcmp(name, getRdsLabellingCodeKey(d, k)) == 0) {
            if (whole(UINT16_MAX)) {
                auto code = static_cast<uint16_t>(v);
                // Variant 0 is written as nibble * 256 + value: both come back.
                if (k == 0)
                    setRdsSequenceParam(d, 0, code & 0xffu, code >> 8);
                else
                    setRdsSequenceParam(d, k, code, 0);
            }
            return true;
        }
    if (strcmp(name, kRadioTextElement) == 0) {
        // An empty RadioText is written as an empty element.
        if (apply)
            saveRadioTextFile(d, utf8ToLatin1(text ? text : "").c_str());
        return true;
    }
    return false;
}

// Key element of an RDS data set (the crate id is the data set).
void readRdsDataSet(const char* attr, const char* name, const char* text)
{
    unsigned d;
    if (attr && name && sscanf(attr, "%u", &d) == 1 && d < xmlSection(XS_RDS_DATASET).ids &&
        readRdsDataSetExtra(d, name, text))
        return;
    xmlApplySectionKey(XS_RDS_DATASET, attr, name, text);
}

int16_t writeElement(xmlTextWriterPtr writer, const char* name, const std::string& text, int16_t result)
{
    return xmlCombineResult(xmlTextWriterWriteElement(writer, reinterpret_cast<const xmlChar*>(name),
                                                      reinterpret_cast<const xmlChar*>(text.c_str())),
                            result);
}

int16_t writeRdsDataSetExtras(xmlTextWriterPtr writer, uint32_t d, int16_t result)
{
    for (uint32_t g = 0; g < 32; g++) {
        for (uint32_t p = 0; p < 2; p++)
            result = writeElement(writer, getRdsAlterSeqGroupKey(d, g, p),
                                  std::to_string(getRdsAlterSeqEntry(d, g, p)), result);
        if (g == 2 || g == 28)
            for (uint32_t p = 0; p < 2; p++)
                result = writeElement(writer, getRdsVarCodeSeqGroupKey(d, g, p),
                                      std::to_string(getRdsVarCodeSeqEntry(d, g, p)), result);
    }
    for (uint32_t k : kLabellingVariants)
        result = writeElement(writer, getRdsLabellingCodeKey(d, k),
                              std::to_string(static_cast<uint16_t>(buildRdsSequenceParamValue(d, k))), result);
    char text[RDS_RADIOTEXT_FILE_MAX + 1];
    uint16_t n = loadRadioTextFile(d, text, sizeof text);
    return writeElement(writer, kRadioTextElement, latin1ToUtf8(text, n), result);
}

template <uint8_t S>
void readSection(const char* attr, const char* name, const char* text)
{
    xmlApplySectionKey(S, attr, name, text);
}

template <uint8_t S>
int16_t writeSection(xmlTextWriterPtr writer, uint32_t id)
{
    return xmlWriteSectionKeys(writer, S, id);
}

template <size_t... I>
constexpr auto readerTable(std::index_sequence<I...>)
{
    return std::array<XmlSectionReader, sizeof...(I)>{{
        (I == XS_PLATFORM || I == XS_PLATFORM_NET ? readPlatform
         : I == XS_GBE_VIDEO_IP                   ? readGbe
         : I == XS_RDS_DATASET                    ? readRdsDataSet
         : I == XS_FACTORY                        ? readFactory
         : I == XS_OUTPUT                         ? readOutput
                                                  : readSection<static_cast<uint8_t>(I)>)...}};
}

template <size_t... I>
constexpr auto writerTable(std::index_sequence<I...>)
{
    return std::array<XmlSectionWriter, sizeof...(I)>{
        {(I == XS_GBE_VIDEO_IP ? writeGbe : writeSection<static_cast<uint8_t>(I)>)...}};
}

constexpr auto kReaders = readerTable(std::make_index_sequence<XS_COUNT>());
constexpr auto kWriters = writerTable(std::make_index_sequence<XS_COUNT>());

bool isNamed(xmlTextReaderPtr reader, const char* name)
{
    const xmlChar* n = xmlTextReaderConstName(reader);
    return n && name && strcmp(reinterpret_cast<const char*>(n), name) == 0;
}

// What an element holds as its value.
enum ContentKind {
    CONTENT_VALUE,  // text or CDATA, with what whitespace stands around it
    CONTENT_EMPTY,  // nothing at all (<k></k>)
    CONTENT_BLANK,  // only whitespace, comments or instructions
    CONTENT_NESTED, // an element (or a node the walk cannot take as text)
    CONTENT_ERROR,  // the reader failed or the file ended
};

// The text content of the element the reader is at (a start element that is
// not empty), as an independent parser gives it: its text and CDATA nodes
// joined, comments and processing instructions left out. The reader is left
// at the element's end. An element inside it, or any node that is not text,
// makes it no value that can be taken whole.
ContentKind readElementText(xmlTextReaderPtr reader, std::string* text)
{
    const int depth = xmlTextReaderDepth(reader);
    bool value = false;
    bool any = false;
    text->clear();
    for (;;) {
        if (xmlTextReaderRead(reader) != 1)
            return CONTENT_ERROR;
        int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == depth)
            return value ? CONTENT_VALUE : any ? CONTENT_BLANK : CONTENT_EMPTY;
        any = true;
        switch (type) {
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
            value = true;
            [[fallthrough]];
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
            const xmlChar* v = xmlTextReaderConstValue(reader);
            if (v)
                *text += reinterpret_cast<const char*>(v);
            break;
        }
        case XML_READER_TYPE_COMMENT:
        case XML_READER_TYPE_PROCESSING_INSTRUCTION: break;
        default: return CONTENT_NESTED;
        }
    }
}

// Whether `name` is an element the section reads (a key row, or one of the
// objects' elements it holds): such an element holding an element is a value
// that cannot be read as written. Any other element is no key of the section.
bool sectionNamesKey(const char* section, const char* attr, const char* name)
{
    for (uint8_t s = 0; s < XS_COUNT; s++) {
        const XmlSectionDesc& d = xmlSection(s);
        if (strcmp(d.element, section) != 0)
            continue;
        uint32_t id = 0;
        if (d.ids) {
            unsigned u;
            if (!attr || sscanf(attr, "%u", &u) != 1 || u >= d.ids)
                return false;
            id = u;
        }
        bool extra = false;
        if (s == XS_PLATFORM || s == XS_PLATFORM_NET)
            extra = readFmRxElement(name, nullptr, false);
        else if (s == XS_FACTORY)
            extra = readFmRxLoad(name, nullptr, false);
        else if (s == XS_OUTPUT)
            extra = readLevelDeviationHz(name, nullptr, false);
        else if (s == XS_RDS_DATASET)
            extra = readRdsDataSetExtra(id, name, nullptr, false);
        else if (s == XS_GBE_VIDEO_IP)
            extra = std::any_of(std::begin(kGbeXmlKeys), std::end(kGbeXmlKeys),
                                [&](const GbeXmlKey& k) { return strcmp(name, k.name) == 0; });
        if (extra || namesOf(s, id).count(name))
            return true;
    }
    return false;
}

} // namespace

int16_t xmlCombineResult(int callResult, int16_t accumulated)
{
    return callResult < 0 ? static_cast<int16_t>(-1) : accumulated;
}

int xmlParseSection(xmlTextReaderPtr reader, const char* nodeName, const char* attrName, const char* section,
                    XmlSectionReader cb)
{
    if (!nodeName || !section || strcmp(nodeName, section) != 0)
        return 0;
    // Only the section's start element opens it. A stray end element of its
    // name (a section nested in itself ends at the inner end) would otherwise
    // swallow what follows up to the end of the file.
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT)
        return 0;
    std::string attr;
    bool hasAttr = false;
    if (attrName && xmlTextReaderHasAttributes(reader) == 1) {
        if (xmlChar* v = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>(attrName))) {
            attr = utf8ToLatin1(reinterpret_cast<const char*>(v));
            hasAttr = true;
            xmlFree(v);
        }
    }
    const char* a = hasAttr ? attr.c_str() : nullptr;
    // <section/> has no end element.
    if (xmlTextReaderIsEmptyElement(reader) == 1)
        return 1;
    // Its keys are the elements one level below it; it ends at its own end
    // element, wherever an element of its name stands inside it.
    const int depth = xmlTextReaderDepth(reader);
    int r;
    while ((r = xmlTextReaderRead(reader)) == 1) {
        int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == depth)
            return 1;
        if (type != XML_READER_TYPE_ELEMENT)
            continue;
        const xmlChar* n = xmlTextReaderConstName(reader);
        std::string key = n ? reinterpret_cast<const char*>(n) : "";
        if (xmlTextReaderIsEmptyElement(reader) == 1) {
            if (cb)
                cb(a, key.c_str(), nullptr);
            continue;
        }
        const int line = xmlTextReaderGetParserLineNumber(reader);
        const int keyDepth = xmlTextReaderDepth(reader);
        std::string text;
        switch (readElementText(reader, &text)) {
        case CONTENT_VALUE:
            if (cb)
                cb(a, key.c_str(), utf8ToLatin1(text.c_str()).c_str());
            break;
        case CONTENT_EMPTY:
            if (cb)
                cb(a, key.c_str(), nullptr);
            break;
        case CONTENT_BLANK: break;
        case CONTENT_NESTED: {
            // An element the section does not read is passed over with all
            // it holds, however deep, and the walk goes on after its end.
            if (!sectionNamesKey(section, a, key.c_str())) {
                int type2 = -1;
                while (!(type2 == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == keyDepth)) {
                    if ((r = xmlTextReaderRead(reader)) != 1)
                        return -1;
                    type2 = xmlTextReaderNodeType(reader);
                }
                break;
            }
            // A key holding an element is no value: the section cannot be
            // read as it is written. It is refused whole.
            char shown[33];
            logErr("XML %s: element %s at line %d holds more than text: the section is refused\n", section,
                   peerTextForLog(key.c_str(), key.size(), shown, sizeof shown), line);
            return kXmlSectionRefused;
        }
        case CONTENT_ERROR: return -1;
        }
    }
    return r < 0 ? -1 : 1;
}

int xmlParseCrate(xmlTextReaderPtr reader, const char* nodeName, const char* attrName, const char* crate,
                  const char* section, XmlSectionReader cb)
{
    if (!crate)
        return xmlParseSection(reader, nodeName, attrName, section, cb);
    if (!nodeName || strcmp(nodeName, crate) != 0 || xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT)
        return 0;
    if (xmlTextReaderIsEmptyElement(reader) == 1)
        return 0;
    // Its members are the elements one level below it; an element of
    // another name is passed over with all it holds, and the crate ends at
    // its own end element, wherever an element of its name stands inside it.
    const int depth = xmlTextReaderDepth(reader);
    int result = 0;
    int r = 1;
    bool seen = false; // the node after an element passed over, not yet looked at
    while (seen || (r = xmlTextReaderRead(reader)) == 1) {
        seen = false;
        int type = xmlTextReaderNodeType(reader);
        const xmlChar* n = xmlTextReaderConstName(reader);
        std::string name = n ? reinterpret_cast<const char*>(n) : "";
        if (type == XML_READER_TYPE_ELEMENT) {
            printf("XML Crate Elem %s\n", name.c_str());
            const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
            result = xmlParseSection(reader, name.c_str(), attrName, section, cb);
            if (result < 0)
                return result;
            if (result == 0 && !empty) {
                if ((r = xmlTextReaderNext(reader)) != 1)
                    break;
                seen = true;
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            printf("XML Crate EndElem %s\n", name.c_str());
            if (xmlTextReaderDepth(reader) == depth)
                break;
        }
    }
    return r < 0 ? -1 : result;
}

int xmlReadElementValue(const char* elementName, const char* idText, char* out, const char* path)
{
    if (!elementName || !out || !path)
        return -1;
    xmlTextReaderPtr reader = xmlReaderForFile(sysPath(path).c_str(), nullptr, XML_PARSE_NONET);
    if (!reader)
        return -1;
    int found = -1;
    while (found != 0 && xmlTextReaderRead(reader) == 1) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT || !isNamed(reader, elementName) ||
            xmlTextReaderIsEmptyElement(reader) == 1)
            continue;
        xmlChar* id = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar*>("id"));
        bool armed = id && idText && strcmp(reinterpret_cast<const char*>(id), idText) == 0;
        xmlFree(id);
        // The element's text content, as for a key of a section.
        std::string value;
        if (!armed || readElementText(reader, &value) != CONTENT_VALUE)
            continue;
        std::string text = utf8ToLatin1(value.c_str());
        size_t n = text.size() < 63 ? text.size() : 63;
        memcpy(out, text.data(), n);
        out[n] = 0;
        found = 0;
    }
    xmlFreeTextReader(reader);
    return found;
}

uint8_t xmlTextToU8(const char* text)
{
    return static_cast<uint8_t>(parseUnsigned(text));
}

uint16_t xmlTextToU16(const char* text)
{
    return static_cast<uint16_t>(parseUnsigned(text));
}

uint32_t xmlTextToU32(const char* text)
{
    return static_cast<uint32_t>(parseUnsigned(text));
}

int8_t xmlTextToS8(const char* text)
{
    return static_cast<int8_t>(parseSigned(text));
}

int16_t xmlTextToS16(const char* text)
{
    return static_cast<int16_t>(parseSigned(text));
}

int32_t xmlTextToS32(const char* text)
{
    return static_cast<int32_t>(parseSigned(text));
}

uint32_t xmlTextToIpAddr(const char* text)
{
    struct in_addr a;
    if (!text || inet_pton(AF_INET, text, &a) != 1)
        return 0;
    return a.s_addr;
}

void ipAddrToXmlText(uint32_t addr, char* out)
{
    struct in_addr a;
    a.s_addr = addr;
    if (!inet_ntop(AF_INET, &a, out, INET_ADDRSTRLEN))
        strcpy(out, "0.0.0.0");
}

void wordsToText8(uint32_t first, uint32_t second, char* out)
{
    for (int i = 0; i < 4; i++) {
        out[i] = static_cast<char>(first >> (24 - 8 * i));
        out[4 + i] = static_cast<char>(second >> (24 - 8 * i));
    }
    out[8] = 0;
}

std::string latin1ToUtf8(const char* bytes, size_t n, bool dropForbidden)
{
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 && c != 0x09 && c != 0x0a && c != 0x0d) {
            if (!dropForbidden)
                s += '?';
        } else if (c < 0x80) {
            s += static_cast<char>(c);
        } else {
            s += static_cast<char>(0xc0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return s;
}

std::string utf8ToLatin1(const char* text)
{
    std::string s;
    if (!text)
        return s;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        unsigned char c = *p;
        if (c < 0x80) {
            s += static_cast<char>(c);
            p++;
            continue;
        }
        // The length of the sequence from its first byte; libxml2 gives
        // well-formed UTF-8, so only the length matters.
        int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        uint32_t cp = len == 2 ? ((c & 0x1fu) << 6) | (p[1] & 0x3fu) : 0x100;
        s += cp <= 0xff ? static_cast<char>(cp) : '?';
        for (int i = 0; i < len && *p; i++)
            p++;
    }
    return s;
}

void xmlApplySectionKey(uint8_t section, const char* attr, const char* name, const char* text)
{
    if (section >= XS_COUNT || !name)
        return;
    const XmlSectionDesc& s = xmlSection(section);
    uint32_t id = 0;
    if (s.ids) {
        unsigned u;
        if (!attr || sscanf(attr, "%u", &u) != 1 || u >= s.ids)
            return;
        id = u;
    }
    NameMap& names = namesOf(section, id);
    auto it = names.find(name);
    if (it == names.end())
        return;
    const XmlKey& k = *it->second;
    if (!applies(k))
        return;
    if (!text) {
        // An element without text sets only a key whose empty text is a
        // value it holds, written as an empty element: a text cleared (one
        // read back empty, not left at the text held before a load) and an
        // enumeration's empty entry.
        bool emptyValue = k.form == XF_TEXT || k.form == XF_NAME16 ||
                          (k.form == XF_ENUM && enumHasEmptyText(k.enumTable));
        if (!emptyValue)
            return;
        text = "";
    }
    Target t = targetOf(k, id);
    if (t.index == CFG_NO_INDEX && !t.raw)
        return;
    // A value the key would refuse from any other source is not taken from a
    // file either: the value held stays.
    if (!acceptable(k, t, text)) {
        logRefusedValue(s.element, name, text);
        return;
    }
    applyValue(k, t, id, text);
    // A loaded last valid drive value is applied by the power loop of the
    // family at its next pass, the drive the next switch-on starts from. On
    // air the loop holds the drive of the power in force: restored, it
    // would start again from nothing and drop the carrier.
    if ((k.key == KEY_LastValidVdac || k.key == KEY_LastValidHpsVout) && getTxOnState() != 1)
        setLastValidRestoreRequest(1);
}

int16_t xmlWriteSectionKeys(xmlTextWriterPtr writer, uint8_t section, uint32_t id)
{
    if (section >= XS_COUNT)
        return -1;
    const XmlSectionDesc& s = xmlSection(section);
    const auto* el = reinterpret_cast<const xmlChar*>(s.element);
    int16_t result = xmlCombineResult(xmlTextWriterStartElement(writer, el), 0);
    if (s.ids)
        result = xmlCombineResult(
            xmlTextWriterWriteFormatAttribute(writer, reinterpret_cast<const xmlChar*>("id"), "%u", id), result);
    size_t n = 0;
    const XmlKey* keys = xmlSectionKeys(section, &n);
    for (size_t i = 0; i < n; i++) {
        // An RDS data set's sequences, labelling codes and RadioText go
        // before its last element, RT_AB_FlagMode.
        if (section == XS_RDS_DATASET && keys[i].key == KEY_RTABFlagMode)
            result = writeRdsDataSetExtras(writer, id, result);
        // The FM receiver's load parameter goes before DefaultVoltageAPC.
        if (section == XS_FACTORY && keys[i].key == KEY_DefaultVoltageAPC)
            result = writeFmRxLoad(writer, result);
        if (keys[i].flags & XML_READ_ONLY)
            continue;
        Target t = targetOf(keys[i], id);
        if (t.index == CFG_NO_INDEX && !t.raw)
            continue;
        std::string name = cfgElementName(t.d, t.raw ? keys[i].index : t.index);
        result = writeElement(writer, name.c_str(), valueText(keys[i], t, id), result);
    }
    if (section == XS_PLATFORM)
        result = writeFmRxElements(writer, result);
    return xmlCombineResult(xmlTextWriterEndElement(writer), result);
}

XmlSectionReader xmlSectionReader(uint8_t section)
{
    return section < XS_COUNT ? kReaders[section] : nullptr;
}

XmlSectionWriter xmlSectionWriter(uint8_t section)
{
    return section < XS_COUNT ? kWriters[section] : nullptr;
}
