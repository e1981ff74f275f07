// RF power control loop of the second amplifier family: moves the output
// voltage of the supplies in service towards the forward target, hands over
// to the APC voltage of the drive stage at the supplies' limits, restarts a
// supply that shut down, restores the last valid voltage after a reset, slows
// or stops itself when the reflected power rises, and programs the hardware
// power thresholds once locked.
#include "power/rfLoopVask.h"

#include "Config/keys/alarmsKeys.h"
#include "Config/keys/fpgaKeys.h"
#include "Config/keys/hpaKeys.h"
#include "hw/boardOptions.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/alarmKeys.h"
#include "alarms/onStandby.h"
#include "alarms/logicaTxConfig.h"
#include "base/logs.h"
#include "base/rfMute.h"
#include "base/timeBase.h"
#include "platform/clock.h"
#include "power/ampFamily.h"
#include "power/cplShelf.h"
#include "power/fanControl.h"
#include "power/hpaMeasures.h"
#include "power/powerSettings.h"
#include "power/powerThresholds.h"
#include "power/rfLoopOutput.h"
#include "ids/alarmIds.h"
#include "ids/powerTableWords.h"
#include "ids/optionBits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#define VASK_DEBUG(...) debugPrintf("RFControlLoop_VASK", DBG_POWER_MNG, DBG_POWER_MNG, __VA_ARGS__)

