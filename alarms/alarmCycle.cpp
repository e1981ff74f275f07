// Alarm cycle: the 250 ms scan of the edge handlers with its hold-off, and
// the mute decision of every main-loop pass.
#include "alarms/alarmCycle.h"

#include "Config/StrutturaDati.h"
#include "Config/configCycle.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "alarms/alarmHandlers.h"
#include "alarms/alarmKeys.h"
#include "audio/fmRxMonitor.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "hw/fpgaMaintenance.h"
#include "platform/clock.h"
#include "power/ampFamily.h"
#include "power/rfKeyHooks.h"
#include "ids/alarmIds.h"

namespace {

// A pending change of this configuration group holds the scan off.
constexpr uint32_t kHoldOffGroup = 0x100;
constexpr uint32_t kHoldOffSeconds = 3;

struct ScanStep {
    void (*handler)(uint8_t id);
    uint8_t id;
};

void fmRxAlarms(uint8_t)
{
    fmRx_UpdateAlarms();
}

constexpr uint8_t kGroups[] = {1, 2, 3, 4, 5, 6, 7, 131, 132, 133};

// Every family, after the group reset.
constexpr ScanStep kCommonScan[] = {
    {handleCommon, 105},        {handleCommon, 44},         {handleCommon, 45},
    {handleCommon, 102},        {handleInterlock, 101},     {handleRetry, 41},
    {handleRetry, 40},          {handleRetry, 42},          {handleRetry, 49},
    {handleCommon, 95},         {handleCommon, 94},         {handleCommon, 96},
    {handleCommon, 97},         {handleReferenceLock, 43},  {handleReferenceLock, 46},
    {handleRetry, 61},          {handleHoldover, 98},       {handleCommon, 53},
    {handleCommon, 62},         {handleCommon, 63},         {fmRxAlarms, 0},
    {handleTimedAudio, 56},     {handleTimedAudio, 57},     {handleTimedAudio, 54},
    {handleTimedAudio, 55},     {handleTimedAudio, 64},     {handleCommon, 59},
    {handleInputs, 67},         {handleCommon, 129},
};

// First family, while an amplifier is detected and not disabled.
constexpr ScanStep kFamily0Scan[] = {
    {handleCommon, 118}, {handleCommon, 120},         {handleCommon, 48},
    {handleCommon, 47},  {handleCommon, 128},         {handleAmpTemperature, 123},
    {handleCommon, 124}, {handleFans, 126},
};
// The amplifier's own forward and reflected power alarms, of the first
// family's models that report them.
constexpr ScanStep kAmpPowerScan[] = {{handleCommon, 139}, {handleCommon, 140}};

constexpr ScanStep kFamily1Scan[] = {
    {handleCommon, 120},         {handleCommon, 119},      {handleFans, 126},
    {handleCommon, 124},         {handleAmpTemperature, 123}, {handleAmpSummary, 131},
    {handleAmpTxOnBit, 0},       {handleCommon, 139},      {handleCommon, 140},
    {handleCommon, 145},         {handleCommon, 146},      {handleCommon, 147},
    {handleCommon, 152},         {handleCommon, 153},      {handleCommon, 141},
    {handleCommon, 142},         {handleCommon, 143},      {handlePsuAvailability, 144},
    {handlePsuStatus, 149},      {handleAmpGroupBits, 0},
};

constexpr ScanStep kFamily2Scan[] = {
    {handleCommon, 120},         {handleFans, 126}, {handleCommon, 124},
    {handleAmpTemperature, 123}, {handleCommon, 139}, {handleCommon, 140},
};

// Every family, last.
constexpr ScanStep kFinalScan[] = {{handleInputModule, 2}, {handleTxAlarmWarning, 0}};

template <size_t N>
void run(const ScanStep (&steps)[N])
{
    for (const ScanStep& s : steps)
        s.handler(s.id);
}

struct ScanState {
    uint8_t scanStarted = 0;
    uint8_t prevTxOn = 0;
    uint8_t prevInterlock = 0;
    struct timespec holdOffStamp {};
    uint32_t holdOffSeconds = 1;
};

struct MuteState {
    uint8_t muteResetPending = 0;
    uint8_t fpgaMuted = 0;
    uint8_t alarmNow = 0, failNow = 0;
    uint8_t alarmHeld = 0, failHeld = 0;
};

struct State {
    ScanState scan;
    MuteState mute;
};

State& st()
{
    static State s;
    return s;
}

void startHoldOff()
{
    clockGetTime(CLOCK_MONOTONIC_RAW, &st().scan.holdOffStamp);
    st().scan.holdOffSeconds = kHoldOffSeconds;
}

void runHandlers()
{
    for (uint8_t g : kGroups)
        setAlarmState(g, 0);
    run(kCommonScan);
    ampFamily().scanAlarms();
    run(kFinalScan);
}

// The per-alarm debug lines of the mute decision.
void debugAlarmLines()
{
    for (uint32_t id = 0; id < ALARM_ID_COUNT; id++) {
        uint8_t m = getAlarmField0(id), a = getAlarmField3(id), w = getAlarmField5(id), f = getAlarmField4(id);
        if (getAlarmState(id))
            DEBUG_PRINT(DBG_ALARMS, "Alarm %u:ON", id);
        if (m || a || w || f)
            DEBUG_PRINT(DBG_ALARMS, "Alarm %u -> Mute: %d - Alm: %d - Wrn: %d - Fail: %d", id, m, a, w, f);
        if (m == 1)
            DEBUG_PRINT(DBG_ALARMS, "MUTE on Alm %u", id);
    }
}

} // namespace

