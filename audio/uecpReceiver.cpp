// UECP receiver. "UECP Rx Thread" only writes the receive ring; the RDS loop
// only reads it (deframing, CRC, address filter and the message elements),
// so the data set and the RDS configuration are written on the loop's
// thread. Nothing is ever sent back on the line.
#include "audio/uecpReceiver.h"

#include "audio/rdsKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "alarms/logicaTxConfig.h"
#include "audio/rdsDataSet.h"
#include "audio/rdsSequencer.h"
#include "audio/rdsTransfer.h"
#include "base/logs.h"
#include "base/ringBuf.h"
#include "hw/boardOptions.h"
#include "links/serialChannels.h"
#include "platform/clock.h"
#include "ids/optionBits.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {

// Framing bytes on the line. Inside a frame the values 0xFD to 0xFF travel as kEsc plus an offset
// of 0 to 2, so unstuffing is a plain addition to kEsc.
constexpr uint8_t kSta = 0xFE;
constexpr uint8_t kStp = 0xFF;
constexpr uint8_t kEsc = 0xFD;
constexpr int kReadMax = UECP_FRAME_MAX;
constexpr int kAddressSlots = 10;
constexpr uint32_t kTmcMax = 251;

// Serial settings of the port: 8N1, no flow control; reads return at 100
// bytes or 1 s after the last byte.
constexpr uint32_t kDataBits8 = 4;
constexpr uint32_t kParityNone = 1;
constexpr uint32_t kStopBits1 = 1;
constexpr ScReadTiming kTiming{100, 100};

// Everything the receiver keeps between calls. The ring is shared between the port thread and the
// RDS loop, the atomics can be read from either thread, and the plain deframer fields belong to
// the reading side and have no lock.
struct State {
    uint8_t storage[UECP_RING_BYTES] = {};
    RingBuf ring{storage, 0, 0, UECP_RING_BYTES, 0, 0};
    std::atomic<int> fd{-1};
    std::atomic<uint32_t> baud{0};
    // The frame being gathered, kept across calls (reading side).
    uint8_t partial[UECP_FRAME_MAX] = {};
    // Bytes gathered so far, start byte included. 0 means no frame is open, and line bytes are
    // then skipped until a start byte arrives.
    int partialLength = 0;
    // The last byte was kEsc and its partner has not been read yet. Kept in the state because the
    // ring may run empty between the two.
    bool escaped = false;
    bool dropping = false; // an overlong frame: skip to the next start byte
    // Time of the last TMC element in nanoseconds, 0 meaning not stamped yet. A single 64-bit
    // value, so a reader cannot see seconds and nanoseconds from two different stamps.
    std::atomic<int64_t> tmcNs{0};
};

State& st()
{
    static State s;
    return s;
}

// Drops a half-gathered frame. Must run on the reading side, as the deframer fields are not
// atomic.
void resetDeframer()
{
    State& s = st();
    s.partialLength = 0;
    s.escaped = false;
    s.dropping = false;
}

// Maps the current DSN, 1 to 7, to a zero-based index: DSN 3 gives 2. A DSN outside that range
// falls back to index 0, so callers get a usable index in every case.
int activeIndex()
{
    uint32_t dsn = getCurrentRDSDSN();
    return dsn >= 1 && dsn <= 7 ? static_cast<int>(dsn - 1) : 0;
}

// ---- Address filter: slots 1..10 -----------------------------------------------

bool siteAccepted(uint16_t site)
{
    // Site 0 addresses all sites, so it passes before any slot is looked at.
    if (site == 0)
        return true;
    // With the option, all ten slots count, each only while its enable is set. Without it, slot 1
    // alone decides and its enable flag is not consulted.
    if (hasSelectWriteBits(SELECT_WRITE_UECP)) {
        for (uint32_t i = 1; i <= kAddressSlots; i++)
            if (getUECPSiteAddrEna(i) != 0 && getUECPSiteAddr(i) == site)
                return true;
        return false;
    }
    return getUECPSiteAddr(1) == site;
}

bool encoderAccepted(uint8_t encoder)
{
    if (encoder == 0)
        return true;
    // The encoder slots need the vendor id to be 1 as well as the option. A unit with the option
    // but another vendor id therefore filters sites by ten slots and encoders by slot 1 alone.
    if (hasSelectWriteBits(SELECT_WRITE_UECP) && getVendorId() == 1) {
        for (uint32_t i = 1; i <= kAddressSlots; i++)
            if (getUECPEncoderAddrEna(i) != 0 && getUECPEncoderAddr(i) == encoder)
                return true;
        return false;
    }
    return getUECPEncoderAddr(1) == encoder;
}

