// The rows of the amplifier families and HPA models.
#include "power/ampFamily.h"

#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/keyIds.h"
#include "alarms/alarmCycle.h"
#include "power/ampMeasuresTrel.h"
#include "power/fanControl.h"
#include "power/hpaDetect.h"
#include "power/hpaMeasures.h"
#include "power/measureFilters.h"
#include "power/powerThresholds.h"
#include "power/rfLoopOsk.h"
#include "power/rfLoopTrel.h"
#include "power/rfLoopVask.h"

namespace {

// Amplifier behaviour is chosen here through constant tables instead of switches spread over the
// program. A lookup takes a family or model code, compares it with the code of each row in turn
// and hands back a reference to the matching row; the caller then reads limits from that row or
// calls through its function pointers. The current codes come from getAmpFamily() and
// getHpaModelCode(). A code without a row still gives a usable one, inert for families and the
// first row for models, so no lookup returns null. The do-nothing functions fill entries a row has
// no work for, which lets them be called unchecked.
void noAction() {}
// Has the two-argument signature of a control loop so that kNoFamily can hold it; the arguments
// are ignored and the result is 0 for any input.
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
                                 .apcByFrequency = false, .rflThresholdBelowPower = false, .smsUnitType = "",
                                 .smsTestUnitType0dBm = "", .smsCabinetMeasures = false, .smsAmpEvents = false,
                                 .lastValidDriveKey = KEY_COUNT, .migrationStopsRestore = false,
                                 .tempCompressByDrive = false};

// The moving-mean thresholds of a model whose detectors are not filtered
// that way: every change of a sample is discarded.
constexpr MeanThresholds kNoMeanThresholds = {0, 55000, 0, 0, 0, 0};
// The first family's wind-up limits: models 1 and 2 apart from the others.
constexpr int16_t kWindUpDetector = 79;
// Goes with the detector limit of 79 in the rows of codes 0, 3, 4 and 5. The two are set as a
// pair, so a row should not mix one of them with a digital limit.
constexpr uint16_t kWindUpAttenuator = 10001;
// The digital pair stands in the rows of codes 1 and 2, the same two that set eepromDigFields.
constexpr int16_t kWindUpDetectorDigital = 24;
// 35001 is above 32767, the top of int16_t, so this limit and whatever holds it must stay
// unsigned.
constexpr uint16_t kWindUpAttenuatorDigital = 35001;

} // namespace

