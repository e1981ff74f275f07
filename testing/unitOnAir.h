// What tests and the power-loop measurement do to a running unit as its
// operator and its simulated amplifier see it: press a front-panel key,
// read the plant's forward power.
#pragma once

#include <cstdint>
#include <string>

// Presses the key `code` (simctl fpga press) until the book log of the
// sandbox at `root` shows `bookLine` once more than before; false after five
// tries.
bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine);
// A quantity of the simulated plant (simctl plant) of the sandbox at `root`,
// or of the plant this process attached; "" when it has none by that name.
std::string plantQuantity(const std::string& root, const std::string& name);
std::string plantQuantity(const std::string& name);
// The forward power the simulated amplifier of the sandbox radiates (dBm),
// NAN while it radiates nothing.
double plantForwardDbm(const std::string& root);
// The same of the plant this process attached (unit tests of the loops).
double plantForwardDbm();
