// The RDS region's hooks (rows: Config/keys/rds.def) and the data-set
// operations that do not fit a row: the UECP interface switching, the group,
// alternative and variable-code sequences, the labelling-code variants, the
// sequence key names and the RadioText files.
#include "audio/rdsKeyHooks.h"

#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keyTable.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "hw/unitKeyHooks.h"
#include "audio/rdsDataSet.h"
#include "audio/rdsSequencer.h"
#include "audio/uecpReceiver.h"
#include "base/logs.h"
#include "base/persistentFile.h"
#include "links/serialChannels.h"
#include "platform/byteOrder.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kDataSets = RDS_DATA_SETS;
constexpr const char* kRadioTextDir = "/mnt/ubi0/conf/rds";

// The writer is atomic, so registering one and saving a file may happen on different threads.
struct RdsKeysState {
    std::atomic<RadioTextWriter> writer{nullptr};
    char keyName[256]; // the sequence key names share it, as their callers expect
};

RdsKeysState& st()
{
    static RdsKeysState s;
    return s;
}

// The record of data set d (taken modulo 256), or nullptr for no data set.
RdsDataSetRecord* dataSet(uint32_t d)
{
    // The wrap comes before the range test, so 256 addresses data set 0 instead of being refused.
    d &= 255u;
    return d < kDataSets ? &getSystemImage()->rds.dataSets[d] : nullptr;
}

// For the setters that write the record directly instead of going through cfgSet.
void markRds()
{
    markConfigChanged(CONFIG_GROUP_RDS);
}

uint8_t countBelow255(const uint8_t* codes, size_t n)
{
    return static_cast<uint8_t>(std::count_if(codes, codes + n, [](uint8_t c) { return c < 255; }));
}

// One entry covers four codes (byte i lies in entry i / 4), so after a rewrite of the whole list
// all four entries are published.
void publishSequence(uint32_t d)
{
    for (uint32_t p = 0; p < 4; p++)
        cfgPublish(KEYROW(RdsSequenceEntry), cfgPairIndex(KEYROW(RdsSequenceEntry), d, p));
}

// The variable-code list of kind 2 or 28.
RdsVarCodeSeq* varCodeSeq(uint32_t d, uint32_t k)
{
    RdsDataSetRecord* r = dataSet(d);
    if (!r)
        return nullptr;
    // k is a group code, type * 2 + version: 2 is 1A and 28 is 14A. A data set keeps lists for
    // these two only; another code gets nullptr, which the callers turn into a default or a no-op.
    switch (k & 255u) {
    case 2: return &r->varCodeSeq[0];
    case 28: return &r->varCodeSeq[1];
    default: return nullptr;
    }
}

// Whether a variant code may stand in the list of group k. A k other than 2 is checked against the
// 14A list, so resolve k through varCodeSeq first, as setRdsVarCodeSeqGroup does.
bool varCodeAccepted(uint32_t k, uint8_t code)
{
    static const uint8_t kind2[] = {0, 2, 3, 6, 7};
    static const uint8_t kind28[] = {0, 1, 2, 3, 4, 12, 13, 14};
    if ((k & 255u) == 2)
        return std::find(std::begin(kind2), std::end(kind2), code) != std::end(kind2);
    return std::find(std::begin(kind28), std::end(kind28), code) != std::end(kind28);
}

// File names count from 1: data set 0 has /mnt/ubi0/conf/rds/rt_rds_1. With d below 256 the path
// stays under 30 characters, well within the callers' 64 bytes.
void radioTextPath(uint32_t d, char* path, size_t size)
{
    snprintf(path, size, "%s/rt_rds_%d", kRadioTextDir, static_cast<int>(d + 1));
}

} // namespace

// ---- Hooks ---------------------------------------------------------------------

void uecpInterfaceChanged(uint32_t, uint32_t value, uint32_t)
{
    // The override is the inverse of the value: 0 while UECP has the port, 1 once its channel is
    // closed. A value other than 0 and 1 leaves port and channel alone and only reaches the reset
    // below.
    if (value == 1) {
        printf("\n\n\n    UECP IF Enable !! ");
        // The message ends without a newline, so a line-buffered stdout would hold it back.
        fflush(stdout);
        COM_ReopenSerialChannel(1);
        setUartOverride(0);
        setUart1ConnSel(3);
    } else if (value == 0) {
        printf("\n\n\n    UECP IF Disable !! ");
        fflush(stdout);
        COM_CloseSerialChannels(1);
        setUartOverride(1);
    }
    // Runs after the port has switched, so the receive ring, the output FIFO and the data set are
    // emptied of what came in under the old setting. Passing 0 keeps the group sequence unless the
    // data set was never initialised.
    resetRdsEncoderData(0);
}

