// Power thresholds and detector calibration of the RF power chain, and the
// retune of the chain after a frequency change.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Rebuilds the detector calibration from the power settings and the
// transmit frequency; a non-zero flag also runs the follow-up adjustments.
// Runs holding the detector target's lock.
void calcDetectorCalibration(uint32_t flag);

// The lock of the driver power and the detector target that follows it. A
// setter of the driver power holds it from storing the power until the
// target, read from the RF EEPROM for that power, is stored; the first
// family's power loop judges its error only while it holds it, so that it
// never measures a new driver power against the old target. Recursive: the
// calibration's clamp stores the power again within the same change.
std::recursive_mutex& detectorTargetLock();
// Counts the detector targets the calibration stored: a loop that reads it
// under the lock knows that the target changed even where the driver power
// did not (the power offsets, the channel).
uint32_t detectorTargetChanges();

// The retune sequence after a frequency change (FPGA frame, detector
// calibration, filter band, power offset, PLL mode, synthesizer, RF DAC,
// FPGA reset pulse); the reset pulse's result.
int retuneAfterFrequencyChange();

// The calibration factors of the last calibration: K1 and K2 of the forward
// detector and K2 of the reflected one (word / 10000).
float getK1Factor();
float getK2Factor();
float getK2RefFactor();

// The forward and reflected detector tables scaled for the current channel,
// copied under the calibration's lock (one entry per dB from the table's
// start power; empty before an amplifier's tables were built).
void copyScaledDetectorTables(std::vector<float>* fwd, std::vector<float>* ref);

// The driver-power range of the fitted amplifier (0.1 dBm): the "An" limits
// for our part number that has them, the "Dig" limits for every other.
void getDriverPowerLimits(int32_t* low, int32_t* high);
