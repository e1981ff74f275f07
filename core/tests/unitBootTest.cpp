// End-to-end: the daemon boots on a board whose EEPROM holds the identity
// record written by unitRecord, one whose EEPROM is absent and one whose
// record has a wrong CRC; the banner, the boot lines of the event log, the
// identity and the default configuration in DbPool, the repaired record, the
// boot mute's release, the RF programming and the register mailbox are seen
// from outside.
#include "testing/bootErrs.h"
#include "testing/daemonSandbox.h"
#include "hw/systemKeyHooks.h"
#include "testing/testSupport.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class UnitBoot : public DaemonSandboxTest {
protected:
    std::string tool(const std::string& command, int* status = nullptr)
    {
        int s = -1;
        std::string out = runInSandbox(root, command, &s);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, 0) << command << "\n" << out;
        return out;
    }
    // Starts the daemon and waits until it said "READY=1".
    bool boot()
    {
        return startReady();
    }
    std::string bookLog() { return readFile(root + "/mnt/ubi0/log/VRL_Book.log"); }
    std::string eventLog() { return readFile(root + "/mnt/ubi0/log/VRL_Event.log"); }
};

TEST_F(UnitBoot, IdentityBannerAndBootLines)
{
    tool(toolPath("unitRecord --serial AB12CD34EF56 --front 00:50:c2:00:00:01"));
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    std::string book = bookLog();
    EXPECT_NE(book.find("INFO: ***  VRL FM Serial Number AB12CD34EF56 ***\n"), std::string::npos) << book;
    EXPECT_NE(book.find("INFO: ***  VRL FM MAC FRONT 0:50:c2:0:0:1 \t***\n"), std::string::npos);
    EXPECT_NE(book.find("INFO: ***  SW v. 02.00.02 ***\n"), std::string::npos);
    // The defaults ran before the gate opened: their line is not in the log.
    EXPECT_EQ(book.find("Set default configuration"), std::string::npos);
    // The hardware was ready before the configuration was loaded.
    size_t lock = book.find("Lock Pll Audio OK"), load = book.find("INFO: Load last configuration saved\n");
    ASSERT_NE(lock, std::string::npos);
    EXPECT_LT(lock, load);

    EXPECT_TRUE(waitUntil([&] { return eventLog().find("INFO: TX Boot-Up Completed\n") != std::string::npos; }));
    std::string events = eventLog();
    size_t up = events.find("INFO: TX Boot-Up\n"), fw = events.find("INFO: *** FW"),
           done = events.find("INFO: TX Boot-Up Completed\n");
    ASSERT_NE(up, std::string::npos) << events;
    EXPECT_LT(up, fw);
    EXPECT_LT(fw, done);
    EXPECT_NE(done, std::string::npos);

    const char serial[] = "AB12CD34EF56";
    for (uint32_t i = 0; i < 12; i++)
        EXPECT_EQ(cell(2, 1 + i), static_cast<uint32_t>(serial[i])) << i;
    EXPECT_EQ(cell(18, 1), 0x0050C200u);
    // The I2C error reset request of the hardware start-up, served by the
    // main loop's fault supervision.
    EXPECT_TRUE(waitUntil([&] { return cell(13, 42) == 0; }));
    // The firmware words: version, release, build.
    EXPECT_EQ(cell(CELL_FW_VERSION), 2u);
    EXPECT_EQ(cell(CELL_FW_RELEASE), 0u);
    EXPECT_EQ(cell(CELL_FW_BUILD), 2u);

    // The default configuration and its migration, as a client reads them.
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), 89500000u);
    EXPECT_EQ(cell(24, 17), 0x5204u);
    EXPECT_EQ(cell(43, 12), 190u);
    for (uint32_t i = 9; i <= 40; i++)
        EXPECT_EQ(cell(42, i), 0x7fffffffu) << i;
    // The unit identity words: state 2, mode 4, and the unit words whose
    // defaults 2 and 23 outlive the unit reset.
    EXPECT_EQ(cell(16, 1), 2u);
    EXPECT_EQ(cell(16, 2), 4u);
    EXPECT_EQ(cell(16, 3), 2u);
    EXPECT_EQ(cell(16, 7), 23u);
    EXPECT_TRUE(waitUntil([&] { return cell(11, 31) == 50; })) << cell(11, 31);
    EXPECT_EQ(tool(toolPath("simctl fpga read 0xFF200C08")), "0x00000021\n"); // 33
    std::string out = readFile(root + "/corvane.out");
    EXPECT_NE(out.find("set output cfg 22"), std::string::npos) << out;
    EXPECT_NE(out.find("setUart1ConnSel select UECP"), std::string::npos);
}

