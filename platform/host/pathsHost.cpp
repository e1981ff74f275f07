// Host simulation: every absolute path lies below the sandbox root, and the
// global names carry a tag derived from it so two sandboxes never collide.
#include "platform/paths.h"
#include "platform/host/sandbox.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef CORVANE_DEFAULT_ROOT
#define CORVANE_DEFAULT_ROOT "/tmp/corvane-sandbox"
#endif
#ifndef CORVANE_SIM_PROFILE_DIR
#define CORVANE_SIM_PROFILE_DIR "sim/profiles"
#endif

namespace {

struct PathsState {
    std::string root;
    bool set = false;
    std::mutex lock;
};

PathsState& st()
{
    static PathsState s;
    return s;
}

// FNV-1a of the root path: the sandbox's tag for global names.
uint32_t rootTag()
{
    uint32_t h = 2166136261u;
    for (unsigned char c : sandboxRoot()) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// Directories of the running system. The simulation installs stand-in
// programs over <root>/bin/mount, <root>/bin/sh and others, so a root that
// is one of these would damage the machine.
const char* const kSystemDirs[] = {
    "/",          "/bin",          "/boot",          "/dev",           "/dev/shm",  "/etc",      "/home",
    "/lib",       "/lib32",        "/lib64",         "/libx32",        "/media",    "/mnt",      "/opt",
    "/proc",      "/root",         "/run",           "/sbin",          "/srv",      "/sys",      "/tmp",
    "/usr",       "/usr/bin",      "/usr/include",   "/usr/lib",       "/usr/lib64", "/usr/libexec", "/usr/local",
    "/usr/local/bin", "/usr/local/lib", "/usr/local/sbin", "/usr/local/share", "/usr/sbin", "/usr/share", "/usr/src",
    "/var",       "/var/cache",    "/var/lib",       "/var/log",       "/var/run",  "/var/spool", "/var/tmp",
};

// What the top level of a sandbox holds: the board's own tree, the
// simulated board (sim), and what ./run and the tests put beside them.
const char* const kSandboxEntries[] = {
    "bin",  "boot", "dev", "etc",   "home",  "lib",        "mnt",        "proc",        "run",       "sbin",
    "sim",  "spare", "sys", "tmp",  "upload", "usr",       "var",        "corvane.out", "notify.log", "notify.sock",
    "lcd.png", "lcd.png.new", "lost+found",
};

bool sameFile(const struct stat& a, const char* path)
{
    struct stat b;
    return stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The root with its symbolic links resolved; a trailing part that does not
// exist yet is kept as written. "" with *why set when it cannot be resolved.
std::string resolveRoot(const std::string& root, std::string* why)
{
    std::string path = root;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            *why = std::string("the current directory is unknown: ") + strerror(errno);
            return "";
        }
        path = std::string(cwd) + "/" + path;
    }
    std::string tail;
    for (;;) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real)) {
            std::string r = real;
            if (!tail.empty())
                r += (r == "/" ? "" : "/") + tail;
            return r;
        }
        struct stat sb;
        if (errno != ENOENT || lstat(path.c_str(), &sb) == 0) {
            *why = errno == ENOENT ? "a symbolic link in it leads nowhere" : strerror(errno);
            return "";
        }
        size_t slash = path.rfind('/');
        std::string last = path.substr(slash + 1);
        // ".." after a folder still to be made would lead out of it.
        if (last == "..") {
            *why = "\"..\" follows a folder that does not exist";
            return "";
        }
        if (!last.empty() && last != ".")
            tail = tail.empty() ? last : last + "/" + tail;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

// Folders below a sandbox's root deeper than this are not looked through:
// such a sandbox is refused.
constexpr int kMaxDepth = 32;

// The links of a sandbox that lead out of it by design, and that nothing
// writes a file through: the machine's shell, which the simulation installs
// (sim/programs) and runs; the time zone the daemon links (core/systemTime)
// into the machine's zone files, which it reads; the web page's links to the
// internal debug logs (base/utils), which lead nowhere on this machine.
// `prefix`: the target starts with `target` and goes on without "..".
struct DesignedLink {
    const char* rel;
    const char* target;
    bool prefix;
};
const DesignedLink kDesignedLinks[] = {
    {"bin/sh", "/bin/sh", false},
    {"usr/local/conf/localtime", "/usr/share/zoneinfo/", true},
    {"usr/share/VRL/www/TRN_Equip/Factory/internalDebugLast.log", "/usr/share/VRL/log/internalDebugLast.log", false},
    {"usr/share/VRL/www/TRN_Equip/Factory/internalDebugOld.log", "/usr/share/VRL/log/internalDebugOld.log", false},
};

