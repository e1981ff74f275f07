// The second family's power loop on the simulated compact amplifier: the
// closed loop from a reset to the lock, the supplies in service, the restart
// of a supply that shut down, FAST ALC, the adaptive reflected limiting and
// the VAPC current limits.
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"
#include "power/rfLoopVask.h"

#include "Config/StrutturaDati.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/unitKeys.h"
#include "power/powerKeyHooks.h"
#include "power/rfKeyHooks.h"
#include "alarms/alarmHandlers.h"
#include "alarms/alarmKeys.h"
#include "alarms/logicaTxConfig.h"
#include "base/locks.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "power/ampLockout.h"
#include "power/cplShelf.h"
#include "power/cplStatus.h"
#include "power/fanControl.h"
#include "power/hpaMeasures.h"
#include "power/powerSettings.h"
#include "alarms/onStandby.h"
#include "power/spsModule.h"
#include "sim/simCplPsu.h"
#include "sim/simModels.h"
#include "sim/simPlant.h"
#include "sim/simSpsModule.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"
#include "testing/unitOnAir.h"

#include <cmath>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The lines of a log that hold a text (failure messages).
std::string linesWith(const std::string& text, const std::string& what)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find(what) != std::string::npos)
            out += line + "\n";
    return out;
}

TEST(VaskVapcLimit, ByTheLargestSupplyCurrent)
{
    struct Case {
        int32_t iout;
        uint8_t hpsNum;
        int32_t limit;
    } cases[] = {
        {0, 3, 70},     {29999, 3, 70}, {30000, 3, 50}, {39999, 2, 50}, {40000, 3, 20}, {49999, 3, 20},
        {50000, 3, 10}, {57000, 3, 10}, {57001, 3, 2},  {66000, 3, 2},  {66001, 3, 0},  {68000, 3, 0},
        {0, 1, 10},     {67000, 1, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vaskVapcStepLimit(c.iout, c.hpsNum, 68000), c.limit) << c.iout << " mA, " << int(c.hpsNum);
}

// The forward error (counts) of the loop's last control step.
int32_t lastFwdErr(const std::string& log)
{
    size_t at = log.rfind("-FwdErr ");
    return at == std::string::npos ? 1000 : atoi(log.c_str() + at + 8);
}

// Calibrates the forward detector at the drive the amplifier has (the
// factory does it at the supplies' maximum and the APC limit), taking the
// power the plant gives there as the driver power: from then on a driver
// power is the power the plant should give. `measure` moves the plant on by
// one measure period.
void calibrateAtThePlantPower(const std::function<void()>& measure)
{
    for (int i = 0; i < 200 && !std::isfinite(plantForwardDbm()); i++)
        measure();
    ASSERT_TRUE(std::isfinite(plantForwardDbm()));
    // The mean may hold the detector's floor stable from before the RF came:
    // the jump to the power restarts the filter a few samples on.
    for (int i = 0; i < 10; i++)
        measure();
    for (int i = 0; i < 300 && getFwdMeasStable() != 1; i++)
        measure();
    ASSERT_EQ(getFwdMeasStable(), 1);
    setDriverPower(static_cast<uint32_t>(std::lround(plantForwardDbm() * 10)), 0);
    setCalibrateRequest(1);
    measure();
    ASSERT_EQ(getFwdPowerCalibrated(), 1);
}

// Switched ON from stand-by at the driver power `set` (0.1 dBm, what the
// plant should give), sampled on every pass: the plant never rises more than
// 0.5 dB above the set power, the loop locks within 40 s and the plant lands
// within 0.2 dB of it.
// Stand-by, the driver power `set` (0.1 dBm) written, then ON.
void switchOnAt(const std::function<void()>& pass, int32_t set)
{
    setTxOnState(0);
    pass();
    setDriverPower(static_cast<uint32_t>(set), 0);
    pass();
    setTxOnState(1);
}

void expectSoftSwitchOn(const std::function<void()>& pass, int32_t set, const char* what)
{
    switchOnAt(pass, set);
    const double target = set / 10.0;
    double highest = -INFINITY;
    int ms = 0;
    for (; ms <= 40000 && getRfOutputState() == 0; ms += 80) {
        pass();
        double p = plantForwardDbm();
        if (std::isfinite(p) && p > highest)
            highest = p;
    }
    EXPECT_EQ(getRfOutputState(), 1) << what << ": locked within 40 s";
    EXPECT_LE(highest, target + 0.5) << what << ": never more than 0.5 dB above " << target << " dBm";
    EXPECT_NEAR(plantForwardDbm(), target, 0.2) << what;
}

// The compact amplifier with three CP2xxx modules (HPS code 3), its shelf
// detected and set up, transmitter ON.
class VaskLoop : public SandboxTest {
protected:
    VaskLoop() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-compact-ltc")) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        sem_sys_init();
        SemMutexInit();
        hpaMeasuresResetForTest();
        rfLoopVaskResetForTest();
        ampLockoutResetForTest();
        fanControlResetForTest();
        cplShelfResetForTest();
        cplStatusResetForTest();
        debugModuleMask = debugModuleTable[DBG_POWER_MNG].mask;
        setAmpFamily(1);
        setHpaModelCode(3);
        setHpaDrvCurrConvFactor(660);
        setHpsCode(3);
        setPsuCount(3);
        setPsuInterface(0, 0);
        setDefaultVoltageAPC(1500);
        setMaxVoltageAPC(2500);
        setHpaByteP(1);
        setRfLoopFlag(1);
        setFwdPowerMuteThd(10); // its value after start-up: 1.3 dB over-power margin
        setRestoreOffsetHpsVout(2000);
        setHpaRflPwrFilter(250);
        setExciterNominalPower(600, 0);
        setTransmitterReflectedPowerAlarmThreshold(150);
        setTransmitterReflectedPowerWarningThreshold(200);
        CPL_Init();
        cplClearVoutRestore();
        setDriverPower(600, 0);
        rfMuteState = 0;
        setFpgaMute(0);
        setTxOnState(1);
        advance(0);
    }
    void TearDown() override
    {
        debugModuleMask = 0;
        sem_sys_remove();
        SandboxTest::TearDown();
    }
    static void advance(int64_t us)
    {
        clockAdvanceUs(us);
        timeThread();
    }
    static void pass()
    {
        advance(80000);
        RFControlLoop_VASK(0, 0);
    }
    static void passes(int n)
    {
        for (int i = 0; i < n; i++)
            pass();
    }
    // Calibrates at the supplies' maximum and VAPC 1700 mV, then resets the
    // loop through stand-by.
    void calibrateHighAndReset()
    {
        passes(30); // supplies found and in service
        ASSERT_EQ(getPsuAvailableCount(), 3);
        applyPsuVout(0, 53000);
        setVoltageAPC(1700, 1);
        // Without RF the detector reads its floor, which the mean may hold
        // stable: once the amplifier radiates, the jump to the power restarts
        // the filter (five discards and the sixth sample), and the mean
        // becomes stable at the power.
        auto measure = [] {
            advance(100000);
            HpaPowerMeasure(0, 0);
        };
        for (int i = 0; i < 200 && !std::isfinite(plantForwardDbm()); i++)
            measure();
        ASSERT_TRUE(std::isfinite(plantForwardDbm()));
        for (int i = 0; i < 10; i++)
            measure();
        for (int i = 0; i < 200 && getFwdMeasStable() != 1; i++) {
            advance(100000);
            HpaPowerMeasure(0, 0);
        }
        ASSERT_EQ(getFwdMeasStable(), 1);
        setCalibrateRequest(1);
        advance(100000);
        HpaPowerMeasure(0, 0);
        ASSERT_EQ(getFwdPowerCalibrated(), 1);
        nomFwd_ = getHpaNomFwd();
        thresholdsBefore_ = count(book(), "OVERPOWER: "); // the calibration programs them too
        setTxOnState(0);
        pass();
        setTxOnState(1);
    }
    // Calibrated at the supplies' maximum and VAPC 1500 mV, the power the
    // plant gives there taken as the driver power.
    void calibrateAtTheSuppliesMaximum()
    {
        passes(30);
        ASSERT_EQ(getPsuAvailableCount(), 3);
        applyPsuVout(0, 53000);
        setVoltageAPC(1500, 1);
        calibrateAtThePlantPower([] {
            advance(100000);
            HpaPowerMeasure(0, 0);
        });
    }
    static uint32_t vout(uint8_t slot = 0) { return getPsuVoutSetpoint(slot); }
    size_t thresholdsBefore_ = 0;
    static void pokeCpl(uint16_t addr, int reg, uint8_t v)
    {
        simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->poke(static_cast<uint32_t>(reg), &v, 1);
    }
    // The monotonic milliseconds of the loop's "ALC" lines.
    static std::vector<double> alcTimes()
    {
        std::vector<double> t;
        std::istringstream in(debugLog());
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("msec] ALC");
            if (at == std::string::npos || line.find("ALC_Start") != std::string::npos)
                continue;
            size_t open = line.rfind('[', at);
            t.push_back(atof(line.substr(open + 1, at - open - 1).c_str()));
        }
        return t;
    }
    uint16_t nomFwd_ = 0;
};

// The APC limit of three supplies below the amplifier's knee (1200 mV): at
// that VAPC even the supplies' maximum falls short of the calibration point,
// so the loop raises Vout to Vmax and then VAPC.
TEST_F(VaskLoop, RampsVoutThenVapcAndLocksInsideTheBand)
{
    setDefaultVoltageAPC(1000);
    calibrateHighAndReset();
    EXPECT_EQ(vout(), 20000u) << "a reset puts Vout at the supply minimum";
    EXPECT_EQ(getVoltageAPC(), 0u) << "and starts VAPC from nothing";

    std::vector<uint32_t> vouts;
    int lockedAtStep = -1, steps = 0;
    uint32_t lockedVapc = 0;
    int firstVapcMove = -1;
    for (int i = 0; i < 1500 && getRfOutputState() == 0; i++) {
        uint32_t before = vout();
        uint32_t vapcBefore = getVoltageAPC();
        size_t alc = alcTimes().size();
        pass();
        if (alcTimes().size() != alc)
            steps++;
        if (vout() != before)
            vouts.push_back(vout());
        if (getVoltageAPC() != vapcBefore && firstVapcMove < 0)
            firstVapcMove = steps;
        if (getRfOutputState() == 1) {
            lockedAtStep = steps;
            lockedVapc = getVoltageAPC();
        }
    }
    ASSERT_EQ(getRfOutputState(), 1) << "power locked";
    ASSERT_FALSE(vouts.empty());
    for (size_t i = 1; i < vouts.size(); i++)
        EXPECT_GT(vouts[i], vouts[i - 1]) << "Vout rises step by step";
    EXPECT_EQ(vouts.back(), 53000u) << "up to Vmax";
    for (uint8_t j = 0; j < 3; j++)
        EXPECT_EQ(vout(j), 53000u) << "the shelf's modules move together";
    EXPECT_GT(firstVapcMove, 0) << "VAPC moves once Vout is at Vmax";
    EXPECT_GT(lockedVapc, 1000u);
    EXPECT_LE(lockedVapc, 1300u) << "within the limit and its margin";
    EXPECT_GE(lockedAtStep, 5);

    // The lock edge saved the voltage with every slot in service, once.
    EXPECT_EQ(getLastValidHpsVout(), 53000u);
    EXPECT_EQ(count(debugLog(), "Save Hps Vout 53000 [CHANGED]"), 1u) << linesWith(debugLog(), "Save");
    EXPECT_EQ(count(book(), "OVERPOWER: "), thresholdsBefore_ + 1) << "thresholds on the first locked step";
    passes(100);
    EXPECT_EQ(count(book(), "OVERPOWER: "), thresholdsBefore_ + 1) << "and only once";
    EXPECT_EQ(getRfOutputState(), 1);
    // The lock was taken on the samples after the last move; the filter's
    // window holds only such samples by now.
    int32_t err = static_cast<int32_t>(getPowerTableWord(PTW_FWD_MEAN)) - nomFwd_;
    EXPECT_LT(std::abs(err), 26) << "strictly inside the lock band";

    // Control steps come once the 500 ms period passed, on an 80 ms turn.
    std::vector<double> t = alcTimes();
    ASSERT_GE(t.size(), 10u);
    for (size_t i = t.size() - 8; i < t.size(); i++) {
        EXPECT_GE(t[i] - t[i - 1], 500.0);
        EXPECT_LT(t[i] - t[i - 1], 800.0);
    }

    // The output lost on air: the published locked state and event bit 54
    // clear with the loop's lock; the output back, the loop locks again.
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    passes(60);
    EXPECT_EQ(getVaskPowerLocked(), 0);
    EXPECT_EQ(getRfOutputState(), 0);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 0);
    ASSERT_EQ(simPlantSet("output", "on"), 0);
    for (int i = 0; i < 1500 && getRfOutputState() == 0; i++)
        pass();
    EXPECT_EQ(getRfOutputState(), 1);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 1);
}

