// The table responder engine: tables, status bits and writable elements are
// rows of the link modules; this file builds, reads, writes and answers.
#include "links/tableResponder.h"

#include "Config/eventBitmaps.h"
#include "Config/keyTable.h"
#include "base/commandQueue.h"
#include "comtab/comtab.h"

#include <cstring>

namespace {

const TableSpec* findTable(const TableSet* set, uint8_t table)
{
    for (int i = 0; i < set->nTables; i++)
        if (set->tables[i].table == table)
            return &set->tables[i];
    return nullptr;
}

// A byte of the table buffer; positions beyond it read 0.
uint8_t bufByte(const uint8_t* buf, uint32_t at)
{
    return at < static_cast<uint32_t>(kTableBufBytes) ? buf[at] : 0;
}

// `width` bytes from `at` in memory order, as the processor reads them.
uint32_t bufHost(const uint8_t* buf, uint32_t at, uint8_t width)
{
    uint8_t b[4] = {};
    for (uint8_t i = 0; i < width && i < 4; i++)
        b[i] = bufByte(buf, at + i);
    // The bytes are not swapped here: on a little-endian processor a 5 stored MSB first in four
    // bytes comes back as 0x05000000. Copying through memcpy avoids a misaligned read.
    if (width == 4) {
        uint32_t v;
        memcpy(&v, b, 4);
        return v;
    }
    if (width == 2) {
        uint16_t v;
        memcpy(&v, b, 2);
        return v;
    }
    return b[0];
}

uint8_t itemSize(uint32_t sizeType)
{
    switch (sizeType) {
    case DCM_SIZE_8: return 1;
    case DCM_SIZE_16: return 2;
    case DCM_SIZE_32: return 4;
    // A size of 0 marks an unknown kind; blockRead then answers with error 5 and blockWrite with
    // error 6.
    default: return 0;
    }
}

bool writable(const TableSet* set, uint8_t table)
{
    for (int i = 0; i < set->nWritable; i++)
        if (set->writable[i] == table)
            return true;
    return false;
}

void beginReply(DcmMsg* reply, const DcmMsg* req, uint32_t addrMode, DcmCommand command, uint32_t type)
{
    // Clearing first lets a caller start again over a half-built reply, as listWrite does when it
    // turns its prepared error reply into an acknowledgement.
    DMSG_Clear(reply);
    DMSG_SetAddrMode(reply, addrMode);
    DMSG_SetAddress(reply, DMSG_GetAddress(req));
    DMSG_SetState(reply, DCM_STATE_BUILDING);
    DMSG_SetCommand(reply, command);
    DMSG_SetType(reply, type);
}

// Table 4's first 9 bytes as the reply's data block; false when table 4
// cannot be built.
bool attachStatus(const TableSet* set, DcmMsg* reply)
{
    uint8_t buf[kTableBufBytes];
    int count = 0;
    // On false the caller keeps the plain reply command; the _STATUS variant is set only when the
    // status bytes are attached.
    if (TR_BuildTable(set, 4, &count, buf) != 0)
        return false;
    DMSG_SetDataLen(reply, 9);
    DMSG_SetDataBlock(reply, buf);
    return true;
}

// The one-entry error reply (size kind, table, element, code).
void errorReply(DcmMsg* reply, const DcmMsg* req, uint32_t addrMode, uint32_t sizeType, uint8_t table,
                uint8_t element, uint32_t code)
{
    beginReply(reply, req, addrMode, DCM_REPLY_ERROR, DCM_TYPE_WRITE_LIST);
    DMSG_AddWriteElement(reply, sizeType, table, element, code);
}

void listRead(const TableSet* set, const DcmMsg* req, DcmMsg* reply, uint32_t addrMode)
{
    beginReply(reply, req, addrMode, DCM_REPLY_LIST, DCM_TYPE_WRITE_LIST);
    if (attachStatus(set, reply))
        DMSG_SetCommand(reply, DCM_REPLY_LIST_STATUS);
    for (int i = 0; i < req->count && i < kDcmListMax; i++) {
        const DcmWriteElem& e = req->list[i];
        uint32_t value = 0;
        // One unreadable element replaces the whole answer: the values already added are discarded
        // and the error names this element with code 5.
        if (TR_ReadElement(set, e.table, e.element, &value) != 0) {
            errorReply(reply, req, addrMode, e.sizeType, e.table, e.element, 5);
            return;
        }
        DMSG_AddWriteElement(reply, e.sizeType, e.table, e.element, value);
    }
}

void listWrite(const TableSet* set, const DcmMsg* req, DcmMsg* reply, uint32_t addrMode)
{
    // No reply frame can name element 0: a request holding such an entry
    // could never be answered, so none of it is written.
    for (int i = 0; i < req->count && i < kDcmListMax; i++) {
        const DcmWriteElem& e = req->list[i];
        if (e.element == 0) {
            errorReply(reply, req, addrMode, e.sizeType, e.table, e.element, 6);
            return;
        }
    }
    beginReply(reply, req, addrMode, DCM_REPLY_ERROR, DCM_TYPE_WRITE_LIST);
    bool failed = false;
    for (int i = 0; i < req->count && i < kDcmListMax; i++) {
        const DcmWriteElem& e = req->list[i];
        // A refusal does not stop the loop, and nothing is rolled back. If the second of three
        // entries is refused, the first and third are still written and the reply lists 0, 6, 0.
        bool ok = TR_WriteElement(set, e.table, e.element, e.value) == 0;
        failed |= !ok;
        DMSG_AddWriteElement(reply, e.sizeType, e.table, e.element, ok ? 0 : 6);
    }
    if (failed)
        return;
    beginReply(reply, req, addrMode, DCM_REPLY_ACK, DCM_TYPE_WRITE_LIST);
    if (attachStatus(set, reply))
        DMSG_SetCommand(reply, DCM_REPLY_ACK_STATUS);
}

void blockRead(const TableSet* set, const DcmMsg* req, DcmMsg* reply, uint32_t addrMode)
{
    const DcmReadBlock& b = req->block;
    uint8_t buf[kTableBufBytes];
    int count = 0;
    uint8_t size = itemSize(b.sizeType);
    if (TR_BuildTable(set, b.table, &count, buf) != 0 || size == 0 || b.firstElem > count) {
        errorReply(reply, req, addrMode, b.sizeType, b.table, b.firstElem, 5);
        return;
    }
    int n = req->count;
    // A block that runs past the end is shortened, not refused: with 9 elements, a request for 5
    // from element 8 gives 8 + 5 - 1 = 12, so n becomes 2.
    if (b.firstElem + n - 1 > count)
        n = count - b.firstElem + 1;
    // This is tested after the shortening, so it is the bytes really sent that must fit. It also
    // keeps the copy below inside data.
    if (n * size > kDcmBlockDataMax) {
        errorReply(reply, req, addrMode, b.sizeType, b.table, b.firstElem, 5);
        return;
    }
    uint8_t data[kDcmBlockDataMax] = {};
    // The offset counts in the requested size: element 3 at two bytes starts at byte 4. Element 0
    // starts at byte 0, like element 1, which keeps the subtraction from going below zero.
    uint32_t from = b.firstElem == 0 ? 0 : (b.firstElem - 1u) * size;
    for (int i = 0; i < n * size; i++)
        data[i] = bufByte(buf, from + static_cast<uint32_t>(i));
    beginReply(reply, req, addrMode, DCM_REPLY_BLOCK, DCM_TYPE_READ_BLOCK);
    DMSG_SetReadRequest(reply, b.sizeType, b.table, b.firstElem, static_cast<uint8_t>(n), data);
    // Blocks of tables 1 to 4 go out without the status bytes.
    if (b.table > 4 && attachStatus(set, reply))
        DMSG_SetCommand(reply, DCM_REPLY_BLOCK_STATUS);
}

void blockWrite(const TableSet* set, const DcmMsg* req, DcmMsg* reply, uint32_t addrMode)
{
    const DcmReadBlock& b = req->block;
    uint8_t size = itemSize(b.sizeType);
    // A block from element 0 has no reply that can be framed, and one whose
    // values do not fit the data area was never whole: each is refused
    // before any value is written.
    if (size == 0 || b.firstElem == 0 || req->count * size > kDcmBlockDataMax) {
        errorReply(reply, req, addrMode, b.sizeType, b.table, b.firstElem, 6);
        return;
    }
    // Values are written in order up to the first refusal, and those before it stay written. The
    // error then names the block's first element, not the one that was refused.
    for (int i = 0; i < req->count; i++) {
        const uint8_t* p = b.data + i * size;
        uint32_t value = p[0];
        // Values arrive MSB first. Two-byte ones are sign-extended, so FF EC becomes -20, while a
        // single byte is taken as unsigned, so EC is 236.
        if (size == 2)
            value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>((p[0] << 8) | p[1])));
        else if (size == 4)
            value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        // Value i is for element first + i, counted without wrapping: past
        // the table's end (and past 255, beyond every table) it changes
        // nothing, and it never reaches an element the block did not name.
        if (TR_WriteElement(set, b.table, b.firstElem + static_cast<uint32_t>(i), value) != 0) {
            errorReply(reply, req, addrMode, b.sizeType, b.table, b.firstElem, 6);
            return;
        }
    }
    beginReply(reply, req, addrMode, DCM_REPLY_ACK, DCM_TYPE_READ_BLOCK);
    reply->block.sizeType = b.sizeType;
    reply->block.table = b.table;
    reply->block.firstElem = b.firstElem;
    if (attachStatus(set, reply))
        DMSG_SetCommand(reply, DCM_REPLY_ACK_STATUS);
}

} // namespace

