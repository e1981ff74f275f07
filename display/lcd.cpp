// LCD frame buffer, fonts, text layout and number formatters.
#include "display/lcd.h"

#include "display/fonts.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "platform/programs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lumiro {

namespace {

// Turns text and numbers into 16-bit pixels written straight into the mapped frame buffer. The
// number formatters build a string and place it by its last cell through drawText, which converts
// cells to pixels and passes the glyphs to drawString and drawChar; drawTightNumber lays out its
// own cells. Pixels end in setPixel, which drops whatever falls outside the panel or the mapping,
// so drawing before openFramebuffer changes nothing. The mapping, the inverse flag and the test
// recorder sit in one static state, so inverse video stays in force until it is set again. The
// time helpers at the end keep their state in structs owned by the caller.
constexpr const char* kFbDevice = "/dev/fb0";
constexpr const char* kBlankControl = "/sys/class/graphics/fb0/blank";
constexpr const char* kSplashCommand = "cat /usr/local/imgs/radio.bmp > /dev/fb0";
constexpr int kMaxText = 128;

struct LcdState {
    int fd = -1;
    uint16_t* fb = nullptr;
    size_t size = 0; // bytes mapped
    uint16_t inverse = 0;
    TextRecorder recorder = nullptr;
};

LcdState& st()
{
    static LcdState s;
    return s;
}

uint16_t foreground()
{
    return st().inverse ? kLcdBlack : kLcdWhite;
}

uint16_t background()
{
    return st().inverse ? kLcdWhite : kLcdBlack;
}

// Draws `text` with its last character in `column` of the font's cells.
void drawRightAligned(int font, int column, int row, const char* text, int centred)
{
    // The text grows to the left: four characters ending in column 10 start in column 7.
    int len = static_cast<int>(strlen(text));
    drawText(font, column - len + 1, row, 0, text, len, centred);
}

} // namespace

int openFramebuffer()
{
    LcdState& s = st();
    s.fd = ioOpen(kFbDevice, O_RDWR);
    if (s.fd < 0) {
        perror("Error: cannot open framebuffer device");
        return 1;
    }
    printf("The framebuffer device was opened successfully.\n");
    struct fb_fix_screeninfo finfo;
    struct fb_var_screeninfo vinfo;
    memset(&finfo, 0, sizeof finfo);
    memset(&vinfo, 0, sizeof vinfo);
    if (ioIoctl(s.fd, FBIOGET_FSCREENINFO, &finfo) < 0) {
        perror("Error reading fixed information");
        return 2;
    }
    if (ioIoctl(s.fd, FBIOGET_VSCREENINFO, &vinfo) < 0) {
        perror("Error reading variable information");
        return 3;
    }
    printf("%dx%d, %dbpp\n", vinfo.xres, vinfo.yres, vinfo.bits_per_pixel);
    // A 256 x 64 panel at 16 bits per pixel gives 32768 bytes.
    s.size = static_cast<size_t>(vinfo.xres) * vinfo.yres * vinfo.bits_per_pixel / 8;
    void* p = ioMap(s.fd, s.size, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    if (p == MAP_FAILED || s.size == 0) {
        perror("Error: failed to map framebuffer device to memory");
        s.size = 0;
        return 4;
    }
    s.fb = static_cast<uint16_t*>(p);
    printf("The framebuffer device was mapped to memory successfully.\n");
    fflush(stdout);
    return 0;
}

void initFramebuffer()
{
    int r = openFramebuffer();
    if (r != 0)
        exit(r);
}

// Resetting the fields makes a second call do nothing and turns later pixel writes into no-ops.
void closeFramebuffer()
{
    LcdState& s = st();
    if (s.fb)
        ioUnmap(s.fb, s.size);
    if (s.fd >= 0)
        ioClose(s.fd);
    s.fb = nullptr;
    s.size = 0;
    s.fd = -1;
}

void setInverseVideo(uint16_t on)
{
    st().inverse = on;
}

void setPixel(int x, int y, uint16_t colour)
{
    if (x < 0 || y < 0 || x >= kLcdWidth || y >= kLcdHeight)
        return;
    // The pixel's word is x + 256 y whatever the device reports: a word past
    // a smaller mapping is dropped.
    size_t word = static_cast<size_t>(x) + static_cast<size_t>(kLcdWidth) * y;
    // The whole two-byte word must fit: pixel (255, 63) is word 16383 and needs 32768 mapped
    // bytes.
    if (!st().fb || (word + 1) * 2 > st().size)
        return;
    st().fb[word] = colour;
}

uint16_t getPixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= kLcdWidth || y >= kLcdHeight)
        return 0;
    size_t word = static_cast<size_t>(x) + static_cast<size_t>(kLcdWidth) * y;
    if (!st().fb || (word + 1) * 2 > st().size)
        return 0;
    return st().fb[word];
}

