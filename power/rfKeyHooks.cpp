// The RF region's hand-written code (rows: Config/keys/rf.def): the
// driver-power and frequency setters, the RF output and mute states, the APC
// voltage and the hooks of its rows.
#include "power/rfKeyHooks.h"

#include "Config/eventBitmaps.h"
#include "alarms/onStandby.h"
#include "ids/alarmIds.h"
#include "Config/keyTable.h"
#include "Config/keys/audioProcessorKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/keyIds.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/unitKeys.h"
#include "audio/audioProcessor.h"
#include "base/dbPool.h"
#include "ids/powerTableWords.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "hw/rfDac.h"
#include "hw/spiConverters.h"
#include "hw/tunableBpf.h"
#include "power/ampFamily.h"
#include "power/curveFit.h"
#include "power/powerCalibration.h"
#include "power/powerKeyHooks.h"
#include "power/powerThresholds.h"

#include <atomic>
#include <mutex>
#include <cmath>
#include <cstdlib>

const CfgDefaultBy kDefaultVoltageApcByHpsCode = {KEY_HpsCode, 2, {{1, 1100}, {3, 1500}}, 700};
const CfgDefaultBy kMaxVoltageApcByHpsType = {
    KEY_HpsTypeCode, 6, {{18, 1150}, {19, 1250}, {20, 1250}, {22, 1800}, {23, 1800}, {24, 1800}}, 2500};

namespace {

constexpr uint32_t kApcDac = 3;

struct FrequencyLimits {
    std::atomic<bool> loading{false}; // the start-up load of the files runs
    std::atomic<bool> heldOff{false}; // RF held muted: frequency outside its limits
    std::atomic<uint32_t> retunes{0};  // the output frequency's changes on air
    std::atomic<uint32_t> startsAtRetune{0}; // the power change starts counted at the last
};

FrequencyLimits& frequencyLimits()
{
    static FrequencyLimits s;
    return s;
}

bool hwReady()
{
    return getHwReady() == 1;
}

void clearLastValid()
{
    setLastValidVdac(0);
    setLastValidHpsVout(0);
}

// Stores a changed driver power; false when nothing changed.
bool storeDriverPower(uint32_t p)
{
    return cfgStore(KEYROW(DriverPower), 0, p) == 1;
}

// The frequency change once the hardware is ready: the line (megahertz with
// six decimals), the marks, the mute and the retune.
void frequencyChanged(const CfgKeyDesc* row, uint32_t hz, bool resetLastValid)
{
    logInfo("Frequency: %u.%06u Mhz", hz / 1000000u, hz % 1000000u);
    eventLogOnly(LVL_INFO, "Frequency: %u.%06u Mhz", hz / 1000000u, hz % 1000000u);
    cfgMark(row);
    if (resetLastValid)
        clearLastValid();
    // Counted before the synthesiser moves: whoever sees the output go
    // away for the retune sees the retune first, and the power changes
    // started before it.
    frequencyLimits().startsAtRetune = LogicaTx_PowerChangeStarts();
    frequencyLimits().retunes.fetch_add(1);
    globalMute = 1;
    retuneAfterFrequencyChange();
}

void setOffset(const CfgKeyDesc* row, uint32_t o)
{
    if (cfgStore(row, 0, o) != 1)
        return;
    if (hwReady())
        frequencyChanged(row, getOutputRFfrequency() + o, false);
    cfgPublish(row, 0);
}

} // namespace

void setDriverPower(uint32_t p, uint32_t resetLastValid)
{
    const CfgKeyDesc* row = KEYROW(DriverPower);
    // The power and what follows it change as one for the power loop.
    std::lock_guard<std::recursive_mutex> target(detectorTargetLock());
    if (!storeDriverPower(p))
        return;
    if (hwReady()) {
        // Tenths with their sign: -5 is "-0.5".
        int v = static_cast<int16_t>(p);
        const char* sign = v < 0 ? "-" : "";
        budgetLog("DriverPower", LVL_INFO, "DriverPower: %s%i.%i dB", sign, std::abs(v) / 10, std::abs(v) % 10);
        eventLogOnly(LVL_INFO, "DriverPower: %s%i.%i dB", sign, std::abs(v) / 10, std::abs(v) % 10);
        if (getHpsCode() == 1 && hpaModel().fanFloorFollowsPower)
            setPsuMinFanSpeed(0, v > 570 ? 0 : 25);
        followPowerChain();
        setRfOutputEvent(0);
        if (resetLastValid)
            clearLastValid();
    }
    cfgPublish(row, 0);
    cfgMark(row);
}

