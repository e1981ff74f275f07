// Parameter objects: one implementation over the value type for the numeric
// families, and the byte block.
#include "alarms/param.h"

#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "base/dbPool.h"
#include "base/logs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace {

// Keys and labels keep up to 32 characters, always terminated.
constexpr size_t kTextChars = 32;

// The keys and labels of every parameter built so far, each text once. A
// parameter built again (a function set up anew, its objects rebuilt) takes
// the text it had, so that rebuilding never grows the process.
struct Texts {
    std::mutex lock;
    // Entries are never erased, and an unordered_set does not move its elements when it grows, so
    // the pointers handed out by copyText stay valid.
    std::unordered_set<std::string> kept;
};

Texts& texts()
{
    static Texts t;
    return t;
}

char* copyText(const char* text)
{
    // Null is kept as null: paramSet and blockSet take a null key to mean that a change needs no
    // configuration mark.
    if (!text)
        return nullptr;
    Texts& t = texts();
    std::lock_guard<std::mutex> hold(t.lock);
    // The text is cut at 32 characters, so two longer texts that agree in the first 32 share one
    // entry. For a text already kept, emplace returns the existing entry.
    const std::string& kept = *t.kept.emplace(text, strnlen(text, kTextChars)).first;
    // The cast only fits the field type. The characters are shared between parameters and are the
    // set's own hash key, so writing through this pointer would corrupt both.
    return const_cast<char*>(kept.c_str());
}

const char* labelOf(const char* label)
{
    return label ? label : "";
}

// The cell value of each family: unsigned values zero-extended, signed ones
// sign-extended, a float truncated toward zero with negative values as 0.
template <class T>
uint32_t cellValue(T v)
{
    if constexpr (std::is_same_v<T, float>) {
        // Written as a negated comparison so that NaN also gives 0. The next test catches
        // 4294967296 and above, whose conversion to uint32_t would be undefined; 3.9 gives 3.
        if (!(v > 0.0f))
            return 0;
        if (v >= 4294967296.0f)
            return 0xffffffffu;
        return static_cast<uint32_t>(v);
    } else if constexpr (std::is_signed_v<T>) {
        // Widening through int32_t keeps the sign: an int8_t of -1 is published as 0xffffffff, not
        // 0xff.
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    } else {
        return static_cast<uint32_t>(v);
    }
}

template <class T>
void logSet(const Param<T>* p, T v)
{
    const char* label = labelOf(p->label);
    if constexpr (std::is_same_v<T, float>)
        logInfo("SET %s: %f", label, static_cast<double>(v));
    else if constexpr (std::is_same_v<T, int32_t>)
        logInfo("SET %s: %d", label, static_cast<int>(v));
    else if constexpr (std::is_signed_v<T>)
        logInfo("SET %s: %d", label, static_cast<int>(v));
    else
        logInfo("SET %s: %u", label, static_cast<unsigned>(v));
}

void publishCell(uint8_t publish, uint32_t section, uint32_t item, uint32_t value)
{
    // A section or item of 0 means no cell, even when publish is 1.
    if (publish == 1 && section != 0 && item != 0)
        setDbAreaCell(section, item, value);
}

template <class T>
int paramSet(Param<T>* p, T v)
{
    if constexpr (std::is_same_v<T, float>) {
        // NaN compares false with both limits and would pass the range test below, so it is
        // refused first.
        if (std::isnan(v))
            return PARAM_OUT_OF_RANGE;
    }
    // Both limits are allowed values. A refused value leaves the parameter, its cell and the log
    // untouched.
    if (v < p->min || v > p->max)
        return PARAM_OUT_OF_RANGE;
    if (v != p->value) {
        // Stored before the hook runs, so a hook that reads the parameter sees the new value.
        p->value = v;
        if (p->key)
            markConfigChanged(CONFIG_GROUP_NETWORK);
        if (p->onChange)
            p->onChange(p);
        if (p->log == 1)
            logSet(p, v);
    }
    // Runs even when the value did not change, so setting the default again is enough to bring it
    // to the cell. The value is read back, so a correction made by the hook is what gets
    // published.
    publishCell(p->publish, p->section, p->item, cellValue(p->value.load()));
    return PARAM_OK;
}

template <class T>
int paramRemoteSet(Param<T>* p, T v)
{
    if (p->remote != 1)
        return PARAM_NOT_WRITABLE;
    // Goes through the object's own set pointer, so a client's write meets the same limits, hook
    // and publishing as a local one.
    return p->set(p, v);
}

template <class T>
T paramGet(Param<T>* p)
{
    return p->value;
}

