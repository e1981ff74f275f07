// The power supplies of the compact amplifier in the running daemon: the
// start-up lines of the PMBus shelf and of the SPS serial module, a switch-on
// over DIPC the way a transmitter goes on air, and, for
// every slot of the shelf, the last VOUT_COMMAND the module was sent is the
// set point another process reads in DbPool and the voltage the module
// reports back.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class ShelfDaemon : public DaemonSandboxTest {
protected:
    void SetUp() override
    {
        setenv("CORVANE_BOARD_PROFILE", "hpa-compact-ltc", 1);
        DaemonSandboxTest::SetUp();
    }
    void TearDown() override
    {
        stopFollowingVout();
        DaemonSandboxTest::TearDown();
        unsetenv("CORVANE_BOARD_PROFILE");
    }

    // The i2c-1 log keeps the bus's newest transactions only (about a
    // minute of the shelf's polling), and the set points are written at
    // start-up: from the start on the log is read every second, and the
    // newest VOUT_COMMAND (0x21) of each slot kept, by its sequence number.
    void followVoutCommands()
    {
        following = true;
        follower = std::thread([this] {
            while (following) {
                readVoutCommands();
                for (int i = 0; i < 10 && following; i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    void stopFollowingVout()
    {
        following = false;
        if (follower.joinable())
            follower.join();
    }
    // Reads the log and keeps each slot's (0x40 + slot) newest VOUT_COMMAND
    // (command, two bytes, PEC).
    void readVoutCommands()
    {
        std::istringstream log(runInSandbox(root, toolPath("simctl log i2c-1")));
        std::string line;
        std::lock_guard<std::mutex> g(voutLock);
        while (std::getline(log, line)) {
            unsigned long long seq = 0;
            unsigned addr = 0, lo = 0, hi = 0;
            size_t at = line.find(" i2c-1 0x");
            size_t data = line.find(" write ");
            size_t bytes = line.find("[21 ");
            if (at == std::string::npos || data == std::string::npos || bytes == std::string::npos ||
                sscanf(line.c_str(), " %llu", &seq) != 1 || sscanf(line.c_str() + at, " i2c-1 0x%x", &addr) != 1 ||
                addr < 0x40 || addr > 0x42 || sscanf(line.c_str() + bytes, "[21 %x %x]", &lo, &hi) != 2 ||
                line.find(" len 4 ") == std::string::npos)
                continue;
            if (seq >= voutSeq[addr - 0x40]) {
                voutSeq[addr - 0x40] = seq;
                vout[addr - 0x40] = static_cast<long>(lo | hi << 8);
            }
        }
    }
    // The raw value of the last VOUT_COMMAND written to each slot, -1 for a
    // slot without one.
    void lastVoutCommands(long raw[3])
    {
        readVoutCommands();
        std::lock_guard<std::mutex> g(voutLock);
        std::copy(vout, vout + 3, raw);
    }

    std::atomic<bool> following{false};
    std::thread follower;
    std::mutex voutLock;
    unsigned long long voutSeq[3] = {};
    long vout[3] = {-1, -1, -1};
};

TEST_F(ShelfDaemon, LastVoutCommandOfEachSlotIsTheSetPointAndTheMeasuredVoltage)
{
    if (!startReady())
        return;
    followVoutCommands();

    // A new unit starts in stand-by: ON over the IPC channel.
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x710000u;
    int fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);
    PowerWay way(*this, DipcClient{fd, port});
    int32_t set = static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER));
    LogMark mark = logMark(*this);
    double on = way.plant.now();
    ASSERT_TRUE(dipcSend(fd, port, dipcWrite(7, 3, 1)));
    EXPECT_EQ(dipcReply(fd, 0x83), (DipcBytes{0xFC, 0x83, 7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    close(fd);
    // The way on air is a transmitter's (testing/unitOnAir.h).
    expectPowerChange(way.watch(NAN, set / 10.0, mark, on, "ON over DIPC"));

    // CP2xxx modules: 400 counts per volt, so one count is 2.5 mV. The set
    // point (31 + slot, 12) and the measured voltage (34 + slot, 7) are mV.
    for (int slot = 0; slot < 3; slot++) {
        long raw[3];
        uint32_t set = 0, measured = 0;
        bool agree = waitUntil(
            [&] {
                set = cell(31 + slot, 12);
                measured = cell(34 + slot, 7);
                lastVoutCommands(raw);
                long mv = raw[slot] * 1000 / 400;
                return raw[slot] > 0 && set == cell(31 + slot, 12) &&
                       raw[slot] == static_cast<long>(set * 400ull / 1000) && std::labs(mv - long(measured)) < 3;
            },
            kHangMs, 250);
        EXPECT_TRUE(agree) << "slot " << slot << ": VOUT_COMMAND " << raw[slot] << " (" << raw[slot] * 2.5
                           << " mV), set point " << set << " mV, measured " << static_cast<int32_t>(measured)
                           << " mV";
    }
}

// The shelf's platform information as the running daemon reads it from the
// shelf EEPROM at start-up: each CP2xxx slot's product id and serial number
// in its DbPool section, and every item printed on the console.
// The platform information of each slot; then two supplies taken away and
// given back: their alarms come in and go out again, the shelf's supplies
// in service again.
TEST_F(ShelfDaemon, PlatformInformationOfEachSlotIsPublishedAndSuppliesGivenBackComeBack)
{
    if (!start())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    // "CP2725AC54PE" and "LBGE2134000456", four characters a cell, the last
    // two in the top half of item 8.
    const uint32_t expected[7] = {0x43503237, 0x32354143, 0x35345045, 0x4C424745, 0x32313334, 0x30303034, 0x35360000};
    for (uint32_t slot = 0; slot < 3; slot++) {
        uint32_t got[7] = {};
        bool published = waitUntil(
            [&] {
                for (uint32_t k = 0; k < 7; k++)
                    got[k] = cell(31 + slot, 2 + k);
                return std::equal(got, got + 7, expected);
            },
            kHangMs, 250);
        EXPECT_TRUE(published) << "slot " << slot << ": item 2 " << std::hex << got[0] << ", item 8 " << got[6];
    }
    std::ifstream console(root + "/corvane.out");
    std::string out((std::istreambuf_iterator<char>(console)), std::istreambuf_iterator<char>());
    for (const char* line : {"Part Number: 150033912A\n", "HW Rev: RevB02\n",
                             "VoltageSet: M 0x1323, B 0x3343, R 0x4\n",
                             "ConvInVoltageRead: M 0x1828, B 0x3848, R 0x9\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;

    std::string ev = "/mnt/ubi0/log/VRL_Event.log", book = "/mnt/ubi0/log/VRL_Book.log";
    size_t from = file(ev).size(), bookFrom = file(book).size();
    for (const char* slot : {"CPL_1", "CPL_2"})
        runInSandbox(root, toolPath(std::string("simctl fault ") + slot + " absent 2>&1"));
    for (const char* psu : {"PSU_2", "PSU_3"})
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return file(ev).find(std::string("Alm ") + psu + " Presence/Shutdown <--- In", from) != std::string::npos;
        })) << psu << ": " << file(ev).substr(from);
    // The detection that follows the change finds slot 0 alone.
    EXPECT_TRUE(waitUntil([&] {
        dropNotifications();
        return file(book).find("GE_CP2xxx_0:", bookFrom) != std::string::npos;
    })) << file(book).substr(bookFrom);
    size_t back = file(ev).size();
    for (const char* slot : {"CPL_1", "CPL_2"})
        runInSandbox(root, toolPath(std::string("simctl fault ") + slot + " present 2>&1"));
    for (const char* psu : {"PSU_2", "PSU_3"})
        EXPECT_TRUE(waitUntil([&] {
            dropNotifications();
            return file(ev).find(std::string("Alm ") + psu + " Presence/Shutdown ---> Out", back) != std::string::npos;
        })) << psu << ": " << file(ev).substr(back);
}

// What the start-up tells of each profile's supplies in the book log.
struct SupplyLines {
    const char* name;
    const char* profile;
    std::vector<std::string> lines;
};

void PrintTo(const SupplyLines& s, std::ostream* os)
{
    *os << s.profile;
}

class SupplyStartDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<SupplyLines> {
protected:
    void SetUp() override
    {
        setenv("CORVANE_BOARD_PROFILE", GetParam().profile, 1);
        DaemonSandboxTest::SetUp();
    }
    void TearDown() override
    {
        DaemonSandboxTest::TearDown();
        unsetenv("CORVANE_BOARD_PROFILE");
    }
};

TEST_P(SupplyStartDaemon, BookLogNamesTheModules)
{
    if (!start())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    std::string book;
    auto all = [&] {
        book = file("/mnt/ubi0/log/VRL_Book.log");
        for (const std::string& l : GetParam().lines)
            if (book.find(l) == std::string::npos)
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(all, kHangMs, 250)) << book;
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SupplyStartDaemon,
    ::testing::Values(SupplyLines{"PmbusShelf",
                                  "hpa-compact-ltc",
                                  {"GE_CP2xxx_0: [uC Rev.", "GE_CP2xxx_1: [uC Rev.", "GE_CP2xxx_2: [uC Rev."}},
                      SupplyLines{"SerialModule",
                                  "hpa-compact-sps",
                                  {"Detected GE SPS module", "GE_EP16xx: SN EP16SN000042"}}),
    [](const ::testing::TestParamInfo<SupplyLines>& i) { return std::string(i.param.name); });

} // namespace
