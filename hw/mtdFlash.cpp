// Raw access to flash partitions through the MTD character devices.
#include "hw/mtdFlash.h"

#include "base/logs.h"
#include "platform/io.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
// (after sys/ioctl.h, whose request macros it uses)
#include <mtd/mtd-user.h>
#include <vector>

namespace {

// The one open device. fd is -1 while nothing is open, and every helper below works on this
// descriptor.
struct MtdState {
    int fd = -1;
};

// Built on the first call and shared by the whole process, so MtdErase and the transfer helpers
// act on whichever device MtdOpen opened last.
MtdState& st()
{
    static MtdState s;
    return s;
}

// Skips the seek for offset 0, so that case holds only straight after MtdOpen, while the position
// is still 0.
int seekTo(uint32_t offset)
{
    if (offset != 0 && ioLseek(st().fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        logErr("Error on lseek on MTD Device!");
        return -1;
    }
    return 0;
}

// Reads n bytes at the current position of the open device.
int readAll(uint8_t* buf, uint32_t n)
{
    for (uint32_t done = 0; done < n;) {
        uint32_t piece = n - done < MTD_ERASE_BLOCK ? n - done : MTD_ERASE_BLOCK;
        ssize_t r = ioRead(st().fd, buf + done, piece);
        // A read of 0 bytes (end of the device) counts as a failure too; otherwise the loop would
        // never reach n.
        if (r <= 0) {
            logErr("Error on read from MTD Device!");
            return -1;
        }
        done += static_cast<uint32_t>(r);
    }
    return 0;
}

// Writes at the current position and goes on after a short write with the bytes that are left.
int writeAll(const uint8_t* buf, uint32_t n)
{
    for (uint32_t done = 0; done < n;) {
        ssize_t r = ioWrite(st().fd, buf + done, n - done);
        if (r <= 0) {
            logErr("Error on write to MTD Device!");
            return -1;
        }
        done += static_cast<uint32_t>(r);
    }
    return 0;
}

// Erases the blocks around [offset, offset + n) and writes them back with
// buf merged in. The blocks are read first so nothing outside the range is
// lost.
int eraseAndWrite(const uint8_t* buf, uint32_t offset, uint32_t n)
{
    // The range is widened to whole erase blocks, in 64 bits so the sum cannot wrap. Offset
    // 0x21000 with n 0x20000 gives first 0x20000 and end 0x60000: two blocks, 0x40000 bytes.
    uint64_t first = offset & ~static_cast<uint64_t>(MTD_ERASE_BLOCK - 1);
    uint64_t end = (static_cast<uint64_t>(offset) + n + MTD_ERASE_BLOCK - 1) & ~static_cast<uint64_t>(MTD_ERASE_BLOCK - 1);
    uint32_t start = static_cast<uint32_t>(first), size = static_cast<uint32_t>(end - first);
    std::vector<uint8_t> blocks(size);
    if (seekTo(start) != 0 || readAll(blocks.data(), size) != 0)
        return -1;
    memcpy(blocks.data() + (offset - start), buf, n);
    if (MtdErase(start, size) != 0) {
        logErr("Error on ERASE: Sector 0x%X, Size 0x%X!", start, size);
        return -1;
    }
    // Reading the blocks moved the position on, so it must go back. seekTo cannot be used, because
    // it does nothing when start is 0.
    if (ioLseek(st().fd, static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start)) {
        logErr("Error on lseek on MTD Device!");
        return -1;
    }
    return writeAll(blocks.data(), size);
}

} // namespace

int MtdOpen(const char* path)
{
    MtdClose();
    st().fd = ioOpen(path, O_RDWR);
    if (st().fd < 0) {
        logErr("Open of MTD failed!");
        return -1;
    }
    return 0;
}

int MtdClose()
{
    // The descriptor is forgotten before the close, so a failed close does not leave a stale
    // number behind for a later call.
    int fd = st().fd;
    st().fd = -1;
    return fd < 0 || ioClose(fd) == 0 ? 0 : -1;
}

// Needs a device opened by MtdOpen. MTD erases whole blocks, so start and length must be multiples
// of the erase block.
int MtdErase(uint32_t start, uint32_t length)
{
    struct erase_info_user ei = {start, length};
    if (ioIoctl(st().fd, MEMERASE, &ei) < 0) {
        logErr("MEMERASE Failed");
        return -1;
    }
    return 0;
}

int MtdEraseRange(const char* path, uint32_t start, uint32_t length)
{
    if (MtdOpen(path) != 0) {
        logErr("Error on Connect to MTD Device!");
        return -1;
    }
    if (MtdErase(start, length) != 0) {
        logErr("Error on ERASE SECTORS!");
        MtdClose();
        return -1;
    }
    if (MtdClose() != 0) {
        logErr("Error on Disconnect from MTD Device!");
        return -1;
    }
    logInfo("Erased %d bytes from address 0x%.8x in %s", static_cast<int>(length), start, path);
    return 0;
}

int MtdWrite(const char* path, const uint8_t* buf, uint32_t offset, uint32_t n, int erase)
{
    if (!buf || MtdOpen(path) != 0)
        return -1;
    // Without erase the bytes go straight to the offset, which suits only an area that is already
    // erased: programming flash does not restore cleared bits.
    int r = erase ? eraseAndWrite(buf, offset, n) : seekTo(offset) == 0 ? writeAll(buf, n) : -1;
    MtdClose();
    return r;
}

int MtdRead(const char* path, uint8_t* buf, uint32_t offset, uint32_t n)
{
    if (!buf || MtdOpen(path) != 0)
        return -1;
    int r = seekTo(offset) == 0 ? readAll(buf, n) : -1;
    MtdClose();
    return r;
}