void cfgHandSet_DriverPower(uint32_t, uint32_t v)
{
    // A loaded file's driver power is the one in force when it was saved:
    // at the end of the load the power in force follows the nominal power
    // and the derating held then (endPowerLoad), as at start-up.
    if (powerLoadRunning())
        return;
    setDriverPower(v, 0);
}

void followPowerChain()
{
    if (!hwReady())
        return;
    std::lock_guard<std::recursive_mutex> target(detectorTargetLock());
    const AmpFamily& family = ampFamily();
    bool raise = comparatorsBelowPowerChain();
    if (family.thresholdsByCalibration)
        calcDetectorCalibration(raise ? 1 : 0);
    else if (raise)
        recalcPowerThresholds(family);
    if (raise)
        comparatorsProgrammedForPowerChain();
}

void setDriverPowerQuiet(uint32_t p)
{
    std::lock_guard<std::recursive_mutex> target(detectorTargetLock());
    if (!storeDriverPower(p))
        return;
    if (hwReady()) {
        followPowerChain();
        setRfOutputEvent(0);
    }
    // Published as well, so DbPool shows the driver power in force (a
    // derating or the exciter's power), not the last one set directly.
    cfgPublish(KEYROW(DriverPower), 0);
    cfgMark(KEYROW(DriverPower));
}

namespace {

bool amplifierInService()
{
    return getHpaDetected() == 1 && getHpaDisabled() == 0;
}

} // namespace

namespace {

bool frequencyWithinLimits(uint32_t f)
{
    return f >= getHpaMinFreq() && f <= getHpaMaxFreq();
}

} // namespace

int outputRFfrequencyInRange(uint32_t f)
{
    // The stored frequency is the operator's, also outside this unit's band
    // (a file from another unit, an amplifier swapped): it is kept, and held
    // off at the end of the load when this unit must not radiate it.
    if (storedFrequencyLoading())
        return 1;
    if (!frequencyWithinLimits(f))
        return 0;
    return frequencyKeepsPowerChain(f + static_cast<uint32_t>(getFrequencyOffset() + getFrequencyCalibOffset()));
}

namespace {

// A frequency offset `o` within +-`limit` Hz; outside a load, the output
// frequency with it keeps the power chain within the range.
int frequencyOffsetTaken(int32_t o, int32_t limit, int32_t other)
{
    if (o < -limit || o > limit)
        return 0;
    if (storedFrequencyLoading())
        return 1;
    return frequencyKeepsPowerChain(getOutputRFfrequency() + static_cast<uint32_t>(o + other));
}

} // namespace

int frequencyOffsetInRange(uint32_t v)
{
    return frequencyOffsetTaken(static_cast<int32_t>(v), 500, getFrequencyCalibOffset());
}

int frequencyCalibOffsetInRange(uint32_t v)
{
    return frequencyOffsetTaken(static_cast<int32_t>(v), 1000, getFrequencyOffset());
}

void beginStoredFrequencyLoad()
{
    frequencyLimits().loading = true;
}

void endStoredFrequencyLoad()
{
    FrequencyLimits& s = frequencyLimits();
    s.loading = false;
    // An amplifier in service radiates within its limits only. Without one
    // (absent or disabled) the limits are the exciter's default band, which
    // bounds what a peer may set; what the exciter can radiate is its two RF
    // bands. With nothing set (no band known) there is nothing to hold.
    bool amplifier = amplifierInService();
    uint32_t f = getOutputRFfrequency();
    uint32_t lo = amplifier ? getHpaMinFreq() : getHpaBandMinFreq();
    uint32_t hi = amplifier ? getHpaMaxFreq() : getHpaBandMaxFreq();
    if (hi == 0 || (f >= lo && f <= hi))
        return;
    s.heldOff = true;
    const char* line = "Frequency: %u.%06u Mhz outside the limits %u.%06u - %u.%06u Mhz, RF output held off\n";
    logErr(line, f / 1000000u, f % 1000000u, lo / 1000000u, lo % 1000000u, hi / 1000000u, hi % 1000000u);
    eventLogOnly(LVL_ERR, line, f / 1000000u, f % 1000000u, lo / 1000000u, lo % 1000000u, hi / 1000000u,
                 hi % 1000000u);
}

