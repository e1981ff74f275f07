// The third family: its measures on the simulated wideband amplifier
// (calibration, power words, temperature, supply rails and driver current)
// and its power loop, alone against a scripted forward count and closed on
// the plant.
#include "ids/alarmIds.h"
#include "hw/boardOptions.h"
#include "ids/powerTableWords.h"
#include "power/powerThresholds.h"
#include "power/powerKeyHooks.h"
#include "power/rfLoopTrel.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/unitKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/logicaTxConfig.h"
#include "alarms/onStandby.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "hw/ioExpanders.h"
#include "hw/spiConverters.h"
#include "power/ampLockout.h"
#include "power/ampMeasuresTrel.h"
#include "power/fanControl.h"
#include "power/powerSettings.h"
#include "sim/simPlant.h"
#include "testing/sandboxTest.h"
#include "testing/unitOnAir.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Trel : public SandboxTest {
protected:
    Trel() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK, profileText("hpa-wideband")) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The time base reads this test's clock, not the last one of the
        // test before.
        timeThread();
        rfLoopTrelResetForTest();
        ampMeasuresTrelResetForTest();
        ampLockoutResetForTest();
        fanControlResetForTest();
        setAmpFamily(2);
        setHpaModelCode(5);
        setHpaDetected(1);
        setHpaDisabled(0);
        setHpaPowerClass(24);
        setHpaDrvCurrConvFactor(50);
        setSelectWrite(0);
        setTxOnState(1);
        rfMuteState = 0;
        setFpgaMute(0);
        for (uint32_t id : {ALARM_INTERLOCK, ALARM_AMPLI_MUTE})
            setAlarmState(id, 0);
        setDriverPowerQuiet(500);
        setFwdPowerCalibrated(0);
        setRefPowerCalibrated(0);
        // The calibration-done and ALC-enabled bytes as start-up sets them.
        setHpaByteP(1);
        setRfLoopFlag(1);
        // The detector laws below are written around a 50 dBm amplifier.
        ASSERT_EQ(simPlantSet("nominal", "500"), 0);
        ASSERT_EQ(simPlantSet("tau", "1e9"), 0);
        ASSERT_EQ(simPlantSet("interlock", "closed"), 0);
    }
    // One 80 ms pass of the measures alone.
    static void measurePass()
    {
        clockAdvanceUs(80000);
        timeThread();
        HpaPowerMeasure_TREL(0, 0);
    }
    static void measureFor(int passes)
    {
        for (int i = 0; i < passes; i++)
            measurePass();
    }
    static int32_t word(uint32_t w) { return static_cast<int32_t>(getPowerTableWord(w)); }
};

TEST_F(Trel, ForwardCalibrationSetsTheLimitsAndTheCompressionBitBetween534And551)
{
    setPowerDynamicRange(100);
    struct Case {
        int16_t driverPower;
        bool bit;
    } cases[] = {{540, true}, {551, false}, {535, true}, {534, false}, {550, true}};
    for (const Case& c : cases) {
        setSelectWrite(0);
        setDriverPowerQuiet(static_cast<uint32_t>(c.driverPower));
        setCalibrateRequest(1);
        measurePass();
        EXPECT_EQ(hasSelectWriteBits(SELECT_WRITE_TEMP_COMPRESS), c.bit ? 1 : 0) << c.driverPower;
        EXPECT_EQ(getCalibrateRequest(), 0);
        EXPECT_EQ(getFwdPowerCalibrated(), 1);
        EXPECT_EQ(getHpaNomDrvPow(), c.driverPower);
        EXPECT_EQ(getHpaDriverLevel(), c.driverPower);
        EXPECT_EQ(getHpaMinPower(), c.driverPower - 100);
    }
    // The forward decalibration opens the limits again: -100 to 700.
    setFwdDecalRequest(1);
    measurePass();
    EXPECT_EQ(getFwdPowerCalibrated(), 0);
    EXPECT_EQ(getHpaNomFwd(), 0);
    EXPECT_EQ(getHpaMinPower(), -100);
    EXPECT_EQ(getHpaDriverLevel(), 700);
    EXPECT_EQ(isValidTxMaxNomPower(static_cast<uint32_t>(-100)), 1);
    EXPECT_EQ(isValidTxMaxNomPower(700), 1);
    EXPECT_EQ(isValidTxMaxNomPower(static_cast<uint32_t>(-101)), 0);
    EXPECT_EQ(isValidTxMaxNomPower(701), 0);
    EXPECT_EQ(getFwdDecalRequest(), 0);
}

TEST_F(Trel, CalibratedLevelsFollowTheDetectorsAndReflectedFollowsForward)
{
    ASSERT_EQ(simPlantSet("power", "47"), 0);
    measureFor(30);
    ASSERT_GT(word(11), 0);
    // The thresholds the calibration programs leave room for the 1 dB step
    // below: over-power 2.3 dB above the calibrated power, the reflected
    // alarm at 7 dB below the forward power, 3 dB above the reflection the
    // calibration takes (10 dB below).
    setFwdPowerMuteThd(20);
    setReflectedAlarmThresholdCopy(70);
    setCalibrateRequest(1);
    setRefCalRequest(1);
    measurePass();
    EXPECT_EQ(getFwdPowerCalibrated(), 1);
    EXPECT_EQ(getRefPowerCalibrated(), 1);
    measureFor(2);
    int32_t fwd0 = word(1), ref0 = word(15), fwdCount0 = word(11), refCount0 = word(13);
    // At the calibration point the forward level is the driver power.
    EXPECT_NEAR(fwd0, 500, 1);
    EXPECT_NEAR(ref0, 400, 2);

    // One dB more power at the same return loss: the forward count rises,
    // the reflected one falls (its detector reads down as the power rises);
    // both levels go up by about 10.
    ASSERT_EQ(simPlantSet("power", "48"), 0);
    measureFor(30);
    EXPECT_GT(word(11), fwdCount0);
    EXPECT_LT(word(13), refCount0);
    EXPECT_NEAR(word(1) - fwd0, 10, 1);
    EXPECT_NEAR(word(15) - ref0, 10, 2);

    // RF off: every power word is 0.
    setTxOnState(0);
    measurePass();
    for (uint32_t w : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 13u})
        EXPECT_EQ(word(w), 0) << w;
}

// The amplifier's output goes away while ON: the forward detector reads its
// floor (0.1 V), which is no power: no level, milliwatts or percent, the
// count still published for the loop. The output back, the power is shown.
TEST_F(Trel, AForwardDetectorAtItsFloorShowsNoPower)
{
    ASSERT_EQ(simPlantSet("power", "50"), 0);
    measureFor(30);
    setCalibrateRequest(1);
    measurePass();
    setExciterNominalPower(500, 0);
    measureFor(10);
    ASSERT_NEAR(word(1), 500, 1);
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    measureFor(30);
    EXPECT_NEAR(word(11), 124, 2) << "the detector's floor";
    for (uint32_t w : {1u, 2u, 3u})
        EXPECT_EQ(word(w), 0) << "word " << w << " at the floor";
    ASSERT_EQ(simPlantSet("output", "on"), 0);
    measureFor(30);
    EXPECT_NEAR(word(1), 500, 1);
    EXPECT_EQ(word(3), 100);
}

TEST_F(Trel, PercentOfANominalBelowOneMilliwattIsZero)
{
    ASSERT_EQ(simPlantSet("power", "47"), 0);
    measureFor(30);
    setCalibrateRequest(1);
    measurePass();
    setExciterNominalPower(500, 0);
    measurePass();
    EXPECT_EQ(word(3), 100) << "97 to 103 shows 100";
    setExciterNominalPower(static_cast<uint32_t>(-10), 0);
    measurePass();
    EXPECT_EQ(word(3), 0);
    EXPECT_GT(word(2), 0);
}

TEST_F(Trel, SupplyRailsAndDriverCurrentFromTheirScales)
{
    setTxOnState(0); // no RF: the driver stage idles at 0.5 A
    measureFor(26 * 17);
    // The plant's counts: V_Mains 3351 (50 V), V_5V 1552, V_24V 1862,
    // current 31; each word is the Part's scale of the count, rounded.
    EXPECT_EQ(getHpaMeasureWord(15), 49996);
    EXPECT_EQ(getHpaMeasureWord(16), 5002);
    EXPECT_EQ(getHpaMeasureWord(17), 24002);
    EXPECT_EQ(getHpaMeasureWord(8), 500); // 499.51 mA
    EXPECT_EQ(word(10), 0);               // 0.4995 A
}

TEST_F(Trel, TemperatureCompressedAboveSixtyWithTheSelectWriteBit)
{
    debugModuleMask = debugModuleTable[DBG_TEMPERATURE].mask;
    struct Case {
        const char* plant;
        uint32_t selectWrite;
        int32_t t;
    } cases[] = {{"70.5", SELECT_WRITE_TEMP_COMPRESS, 65}, {"70.5", 0, 70}, {"59.5", SELECT_WRITE_TEMP_COMPRESS, 59}};
    for (const Case& c : cases) {
        ampMeasuresTrelResetForTest();
        ASSERT_EQ(simPlantSet("temp", c.plant), 0);
        ASSERT_EQ(simPlantSet("ambient", c.plant), 0);
        setSelectWrite(c.selectWrite);
        setPowerTableWord(PTW_AMP_TEMPERATURE, 0);
        HpaTemperatureMeasure_TREL();
        EXPECT_EQ(word(7), 0) << "the first run only counts";
        clockAdvanceUs(5000000);
        timeThread();
        HpaTemperatureMeasure_TREL();
        EXPECT_EQ(word(7), c.t) << c.plant << " " << c.selectWrite;
    }
    EXPECT_NE(debugLog().find("COMPRIMI Temp T: 65 [70]"), std::string::npos) << debugLog();
    debugModuleMask = 0;
}