void scanAmpAlarms_OSK()
{
    if (getHpaDetected() && getHpaDisabled() == 0) {
        run(kFamily0Scan);
        if (hpaModel().reportsPowerAlarms)
            run(kAmpPowerScan);
    }
}

void scanAmpAlarms_VASK()
{
    run(kFamily1Scan);
}

void scanAmpAlarms_TREL()
{
    run(kFamily2Scan);
}

void alarmCycleResetForTest()
{
    st() = State{};
}

void ScanAlarms()
{
    ScanState& s = st().scan;
    if (!s.scanStarted) {
        s.prevTxOn = getTxOnState();
        s.scanStarted = 1;
    }
    if ((getConfigChanged() & kHoldOffGroup) && getTxOnState() == s.prevTxOn)
        startHoldOff();

    handleInterlock(ALARM_INTERLOCK);
    if (getAlarmState(ALARM_INTERLOCK) != s.prevInterlock)
        startHoldOff();

    long apart = static_cast<long>(getMonoTimeNow().tv_sec - s.holdOffStamp.tv_sec);
    if (apart < 0)
        apart = -apart;
    if (apart > static_cast<long>(s.holdOffSeconds))
        runHandlers();

    s.prevTxOn = getTxOnState();
    s.prevInterlock = getAlarmState(ALARM_INTERLOCK);
}

void SetAlarms()
{
    MuteState& s = st().mute;
    uint8_t folded[8] = {};
    foldAlarmFlags(folded);
    if (debugGate(DBG_ALARMS))
        debugAlarmLines();
    uint8_t mute = folded[0] ? 1 : 0;
    uint8_t alarm = folded[3] ? 1 : 0;
    uint8_t fail = folded[4] ? 1 : 0;
    uint8_t warning = folded[5] ? 1 : 0;
    uint8_t inputAlarm = folded[6] ? 1 : 0;
    uint8_t inputWarning = folded[7] ? 1 : 0;

    if (getAlarmField1(ALARM_FREQUENCY_MUTE))
        s.muteResetPending = 1;
    // Besides the alarms' Mute flags and the boot mute, an output frequency
    // outside its limits (a stored one kept at start-up) holds the RF
    // output muted: this unit must not radiate it, and the operator's value
    // is kept rather than replaced. The hold ends once the frequency lies
    // within the limits.
    if (globalMute.load() || frequencyOutsideLimitsMute())
        mute = 1;
    s.alarmNow = alarm;
    s.failNow = fail;
    if (!alarm && s.alarmHeld)
        alarm = 1;
    if (!fail && s.failHeld)
        fail = 1;
    if (s.muteResetPending) {
        MuteResetOn();
        s.muteResetPending = 0;
        setAlarmField1(ALARM_FREQUENCY_MUTE, 0);
    }
    if (mute && !s.fpgaMuted) {
        Fpga_SendConfig();
        s.fpgaMuted = 1;
    } else if (!mute && s.fpgaMuted) {
        Fpga_SendConfigOff();
        s.fpgaMuted = 0;
    }
    if (!mute) {
        alarm = s.alarmNow;
        fail = s.failNow;
    }
    s.alarmHeld = alarm;
    s.failHeld = fail;
    if (getAlarmState(ALARM_GROUP_INPUT_ALM))
        inputAlarm = 1;
    if (getAlarmState(ALARM_GROUP_INPUT_WRN))
        inputWarning = 1;

    setWarningSummary(warning);
    setAlarmSummary(alarm);
    setFailSummary(fail);
    setInputAlarmSummary(inputAlarm);
    setInputWarningSummary(inputWarning);

    setEventBit(mute, EVENT_MUTE);
    setEventBit(alarm, EVENT_ALARM_SUMMARY);
    setEventBit(warning, EVENT_WARNING_SUMMARY);
    setEventBit(inputAlarm, EVENT_INPUT_ALARM);
    setEventBit(inputWarning, EVENT_INPUT_WARNING);
    setEventBit(getAlarmState(ALARM_GROUP_AMP) ? 1 : 0, EVENT_AMP_GROUP);
    setStatusBitA(alarm, EVENT_ALARM_SUMMARY);
    setStatusBitA(warning, EVENT_WARNING_SUMMARY);
    setStatusBitA(inputAlarm, EVENT_INPUT_ALARM);
    setStatusBitA(inputWarning, EVENT_INPUT_WARNING);

    rfMuteState = mute;
}
