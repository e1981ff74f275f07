// What tests do to a running unit as its operator and its simulated
// amplifier see it: the unit driver's key presses and plant reads
// (tools/unit/unitPlant.h: kKeyLocal, plantQuantity, plantForwardDbm, ...),
// and the trips of the amplifier's comparators.
#pragma once

#include "tools/unit/unitPlant.h"

#include <cstdint>
#include <functional>
#include <string>

// Presses the key `code` (simctl fpga press) until the book log of the
// sandbox at `root` shows `bookLine` once more than before; false after five
// tries. Each press waits 5 s (scaled by testTimeScale()) and ends at once
// when the wait watch gives up.
bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine);

// Trips the amplifier's over-power comparator, then its reflected one (by
// their thresholds, logical DACs 1 and 2), and expects the controller to read
// the alarm line of the comparator that tripped and not the other, and no
// alarm line before. The reflected comparator trips above DAC 2's code, or
// below it where the reflected detector falls as the power rises (models
// 1, 2 and 5). `runFor` moves the unit on by about that many milliseconds
// of its measures and signal reads.
void expectEachTripReadAsItsOwnAlarm(bool reflectedFalls, const std::function<void(int ms)>& runFor);
