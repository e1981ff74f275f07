// The first family's power loop: its control law, its bands and wind-up
// limits against a scripted detector, and the closed loop on the simulated
// amplifier of the first-family boards in the main loop's order.
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"
#include "power/rfLoopOsk.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/systemKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/logicaTx.h"
#include "alarms/onStandby.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "core/mainLoop.h"
#include "power/ampLockout.h"
#include "power/ampMeasuresOsk.h"
#include "power/fanControl.h"
#include "power/hpaDetect.h"
#include "power/powerCalibration.h"
#include "power/powerThresholds.h"
#include "hw/i2cBus.h"
#include "platform/host/ioDevice.h"
#include "sim/simI2c.h"
#include "sim/simModels.h"
#include "sim/simPlant.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"
#include "testing/testPaths.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/i2c-dev.h>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The detector count the converter answers: models 0 read its 12 low bits,
// models 1 and 2 the word shifted right by 4. The 16-bit word is received
// in host order.
void scriptDetector(uint32_t model, int32_t count)
{
    uint16_t w = static_cast<uint16_t>(model == 1 || model == 2 ? count << 4 : count);
    uint8_t b[2];
    memcpy(b, &w, 2);
    simModelOf(simFindDevice(SIM_BUS_SPI0, 2))->poke(0, b, 2);
}

// Loop passes counted from the main loop's trace.
int loopPasses = 0;

void countPasses(const char* step)
{
    if (strcmp(step, "rfControlLoopTick") == 0)
        loopPasses++;
}

uint64_t spiLogHead()
{
    return simState()->buses[SIM_BUS_SPI0].logHead.load();
}

// The DAC frames (command -> values in order) on chip select 3 since a mark.
std::map<int, std::vector<int>> dacFrameSequences(uint64_t mark)
{
    std::map<int, std::vector<int>> out;
    for (const SimLogRecord& r : busRecords(SIM_BUS_SPI0, mark, kSimLogEntries))
        if (r.op == SIM_OP_XFER && r.addr == 3 && r.dataLen == 3)
            out[r.data[0]].push_back(r.data[1] << 8 | r.data[2]);
    return out;
}

void resetImage(uint32_t model)
{
    rfLoopOskResetForTest();
    ampMeasuresOskResetForTest();
    ampLockoutResetForTest();
    fanControlResetForTest();
    powerThresholdsResetForTest();
    mainLoopResetForTest();
    LogicaTx_ResetForTest();
    setAmpFamily(0);
    setHpaModelCode(model);
    setHpaDetected(1);
    setHpaDisabled(0);
    setHpaPowerClass(1);
    setTxOnState(0);
    setRfOutputEvent(0);
    rfMuteState = 0;
    setFpgaMute(0);
    for (uint32_t id : {ALARM_INTERLOCK, ALARM_AMPLI_MUTE, ALARM_AMPLI_LOCKOUT, ALARM_AMPLI_REF_POWER})
        setAlarmState(id, 0);
    setLastValidVdac(0);
    setLastValidRestoreRequest(0);
    setSelectWrite(0);
    setPowerTableWord(PTW_FWD_DETECTOR, 0);
    loopPasses = 0;
    mainLoopTrace = countPasses;
}

TEST(OskControlLaw, StepAndSaturation)
{
    struct Case {
        int16_t err, prev, step;
    } cases[] = {{10, 0, 19}, {5, 10, 0}, {3, 3, 2}, {-100, -40, -154}, {0, 0, 0}, {-7, 7, -19}};
    for (const Case& c : cases)
        EXPECT_EQ(oskControlStep(c.err, c.prev), c.step) << c.err << " after " << c.prev;
    EXPECT_EQ(oskApplyStep(100, -190), 0);
    EXPECT_EQ(oskApplyStep(65500, 100), 65535);
    EXPECT_EQ(oskApplyStep(3000, -154), 2846);
}

// The loop alone, with a scripted detector: each control step is one pass
// that stamps the period and one after it elapsed.
class OskLoopSteps : public SandboxTest {
protected:
    OskLoopSteps() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, scriptedDetectorProfile()) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        resetImage(0);
        setVdetTarget(2000);
        setTxOnState(1);
        // Nine passes ON: the next two make the first control step.
        for (int i = 0; i < 9; i++)
            pass();
    }
    void TearDown() override
    {
        mainLoopTrace = nullptr;
        SandboxTest::TearDown();
    }
    static void pass()
    {
        clockAdvanceUs(80000);
        timeThread();
        RFControlLoop_OSK(0, 0);
    }
    // One control step with the detector at `vdet`; returns the attenuator.
    static uint16_t step(int32_t vdet)
    {
        scriptDetector(getHpaModelCode(), vdet);
        pass();
        clockAdvanceUs(400000);
        pass();
        return getVdacAttCurr();
    }
    // Brings the loop to lock (5 in-band steps, power locked).
    static void lock()
    {
        for (int i = 0; i < 5; i++)
            step(2000);
        ASSERT_EQ(getRfOutputState(), 1);
    }
};

TEST_F(OskLoopSteps, LockAndUnlockBands)
{
    // Acquiring: an error of 8 to 12 moves the attenuator and does not lock.
    uint16_t before = getVdacAttCurr();
    EXPECT_NE(step(2000 - 12), before);
    EXPECT_NE(step(2000 + 8), getVdacAttCurr() + 1); // moved again (Step = 1.9 x -8 - 0.9 x 12)

    // An error of exactly 7 locks: the attenuator is held from then on, and
    // the fifth in-band step sets the power-locked state and event bit 54.
    uint16_t held = step(2000 - 7);
    for (int i = 2; i <= 5; i++) {
        EXPECT_EQ(getRfOutputState(), 0) << "in-band step " << i - 1;
        EXPECT_EQ(step(2000 + 7), held);
    }
    EXPECT_EQ(getRfOutputState(), 1);
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 1);

    // Locked: 8 to 12 change nothing, even many times.
    for (int i = 0; i < 15; i++)
        EXPECT_EQ(step(i % 2 ? 2012 : 1988), held);
    // 13 counts towards unlocking; ten such steps still hold, the eleventh
    // unlocks and the attenuator moves in the same step. Steps of 12 in
    // between do not clear the count.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(step(2000 - 13), held) << "unlock step " << i + 1;
        EXPECT_EQ(step(2000 - 12), held);
    }
    EXPECT_NE(step(2000 - 13), held);
}

TEST_F(OskLoopSteps, OutOfBandErrorsBeforeLockingDoNotCount)
{
    // Without a lock an error of 13 moves the attenuator on every step.
    uint16_t prev = getVdacAttCurr();
    for (int i = 0; i < 12; i++) {
        uint16_t now = step(2000 - 13);
        EXPECT_GT(now, prev);
        prev = now;
    }
    EXPECT_EQ(getRfOutputState(), 0);
}

