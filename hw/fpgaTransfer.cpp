// The FPGA exchange and the status block decode. Most status bits are passed
// on only when two consecutive blocks agree, so one corrupted read never
// toggles an alarm.
#include "hw/fpgaTransfer.h"

#include "Config/keyTable.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rdsKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/synchroKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/tunBpfKeys.h"
#include "Config/keys/unitKeys.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "hw/fpgaFrame.h"
#include "hw/fpgaWindows.h"
#include "platform/clock.h"
#include "ids/alarmIds.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

// The block that Fpga_SendFrame fills: three bytes per status word, high byte first. It is written
// under SemAxiFpga, and Fpga_ReadConfig works on a copy of it.
uint8_t FpgaStatusBlock[FPGA_STATUS_BLOCK_BYTES];

namespace {

constexpr int kStatusWords = 10;

// Inputs with a presence hold-off.
enum Presence { PRES_LEFT, PRES_RIGHT, PRES_DIGITAL, PRES_AES, PRES_MPX_DIG, PRES_ETH, PRES_COUNT };

struct HoldOff {
    uint16_t started;
    struct timespec stamp;
};

struct TransferState {
    // Block of the last completed decode, not of the last exchange. The debounce compares against
    // it, and a failed exchange leaves it alone.
    uint8_t previous[FPGA_STATUS_BLOCK_BYTES];
    // Set by Fpga_Transfer when it cannot take the lock and tested by Fpga_ReadConfig, which then
    // leaves the items as they are. It is atomic because exchanges may come from other threads.
    std::atomic<bool> lastExchangeFailed{false};
    HoldOff presence[PRES_COUNT];
    uint16_t outFifoCount = 0;
    uint32_t aesStatus = 0;     // region 9 word, kept when the read fails
    uint32_t resampler[2] = {}; // region 12 words, kept when the read fails
    bool resamplerLogged = false;
    struct timespec resamplerLogStamp = {};
    std::atomic<FpgaMeasuresSink> measuresSink{nullptr};
};

TransferState& st()
{
    static TransferState s;
    return s;
}

long absSeconds(const struct timespec& a, const struct timespec& b)
{
    long d = static_cast<long>(a.tv_sec - b.tv_sec);
    return d < 0 ? -d : d;
}

// The status byte map: bits of one byte passed to a setter, debounced on the
// bits of `debounce` (0: on every decode).
struct StatusBit {
    uint8_t byte;
    uint8_t shift;
    uint8_t width;
    uint8_t debounce; // mask of the byte's bits that must agree with the previous block
    bool invert;      // the setter takes the negated bit
    void (*set)(uint32_t v);
};

// Fpga_ReadConfig applies the rows in this order. AesEbuAlCode comes before AesEbuAl, so its
// setter tests the alarm as it stood before this block's bit is stored.
const StatusBit kStatusMap[] = {
    {0, 7, 1, 0x80, false, [](uint32_t v) { setNoExt19kHzSqWave(v); }},
    {0, 6, 1, 0x40, false, [](uint32_t v) { setNoExt19kHzSinus(v); }},
    {0, 5, 1, 0x20, true, [](uint32_t v) { setTimeRefLocked(v); }},
    {0, 4, 1, 0, false, [](uint32_t v) { setDelMeasOk(v); }},
    {0, 3, 1, 0, false, [](uint32_t v) { setDelMeasBusy(v); }},
    {0, 0, 1, 0, false, [](uint32_t v) { setAudioFilterErr(v); }},
    {0, 1, 1, 0, false, [](uint32_t v) { setRdsFifoStatusB(v); }},
    {0, 2, 1, 0, false, [](uint32_t v) { setRdsFifoStatusC(v); }},
    {1, 7, 1, 0x80, false, [](uint32_t v) { setFmRecvPllLock(static_cast<int32_t>(v)); }},
    {1, 6, 1, 0x40, false, [](uint32_t v) { setAudioInputAlarm(v); }},
    {1, 3, 3, 0x38, false, [](uint32_t v) { setAesEbuAlCode(v); }},
    {1, 2, 1, 0x04, false, [](uint32_t v) { setAesEbuAl(v); }},
    {1, 1, 1, 0x02, false, [](uint32_t v) { setClipperInAction(v); }},
    {2, 7, 1, 0x80, false, [](uint32_t v) { setNoExt10MHz(v); }},
    {2, 6, 1, 0x40, false, [](uint32_t v) { setNoExtPps(v); }},
    {2, 5, 3, 0x20, false, [](uint32_t v) { setFpgaStatusFlag(v); }},
    {2, 4, 1, 0x10, false,
     [](uint32_t v) {
         setFreqRefLocked(static_cast<int32_t>(v));
         setFreqRefLockFlag(v);
     }},
    {2, 3, 1, 0x08, false, [](uint32_t v) { setAudioVcxoValidSt(static_cast<int32_t>(v)); }},
    {2, 2, 1, 0x04, false, [](uint32_t v) { setPllAudioLocked(static_cast<int32_t>(v)); }},
    {2, 1, 1, 0x02, false, [](uint32_t v) { setPllRfLocked(static_cast<int32_t>(v)); }},
    {2, 0, 1, 0, false,
     [](uint32_t v) {
         // The free flag is derived from the stored value, so the store has to come first: a bit
         // of 1 gives a free flag of 0.
         setRdsFifoAlmostFullFpga(v);
         setRdsFifoFree(getRdsFifoAlmostFullFpga() != 1);
     }},
    {3, 4, 1, 0x10, false, [](uint32_t v) { setFskSignBusy(static_cast<uint8_t>(v)); }},
    {3, 3, 1, 0x08, true, [](uint32_t v) { setOcxo100MhzLocked(static_cast<int32_t>(v)); }},
};

// The XOR leaves a 1 where the blocks differ, and the mask drops the bits not asked for: 0x84 and
// 0x80 agree under mask 0x80 but not under 0x04.
bool agrees(const uint8_t* cur, const uint8_t* prev, int byte, uint8_t mask)
{
    return ((cur[byte] ^ prev[byte]) & mask) == 0;
}

// A lost input falls to 0 once it has stayed lost for more than the hold-off.
void holdOff(Presence which, void (*setPresence)(uint32_t))
{
    HoldOff& h = st().presence[which];
    // Only the first lost pass takes the stamp; if later passes renewed it, the hold-off would
    // never run out.
    if (h.started == 0) {
        h.started = 1;
        clockGetTime(CLOCK_MONOTONIC_RAW, &h.stamp);
    }
    // Whole seconds and a strict comparison: with a delay of 5 the presence falls once the second
    // counters are 6 apart. Until then the setter is not called and the item keeps its value.
    if (absSeconds(getMonoTimeNow(), h.stamp) > static_cast<long>(getInputPresAlmDelay()))
        setPresence(0);
}

void present(Presence which, void (*setPresence)(uint32_t))
{
    setPresence(1);
    st().presence[which].started = 0;
}

// Left, right and digital presence: byte 3 bits 0..2, debounced.
void linePresence(const uint8_t* cur, const uint8_t* prev, int bit, Presence which, void (*setPresence)(uint32_t))
{
    // A disagreeing bit neither starts nor clears the hold-off, so one corrupted block cannot
    // restart a timer that is already running.
    if (!agrees(cur, prev, 3, static_cast<uint8_t>(1u << bit)))
        return;
    if (cur[3] >> bit & 1)
        present(which, setPresence);
    else
        holdOff(which, setPresence);
}

uint16_t word16(const uint8_t* b, int hi, int lo)
{
    return static_cast<uint16_t>(b[hi] << 8 | b[lo]);
}

// Without a sink the measures are dropped. Loading the pointer once keeps the null test and the
// call on the same value, even if setFpgaMeasuresSink runs in between.
void decodeMeasures(const uint8_t* b)
{
    FpgaMeasuresSink sink = st().measuresSink.load();
    if (!sink)
        return;
    FpgaMeasureWords w;
    // The levels sit in the two low bytes of their status words; this one is word 2, which fills
    // bytes 6 to 8.
    w.mpxLevel = word16(b, 7, 8);
    w.leftLevel = word16(b, 10, 11);
    w.rightLevel = word16(b, 13, 14);
    w.auxLevel = word16(b, 16, 17);
    w.pilotLevel = word16(b, 19, 20);
    w.backupL = word16(b, 25, 26);
    w.backupR = word16(b, 28, 29);
    // This value is split over the top bytes of two words: the high half is byte 9, from word 3,
    // and the low half byte 6, from word 2. 0x01 and 0x2C give 300.
    w.fmDeviation = word16(b, 9, 6);
    sink(w);
}

void decodeResampler()
{
    TransferState& s = st();
    fpgaReadWords(s.resampler, 2, FpgaWidth::Word32, FpgaRegion::MpxResampler, 0);
    setMpxDigWord1(s.resampler[0] & 0xFFFF);
    // Bit 16 is skipped and bits 17 to 31 give a 15-bit value, so a word of 0x000A0010 yields 5
    // here and 16 in the line before.
    setMpxDigWord2(s.resampler[0] >> 17 & 0x7FFF);
    setMpxDigWord3(s.resampler[1] & 0xFFFF);
    setMpxDigByte1(s.resampler[1] >> 16 & 1);
    setMpxDigByte2(s.resampler[1] >> 17 & 1);
    setMpxDigByte3(s.resampler[1] >> 18 & 1);
    if (getMpxDigDebugMsgEna() == 0)
        return;
    struct timespec now;
    clockGetTime(CLOCK_MONOTONIC_RAW, &now);
    // The flag lets the first message out even when the clock itself is still below 20 s and the
    // stamp is 0. After that, the second counters of two messages are at least 20 apart.
    if (s.resamplerLogged && absSeconds(now, s.resamplerLogStamp) <= 19)
        return;
    logInfo("MpxDigRsmp: Correction %s %s with dir %s [Speed=%d, BufLvl=%d, ReqLat=%d]",
            getMpxDigByte1() ? "started" : "", getMpxDigByte3() ? "running" : "not running",
            getMpxDigByte2() ? "faster" : "slower", getMpxDigWord3(), getMpxDigWord1(), getMpxDigWord2());
    s.resamplerLogged = true;
    s.resamplerLogStamp = now;
}

// Runs after the setters of the same pass, so the getters show what this block led to, debounce
// and hold-off included. IntegerLevel is taken straight from the block.
void debugLines(const uint8_t* b)
{
    DEBUG_PRINT(DBG_FPGA, "AudioFilterErr %d\n", static_cast<int>(getAudioFilterErr()));
    DEBUG_PRINT(DBG_FPGA, "FmRecvPllLock %d\n", getFmRecvPllLock());
    DEBUG_PRINT(DBG_FPGA, "AesEbuAl %d\n", static_cast<int>(getAesEbuAl()));
    DEBUG_PRINT(DBG_FPGA, "AesEbuAlCode %d\n", static_cast<int>(getAesEbuAlCode()));
    DEBUG_PRINT(DBG_FPGA, "ClipperInAction %d\n", static_cast<int>(getClipperInAction()));
    DEBUG_PRINT(DBG_FPGA, "OutFifo Alm %d\n", static_cast<int>(getOutFifoAlm()));
    DEBUG_PRINT(DBG_FPGA, "AudioVcxoValidSt %d\n", getAudioVcxoValidSt());
    DEBUG_PRINT(DBG_FPGA, "PllAudioLocked %d\n", getPllAudioLocked());
    DEBUG_PRINT(DBG_FPGA, "PllRfLocked %d\n", getPllRfLocked());
    DEBUG_PRINT(DBG_FPGA, "RdsFifoAlmostFull_Fpga %d\n", static_cast<int>(getRdsFifoAlmostFullFpga()));
    DEBUG_PRINT(DBG_FPGA, "TotAudio_FreqDev_Raw %u [%u Hz]\n", getMeasuredMpxLevelRaw(), getMeasuredMpxDeviation());
    DEBUG_PRINT(DBG_FPGA, "AudioL_FreqDev_Raw %u\n", getMeasuredLeftLevelRaw());
    DEBUG_PRINT(DBG_FPGA, "AudioR_FreqDev_Raw %u\n", getMeasuredRightLevelRaw());
    DEBUG_PRINT(DBG_FPGA, "Aux_FreqDev_Raw %u\n", getMeasuredAuxLevelRaw());
    DEBUG_PRINT(DBG_FPGA, "Pilot_FreqDev_Raw %u\n", getMeasuredPilotLevelRaw());
    DEBUG_PRINT(DBG_FPGA, "BackupL_FreqDev_Raw %u [%u Hz]\n", getBackupLFreqDevRaw(), getBackupLFreqDevHz());
    DEBUG_PRINT(DBG_FPGA, "BackupR_FreqDev_Raw %u [%u Hz]\n", getBackupRFreqDevRaw(), getBackupRFreqDevHz());
    DEBUG_PRINT(DBG_FPGA, "RxMpx_FreqDev_Raw %u [%u Hz]\n", getMeasuredFmDeviationRaw(), getMeasuredFmDeviation());
    DEBUG_PRINT(DBG_FPGA, "RxMpx_FreqDev_SI4769 %d kHz\n", 0);
    DEBUG_PRINT(DBG_FPGA, "DelMeas_Busy %u\n", getDelMeasBusy());
    DEBUG_PRINT(DBG_FPGA, "DelMeas_Ok %u\n", getDelMeasOk());
    DEBUG_PRINT(DBG_FPGA, "DelMeas_Raw %u\n", getDelMeasValue());
    DEBUG_PRINT(DBG_FPGA, "IntegerLevel %u\n", static_cast<unsigned>(b[4] << 8 | b[5]));
    DEBUG_PRINT(DBG_FPGA, "NoExt10MHz %u\n", getNoExt10MHz());
    DEBUG_PRINT(DBG_FPGA, "NoExtPps %u\n", getNoExtPps());
    DEBUG_PRINT(DBG_FPGA, "NoExt19kHzSinus %u\n", getNoExt19kHzSinus());
    DEBUG_PRINT(DBG_FPGA, "NoExt19kHzSqWave %u\n", getNoExt19kHzSqWave());
    DEBUG_PRINT(DBG_FPGA, "FreqRefLocked %d\n", getFreqRefLocked());
    DEBUG_PRINT(DBG_FPGA, "TimeRefLocked %d\n", static_cast<int>(getTimeRefLocked()));
    DEBUG_PRINT(DBG_FPGA, "Ocxo100MhzLocked %d\n", getOcxo100MhzLocked());
    DEBUG_PRINT(DBG_FPGA, "InputLeftLinePres %d\n", static_cast<int>(getInputLeftLinePres()));
    DEBUG_PRINT(DBG_FPGA, "InputRightLinePres %d\n", static_cast<int>(getInputRightLinePres()));
    DEBUG_PRINT(DBG_FPGA, "InputDigitalLinePres %d\n", static_cast<int>(getInputDigitalLinePres()));
    // aesStatus is the last word read while the MPX digital source was 1 or 2; with another source
    // it is an older value.
    DEBUG_PRINT(DBG_FPGA, "InputMpxDigLinePres %d [AES_Status 0x%X]\n", static_cast<int>(getInputMpxDigLinePres()),
                st().aesStatus);
    DEBUG_PRINT(DBG_FPGA, "InputEthLinePres %d\n", static_cast<int>(getInputEthLinePres()));
    DEBUG_PRINT(DBG_FPGA, "IntegrOut %d\n", static_cast<int>(getIntegrOut()));
    const char* stars = "*****************************************************************\n";
    DEBUG_PRINT(DBG_FPGA, "%s", stars);
    DEBUG_PRINT(DBG_FPGA, "Ocxo100MhzLocked %d\n", getOcxo100MhzLocked());
    DEBUG_PRINT(DBG_FPGA, "%s", stars);
    DEBUG_PRINT(DBG_FPGA,
                "InputCFG: MpxChSrc %d [MpxDigSrc %d, MpxDigIns %d], AuxChSrc %d, AudioType %d, AudioMono %d, "
                "AesEbuSel %d\n",
                static_cast<int>(getMpxChSrc()), static_cast<int>(getMpxDigSrc()), static_cast<int>(getMpxDigIns()),
                static_cast<int>(getAuxChSrc()), static_cast<int>(getAudioType()), static_cast<int>(getAudioMono()),
                static_cast<int>(getAesEbuSel()));
    // The channel source picks the name printed before each level: 2 puts MPX in place of L, 3
    // puts AUX in place of R, and 5 puts AUX in place of DIG.
    DEBUG_PRINT(DBG_FPGA,
                "InputMTX-LEVELS: L/MPX=>%s (%d) | R/AUX=>%s (%d) | DIG/AUX=>%s (%d) [Backup: L %d, R %d]\n",
                getMpxChSrc() == 2 ? "MPX" : "L", getMtxLMpxLevel(), getMpxChSrc() == 3 ? "AUX" : "R",
                getMtxRAuxLevel(), getMpxChSrc() == 5 ? "AUX" : "DIG", getMtxDigAuxLevel(), getMtxBackupLLevel(),
                getMtxBackupRLevel());
}

} // namespace

