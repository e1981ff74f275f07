// The FPGA in the running daemon: the version and PLL lines of the start-up
// and the frame step as the simulated FPGA counts it.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class FpgaDaemon : public DaemonSandboxTest {
protected:
    void TearDown() override
    {
        DaemonSandboxTest::TearDown();
        // The variable belongs to the test process, so without this a profile set by one test
        // would carry over to the next.
        unsetenv("CORVANE_BOARD_PROFILE");
    }

    std::string book() { return readFile(root + "/mnt/ubi0/log/VRL_Book.log"); }
};

TEST_F(FpgaDaemon, StartupReportsTheFpgaAndTheFrameStepRuns)
{
    if (!startReady())
        return;
    std::string log = book();
    for (const char* line : {"DEBUG: SYSTEM INFORMATION:\n", "DEBUG:        FPGA          type : 0xE3\n",
                             "INFO: Program FPGA: FM ver. 1.0.0 [HwType E3]\n", "INFO: Lock Pll Audio OK\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    // The console copy of the line has no "INFO: " prefix, so the search text omits it.
    EXPECT_NE(readFile(root + "/corvane.out").find("Program FPGA: FM ver. 1.0.0 [HwType E3]\n"), std::string::npos);

    // The 500 ms step goes on sending frames after the start-up's own.
    std::string frames;
    // Each call refreshes frames, so the messages and the parity check see the latest poll; -1
    // means no count was found.
    auto count = [&] {
        frames = runInSandbox(root, toolPath("simctl fpga frame"));
        std::smatch m;
        return std::regex_search(frames, m, std::regex("frames (\\d+)\n")) ? std::stoi(m[1]) : -1;
    };
    int atReady = count();
    EXPECT_GT(atReady, 0) << frames;
    // Counts from the baseline: 5 frames at ready means waiting for 8.
    EXPECT_TRUE(waitUntil([&] { return count() >= atReady + 3; })) << frames;
    EXPECT_NE(frames.find("parity errors 0\n"), std::string::npos) << frames;
}

TEST_F(FpgaDaemon, AudioPllThatNeverLocksStillEndsInReady)
{
    // The process id keeps parallel runs from sharing a profile.
    std::string profile = "/tmp/corvane-fpga-never-" + std::to_string(getpid()) + ".profile";
    std::ofstream(profile) << "fpga-pll never\n" << profileText("default");
    // Must precede startReady(), as a process receives its environment when it starts.
    setenv("CORVANE_BOARD_PROFILE", profile.c_str(), 1);
    bool ready = startReady();
    // Runs before the readiness check so the file is removed on both paths.
    unlink(profile.c_str());
    if (!ready)
        return;
    EXPECT_NE(book().find("ERR: Lock Pll Audio FAILURE\n"), std::string::npos) << book();
}

} // namespace
