// Hand-written operations of the factory region (rows:
// Config/keys/factory.def). The hooks its rows name are declared with its
// accessors (Config/keys/factoryKeys.h) and defined in factoryKeyHooks.cpp.
#pragma once

#include <cstdint>

// Range test of the manual fan level (0..100).
int isValidFanManualLevel(uint32_t v);

// "force_dac_level": a non-zero apply flag pulses the FPGA's control bit C
// after the publish (hardware ready only).
void setForceDacLevel(uint32_t v, uint32_t apply);

// "TlcTlsExtended": stores, publishes and marks when the argument differs
// from the stored byte.
void setTlcTlsExtended(uint32_t v);