void fpgaTransferResetForTest()
{
    // The state holds atomics: rebuilt in place from its initialisers.
    TransferState& s = st();
    s.~TransferState();
    // The parentheses matter: they zero the whole object first, which clears previous and
    // presence, the members that have no initialiser of their own. Without them both would hold
    // indeterminate values.
    new (&s) TransferState();
    memset(FpgaStatusBlock, 0, sizeof FpgaStatusBlock);
}

void setFpgaMeasuresSink(FpgaMeasuresSink sink)
{
    st().measuresSink = sink;
}

// Code 3 is stored as 0 while AesEbuAl is 0. The row is published only when cfgStore returns 1.
void setAesEbuAlCode(uint32_t v)
{
    if (v == 3 && getAesEbuAl() == 0)
        v = 0;
    if (cfgStore(KEYROW(AesEbuAlCode), 0, v) == 1)
        cfgPublish(KEYROW(AesEbuAlCode), 0);
}

// Trades one control frame for one status block: adds the parity, writes, waits 5 microseconds and
// reads. Returns 0, or -1 when the lock is refused, in which case status stays as it was. The
// frame is changed in place, and status must have room for 30 bytes.
int Fpga_Transfer(uint32_t* frame, uint8_t* status, int)
{
    for (int i = 0; i < FPGA_CONTROL_FRAME_WORDS; i++) {
        uint32_t w = frame[i];
        uint32_t p0 = __builtin_parity(w & 0x3F), p1 = __builtin_parity(w >> 6 & 0x3F),
                 p2 = __builtin_parity(w >> 12 & 0x3F);
        // Each 6-bit group gets a bit that makes its number of ones even: 0x000007 has three in
        // the low group, so it becomes 0x200007. The OR cannot clear an older parity bit, so bits
        // 21 to 23 must arrive as 0.
        frame[i] = w | p0 << 21 | p1 << 22 | p2 << 23;
    }
    uint32_t rx[kStatusWords] = {};
    if (SemLock(SemAxiFpga, "SemAxiFpga") != 0) {
        // Nothing was exchanged: decoding the cleared buffer would report
        // every input lost and the RDS FIFO free.
        st().lastExchangeFailed = true;
        return -1;
    }
    fpgaWriteWords(frame, FPGA_CONTROL_FRAME_WORDS, FpgaWidth::Word32, FpgaRegion::ControlFrame, 0);
    clockSleepUs(5);
    fpgaReadWords(rx, kStatusWords, FpgaWidth::Word32, FpgaRegion::StatusPort, 0);
    // Unpacked under the lock: the decode copies the block under it.
    for (int i = 0; i < kStatusWords; i++) {
        // Bits 24 to 31 of each word are dropped: 0x00A1B2C3 is stored as A1, B2, C3.
        status[3 * i] = static_cast<uint8_t>(rx[i] >> 16);
        status[3 * i + 1] = static_cast<uint8_t>(rx[i] >> 8);
        status[3 * i + 2] = static_cast<uint8_t>(rx[i]);
    }
    st().lastExchangeFailed = false;
    SemUnlock(SemAxiFpga, "SemAxiFpga");
    if (debugGate(DBG_FPGA)) {
        DEBUG_PRINT(DBG_FPGA, "Data send to FPGA: bit 23 <- 0\n");
        for (int i = 0; i < FPGA_CONTROL_FRAME_WORDS; i++)
            DEBUG_PRINT(DBG_FPGA, "wr_word %d is %.6x\n", i, frame[i]);
        DEBUG_PRINT(DBG_FPGA, "*****************************************************************\n");
        DEBUG_PRINT(DBG_FPGA, "DataRead: bit 23 -> 0\n");
        for (int i = 0; i < kStatusWords; i++)
            DEBUG_PRINT(DBG_FPGA, "rd_word %d is %.2x|%.2x|%.2x\n", i, status[3 * i], status[3 * i + 1],
                        status[3 * i + 2]);
        DEBUG_PRINT(DBG_FPGA, "/////////////////////////////////////////////////////////////////\n");
    }
    return 0;
}

