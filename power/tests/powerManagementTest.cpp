// The power management step: the programmed derating over a simulated day on
// the virtual clock, the temperature derating, the SWR derating, the
// low-power and reflected-power alarms with their hysteresis, and the
// transmitter values of several amplifiers.
#include "Config/StrutturaDati.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/powerKeys.h"
#include "power/rfLoopVask.h"
#include "power/hpaMeasures.h"
#include "Config/keys/unitKeys.h"
#include "power/powerKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "alarms/lockout.h"
#include "alarms/onStandby.h"
#include "base/dbPool.h"
#include "base/rfMute.h"
#include "base/utils.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"
#include "platform/clock.h"
#include "power/ampFm.h"
#include "power/powerManagement.h"
#include "power/powerThresholds.h"
#include "power/hpaKeyHooks.h"
#include "power/rfKeyHooks.h"
#include "testing/dbPoolReader.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>


namespace {

constexpr uint16_t kEvLowWarning = 6, kEvReflWarning = 8, kEvDerating = 11;

// Local time of a day of January 2026 (the 5th is a Monday).
time_t localAt(int day, int hour, int minute)
{
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return mktime(&t);
}

constexpr uint8_t kMonday = 1 << 1, kTuesday = 1 << 2, kWednesday = 1 << 3;

class PowerManagementTest : public SandboxTest {
protected:
    PowerManagementTest() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        powerManagementResetForTest();
        powerThresholdsResetForTest();
        // No offset, and no loop or measure state another test left.
        setDriverPowerOffset(0);
        hpaMeasuresResetForTest();
        rfLoopVaskResetForTest();
        setAmpFamily(0);
        setUnitStateByte(0);
        rfMuteState = 0;
        // One amplifier, 30.0 dBm, the default thresholds.
        releaseAmplifiersForTest();
        setAmplifierNumber(0);
        setExciterNominalPower(300, 0);
        setTransmitterLowPowerAlarmThreshold(30);
        setTransmitterLowPowerWarningThreshold(15);
        setTransmitterReflectedPowerAlarmThreshold(100);
        setTransmitterReflectedPowerWarningThreshold(150);
        LogicaTx_SetTxStatus(0);
        // What an earlier test left latched: a new process starts with none.
        LogicaTx_SetTxStartRequest(0);
        LogicaTx_SetLockoutState(0);
        setAlarmState(ALARM_AMPLI_REF_POWER, 0);
        setAmpLockoutFlag(0);
        setPowerRuntimeFlag(0);
        setTxOnState(0);
        // No external amplifier registered: the start marks its readings.
        AMP_FM_ResetAll();
        powerManagementInit();
    }
    static void pass(int n = 1)
    {
        for (int k = 0; k < n; k++)
            powerManagementTask();
    }
    // One 10 ms pass of the clock with the forward power at `power`, `n`
    // times, with the alarm seen at each.
    static void passesOf10Ms(int n, uint32_t power, const std::function<void(int, uint8_t)>& seen)
    {
        setPowerTableWord(PTW_FWD_DBM, power);
        for (int k = 0; k < n; k++) {
            clockAdvanceUs(10000);
            pass();
            seen(k, getPowerAlarmFlag());
        }
    }
    // The window 22:00 to 06:00 with factor 3.0 dB on the given days.
    static void window(uint32_t start, uint32_t stop, uint8_t days)
    {
        setPwrProgDeratingFactor(30);
        setPwrProgDeratingTimeStart(start);
        setPwrProgDeratingTimeStop(stop);
        setPwrProgDeratingDayWeek(days);
        setPwrProgDeratingEnable(1);
    }
    // Runs one pass a minute from `from` to `to` (inclusive) and gives the
    // driver power target of each minute.
    static std::vector<int16_t> minutes(time_t from, time_t to)
    {
        std::vector<int16_t> targets;
        for (time_t t = from; t <= to; t += 60) {
            clockSetWall(t);
            pass();
            targets.push_back(getDriverPower());
        }
        return targets;
    }
    static std::vector<int16_t> changes(const std::vector<int16_t>& v)
    {
        std::vector<int16_t> c;
        for (int16_t x : v)
            if (c.empty() || c.back() != x)
                c.push_back(x);
        return c;
    }
};

