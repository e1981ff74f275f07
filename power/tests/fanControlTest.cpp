// Fan control on the simulated boards, virtual clock: the fan controller's
// duty bands and stopped-fan alarms, the expander variants' fault counts and
// the stand-by PWM simulation of model 4.
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"
#include "power/fanControl.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/rfKeys.h"
#include "base/timeBase.h"
#include "hw/adt7470.h"
#include "sim/simModels.h"
#include "testing/sandboxTest.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the register straight from the simulated device's model, so a test sees what the fan
// control left there without going through the code under test.
uint8_t peekReg(uint16_t addr, uint32_t reg)
{
    uint8_t v = 0;
    simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->peek(reg, &v, 1);
    return v;
}

void pokeReg(uint16_t addr, uint32_t reg, uint8_t v)
{
    simModelOf(simFindDevice(SIM_BUS_I2C1, addr))->poke(reg, &v, 1);
}

// bit is a mask, not a bit number: 0x80 means bit 7. The register is read first and written back
// whole, so the other pins keep their levels.
void setPin(uint16_t addr, uint32_t reg, uint8_t bit, bool on)
{
    uint8_t v = peekReg(addr, reg);
    pokeReg(addr, reg, static_cast<uint8_t>(on ? v | bit : v & ~bit));
}

class FanControl : public SandboxTest {
protected:
    explicit FanControl(const char* board = "hpa-osk")
        : SandboxTest(SANDBOX_LOGS | SANDBOX_VIRTUAL_CLOCK, profileText(board))
    {
    }
    void SetUp() override
    {
        SandboxTest::SetUp();
        resetImage(0);
    }
    // Tests also call this in mid-test to start a new case: it resets the fan control's own state,
    // then puts every input the tests vary back to a cool amplifier, ON, with three fans and no
    // override. The alarms cleared include those the fan control raises itself, so one case's
    // result cannot pass for the next one's.
    static void resetImage(uint32_t model)
    {
        fanControlResetForTest();
        setHpaModelCode(model);
        setTxOnState(1);
        setNumFan(3);
        setFanManualLevel(0);
        setFanAlarmInhibit(0);
        for (uint32_t id : {ALARM_CRITICAL_TEMP_AMPLI, ALARM_TEMP_AMPLI, ALARM_TEMP_AMPLI_WARNING, ALARM_FANS_OFF,
                            ALARM_AMPLI_FAN, ALARM_AMPLI_FAN_WARNING})
            setAlarmState(id, 0);
        setPowerTableWord(PTW_REF_DBM, 0);
        setPowerTableWord(PTW_AMP_TEMPERATURE, 25);
        setPowerTableWord(PTW_BOARD_TEMPERATURE, 25);
    }
    // One run of the fan control, a second after the last.
    static void runOnce()
    {
        // The clock has to move and timeThread has to run before the control is called, so that
        // the run sees the new time.
        clockAdvanceUs(1000000);
        timeThread();
        SystemFanControl();
    }
    static uint8_t pwm() { return peekReg(0x2F, 0x32); }
    // Tachometer counts of the three fans: running at 1800 RPM or stopped.
    static void setFans(int stopped)
    {
        for (int n = 0; n < 3; n++) {
            uint16_t count = n < stopped ? 0xFFFF : 3000;
            pokeReg(0x2F, 0x2A + 2 * n, count & 0xFF);
            pokeReg(0x2F, 0x2B + 2 * n, count >> 8);
        }
    }
};

TEST_F(FanControl, DutyBandsWithHysteresis)
{
    setFans(0);
    struct Step {
        int32_t temp;
        // The steps run in order with no reset between them, so a duty can depend on the band
        // reached before. Coming down from 66 degrees, 63 still holds 100 percent and 62 gives 90;
        // 58 holds 90 and 57 gives 80. Reordering the steps can change the expected values.
        uint8_t percent;
    } steps[] = {{66, 100}, {64, 100}, {63, 100}, {62, 90}, {61, 90}, {58, 90}, {57, 80},
                 {47, 60}, {43, 60}, {42, 50}, {70, 100}, {120, 50}};
    for (const Step& s : steps) {
        setPowerTableWord(PTW_AMP_TEMPERATURE, static_cast<uint32_t>(s.temp));
        runOnce();
        EXPECT_EQ(pwm(), adt7470PercentToPwm(s.percent)) << s.temp << " degrees";
    }
    // The steps above compare with the conversion itself; this fixes its top end, so that 0xFF
    // below can stand for full duty.
    EXPECT_EQ(adt7470PercentToPwm(100), 0xFF);

    // From here each condition is added while the earlier ones stay set, which proves the
    // precedence: the temperature alarm beats stand-by, the manual level beats the alarm, and fans
    // off beats the manual level.
    setPowerTableWord(PTW_AMP_TEMPERATURE, 30);
    setTxOnState(0);
    runOnce();
    EXPECT_EQ(pwm(), adt7470PercentToPwm(30)) << "stand-by";
    setAlarmState(ALARM_TEMP_AMPLI, 1);
    runOnce();
    EXPECT_EQ(pwm(), 0xFF) << "temperature alarm";
    setFanManualLevel(40);
    runOnce();
    EXPECT_EQ(pwm(), adt7470PercentToPwm(40)) << "the fixed duty wins";
    setAlarmState(ALARM_FANS_OFF, 1);
    runOnce();
    EXPECT_EQ(pwm(), 0) << "fans off";
}

