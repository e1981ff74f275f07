// Where a test program finds the build's programs and the source tree
// (toolPath, corvaneBin, sourceDir, profileText, ...): the unit driver's
// paths, which the tests share with powerSettle.
#pragma once

#include "tools/unit/unitPaths.h"

#include <string>

// The first-family board (hpa-osk) with a plain converter on chip select 2
// in place of the amplifier plant: its reply is the forward detector a test
// scripts, and the lockout and interlock lines are the test's alone (the
// plant would set them from its comparators whenever its converter is read).
std::string scriptedDetectorProfile();
