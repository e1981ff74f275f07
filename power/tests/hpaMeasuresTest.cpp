// The compact amplifiers' measures against the simulated amplifier: the
// power law around the calibration point, the percentage and the reflected
// floor, the means reset, the staggered current and voltage groups of both
// cabinets, the temperature sensor faults and the interlock confirmation.
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"
#include "power/hpaMeasures.h"

#include "Config/StrutturaDati.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/powerKeyHooks.h"
#include "power/rfKeyHooks.h"
#include "alarms/alarmKeys.h"
#include "base/locks.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "hw/ioExpanders.h"
#include "hw/spiConverters.h"
#include "platform/clock.h"
#include "power/ampLockout.h"
#include "power/cplShelf.h"
#include "power/cplStatus.h"
#include "power/measureFilters.h"
#include "power/powerSettings.h"
#include "power/powerManagement.h"
#include "power/tests/reflectedJudgement.h"
#include "alarms/lockout.h"
#include "alarms/onStandby.h"
#include "Config/eventBitmaps.h"
#include "sim/simModels.h"
#include "sim/simPlant.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string plantValue(const std::string& name)
{
    for (auto& [k, v] : simPlantQuantities())
        if (k == name)
            return v;
    return "";
}

void advance(int64_t us)
{
    clockAdvanceUs(us);
    timeThread();
}

// Model 3 in the 4U cabinet (hpa-compact-ltc) or model 4 in the 2U one
// (hpa-compact-sps), transmitter ON, the plant at a forced power.
class HpaMeasures : public SandboxTest {
protected:
    explicit HpaMeasures(const char* profile = "hpa-compact-ltc")
        : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK, profileText(profile)),
          fourU_(std::string(profile) == "hpa-compact-ltc")
    {
    }
    void SetUp() override
    {
        SandboxTest::SetUp();
        sem_sys_init();
        SemMutexInit();
        hpaMeasuresResetForTest();
        ampLockoutResetForTest();
        cplShelfResetForTest();
        cplStatusResetForTest();
        setAmpFamily(1);
        setHpaModelCode(fourU_ ? 3 : 4);
        setHpaDrvCurrConvFactor(fourU_ ? 660 : 3230);
        setHpsCode(fourU_ ? 3 : 1);
        setPsuCount(fourU_ ? 3 : 1);
        setPsuInterface(0, fourU_ ? 0 : 1);
        setTxOnState(1);
        rfMuteState = 0;
        setExciterNominalPower(600, 0);
        // The detector counts below are written around these nominals.
        simPlantSet("nominal", fourU_ ? "600" : "530");
        simPlantSet("power", fourU_ ? "58" : "50");
        advance(0);
    }
    void TearDown() override
    {
        sem_sys_remove();
        SandboxTest::TearDown();
    }
    // Measure passes 100 ms apart until the forward mean is stable.
    static void settle()
    {
        for (int i = 0; i < 100 && getFwdMeasStable() != 1; i++) {
            advance(100000);
            HpaPowerMeasure(0, 0);
        }
        ASSERT_EQ(getFwdMeasStable(), 1);
    }
    static void calibrateAt(int16_t nomDrvPow, uint16_t nomFwd)
    {
        setHpaNomDrvPow(static_cast<uint16_t>(nomDrvPow));
        setHpaNomFwd(nomFwd);
        setHpaNomRef(nomFwd);
        setFwdPowerCalibrated(1);
        setRefPowerCalibrated(1);
    }
    // The amplifier's alarm lines are active low and the set-up inverts
    // them: a forward trip reads as the forward alarm, a reflected one as
    // the reflected alarm, and neither while the amplifier has none. The
    // lines are read while its mute line is confirmed.
    void tripEachComparator()
    {
        initAmpExpanders();
        if (!fourU_)
            setReg(0x24, 1, 0xF7); // model 4's RF-state line on
        ::expectEachTripReadAsItsOwnAlarm(false, [](int ms) {
            for (int t = 0; t < ms; t += 260) {
                // Every supply in service (the 4U cabinet's shelf is not
                // simulated here), the transmitter ON.
                setPsuAvailableCount(getPsuCount());
                setTxOnState(1);
                advance(260000);
                HpaPowerMeasure(0, 0);
                HpaSignalInterfaceMeasure();
            }
        });
    }
    static void setReg(uint16_t addr, uint32_t r, uint8_t v)
    {
        simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->poke(r, &v, 1);
    }
    void expectOutputLostAndBack();
    bool fourU_;
};

