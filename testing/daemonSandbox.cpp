/*
 * Runs a daemon test under two limits that share the test time scale. The wait watch ends the
 * test's waits at the first, and a watchdog thread aborts the whole program at the later one. The
 * watchdog starts before the sandbox is opened and stops after it is closed, so a hang in either
 * is reported too.
 */
#include "testing/daemonSandbox.h"

#include "testing/testSupport.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void DaemonSandboxTest::SetUp()
{
    reapMs = scaledMs(10000);
    startMs = scaledMs(120000);
    startWatchdog();
    std::string why = openSandbox();
    ASSERT_TRUE(why.empty()) << why;
    waitsEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(kDaemonTestWaitsMs));
    setWaitWatch([this] { return waitsEnded(); });
}

void DaemonSandboxTest::TearDown()
{
    // Only the daemon's own end is a failure here: a test that waited for
    // nothing past its time for waiting is not failed for it.
    waitsEnd = std::chrono::steady_clock::time_point::max();
    waitAbandoned();
    // The watch captures this fixture, so it is taken away before the fixture is destroyed.
    setWaitWatch(nullptr);
    closeSandbox();
    if (profileSet)
        unsetenv("CORVANE_BOARD_PROFILE");
    profileSet = false;
    stopWatchdog();
}

void DaemonSandboxTest::startWatchdog()
{
    watchdogDone = false;
    const auto hungAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(kDaemonTestHungMs));
    watchdog = std::thread([this, hungAt] {
        std::unique_lock<std::mutex> g(watchdogLock);
        // Returns the predicate's value: true once stopWatchdog has set the flag, false when
        // hungAt passes first. A spurious wake-up just waits on.
        if (watchdogWake.wait_until(g, hungAt, [this] { return watchdogDone; }))
            return;
        reportHangAndAbort();
    });
}

// Called by the tear-down and again by the destructor; the second call finds nothing to join. The
// flag is set under the lock so that the thread cannot miss the wake-up between testing it and
// going to sleep.
void DaemonSandboxTest::stopWatchdog()
{
    {
        std::lock_guard<std::mutex> g(watchdogLock);
        watchdogDone = true;
    }
    watchdogWake.notify_all();
    if (watchdog.joinable())
        watchdog.join();
}

void DaemonSandboxTest::reportHangAndAbort()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fprintf(stderr, "\n%s.%s still runs %d s after its start, past its waits and its tear-down: it hangs.\n",
            test ? test->test_suite_name() : "?", test ? test->name() : "?", scaledMs(kDaemonTestHungMs) / 1000);
    fprintf(stderr, "This test program:\n%s", processState(getpid()).c_str());
    if (pid > 0)
        fprintf(stderr, "The daemon:\n%s", processState(pid).c_str());
    // The user-space stacks, where a debugger is at hand.
    std::string gdb = "timeout 60 gdb -batch -nx -p " + std::to_string(getpid()) +
                      " -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null";
    // The redirections send the stacks to stderr and drop gdb's own error output; the 60 s limit
    // keeps a stuck debugger from holding up the abort.
    if (system(gdb.c_str()) != 0)
        fprintf(stderr, "(no debugger's stacks of this test program)\n");
    fflush(stderr);
    abort();
}

void DaemonSandboxTest::useBoardProfile(const char* name)
{
    setenv("CORVANE_BOARD_PROFILE", name, 1);
    profileSet = true;
}

std::string DaemonSandboxTest::waitsEnded() const
{
    // The daemon's end is looked at first, so it is the reason given even when the time is up as
    // well.
    std::string why = daemonEnded();
    if (why.empty() && std::chrono::steady_clock::now() >= waitsEnd)
        why = "the test's time for waiting is up (" + std::to_string(scaledMs(kDaemonTestWaitsMs) / 1000) +
              " s from its start): what it waited for never came";
    return why;
}

bool DaemonSandboxTest::startReady(const std::function<bool()>& prepare, int timeoutMs)
{
    if (!start(prepare)) {
        // An empty startFailure means the daemon cannot run here, which skips the test. GTEST_SKIP
        // returns without a value, hence the lambda; it leaves only the lambda, so the return
        // below is still needed.
        if (!startFailure.empty())
            ADD_FAILURE() << startFailure;
        else
            [] { GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them"; }();
        return false;
    }
    std::string mainPid = nextNotify(timeoutMs);
    EXPECT_EQ(mainPid, "MAINPID=" + std::to_string(pid));
    if (mainPid != "MAINPID=" + std::to_string(pid))
        return false;
    std::string ready = nextNotify(timeoutMs);
    EXPECT_EQ(ready, "READY=1");
    return ready == "READY=1";
}

std::string DaemonSandboxTest::nextNotify(int timeoutMs)
{
    return DaemonLauncher::nextNotify(scaledMs(timeoutMs), testWaitWatch());
}