// The amplifier's alarm lines are active low and the set-up inverts them:
// a forward trip reads as the forward alarm, a reflected one as the
// reflected alarm, and neither while the amplifier has none.
TEST_F(Trel, AComparatorTripReadsAsItsOwnAlarmLine)
{
    initAmpExpanders();
    ASSERT_EQ(simPlantSet("power", "47"), 0);
    measureFor(30);
    expectEachTripReadAsItsOwnAlarm(true, [](int ms) {
        for (int t = 0; t < ms; t += 80) {
            measurePass();
            HpaSignalInterfaceMeasure_TREL();
        }
    });
}

TEST(TrelControlLaw, StepAndLimits)
{
    struct Case {
        int32_t e, ePrev, step;
    } cases[] = {{138, 0, 552}, {-138, 0, -552}, {138, 138, 276}, {10, 0, 40}, {3, 7, -2}, {0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(trelControlStep(c.e, c.ePrev), c.step) << c.e << " after " << c.ePrev;
    struct Apply {
        int32_t vapc, step, max, after;
    } applies[] = {{1000, 552, 2500, 1500}, {1000, -552, 2500, 448}, {2300, 400, 2500, 2500}, {200, -552, 2500, 0},
                   {1000, 500, 2500, 1500}};
    for (const Apply& a : applies)
        EXPECT_EQ(trelApplyStep(a.vapc, a.step, a.max), a.after) << a.vapc << " + " << a.step;
}

// The loop in the main loop's order on the plant, one pass every 80 ms.
class TrelLoop : public Trel {
protected:
    void SetUp() override
    {
        Trel::SetUp();
        setMaxVoltageAPC(2500);
        setDefaultVoltageAPC(1000);
        setHpaNomDrvPow(500);
    }
    void TearDown() override
    {
        debugModuleMask = 0;
        Trel::TearDown();
    }
    // The controller mute from 0 to 1 resets the loop.
    static void resetByMute()
    {
        rfMuteState = 1;
        pass();
        rfMuteState = 0;
    }
    static void pass()
    {
        clockAdvanceUs(80000);
        timeThread();
        RFControlLoop_TREL(0, 0);
        maxVapc = std::max(maxVapc, rfLoopTrelVapc());
    }
    static void runFor(int passes)
    {
        for (int i = 0; i < passes; i++)
            pass();
    }
    // Forces the plant's forward power to the one the detector reads as
    // `count`.
    static void forceCount(int32_t count)
    {
        char dbm[32];
        snprintf(dbm, sizeof dbm, "%.6f", 50.0 + (count - 3000) * kTrelFwdSlope);
        ASSERT_EQ(simPlantSet("power", dbm), 0);
    }
    // The over-power threshold's book lines so far: one per computation of
    // the thresholds.
    static size_t thresholdLines() { return count(book(), "OVERPOWER: "); }
    static std::string plantState()
    {
        std::string out;
        for (auto& [k, v] : simPlantQuantities())
            out += k + "=" + v + " ";
        return out;
    }
    static int32_t maxVapc;
};
int32_t TrelLoop::maxVapc = 0;

TEST_F(TrelLoop, LockBandsOnAForcedForwardCount)
{
    setFwdPowerCalibrated(1);
    setHpaNomFwd(3000);
    resetByMute();
    // FwdErr = 3000 - count. Each row runs 8 s with the error held. The lock
    // band takes every error the step rounds to nothing (up to 9 counts).
    struct Case {
        int32_t err;
        uint8_t locked;
    } cases[] = {{20, 0}, {10, 0}, {7, 1}, {12, 1}, {14, 1}, {-7, 1}, {-12, 1}, {-14, 1}, {-15, 0}, {-10, 0}, {-20, 0}};
    for (const Case& c : cases) {
        forceCount(3000 - c.err);
        runFor(100);
        EXPECT_EQ(rfLoopTrelLocked(), c.locked) << "FwdErr " << c.err;
    }
    // While locked the APC voltage is held.
    forceCount(3000);
    runFor(100);
    int32_t held = rfLoopTrelVapc();
    forceCount(3000 - 10);
    runFor(100);
    EXPECT_EQ(rfLoopTrelVapc(), held);
    EXPECT_EQ(getRfOutputState(), 1);

    // The output lost on air: the published locked state and event bit 54
    // clear with the loop's lock; the output back, the loop locks again.
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    runFor(40);
    EXPECT_EQ(rfLoopTrelLocked(), 0);
    EXPECT_EQ(getRfOutputState(), 0);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 0);
    forceCount(3000);
    ASSERT_EQ(simPlantSet("output", "on"), 0);
    runFor(100);
    EXPECT_EQ(getRfOutputState(), 1);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 1);
}

// A loop whose error rounds to no step of 0.1 dB (8 or 9 counts) rests there
// for good: it is on its power, and locks. A loop that locked and holds its
// drive within the unlock band (8 to 14 counts) rests there as well: the lock
// is confirmed. Either way the power change ends by the lock.
TEST_F(TrelLoop, ALoopAtRestOnItsPowerLocks)
{
    setFwdPowerCalibrated(1);
    setHpaNomFwd(3000);
    struct Case {
        std::vector<int32_t> errs; // FwdErr held for 1.2 s each, the last for 8 s
    } cases[] = {{{8}}, {{9}}, {{-8}}, {{-9}}, {{5, 12}}, {{-5, -14}}, {{3, 10}}};
    for (const Case& c : cases) {
        std::string what;
        for (int32_t e : c.errs)
            what += std::to_string(e) + " ";
        resetByMute();
        ASSERT_EQ(getRfOutputState(), 0) << what;
        for (size_t i = 0; i < c.errs.size(); i++) {
            forceCount(3000 - c.errs[i]);
            runFor(i + 1 < c.errs.size() ? 15 : 100);
        }
        int32_t held = rfLoopTrelVapc();
        EXPECT_EQ(rfLoopTrelLocked(), 1) << what;
        EXPECT_EQ(getRfOutputState(), 1) << what;
        runFor(20);
        EXPECT_EQ(rfLoopTrelVapc(), held) << what << ": the drive held";
    }
}

TEST_F(TrelLoop, LowPowerAtTheHighestDriveHoldsIt)
{
    // The highest drive (1.0 V) gives some 5 dB less than the set power.
    constexpr int32_t kMax = 1000;
    setMaxVoltageAPC(kMax);
    setFwdPowerCalibrated(1);
    setHpaNomFwd(3000);
    resetByMute();
    LogicaTx_SetTxStatus(1);
    std::vector<int32_t> seen;
    int atMaxPass = -1, endPass = -1;
    for (int i = 0; i < 120; i++) {
        pass();
        if (seen.empty() || seen.back() != rfLoopTrelVapc())
            seen.push_back(rfLoopTrelVapc());
        if (atMaxPass < 0 && rfLoopTrelVapc() == kMax)
            atMaxPass = i;
        if (endPass < 0 && LogicaTx_IsPowerChanging() == 0)
            endPass = i;
    }
    // An amplifier asked for more than it gives: up from nothing, no step
    // above 500, to the maximum, and held there for good.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], 0);
    for (size_t i = 1; i < seen.size(); i++) {
        EXPECT_GT(seen[i], seen[i - 1]) << i;
        EXPECT_LE(seen[i] - seen[i - 1], 500) << i;
    }
    EXPECT_EQ(seen.back(), kMax);
    EXPECT_EQ(rfLoopTrelVapc(), kMax);
    EXPECT_LT(plantForwardDbm(), 49.0);
    // Its output steady there, the power change ends within a few control
    // steps (about 3 s), not at the power-up time, and nothing says locked.
    EXPECT_GE(atMaxPass, 0);
    EXPECT_GT(endPass, atMaxPass) << "at the maximum from pass " << atMaxPass;
    EXPECT_LE(endPass, atMaxPass + 45) << "at the maximum from pass " << atMaxPass;
    EXPECT_EQ(getRfOutputState(), 0);
    EXPECT_EQ(count(eventLog(), "TX Power Change <-- STOP"), 1u);
}

