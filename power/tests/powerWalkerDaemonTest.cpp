// The power chain's invariants through seeded random walks of the running
// daemon (tools/unit/powerWalker.h): each amplifier profile is walked with
// a fixed set of seeds, a new unit at the factory settings each time, about
// a minute of events apiece, every sample of the plant held to the six
// invariants. A walk that breaks one names its seed, its profile, its
// breaks and its last events; the bench (bench/walker) walks as many seeds
// as asked.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"
#include "tools/unit/powerWalker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WalkCase {
    const char* profile;
    uint64_t seed;
};

// Seconds of events of each walk.
constexpr double kWalkS = 70.0;

// One walk a profile, and each seed that found a fault, kept with it.
const WalkCase kWalkCases[] = {
    {"hpa-osk", 1},
    {"hpa-if2", 1},
    {"hpa-if3", 1},
    {"hpa-compact-sps", 1},
    {"hpa-compact-ltc", 1},
    {"hpa-wideband", 1},
    {"hpa-osk-extamp", 1},
    {"hpa-compact-sps-extamp", 1},
};

void PrintTo(const WalkCase& c, std::ostream* os)
{
    *os << c.profile << " seed " << c.seed;
}

class PowerWalkerDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<WalkCase> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam().profile);
    }
};

TEST_P(PowerWalkerDaemon, KeepsThePowerChainsInvariants)
{
    WalkerOptions o;
    o.profile = GetParam().profile;
    o.seed = GetParam().seed;
    o.eventsS = kWalkS;
    o.hangScale = testTimeScale();
    WalkerReport r = walkPower(*this, o, testWaitWatch());
    if (r.setupError == "the daemon cannot run here")
        GTEST_SKIP() << r.setupError;
    ASSERT_EQ(r.setupError, "") << r.summary();
    EXPECT_GT(r.events, 0) << r.summary();
    EXPECT_EQ(r.breakCount, 0) << r.summary();
}

INSTANTIATE_TEST_SUITE_P(Walks, PowerWalkerDaemon, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& p) {
                             return profileTestName(p.param.profile) + "Seed" + std::to_string(p.param.seed);
                         });

} // namespace