// The CP2xxx shelf's MaxVoltageAPC (1250 mV) lies below the APC limit of
// three supplies (1500 mV): with Vout at its minimum, VAPC at its maximum
// hands the control back to the supply when more power is asked.
TEST_F(VaskLoop, AtTheMinimumVoutVapcAtItsMaximumHandsBackToTheSupply)
{
    setMaxVoltageAPC(1250);
    calibrateHighAndReset();
    // Locked again, inside the band of the new target, after a change of
    // the driver power.
    auto lockAt = [&](uint32_t driverPower, uint32_t* vapcMax) {
        setDriverPower(driverPower, 0);
        pass();
        for (int i = 0; i < 3000 && getVaskPowerLocked() == 0; i++) {
            pass();
            *vapcMax = std::max(*vapcMax, getVoltageAPC());
        }
        return getVaskPowerLocked() == 1;
    };
    uint32_t vapcMax = 0;
    // 10 dB down: Vout to its minimum, then VAPC below its knee.
    ASSERT_TRUE(lockAt(500, &vapcMax)) << linesWith(debugLog(), "TargetFwd");
    EXPECT_EQ(vout(), 20000u);
    EXPECT_LT(getVoltageAPC(), 1250u);
    // Back up: VAPC climbs to its maximum, then Vout takes over.
    vapcMax = 0;
    ASSERT_TRUE(lockAt(600, &vapcMax)) << linesWith(debugLog(), "TargetFwd");
    EXPECT_GT(vout(), 20000u);
    EXPECT_EQ(vapcMax, 1250u) << "up to the maximum, never past it";
    passes(40); // the filter's window holds only samples of the locked drive
    int32_t err = static_cast<int32_t>(getPowerTableWord(PTW_FWD_MEAN)) - nomFwd_;
    EXPECT_LT(std::abs(err), 26) << "strictly inside the lock band";
}

TEST_F(VaskLoop, FastAlcRestoresTheLastValidVoutAfterAReset)
{
    passes(30);
    setFwdPowerCalibrated(1);
    setLastValidHpsVout(50000);
    setLastValidRestoreRequest(1);
    pass();
    EXPECT_EQ(count(debugLog(), "FAST ALC enabled"), 1u);
    EXPECT_EQ(vout(), 48000u) << "last_valid_HpsVout - restore_offset_HpsVout";
    EXPECT_EQ(getLastValidRestoreRequest(), 0);
    EXPECT_FALSE(cplVoutRestorePending());
    // Then the start delay: 60 passes without a measure or a step.
    size_t steps = count(debugLog(), "msec] ALC\n");
    passes(59);
    EXPECT_EQ(count(debugLog(), "ALC_StartDelayCnt 60"), 1u);
    EXPECT_EQ(count(debugLog(), "msec] ALC\n"), steps);
    // The first step comes once a few forward samples of the restored
    // voltage are in: the first of them jump past the filter's limit and
    // are discarded until it starts again from them, within a second.
    for (int waited = 0; waited < 12 && count(debugLog(), "msec] ALC\n") == steps; waited++)
        pass();
    EXPECT_EQ(count(debugLog(), "msec] ALC\n"), steps + 1);
    passes(10);
    EXPECT_EQ(count(debugLog(), "ALC_StartDelayCnt"), 60u) << "the delay runs once per reset";

    // A saved voltage of 24 V or less is not restored.
    setLastValidHpsVout(24000);
    setLastValidRestoreRequest(1);
    pass();
    EXPECT_EQ(count(debugLog(), "FAST ALC disabled for low Vout target"), 1u);
    EXPECT_EQ(vout(), 20000u);
}

TEST_F(VaskLoop, ARestoreOffsetAboveTheSavedVoltageGivesTheMinimum)
{
    passes(30);
    setRestoreOffsetHpsVout(60000);
    setLastValidHpsVout(50000);
    setLastValidRestoreRequest(1);
    pass();
    EXPECT_EQ(vout(), 20000u) << "no wrap-around below 0";
}

TEST_F(VaskLoop, AdaptiveRflSlowsAndStopsTheLoopOnTheReflectedPower)
{
    calibrateHighAndReset();
    passes(300);
    ASSERT_EQ(getRfOutputState(), 1);
    setSWRFoldback(1);
    // Reflected at the calibration point: 600 - rl 20 dB = 400, the warning
    // level (600 - 200); the alarm level is 600 - (150 + 20) = 430.
    passes(20);
    EXPECT_EQ(getAlarmInput(ALARM_SWR_FOLDBACK), 0);
    EXPECT_EQ(getAdaptiveReflectedLimit(), 1);

    simPlantSet("rl", "18"); // 420: between the levels
    passes(150);
    EXPECT_EQ(getAlarmInput(ALARM_SWR_FOLDBACK), 1);
    EXPECT_EQ(count(debugLog(), "AdaptiveRFL: SLOW RF ALC for warning allowed RFL"), 1u);
    EXPECT_EQ(count(debugLog(), "AdaptiveRFL: STOP"), 0u);
    setExciterNominalPower(650, 0);
    pass();
    int32_t word1 = static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM));
    EXPECT_EQ(getSwrDerating(), 650 - word1) << "the SWR derating is the nominal less the forward power";

    simPlantSet("rl", "16"); // 440: above the alarm level
    passes(150);
    EXPECT_EQ(count(debugLog(), "AdaptiveRFL: STOP RF ALC for maximum allowed RFL"), 1u);
    // Stopped: the supplies and VAPC stay where they are.
    uint32_t v = vout(), apc = getVoltageAPC();
    char lower[32];
    snprintf(lower, sizeof lower, "%.2f", plantForwardDbm() - 3.0); // 3 dB below the locked power
    simPlantSet("power", lower);
    passes(60);
    EXPECT_EQ(vout(), v);
    EXPECT_EQ(getVoltageAPC(), apc);
    simPlantSet("power", "off");

    simPlantSet("rl", "25");
    passes(150);
    EXPECT_EQ(getAlarmInput(ALARM_SWR_FOLDBACK), 0);
    EXPECT_EQ(getSwrDerating(), 0);
    EXPECT_EQ(count(debugLog(), "AdaptiveRFL: START RF ALC"), 1u) << linesWith(debugLog(), "RESET")
                                                                 << linesWith(debugLog(), "AdaptiveRFL");
}

TEST_F(VaskLoop, HpsCode1WithFewerSuppliesThanSlotsMeasuresButNeverSteps)
{
    setHpsCode(1); // one supply expected per slot
    passes(30);
    setFwdPowerCalibrated(1);
    setHpaNomFwd(45000);
    setHpaNomDrvPow(600);
    setLastValidRestoreRequest(1);
    pass();
    ASSERT_NE(getPsuAvailableCount(), 3);
    uint32_t v = vout();
    size_t measures = count(debugLog(), "Meas. Fwd:");
    passes(60);
    EXPECT_GE(count(debugLog(), "Meas. Fwd:"), measures + 60) << "the measures run";
    EXPECT_EQ(vout(), v) << "no control step";
}

TEST_F(VaskLoop, ASupplyShutdownRestartsItOffThenOn)
{
    // The single supply arrangement: slot 0 alone.
    setHpsCode(1);
    setPsuCount(1);
    passes(40);
    ASSERT_EQ(getPsuAvailableCount(), 1);
    auto log0 = busLog(SIM_BUS_I2C1);
    uint64_t mark = log0.empty() ? 0 : log0.back().seq;
    pokeCpl(0x40, SIM_CPL_SHUTDOWN, 1);
    for (int i = 0; i < 100 && count(debugLog(), "RESET HPS_1") == 0; i++)
        pass();
    ASSERT_EQ(count(debugLog(), "RESET HPS_1"), 1u);
    EXPECT_EQ(getPsuShutdownFlag(0), 0);
    // OPERATION off, then on 200 ms later, to slot 0.
    std::vector<std::pair<int64_t, uint8_t>> ops;
    for (const SimLogRecord& r : busLog(SIM_BUS_I2C1, mark))
        if (r.op == SIM_OP_WRITE && r.addr == 0x40 && r.dataLen >= 2 && r.data[0] == 0x01)
            ops.push_back({r.timeNs, r.data[1]});
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].second, 0x00);
    EXPECT_EQ(ops[1].second, 0x80);
    EXPECT_GE(ops[1].first - ops[0].first, 200000000);
    EXPECT_LT(ops[1].first - ops[0].first, 210000000);
    passes(40);
    EXPECT_EQ(count(debugLog(), "RESET HPS_1"), 1u) << "the module runs again";
}

TEST_F(VaskLoop, SilencedSlotsTakeTheTwoAndOneSupplyBranches)
{
    passes(30);
    ASSERT_EQ(getPsuAvailableCount(), 3);
    setFwdPowerCalibrated(1);
    setDriverPower(600, 0);
    simFindDevice(SIM_BUS_I2C1, 0x42)->absent.store(1);
    for (int i = 0; i < 600 && getPsuAvailableCount() == 3; i++)
        pass();
    ASSERT_EQ(getPsuAvailableCount(), 2);
    pass();
    EXPECT_EQ(getVoltageAPC(), 800u) << "two supplies below 65 dBm: VAPC at the two-supply limit";
    EXPECT_EQ(count(debugLog(), "HpsNum 1"), 0u);

    simFindDevice(SIM_BUS_I2C1, 0x41)->absent.store(1);
    for (int i = 0; i < 600 && getPsuAvailableCount() == 2; i++)
        pass();
    ASSERT_EQ(getPsuAvailableCount(), 1);
    pass();
    EXPECT_EQ(count(debugLog(), "HpsNum 1 [ShutDown 0]"), 1u) << "one supply left resets the loop";
    EXPECT_EQ(vout(), 53000u) << "Vout at Vmax, VAPC controls";
    EXPECT_EQ(getVoltageAPC(), 0u) << "from no drive up";
    passes(70);
    EXPECT_EQ(count(debugLog(), "ALC_StartDelayCnt"), 60u);
}

} // namespace

// Model 4 on the serial power module (HPS code 1, one supply).
class VaskSps : public SandboxTest {
protected:
    VaskSps() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-compact-sps")) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        sem_sys_init();
        SemMutexInit();
        hpaMeasuresResetForTest();
        rfLoopVaskResetForTest();
        ampLockoutResetForTest();
        fanControlResetForTest();
        cplShelfResetForTest();
        cplStatusResetForTest();
        spsModuleResetForTest();
        debugModuleMask = debugModuleTable[DBG_POWER_MNG].mask;
        sps_ = simSpsAt("/dev/ttyMAX0");
        ASSERT_NE(sps_, nullptr);
        setAmpFamily(1);
        setHpaModelCode(4);
        setHpaDrvCurrConvFactor(3230);
        SPS_Search();
        ASSERT_EQ(getPsuShelfStatus(0), 0);
        setHpsCode(1);
        setPsuCount(1);
        setPsuInterface(0, 1);
        setPsuPresent(0, 1);
        SPS_UpdateAvailability();
        ASSERT_EQ(getPsuAvailableCount(), 1);
        setDefaultVoltageAPC(1100);
        setMaxVoltageAPC(2500);
        setHpaByteP(1);
        setRfLoopFlag(1);
        setFwdPowerMuteThd(10); // its value after start-up: 1.3 dB over-power margin
        setExciterNominalPower(530, 0);
        setDriverPower(560, 0);
        rfMuteState = 0;
        setFpgaMute(0);
        setTxOnState(1);
    }
    void TearDown() override
    {
        debugModuleMask = 0;
        sem_sys_remove();
        SandboxTest::TearDown();
    }
    // The module answers on its own thread: each voltage it is sent reaches
    // the plant a moment later.
    void settleSupply(uint32_t mv)
    {
        uint32_t word = static_cast<uint32_t>(400u * mv / 1000.0);
        EXPECT_TRUE(waitUntil([&] { return sps_->voutWord.load() == word; }, kHangMs, 1))
            << "the module never took " << mv << " mV";
    }
    void pass()
    {
        clockAdvanceUs(80000);
        timeThread();
        RFControlLoop_VASK(0, 0);
        settleSupply(getPsuVoutSetpoint(0));
    }
    // One measure period of the forward detector.
    static void measure()
    {
        clockAdvanceUs(100000);
        timeThread();
        HpaPowerMeasure(0, 0);
    }
    // The module found, then calibrated at its highest voltage and the
    // default APC voltage, the plant's power there taken as the driver power.
    void calibrateAtTheTop()
    {
        for (int i = 0; i < 20; i++)
            pass();
        applyPsuVout(0, getPsuVoutMax(0));
        settleSupply(getPsuVoutMax(0));
        setVoltageAPC(1100, 1);
        calibrateAtThePlantPower(measure);
    }
    // The output given back: the highest power the plant gives until the
    // loop locks (40 s at most).
    double giveTheOutputBack()
    {
        EXPECT_EQ(simPlantSet("output", "on"), 0);
        double highest = -INFINITY;
        for (int ms = 0; ms <= 40000 && getRfOutputState() == 0; ms += 80) {
            pass();
            double p = plantForwardDbm();
            if (std::isfinite(p))
                highest = std::max(highest, p);
        }
        return highest;
    }
    SimSpsKnobs* sps_ = nullptr;
};

