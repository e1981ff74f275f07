// Each amplifier profile as a new unit leaves the factory, in stand-by: the
// exciter's nominal power written 2 dB above the top of the unit's range is
// refused with the out-of-range code, and the transmitter's nominal power,
// which a taken write would carry, stays inside the range.
#include "ids/comtabResults.h"
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

struct RangeOf {
    const char* profile;
    int32_t low, high; // 0.1 dBm: the range the amplifier's data gives
};

const RangeOf kRanges[] = {
    {"hpa-osk", 230, 440},          {"hpa-if2", 120, 330},          {"hpa-if3", 300, 510},
    {"hpa-compact-ltc", 568, 648}, {"hpa-compact-sps", 480, 615}, {"hpa-wideband", 230, 330},
};

class ExciterRangeDaemon : public DaemonSandboxTest, public ::testing::WithParamInterface<RangeOf> {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile(GetParam().profile);
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        DaemonSandboxTest::TearDown();
    }
    int fd = -1;
};

TEST_P(ExciterRangeDaemon, AWriteAboveTheTopLeavesTheSetPowerInsideTheRange)
{
    const RangeOf& a = GetParam();
    int status = -1;
    std::string out = runInSandbox(
        root, toolPath("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02 2>&1"),
        &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady(nullptr, 20000))
        return;
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x740000u;
    fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);

    auto setPower = [&] { return static_cast<int16_t>(cell(CELL_TRANSMITTER_NOMINAL_POWER)); };
    int16_t before = setPower();
    ASSERT_GE(before, a.low);
    ASSERT_LE(before, a.high);
    EXPECT_EQ((DipcClient{fd, port}.writeElement(5, 6, static_cast<uint32_t>(a.high + 20) & 0xFFFFu)),
              COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(setPower(), before) << "(5,1) after (5,6) = " << (a.high + 20) / 10.0 << " dBm";
    EXPECT_EQ(file("/mnt/ubi0/log/VRL_Book.log").find("DriverPower: " + std::to_string((a.high + 20) / 10)),
              std::string::npos)
        << "the driver power is not set past the top";
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, ExciterRangeDaemon, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeOf>& p) {
                             std::string out;
                             for (const char* c = p.param.profile; *c; c++)
                                 if (*c != '-')
                                     out += *c;
                             return out;
                         });

} // namespace