TEST_F(TrelLoop, ClosedLoopLocksAtTheCalibratedPointEveryControlPeriod)
{
    // Calibrate the forward detector at 1.3 V of drive and a driver power
    // of 540: the temperature compression bit comes with it.
    setVoltageAPC(1300, 1);
    setDriverPowerQuiet(540);
    measureFor(40);
    setCalibrateRequest(1);
    measurePass();
    ASSERT_EQ(getFwdPowerCalibrated(), 1);
    EXPECT_EQ(hasSelectWriteBits(SELECT_WRITE_TEMP_COMPRESS), 1);
    int32_t nomFwd = getHpaNomFwd();
    size_t thresholds = thresholdLines();

    // A little detector noise, as a real detector has.
    ASSERT_EQ(simPlantSet("noise", "3"), 0);
    debugModuleMask = debugModuleTable[DBG_POWER_MNG].mask;
    resetByMute();
    EXPECT_EQ(rfLoopTrelVapc(), 0) << "the drive starts from nothing";
    maxVapc = 0;
    size_t logFrom = debugLog().size();
    runFor(375);
    EXPECT_EQ(rfLoopTrelLocked(), 1);
    EXPECT_NEAR(word(11), nomFwd, 14);
    EXPECT_NEAR(rfLoopTrelVapc(), 1300, 60);
    EXPECT_LE(maxVapc, 2500);
    EXPECT_EQ(thresholdLines(), thresholds + 1);
    // A control step on the first pass at least 500 ms after the previous
    // one; while the drive stands (locked) the steps are 500 ms plus at most
    // one pass apart (a step after a move waits for a mean of the new power).
    std::string log = debugLog().substr(logFrom);
    size_t locked = log.find("PowerLocked ");
    std::vector<double> stamps;
    size_t firstLocked = 0;
    for (size_t at = log.find("] ALC\n"); at != std::string::npos; at = log.find("] ALC\n", at + 1)) {
        size_t open = log.rfind('[', at);
        stamps.push_back(std::stod(log.substr(open + 1, at - open - 1)));
        if (at < locked)
            firstLocked = stamps.size();
    }
    ASSERT_GT(stamps.size(), firstLocked + 10);
    for (size_t i = 1; i < stamps.size(); i++) {
        EXPECT_GE(stamps[i] - stamps[i - 1], 500.0) << i;
        if (i > firstLocked) {
            EXPECT_LE(stamps[i] - stamps[i - 1], 700.0) << i;
        }
    }

    // A new driver power: the lock is cleared and the thresholds follow once
    // the loop locks again.
    thresholds = thresholdLines();
    int32_t vapcAt540 = rfLoopTrelVapc();
    double plantAt540 = plantForwardDbm();
    setDriverPowerQuiet(530);
    runFor(250);
    EXPECT_EQ(rfLoopTrelLocked(), 1);
    EXPECT_EQ(thresholdLines(), thresholds + 1);
    // 1 dB less: the drive follows and the power settles within 0.2 dB.
    EXPECT_LT(rfLoopTrelVapc(), vapcAt540);
    EXPECT_NEAR(plantForwardDbm(), plantAt540 - 1.0, 0.2);
    EXPECT_NEAR(word(1), 530, 2);
    EXPECT_LE(maxVapc, 2500);
}

TEST_F(TrelLoop, ResetsOnStandbyAndHoldsWhileMutedOrInterlocked)
{
    setFwdPowerCalibrated(1);
    setHpaNomFwd(3000);
    resetByMute();
    runFor(20);
    EXPECT_GT(rfLoopTrelVapc(), 0);
    struct Case {
        const char* what;
        void (*set)(int on);
    } cases[] = {
        {"FPGA mute", [](int on) { setFpgaMute(on ? 1 : 0); }},
        {"interlock", [](int on) { simPlantSet("interlock", on ? "open" : "closed"); }},
    };
    for (const Case& c : cases) {
        LogicaTx_SetTxStatus(0);
        c.set(1);
        runFor(20);
        EXPECT_EQ(rfLoopTrelVapc(), 0) << c.what << ": the drive back to nothing";
        EXPECT_EQ(LogicaTx_IsPowerChanging(), 1) << c.what << ": a power change from the drive taken away on air";
        LogicaTx_SetTxStatus(0); // as the power-up time ends a long hold
        c.set(0);
        runFor(10);
        EXPECT_EQ(getRfLoopFlag(), 1) << "a reset leaves the ALC of an unlocked loop enabled";
        runFor(20);
        EXPECT_GT(rfLoopTrelVapc(), 0) << c.what;
        EXPECT_EQ(LogicaTx_IsPowerChanging(), 1) << c.what << ": the way back from no drive is a power change";
    }
    LogicaTx_SetTxStatus(0);
    setTxOnState(0);
    pass();
    EXPECT_EQ(rfLoopTrelVapc(), 0) << "stand-by";
    EXPECT_EQ(getRfLoopFlag(), 1) << "the ALC steps again after the next ON";
}

// The steps an operator makes, on the plant: ON from stand-by at the top,
// then down 3, 6 and 10 dB and back, then 3 dB down by the power offsets,
// which move the power as the driver power does, and back. The forward filter drops a sample that
// jumps by more than about 1 dB and keeps its old mean meanwhile: the loop
// waits for a mean of the power its last move gave. The plant never leaves
// the two set powers by more than 1 dB (the over-power comparator sits 1.3 dB
// above the top), and settles within 0.2 dB of the new one.
TEST_F(TrelLoop, PowerStepsLandAtTheNewPowerWithinTheTwoSetPowers)
{
    setFwdPowerMuteThd(10);
    setVoltageAPC(1600, 1);
    setDriverPowerQuiet(500);
    measureFor(40);
    setCalibrateRequest(1);
    measurePass();
    ASSERT_EQ(getFwdPowerCalibrated(), 1);
    const double top = plantForwardDbm();
    ASSERT_NEAR(top, 50.0, 0.5);
    ASSERT_EQ(simPlantSet("noise", "3"), 0);
    // Stand-by: the loop starts again from its start voltage at the next ON.
    resetByMute();
    setTxOnState(0);
    pass();
    setTxOnState(1);

    // The driver power and the power offsets, which the loop regulates on
    // as on the driver power: each step's power is their sum. (The
    // comparators follow the offsets at the loop's lock here; raised before
    // a raise only once the hardware is ready, so the offsets come back at
    // the same power.)
    struct Step {
        int16_t driverPower, offset, fine;
    } steps[] = {{500, 0, 0}, {470, 0, 0},   {500, 0, 0},   {440, 0, 0}, {500, 0, 0},
                 {400, 0, 0}, {500, 0, 0},   {500, -30, 0}, {480, 0, -10}, {470, 0, 0},
                 {500, 0, 0}};
    int16_t from = 500;
    for (const Step& st : steps) {
        setDriverPowerOffset(static_cast<uint16_t>(st.offset));
        setPowerOffsetFine(static_cast<uint16_t>(st.fine));
        setDriverPowerQuiet(static_cast<uint32_t>(st.driverPower));
        int16_t to = static_cast<int16_t>(st.driverPower + st.offset + st.fine);
        double low = top + (std::min(from, to) - 500) / 10.0 - 1.0;
        double high = top + (std::max(from, to) - 500) / 10.0 + 1.0;
        double want = top + (to - 500) / 10.0;
        int settledAt = -1;
        // 45 s of passes, the plant sampled on each.
        for (int i = 0; i < 563 && settledAt < 0; i++) {
            pass();
            double now = plantForwardDbm();
            // Switched ON, the amplifier radiates nothing at first.
            if (from != to) {
                ASSERT_GE(now, low) << from << " -> " << to << " after " << i * 0.08 << " s " << plantState();
            }
            ASSERT_FALSE(now > high) << from << " -> " << to << " after " << i * 0.08 << " s";
            ASSERT_EQ(plantQuantity("tripped"), "0") << from << " -> " << to;
            if (std::fabs(now - want) <= 0.2 && rfLoopTrelLocked() == 1)
                settledAt = i;
        }
        EXPECT_GE(settledAt, 0) << from << " -> " << to << ": " << plantForwardDbm() << " dBm for " << want;
        from = to;
    }
}

// The wideband unit as it leaves the factory: a 33.0 dBm amplifier whose
// forward detector was calibrated there (3000 counts at 33.0 dBm), the
// start and highest APC voltages of its start-up, no detector noise.
class TrelFactory : public TrelLoop {
protected:
    void SetUp() override
    {
        TrelLoop::SetUp();
        ASSERT_EQ(simPlantSet("nominal", "330"), 0);
        ASSERT_EQ(simPlantSet("noise", "0"), 0);
        setDefaultVoltageAPC(700);
        setHpaNomDrvPow(330);
        setHpaNomFwd(3000);
        setFwdPowerCalibrated(1);
        // Start-up: the controller mute from boot until its first decision
        // resets the loop; the unit waits in stand-by.
        setTxOnState(0);
        resetByMute();
    }
    // What one ON from stand-by, or one change of the set power while ON,
    // gives: the passes until the RF output is locked (-1 when it is not
    // within `passes`), and the highest plant power seen on the way (dBm).
    struct Way {
        int lockedAt = -1;
        double highest = -INFINITY;
    };
    static Way follow(int passes)
    {
        Way w;
        for (int i = 0; i < passes && w.lockedAt < 0; i++) {
            pass();
            double now = plantForwardDbm();
            if (now > w.highest)
                w.highest = now;
            if (getRfOutputState() == 1)
                w.lockedAt = i;
        }
        return w;
    }
    static Way switchOn(int16_t power)
    {
        setTxOnState(0);
        pass();
        setDriverPowerQuiet(static_cast<uint32_t>(power));
        pass();
        setTxOnState(1);
        return follow(kPasses40s);
    }
    static constexpr int kPasses40s = 500;
    // The amplifier's gain `lossDb` below its own: the plant held at what
    // its drive gives now less the loss (0: let go).
    static void loseGain(double lossDb)
    {
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        if (lossDb == 0)
            return;
        double own = plantForwardDbm();
        if (!std::isfinite(own))
            return;
        char dbm[32];
        snprintf(dbm, sizeof dbm, "%.3f", own - lossDb);
        ASSERT_EQ(simPlantSet("power", dbm), 0);
    }
};

