// UBX messages: builder, polls, configuration, retries and the decoder.
#include "timing/gpsUbx.h"

#include "base/logs.h"
#include "platform/byteOrder.h"
#include "platform/clock.h"
#include "timing/gpsManager.h"
#include "timing/gpsTransport.h"

#include <cstdio>
#include <cstring>

namespace {

// Speaks the UBX binary protocol to the receiver in both directions. The senders fill a payload,
// GPS_PrepareUbxMsg frames it and GPS_WriteBytes puts it on the DDC bus; they do not wait for a
// reply. Replies enter through GPS_ParseUbxMsg, which checks the frame and picks a handler by
// class and id. Most handlers only log; the version and GPS time handlers also write to the store
// of gpsDataStore(). The first version reply of a generation 80 receiver makes its handler send
// further configuration.
constexpr int kAttempts = 3;
constexpr uint64_t kStepPauseUs = 100;

void trace(const char* func, const char* step, int a, int b, int c)
{
    printf("    [GPS]|DBG| %s() : %s - a=%d - b=%d - c=%d \n", func, step, a, b, c);
}

void traceText(const char* text)
{
    printf("    [GPS]|DBG| %s \n", text);
}

int generation()
{
    return gpsDataStore()->GpsGeneration;
}

// Builds and writes one message; a short write is a debug line under the
// sender's name.
int32_t send(const char* func, uint8_t cls, uint8_t id, const uint8_t* payload, uint16_t len)
{
    UbxMsgBuffer m;
    memset(&m, 0, sizeof m);
    m.msgClass = cls;
    m.msgId = id;
    m.payloadLength = len;
    // The copy comes before GPS_PrepareUbxMsg limits the length, so len must already fit the
    // payload array; the largest one sent here is 60 bytes.
    if (len)
        memcpy(m.payload, payload, len);
    GPS_PrepareUbxMsg(&m);
    int32_t r = GPS_WriteBytes(m.frame, 0, m.frameLength);
    if (r != m.frameLength)
        debugPrintf(func, DBG_GPS, DBG_GPS, "Error %d\n", r);
    return r;
}

// A message name matches a row when its first prefix characters equal the row's.
// GPS_ConfigureMsgRate takes the first match, so row order matters where one prefix also fits
// another name.
struct RateRow {
    const char* name;
    size_t prefix;
    uint8_t cls, id;
};

const RateRow kRates[] = {
#define UBX_RATE(name, prefix, cls, id) {name, prefix, cls, id},
#include "timing/gen/gpsUbxTables.inc"
#undef UBX_RATE
};

struct AckRow {
    uint8_t cls, id;
    const char* what;
    const char* onAck;
    const char* onNak;
};

const AckRow kAcks[] = {
#define UBX_ACK(cls, id, what, ack, nak) {cls, id, what, ack, nak},
#include "timing/gen/gpsUbxTables.inc"
#undef UBX_ACK
};

} // namespace

// Two 8-bit running sums that wrap at 256; the second adds up the first after each byte, which
// makes it sensitive to byte order. For the version poll 0A 04 00 00 the first goes 0A, 0E, 0E, 0E
// and the second 0A, 18, 26, 34, so the checksum is 0E 34.
void GPS_UbxChecksum(const uint8_t* p, uint32_t len, uint8_t ck[2])
{
    uint8_t a = 0, b = 0;
    for (uint32_t i = 0; i < len; i++) {
        a = static_cast<uint8_t>(a + p[i]);
        b = static_cast<uint8_t>(b + a);
    }
    ck[0] = a;
    ck[1] = b;
}

int GPS_PrepareUbxMsg(UbxMsgBuffer* msg)
{
    if (msg->payloadLength > sizeof msg->payload)
        msg->payloadLength = sizeof msg->payload;
    uint16_t n = msg->payloadLength;
    uint8_t* f = msg->frame;
    f[0] = 0xB5;
    f[1] = 0x62;
    f[2] = msg->msgClass;
    f[3] = msg->msgId;
    putU16LE(n, f + 4);
    memcpy(f + 6, msg->payload, n);
    // The sum covers class, id, both length bytes and the payload, hence 4 + n from offset 2; the
    // two sync bytes stay out.
    GPS_UbxChecksum(f + 2, 4u + n, f + 6 + n);
    msg->frameLength = static_cast<uint16_t>(n + 8);
    return 0;
}

