// Commands in the running daemon, as a client starts them: element writes
// over netlink answered by the write path, run by "Ltx Thread" and followed
// in DbPool.
#include "testing/daemonSandbox.h"
#include "ids/comtabResults.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <string>

namespace {

class CommandDaemonTest : public DaemonSandboxTest {
protected:
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        DaemonSandboxTest::TearDown();
    }

    bool startDaemon()
    {
        if (!startReady())
            return false;
        EXPECT_TRUE(enterNetNamespaceOf(pid));
        port = static_cast<uint32_t>(getpid()) | 0x400000u;
        fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        return true;
    }

    // The time of day, in seconds, of the book-log line holding position at:
    // "[TaRN_FM] 2026/12/11-13:29:04-INFO: ...".
    static int secondOfDay(const std::string& book, size_t at)
    {
        size_t line = book.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        size_t dash = book.find('-', line);
        int h = 0, m = 0, sec = 0;
        if (dash == std::string::npos || sscanf(book.c_str() + dash + 1, "%d:%d:%d", &h, &m, &sec) != 3)
            return -1;
        return h * 3600 + m * 60 + sec;
    }

    // The result word of an element write's reply, -1 without one.
    int64_t writeElement(uint32_t table, uint32_t element, uint32_t value)
    {
        return DipcClient{fd, port}.writeElement(table, element, value);
    }

    // A folder of the sandbox without entries (or none at all).
    static bool dirEmpty(const std::string& path)
    {
        DIR* d = opendir(path.c_str());
        if (!d)
            return true;
        bool empty = true;
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                empty = false;
        closedir(d);
        return empty;
    }

    int fd = -1;
    uint32_t port = 0;
};

TEST_F(CommandDaemonTest, LogEraseMountAndRebootOverNetlink)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";

    // The book log starts again.
    ASSERT_TRUE(waitUntil(
        [&] { return file("/mnt/ubi0/log/VRL_Book.log").find("Init Threads") != std::string::npos; }));
    EXPECT_EQ(writeElement(7, 9, 1), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return cell(8, 9) == 2; }));
    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_LT(book.find("STARTED BOOK LOG"), 40u) << book.substr(0, 200);
    EXPECT_EQ(book.find("Init Threads"), std::string::npos) << "the old lines are gone";

    // The key mount refreshes the device nodes.
    EXPECT_EQ(writeElement(49, 7, 1), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return cell(49, 8) == 2; })) << cell(49, 8);
    EXPECT_NE(file("/var/log/standin.log").find("mdev -s\n"), std::string::npos);

    // The reboot: once, then refused while the system goes down.
    EXPECT_EQ(writeElement(7, 6, 1), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return file("/var/log/standin.log").find("reboot -d 5\n") != std::string::npos; }));
    EXPECT_EQ(writeElement(7, 6, 1), COMTAB_BUSY);
}

// Log folders swapped for links out of the sandbox while the daemon runs:
// the logs' erase commands, which make their files anew, and the stand-ins
// a command runs write nothing through them, and report the failed erase.
// The erases keep the logs they had: with the folders put back, the next
// power change is in the event log.
TEST_F(CommandDaemonTest, LogFoldersSwappedForLinksOutWhileRunningAreNotWrittenThrough)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_TRUE(waitUntil(
        [&] { return file("/mnt/ubi0/log/VRL_Book.log").find("Init Threads") != std::string::npos; }));
    const std::string outside = makeTestDir();
    ASSERT_FALSE(outside.empty());
    for (const char* folder : {"/mnt/ubi0/log", "/var/log"}) {
        const std::string path = root + folder;
        ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0) << folder;
        ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0) << folder;
    }

    EXPECT_EQ(writeElement(7, 10, 1), COMTAB_OK); // erase the event log
    EXPECT_TRUE(waitUntil([&] { return cell(8, 10) == 3; })) << "the erase is reported failed: " << cell(8, 10);
    EXPECT_EQ(writeElement(7, 9, 1), COMTAB_OK); // erase the book log
    EXPECT_TRUE(waitUntil([&] { return cell(8, 9) == 3; })) << cell(8, 9);
    EXPECT_EQ(writeElement(49, 7, 1), COMTAB_OK); // the key mount runs the stand-in mdev
    EXPECT_TRUE(waitUntil([&] { return cell(49, 8) == 2; })) << cell(49, 8);

    EXPECT_TRUE(dirEmpty(outside)) << "written in the folder outside the sandbox";
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the daemon ended";

    for (const char* folder : {"/mnt/ubi0/log", "/var/log"}) {
        const std::string path = root + folder;
        ASSERT_EQ(unlink(path.c_str()), 0) << folder;
        ASSERT_EQ(rename((path + ".old").c_str(), path.c_str()), 0) << folder;
    }
    EXPECT_EQ(writeElement(7, 3, 1), COMTAB_OK); // ON: a power change
    EXPECT_TRUE(waitUntil([&] {
        return file("/mnt/ubi0/log/VRL_Event.log").find("EVENT: TX Power Change --> START\n") != std::string::npos;
    })) << file("/mnt/ubi0/log/VRL_Event.log");
    const std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_NE(book.find("Init Threads"), std::string::npos) << "the book log was kept";
    EXPECT_NE(book.find("EVENT: TX Power Change --> START\n"), std::string::npos);
    EXPECT_EQ(book.find("Cannot open"), std::string::npos) << book;
    EXPECT_TRUE(dirEmpty(outside));
    std::string cmd = "rm -rf '" + outside + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// The web export (entry 17) waits while a configuration change is pending;
