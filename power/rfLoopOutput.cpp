// The output state the three power loops share (see rfLoopOutput.h).
#include "power/rfLoopOutput.h"

#include "Config/keys/rfKeys.h"
#include "alarms/onStandby.h"
#include "power/measureFilters.h"
#include "power/rfKeyHooks.h"

void loopOutputReset(LoopOutput& o)
{
    o = LoopOutput{};
}

void loopOutputSeen(LoopOutput& o, int32_t drive0, int32_t drive1)
{
    o.seen = true;
    o.drive[0] = drive0;
    o.drive[1] = drive1;
}

bool loopOutputHeld(const LoopOutput& o, bool absent, int32_t drive0, int32_t drive1)
{
    return absent && o.seen && drive0 >= o.drive[0] && drive1 >= o.drive[1];
}

int32_t loopOutputBound(const LoopOutput& o, bool absent, int k, int32_t next)
{
    if (!absent || !o.seen || k < 0 || k >= kLoopDrives)
        return next;
    return next > o.drive[k] ? o.drive[k] : next;
}

bool logForwardAbsent(uint32_t count)
{
    return count == 0 || logDetectorAtFloor(static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count));
}

void publishLoopLock()
{
    if (getRfOutputState() != 1)
        setRfOutputEvent(1);
}

void startLoopPowerChange()
{
    if (getRfOutputState() != 0)
        setRfOutputEvent(0);
    LogicaTx_SetTxStatus(1);
}
