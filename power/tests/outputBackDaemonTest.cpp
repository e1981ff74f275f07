// An amplifier's output lost on air (or held short of its power) and given
// back, in the running daemon of a new unit at its factory settings, on each
// family: while nothing is radiated the power is not locked, and the output
// given back comes back at the set power, never 0.5 dB above it (every
// sample of the plant watched), without a trip, a lockout or stand-by, and
// the power locks again.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace {

// A profile on air at `power` (0.1 dBm), its output away for `outageS`.
struct Outage {
    const char* profile;
    int32_t power;
    double outageS;
};

void PrintTo(const Outage& o, std::ostream* os)
{
    *os << o.profile << " at " << o.power << ", " << o.outageS << " s without output";
}

// The compact units and the wideband where the output once came back at the
// highest drive (with the reflected-power alarm and a lockout, or the
// over-power comparator's trip), and the first family beside them.
const Outage kOutages[] = {
    {"hpa-compact-sps", 500, 8},
    {"hpa-compact-ltc", 608, 8},
    {"hpa-wideband", 300, 20},
    {"hpa-osk", 400, 8},
};

// Since the action at `t` of the sampler (the logs marked at `mark`): every
// sample of the plant at most kPowerCeilingDb above `set` (dBm), and no trip
// line.
void expectNoTripSince(const DaemonLauncher& unit, const PlantSampler& plant, const LogMark& mark, double t,
                       double set)
{
    std::string above;
    for (const PlantSampler::Sample& x : plant.since(t))
        if (std::isfinite(x.dbm) && x.dbm > set + kPowerCeilingDb && above.size() < 400)
            above += " " + std::to_string(x.t - t) + ":" + std::to_string(x.dbm);
    EXPECT_EQ(above, "") << "the plant above " << set << " dBm + " << kPowerCeilingDb << " dB (s:dBm)";
    EXPECT_EQ(tripLinesSince(unit, mark), "");
}

class OutputBackDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<Outage> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam().profile);
    }
    void TearDown() override
    {
        way.reset();
        DaemonSandboxTest::TearDown();
    }
    void plantOutput(const char* state) { plantSet("output", state); }
    // simctl plant set `knob` `value`.
    void plantSet(const std::string& knob, const std::string& value)
    {
        int status = -1;
        std::string out = runInSandbox(root, toolPath("simctl plant set " + knob + " " + value + " 2>&1"), &status);
        ASSERT_EQ(status, 0) << out;
    }
    // A new unit started in stand-by, its link open (`linkId`) and the
    // outage's power written; false (the test ends) when the daemon cannot
    // run here or the write fails.
    bool startAtItsPower(const Outage& o, uint8_t linkId)
    {
        if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !link.open(pid, linkId))
            return false;
        way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client(), 50);
        EXPECT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(o.power)), COMTAB_OK);
        return !HasFailure();
    }
    // The new unit switched ON at the outage's power and locked there; false
    // (the test ends) when it cannot run here or does not get there.
    bool onAirLocked(const Outage& o, uint8_t linkId)
    {
        if (!startAtItsPower(o, linkId) || way->switchOn(o.power, true, "ON").stopS < 0)
            return false;
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return rfOutputLockedBit(*this);
        })) << "locked on air";
        return !HasFailure();
    }
    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

TEST_P(OutputBackDaemon, TheOutputGivenBackComesBackAtTheSetPowerAndLocks)
{
    const Outage& o = GetParam();
    const double set = o.power / 10.0;
    if (!onAirLocked(o, 0x6B))
        return;

    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(plantOutput("off"));
    // Nothing radiated is no lock.
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return !rfOutputLockedBit(*this);
    })) << "the RF output locked bit with the output lost";
    way->waitSeconds(o.outageS);
    ASSERT_NO_FATAL_FAILURE(plantOutput("on"));

    way->expectBackAtAndLocked(set, "given back");

    expectNoTripSince(*this, way->plant, mark, t, set);
}

