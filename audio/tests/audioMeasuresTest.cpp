// Audio level measures: conversions to Hz and dB, the channels the code on
// air does not carry, the raw alarms, the deviations of the two
// configurations and their cells.
#include "Config/StrutturaDati.h"
#include "Config/keyTable.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/synchroKeys.h"
#include "audio/audioMeasures.h"
#include "audio/inputSwitch.h"
#include "base/dbPool.h"
#include "ids/alarmIds.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class AudioMeasures : public SandboxTest {
protected:
    AudioMeasures() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL | SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        audioMeasuresResetForTest();
        // The deviations of the two configurations are held while the
        // inputs settle after an automatic switch: a switch made by an
        // earlier test would hold them here.
        inputSwitchResetForTest();
        SystemImage* im = getSystemImage();
        im->audio.frequencyDeviation = 75;
        im->audio.rdsDevHz = 7500;
        for (int16_t* t : {&im->audio.totAudioAlmThreshold, &im->audio.audioLeftAlmThreshold,
                           &im->audio.audioRightAlmThreshold, &im->audio.audioAuxAlmThreshold,
                           &im->audio.audioPilotAlmThreshold})
            *t = -20;
        im->input.outputCfgCode = 22; // stereo analog: every channel measured
    }
    static int32_t cellS(uint8_t s, uint8_t i) { return static_cast<int32_t>(readDbAreaCell(s, i)); }
    static int32_t cellS(DbCell c) { return cellS(c.section, c.index); }
};

TEST_F(AudioMeasures, MpxReadingToHzDbCellsAndAlarm)
{
    setMeasuredMpxLevelRaw(19200);
    EXPECT_EQ(getMeasuredMpxDeviation(), 75000u);
    EXPECT_EQ(getMeasuredMpxLevel_dB(), 0);
    EXPECT_EQ(readDbAreaCell(CELL_MEASURED_MPX_DEVIATION), 75000u);
    EXPECT_EQ(cellS(CELL_MEASURED_MPX_LEVEL_DB), 0);
    EXPECT_EQ(getAlarmInput(ALARM_ONAIR_MPX_MISSING), 0);
    // The primary is on air: its deviation is the MPX less the auxiliary.
    EXPECT_EQ(getPrimDeviation(), 75000u);
    EXPECT_EQ(readDbAreaCell(12, 14), 75000u);

    // A reading of 0: no deviation, -180 dB, the alarm raised.
    setMeasuredMpxLevelRaw(0);
    EXPECT_EQ(getMeasuredMpxDeviation(), 0u);
    EXPECT_EQ(cellS(CELL_MEASURED_MPX_LEVEL_DB), -180);
    EXPECT_EQ(getAlarmInput(ALARM_ONAIR_MPX_MISSING), 1);
    // 10 % of the nominal deviation is -20 dB: not below the threshold.
    setMeasuredMpxLevelRaw(1920);
    EXPECT_EQ(getMeasuredMpxLevel_dB(), -20);
    EXPECT_EQ(getAlarmInput(ALARM_ONAIR_MPX_MISSING), 0);
}

