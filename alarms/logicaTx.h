// Transmitter logic: who controls the transmitter, keypad and lockout. This
// header holds its life cycle; each concern has its own header (localRemote,
// lockout, ltxLinks, onStandby, txKeypad, txSummary, unitSlots).
#pragma once

// Start-up step 7: transmitter-logic defaults in the system image.
void LogicaTx_SetDefaults();
// Start of the transmitter logic (first step of the unit's service start).
void LogicaTx_Init();
// Start-up: publishes the FSK identity words.
void LogicaTx_PublishFskTxId();
// First half of the "Ltx Thread" body, every 10 ms.
void LogicaTx_Task();
// Start-up: the logic state from its EEPROM items.
void LogicaTx_RestoreFromEeprom();

// Returns the transmitter logic to its start state: no power change, no
// lockout, every unit slot unconfigured (tests).
void LogicaTx_ResetForTest();
