// The sandbox root of the host simulation: roots that are the machine's own
// tree are refused before anything is written, prepared sandboxes are not.
#include "testing/testSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct RunResult {
    int status = -1; // exit status; -1 killed after the time limit or by a signal
    std::string output;
};

// Executes `args` (the program's path first); returns only when it cannot.
void execArgs(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
}

// Runs argv with CORVANE_ROOT=root in its own process group; its standard
// output and error are collected. Killed after limitMs.
RunResult runWithRoot(const std::string& root, const std::vector<std::string>& args, int limitMs)
{
    RunResult r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        clearenv();
        setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
        setenv("CORVANE_ROOT", root.c_str(), 1);
        execArgs(args);
        _exit(127);
    }
    close(out[1]);
    int left = limitMs;
    char buf[512];
    while (left > 0) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            r.output.append(buf, static_cast<size_t>(n));
        } else {
            left -= 100;
        }
    }
    close(out[0]);
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Every path below an upper layer (what was written through the overlay).
void listTree(int dirFd, const std::string& prefix, std::string* out)
{
    DIR* d = fdopendir(dirFd);
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        *out += prefix + "/" + name + "\n";
        int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            listTree(sub, prefix + "/" + name, out);
    }
    closedir(d);
}

bool bindNode(const std::string& merged, const char* node)
{
    std::string target = merged + node;
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    close(fd);
    return mount(node, target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Makes "/" of a private mount namespace an overlay of the machine's root
// whose upper layer lies in a tmpfs on `scratch`, and enters it, with a
// read-only /proc, a /dev of harmless nodes and `scratch`/play writable at
// the path `scratch`. Returns a descriptor of the upper layer, or -1.
int enterOverlay(const std::string& scratch)
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("scratch", scratch.c_str(), "tmpfs", 0, "size=64m") != 0)
        return -1;
    std::string upper = scratch + "/upper", work = scratch + "/work", merged = scratch + "/merged",
                play = scratch + "/play";
    for (const std::string& d : {upper, work, merged, play})
        if (mkdir(d.c_str(), 0755) != 0)
            return -1;
    std::string opts = "lowerdir=/,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", merged.c_str(), "overlay", 0, opts.c_str()) != 0)
        return -1;
    std::string proc = merged + "/proc", dev = merged + "/dev", shm = merged + "/dev/shm";
    if (mount("/proc", proc.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, proc.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
        mount("dev", dev.c_str(), "tmpfs", 0, "size=1m") != 0 || mkdir(shm.c_str(), 01777) != 0)
        return -1;
    for (const char* node : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/random"})
        if (!bindNode(merged, node))
            return -1;
    if (mount(play.c_str(), (merged + scratch).c_str(), nullptr, MS_BIND, nullptr) != 0)
        return -1;
    int upperFd = open(upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (upperFd < 0 || chroot(merged.c_str()) != 0 || chdir(scratch.c_str()) != 0)
        return -1;
    return upperFd;
}

void writeAll(int fd, const std::string& text)
{
    uint32_t n = static_cast<uint32_t>(text.size());
    if (write(fd, &n, sizeof n) != sizeof n || write(fd, text.data(), n) != static_cast<ssize_t>(n))
        _exit(1);
}

TEST(SandboxRoot, TheMachinesOwnTreeIsRefusedAndLeftUntouched)
{
    std::string scratch = makeTestDir();
    ASSERT_FALSE(scratch.empty());
    std::string bin = corvaneBin(), tools = toolsDir(), source = sourceDir();
    struct Case {
        std::string root;
        std::vector<std::string> argv;
    };
    // Inside the overlay: "/", a system directory through ./run, an existing
    // directory of other files (the source tree), /tmp itself, and a
    // symbolic link to "/".
    const std::vector<Case> cases = {
        {"/", {bin}},
        {"/usr", {"/bin/bash", source + "/run", "--build", tools, "--seconds", "1"}},
        {source, {bin}},
        {"/tmp", {bin}},
        {scratch + "/link", {tools + "/simctl", "devices"}},
    };

    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        int upper = enterOverlay(scratch);
        if (upper < 0) {
            writeAll(report[1], std::string("no overlay: ") + strerror(errno));
            _exit(0);
        }
        writeAll(report[1], "");
        if (symlink("/", (scratch + "/link").c_str()) != 0)
            _exit(1);
        for (const Case& c : cases) {
            RunResult r = runWithRoot(c.root, c.argv, 20000);
            writeAll(report[1], std::to_string(r.status) + " " + r.output);
        }
        std::string changed;
        listTree(upper, "", &changed);
        writeAll(report[1], changed);
        _exit(0);
    }
    close(report[1]);
    std::string data;
    char buf[4096];
    for (int waited = 0; waited < 180000;) {
        struct pollfd p = {report[0], POLLIN, 0};
        if (poll(&p, 1, 500) != 1) {
            waited += 500;
            continue;
        }
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    rmdir(scratch.c_str());

    std::vector<std::string> records;
    for (size_t at = 0; at + 4 <= data.size();) {
        uint32_t n;
        memcpy(&n, data.data() + at, 4);
        records.push_back(data.substr(at + 4, n));
        at += 4 + n;
    }
    ASSERT_FALSE(records.empty());
    if (!records[0].empty())
        GTEST_SKIP() << records[0] << "; the programs are not run outside a private overlay";
    ASSERT_EQ(records.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string& r = records[i + 1];
        EXPECT_EQ(r.substr(0, 2), "2 ") << cases[i].root << ": " << r;
        size_t lines = 0;
        for (char c : r)
            lines += c == '\n';
        EXPECT_EQ(lines, 1u) << cases[i].root << ": " << r;
        EXPECT_NE(r.find("refusing the sandbox root \"" + cases[i].root + "\""), std::string::npos) << r;
    }
    EXPECT_EQ(records.back(), "") << "written outside the scratch directory";
}

void makeFile(const std::string& path, const std::string& text)
{
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(path) << text;
}

TEST(SandboxRoot, PreparedSandboxesAreAcceptedAndStrayDirectoriesRefused)
{
    std::string scratch = makeTestDir();
    ASSERT_FALSE(scratch.empty());
    std::string check = toolPath("sandboxCheck");

    // Prepared before its first start as the tests and people do: files of
    // the board's tree, the shared memory of a run, the simulated board, the
    // configuration, and an identity written by unitRecord.
    std::string prepared = scratch + "/prepared";
    makeFile(prepared + "/dev/ubi0", "");
    makeFile(prepared + "/dev/shm/vrl_debug.log", "");
    makeFile(prepared + "/mnt/ubi0/conf/Config.xml", "<config/>\n");
    makeFile(prepared + "/sim/board.profile", profileText("default"));
    makeFile(prepared + "/run/daemon.lock", "");
    int status = -1;
    std::string out = runInSandbox(prepared, toolPath("unitRecord --serial SN0123456789 --front "
                                                    "00:50:c2:00:00:01 --rear 00:50:c2:00:00:02"),
                                   &status);
    EXPECT_EQ(status, 0) << out;
    for (const std::string& root : {prepared, prepared + "/", scratch + "/new/sandbox", scratch + "/empty"}) {
        mkdir((scratch + "/empty").c_str(), 0755);
        out = runInSandbox(root, check, &status);
        EXPECT_EQ(status, 0) << root << ": " << out;
    }

    // A folder the daemon writes in that is a link within the sandbox is
    // accepted, and so are the links out of it that the simulation makes
    // and nothing writes through: the machine's shell, a serial port led to
    // its peer's pseudo-terminal (there or gone), the time zone.
    std::string inner = scratch + "/inner";
    makeFile(inner + "/var/lib/standin/logs/.keep", "");
    makeFile(inner + "/mnt/ubi0/conf/Config.xml", "<config/>\n");
    makeFile(inner + "/bin/.keep", "");
    makeFile(inner + "/dev/.keep", "");
    ASSERT_EQ(symlink((inner + "/var/lib/standin/logs").c_str(), (inner + "/mnt/ubi0/log").c_str()), 0);
    ASSERT_EQ(symlink("/bin/sh", (inner + "/bin/sh").c_str()), 0);
    ASSERT_EQ(symlink("/dev/pts/4242", (inner + "/dev/ttyS2").c_str()), 0);
    makeFile(inner + "/usr/local/conf/.keep", "");
    ASSERT_EQ(symlink("/usr/share/zoneinfo/Etc/UTC", (inner + "/usr/local/conf/localtime").c_str()), 0);
    // A link to a file still to be made inside (the FPGA image's), and a web
    // page's brand link to its sibling by the board path.
    makeFile(inner + "/usr/local/fpga/.keep", "");
    ASSERT_EQ(symlink("./fm_fpga.img", (inner + "/usr/local/fpga/fpga.img").c_str()), 0);
    makeFile(inner + "/usr/local/www/Style/.keep", "");
    ASSERT_EQ(symlink("/usr/local/www/Style/style_tarn.css", (inner + "/usr/local/www/Style/style.css").c_str()), 0);
    out = runInSandbox(inner, check, &status);
    EXPECT_EQ(status, 0) << out;

    // Refused: a directory of other files, a file, a link to "/", a
    // sandbox folder that is a link out of it, a folder or a file at any
    // depth that is a link out of the sandbox or nowhere (other than the
    // simulation's own), and a part still to be made followed by "..".
    makeFile(scratch + "/home/.profile", "");
    makeFile(scratch + "/file", "");
    ASSERT_EQ(symlink("/", (scratch + "/root").c_str()), 0);
    ASSERT_EQ(mkdir((scratch + "/linked").c_str(), 0755), 0);
    ASSERT_EQ(symlink("/usr", (scratch + "/linked/usr").c_str()), 0);
    ASSERT_EQ(mkdir((scratch + "/outside").c_str(), 0755), 0);
    std::vector<std::string> refused = {scratch + "/home", scratch + "/file", scratch + "/root", scratch + "/linked",
                                        scratch + "/missing/../../..", scratch};
    const struct {
        const char* name;
        const char* link;
        std::string target;
    } linkCases[] = {
        {"log", "/mnt/ubi0/log", scratch + "/outside"},
        {"conf", "/mnt/ubi0/conf", scratch + "/outside"},
        {"ubi0", "/mnt/ubi0", scratch + "/outside"},
        {"shm", "/dev/shm", scratch + "/outside"},
        {"nowhere", "/mnt/ubi0/log", scratch + "/none/such"},
        {"snmp", "/mnt/ubi0/conf/snmp", scratch + "/outside"},
        {"varlog", "/var/log", scratch + "/outside"},
        {"store", "/sim/store", scratch + "/outside"},
        {"file", "/mnt/ubi0/log/VRL_Book.log", scratch + "/outside/book"},
        {"deep", "/mnt/ubi0/conf/rds/a/b/c", scratch + "/outside"},
        {"sh", "/bin/sh", "/bin/bash"},
        {"pts", "/dev/ttyS0", "/dev/pts/../sda"},
        {"zone", "/usr/local/conf/localtime", "/etc/passwd"},
        {"tobe", "/usr/local/fpga/fpga.img", scratch + "/outside/fm_fpga.img"},
        {"brand", "/usr/local/www/Style/style.css", "/usr/local/www/../../../etc/passwd"},
    };
    for (const auto& c : linkCases) {
        std::string root = scratch + "/link-" + c.name;
        makeFile(root + "/mnt/ubi0/conf/Config.xml", "<config/>\n");
        makeFile(root + "/dev/ubi0", "");
        std::string cmd = "mkdir -p '" + root + c.link + "' && rm -rf '" + root + c.link + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_EQ(symlink(c.target.c_str(), (root + c.link).c_str()), 0) << c.link;
        refused.push_back(root);
    }
    // A file with a second name: a hard link, here to a file outside.
    makeFile(scratch + "/outside/victim", "kept\n");
    const std::string hard = scratch + "/link-hard";
    makeFile(hard + "/mnt/ubi0/conf/Config.xml", "<config/>\n");
    makeFile(hard + "/mnt/ubi0/log/.keep", "");
    ASSERT_EQ(link((scratch + "/outside/victim").c_str(), (hard + "/mnt/ubi0/log/VRL_Book.log").c_str()), 0);
    refused.push_back(hard);
    for (const std::string& root : refused) {
        out = runInSandbox(root, check, &status);
        EXPECT_EQ(status, 2) << root << ": " << out;
        EXPECT_EQ(out.rfind("sandboxCheck: refusing the sandbox root \"" + root + "\": ", 0), 0u) << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    }
    DIR* outside = opendir((scratch + "/outside").c_str());
    ASSERT_NE(outside, nullptr);
    size_t entries = 0;
    while (readdir(outside))
        entries++;
    closedir(outside);
    EXPECT_EQ(entries, 3u) << "written in the folder outside the sandbox";
    EXPECT_EQ(readFile(scratch + "/outside/victim"), "kept\n");
    std::string cmd = "rm -rf '" + scratch + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// Processes whose command line names `root` or a path below it.
std::vector<pid_t> namingRoot(const std::string& root)
{
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    while (struct dirent* e = d ? readdir(d) : nullptr) {
        pid_t p = static_cast<pid_t>(atoi(e->d_name));
        // readFile: a process that ends while it is read gives what was read
        // (a stream iterator would throw on the failed read).
        std::string cmdline = readFile("/proc/" + std::string(e->d_name) + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (p > 0 && cmdline.find(root + "/") != std::string::npos)
            found.push_back(p);
    }
    if (d)
        closedir(d);
    return found;
}

// Starts argv in a session of its own (out of this process's group), with
// CORVANE_ROOT set to `env` when not empty.
// Started in a session of its own, its output to /dev/null: a program the
// test leaves behind holds no pipe of the test runner's open.
pid_t startDetached(const std::vector<std::string>& argv, const std::string& env)
{
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3 && null >= 0; fd++)
            dup2(null, fd);
        if (!env.empty())
            setenv("CORVANE_ROOT", env.c_str(), 1);
        execArgs(argv);
        _exit(127);
    }
    return pid;
}

// What a test leaves running in its sandbox ends with the sandbox, also out
// of its process group: a supervised stand-in (with the sleep it runs), a
// program of the sandbox's environment. Another sandbox's program stays.
TEST(SandboxRoot, RemovalEndsEveryProcessLeftInIt)
{
    std::string root = makeTestSandbox();
    std::string other = makeTestDir();
    ASSERT_FALSE(other.empty());

    pid_t snmpd = startDetached({root + "/usr/local/sbin/snmpd", "-f"}, "");
    pid_t tool = startDetached({"/bin/sleep", "600"}, root);
    pid_t elsewhere = startDetached({"/bin/sleep", "600"}, other);
    // Whatever the test's outcome, none of the three outlives it.
    struct Ender {
        std::vector<pid_t> pids;
        ~Ender()
        {
            // Only a child not yet reaped: its pid cannot have been reused.
            for (pid_t p : pids)
                if (p > 0 && waitpid(p, nullptr, WNOHANG) == 0 && kill(p, SIGKILL) == 0)
                    waitpid(p, nullptr, 0);
        }
    } ender{{snmpd, tool, elsewhere}};
    ASSERT_GT(snmpd, 0);
    ASSERT_GT(tool, 0);
    ASSERT_GT(elsewhere, 0);
    // The stand-in is up once it left its pid where killall finds it.
    std::string pidFile = root + "/var/run/standin/snmpd." + std::to_string(snmpd);
    ASSERT_TRUE(waitUntil([&] { return access(pidFile.c_str(), F_OK) == 0; }));
    // The program is the sandbox's once it runs with the sandbox's
    // environment: before its exec it is still this test's copy.
    std::string envPath = "/proc/" + std::to_string(tool) + "/environ";
    std::string rootEntry = std::string("CORVANE_ROOT=") + root;
    ASSERT_TRUE(waitUntil([&] {
        std::string env = readFile(envPath);
        std::replace(env.begin(), env.end(), '\0', '\n');
        return ('\n' + env + '\n').find('\n' + rootEntry + '\n') != std::string::npos;
    }));

    removeTestSandbox(root);
    for (pid_t p : {snmpd, tool}) {
        errno = 0;
        EXPECT_TRUE(waitpid(p, nullptr, WNOHANG) == p || errno == ECHILD) << p << " still runs";
        EXPECT_EQ(kill(p, 0), -1) << p;
    }
    EXPECT_EQ(namingRoot(root), std::vector<pid_t>{});
    EXPECT_NE(access(root.c_str(), F_OK), 0) << "the sandbox is left";

    EXPECT_EQ(waitpid(elsewhere, nullptr, WNOHANG), 0) << "another sandbox's program was ended";
    rmdir(other.c_str());
}

} // namespace