int storedFrequencyLoading()
{
    return frequencyLimits().loading.load() ? 1 : 0;
}

int frequencyOutsideLimitsMute()
{
    FrequencyLimits& s = frequencyLimits();
    if (!s.heldOff.load())
        return 0;
    uint32_t f = getOutputRFfrequency();
    if (!storedFrequencyLoading() && !frequencyWithinLimits(f))
        return 1;
    if (s.heldOff.exchange(false)) {
        const char* line = "Frequency: %u.%06u Mhz within the limits, RF output no longer held off\n";
        logInfo(line, f / 1000000u, f % 1000000u);
        eventLogOnly(LVL_INFO, line, f / 1000000u, f % 1000000u);
    }
    return 0;
}

int frequencyHeldOff()
{
    return frequencyLimits().heldOff.load() ? 1 : 0;
}

uint32_t frequencyRetunes(uint32_t* changeStarts)
{
    uint32_t n = frequencyLimits().retunes.load();
    if (changeStarts)
        *changeStarts = frequencyLimits().startsAtRetune.load();
    return n;
}

void setOutputRFfrequency(uint32_t f, uint32_t resetLastValid)
{
    const CfgKeyDesc* row = KEYROW(OutputRFfrequency);
    if (cfgStore(row, 0, f) != 1)
        return;
    if (hwReady())
        frequencyChanged(row, f, resetLastValid != 0);
    cfgPublish(row, 0);
}

void cfgHandSet_OutputRFfrequency(uint32_t, uint32_t v)
{
    setOutputRFfrequency(v, 0);
}

void setFrequencyOffset(uint32_t o)
{
    setOffset(KEYROW(FrequencyOffset), o);
}

void cfgHandSet_FrequencyOffset(uint32_t, uint32_t v)
{
    setFrequencyOffset(v);
}

void setFrequencyCalibOffset(uint32_t o)
{
    setOffset(KEYROW(FrequencyCalibOffset), o);
}

void cfgHandSet_FrequencyCalibOffset(uint32_t, uint32_t v)
{
    setFrequencyCalibOffset(v);
}

namespace {

// The output state and the loop flag that follows it change together: the
// loop's lock (state 1) and a writer's new power (state 0) come from two
// threads, and interleaved they could leave state 0 with the flag at 0, a
// loop that neither steps nor locks again.
std::recursive_mutex& rfOutputLock()
{
    static std::recursive_mutex m;
    return m;
}

} // namespace

void setRfOutputEvent(uint32_t v)
{
    std::lock_guard<std::recursive_mutex> g(rfOutputLock());
    uint8_t b = static_cast<uint8_t>(v);
    if (cfgStore(KEYROW(RfOutputState), 0, b) != 1)
        return;
    setEventBit(b, EVENT_RF_OUTPUT);
    AP_SetEconMode(getSystemImage()->ap);
    if (getUnitStateByte() != 0)
        setRfLoopFlag(b == 1 ? 0 : 1);
    else
        setRfLoopFlag(1);
}

void setRfOutputUnlocked()
{
    std::lock_guard<std::recursive_mutex> g(rfOutputLock());
    setRfOutputEvent(0);
    if (getRfOutputState() == 0)
        setRfLoopFlag(1);
}

void setRfMuteState(uint32_t v)
{
    uint8_t b = static_cast<uint8_t>(v);
    if (cfgStore(KEYROW(RfMuteState), 0, b) != 1)
        return;
    cfgStore(KEYROW(RfMuteCopy), 0, b);
    setRfOutputEvent(0);
}

void applyDriverPowerOffset()
{
    if (hwReady() && ampFamily().powerLimitsByRange)
        setHpaPowerLimitLow(static_cast<uint32_t>(getDriverPower() - getPowerDynamicRange()));
}

