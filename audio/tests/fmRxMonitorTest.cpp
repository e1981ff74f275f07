// FM receiver monitor against the simulated tuner and down-converter of the
// full board, on the virtual clock.
#include "audio/fmRxMonitor.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "audio/inputKeyHooks.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/rdsKeys.h"
#include "alarms/logicaTxKeyHooks.h"
#include "audio/audioMeasures.h"
#include "base/locks.h"
#include "hw/downConverter.h"
#include "hw/fpgaWindows.h"
#include "hw/si4769.h"
#include "ids/alarmIds.h"
#include "sim/simModels.h"
#include "sim/simSi4769.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Fixture for the receiver on the simulated full board. The monitor, the down-converter and the
// windows are reset for each test, and the semaphores made in SetUp() are removed before the
// sandbox is taken down.
class FmRx : public SandboxTest {
protected:
    FmRx() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        // The board profile is in the environment just while the base class builds the sandbox;
        // removing it at once keeps it from later tests in the same process.
        setenv("CORVANE_BOARD_PROFILE", "full", 1);
        SandboxTest::SetUp();
        unsetenv("CORVANE_BOARD_PROFILE");
        sem_sys_init();
        fmRxMonitorResetForTest();
        downConvResetForTest();
        fpgaWindowsResetForTest();
        ASSERT_EQ(initAxi(), 0);
    }
    void TearDown() override
    {
        sem_sys_remove();
        SandboxTest::TearDown();
    }
    static SimModel* tuner() { return simModelOf(simFindDevice(SIM_BUS_I2C0, SI4769_ADDRESS)); }
    // Changes one byte in the simulated tuner directly, without a bus transfer: a reading to be
    // returned or the command that is to fail.
    static void set(uint32_t r, uint8_t v) { tuner()->poke(r, &v, 1); }
    static int tunerFreq()
    {
        // The tuner holds its frequency high byte first in units of 10 kHz: 0x26, 0x48 is 9800, or
        // 98000 kHz.
        uint8_t b[2] = {};
        tuner()->peek(SI4769_SIM_FREQ, b, 2);
        return b[0] << 8 | b[1];
    }
    // Brings the receiver up, without the down-converter unless asked.
    void start(bool downConverter = false)
    {
        // The device has to be marked absent before detection, which then reports system 1, the
        // tuner alone, instead of 2.
        if (!downConverter)
            simFindDevice(SIM_BUS_I2C1, 0x2E)->absent.store(1);
        fmRx_Init();
        ASSERT_EQ(fmRx_DetectSystem(1, 0), 1);
        ASSERT_EQ(getFmRxSystem(), downConverter ? 2 : 1);
    }
    static FmRxContext& c() { return *fmRx_GetContext(); }
};

// The alarm set's configuration word describes the alarms as built: each
// logged, severity 1, no trap.
TEST_F(FmRx, TheAlarmSetsConfigurationWordIsTheAlarmsAsBuilt)
{
    fmRx_Init();
    uint32_t built = 0;
    // Each alarm sets its log bit at position i and the value 1 in a two-bit severity field at 16
    // + 2i. For RSSI, index 1, those are bits 1 and 18.
    for (uint32_t i : {FMRX_ALM_SNR, FMRX_ALM_RSSI, FMRX_ALM_ASSI200, FMRX_ALM_ASSI_FILTER_EV, FMRX_ALM_RDS_SYNC_MISS,
                       FMRX_ALM_SUMMARY})
        built |= 1u << i | 1u << (16 + 2 * i);
    EXPECT_EQ(AlarmSet_GetConfigWord(c().alarms), built);
    // The word must also be in the database cell, which is where clients read it.
    EXPECT_EQ(readDbAreaCell(CELL_FMRX_ALARM_CONFIG), built);
}

