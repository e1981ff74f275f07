// Set-up shared by the fuzz targets that drive a link responder: a sandbox
// with its simulated board and the DbPool, and for those that go through the
// DCM layer one UART channel on a socket pair whose other end stands for the
// far station.
// Header only: every <folder>/fuzz/*.cpp is a fuzz target of its own.
#pragma once

#include "base/dbPool.h"
#include "core/linkLogicServices.h"
#include "links/dcm.h"
#include "platform/init.h"
#include "platform/paths.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A broken invariant aborts, so libFuzzer keeps the input that broke it.
inline void fuzzCheck(bool ok)
{
    if (!ok)
        abort();
}

// A fresh sandbox under /tmp (CORVANE_ROOT) for this process, the platform
// started, the DbPool created (both removed at exit) and the transmitter
// logic and the link channels registered in each other, as at the daemon's
// start-up. Called once.
inline void fuzzSandbox()
{
    static char root[] = "/tmp/corvane-fuzz-XXXXXX";
    if (!mkdtemp(root))
        abort();
    setenv("CORVANE_ROOT", root, 1);
    platformInit();
    fuzzCheck(initDbAreaContainer() == 0);
    registerLinkLogicServices();
    atexit([] {
        shm_unlink(shmObjectName("DbPool").c_str());
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored); // seam-ok: the fuzz run's own sandbox root
    });
}

// Everything that waits to be read on `fd` (non-blocking).
inline std::vector<uint8_t> fuzzDrain(int fd)
{
    std::vector<uint8_t> got;
    uint8_t buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + n);
    return got;
}

struct DcmFuzzLine {
    int peer = -1;   // the far station's end of the line
    int daemon = -1; // the daemon's end
    int channel = 0; // the DCM channel on the daemon's end
};

// The line of this process, made by the first call: the sandbox, the DCM
// layer initialised and the daemon's end of a non-blocking AF_UNIX socket
// pair of `socketType` (SOCK_STREAM or SOCK_DGRAM) registered as a UART
// channel; then `prepare` sets up the responder under test on that line.
// Later calls return the same line.
inline const DcmFuzzLine& dcmFuzzLine(int socketType, void (*prepare)(const DcmFuzzLine& line))
{
    static const DcmFuzzLine line = [&] {
        DcmFuzzLine n;
        fuzzSandbox();
        int ends[2];
        fuzzCheck(socketpair(AF_UNIX, socketType | SOCK_NONBLOCK, 0, ends) == 0);
        n.peer = ends[1];
        n.daemon = ends[0];
        DCM_Init();
        n.channel = DCM_RegisterChannel(ends[0], DCM_CH_UART);
        fuzzCheck(n.channel > 0);
        prepare(n);
        return n;
    }();
    return line;
}

// Empties the line both ways, and the bytes the DCM layer gathered on its
// channel towards a frame, so that an input finds the line as the first one
// did and a saved input replays alone.
inline void dcmFuzzLineReset(const DcmFuzzLine& line)
{
    fuzzDrain(line.peer);
    fuzzDrain(line.daemon);
    DCM_UnregisterChannel(line.channel);
    fuzzCheck(DCM_ReRegisterChannel(line.channel, line.daemon, DCM_CH_UART) == line.channel);
}
