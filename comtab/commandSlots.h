// Inside the command manager: the steps of the system commands (slots 6 to
// 16, comtab/commandSystem.cpp) and the slot names they log.
#pragma once

void stepHardReset(int n);
void stepBankSwitch(int n);
void stepCfgSave(int n);
void stepCfgLoad(int n);
void stepEraseLog(int n);
void stepFactoryReset(int n);
void stepLoadRfEeprom(int n);
// Forgets the step counters and the reboot child (CMD_Init).
void resetSystemCommands();

// The slot's name in the log lines.
const char* CMD_SlotName(int n);