uint32_t TR_Swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

uint16_t TR_Swap16(uint16_t v)
{
    return __builtin_bswap16(v);
}

void TR_PutWord(uint8_t* buf, int at, uint32_t v, uint8_t width, uint8_t order)
{
    // A word that does not fit whole is dropped, so the buffer never gets part of one.
    if (at < 0 || at + width > kTableBufBytes)
        return;
    if (width == 1) {
        buf[at] = static_cast<uint8_t>(v);
    } else if (width == 2) {
        uint16_t h = static_cast<uint16_t>(v);
        // The swap gives MSB-first bytes on a little-endian processor: 0x1234 is stored as 12 34.
        // With any other order the value is stored as the processor holds it.
        if (order == TO_MSB_FIRST)
            h = TR_Swap16(h);
        memcpy(buf + at, &h, 2);
    } else {
        if (order == TO_MSB_FIRST)
            v = TR_Swap32(v);
        memcpy(buf + at, &v, 4);
    }
}

void TR_BuildStatus(const StatusBit* rows, int n, uint8_t* out, int bytes)
{
    memset(out, 0, static_cast<size_t>(bytes));
    for (int i = 0; i < n; i++) {
        const StatusBit& r = rows[i];
        uint8_t on = 0;
        switch (r.kind) {
        case SB_EVENT: on = getEventBit(r.a); break;
        case SB_NOT_EVENT: on = !getEventBit(r.a); break;
        case SB_OR_EVENT: on = getEventBit(r.a) || getEventBit(r.b); break;
        case SB_ONE: on = 1; break;
        case SB_FN: on = r.fn ? r.fn() : 0; break;
        }
        // A row that points outside the output is ignored. Byte 2, bit 3 sets 0x08 in out[1], and
        // several rows for one bit act as an OR.
        if (on && r.byte >= 1 && r.byte <= bytes && r.bit < 8)
            out[r.byte - 1] |= static_cast<uint8_t>(1u << r.bit);
    }
}

