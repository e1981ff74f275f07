// The I2C EEPROM models: page writes, the write cycle, reads, fault knobs.
#include "platform/clock.h"
#include "platform/io.h"
#include "sim/simEeprom.h"
#include "sim/simState.h"
#include "testing/sandboxTest.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Length of the write cycle in microseconds. The parts refuse transfers until the clock has moved
// on by this much after a page write.
constexpr int64_t kTwrUs = 5000;

// Two parts are of the same type, so a test can show that a write cycle or a fault on one leaves
// its twin alone.
const char kEepromProfile[] = "i2c 1 0x50 m34d64 name=M34D64_PSU\n"
                              "i2c 1 0x51 m24lc512 name=M24LC512_BOARD\n"
                              "i2c 1 0x52 m24lc512 name=M24LC512_RF\n";

class SimEepromTest : public SandboxTest {
protected:
    // On the virtual clock a write cycle passes by clockAdvanceUs and not by waiting, so the tests
    // can stop 10 us before its end.
    SimEepromTest() : SandboxTest(SANDBOX_VIRTUAL_CLOCK, kEepromProfile) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        fd = ioOpen("/dev/i2c-1", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        ioClose(fd);
        SandboxTest::TearDown();
    }

    // Writes data at a 16-bit address in one message (address high first).
    int writeAt(uint8_t slave, uint32_t address, const Bytes& data)
    {
        // The slave is selected on every call, so one descriptor can serve all the parts in turn.
        ioIoctl(fd, I2C_SLAVE, reinterpret_cast<void*>(static_cast<uintptr_t>(slave)));
        // The result counts the two address bytes: four data bytes return 6. With empty data the
        // message only sets the pointer and returns 2.
        Bytes msg = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
        msg.insert(msg.end(), data.begin(), data.end());
        return static_cast<int>(ioWrite(fd, msg.data(), msg.size()));
    }

    // Sets the pointer, then reads n bytes; empty when either was refused.
    Bytes readAt(uint8_t slave, uint32_t address, size_t n)
    {
        Bytes out(n);
        // When the address is refused the read is not tried, so a busy part gives an empty result
        // and not stale bytes.
        if (writeAt(slave, address, {}) != 2 || ioRead(fd, out.data(), n) != static_cast<ssize_t>(n))
            return {};
        return out;
    }

    static Bytes peek(uint16_t slave, uint32_t address, size_t n)
    {
        Bytes out(n);
        // Goes to the model directly and not over the bus, so the stored bytes are checked apart
        // from the read path.
        simModelOf(simFindDevice(SIM_BUS_I2C1, slave))->peek(address, out.data(), n);
        return out;
    }

    int fd = -1;
};

TEST_F(SimEepromTest, PageWritesWrapInsideThePageAndReadsRollOver)
{
    struct Case {
        uint8_t slave;
        uint32_t size, page;
    };
    for (Case c : {Case{0x51, 65536, 128}, Case{0x50, 8192, 32}}) {
        SCOPED_TRACE(c.slave);
        // The last byte of page 2: 383 for 128-byte pages, 95 for 32-byte pages. Writing four
        // bytes from 382 puts a and b at 382 and 383, then c and d at 256 and 257.
        uint32_t lastOfPage = 3 * c.page - 1;
        EXPECT_EQ(peek(c.slave, lastOfPage, 1), Bytes{0xFF}) << "a new part is erased";
        ASSERT_EQ(writeAt(c.slave, lastOfPage - 1, {'a', 'b', 'c', 'd'}), 6);
        clockAdvanceUs(kTwrUs);
        // c and d went to the start of the same page, not into the next one.
        EXPECT_EQ(peek(c.slave, lastOfPage - 1, 3), (Bytes{'a', 'b', 0xFF}));
        EXPECT_EQ(peek(c.slave, 2 * c.page, 3), (Bytes{'c', 'd', 0xFF}));
        // Reads run on across pages and roll over at the end of the array.
        EXPECT_EQ(readAt(c.slave, lastOfPage, 2), (Bytes{'b', 0xFF}));
        // Address 0 gets a value other than the erased 0xFF, so that the read starting at the last
        // byte shows where it went on.
        ASSERT_EQ(writeAt(c.slave, 0, {0x11}), 3);
        clockAdvanceUs(kTwrUs);
        EXPECT_EQ(readAt(c.slave, c.size - 1, 2), (Bytes{0xFF, 0x11}));
    }
    // The 8 KiB part ignores the address bits above its size.
    EXPECT_EQ(readAt(0x50, 0x2000 + 2 * 32, 2), (Bytes{'c', 'd'}));
}

