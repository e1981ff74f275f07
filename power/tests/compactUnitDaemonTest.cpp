// The two compact units in the running daemon at their factory settings, as
// an operator drives them: switched ON from stand-by at the top of their
// range on their first boot (the middle is the first switch-on of
// powerRangeDaemonTest.cpp, the bottom and the changes up the range the way
// to every power, powerWayDaemonTest.cpp), the plant, sampled all along,
// never rises more than 0.5 dB above the set power and the power change ends
// by its lock; after the amplifier's temperature alarm the RF comes back the
// same way; and a trip of the forward comparator alone is reported as the
// forward alarm, not as a reflected one (here also on the first-family unit
// whose lines tell the two apart).
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const AmpRange& kLtc = kAmpRanges[3];
const AmpRange& kSps = kAmpRanges[4];
const AmpRange& kIf3 = kAmpRanges[2];
const AmpRange kSpsExtAmp = {"hpa-compact-sps-extamp", 480, 615};

class CompactUnitDaemon : public DaemonSandboxTest {
protected:
    void TearDown() override
    {
        way.reset();
        DaemonSandboxTest::TearDown();
    }
    std::string tool(const std::string& args, int* status = nullptr)
    {
        return runInSandbox(root, toolPath(args + " 2>&1"), status);
    }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }

    // A fresh unit of the profile with its identity, its DIPC link open and
    // its plant watched.
    bool up(const char* profile)
    {
        useBoardProfile(profile);
        if (!recordNewUnit(root) || !startReady() || !link.open(pid, 0x6A))
            return false;
        way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client());
        return true;
    }

    // The set power `set` in stand-by, LOCAL, ON: the switch-on as every
    // power change must be, and nothing of a lockout, a retry, stand-by or an
    // alarm logged from the write of the set power on.
    void switchOn(int32_t set, const std::string& what)
    {
        LogMark mark = logMark(*this);
        ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(set) & 0xFFFFu), 0) << what;
        way->switchOn(set, true, what);
        EXPECT_EQ(badPowerLines(*this, mark), "") << what;
    }

    void plantSet(const std::string& knob)
    {
        int status = -1;
        std::string out = tool("simctl plant set " + knob, &status);
        ASSERT_EQ(status, 0) << out;
    }
    // The samples from `t` on above `ceiling` (dBm), as " s:dBm" ("" when
    // none).
    std::string samplesAbove(double t, double ceiling) const
    {
        std::string above;
        for (const PlantSampler::Sample& x : way->plant.since(t))
            if (std::isfinite(x.dbm) && x.dbm > ceiling && above.size() < 400)
                above += " " + std::to_string(x.t - t) + ":" + std::to_string(x.dbm);
        return above;
    }
    // The lines of a reflected-power warning or alarm coming in since `mark`.
    std::string reflectedLinesSince(const LogMark& mark) const
    {
        std::string out;
        std::string ev = eventLog().substr(std::min(mark.event, eventLog().size()));
        size_t at = 0;
        while ((at = ev.find("Reflected Power", at)) != std::string::npos) {
            size_t from = ev.rfind('\n', at), to = ev.find('\n', at);
            out += ev.substr(from == std::string::npos ? 0 : from + 1, to - (from == std::string::npos ? 0 : from + 1)) +
                   "\n";
            at = to == std::string::npos ? ev.size() : to;
        }
        return out;
    }

    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

class CompactSwitchOnDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<AmpRange> {};

TEST_P(CompactSwitchOnDaemon, SwitchedOnFromStandbyNeverRisesAboveTheSetPower)
{
    const AmpRange& u = GetParam();
    if (!up(u.profile))
        return;
    switchOn(u.high, "ON at the top");
}

INSTANTIATE_TEST_SUITE_P(Compacts, CompactSwitchOnDaemon, ::testing::Values(kLtc, kSps),
                         [](const ::testing::TestParamInfo<AmpRange>& p) {
                             return profileTestName(p.param.profile) + "_top";
                         });