TEST_F(VaskSps, Model4LocksOnlyAtAnErrorOfZeroOrOneAndHoldsItThroughAReset)
{
    for (int i = 0; i < 20; i++)
        pass();
    // Calibrated at 40 V and the default VAPC, then reset through stand-by:
    // model 4's counts stay far below the second family's low-forward
    // level at any power, so only a restore may trip that test.
    applyPsuVout(0, 40000);
    settleSupply(40000);
    setVoltageAPC(1100, 1);
    for (int i = 0; i < 200 && getFwdMeasStable() != 1; i++) {
        clockAdvanceUs(100000);
        timeThread();
        HpaPowerMeasure(0, 0);
    }
    ASSERT_EQ(getFwdMeasStable(), 1);
    setCalibrateRequest(1);
    HpaPowerMeasure(0, 0);
    int32_t nomFwd = getHpaNomFwd();
    // A few counts of detector noise, as a real detector has: it carries the
    // loop across the errors that neither count towards the lock nor step.
    ASSERT_EQ(simPlantSet("noise", "3"), 0);
    setTxOnState(0);
    pass();
    setTxOnState(1);
    EXPECT_EQ(getPsuVoutSetpoint(0), 21000u) << "the module's minimum";

    int32_t errAtLock = 1000;
    for (int i = 0; i < 1500 && getRfOutputState() == 0; i++) {
        uint8_t locked = getVaskPowerLocked();
        pass();
        // The loop's own error at the lock: the filter's mean still holds
        // samples from before its last move.
        if (!locked && getVaskPowerLocked())
            errAtLock = lastFwdErr(debugLog());
        if (getVaskPowerLocked()) {
            int32_t err = static_cast<int32_t>(getPowerTableWord(PTW_FWD_MEAN)) - nomFwd;
            EXPECT_LE(std::abs(err), 4) << "within the unlock band while locked";
        }
    }
    ASSERT_EQ(getRfOutputState(), 1);
    EXPECT_LE(std::abs(errAtLock), 1) << "the lock band of model 4 is 2, strictly inside";
    EXPECT_GT(getPsuVoutSetpoint(0), 39000u);
    EXPECT_LT(getPsuVoutSetpoint(0), 41000u);
    EXPECT_EQ(sps_->voutWord.load(), static_cast<uint32_t>(400u * getPsuVoutSetpoint(0) / 1000.0))
        << "the module holds the set point";

    // Stand-by and ON again: the loop comes back to the same voltage, with
    // no low-power reset on the way.
    setTxOnState(0);
    pass();
    setTxOnState(1);
    for (int i = 0; i < 1500 && getRfOutputState() == 0; i++)
        pass();
    ASSERT_EQ(getRfOutputState(), 1);
    EXPECT_GT(getPsuVoutSetpoint(0), 39000u);
    EXPECT_LT(getPsuVoutSetpoint(0), 41000u);
    EXPECT_EQ(count(debugLog(), "Low power detected - Reset ALC"), 0u);
}

// A restart finds the module still on and the amplifier on air, before the
// module is counted in service again: the loop's reset does not drive the
// APC voltage up, and the plant, sampled on every pass, never rises above
// the power it had.
TEST_F(VaskSps, AnAmplifierOnAirBeforeItsSupplyIsCountedIsNeverDrivenAboveItsPower)
{
    for (int i = 0; i < 20; i++)
        pass();
    applyPsuVout(0, 40000);
    settleSupply(40000);
    setVoltageAPC(1100, 1);
    calibrateAtThePlantPower([] { measure(); });
    if (HasFatalFailure())
        return;
    // On air well below the calibration point, as the last run left it.
    applyPsuVout(0, 21000);
    settleSupply(21000);
    setVoltageAPC(400, 1);
    for (int i = 0; i < 20; i++)
        measure();
    double onAir = plantForwardDbm();
    ASSERT_TRUE(std::isfinite(onAir));
    setDriverPower(static_cast<uint32_t>(std::lround(onAir * 10)), 0);

    // The new daemon's first reset of the loop, ON already restored.
    setPsuAvailableCount(0);
    setLastValidRestoreRequest(1);
    double highest = -INFINITY;
    for (int i = 0; i < 100; i++) {
        pass();
        measure();
        double p = plantForwardDbm();
        if (std::isfinite(p) && p > highest)
            highest = p;
    }
    EXPECT_LE(highest, onAir + 0.5) << "on air at " << onAir << " dBm";
    EXPECT_LE(getVaskVapcNow(), 400);
}

// A target far below what the amplifier gives: the forward target stops at
// 0 and VAPC, lowered at the supply minimum, stops at 0 mV instead of
// wrapping to a code near full scale.
TEST_F(VaskSps, TargetAndVapcNeverGoBelowZero)
{
    setDriverPower(540, 0);
    for (int i = 0; i < 20; i++)
        pass();
    setHpaNomFwd(2500);
    setHpaNomDrvPow(7300); // (7300 - 540) / 2.6855 counts: a target below 0
    setFwdPowerCalibrated(1);
    setLastValidRestoreRequest(1);
    pass();
    EXPECT_EQ(getVoltageAPC(), 0u) << "a reset starts VAPC from nothing, Vout held at its minimum";
    for (int i = 0; i < 200; i++)
        pass();
    EXPECT_EQ(getPsuVoutSetpoint(0), 21000u) << "Vout never rises";
    EXPECT_EQ(getVaskVapcNow(), 0);
    EXPECT_EQ(getVoltageAPC(), 0u);
    for (auto& [k, v] : simPlantQuantities()) {
        if (k == "dac3") {
            EXPECT_EQ(v, "0") << "the APC converter at 0";
        }
    }
}

TEST_F(VaskLoop, AResetWhileUnlockedGivesTheAlcBack)
{
    passes(30);
    setFwdPowerCalibrated(1);
    ASSERT_EQ(getRfOutputState(), 0);
    setRfLoopFlag(0);
    setLastValidRestoreRequest(1);
    pass();
    EXPECT_EQ(getRfLoopFlag(), 1) << "the reset cleared it; with the power unlocked it comes back";
}

// Switched ON at the bottom, the middle and the top of the compact unit's
// 8 dB range (56.8 to 64.8 dBm), the loop starts from a drive below the set
// power and raises it.
TEST_F(VaskLoop, SwitchedOnAnywhereInItsRangeNeverRisesAboveTheSetPower)
{
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    for (int32_t set : {648, 608, 568})
        expectSoftSwitchOn([] { pass(); }, set, set == 568 ? "bottom" : set == 608 ? "middle" : "top");
}

// The amplifier's temperature alarm takes the drive away and mutes the RF,
// which resets the loop. Once it clears, the RF comes back from the drive
// the reset left and the loop ramps up: at the bottom of the range, on
// every pass, never more than 0.5 dB above the set power.
TEST_F(VaskLoop, AfterTheTemperatureAlarmTheRfComesBackWithoutRisingAboveTheSetPower)
{
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    expectSoftSwitchOn([] { pass(); }, 568, "bottom");
    setAlarmInput(ALARM_TEMP_AMPLI, 1);
    handleAmpTemperature(ALARM_TEMP_AMPLI);
    setFpgaMute(1); // the alarm's mute flag
    passes(10);
    setAlarmInput(ALARM_TEMP_AMPLI, 0);
    handleAmpTemperature(ALARM_TEMP_AMPLI);
    setFpgaMute(0);
    // The alarms run on their own thread: the RF is back a moment before
    // the loop's next pass.
    advance(80000);
    double highest = std::isfinite(plantForwardDbm()) ? plantForwardDbm() : -INFINITY;
    for (int ms = 0; ms <= 40000 && getRfOutputState() == 0; ms += 80) {
        pass();
        double p = plantForwardDbm();
        if (std::isfinite(p) && p > highest)
            highest = p;
    }
    EXPECT_EQ(getRfOutputState(), 1) << "locked again within 40 s";
    EXPECT_LE(highest, 56.8 + 0.5) << "never more than 0.5 dB above the set power";
    EXPECT_NEAR(plantForwardDbm(), 56.8, 0.2);
}

// A new frequency mutes the RF on air for the seconds of its retune (its
// mute alarm, or the global mute, here 4 s), written during the switch-on
// ramp, a decrease and two raises: the supply and APC voltages
// are held through the mute, so the output comes back at the power it had
// and the change goes on from there. It ends by its lock within 40 s of the
// ON or the write (a reset would take the supplies to their minimum and ramp
// from nothing again), at its power, and no sample rises 0.5 dB above the
// higher of the two powers. The mute of a temperature alarm during the hold
// takes the drive away: the loop resets.
TEST_F(VaskLoop, ARetuneDuringAChangeHoldsTheDriveAndTheChangeGoesOn)
{
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    setUnitStateByte(2);
    struct Case {
        int16_t from, to; // from 0: switched on at `to`
        int passesBeforeMute;
        bool global; // the global mute, else the frequency's mute alarm
    } cases[] = {{0, 630, 60, false}, {630, 580, 40, false}, {580, 620, 40, true}, {620, 648, 40, false}};
    constexpr int kMutePasses = 50;
    constexpr int kPasses40s = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", mute after " +
                     std::to_string(c.passesBeforeMute) + " passes");
        if (c.from == 0) {
            setTxOnState(0);
            pass();
            setDriverPower(static_cast<uint32_t>(c.to), 0);
            pass();
            setTxOnState(1);
        } else {
            ASSERT_EQ(getRfOutputState(), 1);
            ASSERT_NEAR(plantForwardDbm(), c.from / 10.0, 0.2);
            setDriverPower(static_cast<uint32_t>(c.to), 0);
        }
        double ceiling = std::max(c.from, c.to) / 10.0 + kPowerCeilingDb;
        double highest = -INFINITY;
        auto passWatched = [&] {
            pass();
            double now = plantForwardDbm();
            highest = std::isfinite(now) && now > highest ? now : highest;
        };
        for (int i = 0; i < c.passesBeforeMute; i++)
            passWatched();
        ASSERT_EQ(getRfOutputState(), 0) << "the change still running at the retune";
        ASSERT_TRUE(std::isfinite(plantForwardDbm())) << "the output present at the retune";
        uint32_t voutAtMute = vout();
        int32_t vapcAtMute = getVaskVapcNow();
        if (c.global)
            globalMute = 1;
        else
            setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
        rfMuteState = 1;
        for (int i = 0; i < kMutePasses; i++) {
            passWatched();
            ASSERT_EQ(vout(), voutAtMute) << "the supply held through the retune";
            ASSERT_EQ(getVaskVapcNow(), vapcAtMute) << "the APC voltage held through the retune";
        }
        EXPECT_EQ(getRfOutputState(), 0) << "not locked while muted";
        EXPECT_EQ(LogicaTx_IsPowerChanging(), 1);
        globalMute = 0;
        setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
        rfMuteState = 0;
        int lockedAt = -1;
        for (int i = c.passesBeforeMute + kMutePasses; i < kPasses40s && lockedAt < 0; i++) {
            passWatched();
            if (getRfOutputState() == 1)
                lockedAt = i;
        }
        EXPECT_GE(lockedAt, 0) << "locked within 40 s of the ON or the write";
        EXPECT_LE(highest, ceiling);
        EXPECT_NEAR(plantForwardDbm(), c.to / 10.0, 0.2);
    }
    // A temperature alarm during the hold sets the APC voltage to nothing:
    // the drive held is gone, and the loop starts again from the reset.
    setDriverPower(600, 0);
    for (int i = 0; i < kPasses40s && (getVaskVapcNow() == 0 || !std::isfinite(plantForwardDbm())); i++)
        pass();
    passes(5);
    setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
    rfMuteState = 1;
    pass();
    ASSERT_GT(getVaskVapcNow(), 0);
    setAlarmInput(ALARM_TEMP_AMPLI, 1);
    handleAmpTemperature(ALARM_TEMP_AMPLI);
    pass();
    EXPECT_EQ(getVaskVapcNow(), 0) << "reset: the APC voltage from nothing";
    setAlarmInput(ALARM_TEMP_AMPLI, 0);
    handleAmpTemperature(ALARM_TEMP_AMPLI);
    setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
    rfMuteState = 0;
}

