// Page table, static texts and the status page, checked through the
// texts they draw and, for a few screens, as golden pictures.
#include "display/dbView.h"
#include "display/lcd.h"
#include "display/pages.h"
#include "display/tests/displayTestSupport.h"
#include "sim/simFb.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

using namespace lumiro;

namespace {

// One state of the transmitter as the status page sees it. The defaults give a quiet page (stereo
// input, RDS off, 98.5 MHz, no power), so a test sets only the fields it checks.
struct Status {
    // The power fields hold tenths: fwd 53 is 5.3 mW and dbm 430 is 43.0 dBm. A negative dbm is
    // stored as its two's complement bits, so tests cast it, as with -55 for -5.5 dBm.
    uint32_t mode = 22, preset = 1, slave = 0, freqHz = 98500000, family = 0, fwd = 0, dbm = 0, reflPct = 0;
    bool standbyBit = false;
    uint32_t statusBits = 0;
    int32_t tin = 0, tout = 0;
    bool tinBlank = false;
};

class PagesTest : public DisplayTest {
protected:
    // Publishes a status and shows page 1, recording its texts.
    void show(const Status& s)
    {
        // Every field is written on every call, so a cell set by an earlier case cannot leak into
        // the next one. The cells must be in place before refreshAll, and the refresh must come
        // before the page is opened.
        cell(CELL_OUTPUT_CFG_CODE, s.mode);
        cell(CELL_RESERVE_CONFIGURATION, s.preset);
        cell(CELL_EXCITER_MODE, s.slave);
        cell(CELL_OUTPUT_RF_FREQUENCY, s.freqHz);
        cell(CELL_HPS_TYPE_CODE, s.family);
        cell(CELL_TX_FWD_MW, s.fwd);
        cell(CELL_TX_FWD_DBM, s.dbm);
        cell(CELL_TX_REF_PERCENT, s.reflPct);
        // The cell holds the bitmap word with its bytes swapped. Swapping here lets tests name the
        // bits by their logical numbers, such as 1u << 26 for a warning.
        cell(CELL_EVENT_BITMAP[0], __builtin_bswap32(s.statusBits));
        // This bit is given in the cell's own byte order: bit 29 of the cell becomes bit 5 once
        // the bytes are swapped.
        cell(CELL_EVENT_BITMAP[1], s.standbyBit ? 1u << 29 : 0); // image-2 word 1 bit 5
        cell(CELL_AMP_TEMPERATURE, static_cast<uint32_t>(s.tin));
        cell(CELL_AMP_TEMPERATURE_2, static_cast<uint32_t>(s.tout));
        cell(CELL_SELECT_WRITE, s.tinBlank ? 1u << 16 : 0);
        refreshAll();
        // Starting a recording drops the texts of the previous one, and stopping keeps them, so
        // checks after show see this draw alone.
        startRecordingTexts();
        // Opening the page draws all of it, even when page 1 is already open. Tests that call show
        // in a loop rely on this to find unchanged texts again.
        gotoPage(1, 0);
        stopRecordingTexts();
    }
};

} // namespace

TEST_F(PagesTest, GotoPageDrawsTheStaticTextCentredOrFromTheLeft)
{
    startRecordingTexts();
    gotoPage(2, 0);
    EXPECT_EQ(currentPage(), 2);
    // The arguments are font, column, row and text, with columns and rows counted from 1.
    EXPECT_TRUE(drew(1, 1, 1, "       MAIN MENU     "));
    EXPECT_TRUE(drew(1, 1, 4, " CONFIGURATIONS      "));
    // Page 2 has 21 characters of 8 pixels, 168 in all, which leaves (256 - 168) / 2 = 44 pixels
    // on each side. The pixel probed lies in that left margin, on row 2.
    EXPECT_EQ(getPixel(4, 16 + 6), 0); // centred: column 1 starts at x = 44
    // The recorder is still running. Only the texts gathered so far are dropped, so the next
    // checks concern page 7 alone.
    recordedTexts().clear();
    cell(CELL_PSU_TYPE_CODE, 1); // an amplifier that measures every field of page 7
    cell(CELL_HPS_CODE, 3);
    refreshAll();
    gotoPage(7, 0);
    EXPECT_TRUE(drew(1, 1, 4, "Id1=    A Vmain=    V           "));
    // Page 7 has lines of 32 characters, which fill all 256 pixels and leave no margin. Ink must
    // therefore appear in the first character cell of row 4, y 48 to 63.
    bool ink = false; // "Id1=" from the left edge
    for (int x = 0; x < 8; x++)
        for (int y = 48; y < 64; y++)
            ink = ink || getPixel(x, y) != 0;
    EXPECT_TRUE(ink);
    // An id without a page: a cleared screen, no text, keys do nothing.
    recordedTexts().clear();
    gotoPage(24, 0);
    pageKey(514);
    pageDraw(0, 0);
    stopRecordingTexts();
    EXPECT_TRUE(recordedTexts().empty());
    EXPECT_EQ(currentPage(), 24);
    // A step of 7 against cells 8 pixels wide makes the probes fall on a different column of each
    // successive cell, so leftover glyphs are likely to be hit without reading every pixel.
    for (int x = 0; x < 256; x += 7)
        for (int y = 0; y < 64; y += 5)
            ASSERT_EQ(getPixel(x, y), 0);
}