void setVoltageAPC(uint32_t v, uint8_t apply)
{
    const CfgKeyDesc* row = KEYROW(VoltageAPC);
    if (cfgStore(row, 0, v) != 1 && apply == 0)
        return;
    if (apply != 0)
        driveApcDac(v);
    cfgPublish(row, 0);
}

void cfgHandSet_VoltageAPC(uint32_t, uint32_t v)
{
    setVoltageAPC(v, 0);
}

void applyVoltageAPC()
{
    if (getVoltageAPC() != 0)
        return;
    // The APC voltage starts from nothing, as after every reset of the
    // loop, never from DefaultVoltageAPC: after a restart the amplifier may
    // still be on air (its supply and RF line kept), and the default would
    // drive it far above the set power until the loop took over.
    driveApcDac(0);
}

int driveApcDac(uint32_t v)
{
    double scale = ampFamily().apcDacScale;
    if (scale == 0.0)
        return 0;
    double code = std::floor(v * scale + 0.5);
    setDacOutput(static_cast<uint16_t>(code > 65535.0 ? 65535.0 : code), kApcDac);
    return 0;
}

void initDefaultVoltageAPC()
{
    const CfgKeyDesc* row = KEYROW(DefaultVoltageAPC);
    cfgStore(row, 0, static_cast<uint32_t>(cfgDefaultValue(row)));
    cfgPublish(row, 0);
}

void setDefaultVoltageAPCQuiet(uint32_t v)
{
    cfgStore(KEYROW(DefaultVoltageAPC), 0, v);
}

void initMaxVoltageAPC()
{
    const CfgKeyDesc* row = KEYROW(MaxVoltageAPC);
    cfgStore(row, 0, static_cast<uint32_t>(cfgDefaultValue(row)));
    cfgPublish(row, 0);
}

uint32_t getVoltageAPCLimit(uint32_t k)
{
    if (getHpsCode() == 3) {
        if (k == 2)
            return 800;
        if (k == 0 || k == 1)
            return 500;
    }
    return getDefaultVoltageAPC();
}

void powerLimitsFromRange(uint32_t, uint32_t, uint32_t)
{
    if (!ampFamily().powerLimitsByRange || getFwdPowerCalibrated() != 1)
        return;
    int32_t nominal = getHpaNomDrvPow();
    setHpaPowerLimitLow(static_cast<uint32_t>(nominal - getPowerDynamicRange()));
    setHpaPowerLimitHigh(static_cast<uint32_t>(nominal));
}

void reprogramQm(uint32_t, uint32_t value, uint32_t old)
{
    // A load that holds the value in use leaves the modulator alone: on air
    // its programming drops the carrier for seconds.
    if (powerLoadRunning() && value == old)
        return;
    UpdateQM();
}

void recomputeOverPowerThreshold(uint32_t, uint32_t, uint32_t)
{
    calcOverPowerThreshold_VASK();
}

void publishHpaWords(uint32_t, uint32_t, uint32_t)
{
    for (uint8_t k = 0; k < 12; k++)
        setDbAreaCell(CELL_HPA_MEASURE_LOW[k], static_cast<uint32_t>(getHpaWordAt(k)));
    for (uint8_t k = 15; k < 27; k++)
        setDbAreaCell(CELL_HPA_MEASURE_HIGH[k - 15], static_cast<uint32_t>(getHpaWordAt(k)));
    setDbAreaCell(CELL_HPA_MEASURE_27, static_cast<uint32_t>(getHpaWordAt(27)));
}

void publishPowerTableWord(uint32_t index, uint32_t value, uint32_t)
{
    switch (index) {
    case PTW_BOARD_TEMPERATURE: setDbAreaCell(CELL_BOARD_TEMPERATURE, value); break;
    case PTW_AMP_TEMPERATURE: setDbAreaCell(CELL_AMP_TEMPERATURE, value); break;
    case PTW_AMP_CURRENT: setDbAreaCell(CELL_AMP_CURRENT, value); break;
    case PTW_AMP_TEMPERATURE_2: setDbAreaCell(CELL_AMP_TEMPERATURE_2, value); break;
    default: break;
    }
}
