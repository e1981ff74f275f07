// The boot bank check at start-up, the eMMC layout check and the hand-over
// to the separate upgrade program.
#include "persist/bootBank.h"

#include "core/children.h"

#include "Config/StrutturaDati.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "comtab/commandTable.h"
#include "core/unitStartup.h"
#include "hw/eeprom.h"
#include "sim/board.h"
#include "sim/programs.h"
#include "sim/simState.h"
#include "testing/testSupport.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each mount line reads device, mount point, type, options. A bank is a fixed trio of partitions:
// bank 1 has p2 for /, p5 for /home and p7 for /usr/local.
const char kBank1[] = "/dev/mmcblk0p2 / ext4 rw 0 0\n/dev/mmcblk0p5 /home ext4 rw 0 0\n"
                      "/dev/mmcblk0p7 /usr/local ext4 rw 0 0\n";
// Bank 2 uses the trio p3, p6, p8 for the same three mount points, so no partition is shared with
// bank 1.
const char kBank2[] = "/dev/mmcblk0p3 / ext4 rw 0 0\n/dev/mmcblk0p6 /home ext4 rw 0 0\n"
                      "/dev/mmcblk0p8 /usr/local ext4 rw 0 0\n";
// Bank 3 is recognised by its flash root alone: no eMMC partition is mounted.
const char kFallback[] = "/dev/mtdblock13 / jffs2 ro 0 0\n";

// Tests write the files the code reads under the sandbox root, then compare getters, log text,
// recorded bus traffic and recorded program calls.
class BootBank : public SandboxTest {
protected:
    BootBank() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL) {}
    // An output stream creates no folders, so the parent is made first. A file already there is
    // replaced, which lets one test feed several mount tables in turn.
    void put(const char* path, const std::string& text)
    {
        std::string p = host(path);
        simMakeDirs(p.substr(0, p.rfind('/')).c_str());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Lays out p1 to p8 as directories standing in for device nodes. The argument is a set of
    // digits: "4" removes p4 and makes the other seven, and the empty default makes all eight.
    void emmc(const char* missing = "")
    {
        simMakeDirs(host("/dev/mmcblk0").c_str());
        for (char p = '1'; p <= '8'; p++) {
            std::string node = std::string("/dev/mmcblk0p") + p;
            if (strchr(missing, p))
                rmdir(host(node.c_str()).c_str());
            else
                simMakeDirs(host(node.c_str()).c_str());
        }
    }
    // Page writes to the board EEPROM (address bytes and data) after `mark`.
    static size_t eepromPageWrites(uint64_t mark)
    {
        size_t n = 0;
        // The comparison adds 0 or 1. A write of two bytes or fewer carries only an address, as
        // before a read, and is not counted.
        for (const SimLogRecord& r : busLog(SIM_BUS_I2C1, mark))
            n += r.addr == 0x51 && r.op == SIM_OP_WRITE && r.len > 2;
        return n;
    }
    // The whole recorded line must match, arguments included, so a command with paths has to be
    // spelt with the sandbox root in it.
    bool called(const std::string& line) const
    {
        for (const std::string& l : simStandInCalls())
            if (l == line)
                return true;
        return false;
    }
};

