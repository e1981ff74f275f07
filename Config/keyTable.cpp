// The accessor engine every generated and hand-written accessor goes through.
//
// Items are read and written with single atomic loads and stores of their
// width: setters run in the main loop and in the threads that serve clients,
// and readers may see an item before its publish or its change mark, never
// half of it. Byte strings are copied as bytes.
#include "Config/keyTable.h"
#include "Config/keys/keyIds.h"
#include "Config/xmlLayout.h"

#include "Config/configCycle.h"
#include "Config/eventBitmaps.h"
#include "base/dbPool.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

// Rows the columns act on (defined with the table).
extern const CfgKeyDesc* const cfgRow_AlarmInput;
extern const CfgKeyDesc* const cfgRow_HwReady;
extern const CfgKeyDesc cfgKeyTable[];

namespace {

// A returned name survives three more built names on the same thread; the fourth reuses its
// buffer.
constexpr int kNameRing = 4;
// Includes the terminating zero, so snprintf cuts a longer name to 63 characters.
constexpr size_t kNameLen = 64;

struct NameRing {
    char buf[kNameRing][kNameLen];
    unsigned next;
};

// One ring per thread, so a name built in one thread is not overwritten by another.
thread_local NameRing names;

// The position of an accessor's index in the family.
struct Element {
    int flat; // -1: no such element
    uint32_t outer;
    uint32_t inner;
};

// These shapes have no 32-bit value, so the scalar getters and setters refuse them and they are
// reached by address instead.
bool isBytes(uint8_t shape)
{
    return shape == VT_BYTES || shape == VT_TEXT;
}

// Cuts a value to what the item can hold, zero-extended as loadRaw returns it, so the two compare
// directly: 0x1234 for a byte becomes 0x34. VT_U32_LOW8 is left whole because only its reading is
// narrowed.
uint32_t truncateToWidth(uint8_t shape, uint32_t v)
{
    switch (shape) {
    case VT_U8:
    case VT_U8_IN_U32: return v & 0xffu;
    case VT_U16:
    case VT_S16:
    case VT_U16_IN_U32: return v & 0xffffu;
    default: return v;
    }
}

// The counterpart for reading: a VT_S16 raw value of 0xFFFE becomes 0xFFFFFFFE, which is -2 in 32
// bits.
uint32_t widen(uint8_t shape, uint32_t raw)
{
    switch (shape) {
    case VT_S16: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(raw)));
    case VT_U32_LOW8: return raw & 0xffu;
    default: return raw;
    }
}

// Comparing as floats makes 0.0 and -0.0 equal, so switching between them is no change, while a
// NaN differs even from itself and counts as a change each time.
bool sameValue(uint8_t shape, uint32_t a, uint32_t b)
{
    if (shape == VT_F32)
        return std::bit_cast<float>(a) == std::bit_cast<float>(b);
    return a == b;
}

// Never gives 0, so callers can divide by it.
uint32_t innerCount(const CfgKeyDesc* d)
{
    return d->at.inner ? d->at.inner : 1;
}

// Splits a flat index into its two levels. With 3 outer and 4 inner elements, flat 6 is outer 1,
// inner 2, and flat 12 is refused.
Element flatElement(const CfgKeyDesc* d, uint32_t flat)
{
    uint32_t n = innerCount(d);
    if (flat >= static_cast<uint32_t>(d->at.count) * n)
        return {-1, 0, 0};
    return {static_cast<int>(flat), flat / n, flat % n};
}

// One-level families reduce the index to its low byte; two-level families
// get their flat index from cfgPairIndex.
Element elementOf(const CfgKeyDesc* d, uint32_t index)
{
    // The flat index is not cut to a byte, as a two-level family may have more than 256 elements.
    // CFG_NO_INDEX lies beyond the largest possible family and is refused here too.
    if (innerCount(d) > 1)
        return flatElement(d, index);
    // With an indexBase of 1, index 1 gives element 0, index 257 does the same, and index 0 is
    // refused.
    uint32_t i = index & 255u;
    if (i < d->indexBase)
        return {-1, 0, 0};
    return flatElement(d, i - d->indexBase);
}