TEST_F(PowerManagementTest, ProgrammedWindowAcrossMidnightDeratesFromItsStartToItsStop)
{
    window(1320, 360, kMonday | kTuesday);
    std::vector<int16_t> before = minutes(localAt(5, 21, 50), localAt(5, 21, 59));
    EXPECT_EQ(changes(before), std::vector<int16_t>{300});
    EXPECT_EQ(getEventBit(kEvDerating), 0);

    clockSetWall(localAt(5, 22, 0));
    pass();
    EXPECT_EQ(getDriverPower(), 270);
    EXPECT_EQ(getDeratedPower(), 30);
    EXPECT_EQ(getEventBit(kEvDerating), 1);
    EXPECT_EQ(getStatusBitA(kEvDerating), 1);
    EXPECT_NE(eventLog().find("2026/01/05-22:00:00-EVENT: TX Power: 27.0 dBm <--- Derating: 3.0 dB\n"),
              std::string::npos)
        << eventLog();
    EXPECT_EQ(readDbAreaCell(13, 13), 30u);

    std::vector<int16_t> night = minutes(localAt(5, 22, 1), localAt(6, 6, 0));
    EXPECT_EQ(changes(night), std::vector<int16_t>{270});
    clockSetWall(localAt(6, 6, 1));
    pass();
    EXPECT_EQ(getDriverPower(), 300);
    EXPECT_EQ(getEventBit(kEvDerating), 0);
    EXPECT_NE(eventLog().find("2026/01/06-06:01:00-EVENT: TX Power: 30.0 dBm <--- Derating OFF\n"),
              std::string::npos)
        << eventLog();
    EXPECT_EQ(count(book(), "<--- Derating: 3.0 dB"), 1u);
    EXPECT_EQ(count(book(), "<--- Derating OFF"), 1u);
    std::vector<int16_t> day = minutes(localAt(6, 6, 2), localAt(6, 21, 59));
    EXPECT_EQ(changes(day), std::vector<int16_t>{300});
}

TEST_F(PowerManagementTest, ProgrammedWindowStartedAfterMidnightStillEndsAtItsStop)
{
    window(1320, 360, kMonday | kTuesday);
    std::vector<int16_t> v = minutes(localAt(6, 3, 0), localAt(6, 12, 0));
    // 03:00 to 06:00 derated, from 06:01 on not: 181 minutes, then the rest.
    ASSERT_EQ(v.size(), 541u);
    EXPECT_EQ(changes(v), (std::vector<int16_t>{270, 300}));
    EXPECT_EQ(v[180], 270);
    EXPECT_EQ(v[181], 300);
}

TEST_F(PowerManagementTest, WindowWithStartEqualToStopLastsThatMinuteAndOtherDaysNeverStart)
{
    window(600, 600, kMonday);
    std::vector<int16_t> v = minutes(localAt(5, 9, 58), localAt(5, 10, 2));
    EXPECT_EQ(v, (std::vector<int16_t>{300, 300, 270, 300, 300}));

    // A night window on days outside the mask.
    window(1320, 360, kWednesday);
    std::vector<int16_t> night = minutes(localAt(5, 21, 0), localAt(6, 7, 0));
    EXPECT_EQ(changes(night), std::vector<int16_t>{300});
    EXPECT_EQ(getEventBit(kEvDerating), 0);
}

struct TempStep {
    int temperature;
    int passes;
    bool active;
};

TEST_F(PowerManagementTest, TemperatureDeratingCountsTenPassesEachWay)
{
    setPwrDeratingFactor(30);
    setPwrDeratingTemperature(72);
    setPwrDeratingEnable(1);
    const TempStep steps[] = {
        {72, 9, false}, {72, 1, true},   // ten passes at the limit
        {71, 30, true}, {67, 30, true},  // 67 to 71 count neither way
        {66, 9, true},  {66, 1, false},  // ten passes below limit - 5
        {71, 30, false}, {72, 9, false}, // the counters restarted
        {73, 1, true},
    };
    int n = 0;
    for (const TempStep& s : steps) {
        SCOPED_TRACE(n++);
        setPowerTableWord(PTW_AMP_TEMPERATURE, static_cast<uint32_t>(s.temperature));
        pass(s.passes);
        EXPECT_EQ(getTemperatureDeratingActive(), s.active ? 1 : 0);
        EXPECT_EQ(getDriverPower(), s.active ? 270 : 300);
        EXPECT_EQ(getEventBit(kEvDerating), s.active ? 1 : 0);
    }
    // Disabled: off at once.
    setPwrDeratingEnable(0);
    pass();
    EXPECT_EQ(getTemperatureDeratingActive(), 0);
    EXPECT_EQ(getDriverPower(), 300);
}

