// Second-core start, the audio-core reset pulse and the MPX digital
// resampler's clock delta, which the audio core takes on that pulse.
#pragma once

#include <cstdint>
#include <sys/types.h>

// Loads (non-zero) or unloads (0) the second-core module.
void AMP_StartBareMetal(uint32_t load);
// Pulses the audio-core reset bit; 0 or the error of the FPGA block access.
int AMP_PulseFpgaReset();

// "MpxDig_MaxDeltaClock" (a hook of the system region, Config/keys/
// systemKeys.h): stores a changed 16-bit value, publishes and marks; on every
// call, once the hardware is ready, hands 1680 / v to the MPX digital
// resampler and pulses the audio core.
void setMpxDigMaxDeltaClock(uint32_t v);

// The daemon's reaper takes the module tool's child, so it never stays a
// zombie: start-up registers it (without one the child is left to the
// caller).
void registerSecondCoreChildWatcher(void (*watch)(pid_t pid));
