// The accessors of the audio-processor region (working common and compressor
// sets): generated from Config/keys/audioProcessor.def, with the declarations
// of the hand-written hook its rows name and of the operations the engine's
// defaults call. They are defined with their owner,
// audio/audioProcessorKeyHooks.cpp; its other operations are declared in
// audio/audioProcessorKeyHooks.h. A module that owns one of these keys
// includes this header only.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Hook of the keyless bytes the common stage reads.
void apPushCommonStage(uint32_t index, uint32_t value, uint32_t old);

// Each value setter stores a changed value and publishes it, hands a copy of
// the whole block to the loaders of its key and marks the audio-processor
// group. Band setters take the band (i & 255); a band beyond the equalizer
// (7 and above) is refused.
// Equalizer loader. Band 6 is stored and pushed but has no cells of its own.
void setApEqGain(uint32_t v); // the low 16 bits, as a signed value
void setApEqFreqC(uint32_t i, uint32_t v);
void setApEqBandGain(uint32_t i, uint32_t v);
void setApEqQFactor(uint32_t i, uint32_t v);
// Economy settings 0 and pushed; prints a trace line.
void set_ap_econ_default();

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/audioProcessor.def"
#undef CFG
#undef CFG_ALIAS
