// External amplifiers on the units' serial bus.
#include "power/ampFm.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "alarms/localRemote.h"
#include "alarms/lockout.h"
#include "alarms/unitSlots.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/utils.h"
#include "hw/smallDevices.h"
#include "links/dcm.h"
#include "platform/byteOrder.h"
#include "power/powerKeyHooks.h"
#include "power/powerSettings.h"
#include "ids/alarmIds.h"

#include <cmath>
#include <cstring>

namespace {

// Polls the external amplifiers in turn over the DCM bus, keeps their answers in one record per
// amplifier, publishes them as database cells and event bits, and sends settings back.
// AMP_FM_ResetAll comes first, then AMP_FM_Register and AMP_FM_SetAddress for a slot; after that,
// repeated AMP_FM_Poll calls drive everything. A poll queues requests through sendRequest, and
// AMP_FM_OnReply decodes the answers into the record; the identity in table 8 starts the automatic
// configuration. Polling, replies and writes share the single State, whose deadline spaces the
// polls.
constexpr uint32_t kRequestPeriodMs = 800;
// Identity requests sent to a connected but unconfigured amplifier before pollRecord gives up and
// calls manualConfigure: with 3, the fourth such poll does it.
constexpr uint8_t kRetries = 3;
constexpr uint8_t kStatusBytes = 3;
// Records are numbered from 1, so the first three publish in sections 62 to 64.
constexpr uint32_t kSectionBase = 61;
// Marks a value not read yet. Cast to int32_t by AMP_FM_ReadElem it becomes -1, the same answer a
// failed read leaves.
constexpr uint32_t kNoValue = 0xFFFFFFFFu;


// Request shape of each table: item width (DCM size type) and the number of
// elements a read asks for.
struct TableShape {
    uint8_t table;
    uint32_t sizeType;
    // Also the highest element a write may address, and the exact item count a reply must carry to
    // be stored.
    uint8_t count;
};
constexpr TableShape kShapes[] = {
    {1, DCM_SIZE_8, 25}, {2, DCM_SIZE_8, 3},   {3, DCM_SIZE_16, 26}, {4, DCM_SIZE_8, 2},
    {5, DCM_SIZE_8, 7},  {8, DCM_SIZE_32, 14}, {9, DCM_SIZE_32, 11},
};

// Returns null for a table without a row, such as 6 or 7; sendRequest turns that into -2 and
// storeBlock drops the reply.
const TableShape* shapeOf(uint32_t table)
{
    for (const TableShape& s : kShapes)
        if (s.table == table)
            return &s;
    return nullptr;
}

// Our amplifier models. An identity is accepted when its model code lies in
// the block EXT_AMP_MODEL_FIRST .. EXT_AMP_MODEL_FIRST + EXT_AMP_MODEL_COUNT
// - 1 (21000 to 21999, the range of Amplifier_type too). Within it, the
// configuration variant: 21100 and 21101 give variant 2 (the two models the
// automatic configuration names), 21200 variant 1, every other code 0.
struct VariantRow {
    uint32_t model;
    uint32_t variant;
    // With nullptr the variant is still taken, but no automatic configuration line is logged.
    const char* name;
};
constexpr VariantRow kVariants[] = {
    {EXT_AMP_MODEL_FIRST + 100, 2, "TX-A"},
    {EXT_AMP_MODEL_FIRST + 101, 2, "TX-B"},
    {EXT_AMP_MODEL_FIRST + 200, 1, nullptr},
};

bool modelAccepted(uint32_t model)
{
    // The lower bound is tested first because the subtraction is unsigned: 20999 - 21000 would
    // wrap to a huge number. At the top, 22000 - 21000 = 1000 is no longer below the count and is
    // refused.
    return model >= EXT_AMP_MODEL_FIRST && model - EXT_AMP_MODEL_FIRST < EXT_AMP_MODEL_COUNT;
}

// Value ranges of the writable elements of tables 8 and 9 (15: read only).
struct WriteRange {
    uint8_t table;
    uint8_t element;
    int32_t low;
    int32_t high;
};
// Limits apply to the value as the caller passes it, before writeTable8or9 scales element 8 of
// table 8 for the unit. An element without a row is refused with 15.
constexpr WriteRange kRanges[] = {
    {8, 8, 200, 510},  {8, 9, 87, 108},  {8, 13, 1, 10000}, {9, 1, 0, 255},   {9, 2, 5, 90},  {9, 3, -30, 30},
    {9, 4, -100, 100}, {9, 5, 5, 90},    {9, 6, -30, 30},   {9, 7, -100, 100}, {9, 8, 0, 2},  {9, 9, 0, 255},
    {9, 10, 1, 254},   {9, 11, 0, 1},
};

const WriteRange* rangeOf(uint32_t table, uint32_t element)
{
    for (const WriteRange& r : kRanges)
        if (r.table == table && r.element == element)
            return &r;
    return nullptr;
}

// Status bits whose edges are logged.
struct StatusBit {
    uint8_t byte;
    uint8_t mask;
    const char* kind;
    const char* text;
};
// These masks serve the event log alone; updateSummary chooses its alarm and warning bits
// separately, so a change here does not alter the summary.
constexpr StatusBit kStatusBits[] = {
    {0, 0x04, "ALM", "Low Volt"},    {0, 0x08, "ALM", "Aux Volt"},  {0, 0x10, "ALM", "Int Volt"},
    {0, 0x20, "ALM", "PSU"},         {0, 0x40, "ALM", "Temperature"}, {0, 0x80, "ALM", "Over Volt"},
    {1, 0x01, "ALM", "RF Temp"},     {1, 0x02, "WRN", "FAN"},       {1, 0x08, "WRN", "Temperature"},
    {2, 0x04, "ALM", "Freq"},        {2, 0x10, "WRN", "PSU"},       {2, 0x20, "WRN", "LOCKOUT"},
};

// Table 3 elements kept in the record and published (item = element + 6).
constexpr uint8_t kTable3Elements[] = {1, 2, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 21, 24};

// Gates AMP_FM_ReadElem: all 26 elements are stored on a reading, but those outside the list are
// answered as nonexistent.
bool isTable3Element(uint32_t e)
{
    for (uint8_t k : kTable3Elements)
        if (k == e)
            return true;
    return false;
}

// Records fill in order of registration and the first count of them are in use. Links are indexed
// by slot and point into the records array, which never moves, so the pointers hold until
// AMP_FM_ResetAll.
struct State {
    ExtAmpRecord records[EXT_AMP_RECORDS];
    ExtAmpLink links[EXT_AMP_LINK_SLOTS];
    uint32_t count;
    uint32_t rrIndex;
    uint32_t deadline; // hundredths; 0: due
    uint32_t periodMs;
    uint32_t variant;
};

// Built on first use with all members zero. That is not a usable start: the period would be 0 and
// the records would lack their no-value marks, which is what AMP_FM_ResetAll supplies.
State& st()
{
    static State s;
    return s;
}

// Null means the slot is out of range or has no registered amplifier; callers turn that into their
// own error code.
ExtAmpRecord* recordOf(uint32_t slot)
{
    if (slot >= EXT_AMP_LINK_SLOTS)
        return nullptr;
    return st().links[slot].record;
}

bool connected(uint32_t slot)
{
    return UnitSlot_IsConnected(slot) == 1;
}

// Items of a section: 1 to 5 table 1, 6 the status bytes, 7 to 30 table 3 (element + 6), 31 to 43
// and 58 table 8, 44 and 45 element 2 of table 3 again, 46 to 56 table 9, 57 table 4.
void publish(const ExtAmpRecord& r, uint32_t item, uint32_t value)
{
    // The fourth record's section lies beyond the cell grid: it publishes
    // nothing (its values stay readable through AMP_FM_ReadElem).
    if (kSectionBase + r.number > 64)
        return;
    setDbAreaCell(kSectionBase + r.number, item, value);
}

// Clearing statusValid makes reads of table 2 return 9 instead of a false all-clear. The logged
// status is left alone, so after a reconnection edges are found against the last status received.
void resetStatus(ExtAmpRecord& r)
{
    r.s0 = r.s1 = r.s2 = 0;
    r.statusValid = 0;
    publish(r, 6, kNoValue);
}

// A stored -1 can also be a genuine signed reading, so table3Valid, not the value, tells readers
// whether there is data. The reading counter keeps running.
void resetTable3(ExtAmpRecord& r)
{
    for (int16_t& v : r.table3)
        v = -1;
    r.table3Valid = 0;
    for (uint8_t e : kTable3Elements)
        publish(r, e + 6u, kNoValue);
    publish(r, 44, kNoValue);
    publish(r, 45, kNoValue);
}

void resetTable4(ExtAmpRecord& r)
{
    r.table4Byte = 0xFF;
    r.table4Word = kNoValue;
    r.table4Valid = 0;
    publish(r, 57, kNoValue);
}

// Table 5 holds commands that are written and never read back, so there are no cells to clear.
void resetTable5(ExtAmpRecord& r)
{
    for (uint32_t& v : r.table5)
        v = kNoValue;
}

// Without a validity check in AMP_FM_ReadElem for this table, the no-value marks themselves tell a
// reader that the identity is gone; sendSupplyVoltage also relies on them to hold back its write.
void resetTable8(ExtAmpRecord& r)
{
    for (uint32_t& v : r.table8)
        v = kNoValue;
    r.table8Valid = 0;
    for (uint32_t i = 31; i <= 43; i++)
        publish(r, i, kNoValue);
    publish(r, 58, kNoValue);
}

void resetRecord(ExtAmpRecord& r, uint8_t number)
{
    r = ExtAmpRecord{};
    // Must precede the publishing below, because publish derives the section from the number; with
    // the 0 of a fresh record the cells would land in section 61.
    r.number = number;
    r.slot = EXT_AMP_NO_SLOT;
    r.address = 0xFF;
    r.retries = kRetries;
    for (uint32_t& v : r.table1)
        v = kNoValue;
    for (uint32_t i = 1; i <= 5; i++)
        publish(r, i, kNoValue);
    resetStatus(r);
    resetTable3(r);
    resetTable4(r);
    resetTable5(r);
    resetTable8(r);
    // Table 9 is cleared here and not on a lost connection, so its last values outlive a
    // disconnect.
    for (uint32_t& v : r.table9)
        v = kNoValue;
    for (uint32_t i = 46; i <= 56; i++)
        publish(r, i, kNoValue);
}

// The alarm and warning summary of a record, and event bits 87 and 88.
void updateSummary(ExtAmpRecord& r)
{
    uint8_t alarm = 0, warning = 0;
    // The amplifiers in service, not a count written since the start.
    if (amplifiersInService() != 0) {
        // Bit 0x10 of the second byte is inverted: clear means alarm. A connected amplifier
        // sending 00 10 00 has no alarm, while one sending 00 00 00 does.
        alarm = !connected(r.slot) || r.s0 != 0 || (r.s1 & 0x01) || (r.s1 & 0x20) || !(r.s1 & 0x10) ||
                (r.s2 & 0x01) || (r.s2 & 0x04);
        warning = (r.s1 & 0x08) || (r.s2 & 0x70);
    }
    r.alarmSummary = alarm;
    r.warningSummary = warning;
    setEventBit(alarm, EVENT_AMP_ALARM);
    // An alarm hides the warning event, though warningSummary keeps the warning. With status 00 18
    // 00 the warning event is raised; with 04 18 00 only the alarm event is.
    setEventBit(!alarm && warning, EVENT_AMP_WARNING);
}

void logStatusEdges(ExtAmpRecord& r)
{
    const uint8_t now[3] = {r.s0, r.s1, r.s2};
    if (connected(r.slot)) {
        for (const StatusBit& b : kStatusBits) {
            bool set = now[b.byte] & b.mask;
            if (set == static_cast<bool>(r.loggedStatus[b.byte] & b.mask))
                continue;
            if (set)
                logEvent("EXT_AMP: %s  %-26s <--- In\n", b.kind, b.text);
            else
                logEvent("EXT_AMP: %s  %-26s ---> Out\n", b.kind, b.text);
        }
    }
    // Copied even when the slot is not connected and nothing was logged, so such a change does not
    // show up later as an edge.
    memcpy(r.loggedStatus, now, sizeof now);
}

// The bytes go into the record first because both the edge log and the summary read them from
// there. statusValid comes last, once everything is in place.
void storeStatus(ExtAmpRecord& r, const uint8_t* b)
{
    r.s0 = b[0];
    r.s1 = b[1];
    r.s2 = b[2];
    logStatusEdges(r);
    updateSummary(r);
    // The first byte is lowest: 04 10 20 is published as 0x201004.
    publish(r, 6, r.s0 | static_cast<uint32_t>(r.s1) << 8 | static_cast<uint32_t>(r.s2) << 16);
    r.statusValid = 1;
}

// Declared ahead because storing table 8 triggers configuration, which in turn queues writes from
// within the reply handling.
void afterIdentity(ExtAmpRecord& r);

// A block whose table, size type or item count is not the one asked for is
// ignored: it would fill the record from bytes the unit never sent.
void storeBlock(ExtAmpRecord& r, const DcmMsg& reply)
{
    if (reply.accessType != DCM_TYPE_READ_BLOCK)
        return;
    const DcmReadBlock& b = reply.block;
    const TableShape* shape = shapeOf(b.table);
    // Table 5 has a shape for its writes alone, so a block of it is refused. The block must start
    // at element 1 since the offsets below are counted from there, and the count check keeps d[24]
    // and the like inside the data asked for.
    if (!shape || b.table == 5 || b.sizeType != shape->sizeType || reply.count != shape->count || b.firstElem != 1)
        return;
    const uint8_t* d = b.data;
    switch (b.table) {
    case 1:
        r.table1[0] = d[0];
        for (int i = 1; i <= 4; i++)
            r.table1[i] = d[i];
        r.table1[5] = static_cast<uint32_t>(d[23]) | static_cast<uint32_t>(d[24]) << 8; // as received
        r.table1[6] = getU32(d + 5);                                                 // as received
        r.table1[7] = 0;
        r.table1[8] = d[9];
        publish(r, 1, d[0]);
        // Elements 4 and 5 share one cell, high byte first: 02 and 15 hex give 0x0215.
        publish(r, 2, static_cast<uint32_t>(d[3]) << 8 | d[4]);
        publish(r, 3, r.table1[6]);
        publish(r, 4, d[9]);
        publish(r, 5, r.table1[5]);
        break;
    case 2:
        storeStatus(r, d);
        break;
    case 3:
        for (int e = 1; e <= 26; e++) {
            int16_t v = static_cast<int16_t>(getU16BE(d + 2 * (e - 1)));
            // Element 6 is kept at a tenth of what the unit sends, truncated toward zero: 1234
            // becomes 123 and -15 becomes -1.
            r.table3[e - 1] = e == 6 ? static_cast<int16_t>(v / 10) : v;
        }
        // Values pass through int32_t so the sign survives in the 32-bit cell: -5 is published as
        // 0xFFFFFFFB.
        for (uint8_t e : kTable3Elements)
            publish(r, e + 6u, static_cast<uint32_t>(static_cast<int32_t>(r.table3[e - 1])));
        // Offset 2 is element 2, which thus appears in items 8, 44 and 45; AMP_FM_ReadElem answers
        // elements 44 and 45 from it too.
        publish(r, 44, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(getU16BE(d + 2)))));
        publish(r, 45, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(getU16BE(d + 2)))));
        r.table3Valid = 1;
        // Lets a caller of AMP_FM_Table3Readings see that a new reading came even when the values
        // did not change.
        r.table3Readings++;
        break;
    case 4:
        r.table4Byte = d[0];
        r.table4Word = d[1];
        publish(r, 57, r.table4Word);
        r.table4Valid = 1;
        break;
    case 8:
        for (int i = 0; i < 14; i++) {
            r.table8[i] = getU32BE(d + 4 * i);
            // The first 13 elements fill items 31 to 43; the last goes to 58 because 44 to 57
            // belong to other tables.
            publish(r, i < 13 ? 31u + i : 58u, r.table8[i]);
        }
        r.table8Valid = 1;
        // Called after the whole table is stored, since configuration takes the model, reference
        // power, supply voltage and frequency from it.
        afterIdentity(r);
        break;
    case 9:
        for (int i = 0; i < 11; i++) {
            r.table9[i] = getU32BE(d + 4 * i);
            publish(r, 46u + i, r.table9[i]);
        }
        break;
    default:
        break;
    }
}

