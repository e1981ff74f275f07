// Table dispatchers of the display, SNMP, table-client and remote-unit
// peers, with their read and write maps as tables.
#include "comtab/dispatchers.h"

#include "Config/eventBitmaps.h"
#include "audio/inputKeyHooks.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "alarms/txKeypad.h"
#include "comtab/comtab.h"
#include "comtab/commandTable.h"
#include "base/dbPool.h"
#include "comtab/writeHandlers.h"
#include "base/logs.h"
#include "links/comChannels.h"
#include "links/dcm.h"
#include "links/dcmMsg.h"
#include "links/dipc.h"
#include "links/ethernetSettings.h"
#include "platform/byteOrder.h"
#include "platform/clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// An audio-over-IP port record of tables 51 and 52 (elements 4 to 10).
struct AoipPort {
    uint32_t enable, mode, value, word, option, vlanId;
};

// What these dispatchers keep for themselves instead of passing on to a configuration accessor. It
// lives in process memory only, so a restart brings back the values given here.
struct State {
    // Tested by REMOTE_Write_Table_Elem before anything else; a nonzero value opens language,
    // locale and the table 22 parameters to the remote unit.
    uint32_t remoteActivation = 1;
    // The network words of tables 45, sides 0 and 1.
    uint32_t networkWord[2] = {};
    // The unit network option word of the display's table 2.
    uint32_t displayNetworkOption = 0;
    // Index 0 belongs to table 51 and index 1 to table 52, the Side argument of readAoip and
    // writeAoip.
    AoipPort aoip[2] = {};
};

State& st()
{
    // Built on the first call, so the state is ready even if another file's static initialiser
    // calls in here early.
    static State s;
    return s;
}

// The command entries of the two sides of table 45: the GbE A addresses
// (entry 6) and the GbE B slot beside it (entry 7, which holds no handler).
constexpr int kNetworkSideEntry[2] = {6, 7};

// A two-character code (language, locale) from the value's bytes, first
// character in the low byte.
void codeOf(uint32_t value, char* code)
{
    // 0x7469 gives "it": 0x69 is 'i' and 0x74 is 't'. The upper two bytes are dropped, and `code`
    // must hold three characters for the closing zero.
    code[0] = static_cast<char>(value);
    code[1] = static_cast<char>(value >> 8);
    code[2] = 0;
}

// A checked key write: the key's own validator, then its setter.
template <typename Valid, typename Set>
uint32_t checked(uint32_t v, Valid valid, Set set)
{
    // The test comes before the setter, so a refused value leaves the setting as it was.
    if (!valid(v))
        return COMTAB_OUT_OF_RANGE;
    set(v);
    return COMTAB_OK;
}

// ---- Display: the table-2 writer ----------------------------------------------

// The settings of an Ethernet port as the display's table 2 and table 40
// number them: address, netmask, gateway and the port's command request
// (entry 0 front, 1 rear) in four elements from `first`. true when `e` is one
// of them, written unchecked.
bool writePortSettings(int side, uint32_t first, uint32_t e, uint32_t v)
{
    // The columns must stay in element order, because e - first picks the setter: with first = 10,
    // element 11 takes column 1 of the rear row, the netmask.
    static void (*const kSet[2][3])(uint32_t) = {
        {setFrontEthernetIPAddress, setFrontEthernetIPNetmask, setFrontEthernetIPGateway},
        {setRearEthernetIPAddress, setRearEthernetIPNetmask, setRearEthernetIPGateway},
    };
    // Also keeps e - first below from wrapping round, as both are unsigned.
    if (e < first || e > first + 3)
        return false;
    // The fourth element has no setter in kSet and must be caught before the lookup. The side
    // number doubles as the command entry.
    if (e == first + 3)
        setCommandRequest(static_cast<uint32_t>(side), v);
    else
        kSet[side][e - first](v);
    // Means only that the element was taken here; the callers then answer COMTAB_OK whatever the
    // value was.
    return true;
}

uint32_t displayWriteTable2(uint32_t element, uint32_t value)
{
    // The front port covers elements 5 to 8 and the rear one 10 to 13. The ranges do not overlap,
    // so at most one of the two calls writes.
    if (writePortSettings(0, 5, element, value) || writePortSettings(1, 10, element, value))
        return COMTAB_OK;
    switch (element) {
    case 15: st().displayNetworkOption = value; return COMTAB_OK;
    // The switch option word: the requested switch mode, unchecked.
    case 26: setEthernetSwitchConfigReq(value); return COMTAB_OK;
    // The upper half of the word is dropped: 0x00010064 sets VLAN 100.
    case 28: setCpuVlanId(value & 0xFFFFu); return COMTAB_OK;
    case 29: LogicaTx_SetKeyLockWord(value & 0xFFFFu); return COMTAB_OK;
    // Tells an element that exists but cannot be written from one outside the table: 9 gives
    // COMTAB_NOT_WRITABLE, 30 gives COMTAB_NO_ELEMENT.
    default: return element >= 1 && element <= 29 ? COMTAB_NOT_WRITABLE : COMTAB_NO_ELEMENT;
    }
}

