// The two compact units in the running daemon at their factory settings, as
// an operator drives them: switched ON from stand-by at the bottom, the
// middle and the top of their range, the plant, sampled every 0.25 s, never
// rises more than 0.5 dB above the set power and the power change ends by
// its lock within 40 s; on air, each change of the set power ends the same
// way and lands within 0.2 dB; and a trip of the forward comparator alone is
// reported as the forward alarm, not as a reflected one (here also on the
// first-family unit whose lines tell the two apart).
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct Compact {
    const char* profile;
    int32_t low, high; // 0.1 dBm: the range the unit accepts
};

const Compact kCompacts[] = {{"hpa-compact-ltc", 568, 648}, {"hpa-compact-sps", 480, 615}};

std::string nameOf(const char* profile)
{
    std::string out;
    for (const char* c = profile; *c; c++)
        if (*c != '-')
            out += *c;
    return out;
}

// Seconds of the day of an event-log line's stamp ("...-HH:MM:SS-..."), -1
// when the line has none.
int stampSeconds(const std::string& log, size_t at)
{
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    size_t dash = log.find('-', log.find('/', start));
    int h = 0, m = 0, s = 0;
    if (dash == std::string::npos || sscanf(log.c_str() + dash + 1, "%d:%d:%d", &h, &m, &s) != 3)
        return -1;
    return h * 3600 + m * 60 + s;
}

class CompactUnitDaemon : public DaemonSandboxTest {
protected:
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

    // A fresh unit of the profile with its identity, its DIPC link open.
    bool up(const char* profile)
    {
        useBoardProfile(profile);
        int status = -1;
        std::string out =
            tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02", &status);
        EXPECT_EQ(status, 0) << out;
        if (status != 0 || !startReady(nullptr, 20000))
            return false;
        EXPECT_TRUE(enterNetNamespaceOf(pid));
        port = static_cast<uint32_t>(getpid()) | 0x6A0000u;
        fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        return fd >= 0;
    }
    int64_t setPower(int32_t tenths)
    {
        return DipcClient{fd, port}.writeElement(5, 1, static_cast<uint32_t>(tenths) & 0xFFFFu);
    }

    // Follows a power change begun by `begin` (after the event log's size
    // `evFrom`, the line `startLine` marking its start) to its end: every
    // plant sample at most 0.5 dB above `ceiling`, "TX Power Change <--
    // STOP" within 40 s of the start line, and the plant then within 0.2 dB
    // of `set` for a few samples.
    void expectChange(size_t evFrom, const char* startLine, int32_t set, double ceiling, const std::string& what)
    {
        double highest = -INFINITY, plant = NAN;
        size_t stop = std::string::npos;
        bool ended = waitUntil(
            [&] {
                // The daemon notifies the watchdog on every pass: a socket
                // left full would stop its main loop.
                dropNotifications();
                plant = plantForwardDbm(root);
                if (std::isfinite(plant))
                    highest = std::max(highest, plant);
                stop = eventLog().find("TX Power Change <-- STOP", evFrom);
                return stop != std::string::npos;
            },
            kHangMs, 250);
        std::string ev = eventLog().substr(evFrom);
        ASSERT_TRUE(ended) << what << ": no STOP\n" << ev;
        EXPECT_LE(highest, ceiling + 0.5) << what << "\n" << ev;
        std::string all = eventLog();
        size_t start = all.find(startLine, evFrom);
        ASSERT_NE(start, std::string::npos) << what << "\n" << ev;
        int took = stampSeconds(all, stop) - stampSeconds(all, start);
        EXPECT_LE(took, 40 * testTimeScale() / 2) << what << ": STOP " << took << " s after the start\n" << ev;
        EXPECT_EQ(ev.find("STOP [LOCKOUT]"), std::string::npos) << what << "\n" << ev;
        int held = 0;
        bool landed = waitUntil(
            [&] {
                dropNotifications();
                plant = plantForwardDbm(root);
                if (std::isfinite(plant))
                    highest = std::max(highest, plant);
                held = std::fabs(plant - set / 10.0) <= 0.2 ? held + 1 : 0;
                return held >= 4;
            },
            scaledMs(10000), 250);
        EXPECT_TRUE(landed) << what << ": plant " << plant << " dBm for " << set / 10.0;
        EXPECT_LE(highest, ceiling + 0.5) << what;
    }

    // The set power `set` in stand-by, LOCAL, ON.
    void switchOn(int32_t set, const std::string& what)
    {
        ASSERT_EQ(setPower(set), 0) << what;
        ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
        size_t evFrom = eventLog().size();
        ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book();
        expectChange(evFrom, "TX Status -> ON", set, set / 10.0, what);
    }

    uint32_t port = 0;
    int fd = -1;
};

// What no step of these may log.
const char* const kNotOnAStep[] = {"Lockout Re-try", "LOCKOUT", "TX Status -> STBY", "Power Alarm <--- In",
                                   "Alm Ampli Mute <--- In"};

struct SwitchOnCase {
    Compact unit;
    const char* where;
};

class CompactSwitchOnDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<SwitchOnCase> {};