TEST_F(AudioMeasures, AudioChannelsAgainstTheirReferenceAndTheCodesWithoutThem)
{
    // Left at 90 % with AuxChSrc 0, right at 81 % with it set: both 0 dB.
    setMeasuredLeftLevelRaw(17280);
    EXPECT_EQ(getMeasuredLeftDeviation(), 67500u);
    EXPECT_EQ(getMeasuredLeftLevel_dB(), 0);
    getSystemImage()->input.auxChSrc = 1;
    setMeasuredRightLevelRaw(15552);
    EXPECT_EQ(getMeasuredRightDeviation(), 60750u);
    EXPECT_EQ(getMeasuredRightLevel_dB(), 0);
    EXPECT_EQ(cellS(CELL_MEASURED_RIGHT_LEVEL_DB), 0);

    // A low right channel raises 57.
    setMeasuredRightLevelRaw(100);
    EXPECT_EQ(getAlarmInput(ALARM_ONAIR_RIGHT_MISSING), 1);

    struct {
        uint32_t code;
        bool leftForced, rightForced;
    } cases[] = {{25, true, true}, {0, false, true}, {6, false, true}, {48, true, true}, {22, false, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.code);
        getSystemImage()->input.outputCfgCode = c.code;
        setAlarmInput(ALARM_ONAIR_LEFT_MISSING, 1);
        setAlarmInput(ALARM_ONAIR_RIGHT_MISSING, 1);
        setMeasuredLeftLevelRaw(c.code + 50);
        setMeasuredRightLevelRaw(c.code + 50);
        EXPECT_EQ(getMeasuredLeftDeviation() == 0 && getMeasuredLeftLevel_dB() == -180 && getAlarmInput(ALARM_ONAIR_LEFT_MISSING) == 0,
                  c.leftForced);
        EXPECT_EQ(getMeasuredRightDeviation() == 0 && getMeasuredRightLevel_dB() == -180 && getAlarmInput(ALARM_ONAIR_RIGHT_MISSING) == 0,
                  c.rightForced);
    }
    EXPECT_EQ(readDbAreaCell(CELL_MEASURED_LEFT_DEVIATION), getMeasuredLeftDeviation());
}

TEST_F(AudioMeasures, OnAirDeviationNeverWrapsBelowZero)
{
    getSystemImage()->fpga.measuredAuxDeviation = 80000;
    setMeasuredMpxLevelRaw(19200);
    EXPECT_EQ(getPrimDeviation(), 0u);
    EXPECT_EQ(readDbAreaCell(12, 14), 0u);
    getSystemImage()->fpga.measuredAuxDeviation = 5000;
    setMeasuredMpxLevelRaw(19200); // unchanged reading: the on-air deviation still follows
    EXPECT_EQ(getPrimDeviation(), 70000u);
    EXPECT_EQ(getPrimLevel_dB(), -1);

    // The secondary on air takes the MPX; the backup MPX goes to the primary.
    getSystemImage()->input.activeInput = 1;
    setMeasuredMpxDeviationB(75000);
    EXPECT_EQ(readDbAreaCell(12, 12), 75000u);
    EXPECT_EQ(cellS(12, 13), 0);
    EXPECT_EQ(getAlarmInput(ALARM_BACKUP_INPUT), 0);
    EXPECT_EQ(getPrimDeviation(), 75000u);
    setMeasuredMpxLevelRaw(0);
    EXPECT_EQ(getSecDeviation(), 0u);
    setMeasuredMpxDeviationB(0);
    EXPECT_EQ(getAlarmInput(ALARM_BACKUP_INPUT), 1);
}

