// Frame buffer, fonts, text layout, number formatters and the small helpers.
#include "display/fonts.h"
#include "display/lcd.h"
#include "display/tests/displayTestSupport.h"
#include "sim/simFb.h"

#include <fstream>
#include <unistd.h>

using namespace lumiro;

namespace {

using LcdTest = DisplayTest;

// The rows of a glyph as bytes of its first column byte.
std::vector<uint8_t> glyphRows(int font, int code)
{
    const LcdFont* f = lcdFont(font);
    // The table starts at kGlyphFirst and nothing checks the range, so pass a font from 1 to 5 and
    // a code that has a glyph.
    int i = code - kGlyphFirst;
    // Rows are padded to whole bytes: a width of 8 takes 1 byte, 16 takes 2 and 24 takes 3.
    // Stepping by the stride and keeping one byte gives only the leftmost 8 pixels of a wide
    // glyph.
    int stride = (f->widths[i] + 7) / 8;
    std::vector<uint8_t> rows;
    for (int r = 0; r < f->height; r++)
        rows.push_back(f->bits[f->offsets[i] + r * stride]);
    return rows;
}

} // namespace

TEST(Fonts, LayoutOfTheFiveFonts)
{
    const int heights[] = {16, 16, 32, 26, 48};
    for (int font = 1; font <= 5; font++) {
        const LcdFont* f = lcdFont(font);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->height, heights[font - 1]);
        for (int code : {int('A'), int('0'), 128, 129, 130, 131})
            EXPECT_NE(f->offsets[code - kGlyphFirst], kNoGlyph) << font << " " << code;
        // Codes 127 and 132 have entries in the table, but marked as empty, so a lookup must
        // compare the offset with kNoGlyph before it reads bits.
        EXPECT_EQ(f->offsets[127 - kGlyphFirst], kNoGlyph);
        EXPECT_EQ(f->offsets[132 - kGlyphFirst], kNoGlyph);
    }
    EXPECT_EQ(lcdFont(0), nullptr);
    EXPECT_EQ(lcdFont(6), nullptr);
    // Fixed fonts 1, 3 and 5; fonts 2 and 4 follow the ink.
    EXPECT_EQ(lcdFont(1)->widths['i' - kGlyphFirst], 8);
    EXPECT_EQ(lcdFont(3)->widths['A' - kGlyphFirst], 16);
    EXPECT_EQ(lcdFont(5)->widths['A' - kGlyphFirst], 24);
    EXPECT_LT(lcdFont(2)->widths['i' - kGlyphFirst], lcdFont(2)->widths['W' - kGlyphFirst]);
    EXPECT_LT(lcdFont(4)->widths['i' - kGlyphFirst], lcdFont(4)->widths['W' - kGlyphFirst]);
}

TEST(Fonts, GoldenGlyphs)
{
    // Font 1 "H" and "_", the degree sign and the two list arrows, top
    // bit leftmost.
    EXPECT_EQ(glyphRows(1, 'H'), (std::vector<uint8_t>{0x00, 0x00, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x42, 0x42, 0x42,
                                                       0x42, 0x42, 0x00, 0x00, 0x00, 0x00}));
    // The only ink is on row 13, below the last ink row of "H" (row 11), which is what lets the
    // overlay test tell the two apart.
    EXPECT_EQ(glyphRows(1, '_'), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7E, 0, 0}));
    EXPECT_EQ(glyphRows(1, 128), (std::vector<uint8_t>{0, 0, 0, 0x38, 0x6C, 0x44, 0x6C, 0x38, 0, 0, 0, 0, 0, 0, 0,
                                                       0}));
    EXPECT_EQ(glyphRows(1, 130), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x10, 0x38, 0x7C, 0xFE, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(glyphRows(1, 131), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xFE, 0x7C, 0x38, 0x10, 0, 0, 0, 0, 0, 0}));
    // Font 5 doubles font 4's source: every row comes twice.
    std::vector<uint8_t> big = glyphRows(5, 'H');
    for (size_t r = 0; r < big.size(); r += 2)
        EXPECT_EQ(big[r], big[r + 1]) << r;
}

