// The rows of the amplifier families and HPA models.
#include "power/ampFamily.h"

#include "alarms/alarmCycle.h"
#include "hw/ioExpanders.h"
#include "power/fanControl.h"
#include "power/hpaDetect.h"
#include "power/powerThresholds.h"
#include "power/rfLoopOsk.h"
#include "power/rfLoopTrel.h"
#include "power/rfLoopVask.h"

namespace {

void noAction() {}
int noLoopStep(uint32_t, uint32_t)
{
    return 0;
}

// The row of a family code no family has: every entry does nothing.
constexpr AmpFamily kNoFamily = {.code = 0xFF, .name = "none", .init = noAction, .controlLoop = noLoopStep,
                                 .loopNeedsAmplifier = false, .calcOverPowerThreshold = noAction,
                                 .calcRefPowerThreshold = noAction, .thresholdsByCalibration = false,
                                 .apcDacScale = 0.0, .scanAlarms = noAction, .switchesSupplies = false,
                                 .fanAlarmMutes = false, .lockoutOnTlc = false, .lockoutAtOnce = false,
                                 .nominalPowerByAmplifier = false, .powerLimitsByRange = false,
                                 .apcByFrequency = false, .rflThresholdBelowPower = false};

struct State {
    const AmpFamily* family = &kAmpFamilies[0];
    const HpaModel* model = &kHpaModels[0];
};

State& st()
{
    static State s;
    return s;
}

} // namespace

const HpaModel kHpaModels[6] = {
    {.code = 0, .family = 0, .detectorSlope = 0.0, .fanControl = SystemFanControl_MAN, .reportsPowerAlarms = false,
     .lockoutIsReflectedPower = false, .fanFloorFollowsPower = false, .drvCurrConvFactor = 0,
     .spiAdcSettings = false, .adcSelectExpander = EXP_CAT9534_HPA},
    {.code = 1, .family = 0, .detectorSlope = 0.0, .fanControl = SystemFanControl_IF2, .reportsPowerAlarms = false,
     .lockoutIsReflectedPower = true, .fanFloorFollowsPower = false, .drvCurrConvFactor = 0, .spiAdcSettings = true,
     .adcSelectExpander = EXP_CAT9534_HPA},
    {.code = 2, .family = 0, .detectorSlope = 0.0, .fanControl = SystemFanControl_IF3, .reportsPowerAlarms = true,
     .lockoutIsReflectedPower = false, .fanFloorFollowsPower = false, .drvCurrConvFactor = 0,
     .spiAdcSettings = true, .adcSelectExpander = EXP_CAT9534_HPA},
    {.code = 3, .family = 1, .detectorSlope = 0.001907349, .fanControl = SystemFanControl_AUTO,
     .reportsPowerAlarms = true, .lockoutIsReflectedPower = false, .fanFloorFollowsPower = false,
     .drvCurrConvFactor = 660, .spiAdcSettings = false, .adcSelectExpander = EXP_CAT9534_HPA},
    {.code = 4, .family = 1, .detectorSlope = 0.026855467, .fanControl = SystemFanControl_IF5,
     .reportsPowerAlarms = true, .lockoutIsReflectedPower = false, .fanFloorFollowsPower = true,
     .drvCurrConvFactor = 3230, .spiAdcSettings = false, .adcSelectExpander = EXP_PCA9654_ALM},
    {.code = 5, .family = 2, .detectorSlope = 0.0055182464, .fanControl = SystemFanControl_IF6,
     .reportsPowerAlarms = true, .lockoutIsReflectedPower = false, .fanFloorFollowsPower = false,
     .drvCurrConvFactor = 250, .spiAdcSettings = false, .adcSelectExpander = EXP_CAT9534_HPA},
};

const AmpFamily kAmpFamilies[3] = {
    {.code = 0, .name = "OSK", .init = initHpa, .controlLoop = RFControlLoop_OSK, .loopNeedsAmplifier = true,
     .calcOverPowerThreshold = calcOverPowerThreshold_OSK, .calcRefPowerThreshold = calcRefPowerThreshold_OSK,
     .thresholdsByCalibration = true, .apcDacScale = 0.0, .scanAlarms = scanAmpAlarms_OSK,
     .switchesSupplies = false, .fanAlarmMutes = false, .lockoutOnTlc = true, .lockoutAtOnce = false,
     .nominalPowerByAmplifier = false, .powerLimitsByRange = false, .apcByFrequency = false,
     .rflThresholdBelowPower = false},
    {.code = 1, .name = "VASK", .init = initHpaCompact, .controlLoop = RFControlLoop_VASK, .loopNeedsAmplifier = false,
     .calcOverPowerThreshold = calcOverPowerThreshold_VASK, .calcRefPowerThreshold = calcRefPowerThreshold_VASK,
     .thresholdsByCalibration = false, .apcDacScale = 13.1072, .scanAlarms = scanAmpAlarms_VASK,
     .switchesSupplies = true, .fanAlarmMutes = true, .lockoutOnTlc = false, .lockoutAtOnce = true,
     .nominalPowerByAmplifier = true, .powerLimitsByRange = false, .apcByFrequency = true,
     .rflThresholdBelowPower = true},
    {.code = 2, .name = "TREL", .init = initHpaWideband, .controlLoop = RFControlLoop_TREL, .loopNeedsAmplifier = true,
     .calcOverPowerThreshold = calcOverPowerThreshold_TREL, .calcRefPowerThreshold = calcRefPowerThreshold_TREL,
     .thresholdsByCalibration = false, .apcDacScale = 19.8594, .scanAlarms = scanAmpAlarms_TREL,
     .switchesSupplies = false, .fanAlarmMutes = false, .lockoutOnTlc = false, .lockoutAtOnce = false,
     .nominalPowerByAmplifier = false, .powerLimitsByRange = true, .apcByFrequency = false,
     .rflThresholdBelowPower = false},
};

const AmpFamily& ampFamilyOf(uint32_t code)
{
    for (const AmpFamily& f : kAmpFamilies)
        if (f.code == code)
            return f;
    return kNoFamily;
}

const AmpFamily& ampFamily()
{
    return *st().family;
}

const HpaModel& hpaModelOf(uint32_t code)
{
    for (const HpaModel& m : kHpaModels)
        if (m.code == code)
            return m;
    return kHpaModels[0];
}

const HpaModel& hpaModel()
{
    return *st().model;
}

void ampFamilyCodeStored(uint32_t code)
{
    st().family = &ampFamilyOf(code);
}

void hpaModelCodeStored(uint32_t code)
{
    st().model = &hpaModelOf(code);
}

void ampFamilyResetForTest()
{
    st() = State{};
}

void recalcPowerThresholds(const AmpFamily& family)
{
    family.calcOverPowerThreshold();
    family.calcRefPowerThreshold();
}
