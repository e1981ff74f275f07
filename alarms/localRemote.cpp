// Who controls the transmitter: LOCAL (front panel) or REMOTE (clients),
// web control, and the automatic return to REMOTE after the LOCAL time.
#include "alarms/localRemote.h"
#include "alarms/logicaTxState.h"

#include "alarms/logicaTxConfig.h"
#include "alarms/ltxLinks.h"
#include "base/dbPool.h"
#include "base/logs.h"
#include "base/commandQueue.h"
#include "Config/eventBitmaps.h"
#include "ids/alarmIds.h"
#include "platform/clock.h"

using namespace logicaTx;

namespace logicaTx {

// Keeps the control mode, web control and LOCAL start time in the shared atomic state and passes
// changes on to event bits and EEPROM items. AutoBackToRemote counts the LOCAL time down in the
// periodic step and, at zero, requests the REMOTE command instead of changing the mode itself.
// LogicaTx_SetManagementMode changes the live mode, LogicaTx_SetLocalMode the stored one.
void AutoBackToRemote()
{
    State& s = st();
    if (getLocalTimeEnable() == 0) {
        LogicaTx_SetLocalStartTime(0);
        return;
    }
    uint32_t start = s.localStart.load();
    if (start == 0 || s.controlMode.load() != 1)
        return;
    // Signed 64-bit, so an overrun goes negative instead of wrapping: start 1000, 1 hour, now 4700
    // gives -100, taken as 0.
    int64_t left = 3600LL * getLocalMaxTime() + start - static_cast<int64_t>(clockWallSeconds());
    uint32_t remaining = left < 1 ? 0 : static_cast<uint32_t>(left);
    s.remainingLocal = remaining;
    setDbAreaCell(13, 8, remaining);
    if (remaining == 0) {
        logInfo("CMD_CNTR_REMOTO request from AutoBackToRemote\n");
        CMD_Request(kCmdRemote, 1);
        // A start of 0 keeps the next step from requesting again.
        LogicaTx_SetLocalStartTime(0);
    }
}

} // namespace logicaTx

uint8_t LogicaTx_GetControlMode()
{
    return static_cast<uint8_t>(st().controlMode.load());
}

void LogicaTx_SetManagementMode(uint8_t mode)
{
    st().controlMode = mode;
    setEventBit(mode != 0, EVENT_LOCAL);
}

void LogicaTx_SetLocalMode(uint8_t mode)
{
    writeItem8(kItemControlMode, mode);
    LogicaTx_ArmLtxDeadline(mode == 1 ? 0 : 1);
}

uint32_t LogicaTx_GetWebControl()
{
    return st().webControl.load();
}

void LogicaTx_SetWebControl(uint32_t v)
{
    st().webControl = v;
    setEventBit(v != 0, EVENT_WEB_CONTROL);
    writeItem8(kItemWebControl, v);
}

void LogicaTx_SetLocalStartTime(uint32_t seconds)
{
    // AutoBackToRemote passes 0 on every step while the limit is disabled; the comparison spares
    // the EEPROM those writes.
    if (st().localStart.exchange(seconds) != seconds)
        writeItem32(kItemLocalStart, seconds);
}

uint32_t LogicaTx_GetLocalStartTime()
{
    return st().localStart.load();
}
