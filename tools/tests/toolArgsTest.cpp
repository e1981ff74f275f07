// The tools a user meets: a bad word is refused with one line naming it
// before the sandbox is touched, --help gives the usage with status 0, and
// a relative sandbox root is made absolute before it is written anywhere.
#include "sim/simFb.h"
#include "testing/testSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ToolArgs : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTestDir();
        ASSERT_FALSE(dir.empty());
        sandbox = dir + "/sb"; // a sandbox still to be made
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir, sandbox;
};

size_t lines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(ToolArgs, ABadWordIsRefusedWithOneLineBeforeTheSandboxIsMade)
{
    struct Case {
        const char* line;
        int status;
        const char* says;
        const char* profile = ""; // CORVANE_BOARD_PROFILE
    };
    const Case cases[] = {
        {"unitRecord --serial SN1 --front zz", 2, "unitRecord: --front zz: not a MAC address"},
        {"unitRecord --rear 00:50:c2:00:00:1ff", 2, "--rear 00:50:c2:00:00:1ff: not a MAC address"},
        {"unitRecord --serial 0123456789ABC", 2, "--serial 0123456789ABC: 1 to 12 characters"},
        {"unitRecord --bank 3", 2, "--bank 3: not 1 or 2"},
        {"unitRecord --colour red", 2, "--colour is not an option"},
        {"unitRecord --front", 2, "--front needs a value"},
        {"unitRecord --serial SN1", 2, "no board profile \"hpa-nonsuch\"", "hpa-nonsuch"},
        {"simctl reset", 2, "the profiles: default full", "hpa-nonsuch"},
        // A command that only looks builds no board in a folder without one.
        {"simctl plant", 1, "simctl: no simulated board at"},
        {"simctl devices", 1, "(not a sandbox); 'devices' only looks and builds none", "hpa-osk"},
        {"simctl fpga read 0xFF200000", 1, "'fpga' only looks"},
        {"simctl fpga rds groups", 1, "no simulated board"},
        {"simctl get mtd0 0", 1, "no simulated board"},
        {"simctl log i2c-1", 1, "no simulated board"},
        {"simctl switch mdio.0", 1, "no simulated board"},
        {"simctl sps", 1, "no simulated board"},
        {"simctl watchdog", 1, "no simulated board"},
        {"simctl fpga press UPP", 1, "UPP is not a key; the keys: LOCAL ON STBY UP DOWN LEFT RIGHT ENTER"},
        {"simctl fpga keys DOWN,0x0303", 1, "0x0303 is not a key; the keys: LOCAL"},
        {"simctl plant set foo 1", 1, "foo is not a knob; the knobs: fan interlock power"},
        {"fbshot", 1, "fbshot: no simulated board at"},
        {"lumiro --frobnicate", 2, "usage: lumiro"},
    };
    for (const Case& c : cases) {
        int status = -1;
        std::string line = toolPath(c.line);
        if (line.find("/fbshot") != std::string::npos)
            line += " " + dir + "/lcd.png";
        std::string out = runInSandbox(sandbox, "CORVANE_BOARD_PROFILE='" + std::string(c.profile) + "' " + line, &status);
        EXPECT_EQ(status, c.status) << c.line << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.line << "\n" << out;
        if (std::string(c.line).rfind("lumiro", 0) != 0) {
            EXPECT_EQ(lines(out), 1u) << c.line << "\n" << out;
        }
        EXPECT_FALSE(fs::exists(sandbox)) << c.line << ": the sandbox was made";
        EXPECT_FALSE(fs::exists(dir + "/lcd.png")) << c.line << ": a picture was written";
    }
}

TEST_F(ToolArgs, EveryToolAnswersHelpWithItsUsage)
{
    for (const char* tool : {"simctl", "unitRecord", "fbshot", "notifyListen", "sandboxCheck", "dcmcodec", "lumiro"}) {
        int status = -1;
        // Standard output alone: the usage is the answer, not an error.
        std::string out = runInSandbox(sandbox, "sh -c '" + toolPath(tool) + " --help 2>/dev/null' </dev/null", &status);
        EXPECT_EQ(status, 0) << tool;
        EXPECT_EQ(out.rfind("usage: ", 0), 0u) << tool << "\n" << out;
        EXPECT_NE(out.find(tool), std::string::npos) << tool << "\n" << out;
        EXPECT_GE(lines(out), 2u) << tool << ": what it does, beside the usage line\n" << out;
        EXPECT_FALSE(fs::exists(sandbox)) << tool;
    }
}