// Queues one request to the slot's unit: 0; -1 no record or no free
// request; -2 an unknown table or an element beyond the table.
int sendRequest(uint32_t slot, bool write, uint32_t table, uint32_t element, uint32_t value)
{
    ExtAmpRecord* r = recordOf(slot);
    if (!r)
        return -1;
    const TableShape* shape = shapeOf(table);
    // Only a write uses the element and value. A read fetches the table whole from element 1 and
    // ignores both.
    if (!shape || (write && (element < 1 || element > shape->count)))
        return -2;
    DcmRequest* req = DCM_NewRequest();
    if (!req)
        return -1;
    DcmMsg& m = req->msg;
    DMSG_Clear(&m);
    DMSG_SetState(&m, DCM_STATE_BUILDING);
    DMSG_SetAddrMode(&m, DCM_ADDR_1BYTE);
    DMSG_SetDataLen(&m, kStatusBytes);
    DMSG_SetAddress(&m, r->address);
    DMSG_SetCommand(&m, write ? DCM_CMD_BLOCK_WRITE : DCM_CMD_BLOCK_READ);
    DMSG_SetType(&m, DCM_TYPE_READ_BLOCK);
    uint8_t data[4] = {};
    int rc;
    // The value goes out high byte first in the item width of the table: 4800 in a 32-bit table is
    // 00 00 12 C0, while an 8-bit table sends the low byte alone.
    if (write) {
        if (shape->sizeType == DCM_SIZE_32)
            putU32BE(value, data);
        else if (shape->sizeType == DCM_SIZE_16) {
            data[0] = static_cast<uint8_t>(value >> 8);
            data[1] = static_cast<uint8_t>(value);
        } else {
            data[0] = static_cast<uint8_t>(value);
        }
        rc = DMSG_SetReadRequest(&m, shape->sizeType, static_cast<uint8_t>(table), static_cast<uint8_t>(element), 1,
                                 data);
    } else {
        rc = DMSG_SetReadRequest(&m, shape->sizeType, static_cast<uint8_t>(table), 1, shape->count, nullptr);
    }
    if (rc != 0) {
        // The slot taken from the ring is left invalid: the sender passes it.
        DMSG_Clear(&m);
        return -2;
    }
    DMSG_SetState(&m, DCM_STATE_READY);
    req->replyCb = AMP_FM_OnReply;
    req->timeoutCb = AMP_FM_OnTimeout;
    req->expSlot = static_cast<uint8_t>(slot);
    req->channel = r->channel;
    req->sentCb = nullptr;
    DCM_QueueRequest(req);
    State& s = st();
    // Each queued request pushes back the next poll of any amplifier by a full period: 800 ms / 10
    // = 80 hundredths.
    s.deadline = getDeadlineCs(s.periodMs / 10);
    // AMP_FM_OnReply takes this back. Whatever is left when the record is next polled counts as a
    // request without an answer.
    r->unanswered++;
    return 0;
}