namespace {

constexpr uint32_t kResetPeriodUs = 500000;
constexpr uint32_t kRestartPauseUs = 200000;
constexpr uint8_t kStartDelayPasses = 60;
constexpr int32_t kLowFwdCounts = 10000;
constexpr uint32_t kLowFwdVout = 30000;
constexpr uint32_t kFastAlcMinVout = 24000;
constexpr uint32_t kSavedVoutBand = 400;
constexpr int16_t kSplitPower = 650; // driver power dividing the two-supply settings
constexpr int32_t kFirstFwdErr = 500;
constexpr int32_t kSoftStartVapc = 0; // mV: the APC voltage a reset starts from
constexpr int32_t kMaxPrevErrTenths = 100;
constexpr int16_t kUnknownPower = INT16_MAX;
constexpr uint8_t kLockSteps = 5; // locked steps to the power locked
// How long before the loop reads a retune's mute the carrier may already be
// gone by it (us): the alarm step's period and a measure period.
constexpr uint32_t kRetuneReachUs = 400000;
// Forward samples taken after a move of the drive before the loop steps on
// them (about 0.5 s at the 100 ms measure period on 80 ms turns).
constexpr uint32_t kFreshSamples = 3;
constexpr uint32_t kFilterWindow = 16;
// The APC voltage's step limit while it comes up from nothing with no
// output yet since the reset (mV): the single supply's 10 mV steps would
// leave the amplifier dark for some 20 s below the drive where it starts
// to radiate, and no step there can overshoot a power.
constexpr int32_t kFromNothingVapcStep = 50;
// How far below its limit the APC voltage may lie when the supply takes the
// control back from it at the limit (mV): the APC voltage's largest step.
// Further below, the move up to the limit would raise the power by as much
// as the APC voltage is short of it.
constexpr int32_t kHandBackVapcBand = 100;
// How far below the APC voltage of the last lock a reset's way back restores
// it (mV), some 0.5 dB of power: the amplifier's gain may have moved a little
// meanwhile (its temperature, a new frequency), and the loop takes the rest
// up with its own steps.
constexpr int32_t kRestoreVapcBelow = 50;
// Control steps at the highest drive with a steady output, short of the
// target, that end a power change the amplifier cannot reach; resting there
// past them, a change started later ends at its first such step.
constexpr uint8_t kAtLimitSteps = 5;
// Control steps that raise the APC voltage with the supply at its minimum
// while the output stays where it was: the APC voltage has left the range
// where it moves the output, and the supply takes the control over.
constexpr uint8_t kApcSaturatedSteps = 3;
// How far short of its target (0.1 dB) the output must stay for those steps:
// closer, the steps are the fine approach of the target itself.
constexpr int32_t kApcFlatShortTenths = 3;
// How near its target (0.1 dB) the output comes before the slow gains of a
// restore apply.
constexpr int32_t kRestoreSlowBandTenths = 10;
// The output follows the supply voltage at no more than 20 log10 of it (the
// drain voltage's law; less where the amplifier compresses, near the top):
// 0.1 dB for each 1/86.86 of the voltage. A supply step of this share of the
// error at that law takes the output at most that share of the way to its
// target, never past it.
constexpr double kTenthsPerRelativeVolt = 200.0 / std::numbers::ln10; // 20 / ln 10, in 0.1 dB
constexpr double kSupplyLawShare = 0.5;
// The APC voltage moves the output by no more than 1 dB per 100 mV (below
// its knee; above it, not at all), in 0.1 dB per mV.
constexpr double kApcTenthsPerMv = 0.1;
// How far (0.1 dB) above the target the drive may be raised, by the laws
// above, from the drive the output last followed: an output that does not
// follow its drive (held short, an amplifier's gain lost) does not wind the
// drive up past it, and given back at that drive it comes no more than this
// above the power in force, which the loop then takes back down.
constexpr double kWindUpTenths = 3.0;
// The output follows its drive when a raise moves it up by at least this
// share of what the laws give at most (the compression near the top takes
// the rest), a fall down by as much and no more than the laws give (within
// the detector's noise, 0.1 dB), and a drive that stayed (moved by less
// than kStillDriveTenths) leaves it no lower (the forward mean slides down
// over several steps after a loss, by less than any noise band each) and no
// higher than the noise and what the last step still owed.
constexpr double kFollowShare = 0.25;
// A supply's step gives at least this share of its law, the compression at
// the top of the supply's range included: a step seen by less (an output
// held short, its gain lost, within the filter's window of the step) still
// owes the rest. Further than kLinearBelowNominalTenths below the nominal
// power (where the amplifier saturates, within a dB or so) the amplifier is
// linear, and a step gives all of its law.
constexpr double kSupplyGivesShare = 0.5;
constexpr double kLinearBelowNominalTenths = 30.0;
constexpr double kFollowNoiseTenths = 1.0;
constexpr double kStillDriveTenths = 0.5;

// Per-model detector scale and lock bands.
// The VAPC step limit by the largest supply current, below each bound.
struct CurrentRow {
    int32_t below; // mA
    int32_t limit; // mV
};
constexpr CurrentRow kCurrentLimits[] = {
    {30000, 70}, {40000, 50}, {50000, 20}, {57001, 10}, {66001, 2},
};

struct VaskLoop {
    uint8_t prevHpsNum = 0;
    uint8_t voutAtMax = 0;
    uint8_t voutAtMin = 0;
    int32_t vapcNow = 0;
    bool vapcKnown = false;
    uint8_t slowAlc = 0;
    // The slow gains come from a restore of the saved supply voltage (FAST
    // ALC, a supply given back), not from the reflected power.
    uint8_t restoreSlow = 0;
    // The supply voltage of that restore.
    uint32_t restoredVout = 0;
    uint8_t fastAlc = 0;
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
    uint8_t txStatusPending = 0;
    uint8_t bigStepArmed = 0;
    uint8_t lowFwdCnt = 0;
    int32_t fwdErr = kFirstFwdErr;
    int32_t prevFwdErr = 0;
    uint8_t rflOkCnt = 0;
    uint8_t rfAlcStarted = 1;
    uint8_t startDelayCnt = 0;
    struct timespec stamp {};
    uint8_t prevPowerLockedState = 0;
    // The chain power (the driver power with the offsets on air) the last
    // valid voltage was locked at; kUnknownPower when it was not locked
    // since the start.
    int32_t lastValidAtPower = kUnknownPower;
    // The drive as the last pass left it, and whether it moved less than a
    // filter window of forward samples ago: the sample count at that move.
    uint32_t voutSeen = 0;
    int32_t vapcSeen = 0;
    bool moved = false;
    uint32_t samplesAtMove = 0;
    // The output seen since the reset, and the drive it was seen at: the
    // supply voltage of the slot in control and the APC voltage.
    LoopOutput output;
    // The forward count of the last control step that saw the output: what
    // the drive held while the output is away gave.
    int32_t seenFwd = 0;
    // The last lock: its APC voltage (0 when none), the supply voltage of
    // the slot in control then, the chain power it was locked for (the
    // driver power with the offsets on air, less what the supplies left
    // could not carry) and the supplies in service.
    int32_t lockedVapc = 0;
    uint32_t lockedVout = 0;
    int32_t lockedChain = 0;
    uint8_t lockedHpsNum = 0;
    // Control steps at the highest drive short of the target, and the
    // forward count of the first of them (see atTheHighestDrive).
    uint8_t atLimitSteps = 0;
    int32_t atLimitFwd = 0;
    // The APC voltage at the lock that last confirmed the saved supply
    // voltage (all supplies in service), 0 when none since the start.
    int32_t lastValidVapc = 0;
    // Steps raising the APC voltage at the supply's minimum with the output
    // unmoved, and the forward count of the first of them (see vapcStep).
    uint8_t apcFlatSteps = 0;
    int32_t apcFlatFwd = 0;
    // The output rose with the APC voltage since the supply went to its
    // minimum.
    uint8_t apcRose = 0;
    // The drive held through a retune's mute, until the next control step.
    uint8_t retuneHold = 0;
    // When the forward detector's last sample read an output.
    struct timespec instantPresentAt {};
    // The drive the output last followed (see noteFollowed) and the
    // forward count it gave there; none known after a change of the
    // supplies in service.
    bool followedKnown = false;
    uint32_t followedVout = 0;
    int32_t followedVapc = 0;
    int32_t followedFwd = 0;
    // How far (0.1 dB) the output may still lie below what that drive
    // gives: the part of the last step of the APC voltage it followed that
    // it did not show (past the detector's noise).
    double followedShortTenths = 0;
    // That drive is only the one the output was first seen at: it followed
    // no move of the drive yet, and may have been held short there.
    bool followedFirstSeen = false;
    // The last control step cut a raise of the drive at the wind-up bound.
    uint8_t raiseCut = 0;
    // The drive and the settled forward count of the last control step
    // that judged the output (see answeredTheRaise), none while the output
    // is away or its mean on its way.
    bool lastJudgedKnown = false;
    uint32_t lastJudgedVout = 0;
    int32_t lastJudgedVapc = 0;
    int32_t lastJudgedFwd = 0;
    // The output's answer to the drive: the settled forward count of the
    // last control step that judged it, but for a held output (see
    // moveAnswer); none before such a step.
    bool answerKnown = false;
    int32_t answerFwd = 0;
    // The highest forward sample with an output since the last control
    // step that judged it settled, and the one a held output was seen to
    // come down from (0: none, or the output back up there).
    int32_t peakFwd = 0;
    int32_t heldBelow = 0;
};

VaskLoop& st()
{
    static VaskLoop s;
    return s;
}

// Working values of one pass.
struct Pass {
    uint32_t hpsCode;
    uint8_t hpsNum;
    uint32_t slots;
    float scale;
    int32_t lockBand;
    int32_t unlockBand;
    float kp;
    float ki;
    int32_t maxStep;
    int32_t vapcMargin;
    int32_t imax;
    int32_t drvLevel;
    int32_t drvOffset;
    uint32_t vmax;
    uint8_t idx;
    uint8_t hpsChanged;
    bool suppress;
    uint8_t on;
    uint8_t ucMute;
    uint8_t fpgaMute;
    int16_t driverPower;
    int32_t e;
    int32_t ePrev;
    uint32_t targetFwd;
    int32_t curFwd;
    int32_t voutStep;
    // The Vout a restore (FAST ALC or a change of the supplies in service)
    // set in this pass, 0 when none ran: the low-forward test compares it.
    uint32_t restoreVout;
    // Nothing radiated yet since the reset: the drive comes up from nothing.
    bool fromNothing;
};

const char* okNo(int v)
{
    return v ? "OK" : "NO";
}

void msecNow(long* ms, long* frac)
{
    struct timespec t = getMonoTimeNow();
    *ms = static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    *frac = t.tv_nsec / 1000 % 1000;
}

uint32_t slotMin(uint8_t slot)
{
    return getPsuVoutMin(slot);
}

uint32_t slotMax(uint8_t slot)
{
    return getPsuVoutMax(slot);
}

// The output the drive gives by the laws of the supply voltage and the APC
// voltage (0.1 dB, up to a constant): the most a move of the drive moves it.
double driveLawTenths(uint32_t voutMv, int32_t vapcMv)
{
    return kTenthsPerRelativeVolt * std::log(voutMv > 0 ? voutMv : 1) + kApcTenthsPerMv * vapcMv;
}

// What a rise of the APC voltage from `from` to `to` gives by its law below
// the limit of the supplies in service (0.1 dB): above the limit it drives
// the amplifier past its knee, and the loop counts on nothing there.
double apcBelowLimitTenths(const Pass& p, int32_t from, int32_t to)
{
    auto limit = static_cast<int32_t>(getVoltageAPCLimit(p.hpsNum));
    int32_t rise = std::min(to, limit) - std::min(from, limit);
    return rise > 0 ? kApcTenthsPerMv * rise : 0.0;
}

// The share of its law a raise of the supply gives at the output's count
// `fwd` at least (see kSupplyGivesShare).
double supplyGives(const Pass& p, int32_t fwd)
{
    double belowNominal = (static_cast<int32_t>(getHpaNomFwd()) - fwd) * static_cast<double>(p.scale) * 10.0;
    return belowNominal > kLinearBelowNominalTenths ? 1.0 : kSupplyGivesShare;
}

// Whether the output rose with the raise of the drive since the last
// control step that judged it, the mean settled at both: by more than the
// detector's noise and by at least kSupplyGivesShare of the raise's law. An
// output held short rests where it is held whatever the drive does; one that
// rises with a raise is no held output, whatever it lies short of the drive
// it last followed (its gain lost since), and this drive is the one it
// follows. The part of the raise it did not show is owed.
bool answeredTheRaise(const Pass& p, uint32_t vout, int32_t vapc, double* owed)
{
    const VaskLoop& s = st();
    if (!s.lastJudgedKnown)
        return false;
    double lawVout = driveLawTenths(vout, 0) - driveLawTenths(s.lastJudgedVout, 0);
    double raise = lawVout > kStillDriveTenths ? lawVout : lawVout + apcBelowLimitTenths(p, s.lastJudgedVapc, vapc);
    double seen = (p.curFwd - s.lastJudgedFwd) * static_cast<double>(p.scale) * 10.0;
    if (raise <= kFollowNoiseTenths || seen <= kFollowNoiseTenths || seen < raise * kSupplyGivesShare)
        return false;
    *owed = std::max(0.0, raise * supplyGives(p, p.curFwd) - seen);
    return true;
}

// The forward count a control step judges the drive's moves by: the
// output's answer to the drive. A move's answer comes within the filter's
// window of it (the samples it gave, the supply's own settling among them).
// Past the window, with the drive unmoved, an output seen to come down from
// a higher sample is held (let go for a moment and held again a little
// higher than it was before, say): until it is back up where it came down
// from, it is judged no higher than its answer before it came down, through
// the moves that follow too. A rise of a held output, by itself or as a
// move comes, is no sign of the drive followed; given back, it comes where
// the drive puts it, and that is the answer from there.
int32_t moveAnswer(const Pass& p)
{
    VaskLoop& s = st();
    double tenthsPerCount = static_cast<double>(p.scale) * 10.0;
    bool windowOver = hpaFwdSamplesTaken() - s.samplesAtMove >= kFilterWindow;
    if (windowOver && (s.peakFwd - p.curFwd) * tenthsPerCount > kFollowNoiseTenths)
        s.heldBelow = std::max(s.heldBelow, s.peakFwd);
    s.peakFwd = p.curFwd;
    if ((s.heldBelow - p.curFwd) * tenthsPerCount <= kFollowNoiseTenths)
        s.heldBelow = 0;
    if (s.heldBelow != 0 && s.answerKnown)
        return std::min(p.curFwd, s.answerFwd);
    s.answerKnown = true;
    s.answerFwd = p.curFwd;
    return p.curFwd;
}

// A control step that sees the output at this drive: whether it followed
// the moves of the drive since the drive it last followed (a raise moved it
// up, a fall down, no move left it where it was, each as the laws allow).
// An output that rose by itself with the drive unmoved (given back after a
// hold, its gain back) is not yet where that drive puts it: the filtered
// mean climbs over several steps, and a raise taken on its way up would
// carry the output past the bound.
// Then this drive is the one it follows. Otherwise (held short, a gain
// lost, a supply's move not on the output yet) the drive it last followed
// stays, and bounds the raises (boundedVoutRaise, boundedVapcRaise).
void noteFollowed(const Pass& p, uint32_t vout, int32_t vapc)
{
    VaskLoop& s = st();
    // Below the low drive the amplifier radiates less than the bottom of its
    // range, or nothing: the APC voltage's law gives no bound there (the
    // output falls away to nothing), and an output seen there at a power of
    // the range is held by something else (a reset's start under an output
    // held short). Taken as the drive it follows, it would bound the raises
    // at a drive that gives nothing once the output is let go.
    if (vapc < kLowDriveApcMv) {
        s.lastJudgedKnown = false;
        return;
    }
    bool follows = !s.followedKnown;
    bool firstSeen = follows;
    double owed = 0;
    if (!follows) {
        double lawVout = driveLawTenths(vout, 0) - driveLawTenths(s.followedVout, 0);
        double law = lawVout + kApcTenthsPerMv * (vapc - s.followedVapc);
        // A move of the supply is judged by the supply's law alone: the
        // final stage follows its supply, while the APC voltage moves the
        // output only below its knee, which the loop does not know.
        double main = std::abs(lawVout) > kStillDriveTenths ? lawVout : law;
        // The mean still on its way (its newest sample elsewhere: an output
        // given back or held within its window) is not yet where the drive
        // puts the output: the output may lie above it.
        double unsettled = (static_cast<int32_t>(hpaFwdInstant()) - p.curFwd) * static_cast<double>(p.scale) * 10.0;
        if (std::abs(unsettled) > kFollowNoiseTenths) {
            s.lastJudgedKnown = false;
            return;
        }
        double seen = (moveAnswer(p) - s.followedFwd) * static_cast<double>(p.scale) * 10.0;
        double answeredOwed = 0;
        bool answered = answeredTheRaise(p, vout, vapc, &answeredOwed);
        s.lastJudgedKnown = true;
        s.lastJudgedVout = vout;
        s.lastJudgedVapc = vapc;
        s.lastJudgedFwd = p.curFwd;
        if (main > kStillDriveTenths)
            follows = seen >= main * kFollowShare;
        else if (main < -kStillDriveTenths)
            follows = seen >= std::min(law, lawVout) - kFollowNoiseTenths && seen <= main * kFollowShare;
        else
            follows = seen >= 0 && seen <= s.followedShortTenths + kFollowNoiseTenths;
        if (!follows && answered) {
            s.followedShortTenths = answeredOwed;
            s.followedFirstSeen = false;
            s.followedVout = vout;
            s.followedVapc = vapc;
            s.followedFwd = p.curFwd;
            return;
        }
        // A raise smaller than kStillDriveTenths leaves the drive it follows
        // where it was: taken as followed, raises that small would creep on
        // with an output held short, each counted from the last.
        if (!follows || (std::abs(main) <= kStillDriveTenths && law > 0))
            return;
        // A step of the APC voltage followed only in part (an output held
        // short within the filter's window of that step) may still owe the
        // rest: given back, the output would come that much above what it
        // was seen at. A drive that stayed owes what the last one did, less
        // what the output rose since. A supply's step near the top gives
        // less than its law by the compression there, but no less than
        // kSupplyGivesShare of it (all of it further below): seen by less
        // (a raise of several dB taken as followed with the output held a
        // few dB short of it), it owes the rest up to that share, and all
        // of a rise of the APC voltage below its limit that came with it.
        // What the drive it last followed still owed is owed on: a rise
        // seen past the new move's law is that part coming (a hold let go
        // within the filter's window, then held again), not the move
        // followed in full.
        bool apcStep = std::abs(lawVout) <= kStillDriveTenths && law > kStillDriveTenths;
        if (apcStep)
            owed = std::max(0.0, s.followedShortTenths + law - seen - kFollowNoiseTenths);
        else if (std::abs(main) <= kStillDriveTenths)
            owed = std::max(0.0, s.followedShortTenths - seen);
        else if (main > 0) {
            double gives = supplyGives(p, p.curFwd);
            owed = std::max(0.0, s.followedShortTenths + main * gives + apcBelowLimitTenths(p, s.followedVapc, vapc) -
                                     seen - kFollowNoiseTenths);
        } else {
            owed = std::max(0.0, s.followedShortTenths + std::min(law, lawVout) - seen - kFollowNoiseTenths);
        }
    }
    s.followedShortTenths = owed;
    s.followedFirstSeen = firstSeen || (s.followedFirstSeen && vout == s.followedVout && vapc == s.followedVapc);
    s.followedKnown = true;
    s.followedVout = vout;
    s.followedVapc = vapc;
    s.followedFwd = p.curFwd;
}

// The sum of the supplies' voltages set (the drive noteMoves compares).
uint32_t suppliesSet()
{
    uint32_t vout = 0;
    for (uint8_t j = 0; j < 3; j++)
        vout += getPsuVoutSetpoint(j);
    return vout;
}

// Whether the drive moved in this pass, before its control step.
bool driveMovedThisPass()
{
    const VaskLoop& s = st();
    return suppliesSet() != s.voutSeen || s.vapcNow != s.vapcSeen;
}

// How far (0.1 dB) the laws may raise the output over the drive it last
// followed: what it lay short of the target there, and kWindUpTenths, less
// what that drive may give above what it was seen at.
// The output first seen, before it followed any move of the drive, may have
// been held short by any amount: what it lay short of the target there is no
// room, and the drive rises no more than kWindUpTenths over that drive until
// the output follows a move.
double windUpRoom(const Pass& p)
{
    const VaskLoop& s = st();
    double shortOfTarget = (static_cast<int32_t>(p.targetFwd) - s.followedFwd) * static_cast<double>(p.scale) * 10.0;
    if (s.followedFirstSeen)
        shortOfTarget = std::min(shortOfTarget, 0.0);
    return shortOfTarget + kWindUpTenths - s.followedShortTenths;
}

bool windUpBounded(const Pass& p)
{
    return st().followedKnown && p.scale != 0.0f;
}

// A raise of the supply voltage from `from` to `to` at the APC voltage
// `vapc`, cut at the wind-up bound (never below `from`).
uint32_t boundedVoutRaise(const Pass& p, uint32_t from, uint32_t to, int32_t vapc)
{
    VaskLoop& s = st();
    if (to <= from || !windUpBounded(p))
        return to;
    double room = windUpRoom(p) - kApcTenthsPerMv * (vapc - s.followedVapc);
    double cap = s.followedVout * std::exp(room / kTenthsPerRelativeVolt);
    if (cap >= to)
        return to;
    s.raiseCut = 1;
    return cap > from ? static_cast<uint32_t>(cap) : from;
}

// The same of the APC voltage at the supply voltage `vout`.
int32_t boundedVapcRaise(const Pass& p, int32_t from, int32_t to, uint32_t vout)
{
    VaskLoop& s = st();
    if (to <= from || !windUpBounded(p))
        return to;
    double room = windUpRoom(p) - (driveLawTenths(vout, 0) - driveLawTenths(s.followedVout, 0));
    double cap = s.followedVapc + room / kApcTenthsPerMv;
    if (cap >= to)
        return to;
    s.raiseCut = 1;
    return cap > from ? static_cast<int32_t>(cap) : from;
}

// VAPC never below 0: the DAC would turn a negative value into a code near
// full scale.
void setVapc(int32_t v)
{
    VaskLoop& s = st();
    if (v < 0)
        v = 0;
    s.vapcNow = v;
    s.vapcKnown = true;
    setVoltageAPC(static_cast<uint32_t>(v), 1);
}

// The drive wound up over the drive the output last followed (an output
// held short, its gain lost) stands at most at the bound over the target of
// then: a lower power written since lowers the bound (windUpRoom), and given
// back at that drive the output would come above the lower power by as much
// as it was lowered. The part of the drive in control goes down to the bound
// over the target in force, never below the drive the output followed.
void downToTheBound(const Pass& p)
{
    VaskLoop& s = st();
    if (!windUpBounded(p))
        return;
    uint32_t vout = getPsuVoutSetpoint(p.idx);
    double wound = driveLawTenths(vout, s.vapcNow) - driveLawTenths(s.followedVout, s.followedVapc);
    double over = std::min(wound, wound - windUpRoom(p));
    if (over <= kStillDriveTenths)
        return;
    if (!s.voutAtMin && !s.voutAtMax && vout > s.followedVout) {
        double to = std::max<double>(vout * std::exp(-over / kTenthsPerRelativeVolt), s.followedVout);
        auto v = std::max(static_cast<uint32_t>(std::ceil(to)), slotMin(p.idx));
        if (v < vout) {
            VASK_DEBUG("Wound up above the bound by %.1f dB: Vout %u -> %u\n", over / 10.0, vout, v);
            applyPsuVout(p.idx, v);
        }
    } else if ((s.voutAtMin || s.voutAtMax) && s.vapcNow > s.followedVapc) {
        auto v = std::max(static_cast<int32_t>(std::ceil(s.vapcNow - over / kApcTenthsPerMv)), s.followedVapc);
        if (v < s.vapcNow) {
            VASK_DEBUG("Wound up above the bound by %.1f dB: Vapc %d -> %d\n", over / 10.0,
                       static_cast<int>(s.vapcNow), static_cast<int>(v));
            setVapc(v);
        }
    }
}

// The restore target of the last valid voltage, kept inside the slot's
// limits (a restore offset above the saved voltage gives the minimum).
uint32_t restoreTarget(uint8_t slot)
{
    uint32_t last = getLastValidHpsVout();
    uint32_t off = getRestoreOffsetHpsVout();
    uint32_t lo = slotMin(slot), hi = slotMax(slot);
    uint32_t t = last > off ? last - off : lo;
    if (t < lo)
        t = lo;
    if (hi > 0 && t > hi)
        t = hi;
    return t;
}

uint8_t firstEnabledSlot(uint32_t slots)
{
    for (uint8_t j = 0; j < slots && j < 3; j++)
        if (isPsuEnabled(j))
            return j;
    return 0;
}

// The drive moved under the loop (a change of the supplies in service): the
// lock and its count go, so that no step of the forward mean from before
// the move counts toward a lock of the new drive.
void forgetLock()
{
    VaskLoop& s = st();
    s.powerLocked = 0;
    s.lockCnt = 0;
}

void suppliesInService(Pass& p)
{
    VaskLoop& s = st();
    if (p.hpsCode == 3) {
        if (p.hpsNum == 3 && s.prevHpsNum == 2) {
            uint32_t target = getLastValidHpsVout() != 0 ? restoreTarget(0) : slotMin(0);
            applyPsuVout(0, target);
            p.restoreVout = target;
            s.restoredVout = target;
            VASK_DEBUG("HPS Vout: Restore %u [Target %i] for HPS Changed\n", getLastValidHpsVout(), static_cast<int>(target));
            s.voutAtMax = 0;
            // The saved voltage was locked with the APC voltage where it
            // stood then: at the low powers, where the supply rests at its
            // minimum, well below the limit, and the limit with it would
            // throw the output up by as much. There the APC voltage goes back
            // under the one of that lock; else (above the limit, or not known
            // since the start) to the limit.
            int32_t limit = static_cast<int32_t>(getVoltageAPCLimit(3));
            bool below = s.lastValidVapc > 0 && s.lastValidVapc < limit;
            setVapc(below ? s.lastValidVapc - kRestoreVapcBelow : limit);
            s.slowAlc = 1;
            s.restoreSlow = 1;
            p.hpsChanged = 1;
            startLoopPowerChange();
            forgetLock();
        } else if (p.hpsNum == 2) {
            p.vapcMargin = 700;
            p.drvLevel = 663;
            if (s.prevHpsNum == 3) {
                startLoopPowerChange();
                forgetLock();
                if (p.driverPower < kSplitPower) {
                    p.vmax = 40000;
                    setVapc(static_cast<int32_t>(getVoltageAPCLimit(2)));
                } else {
                    p.idx = firstEnabledSlot(p.slots);
                    p.vmax = slotMax(p.idx);
                    applyPsuVout(p.idx, p.vmax);
                    setVapc(p.driverPower >= 670 ? 1100 : p.driverPower >= 660 ? 1000 : 900);
                }
            }
            if ((p.driverPower < kSplitPower) != (s.lastDriverPower < kSplitPower)) {
                s.voutAtMax = 0;
                setVapc(static_cast<int32_t>(getVoltageAPCLimit(2)));
                VASK_DEBUG("RESET SUP_ALC/V_APC\n");
            }
        } else if (p.hpsNum == 1) {
            p.vapcMargin = 1000;
            p.drvLevel = 600;
            p.idx = firstEnabledSlot(p.slots);
            p.vmax = slotMax(p.idx);
        }
        // The supplies left carry the chain (the driver power with the
        // offsets) up to drvLevel: the target is taken down by the rest.
        if (int32_t chain = p.driverPower + powerOffsetsOnAir(); chain > p.drvLevel)
            p.drvOffset = chain - p.drvLevel;
    }
    if (p.hpsCode == 1 && p.hpsNum != p.slots) {
        p.suppress = true;
        p.hpsChanged = 1;
    }
}

bool anyShutDown(const Pass& p)
{
    for (uint8_t j = 0; j < p.slots && j < 3; j++)
        if (isPsuEnabled(j) && getPsuShutdownFlag(j))
            return true;
    return false;
}

void resetLoop(Pass& p, bool shutDown)
{
    VaskLoop& s = st();
    long ms, frac;
    msecNow(&ms, &frac);
    VASK_DEBUG("[%li.%li msec] RESET ALC: AmpliMute %d | IntLck %d |OnStby %d | uCmute %d | FpgaMute %d | HpsNum %d "
               "[ShutDown %d]\n",
               ms, frac, getAlarmState(ALARM_AMPLI_MUTE), getAlarmState(ALARM_INTERLOCK), p.on, p.ucMute,
               p.fpgaMute, p.hpsNum, shutDown ? 1 : 0);
    s.controlPeriodUs = kResetPeriodUs;
    // The drive taken away on air: a power change from here, so that the
    // low-power states wait for the way back (for the power-up time at
    // most), and again from the way back's first step.
    if (p.on == 1 && !s.txStatusPending)
        startLoopPowerChange();
    s.txStatusPending = 1;
    s.bigStepArmed = 1;
    bool fromMin = !(p.hpsCode == 3 && p.hpsNum <= 1);
    applyPsuVout(p.idx, fromMin ? slotMin(p.idx) : p.vmax);
    if (getFwdPowerCalibrated() == 1)
        setRfLoopFlag(0);
    s.rfAlcStarted = 1;
    s.lowFwdCnt = 0;
    s.voutAtMin = 0;
    s.voutAtMax = 0;
    s.apcFlatSteps = 0;
    s.apcRose = 0;
    s.fwdErr = kFirstFwdErr;
    s.prevFwdErr = 0;
    s.rflOkCnt = 0;
    s.slowAlc = 0;
    s.restoreSlow = 0;
    s.fastAlc = 0;
    s.startDelayCnt = 0;
    setSwrDerating(0);
    for (uint8_t j = 0; j < p.slots && j < 3; j++) {
        if (!isPsuPresent(j) || !getPsuShutdownFlag(j))
            continue;
        VASK_DEBUG("RESET HPS_%d\n", j + 1);
        printf("RESET HPS_%d\n", j + 1);
        setPsuOperationMode(j, 0);
        if (p.on == 1) {
            clockSleepUs(kRestartPauseUs);
            setPsuOperationMode(j, 1);
        }
        setPsuShutdownFlag(j, 0);
    }
    if (getLastValidHpsVout() != 0 && !hasSelectWriteBits(SELECT_WRITE_NO_RESTORE) && p.hpsNum == p.slots) {
        s.fastAlc = 1;
        s.bigStepArmed = 0;
        s.slowAlc = 1;
        s.restoreSlow = 1;
        cplSetVoutRestore();
        VASK_DEBUG("FAST ALC enabled\n");
    }
    setLastValidRestoreRequest(0);
    // A fixed start drive (the APC limit with the supplies at their minimum)
    // gives more than the lowest powers of the range: switched ON there the
    // amplifier would radiate a few dB above its set power until the loop
    // came down. The APC voltage starts from nothing instead and the loop
    // raises it, then hands over to the supplies at the APC limit.
    // With one supply of three in service the supply stays at its maximum
    // and the APC voltage alone controls: it starts from nothing too. So it
    // does before any supply is counted in service: a supply still on from
    // before a restart would radiate at once whatever the DAC holds. It is
    // written once, so the DAC never passes through the limit on the way.
    if (fromMin)
        s.voutAtMin = 1;
    else if (p.hpsCode == 3 && p.hpsNum == 1)
        s.voutAtMax = 1;
    setVapc(kSoftStartVapc);
    loopOutputReset(s.output);
    s.peakFwd = 0;
    s.heldBelow = 0;
    s.answerKnown = false;
    s.powerLocked = 0;
    s.lockCnt = 0;
    s.retuneHold = 0;
    // After a reset while already unlocked the output event alone would
    // leave the ALC off.
    setRfOutputUnlocked();
}

void fastAlc(Pass& p)
{
    VaskLoop& s = st();
    if (!cplVoutRestorePending() || !s.fastAlc || p.on != 1)
        return;
    uint32_t last = getLastValidHpsVout();
    // The saved voltage gives the power it was locked at: restored for a
    // lower power it would radiate above the set power. (After a restart
    // that power is not known; the voltage is restored as saved.)
    bool lower = s.lastValidAtPower != kUnknownPower && p.driverPower + powerOffsetsOnAir() < s.lastValidAtPower;
    if (last <= kFastAlcMinVout || lower) {
        if (last <= kFastAlcMinVout)
            VASK_DEBUG("FAST ALC disabled for low Vout target\n");
        else
            VASK_DEBUG("FAST ALC disabled for a lower power\n");
        s.bigStepArmed = 1;
        s.fastAlc = 0;
        s.slowAlc = 0;
    } else {
        uint32_t target = restoreTarget(p.idx);
        applyPsuVout(p.idx, target);
        p.restoreVout = target;
        s.restoredVout = target;
        VASK_DEBUG("HPS Vout: Restore %u [Target %i]\n", last, static_cast<int>(target));
    }
    cplClearVoutRestore();
}

void adaptiveRfl()
{
    VaskLoop& s = st();
    if (!getSWRFoldback())
        return;
    setAdaptiveReflectedLimit(1);
    int32_t rfl = static_cast<int32_t>(getPowerTableWord(PTW_REF_DBM));
    int32_t nomDrv = getHpaNomDrvPow();
    int32_t alarmThr = getTransmitterReflectedPowerAlarmThreshold();
    int32_t warnThr = getTransmitterReflectedPowerWarningThreshold();
    if (rfl > nomDrv - (alarmThr + 20)) {
        setAlarmInput(ALARM_SWR_FOLDBACK, 1);
        if (s.rfAlcStarted) {
            s.rfAlcStarted = 0;
            VASK_DEBUG("AdaptiveRFL: STOP RF ALC for maximum allowed RFL\n");
        }
        s.rflOkCnt = 0;
    } else if (rfl > nomDrv - warnThr) {
        setAlarmInput(ALARM_SWR_FOLDBACK, 1);
        s.restoreSlow = 0;
        if (!s.slowAlc) {
            s.slowAlc = 1;
            VASK_DEBUG("AdaptiveRFL: SLOW RF ALC for warning allowed RFL\n");
        }
        s.rflOkCnt = 0;
    } else {
        setAlarmInput(ALARM_SWR_FOLDBACK, 0);
        s.rflOkCnt++;
        if (s.rflOkCnt > 4) {
            s.slowAlc = 0;
            if (!s.rfAlcStarted) {
                s.rfAlcStarted = 1;
                VASK_DEBUG("AdaptiveRFL: START RF ALC\n");
            }
            s.rflOkCnt = 5;
        }
    }
    if (getAlarmInput(ALARM_SWR_FOLDBACK) == 0) {
        setSwrDerating(0);
    } else {
        int32_t d = getExciterNominalPower() - static_cast<int32_t>(getPowerTableWord(PTW_FWD_DBM));
        if (d > 0)
            setSwrDerating(d);
    }
}

int32_t roundedTenths(int32_t err, float scale)
{
    return static_cast<int32_t>(std::floor(static_cast<double>(err) * scale * 10.0 + 0.5));
}

// The forward count the chain is driven for: the calibration point moved by
// the chain power's distance from the nominal driver power, less what the
// supplies in service cannot carry. A target below 0 is 0.
uint32_t forwardTarget(const Pass& p)
{
    double target = 0;
    if (p.scale != 0.0f)
        target = getHpaNomFwd() - ((getHpaNomDrvPow() - p.driverPower - powerOffsetsOnAir()) + p.drvOffset) /
                                      (static_cast<double>(p.scale) * 10.0);
    return target > 0 && std::isfinite(target) ? static_cast<uint32_t>(target) : 0;
}

// No output: the forward mean at the detector's floor, or already the
// latest sample. The mean holds the power for a few samples after the
// output is gone (its filter discards them as outliers): judged on it alone,
// the loop would count steps toward a lock, and publish one, with nothing
// radiated.
bool forwardAbsentNow(int32_t curFwd)
{
    return logForwardAbsent(static_cast<uint32_t>(curFwd)) || logForwardAbsent(hpaFwdInstant());
}

// While the output is away the drive is held where it last gave output (or
// left as it was, with no supply in service to step). A target lowered
// meanwhile (a lower power, an offset or a derating written with the output
// away) lies below what that drive gives: given back there, the output would
// come above the power in force. Then the drive goes back to the reset's
// start, and the output given back comes low, and the loop takes it up to
// its power from there.
bool heldAboveTarget(const Pass& p, bool absent)
{
    const VaskLoop& s = st();
    if (!absent || !s.output.seen || p.on != 1)
        return false;
    // The control step that saw the output last may have raised the drive
    // after it: the held drive gives what was seen, and at most what the
    // laws add for that raise.
    double raised = driveLawTenths(getPsuVoutSetpoint(p.idx), s.vapcNow) -
                    driveLawTenths(static_cast<uint32_t>(s.output.drive[0]), s.output.drive[1]);
    int32_t target = static_cast<int32_t>(forwardTarget(p));
    double above = (s.seenFwd - target) * static_cast<double>(p.scale) * 10.0;
    if (above + (raised > 0 ? raised : 0) > kHeldAboveTargetTenths)
        return true;
    // The output seen last may not have followed the drive (held short, its
    // gain lost, or given back with the mean still on its way up): what the
    // held drive may give is bounded by the drive it last followed, as the
    // raises are (windUpRoom). Past the wind-up bound over the target in
    // force (a target lowered during the outage), given back there it would
    // come above the power by more than the loop allows itself.
    if (!s.followedKnown || p.scale == 0.0f)
        return false;
    double mayGive = (s.followedFwd - target) * static_cast<double>(p.scale) * 10.0 + s.followedShortTenths +
                     driveLawTenths(getPsuVoutSetpoint(p.idx), s.vapcNow) -
                     driveLawTenths(s.followedVout, s.followedVapc);
    return mayGive > kWindUpTenths;
}

// The loop's gains step the supply by 0.1 V for each 0.1 dB of error,
// whatever its voltage, while the output moves by the supply's voltage
// relative to itself: at the supply voltages of the upper half of the range
// a step then takes a tenth to a fifth of the error, and the last dB of a way
// up crawls for tens of seconds. A step of the same way as the error is at
// least kSupplyLawShare of it at the supply's law, and the gains' part of
// the previous error is left out (loopStepOnTheError). The slow gains (a
// restore's last way, the reflected-power foldback) keep their own steps.
int32_t atTheSupplyLaw(const Pass& p, int32_t step)
{
    const VaskLoop& s = st();
    if (s.slowAlc)
        return step;
    double volts = getPsuVoutSetpoint(p.idx);
    // Within 0.05 dB of the target the error reads no tenth, while the lock
    // band may lie closer: half the error left, at the supply's law, takes
    // the output into the band.
    if (p.e == 0) {
        if (std::abs(s.fwdErr) < p.lockBand)
            return 0;
        double tenths = static_cast<double>(s.fwdErr) * p.scale * 10.0;
        return static_cast<int32_t>(tenths * volts * kSupplyLawShare / kTenthsPerRelativeVolt);
    }
    step = loopStepOnTheError(step, static_cast<int32_t>((p.kp + p.ki) * 100.0f * p.e));
    if (step == 0)
        return 0;
    auto law = static_cast<int32_t>(p.e * volts * kSupplyLawShare / kTenthsPerRelativeVolt);
    return std::abs(law) > std::abs(step) ? law : step;
}

// With the supply at its minimum the APC voltage's gains step it by 2 mV
// for each 0.1 dB of error, a fifth of the error at its law (1 dB per
// 100 mV), and less again as the previous error's part takes back: the last
// dB of a way up crawls at a few mV a step for ten seconds and more. A step
// of the same way as the error is at least kSupplyLawShare of it at that
// law, and the gains' part of the previous error is left out
// (loopStepOnTheError); the slow gains keep their own steps.
int32_t atTheApcLaw(const Pass& p, int32_t step)
{
    if (st().slowAlc || p.e == 0)
        return step;
    step = loopStepOnTheError(step, static_cast<int32_t>(0.4f * 10.0f * p.e));
    if (step == 0)
        return 0;
    auto law = static_cast<int32_t>(p.e * kSupplyLawShare / kApcTenthsPerMv);
    return std::abs(law) > std::abs(step) ? law : step;
}

// Target, error and the Vout step. Returns false when the pass ends here
// (one AlcBigStep was taken or refused).
bool targetAndStep(Pass& p)
{
    VaskLoop& s = st();
    int32_t nomDrv = getHpaNomDrvPow();
    p.targetFwd = forwardTarget(p);
    if (s.txStatusPending) {
        startLoopPowerChange();
        s.txStatusPending = 0;
    }
    // After a restore of the saved supply voltage the slow gains take the
    // last of the way to the power it was saved at. A restored voltage taken
    // back (no output seen yet after the reset, or the low-forward test) is
    // no restore any more, and another power (a higher one: a lower one
    // restores nothing) or an output still more than 1 dB off is no last of
    // the way: there the loop's own gains climb, as from any reset. The slow
    // ones would take most of a minute, and the change would pass its bound.
    if (s.restoreSlow && getPsuVoutSetpoint(p.idx) < s.restoredVout) {
        s.restoreSlow = 0;
        s.slowAlc = 0;
    }
    bool savedPower = s.lastValidAtPower == kUnknownPower ||
                      p.driverPower + powerOffsetsOnAir() == s.lastValidAtPower;
    bool nearTarget = std::abs(roundedTenths(static_cast<int32_t>(p.targetFwd) - p.curFwd, p.scale)) <=
                      kRestoreSlowBandTenths;
    if (s.slowAlc && (!s.restoreSlow || (savedPower && nearTarget))) {
        p.kp = 0.2f;
        p.ki = 0.2f;
        p.maxStep = 500;
    }
    s.fwdErr = static_cast<int32_t>(p.targetFwd) - p.curFwd;
    p.e = roundedTenths(s.fwdErr, p.scale);
    p.ePrev = roundedTenths(s.prevFwdErr, p.scale);
    // A start from no drive reads the detector's floor, tens of dB below
    // the target: taken as the previous error of the step after the RF came,
    // it would throw the drive back down as far. An error that far off is
    // no previous error to correct on.
    if (std::abs(p.ePrev) > kMaxPrevErrTenths)
        p.ePrev = p.e;
    s.prevFwdErr = s.fwdErr;

    p.voutStep = 0;
    if (getRfLoopFlag() != 1 || !s.rfAlcStarted)
        return true;
    if (!s.bigStepArmed) {
        p.voutStep = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>((p.kp + p.ki) * 100.0f * p.e)) -
                                          p.kp * 100.0f * p.ePrev);
        p.voutStep = atTheSupplyLaw(p, p.voutStep);
        return true;
    }
    if (nomDrv - p.driverPower > 30) {
        s.bigStepArmed = 0;
        return true;
    }
    // No output since the reset: the big step waits for it (see voutStep).
    if (logForwardAbsent(static_cast<uint32_t>(p.curFwd)) && !s.output.seen)
        return true;
    if (p.e > 30) {
        int32_t step = static_cast<int32_t>(getHPSVoutNom(p.idx)) - static_cast<int32_t>(slotMin(p.idx)) - 18000;
        if (step > 0) {
            uint32_t v = getPsuVoutSetpoint(p.idx) + static_cast<uint32_t>(step);
            if (v > p.vmax)
                v = p.vmax;
            v = boundedVoutRaise(p, getPsuVoutSetpoint(p.idx), v, s.vapcNow);
            applyPsuVout(p.idx, v);
            VASK_DEBUG("AlcBigStep -> VoutStep=%d - Vout %d\n", static_cast<int>(step), static_cast<int>(v));
        }
        s.prevFwdErr = 0;
    }
    s.bigStepArmed = 0;
    return false;
}