TEST_F(FmRx, NominalFrequencyIsRoundedAndThePollTunes)
{
    start();
    EXPECT_NE(book().find("Detected FM Rx System"), std::string::npos);
    // Setting the frequency stores the rounded value but does not tune: the mode stays 0 until a
    // poll runs.
    c().frqNom.set(&c().frqNom, 98030);
    EXPECT_EQ(fmRx_GetNominalFrequency(), 98000u);
    EXPECT_EQ(getFmRxMode(), 0);
    fmRx_MeasurePollig();
    EXPECT_EQ(getFmRxMode(), 2);
    EXPECT_EQ(tunerFreq(), 9800);
    FmRxStatusRecord rec;
    ASSERT_EQ(fmRx_GetStatus(98000, &rec, 0), 1);
    EXPECT_EQ(rec.words[0], 98000u);
    // The level is signed but travels in an unsigned word, hence the cast; the configured receive
    // offset is already added.
    EXPECT_EQ(static_cast<int32_t>(rec.words[2]), 60 + getLevelRxOffset_dB());
    // A failed tuning gives mode 3, and the next poll retries.
    set(SI4769_SIM_ERR_CMD, 0x30);
    c().frqNom.set(&c().frqNom, 99000);
    fmRx_MeasurePollig();
    EXPECT_EQ(getFmRxMode(), 3);
    EXPECT_NE(book().find("Error on fmRx_MeasurePollig: fmRx_Tuning Fails"), std::string::npos);
    set(SI4769_SIM_ERR_CMD, 0);
    // The frequency is not set again here: the poll itself sees that the wanted one is not tuned
    // yet and retries.
    fmRx_MeasurePollig();
    EXPECT_EQ(getFmRxMode(), 2);
    EXPECT_EQ(tunerFreq(), 9900);
}

// The measured deviations replace the receiver's own values in a repeater whose audio measures
// don't come from the receiver. The PI code needs the same conditions and the RDS relay switched
// on as well; otherwise it is 0.
TEST_F(FmRx, ARepeaterRecordCarriesTheMeasuredDeviationsAndTheRelayedPi)
{
    start();
    FmRxStatusRecord rec;
    ASSERT_EQ(fmRx_Tuning(98000, &rec, 0), 1);
    setMeasuredFmDeviation(75);
    setMeasuredAuxDeviation(4000);
    setCurrentRDSDSN(3);
    // Index 2 holds the PI of data set number 3, the current one.
    setPI(2, 0xC201);
    auto pi = [](const FmRxStatusRecord& r) {
        uint16_t v;
        // Byte 54 is the second half of word 13; memcpy reads it without an aliasing problem.
        memcpy(&v, reinterpret_cast<const uint8_t*>(r.words) + 54, 2);
        return v;
    };
    struct Row {
        uint32_t functionalType, measSource, rxRds;
        bool overridden;
        uint16_t pi;
    } rows[] = {
        {10, 0, 1, true, 0xC201}, // repeater relaying RDS
        {10, 0, 0, true, 0},      // repeater, RDS not relayed
        {10, 1, 1, false, 0},     // audio measures from the receiver
        {0, 0, 1, false, 0},      // no repeater
    };
    for (const Row& r : rows) {
        setFunctionalType(r.functionalType, 0);
        setInputRouteFlag(r.measSource);
        setInputRxRds(r.rxRds);
        ASSERT_EQ(fmRx_GetStatus(98000, &rec, 0), 1);
        // A record counts as overridden when words 10 and 14 both hold the measured 75 and 4000.
        EXPECT_EQ(rec.words[10] == 75u && rec.words[14] == 4000u, r.overridden) << r.functionalType << r.measSource;
        EXPECT_EQ(pi(rec), r.pi) << r.functionalType << r.measSource << r.rxRds;
    }
}

TEST_F(FmRx, DownConverterTakesTheChannelAndTheTunerTheShiftedIf)
{
    start(true);
    // The offset must be in place before tuning. With -2 the down-converter goes to 97900 kHz, 100
    // below the channel, and the tuner to 65900 kHz.
    c().intermFrqOffset.set(&c().intermFrqOffset, -2);
    FmRxStatusRecord rec;
    ASSERT_EQ(fmRx_Tuning(98000, &rec, 0), 1);
    EXPECT_EQ(tunerFreq(), 6590);
    EXPECT_EQ(c().downConvKHz, 97900u);
    // This is the frequency the tuner itself is on, not the channel asked for.
    EXPECT_EQ(fmRx_GetTunedFrequency(), 65900u);
    EXPECT_EQ(fmRx_IsLocked(), 1);
}

TEST_F(FmRx, TenRssiAlarmsSetTheFlagAndOneGoodReadingClearsIt)
{
    start();
    fmRx_MeasurePollig();
    ASSERT_EQ(getFmRxMode(), 2);
    Alarm* rssi = AlarmSet_GetAlarm(c().alarms, FMRX_ALM_RSSI);
    set(SI4769_SIM_RSQ + 5, 0); // RSSI -107
    // Nine low readings in a row must not raise the alarm yet; the tenth does. A short dip in the
    // signal therefore has no effect.
    for (int i = 0; i < 9; i++)
        fmRx_MeasurePollig();
    EXPECT_EQ(Alarm_GetState(rssi), 0);
    fmRx_MeasurePollig();
    EXPECT_EQ(Alarm_GetState(rssi), 1);
    set(SI4769_SIM_RSQ + 5, 167);
    // Clearing needs no count: the first good reading drops the state.
    fmRx_MeasurePollig();
    EXPECT_EQ(Alarm_GetState(rssi), 0);
}

