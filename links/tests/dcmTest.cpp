// DCM channels, the request ring with its reply window and reply matching,
// on the virtual clock with a unit on a pseudo-terminal, and frames taken
// from a byte ring.
#include "links/dcm.h"
#include "links/netlink.h"

#include "base/ringBuf.h"
#include "platform/clock.h"
#include "testing/ptyPeer.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the clock through the platform layer, so under the fixture's virtual clock it moves with
// clockAdvanceUs. Parts of a millisecond are cut off.
int64_t nowMs()
{
    struct timespec ts;
    clockGetTime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Uses the production encoder, so the bytes a test sends as the unit follow the same framing rules
// as the channel's own. The message must be READY, or the encoder refuses it with -1.
Bytes encode(DcmMsg m)
{
    DcmFrameBuf f;
    EXPECT_EQ(DMSG_FromMsgToFrame(&m, &f), 0);
    return Bytes(f.data, f.data + f.len);
}

// A reply of a unit: command 132 with one byte of the table read.
Bytes blockReply(uint8_t address, uint8_t table, uint8_t value)
{
    DcmMsg m = {};
    m.address = address;
    m.command = DCM_REPLY_BLOCK;
    m.accessType = DCM_TYPE_READ_BLOCK;
    // The access type has to be set before this call, which refuses a message without one. READY
    // follows once the contents are complete.
    DMSG_SetReadRequest(&m, DCM_SIZE_8, table, 1, 1, &value);
    m.state = DCM_STATE_READY;
    return encode(m);
}

// A list frame with one 4-byte value: 13 bytes or more.
Bytes listFrame(uint8_t address, uint32_t value, uint32_t mode = DCM_ADDR_1BYTE, uint32_t fullAddress = 0)
{
    // In four-byte mode `address` is ignored and `fullAddress` counts. The 13 bytes are six up to
    // the element byte, four of value and three of trailer. Each value byte that needs an escape
    // adds one, so 0xFDFEFCAA makes 16.
    DcmMsg m = {};
    m.addrMode = mode;
    m.address = mode == DCM_ADDR_4BYTE ? fullAddress : address;
    m.command = DCM_CMD_LIST_WRITE;
    m.accessType = DCM_TYPE_WRITE_LIST;
    DMSG_AddWriteElement(&m, DCM_SIZE_32, 7, 3, value);
    m.state = DCM_STATE_READY;
    return encode(m);
}

// One call of the reply callback, kept with a copy of its message so that tests can inspect it
// after the receive has returned.
struct Reply {
    uint8_t slot;
    DcmMsg msg;
};
// The callbacks are plain functions without a context argument, so what they record has to be
// global. SetUp empties both of these before each test.
std::vector<Reply> replies;
int sentCalls;

int onReply(uint8_t slot, DcmMsg msg)
{
    replies.push_back({slot, msg});
    return 0;
}

void onSent()
{
    sentCalls++;
}

// A read request as the external-amplifier code fills one.
DcmRequest* queueRead(int channel, uint8_t expSlot, uint8_t address, uint32_t width, uint8_t table, uint8_t count)
{
    // The request is filled in place and its pointer handed back. Tests use that to change it
    // after queueing and before it is sent, for example to add a time-out callback.
    DcmRequest* r = DCM_NewRequest();
    DMSG_SetState(&r->msg, DCM_STATE_BUILDING);
    DMSG_SetAddrMode(&r->msg, DCM_ADDR_1BYTE);
    // Three status bytes are announced for the reply. The number is kept with the expectation when
    // the request goes out.
    DMSG_SetDataLen(&r->msg, 3);
    DMSG_SetAddress(&r->msg, address);
    DMSG_SetCommand(&r->msg, DCM_CMD_BLOCK_READ);
    DMSG_SetType(&r->msg, DCM_TYPE_READ_BLOCK);
    // Reads from element 1 on. The type above must already be set, and there is no data to send,
    // hence the null pointer.
    DMSG_SetReadRequest(&r->msg, width, table, 1, count, nullptr);
    DMSG_SetState(&r->msg, DCM_STATE_READY);
    r->replyCb = onReply;
    r->sentCb = onSent;
    // The slot in which the reply is awaited. It comes back as the first argument of the callbacks
    // and as the slot from DCM_RecvReply.
    r->expSlot = expSlot;
    r->channel = static_cast<uint32_t>(channel);
    DCM_QueueRequest(r);
    return r;
}

class DcmTest : public SandboxTest {
protected:
    DcmTest() : SandboxTest(SANDBOX_VIRTUAL_CLOCK) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The channel table outlives a single test. Emptying it first makes the numbering start at
        // 1, on which the literal channel numbers in the tests rely.
        for (int ch = 1; ch <= kDcmChannels; ch++)
            DCM_UnregisterChannel(ch);
        DCM_Init();
        replies.clear();
        sentCalls = 0;
        // A unit on a UART: the test holds the pty master, the channel the
        // slave, raw and without waiting.
        ASSERT_TRUE(pty.openWithSlave());
        uart = DCM_RegisterChannel(pty.slave, DCM_CH_UART);
        ASSERT_EQ(uart, 1);
    }
    void TearDown() override
    {
        // The channels are forgotten before the sandbox goes, so the next test does not find this
        // one's descriptors.
        for (int ch = 1; ch <= kDcmChannels; ch++)
            DCM_UnregisterChannel(ch);
        SandboxTest::TearDown();
    }

    PtyPeer pty;
    int uart = 0;
};

