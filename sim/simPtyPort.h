// Serial ports of the simulated board as pseudo-terminals: a port's device
// node (/dev/ttyS1) opens the pseudo-terminal that the sandbox's own
// dev/ttySx links to (a test or another peer holds its master), or, when the
// sandbox has no such link, a pseudo-terminal of the simulated board whose
// master it keeps and nobody writes. The descriptor is the pseudo-terminal's
// slave itself, so read, write, poll and termios are the kernel's.
#pragma once

#include "platform/host/ioDevice.h"

#include <mutex>
#include <string>

#include <cstddef>

// Opens a pseudo-terminal's master (close-on-exec, no controlling terminal),
// grants and unlocks its slave and writes the slave's name into slave (when
// given); raw sets the master to pass bytes as they are. The master, or -1
// with errno set.
int simOpenPty(char* slave, size_t size, bool raw);

class SimPtyPort : public IoDevice {
public:
    explicit SimPtyPort(const char* path) : path_(path) {}
    int open(int flags, int handle) override;
    ssize_t read(int handle, void* buf, size_t len) override;
    ssize_t write(int handle, const void* buf, size_t len) override;
    int ioctl(int handle, unsigned long request, void* arg) override;
    // A pseudo-terminal a model of this process serves (its slave's name):
    // opened in place of the board's own when the sandbox has no link; ""
    // gives the port back to the board's own.
    void serveWith(const std::string& slave);

private:
    int ownSlave(int flags);
    std::string path_;
    std::mutex lock_;
    int master_ = -1;
    std::string served_;
};

// The board's serial ports, for registerDevices.
IoDevice* simUecpPortDevice();
// The units' link ports /dev/ttyS0 and /dev/ttyS2.
IoDevice* simLinkPort0Device();
SimPtyPort* simLinkPort0();
IoDevice* simLinkPort2Device();