TEST_F(FmRx, AlarmsMapOntoTheirIdsByConfigurationAndSeverity)
{
    start();
    fmRx_MeasurePollig();
    Alarm* rssi = AlarmSet_GetAlarm(c().alarms, FMRX_ALM_RSSI);
    // Logged, no trap, severity 3, the level at which this alarm mutes.
    Alarm_Configure(rssi, 1, 0, 3);
    Alarm_Set(rssi, 1);
    // Configuration 24 puts the receiver's audio on air, so the alarm acts in full: fields 0 and 6
    // are set and the warning in field 7 is not.
    setOutputCfg(24);
    fmRx_UpdateAlarms();
    EXPECT_EQ(getAlarmField0(ALARM_FM_RX_RSSI), 1);
    EXPECT_EQ(getAlarmField6(ALARM_FM_RX_RSSI), 1);
    EXPECT_EQ(getAlarmField7(ALARM_FM_RX_RSSI), 0);

    // The primary configuration 24 held as backup while the secondary is on
    // air: the receiver's alarms count as warnings.
    setInputBackup(1);
    setOutputCfg(1);
    applyInputRouting(24);
    // Checks the setup first: 24 has to be the standby route, or the expectations below would test
    // another case.
    ASSERT_EQ(getStandbyInputRoute(), 24u);
    fmRx_UpdateAlarms();
    EXPECT_EQ(getAlarmField0(ALARM_FM_RX_RSSI), 0);
    EXPECT_EQ(getAlarmField6(ALARM_FM_RX_RSSI), 0);
    EXPECT_EQ(getAlarmField7(ALARM_FM_RX_RSSI), 1);
    // Without a backup input, or with a backup that is not the receiver,
    // nothing.
    setInputBackup(0);
    fmRx_UpdateAlarms();
    EXPECT_EQ(getAlarmField7(ALARM_FM_RX_RSSI), 0);
    // A backup is enabled again, but the routing names 1 and not 24, so the receiver is not the
    // standby source and the warning stays off.
    setInputBackup(1);
    applyInputRouting(1);
    fmRx_UpdateAlarms();
    EXPECT_EQ(getAlarmField7(ALARM_FM_RX_RSSI), 0);
}

// While the mode is 3 there are no valid readings to decide from, so fmRx_UpdateAlarms() holds the
// fields set earlier. Dropping them would put the transmitter back on air because of the failure
// itself.
TEST_F(FmRx, MuteDecidedByTheAlarmsSurvivesAFailedTuning)
{
    start();
    fmRx_MeasurePollig();
    Alarm* rssi = AlarmSet_GetAlarm(c().alarms, FMRX_ALM_RSSI);
    Alarm_Configure(rssi, 1, 0, 3);
    Alarm_Set(rssi, 1);
    setOutputCfg(24);
    fmRx_UpdateAlarms();
    ASSERT_EQ(getAlarmField0(ALARM_FM_RX_RSSI), 1);
    // Set by hand so that its clearing after the failed tuning can be seen.
    setAlarmField5(ALARM_FM_RX_SUMMARY, 1);

    // Retuning fails: only byte 5 of alarm 167 is cleared, the mute stays.
    set(SI4769_SIM_ERR_CMD, 0x30);
    c().frqNom.set(&c().frqNom, 99000);
    fmRx_MeasurePollig();
    ASSERT_EQ(getFmRxMode(), 3);
    fmRx_UpdateAlarms();
    EXPECT_EQ(getAlarmField0(ALARM_FM_RX_RSSI), 1);
    EXPECT_EQ(getAlarmField6(ALARM_FM_RX_RSSI), 1);
    EXPECT_EQ(getAlarmField5(ALARM_FM_RX_SUMMARY), 0);

    // Tuned again with the signal back, the alarms decide afresh.
    set(SI4769_SIM_ERR_CMD, 0);
    fmRx_MeasurePollig();
    ASSERT_EQ(getFmRxMode(), 2);
    // The alarm is cleared directly, and with the mode back at 2 the next update passes that on to
    // fields 0 and 6.
    Alarm_Set(rssi, 0);
    fmRx_UpdateAlarms();
    EXPECT_EQ(getAlarmField0(ALARM_FM_RX_RSSI), 0);
    EXPECT_EQ(getAlarmField6(ALARM_FM_RX_RSSI), 0);
}

} // namespace