// a client's clear returns it to idle, and its next request is taken.
TEST_F(CommandDaemonTest, ClearOfAWaitingWebExportReturnsItToIdle)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    // A write request of the register mailbox suspends the main loop's
    // periodic work, the apply step with it: a change stays pending.
    runInSandbox(root, toolPath("simctl fpga write 0xFF300000 0xC0000000"));
    ASSERT_TRUE(waitUntil(
        [&] { return runInSandbox(root, toolPath("simctl fpga read 0xFF300000")) == "0x40000000\n"; }));
    EXPECT_EQ(writeElement(43, 9, 30), COMTAB_OK); // the web refresh time: a configuration change

    EXPECT_EQ(writeElement(50, 4, 1), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] { return cell(50, 7) == 1; })) << cell(50, 7);
    EXPECT_EQ(cell(50, 4), 1u);
    EXPECT_EQ(writeElement(50, 4, 2), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return cell(50, 4) == 0 && cell(50, 7) == 0; }))
        << cell(50, 4) << " " << cell(50, 7);
    EXPECT_EQ(writeElement(50, 4, 1), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return cell(50, 4) == 1 && cell(50, 7) == 1; })) << "the new request is taken";
    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_NE(book.find("INFO: save net configuration clean"), std::string::npos);
}

TEST_F(CommandDaemonTest, UpgradeStepTwoOverNetlinkInstallsThePackage)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string cmd = sourceDir() + "/tools/makeUpgradePackage.sh " + root +
                      "/upload --fallback-version 2 >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(writeElement(50, 10, 2), COMTAB_OK);
    // The install, like the copy below, takes as long as the disk needs.
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_UPGRADE_STEP) == 4; }, kDaemonTestWaitsMs))
        << cell(CELL_UPGRADE_STEP);
    EXPECT_EQ(cell(CELL_UPGRADE_PROGRESS), 100u);
    EXPECT_TRUE(waitUntil([&] { return cell(50, 5) == 2 && cell(CELL_UPGRADE_STATE) == 2; })) << "entry 9 done";
    EXPECT_EQ(file("/dev/mtd3").rfind("fm_preloader_sys2.bin test", 0), 0u);
    EXPECT_EQ(file("/dev/mtd8").rfind("fm_uboot_env_sys2.img test", 0), 0u);
    EXPECT_EQ(file("/dev/mtd9").rfind("fm_uboot_sys2.img test", 0), 0u);
    EXPECT_EQ(file("/dev/mtd19").rfind("2", 0), 0u);
    EXPECT_EQ(file("/dev/mtd17").rfind("2", 0), 0u) << "the newer fallback's version";
    EXPECT_EQ(runInSandbox(root, toolPath("simctl get M24LC512_BOARD 0 1")), "0x02\n")
        << "the active bank in the board EEPROM";
    EXPECT_TRUE(waitUntil(
        [&] { return file("/var/log/standin.log").find("systemctl reboot\n") != std::string::npos; }));

    // The power cycle: the boot loader starts bank 2, the daemon comes up
    // on it and about 10 s later copies the package into bank 1.
    close(fd);
    fd = -1;
    stop();
    int status = -1;
    runInSandbox(root, toolPath("simctl reset"), &status);
    ASSERT_EQ(status, 0);
    std::string boot = file("/var/log/bootloader.log");
    EXPECT_EQ(boot.substr(boot.rfind("boot ")), "boot bank 2\n") << boot;
    ASSERT_TRUE(startReady());
    EXPECT_TRUE(waitUntil(
        [&] { return file("/mnt/ubi0/log/VRL_Book.log").find("System OperativeMode Normal [FwBank 2]") != std::string::npos; }));
    const struct {
        const char* path;
        const char* head;
    } bank1[] = {{"/dev/mtd2", "fm_preloader_sys1.bin test"}, {"/dev/mtd6", "fm_uboot_env_sys1.img test"},
                 {"/dev/mtd7", "fm_uboot_sys1.img test"},     {"/dev/mtd18", "2"},
                 {"/dev/mmcblk0p2/etc/fw_version", "rootfs test\n"},
                 {"/dev/mmcblk0p7/conf/version", "platform test\n"}};
    // The copy writes every image of the package and syncs each one: on a
    // machine whose disk is busy with other work that takes minutes, so the
    // wait runs to the test's own bound rather than a hang's.
    EXPECT_TRUE(waitUntil(
        [&] {
            return file("/mnt/ubi0/log/VRL_Book.log").find("UpgradeMng: Align Firmware to bank 1 - COMPLETE") !=
                   std::string::npos;
        },
        kDaemonTestWaitsMs))
        << "the book log since this run's start:\n"
        << [&] {
               std::string b = file("/mnt/ubi0/log/VRL_Book.log");
               size_t from = b.rfind("System OperativeMode Normal");
               return from == std::string::npos ? b : b.substr(b.rfind('\n', from) + 1);
           }();
    // Not before the delay: the copy starts at least 10 s after the upgrade
    // thread of this run started, by the book log's own time stamps (the
    // test itself may be slowed down by a loaded machine).
    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    size_t started = book.rfind("INFO: Upgrade Thread: pid");
    size_t align = book.find("INFO: UpgradeMng: Align Firmware to bank 1\n", started);
    ASSERT_NE(started, std::string::npos);
    ASSERT_NE(align, std::string::npos);
    int waited = secondOfDay(book, align) - secondOfDay(book, started);
    EXPECT_GE(waited < 0 ? waited + 86400 : waited, 10) << book.substr(started, align - started);
    for (const auto& b : bank1)
        EXPECT_EQ(file(b.path).rfind(b.head, 0), 0u) << b.path << ": " << file(b.path).substr(0, 40);
    // The package is removed right after the COMPLETE line.
    EXPECT_TRUE(waitUntil([&] { return dirEmpty(root + "/upload"); })) << "the package is gone";
}

} // namespace
