// The wideband amplifier in the running daemon at its factory settings,
// switched ON from stand-by and its power changed as an operator does: the
// plant never rises more than 0.5 dB above the set power, every power change
// ends by the loop's lock well before the power-up time, and an output lost
// after a change alarms at once.
#include "ids/alarmIds.h"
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

// One run of a unit at its factory settings: ON from stand-by at `on`,
// then a change to `to` (0.1 dBm); with loseOutput, the amplifier's output
// goes away once the change has ended.
struct TrelRun {
    int32_t on, to;
    bool loseOutput;
};

void PrintTo(const TrelRun& r, std::ostream* os)
{
    *os << "ON at " << r.on << ", then " << r.to << (r.loseOutput ? ", output lost" : "");
}

// The bottom, the middle and the top of the 23.0 to 33.0 dBm range and the
// factory power for the switch ON; the powers where the loop once came to
// rest outside its lock band (25.0 to 31.0) as an ON or a change.
const TrelRun kTrelRuns[] = {{230, 250, false}, {280, 310, false}, {330, 290, false}, {300, 280, true}};

// The factory's power-up time: a power change not ended by the loop's lock
// ends when it runs out (powerLockBoundS() stays 5 s short of it).
constexpr double kPowerUpS = 65;

// A wideband unit's daemon, its link and its way to each power.
class WidebandDaemon : public DaemonSandboxTest {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile("hpa-wideband");
    }
    void TearDown() override
    {
        way.reset();
        DaemonSandboxTest::TearDown();
    }

    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

class TrelOnAir : public WidebandDaemon, public ::testing::WithParamInterface<TrelRun> {
protected:
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    // The RF output locked bit of the event bitmap, as DbPool shows it.
    bool lockedBit() const
    {
        uint32_t n = EVENT_RF_OUTPUT - 1u, word = cell(CELL_EVENT_BITMAP[n / 32]);
        uint8_t byte = static_cast<uint8_t>(word >> (8 * (n % 32 / 8)));
        return (byte >> (n % 8) & 1) != 0;
    }
};

// Each ON and each change as every power change must be (expectPowerChange,
// the plant sampled every 50 ms), then the RF output locked bit on.
TEST_P(TrelOnAir, EachPowerChangeEndsByItsLockAndNeverRisesAboveTheSetPower)
{
    const TrelRun& r = GetParam();
    if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !link.open(pid, 0x68))
        return;
    way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client(), 50);

    // Set in stand-by, then LOCAL and ON as an operator does.
    ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(r.on)), 0);
    std::string on = "ON at " + std::to_string(r.on / 10.0) + " dBm";
    if (way->switchOn(r.on, true, on).stopS < 0)
        return;
    EXPECT_TRUE(waitUntil([&] { return lockedBit(); }, 5000)) << on << ": the RF output locked bit";

    std::string what = std::to_string(r.on / 10.0) + " -> " + std::to_string(r.to / 10.0) + " dBm";
    LogMark change = logMark(*this);
    PowerChange c = way->change(r.on, r.to, what);
    EXPECT_TRUE(waitUntil([&] { return lockedBit(); }, 5000)) << what << ": the RF output locked bit";
    if (!r.loseOutput || c.stopS < 0)
        return;

    // The change has ended: the output lost now alarms at once, not when the
    // power-up time of the change would have run out.
    LogMark ended = logMark(*this);
    int status = -1;
    std::string out = runInSandbox(root, toolPath("simctl plant set output off 2>&1"), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return eventLog().find("TX Low Power Alarm <--- In", ended.event) != std::string::npos;
        },
        30000, 100))
        << eventLog().substr(ended.event);
    double alarmed = logSecondsBetween(eventLog(), change.event, "TX Power Change --> START", "TX Low Power Alarm <--- In");
    EXPECT_GE(alarmed, 0) << eventLog().substr(change.event);
    EXPECT_LT(alarmed, kPowerUpS) << eventLog().substr(change.event);
    // Nobody is told "locked" with the output lost.
    EXPECT_TRUE(waitUntil([&] { return !lockedBit(); }, 5000)) << "the RF output locked bit with the output lost";
    out = runInSandbox(root, toolPath("simctl plant set output on 2>&1"), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return lockedBit() && eventLog().find("TX Low Power Alarm ---> Out", ended.event) != std::string::npos;
    })) << "the output back: " << eventLog().substr(ended.event);

    // Asked above what its highest drive gives (MaxVoltageAPC 1400 mV): the
    // output rests short of the set power, the change ends there by its
    // STOP well before the power-up time, not locked, and the low-power
    // warning tells how far short it is.
    ASSERT_EQ(link.client().writeElement(13, 57, 1400), 0);
    LogMark above = logMark(*this);
    ASSERT_EQ(link.client().writeElement(5, 1, 330), 0);
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventLog().find("TX Power Change <-- STOP", above.event) != std::string::npos;
    })) << eventLog().substr(above.event);
    double stopS = logSecondsBetween(eventLog(), above.event, "TX Power Change --> START", "TX Power Change <-- STOP");
    EXPECT_GE(stopS, 0) << eventLog().substr(above.event);
    EXPECT_LE(stopS, powerLockBoundS()) << eventLog().substr(above.event);
    EXPECT_FALSE(lockedBit());
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventLog().find("TX Low Power", above.event) != std::string::npos;
    })) << eventLog().substr(above.event);
}

