// The accessors of the hardware-codes region (amplifier family code, I2C error status): generated from
// Config/keys/hwCodes.def; its rows name no hook. The region's hand-written
// operations are declared by their owner, hw/hwCodesKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/hwCodes.def"
#undef CFG
#undef CFG_ALIAS
