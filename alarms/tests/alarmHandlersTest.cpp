// The handlers whose rules go beyond the table's common shape.
#include "Config/keyTable.h"
#include "Config/keys/keyIds.h"
#include "alarms/alarmConditions.h"
#include "alarms/alarmHandlers.h"
#include "alarms/alarmKeys.h"
#include "Config/eventBitmaps.h"
#include "alarms/lockout.h"
#include "alarms/onStandby.h"
#include "alarms/txSummary.h"
#include "alarmFixture.h"
#include "hw/systemKeyHooks.h"
#include "power/rfKeyHooks.h"
#include "hw/factoryKeyHooks.h"
#include "testing/cplShelfLog.h"
#include "base/locks.h"
#include "audio/inputKeyHooks.h"
#include "audio/synchroKeyHooks.h"

namespace {

// Raises or clears summary flag n through an event bit it summarises:
// event 6 (flag 1), 7 (flag 2) and 33 (flag 3).
void raiseSummaryFlag(uint8_t n, uint8_t v)
{
    // Indexed by the flag number itself, so entry 0 is only a filler; n has to stay within 1 to 3,
    // because a larger value would read past the array.
    static const uint16_t kEvent[4] = {0, 6, 7, 33};
    setEventBit(v, kEvent[n]);
    // The flag is worked out from the event bits in this step, so it has to run after the bit is
    // set and before the flag is read back.
    LogicaTx_StatusSummaryStep();
    ASSERT_EQ(LogicaTx_GetSummaryFlag(n), v);
}

using AlarmHandlersTest = AlarmTest;

// The same with the three shelf modules fitted, whose commands are read back
// from the bus.
class AlarmShelfTest : public AlarmTest {
protected:
    // Chosen in the constructor because the fixture's constructor runs before SetUp, so the
    // profile is already in place when the set-up starts.
    AlarmShelfTest() { profile = cplShelfProfile(); }
    void SetUp() override
    {
        AlarmTest::SetUp();
        // Comes after the base set-up and is undone before the base tear-down, so the semaphores
        // exist only while the sandbox does.
        sem_sys_init();
    }
    void TearDown() override
    {
        sem_sys_remove();
        AlarmTest::TearDown();
    }
};

TEST_F(AlarmShelfTest, InterlockMutesUnlessPowerClass17AndSwitchesTheSecondFamilysSupplies)
{
    setAmpFamily(1);
    setPsuCount(3);
    // Of the three supplies only 0 and 2 are enabled. The expected command lists therefore skip
    // index 1, and a command sent to it would fail the comparison.
    setPsuEnabled(0, 1);
    setPsuEnabled(2, 1);
    setTxOnState(1);
    setAlarmState(ALARM_INTERLOCK, 1);
    // Marked just before the handler runs, so that the list compared below holds only what this
    // edge sent.
    uint64_t mark = cplLogMark(busLog(SIM_BUS_I2C1));
    handleInterlock(101);
    EXPECT_EQ(getAlarmField0(ALARM_INTERLOCK), 1);
    EXPECT_EQ(getAlarmState(ALARM_GROUP_BOARD), 1);
    EXPECT_EQ(cplCalls(busLog(SIM_BUS_I2C1, mark)),
              (std::vector<std::string>{"CPL_SetOperation(0,0)", "CPL_SetOperation(2,0)"}));
    // The state has not changed since the last call. The same mark is used again, so the count
    // stays at the two commands already seen.
    handleInterlock(101);
    EXPECT_EQ(cplCalls(busLog(SIM_BUS_I2C1, mark)).size(), 2u) << "only on the edge";
    setAlarmState(ALARM_INTERLOCK, 0);
    // A fresh mark leaves the two switch-off commands out, and the Out edge has to show the
    // switch-on pair alone.
    mark = cplLogMark(busLog(SIM_BUS_I2C1));
    handleInterlock(101);
    EXPECT_EQ(getAlarmField0(ALARM_INTERLOCK), 0);
    EXPECT_EQ(cplCalls(busLog(SIM_BUS_I2C1, mark)),
              (std::vector<std::string>{"CPL_SetOperation(0,1)", "CPL_SetOperation(2,1)"}));

    // Power class 17 never mutes; stand-by keeps the supplies off on the Out
    // edge.
    setHpaPowerClass(17);
    setTxOnState(0);
    // This one mark covers both edges that follow. The In edge sends the two switch-off commands,
    // and the Out edge must add none because the transmitter is not on.
    mark = cplLogMark(busLog(SIM_BUS_I2C1));
    setAlarmState(ALARM_INTERLOCK, 1);
    handleInterlock(101);
    EXPECT_EQ(getAlarmField0(ALARM_INTERLOCK), 0);
    setAlarmState(ALARM_INTERLOCK, 0);
    handleInterlock(101);
    EXPECT_EQ(cplCalls(busLog(SIM_BUS_I2C1, mark)),
              (std::vector<std::string>{"CPL_SetOperation(0,0)", "CPL_SetOperation(2,0)"}));
}

TEST_F(AlarmHandlersTest, AmplifierTemperatureDropsTheApcAndLocksOutThenLeavesTheDriveToTheLoop)
{
    setHpsCode(3);
    // A drive that is not zero to begin with, so that the zero read after the alarm is the
    // handler's doing.
    setVoltageAPC(900, 0);
    setPsuAvailableCount(2);
    setAlarmInput(ALARM_TEMP_AMPLI, 1);
    handleAmpTemperature(123);
    // The two flags are checked as a sum: 2 means both are set, and the 0 further down means both
    // are clear.
    EXPECT_EQ(getAlarmField0(ALARM_TEMP_AMPLI) + getAlarmField3(ALARM_TEMP_AMPLI), 2);
    EXPECT_EQ(LogicaTx_GetLockoutState(), 1);
    EXPECT_EQ(getVoltageAPC(), 0u);
    EXPECT_EQ(readDbAreaCell(13, 24), 0u);
    setAlarmInput(ALARM_TEMP_AMPLI, 2); // any other value changes nothing
    handleAmpTemperature(123);
    // Input 2 counts neither as raised nor as cleared, so the state of the call before stands.
    EXPECT_EQ(getAlarmState(ALARM_TEMP_AMPLI), 1);
    setAlarmInput(ALARM_TEMP_AMPLI, 0);
    handleAmpTemperature(123);
    EXPECT_EQ(getAlarmField0(ALARM_TEMP_AMPLI) + getAlarmField3(ALARM_TEMP_AMPLI), 0);
    EXPECT_EQ(LogicaTx_GetLockoutState(), 0);
    EXPECT_EQ(getVoltageAPC(), 0u) << "the power loop raises the drive again, not the alarm";
    // The stored cell stays at 0 too, so the end of the alarm restores neither the drive nor its
    // database value.
    EXPECT_EQ(readDbAreaCell(13, 24), 0u);
}

TEST_F(AlarmHandlersTest, FanAlarmMutesOnlyInTheSecondFamilyAndNotForTheSerialModuleClass18)
{
    struct Case {
        uint8_t family;
        uint32_t powerClass, psuType;
        uint8_t mute;
    };
    // The first family does not mute and the second does. Class 18 is exempt only together with
    // supply type 3: {1, 18, 3} gives 0, while {1, 18, 1} still mutes.
    for (const Case& c : {Case{0, 0, 0, 0}, Case{1, 0, 0, 1}, Case{1, 18, 3, 0}, Case{1, 18, 1, 1}}) {
        setAmpFamily(c.family);
        setHpaPowerClass(c.powerClass);
        setPsuType(0, c.psuType);
        setAlarmState(ALARM_AMPLI_FAN, 1);
        handleFans(126);
        EXPECT_EQ(getAlarmField0(ALARM_AMPLI_FAN), c.mute) << int(c.family) << " " << c.powerClass << " " << c.psuType;
        // Raised in all four cases, so the exemption takes away the mute but not the alarm itself.
        EXPECT_EQ(getAlarmField3(ALARM_AMPLI_FAN), 1);
        // Cleared and handled once more, so that the next case starts from a fresh rise and not
        // from flags left standing.
        setAlarmState(ALARM_AMPLI_FAN, 0);
        handleFans(126);
    }
    // The warning's bit 23 follows on every call.
    setAlarmState(ALARM_AMPLI_FAN_WARNING, 1);
    handleFans(127);
    EXPECT_EQ(eventCell(EVENT_AMPLI_FAN_WARNING), 1);
    EXPECT_EQ(getAlarmField5(ALARM_AMPLI_FAN_WARNING), 1);
}

TEST_F(AlarmHandlersTest, SupplyAvailabilityAndStatus)
{
    struct Avail {
        uint32_t hps;
        uint8_t available, changing, wrn, alm;
    };
    // With code 3, three supplies are in order, two or one give the warning and none gives the
    // alarm. With code 1, a single supply is enough. None available during a power change raises
    // neither.
    const Avail avails[] = {{3, 3, 0, 0, 0}, {3, 2, 0, 1, 0}, {3, 1, 0, 1, 0}, {3, 0, 0, 0, 1},
                            {3, 0, 1, 0, 0}, {1, 0, 0, 0, 1}, {1, 1, 0, 0, 0}};
    // Nothing is reset between rows, so they also check that old flags drop: the alarm of {3, 0,
    // 0} has to be gone in the next row, where only the power change differs.
    for (const Avail& a : avails) {
        setHpsCode(a.hps);
        setPsuAvailableCount(a.available);
        LogicaTx_SetTxStatus(a.changing);
        handlePsuAvailability(144);
        EXPECT_EQ(getAlarmField5(ALARM_PSU_SUMMARY), a.wrn) << a.hps << " " << int(a.available);
        EXPECT_EQ(getAlarmField3(ALARM_PSU_SUMMARY), a.alm) << a.hps << " " << int(a.available);
    }
    LogicaTx_SetTxStatus(0);

    // The index counts from 0 and the names from 1, so index 1 is PSU_2 in the flags and in the
    // log.
    setPsuStatus(1, 2);
    handlePsuStatus(149);
    EXPECT_EQ(getAlarmField5(ALARM_PSU_2_STATUS), 1);
    EXPECT_EQ(count(eventLog(), "EVENT: Alm PSU_2 Status <--- In\n"), 1u);
    // The flag already drops on the step from 2 to 1, but the Out line is written only when the
    // status reaches 0. The log and the flag thus part company here.
    setPsuStatus(1, 1); // to 1: no line
    handlePsuStatus(149);
    EXPECT_EQ(getAlarmField5(ALARM_PSU_2_STATUS), 0);
    setPsuStatus(1, 0);
    handlePsuStatus(149);
    EXPECT_EQ(count(eventLog(), "EVENT: Alm PSU_2 Status ---> Out\n"), 1u);
    // One In and one Out make two lines in total, which proves that the step to 1 wrote nothing of
    // either kind.
    EXPECT_EQ(count(eventLog(), "PSU_2 Status"), 2u);
    setPsuStatus(0, 3);
    LogicaTx_SetTxStatus(1);
    handlePsuStatus(149);
    EXPECT_EQ(getAlarmField5(ALARM_PSU_1_STATUS), 0) << "cleared during a power change";
}

TEST_F(AlarmHandlersTest, InputModuleLinesAndTheMuteOfAlarm2)
{
    // With 2 the input alarm mutes; the end of the test sets 1 and raises the same alarm without a
    // mute.
    setInputAlarmVsTxStatus(2);
    setAlarmState(ALARM_GROUP_INPUT_ALM, 1);
    handleInputModule(2);
    EXPECT_EQ(getAlarmField0(ALARM_GROUP_INPUT_ALM), 1);
    setAlarmState(ALARM_GROUP_INPUT_WRN, 1); // a group 6 change under group 2 reads as Out
    handleInputModule(2);
    setAlarmState(ALARM_GROUP_INPUT_WRN, 0);
    handleInputModule(2);
    // Group 6 rose and fell while group 2 was raised, and each of the two changes wrote an Out
    // line.
    EXPECT_EQ(count(eventLog(), "EVENT: Wrn Input Module ---> Out\n"), 2u);
    // Both groups change before a single call, which has to write the Alm Out and the Wrn In
    // together.
    setAlarmState(ALARM_GROUP_INPUT_ALM, 0);
    setAlarmState(ALARM_GROUP_INPUT_WRN, 1);
    handleInputModule(2);
    EXPECT_EQ(getAlarmField0(ALARM_GROUP_INPUT_ALM), 0);
    EXPECT_EQ(count(eventLog(), "EVENT: Alm Input Module <--- In\n"), 1u);
    EXPECT_EQ(count(eventLog(), "EVENT: Alm Input Module ---> Out\n"), 1u);
    // A total of one also shows that the earlier rise of group 6, under group 2, was not logged as
    // In.
    EXPECT_EQ(count(eventLog(), "EVENT: Wrn Input Module <--- In\n"), 1u);
    setInputAlarmVsTxStatus(1);
    setAlarmState(ALARM_GROUP_INPUT_ALM, 1);
    handleInputModule(2);
    EXPECT_EQ(getAlarmField0(ALARM_GROUP_INPUT_ALM), 0);
}

TEST_F(AlarmHandlersTest, InputAlarmsWaitFiveSecondsAfterASwitchAndChooseTheirGroup)
{
    struct Case {
        uint32_t backup, onAir;
        uint8_t primaryLost, secondaryLost;
        uint8_t s67, s69, g2, g6;
    };
    // Without a backup, the loss of the primary raises group 2. With one, a single loss is only
    // group 6, and group 2 needs both inputs lost. The input on air does not alter the group in
    // these rows.
    const Case cases[] = {
        {0, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 1, 0, 0, 1}, {1, 0, 1, 1, 1, 1, 1, 0},
        {1, 0, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 0, 1, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 0},
    };
    setInputPresAlmEnable(1);
    for (const Case& c : cases) {
        setInputBackup(c.backup);
        setOnAirInput(c.onAir);
        // The event bits say present and the table says lost, hence the negation.
        setEventBit(!c.primaryLost, EVENT_PRIMARY_PRESENT);
        setEventBit(!c.secondaryLost, EVENT_SECONDARY_PRESENT);
        // Both groups start each row clear, so a group found raised was raised by this row's call.
        setAlarmState(ALARM_GROUP_INPUT_ALM, 0);
        setAlarmState(ALARM_GROUP_INPUT_WRN, 0);
        // One call under number 67 settles both inputs: the states of 67 and 69 are read after it.
        handleInputs(67);
        EXPECT_EQ(getAlarmState(ALARM_PRIMARY_INPUT), c.s67);
        EXPECT_EQ(getAlarmState(ALARM_SECONDARY_INPUT), c.s69);
        EXPECT_EQ(getAlarmState(ALARM_GROUP_INPUT_ALM), c.g2) << c.backup << c.onAir << int(c.primaryLost) << int(c.secondaryLost);
        EXPECT_EQ(getAlarmState(ALARM_GROUP_INPUT_WRN), c.g6) << c.backup << c.onAir << int(c.primaryLost) << int(c.secondaryLost);
    }
    EXPECT_EQ(eventCell(EVENT_PRIMARY_INPUT_ALARM), 1);
}

TEST_F(AlarmHandlersTest, TxWarningAndAlarmEdges)
{
    raiseSummaryFlag(1, 1);
    raiseSummaryFlag(3, 1);
    handleTxAlarmWarning(0);
    // Nothing has changed since the call before, so this one must not add a line.
    handleTxAlarmWarning(0);
    // Flag 3 gives way to flag 2 between two calls while flag 1 stays up. The counts at the end
    // allow each of the four lines just once over the whole sequence.
    raiseSummaryFlag(3, 0);
    raiseSummaryFlag(2, 1);
    handleTxAlarmWarning(0);
    raiseSummaryFlag(1, 0);
    raiseSummaryFlag(2, 0);
    handleTxAlarmWarning(0);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Warning <--- In\n"), 1u);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Warning ---> Out\n"), 1u);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Alarm <--- In\n"), 1u);
    EXPECT_EQ(count(eventLog(), "EVENT: TX Alarm ---> Out\n"), 1u);
}

