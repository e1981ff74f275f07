// Second-core start (the module tools run as a child), the audio-core reset
// pulse and the resampler's clock delta it takes.
#include "audio/secondCore.h"

#include "Config/keyTable.h"
#include "Config/keys/systemKeys.h"
#include "base/logs.h"
#include "hw/fpgaGbe.h"
#include "hw/fpgaWindows.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "platform/programs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kInsmod = "/sbin/insmod";
constexpr const char* kRmmod = "/sbin/rmmod";
constexpr const char* kModule = "/boot/tarn_amp.ko";
constexpr const char* kBookLog = "/mnt/ubi0/log/VRL_Book.log";
constexpr uint32_t kResetOffset = 32;
constexpr uint64_t kResetHoldUs = 100;

struct State {
    void (*watch)(pid_t) = nullptr; // hands the child to the daemon's reaper
};

State& st()
{
    static State s;
    return s;
}

void writeAll(int fd, const char* buf, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, buf, n);
        if (w <= 0)
            return;
        buf += w;
        n -= static_cast<size_t>(w);
    }
}

// "[TaRN_FM] <local time>INFO: " as the book log writes its lines.
std::string bookPrefix(const char* level)
{
    time_t now = clockWallSeconds();
    struct tm tmv;
    char when[32] = "";
    if (localtime_r(&now, &tmv))
        strftime(when, sizeof when, "%Y/%m/%d-%H:%M:%S-", &tmv);
    return std::string("[TaRN_FM] ") + when + level + ": ";
}

} // namespace

void AMP_StartBareMetal(uint32_t load)
{
    const char* tool = load ? kInsmod : kRmmod;
    printf("    [AMP]|DBG| %s \n", load ? "Loading BM_firmware" : "Unloading BM_firmware");
    fflush(stdout);
    if (load)
        logInfo("Load AMP System\n");

    printf("  >> execv(%s, %s) \n", tool, kModule);
    fflush(stdout);
    // The tool is not waited for; a close-on-exec pipe still tells at once
    // whether it could be started.
    int errPipe[2] = {-1, -1};
    pid_t pid = -1;
    if (pipe2(errPipe, O_CLOEXEC) == 0) {
        const char* const argv[] = {tool, kModule, nullptr};
        ProgramRun how;
        how.execErrFd = errPipe[1];
        how.execFailStatus = 255;
        pid = startProgram(tool, argv, how);
        close(errPipe[1]);
        if (pid < 0)
            close(errPipe[0]);
    }
    if (pid < 0) {
        logWarn("Cannot fork the BM_firmware module process\n");
        printf("    [AMP]|ERR| %s() : %s - err=%d \n", "AMP_StartBareMetal", "Cannot fork the BM module process",
               static_cast<int>(pid));
        return;
    }
    int err = readExecError(errPipe[0]);
    if (err != 0) {
        // The line goes straight to the book file, as the tool's own child
        // would write it, without the book log's bookkeeping.
        int bookFd = logEnabled.load() ? ioOpen(kBookLog, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
        if (bookFd >= 0) {
            std::string line = bookPrefix("INFO") + "Cannot load/unload BM_firmware (error: " + std::to_string(err) +
                               "), killing child process\n";
            writeAll(bookFd, line.data(), line.size());
            close(bookFd);
        }
        printf("    [AMP]|ERR| AMP_StartBareMetal() : Cannot load/unload BM_firmware, killing child process - err=%d \n",
               err);
        fflush(stdout);
    }
    // The daemon's reaper collects the child; its status is not waited for.
    if (st().watch)
        st().watch(pid);
    sched_yield();
}

void registerSecondCoreChildWatcher(void (*watch)(pid_t pid))
{
    st().watch = watch;
}

int AMP_PulseFpgaReset()
{
    uint32_t word = 0;
    int r = Gbe_Read(&word, 4, kResetOffset);
    if (r != 0)
        return r;
    uint32_t high = word | 1u, low = word & ~1u;
    Gbe_Write(&high, 4, kResetOffset);
    clockSleepUs(kResetHoldUs);
    return Gbe_Write(&low, 4, kResetOffset);
}

void setMpxDigMaxDeltaClock(uint32_t v)
{
    const CfgKeyDesc* row = KEYROW(MpxDigMaxDeltaClock);
    if (cfgStore(row, 0, v) == 1) {
        cfgPublish(row, 0);
        cfgMark(row);
    }
    if (getHwReady() != 1)
        return;
    uint16_t delta = static_cast<uint16_t>(v);
    // 0 has no resampler ratio: the value is kept, the FPGA is left alone.
    if (delta == 0) {
        logWarn("setMpxDigMaxDeltaClock - 0 is no clock delta, FPGA not written");
        return;
    }
    uint32_t word = 1680u / delta;
    fpgaWriteWords(&word, 1, FpgaWidth::Word32, FpgaRegion::MpxResampler, 8);
    AMP_PulseFpgaReset();
}

void cfgHandSet_MpxDigMaxDeltaClock(uint32_t, uint32_t v)
{
    setMpxDigMaxDeltaClock(v);
}