TEST_F(BootBank, RunningBankFromTheMountsOfTheRunningSystem)
{
    // Bank 0 means that the table identifies no bank. The three mount points must agree: p2 for /
    // with p6 for /home gives 0, not 1. Both the /proc/mounts form and the "on / type" form of the
    // mount command are accepted.
    struct Case {
        const char* mounts;
        int bank;
    } cases[] = {
        {kBank1, 1},
        {kBank2, 2},
        {kFallback, 3},
        // A spare bank mounted under /spare does not make it the running one.
        {"/dev/mmcblk0p3 /spare ext4 rw 0 0\n/dev/mmcblk0p6 /spare/home ext4 rw 0 0\n"
         "/dev/mmcblk0p8 /spare/usr/local ext4 rw 0 0\n/dev/root / ext4 rw 0 0\n",
         0},
        {"/dev/mmcblk0p2 on / type ext4 (rw)\n/dev/mmcblk0p5 on /home type ext4 (rw)\n"
         "/dev/mmcblk0p7 on /usr/local type ext4 (rw)\n/dev/mmcblk0p3 on /spare type ext4 (rw)\n",
         1},
        {"/dev/mmcblk0p2 / ext4 rw 0 0\n/dev/mmcblk0p6 /home ext4 rw 0 0\n/dev/mmcblk0p7 /usr/local ext4 rw 0 0\n", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runningBankFromMounts(c.mounts), c.bank) << c.mounts;
}

// The active bank comes from the unit identity record read at start-up:
// only a record naming another bank than the running one is aligned.
TEST_F(BootBank, ActiveBankFollowsTheRunningOne)
{
    emmc();
    struct Case {
        const char* bank; // in the record
        const char* mounts;
        int running;
        bool aligned;
        const char* mode;
    } cases[] = {
        {"2", kBank2, 2, false, "Normal [FwBank 2]"},
        {"2", kFallback, 3, false, "Fallback [FwBank 3]"}, // the bank to try again is kept
        {"1", kBank2, 2, true, "Normal [FwBank 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bank) + " " + c.mounts);
        put("/proc/mounts", c.mounts);
        int status = -1;
        // A separate tool writes the identity record naming the bank, so the start-up read below
        // finds it as stored data.
        runInSandbox(root, toolPath(std::string("unitRecord --bank ") + c.bank), &status);
        ASSERT_EQ(status, 0);
        // As a unit in service holds it: a start-up has saved it before.
        loadUnitInfo();
        // Both marks are taken after the first load, so whatever that load saved is not counted.
        // The second load lies after them and must therefore write nothing itself.
        uint64_t mark = simState()->buses[SIM_BUS_I2C1].logHead.load();
        size_t at = book().size();
        loadUnitInfo();
        testing::internal::CaptureStdout();
        EXPECT_EQ(checkBootBank(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(getRunningBank(), c.running);
        // Only running bank 2 forces the active bank to 2; in fallback the digit of the record
        // stays. With record "2" and running bank 3 the expected value is '2' - '0' = 2.
        uint8_t active = c.running == 2 ? 2 : static_cast<uint8_t>(c.bank[0] - '0');
        EXPECT_EQ(getActiveBank(), active);
        // The first byte of the unit record in memory has to change together with the getter.
        EXPECT_EQ(getUnitInfo()[0], active);
        std::string b = book().substr(at);
        EXPECT_EQ(b.find("INFO: Align Active Bank from Running Bank = 2\n") != std::string::npos, c.aligned);
        EXPECT_EQ(out.find("[[ Warning ]]  Align Active Bank (1) from Running Bank (2) !!!") != std::string::npos,
                  c.aligned);
        EXPECT_NE(b.find(std::string("INFO: System OperativeMode ") + c.mode + "\n"), std::string::npos) << b;
        // An alignment costs exactly one header save and one page write; when nothing is aligned
        // the EEPROM is not written.
        EXPECT_EQ(count(b, "Header saved to EEPROM"), c.aligned ? 1u : 0u) << b;
        EXPECT_EQ(eepromPageWrites(mark), c.aligned ? 1u : 0u);
    }
    // The last case ended on bank 2, and a running bank 1 or 2 is mode 1.
    EXPECT_EQ(getOperativeMode(), 1);

    // Mounts that name no bank: result 1, the running bank kept, and the mode
    // follows it.
    put("/proc/mounts", "/dev/root / ext4 rw 0 0\n");
    EXPECT_EQ(checkBootBank(), 1);
    // Bank 2 is left over from the loop above, so this part depends on running after it.
    EXPECT_EQ(getRunningBank(), 2);
    EXPECT_EQ(getOperativeMode(), 1);
    EXPECT_NE(book().find("DEBUG: Can not identify the boot partition from cmdline"), std::string::npos);
}

TEST_F(BootBank, NoBankFoundAtAllIsModeNotDetected)
{
    put("/proc/mounts", "/dev/root / ext4 rw 0 0\n");
    // The mounts are the same as at the end of the previous test, but here no earlier check has
    // found a bank to keep, so the mode is 0 instead of 1.
    EXPECT_EQ(checkBootBank(), 1);
    EXPECT_EQ(getOperativeMode(), 0);
    EXPECT_NE(book().find("INFO: System OperativeMode Not Detected [FwBank 0]\n"), std::string::npos);
}

TEST_F(BootBank, FallbackChecksTheEmmcAndRebuildsOnlyAMissingLayout)
{
    emmc();
    put("/proc/mounts", kFallback);
    EXPECT_EQ(checkBootBank(), 0);
    EXPECT_EQ(getRunningBank(), 3);
    EXPECT_EQ(getOperativeMode(), 3);
    // Checked while the eMMC is complete; the calls are recorded, so this must come before the
    // rebuild below.
    EXPECT_FALSE(called("write_mmcblk0_part.sh"));

    // One missing node out of eight is enough to trigger partitioning, formatting, both fstab
    // scripts and the copy of /usr/local.
    rmdir(host("/dev/mmcblk0p4").c_str());
    EXPECT_EQ(checkBootBank(), 0);
    EXPECT_EQ(getOperativeMode(), 3);
    EXPECT_TRUE(called("write_mmcblk0_part.sh"));
    EXPECT_TRUE(called("mkfs.ext4 " + root + "/dev/mmcblk0p8"));
    EXPECT_TRUE(called("write_fstab_1.sh"));
    EXPECT_TRUE(called("write_fstab_2.sh"));
    EXPECT_TRUE(called("rsync -axH " + root + "/usr/local/ " + root + "/spare/"));
}

TEST_F(BootBank, UploadCleanCheckFormatsNothingFromAnEmmcBank)
{
    // Partition 4 is missing as in the rebuild case, but the unit runs from bank 1, on the eMMC
    // itself. The check then reports mode 2 and an ERR line and must leave the disk alone.
    emmc("4");
    put("/proc/mounts", kBank1);
    EXPECT_EQ(checkBootBank(), 0);
    upgradeCheckEmmc();
    EXPECT_EQ(getOperativeMode(), 2);
    EXPECT_FALSE(called("write_mmcblk0_part.sh"));
    // Searches for a substring, since a format of any partition, with whatever arguments, would be
    // wrong here.
    for (const std::string& l : simStandInCalls())
        EXPECT_EQ(l.find("mkfs"), std::string::npos) << l;
    EXPECT_NE(book().find("ERR: upgradeCheckEmmc - eMMC partition missing"), std::string::npos);

    // A complete eMMC is mode 1, whatever the mode was.
    simMakeDirs(host("/dev/mmcblk0p4").c_str());
    // Starts from the fallback mode, so that the 1 below can only come from the check.
    setOperativeMode(3);
    upgradeCheckEmmc();
    EXPECT_EQ(getOperativeMode(), 1);
}

TEST_F(BootBank, UpgradeProgramHandOver)
{
    simMakeDirs(host("/dev/shm/VRL/upgrade").c_str());
    // As start-up registers it: the child goes into slot 3 of the child table.
    registerUpgradeChildRecorder([](pid_t p) { registerChildPid(CHILD_UPGRADE, p); });
    // The launch writes the child's pid to a file and hands the same pid to the recorder; the two
    // are compared below.
    EXPECT_EQ(launchUpgradeProcess("--all"), 0);
    registerUpgradeChildRecorder(nullptr);
    std::string pid;
    std::ifstream(host("/dev/shm/VRL/upgrade/vrl_upgrade.pid")) >> pid;
    EXPECT_GT(std::stoi(pid), 0);
    EXPECT_EQ(CHILD_UPGRADE, 3);
    EXPECT_EQ(getChildPid(3), std::stoi(pid));
    EXPECT_NE(book().find("INFO: Start vrl_upgrade process\n"), std::string::npos);

    struct Case {
        const char* step; // null: no step file
        uint32_t status;
    } cases[] = {{"LOG_END\n", 2}, {"STEP 3\n", 3}, {nullptr, 3}};
    for (const Case& c : cases) {
        // Status and request are set afresh for each case, to values other than the expected ones,
        // so a refresh that changes nothing fails.
        setCommandStatus(9, 1);
        setCommandRequest(9, 2);
        // With a null step nothing is written, and the previous case has already had its step file
        // removed, so the refresh finds none. Only LOG_END gives status 2; another step or no file
        // gives 3.
        if (c.step)
            put("/usr/share/VRL/upgrade/vrl_upgrade_step.txt", c.step);
        put("/usr/share/VRL/upgrade/vrl_upgrade.pid", "1");
        refresh_vrl_update_status();
        EXPECT_EQ(getCommandStatus(9), c.status);
        EXPECT_EQ(getCommandRequest(9), 0u);
        // Both files are consumed by the refresh, so an old result cannot be read twice.
        EXPECT_NE(access(host("/usr/share/VRL/upgrade/vrl_upgrade_step.txt").c_str(), F_OK), 0);
        EXPECT_NE(access(host("/usr/share/VRL/upgrade/vrl_upgrade.pid").c_str(), F_OK), 0);
    }
}

} // namespace
