// A unit driving an external amplifier, in the running daemon on a board
// whose link port carries one (sim/simExtAmp.h): a new unit told of its
// amplifier (Amplifier_number 1) and started again finds it, configures it
// for its frequency and enables it; switched ON, the exciter goes on air at
// its own set power (5,6) the way a transmitter does and DbPool shows the
// external amplifier's output; changes of (5,6) on air are followed the same
// way; the exciter's power saved before the restart is the one it drives
// from, and DbPool shows it; the amplifier confirms the ON at once; the
// exciter's output lost at its top raises the low-power warning and alarm;
// and an alarm of the amplifier is logged coming in and going out, and
// shown in its status word; stopped by it, the amplifier's lost output is
// told as the transmitter's low power. The ends of a loss trip nothing; a silenced
// amplifier is told as a low-power state and its answering again trips
// nothing; a count of amplifiers written on air changes nothing of what the
// measures read until the next start.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace {

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

struct ExtAmpBoard {
    const char* profile;
    int32_t low, high; // 0.1 dBm: the range of the exciter's own amplifier
    double gainDb;     // the external amplifier's gain (the profile's gain=)
};

const ExtAmpBoard kExtAmpBoards[] = {{"hpa-osk-extamp", 230, 440, 20.0}, {"hpa-compact-sps-extamp", 480, 615, 10.0}};

class ExtAmpDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<ExtAmpBoard> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam().profile);
    }
    void TearDown() override
    {
        way.reset();
        if (fd >= 0)
            close(fd);
        DaemonSandboxTest::TearDown();
    }
    bool reach()
    {
        EXPECT_TRUE(enterNetNamespaceOf(pid));
        if (fd >= 0)
            close(fd);
        port = static_cast<uint32_t>(getpid()) | 0x5A0000u;
        fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        return fd >= 0;
    }
    std::string simctl(const std::string& args) { return runInSandbox(root, toolPath("simctl " + args + " 2>&1")); }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }
    double shownDbm() const { return static_cast<int16_t>(cell(CELL_TX_FWD_DBM)) / 10.0; }
    // DbPool's transmitter forward power, the external amplifier's output,
    // within 0.5 dB of the exciter's plant raised by the amplifier's gain.
    void expectShownOutput(const std::string& what)
    {
        double plant = NAN;
        EXPECT_TRUE(waitUntil(
            [&] {
                dropNotifications();
                plant = way->plant.last().dbm;
                return std::fabs(shownDbm() - (plant + GetParam().gainDb)) <= 0.5;
            },
            20000, 250))
            << what << ": (6,1) " << shownDbm() << " dBm, exciter " << plant << " dBm";
    }

    // A new unit told of its amplifier and started again: found,
    // configured and running. False (the test failed or was skipped) when
    // it is not.
    bool bringIntoService()
    {
        if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !reach())
            return false;
        EXPECT_EQ((DipcClient{fd, port}.writeElement(3, 5, 1)), COMTAB_OK);
        bool saved = waitUntil([&] {
            dropNotifications();
            return file("/mnt/ubi0/conf/configuration.xml").find("<Amplifier_number>1</Amplifier_number>") !=
                   std::string::npos;
        });
        EXPECT_TRUE(saved);
        stop();
        if (!saved || !startReady(nullptr, 20000) || !reach())
            return false;
        way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), DipcClient{fd, port});
        bool running = waitUntil([&] {
            dropNotifications();
            return book().find("EXT_AMP: Auto Configuration") != std::string::npos && cell(62, 6) == 0x9000u;
        });
        EXPECT_TRUE(running) << book();
        return running;
    }
    // Waits until the event log from `from` holds one of `lines`.
    bool eventLogged(size_t from, std::initializer_list<const char*> lines)
    {
        return waitUntil([&] {
            dropNotifications();
            std::string ev = eventLog().substr(from);
            for (const char* l : lines)
                if (ev.find(l) != std::string::npos)
                    return true;
            return false;
        });
    }
    // How often the simulated amplifier was read.
    uint32_t amplifierReads()
    {
        std::string out = simctl("extamp");
        size_t at = out.find(" reads ");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + 7)));
    }
    // From `t` of the plant's samples and the logs' `mark` on, for `seconds`
    // at least: the exciter never more than kPowerCeilingDb above `top`
    // (dBm), and nothing of a trip, a retry, a lockout or stand-by logged.
    void expectNoTrip(const LogMark& mark, double t, double top, double seconds, const std::string& what)
    {
        waitUntil(
            [&] {
                dropNotifications();
                return way->plant.now() - t >= seconds;
            },
            static_cast<int>((seconds + 5) * 1000), 250);
        for (const PlantSampler::Sample& x : way->plant.since(t))
            EXPECT_FALSE(x.dbm > top + kPowerCeilingDb) << what << ": " << x.dbm << " dBm at " << x.t - t << " s";
        EXPECT_EQ(tripLinesSince(*this, mark), "") << what;
    }

    std::unique_ptr<PowerWay> way;
    uint32_t port = 0;
    int fd = -1;
};

