// Child processes and the helpers that run system programs.
#include "core/children.h"

#include "Config/keys/systemKeys.h"
#include "alarms/logicaTx.h"
#include "comtab/commandTable.h"
#include "base/logs.h"
#include "base/timeBase.h"
#include "base/utils.h"
#include "platform/programs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSupervisedCount = 3; // lumiro, appweb, snmpd: slots 0..2
constexpr const char* kSupervisedNames[kSupervisedCount] = {"lumiro", "appweb", "snmpd"};
// A supervised program is started again no sooner than this after its last start.
constexpr uint32_t kRestartGapCs = 100;
// The reaper also looks at its children this often (against the time base)
// without a wake-up, in case a child ended while no handler was installed.
constexpr int64_t kSweepNs = 1000000000;

struct Watched {
    pid_t pid;
    int slot; // -1: no slot
};

struct Supervision {
    bool pending;         // ended (or failed to start) and waiting for its restart
    uint32_t lastStartCs; // hundredths clock of the last start attempt
};

struct ChildrenState {
    std::mutex lock;
    int32_t childPids[CHILD_SLOT_COUNT] = {};
    std::vector<Watched> watched;
    Supervision sup[kSupervisedCount] = {};
    int64_t lastSweepNs = 0;
    std::atomic<bool> recheck{false};
    // A supervised program waits for its restart (set and cleared under the
    // lock, looked at without it).
    std::atomic<bool> restartPending{false};
    // Set by the SIGCHLD handler (a lock-free store is async-signal-safe);
    // taken by serviceChildren on the main loop.
    std::atomic<bool> childEnded{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

// Constant-initialised, so the signal handler never runs a first-use guard.
constinit ChildrenState state;

ChildrenState& st()
{
    return state;
}

// Under the lock.
void watchLocked(pid_t pid, int slot)
{
    st().watched.push_back(Watched{pid, slot});
    // The child may have ended before it was registered; look again.
    st().recheck.store(true);
}

pid_t startProcessIn(const char* name, int slot)
{
    logWarn("Start process %s", name);
    std::vector<std::string> args;
    std::string program;
    if (!strncmp(name, "snmpd", 5)) {
        program = "/usr/local/sbin/snmpd";
        args = {name, "-f", "-p", "/tmp/snmp_pidfile"};
    } else if (!strncmp(name, "vrl_dvbs_mng", 12)) {
        // Program and argument split at the first blank, at most 31
        // characters each; the argument is passed as one word.
        const char* blank = strchr(name, ' ');
        size_t progLen = blank ? static_cast<size_t>(blank - name) : strlen(name);
        program.assign(name, std::min<size_t>(progLen, 31));
        args.push_back(program);
        if (blank)
            args.push_back(std::string(blank + 1).substr(0, 31));
    } else if (!strncmp(name, "appweb", 6)) {
        program = "/usr/local/lib/appweb/bin/appweb";
        args = {name, "--config", "/usr/local/conf/appweb.conf"};
    } else {
        program = name;
        args = {name};
    }
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::lock_guard<std::mutex> g(st().lock);
    pid_t pid = spawnProgram(program.c_str(), argv.data());
    if (pid < 0) {
        logErr("Cannot start process %s", name);
        logInfo("Error: Calling failure [fork]");
        return -1;
    }
    logInfo("Creating process %s", name);
    watchLocked(pid, slot);
    return pid;
}

// Starts a supervised program into its slot; a failed start stays due for a
// retry.
pid_t startSupervised(int slot)
{
    pid_t pid = startProcessIn(kSupervisedNames[slot], slot);
    std::lock_guard<std::mutex> g(st().lock);
    st().childPids[slot] = pid;
    st().sup[slot].lastStartCs = getDeadlineCs(0);
    st().sup[slot].pending = pid < 0;
    if (pid < 0)
        st().restartPending.store(true);
    return pid;
}

int reapWatched()
{
    std::vector<Watched> ended;
    {
        std::lock_guard<std::mutex> g(st().lock);
        auto& w = st().watched;
        for (size_t i = 0; i < w.size();) {
            int status;
            pid_t r = waitpid(w[i].pid, &status, WNOHANG);
            // ECHILD: already collected by someone else; it has ended all the same.
            if (r == w[i].pid || (r < 0 && errno == ECHILD)) {
                ended.push_back(w[i]);
                if (w[i].slot == CHILD_MDEV) {
                    st().childPids[CHILD_MDEV] = 0;
                    setMdevProcState(2);
                } else if (w[i].slot >= 0 && w[i].slot < kSupervisedCount) {
                    st().childPids[w[i].slot] = 0;
                    st().sup[w[i].slot].pending = true;
                    st().restartPending.store(true);
                }
                w.erase(w.begin() + static_cast<long>(i));
            } else {
                i++;
            }
        }
    }
    for (const Watched& e : ended) {
        printf("\nChild = %d -- terminated \n", e.pid);
        if (e.slot == CHILD_LUMIRO || e.slot == CHILD_APPWEB)
            printf("handler_sigchld: %s - Kill Pid = %d\n", kSupervisedNames[e.slot], e.pid);
        else if (e.slot == CHILD_SNMPD)
            printf("handler_sigchld: snmpd %d\n", e.pid);
    }
    if (!ended.empty())
        fflush(stdout);
    return static_cast<int>(ended.size());
}

void restartDue()
{
    bool due[kSupervisedCount] = {};
    {
        std::lock_guard<std::mutex> g(st().lock);
        bool pending = false;
        for (int slot = 0; slot < kSupervisedCount; slot++) {
            pending = pending || st().sup[slot].pending;
            due[slot] = st().sup[slot].pending &&
                        checkDeadlineCs(0, st().sup[slot].lastStartCs + kRestartGapCs, nullptr) == -1;
        }
        // A restart that fails sets it again.
        st().restartPending.store(pending);
    }
    for (int slot = 0; slot < kSupervisedCount; slot++) {
        if (!due[slot])
            continue;
        pid_t pid = startSupervised(slot);
        printf("handler_sigchld: Restart %s new Pid = %d\n", kSupervisedNames[slot], pid);
        fflush(stdout);
    }
}

// Starts killall for the names: its pid, -1 when fork failed.
pid_t startKillall(const char* const names[])
{
    std::vector<const char*> argv = {"killall"};
    for (int i = 0; names[i]; i++)
        argv.push_back(names[i]);
    argv.push_back(nullptr);
    return spawnProgram("killall", argv.data());
}

void runKillall(const char* const names[], const char* logLine)
{
    pid_t pid = startKillall(names);
    if (pid > 0)
        waitProgram(pid);
    logInfo("%s", logLine);
}

const char* const kSnmpdNames[] = {"snmpd", nullptr};
const char kKillSnmpdLine[] = "VrlUnitInit: snmpd - killall";

} // namespace

int32_t getChildPid(int slot)
{
    if (slot < 0 || slot >= CHILD_SLOT_COUNT)
        return 0;
    std::lock_guard<std::mutex> g(st().lock);
    return st().childPids[slot];
}

void registerChildPid(int slot, pid_t pid)
{
    if (slot < 0 || slot >= CHILD_SLOT_COUNT)
        return;
    std::lock_guard<std::mutex> g(st().lock);
    st().childPids[slot] = pid;
    if (pid > 0)
        watchLocked(pid, slot);
}

void watchChild(pid_t pid)
{
    if (pid <= 0)
        return;
    std::lock_guard<std::mutex> g(st().lock);
    watchLocked(pid, -1);
}

pid_t startProcess(const char* name)
{
    return startProcessIn(name, -1);
}

void childrenResetForTest()
{
    ChildrenState& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    // Children still unreaped are ended and collected, so none outlives the
    // test that started it.
    for (const Watched& w : s.watched)
        if (waitpid(w.pid, nullptr, WNOHANG) == 0) {
            kill(w.pid, SIGKILL);
            waitpid(w.pid, nullptr, 0);
        }
    s.watched.clear();
    for (int32_t& pid : s.childPids)
        pid = 0;
    for (Supervision& sup : s.sup)
        sup = Supervision{};
    s.lastSweepNs = 0;
    s.recheck.store(false);
    s.restartPending.store(false);
    s.childEnded.store(false);
    programsFailNextForks(0);
}

void handler_sigchld(int)
{
    st().childEnded.store(true, std::memory_order_release);
}

void initChildEnvironment()
{
    struct sigaction sa = {};
    sa.sa_handler = handler_sigchld;
    sigemptyset(&sa.sa_mask);
    // The handler does no work of its own any more, so an interrupted
    // system call of another thread gains nothing from failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &sa, nullptr);
    setenv("LD_LIBRARY_PATH", "/lib/:/usr/lib/:/usr/local/lib/", 1);
    setenv("SNMP_PERSISTENT_DIR", "/usr/local/share/snmp", 1);
    for (int slot = 0; slot < kSupervisedCount; slot++) {
        pid_t pid = startSupervised(slot);
        printf("\n>> Proc '%s' started with pid=%d\n", kSupervisedNames[slot], pid);
    }
    fflush(stdout);
}

void VrlUnitInit()
{
    LogicaTx_Init();
    killallChildren();
    initChildEnvironment();
    initCommandTable();
}

void killallChildren()
{
    static const char* const names[] = {"lumiro", "appweb", "snmpd", "ntpclient", nullptr};
    runKillall(names, "VrlUnitInit: lumiro appweb snmpd ntpclient - killall");
}

void stopChildren()
{
    killallChildren();
}

void killNtpClient()
{
    static const char* const names[] = {"ntpclient", nullptr};
    runKillall(names, "VrlUnitInit: ntpclient - killall");
}

void killSnmpd()
{
    runKillall(kSnmpdNames, kKillSnmpdLine);
}

pid_t startKillSnmpd()
{
    pid_t pid = startKillall(kSnmpdNames);
    logInfo("%s", kKillSnmpdLine);
    return pid;
}

int launchMdevRestart()
{
    std::lock_guard<std::mutex> g(st().lock);
    if (st().childPids[CHILD_MDEV] != 0) {
        setMdevProcState(0);
        return -1;
    }
    static const char* const argv[] = {"mdev", "-s", nullptr};
    pid_t pid = spawnProgram("/sbin/mdev", argv);
    if (pid < 0) {
        // The slot stays free: a failed fork must not refuse every later request.
        logErr("%s failed: cannot create process", "launchMdevRestart");
        return -1;
    }
    st().childPids[CHILD_MDEV] = pid;
    watchLocked(pid, CHILD_MDEV);
    logInfo("Restart mdev process");
    setMdevProcState(4);
    return 0;
}

namespace {

// Result of a clock program: 0 when it ran and ended with status 0, -2 when
// fork failed, 1 when it could not be executed or ended with another status.
int clockProgramResult(const char* program, const char* const argv[])
{
    int r = runProgramWait(program, argv);
    if (r == -2)
        return -2;
    return r == 0 ? 0 : 1;
}

} // namespace

int runNtpdate(int setHwClock)
{
    // The field holds up to 256 characters and need not end with a zero.
    char server[257];
    snprintf(server, sizeof server, "%.256s", getNTPNameServer());
    char cmd[512];
    snprintf(cmd, sizeof cmd, "ntpdate -u %s", server);
    printf("\nlaunch ntpdate cmd=%s ... \n", cmd);
    // "--": a name that starts with "-" is a server name, not an option.
    const char* const ntpArgs[] = {"ntpdate", "-u", "--", server, nullptr};
    // A missing program or an unreachable server leaves the clock
    // unsynchronised: the hardware clock must not be set from it.
    int result = clockProgramResult("/usr/sbin/ntpdate", ntpArgs);
    if (result != 0) {
        setNtpDateError(1);
        printf("launch ntpdate cmd=%s ... FAILED \n", cmd);
        fflush(stdout);
        return result;
    }
    setNtpDateError(0);
    printf("launch ntpdate cmd=%s ... OK \n", cmd);
    if (setHwClock) {
        const char* const hwArgs[] = {"hwclock", "-w", "-u", nullptr};
        result = clockProgramResult("/sbin/hwclock", hwArgs);
        logInfo("System time changed");
        // Only a hardware clock that was written is reported as changed.
        if (result == 0)
            printf("RTC System time changed ");
    }
    fflush(stdout);
    return result;
}

int serviceChildren()
{
    // The main loop calls this on every pass: the handler's flag, the
    // recheck flag, a pending restart and the sweep's time are looked at
    // first, and the lock is taken only when one of them asks for it.
    ChildrenState& s = st();
    bool sweep = s.childEnded.load(std::memory_order_relaxed) &&
                 s.childEnded.exchange(false, std::memory_order_acq_rel);
    sweep = (s.recheck.load(std::memory_order_relaxed) && s.recheck.exchange(false)) || sweep;
    struct timespec base = getMonoTimeNow();
    int64_t now = static_cast<int64_t>(base.tv_sec) * 1000000000LL + base.tv_nsec;
    if (now - s.lastSweepNs >= kSweepNs)
        sweep = true;
    int reaped = 0;
    if (sweep) {
        s.lastSweepNs = now;
        reaped = reapWatched();
    }
    if (s.restartPending.load())
        restartDue();
    return reaped;
}