// The power the chain is driven for: the driver power with the offsets on
// air, less what the supplies in service cannot carry.
int32_t chainPower(const Pass& p)
{
    return p.driverPower + powerOffsetsOnAir() - p.drvOffset;
}

// The power leaves its lock: the published locked state goes with it, so
// that nobody reads "locked" with the output off its target or lost.
void unlockPower()
{
    VaskLoop& s = st();
    s.powerLocked = 0;
    s.lockCnt = 0;
    VASK_DEBUG("PowerLocked %s\n", okNo(s.powerLocked));
    setRfOutputUnlocked();
}

// A new frequency mutes the RF on air for the few seconds of the retune.
// With the output present, that is an output taken away and given back, not
// a fault: the supply and APC voltages are held where they stand, as for an
// output lost on air, and the output comes back at the power it had. The
// loop then goes on toward its target from there; a reset would take the
// supplies to their minimum and ramp again from nothing, and a frequency
// written during a power change (the switch-on ramp among them) would start
// the change over. The way back is a power change, as after a reset, so
// that the low-power states wait for the lock.
void holdThroughRetune()
{
    VaskLoop& s = st();
    VASK_DEBUG("RF muted by a retune: Vout %u Vapc %d held\n", static_cast<unsigned>(getPsuVoutSetpoint(0)),
               static_cast<int>(s.vapcNow));
    if (!s.txStatusPending)
        startLoopPowerChange();
    s.txStatusPending = 1;
    s.atLimitSteps = 0;
    s.retuneHold = 1;
    unlockPower();
}