TEST_F(LcdTest, CharactersAdvanceByFontAndMissingGlyphsDrawNothing)
{
    struct Case {
        int code, font, advance;
    };
    const int w4 = lcdFont(4)->widths['W' - kGlyphFirst];
    // Fonts 1 and 3 advance by the glyph width plus 1 (8 gives 9, 16 gives 17), fonts 4 and 5 by
    // the width less 3 (24 gives 21). A code without a glyph or an unknown font gives 0.
    for (Case c : {Case{'H', 1, 9}, Case{'H', 3, 17}, Case{'H', 5, 21}, Case{'W', 4, w4 - 3}, Case{31, 1, 0},
                   Case{133, 1, 0}, Case{127, 1, 0}, Case{'H', 0, 0}, Case{'H', 6, 0}})
        EXPECT_EQ(drawChar(c.code, 0, 0, c.font), c.advance) << c.code << " font " << c.font;
    clearScreen();
    EXPECT_EQ(drawString("HH", 0, 0, 1), 18);
    // The returned 18 is the sum of two advances of 9, yet the glyphs sit 8 apart. Column 9 is the
    // left stem of the second H; a start at 9 would leave it blank.
    EXPECT_EQ(getPixel(8 + 1, 2), kLcdWhite); // second H starts 8 pixels on
}

TEST_F(LcdTest, TextPastTheRightEdgeIsClippedWithoutWrapping)
{
    clearScreen();
    // The four cells start at 240, 248, 256 and 264, so two fit. The frame is addressed as x + 256
    // * y, so an unclipped third H would reappear at the left edge one row down, in the columns
    // scanned below.
    drawString("HHHH", 240, 0, 1);
    EXPECT_EQ(getPixel(241, 2), kLcdWhite);
    EXPECT_EQ(getPixel(249, 2), kLcdWhite);
    std::vector<uint16_t> fb = frame();
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(fb[x + 256 * y], 0) << x << "," << y;
    // Off the screen in any direction: nothing written.
    setPixel(-1, 0, kLcdWhite);
    setPixel(0, 64, kLcdWhite);
    // Unclipped, this would be word 256, the first pixel of row 1, which is checked below.
    setPixel(256, 0, kLcdWhite);
    fb = frame();
    EXPECT_EQ(fb[0], 0);
    EXPECT_EQ(fb[256], 0);
}

TEST_F(LcdTest, UnderscoreOverlaysAndInverseVideoSwapsColours)
{
    clearScreen();
    drawChar('H', 0, 0, 1);
    // The underscore must not paint its background: (1, 2) is blank in its glyph and would wipe
    // the stem of the H.
    drawChar('_', 0, 0, 1);
    EXPECT_EQ(getPixel(1, 2), kLcdWhite);  // the H stays
    EXPECT_EQ(getPixel(2, 13), kLcdWhite); // the line lies over it
    setInverseVideo(1);
    drawChar('H', 16, 0, 1);
    // Row 0 of "H" has no ink, so this pixel shows the background colour alone.
    EXPECT_EQ(getPixel(16, 0), kLcdWhite); // background
    EXPECT_EQ(getPixel(17, 2), kLcdBlack); // ink
}

TEST_F(LcdTest, TextCellsMarkersAndNumberFields)
{
    clearScreen();
    drawText(1, 1, 1, 0, "H", 1, 1); // centred: x = 1 * 8 + 36
    EXPECT_EQ(getPixel(44 + 1, 2), kLcdWhite);
    // This is where the stem would be if the text had been placed at column 1 without centring.
    EXPECT_EQ(getPixel(1, 2), 0);
    // Columns and rows count from 1: (3 - 1) * 8 = 16 and (2 - 1) * 16 = 16.
    drawText(1, 3, 2, 0, "H", 1, 0); // x = 16, y = 16
    EXPECT_EQ(getPixel(16 + 1, 16 + 2), kLcdWhite);

    startRecordingTexts();
    // The degree and arrow marks replace the whole text with one glyph, here three characters with
    // code 128, while the mask mark below replaces each character with code 129.
    drawText(1, 5, 4, kMarkDegree, "xyz", 3, 0);
    drawText(1, 20, 2, kMarkMoreAbove, " ", 1, 0);
    drawText(1, 20, 4, kMarkMoreBelow, " ", 1, 0);
    drawText(1, 2, 3, kMarkMask, "1234", 4, 0);
    drawText(1, 1, 1, 0, "ABCDEF", 3, 0);
    // Numbers are right-aligned, the given column holding the last character: four digits ending
    // at 10 start at 7. A width of 0 means no padding; a width of 8 pads with zeros and starts at
    // 3.
    drawHex(1, 10, 1, 0, 0x1234, 0);
    drawHex(1, 10, 2, 0, 0xAB, 0);
    drawHex(1, 10, 3, 8, 0x1234, 0);
    // Five digits with one decimal: 1025 becomes 01025, then 0102.5. The point takes a column too,
    // so the six characters start at 5.
    drawDecimal(1, 10, 4, 5, 1025, 1, 0);
    // The sign comes on top of the three digits, and a decimal count of -1 gives no point.
    drawDecimal(1, 30, 4, 3, -5, -1, 0);
    // As many decimals as digits leaves nothing before the point, and no point is drawn.
    drawDecimal(1, 30, 3, 3, 12, 3, 0);
    drawBrackets(1, 4, 9, 2);
    stopRecordingTexts();
    std::vector<RecordedText> want = {
        {1, 5, 4, "\x80"},  {1, 20, 2, "\x82"}, {1, 20, 4, "\x83"}, {1, 2, 3, "\x81\x81\x81\x81"},
        {1, 1, 1, "ABC"},   {1, 7, 1, "1234"},  {1, 9, 2, "AB"},    {1, 3, 3, "00001234"},
        {1, 5, 4, "0102.5"}, {1, 27, 4, "-005"}, {1, 28, 3, "012"},  {1, 4, 2, "["},
        {1, 9, 2, "]"},
    };
    EXPECT_EQ(recordedTexts(), want);
}