TEST_F(PagesTest, StaticTextsKeepTheirSpacing)
{
    struct Case {
        uint8_t page;
        int line;
        const char* text;
    };
    for (Case c : {Case{0, 0, "   EXCITER SYSTEM    "}, Case{0, 2, "System Configuration "},
                   Case{1, 0, "FM onAir:        Rds:           "}, Case{1, 2, "          MHz                   "},
                   Case{1, 3, "Status:        Tin:    Tout:    "}, Case{4, 3, "-                    "},
                   Case{5, 3, "          %            %        "}, Case{9, 0, " dB -40 -18   -12 -9 -6 -3  0 +3"},
                   Case{30, 2, " ExtRds[     ]dBu  Mpx[     ]dBu"}, Case{51, 1, " REF. SELECTION [   ]"}})
        EXPECT_STREQ(staticLine(c.page, c.line), c.text) << int(c.page) << " " << c.line;
    // A width of 32 fills the screen and 21 is centred. Width 0 does not mean that a page cannot
    // be opened: page 53 draws fields of its own.
    EXPECT_EQ(staticWidth(1), 32);
    EXPECT_EQ(staticWidth(2), 21);
    EXPECT_EQ(staticWidth(52), 0);
    EXPECT_EQ(staticWidth(53), 0);
    EXPECT_EQ(staticWidth(31), 0);
}

TEST_F(PagesTest, StartPageOpensTheStatusPage)
{
    gotoPage(0, 0);
    EXPECT_EQ(currentPage(), 1);
}

TEST_F(PagesTest, InputModesDrawTheirSourceAndRds)
{
    struct Case {
        uint32_t mode;
        const char* source;
        const char* rds;
    };
    // The codes follow no arithmetic rule, so each is listed: 28 and 29 are MPX RX and then MPX1,
    // but 32 and 33 are MPX1 and then MPX RX. Names are padded to seven characters to cover a
    // longer one drawn before.
    for (Case c : {Case{0, "MONO   ", "OFF"}, Case{2, "MONO+P ", "OFF"}, Case{4, "MONO+P ", "INT"},
                   Case{6, "MONO+P ", "EXT"}, Case{22, "STEREO ", "OFF"}, Case{23, "AES-EBU", "OFF"},
                   Case{24, "MPX RX ", "OFF"}, Case{25, "MPX1   ", "OFF"}, Case{26, "STEREO ", "INT"},
                   Case{27, "AES-EBU", "INT"}, Case{28, "MPX RX ", "INT"}, Case{29, "MPX1   ", "INT"},
                   Case{30, "STEREO ", "EXT"}, Case{31, "AES-EBU", "EXT"}, Case{32, "MPX1   ", "EXT"},
                   Case{33, "MPX RX ", "EXT"}, Case{48, "MPX2   ", "OFF"}, Case{49, "MPX2   ", "INT"},
                   Case{50, "MPX1B  ", "OFF"}, Case{51, "MPX1B  ", "INT"}, Case{52, "MPX1B  ", "EXT"},
                   Case{53, "MPX2B  ", "OFF"}, Case{54, "MPX2B  ", "INT"}, Case{55, "MPXoIP ", "OFF"},
                   Case{56, "MPXoIP ", "INT"}, Case{57, "MPXaesA", "OFF"}, Case{58, "MPXaesA", "INT"},
                   Case{59, "MPXaesB", "OFF"}, Case{60, "MPXaesB", "INT"}}) {
        Status s;
        s.mode = c.mode;
        show(s);
        EXPECT_TRUE(drew(1, 10, 1, c.source)) << c.mode;
        EXPECT_TRUE(drew(1, 22, 1, c.rds)) << c.mode;
    }
    // Codes from the gaps in the table, the one just past its end and the largest value. They must
    // draw blanks of full width, not skip the draw, or an earlier source would stay on the screen.
    for (uint32_t mode : {1u, 5u, 34u, 61u, 0xFFFFFFFFu}) {
        Status s;
        s.mode = mode;
        show(s);
        EXPECT_TRUE(drew(1, 10, 1, "       ")) << mode;
        EXPECT_TRUE(drew(1, 22, 1, "   ")) << mode;
    }
}