// Only the change from stand-by to ON costs a run: the duty stays at 30 percent although 66
// degrees asks for 100, and the second run applies it. After resetImage the very first run already
// acts, as the duty band test relies on.
TEST_F(FanControl, FirstRunAfterSwitchingOnDoesNothing)
{
    setTxOnState(0);
    runOnce();
    EXPECT_EQ(pwm(), adt7470PercentToPwm(30));
    setTxOnState(1);
    setPowerTableWord(PTW_AMP_TEMPERATURE, 66);
    runOnce();
    EXPECT_EQ(pwm(), adt7470PercentToPwm(30));
    runOnce();
    EXPECT_EQ(pwm(), 0xFF);
}

TEST_F(FanControl, StoppedFansRaiseTheWarningOrTheAlarmAfterThreeRuns)
{
    struct Case {
        int stopped;
        // alarm126 is the state expected of ALARM_AMPLI_FAN and alarm127 that of
        // ALARM_AMPLI_FAN_WARNING. One stopped fan gives the warning alone, two or three the alarm
        // alone.
        uint8_t alarm126, alarm127;
    } cases[] = {{1, 0, 1}, {2, 1, 0}, {3, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopped);
        resetImage(0);
        setFans(c.stopped);
        runOnce();
        runOnce();
        // The two states are ORed, so zero means that neither is raised.
        EXPECT_EQ(getAlarmState(ALARM_AMPLI_FAN) | getAlarmState(ALARM_AMPLI_FAN_WARNING), 0) << "two runs";
        runOnce();
        EXPECT_EQ(getAlarmState(ALARM_AMPLI_FAN), c.alarm126);
        EXPECT_EQ(getAlarmState(ALARM_AMPLI_FAN_WARNING), c.alarm127);
        // A stopped fan reads 82 and not 0, because the speed is 5400000 divided by the count:
        // 5400000 / 65535 is 82, and 5400000 / 3000 is 1800.
        EXPECT_EQ(getHpaMeasureWord(23), c.stopped ? 82 : 1800);
        EXPECT_EQ(getHpaMeasureWord(25), c.stopped == 3 ? 82 : 1800);
        setFans(0);
        for (int i = 0; i < 3; i++)
            runOnce();
        EXPECT_EQ(getAlarmState(ALARM_AMPLI_FAN) | getAlarmState(ALARM_AMPLI_FAN_WARNING), 0) << "three good runs clear";
    }
}

// The expander variants: the mode bits of each model, the faulty runs that
// raise its alarm and the three good ones that clear it.
struct ExpBoard {
    const char* profile;
    uint32_t model;
    uint16_t fanExp;     // expander driving the fans (output register 1)
    // Mode bits that are in maxMask but not here must be clear in MAX: with 0x40 under mask 0x44,
    // bit 6 is set and bit 2 is not.
    uint8_t maxBits;     // bits set in MAX
    uint8_t maxMask;     // the mode bits
    uint16_t faultExp;   // expander with the fault input (input register 0)
    uint8_t faultBit;
    uint32_t alarm;
    // The alarm comes on this very run: with 6, five faulty runs leave it off and the sixth raises
    // it.
    int raiseAfter;
    void (*run)();       // the variant: the dispatch, or an older interface's
    // Becomes the test's suffix, so it must be unique and without hyphens; the profile is neither,
    // since two rows can share one.
    const char* name;
};

// GoogleTest finds this by the argument's type and prints the profile in its messages instead of
// the struct's raw bytes, so it must stay in ExpBoard's namespace.
void PrintTo(const ExpBoard& b, std::ostream* os)
{
    *os << b.profile;
}