// An empty payload turns a message into a poll. The return value covers the write only; the
// version arrives later in GPS_ParseUbxMonVer, which sets the generation.
int32_t GPS_ReqUbxMonVer()
{
    traceText("Request hw-sw version ...       ");
    int32_t r = send(__func__, 0x0A, 0x04, nullptr, 0);
    trace(__func__, "Request hw-sw version ... res=a ", r, 0, 0);
    return r;
}

int32_t GPS_ReqUbxCfgTp5()
{
    return send(__func__, 0x06, 0x31, nullptr, 0);
}

int32_t GPS_ReqUbxNavSet()
{
    return send(__func__, 0x06, 0x24, nullptr, 0);
}

int32_t GPS_ReqUbxNavTimeGps()
{
    return send(__func__, 0x01, 0x20, nullptr, 0);
}

int32_t GPS_ReqUbxNavPvt()
{
    return send(__func__, 0x01, 0x07, nullptr, 0);
}

int32_t GPS_ReqUbxCfgGnss()
{
    return send(__func__, 0x06, 0x3E, nullptr, 0);
}

int32_t GPS_SendUbxReset(int mode)
{
    uint8_t p[4] = {};
    // A controlled software reset of the GNSS part keeps most of the
    // battery-backed data; mode 0 is a cold hardware reset.
    putU16LE(mode != 0 ? 0x01E2 : 0xFFFF, p);
    // Each bit set in the mask clears one battery-backed section: 0xFFFF clears them all, 0x01E2
    // has five of the sixteen bits set.
    p[2] = mode != 0 ? 2 : 0;
    return send(__func__, 0x06, 0x04, p, sizeof p);
}

int32_t GPS_ConfigureDdcPort()
{
    uint8_t p[20] = {};
    p[0] = 0;                 // DDC
    // The 7-bit address sits one bit up in the mode word, 0x21 << 1 = 0x42, and has to agree with
    // kGpsI2cAddress or later transfers miss the receiver.
    putU32LE(0x42, p + 4);    // slave address 0x21
    putU16LE(0x0001, p + 12); // in: UBX
    // Both protocols must stay on, since the manager decodes NMEA sentences and UBX frames from
    // the same stream.
    putU16LE(0x0003, p + 14); // out: UBX and NMEA
    return send(__func__, 0x06, 0x00, p, sizeof p);
}

int32_t GPS_ConfigureTp5(uint8_t version)
{
    uint8_t p[32] = {};
    p[0] = 0;
    p[1] = version;
    putU16LE(50, p + 4);          // antCableDelay, ns
    putU32LE(1000000, p + 8);     // freqPeriod, us
    putU32LE(1000000, p + 12);    // freqPeriodLock, us
    putU32LE(100000, p + 20);     // pulseLenRatioLock, us
    // Read with the bit names in GPS_ParseUbxCfgTp5, 0x8F7 sets bits 0 to 6 except isFreq, so the
    // values above are periods and pulse lengths. The grid field is 0x8F7 >> 7 & 0xF = 1, GPS
    // time, and the sync field is 0x8F7 >> 11 & 7 = 1.
    putU32LE(0x000008F7, p + 28); // flags
    return send(__func__, 0x06, 0x31, p, sizeof p);
}

int32_t GPS_ConfigureNavSet()
{
    uint8_t p[36] = {};
    // The receiver applies only the fields whose mask bit is set, here bits 0, 8 and 10. Another
    // field filled in below has no effect until its bit is added.
    putU16LE(0x0501, p); // dynamic model, C/N0 threshold, UTC standard
    p[2] = 2;            // stationary
    p[24] = 4;           // cnoThreshNumSVs
    p[25] = 15;          // cnoThresh, dBHz
    p[30] = 3;           // utcStandard
    return send(__func__, 0x06, 0x24, p, sizeof p);
}

