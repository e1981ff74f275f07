// The log-detector amplifiers (the wideband and a compact unit) in the
// running daemon at their factory settings: on air, DbPool shows the power
// the plant radiates; the amplifier's output lost while ON, its forward
// detector reads its floor, and DbPool shows no forward power (no level,
// milliwatts or percent) rather than the floor as a power.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

class NoRfDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam());
    }
    std::string run(const std::string& args, int* status)
    {
        return runInSandbox(root, toolPath(args + " 2>&1"), status);
    }
    double shownDbm() const { return static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) / 10.0; }
    // Waits until `ok` held on eight samples in a row, 250 ms apart.
    bool held(const std::function<bool()>& ok)
    {
        int run = 0;
        return waitUntil(
            [&] {
                // The daemon notifies the watchdog on every pass: a socket
                // left full would stop its main loop.
                dropNotifications();
                run = ok() ? run + 1 : 0;
                return run >= 8;
            },
            60000, 250);
    }
};

TEST_P(NoRfDaemon, AForwardDetectorAtItsFloorShowsNoPower)
{
    int status = -1;
    std::string out = run("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02", &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady(nullptr, 20000))
        return;
    std::string book = "/mnt/ubi0/log/VRL_Book.log";
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << file(book);
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << file(book);
    double set = static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)) / 10.0, plant = NAN;
    EXPECT_TRUE(held([&] {
        plant = plantForwardDbm(root);
        return std::fabs(plant - set) <= 0.5 && std::fabs(shownDbm() - plant) <= 0.5 && cell(CELL_TX_FWD_MW) > 0;
    })) << "on air: plant " << plant << " dBm, (6,1) " << shownDbm() << " for " << set;

    out = run("simctl plant set output off", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(held([&] {
        return std::isnan(plantForwardDbm(root)) && cell(CELL_TX_FWD_DBM) == 0 && cell(CELL_TX_FWD_MW) == 0 &&
               cell(CELL_TX_FWD_PERCENT) == 0;
    })) << "(6,1) " << shownDbm() << " dBm, (6,2) " << cell(CELL_TX_FWD_MW) << ", (6,3) " << cell(CELL_TX_FWD_PERCENT);
}

INSTANTIATE_TEST_SUITE_P(LogDetectors, NoRfDaemon, ::testing::Values("hpa-wideband", "hpa-compact-sps"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string out;
                             for (const char* c = p.param; *c; c++)
                                 if (*c != '-')
                                     out += *c;
                             return out;
                         });

} // namespace
