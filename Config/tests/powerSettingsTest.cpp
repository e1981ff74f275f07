// The power region: the rows' generator on sample rows of the section table,
// the ranges bounded by the amplifier, the setters with behaviour of their
// own (linear values, single-amplifier mirroring, the reflected threshold
// the loops copy), their cells as another process reads them, and one mark
// per change.
#include "Config/StrutturaDati.h"
#include "Config/configCycle.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/powerKeys.h"
#include "power/powerKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/systemKeys.h"
#include "alarms/onStandby.h"
#include "base/dbPool.h"
#include "base/utils.h"
#include "power/powerManagement.h"
#include "power/powerThresholds.h"
#include "testing/dbPoolReader.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

namespace {

class PowerSettingsTest : public SandboxTest {
protected:
    PowerSettingsTest() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
    }
    static void clearMarks()
    {
        clearConfigChanged();
        clearConfigLocked();
    }
};

// Runs the power-row generator on its committed data into a scratch folder
// and returns the rows it wrote.
std::string runGenerator()
{
    char dir[] = "/tmp/powerRowsXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string cmd = "/usr/bin/python3 " + sourceDir() + "/tools/genPowerRows.py " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::ifstream in(std::string(dir) + "/Config/keys/power.def");
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    return out;
}

TEST(PowerRowsGenerator, SampleRowsOfThePowerDataBecomeTheirRows)
{
    std::string out = runGenerator();
    for (const char* want : {
             "CFG(KEY_HAND, TransmitterNominalPower, int16_t,\n"
             "    .name = \"Transmitter_nominal_power\",\n"
             "    .at = IMG(power.transmitterNominalPower),\n"
             "    .valid = validBy(txNominalPowerInRange),\n"
             "    .groups = {CONFIG_GROUP_NETWORK},\n"
             "    .cells = {cell(CELL_TRANSMITTER_NOMINAL_POWER)})\n",
             "CFG(KEY_HAND, TransmitterReflectedPowerAlarmThreshold, uint16_t,\n"
             "    .name = \"Transmitter_reflected_power_alarm_threshold\",\n"
             "    .at = IMG(power.transmitterReflectedPowerAlarmThreshold),\n"
             "    .valid = validU(0xffff, 70, 170),\n"
             "    .groups = {CONFIG_GROUP_NETWORK},\n"
             "    .cells = {cell(5, 3)})\n",
             "CFG(KEY, ExternalAmplifierReferencePower, uint32_t,\n"
             "    .name = \"External_amplifier_reference_power\",\n"
             "    .at = IMG(power.externalAmplifierReferencePower),\n"
             "    .valid = validU(0xffffffffu, 1, 0xffffffffu),\n"
             "    .groups = {CONFIG_GROUP_NETWORK},\n"
             "    .cells = {cell(13, 3)})\n",
             "CFG(ROW, DeratingOverride, uint16_t,\n"
             "    .at = IMG(power.deratingOverride),\n"
             "    .valid = validU(0xffff, 0, 999),\n"
             "    .groups = {CONFIG_GROUP_NETWORK},\n"
             "    .cells = {cell(5, 16)})\n",
             "    .cells = {cell(13, 27), cell(10, 4)})\n",
             // A loop-written item: no range, no mark, no cell.
             "CFG(STATUS, SwrDerating, uint16_t,\n"
             "    .at = IMG(power.swrDerating))\n"}) {
        EXPECT_NE(out.find(want), std::string::npos) << want << "\nin:\n" << out;
    }
}

// ---- ranges ----

struct RangeCase {
    const char* what;
    int (*valid)(uint32_t);
    uint32_t family; // PSU type code
    int32_t value;
    int want;
};

