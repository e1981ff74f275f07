// Firmware upgrade manager, the body of "Upgrade Thread".
#include "persist/upgradeManager.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "alarms/logicaTxConfig.h"
#include "audio/conversions.h"
#include "comtab/commandTable.h"
#include "base/logs.h"
#include "base/persistentFile.h"
#include "persist/bootBank.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "platform/programs.h"
#include "ids/alarmIds.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Kept without a trailing slash: paths are built by adding "/" to it, and upgradeCleanUpload()
// compares it exactly with the directory field of /proc/mounts.
constexpr const char* kUpload = "/upload";
constexpr const char* kPrefix = "upgrade_fm_";
// The update command's status is set to 1 while an upgrade is pending, 2 once the package is
// installed and 3 when the check or the installation fails.
constexpr int kCmdUpdate = 9;
constexpr int kCmdClean = 11;
// Compared with whole seconds by "<=", so the alignment starts when the difference reaches 11.
constexpr long kAlignDelaySeconds = 10;

struct State {
    std::atomic<bool> running{false};
    // Set by install() and cleared when stateLoop() starts, so a state 4 left over from before
    // cannot cause a bank switch and a reboot.
    bool installed = false;
    // Read once per upgradeRun(), so a change of the setting during a check takes effect at the
    // next pass.
    uint32_t autoInstall = 0;
    // 0: no delay started; 1: waiting since alignStamp; 2: finished, no further attempt while this
    // state lives.
    int alignStep = 0;
    struct timespec alignStamp = {};
    bool alignRemountFailed = false; // the last alignment failed at the remount of /upload
    char name[500] = "upgrade_fm_";
    bool pollStamped = false;
    struct timespec pollStamp = {};
};

// Built at first use. upgradeManagerResetForTest() rebuilds the object at the same address, so
// references obtained here stay usable.
State& st()
{
    static State s;
    return s;
}

bool readable(const char* path)
{
    return access(sysPath(path).c_str(), R_OK) == 0;
}

// Runs a system program with an argument vector (never through a shell)
// and waits: its exit status (128 + signal when killed), 127 when it could
// not be executed, -2 when fork failed. With `cwd` (a system path) the
// program starts in that directory.
int runChildProgram(const char* program, const char* const argv[], const char* cwd = nullptr)
{
    ProgramRun how;
    how.execFailStatus = 127;
    how.cwd = cwd;
    return runProgram(program, argv, how);
}

// Runs a tool; a failed fork or exec says so in a DEBUG line.
int runTool(const char* program, const char* const argv[], const char* what, const char* cwd = nullptr)
{
    int r = runChildProgram(program, argv, cwd);
    if (r == -2)
        logDebug("Cannot %s", what);
    else if (r == 127)
        logDebug("Failed to %s", what);
    return r;
}

int runShell(const char* line)
{
    int r = runShellLine(line);
    if (r != 0)
        logDebug("Failed to run '%s' [%d]", line, r);
    return r;
}

// Bank 1 gives partitions 2, 5 and 7. Any other number gives 3, 6 and 8, so the caller must check
// the bank first, as upgradeMountSpare() does.
void partitionsOf(int bank, char& root, char& home, char& plat)
{
    root = bank == 1 ? '2' : '3';
    home = bank == 1 ? '5' : '6';
    plat = bank == 1 ? '7' : '8';
}

void makeDir0777(const char* path)
{
    ioMkdir(path, 0777);
    // The mode given to mkdir is reduced by the umask (with 022 it would end as 0755), and a
    // directory that already exists keeps its old mode. The separate chmod covers both cases.
    ioChmod(path, 0777);
}

// Mounts one partition of the spare bank; from the fallback a partition
// that does not mount is formatted and mounted once more.
int mountSparePart(char part, const char* dir)
{
    int r = upgradeMountPartition(part, dir);
    // Formatting erases the partition, so it is tied to operative mode 3. In the other modes the
    // mount's failure goes back to the caller and the data stays.
    if (r != 0 && getOperativeMode() == 3) {
        upgradeFormatPartition(part);
        r = upgradeMountPartition(part, dir);
    }
    return r;
}

int linkSpareFpgaImage()
{
    // The target is relative to the link's own directory, so the link still resolves when this
    // bank has booted and the directory is no longer under /spare.
    const char* target = getFunctionalType() == 10 ? "./fm_rep_fpga.img" : "./fm_fpga.img";
    const char* const argv[] = {"ln", "-sf", target, "/spare/usr/local/fpga/fpga.img", nullptr};
    return runTool("/bin/ln", argv, "link the FPGA image");
}