int32_t GPS_ConfigureMsgInfo()
{
    uint8_t p[10] = {};
    p[0] = 1;    // NMEA
    // One mask byte per port starts at offset 4; the other five stay 0 and turn these messages off
    // there.
    p[4] = 0x04; // notices on port 0
    return send(__func__, 0x06, 0x02, p, sizeof p);
}

int32_t GPS_ConfigureMsgRate(const char* name, uint8_t rate)
{
    // A result of 0 for an unusable or unknown name means nothing was sent, yet the retry wrapper
    // counts it as success because it is not negative.
    if (!name || strlen(name) < 3)
        return 0;
    for (const RateRow& r : kRates) {
        if (strncmp(name, r.name, r.prefix) != 0)
            continue;
        // The six bytes after class and id are one rate per port, starting with DDC. The rest are
        // 0, so this also stops the message on the other ports.
        uint8_t p[8] = {r.cls, r.id, rate};
        return send(__func__, 0x06, 0x01, p, sizeof p);
    }
    return 0;
}

int32_t GPS_ConfigureGnssSystem()
{
    // Each row is a GNSS id, reserved channels, maximum channels, a zero, then four flag bytes
    // with the enable bit in the first: only GPS is enabled. The reserved counts add up to 8 + 1 +
    // 4 + 8 + 8 = 29, within the 32 channels of the header.
    static const uint8_t kBlocks[7][8] = {
        {0, 8, 32, 0, 0x01, 0x00, 0x01, 0x01}, // GPS
        {1, 1, 3, 0, 0x00, 0x00, 0x01, 0x01},  // SBAS
        {2, 4, 8, 0, 0x00, 0x00, 0x01, 0x01},  // Galileo
        {3, 8, 16, 0, 0x00, 0x00, 0x01, 0x01}, // BeiDou
        {4, 0, 8, 0, 0x00, 0x00, 0x01, 0x03},  // IMES
        {5, 0, 3, 0, 0x00, 0x00, 0x01, 0x05},  // QZSS
        {6, 8, 14, 0, 0x00, 0x00, 0x01, 0x01}, // GLONASS
    };
    // The last header byte is the block count and the size is 4 + 7 * 8 = 60, so a new row needs a
    // new count and a larger array.
    uint8_t p[60] = {0, 32, 32, 7};
    memcpy(p + 4, kBlocks, sizeof kBlocks);
    return send(__func__, 0x06, 0x3E, p, sizeof p);
}

int32_t GPS_ConfigureGnssSingleId(uint8_t gnssId, uint8_t enable, uint8_t resTrkCh, uint8_t maxTrkCh,
                                  uint8_t flagsHigh)
{
    uint8_t p[12] = {0, 32, 32, 1, gnssId, resTrkCh, maxTrkCh, 0, enable, 0, 1, flagsHigh};
    return send(__func__, 0x06, 0x3E, p, sizeof p);
}

namespace {

// Runs step up to three times and returns its last result. traceFmt must take two strings, infoFmt
// a string and an int. A bus that stays locked logs retries 0, 1 and 2 and then gives -1.
template <typename Step>
int32_t withRetry(const char* traceFmt, const char* infoFmt, const char* label, Step step)
{
    char line[128];
    snprintf(line, sizeof line, traceFmt, label, "");
    traceText(line);
    int32_t r = -1;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        r = step();
        // The pause follows a successful attempt too, which keeps consecutive configuration
        // messages apart.
        clockSleepUs(kStepPauseUs);
        if (r >= 0)
            break;
        bookLog(LVL_INFO, infoFmt, label, attempt);
    }
    snprintf(line, sizeof line, traceFmt, label, r >= 0 ? "OK" : "FAIL");
    traceText(line);
    return r;
}

} // namespace

