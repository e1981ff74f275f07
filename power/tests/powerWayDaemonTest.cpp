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
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

// A first-family unit on air at its set power has its power offsets lowered
// and raised again over DIPC, (5,9) driver_power_offset and (5,10)
// power_offset_fine (down to 1.5 dB, short of the low-power warning; up by
// at most 1 dB a step): the plant follows the offsets down and back without
// a trip (the carrier never lost, nothing of a lockout or a retry logged),
// never more than 0.5 dB above the set power, and lands on the set power
// with the offsets.
using PowerOffsetsDaemon = PowerWayDaemon;

TEST_P(PowerOffsetsDaemon, LoweredAndRaisedOnAirWithoutATrip)
{
    const AmpRange& a = GetParam();
    LogMark firstOn;
    if (!onAirAtTheTop(&firstOn))
        return;
    const double set = a.high / 10.0;
    struct Step {
        uint32_t element;
        int32_t value;
        double offsetDb; // both offsets together after the write
    } steps[] = {{9, -15, -1.5}, {9, -5, -0.5}, {10, -10, -1.5}, {9, 0, -1.0}, {10, 0, 0.0}};
    for (const Step& st : steps) {
        std::string what = "(5," + std::to_string(st.element) + ") := " + std::to_string(st.value);
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        ASSERT_EQ(write(st.element, st.value), COMTAB_OK) << what;
        double expected = set + st.offsetDb, last = NAN;
        int held = 0;
        bool landed = waitUntil(
            [&] {
                dropNotifications();
                last = way->plant.last().dbm;
                held = std::fabs(last - expected) <= 0.3 ? held + 1 : 0;
                return held >= 6;
            },
            kHangMs, 250);
        EXPECT_TRUE(landed) << what << ": " << last << " dBm for " << expected;
        expectNoTripSince(mark, t, set, what);
    }
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerWayDaemon, ::testing::ValuesIn(kAmpRanges), wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, FirstFamilyWayDaemon, ::testing::ValuesIn(kAmpRanges, kFirstFamily), wayAmpName);
INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerOffsetsDaemon, ::testing::Values(kAmpRanges[0]), wayAmpName);

} // namespace
