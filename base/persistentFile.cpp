// Crash-safe replacement of a file through a synced temporary file, and the
// configuration files' reads, copies and removals that follow no link.
#include "base/persistentFile.h"

#include "base/logs.h"
#include "platform/io.h"
#include "platform/paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Folders of the system's layout: they may be led by a link (a mount point);
// what lies below them is data and is walked without following links.
const char* const kLayoutFolders[] = {"/mnt/ubi0", "/mnt/usbkey", "/upload", "/usr/local/www", "/spare", "/tmp"};

constexpr size_t kChunk = 8192;

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int take()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Writes all of `len` bytes unless the file refuses; returns the bytes written.
size_t writeAll(int fd, const void* data, size_t len)
{
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, static_cast<const char*>(data) + done, len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
    return done;
}

ssize_t readSome(int fd, void* buf, size_t len)
{
    ssize_t n;
    do
        n = read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos)
            parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// Length of the layout folder that leads `path`, 0 when none does.
size_t layoutPrefix(const std::string& path)
{
    for (const char* f : kLayoutFolders) {
        size_t n = strlen(f);
        if (path.compare(0, n, f) == 0 && (path.size() == n || path[n] == '/'))
            return n;
    }
    return 0;
}

void logLink(const std::string& path)
{
    logErr("%s is a symbolic link: not followed\n", path.c_str());
}

void logNotRegular(const std::string& path)
{
    logErr("%s is not a regular file: refused\n", path.c_str());
}

// errno ELOOP when the entry `name` of `dir` is a link (opening it with
// O_NOFOLLOW may report another error for a link, such as ENOTDIR).
bool isLinkAt(int dir, const char* name)
{
    struct stat sb;
    return fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(sb.st_mode);
}

// Opens the folder that holds `path` (a system path), walking the folders
// below the layout folder without following links; `*name` is the last
// component. -1 with errno (ELOOP for a link, logged; EINVAL for "..").
int openParent(const std::string& path, std::string* name)
{
    std::vector<std::string> parts = components(path);
    if (parts.empty() || parts.back() == "." || parts.back() == "..") {
        errno = EINVAL;
        return -1;
    }
    *name = parts.back();
    parts.pop_back();
    std::string parent;
    for (const std::string& p : parts)
        parent += "/" + p;
    size_t lead = layoutPrefix(parent);
    if (lead == 0)
        lead = parent.size();
    std::string trusted = lead == 0 ? std::string("/") : parent.substr(0, lead);
    Fd dir(ioOpenDir(trusted.c_str()));
    if (dir.fd < 0)
        return -1;
    std::string walked = trusted;
    for (const std::string& p : components(parent.substr(lead))) {
        if (p == "." || p == "..") {
            errno = EINVAL;
            return -1;
        }
        walked += "/" + p;
        int next = openat(dir.fd, p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            if (isLinkAt(dir.fd, p.c_str())) {
                logLink(walked);
                errno = ELOOP;
            }
            return -1;
        }
        close(dir.fd);
        dir.fd = next;
    }
    return dir.take();
}

