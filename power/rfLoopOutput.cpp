// The output state the three power loops share (see rfLoopOutput.h).
#include "power/rfLoopOutput.h"

#include <cstdlib>

#include "Config/keys/rfKeys.h"
#include "alarms/onStandby.h"
#include "power/measureFilters.h"
#include "power/powerCalibration.h"
#include "power/powerThresholds.h"
#include "power/rfKeyHooks.h"

#include <mutex>

namespace {

// The drives that bound the loop while the output is absent: those it was
// last seen at since the reset, else the onset of the last ramp that saw it;
// nullptr when neither is known.
const int32_t* boundingDrive(const LoopOutput& o)
{
    if (o.seen)
        return o.drive;
    return o.onsetKnown ? o.onset : nullptr;
}

} // namespace

void loopOutputReset(LoopOutput& o)
{
    LoopOutput kept;
    kept.onsetKnown = o.onsetKnown;
    kept.onset[0] = o.onset[0];
    kept.onset[1] = o.onset[1];
    o = kept;
}

void loopOutputForget(LoopOutput& o)
{
    o = LoopOutput{};
}

void loopOutputSeen(LoopOutput& o, int32_t drive0, int32_t drive1)
{
    if (!o.seen) {
        o.onsetKnown = true;
        o.onset[0] = drive0;
        o.onset[1] = drive1;
    }
    o.seen = true;
    o.drive[0] = drive0;
    o.drive[1] = drive1;
}

bool loopOutputHeld(const LoopOutput& o, bool absent, int32_t drive0, int32_t drive1)
{
    const int32_t* d = boundingDrive(o);
    return absent && d && drive0 >= d[0] && drive1 >= d[1];
}

int32_t loopOutputBound(const LoopOutput& o, bool absent, int k, int32_t next)
{
    const int32_t* d = boundingDrive(o);
    if (!absent || !d || k < 0 || k >= kLoopDrives)
        return next;
    return next > d[k] ? d[k] : next;
}

int32_t loopOutputDarkDrive(const LoopOutput& o, bool absent, int32_t now, int32_t next, int32_t lowDrive)
{
    if (!absent || o.seen || o.onsetKnown)
        return next;
    int32_t top = now > lowDrive ? now : lowDrive;
    return next > top ? top : next;
}

int32_t loopOutputDarkApc(const LoopOutput& o, bool absent, int32_t now, int32_t next)
{
    return loopOutputDarkDrive(o, absent, now, next, kLowDriveApcMv);
}

bool logForwardAbsent(uint32_t count)
{
    return count == 0 || logDetectorAtFloor(static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count));
}

void publishLoopLock(int16_t driverPower, int16_t offsets)
{
    // The setters store a new power and clear the state under this lock. A
    // setter holding it is changing the target: the loop thread does not
    // wait for it, and its next locked step publishes a lock still held.
    std::unique_lock<std::recursive_mutex> target(detectorTargetLock(), std::try_to_lock);
    if (!target.owns_lock() || getDriverPower() != driverPower ||
        static_cast<int16_t>(powerOffsetsOnAir()) != offsets)
        return;
    if (getRfOutputState() != 1)
        setRfOutputEvent(1);
}

void startLoopPowerChange()
{
    if (getRfOutputState() != 0)
        setRfOutputEvent(0);
    LogicaTx_SetTxStatus(1);
}

int32_t loopStepOnTheError(int32_t step, int32_t onError)
{
    if (onError == 0 || step == 0 || (step > 0) != (onError > 0))
        return 0;
    return std::abs(step) > std::abs(onError) ? onError : step;
}
