#include "testing/sandboxTest.h"

#include "Config/StrutturaDati.h"
#include "base/dbPool.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>


void SandboxTest::SetUp()
{
    // A fresh board starts with the system image and unit record of a fresh
    // process and no DbPool grid mapped: every test of a program sees the
    // same image and grid whatever ran before it.
    systemImageResetForTest();
    dbPoolResetForTest();
    root = profile.empty() ? makeTestSandbox() : makeTestSandboxWithProfile(profile);
    if (options & SANDBOX_LOGS)
        simMakeDirs(sysPath("/mnt/ubi0/log").c_str());
    if (options & SANDBOX_VIRTUAL_CLOCK)
        clockUseVirtual();
    if (options & SANDBOX_LOGS) {
        openLogs();
        logEnabled = 1;
    }
    if (options & SANDBOX_DBPOOL)
        initDbAreaContainer();
}

void SandboxTest::TearDown()
{
    if (options & SANDBOX_LOGS)
        closeLogs();
    if (options & SANDBOX_VIRTUAL_CLOCK)
        clockUseReal();
    // Removes DbPool of the sandbox too.
    removeTestSandbox(root);
}

size_t SandboxTest::count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

std::string SandboxTest::debugLogSince(size_t* seen)
{
    std::string text;
    int fd = open(sysPath("/dev/shm/vrl_debug.log").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    struct stat sb;
    if (fstat(fd, &sb) == 0 && static_cast<size_t>(sb.st_size) < *seen)
        *seen = 0;
    char buf[8192];
    ssize_t n;
    off_t at = static_cast<off_t>(*seen);
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    close(fd);
    // A line still being written is taken the next time.
    text.resize(text.rfind('\n') + 1);
    *seen += text.size();
    return text;
}

std::vector<SimLogRecord> busRecords(SimBusId bus, uint64_t after, size_t max)
{
    // Read into storage left uninitialised and copy only what was read: a
    // test that looks at the whole ring on every step would otherwise zero
    // thousands of records each time.
    std::unique_ptr<SimLogRecord[]> read(new SimLogRecord[max]);
    size_t n = simLogRead(bus, after, read.get(), max);
    return std::vector<SimLogRecord>(read.get(), read.get() + n);
}

std::vector<SimLogRecord> SandboxTest::busLog(SimBusId bus, uint64_t after)
{
    return busRecords(bus, after, 256);
}