void sendIpc(const DipcPacket* reply)
{
    DIPC_Send(COM_IpcDescriptor(), reply);
}

// A reply: byte 0 and the table and element of the request, the reply type.
void startReply(const DipcPacket* request, DipcPacket* reply)
{
    // Fills the header fields alone: a write request of type 3 becomes a reply of type 131. Value,
    // data length and data are left to the caller, which must set the ones its reply type carries.
    reply->peerId = request->peerId;
    reply->type = static_cast<uint8_t>(request->type + DIPC_REPLY);
    reply->table = request->table;
    reply->element = request->element;
}

// The answer to a write: its result in the value.
void sendWriteResult(const DipcPacket* request, DipcPacket* reply, uint32_t result)
{
    // Failed writes pass through here as well, so the peer gets an answer to each write and reads
    // the reason in the value.
    startReply(request, reply);
    reply->value = result;
    sendIpc(reply);
}

// ---- Tables dispatcher: read map ----------------------------------------------

uint32_t macWord0(const uint8_t* m)
{
    // The first four bytes, most significant first: 00:11:22:33:44:55 gives 0x00112233.
    return getU32BE(m);
}

// The last two bytes, in the lower half of the word: the same address gives 0x00004455.
uint32_t macWord1(const uint8_t* m)
{
    return getU16BE(m + 4);
}

// Lays the values out as consecutive little-endian words, so the position in the list, counted
// from 1, is the element number. The list must match the row's length in kReadMap: 16 values for
// the 64 bytes of table 40.
void words(uint8_t* b, std::initializer_list<uint32_t> list)
{
    int i = 0;
    for (uint32_t w : list)
        putU32LE(w, b + 4 * i++);
}

void readUnit(uint8_t* b)
{
    // The whole image is cleared first because the steps below leave gaps: words 9 and 12, counted
    // from 0, are not filled and read as 0.
    memset(b, 0, 56);
    uint16_t state = getUnitStateByte();
    uint16_t variant = getUnitVariant();
    // Copied in host byte order into the second half of word 0: on a little-endian machine state 3
    // reads as 0x00030000. The variant goes the same way into word 1.
    memcpy(b + 2, &state, 2);
    memcpy(b + 6, &variant, 2);
    exportEventBitmap(b + 8);
    putU32LE(getStandardType(), b + 8 * 4);
    putU32LE(getUnitWord(0), b + 10 * 4);
    putU32LE(getWebsRefreshTime(), b + 11 * 4);
    // Word 13 counted from 0 is element 14, the one writeUnitTable accepts for this timeout.
    putU32LE(getWebTimerErrorTimeout(), b + 13 * 4);
}

// Tables 2 to 10 carry no content: word 0 of 2, 3 and 5 is cleared.
void readClearFirst(uint8_t* b)
{
    putU32LE(0, b);
}

void readNothing(uint8_t*) {}

// Seven words, the 28 bytes of row 16.
void readIdentity(uint8_t* b)
{
    words(b, {getUnitStateByte(), getModeWord(), getUnitParamWord(0), getUnitWord(0), getUnitWord(1), getUnitWord(2),
              getUnitParamWord(1)});
}

void readNetwork40(uint8_t* b)
{
    uint8_t front[6], rear[6];
    getFrontMacActive(front);
    getRearMacActive(rear);
    // The order is the element numbering that writeNetwork40 relies on: front address at 3, front
    // request at 6, rear address at 10, rear request at 13, switch configuration at 15 and VLAN at
    // 16. Moving a value here means changing the writer too.
    words(b, {macWord0(front), macWord1(front), getFrontEthernetIPAddress(), getFrontEthernetIPNetmask(),
              getFrontEthernetIPGateway(), getCommandRequest(0), getCommandStatus(0), macWord0(rear), macWord1(rear),
              getRearEthernetIPAddress(), getRearEthernetIPNetmask(), getRearEthernetIPGateway(), getCommandRequest(1),
              getCommandStatus(1), getEthernetSwitchConfig(), getCpuVlanId()});
}

