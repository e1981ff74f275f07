// RF power control loop of the third amplifier family: moves the APC
// voltage of the drive stage until the forward detector reads its target,
// holds it while the power is locked and programs the hardware power
// thresholds once per driver power.
#include "power/rfLoopTrel.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/onStandby.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "power/ampFamily.h"
#include "power/ampMeasuresTrel.h"
#include "power/fanControl.h"
#include "power/measureFilters.h"
#include "power/powerThresholds.h"
#include "power/rfLoopOutput.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"

#include <algorithm>
#include <cmath>


#define TREL_DEBUG(...) debugPrintf("RFControlLoop_TREL", DBG_POWER_MNG, DBG_POWER_MNG, __VA_ARGS__)

namespace {

constexpr int32_t kLockBand = 8;
constexpr int32_t kUnlockBand = 14;
constexpr float kKp = 0.2f;
constexpr float kKi = 0.2f;
constexpr int32_t kMaxUpStep = 500;
constexpr int32_t kStartVapc = 0;
constexpr uint32_t kLowFwdCount = 9999;
constexpr uint32_t kResetPeriodUs = 500000;
// Steps at the highest drive with a steady output that end a power change
// the amplifier cannot reach.
constexpr uint8_t kAtLimitSteps = 5;
// Locked steps to the power locked.
constexpr uint8_t kLockSteps = 5;
// How far above the drive a power needs (0.1 dB of output, on the
// amplifier's law) the loop may climb while its output stays short: an
// output held short, or an amplifier's gain lost, that follows its drive
// again comes back this much above the power at most, inside the 0.5 dB
// the carrier may ever rise above it and well under the over-power
// comparator.
constexpr int32_t kWindupTenths = 3;
// A move of the drive the law is learnt from: at least this many mV, and a
// forward response of at least this many counts (well above the detector's
// noise): an output that did not follow (held, lost) teaches nothing.
constexpr int32_t kLawMinMoveMv = 20;
constexpr int32_t kLawMinResponse = 15;
// A response this many times off the law learnt so far is not the law's.
constexpr float kLawSpread = 3.0f;
// The weight the moves learnt before keep at each new one: the law is the
// responses over the moves, the large moves (least touched by the
// detector's noise) weighing the most, the old ones fading.
constexpr float kLawKeep = 0.75f;
// A held drive taken back by a reset of the loop (no drive the target
// needs is known).
constexpr int32_t kTakenBackByReset = -1;
// Below some drive the amplifier radiates nothing (its drive's dead zone),
// and its lowest output, at the edge, lies above the detector's floor. A
// power between the two is given no lower than that lowest output: the
// loop rests at the lowest drive that radiates, found to within
// kEdgeResolutionMv (some 0.03 dB of output), when what it gives there lies
// no more than kRestAboveDb above the power (inside the 0.5 dB the carrier
// may ever rise above it, with the detector's reading), and ends the
// change there. A lowest output further above the power is not radiated:
// the drive goes dark, as for a power below the detector's floor.
constexpr int32_t kEdgeResolutionMv = 4;
constexpr float kRestAboveDb = 0.45f;
// An output read below the lowest drive known to radiate this far above
// what the law says that drive gives is held there, not the drive's.
constexpr float kOffTheLawDb = 1.0f;

// Control steps in a row resting at a bound of the drive with the output
// steady, and the output of the last of them.
struct AtBound {
    uint8_t steps = 0;
    uint32_t fwd = 0;
};

struct TrelLoop {
    int16_t lastDriverPower = 0;
    // The power offsets at the previous pass: they move the target as the
    // driver power does.
    int16_t lastPowerOffsets = 0;
    uint8_t thresholdsDone = 0;
    uint8_t powerLocked = 0;
    uint8_t lockCnt = 0;
    uint8_t prevOnState = 0;
    uint8_t prevUcMute = 0;
    uint32_t controlPeriodUs = 0;
    uint8_t rfAlcStarted = 1;
    uint16_t lowFwdCnt = 0;
    int32_t vapcNow = 0;
    int32_t fwdErr = 500;
    int32_t prevFwdErr = 0;
    struct timespec stamp {};
    // The APC voltage moved and the forward filter has not given a mean of
    // the new power since: its count of means at the move.
    uint8_t awaitingMean = 0;
    uint32_t meansAtMove = 0;
    // Reset on air: a power change runs from the reset, and the next
    // control step, the drive coming back from nothing, starts it again
    // (the low-power states wait for its lock).
    uint8_t txStatusPending = 0;
    // Control steps at the highest drive, short of the target, with the
    // output steady.
    AtBound atHighest;
    // The output seen since the reset, and the APC voltage it was seen at.
    LoopOutput output;
    // The last control step saw the output present.
    uint8_t outputPresent = 0;
    // The last control step read the output absent (the detector's mean at
    // its floor): the drive is held through an outage.
    uint8_t absentAtStep = 0;
    // The drive held through a retune's mute, until the next control step.
    uint8_t retuneHold = 0;
    // The forward count of the last control step that saw the output, and
    // the target of that step: what the drive held while the output is away
    // or muted gave, and for which target.
    uint32_t seenFwd = 0;
    uint32_t seenTarget = 0;
    // The APC voltage that gave seenFwd: a step after it moved the drive
    // on, and the drive held gives what seenFwd and the move give together.
    int32_t seenVapc = 0;
    // The amplifier's law as the loop learnt it: forward counts per mV of
    // APC voltage near its working point (0: not known yet), from the
    // detector's last sample and the drive at each control step.
    float lawGain = 0;
    float lawMoves = 0;
    float lawResponses = 0;
    uint8_t lastStepKnown = 0;
    // The last control step read the output fallen below where it last
    // answered its drive, the drive not cut (held short, or its gain
    // lost): the next step's rise from there is the output's own when it
    // is let go, not the answer to a move, and teaches the law nothing.
    // Learnt, a let-go's jump over a move of the drive takes the law's
    // gain up, and the drive's ceiling, which the law puts a few tenths of
    // a dB above the power, comes below the drive the power needs.
    uint8_t fellAtStep = 0;
    int32_t lastStepVapc = 0;
    uint16_t lastStepInstant = 0;
    // The drive its power needs: the APC voltage at the lock that ended the
    // last power change (or the ramp from a reset), and that target. A lock
    // regained at the same target after its output was short does not move
    // it: the drive there is the one the loss took, not the power's.
    // The last drive the output was seen to follow, and the detector's
    // sample there: a drive raised kLawMinMoveMv beyond it with no response
    // is not followed (the output held, or at its saturation), and climbs
    // no further until the output answers.
    uint8_t answeredKnown = 0;
    // The output answered a raise of the drive since the reset: until then
    // an output read at a drive is not known to be the drive's (an output
    // held whatever the drive reads at any), and no drive is taken as the
    // one that gave it.
    uint8_t answeredOnce = 0;
    int32_t answeredVapc = 0;
    uint16_t answeredInstant = 0;
    // The last drive the output answered (it rose with the drive, or came
    // back at it after a hold), and the detector's sample there: the output
    // that drive gives. Until a lock gives the drive its power needs, the
    // law takes it from here, so that an output held short before the first
    // lock does not wind the drive up either.
    uint8_t answerKnown = 0;
    int32_t answerVapc = 0;
    uint32_t answerFwd = 0;
    // The highest sample the detector gave at the drive as it stands, since
    // a mean of that drive came: what the drive gives when the output
    // follows it. An output let go and held short again between two control
    // steps (the filter discarding the let-go's jump, the steps late under
    // load) shows only here; a step that read the new hold alone would take
    // its level, above the last hold's, for the drive's own output.
    // After a raise of the drive the samples before its first mean count
    // too: the old drive's own output is no more than the new one's, and an
    // output let go and held again before that mean (the filter discarding
    // the let-go's jump) shows only in them. After a cut they may be the
    // old drive's higher output, and wait for the mean.
    uint8_t peakKnown = 0;
    uint16_t peakInstant = 0;
    uint8_t lastMoveRaised = 0;
    // The detector's first sample after the drive's last move (the one the
    // next pass takes): the drive's own output when it moved with the move.
    // An output held above it, or let go, after that sample jumped by
    // itself, and its jump is no part of the move's answer. Pending: 1 at
    // the move, 2 from the next pass on, whose sample follows the move.
    uint8_t firstPending = 0;
    uint8_t firstKnown = 0;
    uint16_t firstInstant = 0;
    uint8_t anchorKnown = 0;
    uint8_t anchorPending = 1;
    int32_t anchorVapc = 0;
    uint32_t anchorTarget = 0;
    // The edge of the drive's dead zone as the control steps met it (kept
    // over resets, as the law is): the lowest drive a step read the output
    // at, and its forward count there; the highest drive below it a step
    // read no output at.
    uint8_t lowestKnown = 0;
    int32_t lowestVapc = 0;
    uint32_t lowestFwd = 0;
    // lowestFwd was read at that drive (not told by the law from another).
    uint8_t lowestRead = 0;
    uint8_t darkKnown = 0;
    int32_t darkVapc = 0;
    // The forward count at the step the output came on at on the last ramp
    // that saw it (LoopOutput's onset).
    uint32_t onsetFwd = 0;
    // Control steps resting at the lowest drive above the target, with the
    // output steady; and resting dark at the drive's ceiling in the dead
    // zone, no drive radiating near the target.
    AtBound atLowest;
    AtBound darkAtCeiling;
};

TrelLoop& st()
{
    static TrelLoop s;
    return s;
}

float scaleOf()
{
    return static_cast<float>(hpaModel().thresholdScale.forward);
}

// Milliseconds of the time base, for the debug lines.
void nowMs(long* ms, long* frac)
{
    struct timespec t = getMonoTimeNow();
    *ms = static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    *frac = t.tv_nsec / 100000 % 10;
}

// The APC voltage is never driven below 0 mV: the converter would take a
// negative value as a near full-scale code.
// A move makes the next control step wait for a forward mean of the new
// power (see RFControlLoop_TREL).
void applyVapc(int32_t v)
{
    TrelLoop& s = st();
    v = v < 0 ? 0 : v;
    if (v != s.vapcNow) {
        s.lastMoveRaised = v > s.vapcNow ? 1 : 0;
        s.awaitingMean = 1;
        s.meansAtMove = fwdMeansComputedTrel();
        s.peakKnown = 0;
        s.firstPending = 1;
        s.firstKnown = 0;
    }
    s.vapcNow = v;
    setVoltageAPC(static_cast<uint32_t>(s.vapcNow), 1);
}

// Whether the forward mean is still the one from before the last move. The
// filter discards a sample that jumps by more than its limit (about 1 dB)
// and keeps its old mean until its window has filled again: a step taken on
// that mean would move the drive again for an error already corrected, and
// step by step drive the amplifier to nothing on a decrease, or past its
// over-power comparator on an increase.
// So is a mean whose filter is discarding the detector's samples with the
// drive standing: the output jumped by itself (an output held short let go,
// a gain given back), and the mean is the power from before the jump. A
// step on it would climb on an output already back at or above its power.
bool forwardMeanStale()
{
    TrelLoop& s = st();
    if (fwdJumpPendingTrel())
        return true;
    if (s.awaitingMean && fwdMeansComputedTrel() == s.meansAtMove)
        return true;
    s.awaitingMean = 0;
    return false;
}

void resetLoop(uint8_t on, uint8_t ucMute, uint8_t fpgaMute)
{
    TrelLoop& s = st();
    long ms, frac;
    nowMs(&ms, &frac);
    TREL_DEBUG("[%li.%li msec] RESET ALC: AmpliMute %d | IntLck %d |OnStby %d | uCmute %d | FpgaMute %d\n", ms, frac,
               getAlarmState(ALARM_AMPLI_MUTE), getAlarmState(ALARM_INTERLOCK) == 0 ? 1 : 0, on, ucMute, fpgaMute);
    s.controlPeriodUs = kResetPeriodUs;
    // The drive taken away on air: a power change from here, so that the
    // low-power states wait for the way back (for the power-up time at
    // most), and again from the way back's first step.
    if (on == 1 && !s.txStatusPending)
        startLoopPowerChange();
    s.txStatusPending = 1;
    if (getFwdPowerCalibrated() == 1)
        setRfLoopFlag(0);
    s.rfAlcStarted = 1;
    s.lowFwdCnt = 0;
    // The drive starts from nothing and the control steps ramp it up: a
    // fixed start drive such as DefaultVoltageAPC gives the low set powers
    // more than they ask, and a transmitter switched on must not radiate
    // more than its set power.
    applyVapc(kStartVapc);
    s.fwdErr = 500;
    s.prevFwdErr = 0;
    s.powerLocked = 0;
    s.lockCnt = 0;
    s.atHighest.steps = 0;
    s.atLowest.steps = 0;
    s.darkAtCeiling.steps = 0;
    s.outputPresent = 0;
    s.absentAtStep = 0;
    s.retuneHold = 0;
    s.lastStepKnown = 0;
    s.answeredKnown = 0;
    s.answeredOnce = 0;
    s.anchorPending = 1;
    s.peakKnown = 0;
    loopOutputReset(s.output);
    // After a reset while already unlocked the output event alone would
    // leave the ALC off.
    setRfOutputUnlocked();
}

// The power leaves its lock: the published locked state goes with it, so
// that nobody reads "locked" with the output off its target or lost.
void unlockPower()
{
    TrelLoop& s = st();
    TREL_DEBUG("PowerLocked %s\n", "NO");
    s.powerLocked = 0;
    s.lockCnt = 0;
    setRfOutputUnlocked();
}

// A new frequency mutes the RF on air for the few seconds of the retune.
// With the output present, that is an output taken away and given back, not
// a fault: the drive is held where it stands, as for an output lost on air,
// and the output comes back at the power it had. The loop then goes on
// toward its target from there; a reset would ramp it up again from nothing,
// some 25 s, and a frequency written during a power change would start the
// change over.
// The way back is a power change, as after a reset, so that the low-power
// states wait for the lock.
void holdThroughRetune()
{
    TrelLoop& s = st();
    TREL_DEBUG("RF muted by a retune: Vapc %d held\n", static_cast<int>(s.vapcNow));
    if (!s.txStatusPending)
        startLoopPowerChange();
    s.txStatusPending = 1;
    s.atHighest.steps = 0;
    s.atLowest.steps = 0;
    s.darkAtCeiling.steps = 0;
    s.retuneHold = 1;
    unlockPower();
}

// A drive resting at a bound, `atBound` (`drive` there, for the debug
// line), with its output steady (within the lock band from one control step
// to the next) for kAtLimitSteps steps: the power change is over (it will
// not lock), and the low-power states tell how far from the target the
// output is.
void restAtBound(AtBound& b, bool atBound, uint32_t curFwd, const char* bound, int32_t drive, const char* reached)
{
    bool steady = b.steps == 0 || (curFwd + kLockBand >= b.fwd && curFwd <= b.fwd + kLockBand);
    if (!atBound || !steady) {
        b.steps = 0;
        if (!atBound)
            return;
    }
    b.fwd = curFwd;
    if (b.steps < 255)
        b.steps++;
    if (b.steps == kAtLimitSteps && LogicaTx_IsPowerChanging()) {
        TREL_DEBUG("%s %d %s: power change over\n", bound, static_cast<int>(drive), reached);
        LogicaTx_SetTxStatus(0);
    }
}

// An amplifier asked for more than it gives rests at the highest drive
// with its output steady, short of the target: the power change is over.
// So does an output that does not follow its drive (held short, or the
// amplifier's gain lost) at the drive's ceiling: `maxVapc` is the highest
// drive the step may reach. Short is anything outside the lock band: a
// loop unlocked there, a few counts short within the unlock band (a gain
// lost just past the ceiling's margin), takes no step and never locks.
// No output at the highest drive is no limit reached: the output is lost,
// and the change waits for it (for the power-up time at most).
void atTheHighestDrive(uint32_t curFwd, bool absent, int32_t maxVapc)
{
    TrelLoop& s = st();
    bool shortAtTop = !absent && !s.powerLocked && s.vapcNow >= maxVapc && s.fwdErr >= kLockBand;
    restAtBound(s.atHighest, shortAtTop, curFwd, "Highest drive", maxVapc, "reached short of the target");
}

// A control step's reading at the drive as it stands, toward the edge of
// the drive's dead zone: an output read there lowers the lowest drive known
// to radiate (and a drive known dark at or above it was an output away,
// not the dead zone); no output below the lowest drive that radiates raises
// the drive known dark. An output read above the lowest drive tells, on the
// law, what the lowest gives now (the amplifier's gain may have moved since
// it was read there); one read below it far above the law (kOffTheLawDb)
// tells nothing.
void noteTheDeadZone(uint32_t curFwd, bool absent)
{
    TrelLoop& s = st();
    if (!absent && s.lowestKnown && s.vapcNow < s.lowestVapc && s.lawGain > 0 && scaleOf() > 0) {
        // Far above what the law says the drive gives from the lowest: an
        // output held there whatever the drive, no reading of the drive's.
        float gives = static_cast<float>(s.lowestFwd) - static_cast<float>(s.lowestVapc - s.vapcNow) * s.lawGain;
        if (static_cast<float>(curFwd) > gives + kOffTheLawDb / scaleOf())
            return;
    }
    if (!absent) {
        if (!s.lowestKnown || s.vapcNow <= s.lowestVapc) {
            s.lowestKnown = 1;
            s.lowestVapc = s.vapcNow;
            s.lowestFwd = curFwd;
            s.lowestRead = 1;
        } else if (s.lawGain > 0) {
            float gives = static_cast<float>(curFwd) - static_cast<float>(s.vapcNow - s.lowestVapc) * s.lawGain;
            s.lowestFwd = gives > 0 ? static_cast<uint32_t>(gives) : 0;
            s.lowestRead = 0;
        }
        if (s.darkKnown && s.vapcNow <= s.darkVapc)
            s.darkKnown = 0;
    } else if (s.lowestKnown && s.vapcNow < s.lowestVapc && (!s.darkKnown || s.vapcNow > s.darkVapc)) {
        s.darkKnown = 1;
        s.darkVapc = s.vapcNow;
    } else if (s.lowestKnown && s.vapcNow == s.lowestVapc && !s.darkKnown) {
        // No output at the lowest drive read to radiate, the edge unknown:
        // that reading was an output held there whatever the drive (held
        // short as the drive came down), or the output is away. The drive
        // of the last lock stands for the lowest that radiates, and this
        // one for a dark one, until the output says otherwise.
        if (s.anchorKnown && s.anchorVapc > s.vapcNow) {
            s.lowestVapc = s.anchorVapc;
            s.lowestFwd = s.anchorTarget;
            s.lowestRead = 0;
            s.darkKnown = 1;
            s.darkVapc = s.vapcNow;
        } else {
            s.lowestKnown = 0;
        }
    }
}

// Whether the lowest drive that radiates is found (to kEdgeResolutionMv).
bool edgeFound()
{
    const TrelLoop& s = st();
    return s.lowestKnown && s.darkKnown && s.lowestVapc - s.darkVapc <= kEdgeResolutionMv;
}

// The drive a step goes to, `next`, kept out of the dead zone known below
// the lowest drive that radiates, for a target the amplifier's lowest
// output lies above: a drive known dark is no power at all. Between the
// two, the drive halfway is tried, or, where the law says that gives more
// than the target, the drive the law says gives the target (the law is
// learnt far above and may be off by some tenths here), and that known dark,
// the one it says gives kRestAboveDb above the target;
// the edge found, the loop rests at the lowest drive that radiates when it
// gives no more than that above the target. Otherwise `next`: no drive
// gives a power near the target, and the drive goes dark.
int32_t clearOfTheDeadZone(int32_t next, uint32_t targetFwd, float scale)
{
    const TrelLoop& s = st();
    if (!s.lowestKnown || !s.darkKnown || next > s.darkVapc || next >= s.lowestVapc || scale <= 0)
        return next;
    float most = static_cast<float>(targetFwd) + kRestAboveDb / scale;
    if (edgeFound() && static_cast<float>(s.lowestFwd) <= most)
        return s.lowestVapc;
    // What the law told of the lowest drive may be off by some tenths: a
    // lowest output it says lies a little beyond is read there once.
    if (edgeFound())
        return !s.lowestRead && static_cast<float>(s.lowestFwd) <= most + kOffTheLawDb / scale ? s.lowestVapc : next;
    if (s.lawGain <= 0)
        return next;
    auto driveGiving = [&](float fwd) {
        return s.lowestVapc - static_cast<int32_t>((static_cast<float>(s.lowestFwd) - fwd) / s.lawGain);
    };
    int32_t half = (s.darkVapc + s.lowestVapc) / 2;
    float gives = static_cast<float>(s.lowestFwd) - static_cast<float>(s.lowestVapc - half) * s.lawGain;
    int32_t probe = gives > static_cast<float>(targetFwd) ? driveGiving(static_cast<float>(targetFwd)) : half;
    if (probe <= s.darkVapc)
        probe = gives > most ? driveGiving(most) : half;
    return probe > s.darkVapc ? probe : next;
}

// Resting at the lowest drive that radiates, above the target (see
// clearOfTheDeadZone) with its output steady: the power change is over (it
// will not lock), as at the highest drive.
void atTheLowestDrive(uint32_t curFwd, bool absent)
{
    TrelLoop& s = st();
    bool resting = !absent && !s.powerLocked && edgeFound() && s.vapcNow == s.lowestVapc && s.fwdErr <= -kLockBand;
    restAtBound(s.atLowest, resting, curFwd, "Lowest drive", s.vapcNow, "that radiates reached above the target");
}

// A target the detector reads that no drive radiates near: the drive's
// ceiling for it lies in the dead zone known below the lowest drive that
// radiates, and the lowest output lies more than kRestAboveDb above it
// (clearOfTheDeadZone offers no drive out of the dark). The drive rests
// dark there, as for a power below the detector's floor, never radiating
// far above the power; the power change is over then, not left running in
// the dark to the power-up time, and the low-power states tell the output
// missing. (A target below the floor reads as nothing even when radiated:
// its change runs as for an output away.) Nothing radiated is steady: the
// output counts as 0 there.
void darkAtTheDrivesCeiling(bool absent, int32_t ceiling, uint32_t targetFwd, float scale)
{
    TrelLoop& s = st();
    bool dark = absent && !logForwardAbsent(targetFwd) && !s.powerLocked && s.lowestKnown && s.darkKnown &&
                s.vapcNow <= s.darkVapc && s.vapcNow < s.lowestVapc && s.vapcNow >= ceiling &&
                clearOfTheDeadZone(s.vapcNow, targetFwd, scale) == s.vapcNow;
    restAtBound(s.darkAtCeiling, dark, 0, "Drive", s.vapcNow, "dark at its ceiling, no drive radiates near the target");
}

// Whether a forward count is no output: the detector at its floor itself,
// not only within the margin the measure reads as nothing.
bool noOutput(uint32_t count)
{
    return logForwardAbsent(count) && !logDetectorAboveFloor(static_cast<uint16_t>(count));
}

// Whether the output the measure reads as nothing is an output below the
// detector's range: the detector's mean and its last sample above its floor
// itself. The amplifier radiates there (its gain lost, its output held that
// low): an output far short, not one lost, which the loop climbs toward its
// power as any output short of it, and which ends its change at the drive's
// ceiling; held for as an output lost, the change would wait for an output
// that is there and never end.
bool belowRange(uint32_t curFwd)
{
    return logForwardAbsent(curFwd) && !noOutput(curFwd) && !noOutput(fwdInstantTrel());
}

// Whether the output is absent (lost, switched off, muted away): the forward
// mean reads as nothing, and is no output below the detector's range. The
// one judgement of an absent output every path of the loop makes; on the
// detector's last sample alone (the mean lags a loss by a second or more),
// noOutput.
bool outputAbsent(uint32_t curFwd)
{
    return logForwardAbsent(curFwd) && !belowRange(curFwd);
}

int32_t tenthsDb(int32_t err, float scale)
{
    return static_cast<int32_t>(std::floor(static_cast<float>(err) * scale * 10.0f + 0.5f));
}

// The forward count the loop drives for at this driver power: the
// calibration point moved by the power's distance from the nominal driver
// power. A target below the detector's range is no count at all.
uint32_t forwardTarget(int16_t driverPower, float scale)
{
    float target = 0;
    if (scale != 0) {
        int32_t nomDrv = static_cast<int16_t>(getHpaNomDrvPow());
        float span = static_cast<float>(nomDrv - driverPower - powerOffsetsOnAir());
        target = static_cast<float>(getHpaNomFwd()) - span / (scale * 10.0f);
    }
    return target > 0 ? static_cast<uint32_t>(target) : 0;
}

// The law learnt from one control step to the next: the drive's move and
// the detector's response to it: `answer`, the first sample after the move
// where the output moved with it (see movedWithTheDrive), else the last
// sample. `instant`, the last sample, is what the next move's response is
// counted from. Moves the output did not follow, or followed against, are
// left out.
void learnLaw(uint16_t answer, uint16_t instant, bool absent)
{
    TrelLoop& s = st();
    bool present = !absent && !logForwardAbsent(instant);
    if (present && s.lastStepKnown) {
        int32_t move = s.vapcNow - s.lastStepVapc;
        int32_t response = static_cast<int32_t>(answer) - static_cast<int32_t>(s.lastStepInstant);
        if (move < 0) {
            move = -move;
            response = -response;
        }
        float g = move > 0 ? static_cast<float>(response) / static_cast<float>(move) : 0;
        bool onTheLaw = s.lawGain <= 0 || (g <= s.lawGain * kLawSpread && g * kLawSpread >= s.lawGain);
        if (move >= kLawMinMoveMv && response >= kLawMinResponse && onTheLaw) {
            s.lawMoves = s.lawMoves * kLawKeep + static_cast<float>(move);
            s.lawResponses = s.lawResponses * kLawKeep + static_cast<float>(response);
            s.lawGain = s.lawResponses / s.lawMoves;
        }
    }
    s.lastStepKnown = present && !s.fellAtStep ? 1 : 0;
    s.lastStepVapc = s.vapcNow;
    s.lastStepInstant = instant;
}

// Whether an output risen by `rise` counts since it last answered is taken
// as the output its drive gives now. A rise the drive's raise explains on
// the law is; so is one by itself (an output let go, a gain given back)
// that says the drive gives more than the last answer said. A rise by
// itself that says it gives less is not: an output held short again, at a
// level above the last hold's, with the let-go between unseen, would take
// the drive's ceiling up at each hold.
bool answerTaken(int32_t rise, uint16_t instant)
{
    const TrelLoop& s = st();
    if (!s.answerKnown || s.lawGain <= 0)
        return true;
    float move = static_cast<float>(s.vapcNow - s.answeredVapc);
    if (move > 0 && static_cast<float>(rise) <= move * s.lawGain * kLawSpread)
        return true;
    float nowOffset = static_cast<float>(s.vapcNow) - static_cast<float>(instant) / s.lawGain;
    float lastOffset = static_cast<float>(s.answerVapc) - static_cast<float>(s.answerFwd) / s.lawGain;
    return nowOffset <= lastOffset;
}

// Whether the output follows its drive: it answered the last raise of the
// drive, or the drive stands at or below where it last answered. Stop
// climbing while it does not: each step taken against an output that does
// not follow is given back above the power once it follows again.
// `peak` is the highest sample at the drive as it stands (at least
// `instant`): an answer is judged on it, a fall on the last sample.
bool responseFollows(uint16_t instant, uint16_t peak, bool absent)
{
    TrelLoop& s = st();
    // An output gone is judged again from where it comes back; one below
    // the detector's range is judged from its counts above the floor.
    s.fellAtStep = 0;
    if (absent || noOutput(instant)) {
        s.answeredKnown = 0;
        return true;
    }
    int32_t now = static_cast<int32_t>(instant), there = static_cast<int32_t>(s.answeredInstant);
    int32_t high = static_cast<int32_t>(peak);
    bool answered = s.answeredKnown && high >= there + kLawMinResponse;
    if (answered && s.vapcNow > s.answeredVapc)
        s.answeredOnce = 1;
    if (answered && answerTaken(high - there, peak)) {
        s.answerKnown = 1;
        s.answerVapc = s.vapcNow;
        s.answerFwd = peak;
    }
    // An output fallen below where it answered (a loss, a gain lost) is
    // judged from where it fell to.
    bool fell = s.answeredKnown && now + kLawMinResponse < there;
    s.fellAtStep = fell && s.vapcNow >= s.answeredVapc ? 1 : 0;
    if (!s.answeredKnown || s.vapcNow <= s.answeredVapc || answered || fell) {
        s.answeredKnown = 1;
        s.answeredVapc = s.vapcNow;
        s.answeredInstant = instant;
    }
    return s.vapcNow - s.answeredVapc < kLawMinMoveMv;
}

// Each pass: the detector's sample toward the drive's peak, once a mean of
// the drive as it stands came (the samples before it may be the old
// drive's), or at once after a raise (see peakKnown). No output leaves the
// peak as it was.
void notePeak()
{
    TrelLoop& s = st();
    uint16_t instant = fwdInstantTrel();
    if (s.firstPending == 2 && !noOutput(instant)) {
        s.firstPending = 0;
        s.firstKnown = 1;
        s.firstInstant = instant;
    }
    bool oldDrive = s.awaitingMean && fwdMeansComputedTrel() == s.meansAtMove && !s.lastMoveRaised;
    if (oldDrive || noOutput(instant))
        return;
    if (!s.peakKnown || instant > s.peakInstant) {
        s.peakKnown = 1;
        s.peakInstant = instant;
    }
}

// Whether the first sample of the drive as it stands moved with the drive's
// last move (by kLawMinResponse at least, the move kLawMinMoveMv at least):
// the output followed the move there, and that sample is what the drive
// gives. A jump after it (an output held above it, a let-go) is the
// output's own, and is not taken as the move's answer nor as the law.
bool movedWithTheDrive()
{
    const TrelLoop& s = st();
    if (!s.firstKnown || !s.lastStepKnown)
        return false;
    int32_t move = s.vapcNow - s.lastStepVapc;
    int32_t response = static_cast<int32_t>(s.firstInstant) - static_cast<int32_t>(s.lastStepInstant);
    if (move < 0) {
        move = -move;
        response = -response;
    }
    return move >= kLawMinMoveMv && response >= kLawMinResponse;
}

bool lawKnown()
{
    const TrelLoop& s = st();
    return (s.anchorKnown || s.answerKnown) && s.lawGain > 0;
}

// The drive the target needs on the law: the anchor moved by the target's
// distance from the anchor's; before any lock, the last drive the output
// answered moved by the target's distance from the output there.
int32_t driveFor(uint32_t target)
{
    const TrelLoop& s = st();
    float from = static_cast<float>(s.anchorKnown ? s.anchorVapc : s.answerVapc);
    float at = static_cast<float>(s.anchorKnown ? s.anchorTarget : s.answerFwd);
    float d = from + (static_cast<float>(target) - at) / s.lawGain;
    return d > 0 ? static_cast<int32_t>(d) : 0;
}

// The highest drive the loop climbs to for the target: kWindupTenths above
// the drive it needs, and never above maxVapc. Before the law is known, the
// amplifier's highest drive.
int32_t driveCeiling(uint32_t target, float scale, int32_t maxVapc)
{
    if (!lawKnown() || scale <= 0)
        return maxVapc;
    float margin = static_cast<float>(kWindupTenths) / (scale * 10.0f) / st().lawGain;
    int32_t top = driveFor(target) + static_cast<int32_t>(margin);
    return top < maxVapc ? top : maxVapc;
}

// Whether the drive the output came on at, after a reset that has seen no
// output since, gives more than kHeldAboveTargetTenths above the target,
// the law not known (see heldAboveTarget).
bool onsetAboveTarget(uint32_t targetFwd, float scale)
{
    const TrelLoop& s = st();
    int32_t over = static_cast<int32_t>(s.onsetFwd) - static_cast<int32_t>(targetFwd);
    return !s.output.seen && s.output.onsetKnown && !lawKnown() && tenthsDb(over, scale) > kHeldAboveTargetTenths;
}

// While the output is muted by a retune, or lost on air, the drive is held
// where it last gave output, to give that output back. A target lowered
// meanwhile (a lower power or offset written during the hold) may lie below
// what the drive gives: given back there, the output would come above the
// power in force until the loop stepped down. With the law known, a held
// drive above the new target's ceiling is taken to the drive the target
// needs, and the output comes back at its power. Before that, when the
// target fell during the hold by more than kHeldAboveTargetTenths and the
// held drive gives more than that above the new one, the drive is taken
// back to the reset's start: the output comes back low and the loop takes
// it up. What the held drive gives is what the output was last seen at,
// and more when a step raised the drive after it (a retune just after the
// step of a raise): that step's output was never read, and is taken as
// above. A hold at an unchanged or a higher target gives its drive back. An
// output given back before the next control step is on air, not held: the
// loop steps it down from there.
// So is a drive held after a reset, no output seen since, at the drive the
// output came on at on the last ramp that saw it (the switch-on or mute of
// an output away): with the law known, what it gives is known, and a target
// lowered meanwhile below it would take the output given back above the
// power too.
// Before the law is known, the output gave more than kHeldAboveTargetTenths
// above the target there, and the drive goes back to kLowDriveApcMv, the
// low output the detector reads, and climbs in the dark no higher.
// Returns whether the drive goes back; *to is where (kTakenBackByReset: a
// reset of the loop).
bool heldAboveTarget(int16_t driverPower, uint8_t on, int32_t* to)
{
    const TrelLoop& s = st();
    // An output given back since the last control step reads again at
    // once: it is on air, and no longer held.
    bool holding = s.retuneHold || (!s.outputPresent && noOutput(fwdInstantTrel()));
    if (on != 1 || !holding || !(s.output.seen || s.output.onsetKnown))
        return false;
    float scale = scaleOf();
    uint32_t targetFwd = forwardTarget(driverPower, scale);
    if (lawKnown()) {
        int32_t maxVapc = static_cast<int32_t>(getMaxVoltageAPC());
        int32_t ceiling = driveCeiling(targetFwd, scale, maxVapc);
        int32_t needs = driveFor(targetFwd);
        // The law taken from the lowest drive known to radiate as well: for
        // a power near the bottom that is the nearer point of the two, and
        // the lower drive of the two is given back.
        if (s.lowestKnown && scale > 0) {
            float low = static_cast<float>(s.lowestVapc) +
                        (static_cast<float>(targetFwd) - static_cast<float>(s.lowestFwd)) / s.lawGain;
            int32_t fromLowest = low > 0 ? static_cast<int32_t>(low) : 0;
            int32_t margin = static_cast<int32_t>(static_cast<float>(kWindupTenths) / (scale * 10.0f) / s.lawGain);
            ceiling = std::min(ceiling, fromLowest + margin);
            needs = std::min(needs, fromLowest);
        }
        if (s.vapcNow <= ceiling)
            return false;
        *to = clearOfTheDeadZone(needs, targetFwd, scale);
        return *to < s.vapcNow;
    }
    if (!s.output.seen) {
        *to = kLowDriveApcMv;
        return onsetAboveTarget(targetFwd, scale) && s.vapcNow > kLowDriveApcMv;
    }
    int32_t target = static_cast<int32_t>(targetFwd);
    int32_t seenTarget = static_cast<int32_t>(s.seenTarget);
    int32_t seenFwd = static_cast<int32_t>(s.seenFwd);
    bool raisedSince = s.vapcNow > s.seenVapc;
    *to = kTakenBackByReset;
    return tenthsDb(seenTarget - target, scale) > kHeldAboveTargetTenths &&
           (raisedSince || tenthsDb(seenFwd - target, scale) > kHeldAboveTargetTenths);
}

// The output given back after the drive was held through its absence: the
// drive is judged at once against the power in force now, on the first
// sample that reads the output. The amplifier may give more there than when
// the output went (its gain come back meanwhile, which no step could see):
// a drive that gives more than kHeldAboveTargetTenths above the target is
// taken at once to the drive the law says the target needs from there, not
// left to the control steps, each of which waits out the forward filter's
// discarding of the jump.
void judgeTheWayBack(int16_t driverPower, uint8_t on)
{
    TrelLoop& s = st();
    uint16_t instant = fwdInstantTrel();
    if (on != 1 || !s.absentAtStep || !s.output.seen || noOutput(instant) || !lawKnown())
        return;
    float scale = scaleOf();
    int32_t over = static_cast<int32_t>(instant) - static_cast<int32_t>(forwardTarget(driverPower, scale));
    if (scale <= 0 || tenthsDb(over, scale) <= kHeldAboveTargetTenths)
        return;
    int32_t to = clearOfTheDeadZone(s.vapcNow - static_cast<int32_t>(static_cast<float>(over) / s.lawGain),
                                    forwardTarget(driverPower, scale), scale);
    TREL_DEBUG("Output back %d counts above its target at Vapc %d: taken to %d\n", static_cast<int>(over),
               static_cast<int>(s.vapcNow), static_cast<int>(to));
    s.absentAtStep = 0;
    applyVapc(to);
}

void controlStep(int16_t driverPower)
{
    TrelLoop& s = st();
    if (s.txStatusPending) {
        startLoopPowerChange();
        s.txStatusPending = 0;
    }
    s.retuneHold = 0;
    float scale = scaleOf();
    uint32_t curFwd = getPowerTableWord(PTW_FWD_MEAN);
    uint32_t targetFwd = forwardTarget(driverPower, scale);
    s.fwdErr = static_cast<int32_t>(targetFwd) - static_cast<int32_t>(curFwd);
    int32_t e = tenthsDb(s.fwdErr, scale);
    int32_t ePrev = tenthsDb(s.prevFwdErr, scale);
    s.prevFwdErr = s.fwdErr;

    int32_t step = getRfLoopFlag() == 1 && s.rfAlcStarted == 1
                       ? loopStepOnTheError(trelControlStep(e, ePrev), trelControlStep(e, 0))
                       : 0;

    // In band: within the lock band, or within the quantum of the step
    // (an error that rounds to no step of 0.1 dB, up to 9 counts): the loop
    // rests there for good, so it is on its power. A loop that locked holds
    // its drive within the unlock band, and rests there too: those steps
    // count toward the five that confirm the lock.
    // No output (the detector at its floor) is never a lock, whatever the
    // target, and ends one.
    bool absent = outputAbsent(curFwd);
    bool atRest = scale > 0 && e == 0;
    bool held = s.powerLocked && s.fwdErr >= -kUnlockBand && s.fwdErr <= kUnlockBand;
    if (absent) {
        if (s.powerLocked)
            unlockPower();
    } else if ((s.fwdErr > -kLockBand && s.fwdErr < kLockBand) || atRest || held) {
        s.powerLocked = 1;
        if (s.lockCnt < 255)
            s.lockCnt++;
        if (s.lockCnt >= kLockSteps)
            publishLoopLock(s.lastDriverPower, s.lastPowerOffsets);
        TREL_DEBUG("PowerLocked %s at TargetFwd %lu\n", getRfOutputState() ? "OK" : "NO",
                   static_cast<unsigned long>(targetFwd));
    } else if ((s.fwdErr > kUnlockBand || s.fwdErr < -kUnlockBand) && s.powerLocked == 1) {
        unlockPower();
    }
    // The lock that ends a power change gives the drive its power needs.
    if (s.powerLocked && s.lockCnt >= kLockSteps && s.anchorPending) {
        s.anchorKnown = 1;
        s.anchorPending = 0;
        s.anchorVapc = s.vapcNow;
        s.anchorTarget = targetFwd;
    }
    uint16_t instant = fwdInstantTrel();
    bool moved = movedWithTheDrive();
    uint16_t peak = s.peakKnown && s.peakInstant > instant ? s.peakInstant : instant;
    bool follows = responseFollows(instant, moved ? s.firstInstant : peak, absent);
    s.outputPresent = absent ? 0 : 1;
    s.absentAtStep = absent ? 1 : 0;
    if (!absent && s.answeredOnce) {
        if (!s.output.seen)
            s.onsetFwd = curFwd;
        loopOutputSeen(s.output, s.vapcNow);
    }
    if (!absent) {
        s.seenFwd = curFwd;
        s.seenTarget = targetFwd;
        s.seenVapc = s.vapcNow;
    }
    learnLaw(moved ? s.firstInstant : instant, instant, absent);
    noteTheDeadZone(curFwd, absent);

    // The drive climbs no higher than its ceiling: an output short of its
    // power that does not follow the drive (held, or the amplifier's gain
    // lost) leaves the drive there, and the output that follows again comes
    // back within kWindupTenths of its power. A drive above it (a lower
    // target) goes down to it.
    int32_t maxVapc = static_cast<int32_t>(getMaxVoltageAPC());
    int32_t ceiling = driveCeiling(targetFwd, scale, maxVapc);
    if (!follows && s.vapcNow < ceiling) {
        TREL_DEBUG("Output not following Vapc %d [answered at %d]: no higher\n", static_cast<int>(s.vapcNow),
                   static_cast<int>(s.answeredVapc));
        ceiling = s.vapcNow;
    }
    atTheHighestDrive(curFwd, absent, ceiling);
    atTheLowestDrive(curFwd, absent);
    darkAtTheDrivesCeiling(absent, ceiling, targetFwd, scale);
    // A drive held below the lowest that radiates, where no output is,
    // holds nothing: it was seen there held (short, whatever the drive), and
    // the drive goes out of the dead zone as a step would take it.
    int32_t outOfDark = clearOfTheDeadZone(s.vapcNow, targetFwd, scale);
    if (!s.powerLocked && loopOutputHeld(s.output, absent, s.vapcNow) && outOfDark != s.vapcNow) {
        applyVapc(outOfDark);
    } else if (!s.powerLocked && loopOutputHeld(s.output, absent, s.vapcNow)) {
        TREL_DEBUG("No output at Vapc %d [seen at %d]: held\n", static_cast<int>(s.vapcNow),
                   static_cast<int>(s.output.drive[0]));
    } else if (!s.powerLocked) {
        // Low power with the drive beyond the highest one (a start value
        // above it): start again from low. At the highest drive itself the
        // loop holds: an amplifier asked for more than it gives stays at its
        // ceiling.
        if (curFwd <= kLowFwdCount && s.vapcNow > maxVapc) {
            if (++s.lowFwdCnt > 3) {
                TREL_DEBUG("Low power detected - Reset ALC\n");
                s.lowFwdCnt = 0;
                applyVapc(kLowDriveApcMv);
            }
        }
        int32_t next = s.vapcNow;
        if (step != 0 || s.vapcNow > ceiling)
            next = loopOutputDarkApc(s.output, absent, s.vapcNow,
                                     loopOutputBound(s.output, absent, 0, trelApplyStep(s.vapcNow, step, ceiling)));
        if (absent && onsetAboveTarget(targetFwd, scale) && next > s.vapcNow && next > kLowDriveApcMv)
            next = s.vapcNow > kLowDriveApcMv ? s.vapcNow : kLowDriveApcMv;
        int32_t clear = clearOfTheDeadZone(next, targetFwd, scale);
        if (step != 0 || s.vapcNow > ceiling || clear != s.vapcNow)
            applyVapc(clear);
    }
    if (s.thresholdsDone == 0 && getRfLoopFlag() == 1 && s.powerLocked) {
        calcOverPowerThreshold_TREL();
        calcRefPowerThreshold_TREL();
        s.thresholdsDone = 1;
    }
    long ms, frac;
    nowMs(&ms, &frac);
    TREL_DEBUG("[%li.%li msec] TargetFwd %lu [L %d|%d]-CurFwd %d [S %d][%.1f]-FwdErr %d [%d ddB]-> Vapc: %.3f [Step "
               "%.3f]\n",
               ms, frac, static_cast<unsigned long>(targetFwd), s.powerLocked, s.lockCnt, static_cast<int>(curFwd),
               getFwdMeasStable(), static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM)) / 10.0, static_cast<int>(s.fwdErr),
               static_cast<int>(e), s.vapcNow / 1000.0, step / 1000.0);
}

} // namespace

