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
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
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
// ends when it runs out.
constexpr long kPowerUpS = 65;
// Each ON and each change ends by the lock well before it: within 40 s in
// the plain build; the daemon runs slower under the sanitizers, and the bound
// grows with the build's time scale but stays 5 s short of the power-up time.
long lockedWithinS()
{
    return std::min(40L * testTimeScale() / 2, kPowerUpS - 5);
}

class TrelOnAir : public DaemonSandboxTest, public ::testing::WithParamInterface<TrelRun> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile("hpa-wideband");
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
    int64_t setPower(int32_t tenths) { return DipcClient{fd, port}.writeElement(5, 1, static_cast<uint32_t>(tenths)); }
    // The RF output locked bit of the event bitmap, as DbPool shows it.
    bool lockedBit() const
    {
        uint32_t n = EVENT_RF_OUTPUT - 1u, word = cell(CELL_EVENT_BITMAP[n / 32]);
        uint8_t byte = static_cast<uint8_t>(word >> (8 * (n % 32 / 8)));
        return (byte >> (n % 8) & 1) != 0;
    }
    // The time stamp (s) of the first line of the event log from `from` on
    // that holds `text`; -1 when there is none.
    long stampOf(const std::string& text, size_t from) const
    {
        std::string log = eventLog();
        size_t at = log.find(text, from);
        if (at == std::string::npos)
            return -1;
        size_t line = log.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        // Past the program's tag: "[TaRN_FM] 2026/12/14-03:51:45-EVENT: ...".
        size_t tag = log.find("] ", line);
        if (log[line] == '[' && tag < at)
            line = tag + 2;
        struct tm t {};
        if (sscanf(log.c_str() + line, "%d/%d/%d-%d:%d:%d-", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                   &t.tm_sec) != 6)
            return -1;
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return static_cast<long>(timegm(&t));
    }

    // Waits for the end of the power change that `act` starts (its line
    // `startLine` in the event log), sampling the plant every 50 ms on the
    // way: the change ends by the loop's lock (the locked bit comes on) with
    // "TX Power Change <-- STOP" within lockedWithinS() of `startLine`, no
    // sample is more than 0.5 dB above `highest` (0.1 dBm), and the plant
    // lands within 0.2 dB of `to`. Returns the offset of the event log after
    // the STOP line (npos when it did not come) and the stamp of `startLine`.
    struct Ended {
        size_t after;
        long started;
    };
    Ended expectChange(const std::function<void()>& act, const char* startLine, int32_t highest, int32_t to,
                        const std::string& what)
    {
        size_t from = eventLog().size();
        act();
        double top = -INFINITY, plant = NAN;
        bool stopped = waitUntil(
            [&] {
                // The daemon notifies the watchdog on every pass: a socket
                // left full would stop its main loop.
                dropNotifications();
                plant = plantForwardDbm(root);
                top = std::max(top, plant);
                return stampOf("TX Power Change <-- STOP", from) >= 0;
            },
            90000, 50);
        std::string ev = eventLog().substr(from);
        EXPECT_TRUE(stopped) << what << "\n" << ev;
        long started = stampOf(startLine, from), stop = stampOf("TX Power Change <-- STOP", from);
        EXPECT_GE(started, 0) << what << "\n" << ev;
        EXPECT_LE(stop - started, lockedWithinS()) << what << ": the change ended by the power-up time\n" << ev;
        EXPECT_LE(top, highest / 10.0 + 0.5) << what;
        EXPECT_TRUE(waitUntil([&] { return lockedBit(); }, 5000)) << what << ": the RF output locked bit";
        plant = plantForwardDbm(root);
        EXPECT_NEAR(plant, to / 10.0, 0.2) << what;
        for (const char* bad : {"Lockout", "LOCKOUT", "TX Status -> STBY", "<--- In"})
            EXPECT_EQ(ev.find(bad), std::string::npos) << what << ": " << bad << "\n" << ev;
        if (!stopped)
            return {std::string::npos, started};
        std::string log = eventLog();
        return {log.find('\n', log.find("TX Power Change <-- STOP", from)) + 1, started};
    }

    uint32_t port = 0;
    int fd = -1;
};

TEST_P(TrelOnAir, EachPowerChangeEndsByItsLockAndNeverRisesAboveTheSetPower)
{
    const TrelRun& r = GetParam();
    int status = -1;
    std::string out = tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02",
                           &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady(nullptr, 20000))
        return;
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    port = static_cast<uint32_t>(getpid()) | 0x680000u;
    fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);

    // Set in stand-by, then LOCAL and ON as an operator does.
    ASSERT_EQ(setPower(r.on), 0);
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    std::string on = "ON at " + std::to_string(r.on / 10.0) + " dBm";
    if (expectChange([&] { ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book(); },
                     "TX Status -> ON", r.on, r.on, on)
            .after == std::string::npos)
        return;

    std::string what = std::to_string(r.on / 10.0) + " -> " + std::to_string(r.to / 10.0) + " dBm";
    Ended change = expectChange([&] { ASSERT_EQ(setPower(r.to), 0) << what; }, "TX Power Change --> START",
                                std::max(r.on, r.to), r.to, what);
    if (!r.loseOutput || change.after == std::string::npos)
        return;

    // The change has ended: the output lost now alarms at once, not when the
    // power-up time of the change would have run out.
    out = tool("simctl plant set output off", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return stampOf("TX Low Power Alarm <--- In", change.after) >= 0;
        },
        30000, 100))
        << eventLog().substr(change.after);
    long alarmed = stampOf("TX Low Power Alarm <--- In", change.after);
    EXPECT_LT(alarmed - change.started, kPowerUpS) << eventLog().substr(change.after);
}

INSTANTIATE_TEST_SUITE_P(Wideband, TrelOnAir, ::testing::ValuesIn(kTrelRuns),
                         [](const ::testing::TestParamInfo<TrelRun>& p) {
                             return "On" + std::to_string(p.param.on) + "To" + std::to_string(p.param.to);
                         });

} // namespace
