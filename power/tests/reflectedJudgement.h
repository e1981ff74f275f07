// The reflected judgement of the power management module as the daemon runs
// it, for the measure tests that feed it.
#pragma once

#include "Config/keys/powerKeys.h"
#include "alarms/logicaTx.h"
#include "alarms/onStandby.h"
#include "power/powerKeyHooks.h"
#include "power/powerManagement.h"

// The module fresh, a 10 dB return loss for the reflected alarm and 15 dB for
// the warning, the transmitter started, not locked out and no power change
// running.
inline void startReflectedJudgement()
{
    LogicaTx_ResetForTest();
    powerManagementResetForTest();
    powerManagementInit();
    setTransmitterReflectedPowerAlarmThreshold(100);
    setTransmitterReflectedPowerWarningThreshold(150);
    LogicaTx_SetTxStartRequest(1);
    LogicaTx_SetTxStatus(0);
}