TEST_F(PagesTest, PowerDisplayRule)
{
    struct Case {
        uint32_t tenthsMw;
        const char* number;
        const char* unit;
    };
    // Values below 10 of a unit have one decimal, larger ones none, except kW, which keeps its
    // decimal. Halves round up: 105 is 10.5 mW and gives 11. Rounding may carry into the next
    // form, so 9995 (999.5 mW) becomes 1.0 W and 99500 (9.95 W) becomes 10 W. It does not carry
    // from W to kW: 9999999 stays at 999 W, and 1.0 kW starts at exactly 10000000.
    for (Case c : {Case{0, "0.0", "mW"}, Case{53, "5.3", "mW"}, Case{99, "9.9", "mW"}, Case{100, "10", "mW"},
                   Case{104, "10", "mW"}, Case{105, "11", "mW"}, Case{9994, "999", "mW"}, Case{9995, "1.0", "W"},
                   Case{10000, "1.0", "W"}, Case{12499, "1.2", "W"}, Case{12500, "1.3", "W"},
                   Case{99499, "9.9", "W"}, Case{99500, "10", "W"}, Case{100000, "10", "W"},
                   Case{2504999, "250", "W"}, Case{2505000, "251", "W"}, Case{9994999, "999", "W"},
                   Case{9999999, "999", "W"}, Case{10000000, "1.0", "kW"}, Case{15000000, "1.5", "kW"},
                   Case{123450000, "12.3", "kW"}, Case{4294967295u, "429.5", "kW"}}) {
        PowerText p;
        ASSERT_TRUE(formatPower(c.tenthsMw, &p)) << c.tenthsMw;
        EXPECT_STREQ(p.number, c.number) << c.tenthsMw;
        EXPECT_STREQ(p.unit, c.unit) << c.tenthsMw;
    }
}

