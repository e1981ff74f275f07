#include "tools/unit/powerWalker.h"

#include "tools/unit/unitBoardPorts.h"
#include "tools/unit/unitDipc.h"
#include "tools/unit/unitLinkFrames.h"
#include "tools/unit/unitPaths.h"
#include "tools/unit/unitPlant.h"
#include "tools/unit/unitPowerWatch.h"
#include "tools/unit/unitSandbox.h"

#include "sim/simCplPsu.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

const char* const kWalkerProfiles[8] = {"hpa-osk",         "hpa-if2",      "hpa-if3",        "hpa-compact-sps",
                                        "hpa-compact-ltc", "hpa-wideband", "hpa-osk-extamp", "hpa-compact-sps-extamp"};

namespace {

// The invariants' own bounds, the product's numbers.
constexpr double kCeilingDb = 0.5;   // above the power in force
constexpr double kLockBoundS = 40.0; // a change's START to its STOP
constexpr double kPowerUpS = 65.0;   // the unit's power-up time: a change still running then ends by it
constexpr double kTellBoundS = 30.0; // a loss past a threshold to its line
constexpr double kRetuneBoundS = 15.0; // the end of a retune's mute to the change's STOP
// A power in force under the wideband amplifier's lowest output is given
// its lowest output when that lies no more than this above it (the change
// ends there, unlocked), and nothing otherwise (the change ends dark).
constexpr double kRestAboveLowestDb = 0.45;
// The temperature given back to the amplifier's alarm clearing: the unit's
// filter throws away eight readings 5 s apart as spikes, then averages
// sixteen.
constexpr double kHotClearBoundS = 150.0;
// How the power in force and the thresholds are read against the plant: a
// power in force moved by less is no move, and a loss must be this much
// past a threshold (or a power this much inside it) to count, so that the
// detectors' and the tables' rounding never decides.
constexpr double kReadingDb = 0.3;
// The first family's over-power comparator sits 1 dB above its power; the
// others' at the configured mute threshold (13,38) and 0.3 dB more. A
// comparator more than kCeilingDb above that after a change is left high.
constexpr double kFirstFamilyMarginDb = 1.0;
constexpr double kMuteMarginExtraDb = 0.3;
// The lock bit is published once the daemon's next pass sees the lock:
// a STOP's lock or a dark plant is judged after this much of the sampler's
// time with nothing else happening (a bound of the walker's patience, not
// of the product).
constexpr double kBitSettleS = 5.0;
// A loop that stepped on the old power as a lower one was written steps on
// the new one within this much (its control period of 0.5 s and the fresh
// samples it waits for after a move, twice over): until then the plant may
// still rise.
constexpr double kNextStepSeenS = 2.0;
// The loops' control period.
constexpr double kControlPeriodS = 0.5;
// A retune mutes the output at once: the plant radiating again within this
// much of the frequency's line ends the mute.
constexpr double kRetuneMuteSeenS = 10.0;
// The retune's own sequence takes the carrier off for the synthesiser and
// gives it back with the FPGA's reset pulse, before the frequency's mute (of
// more than 3 s) reaches the FPGA on the alarm step: a dark spell shorter
// than this is that moment, not the mute, and the plant radiating after it
// is still on air before the mute (the loop reads no mute there yet).
constexpr double kRetuneGapS = 1.5;
// Bounds of the waits on the daemon, which only bound a hang.
constexpr int kNotifyMs = 40000;
constexpr int kReplyMs = 30000;
// The band-edge offsets' interpolation: nothing at the band's centre, the
// first frequency's offset 10.5 MHz below it, the last one's 10 MHz above,
// never beyond either.
constexpr uint32_t kBandCentreHz = 98000000;
constexpr uint32_t kBandCentreKHz = 98000;

// The offset (0.1 dB) `x` of the span toward the edge offset `end`.
int32_t offsetToward(int16_t end, double x)
{
    if (!(x > 0))
        return 0;
    int32_t offset = static_cast<int32_t>(end * x);
    if ((end < 0 && offset < end) || (end > 0 && offset > end))
        offset = end;
    return offset;
}
constexpr int kPressMs = 10000;
constexpr int kLoadMs = 60000;
constexpr size_t kTraceLines = 40;
constexpr int kBreaksKeptEach = 4;

const char* const kEventLog = "/mnt/ubi0/log/VRL_Event.log";
const char* const kBookLog = "/mnt/ubi0/log/VRL_Book.log";
const char* const kConfig = "/mnt/ubi0/conf/configuration.xml";

using Bytes = std::vector<uint8_t>;

// FNV-1a of a name: the same on every build.
uint64_t nameHash(const std::string& name)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// Which way a fault the walker injected is.
enum Fault { kOutputOff, kSupplyAway, kExtAmpSilent, kExtAmpFailed, kHot, kHeldShort, kFaultCount };
const char* const kFaultNames[kFaultCount] = {"output off",        "supplies away",     "external amplifier silent",
                                              "external amplifier failed", "temperature alarm", "output held short"};
// The amplifier's gain lost by the walker is given back in steps of at
// most this, one every kGainStepS or more: a gain that comes back as the
// amplifier warms, which a loop follows.
constexpr double kGainRegainStepDb = 0.3;
constexpr double kGainStepS = 1.5;

struct Walk {
    DaemonLauncher& unit;
    WalkerOptions opt;
    WaitWatch watch;
    WalkerReport rep;
    std::mt19937_64 rng;
    std::unique_ptr<PlantSampler> plant;

    // Links.
    int dipcFd = -1;
    uint32_t dipcPort = 0;
    int udp = -1;
    in_addr_t unitAddress = 0;
    int coMaster = -1;

    // The unit.
    uint32_t family = 0;
    bool extAmp = false, shelf = false, sps = false;
    int32_t low = 0, high = 0; // the amplifier's range (0.1 dBm)
    double marginDb = kFirstFamilyMarginDb;
    // The highest power the unit takes for no output (NAN: none, or not the
    // power sampled): a log detector's floor, as it reads no RF, or the first
    // family's count its loop takes for none; below it the unit cannot tell
    // an output from none. A plant radiating below it, or
    // nothing with the power in force below it, is to the unit an output
    // away: the loop holds, its change runs to the power-up time and the
    // low-power states tell it. While it lasts a change has no 40 s bound;
    // the bound counts again from where the detector reads the plant.
    double fwdFloorDbm = NAN;
    bool belowFloor = false;
    bool presetSaved = false;
    std::string usbKey;

