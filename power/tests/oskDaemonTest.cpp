// The first amplifier family in the running daemon: the amplifier's
// temperature measured from its table reaches DbPool and the fans.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class OskDaemon : public DaemonSandboxTest {
protected:
    void TearDown() override
    {
        DaemonSandboxTest::TearDown();
        unsetenv("CORVANE_BOARD_PROFILE");
        if (!profile.empty())
            unlink(profile.c_str());
    }
    std::string profile;
};

TEST_F(OskDaemon, AmplifierAt66DegreesIsPublishedAndRunsTheFansFull)
{
    // The first-family board with its amplifier held at 66 degrees from
    // power-on.
    std::string text = profileText("hpa-osk", "temp=66 ambient=66 tau=1e9");
    ASSERT_NE(text.find(" temp=66 ambient=66 tau=1e9\n"), std::string::npos) << text;
    profile = "/tmp/corvane-osk-66-" + std::to_string(getpid()) + ".profile";
    std::ofstream(profile) << text;
    setenv("CORVANE_BOARD_PROFILE", profile.c_str(), 1);
    if (!startReady())
        return;

    // The temperature is measured every 5 s; the fan controller's duty
    // register 0x32 follows.
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_AMP_TEMPERATURE) == 66; })) << cell(CELL_AMP_TEMPERATURE);
    std::string reg;
    EXPECT_TRUE(waitUntil(
        [&] {
            reg = runInSandbox(root, toolPath("simctl get ADT7470 0x32"));
            return reg.find("0xFF") != std::string::npos || reg.find("0xff") != std::string::npos;
        }))
        << reg;
}

} // namespace
