/*
 * Creates and removes the sandboxes of tests, runs checks inside them and does the waiting for
 * them. Millisecond limits go through scaledMs, so one factor stretches them on slow machines. The
 * waits share testWaitWatch, which asks the function installed by setWaitWatch whether there is a
 * reason to give up and turns that reason into a test failure.
 */
#include "testing/testSupport.h"

#include "platform/host/sandbox.h"
#include "platform/init.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <unistd.h>

std::string makeTestSandbox()
{
    std::string root = makeTestDir();
    if (root.empty())
        root = testTmpDir() + "/corvane-test-fallback";
    setSandboxRoot(root);
    platformInit();
    return root;
}

std::string makeTestSandboxWithProfile(const std::string& profileText)
{
    // The process id keeps test programs that run at the same time from overwriting each other's
    // profile.
    std::string file = testTmpDir() + "/corvane-test-profile-" + std::to_string(getpid()) + ".profile";
    // The temporary stream is destroyed at the end of this statement, so the text is written out
    // and the file closed before the sandbox is made.
    std::ofstream(file) << profileText;
    setenv("CORVANE_BOARD_PROFILE", file.c_str(), 1);
    std::string root = makeTestSandbox();
    // The variable is set only around that one call, so a later makeTestSandbox does not pick up
    // this profile.
    unsetenv("CORVANE_BOARD_PROFILE");
    remove(file.c_str());
    return root;
}

std::string readSandboxFile(const char* absPath)
{
    return readFile(sysPath(absPath));
}

uint32_t zlibCrc32(const void* data, size_t len, bool* ok)
{
    using Crc32Fn = unsigned long (*)(unsigned long, const unsigned char*, unsigned int);
    // Loaded once per process, and a failed load is remembered too. Callers must look at `ok`,
    // since 0 is also the checksum of empty data.
    static void* lib = dlopen("libz.so.1", RTLD_NOW);
    auto fn = lib ? reinterpret_cast<Crc32Fn>(dlsym(lib, "crc32")) : nullptr;
    *ok = fn != nullptr;
    return fn ? static_cast<uint32_t>(fn(0, static_cast<const unsigned char*>(data), static_cast<unsigned int>(len)))
              : 0;
}

void expectSimctlSets(const std::string& root, const std::string& simctl, const std::string& list,
                      const std::vector<SimctlSet>& sets)
{
    for (const SimctlSet& s : sets) {
        int status = -1;
        runInSandbox(root, simctl + " " + s.args, &status);
        EXPECT_EQ(status, s.status) << s.args;
        // The list is read back after refused settings too, so `shows` can check that the old
        // value stayed.
        std::string shown = runInSandbox(root, simctl + " " + list);
        EXPECT_NE(shown.find(s.shows), std::string::npos) << s.args << "\n" << shown;
    }
}

#ifndef CORVANE_TEST_TIME_SCALE
#define CORVANE_TEST_TIME_SCALE 1
#endif

int testTimeScale()
{
    // Read once, so later changes of the environment have no effect. A build factor of 4 with 3 in
    // the environment gives 12; text that is no number, zero or a negative value counts as 1.
    static const int scale = [] {
        const char* env = getenv("CORVANE_TEST_TIME_SCALE");
        int extra = env ? atoi(env) : 1;
        return CORVANE_TEST_TIME_SCALE * (extra > 0 ? extra : 1);
    }();
    return scale;
}

int scaledMs(int ms)
{
    return ms * testTimeScale();
}

namespace {

struct TestWaitWatch {
    std::mutex lock;
    std::function<std::string()> watch;
    std::string reported; // the first line of the last reason given as a failure
};

// A local static is built on first use, so static initialisers of other sources can already call
// in here.
TestWaitWatch& ww()
{
    static TestWaitWatch w;
    return w;
}

} // namespace

void setWaitWatch(std::function<std::string()> watch)
{
    std::lock_guard<std::mutex> g(ww().lock);
    ww().watch = std::move(watch);
    // Forgetting the last reason lets a new watch report the same one again.
    ww().reported.clear();
}

std::string waitWatchReason()
{
    std::function<std::string()> watch;
    {
        // The watch is copied under the lock and called without it: the mutex is not recursive, so
        // a watch that came back to these functions would otherwise deadlock.
        std::lock_guard<std::mutex> g(ww().lock);
        watch = ww().watch;
    }
    return watch ? watch() : std::string();
}

const WaitWatch& testWaitWatch()
{
    static const WaitWatch watch = {waitWatchReason, [](const std::string& why) {
                                        // The first line names what ended; what follows it may still grow.
                                        std::string what = why.substr(0, why.find('\n'));
                                        bool first;
                                        {
                                            std::lock_guard<std::mutex> g(ww().lock);
                                            // Several waits may end for the same reason; only a
                                            // first line that differs from the last one reported
                                            // adds a failure.
                                            first = ww().reported != what;
                                            ww().reported = what;
                                        }
                                        if (first)
                                            ADD_FAILURE() << why;
                                    }};
    return watch;
}

bool waitAbandoned()
{
    return testWaitWatch().abandoned();
}

bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline)
{
    // A deadline is used as given; the overload with a timeout scales it before coming here.
    return pollReadable(fd, deadline, testWaitWatch());
}

bool waitReadable(int fd, int timeoutMs)
{
    return waitReadable(fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(timeoutMs)));
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs)
{
    // Only the limit is scaled, not the step between checks.
    return pollUntil(done, scaledMs(timeoutMs), stepMs, testWaitWatch());
}

int endSandboxProcesses(const std::string& root)
{
    return endSandboxProcesses(root, scaledMs(10000));
}

void removeTestSandbox(const std::string& root)
{
    removeTestSandbox(root, scaledMs(10000));
}
