// Hand-written operations of the amplifier region (rows:
// Config/keys/hpa.def): the hardware code bytes, the amplifier's power and
// band limits and the supplies. The hooks and validators the rows name are
// declared in Config/keys/hpaKeys.h.
#pragma once

#include "Config/keys/hpaKeys.h"

#include <cstdint>

// Hardware code byte i (0..3; others refused): stored when different, then
// published.
void setHwCodeByte(uint32_t v, uint32_t i);
uint8_t getHwCodeByte(uint32_t i);
inline constexpr auto setHpaCodeByte = &setHwCodeByte;

// The amplifier's minimum power and driver level (0.1 dBm, signed: the
// bounds of Tx_Max_Nom_Power), kept in the low and high power limits.
int16_t getHpaMinPower();
void setHpaMinPower(int16_t v);
int16_t getHpaDriverLevel();
void setHpaDriverLevel(int16_t v);

// The amplifier's band as detected (Hz): kept as the bounds of the
// frequency limits, which it also sets.
void setHpaBand(uint32_t lo, uint32_t hi);
// Supply operations, by supply index 0..2 (taken as its low byte; an index
// beyond the records is refused with -1).
//
// applyPsuVout: the output-voltage set-point (mV). Nothing happens when the
// supply already has it. Pin-margin control (HPS type code 22) sets it
// through the margin pins; ganged supplies (three) get it one by one under
// the supply lock when the bus is shared, a supply whose lock fails being
// skipped with a line; the serial shelf and single PMBus supplies get it
// directly. Only a supply that took it stores and publishes it; the result
// is the first failure, else 0.
int applyPsuVout(uint32_t i, uint32_t v);
// Stores the operation mode when different, publishes it and applies it;
// returns the apply result.
int setPsuOperationMode(uint32_t i, uint8_t m);
uint8_t getPsuOperationMode(uint32_t i);
// 1 when the supply's output is off.
int isPsuOutputOff(uint32_t i);
// The serial shelf's minimum fan speed; other interfaces return their
// interface value.
int setPsuMinFanSpeed(uint32_t i, uint32_t s);
// The operation state read back from supply i: 1 on, 0 off, 0xFF when the
// PMBus module could not be read (or its lock not taken). The serial module
// and supplies managed elsewhere (HPS_MngMode not 0) give the stored mode.
uint8_t getPsuOperationState(uint32_t i);
// The minimum fan speed as the transmitter logic sends it when it switches
// the supplies: reaches the serial module only.
void applySpsMinFanSpeed(uint32_t i, uint32_t v);
// The compact amplifier's fan floor after an ON (v 0 or 25): the same
// minimum-fan-speed request.
void getPsuOperationModeSummary(uint32_t i, uint32_t v);

// Status bytes 1..5 of supply i (k 0..4): bytes 1 and 2 are published into
// B1, bytes 3 to 5 into B3.
void setPsuStatusByte(uint32_t i, uint32_t k, uint8_t v);
uint8_t getPsuStatusByte(uint32_t i, uint32_t k);
// Reading words 3..6 of supply i (k 0..3): B11..B14.
void setPsuReadingWord(uint32_t i, uint32_t k, uint32_t v);
uint32_t getPsuReadingWord(uint32_t i, uint32_t k);
// Platform information of supply i, texts packed big-endian: part 1, the
// product id (three words, A2..A4); part 2, the part number (two words and a
// 16-bit word); part 3, the hardware revision (a word and a 16-bit word);
// part 4, the serial number (three words and a 16-bit word, A5..A8).
void setPsuPlatformInfo1(uint32_t i, const uint32_t words[3]);
void setPsuPlatformInfo2(uint32_t i, const uint32_t words[2], uint16_t tail);
void setPsuPlatformInfo3(uint32_t i, uint32_t word, uint16_t tail);
void setPsuInfoRecord(uint32_t i, const uint32_t words[3], uint16_t tail);
// Coefficient record k (0..8) of supply i's platform information.
void setPsuCoefficient(uint32_t i, uint32_t k, uint16_t m, uint16_t b, uint8_t r);
// Identity byte k (0..5) of supply i: A16..A21.
void setPsuIdentityByte(uint32_t i, uint32_t k, uint8_t v);
uint8_t getPsuIdentityByte(uint32_t i, uint32_t k);