// Returns 11 for a value out of range and -1 for an unknown element. With checkOnly set it stops
// after the checks, before the record or the bus is touched.
int writeTable4(uint32_t slot, ExtAmpRecord& r, uint32_t element, int32_t value, uint32_t checkOnly)
{
    if (element == 1) {
        if (value < 8 || value > 11)
            return 11;
        if (checkOnly)
            return 0;
        r.table4Byte = static_cast<uint8_t>(value);
    } else if (element == 2) {
        if (value < 0 || value > 1)
            return 11;
        if (checkOnly)
            return 0;
        r.table4Word = static_cast<uint32_t>(value);
        publish(r, 57, r.table4Word);
    } else {
        return -1;
    }
    return sendRequest(slot, true, 4, element, static_cast<uint32_t>(value));
}

int writeTable5(uint32_t slot, ExtAmpRecord& r, uint32_t element, int32_t value, uint32_t checkOnly)
{
    if (element < 1 || element > 7)
        return -1;
    if (value < 0 || value > 1)
        return 11;
    if (checkOnly)
        return 0;
    r.table5[element - 1] = static_cast<uint32_t>(value);
    // Element 3 alone has its progress tracked in commandState, which callers read as table 255,
    // element 255.
    if (element != 3)
        return sendRequest(slot, true, 5, element, static_cast<uint32_t>(value));
    r.commandState = EXT_AMP_CMD_SENDING;
    int sent = sendRequest(slot, true, 5, element, static_cast<uint32_t>(value));
    // Done here means the request was queued, not that the unit has accepted it; the reply does
    // not change this state.
    r.commandState = sent == 0 ? EXT_AMP_CMD_DONE : EXT_AMP_CMD_FAILED;
    return sent;
}