// Switched on high in its range, the loop raises the APC voltage from
// nothing with the supplies at their minimum. Past the amplifier's knee the
// output no longer follows the APC voltage: the supplies take the control
// over within a few steps, rather than the APC voltage crawling on to its
// limit in small steps with the power unchanged (at 63.0 dBm that crawl took
// some 15 steps). The way up never rises 0.5 dB above the set power.
TEST_F(VaskLoop, PastTheKneeOfTheApcVoltageTheSuppliesTakeOver)
{
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    for (int32_t set : {630, 648}) {
        SCOPED_TRACE(set);
        setTxOnState(0);
        pass();
        setDriverPower(static_cast<uint32_t>(set), 0);
        pass();
        setTxOnState(1);
        int32_t vapc = getVaskVapcNow();
        double power = plantForwardDbm(), highest = -INFINITY;
        int flatRaises = 0, longestFlat = 0;
        for (int i = 0; i < 500 && getRfOutputState() == 0; i++) {
            pass();
            double now = plantForwardDbm();
            if (std::isfinite(now))
                highest = std::max(highest, now);
            if (getVaskVapcNow() == vapc)
                continue;
            bool flat = getVaskVapcNow() > vapc && vout() == getPsuVoutMin(0) && std::isfinite(now) &&
                        std::isfinite(power) && std::abs(now - power) < 0.02 && now < set / 10.0 - 0.3;
            flatRaises = flat ? flatRaises + 1 : 0;
            longestFlat = std::max(longestFlat, flatRaises);
            vapc = getVaskVapcNow();
            power = now;
        }
        EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s";
        EXPECT_LE(longestFlat, 4) << "APC voltage steps with the output unmoved";
        EXPECT_LE(highest, set / 10.0 + kPowerCeilingDb);
        EXPECT_NEAR(plantForwardDbm(), set / 10.0, 0.2);
    }
}

// At the upper supply voltages the output moves by a tenth of a dB for half a
// volt and less (the amplifier compresses near the top). Changes between
// locks in the upper half of the range, up and down, each lock within 6 s
// (the loop's fixed 0.1 V per 0.1 dB took up to 9 s here, and 20 s and more
// on the running unit, whose steps come slower), and none rises 0.5 dB above
// the higher of its two powers.
TEST_F(VaskLoop, ChangesAtTheUpperSupplyVoltagesLockInAFewSteps)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    expectSoftSwitchOn([] { pass(); }, 630, "switched on");
    constexpr int kPasses6s = 75;
    int32_t from = 630;
    for (int32_t to : {648, 640, 600, 648, 645}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        ASSERT_EQ(getRfOutputState(), 1);
        setDriverPower(static_cast<uint32_t>(to), 0);
        double highest = -INFINITY;
        int lockedAt = -1;
        for (int i = 0; i < kPasses6s && lockedAt < 0; i++) {
            pass();
            double now = plantForwardDbm();
            if (std::isfinite(now))
                highest = std::max(highest, now);
            if (i > 0 && getRfOutputState() == 1)
                lockedAt = i;
        }
        EXPECT_GE(lockedAt, 0) << "locked within 6 s";
        EXPECT_LE(highest, std::max(from, to) / 10.0 + kPowerCeilingDb);
        EXPECT_NEAR(plantForwardDbm(), to / 10.0, 0.2);
        from = to;
    }
}

// A lower power written during a raise at the upper supply voltages, as the
// raise's steps carry the output past it: the output comes down to the lower
// power, never rises 0.5 dB above it again once there, and locks there
// within 6 s. The gains' proportional part, giving back the larger error's
// share after the step down, once stepped the supply up again with the
// output still above its target.
TEST_F(VaskLoop, ALowerPowerWrittenDuringARaiseComesDownAndStaysDown)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    constexpr int kPasses6s = 75;
    for (double past : {60.5, 61.5, 62.5}) {
        SCOPED_TRACE(past);
        expectSoftSwitchOn([] { pass(); }, 568, "switched on");
        setDriverPower(648, 0);
        for (int i = 0; i < kPasses6s && !(plantForwardDbm() >= past); i++)
            pass();
        ASSERT_GE(plantForwardDbm(), past) << "on its way up";
        setDriverPower(595, 0);
        const double lower = 59.5;
        bool down = false;
        std::string upAgain;
        int lockedAt = -1;
        for (int i = 0; i < kPasses6s && lockedAt < 0; i++) {
            pass();
            double now = plantForwardDbm();
            if (now <= lower + kPowerCeilingDb)
                down = true;
            else if (down && upAgain.size() < 200)
                upAgain += " " + std::to_string(i) + ":" + std::to_string(now);
            if (getRfOutputState() == 1)
                lockedAt = i;
        }
        EXPECT_TRUE(down);
        EXPECT_EQ(upAgain, "") << "above the lower power again (pass:dBm)";
        EXPECT_GE(lockedAt, 0) << "locked within 6 s";
        EXPECT_NEAR(plantForwardDbm(), lower, 0.2);
        setTxOnState(0);
        pass();
    }
}

// After a lock the saved supply voltage is restored at the next reset (FAST
// ALC) with the loop's slow gains. Switched on again at the same power and
// at a higher one (the APC limit of the unit as it leaves the factory), each
// way up locks within 40 s at its power and never rises 0.5 dB above it: the
// slow gains from the voltage of a lower power, or from a restore the dark
// start took back, took most of a minute over the last dB.
TEST_F(VaskLoop, SwitchedOnAgainAfterALockEveryWayUpLocksInTime)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    for (int32_t set : {600, 600, 648, 630}) {
        SCOPED_TRACE(set);
        expectSoftSwitchOn([] { pass(); }, set, "ON again");
    }
    EXPECT_GE(count(debugLog(), "FAST ALC enabled"), 3u);
}

// With one supply of three in service the reset puts the supply at its
// maximum and the APC voltage at its limit, and the loop controls the APC
// voltage from there. Switched ON at the bottom of the range it must not
// radiate more than 0.5 dB above the set power either.
TEST_F(VaskLoop, WithOneSupplyLeftSwitchedOnAtTheBottomNeverRisesAboveTheSetPower)
{
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    simFindDevice(SIM_BUS_I2C1, 0x42)->absent.store(1);
    simFindDevice(SIM_BUS_I2C1, 0x41)->absent.store(1);
    for (int i = 0; i < 1200 && getPsuAvailableCount() != 1; i++)
        pass();
    ASSERT_EQ(getPsuAvailableCount(), 1);
    setTxOnState(0);
    pass();
    setDriverPower(568, 0);
    pass();
    setTxOnState(1);
    double highest = -INFINITY;
    for (int ms = 0; ms <= 60000 && getRfOutputState() == 0; ms += 80) {
        pass();
        double p = plantForwardDbm();
        if (std::isfinite(p) && p > highest)
            highest = p;
    }
    EXPECT_LE(highest, 56.8 + 0.5) << "never more than 0.5 dB above the set power";
    EXPECT_EQ(getRfOutputState(), 1) << "locked within 60 s (the start delay and the 10 mV steps of one supply)";
    EXPECT_NEAR(plantForwardDbm(), 56.8, 0.2);
}

// Two of the three supplies taken away on air at 60.8 dBm: with one left,
// the loop resets to that supply at its maximum and the APC voltage from
// nothing. The amplifier is dark for the start delay (4.8 s) and the few
// steps that bring the APC voltage up to where it radiates, not for the
// single supply's 10 mV steps all the way; it never rises above the set
// power, and locks again at what one supply is set to give (60.0 dBm).
TEST_F(VaskLoop, TwoSuppliesAwayOnAirTheCarrierComesBackAfterTheStartDelay)
{
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    expectSoftSwitchOn([] { pass(); }, 608, "middle");
    simFindDevice(SIM_BUS_I2C1, 0x42)->absent.store(1);
    simFindDevice(SIM_BUS_I2C1, 0x41)->absent.store(1);
    double highest = -INFINITY;
    int darkMs = 0, resetMs = -1, lockedMs = -1;
    for (int ms = 0; ms <= 90000 && lockedMs < 0; ms += 80) {
        pass();
        if (resetMs < 0 && getPsuAvailableCount() == 1)
            resetMs = ms;
        double p = plantForwardDbm();
        if (std::isfinite(p))
            highest = std::max(highest, p);
        else
            darkMs += 80;
        if (resetMs >= 0 && getRfOutputState() == 1)
            lockedMs = ms;
    }
    ASSERT_GE(resetMs, 0);
    EXPECT_GT(darkMs, 0) << "the reset takes the drive away";
    EXPECT_LE(darkMs, 4800 + 2000) << "dark for the start delay and a few steps";
    EXPECT_LE(highest, 60.8 + kPowerCeilingDb);
    EXPECT_GE(lockedMs, 0) << plantForwardDbm() << " dBm";
    EXPECT_LE(lockedMs - resetMs, 40000);
    EXPECT_NEAR(plantForwardDbm(), 60.0, 0.2);
}

// The supplies taken away on air at the bottom of the range, where the
// supply rests at its minimum and the APC voltage alone holds the power, and
// given back a minute later: either the shelf's three modules lose their AC
// input, or the first loses it and the two others leave the shelf. The
// output comes back no higher than 0.5 dB above the set power, on every
// sample, and the loop locks again at it.
struct SuppliesWay {
    const char* what;
    bool othersLeave;
};

class VaskSuppliesBack : public VaskLoop, public ::testing::WithParamInterface<SuppliesWay> {};