// A unit whose RF comes back after the temperature alarm: the loop's way
// back from no drive is a power change (START and STOP), and neither the
// alarm nor the way back logs a low-power line.
class CompactTemperatureDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<const AmpRange*> {};

TEST_P(CompactTemperatureDaemon, AfterTheTemperatureAlarmTheRfComesBackWithoutRisingAboveTheSetPower)
{
    const AmpRange& u = *GetParam();
    if (!up(u.profile))
        return;
    switchOn(u.low, "ON at the bottom");
    int status = -1;
    std::string out = tool("simctl plant set tau 1e9", &status);
    ASSERT_EQ(status, 0) << out;
    LogMark before = logMark(*this);
    out = tool("simctl plant set temp 95", &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return eventLog().find("Alm Temperature Amplifier <--- In", before.event) != std::string::npos;
        },
        kHangMs, 250))
        << eventLog().substr(before.event);
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    out = tool("simctl plant set temp 25", &status);
    ASSERT_EQ(status, 0) << out;
    // The alarm's lines are the expected ones here: the way back is held to
    // everything else a power change must be.
    PowerChange c = way->watch(u.low / 10.0, u.low / 10.0, mark, t, "back after the temperature alarm");
    std::string trace = "\n  plant (s:dBm):" + c.trace;
    EXPECT_NE(eventLog().find("Alm Temperature Amplifier ---> Out", mark.event), std::string::npos);
    EXPECT_LE(c.over, kPowerCeilingDb) << "at " << c.overAt << " s" << trace;
    EXPECT_GE(c.settleS, 0) << "landed within " << kPowerLandDb << " dB, last " << c.lastDbm << " dBm" << trace;
    EXPECT_TRUE(c.ended) << "STOP after " << c.stopS << " s, last " << c.lastDbm << " dBm" << trace;
    EXPECT_GE(c.stopS, 0);
    EXPECT_LE(c.stopS, powerLockBoundS());
    EXPECT_EQ(lowPowerLines(*this, before), "") << "from the alarm in to the way back's end";
    EXPECT_TRUE(rfOutputLockedBit(*this));
}

INSTANTIATE_TEST_SUITE_P(Units, CompactTemperatureDaemon, ::testing::Values(&kLtc, &kSps, &kAmpRanges[5]),
                         [](const ::testing::TestParamInfo<const AmpRange*>& p) {
                             return profileTestName(p.param->profile);
                         });

class CompactTripDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<AmpRange> {};

// On air in the middle of the range, the forward power driven past the
// over-power comparator while the reflected stays far below its own (a
// return loss of 40 dB): the amplifier's forward line and nothing reflected.
// Also on the first-family unit whose alarm lines tell the two trips apart
// (hpa-if3, which tries again after a trip): a forward overdrive of 3 dB
// with the return loss as it is passes the forward threshold first.
TEST_P(CompactTripDaemon, AForwardTripIsReportedAsTheForwardAlarm)
{
    const AmpRange& u = GetParam();
    if (!up(u.profile))
        return;
    const int32_t set = (u.low + u.high) / 2;
    switchOn(set, "ON in the middle");
    int status = -1;
    std::string out;
    char forced[16];
    if (std::string(u.profile) == "hpa-if3") {
        // Its comparators follow the set power: 3 dB over it, the return
        // loss as it is.
        snprintf(forced, sizeof forced, "%.1f", set / 10.0 + 3.0);
    } else {
        out = tool("simctl plant set rl 40", &status);
        ASSERT_EQ(status, 0) << out;
        // 2.5 dB above the top of the range, the unit's calibration point:
        // the over-power comparator sits 1.3 dB above it.
        snprintf(forced, sizeof forced, "%.1f", u.high / 10.0 + 2.5);
    }
    size_t evFrom = eventLog().size();
    out = tool(std::string("simctl plant set power ") + forced, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            std::string ev = eventLog().substr(evFrom);
            return ev.find("Alm HPA Fwd Power <--- In") != std::string::npos &&
                   (ev.find("TX Status -> STBY") != std::string::npos ||
                    file("/mnt/ubi0/log/VRL_Book.log").find("Lockout Re-try #1") != std::string::npos);
        },
        kHangMs, 250))
        << eventLog().substr(evFrom);
    out = tool("simctl plant set power off", &status);
    ASSERT_EQ(status, 0) << out;
    // The alarms of the lockout come with its stand-by, read a moment on.
    EXPECT_FALSE(waitUntil(
        [&] {
            dropNotifications();
            std::string ev = eventLog().substr(evFrom);
            return ev.find("Reflected Power Alarm <--- In") != std::string::npos ||
                   ev.find("Ref Power <--- In") != std::string::npos;
        },
        scaledMs(3000), 250))
        << eventLog().substr(evFrom);
}

