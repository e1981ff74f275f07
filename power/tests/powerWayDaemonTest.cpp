// The way to every power of each amplifier, in the running daemon of a new
// unit (a fresh sandbox, an identity, the factory settings), watched sample
// by sample on the simulated amplifier as a transmitter's way must be: the
// exciter's nominal power cannot carry the set power past the range;
// switched ON at the bottom of its range, the unit never radiates more than
// 0.5 dB above its set power and its power change ends by its lock; on air,
// every change up the range does the same and lands on the new power; a
// first-family unit takes eight quick decreases from the top and back
// without a retry; and nothing of a lockout, a retry, stand-by or an alarm
// is logged from the first ON to the end.
#include "ids/comtabResults.h"
#include "ids/dbPoolCells.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testNetwork.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <cmath>
#include <memory>
#include <string>

namespace {

// The first family's profiles: the first three.
const AmpRange* const kFirstFamily = kAmpRanges + 3;

std::string wayAmpName(const ::testing::TestParamInfo<AmpRange>& p)
{
    return profileTestName(p.param.profile);
}

class PowerWayDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<AmpRange> {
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

    // A new unit with its identity, up and reached over DIPC, its plant
    // watched from now on. False when the test is to end.
    bool bootNewUnit()
    {
        if (!recordNewUnit(root) || !startReady() || !link.open(pid, 0x58))
            return false;
        way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client());
        return true;
    }
    int64_t write(uint32_t element, int32_t value)
    {
        return link.client().writeElement(5, element, static_cast<uint32_t>(value) & 0xFFFFu);
    }
    // A write of table 13 over DIPC (the derating settings), taken.
    bool write13(uint32_t element, uint32_t value) { return link.client().writeElement(13, element, value) == COMTAB_OK; }
    // The remote link over UDP on the rear port, reached from the daemon's
    // network namespace (its own address goes through lo); false when it
    // never answers.
    bool remoteLinkUp()
    {
        if (system("ip link set lo up") != 0)
            return false;
        return waitUntil([] { return remoteLinkAnswers("10.200.8.25"); });
    }
    int32_t setPower() const { return static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)); }
    // A new unit ON at `tenths` (0.1 dBm), `firstOn` marked before the
    // switch-on. False when the test is to end.
    bool onAirAt(int32_t tenths, LogMark* firstOn)
    {
        if (!bootNewUnit())
            return false;
        EXPECT_EQ(write(1, tenths), COMTAB_OK);
        *firstOn = logMark(*this);
        way->switchOn(tenths, true, "ON at " + std::to_string(tenths / 10.0) + " dBm");
        return true;
    }
    bool onAirAtTheTop(LogMark* firstOn) { return onAirAt(GetParam().high, firstOn); }
    // Since the action at `t` of the sampler (the logs marked at `mark`):
    // the carrier never lost, the plant never more than kPowerCeilingDb
    // above `higherDbm`, nothing of a lockout, a retry, stand-by or an
    // alarm logged.
    void expectNoTripSince(const LogMark& mark, double t, double higherDbm, const std::string& what)
    {
        bool radiated = true;
        std::string trace;
        for (const PlantSampler::Sample& s : way->plant.since(t)) {
            radiated = radiated && std::isfinite(s.dbm);
            if (std::isfinite(s.dbm) && s.dbm - higherDbm > kPowerCeilingDb)
                trace += " " + std::to_string(s.t - t) + ":" + std::to_string(s.dbm);
        }
        EXPECT_TRUE(radiated) << what << ": carrier lost";
        EXPECT_EQ(trace, "") << what << ": above " << higherDbm << " dBm + " << kPowerCeilingDb << " dB";
        EXPECT_EQ(badPowerLines(*this, mark), "") << what;
    }

    // A change written as two writes `apartS` seconds apart, the second
    // between the power before (`fromDbm`) and the first write's: each
    // write is taken, nothing trips on the way, and the change ends by its
    // lock at the second write's power as any change does. The plant may
    // go below the second power while it heads for the first: that is the
    // operator's first write, not an undershoot.
    void expectTwoWriteChange(uint32_t element, int32_t first, int32_t second, double fromDbm, double toDbm,
                              double apartS, const std::string& what)
    {
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_EQ(write(element, first), COMTAB_OK) << what;
        waitUntil(
            [&] {
                dropNotifications();
                return way->plant.now() - t >= apartS;
            },
            20000, 100);
        LogMark secondMark = logMark(*this);
        double secondT = way->plant.now();
        ASSERT_EQ(write(element, second), COMTAB_OK) << what;
        PowerChange c = way->watch(fromDbm, toDbm, secondMark, secondT, what);
        c.under = 0;
        expectPowerChange(c);
        expectNoTripSince(mark, t, fromDbm, what);
    }

    // A run-time load (`load` acts and waits for it to end) of a file
    // holding the top as its driver_power beside the nominal powers in
    // force, on air at `set` (0.1 dBm): the file's driver power never goes
    // on air and the load moves nothing.
    void expectLoadMovesNothing(int32_t set, const std::string& what, const std::function<bool()>& load)
    {
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_TRUE(load()) << what;
        expectNothingMovesFor(mark, t, set / 10.0, 10.0, what);
        EXPECT_EQ(static_cast<int16_t>(cell(CELL_DRIVER_POWER)), set) << what;
    }

    // For `seconds` after the action at `t` (the logs marked at `mark`),
    // nothing moves on air: every sample within 0.5 dB of `dbm` (the
    // carrier never lost), no power change starts, the lock stays
    // published, and no low-power line nor anything of a trip is logged.
    void expectNothingMovesFor(const LogMark& mark, double t, double dbm, double seconds, const std::string& what)
    {
        std::string unlocked;
        waitUntil(
            [&] {
                dropNotifications();
                if (!rfOutputLockedBit(*this))
                    unlocked = " unlocked at " + std::to_string(way->plant.now() - t) + " s";
                return way->plant.now() - t >= seconds;
            },
            30000, 100);
        std::string away;
        for (const PlantSampler::Sample& x : way->plant.since(t))
            if (!std::isfinite(x.dbm) || std::fabs(x.dbm - dbm) > kPowerCeilingDb)
                away += " " + std::to_string(x.t - t) + ":" + std::to_string(x.dbm);
        EXPECT_EQ(away, "") << what << ": the plant away from " << dbm << " dBm";
        EXPECT_EQ(unlocked, "") << what << ": the RF output locked bit off";
        EXPECT_EQ(lowPowerLines(*this, mark), "") << what;
        EXPECT_EQ(badPowerLines(*this, mark), "") << what;
        EXPECT_EQ(file("/mnt/ubi0/log/VRL_Event.log").find("TX Power Change --> START", mark.event),
                  std::string::npos)
            << what << " moved nothing";
    }
    // The power shown, (6,1), reads the set power `dbm`: every family's
    // measure takes the offsets off what its detector reads, and its loop
    // put them on air.
    void expectShownPower(double dbm, const std::string& what)
    {
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return std::fabs(static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) / 10.0 - dbm) <= kPowerLandDb;
        })) << what << ": (6,1) " << static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) << " for " << dbm << " dBm";
    }
    // An offset written alone on air at the set power `setDbm`, the plant
    // from `fromDbm` to `toDbm`: a power change like any other, its STOP
    // with the lock bit (no low-power line, no trip, every sample within
    // 0.5 dB of the higher power) within 40 s, the power shown then the set
    // power.
    void expectOffsetChange(uint32_t element, int32_t value, double setDbm, double fromDbm, double toDbm,
                            const std::string& what)
    {
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_EQ(write(element, value), COMTAB_OK) << what;
        PowerChange c = way->watch(fromDbm, toDbm, mark, t, what);
        expectPowerChange(c);
        EXPECT_GE(c.stopS, 0.0) << what;
        EXPECT_LE(c.stopS, kOffsetLockS) << what << ": STOP after " << c.stopS << " s";
        EXPECT_TRUE(rfOutputLockedBit(*this)) << what;
        expectShownPower(setDbm, what);
    }
    static constexpr double kOffsetLockS = 40.0;

    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