template <class T>
void paramInit(Param<T>* p, const char* key, const char* label, uint8_t log, uint8_t remote, T def, T min,
               T max, uint8_t publish, uint32_t id, int (*remoteSet)(Param<T>*, T),
               void (*onChange)(Param<T>*))
{
    if (!p)
        return;
    // Setting up an object again wipes everything, including a hook installed by
    // Param_SetHookLong, which must therefore be called after the initialiser.
    memset(static_cast<void*>(p), 0, sizeof *p);
    p->value = def;
    p->min = min;
    p->max = max;
    p->key = copyText(key);
    p->label = copyText(label);
    p->log = log;
    p->remote = remote;
    p->publish = publish;
    // An id of 0x0305 gives section 3 and item 5; bits above the low 16 are dropped.
    p->section = (id >> 8) & 0xff;
    p->item = id & 0xff;
    p->self = p;
    p->set = paramSet<T>;
    // A caller's remoteSet replaces the default one together with its test of the remote flag, so
    // it has to make that test itself if the flag is to count.
    p->remoteSet = remoteSet ? remoteSet : paramRemoteSet<T>;
    p->get = paramGet<T>;
    p->onChange = onChange;
}

int blockSet(ParamBlock* p, const uint8_t* src)
{
    if (!src)
        return PARAM_OUT_OF_RANGE;
    // Copies exactly size bytes, so src must hold that many. There is no comparison with the old
    // content: writing the same bytes again still marks, calls the hook and logs.
    memcpy(p->buffer, src, p->size);
    if (p->key)
        markConfigChanged(CONFIG_GROUP_NETWORK);
    if (p->onChange)
        p->onChange(p);
    if (p->log == 1)
        logInfo("SET %s", labelOf(p->label));
    if (p->publish == 1 && p->section != 0 && p->item != 0) {
        // Four bytes a cell, the first lowest; the cell after the last whole
        // one gets zero bytes beyond the buffer.
        for (uint32_t at = 0, k = 0; at < p->size; at += 4, k++) {
            // Six bytes 01 02 03 04 05 06 become 0x04030201 at item and 0x00000605 at item + 1.
            uint32_t word = 0;
            for (uint32_t b = 0; b < 4 && at + b < p->size; b++)
                word |= static_cast<uint32_t>(p->buffer[at + b]) << (8 * b);
            publishCell(1, p->section, p->item + k, word);
        }
    }
    return PARAM_OK;
}

int blockRemoteSet(ParamBlock* p, const uint8_t* src)
{
    if (p->remote != 1)
        return PARAM_NOT_WRITABLE;
    return p->set(p, src);
}

uint8_t* blockGet(ParamBlock* p)
{
    // This is the live buffer, not a copy; bytes changed through it are neither marked nor
    // published.
    return p->buffer;
}

} // namespace

#define PARAM_INIT_DEF(Name, T)                                                                    \
    void Name(Param<T>* p, const char* key, const char* label, uint8_t log, uint8_t remote, T def, \
              T min, T max, uint8_t publish, uint32_t id, int (*remoteSet)(Param<T>*, T),          \
              void (*onChange)(Param<T>*))                                                         \
    {                                                                                              \
        paramInit<T>(p, key, label, log, remote, def, min, max, publish, id, remoteSet, onChange); \
    }
PARAM_INIT_DEF(Param_InitU32, uint32_t)
PARAM_INIT_DEF(Param_InitLong, int32_t)
PARAM_INIT_DEF(Param_InitU16, uint16_t)
PARAM_INIT_DEF(Param_InitI16, int16_t)
PARAM_INIT_DEF(Param_InitU8, uint8_t)
PARAM_INIT_DEF(Param_InitI8, int8_t)
PARAM_INIT_DEF(Param_InitFloat, float)
#undef PARAM_INIT_DEF

void Param_InitBlock(ParamBlock* p, const char* key, const char* label, uint8_t log, uint8_t remote,
                     uint16_t size, uint8_t publish, uint32_t id,
                     int (*remoteSet)(ParamBlock*, const uint8_t*), void (*onChange)(ParamBlock*))
{
    if (!p)
        return;
    memset(static_cast<void*>(p), 0, sizeof *p);
    // A size of 0 still asks for one byte, and calloc makes the block start as zeros. If the
    // allocation fails, size becomes 0 and the publishing loop has nothing to send.
    p->buffer = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
    p->size = p->buffer ? size : 0;
    p->key = copyText(key);
    p->label = copyText(label);
    p->log = log;
    p->remote = remote;
    p->publish = publish;
    p->section = (id >> 8) & 0xff;
    p->item = id & 0xff;
    p->self = p;
    p->set = blockSet;
    p->remoteSet = remoteSet ? remoteSet : blockRemoteSet;
    p->get = blockGet;
    p->onChange = onChange;
}

void Param_SetHookLong(ParamLong* p, void (*hook)(ParamLong*))
{
    // Replaces the hook given at initialisation; since null is ignored, this cannot remove one.
    if (p && hook)
        p->onChange = hook;
}

void Param_EnableU32(ParamU32*, uint8_t) {}
void Param_EnableU16(ParamU16*, uint8_t) {}
void Param_EnableU8(ParamU8*, uint8_t) {}
