// Each amplifier over the range its data gives it, in the running daemon at
// its factory settings: a new unit accepts exactly that range for its
// nominal power and refuses the rest; switched ON from stand-by at the top,
// then stepped down 3, 6 and 10 dB and back to the top as an operator does,
// the simulated amplifier never leaves the two set powers of a step by more
// than 1 dB, settles on the new one, DbPool shows it, and nothing of a
// lockout, its retries, stand-by or a power alarm is logged.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

namespace {

struct Amp {
    const char* profile;
    int32_t low, high; // 0.1 dBm: what the amplifier's data gives
};

// The ranges: family 0 from the RF EEPROM (20 dB below the nominal power
// plus 2 dB, to the top of the 25 dB table less 2 dB); the compact units'
// from the supply set-up of their shelf; the wideband's from its factory
// calibration at 33.0 dBm and the 10 dB dynamic range.
const Amp kAmps[] = {
    {"hpa-osk", 230, 440},          {"hpa-if2", 120, 330},
    {"hpa-if3", 300, 510},          {"hpa-compact-ltc", 568, 648},
    {"hpa-compact-sps", 480, 615},  {"hpa-wideband", 230, 330},
};

// What a step must not log: the lockout, its retries, stand-by, and the
// power alarms and warnings of the transmitter and the amplifier.
const char* const kNotOnAStep[] = {
    "Lockout Re-try",           "LOCKOUT",
    "TX Status -> STBY",        "Power Alarm <--- In",
    "Power Warning <--- In",    "Alm Ampli Mute <--- In",
    "Alm Ampli Lockout <--- In", "Alm Ampli OverPower <--- In",
    "Alm Ampli Ref Power <--- In", "Alm HPA Fwd Power <--- In",
    "Alm HPA Ref Power <--- In", "Wrn SWR Foldback <--- In",
};

class PowerRangeDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<Amp> {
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

    // The step from `from` to `to` (0.1 dBm; equal for the switch ON, with
    // `write` doing it): the plant, sampled every 0.25 s, stays within 1 dB
    // of the two set powers (coming from nothing at the switch ON, only
    // below the higher) until it is within 0.2 dB of `to` with DbPool's
    // forward power within 0.5 dB of it, which must come within 45 s of the
    // write; and the book log of the step holds none of kNotOnAStep.
    void expectStep(int32_t from, int32_t to, const std::function<void()>& write, const char* what)
    {
        size_t mark = book().size();
        write();
        double low = std::min(from, to) / 10.0 - 1.0, high = std::max(from, to) / 10.0 + 1.0;
        std::string fault, state;
        bool settled = waitUntil(
            [&] {
                // The daemon notifies the watchdog on every pass: a socket
                // left full would stop its main loop.
                dropNotifications();
                double plant = plantForwardDbm(root);
                double shown = static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) / 10.0;
                state = "plant " + std::to_string(plant) + " dBm, (6,1) " + std::to_string(shown);
                if (fault.empty() && ((from != to && !(plant >= low)) || plant > high))
                    fault = state;
                return std::fabs(plant - to / 10.0) <= 0.2 && std::fabs(shown - plant) <= 0.5;
            },
            45000, 250);
        std::string log = book().substr(mark);
        EXPECT_TRUE(settled) << what << " (" << to / 10.0 << " dBm): " << state << "\n" << log;
        EXPECT_EQ(fault, "") << what << ": outside " << low << " .. " << high << " dBm\n" << log;
        for (const char* bad : kNotOnAStep)
            EXPECT_EQ(log.find(bad), std::string::npos) << what << ": " << bad << "\n" << log;
    }

    uint32_t port = 0;
    int fd = -1;
};

TEST_P(PowerRangeDaemon, StepsOverItsRangeLandOnAirWithoutAlarm)
{
    const Amp& a = GetParam();
    int status = -1;
    std::string out = tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02",
                           &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady(nullptr, 20000))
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
    // the power in stand-by and switches ON.
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    expectStep(a.high, a.high, [&] { ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book(); },
               "ON from stand-by at the top");
    int32_t from = a.high;
    for (int32_t down : {30, 60, 100}) {
        if (a.high - down < a.low)
            continue;
        for (int32_t to : {a.high - down, a.high}) {
            std::string what = std::to_string(from / 10.0) + " -> " + std::to_string(to / 10.0) + " dBm";
            expectStep(from, to, [&] { ASSERT_EQ(setPower(to), 0) << what; }, what.c_str());
            from = to;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, PowerRangeDaemon, ::testing::ValuesIn(kAmps),
                         [](const ::testing::TestParamInfo<Amp>& p) {
                             std::string out;
                             for (const char* c = p.param.profile; *c; c++)
                                 if (*c != '-')
                                     out += *c;
                             return out;
                         });

} // namespace
