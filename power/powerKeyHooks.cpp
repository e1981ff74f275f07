// The power region's hand-written code (rows: Config/keys/power.def): the
// setters of the power settings that have behaviour of their own (nominal
// powers with their linear values, mirrored thresholds, the reflected
// threshold the loops copy, the derating enable and the exciter-mode
// derating) and the ranges bounded by the amplifier.
#include "power/powerKeyHooks.h"

#include "Config/keyTable.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "power/ampFamily.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/onStandby.h"
#include "base/utils.h"
#include "power/powerManagement.h"
#include "power/powerThresholds.h"

#include <algorithm>

namespace {

bool singleAmplifier()
{
    return getAmplifierNumber() == 0;
}

int32_t asLevel(uint32_t v)
{
    return static_cast<int16_t>(v & 0xffffu);
}

// Stores level and linear value of a nominal power; true when either changed.
bool storeNominal(const CfgKeyDesc* levelRow, const CfgKeyDesc* linearRow, uint32_t level, uint32_t linear)
{
    bool changed = cfgStore(levelRow, 0, level) == 1;
    changed |= cfgStore(linearRow, 0, linear) == 1;
    return changed;
}

// A stored transmitter nominal power published and marked; with a single
// amplifier carried to the exciter and the driver power (its log line).
// Returns whether it was carried.
bool carryTransmitterNominal(uint32_t level, uint32_t linear, uint32_t flag)
{
    cfgPublish(KEYROW(TransmitterNominalPower), 0);
    cfgPublish(KEYROW(TxNominalPowerLinear), 0);
    cfgMark(KEYROW(TransmitterNominalPower));
    if (!singleAmplifier())
        return false;
    storeNominal(KEYROW(ExciterNominalPower), KEYROW(ExciterNominalPowerLinear), level, linear);
    setDriverPower(level, flag);
    applyDeratedPower();
    return true;
}

// A new transmitter nominal power (level and linear value, both published).
void transmitterNominalChanged(uint32_t level, uint32_t linear, uint32_t flag)
{
    if (carryTransmitterNominal(level, linear, flag))
        LogicaTx_SetTxStatus(1);
}

// A threshold and, with a single amplifier, its mirror: each stored,
// published and marked.
void setMirrored(const CfgKeyDesc* own, const CfgKeyDesc* mirror, uint32_t v)
{
    cfgSet(own, 0, v);
    if (singleAmplifier())
        cfgSet(mirror, 0, v);
}

} // namespace

void txNominalPowerRange(int32_t* low, int32_t* high)
{
    *low = -999;
    *high = 999;
    if (ampFamily().nominalPowerByAmplifier) {
        *low = getHpaMinPower();
        *high = getTxMaxNomPower();
    } else if (getHpaDetected() == 1 && singleAmplifier()) {
        // A fitted amplifier of the other families radiates only inside its
        // own range (the driver power is held there): a set power outside it
        // would be told to the operator and the alarms while another one is
        // radiated. With external amplifiers the transmitter's power is
        // their output, which that range does not bound.
        *low = getHpaMinPower();
        *high = getHpaDriverLevel();
    }
}

int txNominalPowerInRange(uint32_t v)
{
    int32_t level = asLevel(v), low = 0, high = 0;
    txNominalPowerRange(&low, &high);
    return level >= low && level <= high ? 1 : 0;
}

int txNominalPowerLinearInRange(uint32_t v)
{
    // The linear power is a way of writing the level: exactly the powers
    // whose level the transmitter's nominal power takes.
    if (v > kTxNominalPowerLinearMax)
        return 0;
    return txNominalPowerInRange(static_cast<uint32_t>(convLinToLogIndex(v)) & 0xffffu);
}

