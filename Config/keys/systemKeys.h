// The accessors of the system region (status fields, upgrade status, time
// and web settings): generated from Config/keys/system.def, with the hooks
// its rows name (defined with the region's other operations in
// hw/systemKeyHooks.cpp; the resampler's clock delta, which pulses the audio
// core, with it in audio/secondCore.cpp). A module that owns one of these
// keys includes this header; one that calls the region's operations includes
// hw/systemKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Hooks of the rows.
// The reference-valid flag is recomputed after an FPGA or PPS flag changed.
void refreshRefValid(uint32_t index, uint32_t value, uint32_t old);
// Self-shutdown request: a non-zero value takes a CLOCK_MONOTONIC_RAW stamp.
void stampSelfShutdown(uint32_t index, uint32_t value, uint32_t old);
// A time-sync state of 1 also sets the time-sync done word.
void timeSyncStateDone(uint32_t index, uint32_t value, uint32_t old);
void logRunningBank(uint32_t index, uint32_t value, uint32_t old);
// The eleven words of the GPS information record.
void setGpsInfoRecord(const uint32_t* words);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/system.def"
#undef CFG
#undef CFG_ALIAS
