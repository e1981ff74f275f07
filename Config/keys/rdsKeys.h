// The accessors of the RDS region (common settings, UECP slots, data sets): generated from
// Config/keys/rds.def, with the declarations of the hand-written hooks its
// rows name and of the operations the engine's defaults call. They are
// defined with their owner, audio/rdsKeyHooks.cpp; its other operations are
// declared in audio/rdsKeyHooks.h. A module that owns one of these keys
// includes this header only.
//
// Data sets are d = 0..6 (the index taken modulo 256); a d of 7 or more is
// no data set: setters do nothing.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// ---- Hooks the rows name ----
void uecpInterfaceChanged(uint32_t index, uint32_t value, uint32_t old);
void uecpBaudrateChanged(uint32_t index, uint32_t value, uint32_t old);
void mecPs(uint32_t index, uint32_t value, uint32_t old);
void mecPi(uint32_t index, uint32_t value, uint32_t old);
void mecDi(uint32_t index, uint32_t value, uint32_t old);
void mecTpTa(uint32_t index, uint32_t value, uint32_t old);
void mecMs(uint32_t index, uint32_t value, uint32_t old);
void mecCt(uint32_t index, uint32_t value, uint32_t old);
void mecPty(uint32_t index, uint32_t value, uint32_t old);
void mecPtyn(uint32_t index, uint32_t value, uint32_t old);
void mecAf(uint32_t index, uint32_t value, uint32_t old);
void mecRt(uint32_t index, uint32_t value, uint32_t old);
void mecEcc(uint32_t index, uint32_t value, uint32_t old);
void loadSequenceOfDataSet(uint32_t index, uint32_t value, uint32_t old);
void recountDataSetEON(uint32_t index, uint32_t value, uint32_t old);
void loadActiveSequence(uint32_t index, uint32_t value, uint32_t old);
void reloadSequenceWhenOnAir(uint32_t index, uint32_t value, uint32_t old);

// ---- Operations the engine's defaults call ----

// Part p = 0..1 of the alternative sequence of group g = 0..31 (type g / 2,
// A for even g): stores and recounts, without publish or mark.
void setRdsAlterSeqEntry(uint32_t d, uint32_t g, uint32_t p, uint32_t v);
// Part p = 0..1 of the variable-code list of kind k = 2 or 28 of group 1A:
// the same.
void setRdsVarCodeSeqEntry(uint32_t d, uint32_t k, uint32_t p, uint32_t v);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/rds.def"
#undef CFG
#undef CFG_ALIAS
