// Hand-written operations of the unit region (rows: Config/keys/unit.def):
// unit state, serial number, vendor id and web branding, the unit's MAC
// addresses and their copies to and from the unit identity record, the
// network operations. The migration of a stored configuration is
// core/configAppliers.h.
#pragma once

#include "Config/keys/unitKeys.h"

#include <cstdint>
#include <sys/types.h>

// Services of the core the unit region runs programs with, registered at
// start-up (core/startup.cpp). Without them branding makes no link and the
// SNMP agent is not stopped. None of them waits for a program.
struct UnitServices {
    // Starts a program with an argument vector: its pid, -1 when fork
    // failed.
    pid_t (*startProgram)(const char* program, const char* const argv[]);
    // Looks at a started program: 0 while it runs, 1 once it has ended (it
    // is reaped then), -1 when there is no such child.
    int (*pollProgram)(pid_t pid, int* status);
    // Removes a path that exists and is no directory.
    int (*removeFile)(const char* path);
    // Starts stopping the SNMP agent (its supervisor restarts it): the pid
    // of the stopping program, -1 when none could be started.
    pid_t (*startKillSnmpd)();
};
void registerUnitServices(const UnitServices* services);
// Registers the refresh of the identity record buffer before a save of the
// factory group (exportUnitRecord) as that group's applier
// (Config/configCycle.h).
void registerUnitRecordApplier();

// State byte := 2, mode word := 4, the three unit words := 0; publishes
// them and the three unit parameter words.
void resetUnitState();
// Serial port 1 override: a non-zero value gives the port to the debug
// console, 0 re-applies the configured selection.
void setUartOverride(uint32_t v);
uint32_t getUartOverride();

// The twelve serial-number bytes of UnitInfo: copied into `buffer` when it
// is not null; returns their address.
uint8_t* getSerialNumber(uint8_t* buffer);
void setSerialNumber(const uint8_t* bytes);
void dbUpdateSerialNumber();
// Rebuilds the serial number from the three serial-number words and saves
// the identity record: the save's result; -1, with one line and nothing
// changed, when the words do not make an acceptable serial number.
int setSerialNumberFromSlots();
// A serial number a peer may set: printable text, NUL-padded to its twelve
// bytes (it is logged at every start, so a control character would break or
// forge a line).
bool isAcceptableSerialNumber(const uint8_t* serial);
// An address a peer may give the unit: unicast and not all zero.
bool isAcceptableMacAddress(const uint8_t* mac);
// Unit flag byte (UnitInfo byte 110): a change is published and saved.
void setUnitFlag(uint32_t v);
uint8_t getUnitFlag();
int isValidUnitFlag(uint32_t v);

// "vendor_id": stores the 32-bit word when it differs, applies the vendor's
// amplifier limit, publishes and marks; the web branding it selects and the
// stop of the SNMP agent (its supervisor restarts it) are left to
// applyWebBranding. Called from any thread, the link thread among them:
// it runs no program.
void setVendorId(uint32_t v);
// The web branding, a step of the main loop: once the vendor id has stayed
// unchanged for a second after a change (a burst of writes is applied once),
// the five links are made one after the other, each by a program this step
// starts and later finds ended, then the SNMP agent is stopped the same way.
// It never waits for a program. A change during a run starts another run
// when the value settles again.
void applyWebBranding();
// Tests: a vendor id change has been noted and its branding has not ended.
bool webBrandingPending();
void webBrandingResetForTest();
void applyVendorHpaLimit();

// Received addresses: front and rear port, and network port (GbE side) 0 or
// 1 by side (0 port 0, any other side port 1). Plain copies.
void setFrontMacReceivedHead(const uint8_t* bytes4);
void setFrontMacReceivedTail(const uint8_t* bytes2);
void setRearMacReceivedHead(const uint8_t* bytes4);
void setRearMacReceivedTail(const uint8_t* bytes2);
void setMacAddressHead(uint32_t side, const uint8_t* bytes4);
void setMacAddressTail(uint32_t side, const uint8_t* bytes2);
// The name of the configured GbE address, "MAC_address" (nothing calls it).
const char* getMacAddressKey();
// Active addresses into a six-byte buffer.
void getPortAddrActive(uint32_t side, uint8_t* out);
// The active GbE address of a side as a big-endian word and the last two
// bytes.
void getGbeActiveMac(uint32_t side, uint32_t* head, uint16_t* tail);
// Received front and rear addresses become active, go into the identity
// record and are published; the record is saved; marks the factory group.
void commitMacAddresses();
// The same for network ports 0 and 1.
void commitPortAddresses();
// The same, for addresses a peer sent: a received address that would change
// an active one into a multicast or all-zero address refuses the whole
// commit with one line (-1, nothing changed); 0 once committed.
int commitReceivedMacAddresses();
int commitReceivedPortAddresses();
// The addresses of an identity record (type 1) as received ones, then both
// commits: 0, or -1 for another type.
int importUnitRecord(const uint8_t* record, int type);
// Writes the serial number and the active addresses into a record buffer;
// type must be 1 (else -1).
int exportUnitRecord(uint8_t* record, int type);

// The Ethernet switch's standard configuration from the configured (force:
// the requested) switch mode and the VLAN ids: the switch's result.
int applyEthernetSwitchConfig(uint32_t force);
void networkSettingsHook(uint32_t flag);
uint32_t swapWordBytes(uint32_t v);

// Other names of these operations.
inline constexpr auto applyPendingEthernetMacs = &commitReceivedMacAddresses;
inline constexpr auto applyPendingGbeMacs = &commitReceivedPortAddresses;
inline constexpr auto setFrontEthernetMacBytes0to3 = &setFrontMacReceivedHead;
inline constexpr auto setFrontEthernetMacBytes4to5 = &setFrontMacReceivedTail;