void readTime(uint8_t* b)
{
    time_t now = clockWallSeconds();
    struct tm t = {};
    localtime_r(&now, &t);
    // tm_mon counts from 0 and tm_year from 1900, hence the two corrections: 11 December 2026
    // reads as 11, 12, 2026. Elements 8 and 14 are command statuses, which writeTime43 refuses.
    words(b, {uint32_t(t.tm_mday), uint32_t(t.tm_mon + 1), uint32_t(t.tm_year + 1900), uint32_t(t.tm_hour),
              uint32_t(t.tm_min), uint32_t(t.tm_sec), getCommandRequest(3), getCommandStatus(3),
              getWebsRefreshTime(), getSystemClockSource(), getSystemTimeSource(), getSystemTimezoneID(),
              getCommandRequest(20), getCommandStatus(20), 0});
}

void readMacs(uint8_t* b)
{
    uint8_t front[6], rear[6];
    getFrontMacActive(front);
    getRearMacActive(rear);
    // Elements 3 and 7 are the requests and 4 and 8 the statuses of command entries 4 and 5.
    words(b, {macWord0(front), macWord1(front), getCommandRequest(4), getCommandStatus(4), macWord0(rear),
              macWord1(rear), getCommandRequest(5), getCommandStatus(5)});
}

void readNetworkWords(uint8_t* b)
{
    const State& s = st();
    // Elements 2 and 6 are fixed at 0; writeNetworkWords45 accepts writes to them but keeps
    // nothing.
    words(b, {s.networkWord[0], 0, getCommandRequest(kNetworkSideEntry[0]), getCommandStatus(kNetworkSideEntry[0]),
              s.networkWord[1], 0, getCommandRequest(kNetworkSideEntry[1]), getCommandStatus(kNetworkSideEntry[1])});
}

// Sections published whole in DbPool (reference selection, upgrade and
// command flags): the image is the published words.
template <int Section>
void readPublished(uint8_t* b)
{
    // Twelve words (48 bytes) are written whatever the section, so the buffer must hold them even
    // where the row reports less: 44 bytes for table 49 and 40 for table 50. Cells count from 1,
    // hence i + 1.
    for (int i = 0; i < 12; i++)
        putU32LE(readDbAreaCell(Section, static_cast<uint32_t>(i + 1)), b + 4 * i);
}

// The fields sit at the element numbers writeAoip stores them under, enable at 4 up to vlanId at
// 10. Elements 1 to 3 and 9 read as 0.
template <int Side>
void readAoip(uint8_t* b)
{
    const AoipPort& p = st().aoip[Side];
    words(b, {0, 0, 0, p.enable, p.mode, p.value, p.word, p.option, 0, p.vlanId});
}

// `fill` is not told the size of the buffer, so the caller must provide DISPATCH_IMAGE_MAX bytes,
// the largest length in the map.
struct ReadRow {
    uint32_t table;
    uint32_t length; // bytes
    void (*fill)(uint8_t*);
};

// A length of 0 (tables 11 to 15) is still a served table: tablesReadTable returns 0 with an empty
// image, whereas a table without a row gives -1.
constexpr ReadRow kReadMap[] = {
    {1, 56, readUnit},
    {2, 116, readClearFirst},
    {3, 120, readClearFirst},
    {4, 92, readNothing},
    {5, 124, readClearFirst},
    {6, 48, readNothing},
    {7, 32, readNothing},
    {8, 124, readNothing},
    {9, 124, readNothing},
    {10, 72, readNothing},
    {11, 0, readNothing},
    {12, 0, readNothing},
    {13, 0, readNothing},
    {14, 0, readNothing},
    {15, 0, readNothing},
    {16, 28, readIdentity},
    {40, 64, readNetwork40},
    {43, 60, readTime},
    {44, 32, readMacs},
    {45, 32, readNetworkWords},
    {48, 48, readPublished<48>},
    {49, 44, readPublished<49>},
    {50, 40, readPublished<50>},
    {51, 40, readAoip<0>},
    {52, 40, readAoip<1>},
};

// ---- Tables dispatcher: write map ---------------------------------------------

uint32_t writeUnitTable(uint32_t e, uint32_t v)
{
    char code[3];
    switch (e) {
    case 1: codeOf(v, code); setLanguage(code); return COMTAB_OK;
    case 2: codeOf(v, code); setLocale(code); return COMTAB_OK;
    // Cut to 16 bits before the check, so 0x0001001E is both tested and stored as 30.
    case 14: return checked(v & 0xFFFFu, isValidWebTimerErrorTimeout, setWebTimerErrorTimeout);
    default: return e <= 14 ? COMTAB_NOT_WRITABLE : COMTAB_NO_ELEMENT;
    }
}

