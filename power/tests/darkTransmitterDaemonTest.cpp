// A transmitter without its output is told, in the running daemon of a new
// unit at its factory settings, on each family, also while a power change
// runs: the output taken away 0.5 s into a decrease raises "TX Low Power
// Alarm" within 30 s; a frequency and a power written during the outage do
// not send that standing alarm out; it goes out once the output is given
// back, and the unit comes back at its power and locks.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <string>

namespace {

// A profile on air at `from`, written to `to` (0.1 dBm) when the outage
// begins, and how the outage comes: the output taken away, or held at
// `heldDbm` whatever the drive.
struct DarkCase {
    const char* profile;
    int32_t from, to;
    const char* held; // simctl's "plant set power" value, or nullptr: output off
};

void PrintTo(const DarkCase& c, std::ostream* os)
{
    *os << c.profile << " from " << c.from << " to " << c.to << (c.held ? ", held at " : ", output off")
        << (c.held ? c.held : "");
}

constexpr double kToldWithinS = 30.0;
const char* const kAlarmIn = "TX Low Power Alarm <--- In";
const char* const kAlarmOut = "TX Low Power Alarm ---> Out";

class DarkTransmitterDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<DarkCase> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam().profile);
    }
    void TearDown() override
    {
        way.reset();
        DaemonSandboxTest::TearDown();
    }
    void simctl(const std::string& args)
    {
        int status = -1;
        std::string out = runInSandbox(root, toolPath("simctl " + args + " 2>&1"), &status);
        ASSERT_EQ(status, 0) << args << ": " << out;
    }
    void outageBegins(const DarkCase& c)
    {
        simctl(c.held ? std::string("plant set power ") + c.held : "plant set output off");
    }
    void outageEnds(const DarkCase& c) { simctl(c.held ? "plant set power off" : "plant set output on"); }
    void waitPlantSeconds(double s)
    {
        double t = way->plant.now();
        waitUntil(
            [&] {
                dropNotifications();
                return way->plant.now() - t >= s;
            },
            kHangMs, 100);
    }
    size_t eventCount(const LogMark& mark, const std::string& line) const
    {
        std::string log = file("/mnt/ubi0/log/VRL_Event.log");
        size_t n = 0;
        for (size_t at = log.find(line, mark.event); at != std::string::npos; at = log.find(line, at + 1))
            n++;
        return n;
    }
    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

TEST_P(DarkTransmitterDaemon, AnOutageInsideAChangeIsToldAndAWriteDuringItSendsNoStandingAlarmOut)
{
    const DarkCase& c = GetParam();
    if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !link.open(pid, 0x72))
        return;
    way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client(), 100);
    ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(c.from)), COMTAB_OK);
    if (way->switchOn(c.from, true, "ON").stopS < 0)
        return;

    // The decrease, and the outage 0.5 s into it.
    LogMark mark = logMark(*this);
    ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(c.to)), COMTAB_OK);
    waitPlantSeconds(0.5);
    double t = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(outageBegins(c));
    double toldAt = -1;
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            if (eventCount(mark, kAlarmIn) == 0)
                return false;
            toldAt = way->plant.now() - t;
            return true;
        },
        kHangMs, 100))
        << "never told";
    EXPECT_GE(toldAt, 0.0);
    EXPECT_LE(toldAt, kToldWithinS) << "told " << toldAt << " s into the outage";

    // A frequency and a power written during the outage, each a change: the
    // alarm stands through them.
    LogMark standing = logMark(*this);
    ASSERT_EQ(link.client().writeElement(5, 11, 99000000), COMTAB_OK);
    waitPlantSeconds(5.0);
    ASSERT_EQ(link.client().writeElement(5, 1, static_cast<uint32_t>(c.from)), COMTAB_OK);
    waitPlantSeconds(kToldWithinS + 5.0);
    EXPECT_EQ(eventCount(standing, kAlarmOut), 0u) << "the standing alarm sent out while dark";

    // Given back: the unit comes back at its power, locks, and the alarm
    // goes out.
    LogMark back = logMark(*this);
    double backT = way->plant.now();
    ASSERT_NO_FATAL_FAILURE(outageEnds(c));
    EXPECT_TRUE(waitUntil(
        [&] {
            dropNotifications();
            return eventCount(back, kAlarmOut) == 1 && rfOutputLockedBit(*this) &&
                   std::fabs(way->plant.last().dbm - c.from / 10.0) <= kPowerLandDb;
        },
        kHangMs, 100))
        << "plant " << way->plant.last().dbm << " dBm, locked bit " << rfOutputLockedBit(*this);
    std::string above;
    for (const PlantSampler::Sample& x : way->plant.since(backT))
        if (std::isfinite(x.dbm) && x.dbm > c.from / 10.0 + kPowerCeilingDb && above.size() < 400)
            above += " " + std::to_string(x.t - backT) + ":" + std::to_string(x.dbm);
    EXPECT_EQ(above, "") << "the plant above its power once given back (s:dBm)";
    EXPECT_EQ(tripLinesSince(*this, mark), "");
}

INSTANTIATE_TEST_SUITE_P(Families, DarkTransmitterDaemon,
                         ::testing::Values(DarkCase{"hpa-if3", 440, 335, nullptr}, DarkCase{"hpa-osk", 440, 335, nullptr},
                                           DarkCase{"hpa-compact-sps", 600, 500, nullptr},
                                           DarkCase{"hpa-wideband", 330, 260, nullptr}),
                         [](const ::testing::TestParamInfo<DarkCase>& p) {
                             return profileTestName(p.param.profile) + (p.param.held ? "Held" : "Off");
                         });

} // namespace
