// Element writes of the running daemon that reach more than their cell: the
// unit flag byte in the board EEPROM, the logic's amplifier configuration
// word, the functional type's FPGA image, the forced DAC level's frame pulse
// and, on a board with the tunable filter, the filter's retune after a
// frequency change.
#include "testing/daemonSandbox.h"
#include "ids/comtabResults.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class TableWritesDaemon : public DaemonSandboxTest {
protected:
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        unsetenv("CORVANE_BOARD_PROFILE");
        DaemonSandboxTest::TearDown();
    }

    bool boot()
    {
        if (!startReady())
            return false;
        EXPECT_TRUE(enterNetNamespaceOf(pid));
        if (fd >= 0)
            close(fd);
        port = static_cast<uint32_t>(getpid()) | 0x400000u;
        fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        return true;
    }

    // The result word of an element write's reply, -1 without one.
    int64_t writeElement(uint32_t table, uint32_t element, uint32_t value)
    {
        return DipcClient{fd, port}.writeElement(table, element, value);
    }

    std::string tool(const std::string& args) const { return runInSandbox(root, toolPath("simctl " + args)); }

    // The count of frames the FPGA received with control flag C set.
    uint32_t controlCFrames() const
    {
        const std::string out = tool("fpga frame");
        const std::string tag = "control C frames ";
        size_t at = out.find(tag);
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(out.substr(at + tag.size())));
    }

    // Bit `bit` of word `word` of the last control frame, -1 unread.
    int lastFrameWord(int word, int bit) const
    {
        const std::string out = tool("fpga frame");
        char tag[16];
        snprintf(tag, sizeof tag, "word %2d 0x", word);
        size_t at = out.find(tag);
        if (at == std::string::npos)
            return -1;
        return static_cast<int>(std::stoul(out.substr(at + strlen(tag)), nullptr, 16) >> bit & 1);
    }

    // Sequence number of the last transaction of bus i2c-1.
    uint64_t lastBusSeq() const
    {
        uint64_t last = 0;
        std::istringstream in(tool("log i2c-1 1"));
        in >> last;
        return last;
    }

    // Writes to `address` on bus i2c-1 after transaction `seq`.
    int busWritesSince(uint64_t seq, const std::string& address) const
    {
        int n = 0;
        std::istringstream in(tool("log i2c-1 2000"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            uint64_t at = 0;
            std::string time, bus, addr, op;
            if (f >> at >> time >> bus >> addr >> op && at > seq && addr == address && op == "write")
                n++;
        }
        return n;
    }

    std::string linkOf(const std::string& unitPath) const
    {
        char buf[PATH_MAX];
        ssize_t n = readlink((root + unitPath).c_str(), buf, sizeof buf - 1);
        return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
    }

    int fd = -1;
    uint32_t port = 0;
};

TEST_F(TableWritesDaemon, UnitFlagLogicWordFunctionalTypeAndForcedDacLevel)
{
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";

    // (3,2): the logic's amplifier configuration word takes 1 to 3.
    for (uint32_t v : {0u, 4u})
        EXPECT_EQ(writeElement(3, 2, v), COMTAB_OUT_OF_RANGE) << v;
    EXPECT_EQ(writeElement(3, 2, 3), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return cell(3, 2) == 3; })) << cell(3, 2);
    EXPECT_EQ(writeElement(3, 2, 1), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return cell(3, 2) == 1; })) << cell(3, 2);

    // (13,35): the unit flag byte goes into the unit record, byte 110 of the
    // board EEPROM.
    EXPECT_EQ(writeElement(13, 35, 2), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(writeElement(13, 35, 1), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return tool("get M24LC512_BOARD 110 1") == "0x01\n"; }))
        << tool("get M24LC512_BOARD 110 1");
    EXPECT_EQ(cell(13, 35), 1u);

    // (14,19): the forced DAC level pulses control flag C (frame word 10,
    // bit 16) on and off again. The simulated FPGA counts the frames that
    // came with it, since a pulse can leave its ring of frames before a
    // slow poll reads it.
    const uint32_t cBefore = controlCFrames();
    EXPECT_EQ(writeElement(14, 19, 30000), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return controlCFrames() > cBefore && lastFrameWord(10, 16) == 0; }))
        << "frames with flag C: " << cBefore << " then " << controlCFrames() << ", set now: " << lastFrameWord(10, 16);
    EXPECT_EQ(cell(14, 19), 30000u);

    // (3,3): the functional type renews the FPGA image link and asks for the
    // reboot.
    EXPECT_EQ(writeElement(3, 3, 10), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return linkOf("/usr/local/fpga/fpga.img") == "./fm_rep_fpga.img"; }))
        << linkOf("/usr/local/fpga/fpga.img");
    EXPECT_TRUE(waitUntil(
        [&] { return file("/mnt/ubi0/log/VRL_Book.log").find("CMD_HARD_RESET requested") != std::string::npos; }));
    EXPECT_EQ(cell(CELL_FUNCTIONAL_TYPE), 10u);

    // The unit flag byte comes back from the board EEPROM after a restart.
    close(fd);
    fd = -1;
    stop();
    ASSERT_TRUE(boot());
    EXPECT_TRUE(waitUntil([&] { return cell(13, 35) == 1; })) << cell(13, 35);
    EXPECT_EQ(tool("get M24LC512_BOARD 110 1"), "0x01\n");
}

// On the board with the tunable filter a frequency change retunes it: the
// filter expander and the fine capacitors are written and the filter's
// cells follow the band of the new frequency.
TEST_F(TableWritesDaemon, FrequencyChangeRetunesTheTunableFilter)
{
    setenv("CORVANE_BOARD_PROFILE", "full", 1);
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_TRUE(waitUntil(
        [&] { return file("/mnt/ubi0/log/VRL_Book.log").find("Detected Tunable BPF System") != std::string::npos; }));
    std::vector<uint32_t> before;
    for (uint32_t i = 1; i <= 12; i++)
        before.push_back(cell(56, i));
    uint64_t seen = lastBusSeq();
    ASSERT_GT(seen, 0u);
    // The amplifier's band first: the frequency must lie within it.
    EXPECT_EQ(writeElement(17, 2, 87500000), COMTAB_OK);
    EXPECT_EQ(writeElement(17, 3, 108000000), COMTAB_OK);
    EXPECT_EQ(writeElement(5, 11, 106300000), COMTAB_OK);
    EXPECT_TRUE(waitUntil(
        [&] {
            for (uint32_t i = 1; i <= 12; i++)
                if (cell(56, i) != before[i - 1])
                    return true;
            return false;
        }))
        << "the filter's cells follow the new band";
    EXPECT_TRUE(waitUntil([&] { return busWritesSince(seen, "0x15") > 0 && busWritesSince(seen, "0x60") > 0; }))
        << "writes to the filter expander and the fine capacitors";
}

} // namespace