// Rows are found by their code, not their index, but the first must stay first because it answers
// for unknown codes. Each family value matches a code in kAmpFamilies: models 0 to 2 give 0, 3 and
// 4 give 1, 5 gives 2. For models 3 and 4 the slope and the threshold scale are one number written
// twice (125 / 65536 = 0.001907349, 1760 / 65536 = 0.026855467), so change them together. When
// adding a model, raise the array size too; a size larger than the list leaves zeroed rows whose
// code 0 is hidden behind the first.
const HpaModel kHpaModels[6] = {
    // No IF board identified.
    {.code = 0, .family = 0, .detectorSlope = {0.0, 0.0}, .thresholdScale = {0.0, 0.0},
     .thresholdCountsX16 = false, .refThresholdDivisor = 1.0, .fanControl = SystemFanControl_MAN,
     .reportsPowerAlarms = false, .lockoutIsReflectedPower = false, .fanFloorFollowsPower = false,
     .drvCurrConvFactor = 0, .driveStartValues = driveStartValuesDefault, .eepromDigFields = false,
     .windUpDetector = kWindUpDetector, .windUpAttenuator = kWindUpAttenuator, .filtersTemperature = false,
     .readAdcChannel = readAmpAdcByByte,
     .adcSignals = {0, 1, 6, 4}, .rfStateInverted = false, .adcVoltsPerCount = kAdc12VoltsPerCount,
     .meanThresholds = kNoMeanThresholds, .cabinet2U = &kCabinet2uNone, .finalAmpsPerVolt = 0.0,
     .measureTemperature = noAction, .supplyLines2U = false, .supplyLines4U = false, .loopLockBand = 0,
     .loopUnlockBand = 0, .widebandIf = false, .tachFans = 3},
    // IF revision 2.
    {.code = 1, .family = 0, .detectorSlope = {0.0, 0.0}, .thresholdScale = {0.0, 0.0},
     .thresholdCountsX16 = false, .refThresholdDivisor = 1.0, .fanControl = SystemFanControl_IF2,
     .reportsPowerAlarms = false, .lockoutIsReflectedPower = true, .fanFloorFollowsPower = false,
     .drvCurrConvFactor = 0, .driveStartValues = driveStartValuesIfRev2, .eepromDigFields = true,
     .windUpDetector = kWindUpDetectorDigital, .windUpAttenuator = kWindUpAttenuatorDigital,
     .filtersTemperature = true, .readAdcChannel = readAmpAdcBySelect, .adcSignals = {1, -1, -1, 0},
     .rfStateInverted = false, .adcVoltsPerCount = kAdc12VoltsPerCount, .meanThresholds = kNoMeanThresholds,
     .cabinet2U = &kCabinet2uNone, .finalAmpsPerVolt = 0.0, .measureTemperature = noAction,
     .supplyLines2U = false, .supplyLines4U = false, .loopLockBand = 0, .loopUnlockBand = 0,
     .widebandIf = false, .tachFans = 0},
    // IF revision 3.
    {.code = 2, .family = 0, .detectorSlope = {0.0, 0.0}, .thresholdScale = {0.0, 0.0},
     .thresholdCountsX16 = false, .refThresholdDivisor = 1.0, .fanControl = SystemFanControl_IF3,
     .reportsPowerAlarms = true, .lockoutIsReflectedPower = false, .fanFloorFollowsPower = false,
     .drvCurrConvFactor = 0, .driveStartValues = driveStartValuesIfRev3, .eepromDigFields = true,
     .windUpDetector = kWindUpDetectorDigital, .windUpAttenuator = kWindUpAttenuatorDigital,
     .filtersTemperature = false, .readAdcChannel = readAmpAdcBySelect, .adcSignals = {1, 3, 2, 0},
     .rfStateInverted = false, .adcVoltsPerCount = kAdc12VoltsPerCount, .meanThresholds = kNoMeanThresholds,
     .cabinet2U = &kCabinet2uNone, .finalAmpsPerVolt = 0.0, .measureTemperature = noAction,
     .supplyLines2U = false, .supplyLines4U = false, .loopLockBand = 0, .loopUnlockBand = 0,
     .widebandIf = false, .tachFans = 0},
    // Compact with the LTC2451 converter.
    {.code = 3, .family = 1, .detectorSlope = {0.001907349, 0.001907349},
     .thresholdScale = {125.0 / 65536, 125.0 / 65536}, .thresholdCountsX16 = false, .refThresholdDivisor = 1.0,
     .fanControl = SystemFanControl_AUTO, .reportsPowerAlarms = true, .lockoutIsReflectedPower = false,
     .fanFloorFollowsPower = false, .drvCurrConvFactor = 660, .driveStartValues = driveStartValuesDefault,
     .eepromDigFields = false, .windUpDetector = kWindUpDetector, .windUpAttenuator = kWindUpAttenuator,
     .filtersTemperature = false, .readAdcChannel = readAmpAdcLtc2451, .adcSignals = {-1, -1, -1, -1},
     .rfStateInverted = false, .adcVoltsPerCount = kLtc2451VoltsPerCount,
     .meanThresholds = {3000, 55000, 8000, 30, 7, 50}, .cabinet2U = &kCabinet2uLtc2451,
     .finalAmpsPerVolt = 10.0, .measureTemperature = hpaTemperatureFromFanController, .supplyLines2U = false,
     .supplyLines4U = true, .loopLockBand = 26, .loopUnlockBand = 42,
     .widebandIf = false, .tachFans = 3},
    // Compact with the serial supply module.
    {.code = 4, .family = 1, .detectorSlope = {0.026855467, 0.026855467},
     .thresholdScale = {1760.0 / 65536, 1760.0 / 65536}, .thresholdCountsX16 = true,
     .refThresholdDivisor = 1.515151515, .fanControl = SystemFanControl_IF5, .reportsPowerAlarms = true,
     .lockoutIsReflectedPower = false, .fanFloorFollowsPower = true, .drvCurrConvFactor = 3230,
     .driveStartValues = driveStartValuesDefault, .eepromDigFields = false, .windUpDetector = kWindUpDetector,
     .windUpAttenuator = kWindUpAttenuator, .filtersTemperature = false, .readAdcChannel = readAmpAdcCompact,
     .adcSignals = {-1, -1, -1, -1}, .rfStateInverted = true, .adcVoltsPerCount = kAdc12VoltsPerCount,
     .meanThresholds = {185, 55000, 500, 2, 5, 3}, .cabinet2U = &kCabinet2uSpsModule,
     .finalAmpsPerVolt = 12.19512195, .measureTemperature = hpaTemperatureFromAdc, .supplyLines2U = true,
     .supplyLines4U = false, .loopLockBand = 2, .loopUnlockBand = 4,
     .widebandIf = false, .tachFans = 0},
    // Wideband, IF revision 6.
    {.code = 5, .family = 2, .detectorSlope = {kTrelFwdSlope, kTrelRefSlope},
     .thresholdScale = {kTrelFwdSlope, kTrelRefSlope}, .thresholdCountsX16 = true, .refThresholdDivisor = 1.0,
     .fanControl = SystemFanControl_IF6, .reportsPowerAlarms = true, .lockoutIsReflectedPower = false,
     .fanFloorFollowsPower = false, .drvCurrConvFactor = 250, .driveStartValues = driveStartValuesDefault,
     .eepromDigFields = false, .windUpDetector = kWindUpDetector, .windUpAttenuator = kWindUpAttenuator,
     .filtersTemperature = false, .readAdcChannel = readAmpAdcByBank, .adcSignals = {-1, -1, -1, -1},
     .rfStateInverted = false, .adcVoltsPerCount = kAdc12VoltsPerCount,
     .meanThresholds = {180, 3437, 500, 2, 3, 4}, .cabinet2U = &kCabinet2uNone, .finalAmpsPerVolt = 0.0,
     .measureTemperature = noAction, .supplyLines2U = false, .supplyLines4U = false, .loopLockBand = 0,
     .loopUnlockBand = 0, .widebandIf = true, .tachFans = 0},
};

