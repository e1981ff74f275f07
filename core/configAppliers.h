// What the configuration's apply and save cycle and its defaults ask of the
// owners above Config/, registered at start-up: the re-apply of the output
// stage, the identity record refreshed before a save of the factory group,
// the FM receiver monitor's defaults, and the migration of a stored
// configuration to the current data format ("VrlDataFormat"), one step per
// format, run by applyConfigStepwise (Config/configCycle.h).
#pragma once

#include <cstdint>

// One step of the start-up migration: sets what data format step + 1 added
// to a configuration stored in format `step`, 0 to 7; other steps do
// nothing. The settings of the transmitter logic (alarms/logicaTxConfig.h)
// and the power settings (power/powerSettings.h) are reached here.
void runDataFormatStep(uint32_t step);
// Registers each of them with Config/ (core/startup.cpp; tests that run the
// cycle or the defaults without the daemon, in their fixture).
void registerConfigAppliers();
