// Each amplifier profile as a new unit leaves the factory: with its identity
// and factory settings, a linear nominal power above the top of its range is
// refused in stand-by, and so is the exciter's nominal power 2 dB above it
// (a single amplifier carries it to the set power, which stays inside the
// range); LOCAL then ON puts it on air at the factory set power
// (brought into the amplifier's range at start-up) with DbPool showing what
// the plant radiates and nothing of lockout, retry, stand-by or alarm; and
// when the amplifier's output goes away while ON, DbPool follows the plant
// down and the low-power alarm rises.
//
// The first family's decreases as the operator's tools write them (over
// DIPC, so the setter runs on the Ltx Thread while the main loop's power
// loop runs): from the top, eight 6 dB decreases and back up, 9 s apart.
// Each change ends by its lock ("TX Power Change <-- STOP") and lands
// within 0.2 dB of its power, no sample of the plant on the way is more
// than 0.5 dB above the higher of the two powers, and from the switch ON to
// the end nothing of a lockout, its retries, stand-by or an alarm is logged.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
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

    // The new unit: its identity, the daemon ready, a DIPC client in its
    // network (port tagged `tag`). False, the test then returning, when the
    // daemon cannot run here (skipped) or any of it failed (failed).
    bool startNewUnit(uint32_t tag)
    {
        int status = -1;
        std::string out =
            tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02", &status);
        EXPECT_EQ(status, 0) << out;
        if (status != 0 || !startReady(nullptr, 20000))
            return false;
        if (!enterNetNamespaceOf(pid)) {
            ADD_FAILURE() << "cannot enter the daemon's network";
            return false;
        }
        port = static_cast<uint32_t>(getpid()) | tag;
        fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        return fd >= 0;
    }
    int64_t write(uint32_t table, uint32_t element, int32_t value)
    {
        return DipcClient{fd, port}.writeElement(table, element, static_cast<uint32_t>(value) & 0xFFFFu);
    }

    uint32_t port = 0;
    int fd = -1;
};

TEST_P(FactoryPowerDaemon, GoesOnAirAtTheFactoryPowerAndShowsALostOutput)
{
    const FactoryAmp& a = GetParam();
    if (!startNewUnit(0x700000u))
        return;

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
    EXPECT_EQ(write(5, 6, a.high + 20), COMTAB_OUT_OF_RANGE);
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
    int status = -1;
    std::string out = tool("simctl plant set output off", &status);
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

std::string profileName(const ::testing::TestParamInfo<FactoryAmp>& p)
{
    std::string out;
    for (const char* c = p.param.profile; *c; c++)
        if (*c != '-')
            out += *c;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, FactoryPowerDaemon, ::testing::ValuesIn(kFactoryAmps), profileName);

class FirstFamilyDecreasesDaemon : public FactoryPowerDaemon {
protected:
    // A change from `from` to `to` (0.1 dBm), started by `start`: every
    // 0.25 s the plant is sampled and none may be more than 0.5 dB above
    // the higher power; the change must end with a STOP of its own (not the
    // lockout's) within 40 s, and the plant hold within 0.2 dB of `to` for
    // four samples in a row after it.
    void expectChange(int32_t from, int32_t to, const std::function<void()>& start, const std::string& what)
    {
        size_t mark = eventLog().size();
        start();
        double ceiling = std::max(from, to) / 10.0 + 0.5;
        double highest = -1000;
        int held = 0;
        std::string state;
        bool landed = waitUntil(
            [&] {
                dropNotifications();
                double plant = plantForwardDbm(root);
                highest = std::max(highest, plant);
                bool stopped = eventLog().find("TX Power Change <-- STOP [", mark) != std::string::npos;
                held = stopped && std::fabs(plant - to / 10.0) <= 0.2 ? held + 1 : 0;
                state = "plant " + std::to_string(plant) + " dBm, " + (stopped ? "stopped" : "no STOP");
                return held >= 4;
            },
            40000, 250);
        std::string ev = eventLog().substr(mark);
        EXPECT_TRUE(landed) << what << ": " << state << "\n" << ev;
        EXPECT_EQ(ev.find("STOP [LOCKOUT]"), std::string::npos) << what << "\n" << ev;
        EXPECT_LE(highest, ceiling) << what << ": the plant rose past " << ceiling << " dBm";
    }
};

TEST_P(FirstFamilyDecreasesDaemon, EightDecreasesAndBackEndByTheirLockWithoutATrip)
{
    const int32_t top = GetParam().high;
    if (!startNewUnit(0x780000u))
        return;

    // In stand-by the operator sets the top, then LOCAL and ON.
    ASSERT_EQ(write(5, 1, top), COMTAB_OK);
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    size_t bookOn = book().size(), eventOn = eventLog().size();
    expectChange(top, top, [&] { ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book(); },
                 "ON at the top");

    int32_t from = top;
    for (int cycle = 1; cycle <= 8 && !HasFatalFailure(); cycle++) {
        for (int32_t to : {top - 60, top}) {
            std::string what = "change " + std::to_string(cycle) + ": " + std::to_string(from / 10.0) + " -> " +
                               std::to_string(to / 10.0) + " dBm";
            auto next = std::chrono::steady_clock::now() + std::chrono::seconds(9);
            expectChange(from, to, [&] { ASSERT_EQ(write(5, 1, to), COMTAB_OK) << what; }, what);
            from = to;
            // The next write 9 s after this one, as the operator's tools
            // space them; a change that took longer delays it.
            waitUntil(
                [&] {
                    dropNotifications();
                    return std::chrono::steady_clock::now() >= next;
                },
                9000, 100);
        }
    }

    std::string logs = book().substr(bookOn) + eventLog().substr(eventOn);
    for (const char* bad : {"Lockout Re-try", "LOCKOUT", "TX Status -> STBY", "<--- In"})
        EXPECT_EQ(logs.find(bad), std::string::npos) << bad << "\n" << logs;
}

// The first-family boards with an over-power comparator (hpa-if2's
// amplifier has none).
INSTANTIATE_TEST_SUITE_P(FirstFamily, FirstFamilyDecreasesDaemon,
                         ::testing::Values(FactoryAmp{"hpa-osk", 230, 440}, FactoryAmp{"hpa-if3", 300, 510}),
                         profileName);

} // namespace
