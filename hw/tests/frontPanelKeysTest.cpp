// Front-panel key scan on the simulated key matrix, keys held from another
// process through simctl.
#include "hw/frontPanelKeys.h"

#include "base/timeBase.h"
#include "hw/fpgaWindows.h"
#include "platform/clock.h"
#include "sim/simFpga.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

namespace {

class FrontPanelKeys : public SandboxTest {
protected:
    FrontPanelKeys() : SandboxTest(SANDBOX_VIRTUAL_CLOCK) {}

    void SetUp() override
    {
        SandboxTest::SetUp();
        fpgaWindowsResetForTest();
        ASSERT_EQ(initAxi(), 0);
        frontPanelKeysResetForTest();
        timeThread();
    }

    void hold(const char* codes)
    {
        int status = -1;
        runInSandbox(root, toolPath(std::string("simctl fpga keys ") + codes), &status);
        ASSERT_EQ(status, 0);
    }

    void advanceMs(int ms)
    {
        clockAdvanceUs(ms * 1000LL);
        timeThread();
    }
};

TEST_F(FrontPanelKeys, HeldKeyRepeatsEvery270Ms)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(detectKeyPress(), 0);
    hold("0x0402");
    EXPECT_EQ(detectKeyPress(), KEY_DOWN);
    advanceMs(200);
    EXPECT_EQ(detectKeyPress(), 0);
    advanceMs(70);
    EXPECT_EQ(detectKeyPress(), KEY_DOWN);
    hold("0x0101"); // column 1 row 1 is no key
    EXPECT_EQ(detectKeyPress(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "detectKeyPress : DOWN key pressed \ndetectKeyPress : DOWN key pressed \n");
}

// A timed press whose presser wakes late (its bit still set past the
// release time) reads released from the release time on: one press, never
// a repeat.
TEST_F(FrontPanelKeys, ATimedPressEndsAtItsReleaseTimeWhateverThePresser)
{
    testing::internal::CaptureStdout();
    struct timespec now = {};
    clockPeekTime(CLOCK_MONOTONIC_RAW, &now);
    int bit = __builtin_ffs(static_cast<int>(simFpgaKeyBit(KEY_STBY))) - 1;
    SimFpgaState& f = simState()->fpga;
    f.keyReleaseNs[bit].store(static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec + 250000000LL);
    f.keys.fetch_or(1u << bit);
    EXPECT_EQ(detectKeyPress(), KEY_STBY);
    for (int ms = 10; ms <= 400; ms += 10) {
        advanceMs(10);
        EXPECT_EQ(detectKeyPress(), 0) << ms;
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(FrontPanelKeys, EarlierColumnWinsAndTwoRowsCountAsNone)
{
    testing::internal::CaptureStdout();
    hold("0x0201,0x0104"); // LEFT (column 1) and ON (column 4)
    EXPECT_EQ(detectKeyPress(), KEY_LEFT);
    hold("0x0102,0x0202,0x0104"); // UP and ENTER read as row 3 in column 2
    EXPECT_EQ(detectKeyPress(), KEY_ON);
    hold("0x0402,0x0104"); // DOWN lets the scan go on to ON, still in its repeat gap
    EXPECT_EQ(detectKeyPress(), KEY_DOWN);
    advanceMs(300);
    EXPECT_EQ(detectKeyPress(), KEY_ON);
    testing::internal::GetCapturedStdout();
}

TEST_F(FrontPanelKeys, DownAndRightHeldGiveLockoutOnce)
{
    testing::internal::CaptureStdout();
    hold("0x0402,0x0204");
    EXPECT_EQ(detectKeyPress(), 0);
    for (int ms = 0; ms < 1900; ms += 100) {
        advanceMs(100);
        EXPECT_EQ(detectKeyPress(), 0) << ms;
    }
    advanceMs(200); // more than one whole second since the first scan
    EXPECT_EQ(detectKeyPress(), KEY_LOCKOUT);
    // Held on, however long: one hold is one LOCKOUT.
    for (int ms = 0; ms < 6000; ms += 100) {
        advanceMs(100);
        EXPECT_EQ(detectKeyPress(), 0) << ms;
    }
    // Released, then held again: a new hold, LOCKOUT once more.
    hold("0");
    EXPECT_EQ(detectKeyPress(), 0);
    hold("0x0402,0x0204");
    EXPECT_EQ(detectKeyPress(), 0);
    advanceMs(2100);
    EXPECT_EQ(detectKeyPress(), KEY_LOCKOUT);
    std::string out = testing::internal::GetCapturedStdout();
    size_t first = out.find("detectKeyPress : LOCKOUT key pressed \n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("detectKeyPress : LOCKOUT key pressed \n", first + 1), std::string::npos);
}

// While the thread that acts on keys is held, another thread scans in its
// place once no scan has run for a while: the presses it sees are queued
// and taken, in the order they were made, when the key thread is back.
TEST_F(FrontPanelKeys, PressesWhileTheKeyThreadIsHeldAreQueuedNotLost)
{
    testing::internal::CaptureStdout();
    sampleKeyPress(); // the key thread's last scan before it is held
    EXPECT_EQ(takeKeyPress(), 0);
    hold("0x0404"); // STBY
    advanceMs(20);
    sampleKeyPressIfStale(30000); // too soon: the key thread may still scan
    EXPECT_EQ(takeKeyPress(), 0);
    advanceMs(20);
    sampleKeyPressIfStale(30000);
    hold("0");
    advanceMs(300);
    hold("0x0401"); // LOCAL
    advanceMs(40);
    sampleKeyPressIfStale(30000);
    hold("0");
    advanceMs(40);
    // The key thread is back: its own scan finds no key, the queue has both.
    sampleKeyPress();
    EXPECT_EQ(takeKeyPress(), KEY_STBY);
    EXPECT_EQ(takeKeyPress(), KEY_LOCAL);
    EXPECT_EQ(takeKeyPress(), 0);
    testing::internal::GetCapturedStdout();
}

} // namespace
