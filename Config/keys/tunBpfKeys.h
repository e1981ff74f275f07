// The accessors of the tunable band-pass filter: generated from
// Config/keys/tunBpf.def. The region's hand-written setters and hooks are
// declared by their owner, hw/tunBpfKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"
#include "Config/keys/tunBpfDefaults.h"

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/tunBpf.def"
#undef CFG
#undef CFG_ALIAS