TEST_P(VaskSuppliesBack, TheSuppliesGivenBackOnAirComeBackAtTheSetPower)
{
    const SuppliesWay& way = GetParam();
    SCOPED_TRACE(way.what);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    expectSoftSwitchOn([] { pass(); }, 568, "bottom");
    auto away = [&](uint8_t lost) {
        pokeCpl(0x40, SIM_CPL_AC_LOST, lost);
        for (uint16_t a : {0x41, 0x42}) {
            if (way.othersLeave)
                simFindDevice(SIM_BUS_I2C1, a)->absent.store(lost);
            else
                pokeCpl(a, SIM_CPL_AC_LOST, lost);
        }
    };
    away(1);
    for (int ms = 0; ms <= 60000; ms += 80)
        pass();
    EXPECT_FALSE(std::isfinite(plantForwardDbm())) << "nothing radiates with the supplies away";
    away(0);
    double highest = -INFINITY;
    int lockedMs = -1;
    for (int ms = 0; ms <= 60000 && lockedMs < 0; ms += 80) {
        pass();
        double p = plantForwardDbm();
        if (std::isfinite(p))
            highest = std::max(highest, p);
        if (getPsuAvailableCount() == 3 && getRfOutputState() == 1)
            lockedMs = ms;
    }
    EXPECT_LE(highest, 56.8 + 0.5) << "never more than 0.5 dB above the set power";
    EXPECT_GE(lockedMs, 0) << "locked again, at " << plantForwardDbm() << " dBm";
    EXPECT_NEAR(plantForwardDbm(), 56.8, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Ways, VaskSuppliesBack,
                         ::testing::Values(SuppliesWay{"all three lose their AC", false},
                                           SuppliesWay{"the first loses its AC, two leave", true}),
                         [](const ::testing::TestParamInfo<SuppliesWay>& i) {
                             return std::string(i.param.othersLeave ? "OneLosesItsAcTwoLeave" : "AllLoseTheirAc");
                         });

// One supply of three leaves the shelf on air and comes back, at the bottom
// of the range and in its middle. From two supplies back to three the loop
// restores the saved supply voltage: the output never rises more than 0.5 dB
// above the set power on the way, on any sample, and locks there again.
TEST_F(VaskLoop, OneSupplyLeavingAndBackOnAirComesBackAtTheSetPower)
{
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    for (int32_t set : {568, 608}) {
        SCOPED_TRACE(set);
        expectSoftSwitchOn([] { pass(); }, set, "switched on");
        double highest = -INFINITY;
        auto watch = [&](int ms, const std::function<bool()>& done) {
            for (int t = 0; t <= ms && !done(); t += 80) {
                pass();
                double p = plantForwardDbm();
                if (std::isfinite(p))
                    highest = std::max(highest, p);
            }
        };
        simFindDevice(SIM_BUS_I2C1, 0x42)->absent.store(1);
        watch(60000, [] { return getPsuAvailableCount() == 2 && getRfOutputState() == 1; });
        EXPECT_EQ(getPsuAvailableCount(), 2);
        simFindDevice(SIM_BUS_I2C1, 0x42)->absent.store(0);
        watch(60000, [] { return getPsuAvailableCount() == 3; });
        ASSERT_EQ(getPsuAvailableCount(), 3);
        watch(40000, [] { return getRfOutputState() == 1; });
        EXPECT_EQ(getRfOutputState(), 1) << "locked again within 40 s";
        EXPECT_LE(highest, set / 10.0 + 0.5) << "never more than 0.5 dB above the set power";
        EXPECT_NEAR(plantForwardDbm(), set / 10.0, 0.2);
    }
}

// The driver power's setter runs on the link thread, beside the loop: a pass
// that read the old power can reach its fifth locked step after the setter
// unlocked the power, and lock it again. The loop still follows the new
// power and locks there.
TEST_F(VaskLoop, ANewDriverPowerIsFollowedWhenAPassOfTheOldOneLocksAfterItsSetter)
{
    setUnitStateByte(2); // a unit in service: while the power is locked the loop holds
    calibrateHighAndReset();
    for (int i = 0; i < 1500 && getRfOutputState() == 0; i++)
        pass();
    ASSERT_EQ(getRfOutputState(), 1);
    ASSERT_EQ(getRfLoopFlag(), 0);
    double before = plantForwardDbm();

    setDriverPower(570, 0);
    setRfOutputEvent(1); // the lock step of the pass that read 60.0 dB
    passes(1);
    EXPECT_EQ(getRfLoopFlag(), 1) << "the next pass sees the new power and gives the loop back";
    for (int i = 0; i < 1500 && getRfOutputState() == 0; i++)
        pass();
    EXPECT_EQ(getRfOutputState(), 1) << "locked at the new power";
    EXPECT_NEAR(plantForwardDbm(), before - 3.0, 0.3);
}

// A power 6 dB lower, as an operator sets it: the forward filter's mean
// follows the plant only over its window, several control steps behind. The
// plant, read on every pass, never falls more than 1 dB below the new power
// nor rises more than 1 dB above the old one, and settles within 0.2 dB of
// the new power well inside 45 s.
TEST_F(VaskLoop, ASixDbDecreaseLandsAtTheNewPowerWithoutUndershoot)
{
    calibrateHighAndReset();
    for (int i = 0; i < 1500 && getRfOutputState() == 0; i++)
        pass();
    ASSERT_EQ(getRfOutputState(), 1);
    const double before = plantForwardDbm();
    const double after = before - 6.0;

    setDriverPower(540, 0);
    double lowest = before, highest = before;
    int settledAtMs = -1;
    for (int ms = 0; ms <= 45000; ms += 80) {
        pass();
        double p = plantForwardDbm();
        ASSERT_FALSE(std::isnan(p)) << "the amplifier radiates at " << ms << " ms";
        lowest = std::min(lowest, p);
        highest = std::max(highest, p);
        if (settledAtMs < 0 && std::abs(p - after) <= 0.2)
            settledAtMs = ms;
        else if (std::abs(p - after) > 0.2)
            settledAtMs = -1;
    }
    EXPECT_GE(lowest, after - 1.0) << linesWith(debugLog(), "TargetFwd");
    EXPECT_LE(highest, before + 1.0);
    EXPECT_NEAR(plantForwardDbm(), after, 0.2);
    EXPECT_GE(settledAtMs, 0);
    EXPECT_LT(settledAtMs, 20000) << "settled well inside 45 s";
}

// The serial module's unit over its 13.5 dB range (48.0 to 61.5 dBm).
TEST_F(VaskSps, SwitchedOnAnywhereInItsRangeNeverRisesAboveTheSetPower)
{
    calibrateAtTheTop();
    for (int32_t set : {615, 548, 480})
        expectSoftSwitchOn([&] { pass(); }, set, set == 480 ? "bottom" : set == 548 ? "middle" : "top");
}

// The output lost on air for 8 s at 50.0 dBm, in a unit in service (the
// locked loop holds its drive): the loop unlocks and says so, its supply
// and APC voltages go no higher than where the output was last seen, and
// the output given back comes back at its power, never 0.5 dB above it, and
// locks there again.
TEST_F(VaskSps, TheOutputLostHoldsTheDriveAndComesBackAtItsPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 500, "ON at 50.0 dBm");
    ASSERT_EQ(getRfOutputState(), 1);
    uint32_t vout = getPsuVoutSetpoint(0);
    int32_t vapc = getVaskVapcNow();

    ASSERT_EQ(simPlantSet("output", "off"), 0);
    uint32_t highestVout = 0;
    int32_t highestVapc = 0;
    for (int ms = 0; ms < 8000; ms += 80) {
        pass();
        highestVout = std::max(highestVout, getPsuVoutSetpoint(0));
        highestVapc = std::max(highestVapc, getVaskVapcNow());
    }
    EXPECT_LE(highestVout, vout);
    EXPECT_LE(highestVapc, vapc);
    EXPECT_EQ(getVaskPowerLocked(), 0);
    EXPECT_EQ(getRfOutputState(), 0);

    double highest = giveTheOutputBack();
    EXPECT_EQ(getRfOutputState(), 1) << "locked again within 40 s";
    EXPECT_LE(highest, 50.0 + kPowerCeilingDb);
    EXPECT_NEAR(plantForwardDbm(), 50.0, 0.2);
}

// A reset on air (stand-by and ON here; a mute, a temperature alarm or a
// frequency written do the same) with the power as it was locked: the APC
// voltage comes back just under the one of the lock, not up from nothing,
// and the way back locks seconds sooner than the switch-on, never above
// the set power on the way. A lower power set meanwhile, or a higher one,
// comes up from nothing or from the restored drive, never above its power.
TEST_F(VaskSps, AResetComesBackFromTheApcVoltageOfTheLastLock)
{
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 500, "ON at 50.0 dBm");
    ASSERT_EQ(getRfOutputState(), 1);
    int32_t lockedVapc = getVaskVapcNow();
    auto wayBack = [&](int32_t set) {
        setTxOnState(0);
        pass();
        setDriverPower(static_cast<uint32_t>(set), 0);
        setTxOnState(1);
        double highest = -INFINITY;
        int ms = 0;
        for (; ms <= 40000 && getRfOutputState() == 0; ms += 80) {
            pass();
            double p = plantForwardDbm();
            if (std::isfinite(p))
                highest = std::max(highest, p);
        }
        EXPECT_EQ(getRfOutputState(), 1) << set << ": locked within 40 s";
        EXPECT_LE(highest, set / 10.0 + 0.5) << set << ": never more than 0.5 dB above the set power";
        EXPECT_NEAR(plantForwardDbm(), set / 10.0, 0.2) << set;
        return ms;
    };
    int fromNothingMs = wayBack(480);
    EXPECT_EQ(count(debugLog(), "Vapc: Restore"), 0u) << "no lock for 48.0 dBm or less to restore";
    int sameMs = wayBack(480);
    EXPECT_EQ(count(debugLog(), "Vapc: Restore"), 1u);
    EXPECT_LE(sameMs + 3000, fromNothingMs) << "back at 48.0 dBm in " << sameMs << " ms, from nothing " << fromNothingMs;
    wayBack(500);
    EXPECT_EQ(count(debugLog(), "Vapc: Restore"), 2u) << "the lock at 48.0 dBm holds for 50.0";
    EXPECT_NEAR(getVaskVapcNow(), lockedVapc, 10);
}

// Asked for 2 dB more than the amplifier gives at its highest drive (the
// module at its maximum, the APC voltage at the top of its margin): the
// loop rests there, and the power change ends within 40 s with the output
// steady, unlocked, and never above the set power on the way.
TEST_F(VaskSps, ShortOfItsTargetAtTheHighestDriveThePowerChangeEnds)
{
    calibrateAtTheTop();
    int32_t set = static_cast<int32_t>(getDriverPower()) + 20;
    setTxOnState(0);
    pass();
    setDriverPower(static_cast<uint32_t>(set), 0);
    pass();
    setTxOnState(1);
    double highest = -INFINITY;
    int ms = 0;
    for (; ms <= 40000 && (ms < 2000 || LogicaTx_IsPowerChanging()); ms += 80) {
        pass();
        double p = plantForwardDbm();
        if (std::isfinite(p))
            highest = std::max(highest, p);
    }
    EXPECT_EQ(LogicaTx_IsPowerChanging(), 0) << "the change over within 40 s";
    EXPECT_EQ(count(debugLog(), "reached short of the target: power change over"), 1u);
    EXPECT_EQ(getPsuVoutSetpoint(0), getPsuVoutMax(0));
    EXPECT_EQ(getRfOutputState(), 0) << "never locked short of the target";
    EXPECT_LE(highest, set / 10.0 + 0.5);
    EXPECT_LT(plantForwardDbm(), set / 10.0 - 1.0) << "short of the target";
    // Nothing starts another change while it rests there.
    for (int i = 0; i < 100; i++)
        pass();
    EXPECT_EQ(LogicaTx_IsPowerChanging(), 0);
}

// Switched on with the output away (taken away in stand-by), with nothing
// radiated since the reset: the APC voltage comes up, but the supply is not
// wound up past where the reset and its restore put it, and the output given
// back comes back no higher than the set power, then locks there.
TEST_F(VaskSps, SwitchedOnWithTheOutputAwayTheSupplyIsNotWoundUp)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 500, "ON at 50.0 dBm");
    setTxOnState(0);
    pass();
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    setDriverPower(600, 0);
    setTxOnState(1);
    pass();
    uint32_t vout = getPsuVoutSetpoint(0), highestVout = vout;
    for (int ms = 0; ms < 20000; ms += 80) {
        pass();
        highestVout = std::max(highestVout, getPsuVoutSetpoint(0));
    }
    EXPECT_LE(highestVout, vout);
    EXPECT_LT(vout, getPsuVoutMax(0));

    double highest = giveTheOutputBack();
    EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s";
    EXPECT_LE(highest, 60.0 + kPowerCeilingDb);
    EXPECT_NEAR(plantForwardDbm(), 60.0, 0.2);
}

// A new unit switched on at the bottom of its range with the output away
// (taken away in stand-by, before the loop ever saw it since the start), and
// given back 2, 6 and 20 s later: nothing of this amplifier's drive is known
// yet, so the APC voltage climbs in the dark no further than the low drive.
// The output given back comes there, below the set power, and the loop takes
// it on from there: every sample no more than 0.5 dB above the set power,
// locked within 40 s, at the set power.
TEST_F(VaskSps, SwitchedOnWithTheOutputAwaySinceTheStartItComesBackLow)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    for (int outageMs : {2000, 6000, 20000}) {
        SCOPED_TRACE(outageMs);
        rfLoopVaskResetForTest(); // the daemon's start: no output seen since
        setTxOnState(0);
        pass();
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        setDriverPower(480, 0);
        pass();
        setTxOnState(1);
        for (int ms = 0; ms < outageMs; ms += 80)
            pass();
        double highest = giveTheOutputBack();
        EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s";
        EXPECT_LE(highest, 48.0 + kPowerCeilingDb);
        EXPECT_NEAR(plantForwardDbm(), 48.0, 0.2);
    }
}

