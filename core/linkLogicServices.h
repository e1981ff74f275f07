// The transmitter logic (alarms/) and the link channels (links/) call each
// other through services that the core registers in both.
#pragma once

// Registers the transmitter logic's services in links/ and the link
// channels' services in alarms/: start-up, and test programs that run them.
void registerLinkLogicServices();