TEST_P(PowerWayDaemon, SwitchedOnAtTheBottomAndSteppedUpEveryChangeEndsByItsLock)
{
    const AmpRange& a = GetParam();
    if (!bootNewUnit())
        return;

    // In stand-by: the exciter's nominal power 2 dB above the top is
    // refused and leaves the set power inside the range.
    int32_t before = setPower();
    EXPECT_EQ(write(6, a.high + 20), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(setPower(), before);
    EXPECT_GE(setPower(), a.low);
    EXPECT_LE(setPower(), a.high);

    ASSERT_EQ(write(1, a.low), COMTAB_OK);
    LogMark firstOn = logMark(*this);
    way->switchOn(a.low, true, "ON at the bottom");
    int32_t from = a.low;
    for (int32_t up : {20, 50, 60, 70, 80}) {
        if (a.low + up >= a.high)
            continue;
        way->change(from, a.low + up, "bottom + " + std::to_string(up / 10) + " dB");
        from = a.low + up;
    }
    way->change(from, a.high, "to the top");
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// A first-family unit on air at the top takes eight decreases of 6 dB and
// the steps back, each 9 s after the one before (before most changes have
// ended), without tripping: the plant never rises above the higher set
// power nor loses its carrier, and no lockout or retry is logged; the last
// step back ends by its lock as any change does.
using FirstFamilyWayDaemon = PowerWayDaemon;

TEST_P(FirstFamilyWayDaemon, EightQuickDecreasesFromTheTopAndBackWithoutARetry)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAtTheTop(&firstOn))
        return;
    int32_t from = a.high;
    for (int n = 0; n < 16; n++) {
        int32_t to = n % 2 == 0 ? a.high - 60 : a.high;
        std::string what = (n % 2 == 0 ? "decrease " : "back up ") + std::to_string(n / 2 + 1);
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_EQ(write(1, to), COMTAB_OK) << what;
        if (n == 15) {
            expectPowerChange(way->watch(from / 10.0, to / 10.0, mark, t, what));
            break;
        }
        // The operator's next write comes 9 s after this one.
        waitUntil(
            [&] {
                dropNotifications();
                return way->plant.now() - t >= 9.0;
            },
            20000, 250);
        expectNoTripSince(mark, t, std::max(from, to) / 10.0, what);
        from = to;
    }
    // Back at the top, a write down to the bottom and, 1 s later, one
    // between the two: the second is below the comparators programmed for
    // the top, so they stay until the loop has locked at it.
    int32_t between = (a.low + a.high) / 2;
    expectTwoWriteChange(1, a.low, between, a.high / 10.0, between / 10.0, 1.0, "to the bottom, then between");
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// A unit on air at the top of its range has its power offsets lowered and
// raised again over DIPC, (5,9) driver_power_offset and (5,10)
// power_offset_fine. Every family's loop regulates on them: each change that
// moves the power runs as a power change (its STOP with the lock within
// 40 s, no low-power line on the way, no trip, the plant never 0.5 dB above
// the higher power), also a decrease written in two writes and raises by
// 3 dB, and then (6,1) reads the set power; an offset that would take the
// plant past the top is refused. Then at a power inside the range a preset
// holding the top as its driver_power beside the same nominal powers is
// loaded, and the same file imported from a USB key: neither moves the plant
// nor drops its carrier, no power change starts and no low-power line is
// logged. Last, Amplifier_number written (driven after a restart only) lifts
// nothing: no write or pair of writes takes the plant past its top or the
// over-power comparator to its ceiling.
using PowerOffsetsDaemon = PowerWayDaemon;

TEST_P(PowerOffsetsDaemon, EveryOffsetChangeIsAPowerChangeAndNoneTakesThePlantPastTheTop)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAtTheTop(&firstOn))
        return;
    const double top = a.high / 10.0;
    // The two offsets written as a decrease of 3 dB and, 2 s later, one of
    // 1.5 dB.
    expectTwoWriteChange(9, -30, -15, top, top - 1.5, 2.0, "(5,9) -3.0 then -1.5 dB");
    expectShownPower(top, "(5,9) -3.0 then -1.5 dB");
    struct Step {
        uint32_t element;
        int32_t value;
        bool taken;
        double offsetDb; // both offsets together after the write
    } steps[] = {
        {9, -30, true, -3.0}, {10, -10, true, -4.0},
        {10, 10, true, -2.0},  // power_offset_fine up by 2 dB, its whole range
        {9, 0, false, -2.0},   // +1.0 dB past the top
        {10, -10, true, -4.0},
        {9, 0, true, -1.0},    // driver_power_offset up by 3 dB
        {10, 0, true, 0.0},
        {9, 1, false, 0.0}, {10, 1, false, 0.0}, // past the top
    };
    double offset = -1.5;
    for (const Step& st : steps) {
        std::string what = "(5," + std::to_string(st.element) + ") := " + std::to_string(st.value);
        if (!st.taken) {
            EXPECT_EQ(write(st.element, st.value), COMTAB_OUT_OF_RANGE) << what;
            continue;
        }
        expectOffsetChange(st.element, st.value, top, top + offset, top + st.offsetDb, what);
        offset = st.offsetDb;
    }
    EXPECT_EQ(badPowerLines(*this, firstOn), "");

    // Inside the range, a preset saved there whose driver_power says the top.
    const int32_t mid = (a.low + a.high) / 2;
    way->change(a.high, mid, "into the range");
    ASSERT_EQ(link.client().writeElement(15, 5, 1), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        return file("/mnt/ubi0/log/VRL_Book.log").find("CMD_CFG_SAVE Successfull") != std::string::npos;
    }));
    const std::string preset = "/mnt/ubi0/conf/preset/cfg_1/configuration.xml";
    std::string text = file(preset);
    const std::string saved = "<driver_power>" + std::to_string(mid) + "</driver_power>";
    size_t at = text.find(saved);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, saved.size(), "<driver_power>" + std::to_string(a.high) + "</driver_power>");
    std::ofstream(root + preset) << text;
    expectLoadMovesNothing(mid, "the preset's load", [&] {
        LogMark mark = logMark(*this);
        EXPECT_EQ(link.client().writeElement(15, 7, 1), COMTAB_OK);
        return waitUntil([&] {
            dropNotifications();
            return file("/mnt/ubi0/log/VRL_Event.log").find("CMD_CFG_LOAD Successfull", mark.event) !=
                   std::string::npos;
        });
    });

    // The same file imported from a USB key as the unit's configuration.
    std::string key = makeTestDir();
    ASSERT_NE(key, "");
    std::filesystem::create_directories(key + "/configuration/same");
    std::ofstream(key + "/configuration/same/configuration.xml") << text;
    int status = -1;
    runInSandbox(root, toolPath("simctl usb insert " + key), &status);
    ASSERT_EQ(status, 0);
    std::filesystem::create_directories(root + "/mnt/usbkey");
    runInSandbox(root, root + "/bin/mount -t vfat /dev/usbkey /mnt/usbkey", &status);
    ASSERT_EQ(status, 0);
    std::ofstream(root + "/tmp/configuration.xml.name") << "same\n";
    expectLoadMovesNothing(mid, "the USB import", [&] {
        EXPECT_EQ(link.client().writeElement(49, 2, 1), COMTAB_OK);
        return waitUntil([&] {
            dropNotifications();
            return cell(CELL_USB_LOAD_STATE) == 2u;
        });
    });
    std::filesystem::remove_all(key);

    // Back at the top; then Amplifier_number 1 written, as an installer
    // does before a restart: this unit drives no external amplifier, and
    // nothing takes it past its top.
    way->change(mid, a.high, "back to the top");
    double lastT = way->plant.now();
    ASSERT_EQ(link.client().writeElement(3, 5, 1), COMTAB_OK);
    EXPECT_EQ(write(6, a.high + 20), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(write(6, a.high + 1), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(write(1, a.high + 1), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(write(9, 30), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(write(10, 10), COMTAB_OUT_OF_RANGE);
    waitUntil(
        [&] {
            dropNotifications();
            return way->plant.now() - lastT >= 5.0;
        },
        20000, 250);
    double most = -INFINITY;
    for (const PlantSampler::Sample& x : way->plant.since(lastT))
        if (std::isfinite(x.dbm))
            most = std::max(most, x.dbm);
    EXPECT_LE(most, top + kPowerCeilingDb);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_DRIVER_POWER)), a.high);
    EXPECT_EQ(file("/mnt/ubi0/log/VRL_Book.log").find("OverPwrThrshld 65535"), std::string::npos);
}

