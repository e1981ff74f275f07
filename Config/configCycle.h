// Change tracking and the apply and save cycle of the configuration.
//
// Setters OR their group bit into ConfigChanged and set ConfigLocked; the
// main loop's applyConfig acts on the changed groups and hands them to
// SaveConfigChanged, restarting the save countdown; "SaveConfig Thread" counts
// it down every 500 ms and writes the XML files on the tenth tick after the
// last apply. The words live in the system image and are only touched with
// atomic operations, so a mark, an apply and a save racing each other never
// lose a group.
#pragma once

#include "Config/changeGroups.h"

#include <cstddef>
#include <cstdint>

// All groups, as set by markAllConfigChanged.
constexpr uint32_t CONFIG_ALL_GROUPS = 0x2cf8ff;
// Ticks of "SaveConfig Thread" between the last apply and the save.
constexpr uint32_t SAVE_COUNTDOWN_TICKS = 10;
// Ticks between the retries of a save that failed (30 s): a full disk is
// not hammered, and the failure is logged once until a new change comes.
constexpr uint32_t SAVE_RETRY_TICKS = 60;

void markConfigChanged(uint32_t bits);
void markAllConfigChanged();
uint32_t getConfigChanged();
void clearConfigChanged();
void setConfigLocked();
void clearConfigLocked();
uint16_t getConfigLocked();
void markSaveConfigChanged(uint32_t bits);
uint32_t getSaveConfigChanged();
void clearSaveConfigChanged();
void startSaveCountdown();
void stopSaveCountdown();
// Decrements a running countdown; returns the countdown's low 16 bits.
uint16_t saveCountdownTick();
// Restarts the countdown and hands the changed groups (but 0x400) to the saver.
void passChangesToSave();

// Main loop, every pass: applies the changed groups.
void applyConfig();
// Body of "SaveConfig Thread", every 500 ms.
void testSaveConfigAfterApply();
// True while a save repeats one that failed with no change since: its
// failure was logged already, and the store logs nothing more of it.
bool configSaveIsRetry();

// Load, save and delete of the configuration files, each under the
// configuration file mutex. Results: 0 on success.
int16_t loadConfig();
int16_t saveConfig();
// deleteConfigFile: 1 when the file was removed, -1 when it was not there
// (or the type is unknown), -2 when the delete could not be tried (no store
// registered, the file mutex not taken).
int deleteConfigFile(int type);

// A configuration import: under the configuration file mutex, first writes
// the changes waiting for the save (so the saver cannot later write the old
// image over the imported file), then runs `copy` (which puts the new files
// in place, 0 on success) and loads the files, without letting go of the
// mutex in between. 0 done, IMPORT_COPY_FAILED when the copy failed (nothing
// loaded), IMPORT_LOAD_FAILED when the load failed, -1 without a store or
// the mutex.
constexpr int IMPORT_COPY_FAILED = 4;
constexpr int IMPORT_LOAD_FAILED = 5;
int importConfig(int (*copy)());
// importConfig with a copy of a numbered configuration (a reserve snapshot
// or a preset): `copy` is given `number`.
int importNumberedConfig(int (*copy)(int), int number);
// A numbered copy of the live files (a reserve snapshot or a preset), taken
// under the configuration file mutex after the changes waiting for the save
// were written, so that it holds them and no save rewrites the files while
// they are copied. 0 done, EXPORT_SAVE_FAILED when the waiting changes could
// not be written (nothing copied; the saver retries them), -1 without a
// store or the mutex, else the copy's non-zero result.
constexpr int EXPORT_SAVE_FAILED = 6;
int exportNumberedConfig(int (*copy)(int), int number);

// Start-up migration of a stored configuration to the current data format:
// runs the registered data-format step (setDataFormatStep) from the stored
// format up. Without one it logs "applyConfigStepwise - no data format
// migration registered" and leaves the stored format, so a later start
// migrates it.
void applyConfigStepwise();

// "UT..;ST..;FM..;FWV..;FWR..;FWB..;FWC..;FWE..;FWCS.." from and to the unit region.
int buildInfoString(char* buffer, int length);
int parseInfoString(const char* text, int length);

// Where loadConfig, saveConfig and deleteConfigFile read, write and delete.
// Its owner registers it at start-up: the daemon the XML files
// (persist/configStore.h), tests a recording store. Without one those calls
// log "<function> - no configuration file store registered" and return -1.
struct ConfigFileStore {
    int16_t (*loadAll)();
    int16_t (*saveAll)();
    int (*resetConfig)();
    int (*resetNetConfig)();
    int (*resetFactoryConfig)();
    int (*removeEepromFile)();
};
// Registers the store (kept by the caller for the life of the process);
// nullptr removes it.
void setConfigFileStore(const ConfigFileStore* store);

// What a change group asks of its owner above Config/: `applied` runs in the
// applyConfig pass that takes the group (after the frequency mute is
// raised), `saving` under the configuration file mutex before the files are
// written with the group among those saved. Either may be null; groups run
// in bit order. The owner registers it at start-up (core/startup.cpp), tests
// that run the cycle without the daemon in their fixture; a group without
// one has nothing done for it.
struct ConfigApplier {
    void (*applied)();
    void (*saving)();
};
// Registers the applier of each group bit in `groups` (kept by the caller
// for the life of the process); nullptr removes it.
void setConfigApplier(uint32_t groups, const ConfigApplier* applier);
// One step of the start-up migration: sets what data format step + 1 added
// to a configuration stored in format `step` (0 to 7). Registered at
// start-up by the unit region's owner; nullptr removes it.
void setDataFormatStep(void (*step)(uint32_t));
