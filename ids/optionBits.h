// Bits of the Select_Write option mask (hw/boardOptions.h): the board's
// options, set by the start-up and the keys for the fitted hardware and read
// by the modules they steer.
#pragma once

#include <cstdint>

constexpr uint32_t SELECT_WRITE_WEB_LOCAL = 0x80;          // the web control is local
constexpr uint32_t SELECT_WRITE_UECP = 0x20000;            // UECP reception
constexpr uint32_t SELECT_WRITE_BPF_PLL = 0x40000;         // the tunable band-pass filter's PLL
// Set for supply type 1: the loops do not restore the last valid levels and
// the fan control runs its automatic mode.
constexpr uint32_t SELECT_WRITE_NO_RESTORE = 0x80000;
constexpr uint32_t SELECT_WRITE_ASSI = 0x200000;           // the FM receiver's ASSI alarm
constexpr uint32_t SELECT_WRITE_CLEARED_AT_START = 0x400000;
constexpr uint32_t SELECT_WRITE_TEMP_COMPRESS = 0x800000; // compress the wideband temperature above 60 C (set by a forward calibration at a driver power between 534 and 551)
