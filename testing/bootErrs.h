// The ERR lines a first boot is expected to write: those of every first boot
// (sim/profiles/firstBoot.errs) and those a board profile names for its
// absent options, each a line "# boot-err: TEXT   (why)".
#pragma once

#include <map>
#include <string>

// TEXT -> why, for the profile named (a file of sim/profiles/).
std::map<std::string, std::string> firstBootErrs(const std::string& profile);
