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
// shown in its status word.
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
    simctl("plant set power off");
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventLog().find("TX Low Power Alarm ---> Out", back) != std::string::npos;
    })) << eventLog().substr(back);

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
    simctl("extamp 1 status 0 0x10 0");
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventLog().find("EXT_AMP: ALM  PSU                        ---> Out", from) != std::string::npos;
    })) << eventLog().substr(from);
    EXPECT_TRUE(waitUntil([&] { return cell(62, 6) == 0x9000u; })) << std::hex << cell(62, 6);
}

INSTANTIATE_TEST_SUITE_P(Boards, ExtAmpDaemon, ::testing::ValuesIn(kExtAmpBoards),
                         [](const ::testing::TestParamInfo<ExtAmpBoard>& p) {
                             return profileTestName(p.param.profile);
                         });

} // namespace