TEST_F(SimEepromTest, DeviceNacksDuringTheWriteCycleOnly)
{
    ASSERT_EQ(writeAt(0x52, 0x100, {1, 2}), 4);
    EXPECT_EQ(writeAt(0x52, 0x100, {}), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(readAt(0x51, 0x100, 1), Bytes{0xFF}) << "the other EEPROM answers";
    // 4990 us have passed and the part still refuses. The refused attempts do not restart the
    // cycle, since another 10 us are enough.
    clockAdvanceUs(kTwrUs - 10);
    EXPECT_TRUE(readAt(0x52, 0x100, 2).empty());
    clockAdvanceUs(10);
    EXPECT_EQ(readAt(0x52, 0x100, 2), (Bytes{1, 2}));
    EXPECT_EQ(readAt(0x52, 0x100, 2), (Bytes{1, 2})) << "setting the pointer starts no write cycle";

    std::vector<SimLogRecord> log(16);
    // At most nine transfers have been made so far, so 16 records hold them all; the vector is cut
    // to the number read.
    log.resize(simLogRead(SIM_BUS_I2C1, 0, log.data(), log.size()));
    ASSERT_GE(log.size(), 2u);
    // Record 0 is the page write and record 1 the refused pointer write after it. A failure is
    // logged as a negative errno.
    EXPECT_EQ(log[1].result, -ENXIO);

    // A repeated START before the STOP drops the page write.
    uint8_t msg[] = {0x01, 0x00, 9}, back[1] = {};
    // Both messages go out in one I2C_RDWR call, so the read follows the write with a repeated
    // START and the 9 is never stored.
    struct i2c_msg msgs[2] = {{0x52, 0, 3, msg}, {0x52, I2C_M_RD, 1, back}};
    struct i2c_rdwr_ioctl_data rdwr = {msgs, 2};
    // On success I2C_RDWR returns the number of messages, not of bytes.
    EXPECT_EQ(ioIoctl(fd, I2C_RDWR, &rdwr), 2);
    EXPECT_EQ(peek(0x52, 0x100, 1), Bytes{1});
    EXPECT_EQ(readAt(0x52, 0x100, 1), Bytes{1}) << "and starts no write cycle";
}

TEST_F(SimEepromTest, KnobsCorruptAByteAndFailAPageNTimes)
{
    SimDevice* rf = simFindDevice(SIM_BUS_I2C1, 0x52);
    // The mask is XORed into the stored byte: the erased 0xFF with 0x0F gives 0xF0. Address 65536
    // is the first past the end and is refused.
    EXPECT_EQ(simEepromCorruptByte(rf, 7, 0x0F), 0);
    EXPECT_EQ(peek(0x52, 7, 1), Bytes{0xF0});
    EXPECT_EQ(simEepromCorruptByte(rf, 65536, 1), -1);
    EXPECT_EQ(simEepromCorruptByte(simFindDevice(SIM_BUS_I2C1, 0x51), 7, 0xFF), 0);
    EXPECT_EQ(peek(0x51, 7, 1), Bytes{0x00});

    // Page 2 (bytes 256..383) stores its first written byte inverted twice.
    ASSERT_EQ(simEepromFailWrites(rf, 300, 2), 0);
    // 0xA5 inverted is 0x5A, so the first two writes store 0x5A in the first byte and the third,
    // with the count used up, stores 0xA5. The second byte is right each time.
    for (uint8_t expect : {0xA5 ^ 0xFF, 0xA5 ^ 0xFF, 0xA5}) {
        ASSERT_EQ(writeAt(0x52, 260, {0xA5, 0x5A}), 4);
        clockAdvanceUs(kTwrUs);
        EXPECT_EQ(peek(0x52, 260, 2), (Bytes{expect, 0x5A}));
    }
    ASSERT_EQ(simEepromFailWrites(rf, 0, 1), 0);
    ASSERT_EQ(writeAt(0x52, 128, {0x33}), 3) << "page 1 is not the failing page";
    clockAdvanceUs(kTwrUs);
    EXPECT_EQ(peek(0x52, 128, 1), Bytes{0x33});

    // The same knobs from simctl, in another process.
    int status = -1;
    std::string simctl = toolPath("simctl ");
    // Address 0x100 lies in page 2 (256 / 128), which is how the device list shows it.
    runInSandbox(root, simctl + "fault M24LC512_RF failwrite 0x100 3", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(runInSandbox(root, simctl + "devices").find("failwrite page 2 x3"), std::string::npos);
    runInSandbox(root, simctl + "fault i2c-1:0x52 corrupt 7", &status);
    EXPECT_EQ(status, 0);
    // Without a mask the whole byte is inverted, so the 0xF0 left at address 7 becomes 0x0F.
    EXPECT_EQ(peek(0x52, 7, 1), Bytes{0x0F});
    runInSandbox(root, simctl + "fault i2c-1:0x52 clear");
    EXPECT_EQ(rf->failWrites.load(), 0);
    runInSandbox(root, simctl + "fault i2c-1:0x52 corrupt 0x10000", &status);
    EXPECT_EQ(status, 1);
}

} // namespace
