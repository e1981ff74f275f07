// The FM receiver's alarms in the running daemon of a repeater on the full
// board, as a client sees them in the event bitmap: the mute its RSSI alarm
// decides while the receiver is on air outlives a failed retuning, and with
// the receiver's configuration held as backup the alarm is a warning.
#include "ids/alarmIds.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

// The RSSI alarm's state in the receiver alarm set's status word (47,1).
constexpr uint32_t kRssiState = 1u << 1;

class FmRxDaemon : public DaemonSandboxTest {
protected:
    void SetUp() override
    {
        setenv("CORVANE_BOARD_PROFILE", "full", 1);
        DaemonSandboxTest::SetUp();
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        unsetenv("CORVANE_BOARD_PROFILE");
        DaemonSandboxTest::TearDown();
    }

    bool boot()
    {
        return startReady();
    }

    int64_t write(uint32_t table, uint32_t element, uint32_t value)
    {
        if (fd < 0) {
            EXPECT_TRUE(enterNetNamespaceOf(pid));
            port = static_cast<uint32_t>(getpid()) | 0x400000u;
            fd = dipcClientOpen(port);
        }
        return DipcClient{fd, port}.writeElement(table, element, value);
    }

    uint32_t eventBit(uint32_t n) const
    {
        uint32_t byte = (n - 1) / 8, bit = (n - 1) % 8;
        return cell(4, 1 + byte / 4) >> (8 * (byte % 4) + bit) & 1u;
    }

    std::string tool(const std::string& args) const { return runInSandbox(root, toolPath("simctl " + args)); }

    static void replace(std::string& text, const std::string& element, const std::string& value)
    {
        std::regex re("<" + element + ">[^<]*</" + element + ">");
        ASSERT_TRUE(std::regex_search(text, re)) << element;
        text = std::regex_replace(text, re, "<" + element + ">" + value + "</" + element + ">");
    }

    int fd = -1;
    uint32_t port = 0;
};

// The receiver alarm set's configuration word (47,2) describes the alarms
// as the unit builds them (each logged, severity 1) from the first boot on:
// the first save writes that word, and the next boot, which loads it, shows
// the same word.
TEST_F(FmRxDaemon, TheAlarmSetsWordDescribesItsAlarmsFromTheFirstBoot)
{
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    uint32_t built = 0;
    for (uint32_t i : {0u, 1u, 2u, 3u, 6u, 7u}) // SNR, RSSI, ASSI200, its filter event, RDS sync, summary
        built |= 1u << i | 1u << (16 + 2 * i);
    EXPECT_EQ(cell(CELL_FMRX_ALARM_CONFIG), built);
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    const std::string element = "<AlmSet4702>" + std::to_string(built) + "</AlmSet4702>";
    EXPECT_TRUE(waitUntil([&] { return file(conf).find(element) != std::string::npos; })) << file(conf);
    stop();
    ASSERT_TRUE(boot());
    EXPECT_EQ(cell(CELL_FMRX_ALARM_CONFIG), built);
}

TEST_F(FmRxDaemon, MuteOutlivesAFailedTuningAndTheBackupReceiverWarns)
{
    // A first run saves the configuration; it is edited into a repeater
    // whose primary configuration is the receiver's audio, with a backup
    // input selected by hand, and the RSSI alarm muting (severity 3) with a
    // threshold above the signal.
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    const std::string conf = "/mnt/ubi0/conf/configuration.xml";
    std::string text;
    ASSERT_TRUE(waitUntil([&] {
        text = file(conf);
        return text.find("</AlmSet4702>") != std::string::npos && text.find("</RSSI_LoTh>") != std::string::npos;
    })) << text;
    stop();
    // Only RSSI (index 1) logged, with severity 3; the other alarms quiet.
    const uint32_t word = 1u << 1 | 3u << 18;
    replace(text, "AlmSet4702", std::to_string(word));
    replace(text, "RSSI_LoTh", "120");
    replace(text, "FmRx_Frq_nom", "98000");
    replace(text, "Functional_type", "REPEATER");
    replace(text, "output_configuration", "Stereo_RxAudio");
    replace(text, "input_backup", "L_R");
    replace(text, "input_switch_mode", "Manual");
    replace(text, "input_selection", "Primary");
    std::ofstream(root + conf, std::ios::binary | std::ios::trunc) << text;
    if (fd >= 0)
        close(fd);
    fd = -1;

    ASSERT_TRUE(boot());
    // Tuned (receiver state 2), ten low readings raise the alarm, and the
    // receiver on air mutes the transmitter.
    ASSERT_TRUE(waitUntil([&] { return cell(46, 45) == 2; })) << cell(46, 45);
    ASSERT_TRUE(waitUntil([&] { return (cell(CELL_FMRX_ALARMS) & kRssiState) != 0; })) << cell(CELL_FMRX_ALARMS);
    ASSERT_TRUE(waitUntil([&] { return eventBit(EVENT_MUTE) == 1; }));
    std::string events = file("/mnt/ubi0/log/VRL_Event.log");
    EXPECT_NE(events.find("Alm+Mute RSSI <--- In"), std::string::npos) << events;

    // The tuner refuses the tuning command and the frequency changes: the
    // retuning fails (state 3), and the mute stays through later polls.
    tool("set SI4769 0x05 0x30");
    ASSERT_EQ(write(46, 1, 99000), 0);
    ASSERT_TRUE(waitUntil([&] { return cell(46, 45) == 3; })) << cell(46, 45);
    auto failures = [&] {
        std::string book = file("/mnt/ubi0/log/VRL_Book.log");
        size_t n = 0;
        for (size_t at = book.find("fmRx_Tuning Fails"); at != std::string::npos;
             at = book.find("fmRx_Tuning Fails", at + 1))
            n++;
        return n;
    };
    size_t seen = failures();
    ASSERT_TRUE(waitUntil([&] { return failures() >= seen + 2; }));
    EXPECT_EQ(cell(46, 45), 3u);
    EXPECT_EQ(eventBit(EVENT_MUTE), 1u) << "a failed tuning released the receiver's mute";

    // Tuned again, then the secondary configuration goes on air with the
    // receiver's configuration held as backup: the alarm is a warning, and
    // the mute goes.
    tool("set SI4769 0x05 0");
    ASSERT_TRUE(waitUntil([&] { return cell(46, 45) == 2; })) << cell(46, 45);
    EXPECT_EQ(eventBit(EVENT_INPUT_WARNING), 0u);
    ASSERT_EQ(write(11, 25, 1), 0);
    ASSERT_TRUE(waitUntil([&] {
        return file("/mnt/ubi0/log/VRL_Event.log").find("InputSwitch: Input Secondary ---> OnAir") != std::string::npos;
    }));
    EXPECT_TRUE(waitUntil([&] { return eventBit(EVENT_INPUT_WARNING) == 1; }));
    EXPECT_TRUE(waitUntil([&] { return eventBit(EVENT_MUTE) == 0; }));
}

} // namespace