// ---- Message elements ---------------------------------------------------------------

// An element's bytes: M[at] onwards, `length` of them.
struct Element {
    const UecpFrame* f;
    const uint8_t* m;
    uint32_t length; // data length
    const uint8_t* data;
    const char* func; // the dispatcher, whose name the handlers' lines carry
};

// A handler's debug line, written in the name of the dispatcher that applies
// the element.
#define ELEMENT_LINE(e, ...) debugPrintf((e).func, DBG_UECP, DBG_UECP, __VA_ARGS__)

// Folds any negative result of the data set into -1 and anything else into 0, the two values the
// handlers return.
int toDataSet(uint8_t mec, const uint8_t* data, uint32_t length)
{
    return AddMsgToActiveRdsDataSet(mec, data, length) < 0 ? -1 : 0;
}

// Serves both 0x01 and 0x06. The line sends the high byte first and the data set is given the low
// byte first: M[3]=0xD3, M[4]=0x12 is logged as 0xd312 and passed on as 0x12, 0xD3.
int applyPi(const Element& e)
{
    uint16_t pi = static_cast<uint16_t>(e.m[3] << 8 | e.m[4]);
    ELEMENT_LINE(e, "%s = 0x%x\n", e.m[0] == 0x01 ? "PIcode" : "PIN", pi);
    const uint8_t le[2] = {static_cast<uint8_t>(pi), static_cast<uint8_t>(pi >> 8)};
    return toDataSet(e.m[0], le, 2);
}

