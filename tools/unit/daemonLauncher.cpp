#include "tools/unit/daemonLauncher.h"

#include "tools/unit/unitBoardPorts.h"
#include "tools/unit/unitPaths.h"
#include "tools/unit/unitSandbox.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

std::string DaemonLauncher::openSandbox()
{
    root = makeTestDir();
    if (root.empty())
        return "no sandbox folder could be made in " + testTmpDir();
    sockPath = root + "/notify.sock";
    sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    if (sock < 0 || bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0)
        return "the notification socket " + sockPath + " could not be bound: " + strerror(errno);
    if (pipe2(readerStop, O_CLOEXEC) != 0)
        return std::string("no pipe for the notification reader: ") + strerror(errno);
    reader = std::thread([this] { readNotifications(); });
    // The daemon's companions, orphaned when it is killed, come to this
    // process to be reaped: their process group is gone as soon as they are
    // killed, whatever the machine's init does with orphans.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    return "";
}

void DaemonLauncher::closeSandbox()
{
    endDaemons();
    if (reader.joinable()) {
        char b = 0;
        if (write(readerStop[1], &b, 1) == 1)
            reader.join();
        else
            reader.detach();
    }
    for (int& fd : readerStop)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    if (sock >= 0)
        close(sock);
    sock = -1;
    removeTestSandbox(root, reapMs);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::string DaemonLauncher::daemonEnded() const
{
    if (pid <= 0)
        return "";
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
        return "";
    std::ostringstream why;
    why << "the daemon (pid " << pid << ") ended on its own: ";
    if (info.si_code == CLD_EXITED)
        why << "exit status " << info.si_status;
    else
        why << "killed by signal " << info.si_status << " (" << strsignal(info.si_status) << ")"
            << (info.si_code == CLD_DUMPED ? ", core dumped" : "");
    why << "\nlast lines of its output (" << root << "/corvane.out):\n" << tailOf(root + "/corvane.out", 60)
        << "last lines of the book log:\n" << tailOf(root + "/mnt/ubi0/log/VRL_Book.log", 40);
    return why.str();
}

WaitWatch DaemonLauncher::untilDaemonEnds() const
{
    return {[this] { return daemonEnded(); }, nullptr};
}

void DaemonLauncher::endDaemons()
{
    for (pid_t group : groups)
        kill(-group, SIGKILL);
    // The killed companions are orphans that this process reaps; a group is
    // gone once its last member is. No wait watch has a say here, so a
    // caller past its time for waiting still ends its daemons; a daemon that
    // outlives its kill is told on the standard error, never waited for
    // without end.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(reapMs);
    if (pid > 0) {
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                fprintf(stderr, "the daemon outlived its kill by %d ms:\n%s", reapMs, processState(pid).c_str());
                break;
            }
            usleep(5000);
        }
        pid = -1;
    }
    for (pid_t group : groups)
        for (;;) {
            siginfo_t info;
            do {
                info.si_pid = 0;
            } while (waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0);
            if ((kill(-group, 0) != 0 && errno == ESRCH) || std::chrono::steady_clock::now() >= deadline)
                break;
            usleep(5000);
        }
    groups.clear();
}

