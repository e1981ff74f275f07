// Hand-written operations of the power region (rows: Config/keys/power.def;
// the validators the rows name are declared in Config/keys/powerKeys.h).
// Levels in 0.1 dBm, thresholds and derating amounts in 0.1 dB, linear
// powers in 0.1 mW. Every setter stores only a changed value, publishes it
// and marks group 0x2000.
#pragma once

#include "Config/keys/powerKeys.h"

#include <cstdint>

// "Transmitter_nominal_power": also stores and publishes its linear value;
// with a single amplifier also copies both to the exciter and puts the
// power in force (putPowerInForce, `flag`).
void setTransmitterNominalPower(uint32_t level, uint32_t flag);
// The range of levels the transmitter's nominal power takes (-999..999 when
// no amplifier bounds it; see txNominalPowerInRange).
void txNominalPowerRange(int32_t* low, int32_t* high);
// Brings a transmitter nominal power outside that range to its nearest edge
// (start-up, once the amplifier's limits and the configuration are in):
// stored and published with its linear value and, with a single amplifier,
// with the exciter's and the driver power (whose line logs it).
void clampTransmitterNominalPower();
// The exciter's own range (0.1 dBm): the range its amplifier's driver power
// is held to, narrowed by the amplifier's analogue limits where its data
// gives them (first family).
void exciterNominalPowerRange(int32_t* low, int32_t* high);
// With external amplifiers, brings an exciter nominal power outside that
// range to its nearest edge (start-up, as above), so the unit drives them
// from a power its amplifier takes.
void clampExciterNominalPower();
// The same from the linear side (0.1 mW, 0 to 60,000,000; the levels the
// nominal power takes).
uint32_t getTxNominalPowerLinear();
void setTxNominalPowerLinear(uint32_t linear, uint32_t flag);
int isValidTxNominalPowerLinear(uint32_t v);
// "Exciter_nominal_power": stores the level and its linear value; with a
// single amplifier also copies both to the transmitter and publishes them;
// then puts the power in force (putPowerInForce).
void setExciterNominalPower(uint32_t level, uint32_t flag);
// The one path of the power on air. Every writer (the nominal powers, the
// offsets, a load) ends here: the driver power in force, the comparators
// programmed for it (power/rfKeyHooks.h, followPowerChain), the range that
// bounds it and the power change that moves it.
enum PowerChangeKind : uint8_t {
    POWER_CHANGE_NONE,        // stand-by clamps: nothing starts
    POWER_CHANGE_TRANSMITTER, // the transmitter's power moves
    POWER_CHANGE_EXCITER,     // the exciter's alone (external amplifiers)
};
// The exciter's nominal power less the derating in force (with the
// reflected-power derating's share): the driver power in force.
int32_t driverPowerInForce();
// Sets the driver power in force (its line, with `flag` as setDriverPower's
// resetLastValid); a new nominal power (`change`) starts a power
// change. Nothing while a load runs: its end does it.
void putPowerInForce(uint32_t flag, PowerChangeKind change);
// Starts a power change (its START line); exciterAlone names the exciter's
// power in its STOP line.
void startPowerChange(bool exciterAlone);
// The power the STOP line of the running change names (0.1 dBm): the
// exciter's or the transmitter's nominal power, less the derating.
int32_t powerChangeLevel();
// The external amplifiers in service: Amplifier_number as the start-up took
// it (takeAmplifiersIntoService), the written count before. A written count
// is driven after a restart only, so it bounds no write before.
int amplifiersInService();
void takeAmplifiersIntoService();
void releaseAmplifiersForTest();
// A configuration load (the start-up's or a run-time one): from begin to end
// the power elements are stored only; at the end the driver power in force
// follows the nominal power and derating held, as at start-up, the
// comparators follow, and a load that moved the power on air starts a power
// change. 1 while it runs.
// At the end, a power chain the load's items take out of the range as a
// whole is brought back by the nominal power (a line says so).
void beginPowerLoad();
void endPowerLoad();
// 1 when the power chain at the output frequency `hz` (Hz, with its
// offsets), where the band-edge offsets give another share, stays within
// the exciter's range by the rule the offsets' own checks keep (always 1
// when nothing bounds it).
int frequencyKeepsPowerChain(uint32_t hz);
int powerLoadRunning();
// Low-power thresholds: transmitter and exciter mirror each other with a
// single amplifier.
void setTransmitterLowPowerAlarmThreshold(uint32_t v);
void setTransmitterLowPowerWarningThreshold(uint32_t v);
void setExciterLowPowerAlarmThreshold(uint32_t v);
void setExciterLowPowerWarningThreshold(uint32_t v);
// Also hands the value to the loops' reflected-threshold copy.
void setTransmitterReflectedPowerAlarmThreshold(uint32_t v);
// "Pwr_Derating_Enable": the low byte of `flag`; a change re-applies the
// derated driver power.
void setPwrDeratingEnable(uint32_t flag);
// The exciter-mode derating (0 to 999): stored, published and marked; it
// becomes the derating in force and the derated driver power is put in
// force (putDeratedPowerInForce). Its range test refuses an amount that
// would take the power chain below the exciter's range (unless it takes no
// more off than the derating in force now).
uint16_t getDeratingOverride();
void setDeratingOverride(uint32_t v);
int isValidDeratingOverride(uint32_t v);
// The most derating (0.1 dB) the power chain takes and stays within the
// exciter's range (the chain set, less the derating, at its bottom); with
// no range to keep to, INT32_MAX.
int32_t mostDeratingOnChain();
// The driver power in force after the derating in force moved: on air, a
// move is a power change ended by the loop's lock.
void putDeratedPowerInForce();
// The APC drive voltage's range test (0 to 5000 mV).
int isValidVapc(uint32_t v);

