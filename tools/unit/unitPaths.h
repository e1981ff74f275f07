// Where a program that drives units (a test program, powerSettle) finds the
// build's programs and the source tree, at run time: it lies in the build
// directory, beside corvane, lumiro and the tools, and CMake leaves a link to
// the source tree there (sourceTree). Nothing of the clone's or the build's
// path is compiled into it, so its object is the same in every clone and the
// compiler cache shares it.
#pragma once

#include <string>

// The build directory: the running program's own directory (under
// qemu-user, the emulated program's).
const std::string& toolsDir();
// The source tree.
const std::string& sourceDir();
// The text of the simulated board's profile <name>
// (sim/profiles/<name>.profile); empty if there is none. `plantOptions`
// ("temp=66 tau=1e9") are added to the line of its amplifier plant
// ("spi 2 hpaplant ..."), where it has one.
std::string profileText(const std::string& name, const std::string& plantOptions = "");
// The daemon and the front-panel program of this build.
const char* corvaneBin();
const char* lumiroBin();
// A program of the build directory and its arguments, as a command line or
// a path: toolPath("simctl fpga frame") is toolsDir() + "/simctl fpga frame".
std::string toolPath(const std::string& commandLine);
