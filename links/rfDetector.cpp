// Client of the RF-detector unit: the daemon is the master of the bus and
// polls the unit through the DCM request ring, one request at a time.
#include "links/rfDetector.h"

#include "base/dbPool.h"
#include "base/logs.h"
#include "base/utils.h"
#include "links/dcm.h"
#include "links/txLogic.h"
#include "platform/byteOrder.h"

#include <cstring>

namespace {

// In milliseconds, while deadlines count hundredths of a second: 300 / 10 gives a deadline 30
// hundredths ahead.
constexpr uint32_t kPollIntervalMs = 300;
constexpr uint32_t kResetHoldCs = 100;
constexpr uint8_t kReplyDataLen = 2; // the two status bytes

// Read kinds: size kind and item count of each table's block.
struct Kind {
    uint32_t sizeType;
    uint8_t count;
};
// Indexed by kind, which equals the table number, so entry 0 is only a filler. The identity is 9
// items of 4 bytes, the 36 of RF_DETEC_IDENTITY_BYTES. The same entries shape the read requests
// and check the replies, so a change here alters both.
constexpr Kind kKinds[5] = {{0, 0}, {DCM_SIZE_32, 9}, {DCM_SIZE_8, 2}, {DCM_SIZE_16, 6}, {DCM_SIZE_8, 1}};

// One record serves the single unit. The slots only point to it, and RF_DETEC_Bind keeps at most
// one of them pointing there.
struct State {
    RfDetecRecord record;
    RfLinkSlot slots[RF_DETEC_LINK_SLOTS];
};

State& st()
{
    static State s;
    return s;
}

// Mirrors a value into the unit's DbPool section. Items 1 to 5 hold identity fields, 6 the two
// status bytes, 7 the setting and 8 to 13 the measures.
void publish(uint32_t item, uint32_t value)
{
    setDbAreaCell(RF_DETEC_SECTION, item, value);
}

// Asks the transmitter logic afresh on each call and stores the answer in the slot. The stored
// state is therefore only as recent as the last call made here.
bool linked(uint8_t slot)
{
    if (slot >= RF_DETEC_LINK_SLOTS)
        return false;
    RfLinkSlot& s = st().slots[slot];
    s.state = txLogic().isUnitSlotConnected(slot) ? 1 : 0;
    return s.state == 1;
}

// Null means the slot is out of range or not bound, so callers use this one test for both.
RfDetecRecord* recordOf(uint8_t slot)
{
    return slot < RF_DETEC_LINK_SLOTS ? st().slots[slot].record : nullptr;
}

// Kinds 1 to 4 follow the table numbers, and any other value clears the table 5 copies. Identity
// and status go back to 0, but measures and setting go to -1, because 0 would pass for a real
// reading.
void clearKind(RfDetecRecord& r, int kind)
{
    switch (kind) {
    case 1:
        memset(r.identity, 0, sizeof r.identity);
        for (uint32_t i = 1; i <= 5; i++)
            publish(i, 0);
        break;
    case 2:
        r.status1 = 0;
        r.status2 = 0;
        r.alarm = 0;
        r.statusValid = 0;
        publish(6, 0);
        break;
    case 3:
        // 0xFFFF becomes -1 as a signed 16-bit value. The database gets the same -1 widened to 32
        // bits, 0xFFFFFFFF.
        for (int16_t& m : r.measures)
            m = static_cast<int16_t>(0xFFFF);
        for (uint32_t i = 8; i <= 13; i++)
            publish(i, 0xFFFFFFFFu);
        r.measuresValid = 0;
        break;
    case 4:
        r.setting = -1;
        r.settingValid = 0;
        publish(7, 0xFFFFFFFFu);
        break;
    default:
        memset(r.written, 0, sizeof r.written);
        break;
    }
}

// Stores both status bytes, from a status block or from the status carried by another reply.
// Suppression must come before the alarm is worked out, or a status still showing the old state
// would raise the alarm again.
void storeStatus(RfDetecRecord& r, uint8_t status1, uint8_t status2)
{
    r.status1 = status1;
    r.status2 = status2;
    // After a reset the unit keeps reporting its old state for a while.
    if (r.suppress > 0) {
        r.status2 = static_cast<uint8_t>(r.status2 & ~0x04);
        r.suppress--;
    }
    // 0x2F covers bits 0 to 3 and 5 of status 1, so bits 4, 6 and 7 raise no alarm: 0x20 sets it,
    // 0x40 does not. Status 2 counts only through bit 2.
    r.alarm = (r.status1 & 0x2F) || (r.status2 & 0x04) ? 1 : 0;
    // Status 1 is the low byte and status 2 the next one: 0x01 and 0x04 are published as 0x0401.
    publish(6, r.status1 | static_cast<uint32_t>(r.status2) << 8);
    r.statusValid = 1;
}

// A block whose size kind or count is not its table's is ignored: it would
// fill the record from bytes the unit never sent.
void storeBlock(RfDetecRecord& r, const DcmMsg& reply)
{
    if (reply.accessType != DCM_TYPE_READ_BLOCK)
        return;
    const DcmReadBlock& b = reply.block;
    uint8_t kind = b.table;
    // The range test has to stand first, because the kind then indexes kKinds.
    if (kind < 1 || kind > 4 || b.sizeType != kKinds[kind].sizeType || reply.count != kKinds[kind].count)
        return;
    const uint8_t* d = b.data;
    switch (kind) {
    case 1:
        memcpy(r.identity, d, sizeof r.identity);
        publish(1, d[0]);
        // Multi-byte fields arrive high byte first: 0x01 and 0x2C in bytes 3 and 4 give 300.
        publish(2, static_cast<uint32_t>(d[3]) << 8 | d[4]);
        publish(3, getU32BE(d + 5));
        publish(4, d[9]);
        publish(5, d[23]);
        break;
    case 2:
        storeStatus(r, d[0], d[1]);
        break;
    case 3:
        for (int i = 0; i < RF_DETEC_MEASURES; i++) {
            // The bytes 0xFF and 0x9C make 0xFF9C, which is -100 as a signed value. Widening
            // through int32_t keeps the sign, so the database holds 0xFFFFFF9C.
            r.measures[i] = static_cast<int16_t>(d[2 * i] << 8 | d[2 * i + 1]);
            publish(8 + static_cast<uint32_t>(i), static_cast<uint32_t>(static_cast<int32_t>(r.measures[i])));
        }
        r.measuresValid = 1;
        break;
    default:
        r.setting = d[0];
        publish(7, d[0]);
        r.settingValid = 1;
        break;
    }
}

// Installed as the request's sentCb. It restarts the deadline that was set on queueing, so time
// spent waiting in the ring does not count against the unit's answer.
void onSent()
{
    RfDetecRecord& r = st().record;
    r.pollDeadline = getDeadlineCs(r.pollInterval / 10);
}

// Queues one block request of the record's unit.
int queue(uint8_t slot, DcmCommand command, uint32_t sizeType, uint8_t table, uint8_t element, const uint8_t* data)
{
    RfDetecRecord* r = recordOf(slot);
    if (!r)
        return -1;
    DcmRequest* req = DCM_NewRequest();
    if (!req)
        return -1;
    DcmMsg& m = req->msg;
    DMSG_Clear(&m);
    DMSG_SetAddrMode(&m, DCM_ADDR_1BYTE);
    DMSG_SetAddress(&m, r->address);
    DMSG_SetCommand(&m, command);
    DMSG_SetType(&m, DCM_TYPE_READ_BLOCK);
    // A read asks for the whole table, while a write carries a single item.
    uint8_t count = command == DCM_CMD_BLOCK_READ ? kKinds[table].count : 1;
    if (DMSG_SetReadRequest(&m, sizeType, table, element, count, data) != 0)
        return -1;
    DMSG_SetDataLen(&m, kReplyDataLen);
    DMSG_SetState(&m, DCM_STATE_READY);
    req->replyCb = RF_DETEC_OnReply;
    req->expSlot = slot;
    req->channel = r->channel;
    req->sentCb = onSent;
    DCM_QueueRequest(req);
    // Deadline and count change only once the request is in the ring, so the failure returns above
    // leave the polling state as it was. Each increment is taken back by RF_DETEC_OnReply or,
    // without an answer, by RF_DETEC_PollTick.
    r->pollDeadline = getDeadlineCs(r->pollInterval / 10);
    r->waiting++;
    return 0;
}

// Element and value are checked before checkOnly is looked at, so a trial call returns the same
// refusals as a real one and changes nothing.
int writeTable4(uint8_t slot, RfDetecRecord& r, uint32_t element, uint32_t value, uint32_t checkOnly)
{
    if (element != 1)
        return -1;
    if (value > 1)
        return 11;
    if (checkOnly)
        return 0;
    // Record and database take the new value before the unit has confirmed it. The next reply to a
    // kind 4 read replaces it with what the unit reports.
    r.setting = static_cast<int16_t>(value);
    publish(7, value);
    return RF_DETEC_SendWrite(slot, 4, 1, value);
}

int writeTable5(uint8_t slot, RfDetecRecord& r, uint32_t element, uint32_t value, uint32_t checkOnly)
{
    if (element < 1 || element > 6)
        return -1;
    if (value > 1)
        return 11;
    if (checkOnly)
        return 0;
    // Elements count from 1 and the array from 0, which the range test above makes good for all
    // six.
    r.written[element - 1] = static_cast<uint8_t>(value);
    if (element != 3)
        return RF_DETEC_SendWrite(slot, 5, element, value);
    // The reset: the alarms it clears are not reported again until the unit
    // has had time to act on it.
    r.resetResult = RF_DETEC_RESET_SENT;
    r.status1 = static_cast<uint8_t>(r.status1 & ~0x01);
    r.status2 = static_cast<uint8_t>(r.status2 & ~0x04);
    // The next three calls of storeStatus mask bit 2 of status 2. The fourth lets it through
    // again.
    r.suppress = 3;
    r.pollDeadline = getDeadlineCs(kResetHoldCs);
    int sent = RF_DETEC_SendWrite(slot, 5, element, value);
    // This reflects whether the write could be queued; the unit's acknowledgement is not waited
    // for.
    r.resetResult = sent == 0 ? RF_DETEC_RESET_DONE : RF_DETEC_RESET_FAILED;
    return sent;
}

} // namespace