TEST_F(AlarmHandlersTest, ExternalReferenceWordFollowsAlarms95To97)
{
    setFreqRefSource(1);
    setAlarmInput(ALARM_EXT_10MHZ_MISSING, 1);
    handleCommon(95);
    // The word has the opposite sense of the input: 0 while the reference is missing, 1 once it is
    // back.
    EXPECT_EQ(getRefEventWord(), 0u);
    EXPECT_EQ(eventCell(EVENT_EXT_REF_PRESENT), 0);
    setAlarmInput(ALARM_EXT_10MHZ_MISSING, 0);
    handleCommon(95);
    EXPECT_EQ(getRefEventWord(), 1u);
    EXPECT_EQ(eventCell(EVENT_EXT_REF_PRESENT), 1);
    // Not in use: the raw byte's absence, and the Alm flag cleared.
    setFreqRefSource(2);
    // Set by hand so that the check below sees the handler clear it; otherwise it could pass on a
    // flag that was never set.
    setAlarmField3(ALARM_EXT_10MHZ_MISSING, 1);
    setAlarmInput(ALARM_EXT_10MHZ_MISSING, 1);
    handleCommon(95);
    EXPECT_EQ(getRefEventWord(), 0u);
    EXPECT_EQ(getAlarmState(ALARM_EXT_10MHZ_MISSING), 0);
    EXPECT_EQ(getAlarmField3(ALARM_EXT_10MHZ_MISSING), 0);
}

