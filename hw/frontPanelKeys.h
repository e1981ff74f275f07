// The front-panel keys: a 3 x 3 matrix scanned through two FPGA registers
// (region 6 drives a column, region 7 returns its rows).
#pragma once

#include <cstdint>

// Key codes: row value << 8 | column value, both one-hot.
constexpr uint16_t KEY_LEFT = 0x0201, KEY_LOCAL = 0x0401, KEY_UP = 0x0102, KEY_ENTER = 0x0202,
                   KEY_DOWN = 0x0402, KEY_ON = 0x0104, KEY_RIGHT = 0x0204, KEY_STBY = 0x0404,
                   KEY_LOCKOUT = 0x0606;

// The keys by the names printed on the panel, in the panel's order
// (LOCKOUT is DOWN and RIGHT held together, not a key of its own).
struct FrontPanelKeyName {
    const char* name;
    uint16_t code;
};
inline constexpr FrontPanelKeyName kFrontPanelKeyNames[] = {
    {"LOCAL", KEY_LOCAL}, {"ON", KEY_ON},       {"STBY", KEY_STBY},   {"UP", KEY_UP},
    {"DOWN", KEY_DOWN},   {"LEFT", KEY_LEFT},   {"RIGHT", KEY_RIGHT}, {"ENTER", KEY_ENTER},
};

// Scans the matrix once; the code of the key this scan reports, 0 for none.
// A held key repeats at most every 270 ms; DOWN and RIGHT held together for
// more than one whole second give LOCKOUT once per hold: the keys are
// released before they give it again.
uint16_t detectKeyPress();

// The presses of the scans, queued, so that a press made while the thread
// that acts on keys is busy is kept, not lost: that thread scans and takes
// the presses from the queue; another thread scans in its place while no
// scan has run for a while. The queue keeps the last 32 presses.
// Scans the matrix once (detectKeyPress) and queues the key it reports.
void sampleKeyPress();
// sampleKeyPress when no scan has run for `staleUs` against the time base;
// while another thread scans, nothing.
void sampleKeyPressIfStale(uint32_t staleUs);
// The oldest queued press, 0 when none.
uint16_t takeKeyPress();
// Tests: no press queued, no scan made.
void frontPanelKeysResetForTest();
