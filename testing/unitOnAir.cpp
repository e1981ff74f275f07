/*
 * Drives a running simulated unit from a test and judges what it does: key presses, comparator
 * trips, a DIPC link, and steps of the set power. A power step takes a log mark and the plant's
 * time, acts, samples the plant until the change ends or the watch gives up, and adds log and
 * locked-bit findings to the result before judging it. The mark and the time must come before the
 * action, or what the unit does at once would be missed. PowerWay holds its launcher by reference,
 * so the launcher has to outlive it.
 */
#include "testing/unitOnAir.h"

#include "Config/keys/alarmsKeys.h"
#include "hw/spiConverters.h"
#include "ids/alarmIds.h"
#include "ids/comtabResults.h"
#include "ids/dbPoolCells.h"

#include "testing/testSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <sstream>

bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine)
{
    return pressUnitKey(root, code, bookLine, scaledMs(5000), testWaitWatch());
}

void expectEachTripReadAsItsOwnAlarm(bool reflectedFalls, const std::function<void(int ms)>& runFor)
{
    struct Trip {
        const char* what;
        int32_t dac;
        uint16_t trip, clear;
        uint8_t fwd, ref;
    };
    // With a falling detector the reflected comparator trips below its code, so 0xFFFF trips it
    // and 0xFFFF - 0xFFFF = 0 clears it; with a rising one the two values swap.
    uint16_t refTrip = reflectedFalls ? 0xFFFF : 0;
    const Trip trips[] = {{"forward", 1, 0, 0xFFFF, 1, 0},
                          {"reflected", 2, refTrip, static_cast<uint16_t>(0xFFFF - refTrip), 0, 1}};
    for (const Trip& t : trips) {
        // These 3 s also let the clear at the end of the previous pass take effect, so a forward
        // trip that stayed on fails here, before the reflected threshold moves.
        runFor(3000);
        EXPECT_EQ(plantQuantity("tripped"), "0") << "before the " << t.what << " trip";
        EXPECT_EQ(getAlarmInput(ALARM_HPA_FWD_POWER), 0) << "before the " << t.what << " trip";
        EXPECT_EQ(getAlarmInput(ALARM_HPA_REF_POWER), 0) << "before the " << t.what << " trip";
        setDacOutput(t.trip, t.dac);
        runFor(1200);
        EXPECT_EQ(plantQuantity("tripped"), t.fwd ? "1" : "2") << t.what;
        EXPECT_EQ(getAlarmInput(ALARM_HPA_FWD_POWER), t.fwd) << t.what;
        EXPECT_EQ(getAlarmInput(ALARM_HPA_REF_POWER), t.ref) << t.what;
        setDacOutput(t.clear, t.dac);
    }
}

// 65 - 5 = 60 s. PowerWay::watch goes on 5 s beyond it, to 65 s.
double powerLockBoundS()
{
    const double factoryPowerUpS = 65.0;
    return factoryPowerUpS - 5.0;
}

bool recordNewUnit(const std::string& root)
{
    // Starts at -1 so that a run that sets no status counts as failed.
    int status = -1;
    std::string out = runInSandbox(
        root, toolPath("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02 2>&1"),
        &status);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
}

UnitLink::~UnitLink()
{
    if (fd >= 0)
        close(fd);
}

bool UnitLink::open(pid_t pid, uint32_t tag)
{
    // The namespace comes first, because a socket belongs to the network namespace it is created
    // in.
    bool entered = enterNetNamespaceOf(pid);
    EXPECT_TRUE(entered);
    // The shift binds tighter than the or: pid 4321 with tag 2 gives 4321 + 131072 = port 135393.
    port = static_cast<uint32_t>(getpid()) | tag << 16;
    fd = dipcClientOpen(port);
    EXPECT_GE(fd, 0);
    return entered && fd >= 0;
}

PowerWay::PowerWay(DaemonLauncher& u, DipcClient d, int periodMs) : unit(u), dipc(d), plant(u.root, periodMs) {}

std::string lowPowerLines(const DaemonLauncher& unit, const LogMark& mark)
{
    std::string out;
    std::string event = unit.file("/mnt/ubi0/log/VRL_Event.log"), book = unit.file("/mnt/ubi0/log/VRL_Book.log");
    // substr throws when its start lies past the end; the clamp makes a log that is now shorter
    // than at the mark read as empty.
    for (const std::string& text : {event.substr(std::min(mark.event, event.size())),
                                    book.substr(std::min(mark.book, book.size()))}) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            if (line.find("Low Power") != std::string::npos)
                out += line + "\n";
    }
    return out;
}

void PowerWay::waitSeconds(double s)
{
    // The wait is measured on the sampler's clock, while waitUntil's own limit runs in real time;
    // s has to stay below the scaled kHangMs, the longest this waits.
    double t = plant.now();
    waitUntil(
        [&] {
            unit.dropNotifications();
            return plant.now() - t >= s;
        },
        kHangMs, 50);
}

void PowerWay::expectBackAtAndLocked(double set, const std::string& what)
{
    EXPECT_TRUE(backAtAndLocked(set)) << what << ": plant " << plant.last().dbm << " dBm for " << set
                                      << ", locked bit " << rfOutputLockedBit(unit);
}

