// RF synthesizer and LTC6948 PLL.
#include "hw/rfSynth.h"

#include "Config/keys/factoryKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "base/logs.h"
#include "hw/spiBus.h"
#include "hw/spiConverters.h"
#include "platform/clock.h"

namespace {

constexpr uint8_t kSynthCs = 6;
// More words than the 14 slots, so the send order repeats some slots.
constexpr int32_t kSendCount = 26;
constexpr uint32_t kSlot10Bit = 0x40;
constexpr uint8_t kLtcLockBit = 0x04;
constexpr int kLtcAttempts = 5;
constexpr uint64_t kLtcLockWaitUs = 100000;

struct RfSynthSlotValue {
    uint8_t slot;
    uint32_t value;
};
struct RfSynthSetupRow {
    uint32_t slot3, slot4, slot2, slot0;
};

#include "hw/gen/rfSynthTables.inc"

// The constructor loads both shadows from the tables, so assigning a fresh object brings back the
// start-up values.
struct RfSynthState {
    uint32_t slots[RF_SYNTH_SLOTS];
    int32_t count = kSendCount;
    uint8_t ltc[LTC6948_REGS];

    RfSynthState()
    {
        for (uint32_t i = 0; i < RF_SYNTH_SLOTS; i++)
            slots[i] = kRfSynthLoad[i];
        for (uint32_t i = 0; i < LTC6948_REGS; i++)
            ltc[i] = kLtc6948Load[i];
    }
};

RfSynthState& st()
{
    static RfSynthState s;
    return s;
}

// The register number sits above a read/write bit that is 0 for a write: register 5 goes out as
// 0x0A.
void ltcWrite(uint8_t reg, uint8_t value)
{
    uint8_t tx[2] = {static_cast<uint8_t>(reg * 2), value};
    SPI_WriteData(tx, 2, 0, kSynthCs);
}

// 0x01 is register 0 with the read bit set; its value comes back in the second byte.
uint8_t ltcReadStatus()
{
    uint8_t tx[2] = {0x01, 0x00}, rx[2] = {0, 0};
    SPI_WriteReadData(tx, rx, 2, 0, kSynthCs);
    return rx[1];
}

} // namespace

void rfSynthResetForTest()
{
    st() = RfSynthState{};
}

int RfSynth_SetReg(uint32_t slot, uint32_t value)
{
    if (slot >= RF_SYNTH_SLOTS)
        return -1;
    st().slots[slot] = value;
    return 0;
}

// Builds all the words before the first transfer, most significant byte first, so a slot that
// appears twice in the order is sent with the same value both times.
int RfSynth_Program()
{
    RfSynthState& s = st();
    s.count = kSendCount;
    uint8_t words[kSendCount][4];
    for (int32_t i = 0; i < s.count; i++) {
        uint32_t w = s.slots[kRfSynthSendOrder[i]];
        words[i][0] = static_cast<uint8_t>(w >> 24);
        words[i][1] = static_cast<uint8_t>(w >> 16);
        words[i][2] = static_cast<uint8_t>(w >> 8);
        words[i][3] = static_cast<uint8_t>(w);
    }
    for (int32_t i = 0; i < s.count; i++)
        SPI_WriteData(words[i], 4, 0, kSynthCs);
    return 0;
}

int RfSynth_Dump(uint32_t* pairs, uint32_t* count)
{
    for (uint32_t i = 0; i < RF_SYNTH_SLOTS; i++) {
        pairs[2 * i] = i;
        pairs[2 * i + 1] = st().slots[i];
    }
    *count = RF_SYNTH_SLOTS;
    return 0;
}

// Changes only the shadow; RfSynth_Program must follow. The common values go in first and the
// selector's row may then override them. A selector beyond the table leaves the row's slots as the
// common values left them.
void RfSynth_Setup(uint32_t selector)
{
    uint32_t* slots = st().slots;
    for (const RfSynthSlotValue& c : kRfSynthSetupCommon)
        slots[c.slot] = c.value;
    if (selector < sizeof kRfSynthSetup / sizeof kRfSynthSetup[0]) {
        const RfSynthSetupRow& r = kRfSynthSetup[selector];
        slots[3] = r.slot3;
        slots[4] = r.slot4;
        slots[2] = r.slot2;
        slots[0] = r.slot0;
    }
    // Must come last, since it is derived from the final slot 3.
    slots[10] = slots[3] | kSlot10Bit;
}

// Registers 0 and 15 can be stored too, but LTC6948_Program does not send them.
int LTC6948_SetReg(uint32_t reg, uint32_t value)
{
    if (reg >= LTC6948_REGS)
        return -1;
    st().ltc[reg] = static_cast<uint8_t>(value);
    return 0;
}

int LTC6948_Program()
{
    for (uint8_t reg = 1; reg <= 14; reg++)
        ltcWrite(reg, st().ltc[reg]);
    return 0;
}

// pairs needs room for 30 words. Register 0 is read live from the chip, the others from the
// shadow.
int LTC6948_Dump(uint32_t* pairs, uint32_t* count)
{
    pairs[0] = 0;
    pairs[1] = ltcReadStatus();
    for (uint32_t n = 1; n <= 14; n++) {
        pairs[2 * n] = n;
        pairs[2 * n + 1] = st().ltc[n];
    }
    *count = 15;
    return 0;
}

int LTC6948_IsLocked()
{
    return (ltcReadStatus() & kLtcLockBit) ? 1 : 0;
}

int LTC6948_Init()
{
    uint8_t* ltc = st().ltc;
    uint32_t mode = getPllMode();
    // The mode rows apply to the Low Noise board only; a mode above 6 keeps the shadow as it is.
    if (getUnitWord8() == 1 && mode < 7)
        for (int i = 0; i < 8; i++)
            ltc[kLtc6948ModeRegs[i]] = kLtc6948Modes[mode][i];
    // Replaces only the low three bits, after the mode row so that this setting wins: 0x4B with a
    // charge pump of 5 becomes 0x4D.
    ltc[12] = static_cast<uint8_t>((ltc[12] & ~7u) | (getLtcChargePump() & 7u));
    int r = 0;
    bool locked = false;
    // Each round sends all the registers again and waits 100 ms before reading the lock, so a chip
    // that does not lock costs about half a second.
    for (int attempt = 0; attempt < kLtcAttempts && !locked; attempt++) {
        r = LTC6948_Program();
        clockSleepUs(kLtcLockWaitUs);
        locked = LTC6948_IsLocked() == 1;
    }
    // The result carries only the status of the programming, so whether the PLL locked is told by
    // this log line or by LTC6948_IsLocked.
    if (locked)
        logInfo("LTC6948: Pll Locked");
    else
        logInfo("LTC6948: Pll Unlocked after 5 retries!");
    return r;
}

// On the Low Noise board the DAC words go out before the PLL is programmed; the Normal board uses
// selector 3. Another variant value touches no device and is returned as the status.
int initRfSynth()
{
    uint32_t lowNoise = getUnitWord8();
    if (lowNoise == 1) {
        dacWordsSend();
        return LTC6948_Init();
    }
    if (lowNoise == 0) {
        RfSynth_Setup(3);
        return RfSynth_Program();
    }
    return static_cast<int>(lowNoise);
}