INSTANTIATE_TEST_SUITE_P(Families, OutputBackDaemon, ::testing::ValuesIn(kOutages),
                         [](const ::testing::TestParamInfo<Outage>& p) { return profileTestName(p.param.profile); });

// A lower power written halfway through the outage (as the walker's compact
// unit did: 60.5 dBm on air, its 48.0 bottom written with the output away):
// the drive held for the old power is not where the output comes back; from
// the output given back, every sample is at most kPowerCeilingDb above the
// lower power (the bottom of each range here).
class LoweredInTheOutageDaemon : public OutputBackDaemon {};

int32_t bottomOf(const char* profile)
{
    const std::string p = profile;
    return p == "hpa-compact-sps" ? 480 : p == "hpa-compact-ltc" ? 568 : 230;
}

TEST_P(LoweredInTheOutageDaemon, TheOutputGivenBackComesBackNoHigherThanTheLowerPower)
{
    const Outage& o = GetParam();
    const int32_t lower = bottomOf(o.profile);
    if (!onAirLocked(o, 0x6D))
        return;

    LogMark mark = logMark(*this);
    ASSERT_NO_FATAL_FAILURE(plantOutput("off"));
    way->waitSeconds(o.outageS / 2);
    EXPECT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(lower)), COMTAB_OK);
    way->waitSeconds(o.outageS / 2);
    double t = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(plantOutput("on"));

    way->expectBackAtAndLocked(lower / 10.0, "given back");

    expectNoTripSince(*this, way->plant, mark, t, lower / 10.0);
}

INSTANTIATE_TEST_SUITE_P(Families, LoweredInTheOutageDaemon,
                         ::testing::Values(Outage{"hpa-compact-sps", 600, 6}, Outage{"hpa-compact-ltc", 608, 6},
                                           Outage{"hpa-wideband", 300, 6}, Outage{"hpa-osk", 400, 6}),
                         [](const ::testing::TestParamInfo<Outage>& p) { return profileTestName(p.param.profile); });

// The first family's output held 0.3 dB short of its power (less than the
// loss its loop holds the attenuator for; the plant gives that whatever the
// drive) for `outageS` and let go, then the same loss flapping (8 s held,
// 1 s let go, seven times): the attenuator climbs no further than it can
// take back, so every sample stays at most kPowerCeilingDb above the set
// power, nothing trips (no comparator, lockout retry or mute), and the power
// locks again at its power. hpa-if2 has no over-power comparator: its
// carrier once came back 2 and 4.5 dB above its power.
class HeldShortDaemon : public OutputBackDaemon {};

TEST_P(HeldShortDaemon, TheOutputFollowingItsDriveAgainComesBackAtItsPowerWithoutATrip)
{
    const Outage& o = GetParam();
    const double set = o.power / 10.0;
    if (!onAirLocked(o, 0x6E))
        return;
    char held[16];
    std::snprintf(held, sizeof held, "%.1f", set - 0.3);

    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(plantSet("power", held));
    way->waitSeconds(o.outageS);
    ASSERT_NO_FATAL_FAILURE(plantSet("power", "off"));
    way->expectBackAtAndLocked(set, "let go");
    expectNoTripSince(*this, way->plant, mark, t, set);

    mark = logMark(*this);
    t = way->plant.now();
    for (int i = 0; i < 7; i++) {
        ASSERT_NO_FATAL_FAILURE(plantSet("power", held));
        way->waitSeconds(8);
        ASSERT_NO_FATAL_FAILURE(plantSet("power", "off"));
        way->waitSeconds(1);
    }
    way->expectBackAtAndLocked(set, "after the flaps");
    expectNoTripSince(*this, way->plant, mark, t, set);
}

