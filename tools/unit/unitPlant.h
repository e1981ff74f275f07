// What is done to a running unit as its operator and its simulated amplifier
// see it: press a front-panel key, read the plant's forward power.
#pragma once

#include "tools/unit/unitWait.h"

#include <string>

// The front-panel keys that put a unit on air, as simctl fpga press takes
// them: LOCAL, then ON; STBY takes it off air.
constexpr const char* kKeyLocal = "0x0401";
constexpr const char* kKeyOn = "0x0104";
constexpr const char* kKeyStby = "0x0404";

// Presses the key `code` (simctl fpga press) until the book log of the
// sandbox at `root` shows `bookLine` once more than before, waiting up to
// `waitMs` after each press (long enough that a report a loaded machine
// delays is not taken for a missed press: a second LOCAL would toggle it
// back); false after five tries, each ended at once when `watch` gives up.
bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine, int waitMs,
                  const WaitWatch& watch);
// A quantity of the simulated plant (simctl plant) of the sandbox at `root`,
// or of the plant this process attached; "" when it has none by that name.
std::string plantQuantity(const std::string& root, const std::string& name);
std::string plantQuantity(const std::string& name);
// The forward power the simulated amplifier of the sandbox radiates (dBm),
// NAN while it radiates nothing.
double plantForwardDbm(const std::string& root);
// The same of the plant this process attached (unit tests of the loops).
double plantForwardDbm();
