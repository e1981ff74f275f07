// The accessors of the audio region (deviation, clipper, output levels): generated from
// Config/keys/audio.def, with the declarations of the hand-written hooks its
// rows name and of the operations the engine calls. They are defined with
// their owner, audio/audioKeyHooks.cpp; its other operations are declared in
// audio/audioKeyHooks.h. A module that owns one of these keys includes this
// header only.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// ---- Hooks the rows name ----

// Hooks of the deviation rows: each stores its partner key and the codes
// directly (no publish, no mark of their own), then publishes the partner's
// cell after its own.
void pilotPercentageChanged(uint32_t index, uint32_t value, uint32_t old);
void pilotDevHzChanged(uint32_t index, uint32_t value, uint32_t old);
void rdsDevHzChanged(uint32_t index, uint32_t value, uint32_t old);
// The deviation, the relative deviation, the RDS deviation, the auxiliary
// channel's source and the audio alarm thresholds: the audio measures are
// converted again with the new value, a steady reading included.
void measuresConfigChanged(uint32_t index, uint32_t value, uint32_t old);
void publishPilotDevHz(uint32_t index, uint32_t value, uint32_t old);
// "frequency_deviation": "rds_dev_hz" and "pilot_dev_hz" follow it, each its
// percentage of the new deviation (the percentages stay), and the measures
// are converted again; both cells are published after the deviation's.
void frequencyDeviationChanged(uint32_t index, uint32_t value, uint32_t old);
void publishLevelDeviations(uint32_t index, uint32_t value, uint32_t old);
void publishPilotPercentage(uint32_t index, uint32_t value, uint32_t old);
void publishRdsPercentage(uint32_t index, uint32_t value, uint32_t old);
// "pilot_dev_hz" and "rds_dev_hz" (0..150000 Hz) are kept as the percentage
// of the deviation that they set ("level_pilot_percentage" 0..200,
// "RdsInternalLevel_Percentage" 0..1000), the only one of the pair that the
// configuration file reads back: a value whose percentage lies outside that
// range is refused (0), so that what is accepted survives a restart.
int pilotDevHzHeldByPercentage(uint32_t hz);
int rdsDevHzHeldByPercentage(uint32_t hz);
// "level_rx_dBu": the receiver gain code follows the level.
void levelRxChanged(uint32_t index, uint32_t value, uint32_t old);

// Book and event lines of the audio alarm enables' changes.
void logTotAudioAlmEnable(uint32_t index, uint32_t value, uint32_t old);
void logAudioLeftAlmEnable(uint32_t index, uint32_t value, uint32_t old);
void logAudioRightAlmEnable(uint32_t index, uint32_t value, uint32_t old);
void logAudioAuxAlmEnable(uint32_t index, uint32_t value, uint32_t old);
void logInputPresAlmEnable(uint32_t index, uint32_t value, uint32_t old);
// The input-presence threshold goes to thresholds C, A and B, in that order.
void copyInputPresThresholds(uint32_t index, uint32_t value, uint32_t old);

// ---- Operations the engine calls ----

// "level_cod_dig_mpx_dBFS": a changed value is stored, the digital MPX gain
// set from it, published and marked; on every call, once the hardware is
// ready, the FPGA gets the gain (writeDigMpxGain). The defaults set it.
void setLevelCodDigMpx_dBFS(uint32_t v);
// Re-applies the external output stage (audio/extAnalog.h), as the apply of
// group 0x100000 does: tunes it to the output frequency, then sets its level
// with mode 1, the MPX level as a signed byte and the frequency deviation
// when the routing mode word is 1, else with mode 0, level 0 and the
// deviation.
void reapplyOutputStage();

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/audio.def"
#undef CFG
#undef CFG_ALIAS
