// The accessors of the power region (power settings, derating, the power
// items the loops share): generated from Config/keys/power.def, with the
// validators its rows name (defined with the region's other operations in
// power/powerKeyHooks.cpp). A module that owns one of these keys includes
// this header; one that calls the region's operations includes
// power/powerKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Ranges bounded by the amplifier (0.1 dBm): the transmitter nominal power
// with a supply of the first family (PSU type code 1) lies between the HPA
// minimum power and Tx_Max_Nom_Power, else within -999..999;
// Tx_Max_Nom_Power between the HPA minimum power and the HPA driver level;
// the exciter nominal power between the analogue minimum and maximum powers
// (where the amplifier gives none, the HPA minimum power and driver level)
// and, with a single amplifier (where it is carried to the transmitter's),
// also within the transmitter nominal power's range. These are the one check
// of each item: every writer (the communication tables, the remote links,
// the configuration loads) calls the row's validator.
int txNominalPowerInRange(uint32_t v);
// The linear transmitter nominal power (0.1 mW, at most 60,000,000): the
// powers whose level txNominalPowerInRange takes.
int txNominalPowerLinearInRange(uint32_t v);
inline constexpr uint32_t kTxNominalPowerLinearMax = 60000000;
int txMaxNomPowerInRange(uint32_t v);
int exciterNominalPowerInRange(uint32_t v);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/power.def"
#undef CFG
#undef CFG_ALIAS
