// Each amplifier board as a new unit in service: a fresh sandbox, an
// identity, LOCAL and ON on the front panel. The board is a healthy
// transmitter with programme audio: its first boot logs no error its profile
// does not explain, on air the status page shows OK, and page 5 shows the
// forward power in the unit the status page shows it in. Its fans are
// watched: the plant's stopped fan raises the family's fan alarm and a
// running one clears it.
#include "display/lcd.h"
#include "display/pages.h"
#include "testing/bootErrs.h"
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kKeyLocal = "0x0401";
constexpr const char* kKeyOn = "0x0104";

struct Board {
    const char* profile;
    const char* fanAlarm; // the alarm of the family's fan watch
    int32_t setTenths;    // the power (0.1 dBm) a client sets before ON, 0: the factory power
    const char* unit;     // the forward power's unit on air, or nullptr: any
};

void PrintTo(const Board& b, std::ostream* os)
{
    *os << b.profile;
}

// A test's name for its board: the profile without its dashes.
std::string boardName(const ::testing::TestParamInfo<Board>& p)
{
    std::string out;
    for (const char* c = p.param.profile; *c; c++)
        if (*c != '-')
            out += *c;
    return out;
}

class AmplifierUnit : public DaemonSandboxTest, public ::testing::WithParamInterface<Board> {
protected:
    std::string tool(const std::string& args) { return runInSandbox(root, toolPath(args + " 2>&1")); }
    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    // The event bitmap's first word as the status page reads it.
    uint32_t events() const { return __builtin_bswap32(cell(CELL_EVENT_BITMAP[0])); }

    // A new unit with its identity, the display running, booted, then LOCAL
    // and (unless told) ON on the front panel; false (the test skips)
    // without namespaces.
    bool onAir(bool on = true)
    {
        useBoardProfile(GetParam().profile);
        EXPECT_EQ(system(("mkdir -p " + root + "/var/lib/standin").c_str()), 0);
        std::ofstream(root + "/var/lib/standin/lumiro_bin") << lumiroBin() << "\n";
        tool("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02");
        if (!startReady())
            return false;
        if (GetParam().setTenths != 0) {
            // As a client sets it, while the unit is still in REMOTE.
            UnitLink link;
            EXPECT_TRUE(link.open(pid, 0x720000u));
            EXPECT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(GetParam().setTenths)), 0);
        }
        EXPECT_TRUE(pressUntil(kKeyLocal, [&] { return (events() >> 24 & 1) == 1; })) << eventLog();
        if (on) {
            EXPECT_TRUE(pressUntil(kKeyOn, [&] { return (events() >> 25 & 1) == 1; })) << eventLog();
        }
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

    // The pixels of `text` drawn in font 1 from `column` of `row`, on the LCD
    // of `fb` (the frame buffer file), or drawn by lumiro's own code when
    // empty.
    static std::vector<uint16_t> textPixels(const std::string& fb, int column, int row, const std::string& text)
    {
        std::vector<uint16_t> w(256 * 64);
        if (fb.empty()) {
            std::string mine = makeTestSandbox();
            EXPECT_EQ(lumiro::openFramebuffer(), 0);
            lumiro::clearScreen();
            lumiro::drawText(1, column, row, 0, text.c_str(), static_cast<int>(text.size()), 0);
            for (int i = 0; i < 256 * 64; i++)
                w[i] = lumiro::getPixel(i % 256, i / 256);
            lumiro::closeFramebuffer();
            removeTestSandbox(mine);
        } else {
            std::ifstream in(fb, std::ios::binary);
            in.read(reinterpret_cast<char*>(w.data()), static_cast<std::streamsize>(w.size() * 2));
        }
        std::vector<uint16_t> region;
        for (int y = (row - 1) * 16; y < row * 16; y++)
            for (int x = (column - 1) * 8; x < (column - 1 + static_cast<int>(text.size())) * 8; x++)
                region.push_back(w[x + 256 * y]);
        return region;
    }
    // The status text, row 4 from column 8.
    static std::vector<uint16_t> statusPixels(const std::string& fb, const char* text)
    {
        return textPixels(fb, 8, 4, fb.empty() ? text : "       ");
    }

    // A panel key, pressed until lumiro reports it taken once more (`seen`
    // is its line in the daemon's output).
    void panelKey(const char* code, const char* seen)
    {
        auto count = [&] {
            std::string o = file("/corvane.out");
            size_t n = 0;
            for (size_t at = o.find(seen); at != std::string::npos; at = o.find(seen, at + 1))
                n++;
            return n;
        };
        size_t before = count();
        for (int attempt = 0; attempt < 5 && count() == before; attempt++) {
            // The daemon takes a key once lumiro has acknowledged the last.
            waitUntil([&] { return cell(CELL_MTX_KEY_PRESS) == 0; }, 3000);
            // Held shorter than the daemon's key repeat, so one press is one key.
            tool(std::string("simctl fpga press ") + code + " 80");
            // Long enough that a report a loaded machine delays is not taken
            // for a missed press.
            waitUntil([&] { return count() > before; }, 5000);
        }
        ASSERT_GT(count(), before) << code;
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

    // The forward power's unit, as the status page formats the published
    // power: the status page shows it after the number (mW, kW and dBm from
    // column 21, W from 22), and page 5 (UP) the same letters whole just
    // after its own number, from column 15.
    lumiro::PowerText power = {};
    auto unitNow = [&]() -> std::string {
        uint32_t family = cell(CELL_HPS_TYPE_CODE);
        if (family == 9 || family == 17)
            return "dBm";
        return lumiro::formatPower(cell(CELL_TX_FWD_MW), &power) ? power.unit : "";
    };
    std::string unit = unitNow();
    if (GetParam().unit) {
        EXPECT_TRUE(waitUntil([&] { return (unit = unitNow()) == GetParam().unit; }, 90000, 500))
            << power.number << " " << unit;
    }
    // The power may still be on its way (its unit with it): each page is
    // compared with the unit of the power published when it is looked at.
    EXPECT_TRUE(waitUntil([&] {
        unit = unitNow();
        int statusColumn = unit == "W" ? 22 : 21;
        return textPixels(root + "/sim/fb0", statusColumn, 3, unit) == textPixels("", statusColumn, 3, unit);
    })) << "the status page does not show " << unit;
    ASSERT_NO_FATAL_FAILURE(panelKey("0x0102", "DSPL detectKeyPress : UP key pressed"));
    EXPECT_TRUE(waitUntil([&] {
        unit = unitNow();
        return textPixels(root + "/sim/fb0", 15, 3, unit) == textPixels("", 15, 3, unit);
    })) << "page 5 does not show " << unit << " as the status page does";

    std::map<std::string, std::string> explained = firstBootErrs(GetParam().profile);
    std::istringstream book(file("/mnt/ubi0/log/VRL_Book.log"));
    for (std::string line; std::getline(book, line);) {
        size_t at = line.find("ERR: ");
        if (at != std::string::npos) {
            EXPECT_EQ(explained.count(line.substr(at + 5)), 1u)
                << "explained neither by the profile nor by firstBoot.errs: " << line;
        }
    }
}