void uecpBaudrateChanged(uint32_t, uint32_t value, uint32_t)
{
    UECP_SetBaud(value);
    resetRdsEncoderData(0);
}

// The mec hooks clear the valid flag of the element a setting belongs to. What UECP delivered for
// it then no longer counts, until a new message stores the element and sets the flag again. On a
// thread other than the RDS loop's the change waits for the loop's next pass.
void mecPs(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_PS, 0); }
void mecPi(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_PI, 0); }
void mecDi(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_DI, 0); }
// One code stands for two slots: setRdsMecChanged clears the TA slot together with the one the
// code maps to.
void mecTpTa(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_TA_TP, 0); }
void mecMs(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_MS, 0); }
// Clock time is spread over three message element codes with a flag each, so all three have to be
// cleared.
void mecCt(uint32_t, uint32_t, uint32_t)
{
    setRdsMecChanged(RDS_MEC_CT, 0);
    setRdsMecChanged(RDS_MEC_CT_CORRECTION, 0);
    setRdsMecChanged(RDS_MEC_CT_ON, 0);
}
void mecPty(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_PTY, 0); }
void mecPtyn(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_PTYN, 0); }
void mecAf(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_AF, 0); }
// For RadioText, and for ECC below, clearing the flag also resets the element's length and its
// consumed mark.
void mecRt(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_RT, 0); }
void mecEcc(uint32_t, uint32_t, uint32_t) { setRdsMecChanged(RDS_MEC_ECC, 0); }

// "Current_RDS_DSN" counts from 1; 0 asks for -1 (kRdsSequenceOfActiveSet).
void loadSequenceOfDataSet(uint32_t, uint32_t value, uint32_t)
{
    // The unsigned 0 - 1 wraps to 0xFFFFFFFF, which the cast to int8_t turns into -1; a value of 1
    // gives data set 0.
    loadRdsGroupSequence(static_cast<int8_t>(value - 1));
}

// The index runs through all data sets with six EON entries each: index 13 is entry 1 of data set
// 2. The count is taken afresh from the whole record, so it stays right whether an entry was set,
// changed or zeroed.
void recountDataSetEON(uint32_t index, uint32_t, uint32_t)
{
    uint32_t d = index / 6;
    const RdsDataSetRecord* r = dataSet(d);
    if (!r)
        return;
    setDataSetEONCount(d, static_cast<uint32_t>(std::count_if(std::begin(r->eon), std::end(r->eon),
                                                             [](uint32_t e) { return e != 0; })));
}

void loadActiveSequence(uint32_t, uint32_t, uint32_t)
{
    loadRdsGroupSequence(kRdsSequenceOfActiveSet);
}

void reloadSequenceWhenOnAir(uint32_t index, uint32_t, uint32_t)
{
    // Four entries per data set, and the current number counts from 1: index 5 gives 5 / 4 + 1 =
    // 2, so the sequence is reloaded only while data set 2 is the current one.
    if (getCurrentRDSDSN() == index / 4 + 1)
        loadRdsGroupSequence(kRdsSequenceEntryChanged);
}

// ---- Names -----------------------------------------------------------------------

const char* getUECPEncoderAddrSlotKey(uint32_t n) { return getUECPEncoderAddrKey(n); }
const char* getUECPSiteAddrSlotKey(uint32_t n) { return getUECPSiteAddrKey(n); }
// The overloads without an argument name the single legacy element, not one of the numbered slots
// above.
const char* getUECPEncoderAddrKey() { return cfgElementName(KEYROW(UECPEncoderAddrLegacy), 0); }
const char* getUECPSiteAddrKey() { return cfgElementName(KEYROW(UECPSiteAddrLegacy), 0); }
const char* getUECPRegAddrEnaKey() { return cfgElementName(KEYROW(UECPRegAddrEna), 0); }
const char* getUECPRegionAddrKey() { return cfgElementName(KEYROW(UECPRegionAddr), 0); }
const char* getUECPSectAddrEnaKey() { return cfgElementName(KEYROW(UECPSectAddrEna), 0); }
const char* getUECPSectorAddrKey() { return cfgElementName(KEYROW(UECPSectorAddr), 0); }
const char* getUECPAreaAddrEnaKey() { return cfgElementName(KEYROW(UECPAreaAddrEna), 0); }
const char* getUECPAreaAddrKey() { return cfgElementName(KEYROW(UECPAreaAddr), 0); }

