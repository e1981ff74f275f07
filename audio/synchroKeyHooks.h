// Hand-written operations of the synchronised-operation region (rows:
// Config/keys/synchro.def): the total delay and the reference-source
// routing. The hooks its rows name are declared with the region's accessors
// (Config/keys/synchroKeys.h), included here. Defined in
// audio/synchroKeyHooks.cpp.
#pragma once

#include "Config/keys/synchroKeys.h"

#include <cstdint>

// Total delay := "input_delay" + "added_delay" + 9660 (stored and published
// when it changed).
void updateTotalDelay();

// The frequency reference source and the FPGA words it routes to: 5 and 7
// select no FPGA source; 6 sets the source-6 flag, "time_ref" 8, the time
// reference source 6 and no pilot extra phase; any other value is the FPGA
// source. Publishes (55,5) after a change.
void setFreqRefSource(uint32_t v);

// Names of two status fields without an XML element, "internal_phase" and
// "rds_engine_enable" (nothing calls them).
const char* getInternalPhaseKey();
const char* getRdsEngineEnableKey();