class HpaMeasures2U : public HpaMeasures {
protected:
    HpaMeasures2U() : HpaMeasures("hpa-compact-sps") {}
};

TEST_F(HpaMeasures, ForwardLawAroundTheCalibrationPoint)
{
    settle();
    uint16_t mean = static_cast<uint16_t>(getPowerTableWord(PTW_FWD_MEAN));
    EXPECT_EQ(mean, 38951) << "58 dBm on the model-3 detector";
    // off = 2 + 1 - 4 = -1 (driver offset, fine offset, frequency offset).
    setDriverPowerOffset(2);
    setPowerOffsetFine(1);
    setPowerOffsetWord(-4);
    struct Case {
        int16_t nomDrvPow;
        int32_t d; // HpaNomFwd - mean
        int32_t word1;
    } cases[] = {
        {583, 0, 584},    // trunc(583 + 0.9) = 583, - off
        {-15, 0, -13},    // trunc(-15 + 0.9) = -14 (toward zero), - off
        {583, 100, 582},  // 583 - 100 x 0.01907349 + 0.9 = 581.99 -> 581, - off
        {583, -100, 585}, // a mean above the nominal: no 0.9; 584.907 -> 584, - off
    };
    for (const Case& c : cases) {
        calibrateAt(c.nomDrvPow, static_cast<uint16_t>(mean + c.d));
        advance(100000);
        HpaPowerMeasure(0, 0);
        EXPECT_EQ(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), c.word1) << c.nomDrvPow << " d " << c.d;
    }
    // Uncalibrated: no power words, the count stays published.
    setFwdPowerCalibrated(0);
    advance(100000);
    HpaPowerMeasure(0, 0);
    EXPECT_EQ(getPowerTableWord(PTW_FWD_DBM), 0u);
    EXPECT_EQ(getPowerTableWord(PTW_FWD_MEAN), mean);
}

// The amplifier's output goes away while ON: the jumps to the detector's
// floor are discarded five times, the sixth restarts the mean there, so the
// power words read no power within six measures instead of holding the
// power that was (the floor is no power: no level, milliwatts or percent,
// the count still published); the output back, the same way up. On both
// compact models.
void HpaMeasures::expectOutputLostAndBack()
{
    settle();
    uint16_t mean = static_cast<uint16_t>(getPowerTableWord(PTW_FWD_MEAN));
    int16_t level = fourU_ ? 580 : 500;
    calibrateAt(level, mean);
    auto measures = [](int n) {
        for (int i = 0; i < n; i++) {
            advance(100000);
            HpaPowerMeasure(0, 0);
        }
    };
    measures(1);
    EXPECT_EQ(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), level);
    EXPECT_GT(getPowerTableWord(PTW_FWD_MW), 0u);
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    measures(5);
    EXPECT_EQ(getPowerTableWord(PTW_FWD_MEAN), mean) << "five jumps discarded";
    measures(1);
    simPlantSet("output", "on");
    uint32_t floorCount = fourU_ ? 1311 : 124; // 0.1 V
    EXPECT_NEAR(getPowerTableWord(PTW_FWD_MEAN), floorCount, 2) << "the detector's floor";
    for (uint32_t w : {PTW_FWD_DBM, PTW_FWD_MW, PTW_FWD_PERCENT})
        EXPECT_EQ(getPowerTableWord(w), 0u) << "word " << w << " at the floor";
    measures(6);
    EXPECT_NEAR(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), level, 2);
}