int writeTable8or9(uint32_t slot, ExtAmpRecord& r, uint32_t table, uint32_t element, int32_t value,
                   uint32_t checkOnly)
{
    // Until an accepted identity has been seen, these tables cannot be written and 9 is returned.
    // The further refusals are 15 for a read-only element and 11 for a value out of range.
    if (!r.known)
        return 9;
    const WriteRange* range = rangeOf(table, element);
    if (!range)
        return 15;
    if (value < range->low || value > range->high)
        return 11;
    if (checkOnly)
        return 0;
    // The record and the cell keep the caller's value and only the request carries the scaled one:
    // 480 for element 8 is stored as 480 and sent as 4800.
    uint32_t sent = static_cast<uint32_t>(value);
    if (table == 8) {
        r.table8[element - 1] = sent;
        publish(r, element == 13 ? 58u : 30u + element, sent);
        if (element == 8)
            sent *= 10; // the unit takes tenths of a volt
    } else {
        r.table9[element - 1] = sent;
        publish(r, 45u + element, sent);
    }
    return sendRequest(slot, true, table, element, sent);
}

// The output frequency in whole MHz, rounded to the nearest.
uint32_t outputMhz()
{
    // Adding half a megahertz before the division does the rounding: 98.5 MHz gives 99 and 98.4
    // MHz gives 98. The sum is made in 64 bits so it cannot wrap.
    return static_cast<uint32_t>((static_cast<uint64_t>(getOutputRFfrequency()) + 500000) / 1000000);
}