// The root file system of `bank` into /spare, with that bank's own fstab.
int installRootfs(int bank)
{
    if (!readable("/upload/rootfs.tar.xz")) {
        logInfo("UpgradeMng: RootFS NOT upgraded\n");
        return -1;
    }
    // With the platform partition still mounted here, whatever the archive holds under usr/local
    // would land on that partition instead of the root one. Platform data must therefore be
    // unpacked before this function runs, because afterwards /spare/usr/local is a directory of
    // the root partition. The result is ignored.
    const char* const umountArgv[] = {"umount", "/spare/usr/local", nullptr};
    runTool("/bin/umount", umountArgv, "umount /spare/usr/local");
    const char* const tarArgv[] = {"tar", "-xJf", "/upload/rootfs.tar.xz", "-C", "/spare", nullptr};
    int r = runTool("/bin/tar", tarArgv, "unpack the root file system");
    if (r == 0)
        r = runShell(bank == 1 ? "/usr/local/bin/write_fstab_1.sh" : "/usr/local/bin/write_fstab_2.sh");
    if (r == 0) {
        // These two edits turn on the systemd watchdogs by replacing the commented default lines.
        // A failure is logged by runShell() but does not fail the installation.
        runShell("sed -i 's/#RuntimeWatchdogSec=0/RuntimeWatchdogSec=10/g' /spare/etc/systemd/system.conf");
        runShell("sed -i 's/#ShutdownWatchdogSec=10min/ShutdownWatchdogSec=5min/g' /spare/etc/systemd/system.conf");
    }
    logInfo(r == 0 ? "UpgradeMng: RootFS upgraded\n" : "UpgradeMng: Failed to upgrade RootFS\n");
    return r;
}

// Platform data, root file system (when the package has one) and boot
// images of one bank, its spare partitions mounted: 0 or the first failure.
int installBank(int bank)
{
    // Goes first because installRootfs() unmounts /spare/usr/local. Platform data is mandatory: a
    // package without it returns -1 and nothing else of the bank is written.
    int r = upgradeInstallPlatformData();
    setUpgradeProgress(40);
    if (r != 0) {
        logInfo("UpgradeMng: Failed to unpack platform_data to the spare partition\n");
        return r;
    }
    if (readable("/upload/rootfs.tar.xz")) {
        r = installRootfs(bank);
        if (r != 0)
            return r;
    } else {
        logInfo("UpgradeMng: RootFS NOT upgraded\n");
    }
    setUpgradeProgress(60);
    // The boot images come last, so a bank whose files could not be unpacked keeps its old ones in
    // flash.
    r = upgradeWriteBootImages(bank);
    setUpgradeProgress(80);
    return r;
}

// State 6 ends stateLoop(), and the "no" flag keeps a later alignment from copying a package that
// failed to install.
void installFailed()
{
    setUpgradeState(6);
    setCommandStatus(kCmdUpdate, 3);
    upgradeSetDoAlign(0);
}

// Finds, unpacks and verifies the package; each step runs only if the one before returned 0. It
// leaves state 7 on failure, 3 when the installation follows at once, or 8 when the package is
// valid but waits for a client's request.
void checkPackage()
{
    logInfo("UpgradeMng: Check Upgrade Package\n");
    int r = upgradeFindPackage(st().name, sizeof st().name);
    if (r == 0) {
        setUpgradeProgress(20);
        clockSleepSeconds(1);
        logInfo("UpgradeMng: Unpack Upgrade File\n");
        r = upgradeUnpackPackage(st().name);
    }
    if (r == 0) {
        setUpgradeProgress(50);
        clockSleepSeconds(1);
        logInfo("UpgradeMng: Check consistency Upgrade File\n");
        r = upgradeVerifyChecksum();
    }
    if (r != 0) {
        setUpgradeState(7);
        // A firmware-update command waiting on this check (the USB key's
        // copy) ends with its failure, so its clients stop waiting.
        if (getCommandStatus(kCmdUpdate) == 1)
            setCommandStatus(kCmdUpdate, 3);
        // The whole package area is emptied, so another attempt needs the package to be delivered
        // again.
        upgradeCleanUpload();
        return;
    }
    logInfo("UpgradeMng: Upgrade Package has been validated\n");
    if (getUpgradeSource() == 2)
        setCommandStatus(kCmdUpdate, 1);
    if (st().autoInstall) {
        setUpgradeProgress(0);
        // State 3 is not one of the states that end stateLoop(), so its next turn calls install().
        setUpgradeState(3);
        startCommandRun(kCmdUpdate); // installed below, by this thread
    } else {
        setUpgradeProgress(100);
        setUpgradeState(8);
    }
}

