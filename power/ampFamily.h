// The amplifier families and models: one constant row each, holding what
// differs between them (start-up, the RF control loop, the power thresholds,
// the APC scale; a model's family, detector slope and fan control). The
// detection stores the family and model codes; everything else asks for the
// row of those codes here instead of choosing by the code itself.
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
};

struct HpaModel {
    uint32_t code;       // the HPA model code the detection stores
    uint32_t family;     // the family code of the model
    double detectorSlope; // dB per detector count; 0 when not read that way
    void (*fanControl)(); // the fan control variant of the model
};

// The rows of every family, by code.
extern const AmpFamily kAmpFamilies[3];
// The row of the detected family; a row that does nothing for a code of no
// known family.
const AmpFamily& ampFamily();
const AmpFamily& ampFamilyOf(uint32_t code);
// The row of the detected HPA model; the first model's row for an unknown
// code.
const HpaModel& hpaModel();
const HpaModel& hpaModelOf(uint32_t code);

// Both thresholds of the family, when it has them.
void recalcPowerThresholds(const AmpFamily& family);