int applyPs(const Element& e)
{
    const uint8_t* c = e.data;
    ELEMENT_LINE(e, "PS data = %c%c%c%c%c%c%c%c\n", c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    return toDataSet(0x02, c, 8);
}

int applyFlagByte(const Element& e)
{
    // Indexed by the low three bits of the element code: 0x03 keeps two bits, 0x05 one and 0x07
    // five. A new code routed here needs its own non-zero entry, or its value is masked to 0.
    static const uint8_t kMask[8] = {0, 0, 0, 3, 0, 1, 0, 31};
    uint8_t v = e.m[3] & kMask[e.m[0] & 7];
    ELEMENT_LINE(e, "%s = 0x%x\n", e.m[0] == 0x03 ? "TP_TA" : e.m[0] == 0x05 ? "MS" : "PTY", v);
    return toDataSet(e.m[0], &v, 1);
}

int applyRt(const Element& e)
{
    // The copy is for the debug line only. It skips the control byte at data[0] and stops at 66
    // characters, leaving the last byte as terminator; the data set gets the full element, control
    // byte included.
    char text[67] = {};
    uint32_t n = e.length > 1 ? e.length - 1 : 0;
    memcpy(text, e.data + 1, n < 66 ? n : 66);
    ELEMENT_LINE(e, "RT = %s - CTRL 0x%x\n", text, e.length > 0 ? e.data[0] : 0);
    return toDataSet(0x0A, e.data, e.length);
}

int applyCt(const Element& e)
{
    const uint8_t* d = e.data;
    // The last byte holds the local offset in half hours, with bit 5 as the sign: 0x23 is 3 half
    // hours, negative, printed as -01.30.
    ELEMENT_LINE(e, "CT_RTC = 20%.2d-%.2d-%.2d:%.2d.%.2d.%.2d.%.3d LocalTimeOff %c%.2d.%.2d h\n", d[0], d[1], d[2],
                d[3], d[4], d[5], d[6], (d[7] & 0x20) ? '-' : '+', (d[7] & 31) / 2, (d[7] & 1) ? 30 : 0);
    return toDataSet(0x0D, d, 8);
}

int applyAf(const Element& e)
{
    int r = toDataSet(0x13, e.data, e.length);
    ELEMENT_LINE(e, "AF msg!\n");
    return r;
}

int applyGroupSequence(const Element& e)
{
    ELEMENT_LINE(e, "Group Seq\n");
    if (toDataSet(0x16, e.data, e.length) < 0)
        return -1;
    // DSN 0 and 255 both mean the current one here. The table leaves the DSN check off for this
    // element, so a sequence for another DSN from 1 to 7 also reaches setRdsSequence and is
    // enabled.
    uint32_t dsn = e.m[1];
    if (dsn == 0 || dsn == 255)
        dsn = getCurrentRDSDSN();
    if (dsn >= 1 && dsn <= 7) {
        setRdsSequence(dsn - 1, e.data, e.length);
        setRdsSequenceEnable(dsn - 1, 1);
    }
    return 0;
}

int applyVariantCode(const Element& e)
{
    ELEMENT_LINE(e, "Variant Code\n");
    if (toDataSet(0x1A, e.data, 2) < 0)
        return -1;
    // Bits 4 to 6 of M[2] select the variant. Variant 0 takes its code from M[3] and hands the low
    // nibble of M[2] over separately; other variants join both into 12 bits. M[2]=0x3A, M[3]=0x12
    // gives variant 3, code 0xA12, extra 0.
    uint32_t variant = (e.m[2] & 0x70u) >> 4;
    uint32_t code = variant == 0 ? e.m[3] : (e.m[2] & 15u) << 8 | e.m[3];
    uint32_t extra = variant == 0 ? e.m[2] & 15u : 0;
    setRdsSequenceParam(static_cast<uint32_t>(activeIndex()), variant, code, extra);
    return 0;
}

int applyActiveDsn(const Element& e)
{
    uint8_t dsn = e.m[1];
    ELEMENT_LINE(e, "Change active DSN to %d\n", dsn);
    // A DSN outside 1 to 7 leaves the selection as it is, yet still counts as handled.
    if (dsn >= 1 && dsn <= 7)
        setCurrentRDSDSN(dsn);
    return 0;
}

int applyFreeFormat(const Element& e)
{
    // M[1] packs the group number above a version bit: 0x17 is logged as group 0xBB, that is 0xB
    // with version B.
    ELEMENT_LINE(e, "FreeFormatGroup - Group 0x%X%c\n", e.m[1] >> 1, (e.m[1] & 1) ? 'B' : 'A');
    return toDataSet(0x24, e.data, 6);
}

int applyInHouse(const Element& e)
{
    ELEMENT_LINE(e, "IH GroupVer %c\n", (e.m[1] & 1) ? 'B' : 'A');
    return toDataSet(0x25, e.data, 6);
}

int applyTdc(const Element& e)
{
    ELEMENT_LINE(e, "TDC GroupVer %c\n", e.length > 0 && (e.data[0] & 1) ? 'B' : 'A');
    return toDataSet(0x26, e.data, e.length);
}

int applyVarCodeList(const Element& e)
{
    ELEMENT_LINE(e, "Variant Code\n");
    if (toDataSet(0x29, e.data, e.length) < 0)
        return -1;
    // data[0] is the group and the codes follow. The dispatcher has already refused a zero length
    // for 0x29; without that, length - 1 would wrap to a huge count.
    setRdsVarCodeSeqGroup(static_cast<uint32_t>(activeIndex()), e.data[0], e.data + 1, e.length - 1);
    return 0;
}

int applyTrafficFlags(const Element& e)
{
    const uint8_t* m = e.m;
    // Only M[0] to M[2] are sure to be present at this point. The dispatcher demands six bytes
    // just for type 15, so M[3] and M[5] may be read only below this test.
    if (m[2] != 15) {
        ELEMENT_LINE(e, "UECP CMD_OP_SPEC unknown!Type 0x%X\n", m[2]);
        return 0;
    }
    uint8_t dsn = m[3];
    // M[5] carries TA in its low nibble and TP in bit 4. For 0x11 both are 1, and the flag byte
    // built below is 3: TA in bit 0, TP in bit 1.
    uint8_t ta = m[5] & 15u, tp = (m[5] & 16u) >> 4;
    // A TA value of 2 or more is not a flag but hands TA back to the TLC; TP in the same element
    // is then left alone. Values 0 and 1 take TA away from the TLC, even if local settings block
    // the rest.
    if (ta >= 2) {
        setTaFromTlc(1);
        ELEMENT_LINE(e, "OP_CUSTOM_TP_TA => TA 0x%x --- Return to TLC\n", ta);
        return 0;
    }
    setTaFromTlc(0);
    uint8_t flags = static_cast<uint8_t>((ta & 1u) | tp << 1);
    ELEMENT_LINE(e, "OP_CUSTOM_TP_TA = 0x%x\n", flags);
    bool customTa = getCustomTA() == 1, customTp = getCustomTP() == 1;
    if (customTa && customTp)
        return 0;
    uint32_t index = static_cast<uint32_t>(activeIndex());
    // Another valid DSN gets only its TA and TP settings changed, at its own index. The active
    // data set is written just when the element is for the current DSN, given as 0, 255 or its
    // number.
    if (dsn != 0 && dsn != 255 && dsn != getCurrentRDSDSN()) {
        if (dsn < 1 || dsn > 7)
            return 0;
        index = dsn - 1u;
    } else if (toDataSet(0x03, &flags, 1) < 0) {
        return -1;
    }
    if (!customTa)
        setTA(index, ta);
    if (!customTp)
        setTP(index, tp);
    return 0;
}

int applyTmc(const Element& e)
{
    ELEMENT_LINE(e, "TMC detected msg (%d bytes)\n", static_cast<int>(e.length));
    if (toDataSet(0x30, e.data, e.length) < 0)
        return -1;
    // Stamped only once the data set has taken the message, so a refused one does not refresh the
    // time.
    stampTmcTime();
    return 0;
}

int applyEcc(const Element& e)
{
    ELEMENT_LINE(e, "ECC_Code = 0x%x\n", e.m[2]);
    return toDataSet(0x31, &e.m[2], 1);
}

int applyExtGroupSequence(const Element& e)
{
    ELEMENT_LINE(e, "Ext Group Seq\n");
    if (toDataSet(0x38, e.data, e.length) < 0)
        return -1;
    uint32_t index = static_cast<uint32_t>(activeIndex());
    // Entries (group, n, n codes) up to the element's own length; a last
    // entry that claims more than is left is not applied.
    for (uint32_t at = 0; at + 2 <= e.length;) {
        uint8_t group = e.data[at], n = e.data[at + 1];
        if (at + 2 + n > e.length)
            break;
        setRdsAlterSeqGroup(index, group, e.data + at + 2, n);
        at += 2u + n;
    }
    return 0;
}

int applyOda(const Element& e)
{
    ELEMENT_LINE(e, "ODA-CfgAndShortMsg - AppGroup 0x%X - AID 0x%X%X\n", e.m[1], e.m[2], e.m[3]);
    return toDataSet(0x40, e.data, 7);
}

// Elements that are recognised and logged but change nothing. Their rows claim no data, so a frame
// with just the element code passes the length check; hence the MFL tests before M[1] and M[2] are
// read for 0x42.
int noticeOnly(const Element& e)
{
    static const char* const kNotices[] = {
        "ODA-IdAndGroupSeq",          "ODA-FreeFormatGroup - AppGroup 0x%X - Cfg 0x%X",
        "ODA-MEC_ODA_PRIORITY_GROUP", "ODA-MEC_ODA_BURST_MODE_CTRL",
        "ODA-MEC_ODA_SPIN_WHEEL_CTRL", "ODA-MEC_ODA_DATA_COMMAND",
        "ODA-MEC_ODA_DATA_COMMAND_ACCESS_RIGHT"};
    uint8_t mec = e.m[0];
    if (mec == 0x09)
        ELEMENT_LINE(e, "CT_CLOCK CORRECTION msg!\n");
    else if (mec == 0x19)
        ELEMENT_LINE(e, "CT_ON_OFF msg!\n");
    else if (mec == 0x42)
        ELEMENT_LINE(e, "ODA-FreeFormatGroup - AppGroup 0x%X - Cfg 0x%X\n", e.f->mfl > 1 ? e.m[1] : 0,
                    e.f->mfl > 2 ? e.m[2] : 0);
    else if (mec >= 0x41 && mec <= 0x47)
        ELEMENT_LINE(e, "%s\n", kNotices[mec - 0x41]);
    return 0;
}

// Fills the `custom` column for elements without a local override, because the dispatcher calls
// the pointer without a null test.
uint32_t noCustom() { return 0; }
// Element 0x03 carries both flags in one byte, so it is dropped whole only when both are held
// locally.
uint32_t customTpAndTa() { return getCustomTP() == 1 && getCustomTA() == 1 ? 1 : 0; }

// The message element table. The element's data starts at `dataAt`; its
// length is `fixed`, or read from M[lengthAt] (masked) when lengthAt is not
// 0. An element whose layout needs more bytes than the frame's MFL is
// refused.
struct MecRow {
    uint8_t mec;
    // Must reach past the element code, DSN and other header bytes the handler reads, since the
    // dispatcher's length check is dataAt plus length and handlers do no check of their own on M.
    uint8_t dataAt;
    uint8_t fixed;
    uint8_t lengthAt;
    uint8_t lengthMask;
    // When set, M[1] is a DSN and must be 0, 255 or the current one; otherwise the element is
    // ignored without an error.
    bool dsnRule;
    uint32_t (*custom)(); // the item is kept local while this gives 1
    int (*apply)(const Element&);
};

// Reading a row: 0x0A takes its length from M[3] masked with 127 and its data from M[4] on, obeys
// the DSN rule and is ignored while getCustomRT gives 1. The order of rows is free, as the lookup
// compares codes.
constexpr MecRow kMecTable[] = {
    {0x01, 3, 2, 0, 0, true, getCustomPI, applyPi},
    {0x02, 3, 8, 0, 0, true, getCustomPS, applyPs},
    {0x03, 3, 1, 0, 0, true, customTpAndTa, applyFlagByte},
    {0x05, 3, 1, 0, 0, true, getCustomMS, applyFlagByte},
    {0x06, 3, 2, 0, 0, true, getCustomPI, applyPi},
    {0x07, 3, 1, 0, 0, true, getCustomPTY, applyFlagByte},
    {0x09, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x0A, 4, 0, 3, 127, true, getCustomRT, applyRt},
    {0x0D, 1, 8, 0, 0, false, noCustom, applyCt},
    {0x13, 4, 0, 3, 255, true, getCustomAF, applyAf},
    {0x16, 3, 0, 2, 255, false, noCustom, applyGroupSequence},
    {0x19, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x1A, 2, 2, 0, 0, false, noCustom, applyVariantCode},
    {0x1C, 1, 1, 0, 0, false, noCustom, applyActiveDsn},
    {0x24, 1, 6, 0, 0, false, noCustom, applyFreeFormat},
    {0x25, 1, 6, 0, 0, false, noCustom, applyInHouse},
    {0x26, 2, 0, 1, 255, false, noCustom, applyTdc},
    {0x29, 3, 0, 2, 255, false, noCustom, applyVarCodeList},
    {0x2D, 1, 2, 0, 0, false, noCustom, applyTrafficFlags},
    {0x30, 2, 0, 1, 255, false, noCustom, applyTmc},
    {0x31, 2, 1, 0, 0, true, noCustom, applyEcc},
    {0x38, 3, 0, 2, 255, false, noCustom, applyExtGroupSequence},
    {0x40, 1, 7, 0, 0, false, noCustom, applyOda},
    {0x41, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x42, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x43, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x44, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x45, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x46, 1, 0, 0, 0, false, noCustom, noticeOnly},
    {0x47, 1, 0, 0, 0, false, noCustom, noticeOnly},
};

const MecRow* mecRow(uint8_t mec)
{
    for (const MecRow& r : kMecTable)
        if (r.mec == mec)
            return &r;
    return nullptr;
}

} // namespace

