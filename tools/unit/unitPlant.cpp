#include "tools/unit/unitPlant.h"

#include "platform/host/sandbox.h"
#include "platform/init.h"
#include "platform/paths.h"
#include "sim/simPlant.h"
#include "tools/unit/unitPaths.h"
#include "tools/unit/unitSandbox.h"

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace {

std::string bookLog(const std::string& root)
{
    return readFile(root + "/mnt/ubi0/log/VRL_Book.log");
}

} // namespace

bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine, int waitMs,
                  const WaitWatch& watch)
{
    auto count = [&] { return countOf(bookLog(root), bookLine); };
    size_t before = count();
    for (int attempt = 0; attempt < 5; attempt++) {
        runInSandbox(root, toolPath(std::string("simctl fpga press ") + code + " 2>&1"));
        if (pollUntil([&] { return count() > before; }, waitMs, 100, watch))
            return true;
    }
    return false;
}

std::string plantQuantity(const std::string& name)
{
    for (auto& [k, v] : simPlantQuantities())
        if (k == name)
            return v;
    return "";
}

// Read in this process, which maps the sandbox's simulated board once as
// simctl does on each call: a test that samples the plant every 0.25 s
// starts no program for it (under ASan a program's start costs a tenth of a
// second of a core). A folder without a board has no plant; none is built.
std::string plantQuantity(const std::string& root, const std::string& name)
{
    if (sandboxRoot() != root) {
        if (access((root + "/sim/board.profile").c_str(), F_OK) != 0)
            return "";
        setSandboxRoot(root);
        platformInit();
    }
    return plantQuantity(name);
}

namespace {

double dbmOf(const std::string& v)
{
    return v.empty() || v == "none" ? NAN : atof(v.c_str());
}

} // namespace

double plantForwardDbm()
{
    return dbmOf(plantQuantity("fwd_dbm"));
}

double plantForwardDbm(const std::string& root)
{
    return dbmOf(plantQuantity(root, "fwd_dbm"));
}

