// The accessors of the factory region (clock loop, RF DAC level, audio DAC, FPGA status and lock states): generated from
// Config/keys/factory.def, and the hooks its rows name. The region's other
// hand-written operations are declared by their owner, hw/factoryKeyHooks.h,
// which defines the hooks too.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Hooks: the audio-DAC words drive their expander output on every call.
void driveAudioDacReset(uint32_t index, uint32_t value, uint32_t old);
void driveAudioDacMode(uint32_t index, uint32_t value, uint32_t old);

// Hooks of the DAC, NCO and PLL keys: with the hardware-apply word armed
// (and the hardware ready), reprogram the quadrature modulator, the RF
// synthesizer, or the synthesizer and then the modulator; then disarm.
void applyQmSetting(uint32_t index, uint32_t value, uint32_t old);
void applySynthSetting(uint32_t index, uint32_t value, uint32_t old);
void applySynthAndQmSetting(uint32_t index, uint32_t value, uint32_t old);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/factory.def"
#undef CFG
#undef CFG_ALIAS
