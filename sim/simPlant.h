// The amplifier plant of the simulated board: forward and reflected power,
// temperature, current and supply rails of the fitted HPA model, answered
// through the devices the daemon's drivers read.
//
// Kinds (sim/simModels.cpp):
//   hpaplant  SPI, chip select 2: the AD7476 converter of the amplifier,
//             whose conversions are the plant's count for the multiplexer
//             channel selected on the expanders at 0x24 (and 0x23 for
//             model 5). Its store holds the plant's state, so every process
//             of the sandbox sees the same plant. Options (also knobs of
//             `simctl plant set`):
//               model=0..5     HPA model code (1)
//               nominal=N      nominal power, 0.1 dBm (family 0: NominalPower
//                              of the RF EEPROM); 480 unless given
//               vdet0=N        forward detector count at nominal power (2500)
//               vdet0ref=N     reflected count at the reflected nominal (2500)
//               ambient=C temp=C tau=s rl=dB supply=V
//               fan=run|stop interlock=closed|open
//               noise=N seed=N  detector noise, +-N counts, from the seed
//               power=dBm|off  force the forward power (tests), off: the drive
//               output=on|off  off: the amplifier gives no output while its
//                              drive and RF line stay on (a failed final
//                              stage); its detectors read no RF
//               gain=dB        the amplifier's gain moved by dB (-60..20;
//                              negative: a loss, 0 its own): the same drive
//                              gives that much more or less output, and the
//                              detectors read the output it gives (their
//                              calibration does not move); not applied to a
//                              forced power
//               eeprom=a|b|blank|none  the RF EEPROM image written into the
//                              M24LC512 at 0x52 while it is blank (a for
//                              models 0-2 and 5, b for 3 and 4); the
//                              EEPROM's line comes before the plant's
//               psus=1|3       the number of supply slots layout B holds (1)
//               calibrated     families 1 and 2: the factory's power calibration
//                              (detector counts at the nominal power) written
//                              as the factory configuration of a new unit,
//                              with the RF EEPROM image
//   hpadac    SPI, chip select 3: the drive DAC; keeps the last code of each
//             channel command (3-byte frames: command, value high, low).
//   ltc2451   I2C, 0x14: the 16-bit converter of model 3; a read returns
//             the conversion started by the previous read, then converts the
//             channel selected now.
//
// Laws (ours; monotonic, deterministic, noise only from the seed):
//   drive d (0..1): family 0 the attenuator code (logical DAC 0) / 65535;
//     families 1 and 2 the VAPC code (DAC 3) / 65535; no power at d <= 0.05
//     (families 1 and 2).
//   forward power: family 0 Psat x x^2, x in proportion to the attenuator
//     code at most 1: 1 from code 15977 up, and at code 3000 (the loop's
//     start code) the low drive 19 dB below the nominal, 1 dB above the
//     start of the detector table and 1 dB below the bottom of the range
//     (the output voltage reaches 0 some 870 codes below it); Psat =
//     nominal + 5 dB (the top of its detector table, 2 dB above the driver
//     level its data gives the unit). Family 1 (model 3 on the
//     CP2xxx shelf, model 4 on the serial module; the nominal is the
//     factory's calibration point, the highest power the unit accepts):
//     Psat + 0.2 dB + 20 log (supply / the shelf's highest output, 53 V /
//     52 V), less 1 dB per 100 mV of VAPC below its knee (1200 mV /
//     1100 mV), compressed softly toward Psat = nominal + 1 dB; the supply
//     is moved by -5..+5 % by the margin pin (DAC 4).
//     Family 2: Psat = nominal + 2 dB less 30 dB per unit of drive below
//     d = 0.55 (about 9 dB per volt of VAPC: the nominal at 1.6 V, 10 dB
//     below it at 0.5 V).
//     RF exists while the RF-state line (bit 3 of the 0x24 output, inverted
//     for model 4) is on, the last FPGA control frame (if any) has the
//     carrier on (word 4 bit 16), the interlock is closed, the supply is up
//     and no comparator has tripped.
//   reflected = forward - rl.
//   detectors, family 0: count = vdet0 x w(P) / 10000 with
//     w(P) = 10000 x 10^((P - nominal) / 20 dB); the reflected detector of
//     model 0 the same around the reflected nominal (nominal - 15 dB), that
//     of models 1 and 2 falls: w = 10000 - 200 per dB above it. These w are
//     the K1 words of the EEPROM image (0.1 dB steps), K2 words are 10000.
//     Families 1 and 2 (log detectors): count = c0 + (P - nominal) / k with
//     the slopes of the measures (dB per count), c0 = 40000 (model 3), 2500
//     (model 4), 3000 (model 5), never below the detector's floor of
//     0.1 V (no RF reads the floor). Counts are clamped to the converter. The
//     reflected detector of model 5 falls: count = 1500 - (P - (nominal -
//     10 dB)) / k, full scale without RF.
//   temperature: first order toward ambient + Rth x dissipation with time
//     constant tau; dissipation = P (1/0.6 - 1) + 0.5 A x supply; Rth gives
//     +40 °C at the saturated power, three times that with the fan stopped.
//     Channel law: family 0 count = 3000 - 20 x T (the TableVTemp words,
//     5 °C steps from -20 °C); models 4 and 5 the voltage whose cubic law
//     of the measures gives T; model 3 the ADT7470 temperatures 0 and 1.
//   current = P / (0.6 x supply) + 0.5 A (the driver's standing current).
//     Family 1: the stage-current channels carry the RF part shared by the
//     final stages (8 in the 4U cabinet, 2 in the 2U one) through sensors
//     of 10 A/V (model 3) or 12.195 A/V (model 4), the driver channel the
//     0.5 A through 1000 / HpaDrvCurrConvFactor A/V (660, 3230). The supply
//     is the highest output of the shelf modules that are on (or the serial
//     module's, 0 while it is off); each module's 0xD0 reply carries the
//     current shared by the modules that are on.
//   comparators: forward count (x16 on 12-bit models) against the code of
//     logical DAC 1, reflected against DAC 2 (model 4: count / 1.515 x 16),
//     tripping above the code (below it for a falling detector), only once
//     the DAC was written; a power past both thresholds at once trips only
//     the one still passed at the lowest power (the first it reached on its
//     way up: that trip mutes the RF before the other); a trip mutes the RF, asserts AmpliMute (0x26
//     input 1 bit 0) and pulls the model's active-low FWD / REF alarm lines
//     low (high otherwise): 0x24 input bits 7 / 6 on models 2 and 5, 0x25
//     input bits 3 / 2 on models 3 and 4, until the RF-state line goes off or for 1.5 s, after which the
//     amplifier tries again at the drive it is given then (the retries of
//     the lockout count these trips).
//   Telecommand inputs: Interlock on 0x20 input 0 bit 0 (1 closed),
//   AmpliVoltage on 0x26 input 1 bit 1 (1 with the supply up). Supply
//   status: model 4 0x25 input bit 5 (1 OK); model 3 0x23 input bits 3-5
//   (1 OK) and bit 7 (1 fault). The amplifier's fan-fault line (1 with
//   the fan stopped, 0 while it turns): model 1 0x24 input bit 7, models 2
//   and 5 0x23 input bit 2, model 4 0x24 input bit 4. ADT7470
//   tachometers 0 to 2, the fans sharing PWM output 1 (0x32): RPM = 6000 x
//   PWM duty / 255 (0 with the fan stopped), count = 5400000 / RPM (0xFFFF
//   stopped); in automatic mode (0x68 bit 7) the plant sets that duty from
//   the amplifier temperature: the minimum duty (0x6A) up to the temperature
//   minimum (0x6E), then up to the maximum duty (0x38) over 20 degrees.
// The plant reads the multiplexer bytes from the output registers of the
// expanders at 0x24 and 0x23 and sets the levels of their input pins.
// The plant moves on when a converter is read: by the time since its last
// move on the platform clock (virtual in tests). A process whose clock reads
// earlier than the last move (another process on another clock) only takes
// the new stamp.
#pragma once

#include "sim/simModels.h"

#include <string>
#include <utility>
#include <vector>

SimModel* simPlantCreate(SimDevice* dev);
SimModel* simHpaDacCreate(SimDevice* dev);
SimModel* simLtc2451Create(SimDevice* dev);

// Whether the attached board has a plant.
bool simPlantPresent();
// The plant's quantities, one (name, value) each, in a fixed order.
std::vector<std::pair<std::string, std::string>> simPlantQuantities();
// Sets a knob; 0, or -1 for an unknown name or a bad value.
int simPlantSet(const std::string& name, const std::string& value);
// The knobs simPlantSet takes, as a list for a message: "fan interlock ...".
std::string simPlantKnobNames();
// Whether `name` is one of them.
bool simPlantKnobKnown(const std::string& name);

// The K1 word of the forward (reflected) detector of a family-0 model at a
// power in 0.1 dBm, as written in the EEPROM image: 10000 x the detector
// voltage relative to the one at the nominal (reflected nominal) power.
double simPlantK1Word(uint32_t model, int32_t nominal, bool reflected, double tenthsDbm);
