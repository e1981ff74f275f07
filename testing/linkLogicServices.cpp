// The transmitter logic and the link channels registered for a test program.
#include "testing/linkLogicServices.h"

#include "core/linkLogicServices.h"

namespace {

class LinkLogicServices : public ::testing::Environment {
public:
    void SetUp() override { registerLinkLogicServices(); }
};

} // namespace

::testing::Environment* addLinkLogicServices()
{
    return ::testing::AddGlobalTestEnvironment(new LinkLogicServices);
}