TEST_F(AudioMeasures, AuxiliaryPilotAndReceiverPaths)
{
    // Raw path: the auxiliary against rds_dev_hz (7500 Hz is 0 dB).
    getSystemImage()->input.outputCfgCode = 26;
    setMeasuredAuxLevelRaw(1920);
    EXPECT_EQ(getMeasuredAuxDeviation(), 7500u);
    EXPECT_EQ(getMeasuredAuxLevel_dB(), 0);
    EXPECT_EQ(readDbAreaCell(CELL_MEASURED_AUX_DEVIATION), 7500u);
    // A code without an auxiliary channel forces it quiet.
    getSystemImage()->input.outputCfgCode = 22;
    setAlarmInput(ALARM_ONAIR_AUX_MISSING, 1);
    setMeasuredAuxLevelRaw(1920);
    EXPECT_EQ(getMeasuredAuxDeviation(), 0u);
    EXPECT_EQ(cellS(12, 10), -180);
    EXPECT_EQ(getAlarmInput(ALARM_ONAIR_AUX_MISSING), 0);
    // Back on a code with the channel, the unchanged reading is converted
    // again, and the on-air deviation is the MPX less it.
    getSystemImage()->input.outputCfgCode = 26;
    setMeasuredAuxLevelRaw(1920);
    EXPECT_EQ(getMeasuredAuxDeviation(), 7500u);
    EXPECT_EQ(getMeasuredAuxLevel_dB(), 0);
    EXPECT_EQ(readDbAreaCell(CELL_MEASURED_AUX_DEVIATION), 7500u);
    setMeasuredMpxLevelRaw(19200);
    EXPECT_EQ(getPrimDeviation(), 67500u);
    // A second unchanged reading changes nothing.
    setMeasuredAuxLevelRaw(1920);
    EXPECT_EQ(getMeasuredAuxDeviation(), 7500u);
    getSystemImage()->input.outputCfgCode = 22;

    // Direct setters of the receiver path: 0.1 of the nominal deviation.
    setMeasuredAuxDeviation(750);
    EXPECT_EQ(getMeasuredAuxLevel_dB(), -20);
    setMeasuredPilotDeviation(7500);
    EXPECT_EQ(getMeasuredPilotLevel_dB(), 0);
    EXPECT_EQ(readDbAreaCell(CELL_MEASURED_PILOT_DEVIATION), 7500u);
    EXPECT_EQ(cellS(12, 11), 0);
    setMeasuredPilotLevelRaw(19);
    EXPECT_EQ(getMeasuredPilotDeviation(), 74u);
    EXPECT_EQ(getAlarmInput(ALARM_AUDIO_PILOT_MISSING), 1);
    setMeasuredMpxDeviation(37500);
    EXPECT_EQ(getMeasuredMpxLevel_dB(), -6);
    setMeasuredFmDeviationRaw(5201);
    EXPECT_EQ(getMeasuredFmDeviation(), 74996u);
}

// The readings of the hardware's start are converted before the
// configuration is loaded; once it is, every measure is converted again at
// its next reading, even an unchanged one, and only once.
TEST_F(AudioMeasures, ReadingsAreConvertedAgainWithTheConfigurationLoaded)
{
    SystemImage* im = getSystemImage();
    im->input.outputCfgCode = 26;
    FpgaMeasureWords w = {};
    w.mpxLevel = 0x3C00;
    w.leftLevel = 0x3C00;
    w.rightLevel = 0x3C00;
    w.auxLevel = 0x300;
    w.pilotLevel = 0x6C0;
    w.fmDeviation = 5201;
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredLeftDeviation(), 60000u);
    EXPECT_EQ(getMeasuredPilotDeviation(), 6750u);

    // The configuration loaded: 73 kHz, the auxiliary channel as source.
    im->audio.frequencyDeviation = 73;
    im->audio.rdsDevHz = 2920;
    im->input.auxChSrc = 1;
    convertMeasuresAgain();
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredLeftDeviation(), 58400u);
    EXPECT_EQ(getMeasuredRightDeviation(), 58400u);
    EXPECT_EQ(readDbAreaCell(CELL_MEASURED_LEFT_DEVIATION), 58400u);
    EXPECT_EQ(cellS(CELL_MEASURED_LEFT_LEVEL_DB), 0);
    EXPECT_EQ(cellS(CELL_MEASURED_RIGHT_LEVEL_DB), 0);
    EXPECT_EQ(getMeasuredPilotDeviation(), 6570u);
    EXPECT_EQ(readDbAreaCell(CELL_MEASURED_PILOT_DEVIATION), 6570u);
    EXPECT_EQ(cellS(12, 11), -1);
    EXPECT_EQ(getMeasuredAuxDeviation(), 2920u);
    EXPECT_EQ(getMeasuredAuxLevel_dB(), 0);
    EXPECT_EQ(getMeasuredMpxDeviation(), 60000u);
    EXPECT_EQ(getMeasuredMpxLevel_dB(), -2);
    EXPECT_EQ(getMeasuredFmDeviation(), 74996u * 73 / 75);

    // Once converted, unchanged readings are skipped again: a level set by
    // hand stays until the reading changes. The on-air deviation is the MPX
    // less the auxiliary deviation of the reading before.
    im->fpga.measuredLeftLevel_dB = 7;
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredLeftLevel_dB(), 7);
    EXPECT_EQ(getPrimDeviation(), 60000u - 2920u);
    EXPECT_EQ(getPrimLevel_dB(), -2);
    w.leftLevel = 0x3C01;
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredLeftLevel_dB(), 0);
}