// ---- Port -----------------------------------------------------------------------------

int UECP_OpenUart()
{
    int fd = SC_open_uart("/dev/ttyS1", 0, 0, 0, st().baud.load(), kDataBits8, kParityNone, kStopBits1, 0, 0,
                          kTiming);
    // Descriptor 0 counts as a failure too, here and in UECP_OpenPort. The value is returned
    // unchanged, so callers must test for less than 1, not for negative.
    if (fd < 1) {
        logErr("Cannot open UECP serial channel");
        printf("\n[UECP] Cannot open UECP serial channel ");
        fflush(stdout);
    }
    return fd;
}

// Order matters: the baud code is stored first because UECP_OpenUart reads it, and the descriptor
// before UECP_SetBaud, which works on the stored one. If the open fails, the stored descriptor,
// the ring and the data set are left untouched.
int UECP_OpenPort()
{
    st().baud.store(getUECPInterfaceBaudrate());
    int fd = UECP_OpenUart();
    if (fd < 1)
        return -1;
    st().fd.store(fd);
    UECP_SetBaud(getUECPInterfaceBaudrate());
    // Nothing from before the port opened is sent or analysed.
    initRdsFifo();
    UECP_InitRxRing();
    clearRdsDataSet();
    return fd;
}

// The code is stored even when the port refuses it, so a later UECP_OpenUart uses it. On success
// the ring and any half-gathered frame are dropped, so bytes from before and after the change are
// not joined into one frame.
int UECP_SetBaud(uint32_t code)
{
    State& s = st();
    s.baud.store(code);
    int r = SC_set_baud(s.fd.load(), code);
    if (r >= 0)
        UECP_InitRxRing();
    return r;
}

