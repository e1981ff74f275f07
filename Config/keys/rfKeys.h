// The accessors of the RF region (output frequency, last valid drive
// values): generated from Config/keys/rf.def, with the hooks, validators and
// defaults its rows name (defined with the region's other operations in
// power/rfKeyHooks.cpp). A module that owns one of these keys includes this
// header; one that calls the region's operations includes
// power/rfKeyHooks.h.
#pragma once

#include "Config/keys/accessorDecls.h"

#include <cstdint>

struct CfgDefaultBy;

// 1 for an output frequency within HpaMinFreq and HpaMaxFreq, else 0; 1
// for any while the start-up load of the files runs (the load's end decides
// whether the stored frequency is held off). The frequency moves the power
// on air by the band-edge offsets' share: like their own writers, a
// frequency (or a frequency offset, -500..500 Hz, and a calibration
// offset, -1000..1000 Hz) at which the power chain would leave the
// exciter's range is refused (frequencyKeepsPowerChain); a load's is judged
// with the powers it loads at its end (endPowerLoad).
int outputRFfrequencyInRange(uint32_t f);
int frequencyOffsetInRange(uint32_t v);
int frequencyCalibOffsetInRange(uint32_t v);
// The driver power's check (0.1 dBm; defined with the nominal powers in
// power/powerKeyHooks.cpp): with an amplifier fitted, at most the top of the
// exciter nominal power's range, the power that is carried to the driver
// (and with a single amplifier the transmitter's top).
// Below it every level is taken: the derating lowers the driver power under
// the bottom of that range, and the configuration saves the derated power.
// A load takes any: its driver power is not put on air.
int driverPowerInRange(uint32_t v);
// The power offsets' checks (0.1 dB, -30..30, -10..10 and -30..30 at each
// band edge): with an amplifier fitted, the exciter nominal power with all
// the offsets (each moves the power on air) stays within the top of the
// exciter's range, where its over-power comparator can be programmed and
// its loop locks, and a write that lowers it does not take it below the
// bottom.
int driverPowerOffsetInRange(uint32_t v);
int powerOffsetFineInRange(uint32_t v);
int powerOffsetFirstFreqInRange(uint32_t v);
int powerOffsetLastFreqInRange(uint32_t v);
// setDriverPower (power/rfKeyHooks.h) for the power settings, without the
// line, the fan speed and the last-valid reset.
void setDriverPowerQuiet(uint32_t p);
// The transmitter-on state: a change sets it and its copy, then clears the
// RF output event.
void setRfMuteState(uint32_t v);

// Defaults chosen by another row: "DefaultVoltageAPC" by the HPS code,
// "MaxVoltageAPC" by the HPS type code.
extern const CfgDefaultBy kDefaultVoltageApcByHpsCode;
extern const CfgDefaultBy kMaxVoltageApcByHpsType;

// Hooks of the rows (the power offsets' two in power/powerKeyHooks.cpp).
void recalibrateDetector(uint32_t index, uint32_t value, uint32_t old);
void reinterpolatePowerOffset(uint32_t index, uint32_t value, uint32_t old);
void powerLimitsFromRange(uint32_t index, uint32_t value, uint32_t old);
void reprogramQm(uint32_t index, uint32_t value, uint32_t old);
void recomputeOverPowerThreshold(uint32_t index, uint32_t value, uint32_t old);
void publishHpaWords(uint32_t index, uint32_t value, uint32_t old);
// Hook of the measures table: words 9, 7, 10 and 8 go to DbPool cells
// (10,1), (10,2), (10,6) and (10,11); the other words are not published.
void publishPowerTableWord(uint32_t index, uint32_t value, uint32_t old);

#define CFG(Kind, Id, CType, ...) CFG_DECL_##Kind(Id, CType)
#define CFG_ALIAS(alias, owner) CFG_DECL_ALIAS(alias, owner)
#include "Config/keys/rf.def"
#undef CFG
#undef CFG_ALIAS