void sendSupplyVoltage(ExtAmpRecord& r)
{
    uint32_t v = getExternalAmplifierVoltageSupply();
    // Nothing is sent while element 10 is zero or unread, or when the amplifier already holds the
    // wanted voltage.
    if (r.table8[9] != 0 && r.table8[9] != kNoValue && r.table8[7] != v) {
        AMP_FM_Write(r.slot, 8, 8, static_cast<int32_t>(v), 0);
        logInfo("EXT_AMP: Send Vpsu %ld\n", static_cast<long>(v));
    }
}

// 1 configured, 0 a conflict with another connected amplifier.
int autoConfigure(ExtAmpRecord& r)
{
    State& s = st();
    uint32_t f = outputMhz();
    uint32_t model = r.table8[2];
    // Cleared first so an accepted model without a row ends with variant 0 and not with that of an
    // earlier amplifier.
    s.variant = 0;
    for (const VariantRow& v : kVariants) {
        if (v.model != model)
            continue;
        s.variant = v.variant;
        if (v.name)
            logInfo("EXT_AMP: Auto Configuration %s [%ld]\n", v.name, static_cast<long>(model));
    }
    s.links[r.slot].kind = r.table1[0];
    setExternalAmplifierReferencePower(r.table8[5]);
    uint32_t n = static_cast<uint32_t>(amplifiersInService());
    for (uint32_t i = 0; i < n && i < EXT_AMP_RECORDS; i++) {
        const ExtAmpRecord& o = s.records[i];
        // Compares against other amplifiers that are connected and identified; an absent or
        // unidentified one cannot cause a conflict.
        if (&o == &r || o.slot == EXT_AMP_NO_SLOT || !connected(o.slot) || !o.known)
            continue;
        if (connected(r.slot) && o.table8[2] != model) {
            // The return comes before any write to the unit. The record stays unconfigured, so
            // pollRecord goes on asking for its identity. The conflict event is cleared in
            // AMP_FM_ResetAll, not by a later success.
            LogicaTx_SetLockoutState(1);
            setEventBit(1, EVENT_AMP_CONFLICT);
            return 0;
        }
    }
    // Skipped when the unit already reports the output frequency, which saves a request on the
    // bus.
    if (r.table8[8] != f)
        AMP_FM_Write(r.slot, 8, 9, static_cast<int32_t>(f), 0);
    sendSupplyVoltage(r);
    if (LogicaTx_GetControlMode() == 0)
        AMP_FM_Write(r.slot, 5, 5, 1, 0);
    else
        AMP_FM_Write(r.slot, 5, 4, 1, 0);
    AMP_FM_Write(r.slot, 4, 2, 1, 0);
    setAmplifierCommandBits(0x20, rfMuteState.load() == 1);
    return 1;
}

// Fallback for a connected amplifier that was not configured automatically within its retries. It
// fills the identity fields with fixed defaults and the configured amplifier type; a later valid
// reading of table 8 replaces them.
void manualConfigure(ExtAmpRecord& r)
{
    State& s = st();
    logInfo("EXT_AMP: Manual Configuration\n");
    r.table8[2] = getAmplifierType();
    s.variant = 1;
    setExternalAmplifierReferencePower(3000);
    s.links[r.slot].kind = r.table1[0];
    r.table8[3] = 88;
    r.table8[4] = 108;
    // Read back instead of reusing 3000, so the record holds the reference power the settings
    // report.
    uint32_t ref = getExternalAmplifierReferencePower();
    r.table8[5] = ref;
    r.table8[6] = ref;
    r.table8[7] = 50;
    r.table8[0] = 0;
    r.table8[1] = 0;
    AMP_FM_Write(r.slot, 8, 9, static_cast<int32_t>(outputMhz()), 0);
    sendSupplyVoltage(r);
    setEnableCustomExtAmpRefPower(1);
    // Ends the identity requests: the next polls run the normal read sequence until the connection
    // is lost.
    r.configured = 1;
}