// A table of `last` elements none of which is writable.
template <uint32_t First, uint32_t Last>
uint32_t writeNone(uint32_t e, uint32_t)
{
    // For tables 11 to 16, writeNone<1, 7>, element 7 gives COMTAB_NOT_WRITABLE and element 8
    // COMTAB_NO_ELEMENT.
    return e >= First && e <= Last ? COMTAB_NOT_WRITABLE : COMTAB_NO_ELEMENT;
}

// Answers success for any element and stores nothing, so a peer cannot tell from the result that
// the value was dropped.
uint32_t writeIgnored(uint32_t, uint32_t)
{
    return COMTAB_OK;
}

uint32_t writeNetwork40(uint32_t e, uint32_t v)
{
    // Front elements 3 to 6 and rear elements 10 to 13 are answered here without a range check;
    // only elements 15 and 16 go through a validator.
    if (writePortSettings(0, 3, e, v) || writePortSettings(1, 10, e, v))
        return COMTAB_OK;
    switch (e) {
    case 15: return checked(v, isValidEthernetSwitchConfig, setEthernetSwitchConfig);
    case 16: return checked(v, isValidCpuVlanId, setCpuVlanId);
    default: return e >= 1 && e <= 16 ? COMTAB_NOT_WRITABLE : COMTAB_NO_ELEMENT;
    }
}

uint32_t writeTime43(uint32_t e, uint32_t v)
{
    // The two status words that readTime puts at these positions.
    if (e == 8 || e == 14)
        return COMTAB_NOT_WRITABLE;
    // The time source alone: no NTP synchronisation is requested here.
    if (e == 11)
        return checked(v, isValidSystemTimeSource, setSystemTimeSource);
    // Element 11 lies inside the second range, so its own test has to stay above this one;
    // otherwise it would take the general write path.
    if ((e >= 1 && e <= 7) || (e >= 9 && e <= 13))
        return writeTableElement(43, e, v);
    return COMTAB_NO_ELEMENT;
}

uint32_t writeMacs44(uint32_t e, uint32_t v)
{
    // The status words, 4 and 8, are left out and give COMTAB_NO_ELEMENT, the same as numbers
    // beyond the table.
    if ((e >= 1 && e <= 3) || (e >= 5 && e <= 7))
        return writeTableElement(44, e, v);
    return COMTAB_NO_ELEMENT;
}

uint32_t writeNetworkWords45(uint32_t e, uint32_t v)
{
    switch (e) {
    case 1: st().networkWord[0] = v; return COMTAB_OK;
    case 5: st().networkWord[1] = v; return COMTAB_OK;
    // The requests go to command entries 6 and 7, whose statuses readNetworkWords shows one
    // element further on, at 4 and 8.
    case 3: setCommandRequest(kNetworkSideEntry[0], v); return COMTAB_OK;
    case 7: setCommandRequest(kNetworkSideEntry[1], v); return COMTAB_OK;
    case 2:
    case 6: return COMTAB_OK;
    default: return COMTAB_NO_ELEMENT;
    }
}

uint32_t writeReference48(uint32_t e, uint32_t v)
{
    // Element 1 is the one writable word. Reads of this table take the cells of DbPool section 48
    // instead of asking an accessor.
    if (e == 1) {
        setGpsStatusWord(v);
        return COMTAB_OK;
    }
    return e >= 2 && e <= 12 ? COMTAB_NOT_WRITABLE : COMTAB_NO_ELEMENT;
}

uint32_t writeUpgrade49(uint32_t e, uint32_t v)
{
    // No range test here: which elements exist, and the result code, are decided by
    // writeTableElement.
    return writeTableElement(49, e, v);
}

uint32_t writeUpgrade50(uint32_t e, uint32_t v)
{
    // Elements 5 and 7 are among those refused below; they are the command statuses listed in
    // kElementReadMap.
    if ((e >= 1 && e <= 4) || e == 10)
        return writeTableElement(50, e, v);
    return e >= 1 && e <= 15 ? COMTAB_NOT_WRITABLE : COMTAB_NO_ELEMENT;
}

