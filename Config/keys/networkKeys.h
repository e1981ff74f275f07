// The accessors of the network region (Ethernet ports, network port address): generated from
// Config/keys/network.def, with the region's hand-written
// operations below. A module that owns one of these keys includes this
// header only.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

// Hand-written operations of the network region, defined in Config/keys/network.cpp.

// Hooks: the gateway setters keep the gateway they replace.
void keepFrontOldGateway(uint32_t index, uint32_t value, uint32_t old);
void keepRearOldGateway(uint32_t index, uint32_t value, uint32_t old);
// Hooks: a changed address, netmask or gateway marks the port's settings as
// waiting to be applied to its interface.
void markFrontPendingApply(uint32_t index, uint32_t value, uint32_t old);
void markRearPendingApply(uint32_t index, uint32_t value, uint32_t old);

// 1 when "Ethernet_switch_config" is 2 (VLAN).
int isEthernetSwitchConfig2();
// Side 0 is "Gbe_A_vlan_id", any other side "Gbe_B_vlan_id".
void setGbeVlanIdBySide(uint32_t side, uint32_t v);
uint16_t getGbeVlanIdBySide(uint32_t side);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/network.def"
#undef CFG
#undef CFG_ALIAS
