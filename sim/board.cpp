// The simulated board: sandbox skeleton, the board built from its profile,
// and the registration of the simulated devices.
#include "sim/board.h"

#include "platform/host/ioDevice.h"
#include "platform/host/sandbox.h"
#include "platform/host/sandboxFiles.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "sim/programs.h"
#include "sim/simFb.h"
#include "sim/simPtyPort.h"
#include "sim/simFpga.h"
#include "sim/simI2c.h"
#include "sim/simModem.h"
#include "sim/simSpsModule.h"
#include "sim/simModels.h"
#include "sim/simProfile.h"
#include "sim/simSpi.h"
#include "sim/simState.h"
#include "sim/simWatchdog.h"
#include "sim/simStorage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// makeSysfs() turns each name into a folder, so "hps2fpga" gives
// /sys/class/fpga-bridge/hps2fpga/enable.
const char* const kBridges[] = {"hps2fpga", "fpga2hps", "lwhps2fpga"};

// spidev's settings of a chip select at power-on.
constexpr uint32_t kSpiDefaultBits = 8;
constexpr uint32_t kSpiDefaultSpeed = 500000;

struct BoardModule {
    std::string root; // the sandbox whose devices are registered
};

// A function-local static is constructed on first use, so the order in which the program's files
// initialise their globals does not matter.
BoardModule& mod()
{
    static BoardModule m;
    return m;
}

