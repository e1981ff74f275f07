// The simulated external amplifiers behind /dev/ttyS0, spoken to with the
// daemon's own DCM frame codec: an amplifier answers a block read at its
// address with its table and status bytes, takes a block write and
// acknowledges it, answers nothing past the amplifiers fitted or to a frame
// whose checksum is wrong, and reports the status its knobs give, with RF
// on while it is enabled and no supply alarm stops it.
#include "links/dcmMsg.h"
#include "platform/io.h"
#include "sim/simExtAmp.h"
#include "testing/testSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

class SimExtAmp : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeTestSandboxWithProfile("uart /dev/ttyS0 extamp count=2 model=21200 nominal=500 gain=20\n");
        fd = ioOpen("/dev/ttyS0", O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        struct termios t;
        // The descriptor is the pseudo-terminal's slave itself: raw, as
        // the daemon sets its link port.
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    void TearDown() override
    {
        if (fd >= 0)
            ioClose(fd);
        removeTestSandbox(root);
    }

    // Sends a block request (command 4 read, 5 write of one item).
    void request(uint8_t address, uint8_t command, uint32_t sizeType, uint8_t table, uint8_t element, uint8_t count,
                 const std::vector<uint8_t>& data, bool badSum = false)
    {
        DcmMsg m;
        memset(&m, 0, sizeof m);
        DMSG_SetAddrMode(&m, DCM_ADDR_1BYTE);
        DMSG_SetAddress(&m, address);
        DMSG_SetCommand(&m, command);
        DMSG_SetType(&m, DCM_TYPE_READ_BLOCK);
        ASSERT_EQ(DMSG_SetReadRequest(&m, sizeType, table, element, count, data.empty() ? nullptr : data.data()), 0);
        DMSG_SetState(&m, DCM_STATE_READY);
        DcmFrameBuf f;
        ASSERT_EQ(DMSG_FromMsgToFrame(&m, &f), 0);
        if (badSum)
            f.data[f.len - 2] ^= 0x01;
        ASSERT_EQ(ioWrite(fd, f.data, f.len), static_cast<ssize_t>(f.len));
    }
    // The next reply frame decoded, expecting a 3-byte status block; state 0
    // when none came within `ms`.
    DcmMsg reply(int ms = 2000)
    {
        DcmFrameBuf f;
        f.len = 0;
        while (f.len < kDcmFrameMax) {
            struct pollfd p = {fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                break;
            uint8_t b;
            if (ioRead(fd, &b, 1) != 1)
                break;
            f.data[f.len++] = b;
            if (b == kDcmEnd)
                break;
        }
        DcmMsg m;
        memset(&m, 0, sizeof m);
        m.dataLen = 3;
        f.flag = 0;
        if (f.len == 0 || DMSG_FromFrameToMsg(&f, &m, DCM_ADDR_1BYTE, 0) != 0)
            m.state = 0;
        return m;
    }

    std::string root;
    int fd = -1;
};

uint32_t wordAt(const DcmMsg& m, int index)
{
    const uint8_t* d = m.block.data + 4 * index;
    return static_cast<uint32_t>(d[0]) << 24 | d[1] << 16 | d[2] << 8 | d[3];
}

TEST_F(SimExtAmp, AnswersReadsAndWritesAtItsAddressAsAHealthyAmplifier)
{
    // The identity of amplifier 2: its model, 88-108 MHz, 500 W, 50 V, 98 MHz.
    request(2, DCM_CMD_BLOCK_READ, DCM_SIZE_32, 8, 1, 14, {});
    DcmMsg m = reply();
    ASSERT_EQ(m.state, DCM_STATE_READY);
    EXPECT_EQ(m.address, 2u);
    EXPECT_EQ(m.command, DCM_REPLY_BLOCK_STATUS);
    EXPECT_EQ(m.block.table, 8);
    EXPECT_EQ(m.count, 14);
    const uint32_t identity[] = {21200, 88, 108, 500, 500, 50, 98};
    const int at[] = {2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(wordAt(m, at[i]), identity[i]) << "word " << at[i] + 1;
    EXPECT_EQ(std::vector<uint8_t>(m.dataBlock, m.dataBlock + 3), (std::vector<uint8_t>{0, 0x10, 0}));

    // A frequency write is acknowledged with the status and read back.
    request(2, DCM_CMD_BLOCK_WRITE, DCM_SIZE_32, 8, 9, 1, {0, 0, 0, 95});
    m = reply();
    ASSERT_EQ(m.state, DCM_STATE_READY);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    EXPECT_EQ(simExtAmpKnobs()->units[1].frequencyMhz.load(), 95u);
    EXPECT_EQ(simExtAmpKnobs()->units[0].frequencyMhz.load(), 98u) << "the other amplifier";

    // Its status as the knobs set it, in the status table and every reply.
    simExtAmpKnobs()->units[1].s0 = 0x20;
    request(2, DCM_CMD_BLOCK_READ, DCM_SIZE_8, 2, 1, 3, {});
    m = reply();
    ASSERT_EQ(m.state, DCM_STATE_READY);
    EXPECT_EQ(std::vector<uint8_t>(m.block.data, m.block.data + 3), (std::vector<uint8_t>{0x20, 0x10, 0}));
    EXPECT_EQ(m.dataBlock[0], 0x20);

    // Enabled, it runs and says so in S1 bit 7, in its status table and in
    // the acknowledgement; an alarm of its supplies (S0) stops it.
    simExtAmpKnobs()->units[1].s0 = 0;
    request(2, DCM_CMD_BLOCK_WRITE, DCM_SIZE_8, 4, 2, 1, {1});
    m = reply();
    ASSERT_EQ(m.state, DCM_STATE_READY);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    EXPECT_EQ(simExtAmpKnobs()->units[1].rfEnable.load(), 1u);
    struct Running {
        uint8_t s0;
        std::vector<uint8_t> reported;
    };
    for (const Running& r : {Running{0, {0, 0x90, 0}}, Running{0x20, {0x20, 0x10, 0}}}) {
        simExtAmpKnobs()->units[1].s0 = r.s0;
        request(2, DCM_CMD_BLOCK_READ, DCM_SIZE_8, 2, 1, 3, {});
        m = reply();
        ASSERT_EQ(m.state, DCM_STATE_READY);
        EXPECT_EQ(std::vector<uint8_t>(m.block.data, m.block.data + 3), r.reported) << "S0 " << int(r.s0);
    }
    request(1, DCM_CMD_BLOCK_READ, DCM_SIZE_8, 2, 1, 3, {});
    m = reply();
    EXPECT_EQ(std::vector<uint8_t>(m.block.data, m.block.data + 3), (std::vector<uint8_t>{0, 0x10, 0}))
        << "amplifier 1, not enabled, does not run";

    // Nothing fitted at address 3; a bad checksum is ignored and counted;
    // a silent amplifier answers nothing.
    request(3, DCM_CMD_BLOCK_READ, DCM_SIZE_8, 2, 1, 3, {});
    EXPECT_EQ(reply(300).state, 0u);
    request(1, DCM_CMD_BLOCK_READ, DCM_SIZE_8, 2, 1, 3, {}, true);
    EXPECT_EQ(reply(300).state, 0u);
    EXPECT_EQ(simExtAmpKnobs()->badFrames.load(), 1u);
    simExtAmpKnobs()->units[0].silent = 1;
    request(1, DCM_CMD_BLOCK_READ, DCM_SIZE_8, 2, 1, 3, {});
    EXPECT_EQ(reply(300).state, 0u);
}

} // namespace
