// Each amplifier family on air in the running daemon, as an operator puts a
// new unit on air: a fresh sandbox of the family's board, an identity, LOCAL
// and ON on the front panel; the simulated amplifier goes on air the way a
// transmitter does (expectPowerChange, testing/unitOnAir.h) and radiates the
// set power, and DbPool shows what it radiates, on the first boot and on the
// next.
#include "testing/daemonSandbox.h"
#include "ids/comtabResults.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

class OnAirDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam());
    }

    std::string tool(const std::string& args, int* status = nullptr)
    {
        return runInSandbox(root, toolPath(args + " 2>&1"), status);
    }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }

    // On air at the set power: the last status line is ON with no trip
    // line (a trip, a lockout or stand-by) after it, the plant within
    // 1 dB of Transmitter_nominal_power and DbPool's forward power within
    // 1 dB of the plant.
    std::string onAirFault(double* plant)
    {
        std::string ev = eventLog();
        size_t on = ev.rfind("TX Status -> ON");
        if (on == std::string::npos)
            return "not ON";
        std::string trip = tripLinesIn(ev.substr(on));
        if (!trip.empty())
            return "after ON: " + trip;
        *plant = plantForwardDbm(root);
        double set = static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)) / 10.0;
        double shown = static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) / 10.0;
        if (!(std::fabs(*plant - set) <= 1.0))
            return "plant " + std::to_string(*plant) + " dBm for " + std::to_string(set);
        if (!(std::fabs(shown - *plant) <= 1.0))
            return "DbPool " + std::to_string(shown) + " dBm for " + std::to_string(*plant);
        return "";
    }

    // Waits until the unit is on air, and still is a few control steps later.
    void expectOnAir(const char* boot)
    {
        std::string fault;
        double plant = NAN;
        int held = 0;
        bool ok = waitUntil(
            [&] {
                fault = onAirFault(&plant);
                held = fault.empty() ? held + 1 : 0;
                return held >= 6;
            },
            kHangMs, 500);
        EXPECT_TRUE(ok) << boot << ": " << fault << "\n" << eventLog();
    }
};

TEST_P(OnAirDaemon, OnAirAtTheSetPowerAndAgainAfterARestart)
{
    int status = -1;
    std::string out = tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02",
                           &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady())
        return;
    // A compact unit's default power (30.0 dBm) lies far below what its
    // amplifier gives: the operator sets one its amplifier accepts, its
    // minimum power.
    if (std::string(GetParam()).rfind("hpa-compact", 0) == 0) {
        ASSERT_TRUE(enterNetNamespaceOf(pid));
        uint32_t port = static_cast<uint32_t>(getpid()) | 0x680000u;
        int fd = dipcClientOpen(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(waitUntil([&] { return cell(CELL_HPA_POWER_LIMIT_LOW) != 0xDEADBEEF; }));
        EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 1, cell(CELL_HPA_POWER_LIMIT_LOW) & 0xFFFFu)), COMTAB_OK);
        close(fd);
    }
    PowerWay way(*this, DipcClient{});
    int32_t set = static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER));
    way.switchOn(set, true, "ON on the first boot");
    expectOnAir("first boot");
    // A fitted supply is present from its detection on: no presence alarm
    // while it enrols.
    EXPECT_EQ(eventLog().find("Presence/Shutdown <--- In"), std::string::npos) << eventLog();

    // The same sandbox again: LOCAL comes back from the EEPROM, ON is
    // pressed again when the unit came up in stand-by.
    stop();
    LogMark mark = logMark(*this);
    double started = way.plant.now();
    ASSERT_TRUE(startReady());
    ASSERT_TRUE(waitUntil([&] { return (cell(CELL_EVENT_BITMAP[0]) & 1u) == 1u; })) << "LOCAL restored";
    std::string ev = eventLog();
    size_t booted = ev.rfind("TX Boot-Up");
    if (ev.find("TX Status -> ON", booted) == std::string::npos) {
        way.switchOn(set, false, "ON on the second boot");
    } else {
        // The amplifier may still radiate what the first boot set until the
        // new daemon takes it over: its way on air starts where the plant
        // first went dark after the start (or at the start when it never did).
        double from = started;
        for (const PlantSampler::Sample& x : way.plant.since(started))
            if (std::isnan(x.dbm)) {
                from = x.t;
                break;
            }
        expectPowerChange(way.watch(NAN, set / 10.0, mark, from, "ON restored on the second boot"));
    }
    expectOnAir("second boot");
    // Whichever way ON came back, nothing from the restart on radiated
    // above the set power: not the first boot's amplifier still on air
    // while the new daemon starts, nor its way back.
    std::string above;
    for (const PlantSampler::Sample& x : way.plant.since(started))
        if (x.dbm > set / 10.0 + kPowerCeilingDb && above.size() < 400)
            above += " " + std::to_string(x.t - started) + ":" + std::to_string(x.dbm);
    EXPECT_EQ(above, "") << "the plant above " << set / 10.0 << " dBm after the restart (s:dBm)";
}

INSTANTIATE_TEST_SUITE_P(Families, OnAirDaemon,
                         ::testing::Values("hpa-osk", "hpa-if2", "hpa-if3", "hpa-compact-ltc", "hpa-compact-sps",
                                           "hpa-wideband"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string n = p.param;
                             std::string out;
                             for (char c : n)
                                 if (c != '-')
                                     out += c;
                             return out;
                         });

} // namespace