int TR_BuildTable(const TableSet* set, uint8_t table, int* count, uint8_t* buf)
{
    // The buffer must hold kTableBufBytes. Clearing it all first is what makes null getters,
    // tables without a source and the bytes a builder leaves alone read 0.
    memset(buf, 0, kTableBufBytes);
    const TableSpec* t = findTable(set, table);
    if (!t)
        return 9;
    int n = t->count;
    // A builder takes precedence over status rows, and these over getters; only a builder can
    // change the count and so cause the result 14.
    if (t->build) {
        n = t->build(buf);
    } else if (t->status) {
        TR_BuildStatus(t->status, t->nStatus, buf, t->statusBytes);
    } else if (t->elems) {
        for (int i = 0; i < t->count; i++)
            TR_PutWord(buf, i * t->width, t->elems[i] ? t->elems[i]() : 0, t->width, t->order);
    }
    *count = n;
    return n == t->count ? 0 : 14;
}

int TR_ReadElement(const TableSet* set, uint8_t table, uint8_t element, uint32_t* value)
{
    uint8_t buf[kTableBufBytes];
    int count = 0;
    const TableSpec* t = findTable(set, table);
    // The whole table is built anew for each element read, so every getter of the table runs once
    // per list entry, and entries of one reply may come from different moments.
    if (!t || t->listWidth == 0 || TR_BuildTable(set, table, &count, buf) != 0)
        return 1;
    if (element < 1 || element > count)
        return 1;
    *value = bufHost(buf, (element - 1u) * t->listWidth, t->listWidth);
    return 0;
}

