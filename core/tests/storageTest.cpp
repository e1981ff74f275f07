#include "core/storage.h"

#include "core/children.h"
#include "core/files.h"
#include "base/logs.h"
#include "sim/board.h"
#include "sim/programs.h"
#include "testing/sandboxTest.h"

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Compared with whole recorded calls, so a changed option or argument order in the set-up fails
// the tests that use it.
const char kMountLine[] = "mount -t ubifs ubi0:raw1 /mnt/ubi0";
const char* const kDirs[] = {"/mnt/ubi0/log", "/mnt/ubi0/conf", "/mnt/ubi0/conf/hpa", "/mnt/ubi0/conf/rds",
                             "/mnt/ubi0/conf/snmp"};
// Each pair is source, then destination: the default under /usr/local/conf and its copy on the
// volume.
const char* const kDefaults[][2] = {
    {"/usr/local/conf/snmp/snmpd.conf", "/mnt/ubi0/conf/snmp/snmpd.conf"},
    {"/usr/local/conf/snmp/snmptrapd.conf", "/mnt/ubi0/conf/snmp/snmptrapd.conf"},
    {"/usr/local/conf/snmp/acl", "/mnt/ubi0/conf/snmp/acl"},
    {"/usr/local/conf/snmp/trapsinks", "/mnt/ubi0/conf/snmp/trapsinks"},
    {"/usr/local/conf/appweb.conf", "/mnt/ubi0/conf/appweb.conf"},
    {"/usr/local/conf/users.db", "/mnt/ubi0/conf/users.db"},
    {"/usr/local/conf/groups.db", "/mnt/ubi0/conf/groups.db"},
};