int32_t GPS_ConfigureWithRetry(int32_t (*step)(), const char* label)
{
    return withRetry("GPS Config [%s] ... %s      ", "GPS: Configure %s fail! [retry %d]", label, step);
}

int32_t GPS_ConfigureMsgRateWithRetry(const char* name, uint8_t rate)
{
    return withRetry("GPS Config Rate [%s] ... %s      ", "GPS: Configure MsgRate %s fail! [retry %d]", name,
                     [&] { return GPS_ConfigureMsgRate(name, rate); });
}

// ---- The decoder -----------------------------------------------------------

namespace {

#define GPS_DEBUG(...) DEBUG_PRINT(DBG_GPS, __VA_ARGS__)

// The result may point into buf, so it must be used before the next call with the same buffer.
// With 5 texts, a value of 9 gives 0x9.
const char* enumText(const char* const* texts, unsigned count, unsigned v, char* buf, size_t size)
{
    if (v < count)
        return texts[v];
    snprintf(buf, size, "0x%X", v);
    return buf;
}

const char* const kGnssNames[] = {"GPS", "SBAS", "Galileo", "BeiDou", "IMES", "QZSS", "GLONASS"};

// The lines of an ACK handler: they name the handler (`func`), in the
// prefix as in the text.
void ack(const char* func, const uint8_t* p, bool acked)
{
    // The payload is the class and id of the message being answered, not of the acknowledgement:
    // 06 31 refers to the time pulse setting. Only log lines result; no sender is told.
    int gen = generation();
    debugPrintf(func, DBG_GPS, DBG_GPS, "%s M%d Class:0x%02X Message:0x%02X\n", func, gen, p[0], p[1]);
    for (const AckRow& a : kAcks)
        if (a.cls == p[0] && a.id == p[1])
            debugPrintf(func, DBG_GPS, DBG_GPS, "%s M%d %s (0x%02X%02X) %s\n", func, gen, a.what, p[0], p[1],
                        acked ? a.onAck : a.onNak);
}

void GPS_ParseUbxAckAck(const uint8_t* p, int)
{
    ack(__func__, p, true);
}

void GPS_ParseUbxAckNak(const uint8_t* p, int)
{
    ack(__func__, p, false);
}

void GPS_ParseUbxCfgTp5(const uint8_t* p, int)
{
    int g = generation();
    char buf[16];
    GPS_DEBUG("M%d tpIdx %d\n", g, p[0]);
    GPS_DEBUG("M%d version %d\n", g, p[1]);
    GPS_DEBUG("M%d antCableDelay %d\n", g, static_cast<int16_t>(getU16LE(p + 4)));
    GPS_DEBUG("M%d rfGroupDelay %d\n", g, static_cast<int16_t>(getU16LE(p + 6)));
    GPS_DEBUG("M%d freqPeriod %u\n", g, getU32LE(p + 8));
    GPS_DEBUG("M%d freqPeriodLock %u\n", g, getU32LE(p + 12));
    GPS_DEBUG("M%d pulseLenRatio %u\n", g, getU32LE(p + 16));
    GPS_DEBUG("M%d pulseLenRatioLock %u\n", g, getU32LE(p + 20));
    GPS_DEBUG("M%d userConfigDelay %d\n", g, static_cast<int32_t>(getU32LE(p + 24)));
    GPS_DEBUG("M%d flags 0x%02X 0x%02X 0x%02X 0x%02X\n", g, p[28], p[29], p[30], p[31]);
    uint32_t flags = getU32LE(p + 28);
    static const char* const kBits[] = {"active", "lockGnssFreq", "lockedOtherSet", "isFreq",
                                        "isLength", "alignToTow", "polarity"};
    for (unsigned b = 0; b < 7; b++)
        if (flags & (1u << b))
            GPS_DEBUG("M%d %s\n", g, kBits[b]);
    static const char* const kGrid[] = {"UTC", "GPS", "GLONASS", "BeiDou", "Galileo"};
    static const char* const kSync[] = {"0: freq&pulse single transition",
                                        "1: freq&pulse loop transition on inaccurate time"};
    GPS_DEBUG("M%d gridUtcGnss %s\n", g, enumText(kGrid, 5, flags >> 7 & 0xF, buf, sizeof buf));
    GPS_DEBUG("M%d syncMode %s\n", g, enumText(kSync, 2, flags >> 11 & 0x7, buf, sizeof buf));
}

void GPS_ParseUbxNavSet(const uint8_t* p, int)
{
    int g = generation();
    char buf[16];
    static const char* const kDyn[] = {"portable", "**unknown**", "stationary", "pedestrian", "automotive", "sea",
                                       "airborne with <1g acceleration", "airborne with <2g acceleration",
                                       "airborne with <4g acceleration", "wrist worn watch"};
    static const char* const kFix[] = {"2D only", "3D only", "auto 2D/3"};
    static const char* const kUtc[] = {"Automatic", "UTC from GPS", "UTC from GLONASS", "UTC from BeiDou"};
    GPS_DEBUG("M%d dynModel %s\n", g, enumText(kDyn, 10, p[2], buf, sizeof buf));
    // Codes start at 1, so they are shifted down to index the texts; 0 is handled apart because
    // the unsigned subtraction would wrap.
    GPS_DEBUG("M%d fixMode %s\n", g, p[3] >= 1 ? enumText(kFix, 3, p[3] - 1u, buf, sizeof buf) : "0x0");
    GPS_DEBUG("M%d fixedAlt %d\n", g, static_cast<int32_t>(getU32LE(p + 4)));
    GPS_DEBUG("M%d fixedAltVar %u\n", g, getU32LE(p + 8));
    GPS_DEBUG("M%d minElev %d\n", g, static_cast<int8_t>(p[12]));
    GPS_DEBUG("M%d drLimit %u\n", g, p[13]);
    GPS_DEBUG("M%d pDop %u\n", g, getU16LE(p + 14));
    GPS_DEBUG("M%d tDop %u\n", g, getU16LE(p + 16));
    GPS_DEBUG("M%d pAcc %u\n", g, getU16LE(p + 18));
    GPS_DEBUG("M%d tAcc %u\n", g, getU16LE(p + 20));
    GPS_DEBUG("M%d staticHoldThresh %u\n", g, p[22]);
    GPS_DEBUG("M%d dgnssTimeout %u\n", g, p[23]);
    GPS_DEBUG("M%d cnoThreshNumSVs %u\n", g, p[24]);
    GPS_DEBUG("M%d cnoThresh %u\n", g, p[25]);
    GPS_DEBUG("M%d staticHoldMaxmDist %u\n", g, getU16LE(p + 28));
    // UBX codes: 0 automatic, 3 GPS, 6 GLONASS, 7 BeiDou.
    unsigned u = p[30];
    // The codes have gaps while the texts do not: code 6 becomes index 2, UTC from GLONASS.
    unsigned idx = u == 0 ? 0 : u == 3 ? 1 : u == 6 ? 2 : u == 7 ? 3 : 99;
    GPS_DEBUG("M%d utcStandard %s\n", g, enumText(kUtc, 4, idx, buf, sizeof buf));
}

void GPS_ParseUbxCfgGnss(const uint8_t* p, int len)
{
    int g = generation();
    GPS_DEBUG("M%d msgVer %u\n", g, p[0]);
    GPS_DEBUG("M%d numTrkChHw %u\n", g, p[1]);
    GPS_DEBUG("M%d numTrkChUse %u\n", g, p[2]);
    GPS_DEBUG("M%d numConfigBlocks %u\n", g, p[3]);
    // Only the blocks the payload holds.
    int blocks = p[3], room = (len - 4) / 8;
    // The count comes from the message, so the length caps it: 60 bytes hold (60 - 4) / 8 = 7
    // blocks even when p[3] says 9. The handler table's minimum of 4 keeps room from going
    // negative.
    if (blocks > room)
        blocks = room;
    for (int b = 0; b < blocks; b++) {
        const uint8_t* k = p + 4 + 8 * b;
        GPS_DEBUG("M%d gnssId %u (%s)\n", g, k[0], k[0] < 7 ? kGnssNames[k[0]] : "?");
        GPS_DEBUG("M%d resTrkCh %u\n", g, k[1]);
        GPS_DEBUG("M%d maxTrkCh %u\n", g, k[2]);
        GPS_DEBUG("M%d reserved1 %u\n", g, k[3]);
        GPS_DEBUG("M%d flags0 (ENABLE) 0x%02X\n", g, k[4]);
        GPS_DEBUG("M%d flags1 0x%02X\n", g, k[5]);
        GPS_DEBUG("M%d flags2 (sigCfgMask) 0x%02X\n", g, k[6]);
        GPS_DEBUG("M%d flags3 0x%02X\n", g, k[7]);
    }
}

void GPS_ParseUbxNavTimeGps(const uint8_t* p, int)
{
    GpsDataStore* d = gpsDataStore();
    int8_t leap = static_cast<int8_t>(p[10]);
    // Bit 2 of the flags tells whether the leap seconds are valid: 0x07 gives 1, 0x03 gives 0.
    // Without it the stored value stays.
    int valid = p[11] >> 2 & 1;
    GPS_DEBUG("%s M%d iTOW %u\n", __func__, d->GpsGeneration, getU32LE(p));
    GPS_DEBUG("%s M%d leapSec %i [valid=%d]\n", __func__, d->GpsGeneration, leap, valid);
    if (valid && leap != d->leapSeconds)
        d->leapSeconds = leap;
}

void GPS_ParseUbxNavPvt(const uint8_t* p, int)
{
    int g = generation();
    GPS_DEBUG("M%d FullyResolved %d\n", g, (p[11] & 0x03) == 0x03);
    GPS_DEBUG("M%d Time accuracy (tAcc) %u\n", g, getU32LE(p + 12));
    GPS_DEBUG("M%d FixType %u\n", g, p[20]);
}

void GPS_ParseUbxTimTos(const uint8_t* p, int)
{
    int g = generation();
    char buf[16];
    GPS_DEBUG("M%d version %u\n", g, p[0]);
    GPS_DEBUG("M%d gnssId %u\n", g, p[1]);
    GPS_DEBUG("M%d reserved1 %u\n", g, getU16LE(p + 2));
    GPS_DEBUG("M%d flags 0x%02X 0x%02X\n", g, p[4], p[5]);
    GPS_DEBUG("M%d flags 0x%02X 0x%02X\n", g, p[6], p[7]);
    uint32_t flags = getU32LE(p + 4);
    static const char* const kBits[] = {"leapNow",       "leapSoon",      "leapPositive",  "timeInLimit",
                                        "intOscInLimit", "extOscInLimit", "gnssTimeValid", "UTCTimeValid"};
    for (unsigned b = 0; b < 8; b++)
        if (flags & (1u << b))
            GPS_DEBUG("M%d %s\n", g, kBits[b]);
    static const char* const kDisc[] = {"0: internal oscillator", "1: GNSS", "2: EXTINT0", "3: EXTINT1",
                                        "4: internal oscillator measured by the host",
                                        "5: external oscillator measured by the host"};
    // Bits 8 to 10 are the source, 11 to 13 the last three flags. Flags of 0x0900 give source 1,
    // GNSS, and raim.
    GPS_DEBUG("M%d DiscSrc %s\n", g, enumText(kDisc, 6, flags >> 8 & 0x7, buf, sizeof buf));
    static const char* const kBits2[] = {"raim", "cohPulse", "lockedPulse"};
    for (unsigned b = 0; b < 3; b++)
        if (flags & (1u << (11 + b)))
            GPS_DEBUG("M%d %s\n", g, kBits2[b]);
    GPS_DEBUG("M%d year %u month %u day %u hour %u minute %u second %u\n", g, getU16LE(p + 8), p[10], p[11],
              p[12], p[13], p[14]);
    GPS_DEBUG("M%d utcStandard %u utcOffset %d utcUncertainty %u\n", g, p[15],
              static_cast<int32_t>(getU32LE(p + 16)), getU32LE(p + 20));
    GPS_DEBUG("M%d week %u TOW %u\n", g, getU32LE(p + 24), getU32LE(p + 28));
    GPS_DEBUG("M%d gnssOffset %d gnssUncertainty %u\n", g, static_cast<int32_t>(getU32LE(p + 32)),
              getU32LE(p + 36));
    GPS_DEBUG("M%d intOscOffset %d intOscUncertainty %u\n", g, static_cast<int32_t>(getU32LE(p + 40)),
              getU32LE(p + 44));
    GPS_DEBUG("M%d extOscOffset %d extOscUncertainty %u\n", g, static_cast<int32_t>(getU32LE(p + 48)),
              getU32LE(p + 52));
}

void GPS_ParseUbxTimTp(const uint8_t* p, int)
{
    int g = generation();
    long qErr = static_cast<int32_t>(getU32LE(p + 8));
    GPS_DEBUG("M%d towMS %u\n", g, getU32LE(p));
    GPS_DEBUG("M%d towSubMS %u\n", g, getU32LE(p + 4));
    GPS_DEBUG("qErr: %li (CPLD: %f)\n", qErr, qErr * 14 / 10000.0);
    GPS_DEBUG("M%d weeks %u\n", g, getU16LE(p + 12));
    GPS_DEBUG("M%d flags 0x%02X\n", g, p[14]);
    GPS_DEBUG("M%d refInfo 0x%02X\n", g, p[15]);
}

// A fixed-width text field of the payload as a terminated string.
void textField(const uint8_t* p, int width, char* out)
{
    // The out buffer needs width + 1 bytes. A field filled to its width has no zero of its own, so
    // the loop also stops at width.
    int n = 0;
    while (n < width && p[n])
        n++;
    memcpy(out, p, static_cast<size_t>(n));
    out[n] = 0;
}

// Only the first 8 characters count, and a shorter text simply fails to match. An unknown text
// gives 0, the store's value for an unknown generation.
uint16_t generationOf(const char* hw)
{
    static const struct {
        const char* text;
        uint16_t gen;
    } kHw[] = {{"00080000", 80}, {"00070000", 70}, {"00040007", 60}, {"00040006", 51}, {"00040005", 50}};
    for (const auto& h : kHw)
        if (strncmp(hw, h.text, 8) == 0)
            return h.gen;
    return 0;
}

// The order counts: GNSS choice, reset, then time pulse and navigation settings, so the last two
// are sent after the reset. Each step is sent once, without the retry wrappers.
void configureGeneration80()
{
    GPS_ConfigureGnssSystem();
    clockSleepUs(kStepPauseUs);
    GPS_ConfigureGnssSingleId(6, 0, 8, 14, 1);
    clockSleepUs(kStepPauseUs);
    GPS_SendUbxReset(1);
    clockSleepUs(kStepPauseUs);
    GPS_ConfigureTp5(1);
    clockSleepUs(kStepPauseUs);
    GPS_ConfigureNavSet();
}

void GPS_ParseUbxMonVer(const uint8_t* p, int len)
{
    GpsDataStore* d = gpsDataStore();
    char sw[31], hw[11] = {};
    textField(p, 30, sw);
    GPS_ParseVersionNumbers(sw, &d->swMajor, &d->swMinor);
    uint16_t gen = 0;
    // The software text fills bytes 0 to 29 and the hardware text 30 to 39. A shorter payload
    // still updates the software version but leaves gen at 0.
    if (len >= 40) {
        textField(p + 30, 10, hw);
        gen = generationOf(hw);
    }
    // A known generation is kept, so later version replies do not send the configuration again.
    // While it is still 0, each reply tries anew.
    if (d->GpsGeneration == 0) {
        if (gen == 80)
            configureGeneration80();
        d->GpsGeneration = gen;
        trace(__func__, "Set HW ver Gen = a", gen, 0, 0);
        // The generation holds tenths: 51 is logged as 5.1 and 80 as 8.0.
        logInfo("GPS: Detected Model %u.%u [Sw ver %u.%u]", gen / 10u, gen % 10u, d->swMajor, d->swMinor);
    }
    GPS_DEBUG("GPS VER: HwVer=%u - SwVer=%u.%u\n", d->GpsGeneration, d->swMajor, d->swMinor);
    if (len >= 40) {
        GPS_DEBUG("Payload:%d\n", len);
        // Extensions of 30 bytes each, as many as the payload holds whole.
        for (int at = 40; at + 30 <= len; at += 30) {
            char ext[31];
            textField(p + at, 30, ext);
            GPS_DEBUG("GPS_EXTENSION:%s\n", ext);
        }
    }
}

// A null fn marks a message that is recognised but not decoded.
struct Handler {
    uint16_t key; // class << 8 | id
    void (*fn)(const uint8_t* payload, int len);
    int minLength;
};

// The minimum length keeps a handler from reading past its payload: the time pulse handler reads
// up to p[31], so it needs 32. A handler that starts to read further needs its minimum raised
// here.
const Handler kHandlers[] = {
    {0x0501, GPS_ParseUbxAckAck, 2},      {0x0500, GPS_ParseUbxAckNak, 2},
    {0x0631, GPS_ParseUbxCfgTp5, 32},     {0x0624, GPS_ParseUbxNavSet, 36},
    {0x063E, GPS_ParseUbxCfgGnss, 4},     {0x0120, GPS_ParseUbxNavTimeGps, 16},
    {0x0107, GPS_ParseUbxNavPvt, 92},     {0x0D12, GPS_ParseUbxTimTos, 56},
    {0x0D01, GPS_ParseUbxTimTp, 16},      {0x0A04, GPS_ParseUbxMonVer, 30},
    {0x0135, nullptr, 0},                 {0x063D, nullptr, 0},
    {0x0A28, nullptr, 0},                 {0x0D04, nullptr, 0},
};

} // namespace