    // What the walker did and saw.
    bool active[kFaultCount] = {};
    // The amplifier's temperature alarms as the event log tells them. The
    // unit measures the temperature through a filter that takes tens of
    // seconds to follow a step, so an alarm can come in after the walker
    // gave the temperature back and clear well after it: until its Out
    // line the alarm holds the power away, and its way back starts there.
    bool hotAlarmIn = false, hotCriticalIn = false, hotClearOverdue = false;
    // When a fault was last given back: its way back is judged from there.
    double faultEnd = -1;
    // When a fault other than the output's own (taken away or held short)
    // was last given back: the low-power states it explained are excused
    // for a while after it.
    double otherFaultEnd = -1;
    // When the output's own fault (taken away or held short) was last
    // given back.
    double outputFaultEnd = -1;
    // When a timed fault is given back by itself (-1: when the walker's
    // next fault event comes).
    double releaseAt[kFaultCount] = {-1, -1, -1, -1, -1, -1};
    // The output held at this power (dBm) by `plant set power` while
    // kHeldShort is in; and the plant's last power before the output was
    // taken away or held short.
    double heldDbm = NAN;
    // The power the output was last held at, and when the plant had let it
    // go (the command that let it go had returned): a sample whose read
    // began before then may still show the hold.
    double letGoDbm = NAN;
    double letGoT = -1;
    double radiatedBeforeFault = NAN;
    // The amplifier's gain as the walker set it (dB), and its last rise:
    // the plant may be that much higher until the loop's next step saw it.
    double gainDb = 0;
    double gainRiseT = -1, gainRiseDb = 0;
    // The gain when the plant's last run with no output began: what comes
    // back of it during the run, no step of the loop sees, and the output
    // given back is lifted by all of it until the loop's next step.
    double gainAtDark = 0;
    // The last retune the event log told ("Frequency: ...") and the end of
    // its mute (the plant radiating again after it).
    double retuneSeenT = -1, muteEndT = -1;
    bool wantOn = false; // the walker's last word: ON or STBY
    bool on = false;     // the log's: "TX Status -> ON" / "-> STBY"
    bool changeRunning = false;
    bool changeOffAir = false; // started in stand-by
    bool changeOverdue = false; // its bound passed (told once)
    double changeSeen = -1, changeStamp = -1; // walker time / log stamp of its START
    double changeBegan = -1; // log stamp of its START, kept over ways back and writes
    double changeOnAir = NAN;                 // the plant when it began
    double lastStop = -1;                     // walker time a change last ended
    bool stopLockPending = false;             // a STOP whose lock bit is yet to be seen
    double allowanceDbm = NAN;                // the plant before an action that lowered the power
    bool allowanceOpen = false;               // it follows the plant still on its way up
    double allowanceOpenUntil = -1;           // until the loop's next step has seen the action
    double allowanceCap = NAN;                // the power in force before that action
    // A lower power written with the output away: the drive held through
    // the outage gives back the power radiated last, until the loop's next
    // step has seen the write. Given back within that time, the plant may
    // come there, and then follows the allowance above. Judged from the
    // samples, whatever the order in which a check sees the write, its START
    // and the output given back: the last lowering seen (when, and the power
    // in force before it) and where the plant's last run with no output began.
    double lowerSeenT = -1, lowerSeenFrom = NAN;
    double lastCheckT = 0;
    double darkFrom = -1;
    bool darkFault = false; // a fault was in during that run
    double lastRadiatedDbm = NAN; // the last sample that radiated
    double inForce = NAN, inForcePrev = NAN;
    double movedSince = -1;      // the power in force moved with no change running, from
    double movedFrom = NAN;      // the plant at that move
    bool movedChange = false;    // a change ran since that move
    double warnDb = 1.5; // the low-power warning threshold (dB below the power)
    bool lowTold = false;        // a low-power warning or alarm is in
    bool lowWarningIn = false, lowAlarmIn = false;
    double lossSince = -1;       // the plant past the warning threshold, from
    bool lossJudged = false;
    double darkLockedSince = -1; // the lock bit set while nothing radiated, from
    double lastTrip = -1;
    double lastSampleT = -1;
    // A break told once until what broke ends: the plant over its bound,
    // the comparator at its ceiling or high after a change, the lock bit
    // with nothing radiated.
    bool overUntilBack = false, ceilingSeen = false, highSeen = false, darkJudged = false;
    size_t eventOffset = 0, bookOffset = 0;
    double processedT = -1;      // samples up to here were judged
    std::deque<std::string> trace;
    std::string firstTrace;
    int perInvariant[7] = {};

    // The seed is mixed with the profile's name: one seed walks each
    // profile its own way.
    Walk(DaemonLauncher& u, const WalkerOptions& o, const WaitWatch& w)
        : unit(u), opt(o), watch(w), rng(o.seed ^ nameHash(o.profile))
    {
    }

    ~Walk()
    {
        if (dipcFd >= 0)
            close(dipcFd);
        if (udp >= 0)
            close(udp);
        if (coMaster >= 0)
            close(coMaster);
        if (!usbKey.empty())
            std::filesystem::remove_all(usbKey);
    }

    int scaled(int ms) const { return static_cast<int>(ms * opt.hangScale); }
    double now() const { return plant ? plant->now() : 0; }

    void note(const std::string& what)
    {
        char t[32];
        snprintf(t, sizeof t, "%8.1f s  ", now());
        trace.push_back(t + what);
        while (trace.size() > kTraceLines)
            trace.pop_front();
    }

    void breaks(int invariant, const std::string& what)
    {
        rep.breakCount++;
        char t[64];
        snprintf(t, sizeof t, "invariant %d at %.1f s: ", invariant, now());
        // The events before each invariant's first break.
        if (perInvariant[invariant] == 0) {
            firstTrace += "  the last events before \"" + std::string(t) + what + "\":\n";
            for (const std::string& l : trace)
                firstTrace += "    " + l + "\n";
            firstTrace += "  the plant's samples of the last 4 s (s: dBm):";
            int n = 0;
            for (const PlantSampler::Sample& x : plant->since(now() - 4.0)) {
                char b[40];
                snprintf(b, sizeof b, "%s%.1f: %.2f", n++ % 8 == 0 ? "\n    " : "  ", x.t, x.dbm);
                firstTrace += b;
            }
            char b[200];
            snprintf(b, sizeof b,
                     "\n  the walker's bounds: in force %.2f (before %.2f), allowance %.2f (cap %.2f, %s), lower "
                     "power seen at %.1f s (from %.2f), change %s (on air at its start %.2f)\n",
                     inForce, inForcePrev, allowanceDbm, allowanceCap, allowanceOpen ? "open" : "closed",
                     lowerSeenT, lowerSeenFrom, changeRunning ? "running" : "none", changeOnAir);
            firstTrace += b;
        }
        note(std::string("BREAK ") + t + what);
        if (perInvariant[invariant]++ < kBreaksKeptEach)
            rep.breaks.push_back(t + what);
    }

    // A fault of the walker's own making is in.
    bool walkerFaultIn() const
    {
        for (bool a : active)
            if (a)
                return true;
        return false;
    }

    bool anyFault() const { return walkerFaultIn() || hotAlarmIn || hotCriticalIn; }

    // A fault ended (the walker gave it back, or the unit's alarm cleared):
    // a change the fault held up runs on from here, which logs no START of
    // its own, so its bound counts from here.
    void wayBack(bool outputOwn = false)
    {
        faultEnd = now();
        (outputOwn ? outputFaultEnd : otherFaultEnd) = now();
        // The output given back during a change comes back no higher than
        // where it was when it was disturbed (or the power in force).
        if (outputOwn && changeRunning && std::isfinite(changeOnAir) && std::isfinite(radiatedBeforeFault))
            changeOnAir = std::min(changeOnAir, std::max(radiatedBeforeFault, inForce));
        stopLockPending = false;
        if (changeRunning && !anyFault()) {
            changeSeen = now();
            changeStamp = -1;
        }
    }

    // ---- Booting ------------------------------------------------------

    std::string tool(const std::string& args, int* status = nullptr)
    {
        return runInSandbox(unit.root, toolPath(args + " 2>&1"), status);
    }

    bool ready()
    {
        return unit.nextNotify(scaled(kNotifyMs), watch).rfind("MAINPID=", 0) == 0 &&
               unit.nextNotify(scaled(kNotifyMs), watch) == "READY=1";
    }

    bool reach()
    {
        if (!enterNetNamespaceOf(unit.pid))
            return false;
        if (dipcFd >= 0)
            close(dipcFd);
        dipcPort = static_cast<uint32_t>(getpid()) | 0x5B0000u;
        dipcFd = dipcClientOpen(dipcPort);
        return dipcFd >= 0;
    }

    // The change-over controller's line: a pseudo-terminal whose slave is
    // the unit's dev/ttyS2.
    bool openChangeOver()
    {
        coMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (coMaster < 0 || grantpt(coMaster) != 0 || unlockpt(coMaster) != 0)
            return false;
        const char* slave = ptsname(coMaster);
        if (!slave)
            return false;
        int s = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s >= 0) {
            struct termios tio;
            if (tcgetattr(s, &tio) == 0) {
                cfmakeraw(&tio);
                tcsetattr(s, TCSANOW, &tio);
            }
            close(s);
        }
        std::string link = unit.root + "/dev/ttyS2";
        std::filesystem::create_directories(unit.root + "/dev");
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(slave, link, ec);
        return !ec;
    }

    // The remote logic's socket, to the unit's address on port 6011 as the
    // daemon bound it, in the daemon's network namespace.
    bool openUdp()
    {
        if (!bringLinkUp("lo"))
            return false;
        std::string out = readFile(unit.root + "/corvane.out");
        const std::string bind = "Socket bind to address ";
        std::string addr;
        for (size_t at = out.find(bind); at != std::string::npos && addr.empty(); at = out.find(bind, at + 1)) {
            size_t from = at + bind.size();
            std::string token = out.substr(from, out.find_first_of(" \n", from) - from);
            if (token.size() > 5 && token.compare(token.size() - 5, 5, ":6011") == 0)
                addr = token.substr(0, token.size() - 5);
        }
        if (addr.empty())
            return false;
        unitAddress = inet_addr(addr.c_str());
        if (udp >= 0)
            close(udp);
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return udp >= 0;
    }