// Must run before RF_DETEC_Bind: the static state starts zeroed, and a record slot of 0 would read
// as already bound to slot 0.
void RF_DETEC_Init()
{
    State& s = st();
    RfDetecRecord& r = s.record;
    r = RfDetecRecord{};
    // Comes after the zeroing above, because some fields need -1 and not 0, and also resets the
    // database items.
    for (int kind = 1; kind <= 5; kind++)
        clearKind(r, kind);
    r.alarm = 0;
    r.address = 0;
    r.slot = RF_DETEC_NO_SLOT;
    r.resetResult = RF_DETEC_RESET_NONE;
    r.channel = 0;
    r.pollDeadline = 0;
    r.pollInterval = kPollIntervalMs;
    r.waiting = 0;
    for (RfLinkSlot& l : s.slots)
        l = RfLinkSlot{};
}

// Binding to another slot moves the record: the old slot's pointer is cleared first, so two slots
// never share it. The test on the old slot also skips the unbound value 255, which would index
// past the array.
int RF_DETEC_Bind(uint8_t slot)
{
    State& s = st();
    if (slot >= RF_DETEC_LINK_SLOTS)
        return -1;
    if (s.record.slot == slot)
        return 4;
    if (s.record.slot < RF_DETEC_LINK_SLOTS)
        s.slots[s.record.slot].record = nullptr;
    s.record.slot = slot;
    RfLinkSlot& l = s.slots[slot];
    l.record = &s.record;
    l.words[0] = 27;
    l.words[1] = 1;
    l.words[2] = 3;
    return 0;
}