template <int Side>
uint32_t writeAoip(uint32_t e, uint32_t v)
{
    AoipPort& p = st().aoip[Side];
    // Elements 4 to 6 are stored as they come, while 7 to 10 are tested first and leave the record
    // unchanged when refused.
    switch (e) {
    case 4: p.enable = v; return COMTAB_OK;
    case 5: p.mode = v; return COMTAB_OK;
    case 6: p.value = v; return COMTAB_OK;
    // A UDP port number.
    case 7:
        // 65535 is the last value accepted; 0 and 65536 are refused.
        if (v == 0 || v > 0xFFFFu)
            return COMTAB_OUT_OF_RANGE;
        p.word = v;
        return COMTAB_OK;
    case 8:
    case 9:
        if (v > 1)
            return COMTAB_OUT_OF_RANGE;
        // Element 9 passes the same 0 or 1 test and is acknowledged, but it has no field and reads
        // back as 0.
        if (e == 8)
            p.option = v;
        return COMTAB_OK;
    case 10:
        // Borrows only the range test of the CPU VLAN; the value stays in this port's record and
        // the CPU setting is not touched.
        if (!isValidCpuVlanId(v))
            return COMTAB_OUT_OF_RANGE;
        p.vlanId = v;
        return COMTAB_OK;
    default: return e >= 1 && e <= 3 ? COMTAB_NOT_WRITABLE : COMTAB_NO_ELEMENT;
    }
}

// Both ends are included. The handler is not told the table, so a row may span several tables only
// if they all behave alike.
struct WriteRow {
    uint32_t first, last; // tables
    uint32_t (*write)(uint32_t element, uint32_t value);
};

// The ranges do not overlap, so the order of rows is free. A new table needs a row here and one in
// kReadMap to be both writable and readable.
constexpr WriteRow kWriteMap[] = {
    {1, 1, writeUnitTable},
    {2, 2, writeNone<1, 29>},
    {3, 4, writeIgnored},
    {5, 5, writeNone<1, 31>},
    {6, 10, writeIgnored},
    {11, 16, writeNone<1, 7>},
    {40, 40, writeNetwork40},
    {43, 43, writeTime43},
    {44, 44, writeMacs44},
    {45, 45, writeNetworkWords45},
    {48, 48, writeReference48},
    {49, 49, writeUpgrade49},
    {50, 50, writeUpgrade50},
    {51, 51, writeAoip<0>},
    {52, 52, writeAoip<1>},
};

// The element read map: (table, element) onto a command status or flag.
struct ElementReadRow {
    uint32_t table, element;
    uint32_t (*read)();
};

// Binds the entry number at compile time, giving a function without arguments that fits the `read`
// column.
template <int Entry>
uint32_t statusOf()
{
    return getCommandStatus(Entry);
}

uint32_t upgradeEnable()
{
    return getUpgradeParam();
}

// A pair missing here is not an error for the reader: the DIPC_READ answer then returns the value
// the request carried.
constexpr ElementReadRow kElementReadMap[] = {
    {49, 8, statusOf<12>}, {49, 10, statusOf<13>}, {50, 1, upgradeEnable},
    {50, 5, statusOf<9>},  {50, 7, statusOf<17>},
};

// ---- Remote dispatcher --------------------------------------------------------

constexpr uint32_t kRemoteImageBytes = 40;
// Size of the image buffer in REMOTE_msg_dispatcher. It must stay at least kRemoteImageBytes,
// since both remote images are built in it.
constexpr uint32_t kRemoteFailFill = 320;

// Big-endian halves at bytes 0 and 4, unlike the little-endian words of the netlink tables. Bytes
// 2, 3, 6 and 7 stay 0 from the clear.
void remoteUnitImage(uint8_t* b)
{
    memset(b, 0, kRemoteImageBytes);
    putU16BE(static_cast<uint16_t>(getUnitStateByte()), b);
    putU16BE(static_cast<uint16_t>(getUnitVariant()), b + 4);
    exportEventBitmap(b + 8);
}

// Per port: MAC (6 bytes), address, netmask and gateway (most significant
// first), the request and status bytes of the port's command.
void remoteNetworkImage(uint8_t* b)
{
    // Each port takes 20 bytes (6 + 3 * 4 + 2), so side 1 starts at byte 20 and the two fill the
    // 40 bytes exactly.
    for (int side = 0; side < 2; side++) {
        uint8_t* p = b + 20 * side;
        const EthRunningCfg* c = ETHM_GetRunningCfg(side);
        memcpy(p, c->mac, 6);
        // The running copy keeps network-order words: their bytes are the
        // address's bytes in wire order already.
        memcpy(p + 6, &c->address, 4);
        // The offsets 6, 10 and 14 are not multiples of four, so the words are copied bytewise
        // rather than stored through a pointer.
        memcpy(p + 10, &c->netmask, 4);
        memcpy(p + 14, &c->gateway, 4);
        // One byte each: a request or status above 255 loses its upper part.
        p[18] = static_cast<uint8_t>(getCommandRequest(side));
        p[19] = static_cast<uint8_t>(getCommandStatus(side));
    }
}

} // namespace

