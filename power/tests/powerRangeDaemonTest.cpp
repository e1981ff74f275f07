// Each amplifier over the range its data gives it, in the running daemon at
// its factory settings: a new unit accepts exactly that range for its
// nominal power and refuses the rest; switched ON from stand-by at the
// middle, and again at the top after a stand-by, then stepped down 3, 6 and
// 10 dB and back to the top as an operator does, every way is a
// transmitter's (expectPowerChange, testing/unitOnAir.h: never more than
// 0.5 dB above the set power on the way, each change ended by its lock,
// landed and held, nothing of a lockout, a retry, stand-by or an alarm
// logged), and DbPool shows what the plant radiates.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

class PowerRangeDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<AmpRange> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam().profile);
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        DaemonSandboxTest::TearDown();
    }
    std::string tool(const std::string& args, int* status = nullptr)
    {
        return runInSandbox(root, toolPath(args + " 2>&1"), status);
    }
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }

    int64_t setPower(int32_t tenths)
    {
        return DipcClient{fd, port}.writeElement(5, 1, static_cast<uint32_t>(tenths) & 0xFFFFu);
    }

    // DbPool's forward power within 0.5 dB of what the plant radiates.
    void expectShown(const PowerWay& way, const std::string& what)
    {
        double plant = NAN, shown = NAN;
        EXPECT_TRUE(waitUntil(
            [&] {
                dropNotifications();
                plant = way.plant.last().dbm;
                shown = static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) / 10.0;
                return std::fabs(shown - plant) <= 0.5;
            },
            kHangMs, 250))
            << what << ": plant " << plant << " dBm, (6,1) " << shown;
    }

    uint32_t port = 0;
    int fd = -1;
};

TEST_P(PowerRangeDaemon, StepsOverItsRangeLandOnAirWithoutAlarm)
{
    const AmpRange& a = GetParam();
    int status = -1;
    std::string out = tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02",
                           &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady())
        return;
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    port = static_cast<uint32_t>(getpid()) | 0x600000u;
    fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);

    // Exactly the amplifier's range: 11 just outside it, 0 at its ends.
    EXPECT_EQ(setPower(a.low - 1), 11);
    EXPECT_EQ(setPower(a.high + 1), 11);
    EXPECT_EQ(setPower(a.low), 0);
    EXPECT_EQ(setPower(a.high), 0);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)), a.high) << "a refused value is not set";

    // The settings pages edit nothing while the unit is ON: an operator sets
    // the power in stand-by and switches ON. Nothing of a lockout, a retry,
    // stand-by or an alarm is logged from that write on.
    PowerWay way(*this, DipcClient{fd, port});
    int32_t mid = (a.low + a.high) / 2;
    LogMark atMid = logMark(*this);
    ASSERT_EQ(setPower(mid), 0);
    way.switchOn(mid, true, "ON at the middle");
    EXPECT_EQ(badPowerLines(*this, atMid), "") << "ON at the middle";
    expectShown(way, "ON at the middle");
    ASSERT_TRUE(pressUnitKey(root, kKeyStby, "INFO: STBY key pressed")) << book();
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return std::isnan(way.plant.last().dbm);
        },
        kHangMs, 250))
        << "stand-by radiates " << way.plant.last().dbm << " dBm";
    ASSERT_EQ(setPower(a.high), 0);
    way.switchOn(a.high, false, "ON at the top after stand-by");
    expectShown(way, "ON at the top");
    int32_t from = a.high;
    for (int32_t down : {30, 60, 100}) {
        if (a.high - down < a.low)
            continue;
        for (int32_t to : {a.high - down, a.high}) {
            std::string what = std::to_string(from / 10.0) + " -> " + std::to_string(to / 10.0) + " dBm";
            way.change(from, to, what);
            expectShown(way, what);
            from = to;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerRangeDaemon, ::testing::ValuesIn(kAmpRanges),
                         [](const ::testing::TestParamInfo<AmpRange>& p) { return profileTestName(p.param.profile); });

} // namespace