TEST_F(OskLoopSteps, WindUpLimitsByModel)
{
    // The output seen once with the attenuator at its top, then a reset
    // (STBY and ON) and a detector reading almost nothing while the
    // attenuator runs up again in steps of 3000: after four steps that
    // began at or above the model's limit the attenuator starts again from
    // 3000 (and takes that step from there).
    struct Case {
        uint32_t model;
        int32_t vdet;
        bool resets;
        uint16_t limit;
    } cases[] = {{1, 24, true, 35001}, {1, 25, false, 35001}, {2, 24, true, 35001},
                 {0, 79, true, 10001}, {0, 80, false, 10001}};
    constexpr int32_t kDarkStep = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + " vdet " + std::to_string(c.vdet));
        resetImage(c.model);
        setTxOnState(1);
        setVdetTarget(5000 + 16000);
        for (int i = 0; i < 9; i++)
            pass();
        for (int i = 0; i < 6; i++)
            step(5000);
        ASSERT_EQ(getVdacAttCurr(), 65535);
        setTxOnState(0);
        pass();
        setTxOnState(1);
        ASSERT_EQ(getVdacAttCurr(), 3000);
        setVdetTarget(static_cast<uint32_t>(c.vdet + kDarkStep));
        for (int i = 0; i < 9; i++)
            pass();
        // The reset leaves no error of the law's from before it: the first
        // step moves the attenuator by the law's step from nothing (1.9 x
        // 3000), and from there it climbs by 3000 a step.
        uint16_t first = 3000;
        for (int k = 0; k < 3 && first == 3000; k++)
            first = step(c.vdet);
        ASSERT_EQ(first, 3000 + 19 * kDarkStep / 10);
        int atLimit = 0;
        bool reset = false;
        uint16_t before = 0;
        for (int n = 1; n <= 20 && !reset; n++) {
            atLimit += before >= c.limit;
            uint16_t now = step(c.vdet);
            if (now < before) {
                reset = true;
                EXPECT_EQ(atLimit, 4) << "step " << n;
                EXPECT_EQ(now, 3000 + kDarkStep) << "step " << n;
            }
            before = now;
        }
        EXPECT_EQ(reset, c.resets);
    }
}

TEST_F(OskLoopSteps, BeforeAnyOutputTheAttenuatorStaysAtItsStartCode)
{
    // No output since the start: however far the detector lies below its
    // target, the attenuator stays at the start code, the amplifier's low
    // drive, also across a reset. The output shown there takes the loop on.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(step(20), 3000) << "dark step " << i + 1;
    setTxOnState(0);
    pass();
    setTxOnState(1);
    for (int i = 0; i < 9; i++)
        pass();
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(step(0), 3000) << "dark step after the reset " << i + 1;
    uint16_t prev = getVdacAttCurr(), seenAt = prev;
    for (int i = 0; i < 4; i++) {
        seenAt = prev;
        uint16_t now = step(300);
        EXPECT_GT(now, prev) << "step with the output shown " << i + 1;
        prev = now;
    }
    // Seen since the start: an output lost now goes back to the code the
    // detector last read it at and holds there, not at the start code.
    EXPECT_GT(seenAt, 3000);
    EXPECT_EQ(step(20), seenAt);
    EXPECT_EQ(step(20), seenAt);
}

TEST_F(OskLoopSteps, LastValidCodeSavedAndRestoredForClass17)
{
    setHpaPowerClass(17);
    for (int i = 0; i < 3; i++)
        step(1000); // move away from 3000
    lock();
    uint16_t locked = getVdacAttCurr();
    EXPECT_NE(locked, 3000);
    EXPECT_EQ(getLastValidVdac(), locked);

    struct Case {
        uint32_t selectWrite;
        uint8_t alarm120;
        uint16_t after;
    } cases[] = {{0, 0, locked}, {0x80000, 0, 3000}, {0, 1, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selectWrite);
        setSelectWrite(c.selectWrite);
        setAlarmState(ALARM_AMPLI_MUTE, c.alarm120);
        setLastValidRestoreRequest(1); // what the configuration load sets
        pass();
        EXPECT_EQ(getVdacAttCurr(), c.after);
        EXPECT_EQ(getLastValidRestoreRequest(), 0);
        EXPECT_EQ(getRfOutputState(), 0);
        setAlarmState(ALARM_AMPLI_MUTE, 0);
    }
}

TEST_F(OskLoopSteps, MuteAndLockoutInputHoldTheAttenuator)
{
    for (int i = 0; i < 3; i++)
        step(1500);
    uint16_t moved = getVdacAttCurr();
    EXPECT_NE(moved, 3000);
    setAlarmState(ALARM_AMPLI_MUTE, 1);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(step(1500), 3000) << "the lockout input resets on every pass";
    setAlarmState(ALARM_AMPLI_MUTE, 0);
    setFpgaMute(1);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(step(1500), 3000);
    setFpgaMute(0);
    EXPECT_NE(step(1500), 3000);
}

// The closed loop on the plant, one main-loop turn per virtual millisecond:
// the telecommand poll, then the RF control step.
struct OskBoard {
    const char* profile;
    uint32_t model;
};

void PrintTo(const OskBoard& b, std::ostream* os)
{
    *os << b.profile;
}

class OskClosedLoop : public SandboxTest, public ::testing::WithParamInterface<OskBoard> {
protected:
    OskClosedLoop() : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText(GetParam().profile)) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        resetImage(GetParam().model);
        // The amplifier from its RF EEPROM, calibrated for 30.0 dBm.
        detectHpaSystem();
        initHpa();
        ASSERT_EQ(getHpaModelCode(), GetParam().model);
        setDriverPowerQuiet(300);
        setOutputRFfrequency(98000000, 0);
        calcDetectorCalibration(0);
        debugModuleMask = debugModuleTable[DBG_POWER_MNG].mask;
        ASSERT_EQ(simPlantSet("tau", "1e9"), 0);
        spiSeen = spiLogHead();
    }
    void TearDown() override
    {
        debugModuleMask = 0;
        mainLoopTrace = nullptr;
        SandboxTest::TearDown();
    }
    // Runs `ms` turns; returns the loop passes (counted from the first pass
    // of the test) on which a control step ran.
    std::vector<int> run(int ms)
    {
        std::vector<int> steps;
        for (int i = 0; i < ms; i++, nowMs++) {
            if (nowMs % 10 == 0)
                timeThread();
            pollTlcTask();
            int before = loopPasses;
            rfControlLoopTick();
            if (loopPasses != before) {
                for (auto& [cmd, values] : dacFrameSequences(spiSeen))
                    frames[cmd].insert(frames[cmd].end(), values.begin(), values.end());
                spiSeen = spiLogHead();
                if (count(debugLogSince(&debugSeen), "DelayCtrlRF ") > 0)
                    steps.push_back(loopPasses);
            }
            clockSleepUs(1000);
        }
        return steps;
    }
    // ON from the controller's first mute, locked at 30.0 dBm; then the
    // hardware ready, so that the setters work as in the daemon.
    void lockWithHardwareReady()
    {
        rfMuteState = 1;
        setTxOnState(1);
        run(81);
        rfMuteState = 0;
        run(30000);
        ASSERT_EQ(getRfOutputState(), 1);
        setHwReady(1);
    }
    static std::string plant(const std::string& name)
    {
        for (auto& [k, v] : simPlantQuantities())
            if (k == name)
                return v;
        return "";
    }
    // The output back at `dbm` (30.0 dBm): locked again within 20 s, the
    // plant on every step never tripped nor 0.5 dB above it, and landed
    // there.
    void expectBackAtItsPower(double dbm = 30.0)
    {
        int lockedMs = -1;
        for (int ms = 0; ms < 20000 && lockedMs < 0; ms += 10) {
            run(10);
            ASSERT_EQ(plant("tripped"), "0") << "after " << ms << " ms";
            ASSERT_LE(plantForwardDbm(), dbm + 0.5) << "after " << ms << " ms";
            if (getRfOutputState() == 1)
                lockedMs = ms;
        }
        EXPECT_GE(lockedMs, 0) << plantForwardDbm() << " dBm";
        EXPECT_NEAR(plantForwardDbm(), dbm, 0.2);
    }
    int nowMs = 0;
    size_t debugSeen = 0; // bytes of the debug log run() has looked at
    // DAC frames of the run, gathered on every pass (the bus log is a ring).
    uint64_t spiSeen = 0;
    std::map<int, std::vector<int>> frames;
};