TEST_F(HpaMeasures, AnOutputLostWhileOnIsReadAfterSixMeasuresAsNoPower)
{
    expectOutputLostAndBack();
}

TEST_F(HpaMeasures2U, AnOutputLostWhileOnIsReadAfterSixMeasuresAsNoPower)
{
    expectOutputLostAndBack();
}

TEST(HpaPercent, SnapsAroundOneHundredAndNeverDividesByZero)
{
    setExciterNominalPower(600, 0); // 1 kW: 100,000,000 hundredths of mW
    struct Case {
        uint32_t linear, percent;
    } cases[] = {
        {96499999, 96}, {96500000, 100}, {97000000, 100}, {103000000, 100},
        {103499999, 100}, {103500000, 104}, {104000000, 104}, {50000000, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hpaForwardPercent(c.linear), c.percent) << c.linear;
    setExciterNominalPower(static_cast<uint32_t>(-10), 0); // below 1 mW
    EXPECT_EQ(hpaPercentBase(), 0u);
    EXPECT_EQ(hpaForwardPercent(12345), 0u);
}

TEST_F(HpaMeasures, ReflectedFloorAndItsWords)
{
    setDriverPower(600, 0);
    setHpaPowerClass(20);
    setHpaRflPwrFilterStart(350);
    setHpaRflPwrFilter(250);
    EXPECT_EQ(hpaReflectedFloor(), 350);
    hpaPublishReflected(350);
    EXPECT_EQ(getPowerTableWord(PTW_REF_DBM), 0u);
    EXPECT_EQ(getPowerTableWord(PTW_REF_MW), 0u);
    EXPECT_EQ(getPowerTableWord(PTW_REF_DBM_UNFLOORED), 350u) << "word 15 carries the level in both cases";
    hpaPublishReflected(400); // 10 W of 1 kW
    EXPECT_EQ(getPowerTableWord(PTW_REF_DBM), 400u);
    EXPECT_EQ(getPowerTableWord(PTW_REF_MW), 1000000u);
    EXPECT_EQ(getPowerTableWord(PTW_REF_PERCENT), 1u);
}

// The loop puts the offsets on air: the amplifier radiates the driver power
// with them, and both detectors read that. Both measures take them off, so
// the forward power shows the power set and the reflected one its return
// loss from it (20 dB here), which the reflected judgement compares with the
// power set: offsets that raise the power on air raise no reflected warning
// or alarm, and offsets that lower it hide no reflected power either.
TEST_F(HpaMeasures2U, TheOffsetsOnAirAreTakenOffBothMeasuresAndTheReflectedJudgement)
{
    // The plant radiates 50.0 dBm into a 20 dB return loss; calibrated there.
    settle();
    calibrateAt(500, static_cast<uint16_t>(getPowerTableWord(PTW_FWD_MEAN)));
    // The reflected floor 25 dB below the power set.
    setHpaPowerClass(20);
    setHpaRflPwrFilterStart(350);
    setHpaRflPwrFilter(250);
    startReflectedJudgement();
    struct Case {
        int16_t offset, fine, freq;
    } cases[] = {{0, 0, 0}, {30, 10, 0}, {30, 10, 30}, {-30, 0, 0}, {-30, -10, -30}};
    // The power set 50.0 dBm less the offsets: the loop's lock put them on
    // air, and the change has ended.
    auto put = [](const Case& c) {
        setDriverPowerOffset(static_cast<uint16_t>(c.offset));
        setPowerOffsetFine(static_cast<uint16_t>(c.fine));
        setPowerOffsetWord(c.freq);
        int32_t set = 500 - c.offset - c.fine - c.freq;
        setDriverPowerQuiet(static_cast<uint32_t>(set));
        setTransmitterNominalPower(set, 0);
        LogicaTx_SetTxStatus(0);
    };
    for (const Case& c : cases) {
        int32_t set = 500 - c.offset - c.fine - c.freq;
        SCOPED_TRACE(::testing::Message() << "set " << set << " offsets " << c.offset << "," << c.fine << ","
                                          << c.freq);
        put(c);
        size_t from = eventLog().size();
        for (int i = 0; i < 5; i++) {
            advance(100000);
            HpaPowerMeasure(0, 0);
            powerManagementTask();
            EXPECT_EQ(getPowerRuntimeFlag(), 0);
            EXPECT_EQ(getEventBit(EVENT_REFLECTED_POWER_WARNING), 0);
        }
        EXPECT_EQ(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), set);
        EXPECT_NEAR(static_cast<int32_t>(getPowerTableWord(PTW_REF_DBM)), set - 200, 2);
        EXPECT_EQ(eventLog().find("Reflected", from), std::string::npos) << eventLog().substr(from);
    }
    // A return loss of 12 dB, short of the warning's 15 dB, is told, with
    // the offsets raising the power on air or lowering it.
    ASSERT_EQ(simPlantSet("rl", "12"), 0);
    for (const Case& c : {cases[1], cases[4]}) {
        int32_t set = 500 - c.offset - c.fine - c.freq;
        SCOPED_TRACE(set);
        put(c);
        for (int i = 0; i < 10; i++) {
            advance(100000);
            HpaPowerMeasure(0, 0);
            powerManagementTask();
        }
        EXPECT_NEAR(static_cast<int32_t>(getPowerTableWord(PTW_REF_DBM)), set - 120, 2);
        EXPECT_EQ(getEventBit(EVENT_REFLECTED_POWER_WARNING), 1);
        EXPECT_EQ(getPowerRuntimeFlag(), 0);
    }
    LogicaTx_SetTxStartRequest(0);
}