// The accessor's index of an element.
uint32_t accessorIndex(const CfgKeyDesc* d, const Element& e)
{
    return innerCount(d) > 1 ? static_cast<uint32_t>(e.flat) : static_cast<uint32_t>(e.flat) + d->indexBase;
}

uint8_t* recordBase(const CfgKeyDesc* d)
{
    if (d->at.base == BASE_UNIT_INFO)
        return getUnitInfo();
    return reinterpret_cast<uint8_t*>(getSystemImage());
}

// Callers must check flat first: a refused element carries outer 0 and inner 0 and would address
// the first element.
uint8_t* elementAddr(const CfgKeyDesc* d, const Element& e)
{
    return recordBase(d) + d->at.offset + static_cast<size_t>(e.outer) * d->at.stride +
           static_cast<size_t>(e.inner) * d->at.innerStride;
}

// Gives the width in memory, not that of the value: VT_U8_IN_U32 holds a byte but occupies four.
unsigned storageSize(uint8_t shape)
{
    switch (shape) {
    case VT_U8: return 1;
    case VT_U16:
    case VT_S16: return 2;
    default: return 4;
    }
}

// Relaxed order keeps a single item whole but promises nothing about the order in which another
// thread sees two different items. Signed 16-bit items come back zero-extended; widen adds the
// sign.
uint32_t loadRaw(const CfgKeyDesc* d, const Element& e)
{
    uint8_t* p = elementAddr(d, e);
    switch (storageSize(d->at.shape)) {
    case 1: return std::atomic_ref<uint8_t>(*p).load(std::memory_order_relaxed);
    case 2: return std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(p)).load(std::memory_order_relaxed);
    default: return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).load(std::memory_order_relaxed);
    }
}

// The access width must match the member, since a wider store would overwrite its neighbours.
void storeRaw(const CfgKeyDesc* d, const Element& e, uint32_t v)
{
    uint8_t* p = elementAddr(d, e);
    switch (storageSize(d->at.shape)) {
    case 1: std::atomic_ref<uint8_t>(*p).store(static_cast<uint8_t>(v), std::memory_order_relaxed); break;
    case 2:
        std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(p))
            .store(static_cast<uint16_t>(v), std::memory_order_relaxed);
        break;
    default: std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).store(v, std::memory_order_relaxed); break;
    }
}

bool hwReady()
{
    return cfgGetElement(cfgRow_HwReady, 0) == 1;
}

bool gateOpen(uint8_t gate)
{
    return gate == GATE_ALWAYS || hwReady();
}

void runHooks(const CfgKeyDesc* d, uint8_t pos, uint32_t index, uint32_t value, uint32_t old)
{
    for (const CfgHook& h : d->hooks) {
        // Unused slots have a null function. The gate comes last, so the hardware-ready word is
        // read only for a hook that would otherwise run.
        if (h.pos == pos && h.fn && gateOpen(h.gate))
            h.fn(index, value, old);
    }
}

// The alarm and event columns: they run right after the store.
void runStoreColumns(const CfgKeyDesc* d, uint32_t value)
{
    // The alarm input is itself a row, indexed by the alarm id, so cfgSet applies that row's own
    // compare, publish and marks before this store goes on. For ALARM_WHEN_BIT0_CLEAR a value of 2
    // raises the input and 3 clears it.
    switch (d->alarm.rule) {
    case ALARM_FOLLOWS_VALUE: cfgSet(cfgRow_AlarmInput, d->alarm.id, value & 255u); break;
    case ALARM_WHEN_BIT0_CLEAR: cfgSet(cfgRow_AlarmInput, d->alarm.id, (value & 1u) ? 0 : 1); break;
    default: break;
    }
    // Event bits count from 1, so 0 means the row has none. Only the low byte is passed on: a
    // 16-bit value of 0x0100 arrives as 0.
    if (d->event)
        setEventBit(static_cast<uint8_t>(value & 255u), d->event);
}