TEST_P(ExtAmpDaemon, DrivesItsAmplifierOnAirAndLogsItsAlarm)
{
    const ExtAmpBoard& b = GetParam();
    int status = -1;
    std::string out = runInSandbox(
        root, toolPath("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02 2>&1"),
        &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady(nullptr, 20000))
        return;
    ASSERT_TRUE(reach());

    // The installer tells the unit of its amplifier; it is driven from the
    // next start on.
    ASSERT_EQ((DipcClient{fd, port}.writeElement(3, 5, 1)), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        return file("/mnt/ubi0/conf/configuration.xml").find("<Amplifier_number>1</Amplifier_number>") !=
               std::string::npos;
    }));
    int32_t saved = static_cast<int16_t>(cell(CELL_DRIVER_POWER));
    EXPECT_GE(saved, b.low);
    EXPECT_LE(saved, b.high);
    stop();
    size_t bookFrom = book().size();
    ASSERT_TRUE(startReady(nullptr, 20000));
    ASSERT_TRUE(reach());
    // The exciter's saved power is taken back: the driver power in DbPool
    // is the one the first start brought into the amplifier's range.
    EXPECT_EQ(book().find("element Exciter_nominal_power", bookFrom), std::string::npos) << book().substr(bookFrom);
    EXPECT_EQ(book().find("element driver_power", bookFrom), std::string::npos) << book().substr(bookFrom);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_DRIVER_POWER)), saved);
    way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), DipcClient{fd, port});

    // Found, configured for the output frequency (whole MHz, from its
    // 98 MHz) and enabled.
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return book().find("EXT_AMP: Found new amp 21100") != std::string::npos &&
               book().find("EXT_AMP: Auto Configuration") != std::string::npos;
    })) << book();
    uint32_t mhz = (cell(CELL_OUTPUT_RF_FREQUENCY) + 500000) / 1000000;
    EXPECT_NE(mhz, 98u) << "a frequency the amplifier is not set to from the start";
    // Enabled, it runs: RF on (S1 bit 7) besides its supply in service.
    std::string configured = "1 status 0x00 0x90 0x00 silent 0 frequency " + std::to_string(mhz) + " supply 50.0 rf 1";
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return simctl("extamp").find(configured) != std::string::npos;
    })) << configured << "\n" << simctl("extamp");
    EXPECT_TRUE(waitUntil([&] { return cell(62, 6) == 0x9000u; })) << std::hex << cell(62, 6);

    // In stand-by, the transmitter's set power (5,1) at its top, where its
    // low-power thresholds ask the least loss of the amplifier's output, and
    // the exciter's power at the middle of its amplifier's range; LOCAL and
    // ON: the exciter goes on air the way a transmitter does, and DbPool
    // shows the external amplifier's output. The ON is confirmed by the
    // amplifier at the first sending.
    ASSERT_EQ((DipcClient{fd, port}.writeElement(5, 1, static_cast<uint32_t>(b.high))), COMTAB_OK);
    int32_t mid = (b.low + b.high) / 2;
    ASSERT_EQ((DipcClient{fd, port}.writeElement(5, 6, static_cast<uint32_t>(mid))), COMTAB_OK);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_DRIVER_POWER)), mid);
    LogMark onMark = logMark(*this);
    way->switchOn(mid, true, "ON driving the external amplifier");
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return book().find("CMD_AVVIO successfull", onMark.book) != std::string::npos ||
               book().find("CMD_AVVIO failed", onMark.book) != std::string::npos;
    }));
    EXPECT_EQ(count(book().substr(onMark.book), "CMD_AVVIO successfull"), 1u) << book().substr(onMark.book);
    EXPECT_EQ(count(book().substr(onMark.book), "CMD_AVVIO failed"), 0u);
    EXPECT_EQ(count(book().substr(onMark.book), "Ribadisco ON"), 0u);
    EXPECT_EQ(count(eventLog().substr(onMark.event), "TX Status -> ON"), 1u) << eventLog().substr(onMark.event);
    expectShownOutput("ON");
    // On air: 3 dB down and back.
    for (int32_t to : {mid - 30, mid}) {
        std::string what = "(5,6) to " + std::to_string(to / 10.0) + " dBm";
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 6, static_cast<uint32_t>(to))), COMTAB_OK) << what;
        expectPowerChange(way->watch(to == mid ? (mid - 30) / 10.0 : mid / 10.0, to / 10.0, mark, t, what));
        expectShownOutput(what);
        EXPECT_EQ(static_cast<int16_t>(cell(CELL_DRIVER_POWER)), to) << what;
        // Its STOP line names the exciter's power, the one that changed.
        char stop[64];
        snprintf(stop, sizeof stop, "TX Power Change <-- STOP [%.1f dBm]", to / 10.0);
        EXPECT_NE(eventLog().find(stop, mark.event), std::string::npos) << what << "\n" << eventLog().substr(mark.event);
    }
    // The exciter's loop regulates on its power offset: the offset moves the
    // exciter's power too, 1 dB down and back, each a power change whose
    // STOP names the exciter's power.
    for (int32_t offset : {-10, 0}) {
        std::string what = "(5,9) to " + std::to_string(offset / 10.0) + " dB";
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 9, static_cast<uint32_t>(offset) & 0xFFFFu)), COMTAB_OK)
            << what;
        expectPowerChange(way->watch((mid - 10 - offset) / 10.0, (mid + offset) / 10.0, mark, t, what));
        char stop[64];
        snprintf(stop, sizeof stop, "TX Power Change <-- STOP [%.1f dBm]", mid / 10.0);
        EXPECT_NE(eventLog().find(stop, mark.event), std::string::npos) << what << "\n" << eventLog().substr(mark.event);
    }
    // Past the top of its amplifier, where its over-power comparator could
    // not be programmed above it, the exciter's power is refused.
    EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 6, static_cast<uint32_t>(b.high + 1))), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_DRIVER_POWER)), mid);

    // Up to the top of the exciter's range; there its output is forced
    // down: 2 dB (past the warning threshold, short of the alarm one) raises
    // the low-power warning, 6 dB the alarm, each within 30 s; given back,
    // both go out.
    {
        LogMark mark = logMark(*this);
        double t = way->plant.now();
        EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 6, static_cast<uint32_t>(b.high))), COMTAB_OK);
        expectPowerChange(way->watch(mid / 10.0, b.high / 10.0, mark, t, "(5,6) to the top"));
    }
    struct Loss {
        double db;
        const char* line;
    };
    for (const Loss& l : {Loss{2.0, "TX Low Power Warning <--- In"}, Loss{6.0, "TX Low Power Alarm <--- In"}}) {
        size_t at = eventLog().size();
        char dbm[32];
        snprintf(dbm, sizeof dbm, "%.1f", b.high / 10.0 - l.db);
        simctl(std::string("plant set power ") + dbm);
        auto forced = std::chrono::steady_clock::now();
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return eventLog().find(l.line, at) != std::string::npos;
        })) << l.db << " dB down: " << eventLog().substr(at);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - forced).count();
        EXPECT_LE(s, 30.0 * testTimeScale() / 2.0) << l.db << " dB down";
    }
    size_t back = eventLog().size();
    LogMark released = logMark(*this);
    double releasedAt = way->plant.now();
    simctl("plant set power off");
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventLog().find("TX Low Power Alarm ---> Out", back) != std::string::npos;
    })) << eventLog().substr(back);
    // The loss's end is a way back: it trips nothing.
    expectNoTrip(released, releasedAt, b.high / 10.0, 15.0, "the loss given back");

    // The amplifier's supply fails and comes back: its alarm comes in and
    // goes out, in the event log and in its status word in DbPool; it stops
    // while its supply fails.
    size_t from = eventLog().size();
    simctl("extamp 1 status 0x20 0x10 0");
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventLog().find("EXT_AMP: ALM  PSU                        <--- In", from) != std::string::npos;
    })) << eventLog().substr(from);
    EXPECT_TRUE(waitUntil([&] { return cell(62, 6) == 0x1020u; })) << std::hex << cell(62, 6);
    // Stopped, it gives no output: told as the transmitter's low power.
    EXPECT_TRUE(eventLogged(from, {"TX Low Power Alarm <--- In"})) << eventLog().substr(from);
    LogMark running = logMark(*this);
    double runningAt = way->plant.now();
    simctl("extamp 1 status 0 0x10 0");
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventLog().find("EXT_AMP: ALM  PSU                        ---> Out", from) != std::string::npos;
    })) << eventLog().substr(from);
    EXPECT_TRUE(waitUntil([&] { return cell(62, 6) == 0x9000u; })) << std::hex << cell(62, 6);
    EXPECT_TRUE(eventLogged(running.event, {"TX Low Power Alarm ---> Out"})) << eventLog().substr(running.event);
    expectNoTrip(running, runningAt, b.high / 10.0, 10.0, "the amplifier running again");
}

