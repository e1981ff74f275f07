// The transmitter logic and the link channels registered in each other for a
// whole test program, as the daemon's start-up registers them
// (registerLinkLogicServices, core/linkLogicServices.h). A program whose
// tests run either adds the environment from one source of its own:
//     static ::testing::Environment* const kEnv = addLinkLogicServices();
#pragma once

#include <gtest/gtest.h>

::testing::Environment* addLinkLogicServices();
