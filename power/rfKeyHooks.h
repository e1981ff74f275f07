// Hand-written operations of the RF region (rows: Config/keys/rf.def): the
// driver power, the output frequency, the RF output state and the APC
// voltage. The hooks, validators and defaults the rows name are declared in
// Config/keys/rfKeys.h.
#pragma once

#include "Config/keys/rfKeys.h"

#include <cstdint>

// "driver_power" (tenths of dB): a changed value is stored; once the
// hardware is ready it is logged, the comparators follow it
// (followPowerChain), the RF output event is cleared and a non-zero
// resetLastValid clears the last valid drive values; then it is published
// and marked. All of it under the detector target's lock
// (power/powerCalibration.h), so that the power loop never sees the new
// power with the old target.
void setDriverPower(uint32_t p, uint32_t resetLastValid);
// The comparators follow the power chain (driver power and offsets): raised
// at once where the chain asks for more than they are programmed for now;
// otherwise the loops lower them once they have locked at the new target,
// since lowered at once they would trip on the power still radiated. Every
// writer of the power chain ends here.
void followPowerChain();
// setDriverPowerQuiet (Config/keys/rfKeys.h) is the same for the power
// settings, without the line, the fan speed and the last-valid reset (it
// publishes, so DbPool shows the driver power in force).

// "output_RFfrequency" (Hz): stores a changed frequency and publishes it;
// once the hardware is ready it also logs it, marks the frequency and
// output-stage groups, clears the last valid drive values when
// resetLastValid is not 0, mutes the output and retunes.
void setOutputRFfrequency(uint32_t f, uint32_t resetLastValid);
// The start-up load of the configuration files reads the frequency limits
// before the output frequency they must hold. From begin to end of that load
// the limits are checked against the amplifier's band and each other only,
// and the output frequency is taken as stored, whatever the band; at its end
// an output frequency outside the limits of the amplifier in service (or,
// without one, outside the exciter's bands) is kept, one line in the book
// and the event log says so, and the RF output is held muted until a
// frequency within the limits is set or the limits take it in.
void beginStoredFrequencyLoad();
void endStoredFrequencyLoad();
// 1 while the limits need not hold the output frequency (the start-up load).
int storedFrequencyLoading();
// The mute decision's test, every turn: 1 while the RF output is held muted
// for an output frequency outside its limits; the hold ends by itself once
// the frequency lies within them, with a line in the book and the event log.
int frequencyOutsideLimitsMute();
// 1 while that hold is in force (read from any thread; ends nothing).
int frequencyHeldOff();
// How many times the output frequency changed (a retune), counted before
// the retune takes the output away, and in *changeStarts (if given) the
// power change starts counted at the last one; read from any thread.
uint32_t frequencyRetunes(uint32_t* changeStarts = nullptr);
// The frequency offsets (Hz): the same without the last-valid reset.
void setFrequencyOffset(uint32_t o);
void setFrequencyCalibOffset(uint32_t o);

// The RF output state: a change sets event bit 54, re-applies the audio
// processor's economy mode and sets the RF loop flag.
void setRfOutputEvent(uint32_t v);
// Power not locked, with the RF loop flag given back: the loops' resets and
// their passes that see a new driver power. The event alone sets the flag
// only when the state changes, and the setter of the driver power and the
// loop's lock step run on different threads: whichever order they take,
// the unlocked power ends with the loop free to move.
void setRfOutputUnlocked();

// After configuration.xml is loaded: with the third family, the power limit
// low follows the driver power less the dynamic range.
void applyDriverPowerOffset();

// The APC voltage (mV): stored and published when changed or applied; with
// apply not 0 the APC converter is driven with it.
void setVoltageAPC(uint32_t v, uint8_t apply);
// After the factory section is loaded: with no APC voltage stored, drives
// the converter with the default voltage (HPS codes 1 and 3) or 0.
void applyVoltageAPC();
// Drives the APC converter (logical DAC 3) with v mV, scaled by the
// amplifier family; the first family has none. Returns 0.
int driveApcDac(uint32_t v);
// The defaults by HPS code and HPS type code, stored and published without
// a change mark.
void initDefaultVoltageAPC();
void initMaxVoltageAPC();
// "DefaultVoltageAPC" stored without a publish or a change mark (the
// start-up value by the HPS code).
void setDefaultVoltageAPCQuiet(uint32_t v);
// The APC voltage limit for k supplies in service.
uint32_t getVoltageAPCLimit(uint32_t k);