// Model 4 locks inside 2 counts and unlocks beyond 4. A step that locked
// the loop once (and so stopped its steps) may find the error a few counts
// outside the lock band at the next control step, as detector noise or a
// correction of the target gives it: neither inside the lock band, where the
// lock counts on, nor past the unlock band. The loop must go on towards the
// target there and lock, not rest short of it with the power change open.
TEST_F(VaskSps, AnErrorBetweenTheLockAndUnlockBandsBeforeTheLockIsStillCorrected)
{
    for (int i = 0; i < 20; i++)
        pass();
    applyPsuVout(0, 40000);
    settleSupply(40000);
    setVoltageAPC(1100, 1);
    calibrateAtThePlantPower(measure);
    setTxOnState(0);
    pass();
    setTxOnState(1);
    for (int i = 0; i < 1500 && getVaskPowerLocked() == 0; i++)
        pass();
    ASSERT_EQ(getVaskPowerLocked(), 1);
    ASSERT_EQ(getRfOutputState(), 0) << "the first locked step, the power not locked yet";
    // A tenth of a dB on the forward correction: the target moves 3 to 4
    // counts of model 4 (0.027 dB each).
    const double before = plantForwardDbm();
    setPowerOffsetWord(static_cast<int16_t>(getPowerOffsetWord() + 1));
    for (int ms = 0; ms <= 40000 && getRfOutputState() == 0; ms += 80)
        pass();
    EXPECT_EQ(getRfOutputState(), 1) << "locked at the moved target within 40 s";
    EXPECT_NEAR(plantForwardDbm(), before + 0.1, 0.05);

    // The power offsets move the target as the forward correction does: a
    // tenth of a dB on each unlocks the power, which locks a tenth higher.
    struct Offset {
        const char* what;
        void (*set)(uint32_t);
    } offsets[] = {{"driver_power_offset", setDriverPowerOffset}, {"power_offset_fine", setPowerOffsetFine}};
    for (const Offset& o : offsets) {
        SCOPED_TRACE(o.what);
        const double from = plantForwardDbm();
        o.set(1);
        pass();
        EXPECT_EQ(getRfOutputState(), 0) << "unlocked by the offset";
        for (int ms = 0; ms <= 40000 && getRfOutputState() == 0; ms += 80)
            pass();
        EXPECT_EQ(getRfOutputState(), 1) << "locked at the moved target within 40 s";
        EXPECT_NEAR(plantForwardDbm(), from + 0.1, 0.05);
    }
}

// The output away on air at 56.0 dBm (taken away, or the module's AC input
// lost), and a power 1 dB lower written meanwhile (the driver power, or a
// calibration offset): nothing radiates, so the lock bit goes within 2 s of
// the dark and stays off. Given back, the output comes at or below the new
// power (no sample more than 0.5 dB above it), and the loop climbs to it and
// locks within 40 s.
struct DarkWay {
    const char* what;
    bool acLost;      // the module's AC input, else the output
    bool byOffset;    // the calibration offset, else the driver power
};

void PrintTo(const DarkWay& w, std::ostream* os)
{
    *os << w.what;
}

class VaskSpsDark : public VaskSps, public ::testing::WithParamInterface<DarkWay> {};

TEST_P(VaskSpsDark, ALowerPowerWrittenWithTheOutputAwayComesBackAtOrBelowIt)
{
    const DarkWay& way = GetParam();
    setUnitStateByte(2);
    calibrateAtTheTop();
    auto spsPass = [&] {
        SPS_Task();
        pass();
    };
    expectSoftSwitchOn(spsPass, 560, "ON at 56.0 dBm");
    ASSERT_EQ(getRfOutputState(), 1);
    auto away = [&](bool in) {
        if (way.acLost)
            simSpsSetAcLost(sps_, in ? 1 : 0);
        else
            ASSERT_EQ(simPlantSet("output", in ? "off" : "on"), 0);
    };
    away(true);
    int lockedDarkMs = 0;
    for (int ms = 0; ms < 16000; ms += 80) {
        spsPass();
        if (ms == 8000) {
            if (way.byOffset)
                setDriverPowerOffset(static_cast<uint32_t>(-10));
            else
                setDriverPower(550, 0);
        }
        EXPECT_FALSE(std::isfinite(plantForwardDbm()));
        if (ms >= 2000 && getRfOutputState() == 1)
            lockedDarkMs += 80;
    }
    EXPECT_EQ(lockedDarkMs, 0) << "the lock bit set with nothing radiated";
    away(false);
    double highest = -INFINITY;
    int ms = 0;
    for (; ms <= 40000 && getRfOutputState() == 0; ms += 80) {
        spsPass();
        double p = plantForwardDbm();
        if (std::isfinite(p))
            highest = std::max(highest, p);
    }
    EXPECT_EQ(getRfOutputState(), 1) << "locked again within 40 s";
    EXPECT_LE(highest, 55.0 + kPowerCeilingDb) << "never more than 0.5 dB above the power in force";
    EXPECT_NEAR(plantForwardDbm(), 55.0, 0.2);
    setDriverPowerOffset(0);
}

INSTANTIATE_TEST_SUITE_P(Ways, VaskSpsDark,
                         ::testing::Values(DarkWay{"OutputAwayLowerPower", false, false},
                                           DarkWay{"OutputAwayLowerOffset", false, true},
                                           DarkWay{"AcLostLowerPower", true, false},
                                           DarkWay{"AcLostLowerOffset", true, true}),
                         [](const ::testing::TestParamInfo<DarkWay>& i) { return std::string(i.param.what); });

// The output taken away on air during a power change, at the loop's first
// locked step: the forward mean holds the power for a few samples after the
// output is gone. The loop counts no step toward its lock on it, and the
// power change (which ends on the published lock) does not end with
// nothing radiated.
TEST_F(VaskSps, TheOutputLostAtTheFirstLockedStepIsNoLock)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    setTxOnState(0);
    pass();
    setDriverPower(500, 0);
    pass();
    setTxOnState(1);
    for (int ms = 0; ms <= 40000 && getVaskPowerLocked() == 0; ms += 80)
        pass();
    ASSERT_EQ(getVaskPowerLocked(), 1);
    ASSERT_EQ(getRfOutputState(), 0) << "the first locked step, the lock not published yet";
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    for (int ms = 0; ms < 8000; ms += 80) {
        pass();
        ASSERT_EQ(getRfOutputState(), 0) << ms << " ms after the output went: locked with nothing radiated";
    }
    double highest = giveTheOutputBack();
    EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s";
    EXPECT_LE(highest, 50.0 + kPowerCeilingDb);
}


// On air and locked, the output held short of its power by `shortDb`
// (whatever the drive: an output that does not follow it) for `holdMs`, then
// let go, every pass sampled: from the hold on the plant never rises more
// than 0.5 dB above the set power, and the loop locks at it again within
// 40 s of the output's return.
struct HeldShort {
    double shortDb;
    int holdMs;
};

// Every pass sampled until the loop locks (40 s at most, and at least 3 s):
// the highest power the plant gave, and each sample above `ceiling` (dBm)
// as "ms:dBm" in `above`.
double highestUntilLocked(const std::function<void()>& pass, double ceiling, std::string* above)
{
    double highest = -INFINITY;
    for (int ms = 0; ms <= 40000 && (getRfOutputState() == 0 || ms < 3000); ms += 80) {
        pass();
        double p = plantForwardDbm();
        if (std::isfinite(p))
            highest = std::max(highest, p);
        if (p > ceiling && above->size() < 300)
            *above += " " + std::to_string(ms) + ":" + std::to_string(p);
    }
    return highest;
}

void expectHeldShortComesBackAtItsPower(const std::function<void()>& pass, int32_t set, const HeldShort& h)
{
    const double target = set / 10.0;
    SCOPED_TRACE(std::to_string(h.shortDb) + " dB short for " + std::to_string(h.holdMs) + " ms at " +
                 std::to_string(target));
    ASSERT_EQ(getRfOutputState(), 1);
    char held[16];
    snprintf(held, sizeof held, "%.2f", target - h.shortDb);
    ASSERT_EQ(simPlantSet("power", held), 0);
    for (int ms = 0; ms < h.holdMs; ms += 80)
        pass();
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    std::string above;
    double highest = highestUntilLocked(pass, target + kPowerCeilingDb, &above);
    EXPECT_EQ(above, "") << "let go: above the set power (ms:dBm)";
    EXPECT_LE(highest, target + kPowerCeilingDb);
    EXPECT_EQ(getRfOutputState(), 1) << "locked again within 40 s";
    EXPECT_NEAR(plantForwardDbm(), target, 0.2);
}

const HeldShort kHeldShort[] = {{0.1, 10000}, {0.4, 20000}, {1.0, 35000}, {3.0, 35000}, {8.0, 35000}, {3.0, 2000}};

// The output held short on air does not wind the drive up: the supply and
// the APC voltage go no further than what the power set needs (with a
// little more that the way back takes down before the output rises 0.5 dB
// above it), and the output let go comes back at the set power.
TEST_F(VaskSps, AnOutputHeldShortOnAirComesBackAtItsPowerWhenLetGo)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 550, "ON at 55.0 dBm");
    for (const HeldShort& h : kHeldShort)
        expectHeldShortComesBackAtItsPower([&] { pass(); }, 550, h);
}

TEST_F(VaskLoop, AnOutputHeldShortOnAirComesBackAtItsPowerWhenLetGo)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    expectSoftSwitchOn([] { pass(); }, 600, "ON at 60.0 dBm");
    for (const HeldShort& h : kHeldShort)
        expectHeldShortComesBackAtItsPower([] { pass(); }, 600, h);
}

// A raise from 50.0 to 58.1 dBm held 5.5 dB short of its new power 1 s
// into it, for 8.4 s (as the walker found it: the plant at 61.8 dBm when let
// go): the drive climbs no further than what the raise needs, and the output
// let go comes back no more than 0.5 dB above 58.1 dBm, and locks there.
TEST_F(VaskSps, ARaiseHeldShortComesBackAtItsPowerWhenLetGo)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 500, "ON at 50.0 dBm");
    setDriverPower(581, 0);
    for (int ms = 0; ms < 1000; ms += 80)
        pass();
    ASSERT_EQ(simPlantSet("power", "52.60"), 0);
    for (int ms = 0; ms < 8400; ms += 80)
        pass();
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    std::string above;
    double highest = highestUntilLocked([&] { pass(); }, 58.1 + kPowerCeilingDb, &above);
    EXPECT_EQ(above, "") << "let go: above the power in force (ms:dBm)";
    EXPECT_LE(highest, 58.1 + kPowerCeilingDb);
    EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s of the output let go";
    EXPECT_NEAR(plantForwardDbm(), 58.1, 0.2);
}

// A new unit switched ON at 50.1 dBm whose output is away from 1.2 to
// 12.6 s, then held at 42.39 dBm from 15.1 to 26.5 s (as the walker found
// it: 61.84 dBm when let go): let go, the output comes back no more than
// 0.5 dB above 50.1 dBm, and locks there.
TEST_F(VaskSps, ASwitchOnAwayThenHeldShortComesBackAtItsPowerWhenLetGo)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    rfLoopVaskResetForTest(); // the daemon's start: no output seen since
    setTxOnState(0);
    pass();
    setDriverPower(501, 0);
    pass();
    setTxOnState(1);
    const struct {
        int ms;
        const char *knob, *value;
    } events[] = {{1200, "output", "off"}, {12600, "output", "on"}, {15100, "power", "42.39"}};
    for (int ms = 0; ms < 26500; ms += 80) {
        for (const auto& e : events) {
            if (ms / 80 == e.ms / 80) {
                ASSERT_EQ(simPlantSet(e.knob, e.value), 0);
            }
        }
        pass();
    }
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    std::string above;
    double highest = highestUntilLocked([&] { pass(); }, 50.1 + kPowerCeilingDb, &above);
    EXPECT_EQ(above, "") << "let go: above the set power (ms:dBm)";
    EXPECT_LE(highest, 50.1 + kPowerCeilingDb);
    EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s of the output let go";
    EXPECT_NEAR(plantForwardDbm(), 50.1, 0.2);
}