TEST_F(AlarmHandlersTest, PrimaryPowerFailFollowsAlarm105AfterTheDelay)
{
    setAlarmInput(ALARM_PRIMARY_POWER_SOURCE, 1);
    // The delay is counted in calls, since the clock does not move here: 39 calls leave the
    // request at 0 and the 40th sets it.
    for (int i = 0; i < 39; i++)
        handleCommon(105);
    EXPECT_EQ(getSelfShutdownPending(), 0u);
    handleCommon(105);
    EXPECT_EQ(getSelfShutdownPending(), 1u);
    EXPECT_EQ(getStatusBitA(79), 1);
}

TEST_F(AlarmHandlersTest, AesEbuErrorRequestsAResetAtMostEveryThreeSeconds)
{
    setOutputConfiguration(27);
    setInputCfg(1);
    setAlarmInput(ALARM_AES_EBU, 1);
    handleCommon(53);
    EXPECT_EQ(isReprogramRequested(REQ_AES_EBU), 1);
    EXPECT_EQ(getAlarmState(ALARM_GROUP_INPUT_ALM), 1);
    // Serves the first request, so that a request seen further down can only be a new one.
    ServiceReprogramRequests();
    // Exactly three seconds are not yet enough. The 1.1 s added below make 4.1 s since the first
    // request, which is past the limit.
    advanceSeconds(3);
    handleCommon(53);
    EXPECT_EQ(isReprogramRequested(REQ_AES_EBU), 0);
    advanceSeconds(1.1);
    handleCommon(53); // re-armed on this call, requested on the next
    handleCommon(53);
    EXPECT_EQ(isReprogramRequested(REQ_AES_EBU), 1);
}

