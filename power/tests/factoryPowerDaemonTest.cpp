// Each amplifier profile as a new unit leaves the factory: with its identity
// and factory settings, a linear nominal power above the top of its range is
// refused in stand-by; LOCAL then ON puts it on air at the factory set power
// (brought into the amplifier's range at start-up) with DbPool showing what
// the plant radiates and nothing of lockout, retry, stand-by or alarm; and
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

struct FactoryAmp {
    const char* profile;
    int32_t low, high; // 0.1 dBm: the range the amplifier's data gives
};

const FactoryAmp kFactoryAmps[] = {
    {"hpa-osk", 230, 440},          {"hpa-if2", 120, 330},          {"hpa-if3", 300, 510},
    {"hpa-compact-ltc", 568, 648}, {"hpa-compact-sps", 480, 615}, {"hpa-wideband", 230, 330},
};

class FactoryPowerDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<FactoryAmp> {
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
    const FactoryAmp& a = GetParam();
    int status = -1;
    std::string out = tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02",
                           &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady(nullptr, 20000))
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

    size_t evFrom = eventLog().size(), bookFrom = book().size();
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book();
    // On air: the plant at the set power and DbPool with it, held for a few
    // samples.
    double plant = NAN;
    int held = 0;
    bool onAir = waitUntil(
        [&] {
            // The daemon notifies the watchdog on every pass: a socket left
            // full would stop its main loop.
            dropNotifications();
            plant = plantForwardDbm(root);
            bool ok = std::fabs(plant - set / 10.0) <= 0.5 && std::fabs(dbPoolForward() - plant) <= 0.5;
            held = ok ? held + 1 : 0;
            return held >= 6;
        },
        60000, 500);
    EXPECT_TRUE(onAir) << "plant " << plant << " dBm, DbPool " << dbPoolForward() << " dBm for " << set / 10.0
                       << "\n" << eventLog().substr(evFrom);
    // The power change of the ON ends (the loop locked, or the power-up time
    // ran out): from then on the power alarms are judged.
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return eventLog().find("TX Power Change <-- STOP", evFrom) != std::string::npos;
        },
        kHangMs, 250));
    std::string ev = eventLog().substr(evFrom), bk = book().substr(bookFrom);
    for (const char* bad : {"LOCKOUT", "Lockout", "TX Status -> STBY", "<--- In"})
        EXPECT_EQ(ev.find(bad), std::string::npos) << bad << "\n" << ev;
    EXPECT_EQ(bk.find("Re-try"), std::string::npos) << bk;
    if (!onAir)
        return;

    // The amplifier's output goes away while ON: DbPool reads what the
    // detector gives, far below the set power, and the low-power alarm rises.
    evFrom = eventLog().size();
    out = tool("simctl plant set output off", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return eventLog().find("TX Low Power Alarm <--- In", evFrom) != std::string::npos;
        },
        30000, 250))
        << eventLog().substr(evFrom);
    EXPECT_TRUE(std::isnan(plantForwardDbm(root)));
    EXPECT_LE(dbPoolForward(), set / 10.0 - 6.0);
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, FactoryPowerDaemon, ::testing::ValuesIn(kFactoryAmps),
                         [](const ::testing::TestParamInfo<FactoryAmp>& p) {
                             std::string out;
                             for (const char* c = p.param.profile; *c; c++)
                                 if (*c != '-')
                                     out += *c;
                             return out;
                         });

} // namespace