INSTANTIATE_TEST_SUITE_P(Compacts, CompactTripDaemon, ::testing::Values(kLtc, kSps, kIf3),
                         [](const ::testing::TestParamInfo<AmpRange>& p) { return profileTestName(p.param.profile); });

// hpa-compact-sps on air in the middle of its range into a bad load (a
// return loss of 2 dB): its amplifier locks out at each trip, and the
// lockout procedure's retries end locked out. The load mended, the
// operator's lockout reset on the front panel (DOWN and RIGHT held
// together) brings the unit back on air at its set power, a power change
// ended by its lock, and starts no new test period: the reset's lockout
// has gone, no reflected alarm, no retry counted.
TEST_F(CompactUnitDaemon, ALockoutResetWithTheLoadMendedGoesBackOnAir)
{
    if (!up(kSps.profile))
        return;
    const int32_t set = (kSps.low + kSps.high) / 2;
    switchOn(set, "ON in the middle");
    int status = -1;
    std::string out = tool("simctl plant set rl 2", &status);
    ASSERT_EQ(status, 0) << out;
    // Three retries of 15 s each before the lockout.
    ASSERT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return eventLog().find("Max retry reached : LOCKOUT") != std::string::npos;
        },
        3 * kHangMs, 250))
        << eventLog();
    out = tool("simctl plant set rl 20", &status);
    ASSERT_EQ(status, 0) << out;
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    out = runInSandbox(root, toolPath("simctl fpga press 0x0402 5000") + " & CORVANE_ROOT='" + root + "' " +
                                 toolPath("simctl fpga press 0x0204 5000") + "; wait",
                       &status);
    ASSERT_EQ(status, 0) << out;
    PowerChange c = way->watch(NAN, set / 10.0, mark, t, "back on air after the lockout reset");
    std::string book = file("/mnt/ubi0/log/VRL_Book.log").substr(mark.book);
    EXPECT_NE(book.find("INFO: LOCKOUT RESET key pressed"), std::string::npos) << book;
    std::string trace = "\n  plant (s:dBm):" + c.trace;
    EXPECT_TRUE(c.ended) << "STOP after " << c.stopS << " s, last " << c.lastDbm << " dBm" << trace;
    EXPECT_FALSE(c.stopLockout) << trace;
    EXPECT_LE(c.over, kPowerCeilingDb) << "at " << c.overAt << " s" << trace;
    EXPECT_GE(c.settleS, 0) << "landed within " << kPowerLandDb << " dB, last " << c.lastDbm << " dBm" << trace;
    std::string ev = eventLog().substr(mark.event);
    EXPECT_NE(ev.find("TX Status -> ON"), std::string::npos) << ev;
    for (const char* line : {"Start of the LOCKOUT test period", "VRL Reflected Power Alarm detected",
                             "VRL Internal Amplifier Mute Lockout detected", "LOCKOUT procedure -- retry",
                             "Reflected Power Alarm <--- In", "TX Status -> STBY"})
        EXPECT_EQ(ev.find(line), std::string::npos) << line << "\n" << ev;
    EXPECT_EQ(cell(13, 1), 0u) << "no retry counted";
    EXPECT_EQ(cell(13, 2), 0u) << "no test period running";
    EXPECT_TRUE(rfOutputLockedBit(*this));
}

