// Power thresholds and detector calibration of the three amplifier families.
#pragma once

#include <cstdint>

// The power offsets that move the power on air (0.1 dB): driver_power_offset,
// power_offset_fine and the frequency's power offset, on every family.
int32_t powerOffsetsOnAir();
// The power chain's level (0.1 dB): the driver power with the offsets on
// air, the level the loops drive the detector to and the over-power
// comparator is programmed above.
int32_t powerChainLevel();
// The level the over-power comparator was last programmed for (INT32_MIN
// before the first programming).
int32_t programmedPowerLevel();
// Tests: as a fresh process, no comparator programmed, no table written to
// the book log and no reflected alarm threshold handed over.
void powerThresholdsResetForTest();
// Whether the power chain asks for more than the comparators programmed now
// allow: only then are they raised at once by a writer. Compared with what
// is programmed, never with the write before: two writes of one decrease
// (the second above the first) still find the comparators above both.
bool comparatorsBelowPowerChain();
// The comparators were programmed for the power chain now set (a writer
// raised them; where a family cannot program its over-power comparator, as
// far as it can).
void comparatorsProgrammedForPowerChain();

// Over-power and reflected-power thresholds of the second family (VASK) and
// of the third family (TREL), written to logical DACs 1 and 2.
void calcOverPowerThreshold_VASK();
void calcRefPowerThreshold_VASK();
void calcOverPowerThreshold_TREL();
void calcRefPowerThreshold_TREL();
// The over-power and reflected-power thresholds of the first family (OSK).
void calcOverPowerThreshold_OSK();
void calcRefPowerThreshold_OSK();
// The first family's comparators programmed again after a new channel: for
// the higher of the level they guard now and the power chain's, so a change
// down still running keeps them above the power on air until its lock.
void programComparatorsForChannel();

// The reflected alarm threshold the reflected thresholds work from (0.1 dB):
// the transmitter's reflected-power alarm threshold, handed over on every
// change (families 1 and 2 then recompute their reflected threshold), or the
// value of the power class that the first family's threshold sets.
void setReflectedAlarmThresholdCopy(int32_t threshold);
int32_t getReflectedAlarmThresholdCopy();
// The first family's copy by HPA power class: 80 for classes 0 and 8, 100
// for 2, 3, 4, 5 and 7, 70 for every other class.
int32_t reflectedThresholdOfClass(uint32_t powerClass);

// The second family's APC drive voltage for the output frequency, from a
// fixed table: stored (not applied) and written to logical DAC 3; with
// recompute the second family's thresholds follow. 0, or -1 when nothing
// was set (alarm 123 latched, no frequency, no usable interpolation).
// Nothing in the system calls it.
int calculateVapcFreq(uint32_t recompute);