// ---- Netlink dispatchers ------------------------------------------------------

void Display_msg_dispatcher(const DipcPacket* request, DipcPacket* reply)
{
    switch (request->type) {
    case DIPC_WRITE: {
        uint32_t r = request->table == 2 ? displayWriteTable2(request->element, request->value) : COMTAB_NO_ELEMENT;
        if (r != COMTAB_OK)
            logErr("WRITE_REQ: ERRORE %d\n\n", static_cast<int>(r));
        sendWriteResult(request, reply, r);
        return;
    }
    case DIPC_READ_TABLE: {
        startReply(request, reply);
        NetworkStatusRecord record;
        // The record is filled on the stack and copied only on success, so a failed fill leaves no
        // partial record in the reply.
        if (request->table == 2 && fillNetworkStatus(&record) == 0) {
            memcpy(reply->data, &record, sizeof record);
            reply->dataLength = sizeof record;
        } else {
            // Failure shows as a data length of 0, with the data area set to all ones.
            memset(reply->data, 0xFF, sizeof reply->data);
            reply->dataLength = 0;
        }
        sendIpc(reply);
        return;
    }
    default:
        logErr("%s - unknown msg type\n", "Display_msg_dispatcher");
        // Nothing is sent for an unknown type, so the peer gets no reply.
        return;
    }
}

uint32_t SNMP_Write_Table_Elem(uint32_t, uint32_t, uint32_t)
{
    uint32_t r = COMTAB_NO_ELEMENT;
    logDebug("SNMP_Write_Table_Elem: retValue = %d\n\n", static_cast<int>(r));
    return r;
}

int SNMP_Read_Table_Elem(uint32_t table, uint32_t*, uint8_t*)
{
    logDebug("TabId = %d\n\n", static_cast<int>(table));
    return -1;
}

void SNMP_msg_dispatcher(const DipcPacket* request, DipcPacket* reply)
{
    startReply(request, reply);
    switch (request->type) {
    case DIPC_WRITE: {
        logDebug("SNMP_msg_dispatcher:Type: WRITE_REQ:\n\n");
        uint32_t r = SNMP_Write_Table_Elem(request->table, request->element, request->value);
        logDebug("WRITE_REQ: ERRORE %d\n\n", static_cast<int>(r));
        reply->value = r;
        break;
    }
    case DIPC_READ_TABLE: {
        uint32_t length = request->dataLength;
        SNMP_Read_Table_Elem(request->table, &length, reply->data);
        // The length word is the request's; nothing was copied, so the
        // data it spans is sent cleared.
        reply->dataLength = request->dataLength < DIPC_DATA_BYTES ? request->dataLength : DIPC_DATA_BYTES;
        memset(reply->data, 0, reply->dataLength);
        break;
    }
    case DIPC_READ: {
        logDebug("Calling SNMP_Read_Table_Elem\n\n");
        uint32_t length = 0;
        SNMP_Read_Table_Elem(request->table, &length, reply->data);
        // Nothing was read, so the request's value goes back unchanged.
        reply->value = request->value;
        break;
    }
    default:
        // Leaves before sendIpc; the header filled in above is simply not sent.
        return;
    }
    sendIpc(reply);
}

uint32_t tablesWriteElement(uint32_t table, uint32_t element, uint32_t value)
{
    // Printed before the lookup, so refused writes show up on standard output too.
    printf("T%u E%u V0x%08lX\n", table, element, static_cast<unsigned long>(value));
    for (const WriteRow& row : kWriteMap)
        if (table >= row.first && table <= row.last)
            return row.write(element, value);
    return COMTAB_NO_ELEMENT;
}

int tablesReadTable(uint32_t table, uint8_t* buffer, uint32_t* length)
{
    for (const ReadRow& row : kReadMap)
        if (row.table == table) {
            // The image is written from the start of `buffer`. For a table without a row the
            // buffer is left untouched.
            row.fill(buffer);
            *length = row.length;
            return 0;
        }
    *length = 0;
    return -1;
}

