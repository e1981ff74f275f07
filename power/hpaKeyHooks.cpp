// The amplifier region's hand-written code (rows: Config/keys/hpa.def):
// hooks of its rows, the hardware code bytes, and the operations on the
// power supplies.
#include "power/hpaKeyHooks.h"

#include "Config/keyTable.h"
#include "Config/keys/hwCodesKeys.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "power/ampFamily.h"
#include "power/cplShelf.h"
#include "power/powerThresholds.h"
#include "power/rfKeyHooks.h"
#include "power/spsModule.h"

namespace {

constexpr uint32_t kSerialShelf = 1;
// This bounds both lockSupply and unlockSupply; the tries follow each other at once, with no wait
// in between.
constexpr int kLockAttempts = 3;

bool validSupply(uint32_t i)
{
    return i < static_cast<uint32_t>(PSU_RECORDS);
}

// The interface of supply 0 decides for the whole system, so callers don't pass their supply
// index.
bool serialShelf()
{
    return getPsuInterface(0) == kSerialShelf;
}

// The supply lock is taken around every PMBus exchange when the three-slot
// shelf shares its bus.
bool lockRequired()
{
    return getHpsCode() == 3 && getCplSharedBus() == 1;
}

// Any non-negative answer of CPL_Lock becomes 0, because callers test the result with != 0. After
// three failed tries the last negative code is returned and the caller must not call unlockSupply.
int lockSupply(uint32_t j)
{
    int r = -1;
    for (int a = 0; a < kLockAttempts && r < 0; a++)
        r = CPL_Lock(static_cast<uint8_t>(j));
    return r < 0 ? r : 0;
}

// Gives up silently after three failed tries, so the result of the exchange that was locked is not
// changed by a failed unlock.
void unlockSupply(uint32_t j)
{
    for (int a = 0; a < kLockAttempts; a++) {
        if (CPL_Unlock(static_cast<uint8_t>(j)) >= 0)
            return;
    }
}

void storeVout(uint32_t j, uint32_t v)
{
    setPsuVoutSetpoint(j, v);
}

} // namespace

// A model whose factor is 0 leaves the stored conversion factor untouched.
void convFactorFromModel(uint32_t, uint32_t value, uint32_t)
{
    if (uint32_t factor = hpaModelOf(value).drvCurrConvFactor; factor != 0)
        setHpaDrvCurrConvFactor(factor);
}

// The word is rebuilt from all four stored bytes, byte 0 lowest: bytes 0x03, 0x03, 0x02, 0x01 give
// 0x01020303.
void publishHwCodeWord(uint32_t, uint32_t, uint32_t)
{
    uint32_t word = 0;
    for (uint32_t k = 0; k < 4; k++)
        word |= static_cast<uint32_t>(getHwCodeByte(k)) << (8 * k);
    setDbAreaCell(40, 1, word);
}

void recomputeRefPowerThreshold(uint32_t, uint32_t, uint32_t)
{
    ampFamily().calcRefPowerThreshold();
}

// The value comes first and the index second, the reverse of cfgSet and of setPsuStatusByte;
// swapped arguments would still compile.
void setHwCodeByte(uint32_t v, uint32_t i)
{
    cfgSet(KEYROW(HwCodeByte), i, v);
}

uint8_t getHwCodeByte(uint32_t i)
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(HwCodeByte), i));
}

int16_t getHpaMinPower()
{
    return static_cast<int16_t>(getHpaPowerLimitLow());
}

