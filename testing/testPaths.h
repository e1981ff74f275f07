// Where a test program finds the build's programs and the source tree, at
// run time: the test program lies in the build directory, beside corvane,
// lumiro and the tools, and CMake leaves a link to the source tree there
// (sourceTree). Nothing of the clone's or the build's path is compiled into
// a test, so its object is the same in every clone and the compiler cache
// shares it.
#pragma once

#include <string>

// The build directory: the test program's own directory (under qemu-user,
// the emulated program's).
const std::string& toolsDir();
// The source tree.
const std::string& sourceDir();
// The text of the simulated board's profile <name>
// (sim/profiles/<name>.profile); empty if there is none. `plantOptions`
// ("temp=66 tau=1e9") are added to the line of its amplifier plant
// ("spi 2 hpaplant ..."), where it has one.
std::string profileText(const std::string& name, const std::string& plantOptions = "");
// The first-family board (hpa-osk) with a plain converter on chip select 2
// in place of the amplifier plant: its reply is the forward detector a test
// scripts, and the lockout and interlock lines are the test's alone (the
// plant would set them from its comparators whenever its converter is read).
std::string scriptedDetectorProfile();
// The daemon and the front-panel program of this build.
const char* corvaneBin();
const char* lumiroBin();
// A program of the build directory and its arguments, as a command line or
// a path: toolPath("simctl fpga frame") is toolsDir() + "/simctl fpga frame".
std::string toolPath(const std::string& commandLine);