uint32_t getCustomDIFixed()
{
    return 1;
}

// ---- Group sequence ----------------------------------------------------------------

uint32_t getRdsSequenceEntry(uint32_t d, uint32_t p)
{
    uint32_t k = cfgPairIndex(KEYROW(RdsSequenceEntry), d, p);
    // 255 also marks an unused place in the code lists.
    return k == CFG_NO_INDEX ? 255 : cfgGetElement(KEYROW(RdsSequenceEntry), k);
}

void setRdsSequenceEntry(uint32_t d, uint32_t p, uint32_t v)
{
    cfgSet(KEYROW(RdsSequenceEntry), cfgPairIndex(KEYROW(RdsSequenceEntry), d, p), v);
}

uint8_t getRdsSequenceByte(uint32_t d, uint32_t i)
{
    const RdsDataSetRecord* r = dataSet(d);
    i &= 255u;
    if (!r || i >= RDS_SEQUENCE_CODES)
        return 255;
    // A relaxed atomic read gives a whole byte while another thread stores one, but promises no
    // order between bytes: a reader walking the list can see old and new codes mixed.
    return std::atomic_ref<const uint8_t>(r->sequence[i]).load(std::memory_order_relaxed);
}

void setRdsSequenceByte(uint32_t d, uint32_t i, uint32_t v)
{
    RdsDataSetRecord* r = dataSet(d);
    i &= 255u;
    // An unchanged byte ends here, so it neither publishes the entry nor marks the configuration.
    if (!r || i >= RDS_SEQUENCE_CODES || r->sequence[i] == static_cast<uint8_t>(v))
        return;
    std::atomic_ref<uint8_t>(r->sequence[i]).store(static_cast<uint8_t>(v), std::memory_order_relaxed);
    // Byte 6, for example, belongs to entry 6 / 4 = 1. The running sequence is not reloaded by
    // this function itself, unlike in setRdsSequence.
    cfgPublish(KEYROW(RdsSequenceEntry), cfgPairIndex(KEYROW(RdsSequenceEntry), d, i / 4));
    markRds();
}

uint32_t getRdsSequenceLength(uint32_t d)
{
    const RdsDataSetRecord* r = dataSet(d);
    if (!r)
        return 0;
    // The list ends at its first 255, whatever follows: 4, 0, 255, 8 has length 2. Without a 255
    // the length is the full RDS_SEQUENCE_CODES.
    const uint8_t* end = std::find_if(std::begin(r->sequence), std::end(r->sequence), [](uint8_t c) { return c > 254; });
    return static_cast<uint32_t>(end - r->sequence);
}

// Points into the live record, not to a copy. A full list has no closing 255, so take the length
// from getRdsSequenceLength.
const uint8_t* getRdsSequenceRecord(uint32_t d)
{
    const RdsDataSetRecord* r = dataSet(d);
    return r ? r->sequence : nullptr;
}

void setRdsSequence(uint32_t d, const uint8_t* codes, uint32_t n)
{
    RdsDataSetRecord* r = dataSet(d);
    if (!r || !codes)
        return;
    // Emptying takes n = 0 with a non-null codes, since a null pointer has already returned above.
    if (n == 0) {
        if (getRdsSequenceLength(d) == 0)
            return;
        memset(r->sequence, 255, sizeof r->sequence);
        publishSequence(d);
        markRds();
        loadRdsGroupSequence(kRdsSequenceEmptied);
        return;
    }
    n = std::min<uint32_t>(n, RDS_SEQUENCE_CODES);
    if (getRdsSequenceLength(d) == n && memcmp(r->sequence, codes, n) == 0)
        return;
    // Filling with 255 first keeps the tail of a longer old list from surviving: five codes over
    // eight leave places 5 to 7 at 255.
    memset(r->sequence, 255, sizeof r->sequence);
    memcpy(r->sequence, codes, n);
    publishSequence(d);
    markRds();
    // Last, so that the load finds the record complete.
    loadRdsGroupSequence(kRdsSequenceStored);
}