int UECP_GetFd()
{
    return st().fd.load();
}

// Only forgets the number; the descriptor is not closed here.
void UECP_ForgetFd()
{
    st().fd.store(-1);
}

// ---- Receive ring ---------------------------------------------------------------------

void UECP_InitRxRing()
{
    // Nothing is emptied here unless this call says the loop owns it. Both the ring's read index
    // and the deframer belong to that side.
    if (!rdsLoopOwnsCall(RDS_REQ_UECP_RING))
        return;
    // Emptied from its reading side, so the port thread's index is never
    // moved under it.
    State& s = st();
    uint8_t scrap[256];
    while (RingBuf_Read(&s.ring, scrap, sizeof scrap) > 0) {
    }
    // The gathered part must go with the ring, or the tail of a new frame would be appended to the
    // head of an old one.
    resetDeframer();
}

const RingBuf* getUecpRxRing()
{
    return &st().ring;
}

void UECP_PollPort()
{
    struct pollfd p = {};
    if (COM_GetUecpPollRecord(&p) < 1)
        return;
    // Zero timeout: the call returns at once when nothing is waiting, so pacing is up to the
    // caller.
    if (poll(&p, 1, 0) <= 0)
        return;
    // poll can also report errors that were not asked for; those alone do not lead to a read.
    if ((p.revents & p.events) == 0)
        return;
    UECP_GetCmdMsg(p.fd);
}

