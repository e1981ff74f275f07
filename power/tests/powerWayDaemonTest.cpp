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
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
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
    int32_t setPower() const { return static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)); }
    // A new unit ON at the top of its range, `firstOn` marked before the
    // switch-on. False when the test is to end.
    bool onAirAtTheTop(LogMark* firstOn)
    {
        if (!bootNewUnit())
            return false;
        EXPECT_EQ(write(1, GetParam().high), COMTAB_OK);
        *firstOn = logMark(*this);
        way->switchOn(GetParam().high, true, "ON at the top");
        return true;
    }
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
    // holding driver_power 44.0 dBm beside the nominal powers in force, on
    // air at 31.0 dBm: the file's driver power never goes on air and the
    // load moves nothing. Every sample for 10 s stays within 0.5 dB of the
    // set power (the carrier never lost), no power change starts, and no
    // low-power line nor anything of a trip is logged.
    void expectLoadMovesNothing(const std::string& what, const std::function<bool()>& load)
    {
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_TRUE(load()) << what;
        waitUntil(
            [&] {
                dropNotifications();
                return way->plant.now() - t >= 10.0;
            },
            30000, 250);
        std::string away;
        for (const PlantSampler::Sample& x : way->plant.since(t))
            if (!std::isfinite(x.dbm) || std::fabs(x.dbm - 31.0) > kPowerCeilingDb)
                away += " " + std::to_string(x.t - t) + ":" + std::to_string(x.dbm);
        EXPECT_EQ(away, "") << what << ": the plant away from 31.0 dBm";
        EXPECT_EQ(lowPowerLines(*this, mark), "") << what;
        EXPECT_EQ(badPowerLines(*this, mark), "") << what;
        EXPECT_EQ(static_cast<int16_t>(cell(CELL_DRIVER_POWER)), 310) << what;
        EXPECT_EQ(file("/mnt/ubi0/log/VRL_Event.log").find("TX Power Change --> START", mark.event),
                  std::string::npos)
            << what << " moved nothing";
    }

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

// A first-family unit on air at the top of its range has its power offsets
// lowered and raised again over DIPC, (5,9) driver_power_offset and (5,10)
// power_offset_fine: each change that moves the power runs as a power change
// (its STOP by the lock, no low-power line on the way, no trip), also a
// decrease written in two writes and raises by 3 dB; an offset that would
// take the plant past the top is refused. Then at 31.0 dBm a preset holding
// driver_power 44.0 dBm beside the same nominal powers is loaded, and the
// same file imported from a USB key: neither moves the plant from 31.0 dBm
// nor drops its carrier, no power change starts and no low-power line is
// logged. Last, Amplifier_number written
// (driven after a restart only) lifts nothing: no write or pair of writes
// takes the plant past its top or the over-power comparator to its ceiling.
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
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        if (!st.taken) {
            EXPECT_EQ(write(st.element, st.value), COMTAB_OUT_OF_RANGE) << what;
            continue;
        }
        ASSERT_EQ(write(st.element, st.value), COMTAB_OK) << what;
        expectPowerChange(way->watch(top + offset, top + st.offsetDb, mark, t, what));
        offset = st.offsetDb;
    }
    EXPECT_EQ(badPowerLines(*this, firstOn), "");

    // At 31.0 dBm, a preset saved there whose driver_power says 44.0 dBm.
    ASSERT_LE(a.low, 310);
    way->change(a.high, 310, "to 31.0 dBm");
    ASSERT_EQ(link.client().writeElement(15, 5, 1), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        return file("/mnt/ubi0/log/VRL_Book.log").find("CMD_CFG_SAVE Successfull") != std::string::npos;
    }));
    const std::string preset = "/mnt/ubi0/conf/preset/cfg_1/configuration.xml";
    std::string text = file(preset);
    size_t at = text.find("<driver_power>310</driver_power>");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 32, "<driver_power>440</driver_power>");
    std::ofstream(root + preset) << text;
    expectLoadMovesNothing("the preset's load", [&] {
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
    expectLoadMovesNothing("the USB import", [&] {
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
    way->change(310, a.high, "back to the top");
    double lastT = way->plant.now();
    ASSERT_EQ(link.client().writeElement(3, 5, 1), COMTAB_OK);
    EXPECT_EQ(write(6, 460), COMTAB_OUT_OF_RANGE);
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

INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerWayDaemon, ::testing::ValuesIn(kAmpRanges), wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, FirstFamilyWayDaemon, ::testing::ValuesIn(kAmpRanges, kFirstFamily), wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerOffsetsDaemon, ::testing::Values(kAmpRanges[0]), wayAmpName);

} // namespace