// A derating that lowers the power or gives it back moves the power on air
// as a power change, ended by the loop's lock like any other, and lowers it
// at most to the bottom of the exciter's range (a third-family amplifier,
// 23.0 to 44.0 dBm here).
TEST_F(PowerManagementTest, DeratingsArePowerChangesAndKeepToTheBottom)
{
    setAmpFamily(2);
    setHpaDetected(1);
    setHpaMinPower(230);
    setHpaDriverLevel(440);
    setTxMaxNomPower(440);
    setPwrDeratingTemperature(72);
    struct Source {
        const char* name;
        std::function<void(uint32_t factor)> in;
        std::function<void()> out;
    } sources[] = {
        {"temperature",
         [](uint32_t factor) {
             setPwrDeratingFactor(factor);
             setPwrDeratingEnable(1);
             setPowerTableWord(PTW_AMP_TEMPERATURE, 73);
             pass(10);
         },
         [] {
             setPowerTableWord(PTW_AMP_TEMPERATURE, 60);
             pass(10);
             setPwrDeratingEnable(0);
             pass();
         }},
        {"programmed window",
         [](uint32_t factor) {
             window(600, 600, kMonday);
             setPwrProgDeratingFactor(factor);
             clockSetWall(localAt(5, 10, 0));
             pass();
         },
         [] {
             clockSetWall(localAt(5, 10, 1));
             pass();
             setPwrProgDeratingEnable(0);
             pass();
         }},
    };
    struct Case {
        int32_t nominal;
        uint32_t factor;
        int32_t derated; // the derating in force
    } cases[] = {{300, 30, 30}, {260, 60, 30}, {230, 60, 0}};
    setHwReady(1);
    setTxOnState(1);
    for (const Source& src : sources) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(src.name) + " at " + std::to_string(c.nominal));
            setExciterNominalPower(static_cast<uint32_t>(c.nominal), 0);
            LogicaTx_SetTxStatus(0);
            src.in(c.factor);
            EXPECT_EQ(getDeratedPower(), c.derated);
            EXPECT_EQ(getDriverPower(), c.nominal - c.derated);
            EXPECT_EQ(LogicaTx_IsPowerChanging(), c.derated ? 1 : 0) << "lowered";
            LogicaTx_SetTxStatus(0);
            src.out();
            EXPECT_EQ(getDeratedPower(), 0);
            EXPECT_EQ(getDriverPower(), c.nominal);
            EXPECT_EQ(LogicaTx_IsPowerChanging(), c.derated ? 1 : 0) << "given back";
        }
    }
    // In stand-by it moves the power set, and no change starts.
    setTxOnState(0);
    setExciterNominalPower(300, 0);
    LogicaTx_SetTxStatus(0);
    sources[0].in(30);
    EXPECT_EQ(getDriverPower(), 270);
    EXPECT_EQ(LogicaTx_IsPowerChanging(), 0);
    sources[0].out();
    EXPECT_EQ(getDriverPower(), 300);
    setHwReady(0);
}

struct LowStep {
    uint32_t power;
    uint8_t alarm;
    uint8_t warning;
};

TEST_F(PowerManagementTest, LowPowerAlarmAndWarningFollowTheirHysteresis)
{
    setTxOnState(1);
    // E = 300, A = 30, W = 15: alarm at 270, down to warning above 273,
    // cleared above 285.75; warning at 285.
    const LowStep steps[] = {
        {290, 0, 0}, {285, 0, 1}, {271, 0, 1}, {270, 1, 0}, {273, 1, 0}, {274, 0, 1},
        {285, 0, 1}, {286, 0, 0}, {270, 1, 0}, {286, 0, 0},
    };
    int n = 0;
    for (const LowStep& s : steps) {
        SCOPED_TRACE(n++);
        setPowerTableWord(PTW_FWD_DBM, s.power);
        pass();
        EXPECT_EQ(getPowerAlarmFlag(), s.alarm);
        EXPECT_EQ(getEventBit(kEvLowWarning), s.warning);
    }
    EXPECT_EQ(count(eventLog(), "EVENT: TX Low Power Alarm <--- In\n"), 2u);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Low Power Alarm ---> Out\n"), 2u);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Low Power Warning <--- In\n"), 2u);

    // Stand-by with another vendor clears them.
    setPowerTableWord(PTW_FWD_DBM, 250);
    pass();
    EXPECT_EQ(getPowerAlarmFlag(), 1);
    setTxOnState(0);
    pass();
    EXPECT_EQ(getPowerAlarmFlag(), 0);
}

