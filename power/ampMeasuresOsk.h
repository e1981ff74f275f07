// Measures of the first amplifier family: forward and reflected power and
// the amplifier temperature, published as power table words.
#pragma once

#include <cstdint>

// Runs when periodUs have passed since its last run.
void ForwardReflectedPowerMeasure(uint32_t periodUs);
// Runs every 5 s.
void AmpliTemperatureMeasure();
// The last forward reading lay below the detector table's lowest power: no
// output to speak of.
bool forwardBelowTableOsk();
// The forward level of the last reading (0.1 dBm, the power offsets the
// loop regulates on included), as the detector's table gives it: the
// published forward word reads the set power itself near it while locked.
int16_t forwardLevelOsk();
// The forward detector's count of the last reading, before the table's
// clamp.
uint16_t forwardCountOsk();
// The forward level of the last reading as it moves with the drive: that of
// forwardLevelOsk within the table, carried on below its lowest power by the
// count and the table's law at its bottom. Below the table it tells whether
// the output follows its drive, not what power it has.
int32_t forwardDriveLevelOsk();
// The forward detector has a table to read its levels by (none: the levels
// of its readings tell nothing of the output).
bool forwardTableOsk();

// The attenuator code that would bring the power from currentPower to
// nominalPower (both 0.1 dBm) from the code currentAtt, by rational
// interpolation over the attenuator's 22-point characteristic (0 to 21 dB);
// prints both lines of the estimate. currentAtt when the interpolation
// fails. Nothing in the daemon calls it.
uint16_t DriveAttenuatorTarget(int16_t nominalPower, int16_t currentPower, uint16_t currentAtt);

// Returns both measures to their start state (tests).
void ampMeasuresOskResetForTest();