TEST_P(OskClosedLoop, LocksAtTheConfiguredPowerOnTheControlPeriods)
{
    // The first pass mutes (the controller's mute before its first alarm
    // cycle): it resets the loop with the transmitter ON.
    rfMuteState = 1;
    setTxOnState(1);
    run(81);
    ASSERT_EQ(loopPasses, 1);
    int resetPass = loopPasses;
    rfMuteState = 0;

    std::vector<int> steps = run(30000);
    ASSERT_GE(steps.size(), 8u);
    EXPECT_GE(steps[0] - resetPass, 10) << "DelayCtrlRF holds the first step";
    EXPECT_EQ(steps[1] - steps[0], 2) << "every second pass while acquiring";

    ASSERT_EQ(getRfOutputState(), 1) << "locked";
    EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 1);
    // The detector at its target, the plant at the configured power, and the
    // measure saying so.
    EXPECT_NEAR(std::stod(plant("fwd_count")), getVdetTarget(), 7);
    EXPECT_NEAR(std::stod(plant("fwd_dbm")), 30.0, 0.15);
    EXPECT_NEAR(static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)), 300, 2);
    EXPECT_EQ(std::stoul(plant("dac0")), getVdacAttCurr());
    // Locked: about 480 ms between steps (six or seven passes).
    int a = steps[steps.size() - 2], b = steps.back();
    EXPECT_TRUE(b - a == 6 || b - a == 7) << a << " " << b;

    // The thresholds once (model 1 has no over-power DAC and class 1 no
    // reflected threshold); after a driver-power change again, the loop
    // staying locked. Over-power: the detector 1 dB above the set power x 16;
    // reflected: 8.0 dB below it (class 0).
    uint16_t held = getVdacAttCurr();
    setDriverPowerQuiet(310);
    run(3000);
    EXPECT_EQ(getRfOutputState(), 1);
    EXPECT_EQ(getVdacAttCurr(), held);
    std::map<int, std::vector<int>>& f = frames;
    if (GetParam().model == 0) {
        EXPECT_EQ(f[0x10], (std::vector<int>{12648, 14192}));
        EXPECT_EQ(f[0x12], (std::vector<int>{25240, 28316}));
    } else {
        EXPECT_EQ(f.count(0x10) + f.count(0x12), 0u);
    }
}

// An operator's power steps with the hardware ready, as in the daemon. A
// higher power raises the comparators at once; a lower one leaves them where
// they are until the loop has locked there: lowered while the old power
// still radiates, they would trip the amplifier and drop the carrier. The
// plant stays within 1 dB of the two set powers and lands on the new one.
TEST_P(OskClosedLoop, ALowerPowerLowersTheComparatorsOnlyOnceLockedThere)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    int16_t from = 300;
    for (int16_t to : {270, 300, 240, 300}) {
        spiSeen = spiLogHead();
        setDriverPower(static_cast<uint32_t>(to), 0);
        std::map<int, std::vector<int>> atOnce = dacFrameSequences(spiSeen);
        spiSeen = spiLogHead();
        frames.clear();
        bool overDac = GetParam().model == 0;
        EXPECT_EQ(atOnce.count(0x10), overDac && to > from ? 1u : 0u) << from << " -> " << to;
        double low = std::min(from, to) / 10.0 - 1.0, high = std::max(from, to) / 10.0 + 1.0;
        int settledMs = -1;
        for (int ms = 0; ms < 45000 && settledMs < 0; ms += 250) {
            run(250);
            ASSERT_EQ(plant("tripped"), "0") << from << " -> " << to << " after " << ms << " ms";
            double now = std::stod(plant("fwd_count")) > 0 ? plantForwardDbm() : NAN;
            ASSERT_GE(now, low) << from << " -> " << to << " after " << ms << " ms";
            ASSERT_LE(now, high) << from << " -> " << to << " after " << ms << " ms";
            if (std::fabs(now - to / 10.0) <= 0.2 && getRfOutputState() == 1)
                settledMs = ms;
        }
        EXPECT_GE(settledMs, 0) << from << " -> " << to << ": " << plantForwardDbm() << " dBm";
        if (overDac && to < from) {
            EXPECT_EQ(frames.count(0x10), 1u) << "lowered once locked at " << to;
        }
        from = to;
    }
    setHwReady(0);
}

// The power offsets move the detector target with the driver power held:
// lowered, they leave the comparators where they are until the loop has
// locked at the new target, as a lower driver power does; raised, they
// raise them at once. The plant never trips and lands on the set power
// with the offsets.
TEST_P(OskClosedLoop, ALowerPowerOffsetLowersTheComparatorsOnlyOnceLockedThere)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    struct Step {
        void (*set)(uint32_t);
        int16_t to;
    } steps[] = {
        {setDriverPowerOffset, -30}, {setDriverPowerOffset, 0}, {setPowerOffsetFine, -10},
        {setDriverPowerOffset, -20}, {setPowerOffsetFine, 0},   {setDriverPowerOffset, 0},
    };
    bool overDac = GetParam().model == 0;
    for (const Step& st : steps) {
        int32_t before = getDriverPowerOffset() + getPowerOffsetFine();
        spiSeen = spiLogHead();
        st.set(static_cast<uint32_t>(st.to) & 0xffffu);
        int32_t after = getDriverPowerOffset() + getPowerOffsetFine();
        SCOPED_TRACE("offsets " + std::to_string(before) + " -> " + std::to_string(after));
        std::map<int, std::vector<int>> atOnce = dacFrameSequences(spiSeen);
        spiSeen = spiLogHead();
        frames.clear();
        EXPECT_EQ(atOnce.count(0x10), overDac && after > before ? 1u : 0u);
        // The plant follows the detector target, which holds the set power
        // with the offsets.
        double low = (300 + std::min(before, after)) / 10.0 - 1.0;
        double high = (300 + std::max(before, after)) / 10.0 + 1.0;
        for (int ms = 0; ms < 15000; ms += 250) {
            run(250);
            ASSERT_EQ(plant("tripped"), "0") << "after " << ms << " ms";
            double now = std::stod(plant("fwd_count")) > 0 ? plantForwardDbm() : NAN;
            ASSERT_GE(now, low) << "after " << ms << " ms";
            ASSERT_LE(now, high) << "after " << ms << " ms";
        }
        EXPECT_NEAR(std::stod(plant("fwd_count")), getVdetTarget(), 7) << plantForwardDbm() << " dBm";
        EXPECT_EQ(getRfOutputState(), 1);
        if (overDac && after < before) {
            EXPECT_EQ(frames.count(0x10), 1u) << "lowered once locked at the new target";
        }
    }
    setHwReady(0);
}