// A member left out of a row compiles and takes its default, which for a plain function pointer is
// null, so give each new row every entry. The SMS unit types are nullptr for VASK but an empty
// string for TREL, so readers must test for null before using the text. TREL holds KEY_COUNT as
// its last valid drive key, as kNoFamily does, while OSK and VASK each name a key of their own.
const AmpFamily kAmpFamilies[3] = {
    {.code = 0, .name = "OSK", .init = initHpa, .controlLoop = RFControlLoop_OSK, .loopNeedsAmplifier = true,
     .calcOverPowerThreshold = calcOverPowerThreshold_OSK, .calcRefPowerThreshold = calcRefPowerThreshold_OSK,
     .thresholdsByCalibration = true, .apcDacScale = 0.0, .scanAlarms = scanAmpAlarms_OSK,
     .switchesSupplies = false, .fanAlarmMutes = false, .lockoutOnTlc = true, .lockoutAtOnce = false,
     .nominalPowerByAmplifier = false, .powerLimitsByRange = false, .apcByFrequency = false,
     .rflThresholdBelowPower = false, .smsUnitType = "FM 2W", .smsTestUnitType0dBm = "FM 0dBm",
     .smsCabinetMeasures = false, .smsAmpEvents = false, .lastValidDriveKey = KEY_LastValidVdac,
     .migrationStopsRestore = false, .tempCompressByDrive = false},
    {.code = 1, .name = "VASK", .init = initHpaCompact, .controlLoop = RFControlLoop_VASK, .loopNeedsAmplifier = false,
     .calcOverPowerThreshold = calcOverPowerThreshold_VASK, .calcRefPowerThreshold = calcRefPowerThreshold_VASK,
     .thresholdsByCalibration = false, .apcDacScale = 13.1072, .scanAlarms = scanAmpAlarms_VASK,
     .switchesSupplies = true, .fanAlarmMutes = true, .lockoutOnTlc = false, .lockoutAtOnce = true,
     .nominalPowerByAmplifier = true, .powerLimitsByRange = false, .apcByFrequency = true,
     .rflThresholdBelowPower = true, .smsUnitType = nullptr, .smsTestUnitType0dBm = nullptr,
     .smsCabinetMeasures = true, .smsAmpEvents = true, .lastValidDriveKey = KEY_LastValidHpsVout,
     .migrationStopsRestore = true, .tempCompressByDrive = false},
    {.code = 2, .name = "TREL", .init = initHpaWideband, .controlLoop = RFControlLoop_TREL, .loopNeedsAmplifier = true,
     .calcOverPowerThreshold = calcOverPowerThreshold_TREL, .calcRefPowerThreshold = calcRefPowerThreshold_TREL,
     .thresholdsByCalibration = false, .apcDacScale = 19.8594, .scanAlarms = scanAmpAlarms_TREL,
     .switchesSupplies = false, .fanAlarmMutes = false, .lockoutOnTlc = false, .lockoutAtOnce = false,
     .nominalPowerByAmplifier = false, .powerLimitsByRange = true, .apcByFrequency = false,
     .rflThresholdBelowPower = false, .smsUnitType = "", .smsTestUnitType0dBm = "", .smsCabinetMeasures = false,
     .smsAmpEvents = false, .lastValidDriveKey = KEY_COUNT, .migrationStopsRestore = false,
     .tempCompressByDrive = true},
};

