// sandboxCheck: checks, before anything is written there, that CORVANE_ROOT
// names a directory the host simulation may use as its sandbox (./run calls
// it first). Exit status 0, or 2 with one line saying why not.
#include "platform/paths.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 1) {
        bool help = argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"));
        fputs("usage: CORVANE_ROOT=DIR sandboxCheck\n"
              "  status 0 when DIR may be a sandbox, else 2 with one line saying why not\n",
              help ? stdout : stderr);
        return help ? 0 : 2;
    }
    // Resolving the root refuses an unsafe one.
    sandboxRoot();
    return 0;
}