// The single supply lost (its AC input): the loop neither steps nor resets
// until it is back, and given back it gives at once what its module is set
// to, before the loop counts it in service again. At the drive of before the
// amplifier would radiate the power of before, whatever was set meanwhile,
// for the moment until the loop resets. The drive goes to the reset's start
// now, so that the supply given back radiates nothing until the loop's way
// back takes it up, and the lock goes with the output.
void dropDriveWithoutSupply(const Pass& p)
{
    VaskLoop& s = st();
    if (p.hpsCode != 1 || p.hpsNum != 0 || s.prevHpsNum == 0)
        return;
    VASK_DEBUG("No supply in service: drive to the start\n");
    applyPsuVout(p.idx, slotMin(p.idx));
    setVapc(kSoftStartVapc);
    s.voutAtMin = 1;
    s.voutAtMax = 0;
    // Nothing is radiated without a supply: no lock either.
    unlockPower();
}

void lockTest(const Pass& p)
{
    VaskLoop& s = st();
    int32_t mag = std::abs(s.fwdErr);
    if (mag < p.lockBand) {
        s.powerLocked = 1;
        if (s.lockCnt < 255)
            s.lockCnt++;
        if (s.lockCnt >= kLockSteps) {
            publishLoopLock(s.lastDriverPower, s.lastPowerOffsets);
            s.lockedVapc = s.vapcNow;
            s.lockedVout = getPsuVoutSetpoint(p.idx);
            s.lockedChain = chainPower(p);
            s.lockedHpsNum = p.hpsNum;
        }
        if (s.prevPowerLockedState == 0 && getRfOutputState() == 1 && p.hpsNum == p.slots) {
            uint32_t sp = getPsuVoutSetpoint(p.idx);
            uint32_t last = getLastValidHpsVout();
            bool outside = sp + kSavedVoutBand < last || sp > last + kSavedVoutBand;
            if (last == 0 || outside) {
                setLastValidHpsVout(sp);
                VASK_DEBUG("Save Hps Vout %u [%s]\n", sp, outside ? "CHANGED" : "OK");
            }
            s.lastValidVapc = s.vapcNow;
            s.lastValidAtPower = p.driverPower + powerOffsetsOnAir();
        }
        VASK_DEBUG("PowerLocked %s at TargetFwd %lu\n", okNo(s.powerLocked), static_cast<unsigned long>(p.targetFwd));
    } else if (mag > p.unlockBand && s.powerLocked) {
        unlockPower();
    }
}

