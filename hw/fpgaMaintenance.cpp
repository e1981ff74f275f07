// FPGA identity, resets and maintenance. Every sequence step changes one
// item and sends the whole frame, so the frame always carries the whole
// configuration with the one changed bit.
#include "hw/fpgaMaintenance.h"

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
#include "hw/systemKeyHooks.h"
#include "Config/keys/tunBpfKeys.h"
#include "Config/keys/unitKeys.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "hw/boardIo.h"
#include "hw/fpgaTransfer.h"
#include "hw/fpgaWindows.h"
#include "hw/mtdFlash.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

// 160 slots are the five 32-bit words that Fpga_LoadRegion25 writes; pattern bits past them are
// cut off.
constexpr int kMorseSlots = 160;
constexpr uint8_t kStandardFm = 227;

struct MaintenanceState {
    // FSK signature schedule.
    uint32_t fskStarted = 0;
    time_t fskLast = 0;
};

MaintenanceState& st()
{
    static MaintenanceState s;
    return s;
}

struct MorsePattern {
    uint8_t ch;
    uint8_t width;
    uint32_t value;
};

const MorsePattern kMorse[] = {
#define MORSE(ch, width, value) {ch, width, value},
#include "hw/morseTable.def"
#undef MORSE
};

const MorsePattern* morseOf(char c)
{
    for (const MorsePattern& m : kMorse)
        if (m.ch == static_cast<uint8_t>(c))
            return &m;
    return nullptr;
}

// Compares whole seconds and drops the nanoseconds, so the result can be off by almost one second:
// 10.0 against 5.9 gives 5.
long absSeconds(const struct timespec& a, const struct timespec& b)
{
    long d = static_cast<long>(a.tv_sec - b.tv_sec);
    return d < 0 ? -d : d;
}

// Three frames with a flag at 0, 1, 0.
int pulse(void (*set)(uint32_t))
{
    set(0);
    Fpga_SendFrame(1, 1);
    set(1);
    Fpga_SendFrame(1, 1);
    set(0);
    return Fpga_SendFrame(1, 1);
}

void syncPulse()
{
    setFpgaSyncPulseFlag(1);
    Fpga_SendFrame(0, 0);
    clockSleepUs(5000);
    setFpgaSyncPulseFlag(0);
    Fpga_SendFrame(0, 0);
}

} // namespace

// The reset item is active at 0. The frames carry 1, 0, 1, so the DAC ends released whatever state
// it was in. Audio mode 0 goes out with the first frame and stays set afterwards.
int Fpga_ResetAudioDac()
{
    setDacAudioMode(0);
    setDacAudioNotReset(1);
    Fpga_SendFrame(1, 1);
    setDacAudioNotReset(0);
    Fpga_SendFrame(1, 1);
    setDacAudioNotReset(1);
    return Fpga_SendFrame(1, 1);
}

int Fpga_PulseAudioPllReset()
{
    return pulse([](uint32_t v) { setAudioPllResetFlag(v); });
}

int Fpga_PulseControlB()
{
    return pulse([](uint32_t v) { setFpgaControlBFlag(v); });
}

int Fpga_PulseControlC()
{
    setFpgaControlCFlag(1);
    Fpga_SendFrame(1, 1);
    if (uint32_t mode = getDacLevelMode())
        return static_cast<int>(mode);
    setFpgaControlCFlag(0);
    return Fpga_SendFrame(1, 1);
}

int Fpga_ResetPulse()
{
    setFpgaResetPulseFlag(1);
    Fpga_SendFrame(0, 0);
    clockSleepUs(5000);
    setFpgaResetPulseFlag(0);
    return Fpga_SendFrame(0, 0);
}

// The leading 0 makes the later 1 a real change of the trigger. The busy value is the one
// Fpga_ReadConfig last decoded, since sending a frame does not decode the status; when it is
// nonzero it is returned and no trigger goes out.
int Fpga_TriggerFskSign()
{
    setFskSignTrigger(0);
    Fpga_SendFrame(0, 0);
    if (uint8_t busy = getFskSignBusy())
        return busy;
    setFskSignTrigger(1);
    Fpga_SendFrame(0, 0);
    clockSleepUs(100);
    setFskSignTrigger(0);
    return Fpga_SendFrame(0, 0);
}

int Fpga_SendConfig()
{
    return Fpga_SendFrame(1, 0);
}

int Fpga_SendConfigOff()
{
    return Fpga_SendFrame(0, 0);
}

int Fpga_SendConfigCurrent()
{
    return Fpga_SendFrame(rfMuteState.load(), 0);
}

int Fpga_SendConfigMutedB()
{
    return Fpga_SendFrame(1, 0);
}

// The reset request these two name is placed in no frame word, so both
// transfers of each carry the same frame.
int MuteResetOn()
{
    logInfo("%s: ResetMute FPGA", "MuteResetOn");
    Fpga_SendFrame(1, 0);
    clockSleepUs(1);
    int r = Fpga_SendFrame(1, 0);
    clockSleepUs(100000);
    return r;
}

