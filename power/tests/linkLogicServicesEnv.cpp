// The tests of this program run with the transmitter logic and the link
// channels registered in each other, as at the daemon's start-up.
#include "testing/linkLogicServices.h"

static ::testing::Environment* const kLinkLogicServices = addLinkLogicServices();