void TABLES_msg_dispatcher(const DipcPacket* request, DipcPacket* reply)
{
    switch (request->type) {
    case DIPC_WRITE: {
        uint32_t r = tablesWriteElement(request->table, request->element, request->value);
        if (r != COMTAB_OK)
            logDebug("WRITE_REQ: ERRORE %d\n\n", static_cast<int>(r));
        sendWriteResult(request, reply, r);
        return;
    }
    case DIPC_READ_TABLE: {
        startReply(request, reply);
        // Only the low byte picks the table, while the reply keeps the table number exactly as the
        // request gave it.
        uint32_t table = request->table & 0xFFu;
        uint32_t length = 0;
        if (tablesReadTable(table, reply->data, &length) != 0) {
            reply->dataLength = 0;
            // A table that is not served is marked twice, by no data and by all ones in the value.
            reply->value = 0xFFFFFFFFu;
        } else {
            reply->dataLength = static_cast<uint16_t>(length);
            printf("T%u\n", table);
            // The length counts bytes: the 56 of table 1 give 14 lines, numbered from 1 like the
            // elements.
            for (uint32_t n = 0; n < length / 4; n++) {
                uint32_t w = getU32LE(reply->data + 4 * n);
                printf("%02u : 0x%08X\n", n + 1, w);
                // Without a DbPool grid there is nothing to compare with.
                const uint32_t* cell = table != 43 && n < 64 ? getDbAreaCell(table, n + 1) : nullptr;
                // A difference from the published cell is only printed; the peer still receives
                // the image as `fill` built it.
                if (cell && *cell != w)
                    printf("ERR: 0x%08X\n", *cell);
            }
        }
        sendIpc(reply);
        return;
    }
    case DIPC_READ: {
        startReply(request, reply);
        // Set before the search so that a pair without a row has an answer; a matching row
        // replaces it.
        reply->value = request->value;
        for (const ElementReadRow& row : kElementReadMap)
            if (row.table == request->table && row.element == request->element) {
                reply->value = row.read();
                printf("T%u %02u : 0x%08lX\n", request->table, request->element,
                       static_cast<unsigned long>(reply->value));
            }
        sendIpc(reply);
        return;
    }
    default:
        return;
    }
}

// ---- Ethernet-manager glue of table 13 ------------------------------------------

uint32_t netTableReadParam(uint32_t table, uint32_t element)
{
    // All ones is what the caller sees for another table, or when ETHM_GetParam leaves the
    // variable alone.
    uint32_t v = 0xFFFFFFFFu;
    if (table == 13)
        ETHM_GetParam(element, &v);
    return v;
}

uint32_t netTableReadAll(uint32_t table, uint32_t* words)
{
    uint32_t count = 0;
    if (table == 13)
        ETHM_GetAll(words, &count);
    return count;
}

uint32_t netTableChange(uint32_t table, uint32_t element, uint32_t value)
{
    if (table != 13) {
        logErr("Write failed -- Table not found\n");
        return COMTAB_NO_ELEMENT;
    }
    int r = ETHM_ChangeCfg(element, value, 0);
    if (r != 0)
        logErr("Write failed -- Error [%ld]\n", static_cast<long>(r));
    // A negative result keeps its bits: -1 becomes 0xFFFFFFFF, still different from COMTAB_OK.
    return static_cast<uint32_t>(r);
}

// ---- Remote dispatcher --------------------------------------------------------

uint32_t REMOTE_GetActivation()
{
    return st().remoteActivation;
}

void REMOTE_SetActivation(uint32_t flag)
{
    st().remoteActivation = flag;
}

uint32_t REMOTE_Write_Table_Elem(uint32_t table, uint32_t element, uint32_t value)
{
    State& s = st();
    // While the flag is 0, everything but elements 9 and 12 of table 1 is refused before the
    // normal maps are looked at.
    if (s.remoteActivation == 0) {
        if (table != 1)
            return COMTAB_NOT_WRITABLE;
        if (element == 12) {
            logDebug("REMOTE2_REMOTE_ACTIVATION_CMD: Active\n\n");
            // Reached only while the flag is 0, so a remote unit can switch it on this way. Once
            // it is on, element 12 falls to the table 1 map below and gives COMTAB_NO_ELEMENT;
            // switching off goes through REMOTE_SetActivation.
            s.remoteActivation = value;
            return COMTAB_OK;
        }
        if (element == 9) {
            logDebug("REMOTE_Write_Table_Elem: Write ManagementMode al valore %ld\n\n", static_cast<long>(value));
            // Acknowledged and logged, but the value is not kept.
            return COMTAB_OK;
        }
        return COMTAB_NOT_WRITABLE;
    }
    char code[3];
    if (table == 1) {
        switch (element) {
        case 1: codeOf(value, code); setLanguage(code); return COMTAB_OK;
        case 2: codeOf(value, code); setLocale(code); return COMTAB_OK;
        default: return COMTAB_NO_ELEMENT;
        }
    }
    if (table == 22) {
        // The element number is passed on unchanged, so element 4 of table 22 changes element 4 of
        // table 13. Element 7 and those above 13 give COMTAB_NOT_WRITABLE.
        switch (element) {
        case 1: case 2: case 8: case 9: return COMTAB_REFUSED;
        case 3: case 4: case 5: case 6: case 10: case 11: case 12: case 13:
            return netTableChange(13, element, value);
        default: return COMTAB_NOT_WRITABLE;
        }
    }
    return COMTAB_NOT_WRITABLE;
}

