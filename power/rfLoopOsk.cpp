// RF power control loop of the first amplifier family: moves the attenuator
// code on logical DAC 0 until the forward detector reads its target, then
// holds it, remembers it and programs the hardware power thresholds once.
#include "power/rfLoopOsk.h"

#include "hw/boardOptions.h"
#include "ids/alarmIds.h"
#include "Config/keys/alarmsKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/logicaTxConfig.h"
#include "alarms/onStandby.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "hw/spiConverters.h"
#include "platform/clock.h"
#include "power/ampFamily.h"
#include "power/ampMeasuresOsk.h"
#include "power/fanControl.h"
#include "power/hpaDetect.h"
#include "power/powerCalibration.h"
#include "power/powerThresholds.h"
#include "power/rfLoopOutput.h"
#include "ids/powerTableWords.h"
#include "ids/optionBits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

// Every debug line of the loop carries the loop's own name.
#define OSK_DEBUG(...) debugPrintf("RFControlLoop_OSK", DBG_POWER_MNG, DBG_POWER_MNG, __VA_ARGS__)

namespace {

// The control law's gains (proportional, integral) on the detector's error.
constexpr float kOskKp = 0.9f;
constexpr float kOskKi = 1.0f;

constexpr uint32_t kAcquirePeriodUs = 30000;
constexpr uint32_t kLockedPeriodUs = 400000;
constexpr int16_t kLockBand = 7;
constexpr int16_t kUnlockBand = 12;
constexpr uint32_t kRestoreClass = 17; // nominal powers 100 and 150
// A loss of more than this (0.1 dB) below the power of the lock holds the
// attenuator at the locked code: the output that comes back when the loss
// ends rises no higher above the power than this, well short of the
// over-power comparator 1 dB above it. A smaller drift is regulated, the
// attenuator bounded as below.
constexpr int16_t kHoldLossTenths = 5;
// An output held short of what its drive gives (a loss smaller than that,
// or a gain lost) does not follow the attenuator up: the attenuator then
// climbs no higher than the code where the gain of the lock would give this
// much (0.1 dB) above the power in force, so that the output coming back
// (the loss ended, the gain regained) comes back well under the 0.5 dB
// bound and the over-power comparator, and the loop takes it down from
// there.
constexpr int32_t kDriveCeilingTenths = 3;
// Steps at the ceiling, short of the target and steady, that end a power
// change the amplifier cannot reach there.
constexpr uint8_t kAtCeilingSteps = 5;
// A forward level this much (0.1 dB) below the least the known gain gives
// at the attenuator's code: the output does not follow its drive.
constexpr int32_t kShortOfDriveTenths = 1;
// An output fallen past the hold threshold is either lost (nothing, or a
// level the drive does not move) or the amplifier's gain lowered (a level
// that follows the drive, with less gain). The loop tells them apart by
// taking the attenuator this much (0.1 dB of the output's voltage grown
// from code 0, the least it moves) down for kLossProbeSteps steps: an
// output that falls by at least half of it follows its drive.
constexpr int32_t kLossProbeTenths = 5;
// Steps the probe holds the attenuator down before it judges: the reading
// of the step right after the write may still be that of a conversion
// begun before it (the detector's channel read through its multiplexer).
constexpr uint8_t kLossProbeSteps = 2;
// An output climbing toward its target, locked nowhere yet or unlocked:
// once the attenuator stands this much (0.1 dB of the output's voltage grown
// from code 0, the least it rises by) above the code the output was last
// seen rising at, an output that rose by less than half of it does not
// follow its drive (held short, or at the amplifier's top). The attenuator
// then goes back to that code and climbs no higher while the level stays
// where it is: the output let go comes back at the drive it was last seen
// following, below its target, not at a drive climbed on against the hold.
// Known gain or none (near the start code, before the first lock, nothing
// is known of it), the plant's own answer bounds the climb.
constexpr int32_t kFollowTenths = 3;
// Steps an output found not following waits at that code, its level
// unmoved, before the climb is tried again (an output let go at the very
// level it was held at shows no move).
constexpr uint8_t kFollowRetrySteps = 33;

// What an output fallen past the hold threshold was found to be.
enum class Loss : uint8_t {
    Unknown, // not probed yet, or its level moved since it was found lost
    Probing, // the attenuator taken down for a few steps to see it follow
    Lost,    // it did not follow: the attenuator holds
    Gain,    // it followed: the gain is lower, and the loop regulates on
};

struct OskLoop {
    uint16_t vdacAttCurr = kHpaDac0Start;
    // Steps the attenuator has rested at its ceiling with the output short
    // of its target and steady, and the detector reading they started at.
    uint8_t atCeilingSteps = 0;
    int16_t atCeilingDetector = 0;
    uint8_t prevOnState = 0;
    uint8_t prevUcMute = 0;
    uint8_t intLock = 0;
    uint8_t lockCnt = 0;
    uint8_t unlockCnt = 0;
    uint8_t lowDetCnt = 0;
    uint8_t delayCtrlRf = 0;
    int16_t lastDriverPower = 0;
    int16_t lastPowerOffsets = 0;
    uint32_t lastTargetChanges = 0;
    uint8_t thresholdsDone = 0;
    uint8_t stepTimerStarted = 0;
    struct timespec stepStamp {};
    int16_t vdetErr = 0;
    // The error of the last step the control law moved the attenuator by;
    // 0 once the attenuator was set some other way (a reset, a hold). The
    // law's proportional part is the change of the error from that step:
    // an error left from before the attenuator was set anew would move it
    // by the change of an error the new code never had (coming down from a
    // high power and reset to the start code, the first step would throw
    // the attenuator up by most of the error it had been coming down by).
    int16_t prevVdetErr = 0;
    uint32_t stepPeriodUs = kAcquirePeriodUs;
    // The output seen, and the attenuator code it was last seen at. Kept
    // through the loop's resets (a retune's mute, an amplifier mute, STBY
    // and ON): the amplifier's drive gives the same output after them, so
    // an output lost before a reset and given back after it comes back no
    // higher than it was, not at a drive wound up while nothing was seen.
    LoopOutput output;
    // The power (0.1 dBm, with the offsets the loop regulates on) the
    // detector read at that step, and the lowest code the output was seen
    // at (0: none).
    int32_t outputLevel = 0;
    int32_t lowestOutputDrive = 0;
    // The detector target and the forward power (0.1 dBm) of the last lock
    // since the reset (target 0: none): an output fallen well below it at
    // the same target is a loss, not a target out of reach, and is held as
    // an absent output is, so that the output comes back at that power when
    // the loss ends, not at a drive wound up past the over-power comparator.
    uint16_t lockedTarget = 0;
    int16_t lockedLevel = 0;
    // The attenuator code of that lock: the drive that gave this target.
    int32_t lockedCode = 0;
    // The amplifier's gain as the loop knows it: the attenuator code of a
    // lock, the forward level (0.1 dBm, with the offsets the loop regulates
    // on) read there and the detector target it locked at; code 0: none
    // yet. A lock at another target replaces it only where its level is at
    // least the most this gain gives at its code, a lock at the same target
    // only at a lower code: a lock made with a gain lost meanwhile (a lower
    // power, the output short; a gain lost by less than the span between the
    // least and the most this gain gives there looks like this gain), or
    // higher in the lock band each time the output comes back, would let the
    // drive climb to where the gain regained gives more than the power. Kept
    // through the loop's resets: the gain is the amplifier's.
    int32_t gainCode = 0;
    int32_t gainLevel = 0;
    uint16_t gainTarget = 0;
    // Whether a lock has noted the gain. Until one has, a step whose output
    // rose with the drive since the last step with output (its code and
    // level kept here) notes what its reading shows, by the rule for
    // another target, and the first lock replaces it.
    uint8_t gainLocked = 0;
    int32_t wayCode = 0;
    int32_t wayLevel = 0;
    // The output found short of its drive, and the level and the code it
    // read then: it stays so until the level moves (the output follows its
    // drive again). Taken down to a code where the gain's least level lies
    // below the one held (near the start code), the output would look like
    // following there, and the attenuator would climb again with nothing to
    // show. An output that falls with its drive taken down (to the ceiling:
    // a gain lost) is short still, now there: let off, the attenuator would
    // climb back past the ceiling to where it was found short, and saw. Its
    // code follows the attenuator while the level rests (a held output taken
    // down), so that one let go there is no output falling with its drive;
    // the codes of the two steps before as well, as the reading may still be
    // of them. An output found held above its drive whose level then moves
    // is let go, whatever the attenuator's last step: its level is its
    // drive's own from there, and the gain alone judges it short. Kept short
    // at a ceiling from the most the gain may give, it would rest below a
    // lower power written during the hold, the change ended there unlocked.
    uint8_t heldShort = 0;
    int32_t heldShortLevel = 0;
    int32_t heldShortCode = 0;
    int32_t prevStepCodes[2] = {0, 0};
    // An output fallen past the hold threshold: what it was found to be,
    // the level and the code the probe started from (or the level it was
    // found lost at), and the code the probe took the attenuator down to.
    Loss loss = Loss::Unknown;
    int32_t lossLevel = 0;
    int32_t lossCode = 0;
    int32_t probeCode = 0;
    uint8_t probeStepsLeft = 0;
    // The climb's follow check: the code the output was last seen rising
    // at and its level then (code 0: none), whether it stopped following
    // since, the level it stopped at and the steps it has waited there, and
    // the code at the start of the last step (the reading of a step may be
    // of a conversion begun before the last write).
    int32_t riseCode = 0;
    int32_t riseLevel = 0;
    uint8_t stalled = 0;
    int32_t stallLevel = 0;
    uint8_t stallSteps = 0;
    int32_t codeBefore = 0;
    // The way down's follow check: the highest code since the output was
    // last seen falling with its drive and its level there (code 0: none),
    // and whether it stopped following since, at the level it stopped at,
    // the code the attenuator rests at for it, the steps it has waited
    // there, and whether the way down is being tried again from there.
    int32_t fallCode = 0;
    int32_t fallLevel = 0;
    uint8_t heldAbove = 0;
    int32_t heldAboveLevel = 0;
    int32_t heldAboveCode = 0;
    uint8_t heldAboveSteps = 0;
    uint8_t heldAboveRetry = 0;
    // A reset or a mute on air: a power change runs from there, and the
    // next control step, the drive coming back from nothing, starts it
    // again (the low-power states wait for its lock).
    uint8_t txStatusPending = 0;
    // The last control step found the output absent: the pass that reads it
    // back judges the drive it comes back at.
    uint8_t absentAtStep = 0;
};

OskLoop& st()
{
    static OskLoop s;
    return s;
}

const char* okNo(int v)
{
    return v ? "OK" : "NO";
}

void writeAttenuator(uint16_t code)
{
    st().vdacAttCurr = code;
    setDacOutput(code, 0);
}

// The drive taken away or held off on air: a power change from here, so
// that the low-power states wait for the way back (for the power-up time at
// most), and again from the way back's first control step.
void holdPowerChange()
{
    OskLoop& s = st();
    if (getTxOnState() == 1 && !s.txStatusPending)
        startLoopPowerChange();
    s.txStatusPending = 1;
}

void resetLoop()
{
    OskLoop& s = st();
    s.stepPeriodUs = kAcquirePeriodUs;
    writeAttenuator(kHpaDac0Start);
    setRfOutputEvent(0);
    s.intLock = 0;
    s.lockCnt = 0;
    s.unlockCnt = 0;
    s.lowDetCnt = 0;
    if (getLastValidRestoreRequest())
        setLastValidRestoreRequest(0);
    s.delayCtrlRf = 255;
    s.lockedTarget = 0;
    s.prevVdetErr = 0;
    // The climb from the reset's code is judged afresh.
    s.riseCode = 0;
    s.stalled = 0;
    s.fallCode = 0;
    s.heldAbove = 0;
    s.heldAboveRetry = 0;
    holdPowerChange();
    uint16_t last = getLastValidVdac();
    if (last != 0 && !hasSelectWriteBits(SELECT_WRITE_NO_RESTORE) && getAlarmState(ALARM_AMPLI_MUTE) != 1 &&
        getHpaPowerClass() == kRestoreClass) {
        writeAttenuator(last);
        OSK_DEBUG("%s: Restore Vdac %d [Enabled DelayCtrlRF]\n", "RFControlLoop_OSK", last);
    }
}

// The most (`most`) or the least level (0.1 dBm, with the regulated
// offsets) the amplifier of the known gain gives at `code`. The output's
// voltage grows in proportion to the code from a code somewhere between 0
// and the start code: above the lock's code it grows most from the start
// code and least from 0, below it the other way round. -HUGE_VAL where it
// may give nothing.
double gainLevelAt(int32_t code, bool most)
{
    const OskLoop& s = st();
    double from = (code >= s.gainCode) == most ? kHpaDac0Start : 0;
    if (code <= from)
        return -HUGE_VAL;
    return s.gainLevel + 200.0 * std::log10((code - from) / (s.gainCode - from));
}

// The attenuator's code reading `level`, at a lock (`atLock`) or on the
// way to the first or to another target: the gain known from there unless
// it may show less than the gain known already (a lock) or shows less (a
// step on the way).
void noteGain(int32_t level, bool atLock)
{
    OskLoop& s = st();
    if (s.vdacAttCurr <= kHpaDac0Start)
        return;
    bool sameTarget = s.gainLocked && getVdetTarget() == s.gainTarget;
    bool less = sameTarget ? s.vdacAttCurr > s.gainCode : level < gainLevelAt(s.vdacAttCurr, atLock);
    if (s.gainCode == 0 || !less || (atLock && !s.gainLocked)) {
        s.gainCode = s.vdacAttCurr;
        s.gainLevel = level;
        // A step on the way after a lock keeps the lock's target: the next
        // steps and the lock at this target are taken by the rule for
        // another target still.
        if (atLock || !s.gainLocked)
            s.gainTarget = getVdetTarget();
        s.gainLocked = s.gainLocked || atLock;
    }
}

// The highest code the attenuator may take while the output does not follow
// it: where the known gain gives at most kDriveCeilingTenths above `target`
// (0.1 dBm, with the regulated offsets), and no lower than the start code
// (the amplifier's low drive, below the bottom of its range, where the
// detector reads it: a drive held lower would give nothing to see the
// output come back by).
int32_t driveCeiling(int32_t target)
{
    const OskLoop& s = st();
    double over = (target + kDriveCeilingTenths - s.gainLevel) / 200.0;
    double code = over >= 0 ? kHpaDac0Start + (s.gainCode - kHpaDac0Start) * std::pow(10.0, over)
                            : s.gainCode * std::pow(10.0, over);
    return static_cast<int32_t>(std::clamp(code, static_cast<double>(kHpaDac0Start), 65535.0));
}

// One more step counted toward the lock; the count stays at its top, so a
// long lock never reads as none.
uint8_t countLocked()
{
    OskLoop& s = st();
    if (s.lockCnt < 255)
        s.lockCnt++;
    return s.lockCnt;
}

// Counters and period by the band the error falls in. A loop locked at its
// old target that meets a new one (a power or offset written, a retune: no
// step counted at the new target yet) outside the lock band acquires again
// at once, the attenuator moving at this very step: held there, an error
// between the bands would rest there for good and the power never lock,
// and one past the unlock band would keep the old power on air for the
// eleven steps (some 5 s) the unlock count takes, a lower power written
// in a change running on above it. The unlock count is for a loop locked
// at its target whose error drifts out. Between the lock band and the
// unlock band a loop that has locked at this target holds there, and those
// steps count toward the lock (the unlock count stays as it is). With no
// output no step counts toward the lock: only the unlock counts on.
void applyBands(int16_t err, bool noOutput, bool absent)
{
    OskLoop& s = st();
    // The output gone (the detector reads nothing of it): no lock from this
    // step on. Counted out as a drift is, the lock bit would stay set for
    // the unlock count's steps (some 4 s) with nothing radiated.
    if (absent && s.intLock == 1) {
        s.intLock = 0;
        s.lockCnt = 0;
        s.unlockCnt = 0;
        s.stepPeriodUs = kAcquirePeriodUs;
        setRfOutputEvent(0);
        return;
    }
    if (noOutput && err >= -kUnlockBand && err <= kUnlockBand)
        return;
    bool inLockBand = err >= -kLockBand && err <= kLockBand;
    if (!inLockBand && s.intLock == 1 && s.lockCnt == 0) {
        s.intLock = 0;
        s.unlockCnt = 0;
        s.stepPeriodUs = kAcquirePeriodUs;
        return;
    }
    bool between = !inLockBand && err >= -kUnlockBand && err <= kUnlockBand;
    if (between && s.intLock == 1) {
        if (countLocked() > 4)
            publishLoopLock(s.lastDriverPower, s.lastPowerOffsets);
        return;
    }
    if (inLockBand) {
        s.intLock = 1;
        s.lockedTarget = getVdetTarget();
        s.lockedLevel = static_cast<int16_t>(getPowerTableWord(PTW_FWD_DBM));
        s.lockedCode = s.vdacAttCurr;
        noteGain(forwardLevelOsk(), true);
        if (countLocked() > 4)
            publishLoopLock(s.lastDriverPower, s.lastPowerOffsets);
        s.lowDetCnt = 0;
        s.unlockCnt = 0;
        s.stepPeriodUs = kLockedPeriodUs;
        if (getRfOutputState() == 1 && getHpaPowerClass() == kRestoreClass) {
            int32_t last = getLastValidVdac();
            bool outside = s.vdacAttCurr < last - 50 || s.vdacAttCurr > last + 50;
            if (last == 0 || outside) {
                setLastValidVdac(s.vdacAttCurr);
                OSK_DEBUG("Save VdacAttCurr %d [%s]\n", s.vdacAttCurr, outside ? "CHANGED" : "OK");
            }
        }
    } else if ((err > kUnlockBand || err < -kUnlockBand) && s.intLock == 1) {
        if (getRfOutputState() == 0 && s.lockCnt > 10) {
            s.vdacAttCurr = kHpaDac0Start;
            OSK_DEBUG("Reset VdacAttCurr\n");
        }
        s.unlockCnt++;
        if (s.unlockCnt > 10) {
            s.intLock = 0;
            s.lockCnt = 0;
            setRfOutputEvent(0); // no longer locked: nobody reads it so
        }
        s.stepPeriodUs = kAcquirePeriodUs;
    }
}

// The offsets the loop regulates on (the measure takes them off the power
// shown).
int32_t regulatedOffsets()
{
    return getDriverPowerOffset() + getPowerOffsetFine();
}

// The output seen, bounded for the power the chain is set to now: a power
// set lower while the output is away (a write, a load, an offset) takes the
// bound down with it, so that the output given back comes back at no more
// than that power. The code goes down with the output's voltage, the square
// root of the power: the output's voltage grows with the code from a code
// somewhere between 0 and the start code, so the code taken down in that
// ratio whole gives at most the power, and the loop climbs from there. The
// bound goes no lower than the lowest code the output was seen at, where the
// detector still reads it.
LoopOutput outputBoundNow()
{
    const OskLoop& s = st();
    LoopOutput bound = s.output;
    int32_t below = s.outputLevel - (getDriverPower() + regulatedOffsets());
    if (!bound.seen || below <= 0 || bound.drive[0] <= kHpaDac0Start)
        return bound;
    double scaled = bound.drive[0] * std::pow(10.0, -below / 200.0);
    int32_t floor = std::min(s.lowestOutputDrive, bound.drive[0]);
    bound.drive[0] = std::max(static_cast<int32_t>(scaled), floor);
    return bound;
}

// The attenuator at its ceiling with the output present, short of its
// target and steady for kAtCeilingSteps steps: the power the amplifier
// gives there is the most the loop may take (a gain lost, an output held
// short), and the power change ends there, by STOP, unlocked, for the
// low-power states to speak, as a change ends at the highest drive.
void ceilingReached(int32_t ceiling, int16_t detector, bool noOutput)
{
    OskLoop& s = st();
    bool shortAtCeiling = !noOutput && s.intLock == 0 && ceiling < 65535 && s.vdacAttCurr >= ceiling &&
                          s.vdetErr > kUnlockBand;
    bool steady = s.atCeilingSteps == 0 || std::abs(detector - s.atCeilingDetector) <= kUnlockBand;
    if (!shortAtCeiling || !steady) {
        s.atCeilingSteps = 0;
        if (!shortAtCeiling)
            return;
    }
    if (s.atCeilingSteps == 0)
        s.atCeilingDetector = detector;
    if (s.atCeilingSteps < 255)
        s.atCeilingSteps++;
    // A change begun with the attenuator resting there already ends at its
    // next step.
    if (s.atCeilingSteps >= kAtCeilingSteps && LogicaTx_IsPowerChanging()) {
        OSK_DEBUG("Ceiling VdacAttCurr %d reached short of the target: power change over\n", s.vdacAttCurr);
        LogicaTx_SetTxStatus(0);
    }
}

// The probe found the output not following its drive: the attenuator goes
// back to the code the probe started from, the drive the output had. Left
// at the probe's code, each probe of a held output whose level moves would
// take the drive another step down, and the output let go would come back
// that far short of its power.
void foundLost()
{
    OskLoop& s = st();
    s.loss = Loss::Lost;
    if (s.vdacAttCurr < s.lossCode)
        writeAttenuator(static_cast<uint16_t>(s.lossCode));
}

// Whether an output present but fallen past the hold threshold below the
// power of the lock (`fallen`) is held as lost, from what it was found to
// be (`dim`: below the detector's table, a count still read); the level
// `level` (0.1 dBm, with the regulated offsets). One not
// found out yet is held, and the loop, unlocked, takes the attenuator
// kLossProbeTenths down for kLossProbeSteps steps (`probe`): an output the
// drive does not move (held short of it whatever the drive) is held at the drive it had until its level
// moves, and taken for lost again then; one that follows the drive is a
// gain lowered, and the loop regulates on with its attenuator no higher
// than its ceiling, and ends its change at the ceiling or locks.
bool heldAsLost(bool absent, bool fallen, bool dim, int32_t level, bool* probe)
{
    OskLoop& s = st();
    *probe = false;
    if (absent) {
        // Taken down to nothing by the probe: no sign of following.
        if (s.loss == Loss::Probing)
            foundLost();
        return false;
    }
    // A lower power written while the output is held lost (a target of its
    // own, so no longer fallen from its lock), its level unmoved: it is held
    // still, and the attenuator goes down to that power's bound from the
    // drive the output was last seen at (outputBoundNow). Taken for an output
    // seen at the held level, the drive climbed for the power before would be
    // kept, and the output let go would come back above the lower power.
    bool heldStill = s.loss == Loss::Lost && std::abs(level - s.lossLevel) <= kShortOfDriveTenths &&
                     getDriverPower() + regulatedOffsets() < s.outputLevel;
    if (!fallen && heldStill)
        return true;
    if (!fallen) {
        s.loss = Loss::Unknown;
        return false;
    }
    if (s.loss == Loss::Probing && --s.probeStepsLeft > 0) {
        *probe = true; // held down one more step
        return true;
    }
    if (s.loss == Loss::Probing) {
        double least = 200.0 * std::log10(static_cast<double>(s.lossCode) / s.probeCode);
        bool follows = s.lossLevel - level >= least / 2;
        OSK_DEBUG("Output fallen from %d to %d at VdacAttCurr %d down from %d: %s\n", s.lossLevel, level,
                  s.vdacAttCurr, s.lossCode, follows ? "gain lower" : "lost");
        if (follows)
            s.loss = Loss::Gain;
        else
            foundLost();
        s.lossLevel = level;
    } else if (s.loss == Loss::Lost && std::abs(level - s.lossLevel) > kShortOfDriveTenths) {
        s.loss = Loss::Unknown;
    }
    // Below the table the output may rest at the start code itself (a reset
    // there, or the onset it climbs to): the probe goes below it then.
    if (s.loss == Loss::Unknown && s.intLock == 0 && s.vdacAttCurr > (dim ? 0 : kHpaDac0Start)) {
        s.loss = Loss::Probing;
        s.lossLevel = level;
        s.lossCode = s.vdacAttCurr;
        s.probeCode = static_cast<int32_t>(s.vdacAttCurr * std::pow(10.0, -kLossProbeTenths / 200.0));
        s.probeStepsLeft = kLossProbeSteps;
        *probe = true;
    }
    return s.loss != Loss::Gain;
}

// The highest code the climb may take from what the output showed of its
// drive (65535: no bound), `watch` a step of an unlocked loop with its
// output seen and no probe on, `level` its reading (0.1 dBm with the
// regulated offsets, carried on below the detector's table). The reading
// may be of the code before the last write: it is paired with the higher of
// the two codes as the level of a rise, and with the lower as the drive it
// answered and as the level of a fall.
int32_t followCeiling(bool watch, int32_t level)
{
    OskLoop& s = st();
    int32_t cur = s.vdacAttCurr;
    int32_t prev = s.codeBefore != 0 ? s.codeBefore : cur;
    int32_t hi = std::max(prev, cur);
    int32_t lo = std::min(prev, cur);
    if (!watch) {
        s.stalled = 0;
        s.riseCode = s.intLock == 1 ? cur : 0;
        s.riseLevel = level;
        return 65535;
    }
    if (s.stalled) {
        bool moved = std::abs(level - s.stallLevel) > kShortOfDriveTenths;
        if (!moved && ++s.stallSteps < kFollowRetrySteps)
            return s.riseCode;
        s.stalled = 0;
        s.riseCode = cur;
        s.riseLevel = level;
        return 65535;
    }
    // On the way down the climb is judged from the lowest code: let go
    // there, the output comes back no higher than the drive it was taken
    // down to.
    if (s.riseCode == 0 || lo < s.riseCode) {
        s.riseCode = s.riseCode == 0 ? hi : lo;
        s.riseLevel = level;
        return 65535;
    }
    double need = 200.0 * std::log10(static_cast<double>(lo) / s.riseCode);
    if (need < kFollowTenths)
        return 65535;
    if (level - s.riseLevel >= need / 2) {
        s.riseCode = hi;
        s.riseLevel = level;
        return 65535;
    }
    OSK_DEBUG("Output at %d from %d at VdacAttCurr %d up from %d: not following, held there\n", level, s.riseLevel,
              cur, s.riseCode);
    s.stalled = 1;
    s.stallLevel = level;
    s.stallSteps = 0;
    return s.riseCode;
}

// Whether the output stays above what its drive gives as the attenuator
// comes down (held there, a lower power written with the output held), for
// `watch` and `level` as followCeiling's: once the attenuator stands
// kFollowTenths (of the output's voltage grown from code 0, the least it
// falls by) below the highest code since the output was last seen falling,
// an output that fell by less than half of it does not follow its drive,
// and stays so until its level moves. The reading may be of the code before
// the last write: it is paired with the higher of the two codes.
// An output let go at the very level it was held at shows no move: after
// kFollowRetrySteps steps unmoved the way down is tried again from the code
// it rests at. An output that follows then is let off; one found held again
// at that level has its attenuator go back to that code, so that a hold
// that lasts takes the drive no further down with each try.
bool heldAboveDrive(bool watch, int32_t level)
{
    OskLoop& s = st();
    int32_t hi = std::max(s.codeBefore != 0 ? s.codeBefore : static_cast<int32_t>(s.vdacAttCurr),
                          static_cast<int32_t>(s.vdacAttCurr));
    if (!watch) {
        s.fallCode = 0;
        s.heldAbove = 0;
        s.heldAboveRetry = 0;
        return false;
    }
    bool unmoved = std::abs(level - s.heldAboveLevel) <= kShortOfDriveTenths;
    if (s.heldAbove && unmoved && ++s.heldAboveSteps < kFollowRetrySteps)
        return true;
    if (s.heldAbove && unmoved) {
        s.heldAbove = 0;
        s.heldAboveRetry = 1;
        s.heldAboveCode = std::min<int32_t>(s.heldAboveCode, hi);
        s.fallCode = hi;
        s.fallLevel = level;
        return false;
    }
    if (s.heldAbove || s.fallCode == 0 || hi > s.fallCode) {
        // Let go (its level moved), the output reads what the code it rests
        // at gives: paired with the code before the last write, an output
        // let go as the attenuator came down would show no fall at the next
        // step and be found held above a drive it follows.
        s.fallCode = s.heldAbove ? static_cast<int32_t>(s.vdacAttCurr) : hi;
        s.heldAbove = 0;
        s.heldAboveRetry = 0;
        s.fallLevel = level;
        return false;
    }
    double need = 200.0 * std::log10(static_cast<double>(s.fallCode) / hi);
    if (need < kFollowTenths)
        return false;
    if (s.fallLevel - level >= need / 2) {
        s.heldAboveRetry = 0;
        s.fallCode = hi;
        s.fallLevel = level;
        return false;
    }
    OSK_DEBUG("Output at %d from %d at VdacAttCurr %d down from %d: not following, held above it\n",
              level, s.fallLevel, s.vdacAttCurr, s.fallCode);
    if (!s.heldAboveRetry || !unmoved)
        s.heldAboveCode = s.vdacAttCurr;
    s.heldAbove = 1;
    s.heldAboveRetry = 0;
    s.heldAboveLevel = level;
    s.heldAboveSteps = 0;
    return true;
}

int16_t detectorNow()
{
    return static_cast<int16_t>(getPowerTableWord(PTW_FWD_DETECTOR));
}

// Whether the output is absent at the detector reading `detector`: at the
// wind-up floor, or below the detector's table with no count. Below the
// table with a count still read (*dim): an output held there whatever the
// drive, or the amplifier's gain lowered past the table's bottom (an output
// that follows its drive). Taken for absent, the gain lost would hold the
// change forever; the control step probes it as an output fallen past the
// hold threshold is, on the level its count gives.
bool outputAbsent(int16_t detector, bool* dim)
{
    const HpaModel& model = hpaModel();
    bool lowDetector = detector <= model.windUpDetector;
    *dim = !lowDetector && forwardBelowTableOsk() && forwardCountOsk() > model.windUpDetector;
    return lowDetector || (forwardBelowTableOsk() && !*dim);
}

// The drive held through an outage, judged on every pass and not only at
// the control steps (every second pass acquiring, every sixth locked): an
// output given back between two steps comes back at the drive it is held at.
// While the output is away, a power set lower meanwhile takes the held code
// down to its bound for that power at the first pass after the write (see
// outputBoundNow), not at the next step. At the pass that reads the output
// back after a step found it absent, an output more than
// kHeldAboveTargetTenths above the power in force (its gain come back during
// the outage, a power written just before it came back) has its code taken
// down at once in the ratio of the output's voltage, from code 0, which gives
// at most that power; the steps take it on from there. Left to the steps,
// each moving the code by the law's share of the error, the carrier would
// stay above its power for several of them and may trip the comparator a
// lower power has programmed.
void judgeTheHold()
{
    OskLoop& s = st();
    bool dim = false;
    if (outputAbsent(detectorNow(), &dim)) {
        LoopOutput bound = outputBoundNow();
        if (bound.seen && s.vdacAttCurr > bound.drive[0]) {
            OSK_DEBUG("No output at VdacAttCurr %d, bound %d for the power in force: taken there\n", s.vdacAttCurr,
                      bound.drive[0]);
            s.prevVdetErr = 0;
            writeAttenuator(static_cast<uint16_t>(bound.drive[0]));
        }
        return;
    }
    if (!s.absentAtStep || dim || !forwardTableOsk())
        return;
    s.absentAtStep = 0;
    int32_t over = forwardLevelOsk() - (getDriverPower() + regulatedOffsets());
    if (over <= kHeldAboveTargetTenths || s.vdacAttCurr <= kHpaDac0Start)
        return;
    int32_t floor = std::min<int32_t>(s.lowestOutputDrive, s.vdacAttCurr);
    auto to = std::max(static_cast<int32_t>(s.vdacAttCurr * std::pow(10.0, -over / 200.0)), floor);
    OSK_DEBUG("Output back %d above its power at VdacAttCurr %d: taken to %d\n", over, s.vdacAttCurr, to);
    s.prevVdetErr = 0;
    writeAttenuator(static_cast<uint16_t>(to));
}

void controlStep()
{
    OskLoop& s = st();
    OSK_DEBUG("%s: DelayCtrlRF %d\n", "RFControlLoop_OSK", s.delayCtrlRf);
    if (s.txStatusPending) {
        startLoopPowerChange();
        s.txStatusPending = 0;
    }
    int32_t codeAtStart = s.vdacAttCurr;
    int16_t vdetCurr = detectorNow();
    s.vdetErr = static_cast<int16_t>(getVdetTarget() - vdetCurr);
    auto step = static_cast<int16_t>(loopStepOnTheError(oskControlStep(s.vdetErr, s.prevVdetErr),
                                                        static_cast<int32_t>((kOskKp + kOskKi) * s.vdetErr)));
    s.prevVdetErr = s.vdetErr;

    const HpaModel& model = hpaModel();
    bool lowDetector = vdetCurr <= model.windUpDetector;
    bool dim = false;
    bool absent = outputAbsent(vdetCurr, &dim);
    bool fallen = dim || (s.lockedTarget != 0 && getVdetTarget() == s.lockedTarget &&
                          static_cast<int16_t>(getPowerTableWord(PTW_FWD_DBM)) < s.lockedLevel - kHoldLossTenths);
    int32_t level = forwardDriveLevelOsk();
    bool probe = false;
    bool lost = heldAsLost(absent, fallen, dim, level, &probe);
    bool noOutput = absent || lost;
    bool watch = !noOutput && !probe && s.intLock == 0 && forwardTableOsk();
    // An output held above its drive as the attenuator comes down is no
    // output seen at that drive: let go there, it may give nothing, and the
    // drive it was seen at would hold it dark.
    // An output found held above its drive whose level moves is let go: it
    // reads what its drive gives from here.
    bool letGoFromAbove = s.heldAbove && watch && std::abs(level - s.heldAboveLevel) > kShortOfDriveTenths;
    bool heldAbove = heldAboveDrive(watch, level);
    if (!noOutput && !heldAbove) {
        loopOutputSeen(s.output, s.vdacAttCurr);
        s.outputLevel = dim ? level : static_cast<int16_t>(getPowerTableWord(PTW_FWD_DBM)) + regulatedOffsets();
        if (s.lowestOutputDrive == 0 || s.vdacAttCurr < s.lowestOutputDrive)
            s.lowestOutputDrive = s.vdacAttCurr;
    }
    LoopOutput bound = outputBoundNow();
    // The output short of what the known gain gives at this code (held
    // short, or the gain lost), or absent: the attenuator goes no higher
    // than what it can take back when the output follows again.
    // Before the first lock the gain is what the output showed on its way
    // up: held short then, it climbs no higher than it can take back either.
    // So on the way to another target than the gain's lock: known from a
    // lock far below (near the start code, where the least and the most it
    // gives part widely), the gain would let an output held short on a raise
    // look like following its drive, and the attenuator climb to saturation.
    if (!noOutput && (!s.gainLocked || getVdetTarget() != s.gainTarget)) {
        if (s.wayCode != 0 && s.vdacAttCurr > s.wayCode && level > s.wayLevel)
            noteGain(level, false);
        s.wayCode = s.vdacAttCurr;
        s.wayLevel = level;
    } else if (!noOutput) {
        s.wayCode = 0;
    }
    if (s.heldShort && std::abs(level - s.heldShortLevel) <= kShortOfDriveTenths) {
        s.heldShortCode = std::max({static_cast<int32_t>(s.vdacAttCurr), s.prevStepCodes[0], s.prevStepCodes[1]});
    } else if (s.heldShort && !noOutput && !letGoFromAbove && s.vdacAttCurr < s.heldShortCode &&
               level < s.heldShortLevel) {
        s.heldShortLevel = level;
        s.heldShortCode = s.vdacAttCurr;
    } else {
        s.heldShort = 0;
    }
    s.prevStepCodes[1] = s.prevStepCodes[0];
    s.prevStepCodes[0] = s.vdacAttCurr;
    if (!noOutput && s.gainCode != 0 && level < gainLevelAt(s.vdacAttCurr, false) - kShortOfDriveTenths) {
        s.heldShort = 1;
        s.heldShortLevel = level;
        s.heldShortCode = s.vdacAttCurr;
    }
    // An output the probe found following its drive with a gain lowered is
    // short of it too, though at or below the start code the known gain
    // may give nothing and cannot show it.
    bool shortOfDrive = noOutput || s.heldShort || s.loss == Loss::Gain;
    // The code of a lock at this very target is no higher than what the loop
    // can take back: locked there, it held that drive anyway. The gain known
    // from a lock at another target may place the ceiling below it (its law
    // between two codes is known only within bounds), and the output let go
    // after a hold would then be kept short of its power.
    int32_t ceiling = 65535;
    if (s.gainCode != 0 && shortOfDrive) {
        ceiling = driveCeiling(getDriverPower() + regulatedOffsets());
        if (s.lockedTarget != 0 && s.lockedTarget == getVdetTarget())
            ceiling = std::max(ceiling, s.lockedCode);
    }
    ceiling = std::min(ceiling, followCeiling(watch, level));
    // The output held above what the known gain gives at this code (a
    // lower power written with the output held): the attenuator goes no
    // lower than the start code, where the output given back is seen and
    // lies under the bottom of the range. Taken on down to nothing, the
    // output given back would be absent at a drive it was seen at, and held
    // there dark.
    // So an output that does not fall as the attenuator comes down: the
    // known gain's most below the code of its lock (the output's voltage
    // grown from code 0) tells it only far below the start code.
    bool aboveDrive =
        heldAbove || (s.gainCode != 0 && !noOutput && level > gainLevelAt(s.vdacAttCurr, true) + kShortOfDriveTenths);
    // Held above its drive, the attenuator rests at the code the output was
    // found held at (back there once a try of the way down found it held).
    int32_t rest = std::max<int32_t>(s.vdacAttCurr, heldAbove ? s.heldAboveCode : 0);
    int32_t floor = aboveDrive ? std::min<int32_t>(kHpaDac0Start, rest) : 0;
    // Resting at the ceiling short of the target by no more than the
    // unlock band: the power is reached as near as the gain lets the drive
    // take it, and the loop locks there. Acquiring between the bands, it
    // would neither lock nor end its change there.
    bool nearAtCeiling = !noOutput && ceiling < 65535 && s.vdacAttCurr >= ceiling && s.vdetErr > kLockBand &&
                         s.vdetErr <= kUnlockBand;
    applyBands(nearAtCeiling ? 0 : s.vdetErr, noOutput, absent);
    OSK_DEBUG("Power: Locked %s [Int Lock %s][LockCnt %d|UnlockCnt %d]\n", okNo(getRfOutputState()),
                okNo(s.intLock), s.lockCnt, s.unlockCnt);

    if (probe) {
        s.prevVdetErr = 0;
        writeAttenuator(static_cast<uint16_t>(s.probeCode));
        OSK_DEBUG("Output fallen at VdacAttCurr %d: %d to see it follow\n", s.lossCode, s.vdacAttCurr);
    } else if (s.intLock == 0 && loopOutputHeld(bound, noOutput, s.vdacAttCurr)) {
        // The output lost, or fallen well below the power of the lock, at a
        // drive that gave output before: the attenuator holds until the
        // output is back, taken down to the bound of a power set lower
        // meanwhile.
        s.lowDetCnt = 0;
        s.prevVdetErr = 0;
        int32_t top = std::min(bound.drive[0], ceiling);
        if (s.vdacAttCurr > top)
            writeAttenuator(static_cast<uint16_t>(top));
        OSK_DEBUG("No output at VdacAttCurr %d [seen at %d, bound %d]: held\n", s.vdacAttCurr, s.output.drive[0],
                  bound.drive[0]);
    } else if (s.intLock == 0) {
        // Wind-up: the detector reads almost nothing with the attenuator
        // far open; after four such steps start again from 3000.
        if (lowDetector && s.vdacAttCurr >= model.windUpAttenuator)
            s.lowDetCnt++;
        if (s.lowDetCnt > 3) {
            s.vdacAttCurr = kHpaDac0Start;
            s.lowDetCnt = 0;
        }
        // Before any output since the start the attenuator climbs in the
        // dark no higher than its start code, the amplifier's low drive: an
        // output away since switch-on and given back comes there, below the
        // bottom of the range, not at a code wound up to saturation.
        int32_t next = loopOutputDarkDrive(s.output, noOutput, s.vdacAttCurr,
                                           loopOutputBound(bound, noOutput, 0, oskApplyStep(s.vdacAttCurr, step)),
                                           kHpaDac0Start);
        writeAttenuator(static_cast<uint16_t>(std::clamp(next, floor, std::max(floor, ceiling))));
        OSK_DEBUG("VdetTarget %d - VdetCurr %d - VdetErr %d - Step %d - VdacAttCurr %d\n",
                    getVdetTarget(), vdetCurr, s.vdetErr, step, s.vdacAttCurr);
    }
    s.codeBefore = codeAtStart;
    s.absentAtStep = absent;
    ceilingReached(ceiling, vdetCurr, noOutput);
    // The thresholds of a new driver power once the detector reads its
    // target: a lower power's comparators programmed while the attenuator
    // still holds the old one would trip the amplifier.
    if (s.thresholdsDone == 0 && s.intLock == 1 && s.lockCnt > 0) {
        calcOverPowerThreshold_OSK();
        calcRefPowerThreshold_OSK();
        s.thresholdsDone = 1;
    }
    s.delayCtrlRf = 100;
}

} // namespace