void clampTransmitterNominalPower()
{
    int32_t low = 0, high = 0;
    txNominalPowerRange(&low, &high);
    int32_t p = asLevel(getTransmitterNominalPower());
    if (low > high || (p >= low && p <= high))
        return;
    int32_t to = p < low ? low : high;
    uint32_t level = static_cast<uint32_t>(to) & 0xffffu;
    uint32_t linear = convLogIndexToLin(to);
    storeNominal(KEYROW(TransmitterNominalPower), KEYROW(TxNominalPowerLinear), level, linear);
    // The unit is in stand-by, so no power change starts.
    carryTransmitterNominal(level, linear, 0);
}

int txMaxNomPowerInRange(uint32_t v)
{
    int32_t level = asLevel(v);
    return level >= getHpaMinPower() && level <= getHpaDriverLevel() ? 1 : 0;
}

void exciterNominalPowerRange(int32_t* low, int32_t* high)
{
    *low = getHpaMinPowerAn();
    *high = getHpaMaxPowerAn();
    if (*high > *low)
        return;
    // The compact and wideband amplifiers give no analogue limits (their
    // detection leaves both at 0, which would refuse every power, the saved
    // one included, and hold the exciter below its amplifier): there the
    // exciter drives its amplifier within the range its driver power is
    // held to.
    *low = getHpaMinPower();
    *high = getHpaDriverLevel();
}

int exciterNominalPowerInRange(uint32_t v)
{
    int32_t level = asLevel(v), low = 0, high = 0;
    exciterNominalPowerRange(&low, &high);
    if (level < low || level > high)
        return 0;
    // With a single amplifier the exciter's power is the transmitter's (its
    // setter carries it there): it meets the transmitter's range too, or a
    // writer of this item would put on air a power the transmitter's own
    // item refuses.
    return singleAmplifier() ? txNominalPowerInRange(v) : 1;
}

int driverPowerInRange(uint32_t v)
{
    if (getHpaDetected() != 1)
        return 1;
    // The driver power is the exciter's nominal power less the derating: no
    // writer (a loaded file above all) may put above it what the exciter's
    // own item refuses. No bottom: a derated power lies below it.
    int32_t low = 0, top = 0;
    exciterNominalPowerRange(&low, &top);
    if (singleAmplifier()) {
        int32_t high = 0;
        txNominalPowerRange(&low, &high);
        top = std::min(top, high);
    }
    return asLevel(v) <= top ? 1 : 0;
}

void setTransmitterNominalPower(uint32_t level, uint32_t flag)
{
    uint32_t linear = convLogIndexToLin(asLevel(level));
    if (storeNominal(KEYROW(TransmitterNominalPower), KEYROW(TxNominalPowerLinear), level, linear))
        transmitterNominalChanged(level, linear, flag);
}

void cfgHandSet_TransmitterNominalPower(uint32_t, uint32_t v)
{
    setTransmitterNominalPower(v, 0);
}

uint32_t getTxNominalPowerLinear()
{
    return cfgGetElement(KEYROW(TxNominalPowerLinear), 0);
}

int isValidTxNominalPowerLinear(uint32_t v)
{
    return cfgIsValidRow(KEYROW(TxNominalPowerLinear), v);
}

void setTxNominalPowerLinear(uint32_t linear, uint32_t flag)
{
    uint32_t level = static_cast<uint32_t>(convLinToLogIndex(linear)) & 0xffffu;
    if (storeNominal(KEYROW(TransmitterNominalPower), KEYROW(TxNominalPowerLinear), level, linear))
        transmitterNominalChanged(level, linear, flag);
}

void clampExciterNominalPower()
{
    // With a single amplifier the exciter's power is the transmitter's,
    // brought into range with it.
    if (singleAmplifier())
        return;
    int32_t low = 0, high = 0;
    exciterNominalPowerRange(&low, &high);
    int32_t p = asLevel(getExciterNominalPower());
    if (low > high || (p >= low && p <= high))
        return;
    // The unit is in stand-by, so no power change starts.
    setExciterNominalPower(static_cast<uint32_t>(p < low ? low : high) & 0xffffu, 0);
}