TEST_F(AlarmHandlersTest, HundredMegahertzRetriesEverySixthScanWithBookLines)
{
    setUnitWord8(1);
    // A recognisable level in the saved copy, which the relock has to write back as the current
    // one.
    setForceDacLevelSaved(123);
    // Twelve calls at one retry in six give two retry lines, whereas the loss of lock is written
    // once, on its edge.
    setAlarmInput(ALARM_100MHZ_REF, 1);
    for (int i = 0; i < 12; i++)
        handleRetry(61);
    EXPECT_EQ(count(book(), "INFO: Retry prog ALM_100MHZ_PLL_LOCK n. "), 2u);
    EXPECT_EQ(count(book(), "INFO: 100 MHz Ref. <--- not Locked\n"), 1u);
    // These lines belong to the book alone; the event log must not carry them.
    EXPECT_EQ(eventLog().find("100 MHz"), std::string::npos);
    setAlarmInput(ALARM_100MHZ_REF, 0);
    handleRetry(61);
    EXPECT_EQ(count(book(), "INFO: 100 MHz Ref. ---> Locked\n"), 1u);
    EXPECT_EQ(getForceDacLevel(), 123);
    // Without the Low Noise board the alarm is not raised.
    setUnitWord8(0);
    setAlarmInput(ALARM_100MHZ_REF, 1);
    handleRetry(61);
    EXPECT_EQ(getAlarmState(ALARM_100MHZ_REF), 0);
}