INSTANTIATE_TEST_SUITE_P(FirstFamily, HeldShortDaemon,
                         ::testing::Values(Outage{"hpa-osk", 440, 10}, Outage{"hpa-if3", 440, 10},
                                           Outage{"hpa-osk-extamp", 440, 10}, Outage{"hpa-if2", 330, 10},
                                           Outage{"hpa-if2", 250, 10}),
                         [](const ::testing::TestParamInfo<Outage>& p) {
                             return profileTestName(p.param.profile) + "at" + std::to_string(p.param.power);
                         });

// Switched ON with the output away (nothing radiated since the loop's
// reset): the output given back comes back no higher than the set power,
// without a trip, and locks there.
class OutputAwayAtSwitchOnDaemon : public OutputBackDaemon {};

TEST_P(OutputAwayAtSwitchOnDaemon, TheOutputGivenBackComesBackNoHigherThanTheSetPower)
{
    const Outage& o = GetParam();
    const double set = o.power / 10.0;
    if (!startAtItsPower(o, 0x6C))
        return;
    ASSERT_NO_FATAL_FAILURE(plantOutput("off"));
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed"));
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed"));
    way->waitSeconds(o.outageS);
    ASSERT_NO_FATAL_FAILURE(plantOutput("on"));

    way->expectBackAtAndLocked(set, "given back");

    expectNoTripSince(*this, way->plant, mark, t, set);
}

INSTANTIATE_TEST_SUITE_P(Compacts, OutputAwayAtSwitchOnDaemon,
                         ::testing::Values(Outage{"hpa-compact-sps", 600, 20}),
                         [](const ::testing::TestParamInfo<Outage>& p) { return profileTestName(p.param.profile); });
// The first family at the bottom of its range: its attenuator waits in the
// dark at its start code, where the output given back comes below it.
INSTANTIATE_TEST_SUITE_P(FirstFamily, OutputAwayAtSwitchOnDaemon,
                         ::testing::Values(Outage{"hpa-if2", 120, 20}, Outage{"hpa-if3", 300, 20}),
                         [](const ::testing::TestParamInfo<Outage>& p) { return profileTestName(p.param.profile); });

// Two of the three supplies of the compact unit's PMBus shelf taken away on
// air: with one supply left the loop resets to it and the carrier comes back
// after the start delay, at what one supply is set to give, never above the
// set power, without a trip, and locked.
class SuppliesAwayDaemon : public DaemonSandboxTest {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile("hpa-compact-ltc");
    }
    void TearDown() override
    {
        way.reset();
        DaemonSandboxTest::TearDown();
    }
    void slots(const char* state, std::initializer_list<const char*> which = {"CPL_1", "CPL_2"})
    {
        for (const char* slot : which) {
            int status = -1;
            std::string out =
                runInSandbox(root, toolPath(std::string("simctl fault ") + slot + " " + state + " 2>&1"), &status);
            ASSERT_EQ(status, 0) << out;
        }
    }
    // Waits until the power is locked with the plant radiating, within
    // kPowerLandDb of `dbm` when given, for ten samples in a row.
    bool lockedOnAir(double dbm)
    {
        int held = 0;
        return waitUntil(
            [&] {
                dropNotifications();
                double now = way->plant.last().dbm;
                bool at = std::isfinite(now) && (std::isnan(dbm) || std::fabs(now - dbm) <= kPowerLandDb);
                held = rfOutputLockedBit(*this) && at ? held + 1 : 0;
                return held >= 10;
            },
            kHangMs, 100);
    }
    // A new unit booted at the factory settings, switched ON at `power`
    // (0.1 dBm) and locked there on air; false (with the failure reported)
    // when it did not get there.
    bool onAirAt(int32_t power)
    {
        if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !link.open(pid, 0x6C))
            return false;
        way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client(), 50);
        EXPECT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(power)), COMTAB_OK);
        if (way->switchOn(power, true, "ON").stopS < 0)
            return false;
        EXPECT_TRUE(lockedOnAir(power / 10.0)) << "locked on air";
        return !::testing::Test::HasFailure();
    }

    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

