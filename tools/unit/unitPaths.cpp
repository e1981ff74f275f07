/*
 * Locates the build directory from the running executable and derives the other paths from it.
 * They are worked out once into a shared static state, which the accessors read. A failed lookup
 * is reported on stderr and the program goes on.
 */
#include "tools/unit/unitPaths.h"

#include <climits>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

struct UnitPathsState {
    std::string buildDir;
    std::string sourceDir;
    std::string corvane;
    std::string lumiro;
};

const UnitPathsState& paths()
{
    static const UnitPathsState s = [] {
        UnitPathsState p;
        char exe[PATH_MAX];
        // readlink writes no terminator, so one byte of the buffer is kept back for it.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = '\0';
            p.buildDir = exe;
            p.buildDir.erase(p.buildDir.rfind('/'));
        } else {
            perror("unitPaths: readlink /proc/self/exe");
        }
        char source[PATH_MAX];
        std::string link = p.buildDir + "/sourceTree";
        if (realpath(link.c_str(), source))
            p.sourceDir = source;
        else
            fprintf(stderr, "unitPaths: %s does not lead to the source tree (run cmake again)\n", link.c_str());
        p.corvane = p.buildDir + "/corvane";
        p.lumiro = p.buildDir + "/lumiro";
        return p;
    }();
    return s;
}

// Found before main, so that a child forked from a threaded program (the
// daemon launcher's) only reads them.
[[maybe_unused]] const bool found = (paths(), true);

} // namespace

const std::string& toolsDir()
{
    return paths().buildDir;
}

const std::string& sourceDir()
{
    return paths().sourceDir;
}

std::string profileText(const std::string& name, const std::string& plantOptions)
{
    std::ifstream in(sourceDir() + "/sim/profiles/" + name + ".profile");
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // Only the first plant line takes the options, at its end: "spi 2 hpaplant" with "temp=66"
    // becomes "spi 2 hpaplant temp=66". The file itself is not changed, and a missing one leaves
    // the text empty.
    size_t at = text.find("spi 2 hpaplant");
    if (at != std::string::npos && !plantOptions.empty())
        text.insert(text.find('\n', at), " " + plantOptions);
    return text;
}

const char* corvaneBin()
{
    // The pointer stays good after return because the state is static and const.
    return paths().corvane.c_str();
}

const char* lumiroBin()
{
    return paths().lumiro.c_str();
}

std::string toolPath(const std::string& commandLine)
{
    return paths().buildDir + "/" + commandLine;
}
