// Menus walked key by key, the alarm page, the USB key and preset pages
// with their hand-over files and requests, and the notice page.
#include "display/dbView.h"
#include "display/dipc.h"
#include "display/displayMain.h"
#include "display/keypad.h"
#include "display/lcd.h"
#include "display/pageSet.h"
#include "display/pages.h"
#include "display/tests/displayTestSupport.h"
#include "display/usbKey.h"
#include "sim/simUsbKey.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumiro;
namespace fs = std::filesystem;

namespace {

// Fixture for tests that drive pages through cells and keys. Each test starts with system type 10
// and local control on. The helpers write database cells and then call refreshAll, because the
// pages show what the last refresh took over, not a cell changed since. A test that writes cells
// itself has to refresh before it draws or checks.
class MenuPagesTest : public DisplayTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first: the two calls after it already write cells and refresh. A
        // test that needs another type or remote control changes it afterwards.
        DisplayTest::SetUp();
        systemType(10);
        local(true);
    }
    static void systemType(uint32_t t)
    {
        cell(CELL_FUNCTIONAL_TYPE, t);
        refreshAll();
    }
    // The local-control bit (image-1 word 0 bit 24).
    static void local(bool on)
    {
        // The cell holds the image word with its bytes reversed, so bit 24 (0x01000000) is stored
        // as 0x00000001. The whole word is written, so a call also clears the other flags of that
        // word, among them the alarm bits 16, 20, 21 and 30.
        cell(CELL_EVENT_BITMAP[0], on ? __builtin_bswap32(1u << 24) : 0);
        refreshAll();
    }
    // The key inserted (as simctl does) and seen by the loop's turn.
    void insertKey(const std::string& tree)
    {
        // The device has to exist before the mount, which fails without one. usbPresent is set by
        // hand because no turn of the loop runs here. A failed ASSERT leaves only this helper, not
        // the calling test, which then goes on without a mounted key.
        ASSERT_EQ(simUsbInsert(tree.c_str()), 0);
        displayState().usbPresent = 1;
        ASSERT_EQ(mountUsbKey(), 0);
    }
    // A folder of the host with the given files (relative paths).
    std::string keyTree(std::initializer_list<const char*> files)
    {
        // The folder is not emptied first, so a second call in one test would add its files to
        // those of the first. The content is a single "x", since these tests look at names and
        // folders only.
        std::string dir = host("/tmp/keytree");
        fs::create_directories(dir);
        for (const char* f : files) {
            fs::path p = fs::path(dir) / f;
            fs::create_directories(p.parent_path());
            // The temporary stream closes at the end of the statement, so the file is complete on
            // disk before the tree is handed to the simulated key.
            std::ofstream(p) << "x";
        }
        return dir;
    }
    std::string standinLog() const { return readSandboxFile("/var/log/standin.log"); }
};

} // namespace

TEST_F(MenuPagesTest, MenuWalksOpenTheirPagesAndMoveTheCursor)
{
    // One key and what must hold after it. The page is checked at each step, while cursorRow and
    // row4 are optional and look only at text drawn by that key.
    struct Step {
        uint16_t key;
        uint8_t page;              // page after the key
        int cursorRow;             // row of ">" drawn by the key (0: none checked)
        const char* row4;          // label drawn at row 4 (nullptr: none checked)
    };
    // A sequence of keys from one starting page. The type is set before the page is opened because
    // it decides which rows the menu has, and so where the cursor wraps.
    struct Walk {
        const char* name;
        uint8_t type;
        uint8_t start;
        std::vector<Step> steps;
    };
    // In "scroll to USB and ABOUT" the cursor starts on row 2 and two D keys take it to row 4. The
    // next two leave it there and scroll USB, then ABOUT, into that row. A fifth D stays on the
    // last entry, as the following E shows by opening page 25. Page 2 stops at its ends, while
    // pages 18, 26 and 28 wrap round.
    const std::vector<Walk> walks = {
        {"measures and back", 10, 2,
         {{D, 2, 3, nullptr}, {E, 6, 2, nullptr}, {E, 5, 0, nullptr}, {L, 6, 2, nullptr}, {L, 2, 2, nullptr}}},
        {"scroll to USB and ABOUT", 10, 2,
         {{D, 2, 3, nullptr}, {D, 2, 4, nullptr}, {D, 2, 0, "USB                 "},
          {D, 2, 0, "ABOUT               "}, {D, 2, 0, nullptr}, {E, 25, 0, nullptr}, {L, 2, 2, nullptr}}},
        {"scroll back up", 10, 2, {{D, 2, 3, nullptr}, {D, 2, 4, nullptr}, {D, 2, 0, "USB                 "},
                                   {U, 2, 3, nullptr}, {U, 2, 2, nullptr}, {U, 2, 0, "CONFIGURATIONS      "},
                                   {E, 4, 0, nullptr}}},
        {"page 26 wraps, types 10 and 11", 11, 26,
         {{U, 26, 4, nullptr}, {E, 32, 0, nullptr}, {L, 26, 2, nullptr}, {D, 26, 3, nullptr}, {E, 28, 0, nullptr}}},
        {"page 26 of type 1", 1, 26, {{U, 26, 3, nullptr}, {E, 32, 0, nullptr}, {L, 26, 0, nullptr},
                                      {D, 26, 3, nullptr}, {D, 26, 2, nullptr}, {E, 27, 0, nullptr}}},
        {"page 26 of type 5", 5, 26, {{D, 26, 3, nullptr}, {E, 46, 3, nullptr}, {L, 32, 0, nullptr},
                                      {L, 26, 0, nullptr}, {U, 26, 4, nullptr}, {R, 32, 0, nullptr}}},
        {"page 28 of type 10 wraps over three rows", 10, 28,
         {{U, 28, 4, nullptr}, {E, 53, 0, nullptr}}},
        {"page 28 of another type wraps over two", 11, 28,
         {{U, 28, 3, nullptr}, {D, 28, 2, nullptr}, {D, 28, 3, nullptr}, {E, 30, 0, nullptr}}},
        {"page 18 wraps", 10, 18, {{U, 18, 3, nullptr}, {D, 18, 2, nullptr}, {L, 32, 0, nullptr}}},
        {"page 32 to the presets", 10, 32, {{D, 32, 3, nullptr}, {D, 32, 4, nullptr}, {D, 32, 0, nullptr},
                                            {E, 18, 2, nullptr}}},
        {"status page to the menu", 10, 1, {{E, 2, 2, nullptr}, {L, 1, 0, nullptr}}},
        {"an id without a page ignores keys", 10, 29, {{E, 29, 0, nullptr}, {L, 29, 0, nullptr}}},
    };
    for (const Walk& w : walks) {
        systemType(w.type);
        // Each walk opens its page afresh, so neither the page nor the cursor left by the walk
        // before it matters.
        gotoPage(w.start, 0);
        for (size_t i = 0; i < w.steps.size(); i++) {
            const Step& s = w.steps[i];
            // Recording spans just this one key. Starting it drops the earlier texts, so a ">" or
            // label drawn by a previous step cannot satisfy the checks of this one.
            startRecordingTexts();
            press(s.key);
            stopRecordingTexts();
            EXPECT_EQ(currentPage(), s.page) << w.name << " step " << i;
            if (s.cursorRow) {
                EXPECT_TRUE(drew(1, 1, s.cursorRow, ">")) << w.name << " step " << i;
            }
            if (s.row4) {
                EXPECT_TRUE(drew(1, 2, 4, s.row4)) << w.name << " step " << i;
            }
        }
    }
}