// On air at 50.0 dBm, 56.0 written, and 0.16 to 1.2 s later a retune (its
// mute takes the output away) with 50.0 written back during the mute: the
// drive the raise took before the mute gives more than 50.0 dBm, seen or
// not. The output given back never comes more than 0.5 dB above 50.0 dBm,
// and the loop locks there.
void expectARetuneAfterARaiseComesBackAtTheLowerPower(const std::function<void()>& pass, int32_t lower,
                                                       int32_t higher)
{
    const double low = lower / 10.0;
    for (int raiseMs = 160; raiseMs <= 1200; raiseMs += 80) {
        SCOPED_TRACE(std::to_string(raiseMs) + " ms of the raise before the retune");
        ASSERT_EQ(getRfOutputState(), 1);
        setDriverPower(static_cast<uint32_t>(higher), 0);
        for (int ms = 0; ms < raiseMs; ms += 80)
            pass();
        setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
        rfMuteState = 1;
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        pass();
        setDriverPower(static_cast<uint32_t>(lower), 0);
        for (int ms = 0; ms < 2500; ms += 80)
            pass();
        setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
        rfMuteState = 0;
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        std::string above;
        double highest = highestUntilLocked(pass, low + kPowerCeilingDb, &above);
        EXPECT_EQ(above, "") << "given back: above the lower power (ms:dBm)";
        EXPECT_LE(highest, low + kPowerCeilingDb);
        EXPECT_EQ(getRfOutputState(), 1) << "locked again within 40 s";
        EXPECT_NEAR(plantForwardDbm(), low, 0.2);
    }
}

TEST_F(VaskSps, ARetuneJustAfterARaiseWithTheLowerPowerBackComesBackAtTheLowerPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 500, "ON at 50.0 dBm");
    expectARetuneAfterARaiseComesBackAtTheLowerPower([&] { pass(); }, 500, 560);
}

// The same on the shelf unit at 59.8 dBm, 64.8 written (as the walker found
// it: 60.82 dBm after the mute).
TEST_F(VaskLoop, ARetuneJustAfterARaiseWithTheLowerPowerBackComesBackAtTheLowerPower)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    expectSoftSwitchOn([] { pass(); }, 598, "ON at 59.8 dBm");
    expectARetuneAfterARaiseComesBackAtTheLowerPower([] { pass(); }, 598, 648);
}

// Switched ON at 57.1 dBm with frequencies written 2.5, 27.5 and 36.5 s
// later, each retune's mute (3.5 s) taking the output away (the carrier goes
// a moment before the loop reads the mute): the change ends
// by its lock within 40 s of the ON, or within 15 s of the end of the last
// mute, whichever is later, and no sample rises 0.5 dB above the set power.
TEST_F(VaskLoop, ASwitchOnWithRetunesLocksWithinItsBound)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    setUnitStateByte(2);
    switchOnAt([] { pass(); }, 571);
    constexpr int kMuteMs = 3500;
    const int retunes[] = {2500, 27500, 36500};
    int lastMuteEnd = retunes[2] + kMuteMs;
    int bound = std::max(40000, lastMuteEnd + 15000);
    double highest = -INFINITY;
    int lockedAt = -1;
    for (int ms = 0; ms <= 70000 && lockedAt < 0; ms += 80) {
        for (int at : retunes) {
            // The retune takes the carrier away a pass before the loop
            // reads its mute.
            if (ms / 80 == at / 80) {
                ASSERT_EQ(simPlantSet("output", "off"), 0);
            } else if (ms / 80 == at / 80 + 3) {
                setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
                rfMuteState = 1;
            } else if (ms / 80 == (at + kMuteMs) / 80) {
                setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
                rfMuteState = 0;
                ASSERT_EQ(simPlantSet("output", "on"), 0);
            }
        }
        pass();
        double p = plantForwardDbm();
        if (std::isfinite(p))
            highest = std::max(highest, p);
        if (ms > lastMuteEnd && getRfOutputState() == 1)
            lockedAt = ms;
    }
    EXPECT_GE(lockedAt, 0) << "the change ended by its lock";
    EXPECT_LE(lockedAt, bound) << "the change ended " << lockedAt - lastMuteEnd << " ms after the last mute";
    // The two retunes on air hold the drive (the first one comes while the
    // drive still rises from nothing, in the dark): no way back from nothing.
    EXPECT_EQ(count(debugLog(), "RF muted by a retune"), 2u);
    EXPECT_LE(highest, 57.1 + kPowerCeilingDb);
    EXPECT_NEAR(plantForwardDbm(), 57.1, 0.2);
}

// The plant's knobs set at given times (ms) of a run of passes.
struct PlantEvent {
    int ms;
    const char *knob, *value;
};

// Runs passes through `ms`, setting each event at its time, every sample held to
// `ceiling` (dBm): the samples above it as "ms:dBm".
std::string aboveDuring(const std::function<void()>& pass, int ms, const std::vector<PlantEvent>& events,
                        double ceiling)
{
    std::string above;
    for (int at = 0; at <= ms; at += 80) {
        for (const PlantEvent& e : events) {
            if (at / 80 == e.ms / 80) {
                EXPECT_EQ(simPlantSet(e.knob, e.value), 0) << e.knob;
            }
        }
        pass();
        double p = plantForwardDbm();
        if (p > ceiling && above.size() < 300)
            above += " " + std::to_string(at) + ":" + std::to_string(p);
    }
    return above;
}

// Every pass sampled until the loop locks (see highestUntilLocked), on top
// of the samples `above` gathered before: none above 0.5 dB over `power`
// (dBm), and the loop locked there.
void expectLockedAtWithNoneAbove(const std::function<void()>& pass, double power, std::string above)
{
    highestUntilLocked(pass, power + kPowerCeilingDb, &above);
    EXPECT_EQ(above, "") << "above the power in force (ms:dBm)";
    EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s";
    EXPECT_NEAR(plantForwardDbm(), power, 0.2);
}

// A raise from 51.8 to 58.1 dBm by the APC voltage (the supply at its
// minimum), the output held short just as one of its steps reaches it: the
// filter's window of that step sees only part of its rise (as the walker
// found it: 58.63 dBm for a moment when let go). Held 0.2 to 0.6 dB below
// what the step gives, for 8.4 s, then let go: every sample stays within
// 0.5 dB of 58.1 dBm, and the loop locks there.
TEST_F(VaskSps, ARaiseHeldShortAsAStepReachesItComesBackAtItsPowerWhenLetGo)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    for (double below : {0.2, 0.4, 0.6}) {
        SCOPED_TRACE(std::to_string(below) + " dB below the step");
        expectSoftSwitchOn([&] { pass(); }, 518, "ON at 51.8 dBm");
        ASSERT_EQ(getPsuVoutSetpoint(0), getPsuVoutMin(0));
        setDriverPower(581, 0);
        int32_t vapc = getVaskVapcNow();
        int raises = 0;
        for (int ms = 0; ms < 5000 && raises < 2; ms += 80) {
            pass();
            if (getVaskVapcNow() > vapc)
                raises++;
            vapc = getVaskVapcNow();
        }
        ASSERT_EQ(raises, 2);
        ASSERT_EQ(getPsuVoutSetpoint(0), getPsuVoutMin(0));
        pass(); // the second step on the plant
        char held[16];
        snprintf(held, sizeof held, "%.2f", plantForwardDbm() - below);
        const std::vector<PlantEvent> events = {{0, "power", held}, {8400, "power", "off"}};
        std::string above = aboveDuring([&] { pass(); }, 8400, events, 58.1 + kPowerCeilingDb);
        expectLockedAtWithNoneAbove([&] { pass(); }, 58.1, above);
    }
}

// Switched on at 60.2 dBm from nothing, the APC voltage ramping with the
// supplies at their minimum: once the output has risen with it, held where
// it stands for 15.6 s (the walker held it 0.2 dB below, 10 dB short of its
// power: the APC voltage went to its limit and the supplies wound up to
// their maximum behind it, 65.14 dBm when let go). Every sample stays within
// 0.5 dB of 60.2 dBm, and the loop locks there.
TEST_F(VaskLoop, HeldShortWhileTheApcVoltageRampsComesBackAtItsPowerWhenLetGo)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    setUnitStateByte(2);
    switchOnAt([] { pass(); }, 602);
    double firstLight = -INFINITY;
    for (int ms = 0; ms < 40000 && !(plantForwardDbm() > firstLight + 0.5); ms += 80) {
        pass();
        if (!std::isfinite(firstLight))
            firstLight = plantForwardDbm();
    }
    ASSERT_GT(plantForwardDbm(), firstLight + 0.5) << "the output rose with the APC voltage";
    ASSERT_EQ(vout(), getPsuVoutMin(0));
    ASSERT_LT(plantForwardDbm(), 60.2 - 3.0);
    char held[16];
    snprintf(held, sizeof held, "%.2f", plantForwardDbm());
    const std::vector<PlantEvent> events = {{0, "power", held}, {15600, "power", "off"}};
    std::string above = aboveDuring([] { pass(); }, 15600, events, 60.2 + kPowerCeilingDb);
    highestUntilLocked([] { pass(); }, 60.2 + kPowerCeilingDb, &above);
    EXPECT_EQ(above, "") << "above the power in force (ms:dBm)";
    EXPECT_EQ(getRfOutputState(), 1) << "locked within 40 s of the output let go";
    EXPECT_NEAR(plantForwardDbm(), 60.2, 0.2);
}

// Switched on at 48.2 dBm with the amplifier's gain 4.24 dB down, 59.1
// written, and the gain given back in 0.3 dB steps 2.5 s apart from 1.3 s
// into the raise (as the walker found it: 60.00 dBm with 59.1 in force):
// a rise of the output that came with the gain, not with the drive, is no
// sign that the drive's raise was followed. Every sample stays within
// 0.5 dB of 59.1 dBm, and the loop locks there once the gain is back.
TEST_F(VaskSps, TheGainGivenBackInStepsDuringARaiseNeverCarriesThePowerAbove)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    ASSERT_EQ(simPlantSet("gain", "-4.24"), 0);
    switchOnAt([&] { pass(); }, 482);
    for (int ms = 0; ms < 6600; ms += 80)
        pass();
    setDriverPower(591, 0);
    std::vector<PlantEvent> events;
    static char gains[16][16];
    int n = 0;
    for (double g = -3.94; g < 0.01 && n < 16; g += 0.3, n++) {
        snprintf(gains[n], sizeof gains[n], "%.2f", g > -0.01 ? 0.0 : g);
        events.push_back({1300 + 2500 * n, "gain", gains[n]});
    }
    std::string above = aboveDuring([&] { pass(); }, 1300 + 2500 * n, events, 59.1 + kPowerCeilingDb);
    expectLockedAtWithNoneAbove([&] { pass(); }, 59.1, above);
}

// On air at 57.5 dBm, the output held 4.55 dB short for 4.9 s, let go, and
// taken away 0.4 s later, before the mean has climbed back; 56.5 written
// during the outage, the output given back 25 s later (as the walker found
// it: 57.81 dBm with 56.5 in force). The drive the hold left gives what the
// drive it last followed gives and the wind-up above that, more than the
// lower power allows: it is taken back, and every sample stays within
// 0.5 dB of 56.5 dBm.
TEST_F(VaskSps, LetGoAfterAHoldThenLostWithALowerPowerWrittenComesBackAtTheLowerPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 575, "ON at 57.5 dBm");
    const std::vector<PlantEvent> held = {{0, "power", "52.95"}, {4900, "power", "off"}, {5300, "output", "off"}};
    std::string above = aboveDuring([&] { pass(); }, 7800, held, 57.5 + kPowerCeilingDb);
    setDriverPower(565, 0);
    above += aboveDuring([&] { pass(); }, 22800, {{22800, "output", "on"}}, 56.5 + kPowerCeilingDb);
    expectLockedAtWithNoneAbove([&] { pass(); }, 56.5, above);
}

