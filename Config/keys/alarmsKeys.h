// The accessors of the alarm region (alarm tables and summaries): generated from
// Config/keys/alarms.def, with the region's hand-written
// operations below. A module that owns one of these keys includes this
// header only.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Hand-written operations of the alarm region, defined in Config/keys/alarms.cpp: the
// operations over ranges of alarm ids and the alarm edge logger.

// state := input for every id strictly between a and b.
void copyAlarmInputsToStates(uint32_t a, uint32_t b);
// state := 0 for every id strictly between a and b.
void clearAlarmStates(uint32_t a, uint32_t b);
// ORs byte k of every alarm id's flag record into folded[k] (k 0..7); the
// caller clears folded first.
void foldAlarmFlags(uint8_t* folded);

// Logs an alarm edge when *state differs from value; returns 1 for an OFF
// edge, else 0.
uint8_t logAlarmEdge(uint8_t* state, uint8_t value, const char* name, uint8_t* changed);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/alarms.def"
#undef CFG
#undef CFG_ALIAS