void fillScreen(uint16_t colour)
{
    for (int y = 0; y < kLcdHeight; y++)
        for (int x = 0; x < kLcdWidth; x++)
            setPixel(x, y, colour);
}

// Writes 0 whatever the inverse flag says, so the screen turns black even in inverse video.
void clearScreen()
{
    fillScreen(0);
}

// Gives the advance to the next character, or 0 with nothing drawn for an unknown font or a code
// without a glyph. Unlit pixels are painted in the background colour, so a new glyph replaces an
// old one without clearing first.
int drawChar(int code, int x, int y, int font)
{
    const LcdFont* f = lcdFont(font);
    if (!f || code < kGlyphFirst || code > kGlyphLast)
        return 0;
    int i = code - kGlyphFirst;
    if (f->offsets[i] == kNoGlyph)
        return 0;
    int w = f->widths[i];
    int stride = (w + 7) / 8;
    const uint8_t* rows = f->bits + f->offsets[i];
    uint16_t fg = foreground(), bg = background();
    // An underscore lays its line over what is there.
    bool opaque = code != '_';
    for (int r = 0; r < f->height; r++) {
        for (int c = 0; c < w; c++) {
            // Rows are padded to whole bytes. For a glyph 10 pixels wide the stride is 2, and
            // column 9 is tested in the second byte with mask 0x40.
            bool on = rows[r * stride + c / 8] & (0x80 >> (c % 8));
            if (on)
                setPixel(x + c, y + r, fg);
            else if (opaque)
                setPixel(x + c, y + r, bg);
        }
    }
    // Fonts 4 and 5 report three pixels less than the glyph width; in font 4, where drawString
    // moves by this value, the next glyph overlaps the last three columns.
    return font <= 3 ? w + 1 : w - 3;
}

// Fonts 1, 3 and 5 move by fixed cells of 8, 16 and 32 pixels, so a character without a glyph
// still takes up its cell there. The result is the sum of the glyph advances, which can differ
// from the distance moved in those fonts.
int drawString(const char* text, int x, int y, int font)
{
    int total = 0;
    // Read as unsigned so that the special glyphs 128 to 131 do not become negative codes, which
    // drawChar would refuse.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        int adv = drawChar(*p, x, y, font);
        total += adv;
        switch (font) {
        case 1: x += 8; break;
        case 3: x += 16; break;
        case 5: x += 32; break;
        default: x += adv; break;
        }
    }
    return total;
}

void drawText(int font, int column, int row, int marker, const char* text, int length, int centred)
{
    char buf[kMaxText + 1];
    int n = 0;
    // A negative length counts as 0 and a long one stops at 128; the copy also ends at the text's
    // own terminator, and a null text gives an empty string.
    int limit = std::min(std::max(length, 0), kMaxText);
    while (n < limit && text && text[n]) {
        buf[n] = text[n];
        n++;
    }
    buf[n] = 0;
    // The first three markers replace the whole text with one glyph, even when the text is empty.
    // The mask keeps the length, so "abc" becomes three dots.
    switch (marker) {
    case kMarkDegree: buf[0] = static_cast<char>(128); buf[1] = 0; break;
    case kMarkMoreAbove: buf[0] = static_cast<char>(130); buf[1] = 0; break;
    case kMarkMoreBelow: buf[0] = static_cast<char>(131); buf[1] = 0; break;
    case kMarkMask:
        for (int i = 0; i < n; i++)
            buf[i] = static_cast<char>(129);
        break;
    default: break;
    }
    int x = 0, y = 0;
    // Columns count from 1 in fonts 1 and 3 but from 0 in font 5, and rows from 1 in all three.
    // Font 1 at column 3, row 2 starts at pixel (16, 16), while font 5 at column 0, row 1 starts
    // at (12, 0). Centring affects only font 1. Other fonts are drawn at (0, 0).
    switch (font) {
    case 1:
        y = (row - 1) * 16;
        x = centred == 1 ? column * 8 + 36 : (column - 1) * 8;
        break;
    case 3:
        x = (column - 1) * 16;
        y = (row - 1) * 16;
        break;
    case 5:
        x = column * 32 + 12;
        y = (row - 1) * 64;
        break;
    default: break;
    }
    if (st().recorder)
        st().recorder(font, column, row, buf);
    drawString(buf, x, y, font);
}