void voutStep(Pass& p)
{
    VaskLoop& s = st();
    if (p.voutStep == 0 || s.voutAtMin || s.voutAtMax)
        return;
    // With no output since the reset the supply is not raised: the APC
    // voltage came up to its limit with the supply where the reset put it,
    // where the amplifier radiates, so the output is away (the supplies or
    // the output taken away). A supply wound up to its highest meanwhile
    // would bring the output back at full power; held, it comes back at the
    // power of that drive, and the loop takes it on from there.
    if (p.fromNothing && p.voutStep > 0)
        return;
    int32_t step = p.voutStep;
    if (step > p.maxStep)
        step = p.maxStep;
    if (step < -p.maxStep)
        step = -p.maxStep;
    uint32_t sp = getPsuVoutSetpoint(p.idx);
    uint32_t lo = slotMin(p.idx);
    int64_t n = static_cast<int64_t>(sp) + step;
    if (n < 0)
        n = lo;
    if (n > sp && sp < p.vmax && !(p.hpsNum == 1 && p.hpsCode == 3)) {
        uint32_t to = n > static_cast<int64_t>(p.vmax) ? p.vmax : static_cast<uint32_t>(n);
        uint32_t cut = boundedVoutRaise(p, sp, to, s.vapcNow);
        if (cut < to) {
            if (cut <= sp)
                return;
            n = cut;
        }
    }
    if (p.hpsNum == 1 && p.hpsCode == 3)
        n = static_cast<int64_t>(p.vmax) + 1; // Vout stays at Vmax, VAPC controls
    if (n > static_cast<int64_t>(p.vmax)) {
        if (sp != p.vmax)
            applyPsuVout(p.idx, p.vmax);
        p.e = 0;
        p.ePrev = 0;
        s.voutAtMax = 1;
    } else if (n <= static_cast<int64_t>(lo)) {
        s.voutAtMin = 1;
        p.e = 0;
        p.ePrev = 0;
        applyPsuVout(p.idx, lo);
    } else {
        applyPsuVout(p.idx, static_cast<uint32_t>(n));
    }
}

