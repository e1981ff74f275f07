// Boot bank check at start-up, eMMC layout check and rebuild, and the
// hand-over to the separate upgrade program.
#include "persist/bootBank.h"

#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "audio/conversions.h"
#include "base/commandQueue.h"
#include "comtab/commandTable.h"
#include "base/logs.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "platform/programs.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kStepFile = "/usr/share/VRL/upgrade/vrl_upgrade_step.txt";
constexpr const char* kPidFileWritten = "/dev/shm/VRL/upgrade/vrl_upgrade.pid";
constexpr const char* kPidFileRemoved = "/usr/share/VRL/upgrade/vrl_upgrade.pid";

// The shell commands that rebuild one bank from the running system.
void rebuildBank(char root, char home, char plat, const char* fstabScript)
{
    std::vector<std::string> lines;
    // The bank arguments are partition digits: '2' gives /dev/mmcblk0p2. All three partitions take
    // turns on /spare, so each is unmounted before the next is mounted.
    lines.push_back(std::string("mount /dev/mmcblk0p") + root + " /spare");
    // -x keeps rsync on the root file system, and excluding /spare keeps the copy from descending
    // into its own target.
    lines.push_back("rsync -axH --exclude /proc --exclude /dev --exclude /tmp --exclude /home --exclude /mnt "
                    "--exclude /spare --exclude /run --exclude /sys --exclude /etc/machine-id / /spare/");
    // The excluded directories are absent from the copy, so empty ones are made. Where rsync
    // already brought one, such as var, mkdir merely fails and the loop below goes on.
    for (const char* d : {"mkdir /spare/proc", "mkdir /spare/dev", "mkdir /spare/tmp", "mkdir /spare/home",
                          "mkdir /spare/var", "mkdir -p /spare/usr/local", "mkdir /spare/mnt",
                          "mkdir /spare/mnt/ubi0", "mkdir /spare/mnt/ubi1", "mkdir /spare/run", "mkdir /spare/sys",
                          "mkdir /spare/upload", "mkdir /spare/spare"})
        lines.push_back(d);
    lines.push_back(fstabScript);
    // Both edits act on the copied system.conf, so they must come before the umount. They match
    // only the commented-out defaults; a line already set stays as it is.
    lines.push_back("sed -i 's/#RuntimeWatchdogSec=0/RuntimeWatchdogSec=10/g' /spare/etc/systemd/system.conf");
    lines.push_back("sed -i 's/#ShutdownWatchdogSec=10min/ShutdownWatchdogSec=5min/g' /spare/etc/systemd/system.conf");
    lines.push_back("umount /spare");
    lines.push_back(std::string("mount /dev/mmcblk0p") + home + " /spare");
    lines.push_back("rsync -axH /home/ /spare/");
    lines.push_back("umount /spare");
    lines.push_back(std::string("mount /dev/mmcblk0p") + plat + " /spare");
    lines.push_back("rsync -axH /usr/local/ /spare/");
    lines.push_back("umount /spare");
    // Each step is tried whatever the one before gave.
    for (const std::string& l : lines)
        runShellLine(l.c_str());
}

void printBanks()
{
    printf("\n\n   Active Bank = %u  -  Running Bank  = %u   \n", getActiveBank(), getRunningBank());
}

} // namespace

int runningBankFromMounts(const char* mounts)
{
    // Only the devices on the running system's own mount points count: a
    // spare bank mounted under /spare (an alignment cut short) says nothing
    // about the running one.
    std::string onRoot, onHome, onPlat;
    // A null list is read as an empty one: no device is found and the result is 0.
    std::istringstream in(mounts ? mounts : "");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string dev, second, dir;
        words >> dev >> second;
        // "/dev/mmcblk0p2 on / type ext4" has "on" second, so the directory is the third word; in
        // "/dev/mmcblk0p2 / ext4 rw" it is the second. A later line for the same directory
        // replaces the earlier one.
        if (second == "on")
            words >> dir; // "dev on dir type ..." (mount's listing)
        else
            dir = second; // "dev dir type ..." (/proc/mounts)
        if (dir == "/")
            onRoot = dev;
        else if (dir == "/home")
            onHome = dev;
        else if (dir == "/usr/local")
            onPlat = dev;
    }
    // All three devices must belong to one bank: root on p2 with /home on p6 matches neither test
    // and gives 0.
    if (onRoot == "/dev/mmcblk0p2" && onHome == "/dev/mmcblk0p5" && onPlat == "/dev/mmcblk0p7")
        return 1;
    if (onRoot == "/dev/mmcblk0p3" && onHome == "/dev/mmcblk0p6" && onPlat == "/dev/mmcblk0p8")
        return 2;
    if (onRoot == "/dev/mtdblock13")
        return 3;
    return 0;
}

