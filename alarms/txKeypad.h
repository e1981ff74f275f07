// Front-panel keys of the transmitter logic.
#pragma once

#include <cstdint>

// The front-panel key word published as (13, 19).
uint32_t LogicaTx_GetKeyLockWord();
void LogicaTx_SetKeyLockWord(uint32_t word);
// The factory-reset level chosen through table 13 (values below 3 kept).
void LogicaTx_SetKeyMode(uint32_t mode);
uint8_t LogicaTx_GetCommandWord();
