// The first amplifier family's power decreases in the running daemon at its
// factory settings, written as the operator's tools write them (over DIPC,
// so the setter runs on the Ltx Thread while the main loop's power loop
// runs): from the top, eight 6 dB decreases and back up, 9 s apart. Each
// change ends by its lock ("TX Power Change <-- STOP") and lands within
// 0.2 dB of its power, no sample of the plant on the way is more than
// 0.5 dB above the higher of the two powers, and from the switch ON to the
// end nothing of a lockout, its retries, stand-by or an alarm is logged.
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

struct TopOf {
    const char* profile;
    int32_t top; // 0.1 dBm: the top of the range the amplifier's data gives
};

const TopOf kTops[] = {{"hpa-osk", 440}, {"hpa-if3", 510}};

constexpr int32_t kDecrease = 60;  // 0.1 dB
constexpr int kCycles = 8;
constexpr int kApartMs = 9000;     // between two writes, as the operator's tools
constexpr int kStopWithinMs = 40000;

// What must not be logged from the switch ON on (book or event log).
const char* const kNeverLogged[] = {
    "Lockout Re-try", "LOCKOUT",  "TX Status -> STBY", "<--- In",
};

class OskDecreasesDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<TopOf> {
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
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }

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
                // The daemon notifies the watchdog on every pass: a socket
                // left full would stop its main loop.
                dropNotifications();
                double plant = plantForwardDbm(root);
                highest = std::max(highest, plant);
                bool stopped = eventLog().find("TX Power Change <-- STOP [", mark) != std::string::npos;
                held = stopped && std::fabs(plant - to / 10.0) <= 0.2 ? held + 1 : 0;
                state = "plant " + std::to_string(plant) + " dBm, " + (stopped ? "stopped" : "no STOP");
                return held >= 4;
            },
            kStopWithinMs, 250);
        std::string ev = eventLog().substr(mark);
        EXPECT_TRUE(landed) << what << ": " << state << "\n" << ev;
        EXPECT_EQ(ev.find("STOP [LOCKOUT]"), std::string::npos) << what << "\n" << ev;
        EXPECT_LE(highest, ceiling) << what << ": the plant rose past " << ceiling << " dBm";
    }

    uint32_t port = 0;
    int fd = -1;
};

TEST_P(OskDecreasesDaemon, EightDecreasesAndBackEndByTheirLockWithoutATrip)
{
    const int32_t top = GetParam().top;
    int status = -1;
    std::string out = runInSandbox(
        root, toolPath("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02 2>&1"),
        &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady(nullptr, 20000))
        return;
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    port = static_cast<uint32_t>(getpid()) | 0x780000u;
    fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);
    auto setPower = [&](int32_t tenths) {
        return DipcClient{fd, port}.writeElement(5, 1, static_cast<uint32_t>(tenths) & 0xFFFFu);
    };

    // In stand-by the operator sets the top, then LOCAL and ON.
    ASSERT_EQ(setPower(top), 0);
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    size_t bookOn = book().size(), eventOn = eventLog().size();
    expectChange(top, top, [&] { ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book(); },
                 "ON at the top");

    int32_t from = top;
    for (int cycle = 1; cycle <= kCycles && !HasFatalFailure(); cycle++) {
        for (int32_t to : {top - kDecrease, top}) {
            std::string what = "change " + std::to_string(cycle) + ": " + std::to_string(from / 10.0) + " -> " +
                               std::to_string(to / 10.0) + " dBm";
            auto written = std::chrono::steady_clock::now();
            expectChange(from, to, [&] { ASSERT_EQ(setPower(to), 0) << what; }, what);
            from = to;
            // The next write 9 s after this one, as the operator's tools
            // space them; a change that took longer delays it.
            auto next = written + std::chrono::milliseconds(kApartMs);
            waitUntil([&] {
                dropNotifications();
                return std::chrono::steady_clock::now() >= next;
            }, kApartMs, 100);
        }
    }

    std::string logs = book().substr(bookOn) + eventLog().substr(eventOn);
    for (const char* bad : kNeverLogged)
        EXPECT_EQ(logs.find(bad), std::string::npos) << bad << "\n" << logs;
}

INSTANTIATE_TEST_SUITE_P(FirstFamily, OskDecreasesDaemon, ::testing::ValuesIn(kTops),
                         [](const ::testing::TestParamInfo<TopOf>& p) {
                             std::string out;
                             for (const char* c = p.param.profile; *c; c++)
                                 if (*c != '-')
                                     out += *c;
                             return out;
                         });

} // namespace