class Storage : public SandboxTest {
protected:
    // Makes the parent folders first, because ofstream creates a file but no folders. An existing
    // file is truncated. The unnamed stream closes at the end of its statement, so the text is on
    // disk before the caller goes on.
    void put(const char* absPath, const std::string& text)
    {
        std::string p = host(absPath);
        simMakeDirs(p.substr(0, p.rfind('/')).c_str());
        std::ofstream(p) << text;
    }
    // Runs the storage set-up and returns its result; `out` gets what it printed.
    int runInitStorage(std::string* out)
    {
        // gtest captures at descriptor level, so text from child programs that inherit stdout is
        // included. It allows one stdout capture at a time: a caller must not have its own open
        // here.
        testing::internal::CaptureStdout();
        int r = initStorage();
        *out = testing::internal::GetCapturedStdout();
        return r;
    }
    // Replaces a stand-in by a tool that records its call and ends with
    // `status`.
    void failTool(const char* absPath, int status)
    {
        put(absPath, "#!/bin/sh\necho \"${0##*/} $*\" >> '" + host("/var/log/standin.log") + "'\nexit " +
                         std::to_string(status) + "\n");
        // A file newly made by put() has no execute bit, and without one the tool could not be
        // started at all, which is a different failure from the exit status wanted here.
        chmod(host(absPath).c_str(), 0755);
    }
    // What the storage set-up left under the mount point.
    std::vector<std::string> underMountPoint()
    {
        std::vector<std::string> names;
        // A mount point that cannot be opened gives the same empty list as an empty folder. A
        // caller that needs the folder to exist has to check getPathType() as well.
        if (DIR* d = opendir(host("/mnt/ubi0").c_str())) {
            while (struct dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // Holds for a volume that began empty: a file the site had already put there would differ from
    // its default and fail the comparison.
    void expectVolumeReady()
    {
        // Zero means mounted and -1 not mounted, so the result must not be read as a truth value.
        // getPathType() gives 1 for a folder and 0 where nothing exists.
        EXPECT_EQ(isUbiMounted(), 0);
        for (const char* d : kDirs)
            EXPECT_EQ(getPathType(d), 1) << d;
        for (const auto& f : kDefaults)
            EXPECT_EQ(readSandboxFile(f[1]), readSandboxFile(f[0])) << f[1];
    }
};

} // namespace

TEST_F(Storage, AlreadyMountedVolumeIsLeftAlone)
{
    // The ubi0:raw1 entry is what makes the set-up see a mounted volume. The mount point folder is
    // not made here, which is why the expected output starts with the line about creating it.
    put("/proc/mounts", "/dev/root / ext4 rw 0 0\nubi0:raw1 /mnt/ubi0 ubifs rw,relatime 0 0\n");
    std::string out;
    EXPECT_EQ(runInitStorage(&out), 0);
    EXPECT_TRUE(simStandInCalls().empty());
    EXPECT_EQ(out, "Standby directory /mnt/ubi0 doesn't exist, so i create it\nUBI MTD partition mounted");
    EXPECT_EQ(getPathType("/mnt/ubi0/conf"), 0); // the folders are not looked at
}

TEST_F(Storage, AttachedVolumeIsMountedAndFilled)
{
    // The node marks the device as attached and the raw1 file marks the volume as existing. With
    // both present one mount is enough, so neither ubiattach nor ubimkvol may appear among the
    // calls.
    put("/dev/ubi0", "");
    put("/var/lib/standin/ubi/raw1", "");
    // With the mount point there beforehand, the exact output checked below has no line about
    // creating it.
    simMakeDirs(host("/mnt/ubi0").c_str());
    put("/mnt/ubi0/conf/snmp/acl", "site acl");
    std::string out;
    EXPECT_EQ(runInitStorage(&out), 0);
    EXPECT_EQ(simStandInCalls(), std::vector<std::string>{kMountLine});
    EXPECT_EQ(out, "Mount UBI/MTD Config partition: SUCCESS!");
    for (const char* d : kDirs)
        EXPECT_EQ(getPathType(d), 1) << d;
    // An existing file is never replaced by its default.
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/snmp/acl"), "site acl");
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/snmp/trapsinks"), readSandboxFile("/usr/local/conf/snmp/trapsinks"));
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/users.db"), readSandboxFile("/usr/local/conf/users.db"));
    EXPECT_EQ(isUbiMounted(), 0);
    struct stat sb;
    ASSERT_EQ(stat(host("/mnt/ubi0/conf/rds").c_str(), &sb), 0);
    // Full permissions show that the umask did not cut the mode: under a umask of 022, a plain
    // mkdir() with 0777 would leave 0755.
    EXPECT_EQ(sb.st_mode & 0777, 0777u);
}

// A default's place holding a link that leads out of the sandbox to a file
// still to be made: the set-up makes nothing through it, and the other defaults still come.
TEST_F(Storage, ADefaultFileThatIsALinkOutIsNotWrittenThrough)
{
    char tmpl[] = "/tmp/corvane-outside-XXXXXX";
    // mkdtemp() replaces the X's inside tmpl itself, so the array holds the real folder name
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string outside = tmpl;
    put("/dev/ubi0", "");
    put("/var/lib/standin/ubi/raw1", "");
    simMakeDirs(host("/mnt/ubi0/conf/snmp").c_str());
    // The link's target does not exist, so an ordinary open for writing with O_CREAT would follow
    // the link and make the file in the outside folder. The second link does the same one folder
    // higher.
    ASSERT_EQ(symlink((outside + "/snmpd.conf").c_str(), host("/mnt/ubi0/conf/snmp/snmpd.conf").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/users.db").c_str(), host("/mnt/ubi0/conf/users.db").c_str()), 0);
    std::string out;
    EXPECT_EQ(runInitStorage(&out), 0);
    struct stat sb;
    for (const char* name : {"/snmpd.conf", "/users.db"})
        EXPECT_NE(stat((outside + name).c_str(), &sb), 0) << name << " made outside the sandbox";
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/snmp/acl"), readSandboxFile("/usr/local/conf/snmp/acl"));
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/groups.db"), readSandboxFile("/usr/local/conf/groups.db"));
    // This folder is not part of the sandbox, so the test removes it itself.
    EXPECT_EQ(system(("rm -rf '" + outside + "'").c_str()), 0);
}

// A power loss between the two renames of an SNMP import left snmp.old and
// no snmp: the previous folder is back before the defaults are made.
TEST_F(Storage, AFolderSwapCutShortIsRestoredBeforeTheDefaults)
{
    put("/dev/ubi0", "");
    put("/var/lib/standin/ubi/raw1", "");
    // This is the state after snmp was renamed to snmp.old and before snmp.new was renamed to
    // snmp.
    put("/mnt/ubi0/conf/snmp.old/acl", "site acl");
    put("/mnt/ubi0/conf/snmp.new/acl", "imported acl");
    std::string out;
    EXPECT_EQ(runInitStorage(&out), 0);
    // The previous folder wins over the imported one. It also proves the order: had the defaults
    // come first, acl would hold the default text. trapsinks was not in the old folder, so it is
    // filled in from its default afterwards.
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/snmp/acl"), "site acl");
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/snmp/trapsinks"), readSandboxFile("/usr/local/conf/snmp/trapsinks"));
    EXPECT_EQ(getPathType("/mnt/ubi0/conf/snmp.old"), 0);
    EXPECT_EQ(getPathType("/mnt/ubi0/conf/snmp.new"), 0);
}

TEST_F(Storage, EmptyFlashIsAttachedMadeMountedAndFilled)
{
    std::string out;
    EXPECT_EQ(runInitStorage(&out), 0);
    // The first mount fails because the device is attached but has no volume yet. That failure
    // leads to ubimkvol, and the same mount is then tried again.
    std::vector<std::string> expected = {"ubiattach -m 14", kMountLine, "ubimkvol /dev/ubi0 -s 99MiB --name=raw1",
                                         kMountLine};
    EXPECT_EQ(simStandInCalls(), expected);
    // The output holds a process id that differs from run to run, so fixed parts are searched for
    // instead of comparing the whole text.
    EXPECT_NE(out.find("Attach UBI/MTD Config partitionChild pid: "), std::string::npos) << out;
    EXPECT_NE(out.find("\nMount UBI/MTD Config partition: Failed!\n Try to MkVol UBI Volume"), std::string::npos)
        << out;
    // The folders are made on the fresh volume too, so the logs can open.
    expectVolumeReady();
    openLogs();
    logEnabled = 1;
    logInfo("first line");
    closeLogs();
    EXPECT_NE(readSandboxFile("/mnt/ubi0/log/VRL_Book.log").find("first line"), std::string::npos);

    // The next start finds it mounted.
    simClearStandInCalls();
    EXPECT_EQ(runInitStorage(&out), 0);
    EXPECT_TRUE(simStandInCalls().empty());
}

TEST_F(Storage, AttachedVolumeThatCannotBeMountedIsAFailure)
{
    // A first start on an empty flash is killed between ubiattach and
    // ubimkvol: the device stays attached without its volume.
    put("/usr/sbin/ubimkvol", "#!/bin/sh\nkill -KILL $PPID\n");
    chmod(host("/usr/sbin/ubimkvol").c_str(), 0755);
    fflush(stdout);
    // The set-up runs in a child process because the ubimkvol script kills whichever process
    // started it; run directly, it would end the test program.
    pid_t boot = fork();
    ASSERT_GE(boot, 0);
    if (boot == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        initStorage();
        // Reached if the kill did not happen; the parent's WIFSIGNALED check then fails. _exit()
        // keeps the child from running the exit handlers and stdio flushes it shares with the test
        // program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(boot, &status, 0), boot);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(getPathType("/dev/ubi0"), 2);
    // Puts the normal ubimkvol back over the killing script. The call list is then emptied so that
    // it covers the second start alone.
    simInstallPrograms();
    simClearStandInCalls();

    // The next start finds the device attached and the volume unmountable.
    std::string out;
    EXPECT_EQ(runInitStorage(&out), -1);
    EXPECT_EQ(out, "Mount UBI/MTD Config partition: Failed!\n");
    // One failed mount ends the set-up here. Unlike in the empty-flash test, this run did not
    // attach the device itself, and no ubimkvol follows.
    EXPECT_EQ(simStandInCalls(), std::vector<std::string>{kMountLine});
    EXPECT_EQ(isUbiMounted(), -1);
    // Nothing is made on the bare mount point.
    EXPECT_EQ(getPathType("/mnt/ubi0"), 1);
    EXPECT_TRUE(underMountPoint().empty());
}

TEST_F(Storage, FailingToolStopsTheSetUpOfAnEmptyFlash)
{
    const std::string attach = "ubiattach -m 14", mkvol = "ubimkvol /dev/ubi0 -s 99MiB --name=raw1";
    // Holds the tool made to fail, the calls up to and including its last failure, and the end of
    // the output. The beginning is left out because it contains a process id.
    struct Case {
        const char* tool;
        std::vector<std::string> calls;
        std::string outEnd;
    } cases[] = {
        {"/usr/sbin/ubiattach", {attach}, "\nFailed to attach Config MTD partition"},
        {"/usr/sbin/ubimkvol", {attach, kMountLine, mkvol},
         "Failed!\n Try to MkVol UBI VolumeFailed to create UBI Config Volume"},
        {"/bin/mount", {attach, kMountLine, mkvol, kMountLine},
         "Failed!\n Try to MkVol UBI VolumeFailed to mount Config MTD partition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // An empty flash again.
        unlink(host("/dev/ubi0").c_str());
        // Earlier passes get past attaching and making the volume, so both marks are removed
        // before each pass; otherwise the next one would start from an attached device.
        unlink(host("/var/lib/standin/ubi/raw1").c_str());
        simInstallPrograms();
        simClearStandInCalls();
        // Must come after simInstallPrograms(), which would overwrite the failing script with the
        // normal tool. With mount failing, the first failure still looks like a missing volume, so
        // ubimkvol runs and the second failure ends the set-up.
        failTool(c.tool, 1);
        std::string out;
        EXPECT_EQ(runInitStorage(&out), -1);
        EXPECT_EQ(simStandInCalls(), c.calls);
        // Has to stop the test: with a shorter output the unsigned subtraction below would wrap
        // round and substr() would throw.
        ASSERT_GE(out.size(), c.outEnd.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.outEnd.size()), c.outEnd) << out;
        EXPECT_EQ(out.find("SUCCESS!"), std::string::npos) << out;
        EXPECT_EQ(isUbiMounted(), -1);
        EXPECT_TRUE(underMountPoint().empty());
    }
}

TEST_F(Storage, VolumeThatCannotBeMountedReportsFailure)
{
    // Here the program is absent instead of ending with an error; the set-up must report the same
    // mount failure.
    unlink(host("/bin/mount").c_str());
    std::string out;
    EXPECT_EQ(runInitStorage(&out), -1);
    EXPECT_NE(out.find("Failed to mount Config MTD partition"), std::string::npos) << out;
    EXPECT_EQ(isUbiMounted(), -1);
    EXPECT_EQ(getPathType("/mnt/ubi0/log"), 0);
}

TEST_F(Storage, MountPointThatIsAFileIsReplaced)
{
    put("/mnt/ubi0", "not a folder");
    testing::internal::CaptureStdout();
    // Replacing the file counts as success, the same result as when the folder is already there,
    // which the last call checks.
    EXPECT_EQ(ensureUbiMountDir(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Standby directory /mnt/ubi0 isn't a directory, so i create it\n");
    EXPECT_EQ(getPathType("/mnt/ubi0"), 1);
    EXPECT_EQ(ensureUbiMountDir(), 0);
}

TEST_F(Storage, ExecShCmdCapturesBothStreams)
{
    put("/usr/bin/both", "#!/bin/sh\necho out\necho err >&2\n");
    chmod(host("/usr/bin/both").c_str(), 0755);
    // The old text shows that the result replaces the buffer's content instead of being added to
    // it.
    char out[256] = "old";
    // Success is told by getting the caller's own buffer back; a null pointer means the command
    // was not run.
    EXPECT_EQ(execShCmd("both", out, sizeof out), out);
    EXPECT_STREQ(out, "out\nerr\n");
    // Programs come from the sandbox, by name or by absolute path.
    put("/proc/mounts", "/dev/mmcblk0p3 /mnt/data ext4 rw 0 0\n");
    EXPECT_EQ(execShCmd("/bin/mount | grep mmcblk", out, sizeof out), out);
    EXPECT_STREQ(out, "/dev/mmcblk0p3 on /mnt/data type ext4 (rw)\n");
    // The sandbox has no ls, so the shell's complaint arrives through the captured error stream. A
    // failing command still returns the buffer, so the caller has to look at the text.
    EXPECT_EQ(execShCmd("ls /", out, sizeof out), out);
    EXPECT_NE(std::string(out).find("not found"), std::string::npos) << out;

    EXPECT_EQ(execShCmd(nullptr, out, sizeof out), nullptr);
    EXPECT_EQ(execShCmd("true", nullptr, 10), nullptr);
}

TEST_F(Storage, ExecShCmdKeepsToItsBufferAndRefusesLongCommands)
{
    char small[16];
    // Filled with a visible letter so that a missing end of string would show up in the
    // comparison.
    memset(small, 'Z', sizeof small);
    EXPECT_EQ(execShCmd("i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done", small, sizeof small),
              small);
    // The loop prints 22000 bytes, of which 15 fit beside the terminating zero: 11 for the first
    // line and 4 of the second.
    EXPECT_STREQ(small, "0123456789\n0123");

    simMakeDirs(host("/mnt/ubi0/log").c_str());
    openLogs();
    logEnabled = 1;
    char out[64] = "untouched";
    // 249 characters and "  2>&1" fill the 256-byte line with its end.
    std::string fits = "echo " + std::string(244, 'a');
    // "echo " and 244 letters make 249 characters; 6 for the redirection and 1 for the terminating
    // zero fill the 256 bytes. One more letter would need 257.
    std::string tooLong = fits + "a";
    EXPECT_EQ(execShCmd(tooLong.c_str(), out, sizeof out), nullptr);
    EXPECT_STREQ(out, "untouched");
    EXPECT_NE(readSandboxFile("/mnt/ubi0/log/VRL_Book.log").find("ERR: execShCmd(): command of 250 characters refused, the limit is 249\n"),
              std::string::npos);
    // The echoed line is 245 characters long with its line end, more than the 64-byte buffer could
    // hold.
    char big[512];
    EXPECT_EQ(execShCmd(fits.c_str(), big, sizeof big), big);
    EXPECT_EQ(std::string(big), std::string(244, 'a') + "\n");
    closeLogs();
}

TEST_F(Storage, ShellCommandsStayInTheSandbox)
{
    // The process id keeps a file left in the real /tmp by another run from failing the access()
    // check.
    std::string name = "/tmp/corvane-shell-" + std::to_string(getpid());
    EXPECT_EQ(runShellCommand(("echo hi > " + name).c_str()), 0);
    EXPECT_EQ(readSandboxFile(name.c_str()), "hi\n");
    EXPECT_NE(access(name.c_str(), F_OK), 0); // not on this machine
    // The result is the command's exit status itself, not the raw wait status, which would be 1280
    // on Linux.
    EXPECT_EQ(runShellCommand("exit 5"), 5);
    EXPECT_EQ(runShellCommand("touch /tmp/x"), 127); // no such program in the sandbox
    // The redirection target is moved into the sandbox, while the quoted path is plain data and
    // must come out unchanged.
    EXPECT_EQ(runShellCommand("echo '/tmp/quoted' > /tmp/q"), 0);
    EXPECT_EQ(readSandboxFile("/tmp/q"), "/tmp/quoted\n");
}

TEST_F(Storage, FpgaImageLink)
{
    EXPECT_EQ(linkFpgaImage(0, 1), 0);
    // readlink() adds no terminating zero; the zeroed array and the size less one supply it.
    char link[64] = {};
    ASSERT_GT(readlink(host("/usr/local/fpga/fpga.img").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "./fm_fpga.img");
    EXPECT_EQ(simStandInCalls().back(), "ln -sf ./fm_fpga.img /usr/local/fpga/fpga.img");

    simMakeDirs(host("/spare/usr/local/fpga").c_str());
    EXPECT_EQ(linkFpgaImage(1, 0), 0);
    EXPECT_EQ(simStandInCalls().back(), "ln -sf ./fm_fpga.img /spare/usr/local/fpga/fpga.img");
    EXPECT_GT(readlink(host("/spare/usr/local/fpga/fpga.img").c_str(), link, sizeof link - 1), 0);
}

TEST_F(Storage, I2cClientDrivers)
{
    // Logging is on from the start, so that the missing ERR after the two good requests means
    // something.
    simMakeDirs(host("/mnt/ubi0/log").c_str());
    openLogs();
    logEnabled = 1;
    // The board's adapter takes both requests without a log line.
    EXPECT_EQ(insertI2cDriver(0x2C, "max3107"), 0);
    // This is the text the kernel's new_device file takes: driver name, then address.
    // delete_device takes the address alone.
    EXPECT_EQ(readSandboxFile("/sys/class/i2c-adapter/i2c-1/new_device"), "max3107 0x2C");
    EXPECT_EQ(removeI2cDriver(0x2C), 0);
    EXPECT_EQ(readSandboxFile("/sys/class/i2c-adapter/i2c-1/delete_device"), "0x2C");
    EXPECT_EQ(readSandboxFile("/mnt/ubi0/log/VRL_Book.log").find("ERR"), std::string::npos);
    // Without the adapter each request fails with its line.
    std::filesystem::remove_all(host("/sys/class/i2c-adapter/i2c-1"));
    EXPECT_EQ(insertI2cDriver(0x2C, "max3107"), -1);
    EXPECT_EQ(removeI2cDriver(0x2C), -1);
    std::string book = readSandboxFile("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_NE(book.find("ERR: FAIL inserting Linux driver\n"), std::string::npos) << book;
    EXPECT_NE(book.find("ERR: FAIL removing Linux driver\n"), std::string::npos) << book;
    closeLogs();
}

TEST_F(Storage, SyslogRestart)
{
    simMakeDirs(host("/mnt/ubi0").c_str());
    testing::internal::CaptureStdout();
    // Returns 0 when it had to create the folder and 1 when the folder was already there.
    EXPECT_EQ(prepareUserLogDir(), 0);
    EXPECT_EQ(prepareUserLogDir(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    // Position 0 means the output begins with this text; the process id that follows varies.
    EXPECT_EQ(out.find("User Log directory /mnt/ubi0/log/ doesn't exist, so i create it\nRestart Syslog service: "
                       "Child pid "),
              0u)
        << out;
    auto calls = simStandInCalls();
    // Guards the access to calls[0] below.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "systemctl stop syslog");
    // The two counts must add up to the whole list, so no other command may have run, while the
    // number of each stays open.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "syslogd -n -f /etc/syslog.conf") +
                  std::count(calls.begin(), calls.end(), "systemctl stop syslog"),
              calls.size());
}
