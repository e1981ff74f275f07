// Lockout of the transmitter.
#pragma once

#include <cstdint>

// The lockout state (1 = transmitter locked out).
void LogicaTx_SetLockoutState(uint8_t state);
uint8_t LogicaTx_GetLockoutState();
uint8_t LogicaTx_GetLockoutEvent();
void LogicaTx_SetLockoutEvent(uint8_t v);
uint8_t LogicaTx_GetLockoutRetry();
void LogicaTx_SetLockoutRetry(uint8_t v);
uint32_t LogicaTx_GetLockoutStartTime();
void LogicaTx_SetLockoutStartTime(uint32_t v);
// The slave flag, item 5 (a lockout of reflected-power cause), := 0 and
// the power runtime flag cleared.
void LogicaTx_ClearSlaveFlag();
// The procedure state of the lockout (0 watch, 1 start retry, 2 wait).
uint32_t LogicaTx_GetLockoutProcState();

// 1 when a lockout cause is present.
int LogicaTx_CheckExtLockouts();
int LogicaTx_CheckIntLockouts();
