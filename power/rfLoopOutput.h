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
// would come at saturation. Only before any output since the start does
// nothing bound the drive.
#pragma once

#include <cstdint>

// Up to two actuators (the second family's supply voltage and APC voltage).
constexpr int kLoopDrives = 2;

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

// Whether a log detector's forward count (second and third families) is no
// output: no count, or the detector's floor.
bool logForwardAbsent(uint32_t count);

// The loop's lock confirmed (its fifth locked step and every one after):
// the power-locked state is set, also after a writer cleared it while the
// loop stayed locked at the same target, so that the published state never
// reads "not locked" for a loop that is.
void publishLoopLock();

// A power change the loop starts (its reset or a hold on air, and the
// first control step after): the published lock goes before the change
// starts. The end of a change is the lock seen on another thread: a lock
// still published from before would end the new change at its start, with
// the drive taken away, and the low-power states would speak.
void startLoopPowerChange();
