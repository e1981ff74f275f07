// The accessors of the transmitter-logic region: generated from
// Config/keys/logicaTx.def, with the declarations of the hand-written hooks
// its rows name. They are defined with their owners: the serial-port hooks in
// links/serialPortKeyHooks.cpp, the others in alarms/logicaTxKeyHooks.cpp,
// whose other operations are declared in alarms/logicaTxKeyHooks.h. A module
// that owns one of these keys includes this header only.
#pragma once

#include "Config/keys/accessorDecls.h"
#include "ids/extAmpModels.h"

#include <cstdint>

// 1 (slave): the slave connected flag := 1 and the LTX deadline armed; any
// other mode clears the flag and disarms the deadline.
void exciterModeChanged(uint32_t index, uint32_t value, uint32_t old);
// The control-link and change-over serial ports take the address.
void controlSerialAddressChanged(uint32_t index, uint32_t value, uint32_t old);
void changeOverSerialAddressChanged(uint32_t index, uint32_t value, uint32_t old);
// Element 8 of table 8 of every external amplifier up to Amplifier_number.
void extAmpVoltageSupplyChanged(uint32_t index, uint32_t value, uint32_t old);
// 0: LOCAL is no longer forced and the saved control mode is requested
// again; 1 while the change-over link is up: LOCAL forced and requested.
void localFromChangeOverChanged(uint32_t index, uint32_t value, uint32_t old);
// On every FSK_TxId call: the identity into the FPGA while the signature is on.
void fskTxIdEveryCall(uint32_t index, uint32_t value, uint32_t old);
// The reserve configuration directories are checked again.
void reserveDirsChanged(uint32_t index, uint32_t value, uint32_t old);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/logicaTx.def"
#undef CFG
#undef CFG_ALIAS
