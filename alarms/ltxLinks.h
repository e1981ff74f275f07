// Links of the transmitter logic: the change-over unit and the LTX link of a
// slave exciter.
#pragma once

#include <cstdint>

// The unit's own link-bus address (88 selects UDP link 1).
uint8_t LogicaTx_GetOwnLinkAddress();
// The slave connected flag (1 while a slave exciter is attached to its
// master).
void LogicaTx_SetSlaveConnected(uint8_t v);
uint8_t LogicaTx_GetSlaveConnected();
// Arms (1: now + LTX_Connection_Timeout seconds) or disarms (0) the LTX
// deadline.
void LogicaTx_ArmLtxDeadline(uint8_t arm);
// The LTX deadline under its other name (1 arms it).
void LogicaTx_StartBackToRemoteTimer(uint8_t arm);
// The LTX deadline in hundredths (0 = not armed).
uint32_t LogicaTx_GetLtxDeadline();
// LOCAL forced from the change-over unit.
void LogicaTx_SetLocalForcedByChangeOver(uint8_t v);
uint8_t LogicaTx_IsLocalForcedByChangeOver();
// The change-over link state word (1 while the link is up).
uint32_t LogicaTx_GetChangeOverLink();
void LogicaTx_SetChangeOverLink(uint32_t v);
// Arms the change-over link deadlines (a message from the change-over unit).
void LogicaTx_ChangeOverMessageSeen();
// The change-over master mode (event 70) and the LTX link word.
uint32_t LogicaTx_GetChangeOverMasterMode();
void LogicaTx_SetChangeOverMasterMode(uint32_t v);
uint32_t LogicaTx_GetLtxLink();
void LogicaTx_SetLtxLink(uint32_t v);