// Writes the verified package to the spare bank, then to the fallback area if the package is newer
// there, and, when started from the fallback, to the second bank as well. Success leaves state 4,
// on which stateLoop() switches banks and reboots; each failure goes through installFailed().
void install()
{
    // A client may set state 3 without a validated package: check it again
    // before anything is written.
    if (upgradeVerifyChecksum() != 0) {
        logInfo("UpgradeMng: Upgrade Package not validated\n");
        installFailed();
        return;
    }
    int bank = upgradeGetSpareBank();
    // These flags also decide what is formatted: partitions are erased only when the package
    // brings the archive that refills them. Platform data stands for both the home and the
    // platform partition.
    int hasRootfs = readable("/upload/rootfs.tar.xz") ? 1 : 0;
    int hasPlat = readable("/upload/platform_data.tar.gz") ? 1 : 0;
    logInfo("UpgradeMng: OperativeMode %s\n", getOperativeModeName(getOperativeMode()));
    logInfo("UpgradeMng: Upgrade to FwBank %d\n", bank);
    setUpgradeProgress(10);
    setUpgradeProgress(20);
    clockSleepSeconds(1);
    if (upgradeMountSpare(bank, hasRootfs, hasPlat) != 0) {
        logInfo("UpgradeMng: Can not mount the spare partition\n");
        installFailed();
        return;
    }
    setUpgradeProgress(30);
    clockSleepSeconds(1);
    int r = installBank(bank);
    if (r == 0) {
        int nor = upgradeNorFallback();
        // Here -1 means that the fallback needs no update, which is not an error. A real failure
        // arrives as another nonzero value.
        if (nor != 0 && nor != -1)
            r = nor;
    }
    if (r != 0) {
        logInfo("UpgradeMng: Install to FwBank %d FAILED [%d]\n", bank, r);
        upgradeUnmountSpare();
        installFailed();
        return;
    }
    setUpgradeProgress(90);
    clockSleepSeconds(1);
    bool fromFallback = getRunningBank() == 3 && getOperativeMode() == 3;
    if (fromFallback) {
        // With bank 3 running, upgradeGetSpareBank() returned 1, so this is bank 2. The same
        // package can serve both because the boot images deleted after flashing have different
        // names for each bank.
        int other = bank == 1 ? 2 : 1;
        r = upgradeMountSpare(other, hasRootfs, hasPlat);
        if (r == 0)
            r = installBank(other);
        if (r != 0) {
            logInfo("UpgradeMng: Failed to copy the configuration to the spare partition\n");
            upgradeUnmountSpare();
            installFailed();
            return;
        }
    }
    upgradeUnmountSpare();
    setUpgradeProgress(100);
    clockSleepSeconds(1);
    logInfo("UpgradeMng: Upgrade Package has been installed\n");
    setUpgradeState(4);
    st().installed = true;
    setCommandStatus(kCmdUpdate, 2);
    // After an installation from a normal bank the package stays in /upload, and "yes" makes the
    // software started after the reboot copy it to the other bank. From the fallback both banks
    // are already written. The flag has to be stored before stateLoop() reboots.
    upgradeSetDoAlign(fromFallback ? 0 : 1);
}

// Drives the upgrade by the shared state value: 1 waits, 2 checks the package, 3 installs, 4 after
// an installation switches banks and reboots, and any other value ends the loop. The calling
// thread stays in here until then.
void stateLoop()
{
    State& s = st();
    s.running = true;
    s.installed = false;
    setUpgradeProgress(0);
    for (;;) {
        uint32_t state = getUpgradeState();
        if (state == 1) {
            clockSleepSeconds(1);
        } else if (state == 2) {
            checkPackage();
        } else if (state == 3) {
            install();
        } else {
            if (state == 4 && s.installed) {
                // 0 is not a bank number, so upgradeSwitchFwBank() chooses the spare bank itself,
                // the one install() has just written when it started from bank 1 or 2.
                upgradeSwitchFwBank(0);
                clockSleepSeconds(3);
                runShell("systemctl reboot");
            }
            break;
        }
        // Read again because checkPackage() and install() change it. 6, 7 and 8 are final, while 3
        // and 4 need another turn to install or to reboot.
        state = getUpgradeState();
        if (state == 6 || state == 7 || state == 8)
            break;
    }
    s.running = false;
}

