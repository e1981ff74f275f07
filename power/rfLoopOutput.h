// What the three families' power loops share about their output: when it
// is absent, what a loop may do then, and how the power-locked state follows
// the loop's lock. The families differ only in their control step.
//
// The output is absent while the forward detector reads nothing (a log
// detector at its floor, the first family's detector below its table). A
// loop never counts an absent output toward a lock: a lock there would hold
// a drive that gives nothing, and hold it again as the drive that gave the
// power. Once the output was present at a control step since the loop's
// reset, the drive of that step bounds the loop while the output is absent:
// the drive goes no higher, so an output lost on air and given back comes
// back at the power it had, not at a drive wound up to its highest. Before
// any output since the reset (the ramp up from nothing) the drive where the
// output first came on the last ramp that saw it bounds it instead: a reset
// while the output is lost (a stand-by and ON, a mute) would otherwise ramp
// the drive in the dark up to its highest, and the output given back there
// would come at saturation. Before any output since the start no drive of
// this amplifier is known to give output: the APC voltage of the second and
// third families then climbs in the dark no higher than kLowDriveApcMv,
// and the first family's attenuator no higher than its start code (the code
// every reset of its loop writes): there an amplifier radiates less than the
// bottom of its range and its detector reads it. An output away at switch-on
// and given back comes there, low, and the loop takes it on from there; a
// working amplifier shows its output there or on the way up and is not held.
#pragma once

#include <cstdint>

// Up to two actuators (the second family's supply voltage and APC voltage).
constexpr int kLoopDrives = 2;

// The APC voltage (mV) a loop starts again from when it finds no power at a
// high drive: low enough that the amplifier radiates less than the bottom of
// its range there, high enough that its detector reads what it radiates.
constexpr int32_t kLowDriveApcMv = 300;

struct LoopOutput {
    bool seen = false;                // the output was present since the reset
    int32_t drive[kLoopDrives] = {};  // the drive at the last step that saw it
    // Kept over resets: the drive at the first step that saw the output on
    // the last ramp from a reset that saw any.
    bool onsetKnown = false;
    int32_t onset[kLoopDrives] = {};
};

// A reset of the loop: no output seen since (the onset drive stays).
void loopOutputReset(LoopOutput& o);
// The drives known for the output forgotten, the onset too: they belong to
// an arrangement of the amplifier that is gone (another set of supplies in
// service), so none of them bounds the loop from here.
void loopOutputForget(LoopOutput& o);
// A control step that saw the output present at this drive.
void loopOutputSeen(LoopOutput& o, int32_t drive0, int32_t drive1 = 0);
// Whether the step holds the drive as it stands: the output absent after it
// was seen (or after an onset is known), and every actuator at or above its
// bounding drive.
bool loopOutputHeld(const LoopOutput& o, bool absent, int32_t drive0, int32_t drive1 = 0);
// Actuator k's next drive, no higher than its bounding drive (the drive the
// output was last seen at since the reset, else its onset) while the output
// is absent; `next` otherwise.
int32_t loopOutputBound(const LoopOutput& o, bool absent, int k, int32_t next);

// A drive's next value `next` after a control step from `now`: while the
// output is absent and was never seen since the start, the step climbs no
// higher than `lowDrive`, the drive of a low output the detector reads (a
// drive set above it, such as the one a change of the supplies in service
// or a restored attenuator code sets, is not raised further).
int32_t loopOutputDarkDrive(const LoopOutput& o, bool absent, int32_t now, int32_t next, int32_t lowDrive);
// The APC voltage's: loopOutputDarkDrive with kLowDriveApcMv.
int32_t loopOutputDarkApc(const LoopOutput& o, bool absent, int32_t now, int32_t next);

// How far (0.1 dB) the power a held drive last gave may lie above a target
// lowered while the output is away (a lower power, offset or derating
// written during the hold) before the drive is taken back to the reset's
// start: given back at that drive, the output comes that much above the
// power in force until the loop steps down.
constexpr int32_t kHeldAboveTargetTenths = 2;

// The loop's control step from the gains' `step`, given `onError`, the
// gains' step on the present error alone (without the previous error's
// part): no larger than that, and never against it (0 then, and at no
// error). The previous error's part is the proportional gain's change of
// error: after a large error it gives back what that error took, with the
// output still on the error's side of its target, and the step would carry
// the output away from there (past a lower target written during a raise);
// after a crossing, or a target moved, it adds the old error's share to the
// new one and carries the output past its target.
int32_t loopStepOnTheError(int32_t step, int32_t onError);

// Whether a log detector's forward count (second and third families) is no
// output: no count, or the detector's floor.
bool logForwardAbsent(uint32_t count);

// The loop's lock confirmed (its fifth locked step and every one after) at
// the driver power and offsets its pass read: the power-locked state is set,
// also after a writer cleared it while the loop stayed locked at the same
// target, so that the published state never reads "not locked" for a loop
// that is. A writer that stored another power or offset since the pass read
// them is not undone: the pass's lock is of the old power, and published
// after the writer's clear it would end the change that power starts before
// the loop has moved.
void publishLoopLock(int16_t driverPower, int16_t offsets);

// A power change the loop starts (its reset or a hold on air, and the
// first control step after): the published lock goes before the change
// starts. The end of a change is the lock seen on another thread: a lock
// still published from before would end the new change at its start, with
// the drive taken away, and the low-power states would speak.
void startLoopPowerChange();