// On air and locked, the output held short of the set power whatever the
// drive (`simctl plant set power`) for 35 s, then let go: from the hold on
// no sample of the plant rises more than 0.5 dB above the set power, nothing
// trips, no reflected-power line, and the power locks again at its set power.
struct HeldShortOnAir {
    AmpRange unit;
    int32_t set;
    double shortDb;
};

void PrintTo(const HeldShortOnAir& h, std::ostream* os)
{
    *os << h.unit.profile << " at " << h.set << ", " << h.shortDb << " dB short";
}

class CompactHeldShortDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<HeldShortOnAir> {};

TEST_P(CompactHeldShortDaemon, TheOutputLetGoComesBackAtTheSetPowerAndTripsNothing)
{
    const HeldShortOnAir& h = GetParam();
    if (!up(h.unit.profile))
        return;
    switchOn(h.set, "ON");
    const double set = h.set / 10.0;
    way->expectBackAtAndLocked(set, "on air");
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    char held[32];
    snprintf(held, sizeof held, "power %.2f", set - h.shortDb);
    ASSERT_NO_FATAL_FAILURE(plantSet(held));
    way->waitSeconds(35.0);
    ASSERT_NO_FATAL_FAILURE(plantSet("power off"));
    way->expectBackAtAndLocked(set, "let go");
    EXPECT_EQ(samplesAbove(t, set + kPowerCeilingDb), "") << "above the set power (s:dBm)";
    EXPECT_EQ(tripLinesSince(*this, mark), "");
    EXPECT_EQ(reflectedLinesSince(mark), "");
}

INSTANTIATE_TEST_SUITE_P(Compacts, CompactHeldShortDaemon,
                         ::testing::Values(HeldShortOnAir{kSps, 550, 3.0}, HeldShortOnAir{kLtc, 600, 3.0},
                                           HeldShortOnAir{kSpsExtAmp, 550, 3.0}),
                         [](const ::testing::TestParamInfo<HeldShortOnAir>& p) {
                             return profileTestName(p.param.unit.profile);
                         });

// On air at 50.0 dBm, 56.0 written, and 0.5 or 1 s later a new frequency
// with 50.0 written back: the retune's mute takes the carrier away, and once
// it went dark no sample comes back more than 0.5 dB above 50.0 dBm; the
// power locks there again.
TEST_F(CompactUnitDaemon, ARetuneJustAfterARaiseWithTheLowerPowerBackComesBackAtTheLowerPower)
{
    if (!up(kSps.profile))
        return;
    switchOn(500, "ON at 50.0");
    const uint32_t frequencies[] = {94000000, 98000000};
    const double delays[] = {0.5, 1.0};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(std::to_string(delays[i]) + " s after the raise");
        way->expectBackAtAndLocked(50.0, "on air");
        LogMark mark = logMark(*this);
        ASSERT_EQ(link.client().writeElement(5, 1, 560), 0);
        way->waitSeconds(delays[i]);
        ASSERT_EQ(link.client().writeElement(5, 11, frequencies[i]), 0);
        ASSERT_EQ(link.client().writeElement(5, 1, 500), 0);
        double t = way->plant.now();
        double dark = -1;
        ASSERT_TRUE(waitUntil([&] {
            dropNotifications();
            for (const PlantSampler::Sample& x : way->plant.since(t))
                if (!std::isfinite(x.dbm)) {
                    dark = x.t;
                    return true;
                }
            return false;
        })) << "the retune's mute";
        way->expectBackAtAndLocked(50.0, "back from the retune");
        EXPECT_EQ(samplesAbove(dark, 50.0 + kPowerCeilingDb), "") << "above 50.0 dBm (s:dBm)";
        EXPECT_EQ(tripLinesSince(*this, mark), "");
    }
}