TEST_F(PowerSettingsTest, RangesAcceptTheirEdgesAndNothingBeyond)
{
    // HPA minimum power 48.0 dBm, driver level 63.0 dBm, Tx_Max_Nom_Power
    // 60.0 dBm; analogue limits 40.0 to 65.0 dBm, wider: the exciter takes
    // its driver power's range.
    setHpaMinPower(480);
    setHpaDriverLevel(630);
    setTxMaxNomPower(600);
    setHpaMinPowerAn(400);
    setHpaMaxPowerAn(650);
    const RangeCase cases[] = {
        {"reflected alarm", isValidTransmitterReflectedPowerAlarmThreshold, 0, 70, 1},
        {"reflected alarm", isValidTransmitterReflectedPowerAlarmThreshold, 0, 170, 1},
        {"reflected alarm", isValidTransmitterReflectedPowerAlarmThreshold, 0, 69, 0},
        {"reflected alarm", isValidTransmitterReflectedPowerAlarmThreshold, 0, 171, 0},
        {"reflected warning", isValidTransmitterReflectedPowerWarningThreshold, 0, 200, 1},
        {"reflected warning", isValidTransmitterReflectedPowerWarningThreshold, 0, 201, 0},
        {"Tx_Max_Nom_Power", isValidTxMaxNomPower, 0, 480, 1},
        {"Tx_Max_Nom_Power", isValidTxMaxNomPower, 0, 630, 1},
        {"Tx_Max_Nom_Power", isValidTxMaxNomPower, 0, 479, 0},
        {"Tx_Max_Nom_Power", isValidTxMaxNomPower, 0, 631, 0},
        {"exciter nominal", isValidExciterNominalPower, 0, 480, 1},
        {"exciter nominal", isValidExciterNominalPower, 0, 630, 1},
        {"exciter nominal", isValidExciterNominalPower, 0, 479, 0},
        {"exciter nominal", isValidExciterNominalPower, 0, 631, 0},
        {"transmitter nominal, family 1", isValidTransmitterNominalPower, 1, 480, 1},
        {"transmitter nominal, family 1", isValidTransmitterNominalPower, 1, 600, 1},
        {"transmitter nominal, family 1", isValidTransmitterNominalPower, 1, 479, 0},
        {"transmitter nominal, family 1", isValidTransmitterNominalPower, 1, 601, 0},
        {"transmitter nominal, family 0", isValidTransmitterNominalPower, 0, -999, 1},
        {"transmitter nominal, family 0", isValidTransmitterNominalPower, 0, 999, 1},
        {"transmitter nominal, family 0", isValidTransmitterNominalPower, 0, -1000, 0},
        {"transmitter nominal, family 2", isValidTransmitterNominalPower, 2, 1000, 0},
        {"linear nominal", isValidTxNominalPowerLinear, 0, 60000000, 1},
        {"linear nominal", isValidTxNominalPowerLinear, 0, 60000001, 0},
        // The linear power takes exactly the levels the level takes: 48.0
        // and 60.0 dBm, not 47.9 nor 60.1 dBm.
        {"linear nominal, family 1", isValidTxNominalPowerLinear, 1, 630957, 1},
        {"linear nominal, family 1", isValidTxNominalPowerLinear, 1, 10000000, 1},
        {"linear nominal, family 1", isValidTxNominalPowerLinear, 1, 616595, 0},
        {"linear nominal, family 1", isValidTxNominalPowerLinear, 1, 10232930, 0},
        {"linear nominal, family 1", isValidTxNominalPowerLinear, 1, 60000000, 0},
        {"exciter-mode derating", isValidDeratingOverride, 0, 999, 1},
        {"exciter-mode derating", isValidDeratingOverride, 0, 1000, 0},
        {"reference power", isValidExternalAmplifierReferencePower, 0, 0, 0},
        {"reference power", isValidExternalAmplifierReferencePower, 0, 1, 1},
        {"days", isValidPwrProgDeratingDayWeek, 0, 127, 1},
        {"days", isValidPwrProgDeratingDayWeek, 0, 128, 0},
        {"start", isValidPwrProgDeratingTimeStart, 0, 1440, 1},
        {"start", isValidPwrProgDeratingTimeStart, 0, 1441, 0},
        {"APC voltage", isValidVapc, 0, 5000, 1},
        {"APC voltage", isValidVapc, 0, 5001, 0},
    };
    for (const RangeCase& c : cases) {
        setPsuTypeCode(c.family);
        EXPECT_EQ(c.valid(static_cast<uint32_t>(c.value)), c.want) << c.what << " " << c.value;
    }
    // With an amplifier of the first or third family fitted: its minimum
    // power to its driver level, the range its driver power is held in.
    setHpaDetected(1);
    const std::pair<int32_t, int> fitted[] = {{480, 1}, {630, 1}, {479, 0}, {631, 0}, {-999, 0}};
    for (uint32_t family : {0u, 2u}) {
        setPsuTypeCode(family);
        for (const auto& [value, want] : fitted) {
            EXPECT_EQ(isValidTransmitterNominalPower(static_cast<uint32_t>(value)), want) << family << " " << value;
            // The same level as a linear power, where it has one (0.1 mW).
            if (value > -100) {
                EXPECT_EQ(isValidTxNominalPowerLinear(convLogIndexToLin(value)), want) << family << " " << value;
            }
        }
        EXPECT_EQ(isValidTxNominalPowerLinear(1000), 0) << "0.1 W: 20.0 dBm";
    }
    // Where 20.0 dBm is taken, 0.1 W is too, and comes back from the level
    // the configuration keeps (the loader checks the level alone).
    setHpaMinPower(120);
    EXPECT_EQ(isValidTxNominalPowerLinear(1000), 1);
    EXPECT_EQ(convLinToLogIndex(1000), 200);
    EXPECT_EQ(isValidTransmitterNominalPower(200), 1);
    EXPECT_EQ(convLogIndexToLin(200), 1000u);
}