// A first-family unit on air at the top writes its bottom and, 1 s later,
// a new frequency: the retune programs the comparators for the new channel
// at the power still on air, not the one set, so nothing trips; the change
// ends by its lock at the bottom.
using FrequencyInADecreaseDaemon = PowerWayDaemon;

TEST_P(FrequencyInADecreaseDaemon, AFrequencyWrittenWhileThePowerComesDownTripsNothing)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAtTheTop(&firstOn))
        return;
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_EQ(write(1, a.low), COMTAB_OK);
    waitUntil(
        [&] {
            dropNotifications();
            return way->plant.now() - t >= 1.0;
        },
        20000, 50);
    ASSERT_EQ(link.client().writeElement(5, 11, 98000000), COMTAB_OK);
    PowerChange c = way->watch(a.high / 10.0, a.low / 10.0, mark, t, "bottom, then 98 MHz");
    // The carrier may pause for the retune; everything else is a change's.
    c.dark = false;
    expectPowerChange(c);
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// A unit on air at the bottom of its range: no writer takes the power chain
// below it. The remote link's driver_power_offset (3,3) and DIPC's (5,9) and
// (5,10) that would are refused, and a later raise of the set power goes on
// air as any change does.
using OffsetAtTheBottomDaemon = PowerWayDaemon;