TEST_P(AmplifierUnit, AStoppedFanRaisesTheFanAlarmAndARunningOneClearsIt)
{
    if (!onAir())
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    // Warm enough that every family's fans run (and are watched). The heat
    // sink warms as a real one does, a few degrees between two readings: past
    // its first readings the daemon takes one more than 10 degrees off the
    // last for a spike and keeps the last, so a step to 50 degrees made once
    // those have passed (on a loaded machine) would never be read.
    tool("simctl plant set tau 20");
    tool("simctl plant set ambient 50");
    ASSERT_TRUE(waitUntil([&] { return static_cast<int32_t>(cell(CELL_AMP_TEMPERATURE)) >= 45; }, 120000))
        << cell(CELL_AMP_TEMPERATURE);
    std::string in = std::string(GetParam().fanAlarm) + " <--- In", out = std::string(GetParam().fanAlarm) + " ---> Out";
    EXPECT_EQ(eventLog().find(in), std::string::npos) << "fans running\n" << eventLog();
    tool("simctl plant set fan stop");
    ASSERT_TRUE(waitUntil([&] { return eventLog().find(in) != std::string::npos; }, 60000)) << eventLog();
    tool("simctl plant set fan run");
    if (!waitUntil([&] { return eventLog().find(out, eventLog().find(in)) != std::string::npos; }, 60000)) {
        // What the plant and the daemon were doing, for a failure seen only
        // on a loaded machine.
        ADD_FAILURE() << eventLog() << "plant:\n"
                      << tool("simctl plant") << "last lines of the book log:\n"
                      << tailOf(root + "/mnt/ubi0/log/VRL_Book.log", 40);
    }
}

// The RF page of a unit in local control offers the powers the daemon
// accepts for the fitted amplifier: its limits are the HPA minimum power and
// the driver level the daemon publishes, and a power stepped up to them is
// taken and reads back, with no refusal shown.
class RfPageOfUnit : public AmplifierUnit {};

