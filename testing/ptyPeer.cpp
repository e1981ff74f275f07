/*
 * Gives a test the far end of a serial line. openMaster makes a fresh pseudo-terminal, and linkAs
 * and openWithSlave build on it by publishing the slave under a path or opening it here. putRx
 * writes to the master and counts the bytes; awaitRx needs that count and a slave opened here to
 * tell when they have arrived. takeTx reads the other direction through takeLineBytes, where a
 * predicate such as dcmFrameWhole can end the wait early.
 */
#include "testing/ptyPeer.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPeer::~PtyPeer()
{
    closeEnds();
}

void PtyPeer::closeEnds()
{
    if (slave >= 0)
        close(slave);
    if (master >= 0)
        close(master);
    // Marking both ends closed lets the destructor run after an explicit call without closing a
    // descriptor number that has since been reused.
    slave = master = -1;
    putSinceAwait = 0;
}

bool PtyPeer::openMaster(int flags)
{
    closeEnds();
    master = posix_openpt(O_RDWR | O_NOCTTY | flags);
    return master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0;
}

bool PtyPeer::linkAs(const std::string& hostLink, int flags)
{
    if (!openMaster(flags))
        return false;
    std::error_code failed;
    std::filesystem::create_directories(std::filesystem::path(hostLink).parent_path(), failed);
    // symlink fails on a name that exists, so an old link goes first; an error from creating the
    // folder shows up as a failure of symlink.
    unlink(hostLink.c_str());
    return symlink(ptsname(master), hostLink.c_str()) == 0;
}

bool PtyPeer::openWithSlave()
{
    if (!openMaster(O_NONBLOCK))
        return false;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0)
        return false;
    cfmakeraw(&t);
    // Set after cfmakeraw, which changes VMIN itself.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(slave, TCSANOW, &t) == 0;
}

std::string PtyPeer::slavePath() const
{
    return ptsname(master);
}

bool PtyPeer::putRx(const std::vector<uint8_t>& bytes)
{
    if (write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return false;
    putSinceAwait += static_cast<int>(bytes.size());
    return true;
}

std::vector<uint8_t> PtyPeer::takeTx(int waitMs, const LineBytesWhole& whole)
{
    return takeLineBytes(master, waitMs, whole);
}

bool dcmFrameWhole(const std::vector<uint8_t>& bytes)
{
    bool inFrame = false, ended = false;
    for (size_t at = 0; at < bytes.size(); at++) {
        // A byte after the closing 0xFD makes the answer false again. In FE 01 FC FD FD the first
        // FD is skipped as escaped and the second ends the frame, so the result is true.
        ended = false;
        if (!inFrame) {
            inFrame = bytes[at] == 0xFE;
        } else if (bytes[at] == 0xFC) {
            at++;
        } else if (bytes[at] == 0xFD) {
            inFrame = false;
            ended = true;
        }
    }
    return ended;
}

std::vector<uint8_t> takeLineBytes(int fd, int waitMs, const LineBytesWhole& whole)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(scaledMs(waitMs));
    const int pauseMs = scaledMs(20);
    std::vector<uint8_t> got;
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        // The first bytes, and the rest of a frame that is not whole yet,
        // are waited for until the end; without `whole`, what follows them
        // only while it keeps coming.
        int timeout = got.empty() || whole ? std::max(left, 0) : pauseMs;
        struct pollfd p = {fd, POLLIN, 0};
        // A timeout and a poll error both end here, and the bytes taken so far are still returned.
        if (poll(&p, 1, timeout) != 1)
            break;
        uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
        if (whole && whole(got))
            break;
    }
    return got;
}

void PtyPeer::awaitRx() const
{
    // Everything put since the last call has passed the line discipline
    // when the slave holds at least that many bytes (nothing reads the slave
    // in between: the code under test runs on this thread).
    const int expected = std::max(putSinceAwait, 1);
    // With nothing put since the last call, this still waits for one byte to be held.
    waitUntil(
        [this, expected] {
            int held = 0;
            return ioctl(slave, FIONREAD, &held) == 0 && held >= expected;
        },
        kHangMs, 1);
    putSinceAwait = 0;
}