void drawDecimal(int font, int column, int row, int digits, long value, int point, int centred)
{
    char num[48];
    digits = std::clamp(digits, 1, 20);
    // Subtracting in unsigned arithmetic gives the magnitude of the most negative long too, where
    // plain negation would overflow.
    unsigned long mag = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    snprintf(num, sizeof num, "%0*lu", digits, mag);
    char out[56];
    int len = static_cast<int>(strlen(num));
    int o = 0;
    if (value < 0)
        out[o++] = '-';
    for (int i = 0; i < len; i++) {
        // The point goes before the last `point` digits: -5 with digits 3 and point 1 is padded to
        // "005" and shown as "-00.5". With no digit left in front of it the point is omitted, so
        // digits should be at least point + 1.
        if (point > 0 && point < len && i == len - point)
            out[o++] = '.';
        out[o++] = num[i];
    }
    out[o] = 0;
    drawRightAligned(font, column, row, out, centred);
}

void drawHex(int font, int column, int row, int digits, unsigned long value, int centred)
{
    char out[24];
    // Zero picks the smallest even width up to 8 that holds the value: 0x12345 gives "012345".
    // Widths are minimums, so a larger value is printed in full and not cut.
    if (digits == 0)
        digits = value < 0x100 ? 2 : value < 0x10000 ? 4 : value < 0x1000000 ? 6 : 8;
    switch (digits) {
    case 2: snprintf(out, sizeof out, "%02lX", value); break;
    case 4: snprintf(out, sizeof out, "%04lX", value); break;
    case 6: snprintf(out, sizeof out, "%06lX", value); break;
    case 8: snprintf(out, sizeof out, "%08lX", value); break;
    default: snprintf(out, sizeof out, "%016lX", value); break;
    }
    drawRightAligned(font, column, row, out, centred);
}

void drawTightNumber(int column, int row, const char* text)
{
    constexpr int kCell = 16, kPointCell = 6, kHeight = 32;
    // Three digits and a point is what the power fields hold before the
    // text to their left ("MHz" on the status page); a wider number with
    // a decimal ("-10.0" dBm) is shown rounded to whole units instead.
    constexpr int kMaxWidth = 3 * kCell + kPointCell;
    auto widthOf = [&](const char* t) {
        int w = 0;
        for (const char* p = t; *p; p++)
            w += *p == '.' ? kPointCell : kCell;
        return w;
    };
    int width = widthOf(text);
    char whole[24];
    // "43.0" is 3 x 16 + 6 = 54 pixels and stays as it is; "-10.0" is 70 and becomes "-10", 48
    // pixels wide. A wide number without a point is left alone.
    if (width > kMaxWidth && strchr(text, '.')) {
        snprintf(whole, sizeof whole, "%ld", lround(strtod(text, nullptr)));
        text = whole;
        width = widthOf(text);
    }
    int right = column * kCell, y = (row - 1) * 16;
    int x = right - width;
    // The point below paints only its lit pixels, so its narrow cell relies on this fill to lose
    // what was there before.
    for (int yy = y; yy < y + kHeight; yy++)
        for (int xx = x; xx < right; xx++)
            setPixel(xx, yy, background());
    // The recorder gets the text as shown, after any rounding.
    if (st().recorder)
        st().recorder(3, column, row, text);
    for (const char* p = text; *p; p++) {
        if (*p == '.') {
            // The point as the font draws it: 2 x 4 pixels on the baseline.
            for (int yy = y + 22; yy < y + 26; yy++)
                for (int xx = x + 2; xx < x + 4; xx++)
                    setPixel(xx, yy, foreground());
            x += kPointCell;
        } else {
            drawChar(static_cast<unsigned char>(*p), x, y, 3);
            x += kCell;
        }
    }
}

void drawBrackets(int on, int columnLeft, int columnRight, int row)
{
    // Switching off draws spaces over the same two cells, so both calls need the same columns and
    // row to erase the brackets.
    drawText(1, columnLeft, row, 0, on ? "[" : " ", 1, 0);
    drawText(1, columnRight, row, 0, on ? "]" : " ", 1, 0);
}

int setLcdBlank(char c)
{
    int fd = ioOpen(kBlankControl, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("ERROR: could not open %c\n", c);
        return -1;
    }
    ssize_t n = write(fd, &c, 1);
    close(fd);
    if (n != 1) {
        printf("ERROR: write %c failed\n", c);
        return -2;
    }
    return 0;
}

void showSplash()
{
    // The redirection needs a shell. The image goes to the device itself, not through the mapping,
    // so this does not depend on openFramebuffer.
    runShellLine(kSplashCommand);
}

