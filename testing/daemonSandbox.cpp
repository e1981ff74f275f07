#include "testing/daemonSandbox.h"

#include "testing/testSupport.h"

#include <cstdlib>

void DaemonSandboxTest::SetUp()
{
    reapMs = scaledMs(10000);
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
    setWaitWatch(nullptr);
    closeSandbox();
    if (profileSet)
        unsetenv("CORVANE_BOARD_PROFILE");
    profileSet = false;
}

void DaemonSandboxTest::useBoardProfile(const char* name)
{
    setenv("CORVANE_BOARD_PROFILE", name, 1);
    profileSet = true;
}

std::string DaemonSandboxTest::waitsEnded() const
{
    std::string why = daemonEnded();
    if (why.empty() && std::chrono::steady_clock::now() >= waitsEnd)
        why = "the test's time for waiting is up (" + std::to_string(scaledMs(kDaemonTestWaitsMs) / 1000) +
              " s from its start): what it waited for never came";
    return why;
}

bool DaemonSandboxTest::startReady(const std::function<bool()>& prepare, int timeoutMs)
{
    if (!start(prepare)) {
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