// Called at the end of each upgradeRun(). It never sleeps: the first call stores the time, and
// later ones return until the delay has passed.
void alignmentCheck()
{
    State& s = st();
    if (s.alignStep >= 2)
        return;
    struct timespec now;
    // This clock does not jump when the date is set, so the delay cannot be shortened or stretched
    // by a time change.
    clockGetTime(CLOCK_MONOTONIC_RAW, &now);
    if (s.alignStep == 0) {
        s.alignStamp = now;
        s.alignStep = 1;
        return;
    }
    if (now.tv_sec - s.alignStamp.tv_sec <= kAlignDelaySeconds)
        return;
    // An eMMC bank that runs but is not the active one is waiting for the
    // reboot that follows a bank switch: the spare bank by the rule is then
    // the running one, and the alignment is left to the next start.
    int running = getRunningBank();
    // Returning leaves alignStep at 1, so the test is repeated at each pass. Bank 3, the fallback,
    // is not held back here.
    if ((running == 1 || running == 2) && running != getActiveBank())
        return;
    // Only a failed remount of /upload is tried again, after the same delay.
    // A failure past it has formatted the spare bank and used up the
    // package's boot images: aligning again would only wear the eMMC and the
    // NOR flash, so the spare bank stays as it is (inactive) until the next
    // start, and the failure was logged once.
    if (upgradeAlignFirmware() == 0 || !s.alignRemountFailed)
        s.alignStep = 2;
    else
        s.alignStamp = now;
}

} // namespace

// No other thread may be using the state during the call, since the object is briefly destroyed.
void upgradeManagerResetForTest()
{
    // The state holds an atomic: rebuilt in place from its initialisers.
    State& s = st();
    s.~State();
    new (&s) State();
}

// One pass of the manager. A pending clean command is served instead of the upgrade states, which
// then wait for the next pass; the alignment check follows in both cases.
void upgradeRun()
{
    State& s = st();
    snprintf(s.name, sizeof s.name, "%s", kPrefix);
    s.autoInstall = getUpgradeAutoInstall();
    if (getCommandStatus(kCmdClean) == 1) {
        logInfo("UpgradeMng: Check EMMC\n");
        upgradeCheckEmmc();
        if (upgradeCleanUpload() < 0) {
            logInfo("UpgradeMng: Clean Upload Folder FAILED\n");
            setCommandStatus(kCmdClean, 3);
        } else {
            logInfo("UpgradeMng: Clean Upload Folder SUCCESS\n");
            setCommandStatus(kCmdClean, 2);
        }
    } else {
        stateLoop();
    }
    alignmentCheck();
}

// Meant to be called repeatedly: the first call only stores the time, and later ones start
// upgradeRun() when at least 800 ms have passed. The caller is blocked while upgradeRun() works.
void pollUpgradeTask()
{
    State& s = st();
    struct timespec now;
    clockGetTime(CLOCK_MONOTONIC_RAW, &now);
    if (!s.pollStamped) {
        s.pollStamped = true;
        s.pollStamp = now;
        return;
    }
    // The nanosecond part may be negative and still gives the right sum: from 10.9 s to 11.7 s it
    // is 1000000 - 200000 = 800000, just enough to run.
    int64_t us = (now.tv_sec - s.pollStamp.tv_sec) * 1000000LL + (now.tv_nsec - s.pollStamp.tv_nsec) / 1000;
    if (us < 0)
        us = -us;
    if (us >= 800000) {
        // Stamped before the run, so its duration counts towards the next interval: after a run
        // longer than 800 ms the next call starts another at once.
        s.pollStamp = now;
        upgradeRun();
    }
}

// Bank 2 is returned only when bank 1 is both running and active. Everything else gives 1: running
// from bank 2, from the fallback (3), or from bank 1 with bank 2 already active.
int upgradeGetSpareBank()
{
    return getRunningBank() == 1 && getActiveBank() == 1 ? 2 : 1;
}

int upgradeSwitchFwBank(int bank)
{
    if (bank != 1 && bank != 2) {
        bank = upgradeGetSpareBank();
        logInfo("UpgradeMng: Switch Active FwBank to bank %d\n", bank);
    }
    return setActiveBank(static_cast<uint32_t>(bank));
}

// Takes the first entry with the prefix in directory order, which is not sorted, so with several
// packages the choice is not defined. The buffer is written only on success; a folder that cannot
// be opened counts as no package.
int upgradeFindPackage(char* name, size_t capacity)
{
    int found = -1;
    if (DIR* d = opendir(sysPath(kUpload).c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (strncmp(e->d_name, kPrefix, strlen(kPrefix)) == 0) {
                snprintf(name, capacity, "%s", e->d_name);
                found = 0;
                break;
            }
        }
        closedir(d);
    }
    logInfo(found == 0 ? "UpgradeMng: Upgrade file found!\n" : "UpgradeMng: Upgrade file does not exist\n");
    return found;
}