// During a power change the output moves between the power before it and
// the power in force: only an output short of both, for 20 s, is told; a
// standing state stays until the output comes back. Every pass is watched.
TEST_F(PowerManagementTest, DuringAPowerChangeAnOutputShortOfBothPowersIsToldAndAStandingAlarmStays)
{
    auto run = passesOf10Ms;
    auto never = [](int k, uint8_t alarm) { ASSERT_EQ(alarm, 0) << "pass " << k; };
    auto always = [](int k, uint8_t alarm) { ASSERT_EQ(alarm, 1) << "pass " << k; };
    // Told between 19.9 and 20.1 s of shortness (each reading of the clock
    // moves it on by 1 us), and kept once told.
    auto toldAt20s = [&](uint32_t power) {
        run(1990, power, never);
        uint8_t last = 0;
        run(20, power, [&](int k, uint8_t alarm) {
            ASSERT_GE(alarm, last) << "pass " << k;
            last = alarm;
        });
        EXPECT_EQ(last, 1);
    };
    const char* in = "EVENT: TX Low Power Alarm <--- In\n";
    const char* out = "EVENT: TX Low Power Alarm ---> Out\n";
    setTxOnState(1);

    {
        SCOPED_TRACE("a decrease, the output lost inside it");
        setExciterNominalPower(440, 0);
        LogicaTx_SetTxStatus(0);
        run(10, 440, never);
        setExciterNominalPower(335, 0);
        LogicaTx_SetTxStatus(1);
        run(50, 400, never);
        toldAt20s(0);
        EXPECT_EQ(count(eventLog(), in), 1u);
    }
    {
        SCOPED_TRACE("a write during the outage keeps the standing alarm");
        LogicaTx_SetTxStatus(0);
        run(10, 0, always);
        setExciterNominalPower(300, 0);
        LogicaTx_SetTxStatus(1);
        run(4000, 0, always);
        EXPECT_EQ(count(eventLog(), out), 0u);
        SCOPED_TRACE("the output back: out at once, the change still running");
        run(1, 300, never);
        EXPECT_EQ(count(eventLog(), out), 1u);
    }
    {
        SCOPED_TRACE("an increase: its way up from the power before is no loss");
        LogicaTx_SetTxStatus(0);
        run(10, 300, never);
        setExciterNominalPower(360, 0);
        LogicaTx_SetTxStatus(1);
        run(4000, 271, never);
        SCOPED_TRACE("short of the power before too");
        toldAt20s(269);
        LogicaTx_SetTxStatus(0);
        run(1, 360, never);
    }
    {
        SCOPED_TRACE("retunes: each mute and return shorter than 20 s");
        LogicaTx_SetTxStatus(1);
        for (int r = 0; r < 8; r++) {
            run(800, 0, never);
            run(300, 360, never);
        }
        LogicaTx_SetTxStatus(0);
    }
    {
        SCOPED_TRACE("a switch-on into no output");
        setTxOnState(0);
        run(10, 0, never);
        setTxOnState(1);
        LogicaTx_SetTxStatus(1);
        toldAt20s(0);
        LogicaTx_SetTxStatus(0);
        run(1, 360, never);
    }
    {
        SCOPED_TRACE("a slow switch-on: 10 s dark, then a ramp of 0.6 dB a second for 30 s");
        setTxOnState(0);
        run(10, 0, never);
        setTxOnState(1);
        LogicaTx_SetTxStatus(1);
        run(1000, 0, never);
        for (uint32_t p = 180; p < 360; p += 6)
            run(100, p, never);
        SCOPED_TRACE("stalled short of its power: told");
        toldAt20s(354 - 40);
    }
}

// Driving an external amplifier, the transmitter's power is the amplifier's
// output, far above the set power (5,1): the exciter's own power is held to
// its set power (5,6) on its own thresholds, so a lost drive alarms.
TEST_F(PowerManagementTest, WithAnExternalAmplifierTheExciterPowerIsHeldToItsOwnSetPower)
{
    setAmplifierNumber(1);
    setMultiAmplifierTransmitter(0);
    setExternalAmplifierReferencePower(1000);
    AMP_FM_ResetAll();
    ExtAmpRecord* amp = nullptr;
    ASSERT_EQ(AMP_FM_Register(1, &amp, 0), 0);
    amp->table3[7] = 100; // the amplifier's output at its reference power
    amp->table3Valid = 1;
    setExciterNominalPower(500, 0);
    LogicaTx_SetTxStatus(0); // the change over
    setExciterLowPowerAlarmThreshold(40);
    setExciterLowPowerWarningThreshold(20);
    setTxOnState(1);
    // E = 500, A = 40, W = 20.
    const LowStep steps[] = {{500, 0, 0}, {485, 0, 0}, {480, 0, 1}, {465, 0, 1}, {460, 1, 0}, {500, 0, 0}};
    int n = 0;
    for (const LowStep& st : steps) {
        SCOPED_TRACE(n++);
        setPowerTableWord(PTW_FWD_DBM, st.power);
        pass();
        EXPECT_EQ(getPowerRecordElement(1), 600) << "the amplifier's output, 1 kW";
        EXPECT_EQ(getPowerAlarmFlag(), st.alarm);
        EXPECT_EQ(getEventBit(kEvLowWarning), st.warning);
    }
    EXPECT_EQ(count(eventLog(), "EVENT: TX Low Power Alarm <--- In\n"), 1u);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Low Power Warning <--- In\n"), 1u);
    setAmplifierNumber(0);
}