TEST_F(UnitBoot, FirstBootOfTheBareBoardLogsOnlyItsAbsentOptionsAndMissingFiles)
{
    tool("CORVANE_BOARD_PROFILE=default " +
         toolPath("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02"));
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    std::string book;
    ASSERT_TRUE(waitUntil(
        [&] {
            book = bookLog();
            return book.find("INFO: Remove GLOBAL MUTE\n") != std::string::npos;
        }))
        << book;
    // The probes of the optional devices the board lacks (its profile's
    // lines) and the load of configuration files that do not exist yet.
    std::map<std::string, std::string> expected = firstBootErrs("default");
    std::istringstream lines(book);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("ERR: ");
        if (at == std::string::npos)
            continue;
        std::string text = line.substr(at + 5);
        EXPECT_EQ(expected.count(text), 1u) << "unexpected: " << line;
        seen.insert(text);
    }
    // Each listed line is really written: a line the boot no longer writes
    // leaves the list.
    for (const auto& [text, why] : expected)
        EXPECT_EQ(seen.count(text), 1u) << text << " (" << why << ") was not written\n" << book;
}

TEST_F(UnitBoot, WithoutTheBoardEepromTheUnitBootsWithDefaults)
{
    tool(toolPath("unitRecord --serial AB12CD34EF56 --front 00:50:c2:00:00:01"));
    tool(toolPath("simctl fault M24LC512_BOARD absent"));
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    std::string book = bookLog();
    EXPECT_EQ(book.find("VRL FM Serial Number"), std::string::npos) << book;
    EXPECT_EQ(book.find("VRL FM Hardware infos"), std::string::npos);
    // The daemon logs the completion right after READY=1.
    EXPECT_TRUE(waitUntil([&] { return eventLog().find("INFO: TX Boot-Up Completed\n") != std::string::npos; }));
    EXPECT_EQ(eventLog().find("INFO: TX Boot-Up\n"), std::string::npos);
    EXPECT_EQ(cell(CELL_SERIAL_NUMBER[0]), 0u);
    EXPECT_NE(cell(18, 1), 0x0050C200u);
}

TEST_F(UnitBoot, ARecordWithAWrongCrcIsRepairedOnTheEeprom)
{
    tool(toolPath("unitRecord --serial AB12CD34EF56 --front 00:50:c2:00:00:01"));
    // One bit of the serial number flipped: the stored CRC no longer fits.
    tool(toolPath("simctl fault M24LC512_BOARD corrupt 20 0x04"));
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    std::string book = bookLog();
    // The bytes read are kept: the banner shows the changed serial number.
    EXPECT_NE(book.find("INFO: ***  VRL FM Serial Number AB12CD74EF56 ***\n"), std::string::npos) << book;
    EXPECT_EQ(cell(18, 1), 0x0050C200u);
    // The record on the EEPROM is whole again: its CRC covers bytes 0..123.
    std::string dump = tool(toolPath("simctl get M24LC512_BOARD 0 128"));
    std::istringstream in(dump);
    std::vector<uint8_t> rec;
    for (std::string w; in >> w;)
        rec.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
    ASSERT_EQ(rec.size(), 128u) << dump;
    uint32_t stored = static_cast<uint32_t>(rec[124]) << 24 | rec[125] << 16 | rec[126] << 8 | rec[127];
    bool ok = false;
    EXPECT_EQ(stored, zlibCrc32(rec.data(), 124, &ok));
    EXPECT_TRUE(ok);
    // Bytes 2..5 carry the firmware word 0x1BF71F32, least significant first.
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + 2, rec.begin() + 6), (std::vector<uint8_t>{0x32, 0x1F, 0xF7, 0x1B}));
}

// Page writes to the board EEPROM (0x51) in the i2c-1 log simctl prints:
// writes that carry data beyond the two address bytes.
size_t eepromPageWrites(const std::string& log)
{
    size_t n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("i2c-1 0x51 write");
        size_t len = line.find(" len ");
        if (at != std::string::npos && len != std::string::npos && std::stoul(line.substr(len + 5)) > 2)
            n++;
    }
    return n;
}

