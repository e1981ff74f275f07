// Where programs are found and how shell command lines reach them.
#include "platform/programs.h"

#include "platform/clock.h"
#include "platform/paths.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The system's program search path (what systemd gives its services).
constexpr const char* kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool hostSimulation()
{
    return !sandboxRoot().empty();
}

std::vector<std::string> searchDirs()
{
    const char* list = kSystemPath;
    if (!hostSimulation()) {
        const char* env = getenv("PATH");
        if (env && *env)
            list = env;
    }
    std::vector<std::string> dirs;
    std::string all = list;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        if (end > start)
            dirs.push_back(sysPath(all.substr(start, end - start).c_str()));
        start = end + 1;
    }
    return dirs;
}

// "pid:start time" of this process (the start time in clock ticks after
// boot, field 22 of /proc/self/stat): which process it is, even once its
// pid is reused. "" when it cannot be read.
std::string ownStarter()
{
    char stat[1024];
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, stat, sizeof stat - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (n <= 0)
        return "";
    stat[n] = 0;
    // The fields after the command name, which may hold blanks and ')'.
    const char* at = strrchr(stat, ')');
    for (int field = 2; at && field < 22; field++)
        at = strchr(at + 1, ' ');
    if (!at)
        return "";
    return std::to_string(getpid()) + ":" + std::string(at + 1, strcspn(at + 1, " "));
}

} // namespace

std::string programPath(const char* program)
{
    if (strchr(program, '/'))
        return program[0] == '/' ? sysPath(program) : std::string(program);
    std::vector<std::string> dirs = searchDirs();
    for (const std::string& d : dirs) {
        std::string p = d + "/" + program;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return (dirs.empty() ? std::string("/nonexistent") : dirs[0]) + "/" + program;
}

std::vector<std::string> programEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; e++) {
        if (hostSimulation() && (!strncmp(*e, "PATH=", 5) || !strncmp(*e, "CORVANE_STARTER=", 16)))
            continue;
        env.push_back(*e);
    }
    if (hostSimulation()) {
        std::string path = "PATH=";
        for (const std::string& d : searchDirs())
            path += (path.size() > 5 ? ":" : "") + d;
        env.push_back(path);
        // The stand-ins of the simulation end when the process that started
        // them is gone, even when they start after it ended (sim/programs).
        std::string starter = ownStarter();
        if (!starter.empty())
            env.push_back("CORVANE_STARTER=" + starter);
    }
    return env;
}

std::string mapShellLine(const char* line)
{
    const std::string& root = sandboxRoot();
    if (root.empty())
        return line;
    std::string out;
    char quote = 0;
    char prev = ' ';
    for (const char* p = line; *p; prev = *p++) {
        char c = *p;
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '/' && (prev == ' ' || prev == '\t' || strchr(";|&<>()", prev))) {
            out += root;
        }
        out += c;
    }
    return out;
}

namespace {

struct State {
    std::atomic<int> failForks{0};
};

State& st()
{
    static State s;
    return s;
}

// An argument or environment vector built before fork, so the child only
// reads it.
struct CVector {
    std::vector<std::string> strings;
    std::vector<char*> ptrs;
    void add(const std::string& s) { strings.push_back(s); }
    char* const* get()
    {
        ptrs.clear();
        for (std::string& s : strings)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
        return ptrs.data();
    }
};

void writeIgnoringResult(int fd, const void* data, size_t len)
{
    if (write(fd, data, len) < 0) {
        // Nothing to do about it in a child about to end.
    }
}

// Marks every descriptor above the standard streams close-on-exec.
// Async-signal-safe.
void closeOnExecAbove2()
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = 3; fd < 1024; fd++)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
}

} // namespace

pid_t startProgram(const char* program, const char* const argv[], const ProgramRun& how)
{
    // Everything the child needs is built before the fork.
    std::string path = programPath(program);
    std::string dir = how.cwd ? sysPath(how.cwd) : std::string();
    CVector args;
    for (int i = 0; argv[i]; i++)
        args.add(argv[i]);
    CVector env;
    for (const std::string& e : programEnvironment())
        env.add(e);
    char* const* argp = args.get();
    char* const* envp = env.get();
    size_t failLen = how.failMessage ? strlen(how.failMessage) : 0;
    if (st().failForks.load() > 0) {
        st().failForks--;
        errno = EAGAIN;
        return -1;
    }
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (how.stdoutFd >= 0) {
        if (how.stdoutFd != STDOUT_FILENO)
            dup2(how.stdoutFd, STDOUT_FILENO);
        if (how.stderrToStdout)
            dup2(how.stdoutFd, STDERR_FILENO);
    }
    // Nothing but the standard streams reaches the program: a long-running
    // child must not hold the caller's sockets and devices open.
    closeOnExecAbove2();
    if (how.delaySeconds != 0)
        clockSleepSeconds(how.delaySeconds);
    if (!how.cwd || chdir(dir.c_str()) == 0)
        execve(path.c_str(), argp, envp);
    int err = errno;
    if (how.execErrFd >= 0)
        writeIgnoringResult(how.execErrFd, &err, sizeof err);
    if (failLen)
        writeIgnoringResult(STDOUT_FILENO, how.failMessage, failLen);
    _exit(how.execFailStatus);
}

pid_t spawnProgram(const char* program, const char* const argv[], const char* failMessage, int stdoutFd,
                   int execErrFd)
{
    ProgramRun how;
    how.failMessage = failMessage;
    how.stdoutFd = stdoutFd;
    how.execErrFd = execErrFd;
    return startProgram(program, argv, how);
}

int runProgram(const char* program, const char* const argv[], const ProgramRun& how, std::string* output)
{
    if (!output) {
        pid_t pid = startProgram(program, argv, how);
        return pid < 0 ? -2 : waitProgram(pid);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -2;
    ProgramRun captured = how;
    captured.stdoutFd = fds[1];
    captured.stderrToStdout = true;
    pid_t pid = startProgram(program, argv, captured);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -2;
    }
    char buf[512];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    return waitProgram(pid);
}

int runProgramWait(const char* program, const char* const argv[])
{
    // A close-on-exec pipe tells a program that could not be executed from
    // one that ran and failed: only a failed exec writes into it.
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return -2;
    pid_t pid = spawnProgram(program, argv, nullptr, -1, errPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(errPipe[0]);
        return -2;
    }
    return waitExecuted(pid, errPipe[0]);
}

int runShellLine(const char* line)
{
    std::string mapped = mapShellLine(line);
    const char* const argv[] = {"sh", "-c", mapped.c_str(), nullptr};
    ProgramRun how;
    how.execFailStatus = 127;
    pid_t pid = startProgram("/bin/sh", argv, how);
    return pid < 0 ? -1 : waitProgram(pid);
}

int waitProgram(pid_t pid)
{
    int status;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int pollProgram(pid_t pid, int* status)
{
    int raw;
    pid_t r;
    do {
        r = waitpid(pid, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    if (r != pid)
        return -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    return 1;
}

int readExecError(int errFd)
{
    int err = 0;
    ssize_t n;
    do {
        n = read(errFd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(errFd);
    return n > 0 ? (err != 0 ? err : -1) : 0;
}

int waitExecuted(pid_t pid, int errFd)
{
    bool failed = readExecError(errFd) != 0;
    int status = waitProgram(pid);
    return failed ? -1 : status;
}

void programsFailNextForks(int count)
{
    st().failForks.store(count);
}