TEST_F(SuppliesAwayDaemon, TwoSuppliesAwayTheCarrierComesBackOnTheOneLeft)
{
    const int32_t power = 608;
    const double set = power / 10.0;
    if (!onAirAt(power))
        return;

    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(slots("absent"));
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return file("/mnt/ubi0/log/VRL_Event.log").find("Alm PSU_3 Presence/Shutdown <--- In", mark.event) !=
               std::string::npos;
    })) << "the supplies away";
    EXPECT_TRUE(lockedOnAir(NAN)) << "one supply: plant " << way->plant.last().dbm << " dBm";

    expectNoTripSince(*this, way->plant, mark, t, set);
}

// One supply of the three leaves the shelf on air at the bottom of the range,
// where the supply rests at its minimum and the APC voltage holds the power
// well below its limit, and comes back: the output never rises more than
// 0.5 dB above the set power on the way, trips nothing, and locks again at
// its power.
TEST_F(SuppliesAwayDaemon, OneSupplyAwayAndBackAtTheBottomComesBackAtTheSetPower)
{
    const int32_t power = 568; // the bottom of the shelf unit's range
    const double set = power / 10.0;
    if (!onAirAt(power))
        return;

    LogMark mark = logMark(*this);
    double t = way->plant.now();
    auto logged = [&](const char* line) {
        return waitUntil([&] {
            dropNotifications();
            return file("/mnt/ubi0/log/VRL_Event.log").find(line, mark.event) != std::string::npos;
        });
    };
    ASSERT_NO_FATAL_FAILURE(slots("absent", {"CPL_2"}));
    EXPECT_TRUE(logged("Alm PSU_3 Presence/Shutdown <--- In")) << "the supply away";
    EXPECT_TRUE(lockedOnAir(set)) << "two supplies: plant " << way->plant.last().dbm << " dBm";
    ASSERT_NO_FATAL_FAILURE(slots("present", {"CPL_2"}));
    EXPECT_TRUE(logged("Alm PSU_3 Presence/Shutdown ---> Out")) << "the supply back";
    EXPECT_TRUE(lockedOnAir(set)) << "three supplies: plant " << way->plant.last().dbm << " dBm";

    expectNoTripSince(*this, way->plant, mark, t, set);
}

// A compact unit whose amplifier gives 2.5 dB less than its set power at
// any drive (the plant's output held there), switched ON at the top of its
// range: the loop rests at its highest drive and ends the
// power change there within the lock bound, by STOP, with nothing tripped,
// the lock bit clear and the low-power states telling the loss.
class ShortOfItsTargetDaemon : public DaemonSandboxTest {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile("hpa-compact-sps");
    }
    void TearDown() override
    {
        way.reset();
        DaemonSandboxTest::TearDown();
    }
    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

TEST_F(ShortOfItsTargetDaemon, TheChangeEndsAtTheHighestDriveAndTheLowPowerStatesSpeak)
{
    const int32_t top = 615;
    if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !link.open(pid, 0x6D))
        return;
    way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client(), 100);
    int status = -1;
    std::string out = runInSandbox(root, toolPath("simctl plant set power 59.0 2>&1"), &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(top)), COMTAB_OK);
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed"));
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed"));
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return file("/mnt/ubi0/log/VRL_Event.log").find("TX Power Change <-- STOP", mark.event) !=
                   std::string::npos;
        },
        80000))
        << "no STOP within the lock bound; plant " << way->plant.last().dbm << " dBm";
    double stopAt = way->plant.now() - t;
    EXPECT_LT(stopAt, powerLockBoundS());
    EXPECT_TRUE(waitUntil([&] { return lowPowerLines(*this, mark) != ""; })) << "the low-power states speak";
    EXPECT_FALSE(rfOutputLockedBit(*this)) << "never locked short of its target";
    EXPECT_LT(way->plant.last().dbm, top / 10.0 - 1.0) << "short of its target";
    expectNoTripSince(*this, way->plant, mark, t, top / 10.0);
}

} // namespace
