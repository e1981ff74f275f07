// The 1 ms main loop and its periodic steps.
#include "core/mainLoop.h"

#include "Config/configCycle.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "alarms/alarmConditions.h"
#include "alarms/alarmCycle.h"
#include "audio/audioProcessor.h"
#include "audio/fmRxMonitor.h"
#include "audio/inputSwitch.h"
#include "audio/mpxOverIp.h"
#include "core/children.h"
#include "core/serviceNotify.h"
#include "core/threads.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "hw/boardMeasures.h"
#include "hw/fpgaMailbox.h"
#include "hw/fpgaMaintenance.h"
#include "hw/fpgaTransfer.h"
#include "hw/frontPanelKeys.h"
#include "hw/i2cBus.h"
#include "hw/unitKeyHooks.h"
#include "links/factoryTcp.h"
#include "platform/clock.h"
#include "power/ampLockout.h"
#include "power/ampFamily.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

std::atomic<int> stopSignal{0};

// Async-signal-safe: an atomic store, signal, raise and alarm.
void onStopSignal(int sig)
{
    if (stopSignal.exchange(sig) != 0) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    // A loop that does not come to its next pass still ends (SIGALRM's
    // default action, which nothing in the daemon changes).
    alarm(kStopGraceSeconds);
}

struct StepStamps {
    PeriodicStep rfControl;
    PeriodicStep fpgaFrame;
    PeriodicStep measures;
    PeriodicStep alarm;
    PeriodicStep mailbox;
};

StepStamps& steps()
{
    static StepStamps s{};
    return s;
}

void trace(const char* step)
{
    tracePeriodicStep(step);
}

long secondsApart(const struct timespec& a, const struct timespec& b)
{
    long d = static_cast<long>(a.tv_sec - b.tv_sec);
    return d < 0 ? -d : d;
}

} // namespace

void rfControlLoopTick()
{
    PeriodicStep* s = &steps().rfControl;
    if (!periodicStepDue(s, 80000))
        return;
    trace("rfControlLoopTick");
    const AmpFamily& family = ampFamily();
    if (!family.loopNeedsAmplifier || (getHpaDetected() && !getHpaDisabled()))
        family.controlLoop(0, 0);
    periodicStepDone(s);
}

void fpgaFrameTick()
{
    PeriodicStep* s = &steps().fpgaFrame;
    if (!periodicStepDue(s, 500000, true))
        return;
    trace("fpgaFrameTick");
    // The build and its transfer stay together under the FPGA lock, so a
    // sequence run from another thread never interleaves with them.
    Fpga_SendFrame(rfMuteState.load(), 0);
    Fpga_ReadConfig();
    checkFskSignSchedule();
    periodicStepDone(s);
}

void measuresTick()
{
    PeriodicStep* s = &steps().measures;
    if (!periodicStepDue(s, 750000))
        return;
    trace("measuresTick");
    BoardTemperatureMeasure();
    readBoardInputs();
    fmRx_MeasurePollig();
    GBE_PollStatus();
    AP_ReadMeters();
    periodicStepDone(s);
}

void alarmTick()
{
    PeriodicStep* s = &steps().alarm;
    if (periodicStepDue(s, 250000)) {
        trace("alarmTick");
        ComputeAlarmConditions();
        ScanAlarms();
        ServiceReprogramRequests();
        periodicStepDone(s);
    }
    trace("SetAlarms");
    SetAlarms();
}

void fpgaRegMailboxTick()
{
    PeriodicStep* s = &steps().mailbox;
    if (!periodicStepDue(s, 250000))
        return;
    trace("fpgaRegMailboxTick");
    FpgaRegMailbox_Service();
    periodicStepDone(s);
}

void mainLoopBegin(MainLoopState* s, int testDurationSeconds)
{
    struct timespec now;
    clockGetTime(CLOCK_MONOTONIC_RAW, &now);
    setBootTime(now);
    setMonoTimeNow(now);
    s->watchdogStamp = now;
    s->bootStamp = now;
    s->muteReleased = 0;
    s->testDurationSeconds = testDurationSeconds;
    s->ltxTurnsSeen = ltxThreadTurns();
    s->ltxTurnStamp = now;
}

int mainLoopPass(MainLoopState* s)
{
    if (stopSignal.load() != 0)
        return 1;
    debugControlTick();
    logSizeCheckTick();

    struct timespec now = getMonoTimeNow();
    uint32_t ltxTurns = ltxThreadTurns();
    if (ltxTurns != s->ltxTurnsSeen) {
        s->ltxTurnsSeen = ltxTurns;
        s->ltxTurnStamp = now;
    }
    // The keep-alive says the unit works: the link thread, which serves the
    // keys, the logic and the links, must turn as well as this loop. It is
    // sent without waiting, so a service manager that does not read it
    // costs the keep-alive, never the loop.
    if (secondsApart(now, s->watchdogStamp) >= 3 && secondsApart(now, s->ltxTurnStamp) < kLtxStallSeconds) {
        trace("WATCHDOG");
        notifyServiceManager("WATCHDOG=1");
        s->watchdogStamp = now;
    }
    if (secondsApart(now, s->bootStamp) > 3 && !s->muteReleased) {
        logInfo("Remove GLOBAL MUTE");
        globalMute = 0;
        s->muteReleased = 1;
    }

    if (!mainWorkSuspended.load()) {
        trace("I2C_FaultMng");
        I2C_FaultMng();
        trace("pollTlcTask");
        pollTlcTask();
        rfControlLoopTick();
        fpgaFrameTick();
        measuresTick();
        trace("InputSwitchTick");
        InputSwitchTick();
        alarmTick();
        trace("runFactoryTcpServer");
        runFactoryTcpServer();
        trace("applyConfig");
        applyConfig();
        if (s->testDurationSeconds > 0 && secondsApart(s->bootStamp, getMonoTimeNow()) >= s->testDurationSeconds)
            return 1;
    }
    fpgaRegMailboxTick();
    // Companion programs that ended are reaped and restarted here, outside
    // the signal handler, whether or not the loop's work is suspended.
    serviceChildren();
    sampleKeyPressIfStale(kKeyScanStandInUs);
    // The programs of a vendor id change, started and looked at without
    // waiting.
    applyWebBranding();
    return 0;
}

void installStopSignals()
{
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

int mainLoopStopSignal()
{
    return stopSignal.load();
}

int runMainLoop(MainLoopState* s)
{
    for (;;) {
        if (mainLoopPass(s))
            return 0;
        // The pause between turns is a wait on the factory server's
        // listening socket: a connection made during it is served in the
        // next turn, and the server makes no check of its own. While the loop's
        // work is suspended the server does not run, so the pause is a
        // plain sleep (a waiting connection would end every pause at once).
        int fd = mainWorkSuspended.load() ? -1 : factoryTcpListenFd();
        factoryTcpListenSeen(clockSleepUsOrReadable(fd, 1000));
    }
}

void mainLoopResetForTest()
{
    steps() = StepStamps{};
    logsResetForTest();
}