int upgradeUnpackPackage(const char* name)
{
    std::string archive = std::string(kUpload) + "/" + name;
    const char* const argv[] = {"tar", "-xf", archive.c_str(), "-C", kUpload, nullptr};
    int r = runTool("/bin/tar", argv, "unpack the archive");
    if (r != 0) {
        logDebug("Failed to unpack the archive");
        return r;
    }
    // The archive is deleted once unpacked, which frees its space and keeps upgradeFindPackage()
    // from finding it again. It stays in place when tar fails.
    if (ioUnlink(archive.c_str()) != 0) {
        logDebug("Failed to remove the archive");
        return -1;
    }
    return 0;
}

namespace {

// Every file the manager installs from a package (the images it flashes and
// the archives it unpacks): each one a package holds must be a plain file
// named in the package's checksum list, so that the list verifies it.
const char* const kInstalledFiles[] = {
    "rootfs.tar.xz",         "platform_data.tar.gz",  "nor-image-version.img", "fm_preloader_sys1.bin",
    "fm_uboot_env_sys1.img", "fm_uboot_sys1.img",     "fm_preloader_sys2.bin", "fm_uboot_env_sys2.img",
    "fm_uboot_sys2.img",     "fm_preloader_fb.bin",   "fm_uboot_env_fb.img",   "fm_uboot_fb.img",
    "fm_fpga.img",           "linux.img",             "dtb.img",               "rootfs.img",
    "fm_baremetal.bin"};

constexpr size_t kChecksumListMax = 64 * 1024;
constexpr size_t kMd5Digits = 32;

// The name of a checksum line ("<32 hex digits>  name", or " *name" for
// binary mode); "" for a line of another form.
std::string checksumLineName(const std::string& line)
{
    // 32 digits, two separator characters and at least one character of name make 35, so the
    // indexes 32 and 33 read below are within the line.
    if (line.size() < kMd5Digits + 3)
        return "";
    for (size_t i = 0; i < kMd5Digits; i++)
        if (!isxdigit(static_cast<unsigned char>(line[i])))
            return "";
    if (line[kMd5Digits] != ' ' || (line[kMd5Digits + 1] != ' ' && line[kMd5Digits + 1] != '*'))
        return "";
    return line.substr(kMd5Digits + 2);
}

// The checksum list names only plain files of the package folder and names
// every installed file the package holds. 0 when it does, -1 (with a line
// for what is wrong) when not.
int checkChecksumList()
{
    std::string text;
    if (readFileNoFollow("/upload/checksum", text, kChecksumListMax) != 0) {
        logErr("UpgradeMng: the checksum list cannot be read\n");
        return -1;
    }
    std::vector<std::string> listed;
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline is also taken: end becomes the text size, pos goes one
        // past it and the loop stops.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty())
            continue;
        std::string name = checksumLineName(line);
        // Refusing "/" and ".." keeps md5sum inside the package folder. The test is for ".."
        // anywhere, so a name such as "a..b" is refused too.
        if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
            logErr("UpgradeMng: checksum line refused: %.80s\n", line.c_str());
            return -1;
        }
        listed.push_back(name);
    }
    for (const char* f : kInstalledFiles) {
        std::string path = std::string(kUpload) + "/" + f;
        struct stat sb;
        // lstat looks at the entry itself, so a symbolic link is seen as a link and refused below.
        // Files the package does not hold are skipped, as no package has to hold them all.
        if (lstat(sysPath(path.c_str()).c_str(), &sb) != 0)
            continue;
        if (!S_ISREG(sb.st_mode)) {
            logErr("UpgradeMng: %s is not a plain file\n", f);
            return -1;
        }
        bool named = false;
        for (const std::string& n : listed)
            named = named || n == f;
        if (!named) {
            logErr("UpgradeMng: %s is not in the checksum list\n", f);
            return -1;
        }
    }
    return 0;
}

} // namespace

// Two checks that complete each other: md5sum compares the contents of the files listed, while
// checkChecksumList() catches an installed file missing from the list, which md5sum would not
// notice. Used after unpacking and again right before installing.
int upgradeVerifyChecksum()
{
    if (!readable("/upload/checksum")) {
        logDebug("The archive has not a checksum file");
        return -1;
    }
    setUpgradeProgress(50);
    clockSleepSeconds(1);
    if (checkChecksumList() != 0) {
        logDebug("The checksum is invalid [Ret %d]", -1);
        return -1;
    }
    // The list's names are relative to the package folder.
    const char* const argv[] = {"md5sum", "-c", "/upload/checksum", nullptr};
    int r = runTool("/usr/bin/md5sum", argv, "check the archive", kUpload);
    // The logged value has the layout of a wait status, so exit status 1 is shown as 256. The
    // value returned is not shifted.
    if (r != 0)
        logDebug("The checksum is invalid [Ret %d]", r > 0 && r < 128 ? r << 8 : r);
    return r;
}