// In service and on air at the top of the exciter's range, its set power
// (5,1) at its top too: a count of amplifiers written on air (0) leaves the
// amplifier read and (6,1) showing its output until the next start; a loss
// of 3 dB, 6 dB and 10 dB of the exciter's output given back trips nothing;
// the amplifier silenced raises a low-power warning or alarm within 30 s,
// and answering again it trips nothing and the alarm goes out.
TEST_P(ExtAmpDaemon, ALossOrASilentAmplifierIsToldAndTheirEndsTripNothing)
{
    const ExtAmpBoard& b = GetParam();
    if (!bringIntoService())
        return;
    ASSERT_EQ((DipcClient{fd, port}.writeElement(5, 1, static_cast<uint32_t>(b.high))), COMTAB_OK);
    ASSERT_EQ((DipcClient{fd, port}.writeElement(5, 6, static_cast<uint32_t>(b.high))), COMTAB_OK);
    way->switchOn(b.high, true, "ON at the top");
    expectShownOutput("ON");

    ASSERT_EQ((DipcClient{fd, port}.writeElement(3, 5, 0)), COMTAB_OK);
    uint32_t reads = amplifierReads();
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return amplifierReads() >= reads + 3;
    })) << "the amplifier in service is read on";
    expectShownOutput("Amplifier_number 0 written");
    EXPECT_GT(static_cast<int16_t>(cell(CELL_TX_FWD_DBM)), b.high + 50) << "the amplifier's output, not the exciter's";
    ASSERT_EQ((DipcClient{fd, port}.writeElement(3, 5, 1)), COMTAB_OK);

    for (double loss : {3.0, 6.0, 10.0}) {
        std::string what = std::to_string(loss).substr(0, 4) + " dB lost";
        LogMark mark = logMark(*this);
        char dbm[32];
        snprintf(dbm, sizeof dbm, "%.1f", b.high / 10.0 - loss);
        simctl(std::string("plant set power ") + dbm);
        EXPECT_TRUE(eventLogged(mark.event, {"TX Low Power Alarm <--- In"})) << what << "\n"
                                                                               << eventLog().substr(mark.event);
        // Long enough for a loop to wind its drive up.
        expectNoTrip(mark, way->plant.now(), b.high / 10.0, 10.0, what);
        LogMark back = logMark(*this);
        double t = way->plant.now();
        simctl("plant set power off");
        EXPECT_TRUE(eventLogged(back.event, {"TX Low Power Alarm ---> Out"})) << what << "\n"
                                                                             << eventLog().substr(back.event);
        expectNoTrip(back, t, b.high / 10.0, 15.0, what + " and given back");
    }

    LogMark silenced = logMark(*this);
    simctl("extamp 1 silent 1");
    auto since = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventLogged(silenced.event, {"TX Low Power Warning <--- In", "TX Low Power Alarm <--- In"}))
        << eventLog().substr(silenced.event);
    EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count(),
              30.0 * testTimeScale() / 2.0);
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_TX_FWD_DBM)), 0) << "nothing read of a silent amplifier";
    LogMark answering = logMark(*this);
    double t = way->plant.now();
    simctl("extamp 1 silent 0");
    EXPECT_TRUE(eventLogged(answering.event, {"TX Low Power Alarm ---> Out", "TX Low Power Warning ---> Out"}))
        << eventLog().substr(answering.event);
    expectShownOutput("answering again");
    expectNoTrip(answering, t, b.high / 10.0, 10.0, "the amplifier answering again");
}