// A load at a band edge sets the edge's share and a nominal power that keeps
// the chain, and the power on air, where they were. Judged before the next
// measure, the forward power shown (taken with the offsets before) is
// restated for the offsets now: no low-power state comes in, and none after
// the next measures either.
TEST_F(HpaMeasures2U, AShareAndANominalPowerThatKeepTheChainWrittenBetweenTwoMeasuresAreNoLowPower)
{
    settle();
    calibrateAt(500, static_cast<uint16_t>(getPowerTableWord(PTW_FWD_MEAN)));
    powerManagementResetForTest();
    powerManagementInit();
    setTransmitterLowPowerAlarmThreshold(30);
    setTransmitterLowPowerWarningThreshold(15);
    LogicaTx_SetTxStatus(0);
    auto judgeAll = [](int measures) {
        for (int i = 0; i < measures; i++) {
            advance(100000);
            HpaPowerMeasure(0, 0);
            powerManagementTask();
        }
        powerManagementTask();
        EXPECT_EQ(getEventBit(EVENT_LOW_POWER_WARNING), 0);
        EXPECT_EQ(getEventBit(EVENT_LOW_POWER_ALARM), 0);
    };
    setTransmitterNominalPower(500, 0);
    judgeAll(5);
    ASSERT_EQ(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), 500);
    for (int16_t share : {-29, 29}) {
        SCOPED_TRACE(share);
        setPowerOffsetWord(share);
        setDriverPowerQuiet(static_cast<uint32_t>(500 - share));
        setTransmitterNominalPower(500 - share, 0);
        // As a load does: the chain did not move, so no change runs.
        LogicaTx_SetTxStatus(0);
        judgeAll(0);
        judgeAll(5);
        EXPECT_EQ(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), 500 - share);
        setPowerOffsetWord(0);
        setDriverPowerQuiet(500);
        setTransmitterNominalPower(500, 0);
        LogicaTx_SetTxStatus(0);
        judgeAll(5);
    }
}

