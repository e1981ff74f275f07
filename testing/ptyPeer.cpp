#include "testing/ptyPeer.h"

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
    slave = master = -1;
}

bool PtyPeer::linkAs(const std::string& hostLink, int flags)
{
    closeEnds();
    master = posix_openpt(O_RDWR | O_NOCTTY | flags);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    std::error_code failed;
    std::filesystem::create_directories(std::filesystem::path(hostLink).parent_path(), failed);
    unlink(hostLink.c_str());
    return symlink(ptsname(master), hostLink.c_str()) == 0;
}

bool PtyPeer::openWithSlave()
{
    closeEnds();
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return false;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    struct termios t;
    if (slave < 0 || tcgetattr(slave, &t) != 0)
        return false;
    cfmakeraw(&t);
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
    return write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> PtyPeer::takeTx(int waitMs)
{
    return takeLineBytes(master, waitMs);
}

std::vector<uint8_t> takeLineBytes(int fd, int waitMs)
{
    std::vector<uint8_t> got;
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, got.empty() ? waitMs : 20) == 1) {
        uint8_t buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

void PtyPeer::awaitRx() const
{
    for (int i = 0; i < 1000; i++) {
        int n = 0;
        if (ioctl(slave, FIONREAD, &n) == 0 && n > 0)
            return;
        usleep(1000);
    }
}