// Port thread side: moves one read from the serial port into the ring. Returns the bytes stored, 0
// when they were dropped, or the result of the receive call when that is below 1.
int UECP_GetCmdMsg(int fd)
{
    State& s = st();
    uint8_t buf[kReadMax];
    int n = SC_recv_msg(fd, buf, kReadMax, 1);
    if (n < 1) {
        DEBUG_PRINT(DBG_UECP, "UECP_GetCmdMsg() -- SC_recv_msg() error\n");
        return n;
    }
    // Tested after the read, so with another interface selected the incoming bytes are still taken
    // off the port and dropped.
    if (n > kReadMax || getUECPInterface() != 1)
        return 0;
    DEBUG_PRINT(DBG_UECP, "Read %d bytes from serial port\n", n);
    uint32_t free = RingBuf_Free(&s.ring);
    // All or nothing: a read that does not fit with room to spare is dropped whole instead of
    // being cut. A free count above the ring size cannot be right and also refuses the write.
    if (static_cast<uint32_t>(n) >= free || s.ring.size < free) {
        DEBUG_PRINT(DBG_UECP, "Discard this frame (free_space %d)\n", static_cast<int>(free));
        return 0;
    }
    DEBUG_PRINT(DBG_UECP, "Write %d bytes to UECP fifo (free_space %d)\n", n, static_cast<int>(free));
    RingBuf_Write(&s.ring, buf, static_cast<uint32_t>(n));
    if (debugGate(DBG_UECP))
        for (int i = 0; i < n; i++)
            DEBUG_PRINT(DBG_UECP, "%s: raw_buf_fifo[%i]=0x%X\n", __func__, i, buf[i]);
    return n;
}

// ---- Frames -------------------------------------------------------------------------------

void UECP_AnalyzeCmdMsg(int count)
{
    if (count < 1)
        return;
    DEBUG_PRINT(DBG_UECP, "Total bytes to analyze = %d\n", count);
    uint8_t frame[UECP_FRAME_MAX];
    uint8_t raw[UECP_FRAME_MAX];
    int length = UECP_DetectFrame(frame, raw, UECP_FRAME_MAX);
    // Also reached in normal running, when the ring ran empty before a stop byte. The gathered
    // part is kept and the next call goes on from it.
    if (length < 0) {
        DEBUG_PRINT(DBG_UECP, "UECP_AnalyzeCmdMsg() -- UECP_DetectFrame() error\n");
        return;
    }
    if (debugGate(DBG_UECP))
        for (int i = 0; i < length; i++)
            DEBUG_PRINT(DBG_UECP, "%s: buf[%i]=0x%X\n", __func__, i, frame[i]);
    UecpFrame f;
    if (UECP_FillFrame(&f, frame, length) < 0) {
        DEBUG_PRINT(DBG_UECP, "UECP_AnalyzeCmdMsg() -- UECP_FillFrame() error\n");
        return;
    }
    if (UECP_ParseMsgElementData(&f) < 0)
        DEBUG_PRINT(DBG_UECP, "UECP_AnalyzeCmdMsg() -- UECP_ParseMsgElementData() error\n");
}