TEST_F(MenuPagesTest, ConfigurationAndFmMenusListWhatTheSystemTypeHas)
{
    struct Case {
        uint8_t page, type;
        int line;
        const char* text;
    };
    // The rows explain the walks above. Type 1 has no third entry on page 26, so VRL SETUP sits on
    // row 3 and row 4 is blank. Type 11 has INPUT SETTINGS on row 3, which moves VRL SETUP to row
    // 4. The blank row must really be drawn, or a label from the previous page could stay visible.
    for (Case c : {Case{26, 1, 2, " VRL SETUP           "}, Case{26, 1, 3, "                     "},
                   Case{26, 11, 2, " INPUT SETTINGS      "}, Case{26, 11, 3, " VRL SETUP           "},
                   Case{26, 5, 2, " NETWORK             "}, Case{26, 5, 3, " VRL SETUP           "},
                   Case{28, 10, 3, " INPUT RX SETTINGS   "}, Case{28, 11, 3, "                     "}}) {
        systemType(c.type);
        startRecordingTexts();
        gotoPage(c.page, 0);
        stopRecordingTexts();
        EXPECT_TRUE(drew(1, 1, c.line + 1, c.text)) << int(c.page) << " type " << int(c.type);
    }
}

TEST_F(MenuPagesTest, EthernetMenuSwitchesThePortAndOpensTheAddressPage)
{
    startRecordingTexts();
    gotoPage(46, 0);
    // Both port labels are seven characters wide. "[REAR] " ends in a space so that it covers the
    // closing bracket of "[FRONT]" when it is drawn over it.
    EXPECT_TRUE(drew(1, 14, 3, "[FRONT]")); // the front port first
    EXPECT_EQ(ethMenuPort(), 1);
    press(U);
    EXPECT_TRUE(drew(1, 14, 3, "[REAR] "));
    press(D);
    stopRecordingTexts();
    EXPECT_EQ(ethMenuPort(), 1);
    press(E);
    EXPECT_EQ(currentPage(), 3);
}

// The alarm flags as the alarm page's list gives them: (image, word, bit),
// bit -1 for a word above 1.
TEST_F(MenuPagesTest, EachAlarmFlagAloneGivesItsName)
{
    // Where one alarm lives in the images. The position in the table counts as well: entry i has
    // to be the alarm that alarmName(i) names, so a new alarm goes in at the same place in both.
    struct Flag {
        const char* name;
        int image, word, bit;
    };
    const Flag flags[] = {
        {"FWD UNDERPOWER", 1, 0, 30}, {"REFL. POWER ALM", 1, 0, 16}, {"INTERLOCK ALM", 2, 0, 19},
        {"LOCKOUT ALM", 1, 0, 20}, {"LOCKOUT WRN", 1, 0, 21}, {"FREQ REF. UNLOCK", 2, 0, 6},
        {"AMP TEMP LOCKOUT", 2, 1, 25}, {"AMP TEMP CRITICAL", 2, 1, 26}, {"AMP TEMP WRN", 2, 1, 27},
        {"AMP 28V ALM", 2, 1, 28}, {"AMP MUTE ALM", 2, 1, 29}, {"AMP MUTE LOCKOUT", 2, 1, 30},
        {"FAN ALM", 2, 1, 31}, {"FAN WRN", 2, 1, 16}, {"TEMPERATURE ALM", 2, 1, 17},
        {"TEMPERATURE WRN", 2, 1, 18}, {"MUTE ALM", 2, 1, 19}, {"AUDIO PLL ALM", 2, 1, 22},
        {"VCXO ALM", 2, 1, 23}, {"OUT FIFO ALM", 2, 1, 8}, {"RF PLL ALM", 2, 1, 9},
        {"AES EBU LOCK ALM", 2, 1, 10}, {"GPS UNLOCK", 2, 1, 14}, {"INT 1PPS ABSENT", 2, 1, 15},
        {"EXT 1PPS ABSENT", 2, 1, 0}, {"EXT 10MHZ ABSENT", 2, 1, 1}, {"AUX ALM", 2, 1, 3},
        {"MPX ALM", 2, 1, 4}, {"LEFT ALM", 2, 1, 7}, {"RIGHT ALM", 2, 2, 24}, {"PILOT ALM", 2, 2, 25},
        {"TMC ALM", 2, 2, 26}, {"TIME REF. UNLOCK", 2, 2, 16}, {"PRI. INPUT ALM", 2, 2, 8},
        {"SEC. INPUT ALM", 2, 2, 9}, {"RSV CFG CHANGED", 2, 0, 5}, {"RSV CFG INCOMP.", 2, 0, 4},
        {"RX RSSI MUTE", 5, 30, 25}, {"RX SNR  MUTE", 5, 30, 24}, {"RX ASSI200 MUTE", 5, 30, 26},
        {"RX RSSI ALARM", 5, 30, 17}, {"RX SNR ALARM", 5, 30, 16}, {"RX ASSI200 ALARM", 5, 30, 18},
        {"RX RSSI WARNING", 5, 30, 9}, {"RX SNR WARNING", 5, 30, 8}, {"RX ASSI200 WARNING", 5, 30, 10},
        {"SWR FOLDBACK WRN", 2, 2, 10}, {"PSU1 PRESENCE ALM", 2, 60, 22}, {"PSU2 PRESENCE ALM", 2, 60, 23},
        {"PSU3 PRESENCE ALM", 2, 60, 24}, {"PSU1 STATUS ALM", 2, 61, -1}, {"PSU2 STATUS ALM", 2, 62, -1},
        {"PSU3 STATUS ALM", 2, 63, -1},
    };
    // Checked before the loops because they index this table up to kAlarmCount. A difference in
    // length ends the test here instead of reading past the end.
    ASSERT_EQ(std::size(flags), size_t(kAlarmCount));
    for (int i = 0; i < kAlarmCount; i++) {
        std::string name = flags[i].name;
        // Names are padded to 18 characters so that a shorter one drawn over a longer one leaves
        // nothing behind. The longest, "RX ASSI200 WARNING", has exactly 18 and gets no padding. A
        // longer name would make the subtraction wrap round, as size() is unsigned.
        EXPECT_EQ(std::string(alarmName(i)), name + std::string(18 - name.size(), ' ')) << i;
    }
    for (uint8_t type : {10, 11}) {
        for (const Flag& f : flags) {
            resetDisplayState();
            for (int w = 0; w < kImageWords[f.image]; w++)
                setImageWord(f.image, w, 0);
            // All five images are cleared before a single flag is set, so a list of exactly one
            // entry can only come from that flag.
            for (int img = 1; img <= 5; img++)
                for (int w = 0; w < kImageWords[img]; w++)
                    setImageWord(img, w, 0);
            // The system type is the low byte of image 3 word 5. It has to be written after the
            // clearing, which leaves type 0, and for type 0 the list stays empty whatever flags
            // are set.
            setImageWord(3, 5, type);
            // A bit of -1 marks a status word that counts as an alarm from 2 upwards, so the
            // smallest such value is used. The test on the sign also keeps the shift from getting
            // a negative count, which is undefined.
            setImageWord(f.image, f.word, f.bit < 0 ? 2u : 1u << f.bit);
            const char* names[kAlarmCount];
            ASSERT_EQ(alarmList(names, kAlarmCount), 1) << f.name;
            EXPECT_EQ(std::string(names[0]).substr(0, strlen(f.name)), f.name);
            startRecordingTexts();
            gotoPage(4, 0);
            stopRecordingTexts();
            // The index comes from the distance between the entry and the start of the table. This
            // works only because the loop takes f by reference; a copy would have an address
            // outside the array.
            EXPECT_TRUE(drew(1, 3, 2, alarmName(static_cast<int>(&f - flags)))) << f.name;
        }
        // A PSU status of 1 is not an alarm.
        setImageWord(2, 63, 0);
        // Word 63, the last flag the loop left set, is cleared just above. Any entry in the list
        // now could only come from this status of 1, the highest value that is still no alarm.
        setImageWord(2, 61, 1);
        const char* names[kAlarmCount];
        EXPECT_EQ(alarmList(names, kAlarmCount), 0);
    }
    // Every flag set, other system types: the list is empty.
    for (int img = 1; img <= 5; img++)
        for (int w = 0; w < kImageWords[img]; w++)
            setImageWord(img, w, 0xFFFFFFFF);
    // 9 and 12 are the direct neighbours of the two types that have alarms. The upper three bytes
    // of the type word stay all ones, which shows that only its low byte is compared.
    for (uint8_t type : {0, 1, 5, 9, 12}) {
        setImageWord(3, 5, 0xFFFFFF00u | type);
        const char* names[kAlarmCount];
        EXPECT_EQ(alarmList(names, kAlarmCount), 0) << int(type);
    }
}