// ---- Alternative sequences -----------------------------------------------------------

namespace {

// g is a group code like the ones formatRdsGroupCode names: 9 is the list of group 4B.
RdsAlterSeq* alterSeq(uint32_t d, uint32_t g)
{
    RdsDataSetRecord* r = dataSet(d);
    g &= 255u;
    return r && g < RDS_ALTER_GROUPS ? &r->alterSeq[g] : nullptr;
}

} // namespace

uint32_t getRdsAlterSeqEntry(uint32_t d, uint32_t g, uint32_t p)
{
    const RdsAlterSeq* a = alterSeq(d, g);
    p &= 255u;
    // Each entry packs four codes, the first in the lowest byte: codes 4, 0, 255, 255 read as
    // 0xFFFF0004. Entry 1 starts at code 4.
    return a && p < 2 ? getU32LE(a->codes + 4 * p) : 255;
}

void setRdsAlterSeqEntry(uint32_t d, uint32_t g, uint32_t p, uint32_t v)
{
    RdsAlterSeq* a = alterSeq(d, g);
    p &= 255u;
    if (!a || p >= 2)
        return;
    putU32LE(v, a->codes + 4 * p);
    // Counts the used codes wherever they stand, so a 255 between two codes does not end the list
    // as it does in getRdsSequenceLength.
    a->count = countBelow255(a->codes, RDS_ALTER_CODES);
}

uint32_t getRdsAlterSeqCount(uint32_t d, uint32_t g)
{
    const RdsAlterSeq* a = alterSeq(d, g);
    return a ? a->count : 0;
}

const uint8_t* getRdsAlterSeqList(uint32_t d, uint32_t g)
{
    const RdsAlterSeq* a = alterSeq(d, g);
    return a ? a->codes : nullptr;
}

// Replaces the whole list of one group. A null codes or n = 0 empties it, and a list equal to the
// stored one changes nothing.
void setRdsAlterSeqGroup(uint32_t d, uint32_t g, const uint8_t* codes, uint32_t n)
{
    RdsAlterSeq* a = alterSeq(d, g);
    if (!a)
        return;
    if (codes && n > 0) {
        n = std::min<uint32_t>(n, RDS_ALTER_CODES);
        if (a->count == n && memcmp(a->codes, codes, n) == 0)
            return;
        memset(a->codes, 255, sizeof a->codes);
        memcpy(a->codes, codes, n);
        a->count = static_cast<uint8_t>(n);
        markRds();
        return;
    }
    if (a->count == 0)
        return;
    memset(a->codes, 255, sizeof a->codes);
    a->count = 0;
    markRds();
}

// ---- Variable-code lists -------------------------------------------------------------

uint32_t getRdsVarCodeSeqEntry(uint32_t d, uint32_t k, uint32_t p)
{
    const RdsVarCodeSeq* s = varCodeSeq(d, k);
    p &= 255u;
    return s && p < 2 ? getU32LE(s->codes + 4 * p) : 255;
}

void setRdsVarCodeSeqEntry(uint32_t d, uint32_t k, uint32_t p, uint32_t v)
{
    RdsVarCodeSeq* s = varCodeSeq(d, k);
    p &= 255u;
    if (!s || p >= 2)
        return;
    putU32LE(v, s->codes + 4 * p);
    // The two entries cover eight codes; for 1A only those eight are counted, for 14A the whole
    // array.
    s->count = countBelow255(s->codes, (k & 255u) == 2 ? 8 : RDS_VAR_CODES);
}

uint32_t getRdsVarCodeSeqCount(uint32_t d, uint32_t k)
{
    const RdsVarCodeSeq* s = varCodeSeq(d, k);
    return s ? s->count : 0;
}

const uint8_t* getRdsVarCodeSeqList(uint32_t d, uint32_t k)
{
    const RdsVarCodeSeq* s = varCodeSeq(d, k);
    return s ? s->codes : nullptr;
}