// Switched ON at 57.1 dBm with frequencies written 2.5, 27.5 and 36.5 s
// after the ON: the switch-on's change ends by its STOP with the lock within
// 40 s of the ON, and the change a retune on air starts within 15 s of the
// end of its mute (the carrier back); no sample 0.5 dB above the set power,
// nothing trips.
TEST_F(CompactUnitDaemon, ASwitchOnWithRetunesEndsInTime)
{
    if (!up(kLtc.profile))
        return;
    LogMark mark = logMark(*this);
    ASSERT_EQ(link.client().writeElement(5, 1, 571), 0);
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed"));
    double t = way->plant.now();
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed"));
    const uint32_t frequencies[] = {94000000, 98000000, 94000000};
    const double at[] = {2.5, 27.5, 36.5};
    size_t lastRetune = 0;
    for (int i = 0; i < 3; i++) {
        waitUntil(
            [&] {
                dropNotifications();
                return way->plant.now() - t >= at[i];
            },
            kHangMs, 20);
        lastRetune = eventLog().size();
        ASSERT_EQ(link.client().writeElement(5, 11, frequencies[i]), 0);
    }
    // The carrier back after the last retune's mute, and the STOP after it.
    double back = -1, stopAt = -1;
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        bool dark = false;
        for (const PlantSampler::Sample& x : way->plant.since(t + at[2])) {
            if (!std::isfinite(x.dbm))
                dark = true;
            else if (dark && back < 0)
                back = x.t;
        }
        if (back < 0 || eventLog().find("TX Power Change <-- STOP", lastRetune) == std::string::npos)
            return false;
        stopAt = way->plant.now();
        return true;
    })) << "the carrier back after the last retune and its STOP\n" << eventLog().substr(lastRetune);
    std::string ev = eventLog();
    double onStop = logSecondsBetween(ev, mark.event, "TX Status -> ON", "TX Power Change <-- STOP");
    EXPECT_GE(onStop, 0) << ev.substr(mark.event);
    EXPECT_LE(onStop, 40.0) << ev.substr(mark.event);
    EXPECT_LE(stopAt - back, 15.0) << "the last retune's change ended " << stopAt - back
                                   << " s after the carrier came back\n" << ev.substr(lastRetune);
    EXPECT_EQ(samplesAbove(t, 57.1 + kPowerCeilingDb), "") << "above 57.1 dBm (s:dBm)";
    EXPECT_EQ(tripLinesSince(*this, mark), "");
}

} // namespace

// On air at the top of the range, the amplifier's gain lost by more than the
// drive has left to make up (the loop rests at its highest drive, short of
// the set power): the low-power states tell the loss within 30 s, the
// warning past its threshold, the alarm past its own, and nothing trips.
class CompactGainLostDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<AmpRange> {};

TEST_P(CompactGainLostDaemon, AGainLostBeyondTheDrivesReachIsToldAsLowPower)
{
    const AmpRange& u = GetParam();
    if (!up(u.profile))
        return;
    switchOn(u.high, "ON at the top");
    way->expectBackAtAndLocked(u.high / 10.0, "on air");
    struct Loss {
        const char *gain, *line;
    };
    for (const Loss& l : {Loss{"-2.5", "TX Low Power Warning <--- In"}, Loss{"-8", "TX Low Power Alarm <--- In"}}) {
        LogMark mark = logMark(*this);
        ASSERT_NO_FATAL_FAILURE(plantSet(std::string("gain ") + l.gain));
        auto lost = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return eventLog().find(l.line, mark.event) != std::string::npos;
        })) << l.gain << " dB: " << eventLog().substr(mark.event);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
        EXPECT_LE(s, 30.0 * testTimeScale() / 2.0) << l.gain << " dB: told " << s << " s after the loss";
        EXPECT_EQ(tripLinesSince(*this, mark), "") << l.gain << " dB";
    }
}

INSTANTIATE_TEST_SUITE_P(Compacts, CompactGainLostDaemon, ::testing::Values(kLtc, kSps),
                         [](const ::testing::TestParamInfo<AmpRange>& p) {
                             return profileTestName(p.param.profile);
                         });