// Switched ON from stand-by at the bottom, the middle and the top of the
// range and at the factory power, and stepped over the range: the drive
// starts at or below the set power's and ramps up, so the plant never rises
// more than 0.5 dB above the set power (the higher of a change's two); each
// ON and change ends by the lock well before the power-up time, at the set
// power within 0.2 dB, and the locked loop holds its drive.
TEST_F(TrelFactory, SwitchOnRampsUpAndEveryChangeEndsByItsLock)
{
    for (int16_t power : {230, 280, 300, 330}) {
        Way on = switchOn(power);
        EXPECT_LE(on.highest, power / 10.0 + 0.5) << "ON at " << power;
        EXPECT_GE(on.lockedAt, 0) << "ON at " << power << ": FwdErr " << 3000 - word(11);
        EXPECT_NEAR(plantForwardDbm(), power / 10.0, 0.2) << "ON at " << power;
    }
    int16_t from = 330;
    for (int16_t to : {300, 290, 280, 250, 230, 310, 330}) {
        setDriverPowerQuiet(static_cast<uint32_t>(to));
        Way change = follow(kPasses40s);
        EXPECT_LE(change.highest, std::max(from, to) / 10.0 + 0.5) << from << " -> " << to;
        EXPECT_GE(change.lockedAt, 0) << from << " -> " << to;
        EXPECT_NEAR(plantForwardDbm(), to / 10.0, 0.2) << from << " -> " << to;
        int32_t held = rfLoopTrelVapc();
        runFor(50);
        EXPECT_EQ(rfLoopTrelVapc(), held) << from << " -> " << to;
        EXPECT_EQ(getRfOutputState(), 1) << from << " -> " << to;
        from = to;
    }
}

// The output lost on air for 20 s at 30.0 dBm, in a unit in service (the
// locked loop holds its drive): the loop unlocks and says so, its APC
// voltage goes no higher than where the output was last seen, and the
// output given back comes back at its power, never 0.5 dB above it, and
// locks there again.
TEST_F(TrelFactory, TheOutputLostHoldsTheDriveAndComesBackAtItsPower)
{
    setUnitStateByte(2);
    Way on = switchOn(300);
    ASSERT_GE(on.lockedAt, 0);
    int32_t held = rfLoopTrelVapc();
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    maxVapc = 0;
    runFor(250);
    EXPECT_LE(maxVapc, held);
    EXPECT_EQ(rfLoopTrelLocked(), 0);
    EXPECT_EQ(getRfOutputState(), 0);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 0);
    ASSERT_EQ(simPlantSet("output", "on"), 0);
    Way back = follow(kPasses40s);
    EXPECT_GE(back.lockedAt, 0) << "locked again within 40 s";
    EXPECT_LE(back.highest, 30.0 + kPowerCeilingDb);
    EXPECT_NEAR(plantForwardDbm(), 30.0, 0.2);
}

// Locked with the amplifier's gain down, the output lost on air and the gain
// given back in 0.3 dB steps while it is away, with the power kept, lowered
// or raised meanwhile: the drive held gives the gain's rise more than when
// the output went. From the first pass that reads the output back, the plant
// is no more than 0.5 dB above the power in force, and the loop locks there.
TEST_F(TrelFactory, AGainGivenBackWhileTheOutputIsAwayComesBackAtThePowerInForce)
{
    setUnitStateByte(2);
    struct Case {
        double lossDb;
        int16_t power, written;
    } cases[] = {{2.24, 291, 276}, {2.24, 290, 290}, {4.0, 280, 300}, {1.0, 300, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lossDb) + " dB of gain, " + std::to_string(c.power) + " then " +
                     std::to_string(c.written));
        rfLoopTrelResetForTest();
        char loss[32];
        snprintf(loss, sizeof loss, "%.2f", -c.lossDb);
        ASSERT_EQ(simPlantSet("gain", loss), 0);
        ASSERT_GE(switchOn(c.power).lockedAt, 0);
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        runFor(20);
        setDriverPowerQuiet(static_cast<uint32_t>(c.written));
        for (double g = -c.lossDb; g < 0;) {
            g = std::min(0.0, g + 0.3);
            snprintf(loss, sizeof loss, "%.2f", g);
            ASSERT_EQ(simPlantSet("gain", loss), 0);
            runFor(30);
        }
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        double ceiling = c.written / 10.0 + kPowerCeilingDb;
        std::string above;
        int lockedAt = -1;
        for (int i = 0; i < kPasses40s && lockedAt < 0; i++) {
            pass();
            double now = plantForwardDbm();
            if (now > ceiling && above.size() < 300)
                above += std::to_string(now).substr(0, 5) + " ";
            if (getRfOutputState() == 1)
                lockedAt = i;
        }
        EXPECT_EQ(above, "") << "the plant above " << ceiling << " dBm after the way back (dBm)";
        EXPECT_GE(lockedAt, 0) << "locked again within 40 s";
        EXPECT_NEAR(plantForwardDbm(), c.written / 10.0, kPowerLandDb);
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
}

// The output lost on air, then stand-by and ON while it is still lost (the
// loop resets and ramps from nothing in the dark), at 30.0 dBm and then with
// the power raised to the top: the drive goes no higher than where the
// output came on its last ramp, so the change is not taken as ended at the
// highest drive with nothing radiated, and the output given back comes at
// no more than the set power, trips nothing and locks.
TEST_F(TrelFactory, AResetWhileTheOutputIsLostRampsNoHigherThanWhereItLastCame)
{
    setUnitStateByte(2);
    Way on = switchOn(300);
    ASSERT_GE(on.lockedAt, 0);
    int32_t held = rfLoopTrelVapc();
    for (int16_t power : {300, 330}) {
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        runFor(25);
        setTxOnState(0);
        runFor(25);
        setDriverPowerQuiet(static_cast<uint32_t>(power));
        setTxOnState(1);
        maxVapc = 0;
        for (int i = 0; i < kPasses40s; i++) {
            pass();
            ASSERT_EQ(LogicaTx_IsPowerChanging(), 1) << power << ": the change ended in the dark after " << i * 0.08
                                                     << " s";
        }
        EXPECT_LE(maxVapc, held) << power;
        EXPECT_EQ(getRfOutputState(), 0) << power;
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        Way back = follow(kPasses40s);
        EXPECT_GE(back.lockedAt, 0) << power << ": locked again within 40 s";
        EXPECT_LE(back.highest, power / 10.0 + kPowerCeilingDb) << power;
        EXPECT_EQ(plantQuantity("tripped"), "0") << power;
        EXPECT_NEAR(plantForwardDbm(), power / 10.0, 0.2) << power;
    }
}

// A new unit switched on at the bottom of its range with the output away
// (taken away in stand-by, before the loop ever saw it since the start), and
// given back 2, 6 and 20 s later: nothing of this amplifier's drive is known
// yet, so the APC voltage climbs in the dark no further than the low drive.
// The output given back comes there, below the set power, trips nothing, and
// the loop takes it on from there: no sample more than 0.5 dB above the set
// power, locked within 40 s, at the set power.
TEST_F(TrelFactory, SwitchedOnWithTheOutputAwaySinceTheStartItComesBackLow)
{
    setUnitStateByte(2);
    for (int outagePasses : {25, 75, 250}) {
        SCOPED_TRACE(outagePasses);
        rfLoopTrelResetForTest(); // the daemon's start: no output seen since
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        setTxOnState(0);
        pass();
        setDriverPowerQuiet(230);
        pass();
        setTxOnState(1);
        runFor(outagePasses);
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        Way back = follow(kPasses40s);
        EXPECT_GE(back.lockedAt, 0) << "locked within 40 s";
        EXPECT_LE(back.highest, 23.0 + kPowerCeilingDb);
        EXPECT_EQ(plantQuantity("tripped"), "0");
        EXPECT_NEAR(plantForwardDbm(), 23.0, 0.2);
    }
}

// A new frequency mutes the RF on air for the seconds of its retune (its
// mute alarm, or the global mute, here 4 s), written during a change down from the top and up
// from the bottom, early and late in it: the drive is held through the mute,
// so the output comes back at the power it had, and the change goes on from
// there. It ends by its lock within 40 s of the power's write (a reset would
// ramp from nothing again, some 25 s more), at the new power, and no sample
// rises 0.5 dB above the higher of the two powers. A mute of another cause
// still resets the loop to nothing.
TEST_F(TrelFactory, ARetuneDuringAChangeHoldsTheDriveAndTheChangeGoesOn)
{
    setUnitStateByte(2);
    struct Case {
        int16_t from, to;
        int passesBeforeMute;
        bool global; // the global mute, else the frequency's mute alarm
    } cases[] = {{330, 293, 25, false}, {330, 293, 190, false}, {330, 250, 250, true}, {230, 330, 60, false},
                 {230, 330, 200, true}};
    constexpr int kMutePasses = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", mute after " +
                     std::to_string(c.passesBeforeMute) + " passes");
        Way on = switchOn(c.from);
        ASSERT_GE(on.lockedAt, 0);
        double ceiling = std::max(c.from, c.to) / 10.0 + kPowerCeilingDb;
        double highest = -INFINITY;
        auto passWatched = [&] {
            pass();
            double now = plantForwardDbm();
            highest = std::isfinite(now) && now > highest ? now : highest;
        };
        setDriverPowerQuiet(static_cast<uint32_t>(c.to));
        for (int i = 0; i < c.passesBeforeMute; i++)
            passWatched();
        int32_t atMute = rfLoopTrelVapc();
        if (c.global)
            globalMute = 1;
        else
            setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
        rfMuteState = 1;
        for (int i = 0; i < kMutePasses; i++) {
            passWatched();
            ASSERT_EQ(rfLoopTrelVapc(), atMute) << "the drive held through the retune";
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
        EXPECT_GE(lockedAt, 0) << "locked within 40 s of the write";
        EXPECT_LE(highest, ceiling);
        EXPECT_EQ(plantQuantity("tripped"), "0");
        EXPECT_NEAR(plantForwardDbm(), c.to / 10.0, 0.2);
    }
    // The controller mute of an alarm: the drive back to nothing.
    ASSERT_GT(rfLoopTrelVapc(), 0);
    rfMuteState = 1;
    pass();
    EXPECT_EQ(rfLoopTrelVapc(), 0);
    rfMuteState = 0;
}