// At start-up a set power outside the fitted amplifier's range goes to the
// nearest edge, with its linear value, the exciter's and the driver power;
// one inside stays.
TEST_F(PowerSettingsTest, StartUpBringsTheNominalPowerIntoTheAmplifiersRange)
{
    setAmplifierNumber(0);
    setHpaMinPower(480);
    setHpaDriverLevel(630);
    setTxMaxNomPower(600);
    setPsuTypeCode(1);
    const std::pair<int32_t, int32_t> cases[] = {{300, 480}, {610, 600}, {550, 550}, {480, 480}};
    for (const auto& [from, to] : cases) {
        setTransmitterNominalPower(static_cast<uint32_t>(from), 0);
        clampTransmitterNominalPower();
        EXPECT_EQ(getTransmitterNominalPower(), to) << from;
        EXPECT_EQ(getTxNominalPowerLinear(), convLogIndexToLin(to)) << from;
        EXPECT_EQ(getExciterNominalPower(), to) << from;
        EXPECT_EQ(getDriverPower(), to) << from;
        EXPECT_EQ(static_cast<int16_t>(readDbAreaCell(CELL_TRANSMITTER_NOMINAL_POWER)), to) << from;
        EXPECT_EQ(isValidTransmitterNominalPower(static_cast<uint32_t>(getTransmitterNominalPower())), 1);
    }
}

// ---- setters ----

TEST_F(PowerSettingsTest, SingleAmplifierNominalPowerSetsExciterDriverAndPowerChange)
{
    setAmplifierNumber(0);
    setTxOnState(1); // on air: the new power is a power change
    clearMarks();
    setTransmitterNominalPower(400, 0);
    EXPECT_EQ(getTransmitterNominalPower(), 400);
    EXPECT_EQ(getTxNominalPowerLinear(), 100000u);
    EXPECT_EQ(getExciterNominalPower(), 400);
    EXPECT_EQ(getExciterNominalPowerLinear(), 100000u);
    EXPECT_EQ(getDriverPower(), 400);
    EXPECT_EQ(LogicaTx_IsPowerChanging(), 1);
    EXPECT_EQ(getConfigChanged() & 0x2000u, 0x2000u);
    EXPECT_EQ(readDbAreaCell(CELL_TRANSMITTER_NOMINAL_POWER), 400u);
    EXPECT_EQ(readDbAreaCell(5, 19), 100000u);

    // The same value again: nothing marked.
    clearMarks();
    setTransmitterNominalPower(400, 0);
    EXPECT_EQ(getConfigChanged(), 0u);

    // From the linear side: 1 W is 30.0 dBm.
    setTxNominalPowerLinear(10000, 0);
    EXPECT_EQ(getTransmitterNominalPower(), 300);
    EXPECT_EQ(getExciterNominalPower(), 300);
    EXPECT_EQ(readDbAreaCell(CELL_TRANSMITTER_NOMINAL_POWER), 300u);
    EXPECT_EQ(readDbAreaCell(5, 19), 10000u);

    // The exciter's own setter copies to the transmitter too.
    setExciterNominalPower(350, 0);
    EXPECT_EQ(getTransmitterNominalPower(), 350);
    EXPECT_EQ(readDbAreaCell(CELL_TRANSMITTER_NOMINAL_POWER), 350u);
    EXPECT_EQ(getDriverPower(), 350);
}