// The measure words of a status block decode: each reading taken, then the
// backup MPX deviation by the standby route.
// The RDS level code (the defaults set 2048) sets the RDS level and with it
// the deviation the auxiliary channel is measured against: what a unit
// shows, saves and measures against agree from its first start.
TEST_F(AudioMeasures, RdsLevelCodeSetsTheRdsDeviationWithItsLevel)
{
    setRdsLevelCode(2048);
    EXPECT_EQ(getRdsInternalLevelPercentage(), 93);
    EXPECT_EQ(getRdsDevHz(), 6975u); // 93 per mille of 75 kHz
    EXPECT_EQ(readDbAreaCell(CELL_RDS_INTERNAL_LEVEL_PERCENTAGE), 93u);
    EXPECT_EQ(readDbAreaCell(9, 43), 6975u);
}

// The RDS and pilot deviations are their levels' shares of the deviation:
// a deviation changed while running moves them as the next start's
// derivation from the saved levels does, and the auxiliary channel reads
// what it reads after that start. Reading 760 is 2889 Hz at 73 kHz: -7 dB
// against 93 per mille of 73 kHz (6789 Hz), -8 dB against that of 75 kHz.
TEST_F(AudioMeasures, ADeviationChangedWhileRunningMovesTheLevelDeviations)
{
    setRdsLevelCode(2048); // 93 per mille
    setLevelPilotPercentage(103);
    ASSERT_EQ(getRdsDevHz(), 6975u);
    getSystemImage()->input.outputCfgCode = 26;
    setMeasuredAuxLevelRaw(760);
    setFrequencyDeviation(73);
    EXPECT_EQ(getRdsDevHz(), 6789u);
    EXPECT_EQ(readDbAreaCell(9, 43), 6789u);
    EXPECT_EQ(getPilotDevHz(), 7519u);
    EXPECT_EQ(readDbAreaCell(9, 42), 7519u);
    EXPECT_EQ(getRdsInternalLevelPercentage(), 93) << "the levels stay";
    EXPECT_EQ(getLevelPilotPercentage(), 103);
    setMeasuredAuxLevelRaw(760);
    EXPECT_EQ(getMeasuredAuxDeviation(), 2889u);
    EXPECT_EQ(getMeasuredAuxLevel_dB(), -7);
    EXPECT_EQ(cellS(12, 10), -7);
}

