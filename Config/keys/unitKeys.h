// The accessors of the unit region (unit state, version words, vendor id):
// generated from Config/keys/unit.def. A module that owns one of these keys
// includes this header; one that calls the region's hand-written operations
// includes hw/unitKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/unit.def"
#undef CFG
#undef CFG_ALIAS
