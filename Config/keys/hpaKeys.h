// The accessors of the amplifier region: generated from
// Config/keys/hpa.def, with the hooks and validators its rows name (defined
// with the region's other operations in power/hpaKeyHooks.cpp). A module
// that owns one of these keys includes this header; one that calls the
// region's operations includes power/hpaKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Hook of the HPA model code: models 3, 4 and 5 set the drive-current
// conversion factor (660, 3230, 250), other models leave it.
void convFactorFromModel(uint32_t index, uint32_t value, uint32_t old);
// Hook of the hardware code bytes: the four packed into (40,1), byte 3
// highest.
void publishHwCodeWord(uint32_t index, uint32_t value, uint32_t old);
// Hook of the reflected-power mode word: recomputes the reflected-power
// threshold of the amplifier family.
void recomputeRefPowerThreshold(uint32_t index, uint32_t value, uint32_t old);
// Validators of HpaMinFreq and HpaMaxFreq: a limit within the band that
// does not cross the other limit.
int hpaMinFreqInBand(uint32_t v);
int hpaMaxFreqInBand(uint32_t v);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/hpa.def"
#undef CFG
#undef CFG_ALIAS