int MuteResetOff()
{
    logInfo("%s: Reset FPGA", "MuteResetOff");
    Fpga_SendFrame(0, 0);
    clockSleepUs(1);
    int r = Fpga_SendFrame(0, 0);
    clockSleepUs(100000);
    return r;
}

int Fpga_WaitAudioPllLock(uint8_t withPulses)
{
    struct timespec start, now;
    clockGetTime(CLOCK_MONOTONIC_RAW, &start);
    for (;;) {
        // Fpga_ReadConfig only decodes the block the last exchange left, so each poll needs a
        // frame first. The lock bit is debounced there, so a fresh lock is seen once two blocks in
        // a row carry it.
        Fpga_SendFrame(1, 0);
        Fpga_ReadConfig();
        if (getPllAudioLocked() == 1)
            break;
        clockGetTime(CLOCK_MONOTONIC_RAW, &now);
        // Whole seconds are compared: a start at 10.9 s times out at 16.0 s, after 5.1 s, while a
        // start at 10.0 s gets the full 6 s.
        if (absSeconds(now, start) > 5)
            return 1;
        // Poll once a millisecond rather than spin on the FPGA for 5 s.
        clockSleepUs(1000);
    }
    if (!withPulses)
        return 0;
    syncPulse();
    setFpgaResetPulseFlag(1);
    Fpga_SendFrame(1, 0);
    clockSleepUs(100000);
    setFpgaResetPulseFlag(0);
    Fpga_SendFrame(1, 0);
    return 0;
}

// Splits the word from the top byte down into type, major, minor and revision: 0x05010203 gives
// "FM ver. 1.2.3 [HwType 5]". snprintf cuts the text to the given size.
void fpgaVersionText(uint32_t word, char* text, int size)
{
    snprintf(text, static_cast<size_t>(size), "%s ver. %1d.%.1d.%.1d [HwType %X]", "FM",
             static_cast<int>(word >> 16 & 0xFF), static_cast<int>(word >> 8 & 0xFF), static_cast<int>(word & 0xFF),
             word >> 24);
}

int Fpga_PrintVersion()
{
    uint32_t word = fpgaReadVersionWord();
    char text[64];
    fpgaVersionText(word, text, sizeof text);
    logInfo("Program FPGA: %s", text);
    printf("Program FPGA: %s\n", text);
    fflush(stdout);
    setFpgaVerMajor(static_cast<uint8_t>(word >> 16));
    setFpgaVerMinor(static_cast<uint8_t>(word >> 8));
    setFpgaVerRevision(static_cast<uint8_t>(word));
    // The unit words, reset just before, carry the version to (16,4) to
    // (16,6), where the front panel's about page reads it.
    setUnitWord(0, getFpgaVerMajor());
    setUnitWord(1, getFpgaVerMinor());
    setUnitWord(2, getFpgaVerRevision());
    return 0;
}

void printSystemInformation()
{
    uint32_t word = fpgaReadVersionWord();
    logDebug("SYSTEM INFORMATION:");
    logDebug("       FPGA          type : 0x%02X", word >> 24);
    logDebug("       FPGA major version : 0x%02X", word >> 16 & 0xFF);
    logDebug("       FPGA minor version : 0x%02X", word >> 8 & 0xFF);
    logDebug("       FPGA      revision : 0x%02X", word & 0xFF);
}

uint32_t fskSignPeriodSeconds(uint32_t index)
{
    static const uint32_t kPeriods[] = {300, 1800, 3600, 7200, 10800, 14400, 21600, 28800, 43200, 86400};
    return index < sizeof kPeriods / sizeof kPeriods[0] ? kPeriods[index] : 0;
}

// Works in two phases: until the first trigger the start minute is tested, after it only the
// period since the last trigger counts. Disabling the signature returns to the first phase.
int checkFskSignSchedule()
{
    MaintenanceState& s = st();
    time_t now = clockWallSeconds();
    struct tm local = {};
    localtime_r(&now, &local);
    uint32_t minuteOfDay = static_cast<uint32_t>(local.tm_hour * 60 + local.tm_min);
    uint32_t enabled = getFSKSignEna();
    if (enabled != 1) {
        s.fskStarted = 0;
        return static_cast<int>(enabled);
    }
    int r = 0;
    if (s.fskStarted) {
        // The wall clock can be set back, which makes the difference negative; the absolute value
        // keeps the schedule from stalling until the old time is reached again.
        time_t d = now - s.fskLast;
        if (d < 0)
            d = -d;
        if (d >= static_cast<time_t>(fskSignPeriodSeconds(getFSKSignTimePeriod()))) {
            r = Fpga_TriggerFskSign();
            s.fskLast = now;
        }
    } else if ((getFSKSignTimeStart() & 0xFF) <= minuteOfDay) {
        r = Fpga_TriggerFskSign();
        s.fskStarted = 1;
        s.fskLast = now;
    }
    return r;
}

