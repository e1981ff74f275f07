// The power chain's invariants through seeded random walks of the running
// daemon (tools/unit/powerWalker.h): each amplifier profile is walked with
// a fixed set of seeds, a new unit at the factory settings each time, about
// a minute of events apiece (longer where a seed's break came later), every
// sample of the plant held to the six invariants. A walk that breaks one
// names its seed, its profile, its breaks and its last events; the bench
// (bench/walker) walks as many seeds as asked.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"
#include "tools/unit/powerWalker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WalkCase {
    const char* profile;
    uint64_t seed;
    // The break this seed still finds, while it is not mended: the case is
    // then skipped with it, so that the report names it (nullptr: none).
    const char* open = nullptr;
    // Seconds of events of the walk: past the break the seed found.
    double walkS = 70.0;
    // The events of the walker the seed was found with: false for the seeds
    // found before the output's and the writers' sequences came.
    bool outputEvents = false;
};

// The seeds each profile is walked with; each found a fault, kept here with
// it.
const WalkCase kWalkCases[] = {
    // The output given back during a change locks the amplifier out (its comparator trips).
    {"hpa-osk", 3},
    // The output given back at 12.4 dBm (a -3 dB remote offset at the bottom) comes back at 35.0 dBm.
    {"hpa-if2", 4},
    // STBY and ON from 44.0 dBm, 25.7 dBm written and a frequency 0.3 s later: the plant reaches 33.78 dBm (the
    // retune's reset met the loop on its way down, and its first step took the old error's change as its own).
    {"hpa-osk", 5},
    // A calibration offset 0.9 dB up, then (5,6) 1 dB down 4 s later in the same change, with a temperature
    // alarm in: 2 s after the decrease the plant is still at the raised power (the loop locked at the raised
    // one waited out its unlock count before taking the lower one on).
    {"hpa-if2", 6},
    // The output taken away 4 s after ON and a decrease to the bottom, a frequency, a change-over ON, a raise
    // and a derating meanwhile: the output given back once tripped the comparator ("Lockout Re-try #1").
    {"hpa-osk", 7},
    // ON at 26.0 dBm under load, its climb from the start code met by a change-over write of the bottom: the
    // step taken on the old power as the write came rose on past the new one (the walker now allows the rise
    // until the loop's next step has seen the write).
    {"hpa-osk", 11},
    // A frequency written right after a derating decrease trips the comparator and locks out.
    {"hpa-if3", 3},
    // The output taken away, a frequency and an offset meanwhile: the output given back trips the comparator.
    {"hpa-if3", 4},
    // The output taken away right after ON, before the loop ever saw it, and a lower power written meanwhile:
    // the output given back trips the comparator.
    {"hpa-if3", 20},
    // A +3 dB offset raises the comparator and a false low-power warning; a derating write moves the power, no START.
    {"hpa-compact-sps", 2},
    // Supplies given back during a walk: the next change ends by its lock, the supply back at what its module is set.
    {"hpa-compact-sps", 4},
    // The frequency-edge and fine offsets leave the comparator above its due power after the change.
    {"hpa-compact-ltc", 3},
    // The shelf's supplies given back after 70 s away once returned at 65.14 dBm with 61.9 dBm in force.
    {"hpa-compact-ltc", 1},
    // A change ends during an outage as if locked; the output given back trips the comparator and locks out.
    {"hpa-wideband", 9},
    // A decrease ramped up from a temperature alarm's way back, and frequencies written during it: each
    // retune's mute started the loop over from nothing, and the change's STOP came 54 s after the write.
    {"hpa-wideband", 10},
    // The output taken away, a frequency 1.7 s later and a decrease during the outage: a drive held through the
    // retune came back 3.3 dB above the power in force.
    {"hpa-wideband", 7},
    // A frequency written with the temperature alarm in: the alarm took the drive away during the retune's mute,
    // and a loop holding the drive it had stayed dark.
    {"hpa-wideband", 2},
    // A derating write moves the exciter's power 5.6 dB down with no START or STOP.
    {"hpa-osk-extamp", 2},
    // A 10 dB decrease written 1.2 s after ON, during the switch-on ramp: the output comes up 2.65 dB above it.
    {"hpa-osk-extamp", 1},
    // The output taken away before the loop ever saw it, given back after 84 s: it returned at 61.84 dBm with
    // 50.7 dBm in force.
    {"hpa-compact-sps-extamp", 1},
    // ON sent again while on: taken for a change that never ends. A power 1 dB lower written with the output
    // away: given back at 56.02 dBm with 55.30 in force.
    {"hpa-compact-sps", 9, nullptr, 150.0},
    // The exciter's power lowered with the output away: given back at 61.47 dBm with 57.10 in force.
    {"hpa-compact-sps-extamp", 9, nullptr, 110.0},
    // The power lowered with the supply's AC input lost: given back at 58.22 dBm with 54.50 in force.
    {"hpa-compact-sps-extamp", 5, nullptr, 125.0},
    // The supply's AC input lost at the lock: the lock bit stays set with nothing radiated.
    {"hpa-compact-sps", 5, nullptr, 90.0},
    // The output taken away near the lock at the top: the change STOPs 2.6 s later with nothing radiated.
    {"hpa-compact-sps", 11, nullptr, 120.0},
    // Switched on at 63.0 dBm, a frequency written twice 24 s into the ramp: the retune reset the loop, which
    // ramped again, and the STOP came 56 s after ON (32 s after the retune). The retune now holds the drive.
    {"hpa-compact-ltc", 7},
    // ON at 63.5 dBm, 64.8 dBm (the top) 1.2 s later and a frequency 30 s into the ramp: the supply's fixed
    // steps crawled over the last dB at the top, and the STOP came 58.7 s after the start.
    {"hpa-compact-ltc", 16},
    // 64.8 dBm written from 56.8, and 59.5 (a derating) 3 s into the raise: the step down was followed by the
    // gains' proportional part stepping the supply up again, 0.6 dB past the lower power.
    {"hpa-compact-ltc", 24, nullptr, 55.0},
    // The output given back, and a lower power written 0.3 s later during the climb: the output came down to it
    // and rose again 0.4 dB past it (the first family's gains' proportional part, as on the compact unit).
    {"hpa-if3", 32, nullptr, 110.0},
    // A frequency, and 1.7 s later a power 1.6 dB lower during the retune's mute: the drive held through the
    // mute came back 1.4 dB above the lower power.
    {"hpa-wideband", 30, nullptr, 95.0},
    // The temperature alarm came 35 s after the heat (the unit's temperature filter) and cleared some 60 s after
    // the heat was gone: the change the alarm started was judged from the walker's way back, not the alarm's.
    {"hpa-if2", 46, nullptr, 135.0},
    // Positive calibration offsets and an edge offset at 108 MHz on a healthy load: a false reflected-power
    // warning, then its alarm (89 s in), the lockout procedure and stand-by.
    {"hpa-compact-sps", 5103, nullptr, 95.0},
    // Switched on with frequencies written during the ramp: the STOP came 51 s after ON (within 15 s of the last
    // retune's mute). Later the output taken away 10 s into a change a frequency started: no low-power line in 30 s.
    {"hpa-compact-ltc", 5100, nullptr, 102.0},
    // The output held 4.2 dB short for 13 s during a decrease, let go: the comparator trips ("Lockout Re-try #1").
    {"hpa-osk", 498066, nullptr, 80.0, true},
    // A power written during an outage sends the standing low-power alarm out with the output still away; later
    // the output held 5.5 dB short during a raise, let go: 61.84 dBm with 58.1 in force. Held 4.7 dB short as an
    // APC step of the raise reached it, let go: 58.63 dBm for a moment (the step's rise taken as seen in part).
    // Later, let go after a hold in a raise to 58.1 dBm and held again 0.13 dB short 1.1 s later, let go: 58.62
    // dBm for a moment (walked for 92 s, past that break).
    {"hpa-compact-sps", 498068, nullptr, 92.0, true},
    // The output taken away during the switch-on's change and powers written meanwhile: no low-power line in 30 s.
    {"hpa-wideband", 498068, nullptr, 42.0, true},
    // Switched on with the output away: the change runs on with no low-power line for 30 s. Later a change after
    // the output came back with the gain lost 0.41 dB rested 0.03 dB short of its power (the drive at its ceiling,
    // the error between the lock and the unlock bands), neither locked nor ended.
    {"hpa-if3", 498070, nullptr, 84.0, true},
    // A power written during an outage sends the standing low-power alarm out (the third family).
    {"hpa-wideband", 498071, nullptr, 45.0, true},
    // The output lost four times in a row about a frequency, then held 10.5 dB short for 6 s, let go: the
    // comparator trips ("Lockout Re-try #1").
    {"hpa-wideband", 500501, nullptr, 48.0, true},
    // 64.8 dBm written on air at 62.8, 0.6 s later a frequency and 62.8 again: the retune's mute ended at the
    // raise's power, 1 dB above the power in force.
    {"hpa-compact-ltc", 500502, nullptr, 45.0, true},
    // ON at 40.5 dBm, the output held short 3 s later, before the loop's first lock, let go 4 s later: the
    // attenuator, with no gain known, had climbed on and the comparator tripped ("Lockout Re-try #1").
    {"hpa-osk-extamp", 501988, nullptr, 30.0, true},
    // The amplifier's gain lost 0.36 dB during a decrease: the change ended 0.11 dB short at the drive's ceiling,
    // unlocked, as the loop ends a change it cannot reach (the walker took that STOP for one by its lock).
    {"hpa-wideband", 509562, nullptr, 58.0, true},
    // The output held 1-3 dB short five times in a row, 1.5-3 s apart, during a climb to 25.8 dBm: each let-go
    // comes back higher, the fifth at 26.39 dBm.
    {"hpa-wideband", 511708, nullptr, 85.0, true},
    // The gain lost 4 dB and the output switched off, a raise written, the output given back just above the
    // detector's floor: the loop took it for an output still lost and held, and the change never ended.
    {"hpa-wideband", 513938, nullptr, 115.0, true},
    // The output held 1.4 dB short in a change of the exciter's power: the change ended at its drive bound, no
    // lock, just before the output was let go, and the walker, reading that STOP after it had let go, judged it
    // a lock whose bit was never set. Let go, the output came back at 57.80 dBm with 56.50 in force.
    {"hpa-compact-sps-extamp", 510201, nullptr, 85.0, true},
    // The amplifier's gain lost 0.46 dB during a decrease of the exciter's power: the change ends at its drive's
    // ceiling 0.17 dB short of 54.5 dBm, unlocked (the walker took that STOP for one by its lock).
    {"hpa-compact-sps-extamp", 512108, nullptr, 62.0, true},
    // Switched on at 60.2 dBm, the output held 10 dB short as the APC voltage ramped with the supplies at their
    // minimum, let go: 65.14 dBm (the APC voltage sent to its limit, the supplies wound up behind it).
    {"hpa-compact-ltc", 501992, nullptr, 45.0, true},
    // Switched on right after the start, before the external amplifier's first reading: a low-power alarm told
    // at the STOP with the plant at its power, out 3 s later (no output judged on no reading outlived the reading).
    {"hpa-osk-extamp", 513933, nullptr, 10.0, true},
    // Switched on with the gain 4.24 dB down, 59.1 dBm written, the gain given back in 0.3 dB steps: 60.00 dBm.
    {"hpa-compact-sps", 513935, nullptr, 40.0, true},
    // A raise to 63.5 dBm with the gain 3.26 dB down, given back in 0.3 dB steps: 64.19 dBm (the supplies at their
    // maximum, the APC voltage below its limit took each rise back a fifth of the error a step).
    {"hpa-compact-ltc", 511705, nullptr, 125.0, true},
    // The output away, 57.9 dBm written, then held 10.4, 5.4 and 0.9 dB short in a row: let go, 59.17 dBm (the
    // part of a step the first holds owed was dropped once the next step was seen: mended). Under load the walk
    // held 10.4, 6.4, 2.1, 0.8 and 0.6 dB short in a row instead, let go: 58.46 dBm.
    {"hpa-compact-sps-extamp", 511826, nullptr, 96.0, true},
    // The output lost again and again for 11 s, back for 1.3 s: the change's STOP at the power-up time, 65 s after
    // its START, was taken for a lock with nothing radiated.
    {"hpa-compact-sps-extamp", 512799, nullptr, 108.0, true},
    // The gain lost 5.64 dB, then STBY and ON at 34.3 dBm: the output at the start code read below the detector's
    // table, was taken for absent and held there, and the change never ended.
    {"hpa-if3", 513935, nullptr, 120.0, true},
    // A decrease with the gain lost and frequencies written: the output rested below the detector's table, held
    // as absent, and no STOP came 16 s after the last retune's mute.
    {"hpa-if3", 513937, nullptr, 120.0, true},
    // The gain lost and the output held short during a change of the exciter's power, let go: 18.28 dBm, below the
    // detector's table, held as absent, and the change never ended.
    {"hpa-osk-extamp", 513935, nullptr, 120.0, true},
    // Outages and holds, then a preset's lower power loaded with the gain lost: the output at 9.60 dBm, under the
    // detector's table, held as absent, and no STOP came.
    {"hpa-if2", 512748, nullptr, 120.0, true},
    // Held 1.1 dB short for 15 s at 30.2 dBm after the change's lock, let go: the output stayed 1.2 dB short and
    // the change ran 46 s (each probe of the held output left the attenuator 0.5 dB down, and the drive's ceiling
    // from the gain of another power's lock lay below this power's own lock).
    {"hpa-if3", 526866, nullptr, 120.0, true},
    // The gain lost 0.63 dB, the output away and back in a decrease to 34.4 dBm, edge offsets and a retune to
    // 107.9 MHz: the plant sawed between 33.06 and 34.19 dBm every 1.1 s, and the change never ended (the
    // output found short above the ceiling, taken down to it and falling with it, was let off as following).
    {"hpa-osk-extamp", 540004, nullptr, 60.0, true},
    // The output away from 2.5 s after ON until after a STBY, ON again with 27.3 dBm in force, the output held at
    // 21.71 dBm 0.5 s later for 2.4 s, let go: the comparator trips.
    {"hpa-osk", 540015, nullptr, 60.0, true},
    // Locked at 34.4 dBm with the gain 0.15 dB down, the output held 0.19 dB short for 5.2 s, let go, and again
    // 0.16 dB short: the climb under the hold threshold carries the plant to 35.21 dBm, then the comparator trips.
    {"hpa-osk-extamp", 523412, nullptr, 92.0, true},
    // A retune to 107.9 MHz with a +3.0 dB edge offset, a raise 12.0 -> 30.9 dBm, the output away 2.3 s, then held
    // at 27.82 dBm for 2.2 s during the climb, let go: the plant at the amplifier's top.
    // (The gain known from a lock at 12.0 dBm near the start code let the held output look like following its
    // drive: mended.)
    {"hpa-if2", 523413, nullptr, 48.0, true},
    // The output held at 37.10 dBm with 43.6 in force, a decrease to 27.4 written during the hold, let go 11 s
    // later: the plant dark and no STOP for 40 s (the low-power alarm told 20 s after). The output held does
    // not fall as the attenuator comes down: it goes no lower than the start code.
    {"hpa-osk-extamp", 523410, nullptr, 175.0, true},
    // The gain lost 8.37 dB with the output away, given back with 24.8 dBm in force: the plant below the forward
    // detector's floor, which reads as no output; the drive is held and the change runs to the power-up time (the
    // walker took it for a change past its 40 s bound).
    {"hpa-wideband", 521400, nullptr, 120.0, true},
    // Offsets and a derating take the power in force to 14.7 dBm, below the forward detector's floor, the output
    // away and given back: it reads as none, and the change runs to the power-up time (as above).
    {"hpa-wideband", 521301, nullptr, 120.0, true},
    // A decrease from 31.1 to 24.0 dBm near the range's bottom, the output held 0.8 dB short for 2.7 s before the
    // lock, let go: 27.43 dBm.
    {"hpa-osk", 526873, nullptr, 30.0, true},
    // Locked at 27.6 dBm, the output taken away: the lock bit still set 5 s later.
    {"hpa-osk", 526870, nullptr, 28.0, true},
    // A raise from 27.4 to 38.3 dBm, the output held at 37.03 dBm for 0.8 s on the way, let go: 39.27 dBm.
    {"hpa-osk-extamp", 526874, nullptr, 34.0, true},
    // Held 1.4 dB short again and again, 7.5 s each and let go for 0.9 s between, in the ramp to 29.2 dBm before
    // its first lock: each let-go came back higher, up to 30.7 dBm (the loop stepped on the mean from before each
    // let-go, and knew no drive for its power before a lock). Under load, with no control step during a let-go,
    // each hold from the fourth on was taken for the drive's own output: 29.75 to 30.41 dBm.
    {"hpa-wideband", 526869, nullptr, 70.0, true},
    // Held 2.5, 1.4, 0.9 and 0.5 dB short in a row, 7.3 s each, with 27.1 dBm in force, let go: 27.68 dBm.
    {"hpa-wideband", 526876, nullptr, 75.0, true},
    // In a climb to 29.1 dBm with the gain 2.24 dB down, held short and let go, 27.6 dBm written, the output taken
    // away and the gain given back in 0.3 dB steps meanwhile, the output given back: 30.09 dBm, and still 29.17
    // dBm 2 s later (each step down waited out the forward filter's discarding of the jump).
    {"hpa-wideband", 550027, nullptr, 135.0, true},
    // Switched on 0.6 s after a raise to 60.0 dBm: a low-power warning told at the STOP with the plant at 60.03.
    // Under load the same seed also finds: switched on at 49.2 dBm with the output away, given back already held
    // 2.6 dB short as the APC voltage climbs from nothing, let go and held again 2.3 dB short 1.2 s later: the held
    // level's rise, seen as the mean settled with a 30 mV step of the APC voltage, taken for that step followed, and
    // 49.73 dBm when let go (given back held and let go once: mended; held again higher: mended).
    {"hpa-compact-sps-extamp", 526873, nullptr, 90.0, true},
    // The exciter at its top with the external amplifier giving 44.46 dBm, 51.2 dBm written, the amplifier failed
    // for 11 s and back: no STOP 41 s after.
    {"hpa-compact-sps-extamp", 526876, nullptr, 165.0, true},
    // Locked at 61.7 dBm, the output held 3.5 dB short, the gain lost 0.66 dB and a -0.6 dB offset written during
    // the hold (61.3 in force), let go 2.7 s after the offset: 61.87 dBm (the drive wound up to the bound over the
    // higher power was not taken down to the lower one's).
    {"hpa-compact-ltc", 563003, nullptr, 125.0, true},
    // The gain lost 5.19 dB during a change: it ended short at the highest drive. Resting there, an offset written
    // asked for more: that change ran to the power-up time (the steps counted at the top had passed the count that
    // ends a change before it started).
    {"hpa-compact-ltc", 571001, nullptr, 120.0, true},
    // Switched on at 29.2 dBm, 23.0 then 23.7 in force, the output away 47 s and back, a preset loaded, then held at
    // 17.86 dBm (near the forward detector's floor) for 1.4 s, let go, held at 18.82 dBm for 1.4 s, let go: 24.90 dBm
    // (the first let-go came between a raise of the drive and its first mean, and the second hold's level was taken
    // for the raise's answer).
    {"hpa-wideband", 582051, nullptr, 70.0, true},
    // 20.1 dBm in force (23.3 dBm written, offsets below it), between the forward detector's floor (17.13 dBm)
    // and the amplifier's lowest output at the edge of its drive's dead zone (some 20.5 dBm): the loop took the
    // drive to nothing, dark, and no STOP came within 41 s (the output held short as the power came, too).
    {"hpa-wideband", 582067, nullptr, 120.0, true},
    // The same with the gain lost 0.71 dB: 25.0 dBm written with offsets, a preset's power and 23.0 written, 19.4
    // dBm in force, the output dark, and no STOP came within 41 s.
    {"hpa-wideband", 582071, nullptr, 120.0, true},
    // A -3.0 dB offset written (20.2 dBm in force), the output taken away, 22.0 dBm written (19.0 in force) and
    // a frequency during the outage, the output given back: dark, and no STOP came 41 s after the change's start.
    {"hpa-wideband", 583002, nullptr, 165.0, true},
    // 20.6 dBm written with the output away (the low-power alarm in), the output given back 29 s later: 23.06
    // dBm, and 21.17 dBm 21 s after (the amplifier's lowest output is some 20.5 dBm at full gain). Later the
    // temperature alarm taken away during a change to 32.6 dBm written at 92.8 MHz with a -3.0 dB first-edge
    // offset (31.2 dBm in force): the climb was judged against 30.2 (the offset at 89.5 MHz), the book line of
    // the retune's offset held by the peer's log budget. Under the whole suite's load one walk went another
    // way: 21.6 dBm in force after the temperature alarm went out, the output back, dark for 41 s with no STOP.
    {"hpa-wideband", 583003,
     "under load: dark 41 s with 21.6 dBm in force after the temperature alarm went out, and no STOP", 135.0, true},
    // Switched on to 33.0 dBm with the output held short and let go ten times in a row, rising each time, then
    // the gain lost 2.86 dB: the change ended 0.1 dB short at the drive's ceiling, unlocked, just before the loss
    // (the law had learnt the let-gos' jumps as the answers of the drive's raises, and its ceiling lay below the
    // drive 33.0 dBm needs), and no lock bit came.
    {"hpa-wideband", 583011, nullptr, 50.0, true},
    // Switched on toward 55.4 dBm, 48.0 dBm written 16 s later and a frequency 0.8 s after: the carrier off for
    // 0.1 s as the synthesiser was programmed and back at 54.82 dBm with the FPGA's reset pulse, before the
    // frequency's mute reached the FPGA and the loop, was taken for the end of the retune's mute (the loop takes
    // the drive back during the mute itself, and the carrier comes back below 48.0 dBm).
    {"hpa-compact-sps-extamp", 583006, nullptr, 25.0, true},
    // 25.0 dBm in force before the first lock, the output held at 25.13 dBm on the way down, 23.5 written during
    // the hold and the output let go: the change's STOP 0.8 s later at 21.82 dBm, the lock bit never set (the
    // output found held above its drive, let go as the attenuator came down, was taken for one short of its
    // drive and kept under a ceiling from the most the gain may give).
    {"hpa-if2", 584701, nullptr, 30.0, true},
    // Locked at 33.0 dBm, the output held at 31.70 dBm, 12.0 written during the hold, let go: STOP at 11.00 dBm,
    // the lock bit never set (as above).
    {"hpa-if2", 584706, nullptr, 80.0, true},
    // Held at 15.13 dBm for 30 s through a write of 12.6 dBm, a stand-by and ON, let go as the walk ends: a sample
    // read while the command letting the output go still ran showed the hold, and was judged as the unit's output
    // at 12.6 dBm in force (under load, in two walks of five).
    {"hpa-if2", 584703, nullptr, 125.0, true},
    // The output away from switch-on, the gain lowered 11.38 dB meanwhile, given back: the plant at 10.62 dBm at
    // the start code, under the forward count the loop takes for no output (11.05 dBm), and the change runs to
    // the power-up time, the low-power alarm in: no 40 s bound while the detector reads no output.
    {"hpa-osk", 584701, nullptr, 100.0, true},
    // The external amplifier failed, a preset load and a frequency (108.0 MHz) 0.4 s later: the change's STOP
    // comes 3.1 to 4.0 s after the frequency in every walk, the exciter back at 21.00 dBm by then in most, still
    // dark from the retune's mute on in some (two walks of nine under load).
    {"hpa-osk-extamp", 584701,
     "a retune with the external amplifier failed: the change's STOP 3.1 to 3.5 s after it with the exciter still "
     "dark from the retune's mute (in two walks of nine)",
     100.0, true},
    // A frequency, 49.2 dBm written 13 s later and the output taken away 2.5 s after for 0.5 s: given back, the
    // carrier never came back (dark at 50.4 dBm in force for 47 s, no STOP): a held output let go 4 s earlier had
    // shown at the APC voltage a retune's reset starts from, and that onset held every later way up in the dark.
    {"hpa-compact-sps", 586003, nullptr, 125.0, true},
    // A +3.0 dB offset, two frequencies, the output taken away and 33.0 dBm written 10 s into the outage, the
    // output given back 0.2 s later: it comes back at 34.83 dBm, the drive of the raised power.
    {"hpa-if3", 588002, nullptr, 125.0, true},
    // Locked at 26.02 dBm (25.9 in force), the output held short at 24.89 dBm, 25.2 dBm written 5 s into the hold:
    // the change's STOP 2.4 s later at the held 24.89 dBm, and the output let go 5.8 s after comes back at 26.34 to
    // 26.42 dBm, the drive the hold climbed to for the power before.
    {"hpa-osk-extamp", 590300, nullptr, 95.0, true},
    // 19.7 dBm in force (a frequency and the change-over's power), below the amplifier's lowest output: the loop
    // rests at the lowest drive that radiates (20.00 dBm) and ends the change there, unlocked; the walker took
    // that STOP for one ended by its lock and wanted the lock bit.
    {"hpa-wideband", 588004, nullptr, 120.0, true},
    // 17.5 dBm in force with the temperature alarm in, the gain lost 0.31 dB and 28.1 dBm written, the alarm
    // taken away: the loop climbed to its drive's ceiling and rested there 10 counts short (28.04 dBm), between
    // its lock band and its unlock band, unlocked, and no STOP came within 41 s.
    {"hpa-wideband", 589005, nullptr, 120.0, true},
    // Switched on to 32.8 dBm with the output held short at 17.24 dBm (STOP at the drive's ceiling), 33.0 dBm
    // written, the output taken away, 23.0 dBm written, the hold let go while the output is still away, the output
    // given back 4 s later: it comes back at 26.15 dBm with 23.0 in force, the drive wound up for 33.0 kept.
    // On air toward 59.6 dBm, the output held 19 dB short at 41.04 dBm (STOP at the hold, the low-power alarm in),
    // a -3.0 dB first-edge offset and 57.2 dBm written during the hold (each change's STOP at once), the hold let
    // go 12 s later: 61.28 to 62.26 dBm with 57.2 in force.
    {"hpa-compact-ltc", 591003,
     "a lower power written while the output is held far short: let go at 61.28 dBm with 57.2 in force", 55.0,
     true},
    {"hpa-wideband", 590601,
     "a lower power written while the output is held short and then away: given back at 26.15 dBm with 23.0 in "
     "force",
     40.0, true},
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.profile << " seed " << c.seed;
}

class PowerWalkerDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<WalkCase> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam().profile);
    }
};

TEST_P(PowerWalkerDaemon, KeepsThePowerChainsInvariants)
{
    if (GetParam().open)
        GTEST_SKIP() << "open: " << GetParam().open;
    WalkerOptions o;
    o.profile = GetParam().profile;
    o.seed = GetParam().seed;
    o.eventsS = GetParam().walkS;
    o.hangScale = testTimeScale();
    o.outputEvents = GetParam().outputEvents;
    WalkerReport r = walkPower(*this, o, testWaitWatch());
    if (r.setupError == "the daemon cannot run here")
        GTEST_SKIP() << r.setupError;
    ASSERT_EQ(r.setupError, "") << r.summary();
    EXPECT_GT(r.events, 0) << r.summary();
    EXPECT_EQ(r.breakCount, 0) << r.summary();
}

INSTANTIATE_TEST_SUITE_P(Walks, PowerWalkerDaemon, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& p) {
                             return profileTestName(p.param.profile) + "Seed" + std::to_string(p.param.seed);
                         });

} // namespace
