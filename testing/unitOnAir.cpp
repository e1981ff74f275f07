#include "testing/unitOnAir.h"

#include "Config/keys/alarmsKeys.h"
#include "hw/spiConverters.h"
#include "ids/alarmIds.h"

#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    uint16_t refTrip = reflectedFalls ? 0xFFFF : 0;
    const Trip trips[] = {{"forward", 1, 0, 0xFFFF, 1, 0},
                          {"reflected", 2, refTrip, static_cast<uint16_t>(0xFFFF - refTrip), 0, 1}};
    for (const Trip& t : trips) {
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

double powerLockBoundS()
{
    return std::min(40.0 * testTimeScale() / 2.0, 60.0);
}

PowerWay::PowerWay(DaemonLauncher& u, DipcClient d) : unit(u), dipc(d), plant(u.root, 100) {}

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
    return c;
}

PowerChange PowerWay::switchOn(int32_t tenths, bool local, const std::string& what)
{
    if (local) {
        EXPECT_TRUE(pressUnitKey(unit.root, kKeyLocal, "INFO: LOCAL key pressed")) << what;
    }
    LogMark mark = logMark(unit);
    double t = plant.now();
    EXPECT_TRUE(pressUnitKey(unit.root, kKeyOn, "INFO: ON key pressed")) << what;
    PowerChange c = watch(NAN, tenths / 10.0, mark, t, what);
    expectPowerChange(c);
    return c;
}

PowerChange PowerWay::change(int32_t from, int32_t to, const std::string& what)
{
    LogMark mark = logMark(unit);
    double t = plant.now();
    EXPECT_EQ(dipc.writeElement(5, 1, static_cast<uint32_t>(to) & 0xFFFFu), 0) << what;
    PowerChange c = watch(from / 10.0, to / 10.0, mark, t, what);
    expectPowerChange(c);
    return c;
}

void expectPowerChange(const PowerChange& c)
{
    std::ostringstream how;
    how << c.what << " (" << (c.switchOn ? std::string("ON") : std::to_string(c.from)) << " -> " << c.to
        << " dBm): at most " << c.over << " dB above at " << c.overAt << " s, STOP after " << c.stopS
        << " s, within " << kPowerLandDb << " dB from " << c.settleS << " s (" << c.held
        << " samples), last " << c.lastDbm << " dBm\n  plant (s:dBm):" << c.trace << "\n";
    std::string h = how.str();
    EXPECT_FALSE(std::isnan(c.over)) << "nothing radiated: " << h;
    EXPECT_LE(c.over, kPowerCeilingDb) << "above the set power: " << h;
    if (!c.switchOn) {
        EXPECT_LE(c.under, 1.0) << "far below the set power: " << h;
    }
    EXPECT_FALSE(c.dark) << "carrier lost: " << h;
    EXPECT_GE(c.stopS, 0) << "no STOP: " << h;
    EXPECT_LE(c.stopS, powerLockBoundS()) << "not ended by its lock: " << h;
    EXPECT_FALSE(c.stopLockout) << h;
    EXPECT_TRUE(c.ended) << "did not land and hold: " << h;
    EXPECT_EQ(c.badLines, "") << h;
}

const AmpRange kAmpRanges[6] = {
    {"hpa-osk", 230, 440},         {"hpa-if2", 120, 330},         {"hpa-if3", 300, 510},
    {"hpa-compact-ltc", 568, 648}, {"hpa-compact-sps", 480, 615}, {"hpa-wideband", 230, 330},
};

std::string profileTestName(const char* profile)
{
    std::string out;
    for (const char* c = profile; *c; c++)
        if (*c != '-')
            out += *c;
    return out;
}

void PrintTo(const AmpRange& a, std::ostream* os)
{
    *os << a.profile;
}