TEST_P(OffsetAtTheBottomDaemon, NoOffsetTakesThePowerBelowTheBottomAndARaiseAfterItLands)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAt(a.low, &firstOn))
        return;
    ASSERT_TRUE(remoteLinkUp());
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    EXPECT_EQ(remoteLinkWrite("10.200.8.25", 3, 3, static_cast<uint32_t>(-30)), 0) << "'Y' (3,3) := -30";
    EXPECT_EQ(write(9, -30), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(write(10, -10), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(static_cast<int16_t>(cell(5, 9)), 0);
    EXPECT_EQ(static_cast<int16_t>(cell(5, 10)), 0);
    expectNothingMovesFor(mark, t, a.low / 10.0, 5.0, "the offsets refused");
    way->change(a.low, a.low + 70, "7 dB up");
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// A unit on air (the profile's `low`) has (5,9) driver_power_offset written
// alone to -3.0 dB: its loop regulates on it, so the plant goes 3 dB down as
// a power change whose STOP comes with the lock within 40 s, with no
// low-power line, and (6,1) then reads the set power. A raise written after
// it (to the profile's `high`) runs as any change does, the plant 3 dB below
// it and the comparators programmed for the power on air, and trips nothing.
using OffsetThenRaiseDaemon = PowerWayDaemon;

TEST_P(OffsetThenRaiseDaemon, AnOffsetAloneIsAPowerChangeAndARaiseAfterItTripsNothing)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAt(a.low, &firstOn))
        return;
    const double set = a.low / 10.0;
    expectOffsetChange(9, -30, set, set, set - 3.0, "(5,9) := -3.0 alone");
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_EQ(write(1, a.high), COMTAB_OK);
    expectPowerChange(way->watch(set - 3.0, a.high / 10.0 - 3.0, mark, t, "up after the offset"));
    expectShownPower(a.high / 10.0, "up after the offset");
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// A unit on air into the plant's 20 dB return loss has its offsets raised:
// (5,9) +3.0 dB, (5,10) +1.0 dB, then at 108 MHz, on a compact unit, the last
// band edge's offset (5,18) +3.0 dB (the first family's loop leaves the band
// edges' offsets out: there the retune is all). Each is a power change like
// any other and puts the plant that much above the set power; the reflected
// power shown stays its return loss below the set power, as the forward
// shows the set power, so no reflected-power line, lockout or retry comes.
using RaisedOffsetsDaemon = PowerWayDaemon;

TEST_P(RaisedOffsetsDaemon, RaisedOffsetsOnAHealthyLoadRaiseNoReflectedAlarm)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAt(a.low, &firstOn))
        return;
    const double set = a.low / 10.0;
    // The reflected level before the display floor, (6,19): (6,4) may show
    // nothing this far below the power.
    auto expectReflectedShown = [&](const std::string& what) {
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return std::fabs(static_cast<int16_t>(cell(6, 19)) / 10.0 - (set - 20.0)) <= 1.0;
        })) << what << ": (6,19) " << static_cast<int16_t>(cell(6, 19)) << " for " << set - 20.0 << " dBm";
    };
    expectReflectedShown("on air");
    expectOffsetChange(9, 30, set, set, set + 3.0, "(5,9) := +3.0");
    expectReflectedShown("(5,9) := +3.0");
    expectOffsetChange(10, 10, set, set + 3.0, set + 4.0, "(5,10) := +1.0");
    expectReflectedShown("(5,10) := +1.0");
    LogMark tuned = logMark(*this);
    double t = way->plant.now();
    ASSERT_EQ(link.client().writeElement(5, 11, 108000000), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        return way->plant.now() - t >= 2.0 && rfOutputLockedBit(*this) &&
               std::fabs(way->plant.last().dbm - (set + 4.0)) <= kPowerLandDb;
    }));
    EXPECT_EQ(badPowerLines(*this, tuned), "") << "108 MHz";
    expectReflectedShown("108 MHz");
    if (std::string(a.profile).starts_with("hpa-compact")) {
        expectOffsetChange(18, 30, set, set + 4.0, set + 7.0, "(5,18) := +3.0 at 108 MHz");
        expectReflectedShown("(5,18) := +3.0 at 108 MHz");
    }
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// A second- or third-family unit on air at the top of its range, at 87.6 MHz
// where the first band edge's offset moves the power its loop regulates to:
// an edge offset that would take it past the top is refused; one that moves
// it down and the way back are power changes, each ended by its lock.
using EdgeOffsetDaemon = PowerWayDaemon;

