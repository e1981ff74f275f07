// External RF amplifiers on the units' link port /dev/ttyS0: a
// pseudo-terminal whose master a thread of the process serves as up to four
// amplifiers on the DCM bus would, each at its bus address (1 to count).
// Profile line:
//   uart /dev/ttyS0 extamp [count=<1-4>] [model=<code>] [nominal=<W>] [gain=<dB>]
// Each answers a block read of its tables 1, 2, 3, 4, 8 and 9 with the
// block and its three status bytes, and a block write of tables 4, 5, 8 and
// 9 with an acknowledgement and the status bytes; frames are checked by
// their checksum (a bad one is ignored and counted). By default it is a
// healthy amplifier: status S0 0, S1 0x10 (its supply in service), S2 0,
// and S1 bit 7 (RF on) while it runs: enabled and no S0 alarm; its
// identity (table 8) gives the model code (21100 by default), 88 to 108 MHz,
// the nominal power and reference power in W (1000) and 50 V; and its
// forward power (table 3 element 8, percent of the reference power) is the
// exciter's forward power from the plant raised by its gain (20 dB), while
// it runs and the exciter radiates.
//
// Its knobs live in the board's shared state (SimBoardState::extAmp), so
// that simctl and the tests turn the knobs of the amplifiers the daemon's
// process serves. A test that links its own peer to the port (a sandbox link
// dev/ttyS0) is reached instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

constexpr int kSimExtAmpMax = 4;

struct SimExtAmpUnit {
    // Status bytes (table 2) as the knobs set them; S1 bit 7 is the
    // amplifier's own (simExtAmpStatus).
    std::atomic<uint32_t> s0{0}, s1{0x10}, s2{0};
    std::atomic<uint32_t> silent{0};               // answers nothing
    // What the controller set (read back by tests).
    std::atomic<uint32_t> frequencyMhz{98}; // table 8 element 9
    std::atomic<uint32_t> supplyDv{500};    // table 8 element 8, tenths of a volt
    std::atomic<uint32_t> rfEnable{0};      // table 4 element 2
    std::atomic<uint32_t> table4Byte{8};    // table 4 element 1
    std::atomic<uint32_t> table5[7]{};      // table 5 elements 1 to 7
    std::atomic<uint32_t> reads{0}, writes{0};
};

struct SimExtAmpKnobs {
    SimExtAmpUnit units[kSimExtAmpMax];
    std::atomic<uint32_t> badFrames{0}; // frames ignored for their checksum
};

// The knobs of the amplifiers this process serves (nullptr when the board
// has none).
SimExtAmpKnobs* simExtAmpKnobs();
// The status bytes S0, S1, S2 amplifier `u` reports: the knobs', with S1
// bit 7 set while it runs.
void simExtAmpStatus(const SimExtAmpUnit& u, uint8_t out[3]);
// How many amplifiers the attached board's profile fits (0: none).
int simExtAmpCount();
// Power-on values of the knobs.
void simExtAmpPowerOn(SimExtAmpKnobs* k);
// Serves the port the profile lists with kind extamp.
void simExtAmpAttach(const std::string& profileText);