// Returns 0 for a frame with a good checksum and a key in the table, even when its payload is
// below the handler's minimum and goes undecoded; -1 otherwise. length may run past the frame, so
// a caller can pass the rest of its buffer.
int GPS_ParseUbxMsg(const uint8_t* frame, int length)
{
    if (!frame || length < 8 || frame[0] != 0xB5 || frame[1] != 0x62)
        return -1;
    uint8_t cls = frame[2], id = frame[3];
    int plen = static_cast<int>(getU16LE(frame + 4));
    trace(__func__, "Parse Msg Ubx  CLS=a ID=b (len n.=c) ...       ", cls, id, plen);
    // The payload and its checksum must lie within the bytes given.
    if (plen > kUbxMaxParsedPayload || plen + 8 > length) {
        trace(__func__, "Parse Msg Ubx  CLS=a ID=b (len n.=c) ... FAIL  ", cls, id, plen);
        return -1;
    }
    uint8_t ck[2];
    GPS_UbxChecksum(frame + 2, 4u + static_cast<uint32_t>(plen), ck);
    const uint8_t* exp = frame + 6 + plen;
    GPS_DEBUG("UbxMsg: ClsId=0x%.4X PayloadLen=%d [Chk_calc=0x%X%X - Chk_exp=0x%X%X]\n", cls << 8 | id, plen,
              ck[0], ck[1], exp[0], exp[1]);
    int r = -1;
    if (ck[0] == exp[0] && ck[1] == exp[1]) {
        for (const Handler& h : kHandlers) {
            if (h.key != (cls << 8 | id))
                continue;
            if (h.fn && plen >= h.minLength)
                h.fn(frame + 6, plen);
            r = 0;
            break;
        }
    }
    trace(__func__, r == 0 ? "Parse Msg Ubx  CLS=a ID=b (len n.=c) ... OK    "
                           : "Parse Msg Ubx  CLS=a ID=b (len n.=c) ... FAIL  ",
          cls, id, plen);
    return r;
}