INSTANTIATE_TEST_SUITE_P(Boards, ExtAmpDaemon, ::testing::ValuesIn(kExtAmpBoards),
                         [](const ::testing::TestParamInfo<ExtAmpBoard>& p) {
                             return profileTestName(p.param.profile);
                         });

// A unit with no external amplifier in service, on air: the installer
// writes Amplifier_number 1. It is driven from the next start only, so the
// measures go on reading the unit's own amplifier: the transmitter's powers
// (6,1) to (6,6) stay those of the amplifier, as the plant radiates them,
// and no low-power state is told.
struct PlainUnit {
    const char* profile;
    int32_t power; // 0.1 dBm
};

void PrintTo(const PlainUnit& u, std::ostream* os)
{
    *os << u.profile << " at " << u.power / 10.0 << " dBm";
}

class WrittenAmplifierNumberDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<PlainUnit> {};

TEST_P(WrittenAmplifierNumberDaemon, LeavesTheMeasuresOnTheAmplifierInService)
{
    const PlainUnit& u = GetParam();
    useBoardProfile(u.profile);
    if (!recordNewUnit(root) || !startReady(nullptr, 20000))
        return;
    UnitLink link;
    ASSERT_TRUE(link.open(pid, 0x5D));
    ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(u.power)), COMTAB_OK);
    PowerWay way(*this, link.client());
    way.switchOn(u.power, true, "ON");
    LogMark mark = logMark(*this);
    ASSERT_EQ(link.client().writeElement(3, 5, 1), COMTAB_OK);
    // Every pass of the power management for a while (nothing is to come).
    double t = way.plant.now();
    std::string wrong;
    // The cells are read one by one while the daemon publishes them every
    // 100 ms, so a read can straddle a publish: a sample counts as wrong only
    // when the one read just after it is wrong too.
    auto sample = [&]() -> std::string {
        uint32_t fwd = cell(CELL_TX_FWD_MW), ref = cell(CELL_TX_REF_MW);
        uint32_t ampFwd = cell(CELL_AMP_FWD_MW), ampRef = cell(CELL_AMP_REF_MW);
        int16_t dbm = static_cast<int16_t>(cell(CELL_TX_FWD_DBM));
        if (fwd != 0 && fwd == ampFwd && ref == ampRef && std::fabs(dbm / 10.0 - way.plant.last().dbm) <= 0.5)
            return "";
        return "(6,1) " + std::to_string(dbm) + " (6,2) " + std::to_string(fwd) + " (6,8) " + std::to_string(ampFwd) +
               " (6,5) " + std::to_string(ref) + " (6,11) " + std::to_string(ampRef) + " plant " +
               std::to_string(way.plant.last().dbm) + "\n";
    };
    waitUntil(
        [&] {
            dropNotifications();
            if (std::string first = sample(); !first.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                if (std::string again = sample(); !again.empty())
                    wrong += first + again;
            }
            return way.plant.now() - t > 8.0;
        },
        scaledMs(20000), 200);
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(lowPowerLines(*this, mark), "");
}

INSTANTIATE_TEST_SUITE_P(Units, WrittenAmplifierNumberDaemon,
                         ::testing::Values(PlainUnit{"hpa-osk", 271}, PlainUnit{"hpa-compact-sps", 540}),
                         [](const ::testing::TestParamInfo<PlainUnit>& p) { return profileTestName(p.param.profile); });

} // namespace