TEST_F(MenuPagesTest, AlarmListScrollsWithItsMarkers)
{
    cell(CELL_EVENT_BITMAP[1], __builtin_bswap32(0xF0000000u)); // image-2 word 1 bits 28 to 31: four alarms
    systemType(10);
    startRecordingTexts();
    gotoPage(4, 0);
    // The page has three list rows, 2 to 4, for the four alarms. The fourth is still hidden, so
    // the marker \x83 stands on row 4. At the top of the list there is nothing above, so \x82 must
    // not appear on row 2.
    EXPECT_TRUE(drew(1, 3, 2, "AMP 28V ALM       "));
    EXPECT_TRUE(drew(1, 3, 4, "AMP MUTE LOCKOUT  "));
    EXPECT_TRUE(drew(1, 21, 4, "\x83"));
    EXPECT_FALSE(drew(1, 21, 2, "\x82"));
    // The first drawing is dropped here. Otherwise the \x83 marker it recorded would make the
    // EXPECT_FALSE after the key fail although the key did not draw it.
    recordedTexts().clear();
    press(D);
    EXPECT_TRUE(drew(1, 3, 4, "FAN ALM           "));
    EXPECT_TRUE(drew(1, 21, 2, "\x82"));
    EXPECT_FALSE(drew(1, 21, 4, "\x83"));
    recordedTexts().clear();
    press(D); // already at the end: nothing is redrawn
    EXPECT_TRUE(recordedTexts().empty());
    press(U);
    EXPECT_TRUE(drew(1, 3, 2, "AMP 28V ALM       "));
    stopRecordingTexts();
    press(L);
    EXPECT_EQ(currentPage(), 2);
}

// The golden pages share one set of cells, and a value stays until a later step overwrites it. The
// order therefore matters: a cell changed for one picture can also alter those after it, which is
// why the amplifier family and the flag word are put back after the dBm page.
TEST_F(MenuPagesTest, GoldenPages)
{
    systemType(10);
    gotoPage(2, 0);
    expectGolden("menu_main");
    cell(CELL_EVENT_BITMAP[1], __builtin_bswap32(0xF0000000u));
    refreshAll();
    gotoPage(4, 0);
    expectGolden("alarms_four");
    // Power cells count tenths of a milliwatt. 2505000 is 250.5 W and is shown as 251, and 95 is
    // 9.5 mW. The dBm cells further down count tenths of a dBm, so 431 is 43.1.
    cell(CELL_TX_FWD_MW, 2505000);
    cell(CELL_TX_FWD_PERCENT, 53);
    cell(CELL_TX_REF_MW, 95);
    cell(CELL_TX_REF_PERCENT, 2);
    refreshAll();
    gotoPage(5, 0);
    expectGolden("power_system");
    // From 1 kW, and in dBm (amplifier family 9, the dBm values valid): the
    // unit's letters stand whole after each number.
    cell(CELL_TX_FWD_MW, 12346000); // 1234.6 W
    cell(CELL_TX_REF_MW, 10520000); // 1052.0 W
    refreshAll();
    gotoPage(5, 0);
    expectGolden("power_system_kw");
    cell(CELL_HPS_TYPE_CODE, 9);
    cell(CELL_TX_FWD_DBM, 431);
    // Cells are unsigned 32-bit words, and negative values are stored in two's complement. -45
    // stands for -4.5 dBm here.
    cell(CELL_TX_REF_DBM, static_cast<uint32_t>(-45));
    // The flag word is written whole, so the four alarm bits have to be repeated next to bit 5,
    // which marks the dBm values as valid.
    cell(CELL_EVENT_BITMAP[1], __builtin_bswap32(0xF0000000u | 1u << 5));
    refreshAll();
    gotoPage(5, 0);
    expectGolden("power_system_dbm");
    cell(CELL_HPS_TYPE_CODE, 0);
    cell(CELL_EVENT_BITMAP[1], __builtin_bswap32(0xF0000000u));
    // Mpx at 0 dB, Left at -12 dB, Right absent (-180).
    cell(CELL_MEASURED_MPX_LEVEL_DB, 0);
    cell(CELL_MEASURED_LEFT_LEVEL_DB, static_cast<uint32_t>(-12));
    cell(CELL_MEASURED_RIGHT_LEVEL_DB, static_cast<uint32_t>(-180));
    refreshAll();
    gotoPage(9, 0);
    expectGolden("level_bars");
    cell(CELL_PSU_TYPE_CODE, 1);
    cell(CELL_HPS_CODE, 3);
    // The text is stored one character per cell, in (2,1) to (2,12).
    for (int i = 0; i < 12; i++)
        cell(2, 1 + i, static_cast<uint32_t>("SN1234567890"[i]));
    cell(CELL_FW_VERSION, 2);
    cell(CELL_FW_RELEASE, 0);
    cell(CELL_FW_BUILD, 12);
    cell(CELL_UNIT_WORD[0], 1);
    cell(CELL_UNIT_WORD[1], 7);
    cell(CELL_UNIT_WORD[2], 3);
    refreshAll();
    gotoPage(25, 0);
    expectGolden("about");
    local(false);
    gotoPage(2, 0);
    // From the first entry of page 2, three D keys reach USB and E selects it. Under remote
    // control this opens the notice page, 22, instead of the key menu.
    presses({D, D, D, E});
    EXPECT_EQ(currentPage(), 22);
    expectGolden("notice_remote");
    local(true);
    cell(CELL_UPGRADE_STATE, 1);
    cell(CELL_UPGRADE_PROGRESS, 42);
    refreshAll();
    // The second argument is the page that the notice returns to when it is left.
    showNotice(10, 2);
    expectGolden("notice_upgrade");
}