// A lower power written while the drive is held (4 to 9 dB less, 1.5 s into
// a retune's mute, or with the output lost on air): the drive held gave the
// old power, and given back it would radiate above the new one until the
// loop stepped down. It is taken back instead: from the end of the hold no
// sample of the plant lies more than 0.5 dB above the new power, and the
// change ends by its lock within 40 s of the write, at the new power. A
// higher power written during the hold keeps the drive held.
TEST_F(TrelFactory, APowerLoweredDuringAHoldIsNotGivenBackAboveIt)
{
    setUnitStateByte(2);
    enum Hold { kFrequencyMute, kGlobalMute, kOutputLost };
    struct Case {
        int16_t from, to;
        Hold hold;
    } cases[] = {{330, 290, kFrequencyMute}, {330, 240, kGlobalMute}, {300, 240, kFrequencyMute},
                 {290, 230, kGlobalMute},    {300, 250, kOutputLost},    {250, 300, kFrequencyMute}};
    constexpr int kPassesBeforeWrite = 19; // 1.5 s
    constexpr int kHoldPasses = 50;        // 4 s
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", hold " + std::to_string(c.hold));
        Way on = switchOn(c.from);
        ASSERT_GE(on.lockedAt, 0);
        ASSERT_NEAR(plantForwardDbm(), c.from / 10.0, 0.2);
        if (c.hold == kOutputLost)
            ASSERT_EQ(simPlantSet("output", "off"), 0);
        else if (c.hold == kGlobalMute)
            globalMute = 1;
        else
            setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
        rfMuteState = c.hold == kOutputLost ? 0 : 1;
        int32_t atHold = rfLoopTrelVapc();
        runFor(kPassesBeforeWrite);
        setDriverPowerQuiet(static_cast<uint32_t>(c.to));
        runFor(kHoldPasses - kPassesBeforeWrite);
        if (c.to > c.from)
            EXPECT_EQ(rfLoopTrelVapc(), atHold) << "the drive held through the hold";
        else
            EXPECT_LT(rfLoopTrelVapc(), atHold) << "the drive taken back before the hold ends";
        globalMute = 0;
        setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
        rfMuteState = 0;
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        double ceiling = c.to / 10.0 + kPowerCeilingDb;
        std::string above;
        // Every sample from the end of the hold, by the passes since the write.
        auto watch = [&](int sinceWrite) {
            double now = plantForwardDbm();
            if (std::isfinite(now) && now > ceiling && above.size() < 400)
                above += std::to_string(sinceWrite * 0.08).substr(0, 5) + ":" + std::to_string(now).substr(0, 5) + " ";
        };
        watch(kHoldPasses - kPassesBeforeWrite);
        int lockedAt = -1;
        for (int i = kHoldPasses - kPassesBeforeWrite + 1; i <= kPasses40s && lockedAt < 0; i++) {
            pass();
            watch(i);
            if (getRfOutputState() == 1)
                lockedAt = i;
        }
        EXPECT_EQ(above, "") << "the plant above " << ceiling << " dBm after the hold (s since the write:dBm)";
        EXPECT_GE(lockedAt, 0) << "locked within 40 s of the write";
        EXPECT_EQ(plantQuantity("tripped"), "0");
        EXPECT_NEAR(plantForwardDbm(), c.to / 10.0, 0.2);
    }
}

// An output that does not follow its drive, on air at 28.0 dBm in a unit
// in service: held short by the plant (1, 3 and 0.5 dB, 0.1 dB, all but
// nothing) whatever the drive, or the amplifier's gain lost (1 and 3 dB) so
// that the same drive gives less. The loop climbs no further than a few
// tenths of a dB of drive above what its power needs, so that the output
// let go comes back within 0.5 dB of the power, trips nothing, and locks
// again at its power within 40 s. From there, a raise over the range still
// lands at its power: the ceiling is the law's, not the loss's.
TEST_F(TrelFactory, AnOutputHeldShortOrAGainLostDoesNotWindTheDriveUp)
{
    setUnitStateByte(2);
    // A little detector noise, as a real detector has: the loop learns the
    // amplifier's law through it.
    ASSERT_EQ(simPlantSet("noise", "3"), 0);
    struct Case {
        double lossDb;
        int passes;
        bool gain; // the gain lost, else the output held
    } cases[] = {{1.0, 375, false}, {3.0, 375, false}, {0.5, 100, false}, {0.1, 375, false}, {20.0, 375, false},
                 {1.0, 375, true},  {3.0, 375, true},  {0.3, 375, true}};
    Way on = switchOn(280);
    ASSERT_GE(on.lockedAt, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lossDb) + (c.gain ? " dB of gain lost" : " dB short held") + " for " +
                     std::to_string(c.passes * 0.08) + " s");
        ASSERT_NEAR(plantForwardDbm(), 28.0, 0.2);
        char held[32];
        snprintf(held, sizeof held, "%.2f", 28.0 - c.lossDb);
        for (int i = 0; i < c.passes; i++) {
            if (c.gain)
                loseGain(c.lossDb);
            else
                ASSERT_EQ(simPlantSet("power", held), 0);
            pass();
        }
        if (c.gain)
            loseGain(0);
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        double highest = -INFINITY;
        int backAt = -1;
        for (int i = 0; i < kPasses40s && backAt < 0; i++) {
            pass();
            double now = plantForwardDbm();
            highest = std::isfinite(now) && now > highest ? now : highest;
            if (getRfOutputState() == 1 && std::fabs(now - 28.0) <= kPowerLandDb)
                backAt = i;
        }
        EXPECT_LE(highest, 28.0 + kPowerCeilingDb);
        EXPECT_GE(backAt, 0) << "locked again at its power within 40 s: " << plantForwardDbm();
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
    for (int16_t to : {330, 230, 330}) {
        setDriverPowerQuiet(static_cast<uint32_t>(to));
        Way change = follow(kPasses40s);
        EXPECT_GE(change.lockedAt, 0) << to;
        EXPECT_NEAR(plantForwardDbm(), to / 10.0, 0.2) << to;
    }
}

// A new unit switched on with its output held short from the start (3 and
// 1 dB below 28.0, and 0.2 dB for 30 s): nothing of its law is known yet,
// and the drive stops climbing once the output does not answer its raise.
// Let go, the output comes back no more than 0.5 dB above the set power,
// trips nothing and locks there within 40 s.
TEST_F(TrelFactory, SwitchedOnWithTheOutputHeldShortTheDriveWaitsForItsAnswer)
{
    setUnitStateByte(2);
    struct Case {
        const char* held;
        int passes;
    } cases[] = {{"25.00", 250}, {"27.00", 250}, {"27.80", 375}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("held at ") + c.held);
        rfLoopTrelResetForTest(); // the daemon's start: nothing of the law known
        setTxOnState(0);
        pass();
        setDriverPowerQuiet(280);
        ASSERT_EQ(simPlantSet("power", c.held), 0);
        pass();
        setTxOnState(1);
        runFor(c.passes);
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        Way back = follow(kPasses40s);
        EXPECT_LE(back.highest, 28.0 + kPowerCeilingDb);
        EXPECT_GE(back.lockedAt, 0) << "locked within 40 s";
        EXPECT_EQ(plantQuantity("tripped"), "0");
        EXPECT_NEAR(plantForwardDbm(), 28.0, 0.2);
    }
}

// Four losses in a row, each 1 to 3 dB for 5 to 10 s with 2 s between, the
// last in a change to 30.0 dBm: nothing trips, the plant never rises 0.5 dB
// above the power in force, the change ends by its STOP at the drive its
// power needs with the output short, and the output let go locks at the new
// power.
TEST_F(TrelFactory, LossesInARowAndDuringAChangeTripNothing)
{
    setUnitStateByte(2);
    Way on = switchOn(280);
    ASSERT_GE(on.lockedAt, 0);
    double highest = -INFINITY;
    auto passWatched = [&](int passes) {
        for (int i = 0; i < passes; i++) {
            pass();
            double now = plantForwardDbm();
            highest = std::isfinite(now) && now > highest ? now : highest;
        }
    };
    for (const char* held : {"27.00", "25.00", "26.50"}) {
        ASSERT_EQ(simPlantSet("power", held), 0);
        passWatched(100);
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        passWatched(25);
    }
    EXPECT_LE(highest, 28.0 + kPowerCeilingDb);
    ASSERT_EQ(simPlantSet("power", "27.00"), 0);
    passWatched(10);
    LogicaTx_SetTxStatus(1);
    setDriverPowerQuiet(300);
    int stopAt = -1;
    for (int i = 0; i < kPasses40s && stopAt < 0; i++) {
        passWatched(1);
        if (!LogicaTx_IsPowerChanging())
            stopAt = i;
    }
    EXPECT_GE(stopAt, 0) << "the change ended within 40 s";
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    Way back = follow(kPasses40s);
    EXPECT_LE(std::max(highest, back.highest), 30.0 + kPowerCeilingDb);
    EXPECT_GE(back.lockedAt, 0) << "locked within 40 s of the output let go";
    EXPECT_EQ(plantQuantity("tripped"), "0");
    EXPECT_NEAR(plantForwardDbm(), 30.0, 0.2);
}

