// Board build of the device and file I/O seam: straight to libc.
#include "platform/io.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <unistd.h>

// Passes file, device and mapping requests straight to the libc calls, so results and errno reach
// the caller unchanged; only the wait for input reshapes its result.
int ioOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int ioClose(int fd) { return ::close(fd); }
ssize_t ioRead(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t ioWrite(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
off_t ioLseek(int fd, off_t off, int whence) { return ::lseek(fd, off, whence); }
int ioIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int ioFsync(int fd) { return ::fsync(fd); }
int ioAccess(const char* path, int mode) { return ::access(path, mode); }
int ioUnlink(const char* path) { return ::unlink(path); }
FILE* ioFopen(const char* path, const char* mode) { return ::fopen(path, mode); }
int ioRename(const char* from, const char* to) { return ::rename(from, to); }
int ioMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int ioChmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
int ioRemove(const char* path) { return ::remove(path); }
int ioSymlink(const char* target, const char* linkPath) { return ::symlink(target, linkPath); }
// O_DIRECTORY makes the open fail with ENOTDIR when the path names something other than a
// directory.
int ioOpenDir(const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
int ioUnmountForce(const char* path) { return ::umount2(path, MNT_FORCE); }
// The kernel picks the address. Failure comes back as MAP_FAILED, not as a null pointer.
void* ioMap(int fd, size_t len, int prot, int flags, off_t offset) { return ::mmap(nullptr, len, prot, flags, fd, offset); }
int ioUnmap(void* addr, size_t len) { return ::munmap(addr, len); }

// Returns 1 when a read would not block (end of file counts too), 0 on timeout, -1 on error or
// when a signal interrupts the wait. `fd` must lie in 0 to FD_SETSIZE - 1.
int ioWaitInput(int fd, uint32_t timeoutUs)
{
    fd_set in;
    FD_ZERO(&in);
    FD_SET(fd, &in);
    // Split because tv_usec must stay below one million: 2500000 gives 2 s and 500000 us.
    struct timeval tv = {static_cast<time_t>(timeoutUs / 1000000), static_cast<suseconds_t>(timeoutUs % 1000000)};
    int r = ::select(fd + 1, &in, nullptr, nullptr, &tv);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