// After an identity reply of an amplifier not configured yet.
void afterIdentity(ExtAmpRecord& r)
{
    // Table 8 is also part of the regular read sequence; for a configured amplifier its replies
    // just refresh the values.
    if (r.configured)
        return;
    uint32_t model = r.table8[2];
    if (!modelAccepted(model)) {
        logInfo("EXT_AMP: Found new amp %ld [unknown code]\n", static_cast<long>(model));
        logInfo("EXT_AMP: Found %ld unknown code\n", static_cast<long>(model));
        logInfo("EXT_AMP: SN %ld%ld\n", static_cast<long>(r.table8[0]), static_cast<long>(r.table8[1]));
        logInfo("EXT_AMP: MinFreq %ld, MaxFreq %ld\n", static_cast<long>(r.table8[3]), static_cast<long>(r.table8[4]));
        logInfo("EXT_AMP: NomPower %ld W [DIG]\n", static_cast<long>(r.table8[5]));
        logInfo("EXT_AMP: Vpsu %ld V [DIG]\n", static_cast<long>(r.table8[7]));
        r.known = 0;
        setEventBit(0, EVENT_AMP_KNOWN);
        return;
    }
    // Identity replies can repeat before configuration succeeds, so the find is logged and the
    // event set on the first one. The flag must be set before autoConfigure, whose writes to table
    // 8 are refused with 9 otherwise.
    if (!r.known) {
        logInfo("EXT_AMP: Found new amp %ld\n", static_cast<long>(model));
        r.known = 1;
        setEventBit(1, EVENT_AMP_KNOWN);
    }
    if (connected(r.slot)) {
        logInfo("EXT_AMP: Connected...try to configure\n");
        r.configured = autoConfigure(r) == 1;
    }
}

// One request of the read sequence; the step moves on only when it was
// queued.
void readSequenceStep(ExtAmpRecord& r)
{
    // Table 3 takes every second step so its readings stay fresher than the rest. Table 2 is not
    // requested, as the status bytes come along with other replies.
    static constexpr uint8_t kSequence[] = {3, 8, 3, 1, 3, 4, 9};
    if (r.readStep >= sizeof kSequence) {
        r.readStep = 0;
        return;
    }
    if (sendRequest(r.slot, false, kSequence[r.readStep], 1, 0) != 0)
        return;
    // Step 5 has just asked for table 4. Table 9 follows only when element 14 of table 8 is 1;
    // otherwise the cycle restarts after six requests.
    if (r.readStep == 5)
        r.readStep = r.table8[13] == 1 ? 6 : 0;
    else if (r.readStep == 6)
        r.readStep = 0;
    else
        r.readStep++;
}

void pollRecord(ExtAmpRecord& r)
{
    uint32_t slot = r.slot;
    // An answer would have brought the count back to zero, so a remainder means the last exchange
    // failed and the slot is taken as disconnected.
    if (r.unanswered > 0) {
        r.unanswered--;
        UnitSlot_SetDisconnected(slot);
    }
    // While the unit is away, the identity request doubles as a probe. Clearing the flags, retries
    // and tables makes a returning amplifier, possibly a different one, go through identification
    // and configuration again.
    if (!connected(slot)) {
        sendRequest(slot, false, 8, 1, 0);
        r.configured = 0;
        r.known = 0;
        r.retries = kRetries;
        resetStatus(r);
        resetTable3(r);
        resetTable4(r);
        resetTable5(r);
        resetTable8(r);
        updateSummary(r);
        return;
    }
    if (!r.configured) {
        if (r.retries == 0) {
            manualConfigure(r);
        } else {
            sendRequest(slot, false, 8, 1, 0);
            r.retries--;
        }
        return;
    }
    readSequenceStep(r);
    int32_t freqAlarm = -1;
    // Element 19 is bit 0x04 of the third status byte, the frequency alarm. While it stands, the
    // output frequency is sent again on each poll of this amplifier.
    if (AMP_FM_ReadElem(slot, 2, 19, &freqAlarm) == 0 && freqAlarm == 1)
        AMP_FM_Write(slot, 8, 9, static_cast<int32_t>(outputMhz()), 0);
}

} // namespace

void AMP_FM_ResetAll()
{
    State& s = st();
    for (int i = 0; i < EXT_AMP_RECORDS; i++)
        resetRecord(s.records[i], static_cast<uint8_t>(i + 1));
    // Drops the record pointers as well, so every slot has to be registered and addressed again
    // afterwards.
    for (ExtAmpLink& l : s.links)
        l = ExtAmpLink{};
    s.count = 0;
    s.rrIndex = 0;
    s.deadline = 0;
    s.periodMs = kRequestPeriodMs;
    s.variant = 0;
    // Starts as known, so the event does not report an unknown amplifier before one has answered.
    setEventBit(1, EVENT_AMP_KNOWN);
    setEventBit(0, EVENT_AMP_CONFLICT);
}

