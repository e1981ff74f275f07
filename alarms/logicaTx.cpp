// Transmitter logic: its state, shared by the concern files of alarms/
// (keypad, status summary, lockout, ON and stand-by, LOCAL/REMOTE, the
// link checks, the unit slots, the LEDs), and its life cycle: defaults,
// start, the 10 ms step of "Ltx Thread" and the restore from the EEPROM.
// The getters are read from other threads, so every field is one atomic
// word.
#include "alarms/logicaTx.h"
#include "alarms/ltxLinks.h"
#include "alarms/txSummary.h"
#include "alarms/logicaTxState.h"

#include "alarms/commandManagerHooks.h"
#include "alarms/linkChannels.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/rfKeys.h"
#include "alarms/logicaTxConfig.h"
#include "power/powerKeyHooks.h"
#include "alarms/telecommand.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "hw/eepromManager.h"
#include "platform/byteOrder.h"
#include "platform/clock.h"
#include "power/powerSettings.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"

#include <cstdio>
#include <new>

namespace logicaTx {

State& st()
{
    static State s;
    return s;
}

uint32_t monoRawSeconds()
{
    struct timespec ts {};
    clockGetTime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<uint32_t>(ts.tv_sec);
}

void writeItem8(uint32_t item, uint32_t v)
{
    uint8_t b = static_cast<uint8_t>(v);
    EEM_WriteData(&b, item, 1);
}

void writeItem32(uint32_t item, uint32_t v)
{
    uint8_t b[4];
    putU32LE(v, b);
    EEM_WriteData(b, item, 4);
}

uint8_t readItem8(uint32_t item)
{
    uint8_t b = 0;
    EEM_ReadData(&b, item, 1);
    return b;
}

uint32_t readItem32(uint32_t item)
{
    uint8_t b[4] = {};
    EEM_ReadData(b, item, 4);
    return getU32LE(b);
}

void printLine(const char* text)
{
    printf("%s\n", text);
    fflush(stdout);
}

} // namespace logicaTx

using namespace logicaTx;

namespace {

void boardTemperatureStep()
{
    uint32_t t = static_cast<uint16_t>((getPowerTableWord(PTW_AMP_TEMPERATURE) & 0xFFFF) - getTemperatureOffset());
    if (st().boardTemp.exchange(t) != t)
        setDbAreaCell(6, 13, t);
}

} // namespace

void LogicaTx_SetDefaults()
{
    LogicaTx_ApplyKeyDefaults();
    // The power settings, through their setters.
    setTransmitterNominalPower(300, 0);
    setTransmitterLowPowerAlarmThreshold(30);
    setTransmitterReflectedPowerAlarmThreshold(100);
    setTransmitterLowPowerWarningThreshold(15);
    setTransmitterReflectedPowerWarningThreshold(150);
    setTransmitterPowerUpTime(65);
    setExciterNominalPower(300, 0);
    setExciterLowPowerAlarmThreshold(30);
    setExciterLowPowerWarningThreshold(15);
    setExternalAmplifierReferencePower(400000);
    setDeratingOverride(0);
    setPwrDeratingTemperature(72);
    setPwrDeratingFactor(30);
    setPwrProgDeratingEnable(0);
    setPwrProgDeratingFactor(30);
    setPwrProgDeratingTimeStart(0);
    setPwrProgDeratingTimeStop(360);
    setPwrProgDeratingDayWeek(127);
    linkChannels().setDefaultEthernet0();
    linkChannels().setDefaultEthernet1();
}

void LogicaTx_Init()
{
    EEM_Init(1, 1, EEM_MODE_EMUL);
    for (UnitSlot& slot : st().slots)
        slot = UnitSlot{};
    st().connectedUnits = 0;
    setDbAreaCell(13, 15, 0);
    // Before the logic state is restored, which may set the power runtime
    // flag from its EEPROM item.
    powerManagementInit();
    LogicaTx_InitSettings();
    linkChannels().openChannels();
    publishLinearNominalPower();
    runCommandManagerInit();
    TLC_SetMode();
    if (getExciterMode() == 0) {
        linkChannels().initializeUnits();
        linkChannels().configureUnits();
    } else {
        linkChannels().slaveInitialized();
        linkChannels().slaveConfigured();
    }
}

void LogicaTx_Task()
{
    EEM_Task();
    runCommandManagerTask();
    linkChannels().pollChannels();
    keypadStep();
    LogicaTx_StatusSummaryStep();
    boardTemperatureStep();
    lockoutCheck();
    ledStep();
    powerManagementTask();
    AutoBackToRemote();
    TLC_InputTask();
    TLC_Task();
    switch (getExciterMode()) {
    case 0:
        linkChannels().unitsTick();
        changeOverLinkCheck();
        break;
    case 1:
        linkChannels().slaveTic();
        ltxLinkCheck();
        break;
    default: break;
    }
}

void LogicaTx_RestoreFromEeprom()
{
    State& s = st();
    s.controlMode = readItem8(kItemControlMode);
    setEventBit(s.controlMode.load() != 0, EVENT_LOCAL);
    s.webControl = readItem8(kItemWebControl);
    setEventBit(s.webControl.load() != 0, EVENT_WEB_CONTROL);
    s.txOn = readItem8(kItemTxOn);
    setEventBit(s.txOn.load() != 0, EVENT_TX_ON);
    s.lockoutState = readItem8(kItemLockout);
    setEventBit(s.lockoutState.load() != 0, EVENT_LOCKOUT);
    setStatusBitA(s.lockoutState.load() != 0, EVENT_LOCKOUT);
    if (s.lockoutState.load() == 1)
        logErr("LOCKOUT detected from EEPROM\n\n");
    if (readItem8(kItemSlaveFlag) == 1)
        setPowerRuntimeFlag(1);
    s.retryCount = readItem8(kItemRetry);
    setDbAreaCell(13, 1, s.retryCount.load());
    if (s.retryCount.load() != 0) {
        s.lockoutEvent = 1;
        setEventBit(1, EVENT_LOCKOUT_EDGE);
        setStatusBitA(1, EVENT_LOCKOUT_EDGE);
        logInfo("LOCKOUT procedure was running -- retry #%d \n\n", s.retryCount.load());
    }
    // The start time was taken on the monotonic clock of the previous run,
    // which restarted with this one: a test period that was running starts
    // again now, so it lasts its full length after the restart.
    uint32_t start = readItem32(kItemLockoutStart);
    if (start != 0) {
        start = monoRawSeconds();
        if (start == 0)
            start = 1;
        writeItem32(kItemLockoutStart, start);
    }
    s.lockoutStart = start;
    setDbAreaCell(13, 2, start);
    s.localStart = readItem32(kItemLocalStart);
    LogicaTx_SetChangeOverLink(0);
    LogicaTx_SetChangeOverMasterMode(1);
    s.ltxLink = 0;
    for (int n = 1; n <= 3; n++) {
        s.summary[n] = 0;
        setEventBit(0, static_cast<uint16_t>(EVENT_SUMMARY_1 + n - 1));
    }
    s.powerChange = 0;
    setEventBit(0, EVENT_POWER_CHANGE);
    s.powerChangeDeadline = 0;
    s.localForced = 0;
    s.keyMode = 0;
    setDbAreaCell(13, 51, 0);
}

void LogicaTx_ResetForTest()
{
    // The state holds atomics: rebuilt in place rather than assigned.
    State& s = st();
    s.~State();
    new (&s) State();
}