// Driving an external amplifier, its output (6,1) is also held to the
// transmitter's set power (5,1) on the transmitter's thresholds, whatever
// the exciter radiates: a reading short of it past a threshold is told, and
// so is no reading at all (the amplifier silent). Once a power change ran,
// a reading is judged only from the second one after its end (the first may
// have been asked for before it); no reading is judged at once.
TEST_F(PowerManagementTest, WithAnExternalAmplifierItsOutputIsHeldToTheTransmitterSetPower)
{
    setAmplifierNumber(1);
    setMultiAmplifierTransmitter(0);
    takeAmplifiersIntoService();
    setExternalAmplifierReferencePower(1000);
    AMP_FM_ResetAll();
    ExtAmpRecord* amp = nullptr;
    ASSERT_EQ(AMP_FM_Register(1, &amp, 0), 0);
    setExciterNominalPower(500, 0);
    setPowerTableWord(PTW_FWD_DBM, 500); // the exciter at its set power throughout
    setTransmitterNominalPower(600, 0);  // 1 kW
    LogicaTx_SetTxStatus(0);
    setTxOnState(1);
    // A reading in percent of the reference power (1 kW); -1 none.
    auto read = [&](int16_t percent) {
        amp->table3[7] = percent;
        amp->table3Valid = percent >= 0;
        if (percent >= 0)
            amp->table3Readings++;
    };
    // E = 600, A = 30, W = 15: 50 % is 57.0 dBm, 65 % 58.1, 90 % 59.5. The
    // first reading is held (the start is a change), from the second on
    // they are judged.
    struct Step {
        int16_t percent;
        int32_t shown;
        uint8_t alarm, warning;
    } steps[] = {{50, 570, 0, 0},  {100, 600, 0, 0}, {65, 581, 0, 1}, {100, 600, 0, 0}, {50, 570, 1, 0},
                 {-1, 0, 1, 0},    {90, 595, 0, 0}, {-1, 0, 1, 0},    {100, 600, 0, 0}};
    int n = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(n++);
        read(st.percent);
        pass();
        EXPECT_EQ(getPowerRecordElement(1), st.shown);
        EXPECT_EQ(getPowerAlarmFlag(), st.alarm);
        EXPECT_EQ(getEventBit(kEvLowWarning), st.warning);
    }

    // A change, the amplifier read low while it ran: nothing told until the
    // second reading after its end.
    LogicaTx_SetTxStatus(1);
    read(10);
    pass();
    LogicaTx_SetTxStatus(0);
    for (uint8_t alarm : {0, 0, 1}) {
        pass();
        EXPECT_EQ(getPowerAlarmFlag(), alarm);
        read(10);
    }
    // After a change, no reading at all is told at once.
    read(100);
    pass();
    ASSERT_EQ(getPowerAlarmFlag(), 0);
    LogicaTx_SetTxStatus(1);
    pass();
    LogicaTx_SetTxStatus(0);
    read(-1);
    pass();
    EXPECT_EQ(getPowerAlarmFlag(), 1);
    setTxOnState(0);
    setAmplifierNumber(0);
}

