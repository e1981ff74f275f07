// The real daemon in a fresh sandbox, in its own network, IPC and mount
// namespaces, with a notification socket standing for systemd's; the caller
// observes it as systemd and an operator would. Like systemd, the socket is
// read all along, whatever the caller is doing: a datagram socket holds only
// a few datagrams unread, and a daemon whose keep-alive finds it full loses
// that keep-alive.
#pragma once

#include "tools/unit/unitWait.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct DaemonLauncher {
    // Makes a fresh sandbox and binds its notification socket, read from now
    // on; makes this process the reaper of the daemon's orphaned companions.
    // "" when done, else why not.
    std::string openSandbox();
    // Ends every daemon started with all of its process group (the
    // companions and their children), then every other process left in the
    // sandbox, and removes the sandbox. Also after a failed or partial
    // openSandbox.
    void closeSandbox();

    // Starts the daemon in the sandbox, its output in <root>/corvane.out,
    // holding the sandbox's lock as ./run does. `prepare` runs first in the
    // new mount namespace (a caller's extra mounts), in the child of a fork
    // of this process: it only makes system calls (it may not allocate, as
    // another thread may have held the allocator's lock at the fork). False
    // when the
    // namespaces or the lock cannot be had: the daemon is then not run. The
    // daemon leads a process group of its own, which its companions join, and
    // is killed should this program die before closeSandbox.
    bool start(const std::function<bool()>& prepare = nullptr);
    // Next notification datagram not yet taken, or "" after `timeoutMs` or,
    // after a round of 100 ms that brought none, once `watch` gives up.
    std::string nextNotify(int timeoutMs, const WaitWatch& watch);
    // Kills the daemon with its process group and drops the notifications it
    // left.
    void stop();
    // Drops the notifications sent so far and not yet taken.
    void dropNotifications();
    // A file of the sandbox by its path on the unit ("" when unreadable).
    std::string file(const std::string& unitPath) const;
    // DbPool cell (section, item) of the run, read from the grid the daemon
    // shares in the sandbox; 0xDEADBEEF when there is no grid yet.
    uint32_t cell(uint32_t section, uint32_t item) const;
    // How the daemon ended, with the last lines of its output and book log;
    // "" while it runs (or once it was reaped). Leaves it to be reaped.
    std::string daemonEnded() const;
    // A watch that gives up once the daemon ended (daemonEnded), telling
    // nobody.
    WaitWatch untilDaemonEnds() const;
    // Kills the process groups of every daemon started, reaps the daemon and
    // waits until no process of the groups is left (within `reapMs`).
    void endDaemons();

    std::string root, sockPath;
    int sock = -1;
    // The daemon of the last start(); a caller that reaps it itself sets -1.
    pid_t pid = -1;
    // How long ending the daemons and the sandbox's processes may wait for
    // them to be gone.
    int reapMs = 10000;
    // How long start() waits for the daemon's process to have made its
    // namespaces, and why the last start() failed other than for want of
    // them ("" when it did not, or for that).
    int startMs = 120000;
    std::string startFailure;

private:
    // The notification socket's reader: queues each datagram as it comes,
    // until closeSandbox writes to `readerStop`.
    void readNotifications();

    std::vector<pid_t> groups;
    std::thread reader;
    int readerStop[2] = {-1, -1};
    std::mutex notesLock;
    std::condition_variable noteCame;
    std::deque<std::string> notes;
};
