// The transmitter logic in the running daemon, driven as an operator would:
// a telecommand pulse on the simulated expander, the LOCAL/REMOTE key held
// on the simulated front panel, and a restart that restores LOCAL.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"
#include "platform/host/sandbox.h"
#include "platform/init.h"
#include "sim/simModels.h"
#include "sim/simState.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

class LogicaTxDaemon : public DaemonSandboxTest {
protected:
    std::string book() { return file("/mnt/ubi0/log/VRL_Book.log"); }

    void simctl(const std::string& args)
    {
        int status = -1;
        std::string out = runInSandbox(root, toolPath("simctl " + args + " 2>&1"), &status);
        ASSERT_EQ(status, 0) << args << ": " << out;
    }

    // Pulses telecommand line 1 (TX_ON) for 300 ms (bit 7 is the board
    // variant and stays high) until the book shows `line`. A pulse is taken
    // on its release when it lasted 0.06 s to 1.79 s of the daemon's clock,
    // so it is given by a forked child attached to the sandbox's simulated
    // board as simctl attaches, never by two program runs whose start-up on
    // a busy machine would stretch it; one given before the daemon reads its
    // lines is not seen, and the next one is.
    bool pulseLine1Until(const std::string& line)
    {
        return waitUntil(
            [&] {
                pid_t c = fork();
                if (c == 0) {
                    setSandboxRoot(root);
                    platformInit();
                    SimDevice* d = simState() ? simFindDeviceByName("PCA9655_IC45") : nullptr;
                    SimModel* m = d ? simModelOf(d) : nullptr;
                    if (!m)
                        _exit(1);
                    auto level = [&](uint8_t v) {
                        SimBusGuard g(static_cast<SimBusId>(d->bus));
                        m->poke(0, &v, 1);
                    };
                    level(0x82);
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    level(0x80);
                    _exit(0);
                }
                int status = -1;
                waitpid(c, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no PCA9655_IC45 in the sandbox";
                return waitUntil([&] { return book().find(line) != std::string::npos; }, 2000);
            },
            kHangMs, 0);
    }

    // EEPROM item n of the active bank of the emulation file (-1 when the
    // file is not there yet).
    int item(uint32_t n)
    {
        std::string img = file("/mnt/ubi0/conf/EE_File.img");
        if (img.size() < 8320)
            return -1;
        uint32_t bank = img[79] == 0 ? 128 : 4224;
        return static_cast<uint8_t>(img[bank + n]);
    }
};

TEST_F(LogicaTxDaemon, PulseKeyAndRestartFollowTheControlMode)
{
    if (!startReady())
        return;
    EXPECT_TRUE(pulseLine1Until("INFO: CMD_AVVIO requested from TLC [MASTER]\n")) << book();

    // A short press: a key held past the 270 ms repeat reports again and
    // would toggle back to REMOTE.
    simctl("fpga press 0x0401 150");
    EXPECT_TRUE(waitUntil([&] { return item(1) == 1; })) << book();
    EXPECT_NE(book().find("INFO: LOCAL key pressed\n"), std::string::npos);

    stop();
    ASSERT_TRUE(startReady());
    EXPECT_TRUE(waitUntil([&] { return (cell(CELL_EVENT_BITMAP[0]) & 1u) == 1u; })) << "event 1: LOCAL restored from the EEPROM";
    EXPECT_TRUE(pulseLine1Until("ERR: Tx not in REMOTE -- Cannot execute TLC\n")) << book();
}

// DOWN and RIGHT held together for 5 s on a unit that is ON in LOCAL: one
// hold is one lockout reset, with one ON restored.
TEST_F(LogicaTxDaemon, OneHoldOfDownAndRightIsOneLockoutReset)
{
    if (!startReady())
        return;
    simctl("fpga press 0x0401 150"); // LOCAL
    ASSERT_TRUE(waitUntil([&] { return book().find("INFO: CMD_LOCALE successfull\n") != std::string::npos; })) << book();
    simctl("fpga press 0x0104 150"); // ON
    ASSERT_TRUE(waitUntil([&] {
        std::string b = book();
        return b.find("INFO: CMD_AVVIO successfull\n") != std::string::npos ||
               b.find("ERR: CMD_AVVIO failed\n") != std::string::npos;
    })) << book();
    const size_t mark = book().size();
    int status = -1;
    std::string out = runInSandbox(root, toolPath("simctl fpga press 0x0402 5000") + " & CORVANE_ROOT='" + root + "' " +
                                             toolPath("simctl fpga press 0x0204 5000") + "; wait",
                                   &status);
    ASSERT_EQ(status, 0) << out;
    // A press of UP after the hold: once the logic has taken it, it has
    // taken every scan of the hold.
    simctl("fpga press 0x0102 150");
    ASSERT_TRUE(waitUntil([&] { return cell(CELL_MTX_KEY_PRESS) == 0x0102u; })) << cell(CELL_MTX_KEY_PRESS);
    auto added = [&] { return book().substr(mark); };
    // Each reset restores ON once it has run.
    ASSERT_TRUE(waitUntil([&] {
        std::string a = added();
        size_t resets = countOf(a, "INFO: LOCKOUT RESET key pressed\n");
        return resets > 0 && countOf(a, "INFO: CMD_AVVIO requested\n") >= resets;
    })) << added();
    EXPECT_EQ(countOf(added(), "INFO: LOCKOUT RESET key pressed\n"), 1u) << added();
    EXPECT_EQ(countOf(added(), "INFO: CMD_AVVIO requested\n"), 1u) << added();
}

} // namespace