// Needs a bound slot. Address and channel are read when a request is built, so a change affects
// only requests queued afterwards.
int RF_DETEC_SetAddress(uint8_t slot, uint32_t address, uint32_t channel)
{
    RfDetecRecord* r = recordOf(slot);
    if (!r)
        return -1;
    r->address = address;
    r->channel = channel;
    return 0;
}

// An unlinked slot yields 0, while a linked one with no valid data or an unknown element yields
// -1. Both return 0, so the caller has to look at the value.
int RF_DETEC_Read(uint8_t slot, uint32_t kind, uint32_t element, int32_t* value)
{
    if (!linked(slot)) {
        *value = 0;
        return 0;
    }
    if (kind != 1 && kind != 2 && kind != 3 && kind != 4 && kind != 255)
        return 1;
    *value = -1;
    RfDetecRecord* r = recordOf(slot);
    if (!r)
        return 0;
    switch (kind) {
    case 2:
        if (!r->statusValid)
            break;
        // Elements 1 to 8 are the bits of status 1 and 9 to 13 the low five bits of status 2.
        // Element 11, for example, shifts status 2 right by 2 and so reads bit 2.
        if (element >= 1 && element <= 8)
            *value = r->status1 >> (element - 1) & 1;
        else if (element >= 9 && element <= 13)
            *value = r->status2 >> (element - 9) & 1;
        else if (element == 14)
            *value = (r->status1 & 0xC0) ? 1 : 0;
        else if (element == 15)
            *value = r->alarm ? 1 : 0;
        break;
    case 3:
        if (r->measuresValid && element >= 1 && element <= RF_DETEC_MEASURES)
            *value = r->measures[element - 1];
        break;
    case 4:
        if (r->settingValid && element == 1)
            *value = r->setting;
        break;
    case 255:
        // A final result is handed out once and then falls back to RF_DETEC_RESET_NONE, so a
        // second read no longer sees it.
        if (element == 10) {
            *value = r->resetResult;
            if (r->resetResult == RF_DETEC_RESET_DONE || r->resetResult == RF_DETEC_RESET_FAILED)
                r->resetResult = RF_DETEC_RESET_NONE;
        }
        break;
    default:
        break; // the identity is read through DbPool
    }
    return 0;
}

