#include "testing/unitOnAir.h"

#include "Config/keys/alarmsKeys.h"
#include "hw/spiConverters.h"
#include "ids/alarmIds.h"

#include "platform/init.h"
#include "platform/paths.h"
#include "platform/host/sandbox.h"

#include "testing/dipcClient.h"
#include "testing/testPaths.h"
#include "testing/testSupport.h"
#include "sim/simPlant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace {

std::string bookLog(const std::string& root)
{
    return readFile(root + "/mnt/ubi0/log/VRL_Book.log");
}

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

bool pressUnitKey(const std::string& root, const char* code, const std::string& bookLine)
{
    auto count = [&] { return occurrences(bookLog(root), bookLine); };
    size_t before = count();
    for (int attempt = 0; attempt < 5; attempt++) {
        runInSandbox(root, toolPath(std::string("simctl fpga press ") + code + " 2>&1"));
        // Long enough that a report a loaded machine delays is not taken
        // for a missed press (a second LOCAL would toggle it back).
        if (waitUntil([&] { return count() > before; }, 5000))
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

void expectEachTripReadAsItsOwnAlarm(bool reflectedFalls, const std::function<void(int ms)>& runFor)
{
    struct Trip {
        const char* what;
        int32_t dac;
        uint16_t trip, clear;
        uint8_t fwd, ref;
    };
    uint16_t refTrip = reflectedFalls ? 0xFFFF : 0;
    const Trip trips[] = {{"forward", 1, 0, 0xFFFF, 1, 0},
                          {"reflected", 2, refTrip, static_cast<uint16_t>(0xFFFF - refTrip), 0, 1}};
    for (const Trip& t : trips) {
        runFor(3000);
        EXPECT_EQ(plantQuantity("tripped"), "0") << "before the " << t.what << " trip";
        EXPECT_EQ(getAlarmInput(ALARM_HPA_FWD_POWER), 0) << "before the " << t.what << " trip";
        EXPECT_EQ(getAlarmInput(ALARM_HPA_REF_POWER), 0) << "before the " << t.what << " trip";
        setDacOutput(t.trip, t.dac);
        runFor(1200);
        EXPECT_EQ(plantQuantity("tripped"), t.fwd ? "1" : "2") << t.what;
        EXPECT_EQ(getAlarmInput(ALARM_HPA_FWD_POWER), t.fwd) << t.what;
        EXPECT_EQ(getAlarmInput(ALARM_HPA_REF_POWER), t.ref) << t.what;
        setDacOutput(t.clear, t.dac);
    }
}
