// What tests do to a running unit as its operator and its simulated
// amplifier see it: the unit driver's key presses and plant reads
// (tools/unit/unitPlant.h: kKeyLocal, plantQuantity, plantForwardDbm, ...),
// the trips of the amplifier's comparators, and the way to every power.
#pragma once

#include "testing/dipcClient.h"
#include "tools/unit/unitPlant.h"
#include "tools/unit/unitPowerWatch.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <sys/types.h>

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

// ---------------------------------------------------------------------------
// The way to every power, as a daemon test watches it: the plant sampled all
// along (tools/unit/unitPowerWatch.h) and each switch-on and change held to
// what a transmitter does.

// How far above the set power (the higher of a change's two) the plant may
// ever rise, and how far from the new one it must land and stay.
constexpr double kPowerCeilingDb = 0.5;
constexpr double kPowerLandDb = 0.2;
// A change ends by its lock, its STOP logged this long after its start at
// most: 5 s short of the power-up time (65 s at the factory settings), at
// which the daemon ends a change that never locked. A STOP within it was
// the lock's, however slow the build or busy the machine made the loop's
// way there; a STOP by the power-up time never passes. How soon each loop
// locks is the power-loop measurement's table (bench/settle), not a bound
// of the tests.
double powerLockBoundS();

// A new unit's identity (serial number and MAC addresses) written into the
// sandbox at `root` by unitRecord, before its daemon starts; false (the test
// failed) when it could not be.
bool recordNewUnit(const std::string& root);

// A daemon test's DIPC link to its running unit: a client socket in the
// daemon's network namespace, closed with the link.
struct UnitLink {
    UnitLink() = default;
    UnitLink(const UnitLink&) = delete;
    UnitLink& operator=(const UnitLink&) = delete;
    ~UnitLink();
    // Enters the network namespace of the daemon `pid` and opens the client
    // on a port of this test process (`tag` keeps the fixtures' ports
    // apart); false (the test failed) when it cannot.
    bool open(pid_t pid, uint32_t tag);
    DipcClient client() const { return DipcClient{fd, port}; }
    int fd = -1;
    uint32_t port = 0;
};

// Every line of the event and book logs since `mark` that tells of a
// low-power warning or alarm, coming in or going out ("" when none).
std::string lowPowerLines(const DaemonLauncher& unit, const LogMark& mark);

// The unit of a daemon test on its way to each power: switches it ON and
// changes its set power (5,1) over DIPC, watching every sample of the plant
// from the action to the end of the change.
struct PowerWay {
    // The plant sampled every `periodMs`.
    PowerWay(DaemonLauncher& unit, DipcClient dipc, int periodMs = 100);

    // LOCAL (when `local`) and ON from stand-by at the set power `tenths`
    // (0.1 dBm): expectPowerChange of the switch-on.
    PowerChange switchOn(int32_t tenths, bool local, const std::string& what);
    // Writes (5,1) := `to` (taken) and expects the change from `from`.
    PowerChange change(int32_t from, int32_t to, const std::string& what);
    // The same without the expectations (a step whose checks the caller
    // makes, or none).
    PowerChange watch(double fromDbm, double toDbm, const LogMark& mark, double actionT, const std::string& what);
    // Waits `s` seconds of the sampler (a fault held in for that long),
    // reading the daemon's notifications.
    void waitSeconds(double s);
    // Waits until the plant is within kPowerLandDb of `dbm` with the RF
    // output locked bit, for ten samples in a row; false when it is not.
    bool backAtAndLocked(double dbm);
    // The same as an expectation, `what` naming the step.
    void expectBackAtAndLocked(double set, const std::string& what);

    DaemonLauncher& unit;
    DipcClient dipc;
    PlantSampler plant;
};

// What every switch-on and change of the set power must be: the plant never
// more than kPowerCeilingDb above the higher set power nor (a change) more
// than 1 dB below the lower, no carrier lost; "TX Power Change <-- STOP"
// within powerLockBoundS() of its start, not by a lockout; the plant within
// kPowerLandDb of the new set power and held there; nothing of a lockout, a
// retry, stand-by or an alarm logged, no low-power line in or out; the RF
// output locked bit published once it ended.
void expectPowerChange(const PowerChange& c);

// The six amplifier profiles and the nominal power range their amplifier's
// data gives (0.1 dBm): family 0 from the RF EEPROM (20 dB below the
// nominal power plus 2 dB, to the top of the 25 dB table less 2 dB); the
// compact units' from the supply set-up of their shelf; the wideband's from
// its factory calibration at 33.0 dBm and the 10 dB dynamic range. The first
// three are the first family.
struct AmpRange {
    const char* profile;
    int32_t low, high;
};
extern const AmpRange kAmpRanges[6];
// A test's name for a profile: its name without the dashes.
std::string profileTestName(const char* profile);
// How a test's parameter shows: the profile's name.
void PrintTo(const AmpRange& a, std::ostream* os);
