// What tests and the power-loop measurement do to a running unit as its
// operator and its simulated amplifier see it: press a front-panel key,
// read the plant's forward power.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The front-panel keys that put a unit on air, as simctl fpga press takes
// them: LOCAL, then ON.
constexpr const char* kKeyLocal = "0x0401";
constexpr const char* kKeyOn = "0x0104";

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

// Trips the amplifier's over-power comparator, then its reflected one (by
// their thresholds, logical DACs 1 and 2), and expects the controller to read
// the alarm line of the comparator that tripped and not the other, and no
// alarm line before. The reflected comparator trips above DAC 2's code, or
// below it where the reflected detector falls as the power rises (models
// 1, 2 and 5). `runFor` moves the unit on by about that many milliseconds
// of its measures and signal reads.
void expectEachTripReadAsItsOwnAlarm(bool reflectedFalls, const std::function<void(int ms)>& runFor);
