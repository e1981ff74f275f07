// Status summary of the transmitter.
#pragma once

#include <cstdint>

// Summary flags 1 (TX warning), 2 and 3 (TX alarms); 0 for another n.
uint8_t LogicaTx_GetSummaryFlag(uint8_t n);
// The status summary step of the task: summary flags 1-3 from the event
// bitmap, and the end of a power change.
void LogicaTx_StatusSummaryStep();
