// ON and stand-by of every unit and power supply.
#pragma once

#include <cstdint>

// The transmitter ON state (1 ON, 0 stand-by) is the RF region's
// getTxOnState / setTxOnState (Config/keys/rfKeys.h).
// Starts (1) or ends (0) a transmitter power change.
void LogicaTx_SetTxStatus(uint8_t flag);
// Ends the running power change if no change has started since
// LogicaTx_PowerChangeStarts() read `starts`; false when one has.
bool LogicaTx_EndPowerChange(uint32_t starts);
uint32_t LogicaTx_PowerChangeStarts();
// 1 while a transmitter power change runs.
uint8_t LogicaTx_IsPowerChanging();
uint32_t LogicaTx_GetTxOnState();
void LogicaTx_SetTxOnState(uint32_t v);
uint32_t LogicaTx_GetTxStartRequest();
void LogicaTx_SetTxStartRequest(uint32_t v);

// Every unit and power supply to ON / stand-by.
void LogicaTx_AllUnitsOn();
void LogicaTx_AllUnitsStandby();