// Mounts the bank's three partitions as one tree under /spare, formatting first where asked. A
// bank other than 1 or 2 gives -1 with nothing touched. After a failure part way the earlier
// mounts remain until upgradeUnmountSpare() is called, here or by the caller.
int upgradeMountSpare(int bank, int formatRoot, int formatPlat)
{
    int r = -1;
    if (bank == 1 || bank == 2) {
        char root, home, plat;
        partitionsOf(bank, root, home, plat);
        // mkfs.ext4 refuses a mounted partition, and mounts left from the other bank would occupy
        // the same directories.
        upgradeUnmountSpare();
        if (formatRoot) {
            logInfo("UpgradeMng: Format EXT4 Spare RootFS\n");
            upgradeFormatPartition(root);
        }
        if (formatPlat) {
            logInfo("UpgradeMng: Format EXT4 Spare PlatData&Home\n");
            upgradeFormatPartition(home);
            upgradeFormatPartition(plat);
        }
        logInfo("UpgradeMng: Mount Spare RootFS\n");
        r = mountSparePart(root, "/spare");
        if (r == 0) {
            // The mount points lie on the spare root itself, so they are made after it is mounted;
            // a freshly formatted root has none.
            makeDir0777("/spare/home");
            logInfo("UpgradeMng: Mount Spare Home\n");
            r = mountSparePart(home, "/spare/home");
        }
        if (r == 0) {
            logInfo("UpgradeMng: Mount Spare PlatData\n");
            makeDir0777("/spare/usr");
            makeDir0777("/spare/usr/local");
            r = mountSparePart(plat, "/spare/usr/local");
        }
    }
    if (r == 0)
        logInfo("UpgradeMng: Spare bank mounted (bank %u - format %u,%u)\n", bank, formatRoot, formatPlat);
    else
        logInfo("UpgradeMng:  Spare bank NOT mounted (bank %u - format %u,%u)\n", bank, formatRoot, formatPlat);
    return r;
}

// Goes from the innermost directory to /spare, because a file system with another mounted inside
// it is busy. Failures are ignored, since a directory may not be mounted at all, and the result is
// always 0.
int upgradeUnmountSpare()
{
    for (const char* dir : {"/spare/usr/local", "/spare/home", "/spare"}) {
        const char* const argv[] = {"umount", dir, nullptr};
        runChildProgram("/bin/umount", argv);
    }
    return 0;
}

// Erases the partition, which must not be mounted. The character is the last part of the device
// name: '5' gives /dev/mmcblk0p5.
int upgradeFormatPartition(char partition)
{
    char dev[32];
    snprintf(dev, sizeof dev, "/dev/mmcblk0p%c", partition);
    const char* const argv[] = {"mkfs.ext4", dev, nullptr};
    int r = runChildProgram("/sbin/mkfs.ext4", argv);
    if (r == -2)
        logDebug("Cannot format ext4 MMC p%c ", partition);
    else if (r == 127)
        logDebug("Failed to mkfs ext4 MMC p%c ", partition);
    return r;
}

int upgradeMountPartition(char partition, const char* dir)
{
    char dev[32];
    snprintf(dev, sizeof dev, "/dev/mmcblk0p%c", partition);
    const char* const argv[] = {"mount", dev, dir, nullptr};
    int r = runChildProgram("/bin/mount", argv);
    if (r == -2)
        logDebug("Cannot mount %s partition", dir);
    else if (r == 127)
        logDebug("Failed to mount %s partition", dir);
    return r;
}

// The unmount may fail when /upload was not mounted, so only the final mount decides the result. A
// nonzero format erases every package file.
int upgradeRemountUpload(int format)
{
    logDebug("umount /upload");
    const char* const umountArgv[] = {"umount", kUpload, nullptr};
    runTool("/bin/umount", umountArgv, "umount /upload partition");
    if (format) {
        logDebug("Format /upload partition");
        upgradeFormatPartition('1');
    }
    logDebug("mount /upload");
    return upgradeMountPartition('1', kUpload);
}

