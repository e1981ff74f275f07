// The alarm cycle: the mute decision and its frames, sticky summaries, the
// hold-off of the scan, the retry and reference handlers over many scans,
// and the groups recomputed by every scan.
#include "alarms/alarmConditions.h"
#include "alarms/alarmCycle.h"
#include "alarms/alarmKeys.h"
#include "alarms/onStandby.h"
#include "Config/configCycle.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "alarmFixture.h"
#include "audio/synchroKeyHooks.h"
#include "Config/keys/hpaKeys.h"
#include "power/hpaKeyHooks.h"
#include "power/rfKeyHooks.h"

namespace {

class AlarmCycleTest : public AlarmTest {
protected:
    // One 250 ms alarm step and the SetAlarms of its pass.
    static void step()
    {
        ComputeAlarmConditions();
        ScanAlarms();
        ServiceReprogramRequests();
        SetAlarms();
        advanceSeconds(0.25);
    }
};

TEST_F(AlarmCycleTest, BootMuteSendsOneMutedFrameThenOneUnmutedFrameAndNothingMore)
{
    const uint32_t before = frameCount();
    globalMute = 1;
    SetAlarms();
    std::vector<SimFrameRecord> f = framesAfter(before);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_TRUE(muted(f[0]));
    EXPECT_EQ(rfMuteState.load(), 1);
    EXPECT_EQ(eventCell(EVENT_MUTE), 1);
    EXPECT_EQ(readDbAreaCell(CELL_EVENT_BITMAP[1]) & (1u << 11), 1u << 11); // bit 44 in cell (4, 2)
    for (int i = 0; i < 1000; i++)
        SetAlarms();
    EXPECT_EQ(frameCount(), before + 1);

    globalMute = 0;
    SetAlarms();
    f = framesAfter(before);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_FALSE(muted(f[1]));
    EXPECT_EQ(rfMuteState.load(), 0);
    EXPECT_EQ(eventCell(EVENT_MUTE), 0);
    for (int i = 0; i < 5000; i++)
        SetAlarms();
    EXPECT_EQ(frameCount(), before + 2);
    EXPECT_EQ(parityErrors(), 0u);
}

TEST_F(AlarmCycleTest, AlarmAndFailSummariesAreHeldWhileMutedAndTheWarningNever)
{
    struct Turn {
        uint8_t alm, fail, wrn, mute; // flags of three alarms and the mute of a fourth
        uint8_t alarmSummary, failSummary, warningSummary;
    };
    const Turn turns[] = {
        {1, 0, 0, 0, 1, 0, 0}, // follows the flags
        {0, 0, 0, 0, 0, 0, 0},
        {1, 1, 0, 1, 1, 1, 0}, // muted with an alarm and a fail
        {0, 0, 1, 1, 1, 1, 1}, // both held while muted; the warning follows
        {0, 0, 0, 1, 1, 1, 0}, // the warning is never held
        {0, 0, 0, 0, 0, 0, 0}, // the mute ends: the summaries follow on the same turn
        {0, 0, 0, 0, 0, 0, 0},
    };
    int n = 0;
    const uint32_t before = frameCount();
    uint8_t wasMuted = 0;
    for (const Turn& t : turns) {
        uint32_t frames = frameCount();
        setAlarmField3(ALARM_BOARD_OVER_TEMPERATURE, t.alm);
        setAlarmField4(ALARM_HARDWARE_AMPLIFIER, t.fail);
        setAlarmField5(ALARM_SWR_FOLDBACK, t.wrn);
        setAlarmField0(ALARM_VCXO, t.mute);
        SetAlarms();
        EXPECT_EQ(getAlarmSummary(), t.alarmSummary) << "turn " << n;
        EXPECT_EQ(getFailSummary(), t.failSummary) << "turn " << n;
        EXPECT_EQ(getWarningSummary(), t.warningSummary) << "turn " << n;
        EXPECT_EQ(eventCell(EVENT_ALARM_SUMMARY), t.alarmSummary) << "turn " << n;
        EXPECT_EQ(eventCell(EVENT_WARNING_SUMMARY), t.warningSummary) << "turn " << n;
        EXPECT_EQ(getStatusBitA(EVENT_ALARM_SUMMARY), t.alarmSummary) << "turn " << n;
        EXPECT_EQ(rfMuteState.load(), t.mute) << "turn " << n;
        // A frame goes out only when the mute changes, with the new mute.
        std::vector<SimFrameRecord> f = framesAfter(frames);
        ASSERT_EQ(f.size(), t.mute != wasMuted ? 1u : 0u) << "turn " << n;
        if (!f.empty()) {
            EXPECT_EQ(muted(f[0]), t.mute != 0) << "turn " << n;
        }
        wasMuted = t.mute;
        n++;
    }
    EXPECT_EQ(frameCount(), before + 2);
}

TEST_F(AlarmCycleTest, InputGroupsAndTheAmplifierGroupReachTheSummariesAndBits)
{
    setAlarmState(ALARM_GROUP_INPUT_ALM, 1);
    setAlarmState(ALARM_GROUP_AMP, 1);
    SetAlarms();
    EXPECT_EQ(getInputAlarmSummary(), 1);
    EXPECT_EQ(eventCell(EVENT_INPUT_ALARM), 1);
    EXPECT_EQ(eventCell(EVENT_AMP_GROUP), 1);
    setAlarmState(ALARM_GROUP_INPUT_ALM, 0);
    setAlarmState(ALARM_GROUP_INPUT_WRN, 1);
    setAlarmState(ALARM_GROUP_AMP, 0);
    SetAlarms();
    EXPECT_EQ(getInputAlarmSummary(), 0);
    EXPECT_EQ(getInputWarningSummary(), 1);
    EXPECT_EQ(eventCell(EVENT_INPUT_WARNING), 1);
    EXPECT_EQ(eventCell(EVENT_AMP_GROUP), 0);
}

TEST_F(AlarmCycleTest, DebugLinesNameTheActiveAlarmsOnlyWhileTheModuleIsOn)
{
    setAlarmState(ALARM_BOARD_OVER_TEMPERATURE, 1);
    setAlarmField0(ALARM_VCXO, 1);
    setAlarmField3(ALARM_VCXO, 1);
    SetAlarms();
    EXPECT_EQ(debugLog().find("Alarm 102:ON"), std::string::npos);
    debugModuleMask = debugModuleTable[DBG_ALARMS].mask;
    SetAlarms();
    debugModuleMask = 0;
    std::string text = debugLog();
    EXPECT_EQ(count(text, "Alarm 102:ON"), 1u);
    EXPECT_EQ(count(text, "Alarm 42 -> Mute: 1 - Alm: 1 - Wrn: 0 - Fail: 0"), 1u);
    EXPECT_EQ(count(text, "MUTE on Alm 42"), 1u);
    EXPECT_EQ(count(text, "MUTE on Alm"), 1u);
}

TEST_F(AlarmCycleTest, MuteResetRequestOfAlarm34IsServedOnce)
{
    // The reset request goes out as two muted frames; the carrier mute itself
    // is not set by it.
    const uint32_t before = frameCount();
    setAlarmField1(ALARM_FREQUENCY_MUTE, 1);
    SetAlarms();
    SetAlarms();
    std::vector<SimFrameRecord> f = framesAfter(before);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_TRUE(muted(f[0]));
    EXPECT_TRUE(muted(f[1]));
    EXPECT_EQ(count(book(), "INFO: MuteResetOn: ResetMute FPGA\n"), 1u);
    EXPECT_EQ(getAlarmField1(ALARM_FREQUENCY_MUTE), 0);
    EXPECT_EQ(rfMuteState.load(), 0);
}

// Which scans run the handlers after a trigger: alarm 102 (raw set before)
// latches only on a scan that runs them.
TEST_F(AlarmCycleTest, HoldOffStopsAllButTheInterlockForMoreThanThreeWholeSeconds)
{
    struct Case {
        const char* name;
        bool interlock;    // the interlock state changes before the trigger scan
        bool group100;     // group 0x100 pending at the trigger scan
        bool txChanged;    // the TX ON state changes at the same time
        bool holdsOff;
    };
    const Case cases[] = {
        {"interlock", true, false, false, true},
        {"group 0x100, TX unchanged", false, true, false, true},
        {"group 0x100, TX changed", false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setAlarmInput(ALARM_BOARD_OVER_TEMPERATURE, 0);
        step(); // handlers run on the first scan (stamp zero)
        setAlarmInput(ALARM_BOARD_OVER_TEMPERATURE, 1);
        if (c.interlock)
            setAlarmState(ALARM_INTERLOCK, getAlarmState(ALARM_INTERLOCK) ? 0 : 1);
        if (c.group100)
            markConfigChanged(0x100);
        if (c.txChanged)
            setTxOnState(getTxOnState() ? 0 : 1);
        size_t linesBefore = count(eventLog(), "Alm Interlock");
        step();
        clearConfigChanged();
        if (c.interlock) {
            EXPECT_EQ(count(eventLog(), "Alm Interlock"), linesBefore + 1) << "the interlock handler runs";
        }
        if (!c.holdsOff) {
            EXPECT_EQ(getAlarmState(ALARM_BOARD_OVER_TEMPERATURE), 1);
            continue;
        }
        EXPECT_EQ(getAlarmState(ALARM_BOARD_OVER_TEMPERATURE), 0);
        // Scans up to 2.75 s after the trigger (at most 3 whole seconds apart)
        // stay held off; by 4.25 s they run.
        for (int i = 0; i < 11; i++)
            step();
        EXPECT_EQ(getAlarmState(ALARM_BOARD_OVER_TEMPERATURE), 0);
        for (int i = 0; i < 6; i++)
            step();
        EXPECT_EQ(getAlarmState(ALARM_BOARD_OVER_TEMPERATURE), 1) << "runs again after more than 3 whole seconds";
    }
}

TEST_F(AlarmCycleTest, GroupsAreRecomputedByEveryScanAndAFanWarningKeepsGroup132)
{
    setAmpFamily(1);
    // Family 1: the fan handler runs before the temperature warning; a
    // clearing temperature warning leaves the fan's group 132 and amplifier
    // event bit 2.
    setAlarmState(ALARM_AMPLI_FAN_WARNING, 1);
    setAlarmInput(ALARM_TEMP_AMPLI_WARNING, 1);
    step();
    EXPECT_EQ(getAlarmState(ALARM_GROUP_AMP_WRN), 1);
    setAlarmInput(ALARM_TEMP_AMPLI_WARNING, 0);
    step();
    EXPECT_EQ(getAlarmState(ALARM_TEMP_AMPLI_WARNING), 0);
    EXPECT_EQ(getAlarmState(ALARM_GROUP_AMP_WRN), 1);
    EXPECT_EQ(ampCell(AMP_EVENT_GROUP_WARNING), 1);
    setAlarmState(ALARM_AMPLI_FAN_WARNING, 0);
    step();
    EXPECT_EQ(getAlarmState(ALARM_GROUP_AMP_WRN), 0);
    EXPECT_EQ(ampCell(AMP_EVENT_GROUP_WARNING), 0);

    // Family 0 without an amplifier: no amplifier handler, the alarm keeps
    // its state while its groups read 0 after each scan.
    setAmpFamily(0);
    setAlarmInput(ALARM_TEMP_AMPLI_WARNING, 1);
    setAlarmState(ALARM_TEMP_AMPLI_WARNING, 1);
    setAlarmState(ALARM_GROUP_AMP_WRN, 1);
    step();
    EXPECT_EQ(getAlarmState(ALARM_TEMP_AMPLI_WARNING), 1);
    EXPECT_EQ(getAlarmState(ALARM_GROUP_AMP_WRN), 0);
}

TEST_F(AlarmCycleTest, VcxoRelocksTwiceThenFailsWithAlmClearedAndMutes)
{
    globalMute = 0;
    // The FPGA reports the VCXO invalid (bit 3 of status word 0 clear), so
    // the status decoded by each relock keeps the condition.
    uint32_t status0 = 0;
    ASSERT_EQ(simFpgaRead(0xFF200A00, &status0), 0);
    ASSERT_EQ(simFpgaWrite(0xFF200A00, status0 & ~0x8u), 0);
    const uint32_t before = frameCount();
    setAlarmInput(ALARM_VCXO, 1);
    step();
    EXPECT_EQ(count(eventLog(), "EVENT: Alm VCXO <--- In\n"), 1u);
    EXPECT_EQ(eventCell(48), 1);
    // The scan's relock goes out before the muted frame of SetAlarms.
    ASSERT_GT(frameCount(), before);
    EXPECT_TRUE(muted(framesAfter(before).back()));
    EXPECT_EQ(rfMuteState.load(), 1);
    step();
    EXPECT_EQ(getAlarmField3(ALARM_VCXO), 1);
    EXPECT_EQ(getAlarmField4(ALARM_VCXO), 0);
    step();
    EXPECT_EQ(getAlarmField3(ALARM_VCXO), 0);
    EXPECT_EQ(getAlarmField4(ALARM_VCXO), 1);
    EXPECT_EQ(getFailSummary(), 1);
    step();
    // Two relocks of the audio PLL and the one muted frame, nothing else.
    std::vector<SimFrameRecord> f = framesAfter(before);
    size_t relocks = 0, mutedFrames = 0;
    for (size_t i = 0; i < f.size();) {
        if (size_t end = relockEnd(f, i)) {
            relocks++;
            i = end;
        } else {
            EXPECT_TRUE(muted(f[i])) << "frame " << i;
            mutedFrames++;
            i++;
        }
    }
    EXPECT_EQ(relocks, 2u);
    EXPECT_EQ(mutedFrames, 1u);
    EXPECT_EQ(count(book(), "INFO: Lock Pll Audio OK"), 2u);
    EXPECT_EQ(parityErrors(), 0u);
}

TEST_F(AlarmCycleTest, RfPllOutsideAPowerChangeFailsAfter25ScansWithAlmKept)
{
    // Programmings of the RF synthesizer, counted scan by scan (the SPI log
    // keeps only its last entries).
    size_t inits = 0;
    auto countedStep = [&] {
        uint64_t head = spiHead();
        step();
        inits += synthInits(head);
    };
    setAlarmInput(ALARM_RF_PLL, 1);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 25; i++)
        countedStep();
    EXPECT_EQ(getAlarmField4(ALARM_RF_PLL), 0);
    // Two retries a scan, served together by one programming of the RF
    // synthesizer; the last request comes with the Fail.
    EXPECT_EQ(inits, 25u);
    countedStep();
    EXPECT_EQ(inits, 26u);
    EXPECT_EQ(getAlarmField4(ALARM_RF_PLL), 1);
    EXPECT_EQ(getAlarmField3(ALARM_RF_PLL), 1);
    for (int i = 0; i < 5; i++)
        countedStep();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(inits, 26u);
    EXPECT_EQ(count(out, "Tentativo Reprog RFPLL n. "), 50u);
    EXPECT_EQ(count(out, "Tentativo Reprog RFPLL n. 50\n"), 1u);
    EXPECT_EQ(count(out, "Tentativi finiti"), 1u);

    // During a power change the count grows by one per scan and no line.
    setAlarmInput(ALARM_RF_PLL, 0);
    step();
    EXPECT_EQ(getAlarmState(ALARM_RF_PLL), 0);
    LogicaTx_SetTxStatus(1);
    setAlarmInput(ALARM_RF_PLL, 1);
    inits = 0;
    for (int i = 0; i < 3; i++)
        countedStep();
    EXPECT_EQ(inits, 3u);
    EXPECT_EQ(getAlarmState(ALARM_RF_PLL), 0);
}

TEST_F(AlarmCycleTest, FrequencyReferenceRisesOnThe121stScanOfAbsenceAndMutesOnlyWhenAsked)
{
    struct Case {
        uint32_t netMode;
        uint8_t muteAbsent;
        uint8_t mutes;
    };
    for (const Case& c : {Case{0, 1, 0}, Case{1, 0, 0}, Case{1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "net_mode " << c.netMode << " mute_fref_absent " << int(c.muteAbsent));
        setNetMode(c.netMode);
        setMuteFrefAbsent(c.muteAbsent);
        setFreqRefSource(1);
        setNoExt10MHz(0);
        for (int i = 0; i < 3; i++)
            step();
        EXPECT_EQ(getAlarmState(ALARM_FREQ_REF), 0);
        setNoExt10MHz(1);
        setAlarmInput(ALARM_FREQ_REF, 0);
        for (int i = 0; i < 120; i++)
            step();
        EXPECT_EQ(getAlarmState(ALARM_FREQ_REF), 0);
        step();
        EXPECT_EQ(getAlarmState(ALARM_FREQ_REF), 1);
        EXPECT_EQ(getAlarmField0(ALARM_FREQ_REF), c.mutes);
        EXPECT_EQ(getAlarmField3(ALARM_FREQ_REF), c.mutes);
        EXPECT_EQ(getAlarmField5(ALARM_FREQ_REF), !c.mutes);
        EXPECT_EQ(rfMuteState.load(), c.mutes);
        setNoExt10MHz(0);
        step();
        EXPECT_EQ(getAlarmState(ALARM_FREQ_REF), 0);
    }
    EXPECT_EQ(count(eventLog(), "EVENT: Freq. Ref. <--- not Locked\n"), 3u);
    EXPECT_EQ(count(eventLog(), "EVENT: Freq. Ref. ---> Locked\n"), 3u);
}

TEST_F(AlarmCycleTest, OutFifoPastItsLimitFailsClearsAlmAndNeverMutes)
{
    // One programming of the RF DAC, as many SPI transfers as it takes.
    uint64_t head = spiHead();
    UpdateQM();
    const size_t qmWords = spiWrites(QM_CS, head).size();
    ASSERT_GT(qmWords, 0u);
    // Counted scan by scan: the SPI log keeps only its last entries.
    size_t qmTransfers = 0, inits = 0;
    setAlarmInput(ALARM_OUT_FIFO, 1);
    for (int i = 0; i < 6; i++) {
        head = spiHead();
        step();
        qmTransfers += spiWrites(QM_CS, head).size();
        inits += synthInits(head);
    }
    EXPECT_EQ(getAlarmField4(ALARM_OUT_FIFO), 1);
    EXPECT_EQ(getAlarmField3(ALARM_OUT_FIFO), 0);
    EXPECT_EQ(getAlarmField0(ALARM_OUT_FIFO), 0);
    // Five recoveries: synthesizer, RF DAC and audio PLL each time.
    EXPECT_EQ(qmTransfers, 5 * qmWords);
    EXPECT_EQ(inits, 5u);
    EXPECT_EQ(count(book(), "INFO: Lock Pll Audio OK"), 5u);
}

TEST_F(AlarmCycleTest, DelayedBitOfAnAlarmTogglingFasterThan40ScansNeverChanges)
{
    for (int i = 0; i < 200; i++) {
        setAlarmInput(ALARM_BOARD_OVER_TEMPERATURE, (i / 30) % 2);
        step();
    }
    EXPECT_EQ(getStatusBitA(42), 0);
    EXPECT_GT(count(eventLog(), "Alm BoardTemperature <--- In"), 2u);
}

// SetAlarms runs on every main-loop pass: on a quiet table it sends no
// frame, raises no summary and writes no line, however often it runs. What
// it costs there is BM_SetAlarmsQuiet of corvane_bench.
TEST_F(AlarmCycleTest, SetAlarmsOnAQuietTableChangesNothing)
{
    globalMute = 0;
    SetAlarms();
    const uint32_t frames = frameCount();
    const std::string lines = book() + eventLog();
    for (int i = 0; i < 20000; i++)
        SetAlarms();
    EXPECT_EQ(frameCount(), frames);
    EXPECT_EQ(rfMuteState.load(), 0);
    EXPECT_EQ(getAlarmSummary(), 0);
    EXPECT_EQ(getFailSummary(), 0);
    EXPECT_EQ(getWarningSummary(), 0);
    EXPECT_EQ(getInputAlarmSummary(), 0);
    for (uint32_t bit : {15u, 16u, 18u, 19u, 20u, 44u})
        EXPECT_EQ(eventCell(bit), 0) << "event " << bit;
    EXPECT_EQ(book() + eventLog(), lines);
}

// Beside the alarms' Mute flags and the boot mute, a stored output frequency
// held off at start-up (outside the amplifier's limits) mutes the RF output:
// one muted frame, kept until a frequency within the limits is set, then one
// unmuted frame.
TEST_F(AlarmCycleTest, StoredFrequencyHeldOffMutesUntilAFrequencyWithinTheLimits)
{
    globalMute = 0;
    SetAlarms();
    setHpaDetected(1);
    setHpaBand(87500000, 108000000);
    const uint32_t before = frameCount();
    // The start-up load with 108.5 MHz stored, then a frequency set within
    // the limits: the mute of each, and the frames sent since the load.
    const struct {
        uint32_t frequency;
        uint8_t mute;
    } steps[] = {{108500000, 1}, {100000000, 0}};
    size_t frames = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.frequency);
        if (frames == 0) {
            beginStoredFrequencyLoad();
            setOutputRFfrequency(step.frequency, 0);
            endStoredFrequencyLoad();
        } else {
            setOutputRFfrequency(step.frequency, 0);
        }
        for (int i = 0; i < 100; i++)
            SetAlarms();
        std::vector<SimFrameRecord> f = framesAfter(before);
        ASSERT_EQ(f.size(), ++frames);
        EXPECT_EQ(muted(f.back()), step.mute == 1);
        EXPECT_EQ(rfMuteState.load(), step.mute);
        EXPECT_EQ(eventCell(EVENT_MUTE), step.mute);
    }
}

} // namespace
