// Hand-written operations of the input region (rows: Config/keys/input.def):
// language and locale, the primary input configuration, and the routing and
// output-matrix words the configurations drive. The hooks its rows name, and
// the operations the engine's defaults call, are declared with the region's
// accessors (Config/keys/inputKeys.h), included here. Defined in
// audio/inputKeyHooks.cpp.
#pragma once

#include "Config/keys/inputKeys.h"

#include <cstdint>

// Two characters; a null pointer is ignored. A change is stored and marks
// the network group. The locale ignores a code whose second character is 0.
void setLanguage(const char* code);
void setLocale(const char* code);
// Fill two characters; a stored code of two zero characters is first set to
// "en" (language) or "us" (locale).
void getLanguage(char* out);
void getLocale(char* out);

// "output_configuration": a changed code is stored and published, logged to
// the book and event logs ("Input Primary: <name>"), put on air when the
// primary is on air (setOutputCfg) or else held as the standby routing
// (applyInputRouting), and marks the output and output-stage groups.
void setOutputConfiguration(uint32_t code);
// The secondary configuration (setSecondaryInputCfg) and putting a
// configuration on air (setOutputCfg): Config/keys/inputKeys.h.

// Holds a configuration as the standby routing: a changed code is stored,
// its selector and special-input flag set and its matrix words applied; in
// every case, once the hardware is ready, writes the output matrix.
void applyInputRouting(uint32_t code);
// Prints the matrix line and writes the matrix code (L/MPX, R/AUX, DIG/AUX
// in bits 0..2) to the output-matrix expander.
void applyOutputMatrix();
// "input_backup_rds": the backup input, translated into a configuration
// code, becomes the secondary configuration ("input_backup":
// Config/keys/inputKeys.h).
void setInputBackupRds(uint32_t v);

// Transport-stream rate in kb/s (nothing calls them).
void setTSRateKbps(uint32_t kbps);
uint16_t getTSRateKbps();
// Starts (1) the second core and pulses the audio-core reset, or stops it
// (0). Nothing in the program calls it.
void setAudioCoreRunning(uint32_t on);
// Gated output := 0 while the output FIFO alarm is 1 or a PLL or the VCXO is
// not locked; else the configured value, which with the FM receiver as the
// MPX or AUX source also needs the receiver's PLL locked.
void evaluateGatedOutput();

