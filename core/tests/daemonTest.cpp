// End-to-end: the real daemon in a fresh sandbox, in its own network and IPC
// namespaces, observed as systemd and an operator would see it.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string runForOutput(const std::vector<std::string>& args, int* status)
{
    // Made before the fork: the child of a process with threads only makes
    // system calls. Safety: should a switch start the daemon, it starts in a
    // sandbox.
    const std::vector<std::string> env = environmentWith({"CORVANE_ROOT=" + testTmpDir() + "/corvane-test-cmdline"});
    std::vector<char*> envp = pointersTo(env);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(corvaneBin()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    waitpid(pid, status, 0);
    return out;
}

const char* const kHelp = "Available parameters:\n<none>, test_perf_5m, test_perf_10m, ap_cmp, ap\n";

TEST(CommandLine, UnknownSwitchAndApWithAddressZeroPrintTheHelp)
{
    int status = -1;
    EXPECT_EQ(runForOutput({"foo"}, &status), kHelp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(runForOutput({"ap", "0", "5"}, &status),
              std::string("Enabled audio processor axi test\nap_addr:0\nap_data:5\n") + kHelp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Seconds of the day of a log line's "%Y/%m/%d-%H:%M:%S-" stamp.
int lineSeconds(const std::string& log, const std::string& text)
{
    size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::smatch m;
    std::string line = log.substr(start, at - start);
    if (!std::regex_search(line, m, std::regex("-(\\d\\d):(\\d\\d):(\\d\\d)-")))
        return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
}

using Daemon = DaemonSandboxTest;

// What ./run says (output and errors) on the sandbox `root`, run for 5 s
// with the programs built here; *status as pclose gives it.
std::string runScript(const std::string& root, int* status)
{
    std::string run = "timeout 30 '" + sourceDir() + "/run' --build '" + toolsDir() + "' --root '" + root +
                      "' --seconds 5 2>&1";
    std::string said;
    FILE* p = popen(run.c_str(), "r");
    if (!p)
        return said;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        said += buf;
    *status = pclose(p);
    return said;
}

TEST_F(Daemon, BootsNotifiesReleasesMuteAndLogsACrash)
{
    if (!startReady())
        return;
    EXPECT_EQ(nextNotify(), "WATCHDOG=1");
    EXPECT_EQ(nextNotify(), "WATCHDOG=1");

    std::string bookPath = root + "/mnt/ubi0/log/VRL_Book.log";
    std::string book;
    waitUntil([&] {
        book = readFile(bookPath);
        return book.find("Remove GLOBAL MUTE") != std::string::npos;
    });
    // The boot lines come in the order of the start-up's steps: the
    // identity's banner, the logic's defaults (the nominal power's change),
    // the unit's hardware (the mute, the audio PLL, the MPX-over-IP
    // parameters), the crash handler, the configuration, the second core,
    // the logic's start and the child programs, the threads, the main
    // thread's id, the factory socket, the boot's end and, from the main
    // loop, the mute's release.
    size_t at = 0;
    for (const std::string& line :
         {std::string("INFO: ***  VRL FM System Starting \t\t***\n"),
          std::string("EVENT: TX Power Change --> START\n"), std::string("INFO: Mute On\n"),
          std::string("INFO: Lock Pll Audio OK\n"), std::string("INFO: SET GBE_IpAddr: "),
          std::string("INFO: STACK: Top of standard stack is near"),
          std::string("INFO: STACK: Create Alternate stack at"),
          std::string("INFO: STACK: Registered Alternate stack handler\n"),
          std::string("INFO: Load last configuration saved\n"), std::string("INFO: Load AMP System\n"),
          std::string("INFO: VRL CHANGE OVER initialized\n"),
          std::string("INFO: VrlUnitInit: lumiro appweb snmpd ntpclient - killall\n"),
          std::string("INFO: Creating process lumiro\n"), std::string("INFO: Init Threads Timers\n"),
          "INFO: Main Thread: pid " + std::to_string(pid) + "\n", std::string("INFO: Init TCP Socket\n"),
          std::string("INFO: TX Boot-Up Completed\n"), std::string("INFO: Remove GLOBAL MUTE\n")}) {
        size_t next = book.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << " after the line before it\n" << book;
        if (next != std::string::npos)
            at = next;
    }
    EXPECT_EQ(book.find("no configuration file store registered"), std::string::npos) << book;
    for (const char* thread : {"SaveConfig Thread", "UECP Rx Thread", "RDS Loop Thread", "Upgrade Thread",
                               "Ltx Thread", "Time Thread", "NTP Thread", "SPS Thread"})
        EXPECT_TRUE(std::regex_search(book, std::regex(std::string("INFO: ") + thread + ": pid \\d+\n"))) << thread;
    EXPECT_EQ(book.find("Gsm Thread"), std::string::npos);
    EXPECT_NE(readFile(root + "/mnt/ubi0/log/VRL_Event.log").find("INFO: TX Boot-Up Completed\n"),
              std::string::npos);
    int boot = lineSeconds(book, "TX Boot-Up Completed");
    int release = lineSeconds(book, "Remove GLOBAL MUTE");
    EXPECT_GE(release - boot, 3);

    ASSERT_EQ(kill(pid, SIGSEGV), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    book = readFile(bookPath);
    size_t caught = book.find("INFO: Caught signal 11 (Segmentation fault)\n");
    ASSERT_NE(caught, std::string::npos) << book;
    EXPECT_NE(book.find("INFO: Top of handler stack near", caught), std::string::npos);
    EXPECT_NE(book.find("corvane(", caught), std::string::npos) << "no back-trace line";
    // The run's shared memory stayed in the sandbox.
    bool dbPoolInSandbox = false;
    if (DIR* d = opendir((root + "/dev/shm").c_str())) {
        while (struct dirent* e = readdir(d))
            dbPoolInSandbox |= std::string(e->d_name).find("DbPool") != std::string::npos;
        closedir(d);
    }
    EXPECT_TRUE(dbPoolInSandbox);
}

// A daemon that crashes under a waiting test ends the wait at once, with one
// failure that says how it ended and shows its last words; the test's later
// waits end at once too.
TEST_F(Daemon, ItsDeathEndsTheTestsWaitsAtOnce)
{
    if (!startReady())
        return;
    // The signal is sent once the boot's burst of log lines is over: a
    // thread it interrupts inside a log line holds the log's lock, and the
    // handler then gives its own lines up rather than hang.
    ASSERT_TRUE(waitUntil([&] {
        return readFile(root + "/mnt/ubi0/log/VRL_Book.log").find("Remove GLOBAL MUTE") != std::string::npos;
    }));
    ASSERT_EQ(kill(pid, SIGSEGV), 0);

    ::testing::TestPartResultArray failures;
    bool held = true;
    std::string note = "?";
    DipcBytes reply = {1};
    auto t0 = std::chrono::steady_clock::now();
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        held = waitUntil([] { return false; });
        dropNotifications();
        note = nextNotify();
        int fd = dipcClientOpen(static_cast<uint32_t>(getpid()) | 0x300000u);
        reply = dipcReply(fd, 0x83);
        close(fd);
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(held);
    EXPECT_EQ(note, "");
    EXPECT_TRUE(reply.empty());
    // Three waits in less than the deadline of one: none ran out its time.
    EXPECT_LT(took, scaledMs(kHangMs) / 1000.0) << "the waits ran out their time";
    ASSERT_EQ(failures.size(), 1);
    std::string said = failures.GetTestPartResult(0).message();
    EXPECT_NE(said.find("the daemon (pid " + std::to_string(pid) + ") ended on its own: exit status 1\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("INFO: Caught signal 11 (Segmentation fault)"), std::string::npos) << said;
    EXPECT_NE(said.find(root + "/corvane.out"), std::string::npos) << said;
    // Reaped by the test, it is no longer reported.
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// Past the test's time for waiting every wait ends at once, whatever its
// own deadline, with one failure that says so.
TEST_F(Daemon, WaitsPastTheTestsTimeForWaitingEndAtOnce)
{
    waitsEnd = std::chrono::steady_clock::now();
    int quiet[2];
    ASSERT_EQ(pipe(quiet), 0);
    ::testing::TestPartResultArray failures;
    bool held = true, readable = true;
    std::string note = "?";
    auto t0 = std::chrono::steady_clock::now();
    {
        ::testing::ScopedFakeTestPartResultReporter catcher(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        held = waitUntil([] { return false; });
        note = nextNotify();
        readable = waitReadable(quiet[0], kHangMs);
    }
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(quiet[0]);
    close(quiet[1]);
    EXPECT_FALSE(held);
    EXPECT_EQ(note, "");
    EXPECT_FALSE(readable);
    EXPECT_LT(took, scaledMs(kHangMs) / 1000.0) << "the waits ran out their time";
    ASSERT_EQ(failures.size(), 1);
    std::string said = failures.GetTestPartResult(0).message();
    EXPECT_NE(said.find("the test's time for waiting is up"), std::string::npos) << said;
}

// The notification socket is read as systemd reads it, while the test does
// anything else: a sender that no one seems to wait for never finds it full
// (a datagram socket holds ten unread here), and each notification is still
// taken in order; a drop takes those sent before it.
TEST_F(Daemon, NotificationsAreReadAsTheyComeAndTakenInOrder)
{
    int out = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(out, 0);
    struct timeval patience = {scaledMs(5000) / 1000, 0};
    ASSERT_EQ(setsockopt(out, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience), 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    auto send = [&](const std::string& note) {
        return sendto(out, note.data(), note.size(), 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) ==
               static_cast<ssize_t>(note.size());
    };
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(send("WATCHDOG=" + std::to_string(i))) << "notification " << i << ": " << strerror(errno);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(nextNotify(), "WATCHDOG=" + std::to_string(i));
    ASSERT_TRUE(send("STOPPING=1"));
    dropNotifications();
    EXPECT_EQ(nextNotify(200), "");
    close(out);
}

// A service manager that stops reading its notification socket costs the
// daemon its keep-alives, never its main loop: with the socket full, the
// control frames (the main loop's 500 ms step) keep reaching the FPGA long
// past several keep-alive periods.
TEST_F(Daemon, AnUnreadNotificationSocketNeverHoldsTheMainLoop)
{
    if (!startReady())
        return;
    auto frames = [&] {
        std::string out = runInSandbox(root, toolPath("simctl fpga frame"));
        std::smatch m;
        return std::regex_search(out, m, std::regex("frames ([0-9]+)")) ? std::stol(m[1].str()) : -1L;
    };
    // A socket of the same name that nobody reads, filled to the brim.
    ASSERT_EQ(unlink(sockPath.c_str()), 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    int unread = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(unread, 0);
    ASSERT_EQ(bind(unread, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(filler, 0);
    int sent = 0;
    while (sent < 100000 && sendto(filler, "X=1", 3, MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&addr),
                                   sizeof addr) == 3)
        sent++;
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << sent << ": " << strerror(errno);
    long before = frames();
    ASSERT_GE(before, 0);
    // Twenty frames are ten seconds of the loop: three keep-alives or more,
    // each finding the socket full.
    EXPECT_TRUE(waitUntil([&] { return frames() >= before + 20; })) << frames() << " after " << before;
    close(filler);
    close(unread);
}

// Children of `parent` by name: pid and state letter from /proc/<pid>/stat.
std::vector<std::pair<pid_t, char>> childrenOf(pid_t parent, const std::string& name)
{
    std::vector<std::pair<pid_t, char>> found;
    DIR* d = opendir("/proc");
    if (!d)
        return found;
    while (struct dirent* e = readdir(d)) {
        pid_t p = static_cast<pid_t>(atoi(e->d_name));
        if (p <= 0)
            continue;
        std::string stat = readFile("/proc/" + std::to_string(p) + "/stat");
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        std::string comm = stat.substr(open + 1, close - open - 1);
        char state = stat[close + 2];
        pid_t ppid = static_cast<pid_t>(atoi(stat.c_str() + close + 4));
        if (ppid == parent && (name.empty() || comm == name))
            found.emplace_back(p, state);
    }
    closedir(d);
    return found;
}

TEST_F(Daemon, SupervisesItsCompanionPrograms)
{
    if (!startReady())
        return;
    std::string out = root + "/corvane.out";
    std::string standInLog = root + "/var/log/standin.log";
    const char* const snmpdRun = "snmpd -f -p /tmp/snmp_pidfile\n";
    // The agent is up once its stand-in has logged the run, not merely forked.
    std::vector<std::pair<pid_t, char>> snmpd;
    waitUntil([&] {
        snmpd = childrenOf(pid, "snmpd");
        return !snmpd.empty() && countOf(readFile(standInLog), snmpdRun) != 0;
    });
    ASSERT_EQ(snmpd.size(), 1u);

    // A killed agent is restarted with its line and its arguments.
    kill(snmpd[0].first, SIGKILL);
    std::string restarted;
    waitUntil([&] {
        std::smatch m;
        std::string text = readFile(out);
        if (std::regex_search(text, m, std::regex("handler_sigchld: Restart snmpd new Pid = (\\d+)\n")))
            restarted = m[1];
        return !restarted.empty();
    });
    ASSERT_FALSE(restarted.empty()) << readFile(out);
    EXPECT_NE(readFile(out).find("handler_sigchld: snmpd " + std::to_string(snmpd[0].first)), std::string::npos);
    size_t runs = 0;
    waitUntil([&] {
        runs = countOf(readFile(standInLog), snmpdRun);
        return runs >= 2;
    });
    EXPECT_EQ(runs, 2u);
    auto now = childrenOf(pid, "snmpd");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(std::to_string(now[0].first), restarted);

    // Every supervised program killed at once: all come back, no zombie stays.
    std::vector<pid_t> killed;
    for (const char* name : {"snmpd", "appweb", "lumiro"})
        for (auto& c : childrenOf(pid, name)) {
            kill(c.first, SIGKILL);
            killed.push_back(c.first);
        }
    // Restarts are paced at one a second per program: allow a loaded
    // machine a few seconds before every program is back and reaped.
    auto settled = [&] {
        for (auto& c : childrenOf(pid, ""))
            if (c.second == 'Z' || std::find(killed.begin(), killed.end(), c.first) != killed.end())
                return false;
        for (const char* name : {"snmpd", "appweb", "lumiro"})
            if (childrenOf(pid, name).size() != 1)
                return false;
        return true;
    };
    waitUntil(settled);
    for (auto& c : childrenOf(pid, ""))
        EXPECT_NE(c.second, 'Z') << "zombie child " << c.first;
    for (const char* name : {"snmpd", "appweb", "lumiro"})
        EXPECT_EQ(childrenOf(pid, name).size(), 1u) << name;

    // A program that cannot run is retried no faster than once a second.
    std::string program = root + "/usr/local/sbin/snmpd";
    ASSERT_EQ(rename(program.c_str(), (program + ".away").c_str()), 0);
    size_t before = countOf(readFile(root + "/mnt/ubi0/log/VRL_Book.log"), "Start process snmpd");
    auto t0 = std::chrono::steady_clock::now();
    for (auto& c : childrenOf(pid, "snmpd"))
        kill(c.first, SIGKILL);
    // Three starts after the kill take at least two seconds of pacing.
    EXPECT_TRUE(waitUntil(
        [&] { return countOf(readFile(root + "/mnt/ubi0/log/VRL_Book.log"), "Start process snmpd") - before >= 3; }))
        << "the program is not retried";
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.9);
}

// FIFOs planted in place of the debug files block nothing; an event log
// grown past every size limit is kept as the previous log by the size check
// of the boot, and a new one started.
TEST_F(Daemon, FifosInPlaceOfTheDebugFilesBlockNothingAndAnOversizedLogIsKept)
{
    // Planted in /dev/shm they would block the opening of the debug log (no
    // READY) or of the control file (no WATCHDOG), at every restart.
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/dev/shm").c_str(), 0755);
    ASSERT_EQ(mkfifo((root + "/dev/shm/.vrl_debug").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((root + "/dev/shm/vrl_debug.log").c_str(), 0644), 0);
    const std::string event = root + "/mnt/ubi0/log/VRL_Event.log";
    ASSERT_EQ(system(("mkdir -p '" + root + "/mnt/ubi0/log'").c_str()), 0);
    std::ofstream(event) << "[TaRN_FM] 2026/01/01-00:00:00-EVENT: the operator's record\n";
    ASSERT_EQ(truncate(event.c_str(), 20971521 + 4096), 0);
    if (!startReady())
        return;
    EXPECT_EQ(nextNotify(), "WATCHDOG=1");
    EXPECT_EQ(nextNotify(), "WATCHDOG=1");
    std::string book = readFile(root + "/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(countOf(book, "is not a regular file"), 1u) << book;
    EXPECT_NE(book.find("ERR: /dev/shm/vrl_debug.log is not a regular file: it is ignored\n"), std::string::npos);
    struct stat sb;
    EXPECT_TRUE(waitUntil([&] { return stat((event + ".1").c_str(), &sb) == 0 && sb.st_size > 20971521; }));
    EXPECT_EQ(readFile(event + ".1").rfind("[TaRN_FM] 2026/01/01-00:00:00-EVENT: the operator's record\n", 0), 0u);
    EXPECT_LT(readFile(event).size(), 100000u);
}

TEST_F(Daemon, ReadOnlyLogFolderIsSaidOnceAndTheDaemonRuns)
{
    std::string logDir = root + "/mnt/ubi0/log";
    std::string cmd = "mkdir -p '" + logDir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    bool ready = startReady([&] {
        return mount(logDir.c_str(), logDir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, logDir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    });
    if (!ready)
        return;
    EXPECT_EQ(nextNotify(), "WATCHDOG=1");
    EXPECT_EQ(nextNotify(), "WATCHDOG=1");
    std::string out = readFile(root + "/corvane.out");
    EXPECT_EQ(countOf(out, "Cannot open the book log /mnt/ubi0/log/VRL_Book.log: Read-only file system"), 1u) << out;
    EXPECT_EQ(countOf(out, "Cannot open the event log /mnt/ubi0/log/VRL_Event.log: Read-only file system"), 1u)
        << out;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the daemon ended";
}

// A sandbox where a folder that the daemon, the stand-ins or the simulated
// board write in is a link to a folder outside it (the log folder, the SNMP
// configuration the storage set-up writes, the stand-ins' var/log, the
// board's device stores): ./run and the daemon itself refuse it with one
// line, before anything is written there.
TEST_F(Daemon, ASandboxWhoseLogFolderLeadsOutIsRefusedBeforeAnythingIsWritten)
{
    std::string outside = makeTestDir();
    ASSERT_FALSE(outside.empty());
    auto entries = [&] {
        std::vector<std::string> names;
        if (DIR* d = opendir(outside.c_str())) {
            while (struct dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    auto leadOut = [&](const std::string& folder) {
        std::string link = root + "/" + folder;
        std::string cmd = "mkdir -p '" + link + "' && rm -rf '" + link + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    };
    int status = -1;
    for (const char* folder : {"mnt/ubi0/conf/snmp", "var/log", "sim/store", "mnt/ubi0/log"}) {
        SCOPED_TRACE(folder);
        ASSERT_NO_FATAL_FAILURE(leadOut(folder));
        std::string said = runScript(root, &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
        EXPECT_EQ(countOf(said, "\n"), 1u) << said;
        EXPECT_NE(said.find("sandboxCheck: refusing the sandbox root \"" + root + "\": it holds \"" + folder +
                            "\", a symbolic link that leads out of it"),
                  std::string::npos)
            << said;
        EXPECT_EQ(entries(), std::vector<std::string>{}) << "written in the folder outside the sandbox";
        if (std::string(folder) != "mnt/ubi0/log")
            unlink((root + "/" + folder).c_str());
    }

    // The daemon started on it by hand ends with status 2 as it starts.
    if (!start())
        GTEST_SKIP() << "no namespaces for the daemon";
    int ended = 0;
    pid_t reaped = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(kHangMs));
         reaped == 0 && std::chrono::steady_clock::now() < end;) {
        reaped = waitpid(pid, &ended, WNOHANG);
        if (reaped == 0)
            usleep(20000);
    }
    ASSERT_EQ(reaped, pid) << "the daemon runs on the sandbox";
    pid = -1;
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 2) << ended;
    EXPECT_NE(readFile(root + "/corvane.out").find("refusing the sandbox root"), std::string::npos)
        << readFile(root + "/corvane.out");
    EXPECT_EQ(entries(), std::vector<std::string>{}) << "written in the folder outside the sandbox";
    std::string cmd = "rm -rf '" + outside + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(Daemon, SecondRunOnASandboxInUseIsRefused)
{
    if (!startReady())
        return;
    const char* const companions[] = {"snmpd", "appweb", "lumiro"};
    auto companionPids = [&] {
        std::vector<pid_t> pids;
        for (const char* name : companions)
            for (auto& c : childrenOf(pid, name))
                pids.push_back(c.first);
        return pids;
    };
    ASSERT_TRUE(waitUntil([&] { return companionPids().size() == 3; }));
    std::vector<pid_t> before = companionPids();
    std::string pool;
    if (DIR* d = opendir((root + "/dev/shm").c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name).find("DbPool") != std::string::npos)
                pool = root + "/dev/shm/" + e->d_name;
        closedir(d);
    }
    struct stat poolBefore{}, poolAfter{};
    ASSERT_EQ(stat(pool.c_str(), &poolBefore), 0) << pool;

    int status = -1;
    std::string said = runScript(root, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    EXPECT_EQ(said, "./run: the sandbox " + root + " is in use by another daemon (it holds " + root +
                        "/run/daemon.lock)\n");

    // A watchdog period later the first daemon still notifies and runs
    // the same companions on the same DbPool.
    dropNotifications();
    EXPECT_EQ(nextNotify(), "WATCHDOG=1") << "the first daemon lost its notification socket";
    EXPECT_EQ(companionPids(), before);
    ASSERT_EQ(stat(pool.c_str(), &poolAfter), 0);
    EXPECT_EQ(poolAfter.st_ino, poolBefore.st_ino);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the first daemon ended";
}

// The processes of a run of ./run on the sandbox `root` (CORVANE_ROOT naming
// it in the environment they started with), as "pid command line".
std::vector<std::string> processesOfRun(const std::string& root)
{
    const std::string inRoot = std::string("CORVANE_ROOT=") + root + '\0';
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid()))
            continue;
        std::string env = readFile(e.path().string() + "/environ");
        if (('\0' + env).find('\0' + inRoot) != std::string::npos)
            found.push_back(name + " " + readFile(e.path().string() + "/cmdline"));
    }
    return found;
}

// Starts ./run on `root` with the programs built here, its output in
// root/tmp/run.out; every process of the run carries CORVANE_ROOT.
pid_t startRunScript(const std::string& root, const char* seconds)
{
    mkdir((root + "/tmp").c_str(), 0755);
    // Made before the fork: the child of a process with threads only makes
    // system calls.
    const std::string tools = toolsDir();
    const std::string path = sourceDir() + "/run";
    const std::string outPath = root + "/tmp/run.out";
    const std::vector<std::string> env = environmentWith({"CORVANE_ROOT=" + root});
    std::vector<char*> envp = pointersTo(env);
    const char* const argv[] = {"run", "--build", tools.c_str(), "--root", root.c_str(), "--seconds", seconds, nullptr};
    pid_t script = fork();
    if (script == 0) {
        setpgid(0, 0);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execve(path.c_str(), const_cast<char* const*>(argv), envp.data());
        _exit(127);
    }
    return script;
}

// ./run killed with SIGKILL runs no clean-up of its own: the daemon, its
// companions, the notification listener and the picture loop still end
// with it, and the next ./run on the sandbox starts.
TEST_F(Daemon, ARunKilledOutrightLeavesNothingRunningAndItsSandboxFree)
{
    // The namespaces ./run needs (the test skips without them), and the
    // sandbox's board.
    if (!startReady())
        return;
    stop();
    const std::string log = root + "/notify.log";
    auto readyLines = [&] {
        const std::string text = readFile(log);
        size_t n = 0;
        for (size_t at = text.find(" READY=1\n"); at != std::string::npos; at = text.find(" READY=1\n", at + 1))
            n++;
        return n;
    };
    // Run 1 is killed outright once ready; run 2, on the same sandbox,
    // must get as far, and ends on SIGTERM.
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        const size_t before = readyLines();
        pid_t script = startRunScript(root, "0");
        ASSERT_GT(script, 0);
        bool ended = false;
        waitUntil([&] {
            ended = ended || waitpid(script, nullptr, WNOHANG) == script;
            return ended || readyLines() > before;
        });
        if (!ended) {
            kill(script, run == 1 ? SIGKILL : SIGTERM);
            waitpid(script, nullptr, 0);
        }
        ASSERT_FALSE(ended) << "./run ended before READY=1:\n" << readFile(root + "/tmp/run.out");
        std::vector<std::string> left;
        EXPECT_TRUE(waitUntil(
            [&] {
                left = processesOfRun(root);
                // The run's processes orphaned by the kill come to this
                // process (a subreaper since the launcher started): those
                // ended are reaped, so that none outlives the test as a
                // zombie; with none left running, all are.
                while (waitpid(-1, nullptr, WNOHANG) > 0) {
                }
                return left.empty();
            },
            10000));
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    EXPECT_EQ(readFile(root + "/tmp/run.out").find("in use by another daemon"), std::string::npos)
        << readFile(root + "/tmp/run.out");
}

// Two runs of ./run on one sandbox, each with a notification listener slow
// to start: ./run waits for it, notify.log keeps both runs, and the second
// begins with the line that starts a run, so its READY=1 is told from the
// first one's, and every line keeps the "<monotonic time> <text>" form.
TEST_F(Daemon, NotifyLogMarksWhereEachRunStarts)
{
    // The namespaces ./run needs (the test skips without them), and the
    // sandbox's board.
    if (!startReady())
        return;
    stop();
    std::string log = root + "/notify.log";
    const std::regex marker("[0-9]+\\.[0-9]{6} --- start of a run ---");
    // READY=1 of the n-th run: after the (n - 1)-th line that starts a run,
    // the last one.
    auto readyOfRun = [&](int n) {
        bool ready = false;
        int starts = 0;
        std::istringstream in(readFile(log));
        for (std::string line; std::getline(in, line);) {
            if (std::regex_match(line, marker)) {
                starts++;
                ready = false;
            } else if (std::regex_match(line, std::regex("[0-9]+\\.[0-9]{6} READY=1"))) {
                ready = true;
            }
        }
        return starts == n - 1 && ready;
    };
    mkdir((root + "/tmp").c_str(), 0755);
    // Each run's listener is slow to start, as on a loaded machine: ./run
    // waits for it as long as it lives, and in the second run it waits for
    // the new listener's socket, not the one the first run left.
    std::string slowBuild = makeTestDir();
    ASSERT_FALSE(slowBuild.empty());
    for (const auto& e : std::filesystem::directory_iterator(toolsDir()))
        if (e.path().filename() != "notifyListen")
            std::filesystem::create_symlink(e.path(), slowBuild + "/" + e.path().filename().string());
    std::ofstream(slowBuild + "/notifyListen") << "#!/bin/sh\nsleep 4\nexec '" << toolsDir() << "/notifyListen' \"$@\"\n";
    chmod((slowBuild + "/notifyListen").c_str(), 0755);
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        // Made before the fork: the child of a process with threads only
        // makes system calls.
        const std::string outPath = root + "/tmp/run.out";
        const std::string path = sourceDir() + "/run";
        pid_t script = fork();
        if (script == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl(path.c_str(), "run", "--build", slowBuild.c_str(), "--root", root.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(script, 0);
        bool ended = false;
        waitUntil([&] {
            ended = ended || waitpid(script, nullptr, WNOHANG) == script;
            return ended || readyOfRun(run);
        });
        // SIGTERM ends ./run with the daemon and the listener.
        if (!ended) {
            kill(script, SIGTERM);
            waitpid(script, nullptr, 0);
        }
        ASSERT_FALSE(ended) << "./run ended before READY=1:\n" << readFile(root + "/tmp/run.out");
        ASSERT_TRUE(readyOfRun(run)) << readFile(log);
        // Nothing of the run outlives ./run: no process runs in the sandbox.
        EXPECT_EQ(processesOfRun(root), std::vector<std::string>{});
    }
    std::istringstream in(readFile(log));
    int markers = 0, ready = 0;
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+\\.[0-9]{6} .+"))) << line;
        markers += std::regex_match(line, marker);
        ready += line.find(" READY=1") != std::string::npos;
    }
    EXPECT_EQ(markers, 1) << readFile(log);
    EXPECT_EQ(ready, 2);
    std::filesystem::remove_all(slowBuild);
}

TEST_F(Daemon, FullDiskIsReportedWithoutABusError)
{
    // The sandbox is a 1 MiB tmpfs: too small for the simulated board.
    bool started = start([&] { return mount("full", root.c_str(), "tmpfs", 0, "size=1m") == 0; });
    if (!started)
        GTEST_SKIP() << "no network, IPC and mount namespaces here; the daemon is not run outside them";
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) << "the daemon still runs";
    pid = -1;
    std::string out = readFile(root + "/corvane.out");
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
}

} // namespace
