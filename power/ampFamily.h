// The amplifier families and models: one constant row each, holding what
// differs between them (start-up, the RF control loop, the power thresholds,
// the APC scale; a model's family, detector slope and fan control). The rows
// in force are chosen once, when the detection stores the model and family
// codes (the codes' setters tell this module), and kept until a code
// changes; everything else acts through them instead of choosing by a code.
// Every entry of every row is set: a family or model with nothing to do for
// an entry has a function that does nothing.
#pragma once

#include <cstdint>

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
};

struct HpaModel {
    uint32_t code;       // the HPA model code the detection stores
    uint32_t family;     // the family code of the model
    double detectorSlope; // dB per detector count; 0 when not read that way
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
    // The amplifier ADC's chip select (SPI 2) gets its own settings before
    // each transfer.
    bool spiAdcSettings;
    // The I2C expander holding the amplifier ADC's chip-select line.
    uint8_t adcSelectExpander;
};

// The rows of every family and model, by code.
extern const AmpFamily kAmpFamilies[3];
extern const HpaModel kHpaModels[6];
// The row of a family code; a row that does nothing for a code of no known
// family.
const AmpFamily& ampFamilyOf(uint32_t code);
// The row of an HPA model code; the first model's row for an unknown code.
const HpaModel& hpaModelOf(uint32_t code);

// The rows in force: those of the stored family and model codes, chosen when
// a code was stored. Before any is stored, the rows of codes 0.
const AmpFamily& ampFamily();
const HpaModel& hpaModel();
// Chooses the row of a newly stored family or model code: the setters of
// the two codes call these.
void ampFamilyCodeStored(uint32_t code);
void hpaModelCodeStored(uint32_t code);
// Back to the rows of codes 0, as a fresh system image holds them (test
// fixtures that clear the image).
void ampFamilyResetForTest();

// Both thresholds of the family, when it has them.
void recalcPowerThresholds(const AmpFamily& family);