int32_t largestCurrent(const Pass& p)
{
    int32_t iout = 0;
    for (uint8_t j = 0; j < p.slots && j < 3; j++)
        if (isPsuEnabled(j) && getPsuIoutMeasured(j) > iout)
            iout = getPsuIoutMeasured(j);
    return iout;
}

void vapcStep(Pass& p)
{
    VaskLoop& s = st();
    if (getRfLoopFlag() != 1 || !s.rfAlcStarted)
        return;
    int32_t limit = static_cast<int32_t>(getVoltageAPCLimit(p.hpsNum));
    int32_t maxVapc = static_cast<int32_t>(getMaxVoltageAPC());
    if (s.voutAtMin) {
        int32_t step = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(0.4f * 10.0f * p.e)) -
                                            0.2f * 10.0f * p.ePrev);
        step = atTheApcLaw(p, step);
        // Back to the supply once VAPC is above its limit, or once it is at
        // its maximum and asked for more, where the limit lies above the
        // maximum (three supplies on the 4U shelf): VAPC could never pass
        // the limit, and the loop would stay below its target for good.
        if (s.vapcNow > limit || p.hpsNum == 0 || (s.vapcNow >= maxVapc && step > 0)) {
            setVapc(limit < maxVapc ? limit : maxVapc);
            s.voutAtMin = 0;
            return;
        }
        int32_t cap = std::abs(p.e) < 3 ? 5 : 100;
        if (step > cap)
            step = cap;
        // The output no longer follows the APC voltage (its forward count
        // unmoved over the last steps up, short of the target): the APC
        // voltage is past the knee where it moves the output, and its small
        // steps would crawl on to the limit for many seconds with the power
        // unchanged. The supply takes the control over at once, the APC
        // voltage back where the output last followed it: past the knee a
        // move to the limit would raise the output no more, but an output
        // held short there (or its gain lost) looks just as flat, and given
        // back it would take that move up with it, and the steps it did not
        // follow, past anything the supply's raises are bounded for. Only
        // once the output has risen with it: below the knee at the bottom,
        // where the first steps move nothing either, the supply would throw
        // the output far above a low power.
        bool rising = step > 0 && p.e >= kApcFlatShortTenths && !logForwardAbsent(static_cast<uint32_t>(p.curFwd));
        if (rising && s.apcFlatSteps > 0 && p.curFwd - s.apcFlatFwd > p.lockBand)
            s.apcRose = 1;
        if (!rising || !s.apcRose || s.apcFlatSteps == 0 || std::abs(p.curFwd - s.apcFlatFwd) > p.lockBand) {
            s.apcFlatSteps = rising ? 1 : 0;
            s.apcFlatFwd = p.curFwd;
        } else if (++s.apcFlatSteps > kApcSaturatedSteps) {
            VASK_DEBUG("Output flat at Vapc %d: the supply takes over\n", static_cast<int>(s.vapcNow));
            if (s.followedKnown && s.followedVout == getPsuVoutSetpoint(p.idx) && s.followedVapc < s.vapcNow)
                setVapc(s.followedVapc);
            s.voutAtMin = 0;
            s.apcFlatSteps = 0;
            s.apcRose = 0;
            return;
        }
        int32_t v = s.vapcNow + step;
        setVapc(boundedVapcRaise(p, s.vapcNow, v < maxVapc ? v : maxVapc, getPsuVoutSetpoint(p.idx)));
    } else if (s.voutAtMax) {
        // Below the limit the supply takes over again, except a single
        // supply of three: it stays at its maximum, and the APC voltage
        // goes on down to the lower powers of the range.
        // On the shelf, the APC voltage far below the limit (the loop comes
        // from the single supply's control by the APC voltage alone, or from
        // a reset with one supply, and the supplies are given back) goes on
        // controlling with its own steps up to the limit, and the supply
        // takes over there: set at the limit at once it would throw the
        // output up by what it lacks.
        bool vapcOnly = p.hpsNum == 1 && p.hpsCode == 3;
        bool handBack = s.vapcNow < limit && (p.hpsCode != 3 || s.vapcNow + kHandBackVapcBand >= limit);
        if ((handBack && !vapcOnly) || p.hpsNum == 0) {
            setVapc(boundedVapcRaise(p, s.vapcNow, limit, getPsuVoutSetpoint(p.idx)));
            s.voutAtMax = 0;
            return;
        }
        // Above the limit the APC voltage drives the amplifier past its
        // knee, where it moves the output little or not at all: an output
        // risen above its target there (its gain given back) would wait
        // for the APC voltage's small steps down through all of its margin,
        // many seconds at the power the gain gave, before the supply took
        // over. The APC voltage goes back to the limit at once, and the
        // supply takes the excess back with its own steps. So it does below
        // the limit (the shelf's limit above the APC voltage's maximum): the
        // gains' steps of the APC voltage take a fifth of the error, none
        // above the knee, and a gain given back in steps would carry the
        // output on past its power step by step; the APC voltage stays.
        if (!vapcOnly && p.e < 0) {
            VASK_DEBUG("Above the target at Vapc %d: the supply takes it back\n", static_cast<int>(s.vapcNow));
            if (s.vapcNow > limit)
                setVapc(limit);
            s.voutAtMax = 0;
            return;
        }
        float kp = 0.2f, ki = 0.2f;
        int32_t imax = p.imax;
        if (p.hpsNum == 1 && p.hpsCode == 3) {
            ki = 0.07f;
            kp = 0.05f;
            imax = 65000;
        }
        int32_t step = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>((kp + ki) * 10.0f * p.e)) -
                                            kp * 10.0f * p.ePrev);
        // The single supply's low gains give no step for an error of 0.1 dB,
        // which lies outside the lock band: the loop would rest there with
        // the power change never ended. Such an error moves the drive by the
        // least step, 1 mV, towards the target.
        if (vapcOnly && step == 0 && p.e != 0 && std::abs(s.fwdErr) >= p.lockBand)
            step = p.e > 0 ? 1 : -1;
        int32_t iout = largestCurrent(p);
        if (iout > imax) {
            VASK_DEBUG("Iout=70: VapcStep %d\n", -3);
            setVapc(s.vapcNow - 3);
            return;
        }
        int32_t lim = vaskVapcStepLimit(iout, p.hpsNum, imax);
        if (p.fromNothing && lim < kFromNothingVapcStep)
            lim = kFromNothingVapcStep;
        if (step > lim)
            step = lim;
        if (step < -lim)
            step = -lim;
        int32_t top = limit + p.vapcMargin < maxVapc ? limit + p.vapcMargin : maxVapc;
        uint32_t sp = getPsuVoutSetpoint(p.idx);
        if (s.vapcNow + step > limit + p.vapcMargin) {
            if (s.vapcNow != top)
                setVapc(boundedVapcRaise(p, s.vapcNow, top, sp));
        } else {
            VASK_DEBUG("Iout<67: VapcStep %d\n", static_cast<int>(step));
            int32_t v = s.vapcNow + step;
            setVapc(boundedVapcRaise(p, s.vapcNow, v < maxVapc ? v : maxVapc, sp));
        }
    }
}