// Lays six characters one after another over the slots, where slot n is bit n % 32 of word n / 32,
// so slot 35 is bit 3 of word 1. Width 5 with value 0x17 puts 1, 1, 1, 0, 1 in slots 0 to 4, and
// the next character starts at slot 8. chars must hold six readable characters, as no terminator
// is looked for, and words must hold five words.
void Fpga_EncodeRegion25Words(const char* chars, uint32_t* words)
{
    int slot = 0;
    uint8_t width = 0;
    uint32_t value = 0;
    for (int i = 0; i < 6; i++) {
        // A character outside the table repeats the pattern before it.
        if (const MorsePattern* m = morseOf(chars[i])) {
            width = m->width;
            value = m->value;
        }
        for (int b = 0; b < width && slot < kMorseSlots; b++, slot++) {
            uint32_t bit = 1u << (slot % 32);
            if (value >> b & 1)
                words[slot / 32] |= bit;
            else
                words[slot / 32] &= ~bit;
        }
        // The three gap slots are skipped, not cleared, so a gap reads 0 only if the caller passed
        // it in as 0.
        slot += 3;
    }
}

// Each word takes three writes in this order: its index at offset 4, the data at offset 0, then
// the index with bit 3 set at offset 4. Word 2 is thus sent as 2, data, 10. The result is that of
// the last strobe alone.
int Fpga_LoadRegion25(const uint32_t* words)
{
    int r = 0;
    for (uint32_t i = 0; i < 5; i++) {
        uint32_t index = i, strobe = i | 8;
        fpgaWriteWords(&index, 1, FpgaWidth::Word32, FpgaRegion::MorseIdentity, 4);
        fpgaWriteWords(&words[i], 1, FpgaWidth::Word32, FpgaRegion::MorseIdentity, 0);
        r = fpgaWriteWords(&strobe, 1, FpgaWidth::Word32, FpgaRegion::MorseIdentity, 4);
    }
    return r;
}

const char* fpgaStandardName(uint8_t code, char* text)
{
    const char* name;
    switch (code) {
    case 227: name = "FM"; break;
    case 240: name = "DVB-T"; break;
    case 241: name = "DVB-T2"; break;
    case 242: name = "PAL/NTSC"; break;
    case 243: name = "ATSC"; break;
    case 244: name = "ISDB-T"; break;
    case 245: name = "DTMB"; break;
    case 246: name = "DAB"; break;
    case 247: name = "Repeater"; break;
    default: name = "UNKNOWN TYPE"; break;
    }
    strcpy(text, name);
    return text;
}

// Reads the standard code from three devices of the active set and returns the number, 1 to 3, of
// the last one that holds FM. 1 is also the answer when none does, and 0 means an active bank
// above 1, for which nothing is read.
int Fpga_LocateFmDesign()
{
    static const char* const kBanks[2][3] = {{"/dev/mtd3", "/dev/mtd4", "/dev/mtd5"},
                                             {"/dev/mtd11", "/dev/mtd12", "/dev/mtd13"}};
    uint8_t active = getActiveBank();
    if (active > 1)
        return 0;
    int found = 0;
    for (int n = 1; n <= 3; n++) {
        uint8_t raw[4] = {}, code = 0;
        MtdRead(kBanks[active][n - 1], raw, 4, 4);
        // The four bytes at offset 4 form a little-endian distance: 10 00 00 00 gives 16, so the
        // code is read at offset 24.
        uint32_t at = static_cast<uint32_t>(raw[0]) | raw[1] << 8 | raw[2] << 16 | static_cast<uint32_t>(raw[3]) << 24;
        MtdRead(kBanks[active][n - 1], &code, 8 + at, 1);
        char name[16];
        fpgaStandardName(code, name);
        switch (n) {
        case 1: setFpgaBank1Std(code); break;
        case 2: setFpgaBank2Std(code); break;
        default: setFpgaBank3Std(code); break;
        }
        logInfo("FPGA bank %d - standard found: %s", n, name);
        if (code == kStandardFm)
            found = n;
    }
    if (found == 0) {
        logErr("FPGA Type not found! Start first FPGA");
        return 1;
    }
    return found;
}

// The file is a one-shot request: without it access gives -1 and no frame is sent. It is removed
// last, after the pulses, so that one file gives one reset.
int Fpga_ResetAudioProcessor()
{
    const char* path = "/dev/shm/rst_audio_proc";
    int r = access(sysPath(path).c_str(), R_OK);
    if (r != 0)
        return r;
    logInfo("Reset Audio processor");
    syncPulse();
    setFpgaResetPulseFlag(1);
    Fpga_SendFrame(0, 0);
    clockSleepUs(100000);
    setFpgaResetPulseFlag(0);
    Fpga_SendFrame(0, 0);
    return ioRemove(path);
}

// Blocks the caller while the lock is awaited, for up to about 6 s. The file is removed after a
// failed lock as well, so another try needs a new request.
int Fpga_ResetAudioPll()
{
    const char* path = "/dev/shm/rst_audio_pll";
    int r = access(sysPath(path).c_str(), F_OK);
    if (r != 0)
        return r;
    logInfo("Reset Audio PLL");
    Fpga_PulseAudioPllReset();
    if (Fpga_WaitAudioPllLock(0) != 0)
        logErr("Lock Pll Audio FAILURE");
    else
        logInfo("Lock Pll Audio OK");
    return ioRemove(path);
}