void setRdsVarCodeSeqGroup(uint32_t d, uint32_t k, const uint8_t* codes, uint32_t n)
{
    RdsVarCodeSeq* s = varCodeSeq(d, k);
    if (!s)
        return;
    if (codes && n > 0) {
        n = std::min<uint32_t>(n, RDS_VAR_CODES);
        if (s->count == n && memcmp(s->codes, codes, n) == 0)
            return;
        memset(s->codes, 255, sizeof s->codes);
        // Codes the group does not accept are dropped and the rest close up in their order,
        // duplicates included: for 1A, 0, 5, 3 is stored as 0, 3 with a count of 2. If none is
        // accepted, the list ends up empty.
        uint8_t kept = 0;
        for (uint32_t i = 0; i < n; i++) {
            if (varCodeAccepted(k, codes[i]))
                s->codes[kept++] = codes[i];
        }
        s->count = kept;
        markRds();
        return;
    }
    if (s->count == 0)
        return;
    memset(s->codes, 255, sizeof s->codes);
    s->count = 0;
    markRds();
}

// ---- Labelling-code variants ---------------------------------------------------------

int getRdsSequenceParam(uint32_t d, uint32_t k, uint8_t* nibble)
{
    const RdsDataSetRecord* r = dataSet(d);
    if (!r)
        return -1;
    switch (k & 255u) {
    // Only variant 0 writes the nibble; otherwise the caller's variable keeps its value, so set it
    // beforehand.
    case 0:
        if (nibble)
            *nibble = r->var0Nibble;
        return r->var0Value & 255;
    // Variants 2 and 3 share one stored value, so setting either changes both.
    case 2:
    case 3: return r->var23Value;
    case 6: return r->var6Value;
    case 7: return r->var7Value;
    default: return -1;
    }
}

void setRdsSequenceParam(uint32_t d, uint32_t k, uint32_t v, uint32_t nibble)
{
    RdsDataSetRecord* r = dataSet(d);
    if (!r)
        return;
    bool changed = false;
    auto store = [&changed](auto& field, uint32_t value) {
        using F = std::remove_reference_t<decltype(field)>;
        // Narrowed to the field's type before comparing, so surplus high bits do not pass for a
        // change: for an 8-bit field 0x105 equals a stored 5.
        F f = static_cast<F>(value);
        if (field != f) {
            field = f;
            changed = true;
        }
    };
    switch (k & 255u) {
    case 0:
        store(r->var0Value, v);
        store(r->var0Nibble, nibble & 15u);
        break;
    case 2:
    case 3: store(r->var23Value, v); break;
    case 6: store(r->var6Value, v); break;
    case 7: store(r->var7Value, v); break;
    default: return;
    }
    if (changed)
        markRds();
}

// The value as one number. For variant 0 the nibble goes above the low byte: nibble 3 and value
// 0x20 give 3 * 256 + 32 = 800 (0x320). A -1 for an unknown data set or variant is passed on.
int buildRdsSequenceParamValue(uint32_t d, uint32_t k)
{
    uint8_t nibble = 0;
    int v = getRdsSequenceParam(d, k, &nibble);
    if ((k & 255u) == 0 && v >= 0)
        return (nibble & 15) * 256 + v;
    return v;
}

// ---- Sequence key names --------------------------------------------------------------

const char* getRdsSequenceKey(uint32_t d, uint32_t p)
{
    // The result lasts only until the next call of one of these four name functions, which
    // overwrite the same buffer; copy it to keep it. Arguments count from 0, names from 1: d = 0,
    // p = 3 gives DSn1_RDS_Sequence_P4.
    snprintf(st().keyName, sizeof st().keyName, "DSn%u_RDS_Sequence_P%u", d + 1, p + 1);
    return st().keyName;
}

const char* getRdsAlterSeqGroupKey(uint32_t d, uint32_t g, uint32_t p)
{
    // The group code is spelt as type and version letter: d = 1, g = 9, p = 0 gives
    // DSn2_RDS_AlterSeqGr4B_P1.
    snprintf(st().keyName, sizeof st().keyName, "DSn%u_RDS_AlterSeqGr%u%c_P%u", d + 1, g / 2, (g & 1) ? 'B' : 'A',
             p + 1);
    return st().keyName;
}

const char* getRdsVarCodeSeqGroupKey(uint32_t d, uint32_t k, uint32_t p)
{
    snprintf(st().keyName, sizeof st().keyName, "DSn%u_RDS_VarCodeSeqGr%u%c_P%u", d + 1, k / 2, (k & 1) ? 'B' : 'A',
             p + 1);
    return st().keyName;
}