// The link is tested before the binding, so an unlinked slot gives 13 even when no record is
// bound. Refused trial calls are logged as well.
int RF_DETEC_Write(uint8_t slot, uint32_t table, uint32_t element, uint32_t value, uint32_t checkOnly)
{
    int r;
    RfDetecRecord* rec = recordOf(slot);
    if (!linked(slot))
        r = 13;
    else if (!rec)
        r = -1;
    else if (table == 4)
        r = writeTable4(slot, *rec, element, value, checkOnly);
    else if (table == 5)
        r = writeTable5(slot, *rec, element, value, checkOnly);
    else
        r = -1;
    if (r != 0)
        logErr("RF_DETEC_Write [Tab %ld, Elem %ld, Value %ld] failed -- Error [%ld]\n", static_cast<long>(table),
               static_cast<long>(element), static_cast<long>(value), static_cast<long>(r));
    return r;
}

// The buffer must hold 36 bytes for the identity and 12 for the measures, which are copied in the
// host's byte order. The valid flags are not consulted: until the unit has reported, the measures
// read -1 and the setting byte 0xFF.
int RF_DETEC_GetData(uint8_t slot, uint32_t kind, uint8_t* out)
{
    if (!linked(slot)) {
        out[0] = 0;
        return 0;
    }
    RfDetecRecord* r = recordOf(slot);
    if (!r)
        return -1;
    switch (kind) {
    case 1:
        memcpy(out, r->identity, sizeof r->identity);
        return static_cast<int>(sizeof r->identity);
    case 3:
        memcpy(out, r->measures, sizeof r->measures);
        return static_cast<int>(sizeof r->measures);
    case 4:
        out[0] = static_cast<uint8_t>(r->setting);
        return 1;
    default:
        return 0;
    }
}