class ExpanderFans : public FanControl, public ::testing::WithParamInterface<ExpBoard> {
protected:
    // GetParam can be used here because GoogleTest sets the parameter before it constructs the
    // fixture.
    ExpanderFans() : FanControl(GetParam().profile) {}
    void SetUp() override
    {
        FanControl::SetUp();
        resetImage(GetParam().model);
    }
    // Hides the base's runOnce rather than overriding it: tests of this fixture call the row's own
    // variant, while code in FanControl would still get the dispatch.
    static void runOnce()
    {
        clockAdvanceUs(1000000);
        timeThread();
        GetParam().run();
    }
};

TEST_P(ExpanderFans, ModeBitsAndFaultCounts)
{
    const ExpBoard& b = GetParam();
    // A low fault input means good fans and a high one a fault. The first run is a good one, so
    // the faulty runs are counted from zero.
    setPin(b.faultExp, 0, b.faultBit, false);
    setPowerTableWord(PTW_AMP_TEMPERATURE, 60);
    runOnce();
    EXPECT_EQ(peekReg(b.fanExp, 1) & b.maxMask, b.maxBits) << "MAX at 60 degrees";

    setPin(b.faultExp, 0, b.faultBit, true);
    // Starts at 1 to make one run fewer than raiseAfter; the run after the check is the one that
    // raises the alarm.
    for (int i = 1; i < b.raiseAfter; i++)
        runOnce();
    EXPECT_EQ(getAlarmState(b.alarm), 0) << b.raiseAfter - 1 << " faulty runs";
    runOnce();
    EXPECT_EQ(getAlarmState(b.alarm), 1);

    setPin(b.faultExp, 0, b.faultBit, false);
    runOnce();
    runOnce();
    EXPECT_EQ(getAlarmState(b.alarm), 1);
    runOnce();
    EXPECT_EQ(getAlarmState(b.alarm), 0);

    // Cooling: AUTO clears the mode bits; the hysteresis of MAX is 5.
    setPowerTableWord(PTW_AMP_TEMPERATURE, 51);
    runOnce();
    EXPECT_EQ(peekReg(b.fanExp, 1) & b.maxMask, b.maxBits) << "within the hysteresis";
    setPowerTableWord(PTW_AMP_TEMPERATURE, 49);
    runOnce();
    EXPECT_EQ(peekReg(b.fanExp, 1) & b.maxMask, 0) << "AUTO";

    // The inhibit byte keeps the alarm off.
    setFanAlarmInhibit(1);
    setPowerTableWord(PTW_AMP_TEMPERATURE, 60);
    setPin(b.faultExp, 0, b.faultBit, true);
    // Eight runs are more than any row's raiseAfter of 6, so without the inhibit the alarm would
    // be up by the end.
    for (int i = 0; i < 8; i++)
        runOnce();
    EXPECT_EQ(getAlarmState(b.alarm), 0);
}

// The two older rows repeat the values of models 1 and 4 and differ only in the function called,
// so both interfaces are held to the same behaviour.
const ExpBoard kExpBoards[] = {
    {"hpa-if2", 1, 0x24, 0x40, 0x44, 0x24, 0x80, ALARM_AMPLI_FAN_WARNING, 6, SystemFanControl, "model1"},
    {"hpa-if3", 2, 0x23, 0x01, 0x03, 0x23, 0x04, ALARM_AMPLI_FAN_WARNING, 6, SystemFanControl, "model2"},
    {"hpa-compact-sps", 4, 0x25, 0x80, 0xC0, 0x24, 0x10, ALARM_AMPLI_FAN, 6, SystemFanControl, "model4"},
    {"hpa-wideband", 5, 0x23, 0x01, 0x03, 0x23, 0x04, ALARM_AMPLI_FAN_WARNING, 6, SystemFanControl, "model5"},
    {"hpa-if2", 1, 0x24, 0x40, 0x44, 0x24, 0x80, ALARM_AMPLI_FAN_WARNING, 6, SystemFanControl_IF1, "olderIf1"},
    {"hpa-compact-sps", 4, 0x25, 0x80, 0xC0, 0x24, 0x10, ALARM_AMPLI_FAN, 6, SystemFanControl_IF4, "olderIf4"},
};
INSTANTIATE_TEST_SUITE_P(Models, ExpanderFans, ::testing::ValuesIn(kExpBoards),
                         [](const auto& info) { return std::string(info.param.name); });