TEST_F(PagesTest, StatusPagePowerTextsByFamily)
{
    struct Case {
        uint32_t family, fwd, dbm;
        bool standbyBit;
        const char* unitText;
        int unitLen;
        int numberColumn;
        const char* number;
        bool reflected;
    };
    for (Case c : {
             Case{0, 53, 0, false, "       mW ", 10, 8, "5.3", true},
             Case{0, 2505000, 0, false, "        W ", 10, 8, "251", true},
             Case{0, 123450000, 0, false, "       kW ", 10, 7, "12.3", true},
             Case{9, 0, 430, false, "       dBm", 10, 7, "43.0", true},
             Case{9, 0, static_cast<uint32_t>(-55), false, "       dBm", 10, 7, "-5.5", true},
             Case{17, 0, 430, true, "           dBm", 14, 7, "43.0", false},
             // At -10.0 dBm or less the decimal would reach into "MHz".
             Case{9, 0, static_cast<uint32_t>(-100), false, "       dBm", 10, 7, "-10", true},
             Case{17, 0, static_cast<uint32_t>(-355), true, "           dBm", 14, 7, "-36", false},
         }) {
        Status s;
        s.family = c.family;
        s.fwd = c.fwd;
        s.dbm = c.dbm;
        s.standbyBit = c.standbyBit;
        // A value found nowhere else in these cases, so the text "  7" in row 3 can only be the
        // reflected power.
        s.reflPct = 7;
        show(s);
        EXPECT_TRUE(drew(1, 14, 3, std::string(c.unitText, c.unitLen))) << c.number;
        EXPECT_TRUE(drew(3, 10, 2, c.number)) << c.number;
        // Comparing with the flag checks both ways: families 0 and 9 must draw the reflected
        // power, and family 17 must not.
        EXPECT_EQ(drew(1, 29, 3, "  7"), c.reflected) << c.number;
    }
    // "MHz" (row 2, x 80 to 103) is the same whatever power stands beside it.
    auto mhz = [&](uint32_t family, uint32_t dbm) {
        Status s;
        s.family = family;
        s.dbm = dbm;
        // Without this bit family 17 would show standby and no number, and the comparison would
        // prove nothing for it.
        s.standbyBit = true;
        show(s);
        std::vector<uint16_t> f = frame(), out;
        // Cuts 24 by 16 pixels out of the frame, line by line; a line of the frame buffer is 256
        // words long.
        for (int y = 16; y < 32; y++)
            out.insert(out.end(), f.begin() + y * 256 + 80, f.begin() + y * 256 + 104);
        return out;
    };
    std::vector<uint16_t> plain = mhz(0, 0);
    // The values include -599, the last step before standby at -600, and -100, where the decimal
    // is first dropped.
    for (uint32_t family : {9u, 17u})
        for (int32_t dbm : {-100, -355, -599, 430})
            EXPECT_TRUE(mhz(family, static_cast<uint32_t>(dbm)) == plain) << family << " " << dbm;
    // Family 17 without the bit, or at -60.0 dBm: standby, no number.
    for (auto [bit, dbm] : {std::pair{false, 430u}, std::pair{true, static_cast<uint32_t>(-600)}}) {
        Status s;
        s.family = 17;
        s.standbyBit = bit;
        s.dbm = dbm;
        show(s);
        EXPECT_TRUE(drew(1, 14, 3, "  STANDBY"));
        // The number must be missing whatever its value, so the recording is searched for anything
        // in the large font at its place.
        for (const RecordedText& t : recordedTexts())
            EXPECT_FALSE(t.font == 3 && t.column == 10) << t.text;
    }
}

TEST_F(PagesTest, StatusTextsFrequencyAndTemperatures)
{
    struct Case {
        uint32_t bits;
        const char* text;
    };
    // Several bits may be set at once and the text shows the one that ranks highest. Each pair
    // sets two neighbours in the ranking: bit 27 beats 26, 28 beats 27, 20 beats 28 and 19 beats
    // 20, which is not the order of the bit numbers.
    for (Case c : {Case{0, "OK     "}, Case{1u << 26, "WARNING"}, Case{1u << 27 | 1u << 26, "ALARM  "},
                   Case{1u << 28 | 1u << 27, "FAILURE"}, Case{1u << 20 | 1u << 28, "LOCKOUT"},
                   Case{1u << 19 | 1u << 20, "INTLOCK"}}) {
        Status s;
        s.statusBits = c.bits;
        show(s);
        EXPECT_TRUE(drew(1, 8, 4, c.text)) << c.text;
    }
    struct Temp {
        int32_t value;
        int column;
        const char* text;
    };
    // Values from -99 to 998 are shown as numbers, and those beyond become dashes. Two characters
    // start at column 20 and three at column 19, so the value always ends at column 21, right
    // before the sign at column 22.
    for (Temp t : {Temp{45, 20, "45"}, Temp{-5, 20, "-5"}, Temp{-99, 19, "-99"}, Temp{998, 19, "998"},
                   Temp{999, 20, "--"}, Temp{-100, 19, "---"}}) {
        Status s;
        s.tin = t.value;
        s.tout = t.value;
        show(s);
        EXPECT_TRUE(drew(1, t.column, 4, t.text)) << t.value;
        // The outer temperature uses the same layout ten columns further right.
        EXPECT_TRUE(drew(1, t.column + 10, 4, t.text)) << t.value;
        EXPECT_TRUE(drew(1, 22, 4, "\x80"));
        EXPECT_TRUE(drew(1, 32, 4, "\x80"));
    }
    Status s;
    s.tin = 45;
    s.tout = 28;
    // Blanking hides the inner temperature and its sign, although tin holds a valid 45. The outer
    // one must stay.
    s.tinBlank = true;
    s.freqHz = 107900000;
    s.preset = 3;
    s.slave = 1;
    show(s);
    EXPECT_FALSE(drew(1, 20, 4, "45"));
    EXPECT_FALSE(drew(1, 22, 4, "\x80"));
    EXPECT_TRUE(drew(1, 30, 4, "28"));
    EXPECT_TRUE(drew(3, 1, 2, "107.9"));
    EXPECT_TRUE(drew(1, 27, 1, "P3 "));
    EXPECT_TRUE(drew(1, 30, 1, "SLV"));
}