// The level written back on a relock is the one last set: a configured
// level survives the relock.
TEST_F(AlarmHandlersTest, RelockWritesBackTheLevelLastSet)
{
    setUnitWord8(1);
    // Set through the normal setter, which has to update the saved copy as well. The test before
    // this one writes that copy directly.
    setForceDacLevel(40000, 0);
    EXPECT_EQ(getForceDacLevelSaved(), 40000);
    setAlarmInput(ALARM_100MHZ_REF, 1);
    handleRetry(61);
    setAlarmInput(ALARM_100MHZ_REF, 0);
    handleRetry(61);
    EXPECT_EQ(count(book(), "INFO: 100 MHz Ref. ---> Locked\n"), 1u);
    EXPECT_EQ(getForceDacLevel(), 40000);
}

TEST_F(AlarmHandlersTest, TimeReferenceMutesByItsOwnRule)
{
    setNetMode(1);
    setTimeRefSource(1);
    setMuteTrefAbsent(1);
    struct Case {
        uint32_t code;
        uint8_t mutes;
    };
    // Codes 0, 25 and 48 give a warning without a mute, and 12 mutes without the warning, so
    // exactly one of the two fields is set in each case.
    for (const Case& c : {Case{0, 0}, Case{25, 0}, Case{48, 0}, Case{12, 1}}) {
        cfgSetElement(KEYROW(OutputCfgCode), 0, c.code);
        // The input stays at 1 from row to row, so the last one also shows the warning turning
        // into a mute while the alarm stands.
        setAlarmInput(ALARM_TIME_REF, 1);
        handleReferenceLock(46);
        EXPECT_EQ(getAlarmField0(ALARM_TIME_REF), c.mutes) << c.code;
        EXPECT_EQ(getAlarmField5(ALARM_TIME_REF), !c.mutes) << c.code;
    }
    // Without net_mode 1 the alarm is cleared outright.
    setNetMode(0);
    handleReferenceLock(46);
    EXPECT_EQ(getAlarmState(ALARM_TIME_REF), 0);
    EXPECT_EQ(count(eventLog(), "EVENT: Time Ref. ---> Locked\n"), 1u);
}