int REMOTE_msg_dispatcher(int channel, const DcmMsg* request, DcmMsg* reply)
{
    // Must come first, as the address and the fields set later would otherwise be wiped.
    DMSG_Clear(reply);
    DMSG_SetAddress(reply, request->address);
    switch (request->command) {
    case DCM_CMD_LIST_WRITE: {
        printf("%s - Type: WRITE_REQUEST:\n", "REMOTE_msg_dispatcher");
        const DcmWriteElem& e = request->list[0];
        // Only the first element of the list is written, whatever the count, and the reply's
        // leading 1 matches that.
        uint32_t r = request->count > 0 ? REMOTE_Write_Table_Elem(e.table, e.element, e.value) : COMTAB_NO_ELEMENT;
        if (r != COMTAB_OK)
            logDebug("WRITE_REQ: ERRORE %d\n\n", static_cast<int>(r));
        // One element: its table and element byte, the result in its value
        // byte. A refused write is answered too, so that the unit sees why.
        DMSG_SetCommand(reply, DCM_REPLY_ACK_STATUS);
        // The third byte packs the element above two bits of size type: element 12 with size type
        // 1 gives 12 * 4 + 1 = 49. The result is cut to its low byte, so a -1 from the Ethernet
        // manager arrives as 255.
        uint8_t data[4] = {1, e.table, static_cast<uint8_t>(e.element * 4 + e.sizeType), static_cast<uint8_t>(r)};
        DMSG_SetDataLen(reply, 4);
        DMSG_SetDataBlock(reply, data);
        break;
    }
    case DCM_CMD_BLOCK_READ: {
        printf("%s - Type: SEQ_READ_REQUEST:\n", "REMOTE_msg_dispatcher");
        const DcmReadBlock& b = request->block;
        printf("%s - Read table %d ; Num Elem %d\n", "REMOTE_msg_dispatcher", b.table, request->count);
        uint8_t image[kRemoteFailFill];
        uint32_t length = kRemoteImageBytes;
        if (b.table == 1)
            remoteUnitImage(image);
        else if (b.table == 22)
            remoteNetworkImage(image);
        else {
            memset(image, 0xFF, sizeof image);
            // From here on a length of 0 stands for failure: it makes the element count 0 and
            // selects the error code.
            length = 0;
        }
        DMSG_SetCommand(reply, DCM_REPLY_BLOCK_STATUS);
        DMSG_SetType(reply, DCM_TYPE_READ_BLOCK);
        // A size type outside the known range is served as bytes instead of being refused.
        uint32_t size = b.sizeType >= DCM_SIZE_8 && b.sizeType <= DCM_SIZE_32 ? b.sizeType : DCM_SIZE_8;
        // Bytes per element. The 32-bit code is mapped to 4 explicitly, while the smaller codes
        // serve as their own byte count; the 40-byte image then counts as 10 elements of 32 bits.
        uint32_t item = size == DCM_SIZE_32 ? 4 : size;
        DMSG_SetReadRequest(reply, size, b.table, b.firstElem ? b.firstElem : 1,
                            static_cast<uint8_t>(length / item), image);
        // A failed read carries its error code in the data block.
        uint8_t code = length == 0 ? static_cast<uint8_t>(COMTAB_NO_ELEMENT) : 0;
        DMSG_SetDataLen(reply, 1);
        DMSG_SetDataBlock(reply, &code);
        break;
    }
    default:
        // Returned before DCM_Send, so the prepared reply is dropped.
        return 17;
    }
    DMSG_SetState(reply, DCM_STATE_READY);
    DMSG_SetAddrMode(reply, DCM_ADDR_4BYTE);
    return DCM_Send(channel, reply);
}

uint32_t getDisplayNetworkOption()
{
    return st().displayNetworkOption;
}
