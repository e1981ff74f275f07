// Host simulation: the walk below the sandbox root of every write.
#include "platform/host/sandboxFiles.h"
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// As the kernel's limit of links followed in one path.
constexpr int kMaxLinks = 40;

// The folders of the walk from the root down, each open O_PATH; ".." goes
// back up this stack, never above the root.
struct Walk {
    std::vector<int> dirs;
    ~Walk()
    {
        for (int fd : dirs)
            close(fd);
    }
    void toRoot()
    {
        while (dirs.size() > 1) {
            close(dirs.back());
            dirs.pop_back();
        }
    }
    // Gives the descriptor of the folder reached to the caller.
    int release()
    {
        int fd = dirs.back();
        dirs.pop_back();
        return fd;
    }
};

void pushParts(std::deque<std::string>* todo, const std::string& path)
{
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        at = slash + 1;
    }
    todo->insert(todo->begin(), parts.begin(), parts.end());
}

// The part of the absolute link target `target` below the root (the root as
// the simulation names it, or with its links resolved), in *rest; false
// when it leads out of the sandbox.
bool belowRoot(const std::string& target, std::string* rest)
{
    std::string roots[2] = {sandboxRoot(), ""};
    if (char* real = realpath(sandboxRoot().c_str(), nullptr)) {
        roots[1] = real;
        free(real);
    }
    for (const std::string& root : roots) {
        if (root.empty() || target.compare(0, root.size(), root) != 0)
            continue;
        if (target.size() == root.size() || target[root.size()] == '/') {
            *rest = target.substr(root.size());
            return true;
        }
    }
    return false;
}

// Walks `absPath` below the root: the folder that holds its last name (open
// O_PATH) and that name in *name. Links on the way are followed while they
// stay in the sandbox, the last one too when `followLast`.
int walkBelowRoot(const char* absPath, bool followLast, std::string* name)
{
    if (!absPath || !*absPath) {
        errno = ENOENT;
        return -1;
    }
    if (absPath[0] != '/') {
        // Not a system path: the caller's own, from the current folder, as
        // sysPath leaves it.
        std::string path = absPath;
        size_t slash = path.rfind('/');
        *name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name->empty())
            *name = ".";
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    Walk w;
    int root = open(sandboxRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return -1;
    w.dirs.push_back(root);
    std::deque<std::string> todo;
    pushParts(&todo, absPath);
    int links = 0;
    while (!todo.empty()) {
        std::string part = todo.front();
        todo.pop_front();
        if (part == "..") {
            if (w.dirs.size() == 1) {
                errno = EXDEV;
                return -1;
            }
            close(w.release());
            continue;
        }
        const bool last = todo.empty();
        struct stat sb;
        if (fstatat(w.dirs.back(), part.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !last)
                return -1;
            *name = part;
            return w.release();
        }
        if (S_ISLNK(sb.st_mode) && (followLast || !last)) {
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return -1;
            }
            char target[PATH_MAX];
            ssize_t n = readlinkat(w.dirs.back(), part.c_str(), target, sizeof target - 1);
            if (n <= 0)
                return -1;
            target[n] = 0;
            std::string rest = target;
            if (target[0] == '/') {
                if (!belowRoot(target, &rest)) {
                    errno = EXDEV;
                    return -1;
                }
                w.toRoot();
            }
            pushParts(&todo, rest);
            continue;
        }
        if (last) {
            *name = part;
            return w.release();
        }
        // O_NOFOLLOW: a folder swapped for a link since the look is refused.
        int dir = openat(w.dirs.back(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            return -1;
        w.dirs.push_back(dir);
    }
    *name = ".";
    return w.release();
}

} // namespace

std::string sandboxSystemPath(const std::string& hostPath)
{
    const std::string& root = sandboxRoot();
    if (hostPath.size() > root.size() + 1 && hostPath.compare(0, root.size(), root) == 0 && hostPath[root.size()] == '/')
        return hostPath.substr(root.size());
    return "";
}

int sandboxParentOf(const char* absPath, bool followLast, std::string* name)
{
    return walkBelowRoot(absPath, followLast, name);
}

int sandboxOpenForWriting(const char* absPath, int flags, mode_t mode)
{
    std::string name;
    // O_NOFOLLOW keeps its meaning: a link in the last place fails (ELOOP).
    int dir = walkBelowRoot(absPath, !(flags & O_NOFOLLOW), &name);
    if (dir < 0)
        return -1;
    // Never blocks on a FIFO, never follows a link swapped in since the
    // walk, and truncates nothing before the file is known to be one to write.
    int fd = openat(dir, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    int e = errno;
    close(dir);
    if (fd < 0) {
        errno = e;
        return -1;
    }
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_nlink > 1) {
        e = fstat(fd, &sb) != 0 ? errno : !S_ISREG(sb.st_mode) ? EPERM : EMLINK;
        close(fd);
        errno = e;
        return -1;
    }
    if ((!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) ||
        ((flags & O_TRUNC) && ftruncate(fd, 0) != 0)) {
        e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}
