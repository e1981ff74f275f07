// fbshot: renders the LCD of the sandbox CORVANE_ROOT names as a PNG.
//
//   fbshot OUT.png [--scale N] [--every S]
//
// Each pixel becomes an N x N block (4 by default): 0xFFFF white, 0 black,
// other words as RGB565. While the blanking control holds "1" the screen is
// drawn grey, as the panel shows no picture then. With --every, the picture
// is kept up to date: every S seconds, while the process that started fbshot
// runs, a screen that changed is drawn again (to OUT.png.new, then renamed
// onto OUT.png, so a reader never sees half a picture); an unchanged screen
// is not drawn again.
#include "platform/paths.h"
#include "sim/simFb.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char kUsage[] = "usage: fbshot OUT.png [--scale N] [--every S]\n"
                      "  the LCD of the sandbox CORVANE_ROOT names, each pixel an N x N block (4);\n"
                      "  --every S: drawn again every S seconds when it changed, while the caller runs\n";

int usage()
{
    fputs(kUsage, stderr);
    return 2;
}

bool readFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void rgbOf(uint16_t w, uint8_t* rgb)
{
    if (w == 0xFFFF) {
        rgb[0] = rgb[1] = rgb[2] = 255;
        return;
    }
    uint8_t r = (w >> 11) & 0x1F, g = (w >> 5) & 0x3F, b = w & 0x1F;
    rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

int writePng(const char* path, const std::vector<uint8_t>& rgb, int width, int height)
{
    FILE* f = fopen(path, "wb");
    if (!f) {
        perror(path);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        fprintf(stderr, "fbshot: cannot write %s\n", path);
        return 1;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * width * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0) {
        perror(path);
        return 1;
    }
    return 0;
}

// The screen as it is now: the frame buffer's words and the blanking
// control's first byte; false without a board.
bool readScreen(std::string* fb, bool* blanked)
{
    std::string blank;
    if (!readFile(simFbPath(), fb) || fb->size() < kSimFbSize)
        return false;
    *blanked = readFile(sysPath("/sys/class/graphics/fb0/blank"), &blank) && !blank.empty() && blank[0] == '1';
    return true;
}

int drawScreen(const char* out, const std::string& fb, bool blanked, int scale)
{
    int w = kSimFbWidth * scale, h = kSimFbHeight * scale;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            if (blanked) {
                p[0] = p[1] = p[2] = 128;
                continue;
            }
            size_t i = 2 * (static_cast<size_t>(y / scale) * kSimFbWidth + x / scale);
            uint16_t word = static_cast<uint16_t>(static_cast<uint8_t>(fb[i]) | static_cast<uint8_t>(fb[i + 1]) << 8);
            rgbOf(word, p);
        }
    }
    return writePng(out, rgb, w, h);
}

// --every: one process in place of a shell loop that started a sleep, a
// render and a rename each second. A screen that cannot be read (no board
// yet) or written is tried again in the next round.
int keepDrawing(const char* out, int scale, int seconds)
{
    const pid_t caller = getppid();
    const std::string next = std::string(out) + ".new";
    std::string drawn;
    bool drawnBlanked = false, any = false;
    while (getppid() == caller) {
        std::string fb;
        bool blanked = false;
        if (readScreen(&fb, &blanked) && (!any || fb != drawn || blanked != drawnBlanked) &&
            drawScreen(next.c_str(), fb, blanked, scale) == 0 && rename(next.c_str(), out) == 0) {
            drawn.swap(fb);
            drawnBlanked = blanked;
            any = true;
        }
        sleep(static_cast<unsigned>(seconds));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* out = nullptr;
    int scale = 4;
    int every = 0;
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(kUsage, stdout);
        return 0;
    }
    for (int i = 1; i < argc; i++) {
        if ((!strcmp(argv[i], "--scale") || !strcmp(argv[i], "--every")) && i + 1 < argc) {
            const bool isScale = !strcmp(argv[i], "--scale");
            char* end;
            long v = strtol(argv[++i], &end, 10);
            if (*end || v < 1 || v > (isScale ? 64 : 3600))
                return usage();
            (isScale ? scale : every) = static_cast<int>(v);
        } else if (!out && argv[i][0] != '-') {
            out = argv[i];
        } else {
            return usage();
        }
    }
    if (!out)
        return usage();
    if (every > 0)
        return keepDrawing(out, scale, every);
    // Only the board's frame buffer is read: a folder without a board is
    // refused, and nothing of the sandbox is made or rewritten.
    std::string fb;
    bool blanked = false;
    if (!readScreen(&fb, &blanked)) {
        fprintf(stderr, "fbshot: no simulated board at %s (no frame buffer %s); ./run builds one\n",
                sandboxRoot().c_str(), simFbPath().c_str());
        return 1;
    }
    return drawScreen(out, fb, blanked, scale);
}
