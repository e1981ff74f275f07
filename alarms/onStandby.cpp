// ON and stand-by of every unit and power supply, the power change they
// start, and the ON state and start request.
#include "alarms/onStandby.h"
#include "alarms/logicaTxState.h"

#include "Config/eventBitmaps.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/rfKeys.h"
#include "Config/keys/unitKeys.h"
#include "alarms/logicaTxConfig.h"
#include "base/logs.h"
#include "power/hpaKeyHooks.h"
#include "base/utils.h"
#include "hw/smallDevices.h"
#include "platform/clock.h"
#include "power/ampFamily.h"
#include "power/powerKeyHooks.h"
#include "power/powerSettings.h"
#include "ids/alarmIds.h"

#include <mutex>

using namespace logicaTx;

namespace {

// Sends the mode to every present supply, then reads each back up to ten
// times, sending it again from the sixth failed read-back.
void switchSupplies(uint8_t mode)
{
    uint32_t count = getPsuCount();
    for (uint32_t i = 0; i < count && i < 3; i++) {
        if (!isPsuPresent(i))
            continue;
        setPsuOperationMode(i, mode);
        if (mode == 0)
            applySpsMinFanSpeed(i, 0);
        clockSleepUs(100);
    }
    for (uint32_t i = 0; i < count && i < 3; i++) {
        if (!isPsuPresent(i))
            continue;
        int failed = 0;
        while (failed < 10) {
            if (getPsuOperationState(i) == mode)
                break;
            failed++;
            clockSleepUs(50000);
            if (failed >= 6)
                setPsuOperationMode(i, mode);
        }
        if (failed >= 10)
            logInfo("PSU_%d: OperationMode setting fail\n", static_cast<int>(i + 1));
    }
}

} // namespace

void LogicaTx_AllUnitsStandby()
{
    // Sent to units already in stand-by, the command is sent again, and its
    // lines restate the state (see LogNoChangeScope).
    LogNoChangeScope restated(getTxOnState() == 0);
    setTxOnState(0);
    if (ampFamily().switchesSupplies)
        switchSupplies(0);
    if (getVendorId() == 1)
        setAmpCmdBits(0x20, 1);
    else if (amplifiersInService() > 0)
        setAmpCmdBits(0x20, 0);
    logInfo("STBY command sent to all units\n");
    eventLogOnly(LVL_INFO, "STBY command sent to all units\n");
    logEvent("TX Status -> STBY \n");
}

void LogicaTx_AllUnitsOn()
{
    // Sent to units already ON, the command is sent again but starts no
    // power change (a running one keeps its deadline; at power there is none
    // to wait for, and a warning is not ended by restating ON), and its
    // lines restate the state (see LogNoChangeScope).
    bool already = getTxOnState() == 1;
    LogNoChangeScope restated(already);
    if (!already)
        LogicaTx_SetTxStatus(1);
    setTxOnState(1);
    if (ampFamily().switchesSupplies) {
        switchSupplies(1);
        if (getHpsCode() == 1 && hpaModel().fanFloorFollowsPower)
            getPsuOperationModeSummary(0, getDriverPower() > 570 ? 0 : 25);
    }
    if (getVendorId() == 1)
        setAmpCmdBits(0x20, 0);
    else if (amplifiersInService() > 0)
        setAmpCmdBits(0x20, 1);
    logInfo("ON command sent to all units\n");
    eventLogOnly(LVL_INFO, "ON command sent to all units\n");
    logEvent("TX Status -> ON\n");
}

namespace {

// Starts and ends of a power change, one at a time: the summary step judges
// a change's end on the loop's lock while a loop thread may start the next.
std::mutex& powerChangeLock()
{
    static std::mutex m;
    return m;
}

void setTxStatusLocked(uint8_t flag)
{
    State& s = st();
    if (flag == 1)
        s.powerChangeStarts++;
    if (s.powerChange.load() != flag) {
        s.powerChange = flag;
        setEventBit(flag != 0, EVENT_POWER_CHANGE);
        if (flag == 1)
            logEvent("TX Power Change --> START\n");
        else if (s.lockoutState.load())
            logEvent("TX Power Change <-- STOP [LOCKOUT]\n");
        else
            logEvent("TX Power Change <-- STOP [%.1f dBm]\n", powerChangeLevel() / 10.0);
    }
    s.powerChangeDeadline = flag == 1 ? getDeadlineCs(100 * getTransmitterPowerUpTime()) : 0;
}

} // namespace

void LogicaTx_SetTxStatus(uint8_t flag)
{
    std::lock_guard<std::mutex> g(powerChangeLock());
    setTxStatusLocked(flag);
}

bool LogicaTx_EndPowerChange(uint32_t starts)
{
    std::lock_guard<std::mutex> g(powerChangeLock());
    if (st().powerChangeStarts.load() != starts)
        return false;
    setTxStatusLocked(0);
    return true;
}

uint32_t LogicaTx_PowerChangeStarts()
{
    return st().powerChangeStarts.load();
}

uint8_t LogicaTx_IsPowerChanging()
{
    return st().powerChange.load();
}

uint32_t LogicaTx_GetTxOnState()
{
    return st().txOn.load();
}

void LogicaTx_SetTxOnState(uint32_t v)
{
    st().txOn = v;
    setEventBit(v != 0, EVENT_TX_ON);
    writeItem8(kItemTxOn, getExciterMode() == 0 ? v : 0);
}

uint32_t LogicaTx_GetTxStartRequest()
{
    return st().startRequest.load();
}

void LogicaTx_SetTxStartRequest(uint32_t v)
{
    st().startRequest = v;
}
