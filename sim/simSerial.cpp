// Serial ports of the simulated board as pseudo-terminals.
#include "sim/simSerial.h"

#include "platform/paths.h"
#include "sim/board.h"
#include "sim/simPtyPort.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const char* const kSerialPorts[] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyMAX0"};

bool isSerialPort(const char* path)
{
    for (const char* p : kSerialPorts)
        if (strcmp(p, path) == 0)
            return true;
    return false;
}

} // namespace

int simSerialOpenPeer(const char* devPath)
{
    // The whole path must match; anything else is turned away before a pseudo-terminal is opened
    // or a link touched.
    if (!devPath || !isSerialPort(devPath)) {
        errno = ENODEV;
        return -1;
    }
    char slave[128];
    int master = simOpenPty(slave, sizeof slave, false);
    if (master < 0)
        return -1;
    // The link is replaced whole, so an opener never finds it missing.
    std::string link = sysPath(devPath);
    std::string dir = link.substr(0, link.rfind('/'));
    simMakeDirs(dir.c_str());
    // The process id keeps two processes from using the same temporary name; the unlink clears one
    // left by an earlier process with the same id, on which symlink() would fail with EEXIST.
    std::string tmp = link + ".new." + std::to_string(getpid());
    unlink(tmp.c_str());
    if (symlink(slave, tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
        // unlink() and close() may overwrite errno, so the cause is saved first.
        int e = errno;
        unlink(tmp.c_str());
        close(master);
        errno = e;
        return -1;
    }
    return master;
}