// Reads up to `limit` bytes from the ring and returns the length of the first complete frame,
// unstuffed and with its start and stop bytes, or -1. `raw` must hold `limit` bytes and `frame`
// UECP_FRAME_MAX.
int UECP_DetectFrame(uint8_t* frame, uint8_t* raw, int limit)
{
    State& s = st();
    bool show = debugGate(DBG_UECP);
    for (int i = 0; i < limit; i++) {
        uint8_t b;
        if (RingBuf_Read(&s.ring, &b, 1) != 1)
            return -1; // the rest of the frame is still on its way
        raw[i] = b;
        if (show)
            DEBUG_PRINT(DBG_UECP, "%s: raw_buf[%i]=0x%X\n", __func__, i, b);
        if (b == kSta) {
            // A start byte cannot occur inside a stuffed frame: whatever was
            // gathered is a cut frame, and a new one begins.
            s.partial[0] = kSta;
            s.partialLength = 1;
            s.escaped = false;
            s.dropping = false;
            continue;
        }
        // Noise between frames and the rest of an overlong frame are consumed here without being
        // stored.
        if (s.partialLength == 0 || s.dropping)
            continue;
        uint8_t out = b;
        if (s.escaped) {
            // 0xFD 0x00..0x02 stand for 0xFD..0xFF; another byte yields
            // nothing, but a stop byte still ends the frame.
            s.escaped = false;
            // Example: 0xFD 0x01 on the line becomes the single data byte 0xFE.
            if (b <= 2)
                out = static_cast<uint8_t>(kEsc + b);
            else if (b != kStp)
                continue;
        } else if (b == kEsc) {
            s.escaped = true;
            continue;
        }
        // Checked before the store, so `partial` cannot overflow and the length returned fits the
        // caller's buffer.
        if (s.partialLength >= UECP_FRAME_MAX) {
            DEBUG_PRINT(DBG_UECP, "UECP frame longer than %d bytes -- DISCARD\n", UECP_FRAME_MAX);
            s.partialLength = 0;
            s.dropping = true;
            continue;
        }
        s.partial[s.partialLength++] = out;
        // Only a stop byte on the line ends the frame; an unstuffed 0xFF is
        // data.
        if (b == kStp) {
            int n = s.partialLength;
            memcpy(frame, s.partial, static_cast<size_t>(n));
            s.partialLength = 0;
            return n;
        }
    }
    return -1;
}

// Splits an unstuffed frame into its fields and verifies it. Returns -1 on a bad length, start
// byte or CRC; `f` may be partly filled by then and must not be used.
int UECP_FillFrame(UecpFrame* f, const uint8_t* buf, int length)
{
    // Eight bytes is the fixed overhead: start, two address bytes, sequence, MFL, two CRC bytes
    // and stop. The test also makes the header reads below valid.
    if (length < 8 || buf[0] != kSta)
        return -1;
    // Ten bits of site and six of encoder share two bytes: 0x12 0x45 gives site 0x12 * 4 + 1 = 73
    // and encoder 5.
    f->site = static_cast<uint16_t>(buf[1] * 4 + (buf[2] >> 6));
    f->encoder = buf[2] & 0x3F;
    f->sqc = buf[3];
    f->mfl = buf[4];
    if (f->mfl == 0)
        return -1;
    // The frame must hold exactly the fields MFL announces.
    if (length != f->mfl + 8) {
        DEBUG_PRINT(DBG_UECP, "UECP frame of %d bytes for msg length %d -- DISCARD\n", length, f->mfl);
        return -1;
    }
    memset(f->msg, 0, sizeof f->msg);
    memcpy(f->msg, buf + 5, f->mfl);
    f->crc = static_cast<uint16_t>(buf[5 + f->mfl] << 8 | buf[6 + f->mfl]);
    f->stop = buf[7 + f->mfl];
    // The CRC covers address, sequence, MFL and message, without the start and stop bytes. It runs
    // on unstuffed data, so it must come after UECP_DetectFrame.
    uint16_t crc = UECP_Crc16(buf + 1, 4u + f->mfl);
    if (crc != f->crc) {
        DEBUG_PRINT(DBG_UECP, "UECP Frame CRC = 0x%.4X [computed 0x%.4X] -- DISCARD\n", f->crc, crc);
        return -1;
    }
    DEBUG_PRINT(DBG_UECP,
                "Found UECP frame with msg length %d -- BytesToAnalyze %d [MEC 0x%X][Site 0x%X][Enc 0x%X]\n", f->mfl,
                length, f->msg[0], f->site, f->encoder);
    return 0;
}