// Every cell a measure page shows holds a value no other cell holds, and
// each value is found in its own field: a field reading its neighbour's
// cell shows the neighbour's text there. Font-3 powers are recorded at the
// column where they end, the others where they start.
TEST_F(MenuPagesTest, EachMeasureFieldShowsItsOwnCell)
{
    // One text expected on one page for one amplifier family. A cell may appear in several
    // entries, because a power and its unit are separate texts and some cells are shown on more
    // than one page.
    struct Field {
        uint32_t family; // amplifier family (17,1): 9 shows dBm
        int page;
        DbCell cell;
        uint32_t value;
        int font, column, row;
        const char* text;
    };
    const Field fields[] = {
        // Status: forward power and reflected percentage.
        {0, 1, CELL_TX_FWD_MW, 2505000, 3, 10, 2, "251"},
        {0, 1, CELL_TX_REF_PERCENT, 2, 1, 29, 3, "  2"},
        {9, 1, CELL_TX_FWD_DBM, 431, 3, 10, 2, "43.1"},
        // System powers: forward then reflected, each with its unit, and
        // the forward then the reflected percentage under them.
        {0, 5, CELL_TX_FWD_MW, 2505000, 3, 7, 2, "251"},
        {0, 5, CELL_TX_FWD_MW, 2505000, 1, 9, 3, "      W "},
        {0, 5, CELL_TX_REF_MW, 95, 3, 14, 2, "9.5"},
        {0, 5, CELL_TX_REF_MW, 95, 1, 24, 3, "     mW"},
        {0, 5, CELL_TX_FWD_PERCENT, 53, 1, 8, 4, " 53"},
        {0, 5, CELL_TX_REF_PERCENT, 2, 1, 21, 4, "  2"},
        {9, 5, CELL_TX_FWD_DBM, 431, 3, 7, 2, "43.1"},
        {9, 5, CELL_TX_REF_DBM, 215, 3, 14, 2, "21.5"},
        {9, 5, CELL_TX_FWD_DBM, 431, 1, 10, 3, "     dBm"},
        {9, 5, CELL_TX_REF_DBM, 215, 1, 25, 3, "    dBm"},
        {9, 5, CELL_TX_FWD_PERCENT, 53, 1, 8, 4, " 53"},
        {9, 5, CELL_TX_REF_PERCENT, 2, 1, 21, 4, "  2"},
        // Driver powers.
        {0, 10, CELL_AMP_FWD_MW, 123450, 3, 7, 2, "12"},
        {0, 10, CELL_AMP_FWD_MW, 123450, 1, 9, 3, "      W "},
        {0, 10, CELL_AMP_REF_MW, 4321, 3, 14, 2, "432"},
        {0, 10, CELL_AMP_REF_MW, 4321, 1, 24, 3, "     mW"},
        {0, 10, CELL_AMP_FWD_PERCENT, 71, 1, 7, 4, " 71"},
        {0, 10, CELL_AMP_REF_PERCENT, 8, 1, 20, 4, "  8"},
        // Supplies (second family, 4U cabinet: every field), mA and mV.
        {0, 7, {40, 20}, 1100, 1, 5, 2, " 1.1"},
        {0, 7, {40, 21}, 2200, 1, 5, 3, " 2.2"},
        {0, 7, {40, 23}, 4400, 1, 15, 2, " 4.4"},
        {0, 7, {40, 24}, 5500, 1, 15, 3, " 5.5"},
        {0, 7, {40, 26}, 7700, 1, 25, 2, " 7.7"},
        {0, 7, {40, 27}, 8800, 1, 25, 3, " 8.8"},
        {0, 7, {40, 28}, 9900, 1, 5, 4, " 9.9"},
        {0, 7, {40, 32}, 48100, 1, 17, 4, "48.1"},
        // Deviations in Hz.
        {0, 8, CELL_MEASURED_LEFT_DEVIATION, 61001, 1, 6, 2, " 61.001"},
        {0, 8, CELL_MEASURED_RIGHT_DEVIATION, 62002, 1, 23, 2, " 62.002"},
        {0, 8, CELL_MEASURED_AUX_DEVIATION, 3003, 1, 5, 3, "  3.003"},
        {0, 8, CELL_MEASURED_PILOT_DEVIATION, 6004, 1, 23, 3, "  6.004"},
        {0, 8, CELL_MEASURED_MPX_DEVIATION, 75005, 1, 5, 4, " 75.005"},
    };
    // All cells are filled before any page is drawn, so a field that reads the wrong cell finds a
    // foreign value instead of zero. Entries sharing a cell must give the same value, since the
    // last write holds for all of them.
    for (const Field& f : fields)
        cell(f.cell, f.value);
    // The neighbouring cells of each table hold values of their own too.
    for (uint32_t e = 1; e <= 12; e++)
        if (e == 7 || e == 10)
            cell(6, e, 600 + e);
    for (uint32_t e : {22u, 25u})
        cell(40, e, 77700 + e);
    cell(CELL_PSU_TYPE_CODE, 1);
    cell(CELL_HPS_CODE, 3);
    cell(CELL_EVENT_BITMAP[1], 1u << 29); // image-2 word 1 bit 5: dBm values valid
    // The same cells serve both passes. Only the family changes, so forward power must turn from
    // 251 with W into 43.1 with dBm although no measured value has moved.
    for (uint32_t family : {0u, 9u}) {
        cell(CELL_HPS_TYPE_CODE, family);
        refreshAll();
        for (int page : {1, 5, 10, 7, 8}) {
            startRecordingTexts();
            gotoPage(page, 0);
            stopRecordingTexts();
            for (const Field& f : fields) {
                // Pages 7, 8 and 10 have entries for family 0 only. In the second pass they are
                // drawn, but no field on them is checked.
                if (f.page != page || f.family != family)
                    continue;
                EXPECT_TRUE(drew(f.font, f.column, f.row, f.text))
                    << "page " << page << " family " << family << " cell (" << int{f.cell.section} << ","
                    << int{f.cell.index} << ") field at " << f.column << "," << f.row << " \"" << f.text << "\"";
            }
        }
    }
}

