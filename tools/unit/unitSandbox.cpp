/*
 * Makes, inspects and tears down throwaway directories that each serve as the root of a unit under
 * test. A directory gets a fixed name prefix below the temporary directory, and the tear-down
 * recognises it by that same prefix, so TMPDIR must not change in between. Tear-down finds the
 * processes tied to a root through /proc, stops them, kills them and then deletes the tree. The
 * other helpers run commands against a root, read logs, build environments, describe a process's
 * threads and take the root's daemon lock.
 */
#include "tools/unit/unitSandbox.h"

#include "platform/host/sandbox.h"
#include "platform/paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string testTmpDir()
{
    const char* dir = getenv("TMPDIR");
    // A relative TMPDIR is ignored, since roots are matched against the absolute paths that /proc
    // shows. Trailing slashes go for the same reason: "/tmp/" would give "/tmp//corvane-test-...",
    // which no cwd link contains.
    std::string path = dir && dir[0] == '/' ? dir : "/tmp";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string makeTestDir()
{
    std::string tmpl = testTmpDir() + "/corvane-test-XXXXXX";
    // mkdtemp fills in the X's inside tmpl's own buffer, so tmpl holds the real name afterwards;
    // on failure the caller gets "".
    return mkdtemp(tmpl.data()) ? tmpl : std::string();
}


namespace {

std::string testSandboxPrefix()
{
    return testTmpDir() + "/corvane-test-";
}

bool isTestSandbox(const std::string& root)
{
    const std::string prefix = testSandboxPrefix();
    // Accepts only a direct child of the temporary directory: the bare prefix, a path further
    // down, a trailing slash or a ".." anywhere is refused, so no process is signalled for such a
    // root.
    return root.rfind(prefix, 0) == 0 && root.size() > prefix.size() &&
           root.find("/", prefix.size()) == std::string::npos && root.find("..") == std::string::npos;
}

std::string readProcFile(pid_t pid, const char* name)
{
    std::string text;
    int fd = open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    // /proc files report no useful size, so read until the end. A process that has gone by now
    // yields "", which callers take as no match or as ended.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// `text` names `path` or a path below it: `path` followed by '/', a NUL or
// the end.
bool names(const std::string& text, const std::string& path)
{
    // The search goes on after a rejected hit: looking for "/tmp/a", the text "/tmp/ab /tmp/a/x"
    // fails at the first place, where 'b' follows, and matches at the second.
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
        size_t end = at + path.size();
        if (end == text.size() || text[end] == '/' || text[end] == '\0')
            return true;
    }
    return false;
}

struct ProcEntry {
    pid_t ppid;
    char state;
    unsigned long long start; // clock ticks after boot
};

// Parent, state and start of every process ("pid (comm) S ppid ...": the
// name may hold spaces and parentheses, so the fields are read after its last
// ')').
std::map<pid_t, ProcEntry> listProcesses()
{
    std::map<pid_t, ProcEntry> all;
    DIR* d = opendir("/proc");
    if (!d)
        return all;
    while (struct dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end)
            continue;
        std::string stat = readProcFile(static_cast<pid_t>(pid), "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size())
            continue;
        // The start time is the 20th field after the name.
        const char* field = stat.c_str() + close + 2;
        // The state is field 1 after the name, so 19 spaces are skipped to reach field 20. A line
        // that is too short leaves `field` null and the start at 0.
        for (int i = 0; i < 19 && field; i++)
            if ((field = strchr(field, ' ')))
                field++;
        all[static_cast<pid_t>(pid)] = {static_cast<pid_t>(atol(stat.c_str() + close + 4)), stat[close + 2],
                                        field ? strtoull(field, nullptr, 10) : 0};
    }
    closedir(d);
    return all;
}

bool inSandbox(pid_t pid, const std::string& root)
{
    if (names(readProcFile(pid, "cmdline"), root))
        return true;
    // A process may show the root in neither its arguments nor its environment and still run from
    // it or have its program there. readlink adds no terminator, hence the explicit length.
    for (const char* link : {"cwd", "exe"}) {
        char target[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/" + link).c_str(), target, sizeof target - 1);
        if (n > 0 && names(std::string(target, static_cast<size_t>(n)), root))
            return true;
    }
    // The NUL put in front lets the first variable match like the others, and the one after the
    // root demands the whole value. The length 14 is needed because the literal begins with a NUL,
    // where a plain C string would end.
    std::string env = '\0' + readProcFile(pid, "environ");
    return env.find(std::string("\0CORVANE_ROOT=", 14) + root + '\0') != std::string::npos;
}

} // namespace

int endSandboxProcesses(const std::string& root, int waitMs)
{
    if (!isTestSandbox(root))
        return 0;
    // This process and those above it are never the sandbox's.
    std::set<pid_t> spared;
    std::map<pid_t, ProcEntry> all = listProcesses();
    // Walks up the parents to process 1; the failed insert ends the walk should a parent come up
    // twice.
    for (pid_t p = getpid(); p > 1 && spared.insert(p).second;)
        p = all.count(p) ? all[p].ppid : 0;
    // The sandbox was made by this process, so every process started for it
    // started after this one: only those are looked into. Reading each
    // process's command line, links and environment is most of a test's
    // tear-down on a machine running many processes.
    const unsigned long long since = all.count(getpid()) ? all[getpid()].start : 0;
    // Stop the sandbox's processes and their descendants until a scan finds
    // no new one: a stopped process forks no more.
    std::set<pid_t> caught;
    for (int round = 0; round < 100; round++) {
        size_t before = caught.size();
        for (const auto& [pid, e] : all)
            if (!spared.count(pid) && !caught.count(pid) && e.state != 'Z' && e.start >= since &&
                inSandbox(pid, root))
                caught.insert(pid);
        // Repeated until a pass adds nothing, because the map runs in pid order: a child with a
        // lower pid than its parent is passed over before the parent is caught.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [pid, e] : all)
                if (!spared.count(pid) && !caught.count(pid) && e.state != 'Z' && caught.count(e.ppid))
                    grew = caught.insert(pid).second;
        }
        // Nothing new means that everything caught was already sent SIGSTOP in an earlier round,
        // or that there was nothing to catch.
        if (caught.size() == before)
            break;
        for (pid_t pid : caught)
            kill(pid, SIGSTOP);
        all = listProcesses();
    }
    for (pid_t pid : caught)
        kill(pid, SIGKILL);
    // Gone: no such process, or a zombie (of this process: reaped). No
    // wait watch has a say here.
    int count = static_cast<int>(caught.size());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!caught.empty() && std::chrono::steady_clock::now() < deadline) {
        for (auto it = caught.begin(); it != caught.end();) {
            std::string stat = readProcFile(*it, "stat");
            size_t close = stat.rfind(')');
            bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
            if (zombie)
                waitpid(*it, nullptr, WNOHANG);
            // Erasing yields the next iterator, so the loop must not advance by itself. An empty
            // stat means the process is gone.
            it = stat.empty() || zombie ? caught.erase(it) : std::next(it);
        }
        if (!caught.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Counts the processes caught, including any still present when the wait ran out.
    return count;
}

void removeTestSandbox(const std::string& root, int waitMs)
{
    if (root.rfind(testSandboxPrefix(), 0) != 0)
        return;
    // Processes go first: one still running could create files while the tree is being deleted.
    endSandboxProcesses(root, waitMs);
    // The sandbox's shared-memory objects live in the host's /dev/shm.
    if (root == sandboxRoot())
        shm_unlink(shmObjectName("DbPool").c_str());
    // In this process: every test removes a sandbox, and a program started
    // for it costs more than the removal.
    std::error_code failed;
    // With the error code passed in, a failed deletion does not throw, and it is not reported
    // either.
    std::filesystem::remove_all(root, failed);
}

std::string readFile(const std::string& hostPath)
{
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Advancing by one character counts overlapping hits too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string tailOf(const std::string& path, size_t lines)
{
    std::string text = readFile(path);
    if (text.empty())
        return "    (nothing)\n";
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n')
        at--;
    // Steps back one newline per wanted line, the final newline having been left out. For
    // "a\nb\nc\n" and 2 lines, `at` goes from 5 to 3 to 1, and the text from 2 on is "b\nc\n".
    // With fewer lines than asked, `at` becomes npos and the whole text is kept.
    for (size_t n = 0; n < lines && at != std::string::npos && at > 0; n++)
        at = text.rfind('\n', at - 1);
    text = text.substr(at == std::string::npos ? 0 : at + 1);
    std::string out;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        out += "    " + text.substr(from, end == std::string::npos ? std::string::npos : end - from) + "\n";
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return out.empty() ? "    (nothing)\n" : out;
}

std::string runInSandbox(const std::string& root, const std::string& command, int* status)
{
    // The shell binds the assignment and the redirection to one simple command: in "a; b" only a
    // gets the root and only b has its errors captured.
    std::string cmd = "CORVANE_ROOT='" + root + "' " + command + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    int r = p ? pclose(p) : -1;
    // -1 stands for a shell that could not be started or did not exit normally.
    if (status)
        *status = WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    return out;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& set)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        bool replaced = false;
        // The comparison includes the '=', so setting PATH leaves PATHX alone. Each entry of `set`
        // must have the form NAME=value.
        for (const std::string& v : set)
            replaced = replaced || strncmp(*e, v.c_str(), v.find('=') + 1) == 0;
        if (!replaced)
            env.emplace_back(*e);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

std::vector<char*> pointersTo(const std::vector<std::string>& env)
{
    std::vector<char*> p;
    // The pointers borrow the strings of `env`, which must outlive them unchanged; the closing
    // null is what the exec calls expect.
    for (const std::string& e : env)
        p.push_back(const_cast<char*>(e.c_str()));
    p.push_back(nullptr);
    return p;
}

std::string processState(int pid)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    DIR* d = opendir((dir + "/task").c_str());
    if (!d)
        return "";
    auto oneLine = [](std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
            text.pop_back();
        return text;
    };
    std::ostringstream out;
    out << "process " << pid << " (" << oneLine(readProcFile(pid, "comm")) << ")\n";
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = dir + "/task/" + e->d_name;
        // A thread may end during the walk, and some of these files need privileges; either way
        // readFile gives "" and the field stays blank, or the state shows '?'.
        const std::string stat = readFile(task + "/stat");
        const size_t close = stat.rfind(')');
        out << "  thread " << e->d_name << " (" << oneLine(readFile(task + "/comm")) << ") state "
            << (close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?') << ", waits in "
            << oneLine(readFile(task + "/wchan")) << ", system call " << oneLine(readFile(task + "/syscall")) << "\n";
        std::istringstream stack(readFile(task + "/stack"));
        for (std::string line; std::getline(stack, line);)
            out << "      " << line << "\n";
    }
    closedir(d);
    return out.str();
}

int takeSandboxLock(const std::string& root)
{
    std::string dir = root + "/run";
    // The result is ignored because the directory may already exist; a real failure shows when the
    // lock file is opened.
    mkdir(dir.c_str(), 0755);
    int fd = open((dir + "/daemon.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    // Does not wait: a lock held elsewhere gives -1 at once, just as a failed open does. The lock
    // lives as long as the returned descriptor, which the caller owns, and a child that inherits
    // it keeps the lock held too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
