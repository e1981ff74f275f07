// The accessors of the input region: generated from Config/keys/input.def,
// with the declarations of the hand-written hooks its rows name and of the
// operations the engine's defaults call. They are defined with their owner,
// audio/inputKeyHooks.cpp; its other operations are declared in
// audio/inputKeyHooks.h. A module that owns one of these keys includes this
// header only.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// ---- Hooks the rows name ----

// The secondary configuration, as setOutputConfiguration
// (audio/inputKeyHooks.h) with "Input Secondary: <name>": a changed code is
// stored and logged, put on air when the secondary is on air (setOutputCfg)
// or else held as the standby routing; publishes and marks nothing.
void setSecondaryInputCfg(uint32_t code);

void copyInputRx(uint32_t index, uint32_t value, uint32_t old);
void logInputSwitchMode(uint32_t index, uint32_t value, uint32_t old);
void applyAudioLeftTerm(uint32_t index, uint32_t value, uint32_t old);
void applyAudioRightTerm(uint32_t index, uint32_t value, uint32_t old);
void applyRdsTerm(uint32_t index, uint32_t value, uint32_t old);
void applyMpxDigTerm(uint32_t index, uint32_t value, uint32_t old);
void applyPpsTerm(uint32_t index, uint32_t value, uint32_t old);
void applyClipperProfile(uint32_t index, uint32_t value, uint32_t old);
void pushCommonStage(uint32_t index, uint32_t value, uint32_t old);
void publishCommonSwitches(uint32_t index, uint32_t value, uint32_t old);
void reapplyLevels(uint32_t index, uint32_t value, uint32_t old);
void rightInputChanged(uint32_t index, uint32_t value, uint32_t old);
void mpxDigSrcChanged(uint32_t index, uint32_t value, uint32_t old);
void mpxDigSrcSet(uint32_t index, uint32_t value, uint32_t old);
void applyMatrixDigAux(uint32_t index, uint32_t value, uint32_t old);
void applyMatrixConfig(uint32_t index, uint32_t value, uint32_t old);
void outFlagChanged(uint32_t index, uint32_t value, uint32_t old);
void evaluateGatedOutputHook(uint32_t index, uint32_t value, uint32_t old);

// ---- Operations the engine's defaults call ----

// Puts a configuration on air: a changed code prints "set output cfg <code>",
// sets the routing words (0, 7, 6, 1, 2, 3, 4, 5), the RDS input byte and the
// four matrix words, and publishes (11,18); in every case, once the hardware
// is ready, writes the output matrix.
void setOutputCfg(uint32_t code);
// "input_backup": the backup input, translated into a configuration code,
// becomes the secondary configuration.
void setInputBackup(uint32_t v);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/input.def"
#undef CFG
#undef CFG_ALIAS