// The drive after this step's moves, bounded while the output is absent by
// the drive it was last seen at; with no output since the start the step
// raises VAPC no higher than the low drive (the supply is not raised then).
void boundDrive(const Pass& p, bool absent, int32_t vapcBefore)
{
    VaskLoop& s = st();
    uint32_t sp = getPsuVoutSetpoint(p.idx);
    int32_t vout = loopOutputBound(s.output, absent, 0, static_cast<int32_t>(sp));
    if (vout != static_cast<int32_t>(sp))
        applyPsuVout(p.idx, static_cast<uint32_t>(vout));
    int32_t vapc = loopOutputDarkApc(s.output, absent, vapcBefore, loopOutputBound(s.output, absent, 1, s.vapcNow));
    if (vapc != s.vapcNow)
        setVapc(vapc);
}

// The way back from a reset with the APC voltage in control (the supply
// where the reset put it, as it was at the last lock): up from nothing in
// the loop's own steps it would take half a minute and more to its power.
// With nothing radiated since the reset, the APC voltage goes at once to
// kRestoreVapcBelow under the one of the last lock, when that lock was at
// the same supply voltage with the same supplies in service and for no more
// power than the chain is driven for now: that drive gave the power of the
// lock, so the restored one gives less than the power set, and the loop
// steps up from there. While the output stays away the drive is held there
// (loopOutputHeld), and given back it comes at that drive.
void restoreLockedVapc(const Pass& p)
{
    VaskLoop& s = st();
    if (s.output.seen || s.lockedVapc <= kRestoreVapcBelow || getRfLoopFlag() != 1 || !s.rfAlcStarted)
        return;
    int32_t target = s.lockedVapc - kRestoreVapcBelow;
    if (s.vapcNow >= target || p.hpsNum != s.lockedHpsNum || getPsuVoutSetpoint(p.idx) != s.lockedVout ||
        chainPower(p) < s.lockedChain)
        return;
    VASK_DEBUG("Vapc: Restore %d [Target %d]\n", static_cast<int>(s.lockedVapc), static_cast<int>(target));
    setVapc(target);
}

// An amplifier asked for more than it gives rests at the highest drive (the
// supply at its maximum, the APC voltage at the top of its margin over the
// limit) with its output steady, short of the target: the power change is
// over (it will not lock), and the low-power states tell how far short it
// is. No output there is no limit reached: the output is lost, and the
// change waits for it (for the power-up time at most).
void atTheHighestDrive(const Pass& p, bool absent)
{
    VaskLoop& s = st();
    int32_t limit = static_cast<int32_t>(getVoltageAPCLimit(p.hpsNum));
    int32_t maxVapc = static_cast<int32_t>(getMaxVoltageAPC());
    int32_t top = limit + p.vapcMargin < maxVapc ? limit + p.vapcMargin : maxVapc;
    bool supplyAtTop = s.voutAtMax && getPsuVoutSetpoint(p.idx) >= p.vmax;
    bool atTop = supplyAtTop && s.vapcNow >= top;
    bool shortAtTop = !absent && !s.powerLocked && (atTop || s.raiseCut) && s.fwdErr > p.unlockBand;
    bool steady = s.atLimitSteps == 0 || std::abs(p.curFwd - s.atLimitFwd) <= p.unlockBand;
    if (!shortAtTop || !steady) {
        s.atLimitSteps = 0;
        if (!shortAtTop)
            return;
    }
    if (s.atLimitSteps == 0)
        s.atLimitFwd = p.curFwd;
    if (s.atLimitSteps < 255)
        s.atLimitSteps++;
    if (s.atLimitSteps >= kAtLimitSteps && LogicaTx_IsPowerChanging()) {
        if (atTop)
            VASK_DEBUG("Highest drive Vout %u Vapc %d reached short of the target: power change over\n",
                       static_cast<unsigned>(p.vmax), static_cast<int>(top));
        else
            VASK_DEBUG("Drive bound Vout %u Vapc %d reached short of the target: power change over\n",
                       getPsuVoutSetpoint(p.idx), static_cast<int>(s.vapcNow));
        LogicaTx_SetTxStatus(0);
    }
}

void controlStep(Pass& p)
{
    VaskLoop& s = st();
    // No output (the detector at its floor) is never a lock, whatever the
    // target, and ends one.
    bool absent = forwardAbsentNow(p.curFwd);
    int32_t vout = static_cast<int32_t>(getPsuVoutSetpoint(p.idx));
    p.fromNothing = absent && !s.output.seen;
    s.retuneHold = 0;
    if (absent) {
        s.lastJudgedKnown = false;
        if (s.powerLocked)
            unlockPower();
        // An onset at the APC voltage every reset starts from (the output
        // seen there with nothing raised: held by a fault at a power the
        // drive did not give, or at a gain since lost) says nothing of the
        // drive that gives output: held there, the ramp from a reset could
        // never start, and the carrier given back stays dark. It is
        // forgotten, and the APC voltage climbs in the dark no higher than a
        // low drive (loopOutputDarkApc), where the output given back comes
        // low and the loop takes it on.
        if (!s.output.seen && s.output.onsetKnown && s.output.onset[1] <= kSoftStartVapc &&
            s.vapcNow <= kSoftStartVapc && vout >= s.output.onset[0]) {
            VASK_DEBUG("No output at the onset Vout %d Vapc %d, the reset's start: onset forgotten\n",
                       static_cast<int>(s.output.onset[0]), static_cast<int>(s.output.onset[1]));
            s.output.onsetKnown = false;
        }
        // An output last seen at a drive below the low drive (held there
        // while the APC voltage came up from the reset's start, then let go)
        // was no output of that drive: held there, the carrier would stay
        // dark with its power in force. That drive is forgotten,
        // the onset too when it lies there, and the APC voltage climbs in the
        // dark as from the reset (restoreLockedVapc, loopOutputDarkApc),
        // where the output comes back low and the loop takes it on.
        if (s.output.seen && s.output.drive[1] < kLowDriveApcMv) {
            VASK_DEBUG("No output at Vout %d Vapc %d, below the low drive: the output seen there forgotten\n",
                       static_cast<int>(vout), static_cast<int>(s.vapcNow));
            loopOutputReset(s.output);
            if (s.output.onsetKnown && s.output.onset[1] < kLowDriveApcMv)
                s.output.onsetKnown = false;
            p.fromNothing = true;
        }
        if (loopOutputHeld(s.output, absent, vout, s.vapcNow)) {
            VASK_DEBUG("No output at Vout %d Vapc %d: held\n", static_cast<int>(vout), static_cast<int>(s.vapcNow));
            return;
        }
    } else {
        loopOutputSeen(s.output, vout, s.vapcNow);
        s.seenFwd = p.curFwd;
        // A drive moved in this pass (a restore, a reset) is not on the
        // forward mean yet: the output seen belongs to the drive before.
        if (!driveMovedThisPass())
            noteFollowed(p, static_cast<uint32_t>(vout), s.vapcNow);
        lockTest(p);
    }
    atTheHighestDrive(p, absent);
    // The drive is held inside the lock band, and once the power locked
    // within the unlock band. Before that an error between the two bands
    // neither counts towards the lock nor unlocks: held there, the loop
    // would rest short of its target with the power change never ended.
    if (s.powerLocked && (std::abs(s.fwdErr) < p.lockBand || s.lockCnt >= kLockSteps))
        return;
    // Only a restore of this pass counts as a high Vout here: the set point
    // itself would trip the test for model 4, whose counts stay below
    // kLowFwdCounts at any power.
    if (p.curFwd < kLowFwdCounts && p.restoreVout > kLowFwdVout) {
        s.lowFwdCnt++;
        if (s.lowFwdCnt > 3) {
            VASK_DEBUG("Low power detected - Reset ALC\n");
            applyPsuVout(p.idx, slotMin(p.idx));
            s.lowFwdCnt = 0;
        }
    }
    if (!absent)
        downToTheBound(p);
    int32_t vapcBefore = s.vapcNow;
    s.raiseCut = 0;
    voutStep(p);
    vapcStep(p);
    boundDrive(p, absent, vapcBefore);
    restoreLockedVapc(p);
}

// Any move of the drive in this pass (a control step, a restore, a reset)
// starts a new count of the forward samples taken since.
void noteMoves()
{
    VaskLoop& s = st();
    uint32_t vout = suppliesSet();
    if (vout != s.voutSeen || s.vapcNow != s.vapcSeen) {
        s.moved = true;
        s.samplesAtMove = hpaFwdSamplesTaken();
    }
    s.voutSeen = vout;
    s.vapcSeen = s.vapcNow;
}

// The forward count the control step works on. The filter's mean covers
// 16 samples (1.6 s and more), three control steps and more: stepping on it
// right after a move would take the step again for an error already
// corrected, and a power change would run 1 dB and more past its new power.
// So after a move the step waits for a few samples of the power that move
// gave and works on their mean, until the window holds only such samples.
// Returns false while too few were taken.
bool freshForward(int32_t* curFwd)
{
    VaskLoop& s = st();
    if (!s.moved)
        return true;
    uint32_t fresh = hpaFwdSamplesTaken() - s.samplesAtMove;
    if (fresh >= kFilterWindow) {
        s.moved = false;
        return true;
    }
    if (fresh < kFreshSamples)
        return false;
    uint16_t mean = hpaFwdNewestMean(static_cast<uint16_t>(fresh));
    if (mean != 0 && *curFwd != 0)
        *curFwd = mean;
    return true;
}