uint32_t TR_WriteElement(const TableSet* set, uint8_t table, uint32_t element, uint32_t value)
{
    for (int i = 0; i < set->nWrites; i++) {
        const LinkWriteRow& r = set->writes[i];
        // The first row that covers the element decides the result; later rows are not tried. The
        // element is compared at full width, so 256 cannot wrap round to match element 0.
        if (r.table != table || element < r.first || element > r.last)
            continue;
        // A row's range is of bytes: the element matched is one.
        const auto named = static_cast<uint8_t>(element);
        uint32_t result = 0;
        switch (r.kind) {
        case LW_KEY:
            if (r.valid && !r.valid(value)) {
                result = r.code;
                break;
            }
            if (r.set)
                r.set(value);
            break;
        case LW_COMTAB: {
            uint32_t c = COMTAB_WriteElement(r.t, r.e, value);
            // With kLwDropResult the write is answered 0 even when the target element refused it.
            result = r.code == kLwDropResult ? 0 : c;
            break;
        }
        case LW_CMD:
            // Only the value 1 requests the command; any other value does nothing and is answered
            // 0.
            result = value == 1 ? static_cast<uint32_t>(CMD_Request(r.t, 1)) : 0;
            break;
        case LW_CODE: result = r.code; break;
        case LW_HAND: result = r.hand ? r.hand(table, named, value) : 0; break;
        case LW_ROW: {
            // The extension comes before the check so that the row's limits see the signed value:
            // 0xFFEC is tested as -20, not as 65516.
            uint32_t v = r.e == 1 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(value))) : value;
            if (!r.key || !cfgIsValidRow(*r.key, v)) {
                result = r.code;
                break;
            }
            cfgSetElement(*r.key, 0, v);
            break;
        }
        }
        // The hook runs for each write answered 0, including LW_CODE rows with code 0, which
        // change nothing.
        if (result == 0 && set->afterWrite)
            set->afterWrite(table, named);
        return result;
    }
    // An element no row names changes nothing: answered 0 in a writable
    // table, 1 in any other. One past 255 lies beyond every table's end.
    if (!writable(set, table))
        return 1;
    if (set->afterWrite && element <= UINT8_MAX)
        set->afterWrite(table, static_cast<uint8_t>(element));
    return 0;
}

int TR_Serve(const TableSet* set, const DcmMsg* req, DcmMsg* reply, uint32_t addrMode)
{
    switch (req->command) {
    case DCM_CMD_EMPTY:
    case DCM_CMD_UNSUPPORTED:
        // The reply is left untouched on this path and on the unknown-command one, so the caller
        // must not send it unless the result is 0.
        return 9;
    case DCM_CMD_LIST_READ: listRead(set, req, reply, addrMode); break;
    case DCM_CMD_LIST_WRITE: listWrite(set, req, reply, addrMode); break;
    case DCM_CMD_BLOCK_READ: blockRead(set, req, reply, addrMode); break;
    case DCM_CMD_BLOCK_WRITE: blockWrite(set, req, reply, addrMode); break;
    default: return 17;
    }
    DMSG_SetState(reply, DCM_STATE_READY);
    return 0;
}