// Opens `name` in `dir` as openNoFollow does; `shown` names it in the lines.
int openAtNoFollow(int dir, const char* name, int flags, mode_t mode, const std::string& shown)
{
    int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        if (isLinkAt(dir, name)) {
            logLink(shown);
            errno = ELOOP;
        } else if (errno == ENXIO || errno == ENODEV || errno == ETXTBSY) {
            // A FIFO without a reader, a socket, a device without its driver.
            logNotRegular(shown);
            errno = EINVAL;
        }
        return -1;
    }
    struct stat sb;
    bool wantDir = (flags & O_DIRECTORY) != 0;
    // A file with a second name may be a hard link to a file anywhere: it
    // is not written in place.
    if (fstat(fd, &sb) != 0 || !(wantDir ? S_ISDIR(sb.st_mode) : S_ISREG(sb.st_mode)) ||
        ((flags & O_ACCMODE) != O_RDONLY && sb.st_nlink > 1)) {
        close(fd);
        logNotRegular(shown);
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Syncs the folder that holds a host path.
int syncHostDir(const std::string& hostPath)
{
    size_t slash = hostPath.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return -1;
    int r = fsync(d) == 0 ? 0 : -1;
    close(d);
    return r;
}

// A persistent write in steps: begin, write to `fd`, finish.
struct Replacement {
    Fd dir;
    std::string name;
    std::string tmp;
    std::string shown;
    Fd fd;
};

// -1 when the temporary file cannot be made.
int beginReplacement(const char* path, Replacement& r)
{
    r.dir.fd = openParent(path, &r.name);
    if (r.dir.fd < 0)
        return -1;
    r.tmp = r.name + "_tmp";
    r.shown = path;
    // Whatever holds the temporary name (a leftover, or a link) goes first,
    // and the file is made anew: nothing is opened through a link.
    unlinkat(r.dir.fd, r.tmp.c_str(), 0);
    r.fd.fd = openat(r.dir.fd, r.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return r.fd.fd < 0 ? -1 : 0;
}

// Syncs and closes the temporary file and renames it over the file when
// `whole`; -2 when the file could not be finished, -3 when not renamed.
int finishReplacement(Replacement& r, bool whole)
{
    whole = whole && fsync(r.fd.fd) == 0;
    // A failed close can report a write the file system could not keep.
    if (close(r.fd.take()) != 0)
        whole = false;
    if (!whole) {
        unlinkat(r.dir.fd, r.tmp.c_str(), 0);
        return -2;
    }
    if (isLinkAt(r.dir.fd, r.name.c_str()))
        logErr("%s was a symbolic link: replaced by the file\n", r.shown.c_str());
    if (renameat(r.dir.fd, r.tmp.c_str(), r.dir.fd, r.name.c_str()) != 0) {
        unlinkat(r.dir.fd, r.tmp.c_str(), 0);
        return -3;
    }
    fsync(r.dir.fd);
    persistStep();
    return 0;
}

// Copies an open regular file in chunks; -2 when it grows past `maxBytes`.
int copyChunks(int in, int out, size_t maxBytes)
{
    char buf[kChunk];
    size_t total = 0;
    for (;;) {
        ssize_t n = readSome(in, buf, sizeof buf);
        if (n < 0)
            return -3;
        if (n == 0)
            return 0;
        total += static_cast<size_t>(n);
        if (total > maxBytes)
            return -2;
        if (writeAll(out, buf, static_cast<size_t>(n)) != static_cast<size_t>(n))
            return -3;
    }
}

// -2 (logged) when an open file is larger than `maxBytes`.
int checkSize(int fd, size_t maxBytes, const std::string& shown)
{
    struct stat sb;
    if (fstat(fd, &sb) != 0)
        return -3;
    if (static_cast<unsigned long long>(sb.st_size) > maxBytes) {
        logErr("%s is larger than %zu bytes: refused\n", shown.c_str(), maxBytes);
        return -2;
    }
    return 0;
}

// Removes everything in the open folder `dir`; false when something stayed.
bool emptyDirAt(int dir, const std::string& shown)
{
    DIR* d = fdopendir(dup(dir));
    if (!d)
        return false;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    bool ok = true;
    for (const std::string& n : names) {
        struct stat sb;
        if (fstatat(dir, n.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(sb.st_mode)) {
            Fd sub(openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ok = sub.fd >= 0 && emptyDirAt(sub.fd, shown + "/" + n) && ok;
            ok = unlinkat(dir, n.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = unlinkat(dir, n.c_str(), 0) == 0 && ok;
        }
    }
    return ok;
}

// Copies the open folder `src` into the open folder `dst`.
std::atomic<void (*)()> gStepHook{nullptr};

bool copyDirAt(int src, int dst, const std::string& shown)
{
    DIR* d = fdopendir(dup(src));
    if (!d)
        return false;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    bool ok = true;
    for (const std::string& n : names) {
        std::string from = shown + "/" + n;
        struct stat sb;
        if (fstatat(src, n.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISLNK(sb.st_mode)) {
            logLink(from);
            continue;
        }
        if (S_ISDIR(sb.st_mode)) {
            Fd in(openat(src, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (mkdirat(dst, n.c_str(), 0755) != 0 && errno != EEXIST) {
                ok = false;
                continue;
            }
            Fd out(openat(dst, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (out.fd < 0 && isLinkAt(dst, n.c_str()))
                logLink(from);
            ok = in.fd >= 0 && out.fd >= 0 && copyDirAt(in.fd, out.fd, from) && ok;
            if (out.fd >= 0)
                fsync(out.fd);
            continue;
        }
        if (!S_ISREG(sb.st_mode)) {
            logNotRegular(from);
            continue;
        }
        Fd in(openAtNoFollow(src, n.c_str(), O_RDONLY, 0, from));
        if (in.fd < 0 || checkSize(in.fd, kConfigFileMaxBytes, from) != 0) {
            ok = false;
            continue;
        }
        // The file is made anew beside its name and renamed over it, so an
        // entry already there (even a link) is replaced, never written through.
        std::string tmp = n + "_tmp";
        unlinkat(dst, tmp.c_str(), 0);
        Fd out(openat(dst, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, sb.st_mode & 0777));
        bool copied = out.fd >= 0 && copyChunks(in.fd, out.fd, kConfigFileMaxBytes) == 0 && fsync(out.fd) == 0;
        if (out.fd >= 0 && close(out.take()) != 0)
            copied = false;
        if (!copied || renameat(dst, tmp.c_str(), dst, n.c_str()) != 0) {
            unlinkat(dst, tmp.c_str(), 0);
            ok = false;
            continue;
        }
        persistStep();
    }
    fsync(dst);
    return ok;
}

// Opens the folder that holds `path` (as openParent) and examines its entry
// without following it: 1 found (`sb`), 0 missing, -1 refused or failed.
int lookUpEntry(const char* path, Fd& parent, std::string& name, struct stat& sb)
{
    parent.fd = openParent(path, &name);
    if (parent.fd < 0)
        return errno == ENOENT ? 0 : -1;
    if (fstatat(parent.fd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    return 1;
}

// Removes the entry `path` without following it; a folder only with `tree`
// (with everything below it). 1 removed; 0 missing, or a folder left; -1
// refused or not (wholly) removed.
int removeEntry(const char* path, bool tree)
{
    Fd parent;
    std::string name;
    struct stat sb;
    int found = lookUpEntry(path, parent, name, sb);
    if (found <= 0)
        return found;
    bool ok = true;
    if (S_ISDIR(sb.st_mode)) {
        if (!tree)
            return 0;
        Fd dir(openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        ok = dir.fd >= 0 && emptyDirAt(dir.fd, path);
        ok = unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
    } else {
        ok = unlinkat(parent.fd, name.c_str(), 0) == 0;
    }
    fsync(parent.fd);
    return ok ? 1 : -1;
}

} // namespace

int syncParentDir(const char* path)
{
    return syncHostDir(sysPath(path));
}

int openNoFollow(const char* path, int flags, mode_t mode)
{
    std::string name;
    Fd dir(openParent(path, &name));
    if (dir.fd < 0)
        return -1;
    return openAtNoFollow(dir.fd, name.c_str(), flags, mode, path);
}

int writePersistentFile(const char* path, const void* data, size_t len, size_t* written)
{
    Replacement r;
    if (beginReplacement(path, r) != 0)
        return -1;
    size_t done = writeAll(r.fd.fd, data, len);
    if (written)
        *written = done;
    return finishReplacement(r, done == len);
}

int readFileNoFollow(const char* path, std::string& out, size_t maxBytes)
{
    out.clear();
    Fd fd(openNoFollow(path, O_RDONLY));
    if (fd.fd < 0)
        return -1;
    int r = checkSize(fd.fd, maxBytes, path);
    if (r != 0)
        return r;
    char buf[kChunk];
    for (;;) {
        ssize_t n = readSome(fd.fd, buf, sizeof buf);
        if (n < 0)
            return -3;
        if (n == 0)
            return 0;
        // A file that grows while it is read stops at the limit too.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            logErr("%s is larger than %zu bytes: refused\n", path, maxBytes);
            out.clear();
            return -2;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

int copyFileNoFollow(const char* src, const char* dst, size_t maxBytes)
{
    Fd in(openNoFollow(src, O_RDONLY));
    if (in.fd < 0)
        return -1;
    int r = checkSize(in.fd, maxBytes, src);
    if (r != 0)
        return r;
    Replacement rep;
    if (beginReplacement(dst, rep) != 0)
        return -3;
    r = copyChunks(in.fd, rep.fd.fd, maxBytes);
    if (r == -2)
        logErr("%s is larger than %zu bytes: refused\n", src, maxBytes);
    int f = finishReplacement(rep, r == 0);
    return r != 0 ? r : (f != 0 ? -3 : 0);
}

int copyTreeNoFollow(const char* src, const char* dst)
{
    Fd in(openNoFollow(src, O_RDONLY | O_DIRECTORY));
    if (in.fd < 0)
        return -1;
    std::string name;
    Fd parent(openParent(dst, &name));
    if (parent.fd < 0)
        return -2;
    if (mkdirat(parent.fd, name.c_str(), 0755) != 0 && errno != EEXIST)
        return -2;
    Fd out(openAtNoFollow(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY, 0, dst));
    if (out.fd < 0)
        return -2;
    std::string shown = src;
    while (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    bool ok = copyDirAt(in.fd, out.fd, shown);
    fsync(parent.fd);
    return ok ? 0 : -2;
}

void setPersistStepHook(void (*hook)())
{
    gStepHook.store(hook);
}

void persistStep()
{
    if (void (*hook)() = gStepHook.load())
        hook();
}

int removeFileNoFollow(const char* path)
{
    return removeEntry(path, false);
}

int removeTreeNoFollow(const char* path)
{
    return removeEntry(path, true) < 0 ? -1 : 0;
}