TEST_F(HpaMeasures, CalibrateAndDecalibrateRequests)
{
    setDriverPower(580, 0);
    applyPsuVout(0, 48000);
    settle();
    setCalibrateRequest(1);
    advance(100000);
    HpaPowerMeasure(0, 0);
    EXPECT_EQ(getCalibrateRequest(), 0);
    EXPECT_EQ(getHpaNomFwd(), 38951);
    EXPECT_EQ(getHpaNomRef(), 38951) << "the reflected nominal takes the forward mean too";
    EXPECT_EQ(getHpaNomDrvPow(), 580);
    EXPECT_EQ(getHPSVoutNom(0), 48000u);
    EXPECT_EQ(getFwdPowerCalibrated(), 1);
    EXPECT_EQ(getRefPowerCalibrated(), 1);
    EXPECT_EQ(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), 580) << "trunc(580.9) at the calibration point";

    setFwdDecalRequest(1);
    HpaPowerMeasure(0, 0);
    EXPECT_EQ(getFwdDecalRequest(), 0);
    EXPECT_EQ(getHpaNomFwd(), 0);
    EXPECT_EQ(getFwdPowerCalibrated(), 0);
    setAmpDecalRequest(1);
    HpaPowerMeasure(0, 0);
    EXPECT_EQ(getAmpDecalRequest(), 0);
    EXPECT_EQ(getHpaNomRef(), 0);
    EXPECT_EQ(getRefPowerCalibrated(), 0);
    EXPECT_EQ(plantValue("dac1"), "65535");
    EXPECT_EQ(plantValue("dac2"), "65535");
}

TEST_F(HpaMeasures, MeansRestartWhenSupplyZeroRisesByMoreThan3000mV)
{
    applyPsuVout(0, 40000);
    settle();
    struct Step {
        uint32_t vout;
        uint8_t stable;
    } steps[] = {{43000, 1}, {38000, 1}, {41001, 0}};
    for (const Step& s : steps) {
        applyPsuVout(0, s.vout);
        HpaPowerMeasure(0, 0);
        EXPECT_EQ(getFwdMeasStable(), s.stable) << s.vout;
        if (s.stable == 0)
            settle();
    }
    // Stand-by clears the words and the means.
    setTxOnState(0);
    HpaPowerMeasure(0, 0);
    EXPECT_EQ(getPowerTableWord(PTW_FWD_MEAN), 0u);
    EXPECT_EQ(getFwdMeasStable(), 0);
}

// Calls of the 4U variant: group A on the 16th, B on the 21st, C on the
// 26th, D on the 31st, each with the counts of the plant scaled to mA or mV.
TEST_F(HpaMeasures, FourUGroupsComeInTurnWithTheirScales)
{
    uint16_t fi, fm, ri, rm;
    uint8_t fs, rs, cw = 0, cm = 0;
    auto call = [&](int n) {
        for (int i = 0; i < n; i++)
            HpaPowerMeasure_4U(&fi, &fm, &fs, &ri, &rm, &rs, &cw, &cm, 0);
    };
    call(15);
    EXPECT_EQ(getHpaMeasureWord(0), 0);
    call(1);
    // 58 dBm at 50 V: 21.53 A, 21.03 A over eight finals; the driver 0.5 A.
    EXPECT_EQ(getHpaMeasureWord(0), 2629) << "count 3446 x 7.6294e-5 V x 10 A/V";
    EXPECT_EQ(getHpaMeasureWord(1), 2629);
    EXPECT_EQ(getHpaMeasureWord(8), 499) << "count 4325 x 7.6294e-5 V x 1000/660 A/V";
    EXPECT_EQ(getHpaMeasureWord(2), 0);
    call(5);
    EXPECT_EQ(getHpaMeasureWord(4), 2629);
    EXPECT_EQ(getHpaMeasureWord(5), 0);
    call(5);
    EXPECT_EQ(getHpaMeasureWord(7), 2629);
    EXPECT_EQ(getHpaMeasureWord(15), 0);
    call(5);
    EXPECT_EQ(getHpaMeasureWord(15), 50000) << "count 34473 x 7.6294e-5 V x 19.011";
    EXPECT_EQ(getHpaMeasureWord(16), 4999) << "count 23397 x 2.801";
    EXPECT_EQ(getHpaMeasureWord(17), 3300) << "count 23753 x 1.821";
}