void setExciterNominalPower(uint32_t level, uint32_t flag)
{
    uint32_t linear = convLogIndexToLin(asLevel(level));
    if (!storeNominal(KEYROW(ExciterNominalPower), KEYROW(ExciterNominalPowerLinear), level, linear))
        return;
    cfgMark(KEYROW(ExciterNominalPower));
    setDriverPower(level, flag);
    applyDeratedPower();
    if (singleAmplifier()) {
        storeNominal(KEYROW(TransmitterNominalPower), KEYROW(TxNominalPowerLinear), level, linear);
        cfgPublish(KEYROW(TransmitterNominalPower), 0);
    }
    // A new driver power is a power change, as from the transmitter's item:
    // the low-power alarm waits for it and its lock ends it.
    LogicaTx_SetTxStatus(1);
}

void cfgHandSet_ExciterNominalPower(uint32_t, uint32_t v)
{
    setExciterNominalPower(v, 0);
}

void setTransmitterLowPowerAlarmThreshold(uint32_t v)
{
    setMirrored(KEYROW(TransmitterLowPowerAlarmThreshold), KEYROW(ExciterLowPowerAlarmThreshold), v);
}

void cfgHandSet_TransmitterLowPowerAlarmThreshold(uint32_t, uint32_t v)
{
    setTransmitterLowPowerAlarmThreshold(v);
}

void setTransmitterLowPowerWarningThreshold(uint32_t v)
{
    setMirrored(KEYROW(TransmitterLowPowerWarningThreshold), KEYROW(ExciterLowPowerWarningThreshold), v);
}

void cfgHandSet_TransmitterLowPowerWarningThreshold(uint32_t, uint32_t v)
{
    setTransmitterLowPowerWarningThreshold(v);
}

void setExciterLowPowerAlarmThreshold(uint32_t v)
{
    setMirrored(KEYROW(ExciterLowPowerAlarmThreshold), KEYROW(TransmitterLowPowerAlarmThreshold), v);
}

void cfgHandSet_ExciterLowPowerAlarmThreshold(uint32_t, uint32_t v)
{
    setExciterLowPowerAlarmThreshold(v);
}

void setExciterLowPowerWarningThreshold(uint32_t v)
{
    setMirrored(KEYROW(ExciterLowPowerWarningThreshold), KEYROW(TransmitterLowPowerWarningThreshold), v);
}

void cfgHandSet_ExciterLowPowerWarningThreshold(uint32_t, uint32_t v)
{
    setExciterLowPowerWarningThreshold(v);
}

void setTransmitterReflectedPowerAlarmThreshold(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(TransmitterReflectedPowerAlarmThreshold);
    if (cfgStore(row, 0, v) != 1)
        return;
    setReflectedAlarmThresholdCopy(static_cast<int32_t>(v));
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_TransmitterReflectedPowerAlarmThreshold(uint32_t, uint32_t v)
{
    setTransmitterReflectedPowerAlarmThreshold(v);
}

void setPwrDeratingEnable(uint32_t flag)
{
    const CfgKeyDesc* row = KEYROW(PwrDeratingEnable);
    if (cfgStore(row, 0, flag & 0xffu) != 1)
        return;
    applyDeratedPower();
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_PwrDeratingEnable(uint32_t, uint32_t v)
{
    setPwrDeratingEnable(v);
}

uint16_t getDeratingOverride()
{
    return static_cast<uint16_t>(cfgGetElement(KEYROW(DeratingOverride), 0));
}

int isValidDeratingOverride(uint32_t v)
{
    return cfgIsValidRow(KEYROW(DeratingOverride), v);
}

void setDeratingOverride(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(DeratingOverride);
    if (cfgStore(row, 0, v) != 1)
        return;
    cfgPublish(row, 0);
    cfgMark(row);
    setDeratingInForce(getDeratingOverride());
    applyDeratedPower();
}

int isValidVapc(uint32_t v)
{
    return v <= 5000 ? 1 : 0;
}