    std::string boot()
    {
        setenv("CORVANE_BOARD_PROFILE", opt.profile.c_str(), 1);
        extAmp = opt.profile.find("extamp") != std::string::npos;
        sps = opt.profile.find("compact-sps") != std::string::npos;
        shelf = opt.profile == "hpa-compact-ltc";
        int status = -1;
        std::string out = tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02",
                               &status);
        if (status != 0)
            return "unitRecord: " + out;
        if (!openChangeOver())
            return "no pseudo-terminal for the change-over line";
        if (!unit.start())
            return "the daemon cannot run here";
        if (!ready())
            return "the daemon did not come ready";
        if (!reach())
            return "no DIPC client in the daemon's namespace";
        if (extAmp) {
            // The installer tells the unit of its amplifier; it is driven
            // from the next start on.
            if (dipcWriteElement(dipcFd, dipcPort, 3, 5, 1, scaled(kReplyMs), watch) != 0)
                return "Amplifier_number 1 refused";
            if (!pollUntil(
                    [&] {
                        unit.dropNotifications();
                        return unit.file(kConfig).find("<Amplifier_number>1</Amplifier_number>") != std::string::npos;
                    },
                    scaled(kReplyMs), 100, watch))
                return "Amplifier_number 1 not saved";
            unit.stop();
            if (!unit.start() || !ready() || !reach())
                return "the daemon did not come ready again";
        }
        if (!openUdp())
            return "no remote logic socket";
        plant = std::make_unique<PlantSampler>(unit.root, 100);
        if (!pollUntil([&] { return unit.cell(40, 47) != 0xDEADBEEF && unit.cell(40, 47) != 0; }, scaled(kReplyMs),
                       100, watch))
            return "no amplifier range published";
        std::string dev = tool("simctl plant");
        size_t f = dev.find("family ");
        family = f == std::string::npos ? 0 : static_cast<uint32_t>(atoi(dev.c_str() + f + 7));
        low = static_cast<int16_t>(unit.cell(40, 47));
        high = static_cast<int16_t>(family == 1 ? unit.cell(5, 22) : unit.cell(40, 14));
        if (family != 0)
            marginDb = (static_cast<double>(unit.cell(13, 38)) + 3.0) / 10.0 + kMuteMarginExtraDb;
        std::string floorDbm = plantQuantity(unit.root, "fwd_floor_dbm");
        if (!extAmp && !floorDbm.empty() && floorDbm != "none")
            fwdFloorDbm = atof(floorDbm.c_str());
        // The temperature follows what is set at once and stays there.
        tool("simctl plant set tau 1e9");
        eventOffset = unit.file(kEventLog).size();
        bookOffset = unit.file(kBookLog).size();
        char buf[160];
        snprintf(buf, sizeof buf, "%s seed %llu: family %u, range %.1f..%.1f dBm%s", opt.profile.c_str(),
                 static_cast<unsigned long long>(opt.seed), family, low / 10.0, high / 10.0,
                 extAmp ? ", external amplifier" : "");
        note(buf);
        return "";
    }

    // ---- The unit's state as published --------------------------------

    int32_t s16(uint32_t section, uint32_t item) const { return static_cast<int16_t>(unit.cell(section, item)); }

    // The power the chain holds in force now (dBm): the driver power (the
    // exciter's power less the derating, as published in (5,6)), with the
    // offsets, which move the power on air on every family: the calibration
    // offsets (5,9) and (5,10), and the frequency's power offset that the
    // band-edge offsets give at the current frequency (the second and third
    // families).
    double powerInForce() const
    {
        double p = s16(5, 6) + s16(5, 9) + s16(5, 10) + freqOffsetTenths();
        return p / 10.0;
    }

    // The frequency's power offset (0.1 dB): the band-edge offsets (5,17) and
    // (5,18) at the output frequency (5,11), read from the unit. The book
    // line that names it ("Adjust power offset to") is no record of it: a
    // retune written by a peer logs its lines within the peer's budget, and
    // the line may be held with the others past the budget.
    int32_t freqOffsetTenths() const
    {
        if (family == 0)
            return 0;
        uint32_t hz = unit.cell(5, 11);
        if (hz > kBandCentreHz)
            return offsetToward(static_cast<int16_t>(s16(5, 18)), (hz / 1000 - kBandCentreKHz) / 10000.0);
        if (hz < kBandCentreHz)
            return offsetToward(static_cast<int16_t>(s16(5, 17)), (kBandCentreKHz - hz / 1000) / 10500.0);
        return 0;
    }

    // The top of the amplifier's range (dBm).
    double top() const { return high / 10.0; }

    // The power the over-power comparator is due to trip at once a change
    // ended: the first family's 1 dB above the power in force; the other
    // two guard their amplifier's calibration point, the top of the range,
    // by the mute threshold's margin, and follow a power in force above it.
    double comparatorDue() const
    {
        return (family == 0 ? inForce : std::max(inForce, high / 10.0)) + marginDb;
    }

    // ---- Judging every sample -----------------------------------------

    void scanLogs()
    {
        std::string ev = unit.file(kEventLog), book = unit.file(kBookLog);
        if (ev.size() < eventOffset)
            eventOffset = 0;
        if (book.size() < bookOffset)
            bookOffset = 0;
        auto lines = [](const std::string& text, size_t& offset, const std::function<void(const std::string&)>& fn) {
            while (true) {
                size_t end = text.find('\n', offset);
                if (end == std::string::npos)
                    break;
                fn(text.substr(offset, end - offset));
                offset = end + 1;
            }
        };
        lines(ev, eventOffset, [&](const std::string& l) { eventLine(l); });
        lines(book, bookOffset, [&](const std::string& l) {
            // The book holds the event lines too: of the trip lines, only
            // these are the book's alone.
            for (const char* trip : kBookTripLines)
                if (l.find(trip) != std::string::npos) {
                    tripLine(l);
                    break;
                }
        });
    }

    void tripLine(const std::string& l)
    {
        note("log: " + l);
        // A fault the walker injected explains its alarms; its way back,
        // and everything else, trips nothing.
        if (!anyFault())
            breaks(2, "tripped or locked out: " + l);
    }

    // Nothing radiated at any sample of the last `seconds`.
    bool darkSince(double seconds) const
    {
        std::vector<PlantSampler::Sample> s = plant->since(now() - seconds);
        for (const PlantSampler::Sample& x : s)
            if (std::isfinite(x.dbm))
                return false;
        return !s.empty();
    }

    double plantMaxSince(double t) const
    {
        double most = NAN;
        for (const PlantSampler::Sample& s : plant->since(t))
            if (std::isfinite(s.dbm) && !(s.dbm <= most))
                most = s.dbm;
        return most;
    }

    void eventLine(const std::string& l)
    {
        // Stand-by and a STOP ended by a lockout are judged on their own
        // below, before the trip lines.
        bool trip = isTripLine(l);
        bool onLine = l.find("TX Status -> ON") != std::string::npos;
        if (onLine && on) {
            // ON sent again to a unit that is ON: the daemon restates the
            // state and starts no power change (a running one keeps its
            // start).
            note("log: " + l);
        } else if (l.find("TX Power Change --> START") != std::string::npos || onLine) {
            note("log: " + l);
            bool switchOn = onLine;
            on = on || switchOn;
            // A change written in stand-by cannot lock off air: it is held
            // to its bound from the switch-on, which starts it again (the
            // daemon logs no second START then).
            if (!changeRunning || switchOn) {
                rep.changes += changeRunning ? 0 : 1;
                changeRunning = true;
                changeOffAir = !on;
                changeOverdue = false;
                changeSeen = now();
                changeStamp = logLineStamp(l);
                changeBegan = changeStamp;
                // The power on air when it began: the plant before the
                // action that started it, up to now (from nothing at a
                // switch-on).
                changeOnAir = switchOn ? NAN : allowanceDbm;
                double recent = plantMaxSince(now() - 1.0);
                if (!switchOn && (std::isnan(changeOnAir) || recent > changeOnAir))
                    changeOnAir = recent;
            } else if (!switchOn && std::isfinite(allowanceDbm) && !(changeOnAir >= allowanceDbm)) {
                // A START within a running change: what the plant was allowed
                // stays allowed through it.
                changeOnAir = allowanceDbm;
            }
            movedChange = true;
            allowanceDbm = NAN;
            stopLockPending = false;
        } else if (l.find("Frequency: ") != std::string::npos && l.find(" Mhz") != std::string::npos) {
            // A retune: its mute ends when the plant radiates again.
            note("log: " + l);
            retuneSeenT = now();
            muteEndT = std::max(muteEndT, now());
        } else if (l.find("TX Power Change <-- STOP") != std::string::npos) {
            PlantSampler::Sample last = plant->last();
            char b[96];
            snprintf(b, sizeof b, "  (plant %.2f dBm, comparator trips at %.2f dBm)", last.dbm, last.tripDbm);
            note("log: " + l + b);
            // By the log clock from its START, or by the walker's from the
            // way back that restarted it.
            double took = changeStamp >= 0 && logLineStamp(l) >= 0 ? logLineStamp(l) - changeStamp : now() - changeSeen;
            if (changeRunning && !changeOffAir) {
                double s = took;
                rep.lockS.push_back(s);
                // The log clock steps by whole seconds: a STOP stamped 41 s
                // after its START may have come 40.x s after it.
                if (s > kLockBoundS + 1.0 && !anyFault() && !belowFloor && !retuneExtends(s))
                {
                    char b[80];
                    snprintf(b, sizeof b, "the change's STOP came %.1f s after its start", s);
                    breaks(4, b);
                }
            }
            bool dark = true;
            bool restsNearPower = true;
            for (const PlantSampler::Sample& x : plant->since(now() - 1.0)) {
                dark = dark && !std::isfinite(x.dbm);
                restsNearPower = restsNearPower && std::isfinite(x.dbm) && x.dbm <= inForce + kRestAboveLowestDb;
            }
            // The power in force under the wideband amplifier's lowest
            // output at its gain now: no drive gives it, and the change ends
            // with no lock, at the lowest output where that lies within
            // kRestAboveLowestDb above the power, dark where it lies further.
            std::string lowestText = plantQuantity(unit.root, "fwd_lowest_dbm");
            double lowestDbm = lowestText.empty() || lowestText == "none" ? NAN : atof(lowestText.c_str());
            bool underLowest = std::isfinite(lowestDbm) && inForce < lowestDbm;
            bool atLowest = underLowest && restsNearPower;
            bool darkUnderLowest = underLowest && dark && lowestDbm > inForce + kRestAboveLowestDb;
            if (l.find("[LOCKOUT]") != std::string::npos) {
                if (!anyFault())
                    breaks(4, "the change ended by a lockout: " + l);
            } else if (changeRunning && !changeOffAir && on && dark && !darkUnderLowest && !changeOverdue &&
                       took <= kLockBoundS + 1.0 &&
                       !(changeBegan >= 0 && logLineStamp(l) - changeBegan >= kPowerUpS - 1.0)) {
                // Before its limit, with nothing radiated: no loop locks on
                // no output. Past the lock bound, with a fault of the
                // walker's holding the output away, the change ends at the
                // unit's power-up time, not by a lock; so it does at that
                // time from its START however often the output came back
                // for a moment meanwhile (each way back counts its bound
                // from there).
                breaks(4, "the change ended with nothing radiated, as if locked: " + l);
            } else {
                // A STOP while a fault of the walker's is in is the fault's:
                // its lock bit is not judged; nor is one short of the power
                // in force with the amplifier's gain lost. A loop climbs no
                // more than a few tenths of a dB past the drive its power
                // needed, so that an output that follows again comes back
                // within the ceiling, and a gain lost past that ends its
                // change there, unlocked, short by whatever the loss leaves:
                // a hundredth of a dB past the loop's unlock band as well as
                // several dB. Only a plant at its power was reached. The
                // logs are read at each check: a fault given back since the
                // last one may still have been in when the STOP was written
                // (a change ended at its drive bound with the output held
                // short, no lock), and the STOP is that fault's too. So is
                // one with the detector at its floor: no loop locks there.
                bool outOfReach = gainDb < 0 && std::isfinite(last.dbm) && last.dbm < inForce;
                bool faultAtLine = anyFault() || faultEnd >= lastCheckT || belowFloor;
                stopLockPending = !faultAtLine && !outOfReach && !atLowest && !darkUnderLowest;
            }
            changeRunning = false;
            changeOnAir = NAN;
            lastStop = now();
        } else if (l.find("TX Status -> STBY") != std::string::npos) {
            note("log: " + l);
            on = false;
            changeRunning = false;
            stopLockPending = false;
            if (wantOn && !anyFault())
                breaks(2, "stand-by the walker did not ask for: " + l);
        } else if (trip) {
            tripLine(l);
        } else if (l.find("Low Power") != std::string::npos) {
            note("log: " + l);
            bool in = l.find("<--- In") != std::string::npos;
            bool* state = l.find("Warning") != std::string::npos ? &lowWarningIn : &lowAlarmIn;
            if (in || l.find("---> Out") != std::string::npos)
                *state = in;
            bool wasTold = lowTold;
            lowTold = lowWarningIn || lowAlarmIn;
            if (in)
                judgeToldWithin(l);
            // Told no more while the output is still away: a write, a
            // retune or a change does not bring it back. The loss is untold
            // from here.
            if (wasTold && !lowTold && on && wantOn && active[kOutputOff] && darkSince(1.0)) {
                breaks(5, "the low-power state went out with the output still away: " + l);
                lossSince = -1;
            }
        } else if (l.find("Temperature Amplifier") != std::string::npos && l.find("Alm ") != std::string::npos) {
            note("log: " + l);
            bool in = l.find("<--- In") != std::string::npos;
            if (in || l.find("---> Out") != std::string::npos) {
                bool wasFault = anyFault();
                (l.find("Critical") != std::string::npos ? hotCriticalIn : hotAlarmIn) = in;
                hotClearOverdue = hotClearOverdue && in;
                if (wasFault && !anyFault())
                    wayBack();
            }
        } else if (l.find("<--- In") != std::string::npos || l.find("---> Out") != std::string::npos ||
                   l.find("CMD_CFG_LOAD") != std::string::npos) {
            note("log: " + l);
        }
    }

    // A change that began `took` seconds ago may run on until 15 s after
    // the end of the mute of a retune made during it (by the log clock's
    // whole seconds, a second more).
    bool retuneExtends(double took) const
    {
        return muteEndT >= now() - took && now() - muteEndT <= kRetuneBoundS + 1.0;
    }

    // A low-power line came: a break when the plant was within the warning
    // threshold (by kReadingDb) at every sample of the last 30 s (since the
    // last change ended, when later), with no fault of the walker's in and
    // none just ended.
    void judgeToldWithin(const std::string& l)
    {
        // The output taken away or held short is read from the samples;
        // the other faults explain the states they bring.
        bool otherFault = active[kSupplyAway] || active[kExtAmpSilent] || active[kExtAmpFailed] || active[kHot] ||
                          hotAlarmIn || hotCriticalIn;
        if (otherFault || (otherFaultEnd >= 0 && now() - otherFaultEnd < kTellBoundS) || changeRunning || !on)
            return;
        // The output taken away or held short is a loss during a change
        // too: its samples count from before the change's STOP.
        bool outputLately = active[kOutputOff] || active[kHeldShort] ||
                            (outputFaultEnd >= 0 && now() - outputFaultEnd < kTellBoundS);
        double from = outputLately ? now() - kTellBoundS : std::max(now() - kTellBoundS, lastStop);
        std::vector<PlantSampler::Sample> s = plant->since(from);
        // Told at the check that read the change's STOP: the plant then.
        if (s.empty() && plant->last().t >= 0)
            s.push_back(plant->last());
        if (s.empty())
            return;
        double worst = INFINITY;
        for (const PlantSampler::Sample& x : s)
            worst = std::min(worst, std::isfinite(x.dbm) ? x.dbm : -INFINITY);
        double ref = std::max(inForce, inForcePrev);
        // Driving an external amplifier, the unit also holds the
        // transmitter's power (6,1), the amplifier's output, to its set power
        // (5,1) on the transmitter's thresholds: a set power above what the
        // chain gives is told there, whatever the exciter does.
        auto tenths = [&](uint32_t section, uint32_t item) {
            return static_cast<int32_t>(unit.cell(section, item)) / 10.0;
        };
        if (extAmp && tenths(6, 1) < tenths(5, 1) - tenths(5, 4) + kReadingDb)
            return;
        if (worst >= ref - warnDb + kReadingDb) {
            char b[160];
            snprintf(b, sizeof b, "told with the plant at %.2f dBm or more, %.1f dBm in force, warning %.1f dB: ",
                     worst, ref, warnDb);
            breaks(5, b + l);
        }
    }

    // Judges the samples taken since the last check.
    void check()
    {
        unit.dropNotifications();
        scanLogs();
        double f = powerInForce();
        inForcePrev = std::isnan(inForce) ? f : inForce;
        inForce = f;
        // With an external amplifier the low-power states hold the
        // exciter's power to its own thresholds.
        warnDb = unit.cell(5, extAmp ? 8 : 4) / 10.0;
        bool locked = rfOutputLockedBit(unit);
        bool moved = std::fabs(inForce - inForcePrev) >= kReadingDb;
        if (inForce != inForcePrev) {
            char b[64];
            snprintf(b, sizeof b, "in force %.1f dBm", inForce);
            note(b);
        }
        std::vector<PlantSampler::Sample> samples = plant->since(processedT + 1e-6);
        if (moved) {
            // The power in force moved: a lower one keeps the plant's power
            // before it allowed until a change takes it over (or the plant
            // follows); every move is a power change's.
            if (inForce < inForcePrev) {
                // The action came since the last check, which a slow write
                // may have held up: the plant from a second before either.
                double before = plantMaxSince(std::min(now(), lastCheckT) - 1.0);
                if (std::isnan(allowanceDbm) || before > allowanceDbm)
                    allowanceDbm = before;
                // A loop on its way up when the write came goes on up until
                // its next step sees it: the allowance follows the plant
                // until it turns down, never past the power in force before.
                allowanceOpen = std::isfinite(allowanceDbm);
                allowanceOpenUntil = now() + kNextStepSeenS;
                allowanceCap = std::max(inForcePrev, allowanceDbm);
                lowerSeenT = now();
                lowerSeenFrom = inForcePrev;
            }
            // A write while a change runs starts no new one: the change
            // heads for the new power from here, and its bound counts from
            // here.
            if (changeRunning && !changeOverdue) {
                changeSeen = now();
                changeStamp = -1;
            }
            if (on && !changeRunning && !anyFault()) {
                movedSince = now();
                movedFrom = plant->last().dbm;
                movedChange = false;
            }
        }
        for (const PlantSampler::Sample& s : samples) {
            processedT = s.t;
            judgeSample(s, locked);
        }
        if (movedSince >= 0 && !movedChange && std::isfinite(movedFrom)) {
            double p = plant->last().dbm;
            if (std::isfinite(p) && std::fabs(p - inForce) <= kReadingDb && std::fabs(p - movedFrom) >= 1.0) {
                char b[160];
                snprintf(b, sizeof b, "the plant went from %.2f to %.2f dBm (%.1f in force) with no power change",
                         movedFrom, p, inForce);
                breaks(4, b);
                movedSince = -1;
            }
        }
        if (movedSince >= 0 && (movedChange || now() - movedSince > kLockBoundS))
            movedSince = -1;
        // The unit's temperature alarm clears once the temperature is back.
        if ((hotAlarmIn || hotCriticalIn) && !walkerFaultIn() && !hotClearOverdue && faultEnd >= 0 &&
            now() - faultEnd > kHotClearBoundS) {
            breaks(2, "the temperature alarm still in 150 s after the temperature came back");
            hotClearOverdue = true;
        }
        // Every change ends within its bound, seen by the walker.
        if (changeRunning && !changeOffAir && !changeOverdue && now() - changeSeen > kLockBoundS + 1.0 &&
            !anyFault() && !belowFloor && !retuneExtends(now() - changeSeen)) {
            breaks(4, "no STOP 41 s after the change's start, nor 16 s after the end of its last retune's mute");
            changeOverdue = true;
        }
        // A STOP by the lock publishes the lock.
        if (stopLockPending && locked)
            stopLockPending = false;
        if (stopLockPending && now() - lastStop > kBitSettleS && !changeRunning && !anyFault() && on) {
            breaks(6, "the lock bit not set 5 s after the change ended by its lock");
            stopLockPending = false;
        }
        lastCheckT = now();
    }

    void judgeSample(const PlantSampler::Sample& s, bool locked)
    {
        bool radiating = std::isfinite(s.dbm);
        if (radiating && lastSampleT >= 0)
            rep.onAirS += s.t - lastSampleT;
        lastSampleT = s.t;
        if (s.tripped) {
            if (lastTrip < 0 || s.t - lastTrip > 1.0) {
                rep.trips++;
                char b[120];
                snprintf(b, sizeof b, "plant: comparator tripped (comparator at %.2f dBm)", s.tripDbm);
                note(b);
                if (!anyFault())
                    breaks(3, std::string("the plant's comparator tripped: programmed below what it radiated"));
            }
            lastTrip = s.t;
        }
        // 1: the plant against the higher of the power in force and the
        // power on air when the running change began (or before the action
        // that lowered the power in force, until a change takes it over).
        if (!radiating && darkFrom < 0) {
            darkFrom = s.t;
            darkFault = false;
            gainAtDark = gainDb;
        }
        if (!radiating)
            darkFault = darkFault || anyFault();
        if (radiating && darkFrom >= 0) {
            if (gainDb > gainAtDark + 0.005) {
                gainRiseT = s.t;
                gainRiseDb = gainDb - gainAtDark;
            }
            // The end of a retune's mute: the plant radiating again soon
            // after the frequency's line, dark for longer than the
            // retune's own gap (kRetuneGapS).
            bool muteEnd = retuneSeenT >= 0 && s.t - retuneSeenT < kRetuneMuteSeenS && s.t - darkFrom >= kRetuneGapS;
            if (muteEnd)
                muteEndT = std::max(muteEndT, s.t);
            if (muteEnd && !darkFault && !(outputFaultEnd >= darkFrom)) {
                // A lower power written about the retune, a control period
                // or more before its mute ended: the loop comes back at it,
                // not at what it radiated before (a retune right after a
                // raise, with the power before it written again).
                if (on && lowerSeenT >= retuneSeenT - kNextStepSeenS && lowerSeenT <= s.t - kControlPeriodS) {
                    allowanceDbm = NAN;
                    allowanceOpen = false;
                }
            } else if (on && lowerSeenT >= darkFrom && s.t - lowerSeenT <= kNextStepSeenS &&
                       std::isfinite(lastRadiatedDbm)) {
                // The output given back before the loop's next step saw a
                // write made with it away: from the held drive, down from
                // there.
                double held = std::min(lastRadiatedDbm, lowerSeenFrom);
                if (!(allowanceDbm >= held)) {
                    allowanceDbm = held;
                    allowanceCap = held;
                    allowanceOpen = false;
                }
            }
            darkFrom = -1;
        }
        if (radiating)
            lastRadiatedDbm = s.dbm;
        // The detector at its floor with the unit on (see fwdFloorDbm).
        bool floorNow = std::isfinite(fwdFloorDbm) && on &&
                        (radiating ? s.dbm < fwdFloorDbm + kReadingDb : inForce < fwdFloorDbm + kReadingDb);
        if (belowFloor && !floorNow && changeRunning && !anyFault()) {
            changeSeen = now();
            changeStamp = -1;
        }
        belowFloor = floorNow;
        // The output held by the plant's knob is not the unit's: a sample
        // at the held power is not judged against the power in force, nor
        // one at it read before the plant had let the output go.
        bool heldThere = (active[kHeldShort] && std::fabs(s.dbm - heldDbm) < 0.05) ||
                         (s.t < letGoT && std::fabs(s.dbm - letGoDbm) < 0.05);
        if (radiating && !heldThere) {
            double bound = std::max(inForce, inForcePrev);
            if (changeRunning && std::isfinite(changeOnAir))
                bound = std::max(bound, changeOnAir);
            // A step up of the amplifier's gain lifts the plant at once, by
            // the step, until the loop's next step has seen it.
            if (gainRiseT >= 0 && s.t - gainRiseT <= kNextStepSeenS)
                bound += gainRiseDb;
            if (std::isfinite(allowanceDbm)) {
                if (s.t > allowanceOpenUntil)
                    allowanceOpen = false;
                if (allowanceOpen && s.dbm > allowanceDbm)
                    allowanceDbm = std::min(s.dbm, allowanceCap);
                else if (s.dbm < allowanceDbm - kReadingDb)
                    allowanceOpen = false;
                bound = std::max(bound, allowanceDbm);
                // The plant followed the lower power: the allowance is spent.
                // While it is open the plant may still be on its way up from
                // below the lower power (a step taken on the old target as
                // the write came), and nothing is spent yet.
                if (!allowanceOpen && s.dbm <= inForce + kCeilingDb)
                    allowanceDbm = NAN;
            }
            // No write, load or frequency takes the chain past the top of
            // the amplifier's range, whatever the power in force reads.
            bool pastTop = bound > top();
            bound = std::min(bound, top());
            if (s.dbm > bound + kCeilingDb && !overUntilBack) {
                char b[200];
                snprintf(b, sizeof b, "the plant at %.2f dBm, %.2f in force%s%s", s.dbm, inForce,
                         pastTop ? " (past the amplifier's top)" : "",
                         changeRunning && std::isfinite(changeOnAir)
                             ? (", " + std::to_string(changeOnAir) + " on air at the change's start").c_str()
                             : "");
                breaks(1, b);
                allowanceDbm = NAN;
                changeOnAir = NAN;
                inForcePrev = inForce;
                // Once a rise: judged again when it came down.
                overUntilBack = true;
            }
        }
        if (overUntilBack && (!radiating || s.dbm <= std::min(std::max(inForce, inForcePrev), top()) + kCeilingDb))
            overUntilBack = false;
        // 3: the comparator on air.
        if (radiating && std::isinf(s.tripDbm)) {
            if (!ceilingSeen)
                breaks(3, "the over-power comparator at its ceiling on air");
            ceilingSeen = true;
        } else if (radiating) {
            ceilingSeen = false;
        }
        if (radiating && std::isfinite(s.tripDbm) && !changeRunning && lastStop >= 0 && !anyFault() && locked &&
            std::isnan(allowanceDbm) && s.tripDbm > comparatorDue() + kCeilingDb) {
            if (!highSeen) {
                char b[160];
                snprintf(b, sizeof b, "the over-power comparator trips at %.2f dBm after the change, %.2f in force "
                                      "(due %.2f)",
                         s.tripDbm, inForce, comparatorDue());
                breaks(3, b);
            }
            highSeen = true;
        } else if (changeRunning) {
            highSeen = false;
        }
        // 5: a loss past the warning threshold is told within 30 s of the
        // later of its start and the end of the change it came after.
        // The output taken away or held short by the walker is a loss
        // during a change too: the change cannot end it.
        bool outputFault = active[kOutputOff] || active[kHeldShort];
        bool lost = on && wantOn && (!changeRunning || outputFault) &&
                    (active[kExtAmpSilent] || active[kExtAmpFailed] || !radiating ||
                     s.dbm < inForce - warnDb - kReadingDb);
        bool excused = active[kHot] || active[kSupplyAway];
        if (lost && !excused) {
            if (lossSince < 0) {
                lossSince = s.t;
                lossJudged = false;
            }
            if (lowTold)
                lossJudged = true;
            double from = outputFault ? lossSince : std::max(lossSince, lastStop);
            if (!lossJudged && s.t - from > kTellBoundS) {
                char b[128];
                snprintf(b, sizeof b, "a loss past the warning threshold untold for 30 s (the plant at %.2f dBm, "
                                      "%.1f dBm in force)",
                         radiating ? s.dbm : -INFINITY, inForce);
                breaks(5, b);
                lossJudged = true;
            }
        } else {
            lossSince = -1;
        }
        // 6: the lock bit with nothing radiated: no loop is locked then,
        // whatever took the power away.
        if (locked && !radiating) {
            if (darkLockedSince < 0)
                darkLockedSince = s.t;
            else if (s.t - darkLockedSince > kBitSettleS && !darkJudged) {
                breaks(6, on ? "the lock bit set while nothing is radiated on air" : "the lock bit set in stand-by");
                darkJudged = true;
            }
        } else {
            darkLockedSince = -1;
            darkJudged = false;
        }
    }
    // Waits `seconds` of the sampler's time, judging every sample, and
    // gives back each timed fault whose time came meanwhile.
    void waitFor(double seconds)
    {
        double until = now() + seconds;
        while (now() < until && !(watch.why && !watch.why().empty())) {
            double next = until;
            int due = -1;
            for (int f = 0; f < kFaultCount; f++)
                if (active[f] && releaseAt[f] >= 0 && releaseAt[f] < next) {
                    next = releaseAt[f];
                    due = f;
                }
            runFor(next - now());
            if (due >= 0 && active[due] && now() >= releaseAt[due])
                fault(static_cast<Fault>(due), false);
        }
    }

    // Waits `seconds` of the sampler's time, judging every sample.
    void runFor(double seconds)
    {
        double until = now() + seconds;
        pollUntil(
            [&] {
                check();
                return now() >= until;
            },
            static_cast<int>(seconds * 1000) + scaled(kReplyMs), 100, watch);
    }

    // ---- Events -------------------------------------------------------

    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // A value of [lo, hi]: the bottom, the top, just past either (refused
    // unless the range is wider), or inside.
    int32_t value(int32_t lo, int32_t hi)
    {
        int k = pick(10);
        if (k < 2)
            return lo;
        if (k < 4)
            return hi;
        if (k == 4)
            return pick(2) ? lo - 1 - pick(20) : hi + 1 + pick(20);
        return lo + pick(hi - lo + 1);
    }

    void outcome(const std::string& what, bool taken, const std::string& why = "")
    {
        rep.events++;
        if (!taken)
            rep.refused++;
        note(what + (taken ? "  taken" : "  refused" + (why.empty() ? "" : " (" + why + ")")));
    }

    // Judges what came before an action, so that the power in force it
    // changes is read as a move from the one before.
    void beforeAction() { check(); }

    void dipc(uint32_t table, uint32_t element, int32_t v, bool s16 = true)
    {
        beforeAction();
        uint32_t raw = s16 ? static_cast<uint32_t>(v) & 0xFFFFu : static_cast<uint32_t>(v);
        int64_t r = dipcWriteElement(dipcFd, dipcPort, table, element, raw, scaled(kReplyMs), watch);
        char b[96];
        snprintf(b, sizeof b, "DIPC (%u,%u) := %d", table, element, v);
        outcome(b, r == 0, r < 0 ? "no reply" : std::to_string(r));
    }

    void remote(uint8_t table, uint8_t element, int32_t v, bool s16 = true)
    {
        beforeAction();
        uint32_t raw = s16 ? static_cast<uint32_t>(v) & 0xFFFFu : static_cast<uint32_t>(v);
        Bytes req = {'Y', 3, table, element, uint8_t(raw), uint8_t(raw >> 8), uint8_t(raw >> 16), uint8_t(raw >> 24)};
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(6011);
        to.sin_addr.s_addr = unitAddress;
        Bytes reply;
        if (sendto(udp, req.data(), req.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) ==
            ssize_t(req.size())) {
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled(kReplyMs));
            while (pollReadable(udp, end, watch)) {
                uint8_t buf[1024];
                ssize_t n = recv(udp, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                // Status pushes (11 bytes, command 20) may come first.
                if (n == 11 && buf[1] == 20)
                    continue;
                reply.assign(buf, buf + n);
                break;
            }
        }
        char b[96];
        snprintf(b, sizeof b, "UDP 'Y' (%u,%u) := %d", table, element, v);
        outcome(b, reply.size() >= 2 && reply[0] == 'Y' && reply[1] == 19, reply.empty() ? "no reply" : "");
    }

    // A list write of one four-byte element from the change-over
    // controller (Change_Over_Serial_Address 10); taken when acknowledged.
    void changeOver(uint8_t table, uint8_t element, uint32_t v)
    {
        beforeAction();
        uint8_t drain[512];
        while (read(coMaster, drain, sizeof drain) > 0) {
        }
        Bytes body = {1, table, uint8_t(element * 4 + 3), uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                      uint8_t(v >> 24)};
        Bytes f = peerLinkFrame(10u << 8, true, 3, body);
        bool sent = write(coMaster, f.data(), f.size()) == ssize_t(f.size());
        Bytes got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled(kReplyMs));
        while (sent && pollReadable(coMaster, end, watch)) {
            uint8_t buf[256];
            ssize_t n = read(coMaster, buf, sizeof buf);
            if (n <= 0)
                continue;
            got.insert(got.end(), buf, buf + n);
            if (got.back() == 0xFD && got.size() >= 7)
                break;
        }
        size_t start = std::find(got.begin(), got.end(), uint8_t{0xFE}) - got.begin();
        bool acked = got.size() >= start + 6 && got[start + 5] == 139; // the acknowledgement with status
        char b[96];
        snprintf(b, sizeof b, "change-over (%u,%u) := %u", table, element, v);
        outcome(b, acked, got.empty() ? "no reply" : "");
    }

    void press(const char* key, const char* bookLine, const char* what)
    {
        beforeAction();
        bool ok = pressUnitKey(unit.root, key, bookLine, scaled(kPressMs), watch);
        outcome(std::string("panel ") + what, ok, "not seen");
    }

    void power()
    {
        int32_t v = value(low, high);
        switch (pick(extAmp ? 4 : 5)) {
        case 0: dipc(5, 6, v); break;
        case 1: remote(3, 2, v); break;
        case 2: changeOver(6, 1, static_cast<uint32_t>(v)); break;
        case 3: dipc(5, 1, v); break;
        default: dipc(5, 1, v); break;
        }
    }

    void offset()
    {
        switch (pick(6)) {
        case 0: dipc(5, 9, value(-30, 30)); break;
        case 1: dipc(5, 10, value(-10, 10)); break;
        case 2: remote(3, 3, value(-30, 30)); break;
        case 3: remote(3, 4, value(-10, 10)); break;
        case 4: dipc(5, 17, value(-30, 30)); break;
        default: dipc(5, 18, value(-30, 30)); break;
        }
    }

    void derating()
    {
        // Mostly a few dB, sometimes none or the most the row takes.
        int32_t v = pick(4) == 0 ? (pick(2) ? 0 : 999) : pick(61);
        if (pick(2))
            remote(3, 5, v, false);
        else
            changeOver(6, 15, static_cast<uint32_t>(v));
    }

    void frequency()
    {
        int k = pick(6);
        uint32_t hz = k == 0 ? 87500000u : k == 1 ? 108000000u : 87500000u + 100000u * static_cast<uint32_t>(pick(206));
        if (pick(2))
            dipc(5, 11, static_cast<int32_t>(hz), false);
        else
            remote(3, 1, static_cast<int32_t>(hz), false);
    }

    // The first preset saved from the unit's configuration, its driver
    // power then set in the file, and loaded.
    void presetLoad()
    {
        const std::string preset = "/mnt/ubi0/conf/preset/cfg_1/configuration.xml";
        if (!presetSaved) {
            size_t book = unit.file(kBookLog).size();
            if (dipcWriteElement(dipcFd, dipcPort, 15, 5, 1, scaled(kReplyMs), watch) != 0 ||
                !pollUntil(
                    [&] {
                        unit.dropNotifications();
                        check();
                        return unit.file(kBookLog).find("CMD_CFG_SAVE Successfull", book) != std::string::npos;
                    },
                    scaled(kLoadMs), 100, watch)) {
                outcome("preset saved", false);
                return;
            }
            presetSaved = true;
        }
        std::string text = unit.file(preset);
        size_t at = text.find("<driver_power>");
        size_t end = text.find("</driver_power>", at);
        int32_t v = low + pick(high - low + 1);
        if (at != std::string::npos && end != std::string::npos)
            text.replace(at + 14, end - at - 14, std::to_string(v));
        std::ofstream(unit.root + preset) << text;
        beforeAction();
        size_t from = unit.file(kEventLog).size();
        bool taken = dipcWriteElement(dipcFd, dipcPort, 15, 7, 1, scaled(kReplyMs), watch) == 0;
        bool done = taken && pollUntil(
                                 [&] {
                                     check();
                                     std::string ev = unit.file(kEventLog);
                                     return ev.find("CMD_CFG_LOAD Successfull", from) != std::string::npos ||
                                            ev.find("CMD_CFG_LOAD Failed", from) != std::string::npos ||
                                            ev.find("CMD_CFG_LOAD failed", from) != std::string::npos;
                                 },
                                 scaled(kLoadMs), 100, watch);
        outcome("preset load, driver power " + std::to_string(v),
                done && unit.file(kEventLog).find("CMD_CFG_LOAD Successfull", from) != std::string::npos);
    }

    // The unit's configuration with another driver power, imported from a
    // USB key.
    void usbLoad()
    {
        int32_t v = low + pick(high - low + 1);
        std::string text = unit.file(kConfig);
        size_t at = text.find("<driver_power>");
        size_t end = text.find("</driver_power>", at);
        if (at == std::string::npos || end == std::string::npos) {
            outcome("USB load", false, "no driver power in the configuration");
            return;
        }
        text.replace(at + 14, end - at - 14, std::to_string(v));
        int status = -1;
        if (!usbKey.empty()) {
            runInSandbox(unit.root, unit.root + "/bin/umount /mnt/usbkey 2>&1", &status);
            tool("simctl usb remove");
            std::filesystem::remove_all(usbKey);
        }
        usbKey = makeTestDir();
        std::filesystem::create_directories(usbKey + "/configuration/walk");
        std::ofstream(usbKey + "/configuration/walk/configuration.xml") << text;
        tool("simctl usb insert " + usbKey, &status);
        std::filesystem::create_directories(unit.root + "/mnt/usbkey");
        runInSandbox(unit.root, unit.root + "/bin/mount -t vfat /dev/usbkey /mnt/usbkey 2>&1", &status);
        std::ofstream(unit.root + "/tmp/configuration.xml.name") << "walk\n";
        beforeAction();
        bool taken = dipcWriteElement(dipcFd, dipcPort, 49, 2, 1, scaled(kReplyMs), watch) == 0;
        bool done = taken && pollUntil(
                                 [&] {
                                     check();
                                     uint32_t s = unit.cell(49, 5);
                                     return s == 2u || s == 3u;
                                 },
                                 scaled(kLoadMs), 100, watch);
        outcome("USB load, driver power " + std::to_string(v), done && unit.cell(49, 5) == 2u);
    }

    void onOrStandby()
    {
        if (!wantOn || pick(4) == 0) {
            wantOn = true;
            if (pick(3) == 0)
                changeOver(5, 1, 1);
            else
                press(kKeyOn, "INFO: ON key pressed", "ON");
        } else {
            wantOn = false;
            if (pick(3) == 0)
                changeOver(5, 1, 0);
            else
                press(kKeyStby, "INFO: STBY key pressed", "STBY");
        }
    }

    static bool outputOwn(Fault which) { return which == kOutputOff || which == kHeldShort; }

    // Puts a fault in or gives it back; `heldAt` is the power (dBm) the
    // output is held at by kHeldShort.
    void fault(Fault which, bool in, double heldAt = NAN)
    {
        beforeAction();
        std::string cmd;
        if (in && outputOwn(which) && !active[kOutputOff] && !active[kHeldShort])
            radiatedBeforeFault = std::isfinite(plant->last().dbm) ? plant->last().dbm : lastRadiatedDbm;
        char held[64] = "";
        switch (which) {
        case kOutputOff: cmd = std::string("simctl plant set output ") + (in ? "off" : "on"); break;
        case kHeldShort:
            snprintf(held, sizeof held, "%.2f", heldAt);
            cmd = std::string("simctl plant set power ") + (in ? held : "off");
            break;
        case kSupplyAway:
            // The supplies lose their AC input and get it back: given back,
            // each gives what its module is set to, as the unit last set it.
            if (shelf) {
                for (const char* slot : {"CPL_1", "CPL_2"})
                    tool(std::string("simctl fault ") + slot + (in ? " absent" : " present"));
                std::string acLost = " " + std::to_string(SIM_CPL_AC_LOST) + (in ? " 1" : " 0");
                for (const char* slot : {"CPL_1", "CPL_2"})
                    tool(std::string("simctl set ") + slot + acLost);
                cmd = "simctl set CPL_0" + acLost;
            } else {
                cmd = std::string("simctl sps acfail ") + (in ? "1" : "0");
            }
            break;
        case kExtAmpSilent: cmd = std::string("simctl extamp 1 silent ") + (in ? "1" : "0"); break;
        case kExtAmpFailed: cmd = std::string("simctl extamp 1 status ") + (in ? "0x20 0x10 0" : "0 0x10 0"); break;
        case kHot: cmd = std::string("simctl plant set temp ") + (in ? "95" : "25"); break;
        default: break;
        }
        int status = -1;
        tool(cmd, &status);
        active[which] = in && status == 0;
        if (which == kHeldShort && !in && std::isfinite(heldDbm)) {
            letGoDbm = heldDbm;
            letGoT = now();
        }
        if (which == kHeldShort)
            heldDbm = active[which] ? std::atof(held) : NAN;
        if (!in) {
            releaseAt[which] = -1;
            wayBack(outputOwn(which));
        }
        std::string what = kFaultNames[which];
        if (which == kHeldShort && in)
            what += std::string(" at ") + held + " dBm";
        outcome(what + (in ? " in" : " back"), status == 0);
    }

    // A fault put in now and given back by itself after `forS` seconds.
    void timedFault(Fault which, double forS, double heldAt = NAN)
    {
        fault(which, true, heldAt);
        if (active[which])
            releaseAt[which] = now() + forS;
    }

    // A random time, as often short as long on a log scale.
    double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, uniform(0, 1)); }

    // The output held short of what it radiates now by 0.1 dB up to all of
    // it (taken away), for a random time.
    void heldShort()
    {
        for (Fault f : {kOutputOff, kHeldShort})
            if (active[f]) {
                fault(f, false);
                return;
            }
        double forS = logUniform(1.0, 45.0);
        double last = plant->last().dbm;
        double shortDb = logUniform(0.1, 30.0);
        if (pick(6) == 0 || !std::isfinite(last) || shortDb > 25.0)
            timedFault(kOutputOff, forS);
        else
            timedFault(kHeldShort, forS, last - shortDb);
    }

    // The output lost again and again: taken away or held short for a few
    // seconds, given back for a second or two, some times over.
    void flapping()
    {
        int times = 2 + pick(7);
        double shortDb = pick(3) == 0 ? INFINITY : logUniform(0.1, 10.0);
        double onS = logUniform(1.0, 12.0), offS = uniform(0.3, 2.5);
        for (int i = 0; i < times && !(watch.why && !watch.why().empty()); i++) {
            double last = plant->last().dbm;
            if (std::isinf(shortDb) || !std::isfinite(last))
                fault(kOutputOff, true);
            else
                fault(kHeldShort, true, last - shortDb);
            runFor(onS);
            for (Fault f : {kOutputOff, kHeldShort})
                if (active[f])
                    fault(f, false);
            runFor(offS);
        }
    }

    // The amplifier's gain lost by a step (0.1 dB to 10 dB), or, when lost,
    // given back (all of it or part) in small steps as the amplifier warms.
    void gainStep()
    {
        beforeAction();
        auto setGain = [&](double db) {
            char v[32];
            snprintf(v, sizeof v, "%.2f", db);
            int status = -1;
            tool(std::string("simctl plant set gain ") + v, &status);
            if (status == 0) {
                if (db > gainDb) {
                    gainRiseT = now();
                    gainRiseDb = db - gainDb;
                }
                gainDb = db;
            }
            outcome(std::string("amplifier gain ") + v + " dB", status == 0);
        };
        if (gainDb > -0.05 || pick(3) == 0) {
            setGain(gainDb - logUniform(0.1, 10.0));
            return;
        }
        double to = pick(2) ? 0.0 : gainDb * uniform(0, 1);
        while (gainDb < to - 0.005 && !(watch.why && !watch.why().empty())) {
            setGain(std::min(to, gainDb + kGainRegainStepDb));
            if (gainDb < to - 0.005)
                runFor(uniform(kGainStepS, 2 * kGainStepS));
        }
    }

    // The power element the walk sets: the exciter's (5,6) with an external
    // amplifier, the driver power (5,1) otherwise.
    uint32_t powerElement() const { return extAmp ? 6 : 1; }

    // A band-edge offset, then a frequency (often at an edge) soon after.
    void edgeThenFrequency()
    {
        dipc(5, pick(2) ? 17 : 18, value(-30, 30));
        runFor(uniform(0.2, 2.0));
        int k = pick(4);
        uint32_t hz = k == 0 ? 87500000u : k == 1 ? 108000000u : k == 2 ? 107900000u : 87600000u;
        if (pick(2))
            dipc(5, 11, static_cast<int32_t>(hz), false);
        else
            remote(3, 1, static_cast<int32_t>(hz), false);
    }

    // On air at P: P + 6 dB written, then 0.5-1 s later a frequency and P
    // again.
    void retuneAfterRaise()
    {
        if (!on || !wantOn) {
            power();
            return;
        }
        uint32_t el = powerElement();
        int32_t p = s16(5, el);
        if (p < low || p > high)
            p = low + pick(std::max(1, high - low - 60));
        dipc(5, el, std::min(high, p + 60));
        runFor(uniform(0.5, 1.0));
        frequency();
        dipc(5, el, p);
    }

    // A power near the bottom, then positive calibration offsets (the fine
    // one and the coarse one, from either link).
    void positiveOffsetsLow()
    {
        dipc(5, powerElement(), low + pick(31));
        runFor(uniform(0.2, 3.0));
        if (pick(2))
            dipc(5, 9, 1 + pick(30));
        else
            remote(3, 3, 1 + pick(30));
        if (pick(2)) {
            runFor(uniform(0.2, 2.0));
            dipc(5, 10, 1 + pick(10));
        }
    }

    // The output taken away, then writes during the outage (a power, a
    // frequency, an offset), the output given back some time later.
    void writesDuringOutage()
    {
        if (!active[kOutputOff])
            timedFault(kOutputOff, logUniform(3.0, 50.0));
        int writes = 1 + pick(3);
        for (int i = 0; i < writes; i++) {
            runFor(logUniform(0.3, 4.0));
            switch (pick(4)) {
            case 0: frequency(); break;
            case 1: offset(); break;
            default: power(); break;
            }
        }
    }

    void faultEvent()
    {
        for (int f = 0; f < kFaultCount; f++)
            if (active[f]) {
                fault(static_cast<Fault>(f), false);
                return;
            }
        std::vector<Fault> can = {kOutputOff, kHot};
        if (shelf || sps)
            can.push_back(kSupplyAway);
        if (extAmp) {
            can.push_back(kExtAmpSilent);
            can.push_back(kExtAmpFailed);
        }
        fault(can[static_cast<size_t>(pick(static_cast<int>(can.size())))], true);
    }

    void event()
    {
        // Off air, the walk mostly goes back on soon.
        if (!wantOn && pick(2) == 0) {
            onOrStandby();
            return;
        }
        struct Weighted {
            int weight;
            std::function<void()> run;
        };
        std::vector<Weighted> kinds = {
            {30, [&] { power(); }},         {16, [&] { offset(); }},      {6, [&] { derating(); }},
            {8, [&] { frequency(); }},      {3, [&] { presetLoad(); }},   {2, [&] { usbLoad(); }},
            {6, [&] { onOrStandby(); }},    {12, [&] { faultEvent(); }},
        };
        if (opt.outputEvents)
            kinds.insert(kinds.end(), {
                                          {8, [&] { heldShort(); }},
                                          {2, [&] { flapping(); }},
                                          {5, [&] { gainStep(); }},
                                          {3, [&] { edgeThenFrequency(); }},
                                          {3, [&] { retuneAfterRaise(); }},
                                          {2, [&] { positiveOffsetsLow(); }},
                                          {3, [&] { writesDuringOutage(); }},
                                      });
        int total = 0;
        for (const Weighted& k : kinds)
            total += k.weight;
        int r = pick(total);
        for (const Weighted& k : kinds) {
            if (r < k.weight) {
                k.run();
                return;
            }
            r -= k.weight;
        }
    }

    void walk()
    {
        // On air first: LOCAL, the set power, ON.
        if (!pressUnitKey(unit.root, kKeyLocal, "INFO: LOCAL key pressed", scaled(kPressMs), watch)) {
            rep.setupError = "LOCAL not taken";
            return;
        }
        note("panel LOCAL  taken");
        dipc(5, extAmp ? 6 : 1, low + pick(high - low + 1));
        wantOn = true;
        press(kKeyOn, "INFO: ON key pressed", "ON");
        double start = now();
        while (now() - start < opt.eventsS && !(watch.why && !watch.why().empty())) {
            // Spacing 0.2 to 30 s, as often short as long on a log scale.
            // The wait that would pass the walk's end ends there: what
            // follows (the faults given back, the last change seen to its
            // end) comes at the end, not up to 30 s after it.
            double spacing = 0.2 * std::pow(150.0, uniform(0, 1)), left = opt.eventsS - (now() - start);
            waitFor(std::min(spacing, std::max(left, 0.0)));
            if (spacing >= left || now() - start >= opt.eventsS)
                break;
            event();
        }
        // The faults given back, and the last change seen to its end.
        for (int f = 0; f < kFaultCount; f++)
            if (active[f])
                fault(static_cast<Fault>(f), false);
        double end = now();
        pollUntil(
            [&] {
                check();
                return (!changeRunning && now() - end > kBitSettleS + 1.0) || now() - end > kLockBoundS + 5.0;
            },
            scaled(static_cast<int>((kLockBoundS + 10.0) * 1000)), 100, watch);
        check();
    }
};