// simctl rewrites the sandbox's stand-in scripts with the root it is given,
// and the daemon's children run them from elsewhere: a relative root is
// written as the absolute one. fbshot reads the screen through it.
TEST_F(ToolArgs, ARelativeRootIsMadeAbsolute)
{
    std::string root = makeTestSandbox();
    std::string parent = root.substr(0, root.rfind('/')), base = root.substr(root.rfind('/') + 1);
    std::string mount = root + "/bin/mount";
    for (const std::string& rel : {base, "./" + base + "/"}) {
        ASSERT_TRUE(fs::remove(mount));
        int status = -1;
        std::string out = runInSandbox(rel, "sh -c 'cd " + parent + " && " + toolPath("simctl fpga press ENTER 1'"), &status);
        ASSERT_EQ(status, 0) << rel << "\n" << out;
        EXPECT_NE(readSandboxFile("/bin/mount").find("\nROOT='" + root + "'\n"), std::string::npos)
            << rel << "\n" << readSandboxFile("/bin/mount").substr(0, 200);
        out = runInSandbox(rel, "sh -c 'cd " + parent + " && " + toolPath("fbshot ") + dir + "/lcd.png'", &status);
        EXPECT_EQ(status, 0) << rel << "\n" << out;
        EXPECT_TRUE(fs::exists(dir + "/lcd.png")) << rel;
        fs::remove(dir + "/lcd.png");
    }
    removeTestSandbox(root);
}

// fbshot --every keeps the picture of the screen up to date for as long as
// the process that started it runs: a changed screen is drawn again, an
// unchanged one is not, and it ends once that process is gone.
TEST_F(ToolArgs, AKeptPictureFollowsTheScreenAndEndsWithItsCaller)
{
    std::string root = makeTestSandbox();
    const std::string shot = dir + "/lcd.png";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int keep[2], told[2];
    ASSERT_EQ(pipe2(keep, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    const std::string fbshot = toolPath("fbshot");
    pid_t caller = fork();
    if (caller == 0) {
        pid_t shooter = fork();
        if (shooter == 0) {
            setenv("CORVANE_ROOT", root.c_str(), 1);
            execl(fbshot.c_str(), "fbshot", shot.c_str(), "--every", "1", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(keep[1]);
        char c;
        _exit(write(told[1], &shooter, sizeof shooter) == sizeof shooter && read(keep[0], &c, 1) >= 0 ? 0 : 1);
    }
    close(keep[0]);
    close(told[1]);
    pid_t shooter = -1;
    ASSERT_EQ(read(told[0], &shooter, sizeof shooter), static_cast<ssize_t>(sizeof shooter));
    close(told[0]);
    auto stamp = [&] {
        struct stat st {};
        return stat(shot.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    EXPECT_TRUE(waitUntil([&] { return stamp() != 0; }));
    const ino_t first = stamp();
    // Three rounds of an unchanged screen: the same picture file.
    usleep(3'500'000);
    EXPECT_EQ(stamp(), first) << "an unchanged screen was drawn again";
    {
        std::fstream fb(simFbPath(), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(fb.good());
        std::string white(kSimFbSize, '\xff');
        fb.write(white.data(), static_cast<std::streamsize>(white.size()));
    }
    EXPECT_TRUE(waitUntil([&] { return stamp() != first; })) << "a changed screen was not drawn";
    close(keep[1]); // the caller ends
    int status = -1;
    EXPECT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(waitUntil([&] { return waitpid(shooter, &status, WNOHANG) == shooter; }))
        << "fbshot outlived the process that started it";
    if (kill(shooter, SIGKILL) == 0)
        waitpid(shooter, nullptr, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    removeTestSandbox(root);
}

} // namespace
