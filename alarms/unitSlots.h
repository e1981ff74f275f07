// Unit slots 0..4 of the transmitter logic (larger slots ignored).
#pragma once

#include <cstdint>

// One good / failed exchange with the unit of a slot.
void UnitSlot_SetConnected(uint32_t slot);
void UnitSlot_SetDisconnected(uint32_t slot);
// Set by the unit-link code when it creates the unit of a slot.
void UnitSlot_Configure(uint32_t slot, int32_t connectThreshold, int32_t disconnectThreshold,
                        void (*onConnect)(uint32_t slot));
uint32_t UnitSlot_IsConnected(uint32_t slot);
// The mask of connected slots.
uint32_t LogicaTx_GetConnectedUnits();