// When the file cannot be opened, *text keeps its old value; callers that ignore the result pass
// an empty string and so go on with empty text.
bool readText(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

// Creates a file with its content unless it exists.
int makeFile(const std::string& hostPath, const char* content)
{
    struct stat sb;
    // lstat() does not follow links, so even a dangling link counts as existing. Content already
    // there survives later program starts.
    if (lstat(hostPath.c_str(), &sb) == 0)
        return 0;
    size_t slash = hostPath.rfind('/');
    simMakeDirs(hostPath.substr(0, slash).c_str());
    return simWriteFile(hostPath, content);
}

// Shared by buildBoard() and simBoardReset(), so a new board and a power-cycled one start with the
// same SPI settings.
void spiDefaults(SimDevice& d)
{
    d.spiMode.store(0);
    d.spiLsb.store(0);
    d.spiBits.store(kSpiDefaultBits);
    d.spiSpeed.store(kSpiDefaultSpeed);
}

// A profile that does not parse is reported and replaced by an empty one, so nothing half parsed
// reaches the board.
void profileOf(const std::string& text, SimProfile* prof)
{
    std::string err;
    if (simProfileParse(text, prof, &err) != 0) {
        fprintf(stderr, "simulated board: profile %s\n", err.c_str());
        *prof = SimProfile{};
    }
}

// Fills a new board from the profile the sandbox is built from.
int buildBoard(SimBoardState* s)
{
    std::string src = simProfileSource(), text;
    if (!readText(src, &text))
        fprintf(stderr, "simulated board: cannot read the profile %s; the board carries no devices\n", src.c_str());
    SimProfile prof;
    profileOf(text, &prof);
    std::string copy = simFilePath("board.profile");
    // This copy, not the source, is what simBoardReset() and refuseOtherProfile() read later, so
    // editing the source does not change a board already built. An unreadable source leaves an
    // empty copy.
    if (src != copy && simWriteFile(copy, text) != 0)
        return -1;
    snprintf(s->profile, sizeof s->profile, "%s", src.c_str());
    int slot = 0;
    for (const SimProfileDevice& p : prof.devices) {
        // An unknown kind is skipped before a slot is taken, so the used slots stay contiguous
        // from 0.
        if (!simKindKnown(p.bus, p.kind.c_str())) {
            fprintf(stderr, "simulated board: unknown kind \"%s\" for %s 0x%02X\n", p.kind.c_str(), simBusName(p.bus),
                    p.addr);
            continue;
        }
        // Checked before the slot is indexed: with kSimMaxDevices slots filled, the next device of
        // a known kind ends the loop.
        if (slot == kSimMaxDevices) {
            fprintf(stderr, "simulated board: more than %d devices\n", kSimMaxDevices);
            break;
        }
        SimDevice& d = s->devices[slot++];
        d.bus = static_cast<uint8_t>(p.bus);
        d.addr = p.addr;
        snprintf(d.kind, sizeof d.kind, "%s", p.kind.c_str());
        snprintf(d.name, sizeof d.name, "%s", p.name.c_str());
        snprintf(d.opts, sizeof d.opts, "%s", p.opts.c_str());
        d.kernelHeld = simParseOptions(p.opts).count("kernel") ? 1 : 0;
        spiDefaults(d);
        // Stored last and with release order: a reader that sees 1 through an acquire load also
        // sees the fields written above.
        d.used.store(1, std::memory_order_release);
    }
    if (simModelsAttach(true) != 0)
        return -1;
    simSpsPowerOn(&s->sps);
    simExtAmpPowerOn(&s->extAmp);
    int r = simFpgaPowerOn(prof);
    simBootLoader();
    return r;
}

// The sysfs files of the board: the bridge enable files, each I2C adapter's
// new_device and delete_device files (through which client drivers are
// instantiated and removed), and the attribute files of the kernel drivers
// that hold I2C addresses.
int makeSysfs()
{
    // Results are or-ed together, so one failure does not stop the other files from being made,
    // yet still leaves r non-zero.
    int r = 0;
    for (const char* b : kBridges)
        r |= makeFile(sysPath((std::string("/sys/class/fpga-bridge/") + b + "/enable").c_str()), "0\n");
    for (const char* adapter : {"i2c-0", "i2c-1"})
        for (const char* f : {"new_device", "delete_device"})
            r |= makeFile(sysPath((std::string("/sys/class/i2c-adapter/") + adapter + "/" + f).c_str()), "");
    for (const SimDevice& d : simState()->devices) {
        if (!d.used.load() || !d.kernelHeld)
            continue;
        auto opts = simParseOptions(d.opts);
        std::stringstream attrs(opts.count("attrs") ? opts["attrs"] : "");
        std::string attr;
        int bus = d.bus == SIM_BUS_I2C0 ? 0 : 1;
        char dir[96];
        // For address 0x48 on SIM_BUS_I2C0 this gives /sys/class/i2c-dev/i2c-0/device/0-0048/. An
        // attrs value "a,,b" then makes the files a and b there, the empty item being skipped.
        snprintf(dir, sizeof dir, "/sys/class/i2c-dev/i2c-%d/device/%d-%04x/", bus, bus, d.addr);
        while (std::getline(attrs, attr, ','))
            if (!attr.empty())
                r |= makeFile(sysPath((dir + attr).c_str()), "");
    }
    return r;
}

// A profile's name: its file name without the folder and ".profile".
std::string profileName(const std::string& path)
{
    std::string n = path.substr(path.rfind('/') + 1);
    size_t dot = n.rfind(".profile");
    // The suffix counts only at the very end (8 is its length): "/x/base.profile" gives "base",
    // while "base.profile.old" stays whole. A path without a slash works too, as npos + 1 wraps to
    // 0.
    return dot != std::string::npos && dot + 8 == n.size() ? n.substr(0, dot) : n;
}

// A sandbox keeps the board it was built with: a profile asked by
// CORVANE_BOARD_PROFILE that differs from it ends the program with one line
// (status 2) rather than be ignored.
void refuseOtherProfile(const std::string& root)
{
    const char* env = getenv("CORVANE_BOARD_PROFILE");
    if (!env || !*env)
        return;
    std::string asked = simProfileSource(), askedText, builtText;
    readText(simFilePath("board.profile"), &builtText);
    // The texts are compared, not the paths, so the same profile under another name is accepted.
    // One that cannot be read counts as different.
    if (readText(asked, &askedText) && askedText == builtText)
        return;
    fprintf(stderr,
            "%s: the sandbox %s was built for the board profile \"%s\", not \"%s\"; use a new sandbox for "
            "that profile\n",
            program_invocation_short_name, root.c_str(), profileName(simState()->profile).c_str(),
            profileName(asked).c_str());
    // _exit() runs no exit handlers and flushes no streams, so pending output is flushed by hand
    // first.
    fflush(nullptr);
    _exit(2);
}

// A profile asked by CORVANE_BOARD_PROFILE that cannot be read ends the
// program with one line (status 2) before anything of the sandbox is made:
// a board built from nothing would hold the sandbox for ever.
void refuseUnknownProfile()
{
    const char* env = getenv("CORVANE_BOARD_PROFILE");
    if (!env || !*env)
        return;
    std::string src = simProfileSource(), text;
    if (readText(src, &text))
        return;
    std::vector<std::string> names;
    if (DIR* d = opendir(simProfileDir())) {
        // The size test leaves out a file called just ".profile", whose name would be empty.
        while (struct dirent* e = readdir(d))
            if (std::string n = e->d_name; n.size() > 8 && n.compare(n.size() - 8, 8, ".profile") == 0)
                names.push_back(profileName(n));
        closedir(d);
    }
    // readdir() gives no defined order; sorting keeps the message stable.
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& n : names)
        list += " " + n;
    fprintf(stderr, "%s: no board profile \"%s\" (%s cannot be read); the profiles:%s\n",
            program_invocation_short_name, env, src.c_str(), list.c_str());
    fflush(nullptr);
    _exit(2);
}