// Returns -1 when the records are full or the slot is out of range (slot 0 included), and 4 when
// the slot is already registered. The address remains 0xFF until AMP_FM_SetAddress, which needs
// the link made here.
int AMP_FM_Register(uint32_t slot, ExtAmpRecord** record, uint32_t context)
{
    State& s = st();
    if (s.count >= EXT_AMP_RECORDS || slot < 1 || slot >= EXT_AMP_LINK_SLOTS)
        return -1;
    for (uint32_t i = 0; i < s.count; i++)
        if (s.records[i].slot == slot)
            return 4;
    ExtAmpRecord& r = s.records[s.count];
    r.slot = static_cast<uint8_t>(slot);
    r.number = static_cast<uint8_t>(s.count + 1);
    r.context = context;
    ExtAmpLink& l = s.links[slot];
    l.kind = EXT_AMP_UNIT_KIND;
    l.record = &r;
    l.modes[0] = 1;
    l.modes[1] = 3;
    l.context = context;
    s.count++;
    if (record)
        *record = &r;
    return 0;
}

int AMP_FM_SetAddress(uint32_t slot, uint32_t address, uint32_t context)
{
    ExtAmpRecord* r = recordOf(slot);
    if (!r)
        return -1;
    r->address = static_cast<uint8_t>(address);
    r->channel = context;
    return 0;
}

uint32_t AMP_FM_GetAddress(uint32_t slot)
{
    ExtAmpRecord* r = recordOf(slot);
    return r ? r->address : 0xFF;
}

// Configures at once from the table 8 values on record, without the model check and retries of the
// polled path. Returns 0 for a conflict as well as for a slot without a record.
int AMP_FM_ConfigureNow(uint32_t slot)
{
    ExtAmpRecord* r = recordOf(slot);
    if (!r)
        return 0;
    r->configured = autoConfigure(*r) == 1;
    return r->configured;
}

// Returns 0 with the value, 1 for an unknown table or element, and 9 when there is no data; table
// 1 without a record gives -1. The value is set to -1 beforehand, so it is defined on every
// failure.
int AMP_FM_ReadElem(uint32_t slot, uint32_t table, uint32_t element, int32_t* value)
{
    *value = -1;
    if (table != 1 && table != 2 && table != 3 && table != 4 && table != 8 && table != 9 && table != 255)
        return 1;
    ExtAmpRecord* r = recordOf(slot);
    if (!r)
        return table == 1 ? -1 : 9;
    switch (table) {
    case 1:
        if (element >= 1 && element <= 5)
            *value = static_cast<int32_t>(r->table1[element - 1]);
        else if (element >= 6 && element <= 9)
            *value = static_cast<int32_t>(r->table1[6] >> (8 * (9 - element)) & 0xFF);
        else if (element == 10)
            *value = static_cast<int32_t>(r->table1[8]);
        else if (element == 24)
            *value = static_cast<int32_t>(r->table1[5] >> 8 & 0xFF);
        else if (element == 25)
            *value = static_cast<int32_t>(r->table1[5] & 0xFF);
        else
            return 1;
        return 0;
    case 2: {
        if (!r->statusValid)
            return 9;
        int bit;
        // Elements count bits through the three bytes: 1 is bit 0 of the first, 9 of the second,
        // 17 of the third, so 22 is bit 5 of the third. Those without a branch, such as 8, 9, 11
        // and 20, return 1.
        if (element >= 1 && element <= 7)
            bit = r->s0 >> (element - 1) & 1;
        else if (element == 10 || element == 12 || element == 14 || element == 15 || element == 16)
            bit = r->s1 >> (element - 9) & 1;
        else if (element == 13)
            bit = !(r->s1 & 0x10);
        else if (element >= 17 && element <= 19)
            bit = r->s2 >> (element - 17) & 1;
        else if (element >= 21 && element <= 23)
            bit = r->s2 >> (element - 17) & 1;
        else
            return 1;
        *value = bit;
        return 0;
    }
    case 3:
        if (!r->table3Valid)
            return 9;
        if (element == 44 || element == 45)
            *value = r->table3[1];
        else if (isTable3Element(element))
            *value = r->table3[element - 1];
        else
            return 1;
        return 0;
    case 4:
        if (!r->table4Valid)
            return 9;
        if (element == 1)
            *value = r->table4Byte;
        else if (element == 2)
            *value = static_cast<int32_t>(r->table4Word);
        else
            return 1;
        return 0;
    // No validity check here or for table 9: an element not read yet succeeds with -1.
    case 8:
        if (element < 1 || element > 14)
            return 1;
        *value = static_cast<int32_t>(r->table8[element - 1]);
        return 0;
    case 9:
        if (element < 1 || element > 11)
            return 1;
        *value = static_cast<int32_t>(r->table9[element - 1]);
        return 0;
    default:
        if (element != 255)
            return 1;
        *value = static_cast<int32_t>(r->commandState);
        // Reading a finished state consumes it: the first read returns done or failed and the next
        // one idle. A caller must keep the result it gets.
        if (r->commandState == EXT_AMP_CMD_DONE || r->commandState == EXT_AMP_CMD_FAILED)
            r->commandState = EXT_AMP_CMD_IDLE;
        return 0;
    }
}