TEST_F(MenuPagesTest, NoticeTableKeepsItsLines)
{
    // l1, l3 and l4 are the texts of rows 1, 3 and 4 of the notice. They are 21 characters wide,
    // so each replaces the full row.
    struct Case {
        uint8_t notice;
        const char* l1;
        const char* l3;
        const char* l4;
    };
    for (Case c : {Case{0, "      WARNING !!     ", " CONFIGURATION PATH  ", "     NOT FOUND       "},
                   Case{3, "      WARNING !!     ", " CONFIGURATION PATH  ", "     NOT FOUND       "},
                   Case{5, "      WARNING !!     ", "  SYSTEM IS REMOTE   ", "                     "},
                   Case{8, "      WARNING !!     ", "  RXSAT CONFIG.FILE  ", "      NOT FOUND      "},
                   Case{14, "      WARNING !!     ", " FDBCK ECHO CANCELLER", "       IS OFF        "},
                   Case{18, "      WARNING !!     ", "  MIP/TPSMIP CONTROL ", "                     "}}) {
        const char* lines[3];
        ASSERT_TRUE(noticeLines(c.notice, lines)) << int(c.notice);
        EXPECT_STREQ(lines[0], c.l1);
        EXPECT_STREQ(lines[1], c.l3);
        EXPECT_STREQ(lines[2], c.l4);
    }
    const char* lines[3];
    // Notice 10 has no fixed lines because its text depends on the upgrade state; the next test
    // covers it.
    EXPECT_FALSE(noticeLines(10, lines));
    EXPECT_FALSE(noticeLines(19, lines));
    const char* out[2];
    // noticeOutcome picks the text by notice and state: 11 speaks of saving and 12 of loading.
    // State 2 is success, 3 to 5 are failures that also change the first line to the warning, and
    // state 1 gives no outcome, so the function returns false.
    ASSERT_TRUE(noticeOutcome(12, 3, out));
    EXPECT_STREQ(out[1], "FAILURE LOADING FILE ");
    ASSERT_TRUE(noticeOutcome(11, 2, out));
    EXPECT_STREQ(out[1], "     FILE SAVED      ");
    // A copy (4) or load (5) that failed is a failure as 3 is.
    for (uint32_t state : {3u, 4u, 5u}) {
        ASSERT_TRUE(noticeOutcome(12, state, out)) << state;
        EXPECT_STREQ(out[0], "      WARNING !!     ");
        EXPECT_STREQ(out[1], "FAILURE LOADING FILE ");
        ASSERT_TRUE(noticeOutcome(11, state, out)) << state;
        EXPECT_STREQ(out[1], " FAILURE SAVING FILE ");
    }
    EXPECT_FALSE(noticeOutcome(12, 1, out));
}

TEST_F(MenuPagesTest, UpgradeNoticeDrawsItsLinesByState)
{
    // The lines are compared as a complete sequence, so an extra, missing or reordered text fails
    // as well. Each holds font, column, row and text.
    struct Case {
        uint32_t state;
        bool finalising;
        std::vector<RecordedText> lines;
    };
    // While the upgrade runs, row 4 appears twice: it is first drawn blank with the other lines
    // and then filled with the percentage. States 2 and 3 have only the blank one. Finalising
    // keeps state 1 and is told apart by the flag alone; its percentage starts one column further
    // left.
    const std::vector<Case> cases = {
        {1, false, {{1, 1, 1, "     FW UPGRADE      "}, {1, 1, 2, "---------------------"},
                    {1, 1, 3, "     In Progress     "}, {1, 1, 4, "                     "},
                    {1, 1, 4, "          42 %       "}}},
        {2, false, {{1, 1, 1, "     FW UPGRADE      "}, {1, 1, 2, "---------------------"},
                    {1, 1, 3, "   SYSTEM UPGRADED   "}, {1, 1, 4, "                     "}}},
        {3, false, {{1, 1, 1, "      WARNING !!     "}, {1, 1, 2, "                     "},
                    {1, 1, 3, "   UPGRADE FAILURE   "}, {1, 1, 4, "                     "}}},
        {1, true, {{1, 1, 1, "     FW UPGRADE      "}, {1, 1, 2, "---------------------"},
                   {1, 1, 3, "     Finalizing      "}, {1, 1, 4, "                     "},
                   {1, 1, 4, "         42 %        "}}},
    };
    for (const Case& c : cases) {
        cell(CELL_UPGRADE_STATE, c.state);
        // Only the low byte is the percentage. The cell holds 0x122A, and the page must show 42
        // and not 4650.
        cell(CELL_UPGRADE_PROGRESS, 0x1200 | 42);
        cell(CELL_EVENT_BITMAP[2], c.finalising ? __builtin_bswap32(1u << 23) : 0);
        refreshAll();
        startRecordingTexts();
        showNotice(10, 2);
        stopRecordingTexts();
        EXPECT_EQ(recordedTexts(), c.lines) << c.state << " " << c.finalising;
    }
    // The percentage line blinks while in progress.
    cell(CELL_EVENT_BITMAP[2], 0);
    cell(CELL_UPGRADE_STATE, 1);
    refreshAll();
    showNotice(10, 2);
    startRecordingTexts();
    // The notice has just been drawn with its percentage, so the first further draw blanks the row
    // and the second brings the number back. The clock is not advanced between them.
    pageDraw(0, 0);
    pageDraw(0, 0);
    stopRecordingTexts();
    EXPECT_EQ(recordedTexts(), (std::vector<RecordedText>{{1, 1, 4, "                     "},
                                                           {1, 1, 4, "          42 %       "}}));
    // Finalising ends in "Finalized" and 100 %; LEFT does not leave.
    cell(CELL_EVENT_BITMAP[2], __builtin_bswap32(1u << 23));
    refreshAll();
    // This draw lets the page see the finalising flag while it is set. Only after that does its
    // disappearance, with the state still 1, count as the end; without this draw the page would
    // have no change to notice.
    pageDraw(0, 0);
    cell(CELL_EVENT_BITMAP[2], 0);
    refreshAll();
    startRecordingTexts();
    pageDraw(0, 0);
    pageKey(L);
    stopRecordingTexts();
    EXPECT_TRUE(drew(1, 1, 3, "     Finalized       "));
    EXPECT_TRUE(drew(1, 1, 4, "        100 %        "));
    EXPECT_EQ(currentPage(), 22);
    // An upgrade that failed gives the keys back: LEFT opens the return page.
    cell(CELL_UPGRADE_STATE, 3);
    refreshAll();
    pageDraw(0, 0);
    pageKey(L);
    EXPECT_EQ(currentPage(), 2);
}