// Small decreases near the bottom of the range, from a lock at the old
// power with the attenuator held: the error at the new target falls between
// the lock band and the unlock band. The loop corrects it and locks there
// well within the power-up time, and the plant never rises above the old
// power nor trips.
TEST_P(OskClosedLoop, ASmallDecreaseNearTheBottomLocksAtTheNewPower)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    int16_t bottom = GetParam().model == 0 ? 230 : 120;
    setDriverPower(static_cast<uint32_t>(bottom + 10), 0);
    run(30000);
    ASSERT_EQ(getRfOutputState(), 1);
    for (int16_t to = static_cast<int16_t>(bottom + 9); to >= bottom + 5; to--) {
        int16_t from = static_cast<int16_t>(to + 1);
        setDriverPower(static_cast<uint32_t>(to), 0);
        int lockedMs = -1;
        for (int ms = 0; ms < 40000 && lockedMs < 0; ms += 250) {
            run(250);
            ASSERT_EQ(plant("tripped"), "0") << from << " -> " << to << " after " << ms << " ms";
            ASSERT_LE(plantForwardDbm(), from / 10.0 + 0.2) << from << " -> " << to << " after " << ms << " ms";
            if (getRfOutputState() == 1)
                lockedMs = ms;
        }
        EXPECT_GE(lockedMs, 0) << from << " -> " << to << ": " << plantForwardDbm() << " dBm, detector "
                               << plant("fwd_count") << " for " << getVdetTarget();
        EXPECT_NEAR(std::stod(plant("fwd_count")), getVdetTarget(), 7) << from << " -> " << to;
    }
    setHwReady(0);
}

// The output lost on air for 20 s, or fallen 3, 6 and 10 dB below the
// power of the lock (forced there): the loop unlocks and says so, and its
// attenuator goes no higher than the code it locked at, so when the output
// is given back it comes back at its power, without a trip, and locks there
// again.
TEST_P(OskClosedLoop, TheOutputLostHoldsTheDriveAndComesBackAtItsPower)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    uint16_t locked = getVdacAttCurr();
    struct Loss {
        const char* knob;
        const char* lost;
        const char* back;
    } losses[] = {
        {"output", "off", "on"}, {"power", "27.0", "off"}, {"power", "24.0", "off"}, {"power", "20.0", "off"}};
    for (const Loss& l : losses) {
        SCOPED_TRACE(std::string(l.knob) + " " + l.lost);
        ASSERT_EQ(simPlantSet(l.knob, l.lost), 0);
        uint16_t highest = 0;
        for (int ms = 0; ms < 20000; ms += 250) {
            run(250);
            highest = std::max(highest, getVdacAttCurr());
        }
        EXPECT_LE(highest, locked) << "locked at " << locked;
        EXPECT_EQ(getRfOutputState(), 0);
        EXPECT_EQ(getEventBit(EVENT_RF_OUTPUT), 0);
        ASSERT_EQ(simPlantSet(l.knob, l.back), 0);
        ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower());
    }
    setHwReady(0);
}

// Locked after a change, the output held past the hold threshold at a level
// that wanders by 0.1-0.3 dB (the loop probes it anew each time it moves)
// for 15 s, then let go: each probe finds it not following and gives the
// attenuator back the drive it had, so the drive does not ratchet down
// through the hold, and the output let go comes back at its power and locks
// there, never 0.5 dB above it nor tripped.
TEST_P(OskClosedLoop, AnOutputHeldAtAWanderingLevelKeepsItsDrive)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    setDriverPowerQuiet(280);
    run(20000);
    ASSERT_EQ(getRfOutputState(), 1);
    uint16_t locked = getVdacAttCurr();
    uint16_t lowest = locked;
    for (const char* held : {"26.9", "27.1", "26.8", "27.0", "26.7", "27.0", "26.9", "27.2", "26.8", "27.0"}) {
        ASSERT_EQ(simPlantSet("power", held), 0);
        for (int ms = 0; ms < 1500; ms += 10) {
            run(10);
            lowest = std::min(lowest, getVdacAttCurr());
        }
    }
    // No lower than one probe's depth (0.5 dB of the output's voltage from
    // code 0) below the lock's code.
    EXPECT_GE(lowest, locked * std::pow(10.0, -0.5 / 20) - 1) << "locked at " << locked;
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower(28.0));
    setHwReady(0);
}

// The output held short of the power of the lock by less than the loss the
// loop holds its attenuator for, or by more (forced there, whatever the
// drive), for 10 s and then let go, and flapping (8 s held, 1 s let go, seven
// times): the attenuator climbs, but only to the code where the gain of the
// lock gives a little above the power, so that the output following its
// drive again comes back never 0.5 dB above it, without a trip, and locks at
// its power.
TEST_P(OskClosedLoop, AnOutputHeldShortClimbsNoHigherThanItCanTakeBack)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    uint16_t locked = getVdacAttCurr();
    // Runs `ms` watching the plant at every 10 ms: never tripped, never
    // 0.5 dB above the power; returns the highest attenuator code.
    auto watched = [&](int ms, const std::string& what) {
        uint16_t highest = 0;
        for (int t = 0; t < ms; t += 10) {
            run(10);
            EXPECT_EQ(plant("tripped"), "0") << what << " after " << t << " ms";
            EXPECT_LE(plantForwardDbm(), 30.5) << what << " after " << t << " ms";
            highest = std::max(highest, getVdacAttCurr());
            if (HasFailure())
                break;
        }
        return highest;
    };
    for (const char* held : {"29.9", "29.7", "29.6", "29.0"}) {
        SCOPED_TRACE(std::string("held at ") + held);
        ASSERT_EQ(simPlantSet("power", held), 0);
        uint16_t highest = watched(10000, "held");
        // The lock's code at most 0.5 dB up: the plant's voltage grows with
        // the code from below the start code.
        EXPECT_LE(highest, kHpaDac0Start + (locked - kHpaDac0Start) * std::pow(10.0, 0.5 / 20)) << "locked at " << locked;
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower());
        if (HasFailure())
            return;
    }
    for (int i = 0; i < 7 && !HasFailure(); i++) {
        SCOPED_TRACE("flap " + std::to_string(i + 1));
        ASSERT_EQ(simPlantSet("power", "29.7"), 0);
        watched(8000, "held");
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        watched(1000, "let go");
    }
    ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower());
    // Held short and a lower power written meanwhile: the output held above
    // it does not follow the attenuator down either, and given back it
    // comes back, at no more than the lower power, and locks there.
    ASSERT_EQ(simPlantSet("power", "29.7"), 0);
    run(3000);
    setDriverPowerQuiet(250);
    run(10000);
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower(25.0));
    setHwReady(0);
}

// An output held short on the amplifier's first way up, before any lock
// told the loop its gain (the way it rose with the drive so far is all the
// loop knows of it): the attenuator climbs no higher than it can take back,
// and the output let go comes back never 0.5 dB above the power, without a
// trip, and locks there.
TEST_P(OskClosedLoop, AnOutputHeldShortBeforeTheFirstLockClimbsNoHigherThanItCanTakeBack)
{
    for (int afterMs : {1000, 1500, 2500}) {
        SCOPED_TRACE("held " + std::to_string(afterMs) + " ms after the first mute");
        resetImage(GetParam().model);
        detectHpaSystem();
        initHpa();
        setDriverPowerQuiet(300);
        calcDetectorCalibration(0);
        rfMuteState = 1;
        setTxOnState(1);
        run(81);
        rfMuteState = 0;
        run(afterMs);
        ASSERT_EQ(getRfOutputState(), 0) << "locked already";
        char held[32];
        snprintf(held, sizeof held, "%.2f", plantForwardDbm() - 0.3);
        ASSERT_EQ(simPlantSet("power", held), 0);
        run(4000);
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower());
        setTxOnState(0);
        run(100);
    }
}

