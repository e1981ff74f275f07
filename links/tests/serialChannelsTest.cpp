// UART channels on the simulated board's pseudo-terminals: the set-up by
// code (as asked at the seam, the speed read back from the terminal), the
// RS-485 lines on the expander, the 8-bit read count, the COM records.
#include "links/serialChannels.h"

#include "hw/tests/boardFixture.h"
#include "platform/host/ioDevice.h"
#include "platform/io.h"
#include "sim/simSerial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Opens the simulated board's serial ports through the SC_ functions and checks the outcome from
// outside: the settings asked of the terminal, the expander register, the bytes at the far end of
// the pseudo-terminal and the printed port records. A test first opens the far end with peer(),
// then the port with open(). Both keep their descriptors in the fixture, and TearDown closes them
// before the base class takes the board down.
class SerialChannels : public BoardFixture {
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        // The port records as a fresh process has them.
        const ComPortSettings none{};
        // The last test builds on this reset: it expects address 0 before anything is stored.
        for (int record = 0; record < 4; record++)
            COM_StorePortSettings(record, &none, 0);
    }
    void TearDown() override
    {
        for (int fd : fds)
            ioClose(fd);
        for (int m : masters)
            close(m);
        BoardFixture::TearDown();
    }
    int peer(const char* path)
    {
        int m = simSerialOpenPeer(path);
        // EXPECT and not ASSERT, because gtest's ASSERT returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_GE(m, 0) << path;
        masters.push_back(m);
        return m;
    }
    int open(const char* path, uint32_t master, uint32_t duplex, uint32_t baud, uint32_t bits, uint32_t parity,
             uint32_t stop, uint32_t flow, ScReadTiming timing)
    {
        int fd = SC_open_uart(path, 1, master, duplex, baud, bits, parity, stop, 1, flow, timing);
        // A failed open is returned to the test but not kept for closing.
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    // Waits until `n` bytes are queued for reading on fd.
    static void waitQueued(int fd, int n)
    {
        // Gives up after 200 turns of 5 ms, about 1 s, without reporting it; a short queue then
        // shows in the caller's own checks.
        for (int i = 0; i < 200; i++) {
            int q = 0;
            if (ioctl(fd, FIONREAD, &q) == 0 && q >= n)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<int> fds, masters;
};

TEST_F(SerialChannels, OpenSetsThePortUpByItsCodes)
{
    peer("/dev/ttyS1");
    // The codes are not the values themselves: size codes 1 to 4 give 5 to 8 bits, and parity 1 to
    // 4 gives none, even, odd and space. Only stop code 3 of those listed sets CSTOPB. Unknown
    // codes fall back, size 9 to 8 bits and baud 42 to 57600. The timing {10, 0xFFFF} becomes
    // VTIME 1 and VMIN 255, the largest value a cc_t holds.
    const struct {
        uint32_t baud, bits, parity, stop, flow;
        ScReadTiming timing;
        speed_t speed;
        tcflag_t cflag; // size, parity, stop bits, flow control as asked
        cc_t vtime, vmin;
    } cases[] = {
        {3, 4, 1, 1, 0, {0, 1}, B9600, CS8, 0, 1},
        {4, 3, 2, 1, 0, {0, 1}, B19200, CS7 | PARENB, 0, 1},
        {5, 2, 3, 3, 0, {0, 1}, B38400, CS6 | PARENB | PARODD | CSTOPB, 0, 1},
        {6, 1, 4, 2, 1, {0, 1}, B57600, CS5 | PARENB | CMSPAR | CRTSCTS, 0, 1},
        {7, 9, 1, 1, 0, {0, 1}, B115200, CS8, 0, 1},
        {8, 4, 1, 1, 0, {0, 1}, B230400, CS8, 0, 1},
        {9, 4, 1, 1, 0, {0, 1}, B460800, CS8, 0, 1},
        {42, 4, 1, 1, 0, {10, 0xFFFF}, B57600, CS8, 1, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        int fd = open("/dev/ttyS1", 0, 0, c.baud, c.bits, c.parity, c.stop, c.flow, c.timing);
        ASSERT_GE(fd, 0);
        struct termios t = {};
        ASSERT_TRUE(ioLastTermios(fd, &t));
        // The mask also shows that flags not asked for are clear.
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), c.cflag);
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
        EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_cc[VTIME], c.vtime);
        EXPECT_EQ(t.c_cc[VMIN], c.vmin);
        // Only the speed is read back from the terminal itself: a Linux pseudo-terminal forces
        // eight bits without parity, so the other flags have to be checked as they were asked for.
        struct termios real = {};
        ASSERT_EQ(tcgetattr(fd, &real), 0);
        EXPECT_EQ(cfgetispeed(&real), c.speed);
        EXPECT_EQ(cfgetospeed(&real), c.speed);
    }
    EXPECT_EQ(SC_open_uart("/dev/ttyS9", 1, 0, 0, 3, 4, 1, 1, 1, 0, ScReadTiming{0, 1}), -1); // no such port
}

TEST_F(SerialChannels, SetBaudChangesOnlyTheSpeed)
{
    peer("/dev/ttyS1");
    int fd = open("/dev/ttyS1", 0, 0, 3, 3, 2, 1, 0, {0, 1});
    ASSERT_GE(fd, 0);
    const struct {
        uint32_t code;
        speed_t speed;
    } cases[] = {{1, B2400}, {2, B4800}, {9, B460800}, {6, B57600}};
    for (const auto& c : cases) {
        EXPECT_EQ(SC_set_baud(fd, c.code), 0);
        struct termios t = {};
        ASSERT_TRUE(ioLastTermios(fd, &t));
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.code;
        EXPECT_EQ(t.c_lflag, 0u) << c.code; // the rest as the terminal had it
        EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR)) << c.code;
    }
    // Code 3 is valid, as the open above shows, so the refusal is about descriptor 0.
    EXPECT_EQ(SC_set_baud(0, 3), -1);
}