// The order of the stamps does not matter, as the absolute difference is taken.
uint64_t elapsedUs(const struct timespec* earlier, const struct timespec* later)
{
    int64_t a = static_cast<int64_t>(earlier->tv_sec) * 1000000000LL + earlier->tv_nsec;
    int64_t b = static_cast<int64_t>(later->tv_sec) * 1000000000LL + later->tv_nsec;
    uint64_t ns = static_cast<uint64_t>(b >= a ? b - a : a - b);
    uint64_t us = ns / 1000;
    // Past half an hour only the sub-second part still counts.
    if (ns / 1000000000ULL > 1800)
        return 1799999999ULL + us % 1000000ULL;
    return us;
}

int linearToCentiDb(double x)
{
    // log10 of 0 or less has no finite value.
    if (!(x > 0))
        return kCentiDbFloor;
    // A ratio of 2 gives 30 and 0.5 gives -30.
    return static_cast<int>(std::lround(100.0 * std::log10(x)));
}

void fillHLine4bpp(uint8_t* buffer, int x0, int x1, int y, uint8_t colour)
{
    if (!buffer || y < 0 || y >= kLcdHeight)
        return;
    // The colour's low four bits go into both halves of the byte: 5 becomes 0x55.
    uint8_t both = static_cast<uint8_t>((colour & 0x0F) | (colour & 0x0F) << 4);
    x0 = std::max(x0, 0);
    x1 = std::min(x1, kLcdWidth - 1);
    // Whole bytes are written, so x0 = 3 and x1 = 4 colour pixels 2 to 5. The x0 <= x1 test is
    // needed because a reversed pair such as 5 and 4 shares byte 2 and would still fill it.
    for (int x = x0 / 2; x <= x1 / 2 && x0 <= x1; x++)
        buffer[y * 128 + x] = both;
}

int appendLogLine(const char* path, const char* text)
{
    if (!path || !text)
        return -1;
    // Append mode creates a missing file, even when the text is empty and no line follows.
    FILE* f = ioFopen(path, "a");
    if (!f)
        return -1;
    int result = 0;
    if (text[0] != '\0') {
        time_t now = clockWallSeconds();
        struct tm t = {};
        localtime_r(&now, &t);
        char stamp[64];
        snprintf(stamp, sizeof stamp, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec);
        if (fprintf(f, "%s %s \n", stamp, text) < 0)
            result = -1;
    }
    // Buffered text may reach the file only here, so a failed close counts as a failed write.
    if (fclose(f) != 0)
        result = -1;
    return result;
}

struct timespec deadline60s(const struct timespec& now)
{
    struct timespec d = {};
    // Whole seconds held in the nanoseconds are carried over: 10 s and 1500000000 ns become 71 s
    // and 500000000 ns.
    d.tv_sec = now.tv_sec + 60 + static_cast<time_t>(now.tv_nsec / 1000000000L);
    d.tv_nsec = now.tv_nsec % 1000000000L;
    // The remainder of a negative count is negative, so one second is borrowed: -1 ns becomes
    // 999999999 ns.
    if (d.tv_nsec < 0) {
        d.tv_nsec += 1000000000L;
        d.tv_sec -= 1;
    }
    return d;
}

// Time is checked only when this is called, so the flag falls on the first step after the hold has
// passed, even if the input is still set. A new rise while the flag is up restarts the hold. The
// struct must start zeroed.
int holdTimerStep(HoldTimer* t, int input, uint64_t holdUs)
{
    struct timespec now;
    clockGetTime(CLOCK_MONOTONIC_RAW, &now);
    if (input && !t->input) {
        t->flag = 1;
        t->raisedAt = now;
    } else if (t->flag && elapsedUs(&t->raisedAt, &now) >= holdUs) {
        t->flag = 0;
    }
    t->input = input ? 1 : 0;
    return t->flag;
}

// The first step only starts the clock and returns the flag as the caller set it.
int blinkToggleStep(BlinkToggle* b, uint64_t periodUs)
{
    struct timespec now;
    clockGetTime(CLOCK_MONOTONIC_RAW, &now);
    if (!b->started) {
        b->started = true;
        b->since = now;
    } else if (elapsedUs(&b->since, &now) >= periodUs) {
        b->on = !b->on;
        // The next period runs from this step, not from the due time, so a gap of several periods
        // causes one flip, not a burst.
        b->since = now;
    }
    return b->on;
}

void setTextRecorder(TextRecorder recorder)
{
    st().recorder = recorder;
}

} // namespace lumiro