// The value is sign-extended into the 32-bit cell: -10 is kept as 0xFFFFFFF6, and the narrowing in
// getHpaMinPower gives -10 back.
void setHpaMinPower(int16_t v)
{
    setHpaPowerLimitLow(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

void setHpaBand(uint32_t lo, uint32_t hi)
{
    // The band bounds go first, since hpaMinFreqInBand and hpaMaxFreqInBand compare a limit
    // against them.
    setHpaBandMinFreq(lo);
    setHpaBandMaxFreq(hi);
    setHpaMinFreq(lo);
    setHpaMaxFreq(hi);
}

// A limit stays within the amplifier's band, on its side of the other limit,
// and never leaves the output frequency in use outside the limits (checked
// once the start-up load has read that frequency).
int hpaMinFreqInBand(uint32_t v)
{
    bool holdsFrequency = storedFrequencyLoading() || v <= getOutputRFfrequency();
    // Equality passes on every side. With a band of 100 to 200, a maximum of 180 and an output
    // frequency of 150, a minimum of 150 is accepted and 151 is refused.
    return v >= getHpaBandMinFreq() && v <= getHpaBandMaxFreq() && v <= getHpaMaxFreq() && holdsFrequency ? 1 : 0;
}

int hpaMaxFreqInBand(uint32_t v)
{
    bool holdsFrequency = storedFrequencyLoading() || v >= getOutputRFfrequency();
    return v >= getHpaBandMinFreq() && v <= getHpaBandMaxFreq() && v >= getHpaMinFreq() && holdsFrequency ? 1 : 0;
}

int16_t getHpaDriverLevel()
{
    return static_cast<int16_t>(getHpaPowerLimitHigh());
}

void setHpaDriverLevel(int16_t v)
{
    setHpaPowerLimitHigh(static_cast<uint32_t>(static_cast<int32_t>(v)));
}

int applyPsuVout(uint32_t i, uint32_t v)
{
    // Only the low byte counts, so 256 addresses supply 0, while 3 to 255 are checked against the
    // record count.
    i &= 255u;
    if (!validSupply(i))
        return -1;
    bool ganged = getPsuCount() == 3;
    // Ganged supplies are all at the set-point or one of them still needs it.
    bool done = getPsuVoutSetpoint(i) == v;
    // One ganged supply with another set-point is enough to send the voltage to all of them again.
    for (uint32_t j = 0; ganged && j < static_cast<uint32_t>(PSU_RECORDS); j++)
        done = done && getPsuVoutSetpoint(j) == v;
    if (done)
        return 0;

    if (getHpsTypeCode() == 22) {
        // A single call sets the margin pins, so on success the set-point is stored for every
        // record when ganged, otherwise for supply i alone. On failure nothing is stored.
        int r = CPL_SetVoutPinMargin(v);
        if (r != 0)
            return r;
        for (uint32_t j = 0; j < static_cast<uint32_t>(PSU_RECORDS); j++) {
            if (ganged || j == i)
                storeVout(j, v);
        }
        return 0;
    }
    if (ganged) {
        int first = 0;
        bool lock = lockRequired();
        for (uint32_t j = 0; j < getPsuCount() && validSupply(j); j++) {
            if (lock && lockSupply(j) != 0) {
                logInfo("PSU_%d: error on set Vout", static_cast<int>(j));
                if (first == 0)
                    first = -1;
                // The remaining supplies still get the voltage. If only supply 0 fails to lock,
                // supplies 1 and 2 store v and the result is -1; supply 0 keeps its old set-point,
                // so the next call with the same v is not taken as done.
                continue;
            }
            int r = CPL_SetVout(static_cast<uint8_t>(j), 0, v);
            // The lock is released before the result is looked at, so a failed write releases it
            // too.
            if (lock)
                unlockSupply(j);
            if (r == 0)
                storeVout(j, v);
            else if (first == 0)
                first = r;
        }
        return first;
    }
    int r = serialShelf() ? SPS_SetVout(v) : CPL_SetVout(static_cast<uint8_t>(i), 0, v);
    if (r == 0)
        storeVout(i, v);
    return r;
}

int setPsuOperationMode(uint32_t i, uint8_t m)
{
    i &= 255u;
    if (!validSupply(i))
        return -1;
    const CfgKeyDesc* row = KEYROW(PsuOperationMode);
    // The mode is stored before it is applied, so it stays stored when the apply fails. An
    // unchanged mode is not published again but is still sent to the supply.
    if (cfgStore(row, i, m) == 1)
        cfgPublish(row, i);
    if (serialShelf())
        return SPS_SetOperationMode(m);
    if (getHPSMngMode() != 0)
        return 0;
    bool lock = lockRequired();
    if (lock && lockSupply(i) != 0) {
        logInfo("PSU_%d: error on apply operation mode", static_cast<int>(i));
        return -1;
    }
    int r = CPL_SetOperation(static_cast<uint8_t>(i), m);
    if (lock)
        unlockSupply(i);
    return r;
}

uint8_t getPsuOperationMode(uint32_t i)
{
    return static_cast<uint8_t>(cfgGetElement(KEYROW(PsuOperationMode), i));
}

int isPsuOutputOff(uint32_t i)
{
    i &= 255u;
    if (!validSupply(i))
        return 0;
    if (serialShelf() || getHPSMngMode() != 0)
        return getPsuOperationMode(i);
    bool lock = lockRequired();
    // 0 is also the answer for a bad index or a lock not taken, so it does not prove that the
    // output is on.
    if (lock && lockSupply(i) != 0)
        return 0;
    int off = CPL_IsOff(static_cast<uint8_t>(i));
    if (lock)
        unlockSupply(i);
    return off;
}

// The supply index is ignored, as the serial module takes one speed for the whole module.
int setPsuMinFanSpeed(uint32_t, uint32_t s)
{
    if (serialShelf())
        return SPS_SetMinFanSpeed(s);
    return static_cast<int>(getPsuInterface(0));
}

uint8_t getPsuOperationState(uint32_t i)
{
    i &= 255u;
    if (!validSupply(i))
        return 0xFF;
    if (serialShelf() || getHPSMngMode() != 0)
        return getPsuOperationMode(i);
    bool lock = lockRequired();
    if (lock && lockSupply(i) != 0)
        return 0xFF;
    int on = CPL_IsOutputOn(static_cast<uint8_t>(i));
    if (lock)
        unlockSupply(i);
    // Negative results are folded into 0xFF, which stays distinct from off (0) and on (1).
    return on < 0 ? 0xFF : static_cast<uint8_t>(on);
}

void applySpsMinFanSpeed(uint32_t i, uint32_t v)
{
    setPsuMinFanSpeed(i, v);
}

// No mode is read here: v is passed on as a fan speed and the result is dropped.
void getPsuOperationModeSummary(uint32_t i, uint32_t v)
{
    setPsuMinFanSpeed(i, v);
}

namespace {

void publishStatusWords(uint32_t i)
{
    // The higher byte index takes the higher bits: k 0 = 0x12 and k 1 = 0x34 give 0x3412.
    uint32_t b1 = static_cast<uint32_t>(getPsuStatusByte(i, 1)) << 8 | getPsuStatusByte(i, 0);
    uint32_t b3 = static_cast<uint32_t>(getPsuStatusByte(i, 4)) << 16 |
                  static_cast<uint32_t>(getPsuStatusByte(i, 3)) << 8 | getPsuStatusByte(i, 2);
    // Supplies 0, 1 and 2 publish into areas 34, 35 and 36.
    setDbAreaCell(static_cast<uint8_t>(34 + i), 1, b1);
    setDbAreaCell(static_cast<uint8_t>(34 + i), 3, b3);
}

// Stores element (i, k) of a per-supply array row and publishes it when it
// changed; 1 when it changed.
int storePair(const CfgKeyDesc* row, uint32_t i, uint32_t k, uint32_t v)
{
    uint32_t flat = cfgPairIndex(row, i, k);
    // A pair outside the row gives -1, which callers testing for 1 treat like an unchanged value.
    if (flat == CFG_NO_INDEX)
        return -1;
    int r = cfgStore(row, flat, v);
    if (r == 1)
        cfgPublish(row, flat);
    return r;
}

// A pair outside the row reads as 0, the same as a stored zero.
uint32_t getPair(const CfgKeyDesc* row, uint32_t i, uint32_t k)
{
    uint32_t flat = cfgPairIndex(row, i, k);
    return flat == CFG_NO_INDEX ? 0 : cfgGetElement(row, flat);
}

} // namespace

void setPsuStatusByte(uint32_t i, uint32_t k, uint8_t v)
{
    const CfgKeyDesc* row = KEYROW(PsuStatusByte);
    // The byte must be stored first, because publishStatusWords reads all five bytes back. Both
    // words are written even when one byte changed.
    if (storePair(row, i, k, v) == 1)
        publishStatusWords(i & 255u);
}

uint8_t getPsuStatusByte(uint32_t i, uint32_t k)
{
    return static_cast<uint8_t>(getPair(KEYROW(PsuStatusByte), i, k));
}

void setPsuReadingWord(uint32_t i, uint32_t k, uint32_t v)
{
    storePair(KEYROW(PsuReadingWord), i, k, v);
}

uint32_t getPsuReadingWord(uint32_t i, uint32_t k)
{
    return getPair(KEYROW(PsuReadingWord), i, k);
}

void setPsuPlatformInfo1(uint32_t i, const uint32_t words[3])
{
    for (uint32_t k = 0; k < 3; k++)
        storePair(KEYROW(PsuPlatformInfo1), i, k, words[k]);
}

void setPsuPlatformInfo2(uint32_t i, const uint32_t words[2], uint16_t tail)
{
    for (uint32_t k = 0; k < 2; k++)
        storePair(KEYROW(PsuPlatformInfo2), i, k, words[k]);
    // The tail is stored without a cfgPublish call, unlike the words above, which storePair
    // publishes on change.
    cfgStore(KEYROW(PsuPlatformInfo2Tail), i, tail);
}

void setPsuPlatformInfo3(uint32_t i, uint32_t word, uint16_t tail)
{
    cfgStore(KEYROW(PsuPlatformInfo3), i, word);
    cfgStore(KEYROW(PsuPlatformInfo3Tail), i, tail);
}

// The three parts of a record share the index pair (i, k). They are widened without sign: an m of
// 0xFFFF is stored as 65535.
void setPsuCoefficient(uint32_t i, uint32_t k, uint16_t m, uint16_t b, uint8_t r)
{
    storePair(KEYROW(PsuHistoryM), i, k, m);
    storePair(KEYROW(PsuHistoryB), i, k, b);
    storePair(KEYROW(PsuHistoryR), i, k, r);
}

void setPsuInfoRecord(uint32_t i, const uint32_t words[3], uint16_t tail)
{
    for (uint32_t k = 0; k < 3; k++)
        storePair(KEYROW(PsuPlatformInfo4), i, k, words[k]);
    const CfgKeyDesc* row = KEYROW(PsuPlatformInfo4Tail);
    if (cfgStore(row, i, tail) == 1)
        cfgPublish(row, i);
}

void setPsuIdentityByte(uint32_t i, uint32_t k, uint8_t v)
{
    storePair(KEYROW(PsuIdentity), i, k, v);
}

uint8_t getPsuIdentityByte(uint32_t i, uint32_t k)
{
    return static_cast<uint8_t>(getPair(KEYROW(PsuIdentity), i, k));
}