TEST_F(MenuPagesTest, MountAndUmountRunTheSystemProgramsOnce)
{
    // No key: unmounting does nothing.
    EXPECT_EQ(umountUsbKey(), 0);
    EXPECT_EQ(standinLog().find("umount"), std::string::npos);
    // Mounting without a device fails and says so through the status.
    EXPECT_NE(mountUsbKey(), 0);
    ASSERT_EQ(simUsbInsert(keyTree({"configuration/config_A"}).c_str()), 0);
    EXPECT_EQ(mountUsbKey(), 0);
    EXPECT_EQ(mountUsbKey(), 0); // already mounted: no second mount
    EXPECT_TRUE(fs::exists(host("/mnt/usbkey/configuration/config_A")));
    // Of the three mount calls, two ran the program: the one that failed for want of a device and
    // the first one with the key. The third found the key mounted and returned 0 without running
    // it.
    EXPECT_EQ(count(standinLog(), "mount -t vfat /dev/usbkey /mnt/usbkey\n"), 2u);
    EXPECT_NE(readSandboxFile("/proc/mounts").find("/dev/sda1 /mnt/usbkey vfat "), std::string::npos)
        << "the key's device node, as the daemon's mount check looks for it";
    EXPECT_EQ(umountUsbKey(), 0);
    EXPECT_NE(standinLog().find("umount -l /mnt/usbkey\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(host("/mnt/usbkey/configuration")));
    EXPECT_EQ(readSandboxFile("/proc/mounts").find("usbkey"), std::string::npos);
    simUsbRemove();
    EXPECT_FALSE(fs::exists(host("/dev/usbkey")));
}

TEST_F(MenuPagesTest, LoadingAConfigurationFromTheKey)
{
    // The requests are caught through a socket. Where that cannot be opened, the test is skipped
    // rather than failed.
    if (!listen())
        GTEST_SKIP() << "no network namespace";
    // Only config_X may be listed. "other" lacks the prefix, and "config_" has nothing after it.
    insertKey(keyTree({"configuration/config_X", "configuration/other", "configuration/config_"}));
    gotoPage(2, 0);
    presses({D, D, D, E}); // USB
    ASSERT_EQ(currentPage(), 11);
    presses({E});          // CONFIGURATION DATA
    ASSERT_EQ(currentPage(), 13);
    startRecordingTexts();
    presses({D, E});       // LOAD: the file list
    stopRecordingTexts();
    ASSERT_EQ(currentPage(), 17);
    EXPECT_TRUE(drew(1, 4, 3, "config_X          "));
    EXPECT_FALSE(drew(1, 20, 4, "\x83")); // the only entry
    // The requests collected so far are read and thrown away, so that the later comparison holds
    // exactly what the confirmation sends.
    writes();
    press(E);
    ASSERT_EQ(currentPage(), 15);
    // The name is handed over as soon as the file is chosen, before the question is answered.
    // Whoever gets the request can then already read it.
    EXPECT_EQ(readSandboxFile("/tmp/configuration.xml.name"), "config_X");
    // The question opens on NO, so the choice has to be moved before E confirms it. A plain E
    // sends nothing, as the upgrade test shows.
    presses({R, E}); // YES
    EXPECT_EQ(currentPage(), 22);
    EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 3>>{{49, 2, 1}}));
    // An earlier outcome in the cell is not shown before the next refresh.
    startRecordingTexts();
    pageDraw(0, 0);
    EXPECT_FALSE(drew(1, 1, 3, "     FILE LOADED     "));
    cell(CELL_USB_LOAD_STATE, 2);
    refreshAll();
    pageDraw(0, 0);
    stopRecordingTexts();
    EXPECT_TRUE(drew(1, 1, 3, "     FILE LOADED     "));
    press(L);
    EXPECT_EQ(currentPage(), 13);
}

TEST_F(MenuPagesTest, MissingFoldersAndEmptyListsGiveTheirNotices)
{
    insertKey(keyTree({"readme.txt"}));
    gotoPage(13, 0);
    // The same keys lead to different notices: 0 when the configuration folder is missing, and 6
    // when it exists but has no files. Leaving the first notice puts the cursor back on the first
    // entry, so D and E work again unchanged.
    presses({D, E});
    EXPECT_EQ(currentPage(), 22);
    EXPECT_EQ(displayState().noticeNumber, 0);
    press(L);
    EXPECT_EQ(currentPage(), 13);
    fs::create_directories(host("/mnt/usbkey/configuration"));
    presses({D, E});
    EXPECT_EQ(displayState().noticeNumber, 6); // only "." and ".."
    gotoPage(11, 0);
    presses({D, E}); // FIRMWARE UPDATE without the folder
    EXPECT_EQ(displayState().noticeNumber, 4);
    press(L);
    EXPECT_EQ(currentPage(), 11);
}

TEST_F(MenuPagesTest, ChoosingAnUpgradeFileNamesItAndRequestsTheUpgrade)
{
    if (!listen())
        GTEST_SKIP() << "no network namespace";
    insertKey(keyTree({"upgrade/upgrade_2.1.0.tar", "upgrade/LinEq_1", "upgrade/notes", "upgrade/LinEq_"}));
    gotoPage(11, 0);
    startRecordingTexts();
    presses({D, E});
    ASSERT_EQ(currentPage(), 17);
    // LinEq_1 comes first because capitals sort before small letters. The marker on row 4 says
    // that one more entry follows; "notes" and the bare "LinEq_" are left out.
    EXPECT_TRUE(drew(1, 4, 3, "LinEq_1           "));
    EXPECT_TRUE(drew(1, 20, 4, "\x83"));
    presses({D});
    EXPECT_TRUE(drew(1, 4, 3, "upgrade_2.1.0.t   ")); // 15 characters shown
    stopRecordingTexts();
    writes();
    press(E);
    ASSERT_EQ(currentPage(), 16);
    // The list cuts the name to fit the row, but the file gets all 17 characters. The shown text
    // must therefore never be used as the file name. This hand-over file lies on the key itself,
    // next to the upgrade.
    EXPECT_EQ(readSandboxFile("/mnt/usbkey/upgrade/upgradeFilename.txt"), "upgrade_2.1.0.tar");
    press(E); // NO goes back to the key menu
    EXPECT_EQ(currentPage(), 11);
    EXPECT_TRUE(writes().empty());
    // The first D and E open the list again, the second pair picks the second file, and L moves
    // from NO to YES. With two answers, either direction reaches the other one.
    presses({D, E, D, E, L, E});
    ASSERT_EQ(currentPage(), 22);
    EXPECT_EQ(displayState().noticeNumber, 10);
    EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 3>>{{49, 1, 2}}));
}

TEST_F(MenuPagesTest, KeyRemovalAndRemoteLeaveTheKeyPages)
{
    insertKey(keyTree({"configuration/config_X", "upgrade/upgrade_1"}));
    for (uint8_t page = 11; page <= 17; page++) {
        // The key is put back on each round because the round before ended with it gone. The draw
        // of a key page is what notices the loss and goes to page 2, with no key press involved.
        displayState().usbPresent = 1;
        gotoPage(page, 0);
        ASSERT_EQ(currentPage(), page);
        displayState().usbPresent = 0;
        pageDraw(0, 0);
        EXPECT_EQ(currentPage(), 2) << int(page);
    }
    // Remote: the loop leaves the key pages; the USB item shows notice 5.
    displayState().usbPresent = 1;
    gotoPage(13, 0);
    local(false);
    // The change to remote is acted on by the loop's turn, so a whole turn is run here where the
    // removal above needed just a draw.
    displayTurn();
    EXPECT_EQ(currentPage(), 2);
    presses({D, D, D, E});
    EXPECT_EQ(currentPage(), 22);
    EXPECT_EQ(displayState().noticeNumber, 5);
    press(L);
    EXPECT_EQ(currentPage(), 2);
    // Local without a key: the USB item does nothing.
    local(true);
    displayState().usbPresent = 0;
    presses({D, D, D, E});
    EXPECT_EQ(currentPage(), 2);
}

