// Cost of the mute decision on a quiet alarm table: it runs on every pass of
// the 1 ms main loop, and is meant to take well under 5 us of it.
#include "alarms/alarmConditions.h"
#include "alarms/alarmCycle.h"
#include "alarms/alarmHandlers.h"
#include "base/dbPool.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "hw/fpgaWindows.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "sim/simFpga.h"
#include "sim/simState.h"
#include "testing/testSupport.h"

#include <benchmark/benchmark.h>

namespace {

// On the board the alarm tests set up: DbPool created, the FPGA mapped with
// the audio PLL locked, the virtual clock, and the scan, its handlers and
// conditions as a fresh process has them, unmuted.
void BM_SetAlarmsQuiet(benchmark::State& state)
{
    dbPoolResetForTest();
    std::string root = makeTestSandbox();
    clockUseVirtual();
    simMakeDirs(sysPath("/mnt/ubi0/log").c_str());
    openLogs();
    logEnabled = 1;
    initDbAreaContainer();
    SemMutexInit();
    alarmCycleResetForTest();
    alarmHandlersResetForTest();
    alarmConditionsResetForTest();
    fpgaWindowsResetForTest();
    if (initAxi() == 0) {
        simFpgaSetPllScript(SIM_PLL_LOCKED, 0);
        globalMute = 0;
        SetAlarms();
        for (auto _ : state)
            SetAlarms();
    } else {
        state.SkipWithError("the simulated FPGA could not be mapped");
    }
    closeLogs();
    clockUseReal();
    removeTestSandbox(root);
}
BENCHMARK(BM_SetAlarmsQuiet);

} // namespace
