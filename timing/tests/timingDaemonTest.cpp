// The automatic reference choice in the running daemon: with both references
// on "Auto" in configuration.xml, the reference inputs set with simctl at the
// simulated FPGA decide what the unit reports as active.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>

namespace {

class TimingDaemon : public DaemonSandboxTest {
protected:
    bool boot()
    {
        return startReady();
    }
    void simctl(const std::string& args)
    {
        int status = -1;
        std::string out = runInSandbox(root, toolPath("simctl " + args), &status);
        EXPECT_EQ(status, 0) << args << "\n" << out;
    }
    // A number `simctl fpga frame` reports after `label`, -1 when none.
    long frameReport(const char* label, int base)
    {
        int status = -1;
        std::string out = runInSandbox(root, toolPath("simctl fpga frame"), &status);
        std::smatch m;
        if (status != 0 || !std::regex_search(out, m, std::regex(std::string(label) + "([0-9A-Fa-fx]+)")))
            return -1;
        return static_cast<long>(std::stoul(m[1].str(), nullptr, base));
    }
    // Bit 14 of control-frame word 19 as the simulated FPGA last got it:
    // the delay measurement's start bit.
    int frameStartBit()
    {
        long word = frameReport("word 19 0x", 16);
        return word < 0 ? -1 : static_cast<int>((word >> 14) & 1);
    }
    // Frames the simulated FPGA got with that bit set, since its power-on:
    // the bit stands only while a measurement is awaited, the count stays.
    long startBitFrames() { return frameReport("delay start frames ", 10); }
};

TEST_F(TimingDaemon, AutoReferencesFollowTheInputsThatArePresent)
{
    // The first run saves the configuration; the second loads it with both
    // references on "Auto".
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    const char conf[] = "/mnt/ubi0/conf/configuration.xml";
    std::string text;
    ASSERT_TRUE(waitUntil([&] { return (text = file(conf)).find("</time_ref>") != std::string::npos; }));
    stop();
    text = std::regex_replace(text, std::regex("<freq_ref>[^<]*</freq_ref>"), "<freq_ref>Auto</freq_ref>");
    text = std::regex_replace(text, std::regex("<time_ref>[^<]*</time_ref>"), "<time_ref>Auto</time_ref>");
    std::ofstream(root + conf, std::ios::binary | std::ios::trunc) << text;
    ASSERT_TRUE(boot());

    // 10 MHz and 1PPS present, no 19 kHz sine: both external references.
    simctl("fpga refs 10mhz=on pps=on sine=off");
    EXPECT_TRUE(waitUntil([&] { return cell(55, 4) == 1 && cell(55, 5) == 1; }))
        << cell(55, 4) << " " << cell(55, 5);
    // Only the sine: both move to the 19 kHz sine.
    simctl("fpga refs 10mhz=off pps=off sine=on");
    EXPECT_TRUE(waitUntil([&] { return cell(55, 4) == 3 && cell(55, 5) == 3; }))
        << cell(55, 4) << " " << cell(55, 5);
}

} // namespace

namespace {

TEST_F(TimingDaemon, InputDelayMeasuredOnRequestIsAppliedAndSavedOrTimesOut)
{
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x700000u;
    int fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);

    // The measuring unit answers 16384 counts: 10000 after its scale.
    simctl("fpga delay 16384");
    ASSERT_TRUE(dipcSend(fd, port, dipcWrite(55, 10, 1)));
    EXPECT_EQ(dipcReply(fd, 0x83), (DipcBytes{0xFC, 0x83, 55, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(waitUntil([&] { return cell(55, 11) == 2 && cell(55, 6) == 10000; }))
        << cell(55, 11) << " " << cell(55, 6);
    const char conf[] = "/mnt/ubi0/conf/configuration.xml";
    EXPECT_TRUE(waitUntil([&] { return file(conf).find("<input_delay>10000</input_delay>") != std::string::npos; }))
        << file(conf);

    // The unit never reports busy: failed once more than three whole seconds
    // passed, and the start bit leaves the frame. The bit stands only while
    // the measurement waits: the FPGA's count of frames that had it tells
    // afterwards that it was sent.
    simctl("fpga delay never");
    ASSERT_TRUE(waitUntil([&] { return frameStartBit() == 0; }));
    long startFrames = startBitFrames();
    ASSERT_GE(startFrames, 0);
    ASSERT_TRUE(dipcSend(fd, port, dipcWrite(55, 10, 1)));
    EXPECT_EQ(dipcReply(fd, 0x83), (DipcBytes{0xFC, 0x83, 55, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return cell(55, 11) == 3; })) << cell(55, 11);
    EXPECT_GT(startBitFrames(), startFrames) << "start bit set while waiting";
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 3.0);
    EXPECT_TRUE(waitUntil([&] { return frameStartBit() == 0; }));
    EXPECT_EQ(cell(55, 6), 10000u) << "a failed measurement keeps the delay";
}

} // namespace