TEST_F(SerialChannels, OpeningTheRs485PortsSetsTheirLines)
{
    peer("/dev/ttyS0");
    peer("/dev/ttyS2");
    // The low three bits start as 001 and must end as 110, so each of them has to be changed by
    // the opens.
    setReg(0x22, 3, 0x01);
    testing::internal::CaptureStdout();
    ASSERT_GE(open("/dev/ttyS0", 0, 0, 7, 4, 1, 1, 0, {0, 1}), 0);
    ASSERT_GE(open("/dev/ttyS2", 0, 1, 7, 4, 1, 1, 0, {0, 1}), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reg(0x22, 3) & 0x07, 0x06);
    // The second port prints its duplex mode but no master line.
    EXPECT_EQ(out, "UART 0 set to FULL  duplex mode \nUART 0 set to MASTER  Master mode \n"
                   "UART 2 set to HALF  duplex mode \n");
}

TEST_F(SerialChannels, ReadTakesAtMost255BytesPerCall)
{
    int m = peer("/dev/ttyS1");
    int fd = open("/dev/ttyS1", 0, 0, 7, 4, 1, 1, 0, {0, 1});
    ASSERT_GE(fd, 0);
    uint8_t out[300];
    // The values run from 0 to 255 and start again at 0, so a lost or shifted byte shows in the
    // comparison.
    for (int i = 0; i < 300; i++)
        out[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(write(m, out, sizeof out), 300);
    waitQueued(fd, 300);
    uint8_t in[1024] = {};
    // One call returns 255 of the 300 queued bytes although 1024 were asked for. The last argument
    // keeps the remaining 45 for the next call.
    EXPECT_EQ(SC_recv_msg(fd, in, 1024, 1), 255);
    EXPECT_EQ(SC_recv_msg(fd, in + 255, 1024, 1), 45);
    EXPECT_EQ(memcmp(in, out, sizeof out), 0);

    // Without keep input the rest of the queue goes.
    ASSERT_EQ(write(m, out, 10), 10);
    waitQueued(fd, 10);
    // Four of the ten bytes are returned and the other six dropped, so the queue is empty
    // afterwards.
    EXPECT_EQ(SC_recv_msg(fd, in, 4, 0), 4);
    int q = -1;
    ASSERT_EQ(ioctl(fd, FIONREAD, &q), 0);
    EXPECT_EQ(q, 0);
}

TEST_F(SerialChannels, SendWritesAllOrFails)
{
    int m = peer("/dev/ttyS1");
    int fd = open("/dev/ttyS1", 0, 0, 7, 4, 1, 1, 0, {0, 1});
    ASSERT_GE(fd, 0);
    const uint8_t msg[] = {0xFE, 1, 2, 0xFD};
    EXPECT_EQ(SC_send_msg(fd, msg, 4), 0);
    struct pollfd p = {m, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    uint8_t got[8];
    EXPECT_EQ(read(m, got, sizeof got), 4);
    // A length of 0 is a failure, not an empty success.
    EXPECT_EQ(SC_send_msg(fd, msg, 0), -1);
    EXPECT_EQ(SC_send_msg(-1, msg, 4), -1);
    EXPECT_EQ(count(book(), "Bad file descriptor"), 1u);
}

TEST_F(SerialChannels, SetPortParamValidatesStoresAndPrints)
{
    // The cases build on each other, since the records keep what earlier cases stored. Result 11
    // refuses a value and leaves the old one: baud code 2 leaves 9 in place. With `checkOnly` set,
    // 0x59 is accepted but the address stays 0 until the next case stores it as 89. Result 1
    // answers an unknown parameter number. Port 2 prints as COM 3 and has its own record, with
    // address 0 while port 0 holds 89.
    const struct {
        int param;
        uint32_t value;
        int checkOnly, port, result;
        const char* line; // in the printed record afterwards
    } cases[] = {
        {1, 1, 0, 0, 11, "address 0 [00] \n"},
        {1, 0x59, 1, 0, 0, "address 0 [00] \n"},
        {1, 0x59, 0, 0, 0, "address 89 [59] \n"},
        {2, 9, 0, 2, 0, "\t COM 3 configuration \naddress 0 [00] \nbaud_rate 9 \n"},
        {2, 2, 0, 2, 11, "baud_rate 9 \n"},
        {3, 4, 0, 0, 0, "data_bits 4 \n"},
        {3, 5, 0, 0, 11, "data_bits 4 \n"},
        {4, 2, 0, 0, 0, "parity 2 \n"},
        {4, 3, 0, 0, 11, "parity 2 \n"},
        {5, 3, 0, 0, 0, "stop_bit 3 \n"},
        {6, 1, 0, 0, 0, "master_mode 1 \n"},
        {7, 1, 0, 0, 0, "duplex_mode 1 \nflow_ctrl 0 \n"},
        {7, 2, 0, 0, 11, "duplex_mode 1 \n"},
        {8, 1, 0, 0, 1, "\t COM 1 configuration \n"},
        {0, 1, 0, 2, 1, "\t COM 3 configuration \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.param) + " " + std::to_string(c.value));
        testing::internal::CaptureStdout();
        EXPECT_EQ(COM_SetPortParam(c.param, c.value, c.checkOnly, c.port), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    testing::internal::CaptureStdout();
    // Port 1 is refused with -1 before any record is printed.
    EXPECT_EQ(COM_SetPortParam(1, 5, 0, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