// Does the store step alone and leaves publishing and marking to the caller. Returns 1 when
// stored, 0 when unchanged and -1 when the index or shape is refused.
int storeElement(const CfgKeyDesc* d, uint32_t index, uint32_t value)
{
    Element e = elementOf(d, index);
    if (e.flat < 0 || isBytes(d->at.shape))
        return -1;
    // Truncation comes before the compare, so writing 0x105 to a byte that holds 5 is no change.
    uint32_t v = truncateToWidth(d->at.shape, value);
    uint32_t old = loadRaw(d, e);
    if (sameValue(d->at.shape, v, old) && d->compare != CMP_ALWAYS)
        return 0;
    uint32_t i = accessorIndex(d, e);
    // Hooks at this position may still read the old value from the image, so they must run ahead
    // of storeRaw.
    runHooks(d, HOOK_BEFORE_STORE, i, v, old);
    storeRaw(d, e, v);
    runStoreColumns(d, v);
    runHooks(d, HOOK_AFTER_STORE, i, v, old);
    return 1;
}

struct CellAt {
    uint32_t section;
    uint32_t item;
};

// Maps an element to its cell; a returned section of 0 means that this element is not published.
CellAt cellOf(const CfgCell& c, const Element& e)
{
    switch (c.rule) {
    case CELL_WRAP: {
        // A wrap of 0 would divide by zero, so it counts as 1.
        uint32_t wrap = c.wrap ? c.wrap : 1;
        // With wrap 4, sectionStep 1 and itemStep 2, outer index 5 lands one section further on,
        // two items after the first.
        return {c.section + (e.outer / wrap) * c.sectionStep,
                c.item + (e.outer % wrap) * c.itemStep + e.inner * c.innerStep};
    }
    case CELL_PIECES: {
        // The first piece also serves outer indexes below its own start. Later pieces override
        // earlier ones, so they must be listed by rising `from`; 0xff marks an unused slot.
        const CfgCellPiece* use = &c.pieces[0];
        for (const CfgCellPiece& p : c.pieces) {
            if (p.from <= e.outer && p.from != 0xff)
                use = &p;
        }
        if (use->item == 0)
            return {0, 0};
        // The step multiplies the whole outer index, not the distance from the piece's start: item
        // 10 with step 2 gives 20 at outer index 5.
        return {c.section, use->item + use->step * e.outer};
    }
    default:
        return {c.section + e.outer * c.sectionStep, c.item + e.outer * c.itemStep + e.inner * c.innerStep};
    }
}

uint32_t scalarCellValue(uint8_t conv, uint32_t v)
{
    switch (conv) {
    case CONV_HOST_ORDER: return ntohl(v);
    case CONV_NEGATED: return v == 0 ? 1 : 0;
    case CONV_BYTE_SWAPPED: return __builtin_bswap32(v);
    // The shift drops the sign extension of a negative 16-bit value: 0xFFFFFFFE becomes
    // 0xFFFE0000.
    case CONV_HIGH_HALF: return v << 16;
    case CONV_F32_X100: {
        float f = std::bit_cast<float>(v) * 100.0f;
        // 12.345 is published as 1234. The comparison is false for NaN as well as for negatives,
        // so both give 0.
        return f > 0.0f ? static_cast<uint32_t>(f) : 0;
    }
    case CONV_F32_TRUNC: {
        float f = std::bit_cast<float>(v);
        return f > 0.0f ? static_cast<uint32_t>(f) : 0;
    }
    default: return v;
    }
}

// Missing bytes count as zero at the low end: the two bytes 01 02 give 0x01020000.
uint32_t beWord(const uint8_t* p, size_t n)
{
    uint32_t w = 0;
    for (size_t k = 0; k < 4; k++)
        w = (w << 8) | (k < n ? p[k] : 0u);
    return w;
}

void publishBytes(const CfgCell& c, CellAt at, const uint8_t* b, size_t size)
{
    switch (c.conv) {
    case CONV_BYTE_PER_CELL:
        for (size_t k = 0; k < size; k++)
            setDbAreaCell(at.section, at.item + static_cast<uint32_t>(k), b[k]);
        break;
    // Address 00:11:22:33:44:55 gives 0x00112233 and then 0x4455, so the element must have at
    // least six bytes.
    case CONV_MAC:
        setDbAreaCell(at.section, at.item, beWord(b, 4));
        setDbAreaCell(at.section, at.item + 1, (static_cast<uint32_t>(b[4]) << 8) | b[5]);
        break;
    default: // CONV_BE_WORDS and anything else: words, the first byte most significant
        // A size that is not a multiple of four still gets its last word: six bytes fill two
        // cells, the second padded with zeros.
        for (size_t k = 0; k * 4 < size; k++)
            setDbAreaCell(at.section, at.item + static_cast<uint32_t>(k), beWord(b + 4 * k, size - 4 * k));
        break;
    }
}