TEST_F(PowerSettingsTest, SeveralAmplifiersKeepTransmitterAndExciterApart)
{
    setAmplifierNumber(1);
    LogicaTx_SetTxStatus(0);
    setTransmitterNominalPower(500, 0);
    EXPECT_EQ(getTxNominalPowerLinear(), 1000000u);
    EXPECT_EQ(getExciterNominalPower(), 0);
    EXPECT_EQ(LogicaTx_IsPowerChanging(), 0);
    setExciterNominalPower(300, 0);
    EXPECT_EQ(getTransmitterNominalPower(), 500);
    EXPECT_EQ(getDriverPower(), 300);
    setTransmitterLowPowerAlarmThreshold(40);
    EXPECT_EQ(getExciterLowPowerAlarmThreshold(), 0);
}

struct MirrorCase {
    void (*set)(uint32_t);
    uint16_t (*mirror)();
    uint32_t ownCell, mirrorCell;
};

TEST_F(PowerSettingsTest, SingleAmplifierThresholdsMirrorEachOtherAndPublishBoth)
{
    setAmplifierNumber(0);
    const MirrorCase cases[] = {
        {setTransmitterLowPowerAlarmThreshold, getExciterLowPowerAlarmThreshold, 2, 7},
        {setTransmitterLowPowerWarningThreshold, getExciterLowPowerWarningThreshold, 4, 8},
        {setExciterLowPowerAlarmThreshold, getTransmitterLowPowerAlarmThreshold, 7, 2},
        {setExciterLowPowerWarningThreshold, getTransmitterLowPowerWarningThreshold, 8, 4},
    };
    uint32_t v = 20;
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.ownCell);
        v += 7;
        clearMarks();
        c.set(v);
        EXPECT_EQ(c.mirror(), v);
        EXPECT_EQ(getConfigChanged(), 0x2000u);
        std::vector<DbCell> cells = {dbCell(5, c.ownCell), dbCell(5, c.mirrorCell)};
        std::vector<uint32_t> seen;
        ASSERT_EQ(readDbPoolCellsInChild(cells, &seen), 0);
        EXPECT_EQ(seen, (std::vector<uint32_t>{v, v}));
        clearMarks();
        c.set(v);
        EXPECT_EQ(getConfigChanged(), 0u);
    }
}

TEST_F(PowerSettingsTest, NewReflectedAlarmThresholdReachesTheLoopsCopy)
{
    // The loops' thresholds follow the copy (checked with the thresholds).
    uint32_t v = 100;
    for (uint32_t family : {1u, 2u, 0u}) {
        setPsuTypeCode(family);
        v += 10;
        setTransmitterReflectedPowerAlarmThreshold(v);
        EXPECT_EQ(getReflectedAlarmThresholdCopy(), static_cast<int32_t>(v));
        EXPECT_EQ(readDbAreaCell(5, 3), v);
    }
}

TEST_F(PowerSettingsTest, DeratingOverrideAndEnableApplyTheDeratedDriverPower)
{
    setAmplifierNumber(0);
    setExciterNominalPower(300, 0);
    clearMarks();
    setDeratingOverride(40);
    EXPECT_EQ(getDeratedPower(), 40);
    EXPECT_EQ(getDriverPower(), 260);
    EXPECT_EQ(readDbAreaCell(5, 16), 40u);
    // The setting's group, and the driver power's as it moved.
    EXPECT_EQ(getConfigChanged(), 0x2000u | 0x40000u);

    // On air the derated power goes there as a power change, both ways; in
    // stand-by, or when the power in force does not move, none starts.
    struct Step {
        uint32_t tx, override;
        int32_t driver;
        uint8_t changing;
    } steps[] = {{1, 30, 270, 1}, {1, 0, 300, 1}, {1, 0, 300, 0}, {0, 30, 270, 0}, {0, 0, 300, 0}};
    setHwReady(1);
    for (const Step& st : steps) {
        SCOPED_TRACE(std::to_string(st.tx) + ": " + std::to_string(st.override));
        setTxOnState(st.tx);
        LogicaTx_SetTxStatus(0);
        setDeratingOverride(st.override);
        EXPECT_EQ(getDriverPower(), st.driver);
        EXPECT_EQ(LogicaTx_IsPowerChanging(), st.changing);
    }
    setHwReady(0);
    setTxOnState(0);

    // The enable keeps only the low byte.
    clearMarks();
    setPwrDeratingEnable(0x101);
    EXPECT_EQ(getPwrDeratingEnable(), 1);
    EXPECT_EQ(readDbAreaCell(13, 25), 1u);
    EXPECT_EQ(getConfigChanged(), 0x2000u);
    clearMarks();
    setPwrDeratingEnable(1);
    EXPECT_EQ(getConfigChanged(), 0u);
}

} // namespace