TEST_F(MenuPagesTest, PresetsAreListedAndRequestedByTheirOwnNumber)
{
    if (!listen())
        GTEST_SKIP() << "no network namespace";
    std::vector<FileEntry> list;
    // Saving offers all eight presets whether or not their files exist. Loading offers only those
    // with a file, and an empty load list makes the function return false.
    ASSERT_TRUE(buildPresetList(PRESET_SAVE, &list));
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0].name, "Preset 1");
    EXPECT_EQ(list[7].name, "Preset 8");
    fs::create_directories(host("/mnt/ubi0/conf/preset"));
    EXPECT_FALSE(buildPresetList(PRESET_LOAD, &list));
    for (const char* f : {"cfg_5", "cfg_2", "cfg_", "cfg_x1", "other"})
        std::ofstream(host((std::string("/mnt/ubi0/conf/preset/") + f).c_str())) << "x";
    ASSERT_TRUE(buildPresetList(PRESET_LOAD, &list));
    // Only names with a number after "cfg_" count, so three of the five files drop out. The result
    // is ordered by number and not by the order in which the files were made.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Preset 2");
    EXPECT_EQ(list[1].name, "Preset 5");

    // Load the second entry: "Preset 5".
    gotoPage(18, 0);
    presses({D, E});
    ASSERT_EQ(currentPage(), 19);
    // The second entry is Preset 5, so its position (2) and its number (5) differ. The request
    // below must carry the 5; a request built from the list position would load the wrong preset.
    presses({D, E});
    ASSERT_EQ(currentPage(), 20);
    // A finished state from an earlier load is put in place before the new request. The notice
    // must not take it for the answer to the request just sent.
    cell(CELL_CFG_LOAD_STATE, 2); // the previous request's outcome
    refreshAll();
    writes();
    testing::internal::CaptureStdout();
    presses({U, E});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Carico cfg 5\n"), std::string::npos);
    EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 3>>{{15, 7, 5}}));
    ASSERT_EQ(currentPage(), 22);
    startRecordingTexts();
    pageDraw(0, 0);
    stopRecordingTexts();
    EXPECT_FALSE(drew(1, 1, 3, "     FILE LOADED     ")); // not the stale outcome
    press(L);
    EXPECT_EQ(currentPage(), 18);

    // Save to preset 3.
    presses({E, D, D, E});
    ASSERT_EQ(currentPage(), 21);
    presses({D, E});
    EXPECT_EQ(writes(), (std::vector<std::array<uint32_t, 3>>{{15, 5, 3}}));
    EXPECT_EQ(displayState().noticeNumber, 11);
    // An empty load list gives notice 4.
    for (const char* f : {"cfg_5", "cfg_2"})
        fs::remove(host((std::string("/mnt/ubi0/conf/preset/") + f).c_str()));
    gotoPage(18, 0);
    presses({D, E});
    EXPECT_EQ(displayState().noticeNumber, 4);
}

TEST_F(MenuPagesTest, HandOverFileIsReplacedWholeOrRemoved)
{
    EXPECT_EQ(writeHandOver(kConfigHandOver, "config_A"), 0);
    EXPECT_EQ(readSandboxFile("/tmp/configuration.xml.name"), "config_A");
    EXPECT_EQ(writeHandOver(kConfigHandOver, "config_B"), 0);
    EXPECT_EQ(readSandboxFile("/tmp/configuration.xml.name"), "config_B");
    EXPECT_FALSE(fs::exists(host("/tmp/configuration.xml.name.tmp")));
    // A hand-over that cannot be written leaves no earlier name behind.
    fs::create_directories(host("/tmp/configuration.xml.name.tmp/busy"));
    EXPECT_EQ(writeHandOver(kConfigHandOver, "config_C"), -1);
    EXPECT_FALSE(fs::exists(host("/tmp/configuration.xml.name")));
}

TEST_F(MenuPagesTest, LevelBarsFollowTheirLevelEveryHalfSecond)
{
    // Each row reads its own level in whole dB: Mpx (12,7), Left (12,8),
    // Right (12,9). A bar ends under its mark of the first line's scale:
    // 0 dB at x 228, -12 dB at x 132; -40 dB and "no signal" (-180) draw none.
    auto barEnd = [](int row) {
        int end = 48;
        while (end < 256 && getPixel(end, row * 16 + 8) != 0)
            end++;
        return end;
    };
    cell(CELL_MEASURED_MPX_LEVEL_DB, static_cast<uint32_t>(-40));
    cell(CELL_MEASURED_LEFT_LEVEL_DB, static_cast<uint32_t>(-180));
    cell(CELL_MEASURED_RIGHT_LEVEL_DB, static_cast<uint32_t>(-180));
    refreshAll();
    gotoPage(9, 0);
    for (int row = 1; row <= 3; row++)
        EXPECT_EQ(barEnd(row), 48) << row;
    cell(CELL_MEASURED_MPX_LEVEL_DB, 0);
    cell(CELL_MEASURED_LEFT_LEVEL_DB, static_cast<uint32_t>(-12));
    cell(CELL_MEASURED_RIGHT_LEVEL_DB, static_cast<uint32_t>(-3));
    refreshAll();
    // 400 ms after the page was drawn the new levels must not show yet. With the next 200 ms the
    // half second has passed, and the same draw call updates the bars.
    clockAdvanceUs(400000);
    pageDraw(0, 0);
    EXPECT_EQ(barEnd(1), 48) << "not before half a second";
    clockAdvanceUs(200000);
    pageDraw(0, 0);
    EXPECT_EQ(barEnd(1), 228);
    EXPECT_EQ(barEnd(2), 132);
    // Near the top the scale has 8 pixels per dB: 228 - 3 * 8 = 204 for -3 dB, and 228 - 12 * 8 =
    // 132 for -12 dB.
    EXPECT_EQ(barEnd(3), 204);
    // Between marks the bar follows the scale; above +3 dB it stops there.
    cell(CELL_MEASURED_MPX_LEVEL_DB, static_cast<uint32_t>(-29));
    cell(CELL_MEASURED_RIGHT_LEVEL_DB, 9);
    refreshAll();
    clockAdvanceUs(600000);
    pageDraw(0, 0);
    // The lower part of the scale is narrower. At 8 pixels per dB, -29 dB would fall left of the
    // screen, but its bar ends at 68. The upper stop is 228 + 3 * 8 = 252, so 9 dB looks the same
    // as 3 dB.
    EXPECT_EQ(barEnd(1), 68);
    EXPECT_EQ(barEnd(3), 252);
}