void registerDevices()
{
    ioRegisterDevice("/dev/i2c-0", simI2cBusDevice(0));
    ioRegisterDevice("/dev/i2c-1", simI2cBusDevice(1));
    for (int cs = 0; cs < 256; cs++) {
        std::string path = "/dev/spidev0." + std::to_string(cs);
        // All 256 chip selects are passed on each call, with a null device for those the current
        // board lacks.
        ioRegisterDevice(path.c_str(), simFindDevice(SIM_BUS_SPI0, static_cast<uint16_t>(cs)) ? simSpiNodeDevice(cs)
                                                                                             : nullptr);
    }
    ioRegisterDevice("/dev/mem", simMemDevice());
    ioRegisterDevice("/dev/dwlfpga", simDwlFpgaDevice());
    ioRegisterDevice("/dev/fb0", simFbDevice());
    ioRegisterDevice("/dev/watchdog", simWatchdogDevice());
    ioRegisterDevice("/dev/ttyS1", simUecpPortDevice());
    ioRegisterDevice("/dev/ttyS0", simLinkPort0Device());
    ioRegisterDevice("/dev/ttyS2", simLinkPort2Device());
}

} // namespace

int simMakeDirs(const char* hostPath)
{
    std::string p = hostPath;
    // Starting at 1 skips the leading slash: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    // EEXIST is accepted, so another program may create the same folder at the same moment.
    for (size_t i = 1; i <= p.size(); i++) {
        if (i == p.size() || p[i] == '/') {
            std::string part = p.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}

void simBoardInit()
{
    static const char* const dirs[] = {"/dev/shm", "/tmp", "/usr/local/conf", "/var/run", "/usr/share/VRL/log",
                                       "/usr/share/VRL/www/TRN_Equip/Factory"};
    std::string root = sandboxRoot();
    // A changed sandbox root fails this test, and the whole bring-up runs again for the new root.
    if (mod().root == root && simState())
        return;
    refuseUnknownProfile();
    simMakeDirs(root.c_str());
    for (const char* d : dirs)
        simMakeDirs(sysPath(d).c_str());
    // The order matters, and || stops at the first failure: makeSysfs() walks the devices of the
    // attached state, and simStorageInstall() is given the profile copy that buildBoard() writes.
    if (simInstallPrograms() != 0 || simStateAttach(root, buildBoard) != 0 || simModelsAttach(false) != 0 ||
        makeSysfs() != 0 || simFbInstall() != 0 || simStorageInstall(simBoardProfileText()) != 0) {
        // Without its board the simulation cannot run: end here, said,
        // rather than meet a missing page later.
        fprintf(stderr, "simulated board: cannot bring up the board of %s\n", root.c_str());
        exit(1);
    }
    // Needs the attached state and the profile copy, so it can only run after the bring-up above.
    refuseOtherProfile(root);
    registerDevices();
    std::string profile;
    if (readText(simFilePath("board.profile"), &profile))
        simModemsAttach(profile);
    simSpsAttach(profile);
    simExtAmpAttach(profile);
    // Set last, so the early return above is taken only after a complete bring-up.
    mod().root = root;
}

int simWriteFile(const std::string& hostPath, const std::string& text, mode_t mode)
{
    // The pid keeps programs that write the same file at once from sharing a temporary.
    std::string tmp = hostPath + ".new." + std::to_string(getpid());
    // A file of the sandbox is written below its root, through no link out.
    const std::string sys = sandboxSystemPath(hostPath);
    const std::string sysTmp = sys.empty() ? "" : sandboxSystemPath(tmp);
    int fd = sys.empty() ? open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)
                         : sandboxOpenForWriting(sysTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    int r = fd < 0 ? -1 : 0;
    // write() may take only part of the data, so the loop goes on from the bytes done. Empty text
    // skips it and gives an empty file.
    for (size_t done = 0; r == 0 && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            r = -1;
        else
            done += static_cast<size_t>(n);
    }
    // The mode given to open() is cut by the umask: 0755 under umask 077 would become 0700.
    // fchmod() sets it exactly.
    if (r == 0 && fchmod(fd, mode) != 0)
        r = -1;
    // Some file systems report a failed write only at close(), so this is checked before the
    // rename replaces the old file.
    if (fd >= 0 && close(fd) != 0)
        r = -1;
    if (r == 0 && (sys.empty() ? rename(tmp.c_str(), hostPath.c_str()) : ioRename(sysTmp.c_str(), sys.c_str())) != 0)
        r = -1;
    if (r != 0) {
        // Saved first, because unlinking the temporary may change errno before the message is
        // printed.
        int e = errno;
        if (fd >= 0)
            sys.empty() ? unlink(tmp.c_str()) : ioUnlink(sysTmp.c_str());
        fprintf(stderr, "simulated board: cannot write %s: %s\n", hostPath.c_str(), strerror(e));
    }
    return r;
}

int simBoardReset()
{
    SimBoardState* s = simState();
    if (!s)
        return -1;
    SimProfile prof;
    profileOf(simBoardProfileText(), &prof);
    // Every bus is held while devices and state are reset, so code that takes a bus lock never
    // meets a half-reset board. Locks are taken in ascending order and released in reverse; two
    // resets at once therefore cannot deadlock on them.
    for (int b = 0; b < SIM_BUS_COUNT; b++)
        simBusLock(static_cast<SimBusId>(b));
    simModelsPowerOn();
    simStateClearRuntime(s);
    simSpsPowerOn(&s->sps);
    simExtAmpPowerOn(&s->extAmp);
    // Covers all slots, used or not; the profile's devices keep their places, as slots are filled
    // only in buildBoard().
    for (SimDevice& d : s->devices)
        spiDefaults(d);
    for (int b = SIM_BUS_COUNT - 1; b >= 0; b--)
        simBusUnlock(static_cast<SimBusId>(b));
    // The result is kept and returned after the boot loader, which runs even when this fails.
    int r = simFpgaPowerOn(prof);
    // The boot loader runs on every power-up and chooses the bank.
    simBootLoader();
    return r;
}

// Reads the sandbox's copy anew on each call and returns an empty string when it cannot be read.
std::string simBoardProfileText()
{
    std::string text;
    readText(simFilePath("board.profile"), &text);
    return text;
}