void publishOne(const CfgKeyDesc* d, const Element& e)
{
    // Texts must not reach this function, as they would be loaded like a scalar; cfgPublish keeps
    // them out.
    bool bytes = d->at.shape == VT_BYTES;
    uint32_t raw = bytes ? 0 : loadRaw(d, e);
    uint32_t v = bytes ? 0 : widen(d->at.shape, raw);
    for (const CfgCell& c : d->cells) {
        if (c.section == 0)
            continue;
        CellAt at = cellOf(c, e);
        // A configured cell can still have no place for this element, when its piece has item 0.
        if (at.section == 0)
            continue;
        // For scalars CONV_STORED takes the raw word, not the widened one: a VT_U32_LOW8 word
        // 0x1234 is published whole although its getter gives 0x34.
        if (bytes)
            publishBytes(c, at, elementAddr(d, e), d->at.size);
        else
            setDbAreaCell(at.section, at.item, c.conv == CONV_STORED ? raw : scalarCellValue(c.conv, v));
    }
}

void publishElement(const CfgKeyDesc* d, const Element& e)
{
    if (!d->publishAll) {
        publishOne(d, e);
        return;
    }
    // The words of one record of a two-level family; every element of a
    // one-level one.
    if (innerCount(d) > 1) {
        // With four words per record, a change in record 2 publishes flat elements 8 to 11.
        for (uint32_t k = 0; k < innerCount(d); k++)
            publishOne(d, flatElement(d, e.outer * innerCount(d) + k));
    } else {
        for (uint32_t k = 0; k < d->at.count; k++)
            publishOne(d, flatElement(d, k));
    }
}

void markGroups(const CfgKeyDesc* d)
{
    for (uint32_t g : d->groups) {
        if (g != 0)
            markConfigChanged(g);
    }
}

// The order is part of the contract with the hooks: cells are already updated when
// HOOK_AFTER_PUBLISH runs, and groups are marked only afterwards. Callers return early on a
// refused index, so even HOOK_EVERY_CALL does not run for one.
void afterStore(const CfgKeyDesc* d, const Element& e, bool stored, uint32_t v, uint32_t old)
{
    uint32_t i = accessorIndex(d, e);
    if (stored) {
        publishElement(d, e);
        runHooks(d, HOOK_AFTER_PUBLISH, i, v, old);
        markGroups(d);
        runHooks(d, HOOK_AFTER_MARK, i, v, old);
    }
    runHooks(d, HOOK_EVERY_CALL, i, v, old);
}

void setElement(const CfgKeyDesc* d, uint32_t index, uint32_t value)
{
    Element e = elementOf(d, index);
    if (e.flat < 0 || isBytes(d->at.shape))
        return;
    // The old value must be read before the store, which overwrites it without returning it.
    uint32_t old = loadRaw(d, e);
    int r = storeElement(d, index, value);
    // The item is read again so that the later hooks get what the image now holds, cut to its
    // width, rather than the caller's argument.
    afterStore(d, e, r > 0, loadRaw(d, e), old);
}

// Word k of a text kept four characters a word, the first most significant.
uint32_t packedWord(const char* text, uint32_t k)
{
    // "ABCDE" gives 0x41424344 for word 0, 0x45000000 for word 1 and 0 for the words after it.
    size_t n = strlen(text);
    uint32_t w = 0;
    for (size_t b = 0; b < 4; b++) {
        size_t at = 4 * k + b;
        w = (w << 8) | (at < n ? static_cast<uint8_t>(text[at]) : 0u);
    }
    return w;
}

char* nextNameBuffer()
{
    char* b = names.buf[names.next % kNameRing];
    names.next++;
    return b;
}

} // namespace