// Does not require a linked slot, which RF_DETEC_PollTick relies on to reach a unit that is not
// connected yet.
int RF_DETEC_SendRead(uint8_t slot, uint32_t kind)
{
    if (!recordOf(slot))
        return -1;
    if (kind < 1 || kind > 4)
        return -2;
    return queue(slot, DCM_CMD_BLOCK_READ, kKinds[kind].sizeType, static_cast<uint8_t>(kind), 1, nullptr);
}

int RF_DETEC_SendWrite(uint8_t slot, uint32_t table, uint32_t element, uint32_t value)
{
    if (!recordOf(slot))
        return -1;
    // The limit is the number of writable elements in the table; 0 marks a table that takes no
    // writes.
    uint32_t limit = table == 4 ? 1 : table == 5 ? 6 : table == 1 ? 9 : 0;
    if (limit == 0 || element < 1 || element > limit)
        return -2;
    uint8_t data[4];
    uint32_t sizeType = DCM_SIZE_8;
    data[0] = static_cast<uint8_t>(value);
    // Table 1 holds 32-bit items, sent high byte first. The other tables send just the low byte of
    // the value.
    if (table == 1) {
        sizeType = DCM_SIZE_32;
        putU32BE(value, data);
    }
    return queue(slot, DCM_CMD_BLOCK_WRITE, sizeType, static_cast<uint8_t>(table), static_cast<uint8_t>(element), data);
}

// The slot argument is ignored, since there is only one record to fill.
int RF_DETEC_OnReply(uint8_t, DcmMsg reply)
{
    RfDetecRecord& r = st().record;
    // The poll tick may already have written this request off, so a late reply must not take the
    // count below zero.
    if (r.waiting > 0)
        r.waiting--;
    switch (reply.command) {
    case DCM_REPLY_BLOCK:
        storeBlock(r, reply);
        break;
    case DCM_REPLY_ERROR_STATUS:
        storeStatus(r, reply.dataBlock[0], reply.dataBlock[1]);
        break;
    case DCM_REPLY_BLOCK_STATUS:
        storeBlock(r, reply);
        storeStatus(r, reply.dataBlock[0], reply.dataBlock[1]);
        break;
    default:
        break; // an error, or a write acknowledged (with or without status)
    }
    return 0;
}

// Works as a small state machine: read the identity until the slot is linked, handle that identity
// once, then alternate between measures and setting. Kind 2 is never requested here; status comes
// in with replies that carry it.
void RF_DETEC_PollTick()
{
    State& s = st();
    RfDetecRecord& r = s.record;
    uint8_t slot = r.slot;
    if (slot >= RF_DETEC_LINK_SLOTS)
        return;
    if (r.pollDeadline != 0 && checkDeadlineCs(0, r.pollDeadline, nullptr) == 0)
        return;
    // The deadline passed with a request still unanswered, so the slot is reported as
    // disconnected. One request is written off per pass.
    if (r.waiting > 0) {
        r.waiting--;
        txLogic().unitSlotDisconnected(slot);
    }
    // Zero means due. If nothing can be queued below, the next tick tries again at once; a queued
    // request sets a new deadline.
    r.pollDeadline = 0;
    if (!linked(slot)) {
        RF_DETEC_SendRead(slot, 1);
        r.identityPending = 1;
    } else if (r.identityPending) {
        // First pass after the slot became linked: keeps the first four identity bytes as one word
        // and writes 1 to the unit's setting.
        s.slots[slot].identityWord = getU32BE(r.identity);
        RF_DETEC_Write(slot, 4, 1, 1, 0);
        r.identityPending = 0;
    } else if (r.step == 0) {
        // The step moves on only when the read was queued, so a failed one is repeated and not
        // skipped.
        if (RF_DETEC_SendRead(slot, 3) == 0)
            r.step = 1;
    } else if (RF_DETEC_SendRead(slot, 4) == 0) {
        r.step = 0;
    }
}

// Points to the live record, whose contents change with later replies and writes.
const RfDetecRecord* RF_DETEC_GetRecord()
{
    return &st().record;
}

const RfLinkSlot* RF_DETEC_GetLinkSlot(uint8_t slot)
{
    return slot < RF_DETEC_LINK_SLOTS ? &st().slots[slot] : nullptr;
}