int checkBootBank()
{
    int result = 0;
    std::string out;
    const char* const argv[] = {"mount", nullptr};
    int bank = 0;
    // Failing to list the mounts or to recognise the bank sets result to 1 but does not end the
    // check; the mode is still set below.
    if (runProgram("/bin/mount", argv, ProgramRun{}, &out) != 0) {
        printf("ERROR: could not execute command 'mount' ");
        result = 1;
    } else {
        bank = runningBankFromMounts(out.c_str());
        if (bank == 0) {
            printf("\n\n[[ ERROR ]]] Running Bank not consistent !!!    \n");
            logDebug("Can not identify the boot partition from cmdline\n\n");
            result = 1;
        } else {
            setRunningBank(static_cast<uint8_t>(bank));
        }
    }
    setActiveBank(getActiveBank());
    printBanks();
    // This is the stored bank, not the local one: when detection failed, nothing was stored above
    // and the earlier value decides the mode.
    uint32_t running = getRunningBank();
    uint32_t mode = 0;
    if (running == 1 || running == 2) {
        // The running bank wins: with active 1 and running 2, the active bank becomes 2.
        if (getActiveBank() != running) {
            logInfo("System OperativeMode %s\n", getOperativeModeName(getOperativeMode()));
            logInfo("Align Active Bank from Running Bank = %u\n", running);
            printf("\n[[ Warning ]]  Align Active Bank (%u) from Running Bank (%u) !!!    \n", getActiveBank(),
                   running);
            setActiveBank(running);
            printBanks();
        }
        mode = 1;
    } else if (running == 3) {
        // The check reads the running bank, so it must follow setRunningBank. The mode it sets
        // itself, 1 or 2, is replaced by 3 below.
        upgradeCheckEmmc();
        mode = 3;
    }
    setOperativeMode(static_cast<uint8_t>(mode));
    logInfo("System OperativeMode %s [FwBank %d]\n", getOperativeModeName(mode), static_cast<int>(running));
    fflush(stdout);
    return result;
}

void upgradeCheckEmmc()
{
    bool device = access(sysPath("/dev/mmcblk0").c_str(), R_OK) == 0;
    bool all = device;
    // The counter is a character, so it can be appended directly to the name. One unreadable node
    // is enough to clear all.
    for (char p = '1'; p <= '8'; p++) {
        std::string node = std::string("/dev/mmcblk0p") + p;
        if (access(sysPath(node.c_str()).c_str(), R_OK) != 0)
            all = false;
    }
    if (all) {
        setOperativeMode(1);
        return;
    }
    if (device && getRunningBank() != 3) {
        // Repartitioning formats every partition, the running bank's too.
        logErr("upgradeCheckEmmc - eMMC partition missing: not rebuilt while running from bank %u\n",
               getRunningBank());
    } else if (device) {
        runShellLine("/usr/local/bin/write_mmcblk0_part.sh");
        // p4 gets no file system, although the check above requires its node.
        for (char p : {'1', '2', '3', '5', '6', '7', '8'}) {
            std::string line = std::string("mkfs.ext4 /dev/mmcblk0p") + p;
            runShellLine(line.c_str());
        }
        // These digits must agree with the ones runningBankFromMounts compares: 2, 5, 7 for bank 1
        // and 3, 6, 8 for bank 2.
        rebuildBank('2', '5', '7', "/usr/local/bin/write_fstab_1.sh");
        rebuildBank('3', '6', '8', "/usr/local/bin/write_fstab_2.sh");
    }
    // Reached without a device, after a refusal and after a rebuild alike; the partitions are not
    // checked again here.
    setOperativeMode(2);
}

namespace {

// Returns a reference to the one static pointer, so the same accessor serves to register the
// recorder and to call it.
void (*&upgradeChildRecorder())(pid_t)
{
    static void (*record)(pid_t) = nullptr;
    return record;
}

} // namespace

void registerUpgradeChildRecorder(void (*record)(pid_t pid))
{
    upgradeChildRecorder() = record;
}

int launchUpgradeProcess(const char* argument)
{
    const char* program = "vrl_upgrade";
    const char* const argv[] = {program, argument, nullptr};
    pid_t pid = startProgram(program, argv, ProgramRun{});
    if (pid < 0) {
        logErr("CMD_UPDATE_FW failed: cannot create %s process\n", program);
        return -1;
    }
    if (upgradeChildRecorder())
        upgradeChildRecorder()(pid);
    logInfo("Start %s process\n", program);
    // Room for any 32-bit value: at most 11 characters and the terminator.
    char text[16];
    int n = snprintf(text, sizeof text, "%d", static_cast<int>(pid));
    // O_TRUNC matters when the new pid is shorter: 678 written over 12345 would otherwise read
    // 67845. The child is already running, so a file that can't be opened or written does not
    // change the result 0.
    int fd = ioOpen(kPidFileWritten, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, text, static_cast<size_t>(n)) != n)
            logErr("%s - can't write on %s\n", "launchUpgradeProcess", kPidFileWritten);
        close(fd);
    }
    return 0;
}

void refresh_vrl_update_status()
{
    FILE* f = fopen(sysPath(kStepFile).c_str(), "r");
    if (!f) {
        printf("CMD_UPDATE_FW failed; no log file...\n");
        setCommandStatus(9, 3);
    } else {
        char line[256] = "";
        // An empty file leaves an empty line, which fails the LOG_END test and is reported as a
        // failure.
        if (!fgets(line, sizeof line, f))
            line[0] = '\0';
        fclose(f);
        printf("%s log : %s\n", "refresh_vrl_update_status", line);
        // Only the first line is read and only its first 7 characters count, so the newline fgets
        // keeps does no harm.
        if (strncmp(line, "LOG_END", 7) == 0) {
            printf("CMD_UPDATE_FW successfull\n");
            setCommandStatus(9, 2);
            ioUnlink(kStepFile);
            ioUnlink(kPidFileRemoved);
            sync();
            // Requested after sync, so that the removals above are flushed before command 6 is
            // acted on.
            CMD_Request(6, 1);
        } else {
            printf("CMD_UPDATE_FW failed\n");
            setCommandStatus(9, 3);
        }
    }
    // Both outcomes have set their status by now; the request is cleared only after that.
    setCommandRequest(9, 0);
    ioUnlink(kStepFile);
    ioUnlink(kPidFileRemoved);
    sync();
    fflush(stdout);
}