// Checks and applies the element at M[0]. Returns -1 for a refused address or a malformed element,
// 0 for one that is unknown or deliberately ignored, otherwise the handler's result.
int UECP_ParseMsgElementData(const UecpFrame* f)
{
    if (!siteAccepted(f->site) || !encoderAccepted(f->encoder)) {
        DEBUG_PRINT(DBG_UECP, "UECP address not accepted [Site 0x%X][Enc 0x%X]\n", f->site, f->encoder);
        return -1;
    }
    const uint8_t* m = f->msg;
    const MecRow* row = m[0] >= 1 && m[0] < 72 ? mecRow(m[0]) : nullptr;
    if (!row) {
        DEBUG_PRINT(DBG_UECP, "UECP MEC unknown!Type 0x%X\n", m[0]);
        return 0;
    }
    // The layout: fixed bytes, or the element's own length byte.
    uint32_t length = row->fixed;
    if (row->lengthAt != 0) {
        // M is zero-filled past the MFL, so a missing length byte would otherwise pass for a
        // length of 0.
        if (row->lengthAt >= f->mfl) {
            DEBUG_PRINT(DBG_UECP, "UECP MEC 0x%X: element cut at msg length %d\n", m[0], f->mfl);
            return -1;
        }
        length = m[row->lengthAt] & row->lengthMask;
    }
    if (m[0] == 0x30 && length > kTmcMax) {
        logInfo("TMC detected msg too large! DISCARD!");
        return -1;
    }
    if (m[0] == 0x29 && length == 0) {
        DEBUG_PRINT(DBG_UECP, "UECP MEC 0x29 without codes\n");
        return -1;
    }
    uint32_t needed = row->dataAt + length;
    // Row 0x2D asks for three bytes, enough to read the type in M[2]. Type 15 goes on to M[5], so
    // it needs six.
    if (m[0] == 0x2D && f->mfl > 2 && m[2] == 15)
        needed = 6;
    // The bound the handlers rely on. For 0x0A with a length of 65, data starts at M[4], so the
    // MFL must be at least 69; bytes beyond that are not looked at.
    if (needed > f->mfl) {
        DEBUG_PRINT(DBG_UECP, "UECP MEC 0x%X needs %u bytes, msg length %d\n", m[0], needed, f->mfl);
        return -1;
    }
    if (row->dsnRule) {
        uint8_t dsn = m[1];
        if (dsn != 0 && dsn != 255 && dsn != getCurrentRDSDSN()) {
            DEBUG_PRINT(DBG_UECP, "UECP MEC 0x%X for DSN %d -- ignored\n", m[0], dsn);
            return 0;
        }
    }
    if (row->custom() == 1) {
        DEBUG_PRINT(DBG_UECP, "UECP MEC 0x%X set locally -- ignored\n", m[0]);
        return 0;
    }
    // __func__ is taken here so that the handlers' debug lines carry this function's name.
    Element e{f, m, length, m + row->dataAt, __func__};
    return row->apply(e);
}

// CRC-16 with polynomial 0x1021, start value 0xFFFF and inverted result, computed bytewise without
// a table. The ASCII digits 1 to 9 give 0xD64E, a handy check after a change; zero bytes give 0.
uint16_t UECP_Crc16(const uint8_t* bytes, uint32_t count)
{
    uint16_t crc = 0xFFFF;
    for (uint32_t i = 0; i < count; i++) {
        crc = static_cast<uint16_t>(crc >> 8 | crc << 8);
        crc ^= bytes[i];
        crc ^= static_cast<uint16_t>((crc & 0xFF) >> 4);
        crc ^= static_cast<uint16_t>(crc << 12);
        crc ^= static_cast<uint16_t>((crc & 0xFF) << 5);
    }
    return static_cast<uint16_t>(~crc);
}

// ---- TMC time stamp ---------------------------------------------------------------------

void stampTmcTime()
{
    struct timespec t = {};
    // The raw monotonic clock does not jump when the wall clock is set, so stamps suit measuring
    // elapsed time but are not a time of day.
    clockGetTime(CLOCK_MONOTONIC_RAW, &t);
    st().tmcNs.store(static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec);
}

struct timespec getTmcStamp()
{
    int64_t ns = st().tmcNs.load();
    // Before the first TMC element the stamp is set to now and kept, so the first caller sees an
    // age of about zero and later calls count from there.
    if (ns == 0) {
        stampTmcTime();
        ns = st().tmcNs.load();
    }
    struct timespec t = {};
    t.tv_sec = static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}
