// Default configuration: every default of the system image (set through
// the key regions: Config/keys/configDefaults.cpp).
#pragma once

// Gives every item of the system image its factory default, through its
// setter where it has one; ends with all groups marked changed and the log
// gate open. Run once at start-up, before the EEPROM record and the XML
// files are read.
void initSystemImage();
// Start-up's entry: initSystemImage.
void runInitSystemImage();

// Defaults an owner above Config/ sets itself (the FM receiver monitor's
// parameters and alarm set), run by initSystemImage after the alarm inputs
// of the references: registered at start-up (core/startup.cpp), by tests
// that build the defaults without the daemon in their fixture. nullptr
// removes it; without one initSystemImage leaves them.
void setOwnerDefaults(void (*setDefaults)());
