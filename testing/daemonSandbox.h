// The real daemon in a fresh sandbox, in its own network, IPC and mount
// namespaces, with a notification socket standing for systemd's; the test
// observes it as systemd and an operator would. The unit driver's launcher
// (tools/unit/daemonLauncher.h) as a test fixture: its waits scaled by
// testTimeScale() and ended by the tests' wait watch, which fails the test.
#pragma once

#include "ids/dbPoolCells.h"
#include "testing/testSupport.h"
#include "tools/unit/daemonLauncher.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <functional>
#include <gtest/gtest.h>
#include <string>

// How long after its start a daemon test may still wait, scaled by
// testTimeScale() (eight minutes in the plain build): past it, every wait of
// the test ends at once, failed. However many waits a test makes, it then
// ends within ctest's timeout of a daemon test (300 s times the same scale,
// testing/daemonTestLocks.cmake), tear-down included, and its failures say
// which wait hung rather than ctest killing it. It only bounds a hang: the
// longest soaks take three minutes of a busy machine in the plain build,
// and a machine twice as busy must not fail them.
constexpr int kDaemonTestWaitsMs = 240000;
// How long after its start a daemon test that has not ended is taken for
// hung (scaled alike): past its waits and its tear-down's bounded waits,
// before ctest's timeout kills it without a word. The test program then
// prints what each of its threads and the daemon's are doing, with the
// debugger's stacks where one is at hand, and aborts.
constexpr int kDaemonTestHungMs = 285000;

class DaemonSandboxTest : public ::testing::Test, protected DaemonLauncher {
public:
    ~DaemonSandboxTest() override { stopWatchdog(); }

protected:
    // A fresh sandbox and its bound notification socket, read from now on.
    // While the test
    // runs, its waits (waitUntil, nextNotify, dipcReply, ...) end at once,
    // failed, when the daemon ends without the test having ended it: the
    // failure gives its exit status and the last lines of its output and of
    // the book log. They also end, failed, kDaemonTestWaitsMs after the
    // test's start.
    void SetUp() override;
    // Fails the test when the daemon ended on its own and nothing noticed;
    // ends every daemon the test started with all of its process group (the
    // companions and their children), also when the test failed, then every
    // other process left in the sandbox, and removes the sandbox.
    void TearDown() override;

    // Starts the daemon in the sandbox, its output in <root>/corvane.out,
    // holding the sandbox's lock as ./run does. `prepare` runs first in the
    // new mount namespace (a test's extra mounts), in the child of a fork: it
    // only makes system calls, never allocates. False when the namespaces
    // or the lock cannot be had: the daemon is then not run. The daemon leads
    // a process group of its own, which its companions join, and is killed
    // should the test program die before its tear-down.
    using DaemonLauncher::start;
    // start(prepare), then the daemon's first two notifications, as systemd
    // waits for them: "MAINPID=" with its pid, then "READY=1", each within
    // `timeoutMs` (scaled by testTimeScale()). True once it is ready. False
    // when it cannot run here, the test then skipped, or when it did not
    // come ready, the test then failed with what came instead: either way
    // the caller returns.
    bool startReady(const std::function<bool()>& prepare = nullptr, int timeoutMs = kHangMs);
    // Next notification datagram not yet taken, or "" after the timeout (scaled by
    // testTimeScale(): it only bounds a hang) or once the daemon has ended
    // and sent nothing more.
    std::string nextNotify(int timeoutMs = kHangMs);
    // Kills the daemon with its process group and drops the notifications it
    // left.
    using DaemonLauncher::stop;
    // Drops the notifications sent so far and not yet taken.
    using DaemonLauncher::dropNotifications;
    // A file of the sandbox by its path on the unit ("" when unreadable).
    using DaemonLauncher::file;
    // Builds the sandbox's board from the profile `name` (the programs the
    // test runs get CORVANE_BOARD_PROFILE until the tear-down); before the
    // first program uses the sandbox.
    void useBoardProfile(const char* name);
    // DbPool cell (section, item) of the run, read from the grid the daemon
    // shares in the sandbox; 0xDEADBEEF when there is no grid yet.
    using DaemonLauncher::cell;
    // The same, for a cell of the catalogue: cell(CELL_TX_FWD_DBM).
    uint32_t cell(DbCell c) const { return cell(c.section, c.index); }

    // The sandbox, its notification socket and the daemon of the last
    // start() (a test that reaps it itself sets pid to -1).
    using DaemonLauncher::root;
    using DaemonLauncher::sockPath;
    using DaemonLauncher::sock;
    using DaemonLauncher::pid;
    // Past it every wait of the test ends at once, failed: kDaemonTestWaitsMs
    // after the test's start.
    std::chrono::steady_clock::time_point waitsEnd;

private:
    // Why the test's waits end at once: the daemon ended, or the test's
    // time for waiting is up; "" while neither.
    std::string waitsEnded() const;

    // The hang watch: a thread that reports the test hung and aborts it
    // kDaemonTestHungMs after the set-up unless the tear-down ended first.
    void startWatchdog();
    void stopWatchdog();
    void reportHangAndAbort();

    bool profileSet = false;
    std::thread watchdog;
    std::mutex watchdogLock;
    std::condition_variable watchdogWake;
    bool watchdogDone = false;
};