// The output held short again and again, each hold a few tenths of a dB to
// a few dB below the plant's last power, or from 26.8 dBm up by 0.35 dB at
// each hold (above what the ramp's drive gives, a few passes after a step
// of the drive: not the step's answer), let go for a moment between them:
// during a switch-on's ramp before its first lock (nothing of the drive its
// power needs known yet), and on air at its lock. Each let-go shows the
// output the drive gives, some of them for less time than the forward
// filter takes to give up its old mean. From the first let-go no sample of
// the plant lies more than 0.5 dB above the power, nothing trips, and after
// the last the loop locks at its power within 40 s.
TEST_F(TrelFactory, HoldsInARowComeBackAtThePowerNotAbove)
{
    setUnitStateByte(2);
    struct Case {
        int16_t power;
        bool beforeTheLock;
        double shortDb;
        int onPasses, offPasses, times;
        // Held at this power (dBm) and `riseDb` higher at each hold after
        // the first, rather than `shortDb` below the plant (0: not).
        double heldDbm = 0, riseDb = 0;
    } cases[] = {{292, true, 1.4, 94, 11, 4},  {271, true, 2.5, 91, 31, 6}, {258, false, 3.0, 19, 20, 6},
                 {292, false, 1.0, 60, 5, 8},  {250, true, 0.5, 60, 5, 8},  {300, true, 6.0, 40, 15, 5},
                 {292, true, 0, 94, 10, 6, 26.8, 0.35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.power) + (c.beforeTheLock ? " before its lock" : " at its lock") + ", " +
                     (c.heldDbm > 0 ? "held from " + std::to_string(c.heldDbm) + " dBm"
                                    : std::to_string(c.shortDb) + " dB short") +
                     " " + std::to_string(c.times) + " times");
        rfLoopTrelResetForTest(); // a new unit: nothing of its law known
        if (c.beforeTheLock) {
            // Held short as the switch-on's ramp comes within 2 dB of it.
            setTxOnState(0);
            pass();
            setDriverPowerQuiet(static_cast<uint32_t>(c.power));
            pass();
            setTxOnState(1);
            for (int i = 0; i < kPasses40s && !(plantForwardDbm() > c.power / 10.0 - 2.0); i++)
                pass();
            ASSERT_EQ(getRfOutputState(), 0) << "still ramping";
        } else {
            ASSERT_GE(switchOn(c.power).lockedAt, 0);
        }
        double ceiling = c.power / 10.0 + kPowerCeilingDb;
        std::string above;
        bool letGo = false;
        auto watch = [&](int passes) {
            for (int i = 0; i < passes; i++) {
                pass();
                double now = plantForwardDbm();
                if (letGo && std::isfinite(now) && now > ceiling && above.size() < 300)
                    above += std::to_string(now).substr(0, 5) + " ";
            }
        };
        for (int i = 0; i < c.times; i++) {
            char held[32];
            snprintf(held, sizeof held, "%.2f",
                     c.heldDbm > 0 ? c.heldDbm + i * c.riseDb : plantForwardDbm() - c.shortDb);
            ASSERT_EQ(simPlantSet("power", held), 0);
            watch(c.onPasses);
            ASSERT_EQ(simPlantSet("power", "off"), 0);
            letGo = true;
            watch(c.offPasses);
        }
        int lockedAt = -1;
        for (int i = 0; i < kPasses40s && lockedAt < 0; i++) {
            watch(1);
            if (getRfOutputState() == 1 && std::fabs(plantForwardDbm() - c.power / 10.0) <= kPowerLandDb)
                lockedAt = i;
        }
        EXPECT_EQ(above, "") << "the plant above " << ceiling << " dBm after a let-go (dBm)";
        EXPECT_GE(lockedAt, 0) << "locked at its power within 40 s of the last let-go: " << plantForwardDbm();
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
}

// A switch-on's ramp within 0.5 or 1 dB of its power, before its first
// lock, the output held 5.17 dB short of it, and the loop's next step raises
// the drive. The output let go one or two passes after that raise,
// for less time than the forward filter takes to give up its old mean, and
// held again 5.17 dB short of what it gave: the rise from the first hold to
// the second, about what the raise gives on the law, is the let-go's and
// not the raise's answer, and the drive climbs no further. From the first
// let-go no sample of the plant lies more than 0.5 dB above the power, and
// the output let go for good locks at its power within 40 s.
TEST_F(TrelFactory, AnOutputLetGoAndHeldAgainAsTheDriveRisesIsNotItsAnswer)
{
    setUnitStateByte(2);
    struct Case {
        int16_t power;
        double withinDb;
        int afterRaise, letGoPasses;
    } cases[] = {{237, 0.5, 1, 2}, {237, 1.0, 2, 4}, {280, 0.5, 1, 4}, {280, 1.0, 2, 2}};
    constexpr double kShortDb = 5.17;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.power) + ", held within " + std::to_string(c.withinDb) + " dB, let go " +
                     std::to_string(c.afterRaise) + " passes after the raise");
        rfLoopTrelResetForTest(); // a new unit: nothing of its law known
        setTxOnState(0);
        resetByMute();
        setDriverPowerQuiet(static_cast<uint32_t>(c.power));
        pass();
        setTxOnState(1);
        double power = c.power / 10.0;
        for (int i = 0; i < kPasses40s && !(plantForwardDbm() > power - c.withinDb); i++)
            pass();
        ASSERT_EQ(getRfOutputState(), 0) << "still ramping";
        auto holdShort = [](double below) {
            char held[32];
            snprintf(held, sizeof held, "%.2f", below - kShortDb);
            ASSERT_EQ(simPlantSet("power", held), 0);
        };
        holdShort(plantForwardDbm());
        int32_t drive = rfLoopTrelVapc();
        for (int i = 0; i < kPasses40s && rfLoopTrelVapc() == drive; i++)
            pass();
        ASSERT_GT(rfLoopTrelVapc(), drive) << "the drive raised during the hold";
        runFor(c.afterRaise);
        double ceiling = power + kPowerCeilingDb, highest = -INFINITY;
        auto watch = [&](int passes) {
            for (int i = 0; i < passes; i++) {
                pass();
                double now = plantForwardDbm();
                highest = std::isfinite(now) && now > highest ? now : highest;
            }
        };
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        watch(c.letGoPasses);
        holdShort(plantForwardDbm());
        watch(16);
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        int lockedAt = -1;
        for (int i = 0; i < kPasses40s && lockedAt < 0; i++) {
            watch(1);
            if (getRfOutputState() == 1 && std::fabs(plantForwardDbm() - power) <= kPowerLandDb)
                lockedAt = i;
        }
        EXPECT_LE(highest, ceiling);
        EXPECT_GE(lockedAt, 0) << "locked at its power within 40 s of the let-go: " << plantForwardDbm();
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
}