// Empties the package area by deleting its files, or by formatting it when it does not mount. The
// result comes from looking at the outcome, not from those steps: the shell's "*" skips names that
// start with a dot, so such a file left behind gives -1.
int upgradeCleanUpload()
{
    if (upgradeRemountUpload(0) != 0)
        upgradeRemountUpload(1);
    else
        runShell("rm -rf /upload/*");
    // Done only when the package area is mounted and holds nothing.
    bool mounted = false;
    if (FILE* f = fopen(sysPath("/proc/mounts").c_str(), "r")) {
        char dev[256], dir[256];
        // The widths leave room for the terminator in the 256-byte buffers. The rest of the line
        // is skipped without being counted, so a full match is 2.
        while (fscanf(f, "%255s %255s%*[^\n]", dev, dir) == 2)
            if (strcmp(dev, "/dev/mmcblk0p1") == 0 && strcmp(dir, kUpload) == 0)
                mounted = true;
        fclose(f);
    }
    bool empty = false;
    if (DIR* d = opendir(sysPath(kUpload).c_str())) {
        // Assumed empty once the folder is open; if it cannot be opened the value stays false and
        // the cleaning counts as failed.
        empty = true;
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                empty = false;
        closedir(d);
    }
    return mounted && empty ? 0 : -1;
}

// The spare platform partition must be mounted at /spare/usr/local. The result is that of tar
// alone; a failed FPGA link is only logged.
int upgradeInstallPlatformData()
{
    if (!readable("/upload/platform_data.tar.gz"))
        return -1;
    const char* const argv[] = {"tar", "-xzf", "/upload/platform_data.tar.gz", "-C", "/spare/usr/local/", nullptr};
    int r = runTool("/bin/tar", argv, "unpack the platform data");
    if (r == 0)
        linkSpareFpgaImage();
    logInfo(r == 0 ? "UpgradeMng: Platform Data upgraded\n" : "UpgradeMng: Failed to upgrade Platform Data\n");
    return r;
}

int upgradeInstallRootfs()
{
    return installRootfs(upgradeGetSpareBank());
}

// Flashes the bank's images in table order and stops at the first failure. Each bank has its own
// file names and devices apart from the shared version file. A second call for the same bank with
// the same package fails, because the images marked for removal are gone.
int upgradeWriteBootImages(int bank)
{
    struct Image {
        const char* name;
        int mtd;
        // Nonzero deletes the file after flashing. The version file must stay, as
        // upgradeNorFallback() reads it later.
        int remove;
    };
    static const Image kBank1[] = {{"fm_preloader_sys1.bin", 2, 0},
                                   {"fm_uboot_env_sys1.img", 6, 1},
                                   {"fm_uboot_sys1.img", 7, 1},
                                   {"nor-image-version.img", 18, 0}};
    static const Image kBank2[] = {{"fm_preloader_sys2.bin", 3, 0},
                                   {"fm_uboot_env_sys2.img", 8, 1},
                                   {"fm_uboot_sys2.img", 9, 1},
                                   {"nor-image-version.img", 19, 0}};
    for (const Image& i : bank == 1 ? kBank1 : kBank2) {
        int r = upgradeFlashImage(i.name, i.mtd, i.remove);
        if (r != 0)
            return r;
    }
    return 0;
}

// Returns -1 when the fork fails, the status of flashcp when that is not 0, and otherwise 0 or the
// result of the deletion. The image is deleted only after a successful write.
int upgradeFlashImage(const char* name, int mtd, int remove)
{
    std::string image = std::string(kUpload) + "/" + name;
    char dev[16];
    snprintf(dev, sizeof dev, "/dev/mtd%i", mtd);
    logInfo("flashcp %s %s\n", image.c_str(), dev);
    const char* const argv[] = {"flashcp", image.c_str(), dev, nullptr};
    int r = runChildProgram("/usr/sbin/flashcp", argv);
    if (r == -2) {
        logDebug("cannot fork");
        return -1;
    }
    if (r != 0) {
        // Both formats share one argument list; the first has no conversions, so printf-style
        // formatting ignores the extra values.
        logDebug(r == 127 ? "cannot execute flashcp" : "flashcp %s %s failed [%d]", image.c_str(), dev, r);
        return r;
    }
    if (remove)
        return ioUnlink(image.c_str());
    return 0;
}

