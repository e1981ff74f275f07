// Lockout of the transmitter: its causes, the retry procedure and the
// lockout state, kept in EEPROM items.
#include "alarms/lockout.h"
#include "alarms/logicaTxState.h"

#include "alarms/linkChannels.h"
#include "alarms/logicaTxConfig.h"
#include "alarms/onStandby.h"
#include "alarms/unitSlots.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/commandQueue.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/rfKeys.h"
#include "ids/alarmIds.h"
#include "power/ampFm.h"
#include "power/powerKeyHooks.h"
#include "power/powerSettings.h"

using namespace logicaTx;

namespace {

// A lockout puts every unit in stand-by: the ON status published when ON was
// confirmed no longer holds, so every client (and the front panel's settings
// pages) sees the unit off, as after a restart in lockout, where ON is
// refused. The ON request stays stored: a lockout reset restores ON, whose
// confirmation sets the status again.
void lockoutStandby()
{
    LogicaTx_AllUnitsStandby();
    setEventBit(0, EVENT_TX_ON_STATUS);
}

} // namespace

namespace logicaTx {

// Called on every logic step and does nothing once locked out. An external cause locks out at
// once; an internal one goes through retries: state 0 finds the cause, state 1 puts the units in
// stand-by and sets the wait, state 2 switches them on again and counts the retry. Each call runs
// one state, so nothing here blocks the step.
void lockoutCheck()
{
    State& s = st();
    if (s.lockoutState.load() == 1)
        return;
    // Holds the procedure still while one of these commands runs, so that the two do not switch
    // the units against each other.
    if (CMD_IsRunning(kCmdLockoutReset) == 1 || CMD_IsRunning(kCmdStop) == 1 || CMD_IsRunning(kCmdStart) == 1)
        return;
    if (LogicaTx_CheckExtLockouts() == 1) {
        lockoutStandby();
        logEvent("LOCKOUT forced\n\n");
        LogicaTx_SetLockoutEvent(0);
        LogicaTx_SetLockoutState(1);
        LogicaTx_SetLockoutRetry(0);
        LogicaTx_SetLockoutStartTime(0);
        return;
    }
    // Without a start request a waiting retry is dropped; otherwise state 2 would switch the units
    // on although nobody asks for ON.
    if (s.startRequest.load() == 0)
        s.procState = 0;
    switch (s.procState.load()) {
    case 1: {
        uint32_t now = monoRawSeconds();
        // Only the first cause of a period sets the start time. Later retries keep it, so the
        // period counts from the first fault.
        if (s.lockoutStart.load() == 0) {
            logEvent("Start of the LOCKOUT test period\n");
            LogicaTx_SetLockoutStartTime(now);
            LogicaTx_SetLockoutEvent(1);
        }
        LogicaTx_AllUnitsStandby();
        s.retryDeadline = now + getWaitBeforeRetry();
        s.procState = 2;
        break;
    }
    case 2: {
        // The deadline itself still waits: now 100 and a wait of 10 give 110, and the units come
        // on at 111.
        if (monoRawSeconds() <= s.retryDeadline.load())
            break;
        s.retryDeadline = 0;
        LogicaTx_AllUnitsOn();
        // The latched cause must go before state 0 looks again, or the old fault would use up
        // another retry.
        setAlarmState(kLatchedMuteLockout, 0);
        setAmpLockoutFlag(0);
        uint8_t n = static_cast<uint8_t>(s.retryCount.load() + 1);
        LogicaTx_SetLockoutRetry(n);
        logEvent("LOCKOUT procedure -- retry #%d\n", n);
        s.procState = 0;
        break;
    }
    case 0:
        if (LogicaTx_CheckIntLockouts() != 1) {
            uint32_t start = s.lockoutStart.load();
            // The period has passed and no cause is present, so the count starts afresh for a
            // later fault. With start 1000 and a procedure time of 10, this happens from 1601 on.
            if (start != 0 && monoRawSeconds() > start + 60u * getLockoutProcTime()) {
                logInfo("LOCKOUT test period expired => Clean all information\n");
                LogicaTx_SetLockoutEvent(0);
                LogicaTx_SetLockoutRetry(0);
                LogicaTx_SetLockoutStartTime(0);
            }
        } else if (s.retryCount.load() >= getRetryBeforeLockout()) {
            // With a limit of 3, three retries are made and the next cause found ends here; a
            // limit of 0 locks out on the first cause.
            logEvent("Max retry reached : LOCKOUT\n");
            lockoutStandby();
            LogicaTx_SetLockoutEvent(0);
            LogicaTx_SetLockoutState(1);
            setLastValidHpsVout(0);
            setLastValidVdac(0);
            // Stored for the reflected-power cause, so that LogicaTx_RestoreFromEeprom can raise
            // the power runtime flag again after a restart.
            if (s.reflectedLockout.load() == 1) {
                writeItem8(kItemSlaveFlag, 1);
                setPowerRuntimeFlag(1);
            }
            LogicaTx_SetLockoutRetry(0);
            LogicaTx_SetLockoutStartTime(0);
        } else {
            // Retries are left: the stand-by follows on the next step, in state 1.
            s.procState = 1;
        }
        break;
    default: break;
    }
}

} // namespace logicaTx

