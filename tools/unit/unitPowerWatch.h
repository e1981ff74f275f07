// The way a running unit's power goes, as its simulated amplifier and its
// logs show it: the plant's forward power sampled all along on a thread of
// its own (switch-on and every change are seen on their way, not only where
// they land), and the daemon's "TX Power Change" lines that bound each
// change. Shared by the daemon tests and the power-loop measurement.
#pragma once

#include "tools/unit/daemonLauncher.h"
#include "tools/unit/unitWait.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The plant's forward power of one sandbox, sampled every `periodMs` from
// construction to destruction (NAN while it radiates nothing).
class PlantSampler {
public:
    PlantSampler(const std::string& root, int periodMs = 100);
    ~PlantSampler();
    PlantSampler(const PlantSampler&) = delete;
    PlantSampler& operator=(const PlantSampler&) = delete;

    struct Sample {
        double t;   // seconds since the sampler started, when the read began
        double dbm; // NAN: nothing radiated
        // The lowest forward power the over-power comparator trips at (NAN
        // before it was programmed, INFINITY at its ceiling), and whether a
        // comparator has tripped and holds the RF muted.
        double tripDbm = NAN;
        bool tripped = false;
    };
    // Seconds since the sampler started.
    double now() const;
    // The samples taken at or after `t`, oldest first.
    std::vector<Sample> since(double t) const;
    // The last sample (t -1 before the first).
    Sample last() const;

private:
    void run();
    // The plant's quantities now, stamped `t`.
    Sample read(double t) const;

    std::string root_;
    int periodMs_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    std::vector<Sample> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Where the daemon's event and book logs end now: what a step logs is
// read from there on.
struct LogMark {
    size_t event = 0, book = 0;
};
LogMark logMark(const DaemonLauncher& unit);

// What the daemon logs of a power change and the plant showed of it.
struct PowerChange {
    std::string what;
    double from = 0, to = 0;  // set powers (dBm); `from` NAN at a switch-on
    bool switchOn = false;
    // The plant from the action on: the most it rose above the higher of
    // the two set powers and the most it fell below the lower (dB; NAN when
    // it radiated nothing), and when (s after the action).
    double over = NAN, overAt = NAN;
    double under = NAN;
    bool dark = false;        // nothing radiated after it had radiated
    // From "TX Status -> ON" (switch-on) or "TX Power Change --> START" to
    // "TX Power Change <-- STOP", by the daemon's log clock (1 s steps); a
    // write while a change still ran logs no START, and its STOP is timed
    // from the action to when it was seen. -1 when no STOP was logged
    // within the watch.
    double stopS = -1;
    bool stopLockout = false; // the STOP line says [LOCKOUT]
    // Within the band of `to` from this many seconds after the action to
    // the end of the watch (-1: not inside at its end), and how many samples
    // that was.
    double settleS = -1;
    int held = 0;
    // The watch ended as a change ends: STOP logged and the power held.
    bool ended = false;
    double lastDbm = NAN;
    // Lines of a lockout, a retry, stand-by or an alarm logged since the
    // mark of the change.
    std::string badLines;
    // The plant's samples of the change, for a message.
    std::string trace;
};

// How a watch ends: once the STOP was logged and the plant held within
// `bandDb` of the set power for `holdS` (the change is over), or `giveUpS`
// after the action.
struct PowerWatchLimits {
    double bandDb = 0.2;
    double holdS = 3.0;
    double giveUpS = 45.0;
};

// Follows a power change to `toDbm` whose action (a write, a key press)
// started at `actionT` of the sampler, with the logs marked before it.
// Calls `idle` on each round (the launcher's socket reader keeps the
// notifications; they are dropped there). Ends early when `watch` gives up.
PowerChange watchPowerChange(DaemonLauncher& unit, const PlantSampler& plant, const LogMark& mark, double actionT,
                             double fromDbm, double toDbm, const PowerWatchLimits& limits, const WaitWatch& watch);

// The RF output locked bit (event bit 54) as the running unit publishes it
// in DbPool.
bool rfOutputLockedBit(const DaemonLauncher& unit);

// The time stamp ("YYYY/MM/DD-HH:MM:SS") of a log line, in seconds; -1
// without one.
double logLineStamp(const std::string& line);

// Lines of a lockout, its retries, stand-by or any alarm or warning coming
// in, in the event and book logs since `mark`, one a line ("" when none).
std::string badPowerLines(const DaemonLauncher& unit, const LogMark& mark);

// Texts of the lines that tell the amplifier tripped or locked out, or the
// unit went to stand-by: a lockout (the procedure and its STOP, its
// retries, the lockout alarm, a lockout found at start-up, an external
// amplifier's or RF detector's lockout), the amplifier's mute, its
// over-power comparators and the reflected-power alarms coming in, and
// stand-by. An alarm's going out follows its coming in and is not one of
// them.
inline constexpr const char* kTripLines[] = {"LOCKOUT",
                                             "Lockout Re-try",
                                             "LOCKOUT detected from EEPROM",
                                             "Ext. AMPLIFIER lockout detected",
                                             "RF DETECTOR lockout detected",
                                             "Alm Ampli Lockout <--- In",
                                             "Amplifier Mute Lockout detected",
                                             "Alm Ampli Mute <--- In",
                                             "Alm HPA Fwd Power <--- In",
                                             "Alm HPA Ref Power <--- In",
                                             "Alm Ampli Ref Power <--- In",
                                             "Reflected Power Alarm <--- In",
                                             "TX Status -> STBY"};

// The trip lines the daemon writes to its book log alone (the book holds
// the event log's lines too).
inline constexpr const char* kBookTripLines[] = {"Lockout Re-try", "LOCKOUT detected from EEPROM"};

// Whether `line` holds one of kTripLines.
bool isTripLine(const std::string& line);

// The trip lines of `text` (a log or its end), one a line ("" when none).
std::string tripLinesIn(const std::string& text);

// The trip lines of the event and book logs since `mark`, one a line (""
// when none).
std::string tripLinesSince(const DaemonLauncher& unit, const LogMark& mark);

// The seconds from the first line holding `from` to the first later one
// holding `to`, in `log` from `offset`, by the lines' time stamps
// ("YYYY/MM/DD-HH:MM:SS"); -1 when either is missing. `toLine` gets the
// second line.
double logSecondsBetween(const std::string& log, size_t offset, const std::string& from, const std::string& to,
                         std::string* toLine = nullptr);