TEST_P(EdgeOffsetDaemon, AnEdgeOffsetIsAPowerChangeAndNeverPassesTheTop)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAtTheTop(&firstOn))
        return;
    const double top = a.high / 10.0;
    LogMark tuned = logMark(*this);
    double t = way->plant.now();
    ASSERT_EQ(link.client().writeElement(5, 11, 87600000), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        return way->plant.now() - t >= 2.0 && rfOutputLockedBit(*this) &&
               std::fabs(way->plant.last().dbm - top) <= kPowerLandDb;
    }));
    // The carrier pauses for the retune; it never comes back above the top.
    for (const PlantSampler::Sample& x : way->plant.since(t))
        EXPECT_FALSE(x.dbm > top + kPowerCeilingDb) << "87.6 MHz: " << x.dbm << " dBm at " << x.t - t << " s";
    EXPECT_EQ(badPowerLines(*this, tuned), "");
    EXPECT_EQ(write(17, 30), COMTAB_OUT_OF_RANGE);
    // 0.2 dB at the edge is 0.1 dB here (0.1 dB is nothing).
    EXPECT_EQ(write(17, 2), COMTAB_OUT_OF_RANGE);
    // -2.0 dB at the first edge is -1.9 dB at 87.6 MHz, 10.4 of its 10.5 MHz
    // from the centre.
    struct Step {
        int32_t value;
        double fromDbm, toDbm;
    } steps[] = {{-20, top, top - 1.9}, {0, top - 1.9, top}};
    for (const Step& st : steps) {
        std::string what = "(5,17) := " + std::to_string(st.value);
        LogMark mark = logMark(*this);
        double at = way->plant.now();
        ASSERT_EQ(write(17, st.value), COMTAB_OK) << what;
        expectPowerChange(way->watch(st.fromDbm, st.toDbm, mark, at, what));
    }
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// The deratings of a unit on air at its top. The exciter-mode derating
// written over the remote link (3,5) past what the range below takes is
// refused and nothing moves; 3 dB off and back are each a power change ended
// by its lock, with no low-power line on the way. The programmed derating
// (its window the whole day) lowers and gives back the power the same way.
using DeratingOverrideDaemon = PowerWayDaemon;