int16_t oskControlStep(int16_t err, int16_t prev)
{
    const float kp = kOskKp;
    const float ki = kOskKi;
    const float gain = kp + ki;
    int16_t p = static_cast<int16_t>(static_cast<int32_t>(gain * static_cast<float>(err)));
    return static_cast<int16_t>(static_cast<int32_t>(static_cast<float>(p) - kp * static_cast<float>(prev)));
}

uint16_t oskApplyStep(uint16_t code, int16_t step)
{
    int32_t v = static_cast<int32_t>(code) + step;
    if (v > 65535)
        return 65535;
    if (v < 0)
        return 0;
    return static_cast<uint16_t>(v);
}

uint16_t getVdacAttCurr()
{
    return st().vdacAttCurr;
}

int RFControlLoop_OSK(uint32_t, uint32_t)
{
    OskLoop& s = st();
    uint8_t on = getTxOnState();
    uint8_t ucMute = rfMuteState.load();
    if ((on == 0 && s.prevOnState == 1) || (ucMute == 1 && s.prevUcMute == 0) || getLastValidRestoreRequest() == 1 ||
        getAlarmState(ALARM_AMPLI_MUTE) == 1)
        resetLoop();
    s.prevOnState = on;
    s.prevUcMute = ucMute;

    // The driver power and its detector target as one: while a setter on
    // another thread has stored a new power and still reads its target, the
    // pass measures but judges nothing. Judged against the old target, the
    // new power would count an in-band step and lower the comparators while
    // the attenuator still holds the old power.
    std::unique_lock<std::recursive_mutex> target(detectorTargetLock(), std::try_to_lock);
    // A new target with the same driver power (a power offset changed) is
    // taken as a new power: the comparators follow it once the loop has
    // locked there.
    if (target.owns_lock()) {
        int16_t driverPower = getDriverPower();
        uint32_t changes = detectorTargetChanges();
        if (driverPower != s.lastDriverPower || changes != s.lastTargetChanges) {
            s.thresholdsDone = 0;
            s.lockCnt = 0;
            s.unlockCnt = 0;
        }
        s.lastDriverPower = driverPower;
        s.lastPowerOffsets = static_cast<int16_t>(powerOffsetsOnAir());
        s.lastTargetChanges = changes;
    }

    if (!s.stepTimerStarted) {
        clockGetTime(CLOCK_MONOTONIC_RAW, &s.stepStamp);
        s.stepTimerStarted = 1;
    }

    ForwardReflectedPowerMeasure(s.stepPeriodUs);
    AmpliTemperatureMeasure();
    SystemFanControl();
    // On the readings of this pass, with the power in force.
    if (target.owns_lock() && on == 1)
        judgeTheHold();

    if (on == 1)
        s.delayCtrlRf = static_cast<uint8_t>(s.delayCtrlRf + 1);

    struct timespec now = getMonoTimeNow();
    if (getElapsedUs(&s.stepStamp, &now) < s.stepPeriodUs)
        return 0;
    // A change of the driver power is being stored: the period stays
    // elapsed, and the next pass takes the step.
    if (!target.owns_lock())
        return 0;

    uint8_t fpgaMute = getFpgaMute();
    OSK_DEBUG("%s: uCMute %d, fpgaMute %d\n", "RFControlLoop_OSK", ucMute, fpgaMute);
    if (ucMute == 0 && fpgaMute == 0 && getAlarmState(ALARM_INTERLOCK) == 0 &&
        getAlarmState(ALARM_AMPLI_MUTE) == 0 && on == 1 && s.delayCtrlRf > 9)
        controlStep();
    else if (on == 1 && (fpgaMute != 0 || getAlarmState(ALARM_INTERLOCK) != 0))
        holdPowerChange(); // the output held off on air
    s.stepTimerStarted = 0;
    return 0;
}

void rfLoopOskResetForTest()
{
    st() = OskLoop{};
}