uint32_t cfgPairIndex(const CfgKeyDesc* d, uint32_t outer, uint32_t inner)
{
    uint32_t o = outer & 255u;
    uint32_t i = inner & 255u;
    // Both levels are checked separately: in a family of 3 by 4, (1, 2) gives 6, while (1, 4) is
    // refused rather than spilling into record 2.
    if (o >= d->at.count || i >= innerCount(d))
        return CFG_NO_INDEX;
    return o * innerCount(d) + i;
}

// Bypasses handSet, so a hand-written setter can call this for its own row; cfgSetElement would
// lead straight back into that setter.
void cfgSet(const CfgKeyDesc* d, uint32_t index, uint32_t value)
{
    setElement(d, index, value);
}

void cfgSetElement(const CfgKeyDesc* d, uint32_t index, uint32_t value)
{
    if (d->handSet)
        d->handSet(index, value);
    else
        setElement(d, index, value);
}

uint32_t cfgGetElement(const CfgKeyDesc* d, uint32_t index)
{
    Element e = elementOf(d, index);
    // A refused index or a byte shape reads as 0, which callers cannot tell from a stored 0.
    if (e.flat < 0 || isBytes(d->at.shape))
        return 0;
    return widen(d->at.shape, loadRaw(d, e));
}

namespace {

int inRange(const CfgKeyDesc* d, uint32_t value)
{
    // Bits outside the mask are ignored: with mask 0xff and range 0 to 10, 0x105 is checked as 5
    // and accepted.
    uint32_t v = value & d->valid.mask;
    switch (d->valid.kind) {
    case VALID_RANGE_U: return v >= d->valid.lo && v <= d->valid.hi;
    case VALID_RANGE_S: {
        int32_t s = static_cast<int32_t>(v);
        return s >= d->valid.lo && s <= d->valid.hi;
    }
    case VALID_RANGE_S16: {
        // 0xFF38 is compared as -200.
        int32_t s = static_cast<int16_t>(v & 0xffffu);
        return s >= d->valid.lo && s <= d->valid.hi;
    }
    case VALID_BY_FN: return d->valid.fn(v) ? 1 : 0;
    default: return 1;
    }
}

} // namespace

int cfgIsValidRow(const CfgKeyDesc* d, uint32_t value)
{
    if (d->valid.kind == VALID_ANY)
        return 1;
    // A checked row also refuses a value of its range that the next save
    // would lose: input_rx and input_selection take 0 to 2, and their files
    // have texts for 0 and 1 only.
    return inRange(d, value) && cfgFileHolds(d, value);
}

int cfgFileHolds(const CfgKeyDesc* d, uint32_t value)
{
    // The row id is the descriptor's position in the table, so a descriptor from elsewhere has
    // none and is accepted.
    if (d < cfgKeyTable || d >= cfgKeyTable + KEY_COUNT)
        return 1;
    // The value as the row holds it, and its width.
    int64_t held;
    unsigned width;
    // The 64-bit type keeps signed and unsigned words apart: 0xFFFFFFFF is -1 for VT_S32 and
    // 4294967295 for VT_U32.
    switch (d->at.shape) {
    case VT_U8:
    case VT_U8_IN_U32:
    case VT_U32_LOW8: held = value & 0xffu, width = 1; break;
    case VT_U16:
    case VT_U16_IN_U32: held = value & 0xffffu, width = 2; break;
    case VT_S16: held = static_cast<int16_t>(value & 0xffffu), width = 2; break;
    case VT_S32: held = static_cast<int32_t>(value), width = 4; break;
    case VT_U32:
    case VT_IPV4: held = value, width = 4; break;
    default: return 1; // floats and texts
    }
    return xmlHoldsValue(static_cast<uint16_t>(d - cfgKeyTable), held, width);
}

namespace {

// The name of numbered case i: "<stem>_<i + nameBase>", or the other name.
const char* numberedName(const CfgKeyDesc* d, uint32_t i)
{
    // Both limits are inclusive and apply before nameBase is added: stem "AFL" with base 1 names
    // case 0 "AFL_1".
    if (i < d->firstCase || i > d->lastCase) {
        if (d->nameOther)
            return d->nameOther;
        char* b = nextNameBuffer();
        snprintf(b, kNameLen, "%s_n", d->name);
        return b;
    }
    char* b = nextNameBuffer();
    snprintf(b, kNameLen, "%s_%u", d->name, i + d->nameBase);
    return b;
}

} // namespace