// Whether the link `name` of the folder `dirFd`, at `rel` below the root,
// leads out of the sandbox by design: one of kDesignedLinks, or a serial
// port of dev/ led to the pseudo-terminal of its peer (/dev/pts/N, there or
// gone), which no file can be made in.
bool designedLinkOut(int dirFd, const char* name, const std::string& rel)
{
    char target[128];
    ssize_t n = readlinkat(dirFd, name, target, sizeof target - 1);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target - 1))
        return false;
    target[n] = 0;
    for (const DesignedLink& l : kDesignedLinks)
        if (rel == l.rel)
            return l.prefix ? !strncmp(target, l.target, strlen(l.target)) && !strstr(target, "/..")
                            : !strcmp(target, l.target);
    // The web pages' brand links name a file beside them by its board path
    // (hw/unitKeyHooks), which the web server reads and nothing writes.
    if (rel.rfind("usr/local/www/", 0) == 0) {
        const std::string dir = "/" + rel.substr(0, rel.rfind('/') + 1);
        const std::string t = target;
        const std::string leaf = t.size() > dir.size() ? t.substr(dir.size()) : "";
        if (t.compare(0, dir.size(), dir) == 0 && !leaf.empty() && leaf != "." && leaf != ".." &&
            leaf.find('/') == std::string::npos)
            return true;
    }
    const char* pts = "/dev/pts/";
    const char* number = target + strlen(pts);
    return rel.rfind("dev/", 0) == 0 && !strncmp(target, pts, strlen(pts)) && *number &&
           strspn(number, "0123456789") == strlen(number);
}

// Whether the link `name` of the folder `dirFd`, at `rel` below the root,
// is where the daemon's own writers refuse a link themselves (they keep it
// aside or replace it, and never follow it): a file of the configuration
// folder mnt/ubi0/conf (not a folder: the SNMP folder, the presets' folders
// are written in by others), and the web exchange folder.
bool guardedLink(int dirFd, const char* name, const std::string& rel)
{
    if (rel == "usr/local/www/Setup/net_configuration/temp")
        return true;
    struct stat sb;
    return rel.rfind("mnt/ubi0/conf/", 0) == 0 && (fstatat(dirFd, name, &sb, 0) != 0 || !S_ISDIR(sb.st_mode));
}

// Where the link `name` of the folder `dirFd` (the folder `dir`) leads
// when what it names does not exist yet: its target resolved as far as it
// exists, the rest kept as written, so that a writer that makes the file
// makes it there. "" when that cannot be told (a link on the way that leads
// nowhere, or ".." after a folder still to be made).
std::string danglingLinkTarget(int dirFd, const char* name, const std::string& dir)
{
    char target[PATH_MAX];
    ssize_t n = readlinkat(dirFd, name, target, sizeof target - 1);
    if (n <= 0)
        return "";
    target[n] = 0;
    std::string why;
    return resolveRoot(target[0] == '/' ? std::string(target) : dir + "/" + target, &why);
}

