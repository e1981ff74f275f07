// The amplifier families and models: one constant row each, holding what
// differs between them (start-up, the RF control loop, the power thresholds,
// the APC scale, the SMS texts and the stored drive values; a model's
// family, converter reads, measures, detector scales and fan control). The
// board facts of a model that the drivers read (converter settings, DAC
// routes, fan controller and expander set-up) are its row of hw/ampBoard.h,
// looked up from the same stored model code. The rows in force are looked
// up from the stored model and family codes on each call (a table lookup),
// so they follow every change of a code at once; everything else acts
// through them instead of choosing by a code.
// Every entry of every row is set: a family or model with nothing to do for
// an entry has a function that does nothing. A model's entry for the path of
// another family holds that path's answer for "any other model", or nothing.
// The detection stores a model with its own family only, so where the board
// set-up depended on both codes the model's row holds its family's answer.
#pragma once

#include "power/measureFilters.h"

#include <cstdint>

struct Cabinet2uReads;

struct AmpFamily {
    uint32_t code;    // the family code the detection stores (PsuTypeCode)
    const char* name; // OSK, VASK, TREL
    // Start-up initialisation of the family's amplifier.
    void (*init)();
    // The RF control loop step, every 80 ms; with loopNeedsAmplifier only
    // while the amplifier is detected and not disabled.
    int (*controlLoop)(uint32_t a, uint32_t b);
    bool loopNeedsAmplifier;
    // The over-power (logical DAC 1) and reflected-power (logical DAC 2)
    // thresholds.
    void (*calcOverPowerThreshold)();
    void (*calcRefPowerThreshold)();
    // The thresholds follow the detector calibration (the first family)
    // rather than each change of driver power, frequency or reflected limit.
    bool thresholdsByCalibration;
    // APC DAC counts per mV; 0 when the family has no APC DAC.
    double apcDacScale;
    // The edge handlers of the family's own alarms, in the alarm scan.
    void (*scanAlarms)();
    // The family switches its own supplies: on and off with the
    // transmitter's ON and stand-by, off while the interlock is active.
    bool switchesSupplies;
    // The amplifier fan alarm mutes the output.
    bool fanAlarmMutes;
    // The amplifier's lockout line is polled on the TLC board, and the
    // lockout is managed only while an amplifier is detected.
    bool lockoutOnTlc;
    // A lockout input locks the amplifier out at once, with no retries.
    bool lockoutAtOnce;
    // The transmitter's nominal power is bounded by the amplifier's minimum
    // power and the maximum nominal power, not by +-99.9 dB.
    bool nominalPowerByAmplifier;
    // The power limits follow the driver power and the dynamic range.
    bool powerLimitsByRange;
    // The APC voltage follows the output frequency (calculateVapcFreq).
    bool apcByFrequency;
    // Below the reflected filter's start, the reflected threshold is the
    // power less 25 dB, not the reflected table's minimum plus 1 dB.
    bool rflThresholdBelowPower;
    // The unit type the SMS identity texts name, and the one the test SMS
    // names on the 0 dBm exciter (hardware variant 17); nullptr: the type
    // follows the cabinet (HPS code) and the maximum power.
    const char* smsUnitType;
    const char* smsTestUnitType0dBm;
    // The STS3 reply carries the cabinet's stage currents and rails.
    bool smsCabinetMeasures;
    // The amplifier's own events (257 to 281, the SMS status bits) are sent
    // by SMS besides the common ones.
    bool smsAmpEvents;
    // The key of the last valid drive value the family's loop restores
    // (KEY_LastValidVdac, KEY_LastValidHpsVout), taken from the output
    // section of the configuration file in an N+1 reserve; KEY_COUNT: none.
    uint16_t lastValidDriveKey;
    // The data-format migration turns the restore of the last valid drive
    // off (and, for vendor 1, the SWR foldback on).
    bool migrationStopsRestore;
    // A forward calibration at a drive power between 53.5 and 55 dBm
    // compresses the temperature reading above 60 degrees; the data-format
    // migration sets the compression for a stored calibration there.
    bool tempCompressByDrive;
};