TEST_P(DeratingOverrideDaemon, EveryDeratingIsAPowerChangeWithinTheRange)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAtTheTop(&firstOn))
        return;
    ASSERT_TRUE(remoteLinkUp());
    const std::string eventLog = "/mnt/ubi0/log/VRL_Event.log";
    LogMark refused = logMark(*this);
    double t0 = way->plant.now();
    const uint32_t pastTheBottom = static_cast<uint32_t>(a.high - a.low + 1);
    EXPECT_EQ(remoteLinkWrite("10.200.8.25", 3, 5, pastTheBottom), 0);
    EXPECT_EQ(remoteLinkWrite("10.200.8.25", 3, 5, 999), 0);
    EXPECT_EQ(cell(DbCell{5, 16}), 0u);
    EXPECT_EQ(cell(CELL_DRIVER_POWER), static_cast<uint32_t>(a.high));
    EXPECT_EQ(file(eventLog).find("TX Power Change --> START", refused.event), std::string::npos);
    expectNoTripSince(refused, t0, a.high / 10.0, "refused");

    // Each step: its write, the power it puts in force (0.1 dBm) and the
    // line that tells of the derating, if any.
    struct Step {
        std::string what;
        std::function<bool()> write;
        int32_t to;
        const char* line;
    } steps[] = {
        {"'Y' (3,5) := 30", [] { return remoteLinkWrite("10.200.8.25", 3, 5, 30) == 1; }, a.high - 30, nullptr},
        {"'Y' (3,5) := 0", [] { return remoteLinkWrite("10.200.8.25", 3, 5, 0) == 1; }, a.high, nullptr},
        {"programmed derating on", [this] { return write13(29, 1); }, a.high - 30, "<--- Derating: 3.0 dB"},
        {"programmed derating off", [this] { return write13(29, 0); }, a.high, "<--- Derating OFF"},
    };
    // The programmed window: 3.0 dB all day on every day.
    ASSERT_TRUE(write13(30, 30) && write13(31, 0) && write13(32, 1440) && write13(33, 127));
    int32_t from = a.high;
    for (const Step& st : steps) {
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_TRUE(st.write()) << st.what;
        expectPowerChange(way->watch(from / 10.0, st.to / 10.0, mark, t, st.what));
        char stop[64];
        snprintf(stop, sizeof stop, "TX Power Change <-- STOP [%.1f dBm]", st.to / 10.0);
        EXPECT_NE(file(eventLog).find(stop, mark.event), std::string::npos) << st.what;
        if (st.line) {
            EXPECT_NE(file(eventLog).find(st.line, mark.event), std::string::npos) << st.what;
        }
        from = st.to;
    }
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, FrequencyInADecreaseDaemon, ::testing::Values(kAmpRanges[0], kAmpRanges[2]),
                         wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, OffsetAtTheBottomDaemon,
                         ::testing::Values(kAmpRanges[0], kAmpRanges[2], kAmpRanges[4]), wayAmpName);