TEST_F(DcmTest, SeventeenRequestsSendTheLastSixteenInTheirWindows)
{
    // The ring holds 16 requests. Table i identifies request i, and the seventeenth takes the
    // place of the oldest.
    for (uint8_t i = 1; i <= 17; i++)
        queueRead(uart, 0, 5, DCM_SIZE_8, i, 1);
    EXPECT_EQ(DCM_PendingCount(), 16);

    std::vector<std::pair<int64_t, uint8_t>> sent; // time, table
    int64_t start = nowMs();
    int64_t replyAt = -1;
    uint8_t replyTable = 0;
    // 6400 ms of virtual time, in steps of 10 ms, leave room for 16 windows of about 300 ms. The
    // bound also ends the loop if a request is never sent.
    while (nowMs() - start < 16 * 400) {
        int before = sentCalls;
        DCM_ServiceQueue();
        // A rise of the counter is how the loop notices that this turn sent something.
        if (sentCalls != before) {
            Bytes got = pty.takeTx(kHangMs, dcmFrameWhole);
            // FE 05 04 count table ...
            ASSERT_GE(got.size(), 5u);
            sent.push_back({nowMs(), got[4]});
            replyAt = nowMs() + 50;
            replyTable = got[4];
        }
        // The reply arrives early in the window. As the gaps below are still at least 300 ms, an
        // answer does not let the next request out sooner.
        if (replyAt >= 0 && nowMs() >= replyAt) {
            // The unit answers 50 ms after each request.
            EXPECT_TRUE(pty.putRx(blockReply(5, replyTable, replyTable)));
            pty.awaitRx();
            // Preset to a value that no request uses, so slot 0 must have been written by the
            // receive.
            uint8_t slot = 9;
            EXPECT_EQ(DCM_RecvReply(uart, &slot), 0);
            EXPECT_EQ(slot, 0);
            replyAt = -1;
        }
        clockAdvanceUs(10000);
    }
    ASSERT_EQ(sent.size(), 16u);
    for (size_t i = 0; i < sent.size(); i++) {
        // Index 0 holds table 2, the last one table 17.
        EXPECT_EQ(sent[i].second, i + 2) << "request 1 was overwritten";
        if (i > 0) {
            EXPECT_GE(sent[i].first - sent[i - 1].first, 300);
        }
    }
    // With 10 ms steps the next request may be a little late, but not by as much as three steps.
    EXPECT_LT(sent[1].first - sent[0].first, 330);
    ASSERT_EQ(replies.size(), 16u);
    EXPECT_EQ(replies[15].msg.command, DCM_REPLY_BLOCK);
    EXPECT_EQ(replies[15].msg.block.data[0], 17);
    EXPECT_EQ(sentCalls, 16);
    EXPECT_EQ(DCM_PendingCount(), 0);
}