TEST_F(HpaMeasures2U, TwoUGroupsOfModel4)
{
    uint16_t fi, fm, ri, rm;
    uint8_t fs, rs, cw = 0, cm = 0;
    auto call = [&](int n) {
        for (int i = 0; i < n; i++)
            HpaPowerMeasure_2U(&fi, &fm, &fs, &ri, &rm, &rs, &cw, &cm, 0);
    };
    call(20);
    EXPECT_EQ(getHpaMeasureWord(1), 0);
    call(1);
    // 50 dBm at 50 V: 3.83 A, 3.33 A over two finals.
    EXPECT_EQ(getHpaMeasureWord(1), 1670) << "count 170 x 0.000805664 V x 12.195 A/V";
    EXPECT_EQ(getHpaMeasureWord(0), 1670) << "model 4: word 0 follows word 1";
    EXPECT_EQ(getHpaMeasureWord(8), 500) << "count 2005 x 0.000805664 V x 1000/3230 A/V";
    call(4);
    EXPECT_EQ(getHpaMeasureWord(15), 0);
    call(1);
    EXPECT_EQ(getHpaMeasureWord(15), 49992) << "count 3264 x 19.011";
    EXPECT_EQ(getHpaMeasureWord(17), 3299) << "count 2249 x 1.821";
    EXPECT_EQ(getHpaMeasureWord(16), 0) << "model 4 has no 5 V channel";
}

// The plant at `temp` degrees, then the temperature measure 5.1 s on.
void measureTemperatureAt(const char* temp)
{
    simPlantSet("temp", temp);
    advance(5100000);
    HpaTemperatureMeasure();
}

TEST_F(HpaMeasures, Model3SensorFaultRaisesItsAlarmOnTheFourthReading)
{
    auto run = measureTemperatureAt;
    for (int i = 0; i < 4; i++)
        run("40");
    EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE), 40u);
    EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE_2), 38u);
    for (int i = 1; i <= 4; i++) {
        run("127"); // sensor 0 reads 127, sensor 1 125
        EXPECT_EQ(getAlarmInput(ALARM_HPA_TEMPERATURE_1), i == 4 ? 1 : 0) << "fault " << i;
        EXPECT_EQ(getAlarmInput(ALARM_HPA_TEMPERATURE_2), 0);
        EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE), 40u) << "a fault reading is never published";
    }
    run("45");
    EXPECT_EQ(getAlarmInput(ALARM_HPA_TEMPERATURE_1), 0);
    EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE), 45u);
    run("60"); // a jump of more than 10 is held back
    EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE), 45u);
}

// Model 3: a reading more than 10 degrees from the temperature published
// is held back as a spike; the next one within 10 degrees of it confirms it
// and is published, so a temperature that rose fast is never lost for good.
TEST_F(HpaMeasures, Model3AJumpIsHeldBackOnceAndTakenWhenTheNextReadingConfirmsIt)
{
    auto run = measureTemperatureAt;
    for (int i = 0; i < 4; i++)
        run("57");
    struct Step {
        const char* temp;
        uint32_t t1, t2;
    } steps[] = {
        {"90", 57, 55}, {"57", 57, 55}, // a spike, then back: never published
        {"75", 57, 55}, {"81", 81, 79}, // a rise past 10 between two readings, confirmed
        {"121", 81, 79}, {"121", 121, 119},
    };
    for (const Step& st : steps) {
        run(st.temp);
        EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE), st.t1) << st.temp;
        EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE_2), st.t2) << st.temp;
    }
}

