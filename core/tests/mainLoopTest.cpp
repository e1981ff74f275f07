#include "base/logs.h"
#include "base/rfMute.h"
#include "core/mainLoop.h"
#include "core/threads.h"
#include "base/timeBase.h"
#include "audio/inputSwitch.h"
#include "hw/i2cBus.h"
#include "power/ampLockout.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Virtual milliseconds since the loop began at which each step ran, and the
// steps of each pass in the order they ran.
std::map<std::string, std::vector<int>> runs;
std::vector<std::vector<std::string>> passes;
int nowMs = 0;

void record(const char* step)
{
    runs[step].push_back(nowMs);
    if (!passes.empty())
        passes.back().push_back(step);
}

class MainLoop : public SandboxTest {
protected:
    MainLoop() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        mainLoopResetForTest();
        // The steps that keep their own time stamps start as at boot.
        i2cBusResetForTest();
        ampLockoutResetForTest();
        inputSwitchResetForTest();
        runs.clear();
        passes.clear();
        nowMs = 0;
        mainLoopTrace = record;
        mainLoopBegin(&loop, 0);
    }
    void TearDown() override
    {
        mainLoopTrace = nullptr;
        SandboxTest::TearDown();
    }
    // Runs the loop for `ms` virtual milliseconds: a pass, then the 1 ms
    // sleep; "Time Thread" refreshes the time base every 10 ms unless frozen,
    // and "Ltx Thread" ends a turn every 10 ms unless it is held.
    void runFor(int ms, bool timeBaseRuns = true, bool ltxTurns = true)
    {
        for (int end = nowMs + ms; nowMs < end; nowMs++) {
            if (timeBaseRuns && nowMs % 10 == 0)
                timeThread();
            if (ltxTurns && nowMs % 10 == 5)
                ltxThreadTurnEnded();
            passes.emplace_back();
            mainLoopPass(&loop);
            clockSleepUs(1000);
        }
    }
    MainLoopState loop;
};

// The steps of a pass in their order: the name the loop traces when it calls
// the step, the name of its periodic work, the work's period (0: every pass)
// and when the work first runs.
struct LoopStep {
    const char* call;
    const char* work;
    int periodMs;
    int firstMs;
};
const LoopStep kLoopSteps[] = {
    {"I2C_FaultMng", "I2C supervision", 500, 500},
    {"pollTlcTask", "TLC polling", 80, 80},
    {"rfControlLoopTick", "rfControlLoopTick", 80, 80},
    {"fpgaFrameTick", "fpgaFrameTick", 500, 0},
    {"measuresTick", "measuresTick", 750, 750},
    {"InputSwitchTick", "input switching", 250, 250},
    {"alarmTick", "alarmTick", 250, 250},
    {"SetAlarms", "SetAlarms", 0, 0},
    {"runFactoryTcpServer", "runFactoryTcpServer", 0, 0},
    {"applyConfig", "applyConfig", 0, 0},
    {"fpgaRegMailboxTick", "fpgaRegMailboxTick", 250, 250},
};

// Position of a traced name in kLoopSteps: the call before its work.
int orderOf(const std::string& name)
{
    for (size_t i = 0; i < std::size(kLoopSteps); i++) {
        if (name == kLoopSteps[i].call)
            return static_cast<int>(2 * i);
        if (name == kLoopSteps[i].work)
            return static_cast<int>(2 * i + 1);
    }
    return -1;
}

TEST_F(MainLoop, StepsRunInTheirOrderEachOnItsPeriod)
{
    runFor(1500);
    // Within every pass the steps come in the table's order.
    ASSERT_EQ(passes.size(), 1500u);
    for (size_t p = 0; p < passes.size(); p++) {
        int last = -1;
        for (const std::string& name : passes[p]) {
            if (name == "WATCHDOG")
                continue;
            int at = orderOf(name);
            ASSERT_GE(at, 0) << name;
            EXPECT_GE(at, last) << name << " out of order in pass " << p;
            last = at;
        }
    }
    for (const LoopStep& w : kLoopSteps) {
        // A step that keeps its own period is called on every pass.
        if (w.periodMs == 0 || strcmp(w.call, w.work) != 0) {
            EXPECT_EQ(runs[w.call].size(), 1500u) << w.call;
        }
        if (w.periodMs == 0)
            continue;
        const std::vector<int>& r = runs[w.work];
        ASSERT_FALSE(r.empty()) << w.work;
        // The 10 ms time base sets the granularity.
        EXPECT_GE(r[0], w.firstMs) << w.work;
        EXPECT_LE(r[0], w.firstMs + 20) << w.work;
        for (size_t i = 1; i < r.size(); i++) {
            EXPECT_GE(r[i] - r[i - 1], w.periodMs) << w.work << " run " << i;
            EXPECT_LE(r[i] - r[i - 1], w.periodMs + 20) << w.work << " run " << i;
        }
        EXPECT_GE(static_cast<int>(r.size()), (1500 - w.firstMs) / (w.periodMs + 10)) << w.work;
    }
}

