// The output frequency moves the power on air by the band-edge offsets'
// share, in the running daemon of a new unit at its factory settings: a
// unit on air at an end of its range with its last edge offset written
// (nothing at its factory channel, below 98 MHz) refuses a frequency where
// that share would take the plant past the top or below the bottom, and
// nothing moves on air. A preset of that frequency loads: its nominal power
// goes to the one whose chain the amplifier holds, and the plant comes back
// from the retune at the power it radiated before, never 0.5 dB above it,
// with no trip, and locks.
#include "ids/comtabResults.h"
#include "ids/dbPoolCells.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace {

// A profile on air at `power` (0.1 dBm, an end of its range) with its last
// edge offset (5,18) at `lastEdge` (0.1 dB); with `preset`, a preset of
// the far channel loaded then. (A load sets the wideband's bottom to the
// driver power less its dynamic range: loaded at its bottom, its range
// reaches 10 dB lower, and the far channel fits.)
struct EdgeCase {
    const char* profile;
    int32_t power;
    int32_t lastEdge;
    bool preset;
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.profile << " at " << c.power << ", (5,18) " << c.lastEdge;
}

constexpr uint32_t kFarEdgeHz = 107900000;

class FrequencyChainDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<EdgeCase> {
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
    int64_t write(uint32_t element, int32_t value)
    {
        return link.client().writeElement(5, element, static_cast<uint32_t>(value));
    }
    bool eventSince(const LogMark& mark, const std::string& line) const
    {
        return file("/mnt/ubi0/log/VRL_Event.log").find(line, mark.event) != std::string::npos;
    }
    // Every sample of the plant since `t` within `band` dB of `dbm` (the
    // carrier never lost), for the message what is off.
    std::string awayFrom(double t, double dbm, double band) const
    {
        std::string away;
        for (const PlantSampler::Sample& x : way->plant.since(t))
            if ((!std::isfinite(x.dbm) || std::fabs(x.dbm - dbm) > band) && away.size() < 400)
                away += " " + std::to_string(x.t - t) + ":" + std::to_string(x.dbm);
        return away;
    }
    UnitLink link;
    std::unique_ptr<PowerWay> way;
};

TEST_P(FrequencyChainDaemon, AFrequencyThatTakesThePowerOutOfTheRangeIsRefusedAndAPresetOfItLoadsWithinIt)
{
    const EdgeCase& c = GetParam();
    const double set = c.power / 10.0;
    if (!recordNewUnit(root) || !startReady(nullptr, 20000) || !link.open(pid, 0x71))
        return;
    way = std::make_unique<PowerWay>(static_cast<DaemonLauncher&>(*this), link.client(), 100);
    ASSERT_EQ(write(1, c.power), COMTAB_OK);
    LogMark firstOn = logMark(*this);
    if (way->switchOn(c.power, true, "ON").stopS < 0)
        return;

    // The last edge's offset moves nothing at the factory channel.
    LogMark mark = logMark(*this);
    double t = way->plant.now();
    ASSERT_EQ(write(18, c.lastEdge), COMTAB_OK);
    // 9.9 of the last edge's 10 MHz from the centre: 2.9 dB past an end.
    EXPECT_EQ(write(11, static_cast<int32_t>(kFarEdgeHz)), COMTAB_OUT_OF_RANGE);
    EXPECT_NE(cell(CELL_OUTPUT_RF_FREQUENCY), kFarEdgeHz);
    waitUntil(
        [&] {
            dropNotifications();
            return way->plant.now() - t >= 5.0;
        },
        20000, 100);
    EXPECT_EQ(awayFrom(t, set, kPowerCeilingDb), "") << "the plant away from " << set << " dBm (s:dBm)";
    EXPECT_FALSE(eventSince(mark, "TX Power Change --> START")) << "the refused frequency moved nothing";
    if (!c.preset)
        return;

    // A preset of the far channel at the same power.
    ASSERT_EQ(link.client().writeElement(15, 5, 1), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        return file("/mnt/ubi0/log/VRL_Book.log").find("CMD_CFG_SAVE Successfull") != std::string::npos;
    }));
    const std::string preset = "/mnt/ubi0/conf/preset/cfg_1/configuration.xml";
    std::string text = file(preset);
    const std::string channel = "<output_RFfrequency>" + std::to_string(cell(CELL_OUTPUT_RF_FREQUENCY)) +
                                "</output_RFfrequency>";
    size_t at = text.find(channel);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, channel.size(), "<output_RFfrequency>" + std::to_string(kFarEdgeHz) + "</output_RFfrequency>");
    std::ofstream(root + preset) << text;

    mark = logMark(*this);
    t = way->plant.now();
    ASSERT_EQ(link.client().writeElement(15, 7, 1), COMTAB_OK);
    ASSERT_TRUE(waitUntil([&] {
        dropNotifications();
        return eventSince(mark, "CMD_CFG_LOAD Successfull");
    }));
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), kFarEdgeHz);
    // The edge's share at 107.9 MHz is 2.9 dB (0.1 dB steps).
    const int32_t share = c.lastEdge > 0 ? 29 : -29;
    EXPECT_EQ(static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)), c.power - share);
    EXPECT_NE(file("/mnt/ubi0/log/VRL_Book.log").find("dBm set: with its offsets at 107.900000 Mhz"),
              std::string::npos)
        << file("/mnt/ubi0/log/VRL_Book.log").substr(mark.book);
    // The carrier pauses for the retune; everything else is a change's, at
    // the power it radiated before the load.
    PowerChange change = way->watch(set, set, mark, t, "the preset of 107.9 MHz");
    change.dark = false;
    expectPowerChange(change);
    EXPECT_EQ(badPowerLines(*this, firstOn), "");
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, FrequencyChainDaemon,
                         ::testing::Values(EdgeCase{"hpa-wideband", 330, 30, true},
                                           EdgeCase{"hpa-wideband", 230, -30, false},
                                           EdgeCase{"hpa-compact-sps", 480, -30, true}),
                         [](const ::testing::TestParamInfo<EdgeCase>& p) {
                             return profileTestName(p.param.profile) + (p.param.lastEdge > 0 ? "Top" : "Bottom");
                         });

} // namespace