// Asks the RF detector in a multi-amplifier transmitter, or the external amplifier when exactly
// one is in service without that mode. A value counts only if its unit is connected and the read
// returns 0, so a failed read is not taken for a lockout.
int LogicaTx_CheckExtLockouts()
{
    int r = 0;
    int32_t detectorLockout = 0;
    if (getMultiAmplifierTransmitter() == 1 && UnitSlot_IsConnected(0) && linkChannels().readRfDetector(0, 2, 11, &detectorLockout) == 0 &&
        detectorLockout == 1) {
        logEvent("RF DETECTOR lockout detected\n");
        r = 1;
    }
    int32_t ampLockout = -1;
    if (amplifiersInService() == 1 && getMultiAmplifierTransmitter() == 0 && UnitSlot_IsConnected(1) &&
        AMP_FM_ReadElem(1, 2, 17, &ampLockout) == 0 && ampLockout == 1) {
        logEvent("Ext. AMPLIFIER lockout detected\n");
        r = 1;
    }
    return r;
}

// More than a query: the reflected-power cause also sets reflectedLockout, which lockoutCheck
// reads at the final lockout. Both causes are tested without an early return, so both reach the
// log.
int LogicaTx_CheckIntLockouts()
{
    int r = 0;
    if (getAlarmState(kLatchedMuteLockout) == 1) {
        logEvent("VRL Internal Amplifier Mute Lockout detected\n");
        r = 1;
    }
    if (amplifiersInService() == 0 && getPowerRuntimeFlag() == 1) {
        st().reflectedLockout = 1;
        logEvent("VRL Reflected Power Alarm detected\n");
        r = 1;
    }
    return r;
}

// The event and status bits are set on each call, but the EEPROM item is written only when the
// state changes.
void LogicaTx_SetLockoutState(uint8_t state)
{
    State& s = st();
    uint8_t old = s.lockoutState.exchange(state);
    setEventBit(state != 0, EVENT_LOCKOUT);
    setStatusBitA(state != 0, EVENT_LOCKOUT);
    if (old != state)
        writeItem8(kItemLockout, state);
}

uint8_t LogicaTx_GetLockoutState()
{
    return st().lockoutState.load();
}

// The lockout event is the lockout warning: event 14 and delayed bit 14,
// which the SMS alarms read as the warning (13 is the lockout itself).
void LogicaTx_SetLockoutEvent(uint8_t v)
{
    st().lockoutEvent = v;
    setEventBit(v != 0, EVENT_LOCKOUT_EDGE);
    setStatusBitA(v != 0, EVENT_LOCKOUT_EDGE);
}

uint8_t LogicaTx_GetLockoutEvent()
{
    return st().lockoutEvent.load();
}

// The stored count outlives a restart: any value but 0 tells LogicaTx_RestoreFromEeprom that the
// procedure was running, and it raises the warning again.
void LogicaTx_SetLockoutRetry(uint8_t v)
{
    uint8_t old = st().retryCount.exchange(v);
    setDbAreaCell(13, 1, v);
    if (old != v)
        writeItem8(kItemRetry, v);
}

uint8_t LogicaTx_GetLockoutRetry()
{
    return st().retryCount.load();
}

// Monotonic seconds, with 0 meaning that no test period runs.
void LogicaTx_SetLockoutStartTime(uint32_t v)
{
    uint32_t old = st().lockoutStart.exchange(v);
    setDbAreaCell(13, 2, v);
    if (old != v)
        writeItem32(kItemLockoutStart, v);
}

uint32_t LogicaTx_GetLockoutStartTime()
{
    return st().lockoutStart.load();
}

uint32_t LogicaTx_GetLockoutProcState()
{
    return st().procState.load();
}

// Clears all three traces together. A leftover item would raise the flag at the next restore, and
// a leftover reflectedLockout would mark the next retry lockout as reflected power whatever its
// cause.
void LogicaTx_ClearSlaveFlag()
{
    writeItem8(kItemSlaveFlag, 0);
    setPowerRuntimeFlag(0);
    st().reflectedLockout = 0;
}