// An output risen above its target with the drive unmoved (the amplifier's
// gain given back) shows on the newest samples well before the filtered
// mean, which takes a window of samples (8 s at the locked measure period)
// to climb, or the mean of the samples since the drive's last move: locked,
// the loop would hold its drive until the mean passed the unlock band, and
// a gain given back in steps would carry the output on past its power step
// by step. Newest samples above the target by more than the unlock band,
// and above the mean, are the forward count the step works on.
void takeARiseAboveTheTarget(const Pass& p, int32_t* curFwd)
{
    if (*curFwd == 0)
        return;
    int32_t newest = hpaFwdNewestMean(static_cast<uint16_t>(kFreshSamples));
    if (newest > *curFwd && newest > static_cast<int32_t>(forwardTarget(p)) + p.unlockBand)
        *curFwd = newest;
}

int runPass();

} // namespace

int32_t vaskVapcStepLimit(int32_t ioutMa, uint8_t hpsNum, int32_t imax)
{
    if (hpsNum == 1)
        return 10;
    for (const CurrentRow& r : kCurrentLimits)
        if (ioutMa < r.below)
            return r.limit;
    (void)imax; // 0 from the last bound up to imax; above it the caller backs off
    return 0;
}

uint8_t getVaskPowerLocked()
{
    return st().powerLocked;
}

int32_t getVaskVapcNow()
{
    return st().vapcNow;
}

int RFControlLoop_VASK(uint32_t, uint32_t)
{
    runPass();
    noteMoves();
    return 0;
}

namespace {

int runPass()
{
    VaskLoop& s = st();
    if (!s.vapcKnown) {
        s.vapcNow = static_cast<int32_t>(getVoltageAPC());
        s.vapcKnown = true;
    }
    Pass p{};
    const HpaModel& model = hpaModel();
    p.hpsCode = getHpsCode();
    p.slots = getPsuCount();
    p.scale = static_cast<float>(model.thresholdScale.forward);
    p.lockBand = model.loopLockBand;
    p.unlockBand = model.loopUnlockBand;
    p.kp = 0.7f;
    p.ki = 1.0f;
    p.maxStep = 6000;
    p.vapcMargin = 300;
    p.imax = 68000;
    p.drvLevel = getHpaDriverLevel();
    p.drvOffset = 0;
    p.vmax = slotMax(0);
    p.idx = 0;
    p.on = getTxOnState();
    p.ucMute = rfMuteState.load();
    p.fpgaMute = getFpgaMute();
    p.driverPower = getDriverPower();

    // 1. Signal lines and lockout, the supply shelf, temperature and fans.
    HpaSignalInterfaceMeasure();
    if (getPsuInterface(0) == 0)
        CPL_Task();
    HpaTemperatureMeasure();
    SystemFanControl();

    // 2. Supplies in service.
    p.hpsNum = getPsuAvailableCount();
    suppliesInService(p);
    bool shutDown = anyShutDown(p);

    // 3. A new driver power (or power offset, which moves the target with
    // it): lock and thresholds again. Its setter unlocks
    // the power on its own thread; a pass that read the old power before it
    // may lock it again afterwards, and would hold the loop at that power.
    int16_t offsets = static_cast<int16_t>(powerOffsetsOnAir());
    if (p.driverPower != s.lastDriverPower || offsets != s.lastPowerOffsets) {
        s.thresholdsDone = 0;
        s.powerLocked = 0;
        s.lockCnt = 0;
        setRfOutputUnlocked();
    }
    s.lastDriverPower = p.driverPower;
    s.lastPowerOffsets = offsets;

    // A change of the supplies in service: the drives the output was seen
    // at belong to the supplies there were (a supply alone is held at its
    // maximum), so none of them bounds the loop from here.
    if (p.hpsNum != s.prevHpsNum) {
        loopOutputForget(s.output);
        s.followedKnown = false;
        s.lastJudgedKnown = false;
        s.peakFwd = 0;
        s.heldBelow = 0;
        s.answerKnown = false;
    }

    // 4. Reset. The mute of a retune on air (the mute a new frequency
    // raises, and the global mute it sets until the output stage is tuned)
    // holds the drive the output was present at; any other mute, the mute
    // at the start, and a retune while the output is lost (its drive gives
    // no known power) reset. So does a drive taken away by another during
    // the hold (an amplifier too hot sets the APC voltage to nothing and
    // counts on its mute's reset): the drive held is gone.
    bool muteStarts = p.ucMute == 1 && s.prevUcMute == 0;
    bool driveAway = (p.on == 0 && s.prevOnState == 1) || p.fpgaMute != 0 || getLastValidRestoreRequest() == 1 ||
                     (p.hpsNum != s.prevHpsNum && p.hpsNum == 1) || shutDown ||
                     getAlarmState(ALARM_AMPLI_MUTE) == 1 || getAlarmState(ALARM_INTERLOCK) == 1;
    bool retune = getAlarmField0(ALARM_FREQUENCY_MUTE) == 1 || globalMute.load() == 1;
    bool driveTaken = s.retuneHold && getVoltageAPC() != static_cast<uint32_t>(s.vapcNow);
    // The output present: seen since the reset, and at a detector sample
    // just before the mute (the filtered mean lags a loss by a second or
    // more). The retune takes the carrier away a moment before its mute
    // reaches the loop (the alarm step runs every 250 ms): the samples, and
    // a control step, of that moment read no output already.
    struct timespec nowTs = getMonoTimeNow();
    bool present = s.output.seen && (!logForwardAbsent(hpaFwdInstant()) ||
                                     getElapsedUs(&s.instantPresentAt, &nowTs) <= kRetuneReachUs);
    if (muteStarts && !driveAway && p.on == 1 && s.prevOnState == 1 && retune && present)
        holdThroughRetune();
    else if (muteStarts || driveAway || driveTaken)
        resetLoop(p, shutDown);
    dropDriveWithoutSupply(p);

    // 5. FAST ALC: the last valid voltage back after a reset.
    fastAlc(p);

    // 6.
    s.prevOnState = p.on;
    s.prevUcMute = p.ucMute;
    s.prevHpsNum = p.hpsNum;

    // 7. AdaptiveRFL.
    adaptiveRfl();

    // 8. Start delay.
    if (((p.hpsNum == 1 && p.hpsCode == 3) || s.fastAlc) && p.on == 1) {
        s.startDelayCnt++;
        if (s.startDelayCnt <= kStartDelayPasses) {
            long ms, frac;
            msecNow(&ms, &frac);
            VASK_DEBUG("[%li.%li msec] ALC_StartDelayCnt %d\n", ms, frac, s.startDelayCnt);
            return 0;
        }
        s.startDelayCnt = kStartDelayPasses;
    }

    // 9.
    HpaPowerMeasure(s.powerLocked, p.hpsChanged);
    if (!logForwardAbsent(hpaFwdInstant())) {
        s.instantPresentAt = getMonoTimeNow();
        s.peakFwd = std::max(s.peakFwd, static_cast<int32_t>(hpaFwdInstant()));
    }

    // 10. The control period.
    struct timespec now = getMonoTimeNow();
    p.curFwd = static_cast<int32_t>(getPowerTableWord(PTW_FWD_MEAN));
    if (getElapsedUs(&s.stamp, &now) >= s.controlPeriodUs && freshForward(&p.curFwd)) {
        takeARiseAboveTheTarget(p, &p.curFwd);
        long ms, frac;
        msecNow(&ms, &frac);
        VASK_DEBUG("[%li.%li msec] ALC\n", ms, frac);
        bool absent = forwardAbsentNow(p.curFwd);
        if (heldAboveTarget(p, absent)) {
            VASK_DEBUG("No output, held above the target: drive taken back\n");
            resetLoop(p, false);
        }
        if (getHpaByteP() == 1 && getFwdPowerCalibrated() == 1 && p.curFwd != 0 && p.ucMute == 0 &&
            p.fpgaMute == 0 && getAlarmState(ALARM_INTERLOCK) == 0 && getAlarmState(ALARM_AMPLI_MUTE) == 0 &&
            p.on == 1 && !p.suppress) {
            if (!targetAndStep(p)) {
                s.prevPowerLockedState = getRfOutputState();
                return 0; // one AlcBigStep: the next pass steps again
            }
            controlStep(p);
        } else if (absent && (s.powerLocked || getRfOutputState() == 1) && p.on == 1 && p.ucMute == 0 &&
                   p.fpgaMute == 0 && getAlarmState(ALARM_INTERLOCK) == 0 && getAlarmState(ALARM_AMPLI_MUTE) == 0) {
            unlockPower(); // the output lost on air: no longer locked
        }
        // 14.
        if (s.thresholdsDone == 0 && getRfLoopFlag() == 1 && s.powerLocked) {
            calcOverPowerThreshold_VASK();
            calcRefPowerThreshold_VASK();
            s.thresholdsDone = 1;
        }
        uint32_t sp = getPsuVoutSetpoint(p.idx);
        VASK_DEBUG("[%li.%li msec] TargetFwd %lu [L %d|%d]-CurFwd %d [S %d][%.1f]-FwdErr %d [%d ddB]->Vout: %.3f "
                   "[Step %.3f | MaxStep %.3f] | Vapc: %.3f [Step %.3f][U:%d D:%d] | Iout: %.1f\n",
                   ms, frac, static_cast<unsigned long>(p.targetFwd), static_cast<int>(p.lockBand),
                   static_cast<int>(s.lockCnt), static_cast<int>(p.curFwd), static_cast<int>(getFwdMeasStable()),
                   static_cast<double>(p.scale), static_cast<int>(s.fwdErr), static_cast<int>(p.e), sp / 1000.0,
                   p.voutStep / 1000.0, p.maxStep / 1000.0, s.vapcNow / 1000.0, 0.0, s.voutAtMax, s.voutAtMin,
                   largestCurrent(p) / 1000.0);
        s.stamp = now;
    }
    // 15.
    s.prevPowerLockedState = getRfOutputState();
    return 0;
}

} // namespace

void rfLoopVaskResetForTest()
{
    st() = VaskLoop{};
}