const char* getRdsLabellingCodeKey(uint32_t d, uint32_t k)
{
    // The variant number goes into the name as it is, without the + 1 of the data set.
    snprintf(st().keyName, sizeof st().keyName, "DSn%u_RDS_LabellingCode_Var%u", d + 1, k);
    return st().keyName;
}

// ---- RadioText files -----------------------------------------------------------------

namespace {

// What readRadioTextFile reads of a file at most: far more than the text it
// keeps, so blank lines before the text still count as before.
constexpr size_t kRadioTextReadMax = 64 * 1024;

// The first `max` bytes of a RadioText file, read no further than its size:
// only a regular file reached through no link (a refusal is logged), so a
// link to a device or a FIFO cannot hold the RDS loop.
std::string radioTextFileBytes(const char* path, size_t max)
{
    std::string out;
    int fd = openNoFollow(path, O_RDONLY);
    // A file that cannot be opened looks the same to the callers as an empty one.
    if (fd < 0)
        return out;
    struct stat sb;
    if (fstat(fd, &sb) == 0) {
        out.resize(std::min(static_cast<size_t>(sb.st_size), max));
        size_t got = 0;
        // read may return less than asked, so it is repeated. A signal interruption is retried; an
        // error or an early end of file keeps what has arrived, and the resize below cuts off the
        // unread rest.
        while (got < out.size()) {
            ssize_t n = read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
    }
    close(fd);
    return out;
}

} // namespace

void registerRadioTextWriter(RadioTextWriter writer)
{
    st().writer.store(writer);
}

int saveRadioTextFile(uint32_t d, const char* text)
{
    d &= 255u;
    if (d >= kDataSets || !text)
        return -1;
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // registers a writer in between.
    RadioTextWriter write = st().writer.load();
    if (!write) {
        logErr("%s - no file writer registered", __func__);
        return -1;
    }
    char path[64];
    radioTextPath(d, path, sizeof path);
    int r = write(path, text, "w");
    // Only data sets 0 to 4 get the flag; for a higher one just the file is written.
    if (d <= 4)
        setRadioTextFlag(d, 1);
    return r;
}

uint16_t loadRadioTextFile(uint32_t d, char* buffer, size_t capacity)
{
    d &= 255u;
    if (!buffer || capacity == 0)
        return 0;
    // Done before the range test, so a refused data set still leaves a terminated, empty string.
    buffer[0] = 0;
    if (d >= kDataSets)
        return 0;
    char path[64];
    radioTextPath(d, path, sizeof path);
    // One byte is kept back for the terminator: a capacity of 16 reads at most 15 characters. Line
    // breaks stay in the text, unlike in readRadioTextFile.
    std::string text = radioTextFileBytes(path, std::min(RDS_RADIOTEXT_FILE_MAX, capacity - 1));
    memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
    return static_cast<uint16_t>(text.size());
}

// Lays the file out as consecutive texts of 64 characters. The buffer must hold
// RDS_RADIOTEXT_CHARS bytes; no terminator is written, so only the returned count tells where the
// text ends.
uint16_t readRadioTextFile(uint32_t d, char* buffer)
{
    d &= 255u;
    if (!buffer || d >= kDataSets)
        return 0;
    char path[64];
    radioTextPath(d, path, sizeof path);
    std::string text = radioTextFileBytes(path, kRadioTextReadMax);
    if (text.empty())
        return 0;
    FILE* f = fmemopen(text.data(), text.size(), "r");
    if (!f)
        return 0;
    size_t stored = 0;
    char line[72];
    for (;;) {
        // A last line without a newline is copied beyond its end; clearing makes those places zero
        // instead of leftovers of the line before.
        memset(line, 0, sizeof line);
        if (!fgets(line, sizeof line, f))
            break;
        // Blank lines take up no 64-character place.
        if (line[0] == '\n')
            continue;
        bool ended = false;
        for (size_t pos = 0; pos < 64 && stored < RDS_RADIOTEXT_CHARS; pos++) {
            if (line[pos] == '\n')
                ended = true;
            // From the newline on, the place is padded with spaces: "ABC" and a newline become ABC
            // and 61 spaces, so the next line starts at character 64.
            buffer[stored++] = ended ? ' ' : line[pos];
        }
    }
    fclose(f);
    return static_cast<uint16_t>(stored);
}