TEST_F(HpaMeasures2U, Model4TemperatureFromTheCubic)
{
    simPlantSet("temp", "50");
    HpaTemperatureMeasure();
    EXPECT_EQ(getPowerTableWord(PTW_AMP_TEMPERATURE), 0u) << "the first run only counts";
    advance(5100000);
    HpaTemperatureMeasure();
    int32_t t = static_cast<int32_t>(getPowerTableWord(PTW_AMP_TEMPERATURE));
    EXPECT_GE(t, 48);
    EXPECT_LE(t, 51);
}

// The amplifier's mute line (0x26 port 1 bit 0) becomes the lockout input
// only after three equal runs with supplies available.
TEST_F(HpaMeasures, EachTripReadsAsItsOwnAlarmLineOnModel3)
{
    tripEachComparator();
}

TEST_F(HpaMeasures2U, EachTripReadsAsItsOwnAlarmLineOnModel4)
{
    tripEachComparator();
}

TEST_F(HpaMeasures2U, InterlockIsConfirmedAfterMoreThanTwoEqualRuns)
{
    setPsuCount(3);
    setPsuAvailableCount(3);
    auto setLine = [](bool on) {
        SimModel* m = simModelOf(simFindDevice(SIM_BUS_I2C1, 0x26));
        uint8_t v = 0;
        m->peek(1, &v, 1);
        v = static_cast<uint8_t>(on ? v | 1 : v & ~1);
        m->poke(1, &v, 1);
    };
    setLine(true);
    for (int run = 1; run <= 4; run++) {
        setTxOnState(1); // the lockout handling that follows may have gone to stand-by
        advance(260000);
        HpaSignalInterfaceMeasure();
        EXPECT_EQ(getAlarmState(ALARM_INTERLOCK_INSTANT), 1) << "instant, run " << run;
        EXPECT_EQ(getAlarmState(ALARM_AMPLI_MUTE), run >= 3 ? 1 : 0) << "confirmed, run " << run;
    }
    // Within 250 ms nothing is read again.
    setLine(false);
    setTxOnState(1);
    advance(100000);
    HpaSignalInterfaceMeasure();
    EXPECT_EQ(getAlarmState(ALARM_INTERLOCK_INSTANT), 1);
    // A missing supply: not the lockout input.
    setPsuAvailableCount(2);
    setTxOnState(1);
    advance(260000);
    HpaSignalInterfaceMeasure();
    EXPECT_EQ(getAlarmState(ALARM_AMPLI_MUTE), 0);
    // Three clear runs confirm the line clear again.
    setPsuAvailableCount(3);
    for (int run = 0; run < 3; run++) {
        setTxOnState(1);
        advance(260000);
        HpaSignalInterfaceMeasure();
    }
    EXPECT_EQ(getAlarmState(ALARM_AMPLI_MUTE), 0);
    // With no supply available the line is never confirmed.
    setPsuAvailableCount(0);
    setLine(true);
    for (int run = 0; run < 5; run++) {
        setTxOnState(1);
        advance(260000);
        HpaSignalInterfaceMeasure();
    }
    setPsuAvailableCount(3);
    setTxOnState(1);
    advance(260000);
    HpaSignalInterfaceMeasure();
    EXPECT_EQ(getAlarmState(ALARM_INTERLOCK_INSTANT), 1);
    EXPECT_EQ(getAlarmState(ALARM_AMPLI_MUTE), 0) << "the count restarts with the supplies";
    // Stand-by clears both.
    setTxOnState(0);
    advance(260000);
    HpaSignalInterfaceMeasure();
    EXPECT_EQ(getAlarmState(ALARM_AMPLI_MUTE), 0);
    EXPECT_EQ(getAlarmState(ALARM_INTERLOCK_INSTANT), 0);
}

} // namespace