// A power written with the output held short, or the output held short in
// the change the power starts (a decrease, and a raise), and let go after
// some seconds: the attenuator climbs no higher than the new power can take
// back, and the output given back comes back never 0.5 dB above the new
// power, without a trip, and locks there. Held 6 dB short and a decrease
// near the bottom of the range written: the output held above it does not
// follow the attenuator down, which goes no lower than the start code, so
// the output let go comes back seen, not dark below the detector's table.
// Held 1 dB short (lost, its drive held) and a lower power written just above
// the held level: the drive held for the power before comes down to the new
// power's bound, and the output let go does not come back at the old power.
TEST_P(OskClosedLoop, AChangeWithTheOutputHeldShortComesBackAtTheNewPower)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    struct Case {
        int16_t to;
        int heldAfterMs; // from the write (negative: before it)
        const char* held;
        int heldMs;
    } cases[] = {{250, 1500, "21.0", 13000}, {330, -300, "29.7", 2600}, {270, 1000, "26.7", 8000},
                 {235, -6000, "24.0", 11000}, {293, -6000, "29.0", 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.to) + ", held at " + c.held);
        if (c.heldAfterMs < 0) {
            ASSERT_EQ(simPlantSet("power", c.held), 0);
            run(-c.heldAfterMs);
            setDriverPowerQuiet(static_cast<uint32_t>(c.to));
        } else {
            setDriverPowerQuiet(static_cast<uint32_t>(c.to));
            run(c.heldAfterMs);
            ASSERT_EQ(simPlantSet("power", c.held), 0);
        }
        run(c.heldMs);
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower(c.to / 10.0));
        setDriverPowerQuiet(300);
        run(20000);
        ASSERT_EQ(getRfOutputState(), 1);
    }
    setHwReady(0);
}

// An amplifier with 2 dB more gain than its data gives at the start code
// more than the family's lowest power: that power written with the output
// held 0.2 dB under the start code's output through the decrease, and let go
// after 11 s. The output held does not fall as the attenuator comes down,
// which rests where its drive gives the level held, and let go there it shows
// no move (it stayed 0.7 dB above the power, never locking): the loop tries
// the way down again and takes it to its power, never tripping, and locks.
TEST_P(OskClosedLoop, AnOutputLetGoAtTheLevelItWasHeldAtComesDownToTheLowestPower)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    int16_t bottom = GetParam().model == 0 ? 230 : 120;
    // The start code gives the amplifier's low drive, 1 dB above the
    // detector table's first power, and the gain on top.
    int32_t heldLevel = static_cast<int32_t>(getK1MinPowerFwd()) + 10 + 20 - 2;
    ASSERT_EQ(simPlantSet("gain", "2.0"), 0);
    run(20000);
    ASSERT_EQ(getRfOutputState(), 1);
    char held[32];
    snprintf(held, sizeof held, "%.2f", heldLevel / 10.0);
    ASSERT_EQ(simPlantSet("power", held), 0);
    run(1000);
    setDriverPowerQuiet(static_cast<uint32_t>(bottom));
    for (int ms = 0; ms < 11000; ms += 10) {
        run(10);
        ASSERT_EQ(plant("tripped"), "0") << "after " << ms << " ms";
    }
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    // Let go, the output comes back no higher than it was held, and once
    // at its power never 0.5 dB above it again.
    double bound = heldLevel / 10.0;
    int lockedMs = -1;
    for (int ms = 0; ms < 20000 && lockedMs < 0; ms += 10) {
        run(10);
        ASSERT_EQ(plant("tripped"), "0") << "after " << ms << " ms";
        ASSERT_LE(plantForwardDbm(), bound + 0.01) << "after " << ms << " ms";
        if (plantForwardDbm() <= bottom / 10.0 + 0.5)
            bound = bottom / 10.0 + 0.5;
        if (getRfOutputState() == 1)
            lockedMs = ms;
    }
    EXPECT_GE(lockedMs, 0) << plantForwardDbm() << " dBm";
    EXPECT_NEAR(plantForwardDbm(), bottom / 10.0, 0.2);
    ASSERT_EQ(simPlantSet("gain", "0"), 0);
    setHwReady(0);
}

// The output held short of the level it has, on its way to a power before
// the change's first lock: right after ON near the attenuator's start code
// (before any lock told the loop its gain), in a decrease toward the bottom
// of the range, in a raise. The attenuator climbs no further than the output
// was seen following it, and the output let go comes back never 0.5 dB above
// the power, without a trip, and locks there.
TEST_P(OskClosedLoop, AnOutputHeldShortBeforeItsLockComesBackAtItsPower)
{
    struct Case {
        int16_t from; // locked there first (0: the first ON, no lock before)
        int16_t to;
        int heldAfterMs; // from the write or the ON (a decrease: then near its power)
        double shortDb;
        int heldMs;
    } cases[] = {{0, 300, 150, 0.0, 3000}, {0, 300, 400, 0.8, 2500}, {300, 240, 500, 0.8, 2700}, {300, 240, 1500, 0.8, 2700},
                 {270, 300, 400, 1.3, 800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", held " +
                     std::to_string(c.heldAfterMs) + " ms after");
        resetImage(GetParam().model);
        detectHpaSystem();
        initHpa();
        setDriverPowerQuiet(static_cast<uint32_t>(c.from != 0 ? c.from : c.to));
        calcDetectorCalibration(0);
        rfMuteState = 1;
        setTxOnState(1);
        run(81);
        rfMuteState = 0;
        if (c.from != 0) {
            run(20000);
            ASSERT_EQ(getRfOutputState(), 1);
            setHwReady(1);
            setDriverPowerQuiet(static_cast<uint32_t>(c.to));
        }
        run(c.heldAfterMs);
        // A decrease held once it comes within 0.25 dB of its power.
        for (int ms = 0; c.from > c.to && plantForwardDbm() > c.to / 10.0 + 0.25 && ms < 10000; ms += 10)
            run(10);
        ASSERT_GT(std::abs(plantForwardDbm() - c.to / 10.0), 0.1) << "at its power already";
        char held[32];
        snprintf(held, sizeof held, "%.2f", plantForwardDbm() - c.shortDb);
        ASSERT_EQ(simPlantSet("power", held), 0) << held;
        run(c.heldMs);
        ASSERT_EQ(simPlantSet("power", "off"), 0);
        ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower(c.to / 10.0));
        setHwReady(0);
        setTxOnState(0);
        run(100);
    }
}

// Switched on at the bottom of the range and locked there, near the
// attenuator's start code, where the least and the most the gain gives part
// widely; then raised to 30.9 dBm, and the output held 3 dB short on the
// climb for 2.2 s and let go. The way up tells the gain near the new power,
// so the attenuator climbs no higher than it can take back, and the output
// let go comes back never 0.5 dB above the power, without a trip, and locks
// there.
TEST_P(OskClosedLoop, AnOutputHeldShortOnARaiseFromTheBottomClimbsNoHigherThanItCanTakeBack)
{
    setDriverPowerQuiet(120);
    calcDetectorCalibration(0);
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    ASSERT_LT(getVdacAttCurr(), kHpaDac0Start + 500);
    setDriverPowerQuiet(309);
    for (int ms = 0; ms < 10000 && plantForwardDbm() < 26.8; ms += 10)
        run(10);
    ASSERT_EQ(simPlantSet("power", "27.80"), 0);
    for (int ms = 0; ms < 2200; ms += 10) {
        run(10);
        ASSERT_EQ(plant("tripped"), "0") << "held, after " << ms << " ms";
    }
    ASSERT_EQ(simPlantSet("power", "off"), 0);
    ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower(30.9));
    setHwReady(0);
}