TEST_F(PagesTest, StatusPageRedrawsOnlyWhatChanged)
{
    Status s;
    s.tin = 45;
    s.tout = 28;
    show(s);
    std::vector<uint16_t> shown = frame();
    startRecordingTexts();
    pageDraw(0, 0);
    // No value has changed since the page was opened, so a second draw must write nothing.
    EXPECT_TRUE(recordedTexts().empty());

    cell(CELL_TX_FWD_MW, 53); // the forward power: rows 2 and 3 only
    refreshAll();
    pageDraw(0, 0);
    EXPECT_TRUE(drew(3, 10, 2, "5.3"));
    // The frequency has not changed, but it shares row 2 with the power and is drawn again with
    // it.
    EXPECT_TRUE(drew(3, 1, 2, " 98.5"));
    for (const RecordedText& t : recordedTexts())
        EXPECT_TRUE(t.row == 2 || t.row == 3) << t.row << " " << t.text;

    recordedTexts().clear();
    cell(CELL_AMP_TEMPERATURE_2, 7); // the outer temperature: its own cells of row 4
    refreshAll();
    pageDraw(0, 0);
    stopRecordingTexts();
    // The list is compared whole, so order counts: the label comes first, its trailing blanks
    // wiping the old value, then the padded number and the sign. Nothing else of row 4 may be
    // drawn.
    std::vector<RecordedText> want = {{1, 24, 4, "Tout:    "}, {1, 30, 4, " 7"}, {1, 32, 4, "\x80"}};
    EXPECT_EQ(recordedTexts(), want);

    // Back to the first values: the same picture as the first draw.
    cell(CELL_TX_FWD_MW, 0);
    cell(CELL_AMP_TEMPERATURE_2, 28);
    refreshAll();
    pageDraw(0, 0);
    // Equal pixels show that the partial redraws left nothing behind from the values in between.
    EXPECT_TRUE(frame() == shown);
}

TEST_F(PagesTest, GoldenStatusPages)
{
    struct Case {
        const char* name;
        Status s;
    };
    // Each later status is a copy of an earlier one with a few fields changed. An edit to kw
    // therefore alters the other golden pictures too, wherever they do not override the field.
    Status kw;
    kw.mode = 26;
    kw.fwd = 15000000;
    kw.reflPct = 3;
    kw.statusBits = 1u << 26;
    kw.tin = 45;
    kw.tout = 28;
    Status mw = kw;
    mw.mode = 55;
    mw.fwd = 53;
    mw.statusBits = 0;
    mw.freqHz = 87500000;
    Status w = kw;
    w.mode = 4;
    w.fwd = 2505000;
    w.statusBits = 1u << 19;
    w.slave = 1;
    w.preset = 2;
    Status dbm9 = kw;
    dbm9.family = 9;
    dbm9.dbm = 430;
    Status dbm17 = dbm9;
    dbm17.family = 17;
    dbm17.standbyBit = true;
    Status standby = dbm17;
    standby.standbyBit = false;
    // Both temperatures lie just outside the range that can be shown, so this picture also covers
    // the dashes.
    standby.tin = 999;
    standby.tout = -100;
    for (const Case& c : {Case{"status_kw", kw}, Case{"status_mw", mw}, Case{"status_w", w},
                          Case{"status_dbm9", dbm9}, Case{"status_dbm17", dbm17},
                          Case{"status_standby", standby}}) {
        show(c.s);
        expectGolden(c.name);
    }
    // Removes the last status page, so that none of it can end up in the picture of the notice.
    clearScreen();
    drawRebootNotice();
    expectGolden("reboot_notice");
}

