// The wideband amplifier in the running daemon at its factory settings,
// switched ON from stand-by and its power changed as an operator does: the
// plant never rises more than 0.5 dB above the set power, every power change
// ends by the loop's lock well before the power-up time, and an output lost
// after a change alarms at once.
#include "ids/alarmIds.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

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

class TrelOnAir : public DaemonSandboxTest, public ::testing::WithParamInterface<TrelRun> {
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
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    // The RF output locked bit of the event bitmap, as DbPool shows it.
    bool lockedBit() const
    {
        uint32_t n = EVENT_RF_OUTPUT - 1u, word = cell(CELL_EVENT_BITMAP[n / 32]);
        uint8_t byte = static_cast<uint8_t>(word >> (8 * (n % 32 / 8)));
        return (byte >> (n % 8) & 1) != 0;
    }

    UnitLink link;
    std::unique_ptr<PowerWay> way;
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

} // namespace