TEST_P(RfPageOfUnit, OffersThePowersTheDaemonAccepts)
{
    if (!onAir(false))
        GTEST_SKIP() << "no network and IPC namespaces here; the daemon is not run outside them";
    auto out = [&] { return file("/corvane.out"); };
    auto key = [&](const char* code, const char* seen) { ASSERT_NO_FATAL_FAILURE(panelKey(code, seen)); };
    // lumiro's own line for the key it took.
    const char* enter = "DSPL detectKeyPress : ENTER key pressed";
    const char* down = "DSPL detectKeyPress : DOWN key pressed";
    // Status page, main menu, CONFIGURATIONS, RF SETTINGS; the power field.
    for (auto [code, seen] : {std::pair{"0x0202", enter}, {"0x0402", down}, {"0x0402", down}, {"0x0202", enter},
                              {"0x0202", enter}, {"0x0402", down}, {"0x0202", enter}})
        key(code, seen);
    // Up on the leading digit: held within the limits the page prints.
    key("0x0102", "DSPL detectKeyPress : UP key pressed");
    int32_t lo = static_cast<int32_t>(cell(CELL_HPA_POWER_LIMIT_LOW)), hi = static_cast<int32_t>(cell(CELL_HPA_POWER_LIMIT_HIGH));
    std::string o = out();
    size_t at = o.rfind("[L=");
    ASSERT_NE(at, std::string::npos) << o;
    int l = 0, h = 0, v = 0;
    ASSERT_EQ(sscanf(o.c_str() + at, "[L=%d,H=%d]", &l, &h), 2);
    size_t line = o.rfind('\n', at);
    std::string head = o.substr(line + 1, at - line - 1);
    bool watts = head.rfind("pwr_temp_watt=", 0) == 0;
    ASSERT_EQ(sscanf(head.c_str(), watts ? "pwr_temp_watt=%d" : "RfPar.Data_prev.pwr=%d", &v), 1) << head;
    // Whole watts as tenths of dBm, rounded as the page sends them.
    auto tenthsOf = [](int watts) { return static_cast<int32_t>(std::lround(100.0 * std::log10(watts * 1000.0))); };
    if (watts) {
        EXPECT_GE(tenthsOf(l), lo);
        EXPECT_LE(tenthsOf(h), hi);
        EXPECT_GT(tenthsOf(h + 1), hi);
    } else {
        EXPECT_EQ(l, lo < 0 ? 0 : lo);
        EXPECT_EQ(h, hi);
    }
    EXPECT_GE(v, l);
    EXPECT_LE(v, h);
    // APPLY: the daemon takes it and the driver power reads it back.
    key("0x0202", enter);
    key("0x0202", enter);
    int32_t sent = watts ? tenthsOf(v) : v;
    EXPECT_TRUE(waitUntil([&] { return static_cast<int16_t>(cell(CELL_DRIVER_POWER)) == sent; }, 10000))
        << static_cast<int16_t>(cell(CELL_DRIVER_POWER)) << " for " << sent;
    EXPECT_EQ(cell(CELL_TRANSMITTER_NOMINAL_POWER), cell(CELL_DRIVER_POWER));
    EXPECT_EQ(out().find("CHANGES NOT APPLIED"), std::string::npos);
    // The panel sent nothing the daemon refused.
    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_EQ(book.find("WRITE_REQ: ERRORE"), std::string::npos) << book;
}

// The first and third families; the second family's page is bounded by the
// maximum nominal power its detection sets.
INSTANTIATE_TEST_SUITE_P(Boards, RfPageOfUnit,
                         ::testing::Values(Board{"hpa-osk", "", 0, nullptr}, Board{"hpa-wideband", "", 0, nullptr}),
                         boardName);

INSTANTIATE_TEST_SUITE_P(Boards, AmplifierUnit,
                         ::testing::Values(Board{"hpa-osk", "Alm Ampli Fan", 0, nullptr},
                                           Board{"hpa-if2", "Wrn Ampli Fan", 0, nullptr},
                                           Board{"hpa-if3", "Wrn Ampli Fan", 0, nullptr},
                                           Board{"hpa-compact-ltc", "Alm Ampli Fan", 0, nullptr},
                                           // On air at 60.5 dBm: 1.1 kW
                                           Board{"hpa-compact-sps", "Alm Ampli Fan", 605, "kW"},
                                           Board{"hpa-wideband", "Wrn Ampli Fan", 0, nullptr}),
                         boardName);

} // namespace