// The output lost on air, and the loop reset while it is away: a retune's
// mute, STBY and ON. The drive that last gave output still bounds the climb
// after the reset, so when the output is given back it comes back at its
// power, without a trip, and locks there again.
TEST_P(OskClosedLoop, ALoopResetDuringAnOutageKeepsTheDriveOfTheOutput)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    uint16_t locked = getVdacAttCurr();
    const char* resets[] = {"mute", "stby"};
    for (const char* reset : resets) {
        SCOPED_TRACE(reset);
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        run(3000);
        if (std::string(reset) == "mute") {
            rfMuteState = 1;
            run(200);
            rfMuteState = 0;
        } else {
            setTxOnState(0);
            run(200);
            setTxOnState(1);
        }
        uint16_t highest = 0;
        for (int ms = 0; ms < 20000; ms += 250) {
            run(250);
            highest = std::max(highest, getVdacAttCurr());
        }
        EXPECT_LE(highest, locked) << "locked at " << locked;
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        expectBackAtItsPower();
    }
    setHwReady(0);
}

// The output lost on air, and the power set lower while it is away (by
// 3 dB, and down to 25.0 dBm): the drive it was last seen at comes down with
// the power, so when the output is given back it comes back at no more than
// the power set then, without a trip, and locks there.
TEST_P(OskClosedLoop, APowerSetLowerDuringAnOutageTakesTheDriveDown)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    for (int32_t lower : {270, 250}) {
        SCOPED_TRACE(lower);
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        run(3000);
        setDriverPowerQuiet(static_cast<uint32_t>(lower));
        run(5000);
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        expectBackAtItsPower(lower / 10.0);
        setDriverPowerQuiet(300);
        run(20000);
        ASSERT_EQ(getRfOutputState(), 1);
    }
    setHwReady(0);
}

// The output taken away just after a retune's mute, before the loop's first
// step has seen it again (the drive held is the one of the power before),
// and a power written 10 s into the outage, 3 dB lower or 1 dB higher, just
// after a control step: the output given back at the next loop pass, before
// the next step, comes back at no more than the power written, or climbs to
// it, without a trip, and locks there.
TEST_P(OskClosedLoop, APowerWrittenJustBeforeTheOutputComesBackIsTheOneItComesBackAt)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    for (int16_t written : {270, 310}) {
        SCOPED_TRACE(written);
        rfMuteState = 1;
        run(200);
        rfMuteState = 0;
        run(300);
        ASSERT_EQ(simPlantSet("output", "off"), 0);
        run(10000);
        for (int ms = 0; ms < 1000 && run(1).empty(); ms++) {
        }
        setDriverPower(static_cast<uint32_t>(written), 0);
        int pass = loopPasses;
        for (int ms = 0; ms < 1000 && loopPasses == pass; ms++)
            ASSERT_TRUE(run(1).empty()) << "a step at the pass after a step";
        ASSERT_EQ(simPlantSet("output", "on"), 0);
        ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower(written / 10.0));
        setDriverPower(300, 0);
        run(20000);
        ASSERT_EQ(getRfOutputState(), 1);
    }
    setHwReady(0);
}

// The output taken away on a lock: the lock bit drops within a second, not
// after the unlock count. No output, with a target the detector reads then
// (the bottom of its table, where a chain set below what the amplifier
// gives puts it): the loop takes it for no lock, though the error is nothing, and publishes
// none. The target back at 30.0 dBm and the output given back, the carrier
// comes back at its power, never above it, and locks there.
TEST_P(OskClosedLoop, NoOutputIsNoLockAndTheCarrierComesBackAtItsPower)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    uint16_t atPower = getVdetTarget();
    ASSERT_EQ(simPlantSet("output", "off"), 0);
    // The lock bit drops within a second of the output's loss.
    int unlockedMs = -1;
    for (int ms = 0; ms < 3000; ms += 10) {
        run(10);
        if (unlockedMs < 0 && getRfOutputState() == 0)
            unlockedMs = ms;
        if (unlockedMs >= 0) {
            ASSERT_EQ(getRfOutputState(), 0) << "locked again with no output, after " << ms << " ms";
        }
    }
    EXPECT_GE(unlockedMs, 0);
    EXPECT_LE(unlockedMs, 1000);
    uint16_t floor = static_cast<uint16_t>(getPowerTableWord(PTW_FWD_DETECTOR));
    // The new target unlocks the power, as every writer of the chain does.
    setVdetTarget(floor);
    setRfOutputEvent(0);
    for (int ms = 0; ms < 20000; ms += 250) {
        run(250);
        ASSERT_EQ(getRfOutputState(), 0) << "no lock with no output, after " << ms << " ms";
    }
    setVdetTarget(atPower);
    ASSERT_EQ(simPlantSet("output", "on"), 0);
    expectBackAtItsPower();
    setHwReady(0);
}

// The forward floor the plant publishes (the power the walker takes the
// output for absent below) is where the loop's view of the output turns:
// switched on with the output away, the attenuator rests at its start code;
// an output given back there just under the floor is still absent to the
// loop (the attenuator stays), one just over it is seen, below the detector's
// table, and probed (the attenuator moves).
TEST_P(OskClosedLoop, ThePlantsForwardFloorIsWhereTheLoopSeesTheOutput)
{
    double floorDbm = atof(plant("fwd_floor_dbm").c_str());
    ASSERT_LT(floorDbm, (static_cast<int32_t>(getK1MinPowerFwd()) - 10) / 10.0) << plant("fwd_floor_dbm");
    constexpr double kAwayDb = 60.0;
    ASSERT_EQ(simPlantSet("gain", "-60"), 0);
    rfMuteState = 1;
    setTxOnState(1);
    run(81);
    rfMuteState = 0;
    run(3000);
    ASSERT_EQ(getVdacAttCurr(), 3000);
    double atStartCode = plantForwardDbm() + kAwayDb;
    for (double aboveFloor : {-0.2, 0.2}) {
        SCOPED_TRACE("given back " + std::to_string(aboveFloor) + " dB above the floor");
        char gain[16];
        snprintf(gain, sizeof gain, "%.2f", floorDbm + aboveFloor - atStartCode);
        ASSERT_EQ(simPlantSet("gain", gain), 0);
        int steps = 0;
        while (steps < 30 && getVdacAttCurr() == 3000)
            steps += static_cast<int>(run(10).size());
        EXPECT_EQ(getVdacAttCurr() == 3000, aboveFloor < 0) << plantForwardDbm() << " dBm, " << steps << " steps";
    }
}