// Code 2 matches at the third row and gives TREL; code 3 matches nothing and gives kNoFamily.
const AmpFamily& ampFamilyOf(uint32_t code)
{
    // The loop variable has to be a reference: the function returns it, and a copy would be gone
    // once the call ended. The first match wins, so codes must be unique.
    for (const AmpFamily& f : kAmpFamilies)
        if (f.code == code)
            return f;
    // The returned row carries 0xFF, not the code asked for, so a caller can recognise an unknown
    // family by comparing the two.
    return kNoFamily;
}

// The code is read anew at each call. A reference kept from earlier goes on naming the old row if
// the family changes, so fetch it again after detection.
const AmpFamily& ampFamily()
{
    return ampFamilyOf(getAmpFamily());
}

// Unlike the family lookup, an unknown code gets a real row: code 9 returns the row of code 0,
// with family 0 and manual fan control.
const HpaModel& hpaModelOf(uint32_t code)
{
    for (const HpaModel& m : kHpaModels)
        if (m.code == code)
            return m;
    // Relies on the row for no identified IF board being at index 0; reordering the table would
    // silently change this fallback.
    return kHpaModels[0];
}

// The model code is read separately from the family code, and nothing here checks that the row's
// family member agrees with what ampFamily() returns.
const HpaModel& hpaModel()
{
    return hpaModelOf(getHpaModelCode());
}

// Works on the family passed in, not the current one, so the caller decides whose formulas run.
// With kNoFamily both calls do nothing and the thresholds keep their previous values.
void recalcPowerThresholds(const AmpFamily& family)
{
    // Called without a null test, so both threshold entries must be filled in every row, with
    // noAction where there is nothing to compute.
    family.calcOverPowerThreshold();
    family.calcRefPowerThreshold();
}