// Switched on before the external amplifier's first reading: no reading is
// no output while the switch-on's change runs, but once the amplifier reads
// at its power that judgement ends, and the change's end tells nothing. An
// amplifier that read nothing all through the change is told at its end.
TEST_F(PowerManagementTest, WithAnExternalAmplifierAReadingThatCameDuringASwitchOnEndsItsNoOutput)
{
    setAmplifierNumber(1);
    setMultiAmplifierTransmitter(0);
    takeAmplifiersIntoService();
    setExternalAmplifierReferencePower(1000);
    setExciterNominalPower(500, 0);
    setPowerTableWord(PTW_FWD_DBM, 500); // the exciter at its set power
    setTransmitterNominalPower(600, 0);  // 1 kW
    for (bool readDuringChange : {true, false}) {
        SCOPED_TRACE(readDuringChange ? "read during the change" : "silent through the change");
        AMP_FM_ResetAll();
        ExtAmpRecord* amp = nullptr;
        ASSERT_EQ(AMP_FM_Register(1, &amp, 0), 0);
        setTxOnState(0);
        LogicaTx_SetTxStatus(0);
        pass();
        size_t from = eventLog().size();
        // ON: the switch-on's change, the amplifier not read yet.
        setTxOnState(1);
        LogicaTx_SetTxStatus(1);
        pass(3);
        if (readDuringChange) {
            amp->table3[7] = 100; // at its reference power, 60.0 dBm
            amp->table3Valid = 1;
            amp->table3Readings++;
            pass();
        }
        LogicaTx_SetTxStatus(0);
        for (int reading = 0; reading < 3; reading++) {
            pass();
            EXPECT_EQ(getPowerAlarmFlag(), readDuringChange ? 0 : 1) << reading;
            if (readDuringChange)
                amp->table3Readings++;
        }
        EXPECT_EQ(count(eventLog().substr(from), "EVENT: TX Low Power Alarm <--- In\n"), readDuringChange ? 0u : 1u);
    }
    setTxOnState(0);
    setAmplifierNumber(0);
}

// The measures read the amplifiers in service, taken at the start: a count
// written since is driven from the next start only.
TEST_F(PowerManagementTest, TheMeasuresReadTheAmplifiersInServiceNotACountWrittenSince)
{
    setMultiAmplifierTransmitter(0);
    setExternalAmplifierReferencePower(1000);
    AMP_FM_ResetAll();
    ExtAmpRecord* amp = nullptr;
    ASSERT_EQ(AMP_FM_Register(1, &amp, 0), 0);
    amp->table3[7] = 100; // 1 kW
    amp->table3Valid = 1;
    setPowerTableWord(PTW_FWD_DBM, 271);
    setPowerTableWord(PTW_REF_DBM, 120);
    struct Case {
        uint8_t atStart, written;
        int32_t forward, reflected;
    } cases[] = {{0, 1, 271, 120}, {1, 0, 600, 0}, {1, 1, 600, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atStart) + " at the start, " + std::to_string(c.written) + " written");
        setAmplifierNumber(c.atStart);
        takeAmplifiersIntoService();
        setAmplifierNumber(c.written);
        pass();
        EXPECT_EQ(getPowerRecordElement(1), c.forward);
        EXPECT_EQ(getPowerRecordElement(4), c.reflected);
        EXPECT_EQ(readDbAreaCell(CELL_TX_FWD_DBM), static_cast<uint32_t>(c.forward));
    }
    releaseAmplifiersForTest();
    setAmplifierNumber(0);
}

// A retune takes the output away on the writer's thread, and a mute
// applied by the main loop reaches the loop a pass later: until the loop
// has started the change that brings the output back, the output away is
// the change's, not a loss told at once. One that stays away is told after
// as long as in a change; once a change has started since the retune, a
// loss is told at once again. Every 10 ms pass is watched.
TEST_F(PowerManagementTest, AnOutputAwayForARetuneOrAMuteIsToldOnlyOnceItStaysAway)
{
    auto run = passesOf10Ms;
    auto never = [](int k, uint8_t alarm) { ASSERT_EQ(alarm, 0) << "pass " << k; };
    uint32_t hz = 98000000;
    struct Way {
        const char* name;
        std::function<void()> away, over;
    } ways[] = {
        {"a retune",
         [&] {
             hz += 100000;
             setHwReady(1);
             setOutputRFfrequency(hz, 0);
             setHwReady(0);
         },
         [] {}},
        {"a mute", [] { rfMuteState = 1; }, [] { rfMuteState = 0; }},
    };
    const char* in = "EVENT: TX Low Power Alarm <--- In\n";
    setTxOnState(1);
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        LogicaTx_SetTxStatus(0);
        run(10, 300, never);
        size_t from = eventLog().size();
        w.away();
        run(5, 0, never);
        // The loop takes it as a change, and the output comes back.
        LogicaTx_SetTxStatus(1);
        run(800, 0, never);
        run(100, 300, never);
        LogicaTx_SetTxStatus(0);
        w.over();
        run(10, 300, never);
        EXPECT_EQ(count(eventLog().substr(from), in), 0u);

        SCOPED_TRACE("away, and no change ever starts: told as in a change");
        w.away();
        run(1990, 0, never);
        uint8_t last = 0;
        run(20, 0, [&](int k, uint8_t alarm) {
            ASSERT_GE(alarm, last) << "pass " << k;
            last = alarm;
        });
        EXPECT_EQ(last, 1);
        w.over();
        run(10, 300, never);
    }
    SCOPED_TRACE("a change started since the retune: a loss after it is told at once");
    ways[0].away();
    LogicaTx_SetTxStatus(1);
    run(10, 300, never);
    LogicaTx_SetTxStatus(0);
    run(10, 300, never);
    setPowerTableWord(PTW_FWD_DBM, 0);
    clockAdvanceUs(10000);
    pass();
    EXPECT_EQ(getPowerAlarmFlag(), 1);
}

