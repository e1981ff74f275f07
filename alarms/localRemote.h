// Who controls the transmitter: LOCAL (front panel) or REMOTE (clients).
#pragma once

#include <cstdint>

// The control mode: 1 LOCAL, 0 REMOTE.
uint8_t LogicaTx_GetControlMode();
// The control-mode word set by the LOCAL/REMOTE command handlers (event 1).
void LogicaTx_SetManagementMode(uint8_t mode);
// Item 1 := mode; LOCAL disarms, REMOTE re-arms the LTX deadline.
void LogicaTx_SetLocalMode(uint8_t mode);
uint32_t LogicaTx_GetWebControl();
void LogicaTx_SetWebControl(uint32_t v);
uint32_t LogicaTx_GetLocalStartTime();
void LogicaTx_SetLocalStartTime(uint32_t seconds);