TEST_F(MenuPagesTest, SupplyDeviationAndReceiverPagesShowTheirValues)
{
    // Page 7: the amplifier's measure words (40,20) to (40,28) in mA and
    // (40,32) in mV, shown in A and V; the words before them are not shown.
    for (int e = 15; e <= 19; e++)
        cell(40, static_cast<uint32_t>(e), 77777);
    const struct {
        uint32_t element, value;
    } words[] = {{20, 12345}, {21, 800}, {22, 1000}, {23, 5000}, {24, 6100}, {25, 1},
                 {26, 7200}, {27, 8300}, {28, 2500}, {32, 48000}};
    for (auto w : words)
        cell(40, w.element, w.value);
    // Which groups of values a supply family and cabinet have. A group that is absent must be
    // blanked, not just left out, so each flag is checked both ways: the number when it is true
    // and the spaces when it is false.
    struct Case {
        uint32_t family, cabinet;
        bool ip, ip48, drive;
    };
    // Family 1 shows everything in cabinet 3 but loses the two right-hand columns in cabinet 1.
    // Family 2 keeps only row 4, and family 0 shows no values at all.
    for (Case c : {Case{1, 3, true, true, true}, Case{1, 1, true, false, true}, Case{2, 0, false, false, true},
                   Case{0, 0, false, false, false}}) {
        cell(CELL_PSU_TYPE_CODE, c.family);
        cell(CELL_HPS_CODE, c.cabinet);
        refreshAll();
        startRecordingTexts();
        gotoPage(7, 0);
        stopRecordingTexts();
        std::string at = std::to_string(c.family) + "/" + std::to_string(c.cabinet);
        EXPECT_EQ(drew(1, 5, 2, "12.3"), c.ip) << at;
        EXPECT_EQ(drew(1, 5, 3, " 0.8"), c.ip) << at;
        EXPECT_EQ(drew(1, 15, 2, " 5.0"), c.ip48) << at;
        EXPECT_EQ(drew(1, 15, 3, " 6.1"), c.ip48) << at;
        EXPECT_EQ(drew(1, 25, 2, " 7.2"), c.ip48) << at;
        EXPECT_EQ(drew(1, 25, 3, " 8.3"), c.ip48) << at;
        EXPECT_EQ(drew(1, 5, 4, " 2.5"), c.drive) << at;
        EXPECT_EQ(drew(1, 17, 4, "48.0"), c.drive) << at;
        EXPECT_EQ(drew(1, 1, 2, "         "), !c.ip) << at;
        EXPECT_EQ(drew(1, 11, 3, "         "), !c.ip48) << at;
        EXPECT_EQ(drew(1, 11, 4, "           "), !c.drive) << at;
        for (const RecordedText& t : recordedTexts())
            EXPECT_EQ(t.text.find("77"), std::string::npos) << at << " " << t.text;
    }

    // Page 8: the deviations in Hz, in kHz with three decimals.
    cell(CELL_MEASURED_LEFT_DEVIATION, 67500);
    cell(CELL_MEASURED_RIGHT_DEVIATION, 33750);
    cell(CELL_MEASURED_AUX_DEVIATION, 4125);
    cell(CELL_MEASURED_PILOT_DEVIATION, 6750);
    cell(CELL_MEASURED_MPX_DEVIATION, 75000);
    refreshAll();
    startRecordingTexts();
    gotoPage(8, 0);
    stopRecordingTexts();
    EXPECT_TRUE(drew(1, 6, 2, " 67.500"));
    EXPECT_TRUE(drew(1, 23, 2, " 33.750"));
    EXPECT_TRUE(drew(1, 5, 3, "  4.125"));
    EXPECT_TRUE(drew(1, 23, 3, "  6.750"));
    EXPECT_TRUE(drew(1, 5, 4, " 75.000"));

    // Page 52: every cell of the receiver's record holds a value of its own;
    // each label shows its quantity from the cell the daemon publishes it
    // in: RSSI (46,5) in dBuV, SNR (46,6) and ASSI (46,9) in dB, MPX (46,13)
    // in kHz, the pilot (46,14) in Hz shown in kHz. Signed values with three
    // decimals, "----" for a missing one, "St" while a pilot is received.
    cell(CELL_FMRX_FRQ_NOM, 98100);
    // Index k is element k + 3 of section 46, so index 2 is (46,5) and index 11 is (46,14). Cells
    // not overwritten below keep a value from 900 to 914, and a label reading one of them would
    // show a text with "+9".
    for (uint32_t k = 0; k < std::size(CELL_FMRX_STATUS); k++)
        cell(CELL_FMRX_STATUS[k], 900 + k); // (46,3) 900 .. (46,17) 914
    cell(CELL_FMRX_STATUS[2], static_cast<uint32_t>(-45));
    cell(CELL_FMRX_STATUS[3], 31);
    // 0x7FFFFFFF, the largest signed value, stands for a missing measurement and must give the
    // dashes instead of a number.
    cell(CELL_FMRX_STATUS[6], 0x7FFFFFFF);
    // The two deviations use different units: 75 is already in kHz and becomes +75.000, while 6800
    // is in Hz and becomes +6.800.
    cell(CELL_FMRX_STATUS[10], 75);
    cell(CELL_FMRX_STATUS[11], 6800);
    refreshAll();
    startRecordingTexts();
    gotoPage(52, 0);
    stopRecordingTexts();
    EXPECT_TRUE(drew(1, 1, 2, "RSSI -45.000   "));
    EXPECT_TRUE(drew(1, 1, 3, "SNR  +31.000   "));
    EXPECT_TRUE(drew(1, 1, 4, "ASSI   ----    "));
    EXPECT_TRUE(drew(1, 21, 2, "MPX  +75.000"));
    EXPECT_TRUE(drew(1, 21, 3, "PIL  +6.800 "));
    EXPECT_TRUE(drew(1, 31, 1, "St"));
    EXPECT_TRUE(drew(1, 20, 2, "<"));
    EXPECT_TRUE(drew(1, 20, 4, ">"));
    for (const RecordedText& t : recordedTexts())
        EXPECT_EQ(t.text.find("+9"), std::string::npos) << "a cell no label names: " << t.text;
    // The adjacent-channel level back, no pilot: a mono reception.
    cell(CELL_FMRX_STATUS[6], static_cast<uint32_t>(-12));
    // A pilot of 0 is a valid value and not a missing one: it is shown as +0.000, and it switches
    // the reception mark from "St" to "Mo". The page is only redrawn, not opened again, so this
    // also shows that an open page follows its cells.
    cell(CELL_FMRX_STATUS[11], 0);
    refreshAll();
    startRecordingTexts();
    pageDraw(0, 0);
    stopRecordingTexts();
    EXPECT_TRUE(drew(1, 1, 4, "ASSI -12.000   "));
    EXPECT_TRUE(drew(1, 21, 3, "PIL  +0.000 "));
    EXPECT_TRUE(drew(1, 31, 1, "Mo"));
}