// On air at 23.0 dBm in a unit in service, the output switched off, the
// amplifier's gain lost meanwhile and a raise to 30.0 dBm written: the drive
// is held where the output was last seen, and the change waits for the
// output. Given back, the output lies below the forward detector's range
// (17.22 and 17.16 dBm, just above the detector's floor at 17.13, all of
// which the measure reads as nothing): the detector's count above its floor
// is an output short, not an output lost. The loop climbs from there, no
// sample above 30.5 dBm, and the change ends by its STOP within 40 s, short,
// at the drive's ceiling; the gain given back, the loop locks at 30.0.
TEST_F(TrelFactory, AGainLostBelowTheDetectorsRangeEndsItsChange)
{
    setUnitStateByte(2);
    for (double faintDbm : {17.22, 17.17}) {
        SCOPED_TRACE("given back at " + std::to_string(faintDbm) + " dBm");
        ASSERT_EQ(simPlantSet("gain", "0"), 0);
        Way on = switchOn(230);
        ASSERT_GE(on.lockedAt, 0);
        double lossDb = plantForwardDbm() - faintDbm;
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        runFor(25);
        int32_t seenAt = rfLoopTrelVapc();
        char gain[32];
        snprintf(gain, sizeof gain, "%.3f", -lossDb);
        ASSERT_EQ(simPlantSet("gain", gain), 0);
        LogicaTx_SetTxStatus(1);
        setDriverPowerQuiet(300);
        runFor(125);
        EXPECT_EQ(rfLoopTrelVapc(), seenAt) << "held while the output is off";
        EXPECT_TRUE(LogicaTx_IsPowerChanging()) << "no change ends with nothing radiated";
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        pass();
        ASSERT_NEAR(plantForwardDbm(), faintDbm, 0.01);
        double highest = -INFINITY;
        int stopAt = -1;
        for (int i = 0; i < kPasses40s && stopAt < 0; i++) {
            pass();
            highest = std::max(highest, plantForwardDbm());
            if (!LogicaTx_IsPowerChanging())
                stopAt = i;
        }
        EXPECT_GE(stopAt, 0) << "the change ended within 40 s: " << plantForwardDbm();
        EXPECT_LE(highest, 30.0 + kPowerCeilingDb);
        EXPECT_GT(plantForwardDbm(), 30.0 - lossDb - 0.5) << "climbed to the drive's ceiling";
        ASSERT_EQ(simPlantSet("gain", "0"), 0);
        Way back = follow(kPasses40s);
        EXPECT_LE(back.highest, 30.0 + kPowerCeilingDb);
        EXPECT_GE(back.lockedAt, 0) << "the gain given back locks at the power";
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
}

// The amplifier's gain lost a few tenths of a dB (0.31 to 0.40, a little
// past what the drive's ceiling leaves above the power) in a unit in service
// at 23.0 dBm, then 28.0 written, on air or during a mute that resets the
// loop (the temperature alarm's): the loop climbs to its ceiling and rests
// there a few counts short, between the lock band and the unlock band, or
// locks. Either way the change ends within 40 s, and no sample lies 0.5 dB
// above the power.
TEST_F(TrelFactory, AGainLostJustPastTheCeilingEndsItsChange)
{
    setUnitStateByte(2);
    struct Case {
        double lossDb;
        bool viaMute;
    } cases[] = {{0.31, false}, {0.33, false}, {0.35, false}, {0.37, false}, {0.40, false},
                 {0.31, true},  {0.33, true},  {0.35, true},  {0.37, true},  {0.40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lossDb) + " dB of gain lost" + (c.viaMute ? ", 28.0 written in a mute" : ""));
        ASSERT_EQ(simPlantSet("gain", "0"), 0);
        Way on = switchOn(230);
        ASSERT_GE(on.lockedAt, 0);
        char gain[32];
        snprintf(gain, sizeof gain, "%.2f", -c.lossDb);
        ASSERT_EQ(simPlantSet("gain", gain), 0);
        runFor(125);
        LogicaTx_SetTxStatus(1);
        if (c.viaMute) {
            rfMuteState = 1;
            pass();
            setDriverPowerQuiet(280);
            runFor(25);
            rfMuteState = 0;
        } else {
            setDriverPowerQuiet(280);
        }
        double highest = -INFINITY;
        int endAt = -1;
        for (int i = 0; i < kPasses40s && endAt < 0; i++) {
            pass();
            highest = std::max(highest, plantForwardDbm());
            if (getRfOutputState() == 1 || !LogicaTx_IsPowerChanging())
                endAt = i;
        }
        EXPECT_GE(endAt, 0) << "the change ended within 40 s: " << plantForwardDbm() << " dBm, forward count "
                            << word(11);
        EXPECT_LE(highest, 28.0 + kPowerCeilingDb);
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
    ASSERT_EQ(simPlantSet("gain", "0"), 0);
}

// A power in force below the forward detector's floor (17.13 dBm): the
// amplifier's lowest output, at the edge of its drive's dead zone (some
// 20.5 dBm), lies above it, so no drive gives that power and none of what
// the amplifier gives reads below the floor. The loop takes its drive down
// to nothing: no sample of the plant lies 0.5 dB above the power in force,
// the drive is not wound up against the reading of nothing, and the next
// power written within the range lands there by its lock within 40 s, no
// sample 0.5 dB above it, nothing tripped.
TEST_F(TrelFactory, APowerBelowTheDetectorsFloorIsNeverRadiatedAbove)
{
    setUnitStateByte(2);
    ASSERT_GE(switchOn(230).lockedAt, 0);
    for (int16_t below : {171, 160, 147}) {
        SCOPED_TRACE(std::to_string(below) + " in force");
        int32_t held = rfLoopTrelVapc();
        setDriverPowerQuiet(static_cast<uint32_t>(below));
        // From the loop's first step on the new power (the plant at the old
        // one until then).
        std::string above;
        bool seen = false;
        for (int i = 0; i < kPasses40s; i++) {
            pass();
            double now = plantForwardDbm();
            seen = seen || rfLoopTrelVapc() < held;
            if (seen && std::isfinite(now) && now > below / 10.0 + kPowerCeilingDb && above.size() < 300)
                above += std::to_string(now).substr(0, 5) + " ";
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(above, "") << "the plant above " << below / 10.0 + kPowerCeilingDb << " dBm";
        EXPECT_FALSE(std::isfinite(plantForwardDbm())) << "dark: the drive in its dead zone";
        EXPECT_EQ(getRfOutputState(), 0) << "no lock on nothing read";
        setDriverPowerQuiet(250);
        Way back = follow(kPasses40s);
        EXPECT_LE(back.highest, 25.0 + kPowerCeilingDb);
        EXPECT_GE(back.lockedAt, 0) << "locked within 40 s: " << plantForwardDbm();
        EXPECT_NEAR(plantForwardDbm(), 25.0, 0.2);
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
}

// An output held below the forward detector's range (17.20 dBm, above the
// detector's floor at 17.13, which the measure reads as nothing) is an output
// there on every path of the loop, not only in its control step: a retune
// on air then holds the drive through its mute as for any output present,
// instead of resetting it to nothing, and the output let go after it comes
// back within 0.5 dB of the power and locks there.
TEST_F(TrelFactory, AnOutputBelowTheDetectorsRangeIsPresentThroughARetune)
{
    setUnitStateByte(2);
    Way on = switchOn(250);
    ASSERT_GE(on.lockedAt, 0);
    ASSERT_EQ(simPlantSet("power", "17.20"), 0);
    runFor(60);
    ASSERT_EQ(word(PTW_FWD_DBM), 0) << "read as nothing by the measure";
    int32_t held = rfLoopTrelVapc();
    ASSERT_GT(held, 0);
    setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
    rfMuteState = 1;
    for (int i = 0; i < 50; i++) {
        pass();
        ASSERT_EQ(rfLoopTrelVapc(), held) << "the drive held through the retune, " << i * 0.08 << " s in";
    }
    setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
    rfMuteState = 0;
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    Way back = follow(kPasses40s);
    EXPECT_LE(back.highest, 25.0 + kPowerCeilingDb);
    EXPECT_GE(back.lockedAt, 0) << "locked within 40 s";
    EXPECT_NEAR(plantForwardDbm(), 25.0, 0.2);
    EXPECT_EQ(plantQuantity("tripped"), "0");
}

// A retune just after a raise with a lower power written: on air at P, P + 6
// dB written, then 0.5 to 1 s later a new frequency's mute and P written
// back. The raise's first step moved the drive after its output was last
// read: the drive held gives more than what was seen, and is taken back to
// what P needs. From the write of P no sample lies 0.5 dB above P, and the
// change ends by its lock within 40 s at P.
TEST_F(TrelFactory, ARetuneJustAfterARaiseComesBackAtTheLowerPower)
{
    setUnitStateByte(2);
    for (int beforeMute : {6, 9, 12}) {
        SCOPED_TRACE(std::to_string(beforeMute * 0.08) + " s after the raise");
        Way on = switchOn(250);
        ASSERT_GE(on.lockedAt, 0);
        setDriverPowerQuiet(310);
        runFor(beforeMute);
        setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
        rfMuteState = 1;
        setDriverPowerQuiet(250);
        double highest = -INFINITY;
        int lockedAt = -1;
        for (int i = 0; i < kPasses40s && lockedAt < 0; i++) {
            if (i == 40) {
                setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
                rfMuteState = 0;
            }
            pass();
            double now = plantForwardDbm();
            highest = std::isfinite(now) && now > highest ? now : highest;
            if (i > 40 && getRfOutputState() == 1)
                lockedAt = i;
        }
        EXPECT_LE(highest, 25.0 + kPowerCeilingDb);
        EXPECT_GE(lockedAt, 0) << "locked within 40 s";
        EXPECT_EQ(plantQuantity("tripped"), "0");
        EXPECT_NEAR(plantForwardDbm(), 25.0, 0.2);
    }
}

// The output lost on air in a locked loop (its detector read every 500 ms):
// the power words and the lock go within a second, not after the six
// samples the forward filter discards.
TEST_F(TrelFactory, AnOutputLostEndsTheLockAndThePowerWithinASecond)
{
    setUnitStateByte(2);
    Way on = switchOn(300);
    ASSERT_GE(on.lockedAt, 0);
    runFor(50);
    ASSERT_EQ(getRfOutputState(), 1);
    ASSERT_NE(word(PTW_FWD_DBM), 0);
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    int gone = -1;
    for (int i = 0; i < 50 && gone < 0; i++) {
        pass();
        if (getRfOutputState() == 0 && getEventBit(EVENT_RF_OUTPUT) == 0 && word(PTW_FWD_DBM) == 0)
            gone = i;
    }
    EXPECT_GE(gone, 0);
    EXPECT_LE(gone * 0.08, 1.0);
}

// What a retune's mute does not hold: with the output lost on air the held
// drive gives no known power, so the loop resets; and a drive another takes
// away during the mute (an amplifier too hot sets the APC voltage to
// nothing, counting on its mute's reset) resets it too, rather than leave
// the loop holding a drive the amplifier no longer has, dark for good.
TEST_F(TrelFactory, ARetuneResetsWhereTheHeldDriveIsUnknownOrGone)
{
    setUnitStateByte(2);
    struct Case {
        const char* what;
        bool outputLost, driveTaken;
    } cases[] = {{"the output lost", true, false}, {"the drive taken away", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Way on = switchOn(300);
        ASSERT_GE(on.lockedAt, 0);
        if (c.outputLost) {
            ASSERT_EQ(simPlantSet("output", "off"), 0);
            runFor(25);
        }
        setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
        rfMuteState = 1;
        runFor(10);
        if (c.driveTaken)
            setVoltageAPC(0, 1);
        runFor(40);
        EXPECT_EQ(rfLoopTrelVapc(), 0) << "the drive back to nothing";
        setAlarmField0(ALARM_FREQUENCY_MUTE, 0);
        rfMuteState = 0;
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        Way back = follow(kPasses40s);
        EXPECT_GE(back.lockedAt, 0) << "locked again within 40 s";
        EXPECT_LE(back.highest, 30.0 + kPowerCeilingDb);
        EXPECT_NEAR(plantForwardDbm(), 30.0, 0.2);
    }
}

// The driver power's setter runs on the link thread, beside the loop: a pass
// that read the old power can reach its fifth locked step after the setter
// unlocked the power, and lock it again. The loop still follows the new power.
TEST_F(TrelLoop, ANewDriverPowerIsFollowedWhenAPassOfTheOldOneLocksAfterItsSetter)
{
    setUnitStateByte(2); // a unit in service: while the power is locked the loop holds
    setFwdPowerCalibrated(1);
    setHpaNomFwd(3000);
    resetByMute();
    // Up from nothing, then locked where the drive stands.
    forceCount(2500);
    runFor(20);
    forceCount(3000);
    runFor(100);
    ASSERT_EQ(getRfOutputState(), 1);
    ASSERT_EQ(getRfLoopFlag(), 0);
    int32_t held = rfLoopTrelVapc();
    ASSERT_GT(held, 0);

    setDriverPowerQuiet(static_cast<uint32_t>(getDriverPower() - 10));
    setRfOutputEvent(1); // the lock step of the pass that read the old power
    pass();
    EXPECT_EQ(getRfLoopFlag(), 1) << "the next pass sees the new power and gives the loop back";
    runFor(20);
    EXPECT_LT(rfLoopTrelVapc(), held) << "the drive goes down toward the new power";
}

} // namespace

// A power between the forward detector's floor (17.13 dBm) and the
// amplifier's lowest output at the edge of its drive's dead zone (some 20.0
// dBm at its own gain, 19.5 with 0.5 dB of it lost): no drive gives it, and
// the drive the law says it needs is dark. The loop finds the lowest drive
// that radiates and rests there: from its first step on the new power no
// sample lies 0.5 dB above the power, the output is not left dark, and the
// change ends by its STOP within 40 s with the output at the lowest, not
// locked. So it does when the output was held at 24.7 dBm as the power was
// written and let go 3 s later, the drive taken down to nothing meanwhile
// (what it read there was the hold's). The next power within the range
// locks within 40 s.
TEST_F(TrelFactory, APowerBelowTheLowestOutputRestsAtTheLowestDriveThatRadiates)
{
    setUnitStateByte(2);
    struct Case {
        int16_t power;
        const char* gain;
        const char* heldAt;
    } cases[] = {{197, "0", nullptr}, {193, "-0.5", nullptr}, {197, "0", "24.70"}};
    ASSERT_GE(switchOn(250).lockedAt, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.power) + " in force, gain " + c.gain + (c.heldAt ? ", held" : ""));
        ASSERT_EQ(simPlantSet("gain", c.gain), 0);
        if (c.heldAt) {
            ASSERT_EQ(simPlantSet("power", c.heldAt), 0);
            runFor(20);
        }
        int32_t held = rfLoopTrelVapc();
        LogicaTx_SetTxStatus(1);
        setDriverPowerQuiet(static_cast<uint32_t>(c.power));
        bool seen = false;
        std::string above;
        int stopAt = -1;
        for (int i = 0; i < kPasses40s && stopAt < 0; i++) {
            if (c.heldAt && i == 38) {
                ASSERT_EQ(simPlantSet("power", "off"), 0);
            }
            pass();
            double now = plantForwardDbm();
            seen = seen || (rfLoopTrelVapc() < held && !(c.heldAt && i < 38));
            if (seen && now > c.power / 10.0 + kPowerCeilingDb && above.size() < 300)
                above += std::to_string(now).substr(0, 5) + " ";
            if (!LogicaTx_IsPowerChanging())
                stopAt = i;
        }
        EXPECT_EQ(above, "") << "the plant above " << c.power / 10.0 + kPowerCeilingDb << " dBm";
        EXPECT_GE(stopAt, 0) << "the change ended within 40 s: " << plantForwardDbm();
        runFor(25);
        EXPECT_TRUE(std::isfinite(plantForwardDbm())) << "radiating at the lowest drive, not dark";
        // At the amplifier's lowest output, to the edge's resolution (the
        // plant's quantity in hundredths).
        double lowest = atof(plantQuantity("fwd_lowest_dbm").c_str());
        EXPECT_GE(plantForwardDbm(), lowest - 0.005);
        EXPECT_LE(plantForwardDbm(), lowest + 0.03);
        EXPECT_GE(plantForwardDbm(), c.power / 10.0);
        EXPECT_LE(plantForwardDbm(), c.power / 10.0 + kPowerCeilingDb);
        EXPECT_EQ(getRfOutputState(), 0) << "no lock short of the power's reach";
        ASSERT_EQ(simPlantSet("gain", "0"), 0);
        setDriverPowerQuiet(250);
        Way back = follow(kPasses40s);
        EXPECT_LE(back.highest, 25.0 + kPowerCeilingDb);
        EXPECT_GE(back.lockedAt, 0) << "locked within 40 s: " << plantForwardDbm();
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
}

// A power between the forward detector's floor (17.13 dBm) and 0.45 dB
// under the amplifier's lowest output (some 20.0 dBm at its own gain, 19.5
// with 0.5 dB of it lost): the lowest output would lie more than 0.45 dB
// above the power, and no drive radiates near it. The drive goes dark, as
// for a power under the detector's floor, never 0.5 dB above the power from
// the loop's first step on it, and the change ends by its STOP within 40 s,
// unlocked, instead of running dark to the power-up time: the low-power
// states tell the rest. The next power within the range locks within 40 s.
TEST_F(TrelFactory, APowerWellBelowTheLowestOutputEndsItsChangeDark)
{
    setUnitStateByte(2);
    struct Case {
        int16_t power;
        const char* gain;
    } cases[] = {{180, "0"}, {195, "0"}, {190, "-0.5"}};
    ASSERT_GE(switchOn(250).lockedAt, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.power) + " in force, gain " + c.gain);
        ASSERT_EQ(simPlantSet("gain", c.gain), 0);
        runFor(20);
        int32_t held = rfLoopTrelVapc();
        LogicaTx_SetTxStatus(1);
        setDriverPowerQuiet(static_cast<uint32_t>(c.power));
        bool seen = false;
        std::string above;
        int stopAt = -1;
        for (int i = 0; i < kPasses40s && stopAt < 0; i++) {
            pass();
            double now = plantForwardDbm();
            seen = seen || rfLoopTrelVapc() < held;
            if (seen && now > c.power / 10.0 + kPowerCeilingDb && above.size() < 300)
                above += std::to_string(now).substr(0, 5) + " ";
            if (!LogicaTx_IsPowerChanging())
                stopAt = i;
        }
        EXPECT_EQ(above, "") << "the plant above " << c.power / 10.0 + kPowerCeilingDb << " dBm";
        EXPECT_GE(stopAt, 0) << "the change ended within 40 s: " << plantForwardDbm();
        runFor(25);
        EXPECT_FALSE(std::isfinite(plantForwardDbm())) << "dark: no drive radiates near the power";
        EXPECT_EQ(getRfOutputState(), 0) << "no lock on nothing read";
        ASSERT_EQ(simPlantSet("gain", "0"), 0);
        setDriverPowerQuiet(250);
        Way back = follow(kPasses40s);
        EXPECT_LE(back.highest, 25.0 + kPowerCeilingDb);
        EXPECT_GE(back.lockedAt, 0) << "locked within 40 s: " << plantForwardDbm();
        EXPECT_EQ(plantQuantity("tripped"), "0");
    }
}

// Switched on with the output away, after a ramp that saw it come on at
// 25.0 dBm, and 20.3 dBm written during the outage (near the amplifier's
// lowest output): the drive the ramp climbed to in the dark, where the
// output came on, gives 1.6 dB more. Given back, the output comes back
// within 0.5 dB of the power in force, and locks there within 40 s.
TEST_F(TrelFactory, ALowerPowerWrittenWhileSwitchedOnWithTheOutputAwayComesBackAtIt)
{
    setUnitStateByte(2);
    ASSERT_GE(switchOn(250).lockedAt, 0);
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    runFor(20);
    setTxOnState(0);
    runFor(20);
    setTxOnState(1);
    runFor(200);
    LogicaTx_SetTxStatus(1);
    setDriverPowerQuiet(203);
    runFor(360);
    ASSERT_EQ(simPlantSet("output", "on"), 0);
    Way back = follow(kPasses40s);
    EXPECT_LE(back.highest, 20.3 + kPowerCeilingDb);
    EXPECT_GE(back.lockedAt, 0) << "locked within 40 s: " << plantForwardDbm();
    EXPECT_NEAR(plantForwardDbm(), 20.3, 0.2);
    EXPECT_EQ(plantQuantity("tripped"), "0");
}