TEST_F(LcdTest, SmallerReportedGeometryDropsPixelsPastTheMapping)
{
    closeFramebuffer();
    // The setting must be in the file before the reopening. The temporary stream closes at the end
    // of this statement, which flushes it.
    std::ofstream(simFbPath() + ".fail") << "yres 32\n";
    ASSERT_EQ(openFramebuffer(), 0);
    fillScreen(kLcdWhite);
    std::vector<uint16_t> fb = frame();
    EXPECT_EQ(fb[255 + 256 * 31], kLcdWhite);
    // Row 32 is the first beyond the reported height, so the fill must leave it untouched although
    // the simulated frame still holds 64 rows.
    EXPECT_EQ(fb[256 * 32], 0);
    EXPECT_EQ(fb[255 + 256 * 63], 0);
}

TEST(LcdHelpers, ElapsedMicrosecondsAndItsCap)
{
    struct Case {
        timespec a, b;
        uint64_t us;
    };
    // The order of the two times does not matter, and nanoseconds below a microsecond are dropped.
    // The cap replaces only the whole seconds above 1800: for 1801.25 s they become 1799999999 and
    // the 250000 of the fraction are still added.
    for (Case c : {Case{{10, 0}, {11, 500000000}, 1500000}, Case{{11, 500000000}, {10, 0}, 1500000},
                   Case{{0, 0}, {1800, 999}, 1800000000}, Case{{0, 0}, {1801, 250000000}, 1799999999 + 250000},
                   Case{{5, 0}, {5, 999}, 0}})
        EXPECT_EQ(elapsedUs(&c.a, &c.b), c.us) << c.b.tv_sec;
}

TEST(LcdHelpers, CentiDecibelsWithAFloorForZeroAndBelow)
{
    // The results are in tenths of a decibel: a ratio of 10 is 10 dB, given as 100, and 2 is about
    // 3.01 dB, given as 30. Zero and negative ratios have no logarithm, hence the floor.
    EXPECT_EQ(linearToCentiDb(10), 100);
    EXPECT_EQ(linearToCentiDb(2), 30);
    EXPECT_EQ(linearToCentiDb(1), 0);
    EXPECT_EQ(linearToCentiDb(0.5), -30);
    EXPECT_EQ(linearToCentiDb(0), kCentiDbFloor);
    EXPECT_EQ(linearToCentiDb(-4), kCentiDbFloor);
}

TEST(LcdHelpers, FourBitLineFillsBothNibbles)
{
    uint8_t buf[128 * 64] = {};
    // Two pixels share a byte and a row takes 128 bytes. Pixels 2 to 5 of row 1, both ends
    // included, are bytes 1 and 2 of that row.
    fillHLine4bpp(buf, 2, 5, 1, 0x3);
    EXPECT_EQ(buf[128 + 1], 0x33);
    EXPECT_EQ(buf[128 + 2], 0x33);
    EXPECT_EQ(buf[128 + 0], 0);
    EXPECT_EQ(buf[128 + 3], 0);
}

TEST(LcdHelpers, DeadlineIsSixtySecondsAheadNormalised)
{
    struct Case {
        timespec now, want;
    };
    // The nanoseconds must end in 0 to 999999999: 1500000000 carries one second (60 + 1), and
    // -250000000 borrows one (70 - 1, leaving 750000000).
    for (Case c : {Case{{100, 5}, {160, 5}}, Case{{0, 1500000000}, {61, 500000000}},
                   Case{{10, -250000000}, {69, 750000000}}, Case{{7, 999999999}, {67, 999999999}}})
        EXPECT_EQ(std::make_pair(deadline60s(c.now).tv_sec, deadline60s(c.now).tv_nsec),
                  std::make_pair(c.want.tv_sec, c.want.tv_nsec))
            << c.now.tv_sec << "." << c.now.tv_nsec;
}

