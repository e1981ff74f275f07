// Bench operations on the audio processor's register windows, for a person
// at the bench: nothing in the system calls them.
#pragma once

#include "audio/audioProcessor.h"

#include <cstdint>

// Prints a frame's fields to standard output: the control word's line,
// then the line of its stage's words 1 and 2.
void AP_DumpFrame(ApFrame frame);
// Prints "ap_test: <selector> <value>" and writes the value to window 20,
// 19 or 18 for selector 1, 2 or 3 (any other selector writes nothing).
void AP_TestWrite(uint32_t selector, uint32_t value);
// Clears bit 0 (ap) of the control window by read-modify-write.
void AP_ClearControlBit0();