const char* cfgPairName(const CfgKeyDesc* d, uint32_t outer, uint32_t inner)
{
    // The outer index is not checked here, because it does not appear in the name.
    if (d->nameRule == NAME_INNER)
        return d->name ? numberedName(d, inner & 255u) : nullptr;
    uint32_t k = cfgPairIndex(d, outer, inner);
    return k == CFG_NO_INDEX ? "" : cfgElementName(d, k);
}

const char* cfgElementName(const CfgKeyDesc* d, uint32_t index)
{
    if (!d->name)
        return nullptr;
    switch (d->nameRule) {
    case NAME_NUMBERED: return numberedName(d, index & 255u);
    case NAME_INNER: return numberedName(d, index % innerCount(d));
    case NAME_FORMAT: {
        uint32_t n = innerCount(d);
        uint32_t i = n > 1 ? index / n : index & 255u;
        // A lastCase of 0 switches the limits off, so every index is formatted.
        if (d->lastCase && (i < d->firstCase || i > d->lastCase))
            return d->nameOther ? d->nameOther : "";
        char* b = nextNameBuffer();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The row's format must take two unsigned numbers for a two-level family and one
        // otherwise. With four inner elements and both bases 1, flat 6 is formatted with 2 and 3.
        if (n > 1)
            snprintf(b, kNameLen, d->name, index / n + d->nameBase, index % n + d->innerBase);
        else
            snprintf(b, kNameLen, d->name, (index & 255u) + d->nameBase);
#pragma GCC diagnostic pop
        return b;
    }
    default: return d->name;
    }
}

// The caller must follow a result of 1 with cfgPublish and cfgMark, or the cells and change groups
// miss the new value.
int cfgStore(const CfgKeyDesc* d, uint32_t index, uint32_t value)
{
    return storeElement(d, index, value);
}

void cfgPublish(const CfgKeyDesc* d, uint32_t index)
{
    Element e = elementOf(d, index);
    if (e.flat >= 0 && d->at.shape != VT_TEXT)
        publishElement(d, e);
}

void cfgMark(const CfgKeyDesc* d)
{
    markGroups(d);
}

int64_t cfgDefaultValue(const CfgKeyDesc* d)
{
    if (!d->defBy)
        return d->def;
    const CfgDefaultBy& by = *d->defBy;
    // The selector is read at the time of the call, so it must hold its final value before the
    // rows that depend on it take their defaults.
    uint32_t v = cfgGetElement(&cfgKeyTable[by.selector], 0);
    for (int k = 0; k < by.pairs && k < CFG_MAX_DEFAULT_PAIRS; k++) {
        if (by.pair[k].match == v)
            return by.pair[k].value;
    }
    return by.otherwise;
}

void cfgApplyDefault(const CfgKeyDesc* d)
{
    if (!d->hasDefault && !d->defBy)
        return;
    if (d->at.shape == VT_BYTES) {
        // A byte string's default is its text, padded with zero bytes.
        if (!d->defText)
            return;
        uint8_t bytes[256] = {};
        // The text's terminator is not copied; the zeroed buffer supplies the padding.
        memcpy(bytes, d->defText, std::min<size_t>(strlen(d->defText), sizeof bytes));
        for (uint32_t k = 0; k < d->at.count; k++)
            cfgSetBytes(d, k + d->indexBase, bytes, std::min<size_t>(d->at.size, sizeof bytes));
        return;
    }
    int64_t base = cfgDefaultValue(d);
    uint32_t inner = innerCount(d);
    uint32_t n = static_cast<uint32_t>(d->at.count) * inner;
    for (uint32_t k = 0; k < n; k++) {
        // The step counts outer indexes, so all words of one record share a value: base 1 and step
        // 1 give 1 for record 0 and 2 for record 1.
        uint32_t v = static_cast<uint32_t>(base + d->defStep * (k / inner));
        if (d->defEach)
            v = static_cast<uint32_t>(d->defEach[k]);
        // The sources override each other in this order: defEach replaces the stepped value, text
        // replaces both, and defFirstOnly has the last word. In a two-level family each record
        // gets the text from its start; in a one-level family the text runs across all elements.
        if (d->defText)
            v = packedWord(d->defText, inner > 1 ? k % inner : k);
        if (d->defFirstOnly && k > 0)
            v = 0;
        cfgSetElement(d, inner > 1 ? k : k + d->indexBase, v);
    }
}

