// Audio input switching between the primary and the secondary input
// configuration.
#include "audio/inputSwitch.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/audioKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "audio/inputKeyHooks.h"
#include "Config/keys/inputKeys.h"
#include "base/logs.h"
#include "base/timeBase.h"
#include "hw/inputRouting.h"
#include "platform/clock.h"
#include "timing/autoReference.h"
#include "ids/alarmIds.h"

#include <cstdint>

namespace {

// Compared with "not more than", so a step runs once at least 250000 us have passed.
constexpr uint32_t kPeriodUs = 249999;
// The count must exceed this, so the ninth failing step in a row arms the switch, about 2 s after
// the first one at 250 ms a step.
constexpr uint8_t kFailStepsBeforeSwitch = 8;
// Added to the audio alarm delay before a return to the primary: with a delay of 10 s the
// secondary stays on air for at least 16 s.
constexpr long kReturnMarginSeconds = 6;
// A mode other than these two is handled as Manual.
constexpr uint32_t kModeAuto = 1;
constexpr uint32_t kModeAutoPref = 2;

// Carries the switching from one step to the next: failing steps raise the count, the count arms a
// switch, and the final stage of InputSwitch carries it out and clears it. There is one instance
// and no lock, so the steps must not run concurrently.
struct State {
    bool tickStarted = false;
    struct timespec tickStamp = {};
    uint8_t switchInitDone = 0;
    // Counts failing steps in a row: a good step clears it, and so does the failing step that arms
    // the switch.
    uint8_t onAirFailCount = 0;
    uint8_t switchPending = 0;
    uint8_t switchArmed = 0;
    // Start of the wait before an armed switch is made. It is compared with getMonoTimeNow,
    // whereas lastSwitchTime is compared with CLOCK_MONOTONIC_RAW.
    struct timespec switchArmedTime = {};
    struct timespec firstFailTime = {};
    struct timespec lastSwitchTime = {};
};

State& st()
{
    static State s;
    return s;
}

const char* configName(uint32_t onAir)
{
    return onAir ? "Secondary" : "Primary";
}

const char* okKo(bool ok)
{
    return ok ? "OK" : "KO";
}

// Puts the primary on air first and then holds the secondary as standby. The order matters,
// because applyInputRouting may set the matrix words again for the standby code. The on-air marker
// changes last, after both routings.
void putPrimaryOnAir()
{
    setOutputCfg(getOutputConfiguration());
    applyInputRouting(getSecondaryConfiguration());
    setOnAirInput(0);
}

void putSecondaryOnAir()
{
    setOutputCfg(getSecondaryConfiguration());
    applyInputRouting(getOutputConfiguration());
    setOnAirInput(1);
}

void logSwitch()
{
    // Reads the input now on air, so it must be called after the switch, not before.
    const char* name = configName(getOnAirInput());
    logEvent("InputSwitch: Input %s ---> OnAir", name);
    debugPrintf("InputSwitch", DBG_INPUT, DBG_INPUT, "InputSwitch: Input %s ---> OnAir @%li sec\n", name,
                static_cast<long>(getMonoTimeNow().tv_sec));
}

// Presence of each input, in enable-vector order.
void inputPresence(uint32_t pres[INPUT_FLAGS])
{
    pres[INPUT_L_MPX] = getInputLeftLinePres();
    pres[INPUT_R_AUX] = getInputRightLinePres();
    // The DIG/AUX select decides which detector speaks for this input: the digital line when it is
    // nonzero, the AES/EBU line when it is zero.
    pres[INPUT_DIG_AUX_MPX2] = getMatrixDigAux() ? getInputDigitalLinePres() : getInputAesEbuLinePres();
    pres[INPUT_MPXO_AES] = getInputMpxDigLinePres();
    pres[INPUT_MPXO_IP] = getInputEthLinePres();
    pres[INPUT_MPXO_RX] = getInputRxLinePres();
}

// Every watched input present; a flag other than 0 and 1 makes the vector
// absent.
bool vectorPresent(const uint32_t flags[INPUT_FLAGS], const uint32_t pres[INPUT_FLAGS])
{
    for (int i = 0; i < INPUT_FLAGS; i++) {
        // An input that is not watched cannot fail the vector, so a configuration that watches
        // none counts as present. With only L/MPX watched, a present L/MPX line is enough,
        // whatever the other five report.
        if (flags[i] == 0)
            continue;
        if (flags[i] != 1 || pres[i] != 1)
            return false;
    }
    return true;
}

const char* inputText(const uint32_t flags[INPUT_FLAGS], const uint32_t pres[INPUT_FLAGS], int i)
{
    // Shows "NA" for an input the configuration does not watch, so that its absence is not read as
    // a fault.
    return flags[i] ? okKo(pres[i] == 1) : "NA";
}

const char* aesEbuNote()
{
    // The note applies only while the AES/EBU line is the one being read, which is when the
    // DIG/AUX select is zero.
    if (getMatrixDigAux())
        return "";
    return getAlarmState(ALARM_AES_EBU) == 1 ? " (AesEbu ALM)" : " (AesEbu OK)";
}

long secondsBetween(const struct timespec& later, const struct timespec& earlier)
{
    // Only whole seconds count and nanoseconds are dropped: from 10.9 s to 11.1 s the result is 1.
    return static_cast<long>(later.tv_sec - earlier.tv_sec);
}

// Arming again is harmless: the first time stamp is kept, so a condition that holds over many
// steps does not restart the wait. The text must be a format with a single long argument, the
// arming second.
void arm(const char* line)
{
    State& s = st();
    s.switchPending = 1;
    if (s.switchArmed)
        return;
    s.switchArmedTime = getMonoTimeNow();
    s.switchArmed = 1;
    debugPrintf("InputSwitch", DBG_INPUT, DBG_INPUT, line, static_cast<long>(s.switchArmedTime.tv_sec));
}

} // namespace