// The older interface of expander 0x24 writes its mode as the whole register,
// whatever the other outputs held.
class OlderIf1 : public FanControl {
protected:
    OlderIf1() : FanControl("hpa-if2") {}
};

TEST_F(OlderIf1, ModeIsWrittenAsFixedRegisterValues)
{
    resetImage(1);
    // Sets bits outside the mode mask 0x44. Had the mode been merged into the register, 60 degrees
    // would give 0x7B; the expected 0x40 shows the whole register was replaced.
    pokeReg(0x24, 1, 0x3B);
    struct Step {
        int32_t temp;
        uint8_t reg;
    };
    const Step steps[] = {{60, 0x40}, {45, 0x00}, {30, 0x04}, {60, 0x40}};
    for (const Step& s : steps) {
        setPowerTableWord(PTW_AMP_TEMPERATURE, s.temp);
        clockAdvanceUs(1000000);
        timeThread();
        SystemFanControl_IF1();
        EXPECT_EQ(peekReg(0x24, 1), s.reg) << s.temp << " degrees";
    }
}

// The older interface of expanders 0x24/0x25 has no stand-by PWM: a cool
// amplifier in stand-by with a warm board is left to the bands.
class OlderIf4 : public FanControl {
protected:
    OlderIf4() : FanControl("hpa-compact-sps") {}
};

TEST_F(OlderIf4, StandByKeepsTheBandsWithoutPulsing)
{
    resetImage(4);
    setTxOnState(0);
    setPowerTableWord(PTW_AMP_TEMPERATURE, 30);
    setPowerTableWord(PTW_BOARD_TEMPERATURE, 50);
    int toggles = 0;
    uint8_t last = peekReg(0x25, 1);
    for (int ms = 0; ms < 3000; ms += 10) {
        clockAdvanceUs(10000);
        timeThread();
        SystemFanControl_IF4();
        uint8_t now = peekReg(0x25, 1);
        toggles += now != last;
        last = now;
    }
    // One change is allowed for the move from the initial register value to the band's mode.
    // Pulsing with the 200 ms period of the stand-by simulation would give many more in these 3
    // seconds.
    EXPECT_LE(toggles, 1);
    EXPECT_EQ(peekReg(0x25, 1) & 0xC0, 0x40) << "OFF below 38 degrees";
}

class StandbyPwm : public FanControl {
protected:
    StandbyPwm() : FanControl("hpa-compact-sps") {}
};

TEST_F(StandbyPwm, Model4PulsesItsFansInStandBy)
{
    resetImage(4);
    setTxOnState(0);
    setPowerTableWord(PTW_AMP_TEMPERATURE, 30);
    setPowerTableWord(PTW_BOARD_TEMPERATURE, 50);
    std::vector<int> toggles;
    std::vector<int> levels;
    // Only bit 7 is followed as the pulse; bit 6 is checked separately at each toggle.
    uint8_t last = peekReg(0x25, 1) & 0x80;
    for (int ms = 0; ms < 1200; ms += 10) {
        clockAdvanceUs(10000);
        timeThread();
        SystemFanControl();
        uint8_t now = peekReg(0x25, 1) & 0x80;
        if (now != last) {
            toggles.push_back(ms);
            levels.push_back(now ? 1 : 0);
            last = now;
            EXPECT_EQ(peekReg(0x25, 1) & 0x40, 0) << "bit 6 cleared with each toggle";
        }
    }
    ASSERT_GE(toggles.size(), 6u);
    // The clock is advanced before each run, so a toggle noted at 190 comes 200 ms after the loop
    // began.
    EXPECT_GE(toggles[0], 190);
    for (size_t i = 1; i < toggles.size(); i++) {
        // levels[i - 1] is the level the previous toggle set, so it tells whether the interval
        // ending at toggle i was an on or an off time. The 10 ms of tolerance is one step of the
        // loop.
        int want = levels[i - 1] ? 60 : 140; // on for 60 ms, off for 140 ms
        int d = toggles[i] - toggles[i - 1];
        EXPECT_TRUE(d >= want && d <= want + 10) << "toggle " << i << ": " << d << " ms";
    }
    // Switching ON ends the simulation: the bands take over.
    setTxOnState(1);
    setPowerTableWord(PTW_AMP_TEMPERATURE, 60);
    // Two runs are needed, since the first one after switching ON does nothing.
    runOnce();
    runOnce();
    EXPECT_EQ(peekReg(0x25, 1) & 0xC0, 0x80) << "MAX";
}

} // namespace