// A stored frequency held off at start-up keeps the power away: the
// low-power alarm shows it at once, while the power change of the start
// still runs, and a power change alone still clears it.
TEST_F(PowerManagementTest, LowPowerAlarmShowsAFrequencyHeldOffAtOnce)
{
    setTxOnState(1);
    setPowerTableWord(PTW_FWD_DBM, 0);
    LogicaTx_SetTxStatus(1);
    pass();
    EXPECT_EQ(getPowerAlarmFlag(), 0) << "a power change without a hold";

    setHpaDetected(1);
    setHpaBand(87500000, 108000000);
    beginStoredFrequencyLoad();
    setOutputRFfrequency(87200000, 0);
    endStoredFrequencyLoad();
    ASSERT_EQ(frequencyHeldOff(), 1);
    pass();
    EXPECT_EQ(LogicaTx_IsPowerChanging(), 1);
    EXPECT_EQ(getPowerAlarmFlag(), 1);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Low Power Alarm <--- In\n"), 1u);

    // The hold ends: the alarm stays while the power change brings the
    // output back, and goes out once it is back.
    setOutputRFfrequency(98000000, 0);
    EXPECT_EQ(frequencyOutsideLimitsMute(), 0);
    pass();
    EXPECT_EQ(getPowerAlarmFlag(), 1);
    setPowerTableWord(PTW_FWD_DBM, 300);
    pass();
    EXPECT_EQ(getPowerAlarmFlag(), 0);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Low Power Alarm ---> Out\n"), 1u);
}

struct ReflCase {
    uint8_t alarm47;
    uint8_t lockoutFlag;
    uint32_t startRequest;
    uint8_t published;
};

TEST_F(PowerManagementTest, ReflectedAlarmIsForcedWhileAlarm47IsLatchedOrTheLockoutFlagIsSet)
{
    setPowerTableWord(PTW_REF_DBM, 50); // far below the thresholds
    const ReflCase cases[] = {
        {0, 0, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1},
        {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 0, 0},
    };
    int n = 0;
    for (const ReflCase& c : cases) {
        SCOPED_TRACE(n++);
        setAlarmState(ALARM_AMPLI_REF_POWER, c.alarm47);
        setAmpLockoutFlag(c.lockoutFlag);
        LogicaTx_SetTxStartRequest(c.startRequest);
        pass();
        EXPECT_EQ(getPowerRuntimeFlag(), c.published);
    }
    // With a lockout in force nothing changes.
    setPowerRuntimeFlag(1);
    LogicaTx_SetLockoutState(1);
    pass();
    EXPECT_EQ(getPowerRuntimeFlag(), 1);
    LogicaTx_SetLockoutState(0);
}

TEST_F(PowerManagementTest, ReflectedAlarmRisesAndStepsDownWithItsHysteresis)
{
    LogicaTx_SetTxStartRequest(1);
    // R = 300, RA = 100, RW = 150: alarm at M >= 200; in alarm, warning below
    // 190 (RA x 1.1) and clear below 142.5 (RW x 1.05).
    const struct {
        uint32_t m;
        uint8_t alarm, warning;
    } steps[] = {{100, 0, 0}, {150, 0, 1}, {200, 1, 0}, {190, 1, 0}, {189, 0, 1}, {143, 0, 1}, {142, 0, 0}};
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(n++);
        setPowerTableWord(PTW_REF_DBM, s.m);
        pass();
        EXPECT_EQ(getPowerRuntimeFlag(), s.alarm);
        EXPECT_EQ(getEventBit(kEvReflWarning), s.warning);
    }
    EXPECT_EQ(count(eventLog(), "EVENT: TX Reflected Power Alarm <--- In\n"), 1u);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Reflected Power Alarm ---> Out\n"), 1u);
}