uint32_t AMP_FM_Table3Readings(uint32_t slot)
{
    ExtAmpRecord* r = recordOf(slot);
    return r ? r->table3Readings : 0;
}

int AMP_FM_Write(uint32_t slot, uint32_t table, uint32_t element, int32_t value, uint32_t checkOnly)
{
    // The connection is required even for a check without sending, so 13 comes before any verdict
    // on the table or value.
    if (!connected(slot)) {
        logErr("Slot: %d: Write failed -- unit DISCONNECTED\n", static_cast<int>(slot));
        return 13;
    }
    ExtAmpRecord* r = recordOf(slot);
    int rc;
    if (table != 4 && table != 5 && table != 8 && table != 9) {
        logErr("AMP_FM_Write failed -- Table %ld not found\n", static_cast<long>(table));
        return -1;
    }
    if (!r)
        rc = -1;
    else if (table == 4)
        rc = writeTable4(slot, *r, element, value, checkOnly);
    else if (table == 5)
        rc = writeTable5(slot, *r, element, value, checkOnly);
    else
        rc = writeTable8or9(slot, *r, table, element, value, checkOnly);
    if (rc != 0)
        logErr("AMP_FM_Write [Tab %ld, Elem %ld, Value %ld] failed -- Error [%ld]\n", static_cast<long>(table),
               static_cast<long>(element), static_cast<long>(value), static_cast<long>(rc));
    return rc;
}

void AMP_FM_Poll()
{
    State& s = st();
    if (s.count == 0)
        return;
    if (s.deadline != 0 && checkDeadlineCs(0, s.deadline, nullptr) == 0)
        return;
    // Zero means due at once. If the record below queues nothing, the next call goes straight on
    // to the next amplifier instead of waiting a period.
    s.deadline = 0;
    if (s.rrIndex >= s.count)
        s.rrIndex = 0;
    ExtAmpRecord& r = s.records[s.rrIndex];
    if (r.slot != EXT_AMP_NO_SLOT)
        pollRecord(r);
    // One amplifier is served per due poll, so with three of them each gets its turn about every
    // 2.4 s, later if other writes push the deadline back.
    s.rrIndex = (s.rrIndex + 1) % s.count;
}

// Returns the number of bytes copied, 0 for a table it does not copy and -1 without a record.
// Tables 1, 3 and 8 are copied as they lie in memory, not in the bus format, and the buffer must
// have room for the whole table.
int AMP_FM_CopyTable(uint32_t slot, uint32_t table, uint8_t* buffer)
{
    ExtAmpRecord* r = recordOf(slot);
    if (!r)
        return -1;
    switch (table) {
    case 1:
        memcpy(buffer, r->table1, sizeof r->table1);
        return static_cast<int>(sizeof r->table1);
    case 3:
        memcpy(buffer, r->table3, sizeof r->table3);
        return static_cast<int>(sizeof r->table3);
    case 4:
        buffer[0] = r->table4Byte;
        buffer[1] = static_cast<uint8_t>(r->table4Word);
        return 2;
    case 8:
        memcpy(buffer, r->table8, sizeof r->table8);
        return static_cast<int>(sizeof r->table8);
    default:
        return 0;
    }
}

int AMP_FM_OnReply(uint8_t slot, DcmMsg reply)
{
    ExtAmpRecord* r = recordOf(slot);
    if (!r)
        return -2;
    // Even an error reply proves the unit is there, so it counts as an answer and keeps the slot
    // connected.
    if (r->unanswered > 0)
        r->unanswered--;
    switch (reply.command) {
    case DCM_REPLY_ERROR:
        return -4;
    case DCM_REPLY_ACK:
        // The acknowledgement's status byte sits in the block it decodes to.
        return reply.block.data[0] != 0 ? -4 : 0;
    case DCM_REPLY_BLOCK:
        storeBlock(*r, reply);
        return 0;
    // The request was refused, but the status bytes that came with the refusal are still stored.
    case DCM_REPLY_ERROR_STATUS:
        storeStatus(*r, reply.dataBlock);
        return -4;
    case DCM_REPLY_ACK_STATUS:
        // The decoder refuses a non-zero status byte, so a reply that gets
        // here carries none.
        storeStatus(*r, reply.dataBlock);
        return 0;
    case DCM_REPLY_BLOCK_STATUS:
        storeBlock(*r, reply);
        storeStatus(*r, reply.dataBlock);
        return 0;
    default:
        return -2;
    }
}

// Only restarts the waiting time. The unanswered count stays up, and the next poll of that record
// turns it into a disconnection.
void AMP_FM_OnTimeout(uint8_t)
{
    State& s = st();
    s.deadline = getDeadlineCs(s.periodMs / 10);
}

// Hands out the live record, not a copy: its contents change with later polls and replies.
const ExtAmpRecord* AMP_FM_GetRecord(uint32_t slot)
{
    return recordOf(slot);
}

const ExtAmpLink* AMP_FM_GetLink(uint32_t slot)
{
    return slot < EXT_AMP_LINK_SLOTS ? &st().links[slot] : nullptr;
}

// One value for all amplifiers, set by the latest configuration attempt: the variant of the model,
// or 1 after a manual configuration.
uint32_t AMP_FM_GetConfigVariant()
{
    return st().variant;
}
