// The transmitter logic (alarms/) and the link channels (links/) call each
// other through services that the core registers in both; the logic runs the
// command manager (comtab/) through hooks registered with them.
#pragma once

// Registers the transmitter logic's services in links/, and the link
// channels' services and the command manager's start-up and step in alarms/:
// start-up, and test programs that run them.
void registerLinkLogicServices();
