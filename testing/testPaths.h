// Where a test program finds the build's programs and the source tree
// (toolPath, corvaneBin, sourceDir, profileText, ...): the unit driver's
// paths, which the tests share with powerSettle.
#pragma once

#include "tools/unit/unitPaths.h"
