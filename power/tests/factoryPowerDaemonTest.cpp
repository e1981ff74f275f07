// Each amplifier profile as a new unit leaves the factory: with its identity
// and factory settings, a linear nominal power above the top of its range is
// refused in stand-by, and so is the exciter's nominal power 2 dB above it
// (a single amplifier carries it to the set power, which stays inside the
// range); LOCAL then ON puts it on air at the factory set power
// (brought into the amplifier's range at start-up) the way a transmitter
// goes on air (never more than 0.5 dB above the set power on the way, the
// power change ended by its lock, nothing of lockout, retry, stand-by or
// alarm), with DbPool showing what the plant radiates; and
// when the amplifier's output goes away while ON, DbPool follows the plant
// down and the low-power alarm rises.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace {

constexpr int32_t kFactoryPower = 300; // 0.1 dBm

class FactoryPowerDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<AmpRange> {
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
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }
    double dbPoolForward() const { return static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) / 10.0; }

    uint32_t port = 0;
    int fd = -1;
};

TEST_P(FactoryPowerDaemon, GoesOnAirAtTheFactoryPowerAndShowsALostOutput)
{
    const AmpRange& a = GetParam();
    int status = -1;
    std::string out = tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02",
                           &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady())
        return;
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    port = static_cast<uint32_t>(getpid()) | 0x700000u;
    fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);

    // The factory set power, brought to the nearest edge of the range.
    int32_t set = kFactoryPower < a.low ? a.low : kFactoryPower > a.high ? a.high : kFactoryPower;
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)), set);
    // In stand-by: half a dB above the top, as a linear power (0.1 mW), is
    // refused and changes nothing.
    auto linear = static_cast<uint32_t>(std::lround(10.0 * std::pow(10.0, (a.high + 5) / 100.0)));
    EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 19, linear)), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)), set);
    // The exciter's nominal power 2 dB above the top: refused as well, the
    // set power still inside the range.
    EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 6, static_cast<uint32_t>(a.high + 20))), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)), set);

    // LOCAL, ON: the way to the set power is a transmitter's
    // (expectPowerChange, testing/unitOnAir.h), and DbPool shows what the
    // plant radiates, held for a few samples.
    PowerWay way(*this, DipcClient{fd, port});
    way.switchOn(set, true, "ON at the factory power");
    double plant = NAN;
    int held = 0;
    bool onAir = waitUntil(
        [&] {
            // The daemon notifies the watchdog on every pass: a socket left
            // full would stop its main loop.
            dropNotifications();
            plant = way.plant.last().dbm;
            held = std::fabs(dbPoolForward() - plant) <= 0.5 ? held + 1 : 0;
            return held >= 6;
        },
        kHangMs, 500);
    EXPECT_TRUE(onAir) << "plant " << plant << " dBm, DbPool " << dbPoolForward() << " dBm for " << set / 10.0;
    if (!onAir)
        return;

    // The amplifier's output goes away while ON: DbPool reads what the
    // detector gives, far below the set power, and the low-power alarm rises.
    size_t evFrom = eventLog().size();
    out = tool("simctl plant set output off", &status);
    ASSERT_EQ(status, 0) << out;
    double offT = way.plant.now();
    // The alarm can rise within one period of the sampler: the plant is
    // judged on samples read after the output went off.
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return eventLog().find("TX Low Power Alarm <--- In", evFrom) != std::string::npos &&
                   way.plant.since(offT).size() >= 2;
        },
        30000, 250))
        << eventLog().substr(evFrom);
    for (const PlantSampler::Sample& x : way.plant.since(offT))
        EXPECT_TRUE(std::isnan(x.dbm)) << x.dbm << " dBm radiated " << x.t - offT << " s after the output went off";
    EXPECT_LE(dbPoolForward(), set / 10.0 - 6.0);
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, FactoryPowerDaemon, ::testing::ValuesIn(kAmpRanges),
                         [](const ::testing::TestParamInfo<AmpRange>& p) { return profileTestName(p.param.profile); });

} // namespace
