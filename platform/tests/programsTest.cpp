// The program runner: how a child is started (captured output, working
// directory, what a child that cannot run its program does) and what the
// waiting calls return, with programs of the sandbox.
#include "platform/programs.h"

#include "sim/board.h"
#include "sim/programs.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Programs : public SandboxTest {
protected:
    Programs() : SandboxTest(0) {}

    // A shell script of the sandbox at system path `path`.
    void script(const char* path, const std::string& body)
    {
        std::ofstream(host(path)) << "#!/bin/sh\n" << body;
        chmod(host(path).c_str(), 0755);
    }
};

TEST_F(Programs, RunProgramCollectsOutputAndStartsInItsDirectory)
{
    script("/usr/bin/talk", "echo out \"$1\"\necho err >&2\npwd -P\nexit 4\n");
    simMakeDirs(host("/upload").c_str());
    const char* const argv[] = {"talk", "one word", nullptr};

    std::string out;
    EXPECT_EQ(runProgram("talk", argv, ProgramRun{}, &out), 4);
    // Standard output and error both, in the order written; the directory
    // is the caller's.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(out, std::string("out one word\nerr\n") + here + "\n");

    ProgramRun inUpload;
    inUpload.cwd = "/upload";
    out.clear();
    EXPECT_EQ(runProgram("/usr/bin/talk", argv, inUpload, &out), 4);
    char upload[4096];
    ASSERT_NE(realpath(host("/upload").c_str(), upload), nullptr);
    EXPECT_EQ(out, std::string("out one word\nerr\n") + upload + "\n");

    // A directory that cannot be entered ends the child as a program that
    // could not be run.
    ProgramRun nowhere;
    nowhere.cwd = "/no/such/dir";
    nowhere.execFailStatus = 127;
    EXPECT_EQ(runProgram("talk", argv, nowhere), 127);
}

TEST_F(Programs, ChildThatCannotRunItsProgram)
{
    const char* const argv[] = {"nothere", nullptr};
    struct Case {
        const char* name;
        const char* failMessage;
        int execFailStatus;
    } cases[] = {
        {"silent, status 1", nullptr, 1},
        {"says so, status 127", "Failed to mount USB KEY partition\n", 127},
        {"says so, status 255", "cannot load\n", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun how;
        how.failMessage = c.failMessage;
        how.execFailStatus = c.execFailStatus;
        std::string out;
        EXPECT_EQ(runProgram("/sbin/nothere", argv, how, &out), c.execFailStatus);
        EXPECT_EQ(out, c.failMessage ? c.failMessage : "");
    }

    // Through an exec-error pipe the caller learns the errno at once, and
    // the program's own status stays apart from a failed exec.
    int errPipe[2];
    ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    ProgramRun how;
    how.execErrFd = errPipe[1];
    pid_t pid = startProgram("/sbin/nothere", argv, how);
    close(errPipe[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(readExecError(errPipe[0]), ENOENT);
    EXPECT_EQ(waitProgram(pid), 1);

    script("/usr/bin/exit1", "exit 1\n");
    const char* const exit1[] = {"exit1", nullptr};
    ASSERT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
    how.execErrFd = errPipe[1];
    pid = startProgram("exit1", exit1, how);
    close(errPipe[1]);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitExecuted(pid, errPipe[0]), 1);
    EXPECT_EQ(runProgramWait("/sbin/nothere", argv), -1);
}

TEST_F(Programs, FailedForkAndPolling)
{
    script("/usr/bin/exit5", "exit 5\n");
    const char* const argv[] = {"exit5", nullptr};
    programsFailNextForks(2);
    EXPECT_EQ(startProgram("exit5", argv, ProgramRun{}), -1);
    std::string out;
    EXPECT_EQ(runProgram("exit5", argv, ProgramRun{}, &out), -2);
    EXPECT_EQ(runShellLine("exit 0"), 0); // the count is used up

    pid_t pid = startProgram("exit5", argv, ProgramRun{});
    ASSERT_GT(pid, 0);
    int status = -1;
    int r = 0;
    EXPECT_TRUE(waitUntil([&] { return (r = pollProgram(pid, &status)) != 0; }));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(pollProgram(pid, &status), -1); // reaped already
    EXPECT_EQ(waitProgram(pid), -1);
}

// A supervised program's stand-in ends once the process that started it is
// gone, also when it began only after that process had ended: its parent is
// then whichever process adopts orphans (here this test, which lives on),
// not the one that started it.
TEST_F(Programs, AStandInEndsOnceItsStarterIsGoneEvenWhenItBeganAfterIt)
{
    ASSERT_EQ(simInstallPrograms(), 0);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pids[2];
    ASSERT_EQ(pipe2(pids, O_CLOEXEC), 0);
    pid_t starter = fork();
    if (starter == 0) {
        // One stand-in at once, one a second after the fork; the starter
        // ends as soon as the first is up.
        const char* const argv[] = {"snmpd", "-f", nullptr};
        pid_t now = startProgram("/usr/local/sbin/snmpd", argv, ProgramRun{});
        ProgramRun later;
        later.delaySeconds = 1;
        pid_t delayed = startProgram("/usr/local/lib/appweb/bin/appweb", argv, later);
        pid_t both[2] = {now, delayed};
        bool up = false;
        for (int i = 0; i < 3000 && !up; i++) {
            up = access(sysPath(("/var/run/standin/snmpd." + std::to_string(now)).c_str()).c_str(), F_OK) == 0;
            usleep(10000);
        }
        _exit(up && write(pids[1], both, sizeof both) == sizeof both ? 0 : 1);
    }
    close(pids[1]);
    pid_t standIns[2] = {-1, -1};
    bool read2 = read(pids[0], standIns, sizeof standIns) == sizeof standIns;
    close(pids[0]);
    int status = -1;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    EXPECT_EQ(status, 0) << "the first stand-in was not seen running while its starter lived";
    for (pid_t p : standIns) {
        if (!read2 || p <= 0)
            continue;
        EXPECT_TRUE(waitUntil([&] { return waitpid(p, nullptr, WNOHANG) == p; }, 10000)) << p << " still runs";
        if (kill(p, SIGKILL) == 0)
            waitpid(p, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(read2);
    std::string calls = readSandboxFile("/var/log/standin.log");
    EXPECT_NE(calls.find("appweb -f\n"), std::string::npos) << "the delayed stand-in never ran: " << calls;
}

} // namespace