// A retune's mute right after a lower power was written, while the loop is
// on its way down from well above it: the mute resets the loop to its start
// code. The first step after the reset moves the attenuator by the error it
// meets there, not by its change from the error the loop was coming down by
// (which threw the attenuator up by most of the way down): the plant climbs
// from the start code to the new power, never 0.5 dB above it nor tripped,
// and locks there. On the climb back after stand-by and ON at the top, 2.7 dB
// over the bottom written; and from a lock at the top, the bottom written.
TEST_P(OskClosedLoop, AResetOnTheWayDownClimbsFromTheStartCodeToTheNewPower)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    int16_t bottom = GetParam().model == 0 ? 230 : 120;
    int16_t top = static_cast<int16_t>(bottom + 210);
    struct Case {
        bool standby;
        int16_t aboveBottom;
        int downMs; // from the write to the mute
    } cases[] = {{true, 27, 300}, {false, 0, 1000}};
    for (const Case& c : cases) {
        int16_t low = static_cast<int16_t>(bottom + c.aboveBottom);
        SCOPED_TRACE(std::string(c.standby ? "after STBY and ON, " : "from a lock, ") + std::to_string(low));
        setDriverPower(static_cast<uint32_t>(top), 0);
        run(30000);
        ASSERT_EQ(getRfOutputState(), 1);
        if (c.standby) {
            setTxOnState(0);
            run(400);
            setTxOnState(1);
            run(1900);
        }
        setDriverPower(static_cast<uint32_t>(low), 0);
        run(c.downMs);
        ASSERT_GT(plantForwardDbm(), low / 10.0 + 1.0) << "on the way down";
        rfMuteState = 1;
        run(100);
        rfMuteState = 0;
        ASSERT_NO_FATAL_FAILURE(expectBackAtItsPower(low / 10.0));
    }
    setHwReady(0);
}

// A power written while the loop holds its lock at the old one: the loop
// takes the new target on at its next step, not after the unlock count of a
// lock whose error drifts out (eleven locked periods, some 5 s), so that a
// lower power does not leave the old one on air meanwhile. Each lands within
// 2 s, every sample on the way between the two powers and never tripped.
TEST_P(OskClosedLoop, APowerWrittenOnALockIsTakenOnAtTheNextStep)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    int16_t from = 300;
    for (int16_t to : {290, 310, 280}) {
        setDriverPower(static_cast<uint32_t>(to), 0);
        double low = std::min(from, to) / 10.0 - 0.5, high = std::max(from, to) / 10.0 + 0.5;
        for (int ms = 0; ms < 2000; ms += 10) {
            run(10);
            ASSERT_EQ(plant("tripped"), "0") << from << " -> " << to << " after " << ms << " ms";
            ASSERT_GE(plantForwardDbm(), low) << from << " -> " << to << " after " << ms << " ms";
            ASSERT_LE(plantForwardDbm(), high) << from << " -> " << to << " after " << ms << " ms";
        }
        EXPECT_NEAR(plantForwardDbm(), to / 10.0, 0.3) << from << " -> " << to << ", 2 s after the write";
        run(10000);
        ASSERT_EQ(getRfOutputState(), 1) << "locked at " << to;
        from = to;
    }
    setHwReady(0);
}

// A lower power written during a raise, as the raise's steps carry the
// output past it: the output comes down to the lower power, never rises
// 0.5 dB above it again once there, and locks there. The gains' proportional
// part, giving back the larger error's share after the step down, once
// opened the attenuator again with the output still above its target.
TEST_P(OskClosedLoop, ALowerPowerWrittenDuringARaiseComesDownAndStaysDown)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    setDriverPower(340, 0);
    for (int ms = 0; ms < 10000 && !(plantForwardDbm() >= 32.0); ms += 10)
        run(10);
    ASSERT_GE(plantForwardDbm(), 32.0) << "on its way up";
    setDriverPower(305, 0);
    const double lower = 30.5;
    bool down = false;
    std::string upAgain;
    int lockedMs = -1;
    for (int ms = 0; ms < 20000 && lockedMs < 0; ms += 10) {
        run(10);
        ASSERT_EQ(plant("tripped"), "0") << "after " << ms << " ms";
        double now = plantForwardDbm();
        if (now <= lower + 0.5)
            down = true;
        else if (down && upAgain.size() < 200)
            upAgain += " " + std::to_string(ms) + ":" + std::to_string(now);
        if (getRfOutputState() == 1)
            lockedMs = ms;
    }
    EXPECT_TRUE(down);
    EXPECT_EQ(upAgain, "") << "above the lower power again (ms:dBm)";
    EXPECT_GE(lockedMs, 0) << plantForwardDbm() << " dBm";
    EXPECT_NEAR(plantForwardDbm(), lower, 0.2);
    setHwReady(0);
}

// The amplifier's gain lost by 0.4, 0.8 and 3 dB, and to 2 dB under the
// bottom of the forward detector's table (the output follows its drive, with
// less gain) during a raise, as the raise reaches its power, at
// switch-on, and on a lock with a change at that power, or a decrease,
// begun 6 s later:
// past the hold threshold an output the drive moves is no lost output, so
// the loop climbs, no higher than its ceiling, and the change ends within
// its 40 s bound, by the lock where the power is within reach or by STOP at
// the ceiling. Every sample on the way stays at most 0.5 dB above the power,
// untripped; the gain given back, the output comes back at the power and
// locks there.
TEST_P(OskClosedLoop, AGainLostEndsTheChangeWithinItsBound)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());
    enum When { Raise, AtTheLock, SwitchOn, OnAir, Decrease };
    const char* names[] = {"a raise", "a raise at its lock", "switch-on", "a lock on air, a change 6 s later",
                           "a lock on air, a decrease 6 s later"};
    for (When when : {Raise, AtTheLock, SwitchOn, OnAir, Decrease}) {
        int16_t power = when == SwitchOn || when == OnAir ? 300 : when == Decrease ? 290 : 320;
        // Lost past the bottom of the forward detector's table as well: the
        // measure reads no power there, though the count still follows the
        // drive.
        char underTable[16];
        snprintf(underTable, sizeof underTable, "%.1f",
                 (static_cast<int32_t>(getK1MinPowerFwd()) - 20 - power) / 10.0);
        for (const char* gain : {"-0.4", "-0.8", "-3", static_cast<const char*>(underTable)}) {
            SCOPED_TRACE(std::string("gain ") + gain + " dB in " + names[when]);
            if (when == OnAir || when == Decrease) {
                // Past the loss the loop holds its attenuator for: it
                // unlocks, and finds the output following its drive. A
                // decrease then rests below the lock's code, where the
                // output falls with the drive taken down to its ceiling.
                ASSERT_EQ(simPlantSet("gain", gain), 0);
                run(6000);
                if (when == Decrease)
                    setDriverPower(static_cast<uint32_t>(power), 0);
                else
                    setRfOutputEvent(0);
                LogicaTx_SetTxStatus(1);
            } else if (when != SwitchOn) {
                // A raise's change: lost 1 s into it, or as its output
                // reaches the power (the loop locked there, the change not
                // ended yet).
                setDriverPower(static_cast<uint32_t>(power), 0);
                LogicaTx_SetTxStatus(1);
                if (when == Raise)
                    run(1000);
                for (int ms = 0; when == AtTheLock && ms < 5000 && !(plantForwardDbm() >= power / 10.0 - 0.15);
                     ms += 10)
                    run(10);
                ASSERT_NEAR(plantForwardDbm(), power / 10.0, when == Raise ? 2.0 : 0.15);
                ASSERT_EQ(getRfOutputState(), 0) << "the change ended before the gain was lost";
                ASSERT_EQ(simPlantSet("gain", gain), 0);
            } else {
                setTxOnState(0);
                run(400);
                ASSERT_EQ(simPlantSet("gain", gain), 0);
                setTxOnState(1);
                LogicaTx_SetTxStatus(1);
            }
            // A decrease comes down from the power before it.
            double above = (when == Decrease ? 300 : power) / 10.0 + 0.5;
            int endedMs = -1;
            for (int ms = 0; ms < 40000 && endedMs < 0; ms += 10) {
                run(10);
                ASSERT_EQ(plant("tripped"), "0") << "after " << ms << " ms";
                ASSERT_FALSE(plantForwardDbm() > above) << plantForwardDbm() << " after " << ms << " ms";
                if (getRfOutputState() == 1 || LogicaTx_IsPowerChanging() == 0)
                    endedMs = ms;
            }
            EXPECT_GE(endedMs, 0) << "no lock nor STOP in 40 s: " << plantForwardDbm() << " dBm";
            // The gain given back in one step: the output of a change ended
            // at the ceiling comes back at most 0.5 dB above the power; one
            // locked at the power with less gain comes back above it by the
            // gain, and down to the power after the loop's unlock count.
            bool atCeiling = getRfOutputState() == 0;
            LogicaTx_SetTxStatus(0);
            ASSERT_EQ(simPlantSet("gain", "0"), 0);
            int backMs = -1;
            for (int ms = 0; ms < 20000 && backMs < 0; ms += 10) {
                run(10);
                ASSERT_EQ(plant("tripped"), "0") << "given back, after " << ms << " ms";
                if (atCeiling) {
                    ASSERT_FALSE(plantForwardDbm() > power / 10.0 + 0.5)
                        << plantForwardDbm() << " given back, after " << ms << " ms";
                }
                if (getRfOutputState() == 1 && std::fabs(plantForwardDbm() - power / 10.0) <= 0.2)
                    backMs = ms;
            }
            ASSERT_GE(backMs, 0) << "given back: " << plantForwardDbm() << " dBm";
            setDriverPower(300, 0);
            run(20000);
            ASSERT_EQ(getRfOutputState(), 1);
        }
    }
    setHwReady(0);
}