TEST_P(CompactSwitchOnDaemon, SwitchedOnFromStandbyNeverRisesAboveTheSetPower)
{
    const SwitchOnCase& c = GetParam();
    if (!up(c.unit.profile))
        return;
    std::string where = c.where;
    int32_t set = where == "bottom" ? c.unit.low : where == "top" ? c.unit.high : (c.unit.low + c.unit.high) / 2;
    size_t evFrom = eventLog().size();
    switchOn(set, "ON at the " + where);
    std::string ev = eventLog().substr(evFrom);
    for (const char* bad : kNotOnAStep)
        EXPECT_EQ(ev.find(bad), std::string::npos) << bad << "\n" << ev;
}

INSTANTIATE_TEST_SUITE_P(Compacts, CompactSwitchOnDaemon,
                         ::testing::Values(SwitchOnCase{kCompacts[0], "bottom"}, SwitchOnCase{kCompacts[0], "middle"},
                                           SwitchOnCase{kCompacts[0], "top"}, SwitchOnCase{kCompacts[1], "bottom"},
                                           SwitchOnCase{kCompacts[1], "middle"}, SwitchOnCase{kCompacts[1], "top"}),
                         [](const ::testing::TestParamInfo<SwitchOnCase>& p) {
                             return nameOf(p.param.unit.profile) + "_" + p.param.where;
                         });

class CompactChangeDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<Compact> {};

// On air from the bottom: up by 2, 5, 6, 7 and 8 dB over the bottom and to
// the top, those in range, each from the one before.
TEST_P(CompactChangeDaemon, EachChangeEndsByItsLockAtTheNewPower)
{
    const Compact& u = GetParam();
    if (!up(u.profile))
        return;
    size_t evAll = eventLog().size();
    switchOn(u.low, "ON at the bottom");
    int32_t from = u.low;
    for (int32_t to : {u.low + 20, u.low + 50, u.low + 60, u.low + 70, u.low + 80, u.high}) {
        if (to > u.high || to == from)
            continue;
        std::string what = std::to_string(from / 10.0) + " -> " + std::to_string(to / 10.0) + " dBm";
        size_t evFrom = eventLog().size();
        ASSERT_EQ(setPower(to), 0) << what;
        expectChange(evFrom, "TX Power Change --> START", to, std::max(from, to) / 10.0, what);
        from = to;
    }
    std::string ev = eventLog().substr(evAll);
    for (const char* bad : kNotOnAStep)
        EXPECT_EQ(ev.find(bad), std::string::npos) << bad << "\n" << ev;
}

class CompactTripDaemon : public CompactUnitDaemon, public ::testing::WithParamInterface<Compact> {};

// On air in the middle of the range, the forward power driven past the
// over-power comparator while the reflected stays far below its own (a
// return loss of 40 dB): the amplifier's forward line and nothing reflected.
// Also on the first-family unit whose alarm lines tell the two trips apart
// (hpa-if3, which tries again after a trip): a forward overdrive of 3 dB
// with the return loss as it is passes the forward threshold first.
TEST_P(CompactTripDaemon, AForwardTripIsReportedAsTheForwardAlarm)
{
    const Compact& u = GetParam();
    if (!up(u.profile))
        return;
    const int32_t set = (u.low + u.high) / 2;
    switchOn(set, "ON in the middle");
    int status = -1;
    std::string out;
    char forced[16];
    if (std::string(u.profile) == "hpa-if3") {
        // Its comparators follow the set power: 3 dB over it, the return
        // loss as it is.
        snprintf(forced, sizeof forced, "%.1f", set / 10.0 + 3.0);
    } else {
        out = tool("simctl plant set rl 40", &status);
        ASSERT_EQ(status, 0) << out;
        // 2.5 dB above the top of the range, the unit's calibration point:
        // the over-power comparator sits 1.3 dB above it.
        snprintf(forced, sizeof forced, "%.1f", u.high / 10.0 + 2.5);
    }
    size_t evFrom = eventLog().size();
    out = tool(std::string("simctl plant set power ") + forced, &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            std::string ev = eventLog().substr(evFrom);
            return ev.find("Alm HPA Fwd Power <--- In") != std::string::npos &&
                   (ev.find("TX Status -> STBY") != std::string::npos ||
                    book().find("Lockout Re-try #1") != std::string::npos);
        },
        kHangMs, 250))
        << eventLog().substr(evFrom);
    out = tool("simctl plant set power off", &status);
    ASSERT_EQ(status, 0) << out;
    // The alarms of the lockout come with its stand-by, read a moment on.
    EXPECT_FALSE(waitUntil(
        [&] {
            dropNotifications();
            std::string ev = eventLog().substr(evFrom);
            return ev.find("Reflected Power Alarm <--- In") != std::string::npos ||
                   ev.find("Ref Power <--- In") != std::string::npos;
        },
        scaledMs(3000), 250))
        << eventLog().substr(evFrom);
}

INSTANTIATE_TEST_SUITE_P(Compacts, CompactChangeDaemon, ::testing::ValuesIn(kCompacts),
                         [](const ::testing::TestParamInfo<Compact>& p) { return nameOf(p.param.profile); });
INSTANTIATE_TEST_SUITE_P(Compacts, CompactTripDaemon,
                         ::testing::Values(kCompacts[0], kCompacts[1], Compact{"hpa-if3", 300, 510}),
                         [](const ::testing::TestParamInfo<Compact>& p) { return nameOf(p.param.profile); });

} // namespace