// Decodes the block of the last exchange without starting one, so a frame has to be sent first. A
// block decoded twice agrees with itself, so the debounce filters only when an exchange lies
// between two decodes. After a failed exchange it returns at once and the items keep their values.
void Fpga_ReadConfig()
{
    TransferState& s = st();
    if (s.lastExchangeFailed)
        return;
    // The block as the last exchange left it: another thread's exchange may
    // fill it meanwhile, so the decode works on a copy taken under the lock.
    uint8_t b[FPGA_STATUS_BLOCK_BYTES];
    bool locked = SemLock(SemAxiFpga, "SemAxiFpga") == 0;
    memcpy(b, FpgaStatusBlock, FPGA_STATUS_BLOCK_BYTES);
    if (locked)
        SemUnlock(SemAxiFpga, "SemAxiFpga");
    const uint8_t* prev = s.previous;

    // Has to run before the steps below, which build on its results: step 3, for one, tests
    // AesEbuAl as stored here.
    for (const StatusBit& m : kStatusMap) {
        // A mask of 0 skips the comparison. On disagreement the item keeps its value, and a real
        // change gets through when the next block repeats it.
        if (m.debounce && !agrees(b, prev, m.byte, m.debounce))
            continue;
        uint32_t v = b[m.byte] >> m.shift & ((1u << m.width) - 1);
        m.set(m.invert ? !v : v);
    }
    setRfLoopStatusFlag(0);
    setIntegrOut(word16(b, 4, 5));

    // 1. Output FIFO alarm: reads 0 while muted, else follows the FPGA on
    // the 11th agreeing pass.
    if (rfMuteState.load() != 0) {
        setOutFifoAlm(0);
        s.outFifoCount = 0;
    } else if (agrees(b, prev, 1, 0x01)) {
        // Disagreeing passes are not counted but do not restart the count, while muting does.
        // After each update another 11 agreeing passes are needed.
        if (++s.outFifoCount > 10) {
            setOutFifoAlm(b[1] & 1);
            s.outFifoCount = 0;
        }
    }

    // 2. Line presence with hold-off.
    linePresence(b, prev, 0, PRES_LEFT, [](uint32_t v) { setInputLeftLinePres(v); });
    linePresence(b, prev, 1, PRES_RIGHT, [](uint32_t v) { setInputRightLinePres(v); });
    linePresence(b, prev, 2, PRES_DIGITAL, [](uint32_t v) { setInputDigitalLinePres(v); });

    // 3. AES/EBU presence.
    if (getAesEbuAl() != 0)
        holdOff(PRES_AES, [](uint32_t v) { setInputPresWord1(v); });
    else
        present(PRES_AES, [](uint32_t v) { setInputPresWord1(v); });

    // 4. MPX digital presence.
    uint32_t digSrc = getMpxDigSrc();
    if (digSrc == 1 || digSrc == 2) {
        fpgaReadWords(&s.aesStatus, 1, FpgaWidth::Word32, FpgaRegion::AesStatus, 0);
        if (s.aesStatus & 2) {
            // The alarm input follows bit 1 of the status word at once in both directions, while
            // the presence item falls only after the hold-off.
            setAlarmInput(ALARM_MPX_OVER_AES_EBU, 0);
            present(PRES_MPX_DIG, [](uint32_t v) { setInputMpxDigLinePres(v); });
        } else {
            setAlarmInput(ALARM_MPX_OVER_AES_EBU, 1);
            holdOff(PRES_MPX_DIG, [](uint32_t v) { setInputMpxDigLinePres(v); });
        }
    } else {
        setInputMpxDigLinePres(0);
    }

    // 5. Ethernet presence.
    if (digSrc == 0) {
        // Here the alarm input decides the presence, the reverse of the AES case above: a nonzero
        // alarm counts as a lost input.
        if (getAlarmInput(ALARM_MPX_OVER_IP))
            holdOff(PRES_ETH, [](uint32_t v) { setInputEthLinePres(v); });
        else
            present(PRES_ETH, [](uint32_t v) { setInputEthLinePres(v); });
    }

    // 6. Measured levels and the backup path's deviation.
    uint32_t type = getFunctionalType();
    if (type == 11 || (type == 10 && getInputRouteFlag() == 0))
        decodeMeasures(b);

    // 7. Delay measurement.
    setDelMeasValue(static_cast<uint32_t>(b[21]) << 16 | b[22] << 8 | b[23]);

    // 8. MPX digital resampler.
    if (digSrc <= 2)
        decodeResampler();

    // 9. Debug lines.
    if (debugGate(DBG_FPGA))
        debugLines(b);

    // 10. This block is the previous one of the next decode.
    memcpy(s.previous, b, FPGA_STATUS_BLOCK_BYTES);
}

