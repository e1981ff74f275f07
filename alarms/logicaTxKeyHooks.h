// Hand-written operations of the transmitter-logic region (rows:
// Config/keys/logicaTx.def): the setters with behaviour of their own, the
// identity load and the services the core registers. The hooks its rows name
// are declared with the region's accessors (Config/keys/logicaTxKeys.h),
// included here. Defined in alarms/logicaTxKeyHooks.cpp.
#pragma once

#include "Config/keys/logicaTxKeys.h"

#include <cstdint>

// What the region needs of the core: renewing the FPGA image link and asking
// for the reboot. Registered at start-up; without it the functional-type
// setter says so in the book log and renews nothing.
struct LogicServices {
    int (*linkFpgaImage)(int onSpare, int request);
};
void registerLogicServices(const LogicServices* services);

// "Functional_type": stores a changed value, publishes it and marks the
// group; with refresh 1 a change also renews the FPGA image link and asks
// for the reboot. The uniform setter (configuration files) passes 0.
void setFunctionalType(uint32_t v, uint32_t refresh);
// "LTX_Connection_Timeout": values outside 5..60 are left unstored.
void setLTXConnectionTimeout(uint32_t v);

// Loads the 8-byte identity (both words, most significant byte first) into
// FPGA region 25.
void loadFskIdentity();