void cfgSetBytes(const CfgKeyDesc* d, uint32_t index, const void* bytes, size_t n, size_t at)
{
    Element e = elementOf(d, index);
    // Refusing an offset at or beyond the end also keeps the subtraction below from wrapping.
    if (e.flat < 0 || d->at.shape != VT_BYTES || !bytes || at >= d->at.size)
        return;
    if (n > d->at.size - at)
        n = d->at.size - at;
    uint8_t* p = elementAddr(d, e) + at;
    bool changed = memcmp(p, bytes, n) != 0;
    if (changed || d->compare == CMP_ALWAYS) {
        // A byte string does not fit the hook's value arguments, so hooks get 0 for both and must
        // read the element themselves. The alarm and event columns do not run on this path.
        runHooks(d, HOOK_BEFORE_STORE, accessorIndex(d, e), 0, 0);
        memcpy(p, bytes, n);
        runHooks(d, HOOK_AFTER_STORE, accessorIndex(d, e), 0, 0);
    }
    afterStore(d, e, changed || d->compare == CMP_ALWAYS, 0, 0);
}

void cfgGetBytes(const CfgKeyDesc* d, uint32_t index, void* out)
{
    Element e = elementOf(d, index);
    if (!out || d->at.shape != VT_BYTES)
        return;
    // A refused index still fills the output with zeros, so it must have room for the whole
    // element in either case.
    if (e.flat < 0) {
        memset(out, 0, d->at.size);
        return;
    }
    memcpy(out, elementAddr(d, e), d->at.size);
}

// Writing through this pointer skips the compare, publish and mark steps.
char* cfgText(const CfgKeyDesc* d, uint32_t index)
{
    Element e = elementOf(d, index);
    if (e.flat < 0 || d->at.shape != VT_TEXT)
        return nullptr;
    return reinterpret_cast<char*>(elementAddr(d, e));
}

void cfgSetPackedText(const CfgKeyDesc* d, uint32_t outer, const char* text, size_t n)
{
    // In a one-level family the whole family is a single text and `outer` is not used.
    uint32_t words = innerCount(d) > 1 ? innerCount(d) : d->at.count;
    for (uint32_t k = 0; k < words; k++) {
        uint32_t w = 0;
        for (size_t b = 0; b < 4; b++) {
            size_t at = 4 * k + b;
            // Copying does not stop at a zero byte, so `text` must have n readable bytes. A null
            // text clears all words.
            uint8_t c = text && at < n ? static_cast<uint8_t>(text[at]) : 0;
            w = (w << 8) | c;
        }
        uint32_t index = innerCount(d) > 1 ? cfgPairIndex(d, outer, k) : k + d->indexBase;
        // Each word is set on its own, so a reader may meet new words beside old ones until the
        // loop ends.
        cfgSetElement(d, index, w);
    }
}

void cfgGetPackedText(const CfgKeyDesc* d, uint32_t outer, char* out, size_t n)
{
    if (!out)
        return;
    uint32_t words = innerCount(d) > 1 ? innerCount(d) : d->at.count;
    for (size_t at = 0; at < n; at++) {
        uint32_t k = static_cast<uint32_t>(at / 4);
        uint32_t w = 0;
        // Characters beyond the family's words are zero. No terminator is added: with four words
        // and n of 16 a full text fills the buffer, while n of 17 leaves a final zero.
        if (k < words)
            w = cfgGetElement(d, innerCount(d) > 1 ? cfgPairIndex(d, outer, k) : k + d->indexBase);
        // Character 5 comes from word 1, shifted down by 16 bits.
        out[at] = static_cast<char>((w >> (8 * (3 - at % 4))) & 255u);
    }
}