// On air at 49.2 dBm, the output taken away; 57.9 written during the
// outage; the output given back for 0.6 and 0.8 s twice, then back and held
// 10.4, 5.4 and 0.9 dB short for 2.7 s each, let go for 0.8 s between (as
// the walker found it: 59.17 dBm with 57.9 in force when let go the last
// time). Every sample stays within 0.5 dB of 57.9 dBm, and the loop locks
// there.
TEST_F(VaskSps, HeldShortAgainAndAgainAfterAnOutageComesBackAtItsPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 492, "ON at 49.2 dBm");
    std::string above = aboveDuring([&] { pass(); }, 20500, {{0, "output", "off"}, {18400, "gain", "-0.18"}},
                                    49.2 + kPowerCeilingDb);
    setDriverPower(579, 0);
    const std::vector<PlantEvent> events = {
        {300, "output", "on"},    {900, "output", "off"},   {3600, "output", "on"},   {4400, "output", "off"},
        {7100, "output", "on"},   {7900, "power", "47.46"}, {10700, "power", "off"}, {11500, "power", "52.46"},
        {14200, "power", "off"}, {15000, "power", "57.04"}, {17700, "power", "off"}};
    above += aboveDuring([&] { pass(); }, 17700, events, 57.9 + kPowerCeilingDb);
    expectLockedAtWithNoneAbove([&] { pass(); }, 57.9, above);
}

// On air at 49.2 dBm, 57.9 written, and the raise held 10.4, 5.4 and 0.9 dB
// short in a row, 2.7 s each, let go for 0.4 to 0.9 s between (as the walker
// found it: 58.45 dBm with 57.9 in force when let go the last time). A hold
// let go while a step of the drive was owed, then held again, rises by more
// than the next step's law: that rise is the owed part coming, not the next
// step followed in full. Every sample stays within 0.5 dB of 57.9 dBm, and
// the loop locks there.
TEST_F(VaskSps, ARaiseHeldShortThreeTimesInARowComesBackAtItsPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 492, "ON at 49.2 dBm");
    for (int first : {400, 560, 720, 880}) {
        for (int second : {400, 560, 720, 880}) {
            SCOPED_TRACE("let go " + std::to_string(first) + " and " + std::to_string(second) + " ms");
            setDriverPower(579, 0);
            int at = 0;
            const std::vector<PlantEvent> events = {
                {at += 300, "power", "47.50"},  {at += 2700, "power", "off"}, {at += first, "power", "52.50"},
                {at += 2700, "power", "off"},   {at += second, "power", "57.00"}, {at += 2800, "power", "off"}};
            std::string above = aboveDuring([&] { pass(); }, at, events, 57.9 + kPowerCeilingDb);
            expectLockedAtWithNoneAbove([&] { pass(); }, 57.9, above);
            setDriverPower(492, 0);
            for (int ms = 0; ms <= 40000 && (getRfOutputState() == 0 || ms < 3000); ms += 80)
                pass();
            ASSERT_EQ(getRfOutputState(), 1) << "back at 49.2 dBm";
        }
    }
}

// The CP2xxx shelf as it is set up (the APC limit of three supplies, 1500 mV,
// above its MaxVoltageAPC, 1250 mV), on air at 57.0 dBm with the
// amplifier's gain 3.26 dB down (the loop does not wind up against it), 63.5
// written: the change ends at the highest drive, short of it. Then the gain
// is given back in 0.3 dB steps 2 to 3 s apart (as the walker found it:
// 64.02 dBm with 63.5 in force): with the supplies at their maximum and the
// APC voltage below its limit, each rise is taken back before the next
// comes. Every sample stays within 0.5 dB of 63.5 dBm, and the loop
// locks there once the gain is back.
TEST_F(VaskLoop, TheGainGivenBackInStepsAtTheHighestDriveNeverCarriesThePowerAbove)
{
    setMaxVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    setUnitStateByte(2);
    expectSoftSwitchOn([] { pass(); }, 570, "ON at 57.0 dBm");
    static char gains[12][16];
    for (int apart : {2000, 2500, 3000}) {
        SCOPED_TRACE(std::to_string(apart) + " ms apart");
        setDriverPower(570, 0);
        aboveDuring([] { pass(); }, 20000, {{0, "gain", "0"}}, INFINITY);
        std::string lost = aboveDuring([] { pass(); }, 20000, {{0, "gain", "-3.26"}}, 57.0 + kPowerCeilingDb);
        EXPECT_EQ(lost, "") << "the gain lost: above the power in force (ms:dBm)";
        ASSERT_NEAR(plantForwardDbm(), 57.0, 0.2) << "the gain lost, the supplies take the power back";
        setDriverPower(635, 0);
        std::string above = aboveDuring([] { pass(); }, 30000, {}, 63.5 + kPowerCeilingDb);
        ASSERT_EQ(LogicaTx_IsPowerChanging(), 0) << "the change ended short at the highest drive";
        std::vector<PlantEvent> events;
        int n = 0;
        for (double g = -2.96; g < 0.01 && n < 12; g += 0.3, n++) {
            snprintf(gains[n], sizeof gains[n], "%.2f", g > -0.01 ? 0.0 : g);
            events.push_back({apart * n, "gain", gains[n]});
        }
        above += aboveDuring([] { pass(); }, apart * n, events, 63.5 + kPowerCeilingDb);
        expectLockedAtWithNoneAbove([] { pass(); }, 63.5, above);
    }
}

// A new unit switched ON at 49.2 dBm with its output away, given back
// already held short by 2.2 to 3.0 dB (the first output the loop sees is
// held), let go 4.3 s later (as the walker found it under load: 49.72 dBm
// when let go): the held output is no sign of what the drive gives. Every
// sample stays within 0.5 dB of 49.2 dBm, and the loop locks there.
void switchOnAwayAndGiveBackHeld(const std::function<void()>& pass, std::vector<PlantEvent> events)
{
    rfLoopVaskResetForTest(); // the daemon's start: no output seen since
    setTxOnState(0);
    pass();
    setDriverPower(492, 0);
    pass();
    setTxOnState(1);
    std::string above = aboveDuring(pass, events.back().ms, events, 49.2 + kPowerCeilingDb);
    expectLockedAtWithNoneAbove(pass, 49.2, above);
}

TEST_F(VaskSps, SwitchedOnAwayAndGivenBackHeldShortComesBackAtItsPowerWhenLetGo)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    for (const char* held : {"46.20", "46.57", "47.00"}) {
        SCOPED_TRACE(std::string("held at ") + held);
        switchOnAwayAndGiveBackHeld([&] { pass(); }, {{0, "output", "off"},
                                                      {4000, "power", held},
                                                      {5200, "output", "on"},
                                                      {9500, "power", "off"}});
    }
}

// The same, let go and held again 0.3 dB higher 1.2 s later for 4.3 s (as
// the walker found it under load: 49.73 dBm when let go): the drive rests
// at its bound over the first held level, and the rise of the held level
// with the drive unmoved since its last step is no sign that the step was
// followed, nor is it the answer of the supply's next move. Every sample
// stays within 0.5 dB of 49.2 dBm, and the loop locks there.
TEST_F(VaskSps, SwitchedOnAwayHeldLetGoAndHeldAgainHigherComesBackAtItsPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    switchOnAwayAndGiveBackHeld([&] { pass(); }, {{0, "output", "off"},
                                                  {4000, "power", "46.57"},
                                                  {5200, "output", "on"},
                                                  {9500, "power", "off"},
                                                  {10700, "power", "46.87"},
                                                  {15000, "power", "off"}});
}

// On air at 55.0 dBm, the amplifier's gain lost by 1 to 3 dB (the supply
// well below its maximum: the chain can still give the power), then STBY and
// ON: the way back from the reset sees the output rise with each raise of
// the drive, short of what the drive gave before the loss, and takes that
// for an output that follows, not one held short. Every sample stays within
// 0.5 dB of 55.0 dBm, and the loop locks there.
TEST_F(VaskSps, WithItsGainLostSwitchedOnAgainItComesBackToItsPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    for (const char* gain : {"-1.0", "-2.0", "-3.0"}) {
        SCOPED_TRACE(std::string("gain ") + gain + " dB");
        expectSoftSwitchOn([&] { pass(); }, 550, "ON at 55.0 dBm");
        std::string above = aboveDuring([&] { pass(); }, 20000, {{0, "gain", gain}}, 55.0 + kPowerCeilingDb);
        setTxOnState(0);
        above += aboveDuring([&] { pass(); }, 2000, {}, 55.0 + kPowerCeilingDb);
        setTxOnState(1);
        expectLockedAtWithNoneAbove([&] { pass(); }, 55.0, above);
        ASSERT_LT(getPsuVoutSetpoint(0), getPsuVoutMax(0)) << "the chain reaches the power";
        ASSERT_EQ(simPlantSet("gain", "0"), 0);
    }
}

// On air at 61.7 dBm, the output held 3.5 dB short, a lower power written
// 6.6 s into the hold and the output let go 2.7 s later: 61.3 dBm, and 60.7
// with the amplifier's gain lost by 0.66 dB 4 s into the hold (as the walker
// found it: 61.87 dBm with 61.3 in force when let go). The drive wound up
// during the hold to its bound over 61.7 dBm is taken down to the bound over
// the lower power: every sample stays within 0.5 dB of it, and the loop
// locks there.
TEST_F(VaskLoop, ALowerPowerWrittenDuringAHoldBringsTheDriveBoundDown)
{
    setDefaultVoltageAPC(1250);
    calibrateAtTheSuppliesMaximum();
    if (HasFatalFailure())
        return;
    setUnitStateByte(2);
    const struct {
        int32_t lower;
        const char* gain;
    } ways[] = {{613, "0"}, {607, "-0.66"}};
    for (const auto& w : ways) {
        const double lower = w.lower / 10.0;
        SCOPED_TRACE(std::to_string(lower) + " dBm written, gain " + w.gain + " dB");
        ASSERT_EQ(simPlantSet("gain", "0"), 0);
        expectSoftSwitchOn([] { pass(); }, 617, "ON at 61.7 dBm");
        const std::vector<PlantEvent> held = {{0, "power", "58.20"}, {4000, "gain", w.gain}};
        std::string above = aboveDuring([] { pass(); }, 6600, held, 61.7 + kPowerCeilingDb);
        setDriverPower(static_cast<uint32_t>(w.lower), 0);
        above += aboveDuring([] { pass(); }, 2700, {{2700, "power", "off"}}, lower + kPowerCeilingDb);
        expectLockedAtWithNoneAbove([] { pass(); }, lower, above);
    }
}

// On air at 49.2 dBm, the output held 1.8 dB short for 4 s, then STBY and ON
// with it still held: the APC voltage starts again from nothing under an
// output that stays where it is held. Let go 2 to 8 s after the ON (the APC
// voltage below the drive where the amplifier radiates, or above it), the
// output follows its drive again: the loop brings it back to its power,
// never sitting dark, and after another STBY and ON it comes back there
// again from the drive of its last lock. Every sample stays within 0.5 dB
// of 49.2 dBm, and the loop locks there each time.
TEST_F(VaskSps, HeldShortThroughAStandbyTheOutputLetGoComesBackToItsPower)
{
    setUnitStateByte(2);
    calibrateAtTheTop();
    expectSoftSwitchOn([&] { pass(); }, 492, "ON at 49.2 dBm");
    const double ceiling = 49.2 + kPowerCeilingDb;
    auto standbyAndOn = [&] {
        setTxOnState(0);
        std::string above = aboveDuring([&] { pass(); }, 0, {}, ceiling);
        setTxOnState(1);
        return above;
    };
    for (int letGoMs = 2000; letGoMs <= 8000; letGoMs += 400) {
        SCOPED_TRACE("let go " + std::to_string(letGoMs) + " ms after the ON");
        ASSERT_EQ(getRfOutputState(), 1);
        std::string above = aboveDuring([&] { pass(); }, 4000, {{0, "power", "47.40"}}, ceiling);
        above += standbyAndOn();
        above += aboveDuring([&] { pass(); }, letGoMs, {{letGoMs, "power", "off"}}, ceiling);
        expectLockedAtWithNoneAbove([&] { pass(); }, 49.2, above);
        above = standbyAndOn();
        expectLockedAtWithNoneAbove([&] { pass(); }, 49.2, above);
    }
}
