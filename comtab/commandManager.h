// Command manager: runs the commands requested in the command queue
// (base/commandQueue.h) a step at a time, by the 10 ms task of the
// transmitter logic.
#pragma once

#include "base/commandQueue.h"

// Start-up of the command manager (the logic's start-up calls it): clears
// every slot, opens the queue and restores the management mode and the
// ON/standby state.
void CMD_Init();
// The 10 ms step of the command manager, run by the transmitter logic.
void CMD_Task();
// Re-requests the management mode and the ON/standby state the logic kept.
void CMD_RestoreManagementMode();
// Clears the lockout state, counters and start time, and restores ON.
void CMD_ResetLockout();
// Tests: the manager not initialised, the queue closed and every slot idle,
// as in a fresh process.
void commandManagerResetForTest();