TEST_F(LcdTest, HoldTimerAndBlinkFollowTheMonotonicRawClock)
{
    HoldTimer hold = {};
    EXPECT_EQ(holdTimerStep(&hold, 0, 500000), 0);
    EXPECT_EQ(holdTimerStep(&hold, 1, 500000), 1) << "raised on the rising input";
    clockAdvanceUs(400000);
    EXPECT_EQ(holdTimerStep(&hold, 1, 500000), 1) << "a held input does not raise it again";
    // This makes exactly 500000 since the rise, so the output drops when the hold time is reached,
    // not after it is exceeded.
    clockAdvanceUs(100000);
    EXPECT_EQ(holdTimerStep(&hold, 1, 500000), 0) << "dropped after the hold time";
    // The input has to be seen at 0 before another rise counts; any nonzero value, such as 2
    // below, counts as high.
    EXPECT_EQ(holdTimerStep(&hold, 0, 500000), 0);
    EXPECT_EQ(holdTimerStep(&hold, 2, 500000), 1) << "raised again on the next rise";

    BlinkToggle blink = {};
    std::string seen;
    // The first step gives 0 and starts the period. Steps come every 100 ms, so the flips fall on
    // k = 3 and k = 6.
    for (int k = 0; k < 8; k++) {
        seen += blinkToggleStep(&blink, 300000) ? '1' : '0';
        clockAdvanceUs(100000);
    }
    EXPECT_EQ(seen, "00011100") << "flipped each time 300 ms have passed";
}

TEST_F(LcdTest, LogLinesCarryTheLocalTime)
{
    const std::string path = "/tmp/lumiro.log";
    ASSERT_EQ(appendLogLine(path.c_str(), "first"), 0);
    // An empty text succeeds but adds no line, as the expected content below shows.
    ASSERT_EQ(appendLogLine(path.c_str(), ""), 0);
    ASSERT_EQ(appendLogLine(path.c_str(), "second"), 0);
    // The stamp is rebuilt after the writes, so the comparison needs the clock to show the same
    // second as when the lines were written.
    time_t now = clockWallSeconds();
    struct tm t = {};
    localtime_r(&now, &t);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    std::string text = readSandboxFile(path.c_str());
    EXPECT_EQ(text, std::string(stamp) + "  first \n" + stamp + "  second \n");
    EXPECT_EQ(appendLogLine("/no-such-folder/x.log", "x"), -1);
}

TEST_F(LcdTest, BlankingControlAndSplash)
{
    EXPECT_EQ(setLcdBlank('1'), 0);
    EXPECT_EQ(readSandboxFile("/sys/class/graphics/fb0/blank"), "1");
    EXPECT_EQ(setLcdBlank('0'), 0);
    EXPECT_EQ(readSandboxFile("/sys/class/graphics/fb0/blank"), "0");
    clearScreen();
    showSplash();
    // The image is compared from its first byte as raw 16-bit words, so despite its extension it
    // is laid out like the frame buffer, with no header skipped.
    EXPECT_EQ(frame(), [] {
        std::ifstream in(sysPath("/usr/local/imgs/radio.bmp"), std::ios::binary);
        std::vector<uint16_t> w(kSimFbSize / 2);
        in.read(reinterpret_cast<char*>(w.data()), kSimFbSize);
        return w;
    }());
    // The file goes first because rmdir removes only empty folders. With the folder gone as well,
    // opening the file fails even if the open would create it.
    unlink(sysPath("/sys/class/graphics/fb0/blank").c_str());
    rmdir(sysPath("/sys/class/graphics/fb0").c_str());
    testing::internal::CaptureStdout();
    EXPECT_EQ(setLcdBlank('1'), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: could not open 1\n");
}

class LumiroProgram : public SandboxTest {};

TEST_F(LumiroProgram, FrameBufferFailuresEndWithTheirStatus)
{
    struct Case {
        const char* knob;
        int status;
        const char* line;
    };
    // Each knob makes one stage of the start-up fail, and the exit status tells which.
    for (Case c : {Case{"open", 1, "Error: cannot open framebuffer device: "},
                   Case{"fscreen", 2, "Error reading fixed information: "},
                   Case{"vscreen", 3, "Error reading variable information: "},
                   Case{"map", 4, "Error: failed to map framebuffer device to memory: "}}) {
        std::ofstream(simFbPath() + ".fail") << c.knob << "\n";
        // Starting from -1 keeps a run that never sets the status from matching an expected one.
        int status = -1;
        std::string out = runInSandbox(root, lumiroBin(), &status);
        EXPECT_EQ(status, c.status) << c.knob;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(out.find("mapped to memory successfully"), std::string::npos);
    }
}