TEST_F(AlarmHandlersTest, SecondFamilySummaryBitsAndReferenceHoldoverNeverRises)
{
    setAlarmState(ALARM_AMPLI_50V_PRESENCE, 1);
    handleAmpSummary(131);
    EXPECT_EQ(getAlarmState(ALARM_GROUP_AMP_PSU), 1);
    // This bit means no fault, so it is 0 while the alarm stands and returns to 1 below.
    EXPECT_EQ(ampCell(AMP_EVENT_NO_AMP_FAULT), 0);
    // Has to follow the summary call, which raises the group state that is carried into the bit
    // here.
    handleAmpGroupBits(0);
    EXPECT_EQ(ampCell(AMP_EVENT_GROUP_PSU), 1);
    setAlarmState(ALARM_AMPLI_50V_PRESENCE, 0);
    // The test clears the group itself along with its cause, so the summary runs with neither of
    // them raised.
    setAlarmState(ALARM_GROUP_AMP_PSU, 0);
    handleAmpSummary(131);
    EXPECT_EQ(ampCell(AMP_EVENT_NO_AMP_FAULT), 1);
    setTxOnState(1);
    handleAmpTxOnBit(0);
    EXPECT_EQ(ampCell(AMP_EVENT_TX_ON), 1);

    setSystemClockSource(1);
    // A missing PPS is flagged with clock source 1 selected, and the holdover state must still
    // stay at 0.
    setAlarmField5(ALARM_EXT_PPS_MISSING, 1);
    handleHoldover(98);
    EXPECT_EQ(getAlarmState(ALARM_REFERENCE_HOLDOVER), 0);
}

} // namespace
