// Audio level measures: the FPGA's raw deviation readings turned into
// deviations in Hz and levels in dB against the nominal deviation, the raw
// conditions of the low-level alarms, and the deviations of the primary and
// the secondary input configuration. The values live in the FPGA region of
// the system image (Config/keys/fpgaKeys.h has the getters) and are
// published in DbPool section 12.
#pragma once

#include "hw/fpgaTransfer.h"

#include <cstdint>

// The measure words of a status block decode, the sink start-up registers
// with the decode (setFpgaMeasuresSink, hw/fpgaTransfer.h): the raw
// readings below in the order MPX, left, right, auxiliary, pilot, backup
// left, backup right and receiver deviation; then the backup MPX deviation,
// 0 without a backup input, else by the standby route: the larger backup
// channel plus the pilot deviation (routes 22, 23, 26, 27), the receiver's
// deviation scaled by the relative deviation (24, 28), or the backup left
// channel.
void takeFpgaMeasures(const FpgaMeasureWords& words);

// Every measure is converted at its next reading or value even when that is
// unchanged: called once the configuration the conversions use (nominal and
// RDS deviation, AuxChSrc, the code on air) is loaded, since the first
// readings of the start-up were converted before it.
void convertMeasuresAgain();

// The module's state as a new process has it (tests).
void audioMeasuresResetForTest();

// Raw readings of the status block (16-bit). Each does its work when the
// reading differs from the stored one or is 0, or its conversion went stale
// (convertMeasuresAgain, or the code on air had forced the channel quiet). The backup readings are kept
// as read, scaled by their channel's calibration factor (the backup matrix
// level) and in Hz.
void setMeasuredMpxLevelRaw(uint32_t raw);
void setMeasuredLeftLevelRaw(uint32_t raw);
void setMeasuredRightLevelRaw(uint32_t raw);
void setMeasuredAuxLevelRaw(uint32_t raw);
void setMeasuredPilotLevelRaw(uint32_t raw);
void setMeasuredFmDeviationRaw(uint32_t raw);
void setBackupLFreqDevRaw(uint32_t raw);
void setBackupRFreqDevRaw(uint32_t raw);

// Deviations in Hz (the repeater's receiver path, and the backup MPX).
void setMeasuredMpxDeviation(uint32_t hz);
void setMeasuredAuxDeviation(uint32_t hz);
void setMeasuredPilotDeviation(uint32_t hz);
void setMeasuredMpxDeviationB(uint32_t hz);

// The deviations of the primary and the secondary configuration: ignored
// within 5 s of an automatic input switch.
void setPrimDeviation(uint32_t hz);
void setSecDeviation(uint32_t hz);
