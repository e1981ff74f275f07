// A seeded random walk of a running unit's power chain: the real daemon of
// one amplifier profile, driven through a random sequence of events (power,
// offset, derating and frequency writes from the DIPC client, the remote
// logic's UDP 'Y' datagrams and the change-over controller's serial line;
// preset and USB loads; ON and STBY; the output, the supplies, the external
// amplifier and the temperature taken away and given back; the output held
// short by 0.1 dB up to all of it for a random time, and lost again and
// again; the amplifier's gain lost by a step and given back; band-edge
// offsets then a frequency, a retune right after a raise, positive offsets
// at low power, writes during an outage), with random sizes and spacing.
// Every sample of the plant (PlantSampler, 100 ms) is held to the power
// chain's invariants:
//   1. never more than 0.5 dB above the higher of the power in force and
//      the power on air when the running change began; the output given
//      back, no higher than where it was when it went (or the power in
//      force); a retune's mute ends at the power written about it (a
//      retune right after a raise, the power before it written again, does
//      not come back at the raise); a gain that comes back lifts the plant
//      by its step only until the loop's next step (by all that came back
//      while nothing was radiated, from the output's way back);
//   2. nothing the walker did (a write, a load, a way back, a gain step)
//      trips or locks the amplifier out;
//   3. on air the over-power comparator is programmed for no less than the
//      plant radiates, and once a change ended not above the power in force
//      (by the family's margin) and never at its ceiling;
//   4. every change ends by STOP with its lock within 40 s, or within 15 s
//      of the end of the mute of the last retune made during it, whichever
//      is later (with the forward detector at its floor, the plant below
//      what it reads, no bound until it reads again), and the power moves
//      only within a change;
//   5. a loss past the low-power thresholds is told within 30 s, and
//      nothing is told while the power is within them; the output taken
//      away or held short by the walker is such a loss during a change too,
//      and a state told does not go out while the output is still away;
//   6. the published lock bit is set when, and only when, the loop holds a
//      lock (set after a change ended by its lock, never with nothing
//      radiated).
// How each is read where the unit's words leave room is said where it is
// judged (powerWalker.cpp). A fault the walker injected explains the alarms
// and trips that come while it is in (and the power the plant is held at);
// the low-power states are judged through the output's own faults, and
// its way back is judged as everything else. Shared by the daemon test of the suite and the bench
// program.
#pragma once

#include "tools/unit/daemonLauncher.h"
#include "tools/unit/unitWait.h"

#include <cstdint>
#include <string>
#include <vector>

// The amplifier profiles a walk runs on.
extern const char* const kWalkerProfiles[8];

struct WalkerOptions {
    std::string profile;
    uint64_t seed = 1;
    // Seconds of events, from the first ON to the last event's end.
    double eventsS = 75.0;
    // Factor of the bounds of the waits on the daemon (a reply, a
    // notification): they only bound a hang.
    double hangScale = 1.0;
    // The events around the output and the chain's writers: the output
    // held short by any amount for a random time, flapping losses, steps of
    // the amplifier's gain, band-edge offsets then a frequency, a retune
    // right after a raise, positive offsets at low power and writes during
    // an outage. Without them a seed walks as the walker walked before they
    // came (the suite keeps the seeds found then).
    bool outputEvents = true;
};

struct WalkerReport {
    std::string profile;
    uint64_t seed = 0;
    int events = 0;  // events done
    int refused = 0; // writes, loads and commands the unit refused
    int changes = 0; // power changes started (START or ON)
    int trips = 0;   // comparator trips of the plant
    double onAirS = 0; // the sampler's time the plant radiated
    std::vector<double> lockS; // each change's START (ON) to its STOP, by the log clock
    // Each break of an invariant, "invariant N at T s: what" (the first
    // few of each invariant).
    std::vector<std::string> breaks;
    int breakCount = 0;
    // The last events and log lines before each invariant's first break
    // (without a break, before the end).
    std::string trace;
    // Why the walk could not run ("" when it ran).
    std::string setupError;
    // The profile, the seed, the breaks and the trace, for a failure message.
    std::string summary() const;
};

// Boots a new unit in `unit`, whose sandbox is open on the profile's board
// (CORVANE_BOARD_PROFILE set for its programs), and walks it. `watch` ends
// every wait at once (the daemon ended, a test's time is up); the walk then
// ends with what it saw.
WalkerReport walkPower(DaemonLauncher& unit, const WalkerOptions& options, const WaitWatch& watch);