void inputSwitchResetForTest()
{
    st() = State{};
}

struct timespec getInputSwitchStamp()
{
    return st().lastSwitchTime;
}

void InputSwitchTick()
{
    State& s = st();
    struct timespec now = getMonoTimeNow();
    // The first call only takes the time stamp, so no step runs at start-up before a full period
    // has passed.
    if (!s.tickStarted) {
        s.tickStarted = true;
        s.tickStamp = now;
        return;
    }
    if (getElapsedUs(&s.tickStamp, &now) <= kPeriodUs)
        return;
    tracePeriodicStep("input switching");
    // The switching goes first, so that the delay measurement and the reference choice work with
    // the input this step has put on air.
    InputSwitch();
    measureInputDelay();
    selectAutoReferences();
    // Taken again after the work, so the period runs from the end of one step to the start of the
    // next, and a slow step is not followed by a burst of late ones.
    s.tickStamp = getMonoTimeNow();
}

void InputSwitch()
{
    State& s = st();
    uint32_t mode = getInputSwitchMode();

    // 1. Start-up selection.
    if (s.switchInitDone == 0) {
        // The automatic modes start from the primary and reset the stored selection to match. Any
        // other mode restores the input that was selected.
        if (mode == kModeAuto || mode == kModeAutoPref) {
            putPrimaryOnAir();
            setInputSelection(0);
        } else if (getInputSelection() != 0) {
            putSecondaryOnAir();
        } else {
            putPrimaryOnAir();
        }
        s.switchInitDone++;
    }

    // 2-3. The inputs of the configuration on air and of the backup.
    uint32_t onAir = getOnAirInput();
    uint32_t primary = getOutputConfiguration(), secondary = getSecondaryConfiguration();
    uint32_t onAirFlags[INPUT_FLAGS] = {}, backupFlags[INPUT_FLAGS] = {}, pres[INPUT_FLAGS];
    // Whichever configuration is not on air is the backup, so the two vectors swap roles when the
    // secondary is on air.
    getMatrixEnableVector(onAir ? secondary : primary, onAirFlags);
    getMatrixEnableVector(onAir ? primary : secondary, backupFlags);
    inputPresence(pres);
    bool onAirPresent = vectorPresent(onAirFlags, pres);
    bool backupPresent = vectorPresent(backupFlags, pres);

    // 4-5.
    DEBUG_PRINT(DBG_INPUT,
                "%s->OnAir: [L_Mpx=%s | R_Aux=%s | Dig_AuxMpx2=%s%s | MPXoAES=%s | MPXoIP=%s | MPXoRx=%s] "
                "[OnAir:%s | Backup:%s]\n",
                configName(onAir), inputText(onAirFlags, pres, 0), inputText(onAirFlags, pres, 1),
                inputText(onAirFlags, pres, 2), aesEbuNote(), inputText(onAirFlags, pres, 3),
                inputText(onAirFlags, pres, 4), inputText(onAirFlags, pres, 5), okKo(onAirPresent),
                okKo(backupPresent));
    // Reported with or without a backup input. The event bit of the other configuration is set
    // only when a backup is in use.
    setEventBit(onAirPresent ? 1 : 0, onAir ? EVENT_SECONDARY_PRESENT : EVENT_PRIMARY_PRESENT);

    if (getInputBackup() != 0) {
        // 6. Alarms of the two configurations and the decision to switch.
        bool onAirAlarm = !onAirPresent || getAlarmState(ALARM_ONAIR_LEFT_MISSING) == 1 || getAlarmState(ALARM_ONAIR_RIGHT_MISSING) == 1 ||
                          getAlarmState(ALARM_ONAIR_AUX_MISSING) == 1 || getAlarmState(ALARM_ONAIR_MPX_MISSING) == 1;
        setEventBit(backupPresent ? 1 : 0, onAir ? EVENT_PRIMARY_PRESENT : EVENT_SECONDARY_PRESENT);
        // The backup alarm counts only while the audio alarms are enabled; presence of the
        // backup's inputs is tested separately.
        bool backupAlarm = getAlarmInput(ALARM_BACKUP_INPUT) == 1 && getTotAudioAlmEnable() != 0;
        DEBUG_PRINT(DBG_INPUT, "DevMeas: OnAir %d Hz [%s] - Backup %d Hz [%s]\n",
                    static_cast<int>(getMeasuredMpxDeviation()), onAirAlarm ? "ALM" : "OK",
                    static_cast<int>(getMeasuredMpxDeviationB()), backupAlarm ? "ALM" : "OK");
        DEBUG_PRINT(DBG_INPUT, "DevMeas: Prim %d Hz - Sec %d Hz\n", static_cast<int>(getPrimDeviation()),
                    static_cast<int>(getSecDeviation()));
        if (!onAirAlarm) {
            s.onAirFailCount = 0;
            // Only AutoPref goes back to a healthy primary. In Auto the secondary stays on air
            // until it fails itself.
            if (onAir == 1 && mode == kModeAutoPref) {
                struct timespec now;
                // The same clock that stamps lastSwitchTime at the end of this method; times from
                // two different clocks could not be subtracted.
                clockGetTime(CLOCK_MONOTONIC_RAW, &now);
                // With the audio alarms disabled there is no delay to sit out. Otherwise the
                // alarms get their own delay plus the margin after the last switch before they are
                // relied on.
                bool settled = getTotAudioAlmEnable() == 0 ||
                               secondsBetween(now, s.lastSwitchTime) >=
                                   static_cast<long>(getTotAudioAlmDelay()) + kReturnMarginSeconds;
                if (settled && backupPresent && !backupAlarm)
                    arm("Return to PRIMARY Enabled after @%li sec\n");
            }
        } else {
            if (s.onAirFailCount == 0)
                s.firstFailTime = getMonoTimeNow();
            // Runs on even while the backup is unusable, so a switch can be armed as soon as the
            // backup becomes good.
            s.onAirFailCount++;
            DEBUG_PRINT(DBG_INPUT, "InputSwitchOnPresCnt=%d\n", s.onAirFailCount);
            // A failing input is not given up for a backup that is missing or in alarm itself.
            if (backupPresent && !backupAlarm) {
                DEBUG_PRINT(DBG_INPUT,
                            "%s->Backup: [L_Mpx=%s | R_Aux=%s | Dig_AuxMpx2=%s%s | MPXoAES=%s | MPXoIP=%s | "
                            "MPXoRx=%s]\n",
                            configName(onAir ? 0 : 1), inputText(backupFlags, pres, 0),
                            inputText(backupFlags, pres, 1), inputText(backupFlags, pres, 2), aesEbuNote(),
                            inputText(backupFlags, pres, 3), inputText(backupFlags, pres, 4),
                            inputText(backupFlags, pres, 5));
                if (s.onAirFailCount > kFailStepsBeforeSwitch && (mode == kModeAuto || mode == kModeAutoPref)) {
                    // Read before arm sets the flag, so that the count restarts only on the step
                    // that really armed the switch.
                    bool wasArmed = s.switchArmed;
                    arm("InputSwitch Enabled @%li sec\n");
                    if (!wasArmed)
                        s.onAirFailCount = 0;
                }
            }
        }
    } else {
        // 7. No backup: the primary goes back on air, the mode to Manual.
        if (onAir == 1) {
            // This return bypasses the arming and the wait, and it leaves lastSwitchTime
            // unchanged.
            putPrimaryOnAir();
            DEBUG_PRINT(DBG_INPUT, "Return to PRIMARY instantly\n");
        }
        // Repeated on every step without a backup, so an automatic mode cannot remain set while
        // there is nothing to switch to.
        setInputSwitchMode(0);
        setInputSelection(0);
    }

    // Read again because the branch without a backup may have changed both the mode and the input
    // on air.
    mode = getInputSwitchMode();
    onAir = getOnAirInput();
    if (mode != kModeAuto && mode != kModeAutoPref) {
        // 8. Manual: the selection decides.
        s.switchPending = 0;
        // An armed switch is dropped in Manual, so it cannot fire later when an automatic mode
        // comes back.
        s.switchArmed = 0;
        // Acts only when the selection differs from the input on air, so an unchanged selection
        // causes no new routing and no log line. A selection other than 0 or 1 leaves the input as
        // it is.
        if (onAir == 1 && getInputSelection() == 0) {
            putPrimaryOnAir();
            logSwitch();
        } else if (onAir == 0 && getInputSelection() == 1) {
            putSecondaryOnAir();
            logSwitch();
        }
        return;
    }

    // 9. Auto and AutoPref: the armed switch, after its wait.
    if (s.switchPending != 1)
        return;
    // Only AutoPref with the secondary on air waits, also when the secondary's own failure armed
    // the switch. With a swap time of 30, a switch armed at second 100 is made from second 130.
    // All others go at once, in the step that armed them.
    long wait = onAir == 1 && mode == kModeAutoPref ? static_cast<long>(getInputSwapTime()) : 0;
    if (s.switchArmed != 1)
        return;
    struct timespec now = getMonoTimeNow();
    long elapsed = secondsBetween(now, s.switchArmedTime);
    if (static_cast<unsigned long>(elapsed < 0 ? -elapsed : elapsed) < static_cast<unsigned long>(wait))
        return;
    if (onAir == 0)
        putSecondaryOnAir();
    else
        putPrimaryOnAir();
    logSwitch();
    s.switchPending = 0;
    s.switchArmed = 0;
    // Only automatic switches get here, so the settling time before a return to the primary counts
    // from the last of these and not from a manual change.
    clockGetTime(CLOCK_MONOTONIC_RAW, &s.lastSwitchTime);
}