TEST_F(PagesTest, FbshotPictureEqualsTheFrameBuffer)
{
    // Every kind of word: black, white, and RGB565 colours.
    const uint16_t words[] = {0, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410, 0x1234};
    // The pattern moves on by one word per pixel and per line, so a picture shifted by one pixel
    // in either direction no longer matches.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 256; x++)
            setPixel(x, y, words[(x + y) % 7]);
    std::vector<uint16_t> fb = frame();
    for (int scale : {1, 4}) {
        std::string shot = host("/tmp/fb.png");
        // Starts at a value that is not success, so a run that reports no status fails the check.
        int status = -1;
        runInSandbox(root, toolPath("fbshot ") + shot + " --scale " + std::to_string(scale),
                     &status);
        ASSERT_EQ(status, 0);
        DecodedPng png;
        std::string why;
        ASSERT_TRUE(decodePng(shot, &png, &why)) << why;
        ASSERT_EQ(png.width, 256 * scale);
        ASSERT_EQ(png.height, 64 * scale);
        for (int y = 0; y < png.height; y++)
            for (int x = 0; x < png.width; x++) {
                // Integer division leads each picture pixel back to its source: at scale 4, x 4 to
                // 7 all come from frame buffer column 1.
                uint16_t w = fb[x / scale + 256 * (y / scale)];
                const uint8_t* p = &png.rgb[(static_cast<size_t>(y) * png.width + x) * 3];
                // Each colour is widened to 8 bits by repeating its top bits below, so that full
                // scale reaches 255: 31 gives 248 | 7. The word 0x8410 has 16, 32 and 16 and
                // becomes 132, 130 and 132.
                int r = (w >> 11) & 31, g = (w >> 5) & 63, b = w & 31;
                ASSERT_EQ(p[0], (r << 3) | (r >> 2)) << x << "," << y;
                ASSERT_EQ(p[1], (g << 2) | (g >> 4)) << x << "," << y;
                ASSERT_EQ(p[2], (b << 3) | (b >> 2)) << x << "," << y;
            }
    }
    // Blanked: grey all over.
    setLcdBlank('1');
    int status = -1;
    runInSandbox(root, toolPath("fbshot ") + host("/tmp/grey.png") + " --scale 1", &status);
    ASSERT_EQ(status, 0);
    DecodedPng png;
    std::string why;
    ASSERT_TRUE(decodePng(host("/tmp/grey.png"), &png, &why)) << why;
    // All three channels of every pixel are 128, with nothing left of the pattern drawn above.
    EXPECT_EQ(png.rgb, std::vector<uint8_t>(256 * 64 * 3, 128));
    // Usage errors.
    runInSandbox(root, toolPath("fbshot"), &status);
    // Called without a file name, the tool must exit with 2, as it must for a scale of 0.
    EXPECT_EQ(status, 2);
    runInSandbox(root, toolPath("fbshot x.png --scale 0"), &status);
    EXPECT_EQ(status, 2);
}

TEST_F(PagesTest, ConfigurationPagesFollowTheSystemType)
{
    // line3 and line4 are rows 3 and 4 of page 26, and fm4 is row 4 of page 28.
    struct Case {
        uint8_t type;
        const char* line3;
        const char* line4;
        const char* fm4;
    };
    // Types 10 and 11 have an input entry in row 3 and type 3 a network entry, which moves VRL
    // SETUP down to row 4. Only type 10 offers the receiver settings on page 28.
    for (Case c : {Case{1, " VRL SETUP           ", "                     ", "                     "},
                   Case{2, " VRL SETUP           ", "                     ", "                     "},
                   Case{10, " INPUT SETTINGS      ", " VRL SETUP           ", " INPUT RX SETTINGS   "},
                   Case{11, " INPUT SETTINGS      ", " VRL SETUP           ", "                     "},
                   Case{3, " NETWORK             ", " VRL SETUP           ", "                     "}}) {
        cell(CELL_FUNCTIONAL_TYPE, c.type);
        refreshAll();
        // One recording covers both pages, and drew finds a text whichever of the two drew it.
        startRecordingTexts();
        gotoPage(26, 0);
        gotoPage(28, 0);
        stopRecordingTexts();
        EXPECT_EQ(pageSystemType(), c.type);
        EXPECT_TRUE(drew(1, 1, 1, "  CONFIGURATION MENU ")) << int(c.type);
        EXPECT_TRUE(drew(1, 1, 2, " RF SETTINGS         ")) << int(c.type);
        EXPECT_TRUE(drew(1, 1, 3, c.line3)) << int(c.type);
        EXPECT_TRUE(drew(1, 1, 4, c.line4)) << int(c.type);
        EXPECT_TRUE(drew(1, 1, 4, c.fm4)) << int(c.type);
        EXPECT_TRUE(drew(1, 1, 3, " INPUT LEVELS        ")) << int(c.type);
    }
}