// From a power inside the range, at least 3 dB above its bottom, to the top
// (0.1 dBm).
INSTANTIATE_TEST_SUITE_P(Amplifiers, OffsetThenRaiseDaemon,
                         ::testing::Values(AmpRange{"hpa-compact-ltc", 600, 648}, AmpRange{"hpa-compact-sps", 520, 615},
                                           AmpRange{"hpa-wideband", 300, 330}),
                         wayAmpName);
// Low in the range: 57.0 dBm on the LTC2451 unit, 50.0 dBm on the SPS one.
// The first family 4 dB below its top, its reflected power well inside its
// reflected detector's table (hpa-if2 has none).
INSTANTIATE_TEST_SUITE_P(Amplifiers, RaisedOffsetsDaemon,
                         ::testing::Values(AmpRange{"hpa-compact-ltc", 570, 648}, AmpRange{"hpa-compact-sps", 500, 615},
                                           AmpRange{"hpa-osk", 400, 440}, AmpRange{"hpa-if3", 470, 510},
                                           AmpRange{"hpa-osk-extamp", 400, 440}),
                         wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, EdgeOffsetDaemon, ::testing::Values(kAmpRanges[5]), wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, DeratingOverrideDaemon, ::testing::Values(kAmpRanges[0], kAmpRanges[4], kAmpRanges[5]),
                         wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerWayDaemon, ::testing::ValuesIn(kAmpRanges), wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, FirstFamilyWayDaemon, ::testing::ValuesIn(kAmpRanges, kFirstFamily), wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerOffsetsDaemon, ::testing::ValuesIn(kAmpRanges), wayAmpName);

} // namespace