// Looks through the folder at `rel` below the resolved root `real` (open as
// dirFd, which it closes) and every folder below it, for what could lead a
// writer out of the sandbox: a symbolic link that leads out of it or
// nowhere, or a file with a second name (a FIFO or a device in a file's
// place is refused at each write instead: platform/host/sandboxFiles.h).
// Its path below the root with *why, "" when there is none. An entry that
// goes away while it is looked at is passed over.
std::string findLinkOut(const std::string& real, int dirFd, const std::string& rel, int depth, std::string* why)
{
    DIR* d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        *why = std::string("a folder that cannot be read: ") + strerror(errno);
        return rel;
    }
    const std::string inside = real + "/";
    std::string found;
    while (found.empty()) {
        struct dirent* e = readdir(d);
        if (!e)
            break;
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat sb;
            if (fstatat(dirfd(d), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISLNK(sb.st_mode) ? DT_LNK : S_ISDIR(sb.st_mode) ? DT_DIR : S_ISREG(sb.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        struct stat file;
        if (type == DT_REG && fstatat(dirfd(d), e->d_name, &file, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(file.st_mode) && file.st_nlink > 1) {
            // A second name of a file, maybe one outside the sandbox.
            *why = "a file with a second name (a hard link)";
            found = path;
        } else if (type == DT_LNK) {
            if (designedLinkOut(dirfd(d), e->d_name, path) || guardedLink(dirfd(d), e->d_name, path))
                continue;
            char* target = realpath((inside + path).c_str(), nullptr);
            if (!target && errno == ENOENT && faccessat(dirfd(d), e->d_name, F_OK, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // removed meanwhile
            const bool resolved = target != nullptr;
            std::string led;
            if (resolved) {
                led = target;
                free(target);
            } else {
                led = danglingLinkTarget(dirfd(d), e->d_name, inside + rel);
            }
            bool in = !led.empty() && (led == real || led.compare(0, inside.size(), inside) == 0);
            if (!in) {
                *why = resolved ? "a symbolic link that leads out of it" : "a symbolic link that leads nowhere";
                found = path;
            }
        } else if (type == DT_DIR) {
            if (depth >= kMaxDepth) {
                *why = "folders nested too deep to be looked through";
                found = path;
                break;
            }
            int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP))
                continue; // removed or replaced meanwhile
            if (sub < 0) {
                *why = std::string("a folder that cannot be read: ") + strerror(errno);
                found = path;
            } else {
                found = findLinkOut(real, sub, path, depth + 1, why);
            }
        }
    }
    closedir(d);
    return found;
}

// The first entry below the resolved root `real`, at any depth, through
// which a writer would leave the sandbox (see findLinkOut), with *why; ""
// when there is none. Every folder is looked through, since the daemon, its
// stand-ins, the simulated board and the tools each write in folders of
// their own.
std::string linkOutOf(const std::string& real, std::string* why)
{
    int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("it cannot be read: ") + strerror(errno);
        return ".";
    }
    return findLinkOut(real, fd, "", 0, why);
}

// Why `root` cannot be a sandbox, or "" when it can: it must not be (after
// symbolic links) "/", a directory of the running system or the user's
// home, nor lie in a kernel file system; an existing root must be a
// directory that is empty or holds only what a sandbox holds, with no link
// anywhere in it that leads out of it.
std::string unsafeRootReason(const std::string& root)
{
    if (root.empty())
        return "it is empty";
    std::string why;
    std::string real = resolveRoot(root, &why);
    if (real.empty())
        return why;
    struct stat sb;
    bool exists = stat(real.c_str(), &sb) == 0;
    if (real == "/")
        return "it is the machine's root directory";
    for (const char* dir : kSystemDirs)
        if (real == dir || (exists && sameFile(sb, dir)))
            return std::string("it is ") + dir + ", a directory of the running system";
    const char* home = getenv("HOME");
    if (home && *home && exists && sameFile(sb, home))
        return "it is the home directory";
    for (const char* fs : {"/proc/", "/sys/", "/dev/"})
        if (real.rfind(fs, 0) == 0 && real.rfind("/dev/shm/", 0) != 0)
            return std::string("it lies in ") + fs + ", a file system of the kernel";
    if (!exists)
        return "";
    if (!S_ISDIR(sb.st_mode))
        return "it is not a directory";
    DIR* d = opendir(real.c_str());
    if (!d)
        return std::string("it cannot be read: ") + strerror(errno);
    std::string stray;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool known = false;
        for (const char* entry : kSandboxEntries)
            known |= name == entry;
        if (!known) {
            stray = name;
            why = "which no sandbox holds";
            break;
        }
    }
    closedir(d);
    // A link such as usr -> /usr, or mnt/ubi0/conf/snmp -> /etc, would lead
    // a writer out of it; a mount point the simulated board led to a
    // partition folder inside the sandbox stays in it.
    if (stray.empty())
        stray = linkOutOf(real, &why);
    if (!stray.empty())
        return "it holds \"" + stray + "\", " + why;
    return "";
}

// A relative root from the current directory, "." parts taken out: the
// stand-in scripts and the daemon's children, which run elsewhere, are
// given this path. ".." is kept, so the path leads where the one checked
// by refuseUnsafeRoot does, through any link.
std::string absoluteRoot(const std::string& root)
{
    if (root[0] == '/')
        return root;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return root; // refuseUnsafeRoot has already stopped the program
    std::string out = cwd[1] ? cwd : "", part;
    std::string path = root + "/";
    for (char c : path) {
        if (c != '/') {
            part += c;
            continue;
        }
        if (!part.empty() && part != ".")
            out += "/" + part;
        part.clear();
    }
    return out.empty() ? "/" : out;
}

// Ends the program (status 2, one line on standard error) when `root`
// cannot be a sandbox: every path of the simulation lies below it.
void refuseUnsafeRoot(const std::string& root)
{
    std::string why = unsafeRootReason(root);
    if (why.empty())
        return;
    fprintf(stderr, "%s: refusing the sandbox root \"%s\": %s; CORVANE_ROOT must name a new, empty or sandbox "
                    "directory\n",
            program_invocation_short_name, root.c_str(), why.c_str());
    fflush(nullptr);
    _exit(2);
}

} // namespace

const std::string& sandboxRoot()
{
    std::lock_guard<std::mutex> g(st().lock);
    if (!st().set) {
        const char* env = std::getenv("CORVANE_ROOT");
        st().root = (env && *env) ? env : CORVANE_DEFAULT_ROOT;
        while (st().root.size() > 1 && st().root.back() == '/')
            st().root.pop_back();
        refuseUnsafeRoot(st().root);
        st().root = absoluteRoot(st().root);
        st().set = true;
    }
    return st().root;
}

void setSandboxRoot(const std::string& root)
{
    refuseUnsafeRoot(root);
    std::lock_guard<std::mutex> g(st().lock);
    st().root = root;
    st().set = true;
}

std::string sysPath(const char* absPath)
{
    if (!absPath || absPath[0] != '/')
        return absPath ? absPath : "";
    return sandboxRoot() + absPath;
}

key_t sysvKey(int key)
{
    // Keys stay distinct per sandbox; the low 16 bits keep the system's key.
    return static_cast<key_t>(((rootTag() & 0x3fffu) << 16) | (static_cast<uint32_t>(key) & 0xffffu));
}

std::string shmObjectName(const char* name)
{
    char tag[16];
    snprintf(tag, sizeof tag, "%08x", rootTag());
    std::string n = name;
    if (!n.empty() && n[0] == '/')
        n.erase(0, 1);
    return "/corvane-" + std::string(tag) + "-" + n;
}

const char* simProfileDir()
{
    return CORVANE_SIM_PROFILE_DIR;
}