INSTANTIATE_TEST_SUITE_P(Wideband, TrelOnAir, ::testing::ValuesIn(kTrelRuns),
                         [](const ::testing::TestParamInfo<TrelRun>& p) {
                             return "On" + std::to_string(p.param.on) + "To" + std::to_string(p.param.to);
                         });


// The wideband unit on air at its factory settings, its output made not to
// follow its drive: the plant held short of the set power whatever the
// drive (simctl plant set power), lost, or let go again. Every sample of
// the plant is watched.
class TrelOutputDaemon : public WidebandDaemon {
protected:
    void plantSet(const std::string& knob)
    {
        int status = -1;
        std::string out = runInSandbox(root, toolPath("simctl plant set " + knob + " 2>&1"), &status);
        ASSERT_EQ(status, 0) << knob << ": " << out;
    }
    // The plant held `shortDb` below `set` (dBm) whatever the drive.
    void holdShort(double set, double shortDb)
    {
        char knob[64];
        snprintf(knob, sizeof knob, "power %.2f", set - shortDb);
        plantSet(knob);
    }
    void waitPlantSeconds(double s) { way->waitSeconds(s); }
    void expectBackAtAndLocked(double set, const std::string& what) { way->expectBackAtAndLocked(set, what); }
    // Every sample since `t` of the sampler at most kPowerCeilingDb above
    // `set` (dBm), and no trip, retry or lockout line since `mark`.
    void expectNeverAboveNorTripped(const LogMark& mark, double t, double set, const std::string& what)
    {
        std::string above;
        for (const PlantSampler::Sample& x : way->plant.since(t))
            if (std::isfinite(x.dbm) && x.dbm > set + kPowerCeilingDb && above.size() < 400)
                above += " " + std::to_string(x.t - t).substr(0, 5) + ":" + std::to_string(x.dbm).substr(0, 5);
        std::string trace;
        for (const PlantSampler::Sample& x : way->plant.since(t - 1.0))
            if (trace.size() < 1500)
                trace += " " + std::to_string(x.t - t).substr(0, 5) + ":" + std::to_string(x.dbm).substr(0, 5);
        EXPECT_EQ(above, "") << what << ": the plant above " << set << " dBm + " << kPowerCeilingDb
                             << " dB (s:dBm); from 1 s before:" << trace;
        EXPECT_EQ(tripLinesSince(*this, mark), "") << what;
    }
    // A new unit switched ON at `power` (0.1 dBm) and locked there; false
    // when it cannot run here or does not get there.
    bool onAirLocked(int32_t power)
    {
        if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !link.open(pid, 0x6E))
            return false;
        way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client(), 50);
        EXPECT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(power)), COMTAB_OK);
        if (HasFailure() || way->switchOn(power, true, "ON").stopS < 0)
            return false;
        expectBackAtAndLocked(power / 10.0, "ON");
        return !HasFailure();
    }
};

// At 28.0 dBm the output held 1 dB short for 30 s, then 0.5 dB short for
// 8 s, each let go: the drive did not climb past what its power needs, so
// the carrier comes back at its power, never 0.5 dB above it, with no trip
// of the amplifier, and locks.
TEST_F(TrelOutputDaemon, AnOutputHeldShortComesBackAtItsPowerWithoutATrip)
{
    const double set = 28.0;
    if (!onAirLocked(280))
        return;
    struct Hold {
        double shortDb, seconds;
    } holds[] = {{1.0, 30}, {0.5, 8}};
    for (const Hold& h : holds) {
        std::string what = std::to_string(h.shortDb).substr(0, 4) + " dB short for " + std::to_string(h.seconds);
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_NO_FATAL_FAILURE(holdShort(set, h.shortDb));
        waitPlantSeconds(h.seconds);
        ASSERT_NO_FATAL_FAILURE(plantSet("power off"));
        expectBackAtAndLocked(set, what);
        expectNeverAboveNorTripped(mark, t, set, what);
    }
}