// Updates the fallback's flash when the package's version number is greater than the one in
// /dev/mtd17: 12 over 9 is written, 12 over 12 is not. Returns 0 when written, -1 when there is
// nothing to do or the versions cannot be compared, and another value when flashing fails.
int upgradeNorFallback()
{
    FILE* f = fopen(sysPath("/upload/nor-image-version.img").c_str(), "r");
    if (!f)
        return -1;
    unsigned long packaged = 0;
    if (fscanf(f, "%lu", &packaged) != 1)
        packaged = 0;
    fclose(f);
    if (packaged == 0)
        return -1;
    int fd = open(sysPath("/dev/mtd17").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logErr("%s - can't open %s\n", "upgradeNorFallback", "/dev/mtd17");
        return -1;
    }
    char digits[33] = "";
    ssize_t n = read(fd, digits, 32);
    close(fd);
    unsigned long installed = 0;
    // Reading stops at the first character that is not a digit. A failed read (n is -1) or erased
    // flash, whose bytes are 0xFF, leaves 0, so any packaged version counts as newer.
    for (ssize_t i = 0; i < n && isdigit(static_cast<unsigned char>(digits[i])); i++)
        installed = installed * 10 + static_cast<unsigned long>(digits[i] - '0');
    if (packaged <= installed)
        return -1;
    struct Image {
        const char* name;
        int mtd;
    };
    // The version goes last: if an earlier image fails, mtd17 keeps the old number and the next
    // installation tries again. One preloader file serves two devices, so nothing is deleted after
    // flashing.
    static const Image kImages[] = {{"fm_preloader_fb.bin", 0}, {"fm_preloader_fb.bin", 1},
                                    {"fm_uboot_env_fb.img", 4}, {"fm_uboot_fb.img", 5},
                                    {"fm_fpga.img", 10},        {"linux.img", 11},
                                    {"dtb.img", 12},            {"rootfs.img", 13},
                                    {"fm_baremetal.bin", 16},   {"nor-image-version.img", 17}};
    for (const Image& i : kImages) {
        // The fallback's root file system is never rewritten while it runs.
        if (i.mtd == 13 && (getRunningBank() == 3 || getOperativeMode() == 3))
            continue;
        int r = upgradeFlashImage(i.name, i.mtd, 0);
        // The -1 of a failed fork becomes -2, because install() takes -1 as "no update needed" and
        // would report success.
        if (r != 0)
            return r == -1 ? -2 : r;
    }
    return 0;
}

// Copies the package kept in /upload to the bank that is not running, so that both banks hold the
// same firmware. Returns 0 both when done and when no alignment is requested.
int upgradeAlignFirmware()
{
    int bank = upgradeGetSpareBank();
    logInfo("UpgradeMng: Finding Firmware for alignment..\n");
    int r = upgradeRemountUpload(0);
    // Lets alignmentCheck() tell this failure, which it tries again, from the later ones, which it
    // does not.
    st().alignRemountFailed = r != 0;
    if (r != 0)
        return r;
    if (upgradeCheckDoAlign() != 0) {
        setEventBit(0, EVENT_ALIGN);
        logInfo("UpgradeMng: No Firmware Found\n");
        return 0;
    }
    int hasRootfs = readable("/upload/rootfs.tar.xz") ? 1 : 0;
    int hasPlat = readable("/upload/platform_data.tar.gz") ? 1 : 0;
    setEventBit(1, EVENT_ALIGN);
    logInfo("UpgradeMng: Align Firmware to bank %d\n", bank);
    r = upgradeMountSpare(bank, hasRootfs, hasPlat);
    setUpgradeProgress(10);
    if (r == 0) {
        r = upgradeWriteBootImages(bank);
        setUpgradeProgress(30);
        if (r == 0)
            r = upgradeInstallPlatformData();
        setUpgradeProgress(50);
        if (r == 0 && hasRootfs)
            r = installRootfs(bank);
        setUpgradeProgress(70);
        upgradeUnmountSpare();
    }
    if (r != 0) {
        // Logged once: the alignment is not tried again in this run.
        logInfo("UpgradeMng: Align Firmware to bank %d FAILED [%d]\n", bank, r);
        return r;
    }
    setUpgradeProgress(100);
    setEventBit(0, EVENT_ALIGN);
    logInfo("UpgradeMng: Align Firmware to bank %d - COMPLETE\n", bank);
    // Also removes do_align, so the next start finds nothing to align. After a failure the flag
    // and the package remain for that start.
    upgradeCleanUpload();
    return 0;
}

int upgradeCheckDoAlign()
{
    // Only a plain file: a link in a package is not followed.
    int fd = openNoFollow("/upload/do_align", O_RDONLY);
    if (fd < 0)
        return -1;
    // Zero-filled and read one byte short, so the text always ends with a terminator. Only the
    // first three characters count: "yes" followed by a newline is accepted, and an empty file or
    // a failed read means no.
    char line[16] = "";
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    bool yes = n >= 3 && strncmp(line, "yes", 3) == 0;
    return yes ? 0 : -1;
}

void upgradeSetDoAlign(int flag)
{
    // Replaced as a whole: a link a package left at the name is replaced,
    // never written through.
    const char* text = flag ? "yes" : "no";
    if (writePersistentFile("/upload/do_align", text, strlen(text)) != 0)
        logDebug("%s - can't write on %s", "upgradeSetDoAlign", "/upload/do_align");
}

int upgradeCopyConfigToSpare()
{
    makeDir0777("/spare/home/root");
    logInfo("configuration copied to spare\n");
    return 0;
}
