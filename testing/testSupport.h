// Helpers for the tests of every folder: a fresh sandbox per test, files
// and programs of a sandbox, and waiting on something that runs in real time.
#pragma once

// The build's programs and the source tree: toolPath("simctl ...") and the
// like for runInSandbox.
#include "testing/testPaths.h"
// The sandboxes from outside (makeTestDir, readFile, runInSandbox,
// takeSandboxLock, ...) and the waits on what runs in real time, which the
// tests share with powerSettle.
#include "tools/unit/unitSandbox.h"
#include "tools/unit/unitWait.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Makes an empty sandbox (makeTestDir), makes it the sandbox root and brings
// up the simulated board in it. Returns its path.
std::string makeTestSandbox();
// The same with a board built from a profile text in place of the default
// profile.
std::string makeTestSandboxWithProfile(const std::string& profileText);
// Removes a sandbox made by makeTestSandbox, after ending every process
// still running in it (endSandboxProcesses, within 10 s scaled by
// testTimeScale()).
void removeTestSandbox(const std::string& root);
// Reads a whole file of the sandbox ("" when missing).
std::string readSandboxFile(const char* absPath);
// zlib's crc32 of a buffer, loaded at run time as an independent
// implementation to check golden CRCs against. *ok is false without zlib.
uint32_t zlibCrc32(const void* data, size_t len, bool* ok);
// One command of a table of simctl knobs: its arguments, the exit status it
// gives and a line the listing shows after it.
struct SimctlSet {
    const char* args;
    int status;
    const char* shows;
};
// Runs each command with the simctl program in the sandbox and expects its
// status and its line in the output of `simctl <list>` after it.
void expectSimctlSets(const std::string& root, const std::string& simctl, const std::string& list,
                      const std::vector<SimctlSet>& sets);
// How many times longer a real-time deadline of a test is than written: the
// build's factor (CORVANE_TEST_TIME_SCALE, set by CMake: larger under the
// sanitizers, largest under ThreadSanitizer) times the environment's
// CORVANE_TEST_TIME_SCALE when set (a slow machine). A deadline only bounds
// a hang, so a slower build or a busy machine makes a run slower, never red.
int testTimeScale();
// `ms` of a plain build's deadline, scaled by testTimeScale().
int scaledMs(int ms);
// The deadline of a wait for what is bound to come (a notification, a
// reply, a log line, a saved file, a state of the simulated board): it only
// bounds a hang, so it is a minute (two in the plain build, once scaled by
// testTimeScale()), and a loaded machine makes such a wait longer, never
// failed. A wait that expects nothing to come (no reply, no line) gives a
// short figure of its own instead. The waits of a daemon test also end at
// once when the daemon dies, and all of them together within the test's
// own bound (kDaemonTestWaitsMs, testing/daemonSandbox.h).
constexpr int kHangMs = 60000;
// Checks `done` every `stepMs` of real time until it holds or `timeoutMs`
// (scaled by testTimeScale()) have passed; returns whether it held. For what
// runs in real time (the daemon, its children); code on the virtual clock is
// moved on instead. It gives up at once, failing the test, when the wait
// watch says that `done` can no longer come.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kHangMs, int stepMs = 100);
// Waits until `fd` has input (or its peer hung up), `deadline` passes or the
// wait watch gives up, which then fails the test: true when there is input.
// Input that came before the watch gave up is still taken.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline);
// The same within `timeoutMs`, scaled by testTimeScale().
bool waitReadable(int fd, int timeoutMs);
// The wait watch: a check that every wait of the tests (waitUntil, and the
// helpers that wait on a peer in rounds) runs besides its own condition. It
// returns why the awaited thing can no longer come ("" while it still can);
// DaemonSandboxTest sets one that reports the daemon's death. An empty
// function removes it.
void setWaitWatch(std::function<std::string()> watch);
// The watch's reason to give up, "" without one; reports nothing.
std::string waitWatchReason();
// For a wait in rounds, after a round that brought nothing: true when the
// watch gives a reason, which then fails the test (once per reason).
bool waitAbandoned();
// The wait watch as the unit driver's waits take it (pollUntil, the
// launcher's nextNotify, dipcReceive, ...): its reason, and a failure of the
// test once per reason.
const WaitWatch& testWaitWatch();
// endSandboxProcesses (tools/unit/unitSandbox.h) within 10 s, scaled by
// testTimeScale().
int endSandboxProcesses(const std::string& root);