bool DaemonLauncher::start(const std::function<bool()>& prepare)
{
    // This process runs threads (the notification reader among them): the
    // child of its fork may take no lock another thread could have held at
    // the fork, the allocator's among them, so everything the child uses is
    // made here, before the fork, and the child only makes system calls.
    const std::string outPath = root + "/corvane.out", runDir = root + "/run", lockPath = runDir + "/daemon.lock",
                      devDir = root + "/dev", shmDir = devDir + "/shm";
    const char* const bin = corvaneBin();
    const std::vector<std::string> envText =
        environmentWith({"CORVANE_ROOT=" + root, "NOTIFY_SOCKET=" + sockPath});
    std::vector<char*> envp = pointersTo(envText);
    const char* const daemonArgv[] = {bin, nullptr};
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // A process group of its own, so that closeSandbox ends the daemon
        // with the programs it starts; killed with this program, so that
        // nothing is left behind when this program itself is killed.
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(77);
        close(ready[0]);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The sandbox's lock, as ./run takes it: held by the daemon for its
        // life (not close-on-exec).
        mkdir(runDir.c_str(), 0755);
        int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
        // Own network, IPC and mount namespaces; the sandbox's dev/shm
        // stands for /dev/shm so the run's shared memory stays inside it.
        char ok = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0 &&
                          unshare(CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWNS) == 0 &&
                          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                          (!prepare || prepare())
                      ? 1
                      : 0;
        // The board's two Ethernet ports, as ./run makes them: the daemon's
        // socket channel binds on eth1.
        if (ok)
            ok = makeBoardPorts(false) ? 1 : 0;
        mkdir(devDir.c_str(), 0755);
        mkdir(shmDir.c_str(), 0755);
        if (ok && mount(shmDir.c_str(), "/dev/shm", nullptr, MS_BIND, nullptr) != 0)
            ok = 0;
        if (write(ready[1], &ok, 1) != 1 || !ok)
            _exit(77);
        dup2(out, 1);
        dup2(out, 2);
        execve(bin, const_cast<char* const*>(daemonArgv), envp.data());
        _exit(127);
    }
    if (pid > 0) {
        setpgid(pid, pid);
        groups.push_back(pid);
    }
    close(ready[1]);
    startFailure.clear();
    // The child answers once its namespaces, mounts and network are made; a
    // child that never answers is reported with what it was doing, never
    // waited for without end.
    char ok = 0;
    ssize_t n = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p = {ready[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (r > 0) {
            n = read(ready[0], &ok, 1);
            break;
        }
        if ((r == 0 || errno != EINTR) && std::chrono::steady_clock::now() >= deadline)
            break;
    }
    close(ready[0]);
    if (n < 0 && pid > 0) {
        startFailure = "the daemon's process gave no word of its namespaces within " + std::to_string(startMs / 1000) +
                       " s; it was:\n" + processState(pid);
        endDaemons();
    }
    return n == 1 && ok == 1;
}

void DaemonLauncher::readNotifications()
{
    for (;;) {
        struct pollfd p[2] = {{sock, POLLIN, 0}, {readerStop[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        // Taken under the lock, so that a drop sees every datagram sent
        // before it either here or still in the socket.
        std::lock_guard<std::mutex> g(notesLock);
        char buf[256];
        ssize_t n;
        while ((n = recv(sock, buf, sizeof buf - 1, MSG_DONTWAIT)) > 0)
            notes.emplace_back(buf, static_cast<size_t>(n));
        noteCame.notify_all();
    }
}

std::string DaemonLauncher::nextNotify(int timeoutMs, const WaitWatch& watch)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> g(notesLock);
    for (;;) {
        if (!notes.empty()) {
            std::string note = std::move(notes.front());
            notes.pop_front();
            return note;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return "";
        noteCame.wait_for(g, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100)));
        if (notes.empty()) {
            // A round that brought nothing: the watch may give up the wait.
            g.unlock();
            bool abandoned = watch.abandoned();
            g.lock();
            if (abandoned && notes.empty())
                return "";
        }
    }
}

void DaemonLauncher::stop()
{
    endDaemons();
    dropNotifications();
}

void DaemonLauncher::dropNotifications()
{
    std::lock_guard<std::mutex> g(notesLock);
    char buf[256];
    while (recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    notes.clear();
}

std::string DaemonLauncher::file(const std::string& unitPath) const
{
    return readFile(root + unitPath);
}

uint32_t DaemonLauncher::cell(uint32_t section, uint32_t item) const
{
    std::string pool;
    if (DIR* d = opendir((root + "/dev/shm").c_str())) {
        while (struct dirent* e = readdir(d))
            if (strstr(e->d_name, "DbPool"))
                pool = root + "/dev/shm/" + e->d_name;
        closedir(d);
    }
    std::ifstream in(pool, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(((section - 1) * 64 + (item - 1)) * 4));
    uint32_t v = 0xDEADBEEF;
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return in ? v : 0xDEADBEEF;
}
