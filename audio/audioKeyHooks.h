// Hand-written operations of the audio region (rows: Config/keys/audio.def):
// the clipper settings, the pilot and digital MPX levels and the audio
// options. The hooks its rows name, and the operations the engine calls, are
// declared with the region's accessors (Config/keys/audioKeys.h), included
// here. Defined in audio/audioKeyHooks.cpp.
#pragma once

#include "Config/keys/audioKeys.h"

#include <cstdint>

// "clipper_deviation_limiter": refuses a low byte above 110 (returns 0, stores
// nothing); else stores a change, recomputes the clipper settings, publishes
// and marks; returns 1.
int setClipperDeviationLimiter(uint32_t v);
// "clipper_overshoot": the same test and order for the 16-bit overshoot.
int setClipperOvershoot(uint32_t v);

// Effective limiter, overshoot code and limited flag from the limiter and
// "clipper_overshoot".
void updateClipperLimiter();
// min(x & 0xffff, 8) scaled to 0..2047.
uint16_t clipperScale(uint32_t x);

// ---- Levels and deviations ----

// Pilot code (nothing calls it): "level_pilot_percentage" follows the code;
// the pilot output code is updated.
void setPilotCode(uint32_t code);
// Pilot output code := 0 while both audio output flags are 0, else the pilot
// code.
void updatePilotOutputCode();

// After configuration.xml is loaded: "rds_dev_hz" and "pilot_dev_hz" from
// the RDS and pilot percentages and the deviation loaded, stored and
// published. The percentages set what goes on air; a deviation written in
// Hz that the loaded percentage holds at the loaded deviation (saved beside
// them) is kept as written, so a value written in Hz reads the same after a
// restart. One the percentage does not hold (a file of another deviation,
// or none) is the percentage's share of the deviation.
void deriveLevelDeviations();
// The deviations in Hz configuration.xml held, noted by its reader for
// deriveLevelDeviations at the load's end.
void noteLoadedRdsDevHz(uint32_t hz);
void noteLoadedPilotDevHz(uint32_t hz);

// Stores a changed gain; once the hardware is ready, writes it.
void setDigMpxGain(float g);
// Start-up: repeats the FPGA write from the stored level.
void reapplyLevelOnFlag();
// The digital MPX gain as one float word to FPGA region 17, offset 0, unless
// it equals the last value written.
void writeDigMpxGain(float g);

// Right-channel gain := 0 while the right input is off (routing word 5),
// else the gain of "level_right_dBu"; stored when changed, marks the levels.
void updateRightChannelGain();

int isValidMpxOptionA(uint32_t v);
int isValidMpxOptionB(uint32_t v);
int isValidMpxOptionC(uint32_t v);
// The name of MPX option C, "equalizer_amp_rx_bypass_status" (nothing calls
// it).
const char* getEqualizerAmpRxBypassStatusKey();
// Tests: no gain word written to the FPGA yet, as in a new process.
void audioKeyHooksResetForTest();