// A change of the configuration the measures are converted with, made while
// running, converts steady readings again: what they show is what a fresh
// conversion with the new value gives, and not what the old one gave.
TEST_F(AudioMeasures, SteadyReadingsFollowAChangeOfTheirConfiguration)
{
    struct Case {
        const char* what;
        void (*change)();
    } cases[] = {
        {"frequency_deviation", [] { setFrequencyDeviation(73); }},
        {"rds_dev_hz", [] { setRdsDevHz(2920); }},
        {"RdsInternalLevel_Percentage", [] { setRdsInternalLevelPercentage(500); }},
        {"RDS level code", [] { setRdsLevelCode(2048); }},
        {"AuxChSrc", [] { setAuxChSrc(1); }},
        {"TotAudio_AlmThreshold", [] { setTotAudioAlmThreshold(-3); }},
        {"AudioLeft_AlmThreshold", [] { setAudioLeftAlmThreshold(-3); }},
        {"AudioRight_AlmThreshold", [] { setAudioRightAlmThreshold(-3); }},
        {"AudioAux_AlmThreshold", [] { setAudioAuxAlmThreshold(-3); }},
        {"AudioPilot_AlmThreshold", [] { setAudioPilotAlmThreshold(-3); }},
    };
    // Every channel about 10 dB below its reference.
    FpgaMeasureWords w = {};
    w.mpxLevel = 6070;
    w.leftLevel = 5460;
    w.rightLevel = 5460;
    w.auxLevel = 0x300 * 10 / 32;
    w.pilotLevel = 546;
    w.fmDeviation = 5201;
    auto shown = [] {
        std::vector<int64_t> v = {getMeasuredMpxDeviation(), getMeasuredMpxLevel_dB(), getMeasuredLeftDeviation(),
                                  getMeasuredLeftLevel_dB(), getMeasuredRightDeviation(), getMeasuredRightLevel_dB(),
                                  getMeasuredAuxDeviation(), getMeasuredAuxLevel_dB(), getMeasuredPilotDeviation(),
                                  cellS(CELL_MEASURED_LEFT_LEVEL_DB), readDbAreaCell(CELL_MEASURED_LEFT_DEVIATION)};
        for (uint32_t a : {ALARM_ONAIR_MPX_MISSING, ALARM_ONAIR_AUX_MISSING, ALARM_ONAIR_LEFT_MISSING,
                           ALARM_ONAIR_RIGHT_MISSING, ALARM_AUDIO_PILOT_MISSING})
            v.push_back(getAlarmInput(a));
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SystemImage* im = getSystemImage();
        im->audio.frequencyDeviation = 75;
        im->audio.rdsDevHz = 7500;
        im->input.auxChSrc = 0;
        for (int16_t* t : {&im->audio.totAudioAlmThreshold, &im->audio.audioLeftAlmThreshold,
                           &im->audio.audioRightAlmThreshold, &im->audio.audioAuxAlmThreshold,
                           &im->audio.audioPilotAlmThreshold})
            *t = -20;
        im->input.outputCfgCode = 26;
        convertMeasuresAgain();
        takeFpgaMeasures(w);
        std::vector<int64_t> before = shown();
        c.change();
        takeFpgaMeasures(w);
        std::vector<int64_t> after = shown();
        convertMeasuresAgain();
        takeFpgaMeasures(w);
        EXPECT_EQ(after, shown());
        EXPECT_NE(after, before);
    }
}

TEST_F(AudioMeasures, FpgaMeasureWordsAndTheBackupDeviation)
{
    setInputBackup(1);
    cfgSetElement(KEYROW(StandbyInputRoute), 0, 22);
    // Pilot raw 2: 2 x 75000 / 19200 = 7 Hz.
    FpgaMeasureWords w = {};
    w.mpxLevel = 0x0102;
    w.pilotLevel = 2;
    w.backupL = 0x10;
    w.backupR = 0x20;
    w.fmDeviation = 0x1122;
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredMpxLevelRaw(), 0x0102);
    EXPECT_EQ(getMeasuredFmDeviationRaw(), 0x1122);
    EXPECT_EQ(getBackupLFreqDevRaw(), 0x10);
    EXPECT_EQ(getBackupRFreqDevRaw(), 0x20);
    EXPECT_EQ(getMeasuredPilotDeviation(), 7u);
    // Routes 22, 23, 26 and 27: the larger backup channel plus the pilot.
    EXPECT_EQ(getMeasuredMpxDeviationB(), 0x27u);

    // Routes 24 and 28 scale the FM deviation by the relative deviation:
    // raw 5201 is 5201 x 14.4195556640625 = 74996 Hz.
    cfgSetElement(KEYROW(StandbyInputRoute), 0, 28);
    setRelativeFreqDev(50);
    w = {};
    w.fmDeviation = 5201;
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredFmDeviation(), 74996u);
    EXPECT_EQ(getMeasuredMpxDeviationB(), 37498u);
    // Any other route: the backup left channel.
    cfgSetElement(KEYROW(StandbyInputRoute), 0, 3);
    w.backupL = 0x30;
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredMpxDeviationB(), 0x30u);
    // No backup input: 0.
    setInputBackup(0);
    takeFpgaMeasures(w);
    EXPECT_EQ(getMeasuredMpxDeviationB(), 0u);
}

} // namespace