int32_t trelControlStep(int32_t e, int32_t ePrev)
{
    int32_t p = static_cast<int32_t>((kKp + kKi) * static_cast<float>(10 * e));
    return static_cast<int32_t>(static_cast<float>(p) - kKp * static_cast<float>(10 * ePrev));
}

int32_t trelApplyStep(int32_t vapc, int32_t step, int32_t maxVapc)
{
    if (step > kMaxUpStep)
        step = kMaxUpStep;
    int32_t v = vapc + step;
    if (v > maxVapc)
        v = maxVapc;
    return v < 0 ? 0 : v;
}

int RFControlLoop_TREL(uint32_t, uint32_t)
{
    TrelLoop& s = st();
    if (s.firstPending == 1)
        s.firstPending = 2;
    HpaSignalInterfaceMeasure_TREL();
    HpaTemperatureMeasure_TREL();
    SystemFanControl();

    int16_t driverPower = getDriverPower();
    // A new driver power unlocks the power here too, not only in its setter
    // on another thread: a pass that read the old power may lock it after
    // the setter ran, and would hold the drive at that power.
    int16_t offsets = static_cast<int16_t>(powerOffsetsOnAir());
    if (driverPower != s.lastDriverPower || offsets != s.lastPowerOffsets) {
        s.anchorPending = 1;
        s.atLowest.steps = 0;
        s.darkAtCeiling.steps = 0;
        s.thresholdsDone = 0;
        s.powerLocked = 0;
        s.lockCnt = 0;
        setRfOutputUnlocked();
    }
    s.lastDriverPower = driverPower;
    s.lastPowerOffsets = offsets;

    uint8_t on = getTxOnState();
    uint8_t ucMute = rfMuteState.load();
    uint8_t fpgaMute = getFpgaMute();
    bool muteStarts = ucMute == 1 && s.prevUcMute == 0;
    bool driveAway = (on == 0 && s.prevOnState == 1) || fpgaMute != 0 || getAlarmState(ALARM_AMPLI_MUTE) == 1 ||
                     getAlarmState(ALARM_INTERLOCK) == 1;
    // The mute of a retune on air (the mute a new frequency raises, and the
    // global mute it sets until the output stage is tuned) holds the drive
    // the output was present at; any other mute, the mute at the start, and
    // a retune while the output is lost (its drive gives no known power)
    // reset. So does a drive taken away by another during the hold (an
    // amplifier too hot sets the APC voltage to nothing and counts on its
    // mute's reset): the drive held is gone.
    bool retune = getAlarmField0(ALARM_FREQUENCY_MUTE) == 1 || globalMute.load() == 1;
    bool driveTaken = s.retuneHold && getVoltageAPC() != static_cast<uint32_t>(s.vapcNow);
    // The output present: at the last control step, and at the last
    // detector sample (the filtered mean lags a loss by a second or more).
    bool present = s.outputPresent && !noOutput(fwdInstantTrel());
    if (muteStarts && !driveAway && on == 1 && s.prevOnState == 1 && retune && present)
        holdThroughRetune();
    else if (muteStarts || driveAway || driveTaken)
        resetLoop(on, ucMute, fpgaMute);
    // Checked on every pass of the hold, so that the drive is back before
    // the mute ends or the output returns.
    int32_t takenBackTo = kTakenBackByReset;
    if (heldAboveTarget(driverPower, on, &takenBackTo)) {
        TREL_DEBUG("Vapc %d held above a lowered target: taken back to %d\n", static_cast<int>(s.vapcNow),
                   static_cast<int>(takenBackTo));
        if (takenBackTo == kTakenBackByReset)
            resetLoop(on, ucMute, fpgaMute);
        else
            applyVapc(takenBackTo);
    }
    s.prevOnState = on;
    s.prevUcMute = ucMute;

    HpaPowerMeasure_TREL(s.powerLocked, 0);
    if (ucMute == 0 && fpgaMute == 0)
        judgeTheWayBack(driverPower, on);
    notePeak();
    // The output lost ends the lock at the pass that reads it, not at the
    // next control step: nobody is told "locked" with nothing radiated.
    uint32_t fwdMean = getPowerTableWord(PTW_FWD_MEAN);
    if (s.powerLocked && fwdMean != 0 && outputAbsent(fwdMean))
        unlockPower();

    // The period is stamped only by a step taken: the step comes on the
    // first pass with a renewed mean.
    struct timespec now = getMonoTimeNow();
    if (getElapsedUs(&s.stamp, &now) < s.controlPeriodUs || forwardMeanStale())
        return 0;
    long ms, frac;
    nowMs(&ms, &frac);
    TREL_DEBUG("[%li.%li msec] ALC\n", ms, frac);
    if (getHpaByteP() == 1 && getFwdPowerCalibrated() == 1 && ucMute == 0 && fpgaMute == 0 &&
        getAlarmState(ALARM_INTERLOCK) == 0 && getAlarmState(ALARM_AMPLI_MUTE) == 0 && on == 1) {
        if (getPowerTableWord(PTW_FWD_MEAN) != 0)
            controlStep(driverPower);
        else if (s.powerLocked)
            unlockPower(); // the output lost on air: no longer locked
        if (getPowerTableWord(PTW_FWD_MEAN) == 0)
            s.outputPresent = 0;
    }
    s.stamp = getMonoTimeNow();
    return 0;
}

int32_t rfLoopTrelVapc()
{
    return st().vapcNow;
}

uint8_t rfLoopTrelLocked()
{
    return st().powerLocked;
}

void rfLoopTrelResetForTest()
{
    st() = TrelLoop{};
}