int Fpga_PrintTransfer(const uint32_t* frame, const uint8_t* status)
{
    const char* slashes = "/////////////////////////////////////////////////////////////////";
    printf("%s\n", slashes);
    printf("Data send to FPGA: bit 23 <- 0\n");
    for (int i = 0; i < FPGA_CONTROL_FRAME_WORDS; i++)
        printf("word %d is %.6x\n", i, frame[i]);
    printf("*****************************************************************\n");
    printf("DataRead: bit 23 -> 0\n");
    for (int i = 0; i < 7; i++)
        printf("word %d is %.2x|%.2x|%.2x\n", i, status[3 * i], status[3 * i + 1], status[3 * i + 2]);
    printf("%s\n", slashes);
    return 0;
}

int Fpga_SendFrame(uint8_t mute, uint8_t modulationOff)
{
    // Held over both the build and the exchange, so that no other thread sending a frame can
    // change FpgaControlFrame in between. Fpga_Transfer takes the same lock again, so it has to be
    // one that its holder can take twice.
    bool locked = SemLock(SemAxiFpga, "SemAxiFpga") == 0;
    Fpga_PrepareConfig(mute, modulationOff, 0, 0);
    // If the lock was refused above, Fpga_Transfer still tries for it itself, and returns -1
    // without an exchange when it is refused again.
    int r = Fpga_Transfer(FpgaControlFrame, FpgaStatusBlock, 2);
    if (locked)
        SemUnlock(SemAxiFpga, "SemAxiFpga");
    return r;
}
