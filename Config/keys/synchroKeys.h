// The accessors of the synchronised-operation region: generated from
// Config/keys/synchro.def, with the declarations of the hand-written hooks
// its rows name. They are defined with their owner, audio/synchroKeyHooks.cpp;
// its other operations are declared in audio/synchroKeyHooks.h. A module that
// owns one of these keys includes this header only.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// "net_mode": before 1 is stored while "freq_ref" is 5, "freq_ref" becomes 1;
// after the mark, the FPGA reset pulse.
void netModeBeforeStore(uint32_t index, uint32_t value, uint32_t old);
void netModeAfterMark(uint32_t index, uint32_t value, uint32_t old);
// "input_delay": delay word := the frequency word of the value, at most 16383.
void inputDelayChanged(uint32_t index, uint32_t value, uint32_t old);
// On every "input_delay" call: the total delay (updateTotalDelay).
void updateTotalDelayHook(uint32_t index, uint32_t value, uint32_t old);
// "added_delay", on every call: the split into samples, fine delay and pilot
// extra phase, then the total delay.
void addedDelayEveryCall(uint32_t index, uint32_t value, uint32_t old);
// Pilot phase word := phase word of (("pil_ph_offs" + extra phase) mod 360).
void pilotPhaseHook(uint32_t index, uint32_t value, uint32_t old);
void testSigEnaChanged(uint32_t index, uint32_t value, uint32_t old);
void testSigDelayChanged(uint32_t index, uint32_t value, uint32_t old);
// Copies the time reference source into its FPGA word.
void timeRefSourceChanged(uint32_t index, uint32_t value, uint32_t old);

// "RdsInternalLevel_Percentage": the RDS level code and "rds_dev_hz" follow
// the percentage; "rds_dev_hz" is published after the percentage.
void rdsPercentageChanged(uint32_t index, uint32_t value, uint32_t old);
void publishRdsDevHz(uint32_t index, uint32_t value, uint32_t old);
// "RdsExternal_level_dBu": the external RDS gain follows the level.
void rdsExternalLevelChanged(uint32_t index, uint32_t value, uint32_t old);
// Set to 1: the RDS FIFO, the UECP receive ring and the RDS data set are
// emptied, in that order.
void rdsOutputEnableChanged(uint32_t index, uint32_t value, uint32_t old);
// "RdsInternalLevel_Percentage" follows the code and is published (no mark).
void rdsLevelCodeChanged(uint32_t index, uint32_t value, uint32_t old);
// Stores the four RDS block words.
void setRdsFpgaBlockWords(const uint16_t words[4]);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/synchro.def"
#undef CFG
#undef CFG_ALIAS
