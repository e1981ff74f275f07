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
#include "Config/keys/systemKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/onStandby.h"
#include "base/logs.h"
#include "base/utils.h"
#include "power/powerManagement.h"
#include "power/powerThresholds.h"
#include "power/curveFit.h"
#include "power/powerCalibration.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace {

struct State {
    // The external amplifiers the unit drives: Amplifier_number as the
    // start-up found it (a written count is driven after a restart only);
    // -1 before, when the written count stands.
    std::atomic<int32_t> inService{-1};
    // A configuration load runs, and the power chain's level before it.
    std::atomic<bool> loading{false};
    std::atomic<int32_t> levelBeforeLoad{0};
    // The power change running is the exciter's alone (external amplifiers
    // in service): its STOP line names the exciter's power.
    std::atomic<bool> exciterChange{false};
};

State& st()
{
    static State s;
    return s;
}

bool singleAmplifier()
{
    return amplifiersInService() == 0;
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
bool carryTransmitterNominal(uint32_t level, uint32_t linear, uint32_t flag, PowerChangeKind change)
{
    cfgPublish(KEYROW(TransmitterNominalPower), 0);
    cfgPublish(KEYROW(TxNominalPowerLinear), 0);
    cfgMark(KEYROW(TransmitterNominalPower));
    if (!singleAmplifier())
        return false;
    storeNominal(KEYROW(ExciterNominalPower), KEYROW(ExciterNominalPowerLinear), level, linear);
    putPowerInForce(flag, change);
    return true;
}

// A new transmitter nominal power (level and linear value, both published).
void transmitterNominalChanged(uint32_t level, uint32_t linear, uint32_t flag)
{
    carryTransmitterNominal(level, linear, flag, POWER_CHANGE_TRANSMITTER);
}

// The amplifier's range bounds the writers: a detected amplifier's, or the
// compact units' (their amplifier carries no identity to detect, and its
// range comes with its supplies). Without it nothing bounds them.
bool ampRangeKnown()
{
    return getHpaDetected() == 1 || ampFamily().nominalPowerByAmplifier;
}

// The range that bounds the power chain (the exciter's), in `low` and
// `high`; false when nothing bounds it: without a known amplifier, or with
// no range.
bool chainRange(int32_t* low, int32_t* high)
{
    if (!ampRangeKnown())
        return false;
    exciterNominalPowerRange(low, high);
    return *low <= *high;
}

// What the derating in force takes off the chain: its amount less the
// reflected-power derating's share, which the driver power gives back.
int32_t deratingOnChain()
{
    return getDeratedPower() - getSwrDerating();
}

// The power chain (a nominal power with the offsets on air) fits within the
// exciter's range: its over-power comparator can be programmed above it and
// its loop can lock there, and below the bottom the amplifier radiates no
// power it can hold. The top bounds the chain as set (a derating may fall
// away at any time), the bottom the chain less the derating in force. A
// write that does not take the chain lower than it is passes the bottom (it
// heads back into the range).
bool chainFits(int32_t level, int32_t offsets)
{
    int32_t low = 0, high = 0;
    if (!chainRange(&low, &high))
        return true;
    int32_t chain = level + offsets;
    if (chain > high)
        return false;
    return chain - deratingOnChain() >= low || chain >= asLevel(getExciterNominalPower()) + powerOffsetsOnAir();
}

// The offsets on air with driver_power_offset and power_offset_fine at `o`
// and `fine`.
int32_t offsetsWith(int32_t o, int32_t fine)
{
    return powerOffsetsOnAir() - getDriverPowerOffset() - getPowerOffsetFine() + o + fine;
}

// The offsets on air with the band-edge offsets at `first` and `last`, at
// the output frequency `hz` (with its offsets).
int32_t offsetsWithEdges(int32_t first, int32_t last, uint32_t hz)
{
    return powerOffsetsOnAir() - getFreqPowerOffset() +
           freqPowerOffsetAt(hz, static_cast<int16_t>(first), static_cast<int16_t>(last));
}

// The output frequency in use, with its offsets.
uint32_t frequencyOnAir()
{
    return getOutputRFfrequency() + static_cast<uint32_t>(getFrequencyOffset() + getFrequencyCalibOffset());
}

// The power chain moved on air: a power change, ended by the loop's lock at
// the new target and named by the power that changed (the exciter's with
// external amplifiers in service).
void powerChainMoved()
{
    startPowerChange(!singleAmplifier());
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
    if (level < low || level > high)
        return 0;
    // With a single amplifier it drives the exciter, with the offsets.
    return !singleAmplifier() || chainFits(level, powerOffsetsOnAir()) ? 1 : 0;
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
    carryTransmitterNominal(level, linear, 0, POWER_CHANGE_NONE);
}

int txMaxNomPowerInRange(uint32_t v)
{
    int32_t level = asLevel(v);
    return level >= getHpaMinPower() && level <= getHpaDriverLevel() ? 1 : 0;
}

void exciterNominalPowerRange(int32_t* low, int32_t* high)
{
    // The range its driver power is held to: within it the over-power
    // comparator can be programmed above the power and the loop locks.
    *low = getHpaMinPower();
    *high = getHpaDriverLevel();
    // The amplifier's analogue limits narrow it where its data gives them
    // (first family); the compact and wideband amplifiers leave both at 0.
    int32_t lowAn = getHpaMinPowerAn(), highAn = getHpaMaxPowerAn();
    if (highAn > lowAn) {
        *low = std::max(*low, lowAn);
        *high = std::min(*high, highAn);
    }
}

int exciterNominalPowerInRange(uint32_t v)
{
    int32_t level = asLevel(v), low = 0, high = 0;
    exciterNominalPowerRange(&low, &high);
    if (level < low || level > high || !chainFits(level, powerOffsetsOnAir()))
        return 0;
    // With a single amplifier the exciter's power is the transmitter's (its
    // setter carries it there): it meets the transmitter's range too, or a
    // writer of this item would put on air a power the transmitter's own
    // item refuses.
    return singleAmplifier() ? txNominalPowerInRange(v) : 1;
}

int driverPowerInRange(uint32_t v)
{
    // A load's driver power is not put on air (the power in force follows
    // the nominal power at its end): nothing to refuse.
    if (!ampRangeKnown() || powerLoadRunning())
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

namespace {

// Stores a changed exciter nominal power with its linear value (with a
// single amplifier also the transmitter's) and puts it in force.
void storeExciterNominal(uint32_t level, uint32_t flag, PowerChangeKind change)
{
    uint32_t linear = convLogIndexToLin(asLevel(level));
    if (!storeNominal(KEYROW(ExciterNominalPower), KEYROW(ExciterNominalPowerLinear), level, linear))
        return;
    cfgMark(KEYROW(ExciterNominalPower));
    if (singleAmplifier()) {
        storeNominal(KEYROW(TransmitterNominalPower), KEYROW(TxNominalPowerLinear), level, linear);
        cfgPublish(KEYROW(TransmitterNominalPower), 0);
        cfgPublish(KEYROW(TxNominalPowerLinear), 0);
    }
    putPowerInForce(flag, change);
}

} // namespace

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
    storeExciterNominal(static_cast<uint32_t>(p < low ? low : high) & 0xffffu, 0, POWER_CHANGE_NONE);
}

void setExciterNominalPower(uint32_t level, uint32_t flag)
{
    storeExciterNominal(level, flag, singleAmplifier() ? POWER_CHANGE_TRANSMITTER : POWER_CHANGE_EXCITER);
}


int32_t driverPowerInForce()
{
    return getExciterNominalPower() - getDeratedPower() + getSwrDerating();
}

void putPowerInForce(uint32_t flag, PowerChangeKind change)
{
    if (powerLoadRunning())
        return;
    setDriverPower(static_cast<uint32_t>(driverPowerInForce()) & 0xffffu, flag);
    if (change != POWER_CHANGE_NONE)
        startPowerChange(change == POWER_CHANGE_EXCITER);
}

void startPowerChange(bool exciterAlone)
{
    // A change starts unlocked: the lock published for the old power would
    // end it at the summary step's next pass, before the loop has moved.
    setRfOutputEvent(0);
    st().exciterChange = exciterAlone;
    LogicaTx_SetTxStatus(1);
}

int32_t powerChangeLevel()
{
    int32_t nominal = st().exciterChange.exchange(false) ? getExciterNominalPower() : getTransmitterNominalPower();
    return nominal - getDeratedPower();
}

int amplifiersInService()
{
    int32_t n = st().inService.load();
    return n < 0 ? static_cast<int>(getAmplifierNumber()) : static_cast<int>(n);
}

void takeAmplifiersIntoService()
{
    st().inService = static_cast<int32_t>(getAmplifierNumber());
}

void releaseAmplifiersForTest()
{
    st().inService = -1;
}

int powerLoadRunning()
{
    return st().loading.load() ? 1 : 0;
}

void beginPowerLoad()
{
    st().levelBeforeLoad = powerChainLevel();
    st().loading = true;
}

namespace {

// The range a nominal power takes on its own item (0.1 dBm): the exciter's,
// with a single amplifier also the transmitter's.
void nominalPowerRange(int32_t* low, int32_t* high)
{
    exciterNominalPowerRange(low, high);
    if (!singleAmplifier())
        return;
    int32_t txLow = 0, txHigh = 0;
    txNominalPowerRange(&txLow, &txHigh);
    *low = std::max(*low, txLow);
    *high = std::min(*high, txHigh);
}

// A load's items are each taken alone, in the file's order: together its
// frequency (the band-edge offsets' share), offsets and nominal power may
// take the power chain out of the range. No one answers a load, and its
// frequency is the channel the unit must radiate: the nominal power goes to
// the nearest one whose chain the amplifier holds, as a power outside its
// own range does at start-up, and a line says so.
void holdLoadedChainInRange()
{
    int32_t low = 0, high = 0;
    if (!chainRange(&low, &high))
        return;
    int32_t level = asLevel(getExciterNominalPower());
    int32_t offsets = offsetsWithEdges(getPowerOffsetFirstFreq(), getPowerOffsetLastFreq(), frequencyOnAir());
    int32_t to = std::min(std::max(level, low + deratingOnChain() - offsets), high - offsets);
    int32_t ownLow = 0, ownHigh = 0;
    nominalPowerRange(&ownLow, &ownHigh);
    if (ownLow <= ownHigh)
        to = std::clamp(to, ownLow, ownHigh);
    if (to == level)
        return;
    uint32_t hz = getOutputRFfrequency();
    const char* line = "Nominal power %.1f dBm loaded, %.1f dBm set: with its offsets at %u.%06u Mhz the "
                       "power stays within the amplifier's range\n";
    logInfo(line, level / 10.0, to / 10.0, hz / 1000000u, hz % 1000000u);
    eventLogOnly(LVL_INFO, line, level / 10.0, to / 10.0, hz / 1000000u, hz % 1000000u);
    // Put in force by the end of the load.
    storeExciterNominal(static_cast<uint32_t>(to) & 0xffffu, 0, POWER_CHANGE_NONE);
}

} // namespace

void endPowerLoad()
{
    State& s = st();
    if (!s.loading.load())
        return;
    holdLoadedChainInRange();
    s.loading = false;
    // As at start-up: the driver power in force is the exciter's nominal
    // power less the derating, and the comparators follow the chain with
    // the offsets loaded. Only a load that moved the power on air is a
    // power change.
    setDriverPower(static_cast<uint32_t>(driverPowerInForce()) & 0xffffu, 0);
    followPowerChain();
    if (powerChainLevel() != s.levelBeforeLoad.load() && getTxOnState() == 1)
        startPowerChange(!singleAmplifier());
}

namespace {

// An offset `o` within its own range `limit` whose chain (the offsets on air
// `offsets` with it) fits the exciter's range.
int offsetTaken(int32_t o, int32_t limit, int32_t offsets)
{
    return o >= -limit && o <= limit && chainFits(asLevel(getExciterNominalPower()), offsets) ? 1 : 0;
}

} // namespace

int driverPowerOffsetInRange(uint32_t v)
{
    int32_t o = asLevel(v);
    return offsetTaken(o, 30, offsetsWith(o, getPowerOffsetFine()));
}

int powerOffsetFineInRange(uint32_t v)
{
    int32_t o = asLevel(v);
    return offsetTaken(o, 10, offsetsWith(getDriverPowerOffset(), o));
}

int powerOffsetFirstFreqInRange(uint32_t v)
{
    int32_t o = asLevel(v);
    return offsetTaken(o, 30, offsetsWithEdges(o, getPowerOffsetLastFreq(), frequencyOnAir()));
}

int powerOffsetLastFreqInRange(uint32_t v)
{
    int32_t o = asLevel(v);
    return offsetTaken(o, 30, offsetsWithEdges(getPowerOffsetFirstFreq(), o, frequencyOnAir()));
}

int frequencyKeepsPowerChain(uint32_t hz)
{
    int32_t offsets = offsetsWithEdges(getPowerOffsetFirstFreq(), getPowerOffsetLastFreq(), hz);
    return chainFits(asLevel(getExciterNominalPower()), offsets) ? 1 : 0;
}

void recalibrateDetector(uint32_t, uint32_t value, uint32_t old)
{
    // A load's offsets go on air with its powers at the end of the load.
    if (powerLoadRunning())
        return;
    // Every family's loop regulates on the offset, and its measure takes it
    // off the power shown: it moves the power on air as the driver power
    // does. The comparators follow it by the same rule, and the move is a
    // power change, ended by the loop's lock at the new target.
    std::lock_guard<std::recursive_mutex> target(detectorTargetLock());
    followPowerChain();
    if (static_cast<int16_t>(value) != static_cast<int16_t>(old))
        powerChainMoved();
}

void reinterpolatePowerOffset(uint32_t, uint32_t, uint32_t)
{
    // The band-edge offsets move the power the loop regulates to at the
    // current frequency: the comparators follow by the driver power's rule,
    // and on air the move is a power change like any other.
    std::lock_guard<std::recursive_mutex> target(detectorTargetLock());
    int32_t before = powerChainLevel();
    adjustPowerOffsetForFreq(1);
    if (!powerLoadRunning() && getHwReady() == 1 && getTxOnState() == 1 && powerChainLevel() != before)
        powerChainMoved();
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

int32_t mostDeratingOnChain()
{
    int32_t low = 0, high = 0;
    if (!chainRange(&low, &high))
        return INT32_MAX;
    int32_t above = asLevel(getExciterNominalPower()) + powerOffsetsOnAir() - low;
    return getSwrDerating() + std::max(above, 0);
}

int isValidDeratingOverride(uint32_t v)
{
    if (cfgIsValidRow(KEYROW(DeratingOverride), v) != 1)
        return 0;
    // The override becomes the derating in force: refused where it would
    // take the chain below the bottom, unless it takes no more off than the
    // derating in force does now. 0 hands the derating back to the
    // temperature and the programmed window, which keep to the bottom.
    int32_t d = static_cast<int32_t>(v);
    return d == 0 || d <= mostDeratingOnChain() || d <= getDeratedPower() ? 1 : 0;
}

void setDeratingOverride(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(DeratingOverride);
    if (cfgStore(row, 0, v) != 1)
        return;
    cfgPublish(row, 0);
    cfgMark(row);
    setDeratingInForce(getDeratingOverride());
    putDeratedPowerInForce();
}

void putDeratedPowerInForce()
{
    // The derated power goes on air as a power change, ended by the loop's
    // lock: the comparators follow it by the one rule and no low-power state
    // speaks on the way.
    int32_t before = getDriverPower();
    applyDeratedPower();
    if (!powerLoadRunning() && getTxOnState() == 1 && getHwReady() == 1 && getDriverPower() != before)
        powerChainMoved();
}

int isValidVapc(uint32_t v)
{
    return v <= 5000 ? 1 : 0;
}
