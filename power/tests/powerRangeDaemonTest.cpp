// Each amplifier over the whole range its data gives it, in the running
// daemon: a new unit accepts exactly that range for its nominal power and
// refuses the rest, and on air at its bottom, middle and top, and after steps
// of -3 and +3 dB, the simulated amplifier radiates the set power, DbPool
// shows it, and no power alarm, lockout or stand-by came; on the first
// family, whose comparator thresholds follow the set power at once, also
// after steps of -6 and -10 dB, through the lockout's retries where the
// step trips the amplifier.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kKeyLocal = "0x0401";
constexpr const char* kKeyOn = "0x0104";

struct Amp {
    const char* profile;
    int32_t low, high; // 0.1 dBm: what the amplifier's data gives
    bool firstFamily;
};

// The ranges: family 0 from the RF EEPROM (20 dB below the nominal power
// plus 2 dB, to the top of the 25 dB table less 2 dB); the compact units'
// from the supply set-up of their shelf; the wideband's from its factory
// calibration at 33.0 dBm and the 10 dB dynamic range.
const Amp kAmps[] = {
    {"hpa-osk", 230, 440, true},          {"hpa-if2", 120, 330, true},
    {"hpa-if3", 300, 510, true},          {"hpa-compact-ltc", 568, 648, false},
    {"hpa-compact-sps", 480, 615, false}, {"hpa-wideband", 230, 330, false},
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
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }

    int64_t setPower(int32_t tenths)
    {
        return DipcClient{fd, port}.writeElement(5, 1, static_cast<uint32_t>(tenths) & 0xFFFFu);
    }

    // What keeps the unit from being on air at `tenths`, "" when nothing:
    // the plant within 0.5 dB of it, DbPool's forward power (level and
    // linear) within 0.5 dB of the plant, and since `from` in the event log
    // no lockout or stand-by and no power alarm or warning left in force.
    // With `retried`, a step the amplifier's comparators trip on may go
    // through the lockout's retries, as long as they bring the unit back ON.
    std::string offAir(int32_t tenths, size_t from, bool retried)
    {
        std::string ev = eventLog();
        ev = ev.substr(from < ev.size() ? from : ev.size());
        if (!retried) {
            for (const char* bad : {"LOCKOUT", "TX Status -> STBY"})
                if (ev.find(bad) != std::string::npos)
                    return std::string("since the step: ") + bad;
        } else if (ev.find("Ampli Lockout <--- In") != std::string::npos) {
            return "since the step: Ampli Lockout";
        } else {
            size_t status = ev.rfind("TX Status -> ");
            if (status != std::string::npos && ev.compare(status, 15, "TX Status -> ON") != 0)
                return "left in stand-by";
        }
        for (const char* what : {"Low Power Alarm", "Low Power Warning", "Reflected Power Alarm",
                                 "Reflected Power Warning"}) {
            size_t last = ev.rfind(what);
            if (last != std::string::npos && ev.compare(last + strlen(what), 8, " <--- In") == 0)
                return std::string("in force: ") + what;
        }
        double set = tenths / 10.0;
        double plant = plantForwardDbm(root);
        if (!(std::fabs(plant - set) <= 0.5))
            return "plant " + std::to_string(plant) + " dBm for " + std::to_string(set);
        if (static_cast<int16_t>(cell(5, 1)) != tenths)
            return "(5,1) " + std::to_string(static_cast<int16_t>(cell(5, 1)));
        double level = static_cast<int16_t>(cell(6, 1)) / 10.0;
        double linear = 10 * std::log10(cell(6, 2) / 10.0);
        if (!(std::fabs(level - plant) <= 0.5) || !(std::fabs(linear - plant) <= 0.5))
            return "DbPool " + std::to_string(level) + " dBm, " + std::to_string(linear) + " dBm (linear) for " +
                   std::to_string(plant);
        return "";
    }

    // Sets the power (accepted) and waits until the unit is on air there,
    // and still is a few seconds later.
    void expectOnAirAt(int32_t tenths, const char* what, bool retried = false)
    {
        size_t from = eventLog().size();
        ASSERT_EQ(setPower(tenths), 0) << what;
        std::string fault;
        int held = 0;
        bool ok = waitUntil(
            [&] {
                // The daemon notifies the watchdog on every pass: a socket
                // left full would stop its main loop.
                dropNotifications();
                fault = offAir(tenths, from, retried);
                held = fault.empty() ? held + 1 : 0;
                return held >= 8;
            },
            90000, 500);
        EXPECT_TRUE(ok) << what << " (" << tenths / 10.0 << " dBm): " << fault << "\n" << eventLog().substr(from);
    }

    uint32_t port = 0;
    int fd = -1;
};

TEST_P(PowerRangeDaemon, AcceptsItsRangeOnlyAndRadiatesTheSetPowerOverIt)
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
    EXPECT_EQ(setPower(a.high), 0);
    EXPECT_EQ(setPower(a.low), 0);
    EXPECT_EQ(static_cast<int16_t>(cell(5, 1)), a.low) << "a refused value is not set";

    // The first family's down steps may each bring a power alarm and a
    // retry of the lockout, and on a loaded machine, where the loop runs
    // slower against the amplifier's 1.5 s trips, a step may bring two. Three
    // retries an hour (the default) would then lock the unit out during the
    // test; it allows the most the key takes, as a unit being commissioned
    // is set.
    if (a.firstFamily) {
        ASSERT_EQ((DipcClient{fd, port}.writeElement(5, 13, 10)), COMTAB_OK);
    }

    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book();
    int32_t mid = (a.low + a.high) / 2;
    expectOnAirAt(a.low, "bottom");
    expectOnAirAt(mid, "middle");
    expectOnAirAt(a.high, "top");
    // The first family's comparator thresholds follow the set power at
    // once: a step down may trip the amplifier, whose retries bring it back.
    expectOnAirAt(a.high - 30, "-3 dB from the top", a.firstFamily);
    expectOnAirAt(a.high, "+3 dB back to the top");
    if (a.firstFamily) {
        expectOnAirAt(a.high - 60, "-6 dB from the top", true);
        expectOnAirAt(a.high, "back to the top");
        expectOnAirAt(a.high - 100, "-10 dB from the top", true);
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