TEST_F(DcmTest, AmplifierRequestGoesOutAndItsReplyComesBack)
{
    // Table 3 of an amplifier: 26 16-bit elements from element 1.
    queueRead(uart, 2, 9, DCM_SIZE_16, 3, 26);
    ASSERT_EQ(DCM_ServiceQueue(), 0);
    Bytes req = pty.takeTx(kHangMs, dcmFrameWhole);
    // 0x1A is the count 26, 3 the table and 0x06 element 1 * 4 + the 16-bit size code 2. The sum
    // up to the trailer's 0xFC is 0x22A, hence 0x2A.
    EXPECT_EQ(req, (Bytes{0xFE, 0x09, 0x04, 0x1A, 0x03, 0x06, 0xFC, 0x2A, 0xFD}));
    // The expectation is armed by the send. It holds what a reply is matched and decoded with:
    // address, data length and callback.
    const DcmExpectation* e = DCM_GetExpectation(2);
    EXPECT_EQ(e->address, 9u);
    EXPECT_EQ(e->dataLen, 3);
    EXPECT_EQ(e->replyCb, onReply);

    // A 140 reply: the block read and the three status bytes.
    DcmMsg r = {};
    r.address = 9;
    r.command = DCM_REPLY_BLOCK_STATUS;
    r.accessType = DCM_TYPE_READ_BLOCK;
    const uint8_t table2[3] = {0x04, 0x10, 0x00};
    // The reply carries table 2 although table 3 was asked for. It is still handed on, since
    // replies are matched by address and not by table.
    DMSG_SetReadRequest(&r, DCM_SIZE_8, 2, 1, 3, table2);
    DMSG_SetDataLen(&r, 3);
    const uint8_t status[3] = {0x01, 0x02, 0x03};
    // These three bytes follow the block in the frame. Their number must equal the data length
    // announced by the request.
    DMSG_SetDataBlock(&r, status);
    r.state = DCM_STATE_READY;
    EXPECT_TRUE(pty.putRx(encode(r)));
    pty.awaitRx();
    uint8_t slot = 0;
    ASSERT_EQ(DCM_RecvReply(uart, &slot), 0);
    EXPECT_EQ(slot, 2);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].slot, 2);
    EXPECT_EQ(DMSG_FrameGetCommand(&replies[0].msg), 140);
    EXPECT_EQ(replies[0].msg.block.table, 2);
    EXPECT_EQ(memcmp(replies[0].msg.block.data, table2, 3), 0);
    EXPECT_EQ(memcmp(replies[0].msg.dataBlock, status, 3), 0);
}

TEST_F(DcmTest, FailedSendArmsNothing)
{
    // The type is accepted at registration but cannot be sent on, which gives a send that fails
    // every time.
    int udp = DCM_RegisterChannel(77, DCM_CH_UDP);
    queueRead(udp, 0, 5, DCM_SIZE_8, 1, 1);
    queueRead(uart, 0, 5, DCM_SIZE_8, 2, 1);
    testing::internal::CaptureStdout();
    // The failed request is used up, its sent callback does not run and no reply window opens.
    EXPECT_EQ(DCM_ServiceQueue(), 9);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "DCM_Send - Unknown channel type 2 77 5\n");
    EXPECT_EQ(sentCalls, 0);
    // The next turn, with no time passed, sends the next request.
    EXPECT_EQ(DCM_ServiceQueue(), 0);
    // Byte 4 is the table, so this is the second request.
    Bytes got = pty.takeTx(kHangMs, dcmFrameWhole);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got[4], 2);
    EXPECT_EQ(DCM_PendingCount(), 0);
}