// Four losses in a row (3, 1, 2 and 3 dB short, 8 s each, 1 s between),
// a raise written with the output held short, then the output lost for
// 2.5 s: no trip and no retry, the carrier never 0.5 dB above its power,
// the raise ended by its STOP; the outage is seen in the RF output locked
// bit and in the forward power (6,1) while it lasts, and the output given
// back locks again at its power.
TEST_F(TrelOutputDaemon, LossesInARowTripNothingAndAShortOutageIsSeen)
{
    const double set = 28.0;
    if (!onAirLocked(280))
        return;
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    for (double shortDb : {3.0, 1.0, 2.0, 3.0}) {
        ASSERT_NO_FATAL_FAILURE(holdShort(set, shortDb));
        waitPlantSeconds(8);
        ASSERT_NO_FATAL_FAILURE(plantSet("power off"));
        waitPlantSeconds(1);
    }
    expectBackAtAndLocked(set, "after four losses");
    expectNeverAboveNorTripped(mark, t, set, "four losses in a row");

    // A raise to 30.0 written with the output held 2 dB short: the change
    // ends by its STOP with the drive at what 30.0 needs, and the output let
    // go comes back there.
    const double raised = 30.0;
    ASSERT_NO_FATAL_FAILURE(holdShort(set, 2.0));
    waitPlantSeconds(3);
    LogMark change = logMark(*this);
    ASSERT_EQ(link.client().writeElement(5, 1, 300), COMTAB_OK);
    const std::string log = "/mnt/ubi0/log/VRL_Event.log";
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return file(log).find("TX Power Change <-- STOP", change.event) != std::string::npos;
    })) << file(log).substr(change.event);
    double stopS = logSecondsBetween(file(log), change.event, "TX Power Change --> START", "TX Power Change <-- STOP");
    EXPECT_GE(stopS, 0) << file(log).substr(change.event);
    EXPECT_LE(stopS, powerLockBoundS()) << file(log).substr(change.event);
    double letGo = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(plantSet("power off"));
    expectBackAtAndLocked(raised, "the raise held short");
    expectNeverAboveNorTripped(change, letGo, raised, "the raise held short");

    double off = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(plantSet("output off"));
    double seenAt = -1;
    waitUntil(
        [&] {
            dropNotifications();
            if (seenAt < 0 && !rfOutputLockedBit(*this) && cell(CELL_TX_FWD_DBM) == 0)
                seenAt = way->plant.now() - off;
            return way->plant.now() - off >= 2.5;
        },
        kHangMs, 50);
    ASSERT_NO_FATAL_FAILURE(plantSet("output on"));
    EXPECT_GE(seenAt, 0) << "a 2.5 s outage not seen: locked bit " << rfOutputLockedBit(*this) << ", (6,1) "
                         << static_cast<int16_t>(cell(CELL_TX_FWD_DBM));
    expectBackAtAndLocked(raised, "after the outage");
    expectNeverAboveNorTripped(change, off, raised, "the outage");
}

// On air at P, P + 6 dB written, then 0.5 s (and, once back, 1 s) later a
// new frequency and P written back: the carrier comes back from the
// retune's mute never 0.5 dB above P, nothing trips, and the change ends by
// its STOP with the lock at P.
TEST_F(TrelOutputDaemon, ARetuneJustAfterARaiseWithPWrittenBackComesBackAtP)
{
    const int32_t p = 250;
    if (!onAirLocked(p))
        return;
    struct Retune {
        double afterS;
        uint32_t hz;
    } retunes[] = {{0.5, 98000000}, {1.0, 104000000}};
    for (const Retune& r : retunes) {
        std::string what = "retune " + std::to_string(r.afterS).substr(0, 3) + " s after a raise";
        LogMark mark = logMark(*this);
        ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(p + 60)), COMTAB_OK);
        waitPlantSeconds(r.afterS);
        double tuned = way->plant.now();
        ASSERT_EQ(link.client().writeElement(5, 11, r.hz), COMTAB_OK);
        ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(p)), COMTAB_OK);
        const std::string log = "/mnt/ubi0/log/VRL_Event.log";
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return file(log).find("TX Power Change <-- STOP", mark.event) != std::string::npos;
        })) << what;
        double stopS = logSecondsBetween(file(log), mark.event, "TX Power Change --> START", "TX Power Change <-- STOP");
        EXPECT_GE(stopS, 0) << what << ": " << file(log).substr(mark.event);
        EXPECT_LE(stopS, powerLockBoundS()) << what << ": " << file(log).substr(mark.event);
        expectBackAtAndLocked(p / 10.0, what);
        // The carrier comes back from the retune's mute: judged from its
        // last dark sample (until the mute it radiates what the raise gave,
        // and the loop had no step yet to take it down).
        double t = -1;
        for (const PlantSampler::Sample& x : way->plant.since(tuned))
            if (std::isnan(x.dbm))
                t = x.t;
        EXPECT_GE(t, 0) << what << ": the retune's mute never seen";
        expectNeverAboveNorTripped(mark, t < 0 ? tuned : t, p / 10.0, what);
    }
}

} // namespace