PowerChange PowerWay::watch(double fromDbm, double toDbm, const LogMark& mark, double actionT,
                            const std::string& what)
{
    PowerWatchLimits limits;
    limits.bandDb = kPowerLandDb;
    // Past the bound the change has failed; a few seconds more show how
    // far off it was.
    limits.giveUpS = powerLockBoundS() + 5.0;
    PowerChange c = watchPowerChange(unit, plant, mark, actionT, fromDbm, toDbm, limits, testWaitWatch());
    c.what = what;
    // No low-power state comes or goes on the way (an "Out" tells of an
    // "In" too), and a change that ended by its lock publishes the lock.
    std::string low = lowPowerLines(unit, mark);
    // Findings travel in badLines, which expectPowerChange requires to be empty.
    c.badLines += low;
    // A change that did not end fails on that ground already, so the bit is asked for only after
    // one that did.
    if (c.ended && !rfOutputLockedBit(unit))
        c.badLines += "(the RF output locked bit off at the end of the change)\n";
    return c;
}

bool PowerWay::backAtAndLocked(double dbm)
{
    int held = 0;
    return waitUntil(
        [&] {
            unit.dropNotifications();
            double now = plant.last().dbm;
            // One poll outside the band or without the locked bit starts the count again, so a
            // plant that merely passes through the set power does not count as back.
            held = rfOutputLockedBit(unit) && std::fabs(now - dbm) <= kPowerLandDb ? held + 1 : 0;
            return held >= 10;
        },
        kHangMs, 100);
}

PowerChange PowerWay::switchOn(int32_t tenths, bool local, const std::string& what)
{
    // LOCAL goes before the mark and the start time, so its own log lines and delay are not
    // charged to the switch-on.
    if (local) {
        EXPECT_TRUE(pressUnitKey(unit.root, kKeyLocal, "INFO: LOCAL key pressed")) << what;
    }
    LogMark mark = logMark(unit);
    double t = plant.now();
    EXPECT_TRUE(pressUnitKey(unit.root, kKeyOn, "INFO: ON key pressed")) << what;
    // From stand-by there is no earlier set power, hence NAN; tenths of 405 are watched as 40.5
    // dBm.
    PowerChange c = watch(NAN, tenths / 10.0, mark, t, what);
    expectPowerChange(c);
    return c;
}

PowerChange PowerWay::change(int32_t from, int32_t to, const std::string& what)
{
    LogMark mark = logMark(unit);
    double t = plant.now();
    // The element is written as 16 bits: 405 goes out as 0x0195, and -5 as 0xFFFB.
    EXPECT_EQ(dipc.writeElement(5, 1, static_cast<uint32_t>(to) & 0xFFFFu), COMTAB_OK) << what;
    PowerChange c = watch(from / 10.0, to / 10.0, mark, t, what);
    expectPowerChange(c);
    return c;
}

void expectPowerChange(const PowerChange& c)
{
    // Every way it went wrong, then the change and its samples once.
    std::ostringstream why;
    // NaN needs its own test, since comparing it with the ceiling is false and would pass.
    if (std::isnan(c.over))
        why << "  nothing radiated\n";
    else if (c.over > kPowerCeilingDb)
        why << "  " << c.over << " dB above the set power at " << c.overAt << " s (at most " << kPowerCeilingDb
            << ")\n";
    // A switch-on climbs from no power at all, so the lower limit holds for changes alone.
    if (!c.switchOn && c.under > 1.0)
        why << "  " << c.under << " dB below the lower set power\n";
    if (c.dark)
        why << "  the carrier lost\n";
    // A negative stopS means no STOP was seen; it is tested first because it would pass the upper
    // bound below.
    if (c.stopS < 0)
        why << "  no \"TX Power Change <-- STOP\" within the watch\n";
    else if (c.stopS > powerLockBoundS() || c.stopLockout)
        why << "  STOP after " << c.stopS << " s" << (c.stopLockout ? " [LOCKOUT]" : "") << ", not ended by its lock\n";
    if (!c.ended)
        why << "  did not land within " << kPowerLandDb << " dB and hold there\n";
    if (!c.badLines.empty())
        why << "  logged:\n" << c.badLines;
    // Comparing the collected text with "" gives one failure that lists all the reasons together.
    EXPECT_EQ(why.str(), "") << c.what << " ("
                             << (c.switchOn ? std::string("switched ON") : "from " + std::to_string(c.from)) << " to "
                             << c.to << " dBm): STOP after " << c.stopS << " s, within " << kPowerLandDb
                             << " dB from " << c.settleS << " s (" << c.held << " samples), last " << c.lastDbm
                             << " dBm\n  plant (s:dBm):" << c.trace;
}

const AmpRange kAmpRanges[6] = {
    {"hpa-osk", 230, 440},         {"hpa-if2", 120, 330},         {"hpa-if3", 300, 510},
    {"hpa-compact-ltc", 568, 648}, {"hpa-compact-sps", 480, 615}, {"hpa-wideband", 230, 330},
};

std::string profileTestName(const char* profile)
{
    std::string out;
    // GoogleTest does not accept dashes in parameter names: "hpa-compact-ltc" becomes
    // "hpacompactltc".
    for (const char* c = profile; *c; c++)
        if (*c != '-')
            out += *c;
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in AmpRange's namespace.
void PrintTo(const AmpRange& a, std::ostream* os)
{
    *os << a.profile;
}