std::string median(std::vector<double> v)
{
    if (v.empty())
        return "-";
    std::sort(v.begin(), v.end());
    char b[32];
    snprintf(b, sizeof b, "%.0f", v[v.size() / 2]);
    return b;
}

} // namespace

std::string WalkerReport::summary() const
{
    std::ostringstream o;
    o << "power walk of " << profile << ", seed " << seed << ": " << events << " events (" << refused
      << " refused), " << changes << " changes, " << static_cast<int>(onAirS) << " s on air, " << trips << " trips, " << breakCount << " invariant breaks";
    if (!lockS.empty())
        o << ", START to STOP median " << median(lockS) << " s, max " << median({*std::max_element(lockS.begin(), lockS.end())})
          << " s";
    o << "\n";
    if (!setupError.empty())
        o << "  not walked: " << setupError << "\n";
    for (const std::string& b : breaks)
        o << "  " << b << "\n";
    if (!trace.empty())
        o << (breakCount ? "" : "  the last events:\n") << trace;
    return o.str();
}

WalkerReport walkPower(DaemonLauncher& unit, const WalkerOptions& options, const WaitWatch& watch)
{
    Walk w(unit, options, watch);
    w.rep.profile = options.profile;
    w.rep.seed = options.seed;
    w.rep.setupError = w.boot();
    if (w.rep.setupError.empty())
        w.walk();
    if (!w.firstTrace.empty()) {
        w.rep.trace = w.firstTrace;
    } else {
        for (const std::string& l : w.trace)
            w.rep.trace += "  " + l + "\n";
    }
    return w.rep;
}