TEST_F(MainLoop, SuspendedLoopServesOnlyMailboxWatchdogAndLogs)
{
    runFor(300);
    mainWorkSuspended = 1;
    runs.clear();
    runFor(4000);
    EXPECT_GE(runs["fpgaRegMailboxTick"].size(), 14u);
    EXPECT_GE(runs["WATCHDOG"].size(), 1u);
    for (const char* stopped : {"SetAlarms", "alarmTick", "applyConfig", "rfControlLoopTick", "fpgaFrameTick",
                                "measuresTick", "I2C_FaultMng", "pollTlcTask", "InputSwitchTick"})
        EXPECT_TRUE(runs[stopped].empty()) << stopped;
    EXPECT_EQ(globalMute.load(), 0); // the mute release still happens
    mainWorkSuspended = 0;
}

TEST_F(MainLoop, FrozenTimeBaseStopsWaitingStepsAndTheWatchdog)
{
    runFor(10000, false);
    for (const char* waiting : {"rfControlLoopTick", "measuresTick", "alarmTick", "fpgaRegMailboxTick", "WATCHDOG"})
        EXPECT_TRUE(runs[waiting].empty()) << waiting;
    EXPECT_EQ(runs["fpgaFrameTick"].size(), 1u); // its first pass only
    EXPECT_EQ(runs["SetAlarms"].size(), 10000u);
}

TEST_F(MainLoop, WatchdogEveryThreeSecondsAndOneMuteRelease)
{
    globalMute = 1;
    runFor(3500);
    EXPECT_EQ(globalMute.load(), 1);
    runFor(1000);
    EXPECT_EQ(globalMute.load(), 0);
    globalMute = 1; // a later mute is not lifted again by the loop
    runFor(6000);
    EXPECT_EQ(globalMute.load(), 1);
    const std::vector<int>& wd = runs["WATCHDOG"];
    ASSERT_EQ(wd.size(), 3u);
    for (size_t i = 1; i < wd.size(); i++)
        EXPECT_NEAR(wd[i] - wd[i - 1], 3000, 20);
    std::string text = book();
    size_t first = text.find("INFO: Remove GLOBAL MUTE\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Remove GLOBAL MUTE", first + 10), std::string::npos);
}

// The keep-alive says the unit works: it stops while "Ltx Thread" is held
// longer than its longest turn, and comes at once when the thread turns
// again; a turn of a few seconds does not cost a keep-alive.
TEST_F(MainLoop, WatchdogIsFedOnlyWhileTheLtxThreadTurns)
{
    runFor(3500);
    ASSERT_EQ(runs["WATCHDOG"].size(), 1u);
    // A long turn: 2.5 s without a turn end.
    runFor(2500, true, false);
    runFor(500);
    EXPECT_EQ(runs["WATCHDOG"].size(), 2u);
    int fed = runs["WATCHDOG"].back();
    EXPECT_NEAR(fed, 6000, 20);
    // Held for 20 s: at most the keep-alives of its first seconds, none after.
    runFor(20000, true, false);
    const std::vector<int>& wd = runs["WATCHDOG"];
    for (int at : wd)
        EXPECT_LT(at, 6500 + 1000 * static_cast<int>(kLtxStallSeconds)) << "fed while the thread was held";
    size_t before = wd.size();
    runFor(100);
    ASSERT_EQ(runs["WATCHDOG"].size(), before + 1) << "fed again as soon as the thread turns";
    EXPECT_LE(runs["WATCHDOG"].back(), 26500 + 20);
    runFor(3100);
    EXPECT_EQ(runs["WATCHDOG"].size(), before + 2);
}

TEST_F(MainLoop, TestDurationEndsTheLoop)
{
    // Five minutes of passes 10 ms apart, each with a pass of the 10 ms
    // thread: the loop ends at the duration, not a pass sooner or later than
    // the clock allows. The steps are not recorded.
    mainLoopTrace = nullptr;
    mainLoopBegin(&loop, 300);
    int passes = 0;
    for (; passes < 40000; passes++) {
        timeThread();
        if (mainLoopPass(&loop))
            break;
        clockSleepUs(10000);
    }
    EXPECT_NEAR(passes, 30000, 200);
}

} // namespace
