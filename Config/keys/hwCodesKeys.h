// The accessors of the hardware-codes region (amplifier family code, I2C error status): generated from
// Config/keys/hwCodes.def, and the hook its rows name. The region's other
// hand-written operations are declared by their owner, hw/hwCodesKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Hook of the amplifier family code: the row of the new family is the one in
// force (defined with the family rows, power/ampFamily.cpp).
void chooseAmpFamilyRow(uint32_t index, uint32_t value, uint32_t old);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/hwCodes.def"
#undef CFG
#undef CFG_ALIAS