TEST_F(DcmTest, NotReadySlotIsCountedOff)
{
    DcmRequest* r = queueRead(uart, 0, 5, DCM_SIZE_8, 1, 1);
    // Changes the message inside the ring, after it was queued.
    r->msg.state = DCM_STATE_BUILDING;
    queueRead(uart, 0, 5, DCM_SIZE_8, 2, 1);
    testing::internal::CaptureStdout();
    // The slot is consumed although nothing went out. If it stayed, it would block the request
    // behind it.
    EXPECT_EQ(DCM_ServiceQueue(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DCM_SendReq: Message not ready\n");
    EXPECT_EQ(DCM_ServiceQueue(), 0);
    EXPECT_EQ(pty.takeTx(kHangMs, dcmFrameWhole).at(4), 2);
    // Nothing stale goes out afterwards.
    for (int i = 0; i < 100; i++) {
        DCM_ServiceQueue();
        clockAdvanceUs(10000);
    }
    EXPECT_TRUE(pty.takeTx(50).empty());
    EXPECT_EQ(DCM_PendingCount(), 0);
}

TEST_F(DcmTest, RepliesMatchTheLowestSlotAndNever255)
{
    // Slot 3 is queued before slot 1 for the same address, so the order of queueing and the order
    // of slots give different answers.
    queueRead(uart, 3, 7, DCM_SIZE_8, 1, 1);
    queueRead(uart, 1, 7, DCM_SIZE_8, 1, 1);
    queueRead(uart, 4, 255, DCM_SIZE_8, 1, 1);
    // 310 ms is just past a reply window, so all three requests get out within the loop. Without a
    // time-out callback their expectations stay armed.
    for (int i = 0; i < 3; i++) {
        DCM_ServiceQueue();
        clockAdvanceUs(310000);
        DCM_ServiceQueue();
    }
    // Discards the requests; only the replies matter from here on.
    pty.takeTx();
    EXPECT_EQ(DCM_GetExpectation(4)->address, 255u);

    EXPECT_TRUE(pty.putRx(blockReply(7, 1, 0x33)));
    pty.awaitRx();
    uint8_t slot = 0;
    ASSERT_EQ(DCM_RecvReply(uart, &slot), 0);
    // Slot 3 waits for address 7 as well, but the search takes the lowest slot.
    EXPECT_EQ(slot, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].slot, 1);

    EXPECT_TRUE(pty.putRx(blockReply(255, 1, 0x33)));
    pty.awaitRx();
    ASSERT_EQ(DCM_RecvReply(uart, &slot), 0);
    // Slot 4 does expect 255, yet the reply matches nothing. The receive still succeeds, reports
    // slot 0xFF and calls no one.
    EXPECT_EQ(slot, 0xFF);
    EXPECT_EQ(replies.size(), 1u);
}

// Not among the things SetUp empties, so the test that uses it clears it for each case.
std::vector<uint8_t> timeouts;

void onTimeout(uint8_t slot)
{
    timeouts.push_back(slot);
}

// The reply window of a request passes: with a time-out callback and no
// reply, the callback runs once, at the end of the window, and the
// expectation is gone, so a late reply reaches no one; an answered request
// times out never; without a callback the expectation stays and a late
// reply is still handed on.
TEST_F(DcmTest, AnUnansweredRequestTimesOutOnceAtTheEndOfItsWindow)
{
    // `withCallback` and `answered` are the conditions; the last three fields are what must hold
    // after the window and after one more, late reply.
    struct Case {
        const char* name;
        bool withCallback;
        bool answered;
        size_t timeouts;
        uint32_t addressAfter;
        size_t repliesAfterLateOne;
    };
    const Case cases[] = {
        {"unanswered", true, false, 1, kDcmNoAddress, 0},
        {"answered", true, true, 0, 6, 2},
        {"no callback", false, false, 0, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty ring, no open window and no expectations. The registered
        // channel survives this call.
        DCM_Init();
        replies.clear();
        timeouts.clear();
        DcmRequest* r = queueRead(uart, 3, 6, DCM_SIZE_8, 1, 1);
        // Set after queueing, which is early enough because the request is not sent before the
        // next service turn.
        r->timeoutCb = c.withCallback ? onTimeout : nullptr;
        ASSERT_EQ(DCM_ServiceQueue(), 0);
        pty.takeTx(kHangMs, dcmFrameWhole);
        if (c.answered) {
            EXPECT_TRUE(pty.putRx(blockReply(6, 1, 0x11)));
            pty.awaitRx();
            uint8_t slot = 0;
            ASSERT_EQ(DCM_RecvReply(uart, &slot), 0);
        }
        // 29 steps of 10 ms reach 290 ms, one step short of the 300 ms window.
        for (int i = 0; i < 29; i++) {
            clockAdvanceUs(10000);
            DCM_ServiceQueue();
        }
        EXPECT_TRUE(timeouts.empty()) << "inside the window";
        // Another 500 ms go well past the end of the window. The many turns also show that the
        // callback does not run again.
        for (int i = 0; i < 50; i++) {
            clockAdvanceUs(10000);
            DCM_ServiceQueue();
        }
        EXPECT_EQ(timeouts.size(), c.timeouts);
        if (!timeouts.empty()) {
            EXPECT_EQ(timeouts[0], 3);
        }
        // After a time-out the slot holds kDcmNoAddress. The other two cases leave address 6 in
        // place, even where a reply has already come.
        EXPECT_EQ(DCM_GetExpectation(3)->address, c.addressAfter);

        EXPECT_TRUE(pty.putRx(blockReply(6, 1, 0x22)));
        pty.awaitRx();
        uint8_t slot = 0;
        // A reply that no one expects is not an error: the receive returns 0 in all three cases,
        // and the number of callback runs tells them apart. The answered case counts its first
        // reply too, hence 2.
        ASSERT_EQ(DCM_RecvReply(uart, &slot), 0);
        EXPECT_EQ(replies.size(), c.repliesAfterLateOne);
    }
}

TEST_F(DcmTest, DecodeFailureIsLoggedAndNothingCalled)
{
    queueRead(uart, 0, 5, DCM_SIZE_8, 1, 1);
    DCM_ServiceQueue();
    pty.takeTx(kHangMs, dcmFrameWhole);
    Bytes bad = blockReply(5, 1, 0x44);
    // Raises the checksum from 0xCE to 0xCF. Neither is a delimiter, so the frame is still
    // received whole and it is the decoder that refuses it.
    bad[bad.size() - 2]++;
    EXPECT_TRUE(pty.putRx(bad));
    pty.awaitRx();
    uint8_t slot = 9;
    testing::internal::CaptureStderr();
    // The decoder's own code is passed through, unlike the 9 for a failed receive further down.
    EXPECT_EQ(DCM_RecvReply(uart, &slot), 17);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DCM_RecvReply \n\t DMSG_FromFrameToMsg failed\n");
    EXPECT_TRUE(replies.empty());
    std::string log = readSandboxFile("/usr/share/VRL/log/internalDebugLast.log");
    EXPECT_NE(log.find(": DCM_RecvReply -- DMSG_FromFrameToMsg failed error 17\nFrame received = "), std::string::npos)
        << log;
    // Two digits and the terminating zero.
    char hex[3];
    std::string frameHex;
    // The log must show the frame as it came in, delimiters and wrong checksum included, in
    // lower-case hex without gaps.
    for (uint8_t b : bad) {
        snprintf(hex, sizeof hex, "%.2x", b);
        frameHex += hex;
    }
    EXPECT_NE(log.find("Frame received = " + frameHex + "\n"), std::string::npos) << log;

    // Nothing waiting: the receive fails.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DCM_RecvReply(uart, &slot), 9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DCM_RecvReply \n\t dcm_raw_recv failed\n");
}

TEST_F(DcmTest, ResponderTakesFramesForItsOwnAddress)
{
    DcmMsg m = {};
    // One-byte mode: the byte after the start byte.
    EXPECT_TRUE(pty.putRx(listFrame(0x21, 0xFDFEFCAA)));
    pty.awaitRx();
    // Only the low byte of the own address is compared, so 0x121 answers to 0x21. The value holds
    // all three delimiters and has to come back unescaped.
    ASSERT_EQ(DCM_RecvMsg(uart, DCM_ADDR_1BYTE, 0x121, &m), 0);
    EXPECT_EQ(m.list[0].value, 0xFDFEFCAAu);
    EXPECT_TRUE(pty.putRx(listFrame(0x22, 1)));
    pty.awaitRx();
    // A frame for another unit is taken from the channel and refused. The receives that follow get
    // their own frames, not this one again.
    EXPECT_EQ(DCM_RecvMsg(uart, DCM_ADDR_1BYTE, 0x21, &m), 9);
    EXPECT_TRUE(pty.putRx(listFrame(0x00, 1)));
    pty.awaitRx();
    // Address 0 is not accepted even when it equals the own address.
    EXPECT_EQ(DCM_RecvMsg(uart, DCM_ADDR_1BYTE, 0x00, &m), 9);
    // Four-byte mode: the third address byte, frame byte 3.
    EXPECT_TRUE(pty.putRx(listFrame(0, 5, DCM_ADDR_4BYTE, 0x0A0B2144)));
    pty.awaitRx();
    // On the wire the address is 0A 0B 21 44 behind the start byte, so frame byte 3 is 0x21.
    ASSERT_EQ(DCM_RecvMsg(uart, DCM_ADDR_4BYTE, 0x21, &m), 0);
    EXPECT_EQ(m.address, 0x0A0B2144u);
    EXPECT_TRUE(pty.putRx(listFrame(0, 5, DCM_ADDR_4BYTE, 0x0A0B2144)));
    pty.awaitRx();
    // 0x44 is the last address byte, which does not take part in the comparison.
    EXPECT_EQ(DCM_RecvMsg(uart, DCM_ADDR_4BYTE, 0x44, &m), 9);
}

TEST_F(DcmTest, LongFramesOverAStreamChannel)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int tcp = DCM_RegisterChannel(sv[0], DCM_CH_TCP);
    // The fixture's UART is channel 1, so the next free one is 2.
    ASSERT_EQ(tcp, 2);
    DcmMsg m = {};
    m.address = 0x30;
    m.command = DCM_REPLY_BLOCK;
    m.accessType = DCM_TYPE_READ_BLOCK;
    // 63 items of 4 bytes, the largest block. The rising values reveal a byte that is lost,
    // doubled or moved by the escaping.
    uint8_t data[252];
    for (int i = 0; i < 252; i++)
        data[i] = static_cast<uint8_t>(i);
    DMSG_SetReadRequest(&m, DCM_SIZE_32, 4, 1, 63, data);
    m.state = DCM_STATE_READY;
    ASSERT_EQ(DCM_Send(tcp, &m), 0);
    uint8_t wire[400];
    ssize_t n = recv(sv[1], wire, sizeof wire, 0);
    // The data and nine bytes of frame already make 261, so a length kept in one byte could not
    // describe this frame.
    ASSERT_GT(n, 255);
    EXPECT_EQ(Bytes(wire, wire + n), encode(m));

    // Back the other way, raw and decoded.
    ASSERT_EQ(send(sv[1], wire, static_cast<size_t>(n), 0), n);
    DcmMsg back = {};
    ASSERT_EQ(DCM_RecvMsg(tcp, DCM_ADDR_1BYTE, 0x30, &back), 0);
    EXPECT_EQ(memcmp(back.block.data, data, 252), 0);
    // Sends bytes as they are, without encoding, so the finished frame must arrive unchanged.
    ASSERT_EQ(DCM_GenSend(tcp, wire, static_cast<int>(n)), 0);
    ASSERT_EQ(recv(sv[1], wire, sizeof wire, 0), n);
    // Two bytes more than the buffer below can take.
    ASSERT_EQ(send(sv[1], wire, 10, 0), 10);
    uint8_t raw[8];
    // Goes in as the room in the buffer and comes back as the number of bytes received. With no
    // room at all the receive fails, as the call after this one shows.
    int len = sizeof raw;
    ASSERT_EQ(DCM_RecvRaw(tcp, raw, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(memcmp(raw, wire, 8), 0);
    len = 0;
    EXPECT_EQ(DCM_RecvRaw(tcp, raw, &len), 9);

    // A message that does not encode is 9, and the buffer is free again.
    m.command = DCM_CMD_NEVER;
    EXPECT_EQ(DCM_Send(tcp, &m), 9);
    // Had the refused message left the send buffer occupied, the encoder would answer -6 and this
    // second send would fail as well.
    m.command = DCM_REPLY_BLOCK;
    EXPECT_EQ(DCM_Send(tcp, &m), 0);

    testing::internal::CaptureStderr();
    // The second argument is the index counted from 0, the result the channel number counted from
    // 1.
    EXPECT_EQ(DCM_ShutdownSocketChannel(1, tcp - 1, SHUT_RDWR), tcp);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(DCM_IsChannelRegistered(tcp), 0);
    close(sv[1]);
}

TEST_F(DcmTest, ChannelTable)
{
    testing::internal::CaptureStdout();
    // With the fixture's UART this fills channels 1 to 6, so the registration after the loop finds
    // no room and gets 0.
    for (int ch = 2; ch <= 6; ch++)
        EXPECT_EQ(DCM_RegisterChannel(100 + ch, DCM_CH_NETLINK), ch);
    EXPECT_EQ(DCM_RegisterChannel(200, DCM_CH_UDP), 0);
    // An occupied channel cannot be taken over. It has to be unregistered first.
    EXPECT_EQ(DCM_ReRegisterChannel(3, 300, DCM_CH_UDP), -1);
    DCM_UnregisterChannel(3);
    DCM_UnregisterChannel(7);
    EXPECT_EQ(DCM_ReRegisterChannel(3, 300, DCM_CH_UART), 3);
    EXPECT_EQ(DCM_IsChannelRegistered(3), 1);
    // A close must name both the descriptor and the type under which the channel was registered.
    // Either one being wrong leaves the entry as it is.
    EXPECT_EQ(DCM_CloseChannel(3, 301, DCM_CH_UART), -1);
    EXPECT_EQ(DCM_CloseChannel(3, 300, DCM_CH_TCP), -1);
    // A serial channel is not closed here, only forgotten.
    EXPECT_EQ(DCM_CloseChannel(3, 300, DCM_CH_UART), 3);
    EXPECT_EQ(DCM_IsChannelRegistered(3), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n__FUNCTION__\n__LINE__ NOT COVERED / TESTED\n\n"), std::string::npos);
    // The text gives the channel number and, after i:, its index in the table, which is one less.
    EXPECT_NE(out.find("\n\n[COM] #3 (i:2) is Registered=1  \n\n"), std::string::npos);

    // A socket is closed; a close that fails is returned and keeps the entry.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    EXPECT_EQ(DCM_ReRegisterChannel(3, sv[0], DCM_CH_UDP), 3);
    EXPECT_EQ(DCM_CloseChannel(3, sv[0], DCM_CH_UDP), 3);
    // The descriptor is no longer valid, so the call closed the socket and did not merely drop the
    // entry.
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
    close(sv[1]);
    const int dead = 999999; // never open
    EXPECT_EQ(DCM_ReRegisterChannel(3, dead, DCM_CH_TCP), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DCM_CloseChannel(3, dead, DCM_CH_TCP), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("close"), std::string::npos);
    // The entry survived the failed close, so the channel still counts as occupied.
    EXPECT_EQ(DCM_ReRegisterChannel(3, 1, DCM_CH_TCP), -1);
}

TEST_F(DcmTest, NetlinkChannelCarriesTheFrame)
{
    // A peer on its own netlink port sends a frame first: the channel answers
    // the last sender.
    uint32_t own = static_cast<uint32_t>(getpid()) | 0x100000u;
    uint32_t peerPort = static_cast<uint32_t>(getpid()) | 0x200000u;
    int fd = init_nl_ch(own, 0, 0, 16);
    ASSERT_GT(fd, 0);
    int peer = socket(AF_NETLINK, SOCK_DGRAM, 16);
    ASSERT_GE(peer, 0);
    sockaddr_nl pa = {};
    pa.nl_family = AF_NETLINK;
    pa.nl_pid = peerPort;
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&pa), sizeof pa), 0);
    int nl = DCM_RegisterChannel(fd, DCM_CH_NETLINK);
    // An empty message: address 3, command 0x80 = 128, no body. The sum up to the trailer's 0xFC
    // is 0x27D, hence 0x7D.
    const uint8_t frame[] = {0xFE, 0x03, 0x80, 0xFC, 0x7D, 0xFD};
    uint8_t msg[64] = {};
    nlmsghdr* h = reinterpret_cast<nlmsghdr*>(msg);
    // The length in the header covers the header too, as netlink requires.
    h->nlmsg_len = NLMSG_HDRLEN + sizeof frame;
    h->nlmsg_type = 3;
    h->nlmsg_pid = peerPort;
    memcpy(msg + NLMSG_HDRLEN, frame, sizeof frame);
    sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_pid = own;
    ASSERT_EQ(sendto(peer, msg, h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(h->nlmsg_len));
    DcmMsg back = {};
    // The netlink header is stripped before decoding. This receive also makes the peer the last
    // sender, so it has to come before the send below.
    EXPECT_EQ(DCM_RecvMsg(nl, DCM_ADDR_1BYTE, 3, &back), 0);
    EXPECT_EQ(back.command, DCM_REPLY_EMPTY);
    DcmMsg m = {};
    m.address = 3;
    m.command = DCM_REPLY_EMPTY;
    m.state = DCM_STATE_READY;
    ASSERT_EQ(DCM_Send(nl, &m), 0);
    uint8_t buf[64];
    ssize_t n = recv(peer, buf, sizeof buf, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(NLMSG_HDRLEN + sizeof frame));
    // The message sent has the same address and command as the one received, so its frame must be
    // the same six bytes, behind a new header.
    EXPECT_EQ(Bytes(buf + NLMSG_HDRLEN, buf + n), Bytes(frame, frame + sizeof frame));
    close(peer);
    closeNetlinkChannels();
}

// Frames taken from a byte ring, as a serial reader fills it.
class DcmRingTest : public DcmTest {
protected:
    // The ring starts empty for each test and works on `storage`, which belongs to the fixture and
    // lives as long as the ring does.
    void SetUp() override
    {
        DcmTest::SetUp();
        RingBuf_Init(&ring, storage, sizeof storage);
    }
    // Insists that the whole chunk went in; a ring too full for it would otherwise look like a
    // decoding fault.
    void put(const Bytes& b) { ASSERT_EQ(RingBuf_Write(&ring, b.data(), static_cast<uint32_t>(b.size())), b.size()); }
    // Decodes every frame the ring holds now.
    std::vector<uint32_t> drain(uint8_t own = 0x21)
    {
        // A failed receive does not mean an empty ring, as a call may have dropped noise or
        // another unit's frame. So the loop goes on after a failure and makes 20 tries, which also
        // limits it to 20 frames per call.
        std::vector<uint32_t> values;
        DcmMsg m;
        for (int i = 0; i < 20; i++) {
            if (DCM_RecvMsgFromRing(uart, DCM_ADDR_1BYTE, own, &m, &ring) == 0)
                values.push_back(m.list[0].value);
        }
        return values;
    }

    uint8_t storage[1024];
    RingBuf ring;
};

TEST_F(DcmRingTest, FramesArriveInPieces)
{
    Bytes a = listFrame(0x21, 0x11111111);
    Bytes b = listFrame(0x21, 0x22222222);
    // A receive from the ring wants at least 12 bytes before it looks for a frame. These have 13.
    ASSERT_GE(a.size(), 12u);

    // Two chunks.
    put(Bytes(a.begin(), a.begin() + 7));
    // Seven bytes are below that minimum and must stay in the ring for the second chunk.
    EXPECT_TRUE(drain().empty());
    put(Bytes(a.begin() + 7, a.end()));
    EXPECT_EQ(drain(), (std::vector<uint32_t>{0x11111111}));

    // Byte by byte.
    std::vector<uint32_t> got;
    // After the twelfth byte the minimum is reached while the frame still lacks its end byte. That
    // attempt must leave the bytes where they are, or the thirteenth would come too late.
    for (uint8_t byte : b) {
        put({byte});
        for (uint32_t v : drain())
            got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{0x22222222}));

    // Behind stray bytes, and two frames in one chunk.
    Bytes chunk{0x00, 0x13, 0xFD, 0xFC};
    for (const Bytes* f : {&a, &b})
        for (uint8_t byte : *f)
            chunk.push_back(byte);
    put(chunk);
    EXPECT_EQ(drain(), (std::vector<uint32_t>{0x11111111, 0x22222222}));
    EXPECT_EQ(RingBuf_Used(&ring), 0u);
}

TEST_F(DcmRingTest, EscapedEndBytesStayInTheFrame)
{
    // A value of 0xFD bytes, and a checksum that is 0xFD, do not end it.
    put(listFrame(0x21, 0xFDFDFDFD));
    // Each of the four bytes has an escape before it, so a search for the first 0xFD would cut the
    // frame short.
    EXPECT_EQ(drain(), (std::vector<uint32_t>{0xFDFDFDFD}));
    // Looks for a value that yields the wanted checksum instead of fixing one. Without an escape
    // the sum is 0x35 + v in the low byte, so v = 0xC8 gives 0xFD. The checksum itself carries no
    // escape; its place behind the trailer's 0xFC keeps it from ending the frame.
    for (uint32_t v = 0; v < 256; v++) {
        Bytes g = listFrame(0x21, v);
        if (g[g.size() - 2] != 0xFD)
            continue;
        put(g);
        EXPECT_EQ(drain(), (std::vector<uint32_t>{v}));
        return;
    }
    // Reached if no value gave that checksum, so the test cannot pass without having tried the
    // case.
    FAIL() << "no frame with checksum 0xFD";
}

TEST_F(DcmRingTest, NoiseShortRingsAndAddresses)
{
    // 384 bytes from a start byte without an end are dropped.
    Bytes noise(400, 0x55);
    noise[0] = 0xFE;
    put(noise);
    DcmMsg m;
    EXPECT_EQ(DCM_RecvMsgFromRing(uart, DCM_ADDR_1BYTE, 0x21, &m, &ring), 9);
    // 400 - 384 = 16 bytes remain. They are enough for another attempt, and as none of them is a
    // start byte the next call drops them all.
    EXPECT_EQ(RingBuf_Used(&ring), 16u);
    EXPECT_EQ(DCM_RecvMsgFromRing(uart, DCM_ADDR_1BYTE, 0x21, &m, &ring), 9);
    EXPECT_EQ(RingBuf_Used(&ring), 0u);

    // Fewer than 12 bytes are left for later, a frame included.
    Bytes small = {0xFE, 0x21, 0x80, 0xFC, 0x9B, 0xFD};
    put(small);
    EXPECT_EQ(DCM_RecvMsgFromRing(uart, DCM_ADDR_1BYTE, 0x21, &m, &ring), 9);
    EXPECT_EQ(RingBuf_Used(&ring), small.size());
    // Empties the ring so that the short frame does not stand before the next ones. What is read
    // does not matter.
    RingBuf_Read(&ring, storage, sizeof storage);

    // 143 comes from any sender; another unit's frame is consumed unread.
    put(listFrame(0x8F, 0x8F));
    put(listFrame(0x22, 0x22));
    put(listFrame(0x21, 0x21));
    // Each frame carries its address as its value, so the list shows which ones got through: 0x8F
    // is 143, 0x21 the own address, and 0x22 is missing.
    EXPECT_EQ(drain(), (std::vector<uint32_t>{0x8F, 0x21}));
}

} // namespace