TEST_F(PowerManagementTest, SwrDeratingAloneIsInForceWithoutMovingTheDriverTarget)
{
    setAlarmInput(ALARM_SWR_FOLDBACK, 1);
    setSwrDerating(20);
    setAdaptiveReflectedLimit(1);
    pass();
    EXPECT_EQ(getDeratedPower(), 20);
    EXPECT_EQ(getDriverPower(), 300);
    EXPECT_EQ(getEventBit(kEvDerating), 1);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Power: 28.0 dBm <--- Derating SWR: 2.0 dB\n"), 1u);
    EXPECT_EQ(count(eventLog(), "<--- Derating: "), 0u);
    pass(5);
    EXPECT_EQ(count(eventLog(), "Derating SWR"), 1u);
}

TEST_F(PowerManagementTest, SingleAmplifierRecordFollowsThePowerTableAndIsPublished)
{
    const uint32_t words[] = {0, 295, 31622, 98, 120, 1000, 3, 40, 0, 0, 0, 812, 0, 77, 0, 9};
    for (uint32_t k = 0; k < 16; k++)
        setPowerTableWord(k, words[k]);
    setFwdMeasFlagA(1);
    pass();
    const std::vector<DbCell> cells = {
        CELL_TX_FWD_DBM, CELL_TX_FWD_MW, CELL_TX_FWD_PERCENT, CELL_TX_REF_DBM, CELL_TX_REF_MW, CELL_TX_REF_PERCENT,
        {6, 7}, CELL_AMP_FWD_MW, {6, 14}, {6, 15}, {6, 16}, {6, 19}};
    std::vector<uint32_t> seen;
    ASSERT_EQ(readDbPoolCellsInChild(cells, &seen), 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{295, 3162, 98, 120, 100, 3, 295, 3162, 812, 77, 1, 9}));
    EXPECT_EQ(getTxForwardPower(), 3162u);
    EXPECT_EQ(getTxReflectedPower(), 100u);
    EXPECT_EQ(getTxForwardPowerPercent(), 98u);
}

TEST_F(PowerManagementTest, ExternalAmplifierPowerSaturatesInsteadOfWrapping)
{
    setAmplifierNumber(1);
    setMultiAmplifierTransmitter(0);
    setExternalAmplifierReferencePower(400000);
    setTxNominalPowerLinear(10000, 0);
    // The amplifier's table 3: forward (element 8) and reflected (9).
    AMP_FM_ResetAll();
    ExtAmpRecord* amp = nullptr;
    ASSERT_EQ(AMP_FM_Register(1, &amp, 0), 0);
    auto reading = [&](int16_t v) {
        amp->table3[7] = v;
        amp->table3[8] = v;
        amp->table3Valid = 1;
    };
    reading(2);
    pass();
    EXPECT_EQ(getPowerRecordElement(2), 80000000);
    EXPECT_EQ(getPowerRecordElement(1), convLinToLogIndex(80000000));
    EXPECT_EQ(getPowerRecordElement(3), 800000);
    // 108 x 400000 x 100 does not fit 32 bits.
    reading(108);
    pass();
    EXPECT_EQ(getPowerRecordElement(2), INT32_MAX);
    EXPECT_EQ(getPowerRecordElement(5), INT32_MAX);
    EXPECT_EQ(getPowerRecordElement(1), convLinToLogIndex(INT32_MAX));
    // No reading clears the side.
    reading(-1);
    pass();
    EXPECT_EQ(getPowerRecordElement(1), 0);
    EXPECT_EQ(getPowerRecordElement(2), 0);
    AMP_FM_ResetAll();
}

TEST_F(PowerManagementTest, RfDetectorReadingOfZeroClearsTheSideInsteadOfAMinusTenDbmLevel)
{
    setAmplifierNumber(1);
    setMultiAmplifierTransmitter(1);
    pass(); // no detector linked: its readings are 0
    for (uint32_t n = 1; n <= 6; n++)
        EXPECT_EQ(getPowerRecordElement(n), 0) << n;
}

TEST_F(PowerManagementTest, InitSetsTheNoPowerLevelOfClass17AndTheExciterModeDerating)
{
    setHpaPowerClass(17);
    setExciterMode(1);
    setDeratingOverride(40);
    EXPECT_EQ(getDriverPower(), 260);
    setPowerRuntimeFlag(1);
    powerManagementInit();
    EXPECT_EQ(getPowerRecordElement(7), -300);
    EXPECT_EQ(getPowerRecordElement(10), -300);
    EXPECT_EQ(getPowerRuntimeFlag(), 0);
    EXPECT_EQ(getDeratedPower(), 0);
    // The first step puts the exciter-mode derating in force again.
    pass();
    EXPECT_EQ(getDeratedPower(), 40);
    EXPECT_EQ(getEventBit(kEvDerating), 1);
}

} // namespace
