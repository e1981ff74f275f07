// lumiro, the front-panel program: no arguments, runs until killed.
#include "display/displayMain.h"
#include "platform/init.h"

#include <cstdio>
#include <cstring>

namespace {
const char kUsage[] = "usage: lumiro\n"
                      "  draws the front panel's LCD and reads its keys until killed; the daemon starts it\n";
}

int main(int argc, char** argv)
{
    if (argc > 1) {
        bool help = argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"));
        fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    platformInit();
    // Lines reach a pipe or a log as they are printed.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    lumiro::displayStart();
    lumiro::displayRun();
}