const OskBoard kOskBoards[] = {{"hpa-osk", 0}, {"hpa-if2", 1}};
INSTANTIATE_TEST_SUITE_P(FirstFamily, OskClosedLoop, ::testing::ValuesIn(kOskBoards),
                         [](const auto& info) { return std::string(info.param.profile).substr(4); });

// The I2C bus node of the RF EEPROM as a thread meets it: once armed, the
// first transfer to the EEPROM waits until it is let go, other devices
// answering meanwhile.
class HeldRfEeprom : public IoDevice {
public:
    explicit HeldRfEeprom(IoDevice* inner) : inner(inner) {}
    int open(int flags, int handle) override { return inner->open(flags, handle); }
    void close(int handle) override { inner->close(handle); }
    ssize_t read(int handle, void* buf, size_t len) override
    {
        waitIfHeld(handle);
        return inner->read(handle, buf, len);
    }
    ssize_t write(int handle, const void* buf, size_t len) override
    {
        waitIfHeld(handle);
        return inner->write(handle, buf, len);
    }
    int ioctl(int handle, unsigned long request, void* arg) override
    {
        if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE)
            slaveOfThread = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg));
        return inner->ioctl(handle, request, arg);
    }

    void arm()
    {
        std::lock_guard<std::mutex> g(m);
        armed = true;
    }
    bool reached()
    {
        std::lock_guard<std::mutex> g(m);
        return waiting;
    }
    void letGo()
    {
        std::lock_guard<std::mutex> g(m);
        armed = false;
        cv.notify_all();
    }

private:
    void waitIfHeld(int handle)
    {
        if (slaveOfThread != kRfEeprom)
            return;
        std::unique_lock<std::mutex> g(m);
        if (!armed)
            return;
        waiting = true;
        cv.wait_for(g, std::chrono::milliseconds(scaledMs(kHangMs)), [&] { return !armed; });
        // The handle is shared: other threads addressed their devices
        // meanwhile.
        inner->ioctl(handle, I2C_SLAVE, reinterpret_cast<void*>(static_cast<uintptr_t>(kRfEeprom)));
    }

    static constexpr uint16_t kRfEeprom = 0x52;
    static thread_local uint16_t slaveOfThread;
    IoDevice* inner;
    std::mutex m;
    std::condition_variable cv;
    bool armed = false, waiting = false;
};

thread_local uint16_t HeldRfEeprom::slaveOfThread = 0;

// The board whose over-power comparator follows the driver power.
class OskSetterOnAnotherThread : public OskClosedLoop {};

// An operator's write runs on the Ltx Thread: the setter stores the new
// driver power, then reads the RF EEPROM over I2C for its detector target.
// Here the loop's passes fall between the two: they must not judge the new
// power against the old target, which the attenuator still meets. Judged
// so, a decrease counts an in-band step and lowers the comparators with the
// old power on air, and the amplifier trips. Once the target is in, the
// loop lands on the new power and lowers them there.
TEST_P(OskSetterOnAnotherThread, ALoopPassBetweenPowerAndTargetJudgesNothing)
{
    ASSERT_NO_FATAL_FAILURE(lockWithHardwareReady());

    HeldRfEeprom bus(simI2cBusDevice(1));
    ioRegisterDevice("/dev/i2c-1", &bus);
    i2cBusResetForTest();
    // The bus's descriptors lead to `bus`: they are closed, and the board's
    // own bus put back, before it goes, however the test ends.
    struct PutBack {
        ~PutBack()
        {
            ioRegisterDevice("/dev/i2c-1", simI2cBusDevice(1));
            i2cBusResetForTest();
        }
    } putBack;
    bus.arm();
    std::thread ltx([] { setDriverPower(240, 0); });
    bool reached = waitUntil([&] { return bus.reached(); });
    EXPECT_TRUE(reached) << "the setter reads the RF EEPROM";
    EXPECT_EQ(getDriverPower(), 240) << "stored before the target is read";
    frames.clear();
    std::vector<int> steps = run(reached ? 1000 : 0);
    std::map<int, std::vector<int>> inWindow = frames;
    std::string trippedInWindow = plant("tripped");
    bus.letGo();
    ltx.join();
    EXPECT_EQ(steps.size(), 0u) << "no control step between the power and its target";
    EXPECT_EQ(inWindow.count(0x10), 0u) << "the over-power comparator is not lowered with 30.0 dBm on air";
    EXPECT_EQ(trippedInWindow, "0");

    // Every sample on the way to 24.0 dBm: no trip, within 1 dB of the two
    // powers, locked there with the comparator lowered once.
    frames.clear();
    int settledMs = -1;
    for (int ms = 0; ms < 45000 && settledMs < 0; ms += 250) {
        run(250);
        ASSERT_EQ(plant("tripped"), "0") << "after " << ms << " ms";
        double now = plantForwardDbm();
        ASSERT_GE(now, 23.0) << "after " << ms << " ms";
        ASSERT_LE(now, 31.0) << "after " << ms << " ms";
        if (std::fabs(now - 24.0) <= 0.2 && getRfOutputState() == 1)
            settledMs = ms;
    }
    EXPECT_GE(settledMs, 0) << plantForwardDbm() << " dBm";
    EXPECT_EQ(frames.count(0x10), 1u) << "lowered once locked at 24.0 dBm";
    setHwReady(0);
}

INSTANTIATE_TEST_SUITE_P(FirstFamily, OskSetterOnAnotherThread, ::testing::Values(OskBoard{"hpa-osk", 0}),
                         [](const auto& info) { return std::string(info.param.profile).substr(4); });

} // namespace

