// The 1 ms main loop and its periodic steps.
#pragma once

#include "base/timeBase.h"
#include "hw/fpgaMailbox.h"

#include <atomic>
#include <cstdint>
#include <ctime>

// Set by the FPGA register mailbox on a write request; from then on the loop
// serves only the mailbox, the watchdog, the mute release and the log steps.
// One flag: the mailbox's MainLoopSuspend.
inline std::atomic<uint8_t>& mainWorkSuspended = MainLoopSuspend;

// Run-time state of the loop that belongs to `main`.
struct MainLoopState {
    struct timespec watchdogStamp;
    struct timespec bootStamp;
    uint8_t muteReleased;
    int testDurationSeconds; // 0, 300 or 600
    // The turns of "Ltx Thread" last seen and when they were seen to move.
    uint32_t ltxTurnsSeen;
    struct timespec ltxTurnStamp;
};
// "Ltx Thread" is taken as stalled, and the watchdog no longer fed, once the
// seconds of the time base and of its last turn are this far apart: beyond
// the longest turn its work makes (switching three power supplies waits up
// to 1.5 s), within a few keep-alive periods.
constexpr long kLtxStallSeconds = 5;
// The main loop scans the front-panel keys in place of "Ltx Thread" when no
// scan has run for this long, so a press made while the thread is held is
// queued, not lost.
constexpr uint32_t kKeyScanStandInUs = 30000;

// Initialises the loop state from one reading of the clock (end of start-up).
void mainLoopBegin(MainLoopState* s, int testDurationSeconds);
// SIGTERM and SIGINT (a service manager's or ./run's stop) from now on ask
// the loop to end at its next pass, so that the daemon writes what its logs
// still hold before it ends (mainLoopStopSignal). A second one, or a loop
// that has not ended kStopGraceSeconds after the first, ends the process at
// once as the signal did before.
void installStopSignals();
constexpr unsigned kStopGraceSeconds = 5;
// The stop signal taken, 0 while none.
int mainLoopStopSignal();
// One pass of the loop without its 1 ms sleep. Returns 1 when a test
// duration has elapsed and the process should end with status 0, or a stop
// signal was taken.
int mainLoopPass(MainLoopState* s);
// The loop itself: passes and 1 ms sleeps until a test duration elapses or
// a stop signal is taken.
int runMainLoop(MainLoopState* s);

void rfControlLoopTick();
void fpgaFrameTick();
void measuresTick();
void alarmTick();
void fpgaRegMailboxTick();

// Observer of the loop for tests: called with the name of each step the loop
// calls or whose work runs (and "WATCHDOG" for each notification). Null in
// service.
inline void (*&mainLoopTrace)(const char* step) = periodicStepTrace;

// Tests: forget the steps' stamps so the next pass is a first pass.
void mainLoopResetForTest();