// dB per detector count, forward and reflected.
struct DetectorScale {
    double forward;
    double reflected;
};

struct HpaModel {
    uint32_t code;       // the HPA model code the detection stores
    uint32_t family;     // the family code of the model
    // The log detectors' slope in the power measures; 0 when not read that
    // way.
    DetectorScale detectorSlope;
    // The detector scale of the count thresholds and of the control loops
    // (the converter's own ratio, which differs from the measures' slope in
    // the ninth decimal); 0 for a model without count thresholds.
    DetectorScale thresholdScale;
    // The count thresholds are written to their DACs times 16.
    bool thresholdCountsX16;
    // The second family's reflected threshold count is divided by this
    // before it is rounded.
    double refThresholdDivisor;
    void (*fanControl)(); // the fan control variant of the model
    // The amplifier reports its own forward and reflected power alarms
    // (alarm inputs 139 and 140).
    bool reportsPowerAlarms;
    // The amplifier's lockout is its reflected-power protection: it raises
    // the reflected-power alarm and the lockout flag, in stand-by the mute.
    bool lockoutIsReflectedPower;
    // On a single supply, the supply's minimum fan speed follows the driver
    // power: none above 57 dBm, 25 at or below.
    bool fanFloorFollowsPower;
    // The amplifier's drive-current conversion factor, set when the model is
    // detected; 0 leaves the configured one.
    uint32_t drvCurrConvFactor;
    // First family: the drive start values and the EEPROM fields of the
    // detector tables.
    void (*driveStartValues)();
    // The detector and nominal fields are the "Dig" ones of the RF EEPROM,
    // not the "An" ones.
    bool eepromDigFields;
    // Wind-up of the first family's loop: the detector reading at or below
    // which, with the attenuator code at or above the second value, the
    // attenuator counts as far open.
    int16_t windUpDetector;
    uint16_t windUpAttenuator;
    // The temperature passes through FilterTemperature.
    bool filtersTemperature;

    // The converter read of one multiplexer channel (readAmpAdcChannel).
    int (*readAdcChannel)(uint16_t channel, uint16_t* dest);
    // First family: the multiplexer channel (model 0: byte) of the forward,
    // reflected, current and temperature signals; -1 not wired.
    int8_t adcSignals[4];
    // Bit 3 of the multiplexer byte is set with the RF off, not on.
    bool rfStateInverted;
    // Volts per converter count.
    double adcVoltsPerCount;
    // The thresholds of the moving means of the detectors.
    MeanThresholds meanThresholds;

    // Second family: the 2U cabinet's current and rail reads, the final
    // stages' amps per volt (0: none), the temperature measure, and the
    // cabinets whose supply OK lines the amplifier reports.
    const Cabinet2uReads* cabinet2U;
    double finalAmpsPerVolt;
    void (*measureTemperature)();
    bool supplyLines2U;
    bool supplyLines4U;
    // Second family's loop: lock and unlock bands (forward counts; 0 for a
    // model that does not run it).
    int32_t loopLockBand;
    int32_t loopUnlockBand;

    // Third family: the wideband IF board (revision 6) whose DAC start
    // values, driver current, rails, temperature and alarm lines the family
    // reads.
    bool widebandIf;

    // The fans a fresh unit watches by their tachometers (the ADT7470
    // variants of the fan control, at most 3); 0 for a model that watches its
    // fans through its own fault line.
    uint32_t tachFans;
};

// The rows of every family and model, by code.
extern const AmpFamily kAmpFamilies[3];
extern const HpaModel kHpaModels[6];
// The row of a family code; a row that does nothing for a code of no known
// family.
const AmpFamily& ampFamilyOf(uint32_t code);
// The row of an HPA model code; the first model's row for an unknown code.
const HpaModel& hpaModelOf(uint32_t code);

// The rows in force: those of the stored family code (PsuTypeCode) and
// model code (HpaModelCode), looked up on each call; a fresh system image
// holds codes 0.
const AmpFamily& ampFamily();
const HpaModel& hpaModel();

// Both thresholds of the family, when it has them.
void recalcPowerThresholds(const AmpFamily& family);
