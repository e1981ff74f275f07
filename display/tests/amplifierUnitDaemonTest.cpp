// Each amplifier board as a new unit in service: a fresh sandbox, an
// identity, LOCAL and ON on the front panel. The board is a healthy
// transmitter with programme audio: its first boot logs no error its profile
// does not explain, and on air the status page shows OK. Its fans are
// watched: the plant's stopped fan raises the family's fan alarm and a
// running one clears it.
#include "display/lcd.h"
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kKeyLocal = "0x0401";
constexpr const char* kKeyOn = "0x0104";

struct Board {
    const char* profile;
    const char* fanAlarm; // the alarm of the family's fan watch
};

void PrintTo(const Board& b, std::ostream* os)
{
    *os << b.profile;
}

// The errors of every first boot: the configuration files do not exist yet.
const char* const kFirstBootErrs[] = {
    "applyXmlConfigToSystemImage_Factory FAILED",       "applyXmlConfigToSystemImage_ControlNet FAILED",
    "applyXmlConfigToSystemImage_AudioProcessor FAILED", "applyXmlConfigToSystemImage_Main FAILED",
    "loadConfig - something goes wrong importing the XML file",
};

// The errors a profile explains: its lines "# boot-err: TEXT   (why)".
std::set<std::string> profileErrs(const std::string& profile)
{
    std::ifstream in(sourceDir() + "/sim/profiles/" + profile + ".profile");
    std::set<std::string> out;
    const std::string tag = "# boot-err: ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(tag, 0) != 0)
            continue;
        std::string text = line.substr(tag.size());
        out.insert(text.substr(0, text.find("   (")));
    }
    return out;
}

class AmplifierUnit : public DaemonSandboxTest, public ::testing::WithParamInterface<Board> {
protected:
    std::string tool(const std::string& args) { return runInSandbox(root, toolPath(args + " 2>&1")); }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    // The event bitmap's first word as the status page reads it.
    uint32_t events() const { return __builtin_bswap32(cell(4, 1)); }

    // A new unit with its identity, the display running, booted, then LOCAL
    // and ON on the front panel; false (the test skips) without namespaces.
    bool onAir()
    {
        useBoardProfile(GetParam().profile);
        EXPECT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
        std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
        tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02");
        if (!start())
            return false;
        EXPECT_EQ(nextNotify(20000).rfind("MAINPID=", 0), 0u);
        EXPECT_EQ(nextNotify(20000), "READY=1");
        EXPECT_TRUE(pressUntil(kKeyLocal, [&] { return (events() >> 24 & 1) == 1; })) << eventLog();
        EXPECT_TRUE(pressUntil(kKeyOn, [&] { return (events() >> 25 & 1) == 1; })) << eventLog();
        return true;
    }

    // Presses a front-panel key until the daemon shows what it did.
    bool pressUntil(const char* code, const std::function<bool()>& done)
    {
        for (int attempt = 0; attempt < 5 && !done(); attempt++) {
            tool(std::string("simctl fpga press ") + code);
            waitUntil(done, 3000);
        }
        return done();
    }

    // The status text's pixels, row 4 from column 8 of font 1, on the LCD of
    // `fb` (the frame buffer file), or drawn by lumiro's own code when empty.
    static std::vector<uint16_t> statusPixels(const std::string& fb, const char* text)
    {
        std::vector<uint16_t> w(256 * 64);
        if (fb.empty()) {
            std::string mine = makeTestSandbox();
            EXPECT_EQ(lumiro::openFramebuffer(), 0);
            lumiro::clearScreen();
            lumiro::drawText(1, 8, 4, 0, text, 7, 0);
            for (int i = 0; i < 256 * 64; i++)
                w[i] = lumiro::getPixel(i % 256, i / 256);
            lumiro::closeFramebuffer();
            removeTestSandbox(mine);
        } else {
            std::ifstream in(fb, std::ios::binary);
            in.read(reinterpret_cast<char*>(w.data()), static_cast<std::streamsize>(w.size() * 2));
        }
        std::vector<uint16_t> region;
        for (int y = 48; y < 64; y++)
            for (int x = 56; x < 112; x++)
                region.push_back(w[x + 256 * y]);
        return region;
    }
};

TEST_P(AmplifierUnit, FirstBootLogsOnlyWhatItsProfileExplainsAndOnAirTheStatusIsOk)
{
    if (!onAir())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    // On air the status page reads OK, and keeps reading so past the audio
    // alarms' delay (10 s): no bit of interlock, lockout, failure, alarm or
    // warning in the event word it shows.
    std::vector<uint16_t> ok = statusPixels("", "OK     ");
    constexpr uint32_t kFaultBits = 1u << 19 | 1u << 20 | 1u << 26 | 1u << 27 | 1u << 28;
    int held = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            bool shown = eventLog().find("TX Status -> ON") != std::string::npos && (events() & kFaultBits) == 0 &&
                         statusPixels(root + "/sim/fb0", nullptr) == ok;
            held = shown ? held + 1 : 0;
            return held >= 12;
        },
        90000, 1000))
        << std::hex << events() << "\n"
        << eventLog();

    std::set<std::string> explained = profileErrs(GetParam().profile);
    explained.insert(std::begin(kFirstBootErrs), std::end(kFirstBootErrs));
    std::istringstream book(file("/mnt/ubi0/log/VRL_Book.log"));
    for (std::string line; std::getline(book, line);) {
        size_t at = line.find("ERR: ");
        if (at != std::string::npos) {
            EXPECT_EQ(explained.count(line.substr(at + 5)), 1u) << "not explained by the profile: " << line;
        }
    }
}

TEST_P(AmplifierUnit, AStoppedFanRaisesTheFanAlarmAndARunningOneClearsIt)
{
    if (!onAir())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    // Warm enough that every family's fans run (and are watched).
    tool("simctl plant set temp 50");
    ASSERT_TRUE(waitUntil([&] { return static_cast<int32_t>(cell(10, 2)) >= 45; }, 120000)) << cell(10, 2);
    std::string in = std::string(GetParam().fanAlarm) + " <--- In", out = std::string(GetParam().fanAlarm) + " ---> Out";
    EXPECT_EQ(eventLog().find(in), std::string::npos) << "fans running\n" << eventLog();
    tool("simctl plant set fan stop");
    ASSERT_TRUE(waitUntil([&] { return eventLog().find(in) != std::string::npos; }, 60000)) << eventLog();
    tool("simctl plant set fan run");
    EXPECT_TRUE(waitUntil([&] { return eventLog().find(out, eventLog().find(in)) != std::string::npos; }, 60000))
        << eventLog();
}

INSTANTIATE_TEST_SUITE_P(Boards, AmplifierUnit,
                         ::testing::Values(Board{"hpa-osk", "Alm Ampli Fan"}, Board{"hpa-if2", "Wrn Ampli Fan"},
                                           Board{"hpa-if3", "Wrn Ampli Fan"}, Board{"hpa-compact-ltc", "Alm Ampli Fan"},
                                           Board{"hpa-compact-sps", "Alm Ampli Fan"},
                                           Board{"hpa-wideband", "Wrn Ampli Fan"}),
                         [](const ::testing::TestParamInfo<Board>& p) {
                             std::string out;
                             for (const char* c = p.param.profile; *c; c++)
                                 if (*c != '-')
                                     out += *c;
                             return out;
                         });

} // namespace