// A unit in service restarted from bank 2 with bank 2 in its record: no
// alignment of the active bank, and no page of the EEPROM written.
TEST_F(UnitBoot, ARestartFromBankTwoWritesNoEepromPage)
{
    // A board whose factory installation is bank 2.
    std::string profile = profileText("default");
    ASSERT_FALSE(profile.empty());
    ASSERT_EQ(mkdir((root + "/sim").c_str(), 0755), 0);
    std::ofstream(root + "/sim/board.profile") << profile << "fw-bank 2\n";
    tool(toolPath("unitRecord --serial AB12CD34EF56 --bank 2"));
    // The first start saves the record as the firmware keeps it.
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    stop();
    tool(toolPath("simctl reset"));
    ASSERT_NE(readFile(root + "/proc/mounts").find("/dev/mmcblk0p3 / "), std::string::npos) << "booted from bank 2";
    size_t mark = bookLog().size();
    ASSERT_TRUE(boot());
    EXPECT_TRUE(waitUntil([&] { return eventLog().find("INFO: TX Boot-Up Completed\n") != std::string::npos; },
                          20000));
    std::string book = bookLog().substr(mark);
    EXPECT_NE(book.find("INFO: System OperativeMode Normal [FwBank 2]\n"), std::string::npos) << book;
    EXPECT_NE(book.find("(Bank 2)***"), std::string::npos);
    EXPECT_EQ(book.find("Align Active Bank"), std::string::npos) << book;
    EXPECT_EQ(readFile(root + "/corvane.out").find("Align Active Bank"), std::string::npos);
    EXPECT_EQ(book.find("Header saved to EEPROM"), std::string::npos) << book;
    // The bus log since the power cycle, when it still holds all of it.
    std::string devices = tool(toolPath("simctl devices"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(devices, m, std::regex("bus i2c-1 +present, \\d+ opens, (\\d+) log entries")))
        << devices;
    std::string log = tool(toolPath("simctl log i2c-1 4096"));
    if (std::stoull(m[1].str()) <= 4096)
        EXPECT_EQ(eepromPageWrites(log), 0u);
    else
        ADD_FAILURE() << "the bus log no longer holds the start: " << m[1].str() << " entries";
    EXPECT_NE(tool(toolPath("unitRecord --show")).find("bank      2"), std::string::npos);
}

// The words of the frames in the simulated FPGA's ring, oldest first, as
// simctl prints them.
std::vector<std::vector<uint32_t>> frameRing(const std::string& simctlFrame)
{
    std::vector<std::vector<uint32_t>> frames;
    std::istringstream in(simctlFrame);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ring ", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string tag, seq, time, w;
        words >> tag >> seq >> time;
        std::vector<uint32_t> f;
        while (words >> w)
            f.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
        frames.push_back(f);
    }
    return frames;
}

TEST_F(UnitBoot, BootMuteIsReleasedAndTheRfProgrammingAnswersTheMailbox)
{
    if (!boot())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    // The boot mute: released about 3 s after the boot, event bit 44 (bit 12
    // of cell (4, 2)) cleared, and the frames then carry the carrier bit
    // (word 4 bit 16).
    ASSERT_TRUE(waitUntil([&] { return bookLog().find("INFO: Remove GLOBAL MUTE\n") != std::string::npos; }));
    EXPECT_TRUE(waitUntil([&] { return (cell(CELL_EVENT_BITMAP[1]) >> 12 & 1) == 0; }));
    EXPECT_TRUE(waitUntil(
        [&] {
            std::vector<std::vector<uint32_t>> f = frameRing(tool(toolPath("simctl fpga frame")));
            return f.size() >= 2 && (f.back()[4] >> 16 & 1) && (f[f.size() - 2][4] >> 16 & 1);
        }));
    EXPECT_NE(tool(toolPath("simctl fpga frame")).find("parity errors 0\n"), std::string::npos);

    // The RF DAC holds the words of the default 89.5 MHz (FTW 0x9B61C7).
    EXPECT_EQ(tool(toolPath("simctl get AD9789 0x0A 3")), "0xC7 0x61 0x9B\n");
    // A read request of the RF synthesizer is answered by the main loop's
    // mailbox service.
    tool(toolPath("simctl fpga write 0xFF300000 0x81010000"));
    EXPECT_TRUE(waitUntil([&] { return tool(toolPath("simctl fpga read 0xFF300000")) == "0x01010E00\n"; }));
    std::istringstream out(tool(toolPath("simctl fpga read 0xFF300000 29")));
    std::vector<std::string> words;
    std::string w;
    while (out >> w)
        words.push_back(w);
    ASSERT_EQ(words.size(), 29u);
    EXPECT_EQ(words[1 + 2 * 3], "0x00000003");
    EXPECT_EQ(words[1 + 2 * 3 + 1], "0x80346703");
}

} // namespace
