// Netlink channels and DIPC packets: the packet layouts both ways, the
// channel table, addressing of replies, and what a peer cannot do to the
// channel (never read, send empty or cut datagrams).
#include "base/logs.h"
#include "links/dipc.h"

#include "links/netlink.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives a test the sandbox, a network namespace of its own and a list of plain sockets that stand
// for the other end of a channel. Sockets opened through peer() are closed in TearDown, so a test
// need not close them, not even when an ASSERT leaves it early.
class DipcTest : public SandboxTest {
protected:
    DipcTest() : SandboxTest(SANDBOX_LOGS) {}

    void SetUp() override
    {
        // The sandbox comes first, the namespace second. Making a namespace takes privilege, so an
        // unprivileged run skips the test instead of failing it; gtest still calls TearDown then,
        // with `peers` empty.
        SandboxTest::SetUp();
        // Its own network namespace, so that no other program's netlink
        // groups or ports meet this test's.
        if (unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "no network namespace";
    }

    void TearDown() override
    {
        // The channel table outlives the test object and takes three channels. One left open here
        // would cost the next test a slot.
        closeNetlinkChannels();
        for (int fd : peers)
            close(fd);
        SandboxTest::TearDown();
    }

    // A plain netlink socket of protocol 16 on port `port`.
    int peer(uint32_t port, uint32_t groups = 0)
    {
        // Netlink delivers between sockets of the same protocol, so this 16 has to match the 16
        // the tests pass to init_nl_ch.
        int fd = socket(AF_NETLINK, SOCK_DGRAM, 16);
        EXPECT_GE(fd, 0);
        sockaddr_nl a = {};
        a.nl_family = AF_NETLINK;
        // A netlink port is a number unique within its protocol and namespace. It need not be a
        // process id, so tests pick fixed values. `groups` is a bit mask: 0x40 joins group 7.
        a.nl_pid = port;
        a.nl_groups = groups;
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to
        // return the descriptor.
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        peers.push_back(fd);
        return fd;
    }

    // Sends `payload` behind a netlink header from `fd` to port `to`.
    static void sendRaw(int fd, uint32_t from, uint32_t to, const Bytes& payload, size_t headerBytes = NLMSG_HDRLEN)
    {
        Bytes msg(NLMSG_HDRLEN + payload.size());
        nlmsghdr* h = reinterpret_cast<nlmsghdr*>(msg.data());
        h->nlmsg_len = static_cast<uint32_t>(msg.size());
        h->nlmsg_type = 3;
        h->nlmsg_pid = from;
        std::copy(payload.begin(), payload.end(), msg.begin() + NLMSG_HDRLEN);
        // A headerBytes below 16 cuts the datagram inside its header: 7 leaves seven bytes, while
        // nlmsg_len keeps the uncut size. Larger values change nothing.
        msg.resize(headerBytes < NLMSG_HDRLEN ? headerBytes : msg.size());
        sockaddr_nl a = {};
        a.nl_family = AF_NETLINK;
        a.nl_pid = to;
        // A failed ASSERT leaves sendRaw alone; the calling test goes on and fails at its next
        // check.
        ASSERT_EQ(sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  static_cast<ssize_t>(msg.size()));
    }

    // One message received by a plain socket: header and payload.
    static Bytes recvRaw(int fd, nlmsghdr* header = nullptr)
    {
        uint8_t buf[1024];
        // Without MSG_DONTWAIT a reply that never comes would hang the test. An empty result
        // stands for nothing waiting, as well as for a datagram without payload.
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < static_cast<ssize_t>(NLMSG_HDRLEN))
            return {};
        if (header)
            memcpy(header, buf, NLMSG_HDRLEN);
        // The count of recv includes the header: a 30-byte reply gives 14 bytes of payload.
        return Bytes(buf + NLMSG_HDRLEN, buf + n);
    }

    std::vector<int> peers;
};

// Builds the payload through prepare_trn_ipc_msg. A refused packet gives an empty result, so tests
// check a refusal with empty(), and the length must then have been set to 0.
Bytes serialise(const DipcPacket& p)
{
    uint8_t buf[DIPC_MAX_BYTES];
    // A start value that no outcome gives, so that a length left unwritten on refusal shows up.
    int n = -5;
    if (prepare_trn_ipc_msg(&p, buf, &n) != 0) {
        EXPECT_EQ(n, 0);
        return {};
    }
    return Bytes(buf, buf + n);
}

// The text area of the string layouts: the characters, then zeros up to 32 bytes. `s` may be 32
// characters at most, as the copy goes by its own length.
Bytes text32(const char* s)
{
    Bytes b(32, 0);
    memcpy(b.data(), s, strlen(s));
    return b;
}

// Joins the parts in order, so that an expected message can be written as a literal head followed
// by a padded area.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The packet table: each layout serialised from its fields, and parsed back
// into the same fields.
TEST(DipcPacketTest, EveryLayoutBothWays)
{
    struct Case {
        const char* name;
        DipcPacket p;
        Bytes wire;
    };
    // `wire` is the payload alone, without the netlink header.
    std::vector<Case> cases;
    // 252 is the 0xFC that opens the messages below. Fields not set here keep the defaults of
    // DipcPacket.
    auto pk = [](uint8_t type, uint32_t table, uint32_t element, uint32_t value) {
        DipcPacket p;
        p.peerId = 252;
        p.type = type;
        p.table = table;
        p.element = element;
        p.value = value;
        return p;
    };
    cases.push_back({"hello", pk(1, 0, 0, 0), {0xFC, 0x01, 0x00}});
    // A read takes 18 bytes: id and type, two 32-bit words for table and element, and eight zeros.
    cases.push_back({"read", pk(2, 9, 20, 0), {0xFC, 0x02, 9, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    cases.push_back({"read 34", pk(34, 9, 20, 0), {0xFC, 34, 9, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    cases.push_back({"write", pk(3, 13, 19, 1), {0xFC, 0x03, 0x0D, 0, 0, 0, 0x13, 0, 0, 0, 0x01, 0, 0, 0}});
    cases.push_back({"write reply", pk(131, 13, 19, 11), {0xFC, 0x83, 0x0D, 0, 0, 0, 0x13, 0, 0, 0, 11, 0, 0, 0}});
    // Four different bytes in each field show a wrong byte order or swapped fields: table
    // 0x01020304 must go out as 4, 3, 2, 1.
    for (uint8_t t : {4, 35, 50, 51, 130, 132})
        cases.push_back({"value", pk(t, 0x01020304, 0x0A0B0C0D, 0xDEADBEEF),
                         {0xFC, t, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A, 0xEF, 0xBE, 0xAD, 0xDE}});
    // Ten bytes of head, a length byte and the 32-byte area make 43 bytes, although the length
    // says 1.
    DipcPacket byte = pk(5, 20, 1, 0);
    byte.length = 1;
    cases.push_back({"write byte", byte, cat({{0xFC, 5, 20, 0, 0, 0, 1, 0, 0, 0, 1}, Bytes(32, 0)})});
    DipcPacket table = pk(6, 9, 0, 0);
    // Here the table is a single byte and there is no element, so the message has 3 bytes, as many
    // as a hello.
    cases.push_back({"read table", table, {0xFC, 6, 9}});
    for (uint8_t t : {7, 133, 135}) {
        DipcPacket s = pk(t, 21, 56, 0);
        s.length = 3;
        memcpy(s.text, "abc", 3);
        cases.push_back({"string", s, cat({{0xFC, t, 21, 0, 0, 0, 56, 0, 0, 0, 3}, text32("abc")})});
    }
    // After the one-byte table comes a 16-bit count, low byte first: 3, 0, then the three data
    // bytes.
    DipcPacket data = pk(134, 9, 0, 0);
    data.dataLength = 3;
    memcpy(data.data, "\x01\x02\x03", 3);
    cases.push_back({"table data", data, {0xFC, 134, 9, 3, 0, 1, 2, 3}});
    // This layout has no place for table and element. They stay 0, or the comparison with the
    // parsed packet below would fail.
    DipcPacket raw = pk(129, 0, 0, 0);
    raw.length = 2;
    raw.dataLength = 2;
    raw.data[0] = 7;
    raw.data[1] = 8;
    cases.push_back({"raw", raw, {0xFC, 129, 2, 7, 8}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialise(c.p), c.wire);
        DipcPacket back;
        ASSERT_EQ(parse_trn_ipc_msg(&back, c.wire.data(), static_cast<int>(c.wire.size())), 0);
        // Serialising the parsed packet again also covers its text and data, which the field
        // comparisons below leave out.
        EXPECT_EQ(serialise(back), c.wire);
        EXPECT_EQ(back.type, c.p.type);
        EXPECT_EQ(back.table, c.p.table);
        EXPECT_EQ(back.element, c.p.element);
        EXPECT_EQ(back.value, c.p.value);
    }
    // Type 54 is only sent, type 38 only received; type 9 neither.
    DipcPacket up = pk(54, 9, 0, 0);
    up.dataLength = 2;
    // The two data bytes were never set and go out as zeros behind the count 2, 0.
    EXPECT_EQ(serialise(up), (Bytes{0xFC, 54, 9, 2, 0, 0, 0}));
    uint8_t wire54[] = {0xFC, 54, 9, 2, 0, 0, 0};
    DipcPacket p;
    EXPECT_EQ(parse_trn_ipc_msg(&p, wire54, sizeof wire54), -1);
    // The same 18 bytes as a read request; the initialiser fills the rest with zeros.
    uint8_t wire38[18] = {0xFC, 38, 9, 0, 0, 0, 20};
    EXPECT_EQ(parse_trn_ipc_msg(&p, wire38, sizeof wire38), 0);
    EXPECT_EQ(p.element, 20u);
    EXPECT_TRUE(serialise(pk(38, 9, 20, 0)).empty());
    // 14 bytes would suffice for a write, so it is the type that gets this message refused.
    uint8_t wire9[14] = {0xFC, 9};
    EXPECT_EQ(parse_trn_ipc_msg(&p, wire9, sizeof wire9), -1);
    EXPECT_TRUE(serialise(pk(9, 1, 1, 1)).empty());
}

// The count in a message has two limits: the 320-byte data area of the packet and the bytes that
// really arrived behind the head. The buffers here are larger than both, so the length passed in
// decides.
TEST(DipcPacketTest, DataLengthsBeyondTheAreaOrTheDatagramAreRefused)
{
    // The count is at bytes 3 and 4, low byte first: 0x41, 0x01 is 0x0141.
    uint8_t buf[512] = {0xFC, 134, 9, 0x41, 0x01}; // 321 bytes
    DipcPacket p;
    EXPECT_EQ(parse_trn_ipc_msg(&p, buf, 5 + 321), -1);
    buf[3] = 0x40; // 320 bytes, but only 100 arrived
    EXPECT_EQ(parse_trn_ipc_msg(&p, buf, 100), -1);
    EXPECT_EQ(parse_trn_ipc_msg(&p, buf, 5 + 320), 0);
    EXPECT_EQ(p.dataLength, 320);
    // Type 129 has a 3-byte head with a one-byte count. 200 bytes of data need a datagram of 203;
    // one of 50 holds 47.
    uint8_t raw[512] = {0xFC, 129, 200};
    EXPECT_EQ(parse_trn_ipc_msg(&p, raw, 50), -1);
    EXPECT_EQ(parse_trn_ipc_msg(&p, raw, 203), 0);
    DipcPacket big;
    big.type = 134;
    big.dataLength = 321;
    EXPECT_TRUE(serialise(big).empty());
    // 256 bytes would fit the data area but not the one-byte count, where 256 would become 0.
    big.type = 129;
    big.dataLength = 256;
    EXPECT_TRUE(serialise(big).empty());
}

TEST_F(DipcTest, AFourthChannelAndUnknownDescriptorsAreRefused)
{
    // Shifting the process id by four leaves 16 consecutive ports, of which the test uses base to
    // base + 3 and base + 7.
    uint32_t base = static_cast<uint32_t>(getpid()) << 4;
    for (uint32_t i = 0; i < 3; i++)
        EXPECT_GT(init_nl_ch(base + i, 0, 0, 16), 0);
    EXPECT_EQ(init_nl_ch(base + 3, 0, 0, 16), -11);
    EXPECT_EQ(count(book(), "No netlink socket available"), 1u);
    uint8_t buf[8];
    uint32_t groups;
    // Neither 0 nor 12345 came from init_nl_ch, so both calls are refused with the code a full
    // table gives, and each writes its line.
    EXPECT_EQ(recv_msg_nl(0, buf, sizeof buf, &groups), -11);
    EXPECT_EQ(send_msg_nl(12345, buf, 1), -11);
    EXPECT_EQ(count(book(), "Netlink socket not found"), 2u);
    // Frees the three slots. With the table still full the next init_nl_ch would return -11 and
    // never get to the bind.
    closeNetlinkChannels();
    // A port that is taken fails the bind with its error, negated.
    int other = peer(base + 7);
    (void)other;
    EXPECT_EQ(init_nl_ch(base + 7, 0, 0, 16), -EADDRINUSE);
    EXPECT_NE(book().find("init_nl_ch() [bind] -- "), std::string::npos);
}

TEST_F(DipcTest, RepliesGoToTheLastSenderWithItsPortAsSenderId)
{
    int fd = init_nl_ch(0x20001, 0x56, 1, 16);
    ASSERT_GT(fd, 0);
    int display = peer(0x1234, 0x40);
    sendRaw(display, 0x1234, 0x20001, {0xFC, 0x03, 0x0D, 0, 0, 0, 0x13, 0, 0, 0, 0x01, 0, 0, 0});
    DipcPacket req;
    ASSERT_EQ(DIPC_Recv(fd, &req), 0);
    EXPECT_EQ(req.type, 3);
    EXPECT_EQ(req.table, 13u);
    EXPECT_EQ(req.element, 19u);
    EXPECT_EQ(req.value, 1u);
    // Copying the request keeps its peer id, table and element, so the reply names the cell that
    // was written.
    DipcPacket reply = req;
    reply.type = 131;
    reply.value = 0;
    // DIPC_Send is given no destination. The reply goes to the port that the last DIPC_Recv on
    // this channel got its message from.
    ASSERT_EQ(DIPC_Send(fd, &reply), 0);
    nlmsghdr h = {};
    EXPECT_EQ(recvRaw(display, &h), (Bytes{0xFC, 0x83, 0x0D, 0, 0, 0, 0x13, 0, 0, 0, 0, 0, 0, 0}));
    // 16 bytes of header and 14 of payload. The sender id in the header is the peer's own port,
    // not the channel's 0x20001.
    EXPECT_EQ(h.nlmsg_len, 30u);
    EXPECT_EQ(h.nlmsg_type, 3);
    EXPECT_EQ(h.nlmsg_pid, 0x1234u);
}

TEST_F(DipcTest, EmptyAndCutDatagramsAreNothingAndTheChannelStays)
{
    int fd = init_nl_ch(0x20002, 0, 1, 16);
    ASSERT_GT(fd, 0);
    int p = peer(0x2222);
    DipcPacket req;
    // 9 means no packet. An empty queue, an empty datagram and a cut header all give it, so a
    // caller can treat them alike.
    EXPECT_EQ(DIPC_Recv(fd, &req), 9); // nothing waiting: no wait either
    // A zero-length datagram, where the kernel lets one through.
    sockaddr_nl a = {};
    a.nl_family = AF_NETLINK;
    a.nl_pid = 0x20002;
    if (sendto(p, "", 0, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        EXPECT_EQ(DIPC_Recv(fd, &req), 9);
    }
    sendRaw(p, 0x2222, 0x20002, {}, 7); // shorter than its header
    EXPECT_EQ(DIPC_Recv(fd, &req), 9);
    // The display's string write: 19 bytes, an 8-byte text.
    sendRaw(p, 0x2222, 0x20002, {0xFC, 7, 21, 0, 0, 0, 56, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(DIPC_Recv(fd, &req), 0);
    // The datagram ends after its 8 text bytes instead of filling the 32-byte area, and is still
    // taken. The missing 24 bytes must read as zeros and not as leftovers of an earlier message.
    EXPECT_EQ(req.length, 8);
    EXPECT_EQ(Bytes(req.text, req.text + 32), cat({{1, 2, 3, 4, 5, 6, 7, 8}, Bytes(24, 0)}));
    EXPECT_EQ(book().find("shutdown"), std::string::npos);
}

TEST_F(DipcTest, APeerThatNeverReadsCannotHoldTheSender)
{
    int fd = init_nl_ch(0x20003, 0, 1, 16);
    ASSERT_GT(fd, 0);
    int mute = peer(0x3333);
    // A small receive buffer, never read, fills up within the 2000 replies below.
    int small = 4096;
    ASSERT_EQ(setsockopt(mute, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // The channel learns the mute peer's port from this message, which makes it the destination of
    // the replies.
    sendRaw(mute, 0x3333, 0x20003, {0xFC, 0x01, 0x00});
    DipcPacket req;
    ASSERT_EQ(DIPC_Recv(fd, &req), 0);
    DipcPacket reply;
    reply.peerId = 0xFC;
    reply.type = 131;
    int sent = 0;
    int dropped = 0;
    // A send that waited for room would hang in this loop. Each call has to return at once, with 0
    // or with an error.
    for (int i = 0; i < 2000; i++)
        (DIPC_Send(fd, &reply) == 0 ? sent : dropped)++;
    // Both outcomes are needed: replies went out while there was room, and were dropped once the
    // buffer was full.
    EXPECT_GT(sent, 0);
    EXPECT_GT(dropped, 0);
    // Every dropped reply is said, the run of the same line as its count.
    for (int i = 0; i < 5; i++)
        logInfo("end of the run %d", i);
    // The first five lines of the run are written in full and the rest become one count: 1900
    // dropped replies give "repeated 1895 times". The count line has other words before
    // send_msg_nl, so the search with "ERR: " does not count it.
    EXPECT_EQ(count(book(), "ERR: send_msg_nl() [sendmsg] -- "), 5u);
    EXPECT_EQ(count(book(), "message repeated " + std::to_string(dropped - 5) + " times: send_msg_nl() [sendmsg] -- "), 1u) << book();
    // The channel still answers a peer that reads.
    int reader = peer(0x4444);
    // This message moves the reply address from the mute peer to the reader.
    sendRaw(reader, 0x4444, 0x20003, {0xFC, 0x01, 0x00});
    ASSERT_EQ(DIPC_Recv(fd, &req), 0);
    ASSERT_EQ(DIPC_Send(fd, &reply), 0);
    EXPECT_EQ(recvRaw(reader).size(), 14u);
}

} // namespace

// The IPC channel's request handler, driven one poll turn at a time.
#include "base/dbPool.h"
#include "links/comChannels.h"

namespace {

class IpcChannelTest : public DipcTest {
protected:
    // The options are extended in the constructor because SetUp, which runs after it, builds the
    // sandbox from them.
    IpcChannelTest() { options |= SANDBOX_DBPOOL; }
    void TearDown() override
    {
        // The channel module lets go of its channel before the base class closes the netlink
        // channels beneath it.
        COM_ResetChannelsForTest();
        DipcTest::TearDown();
    }
};

TEST_F(IpcChannelTest, StringWritesAreAnsweredInTheLengthByteAndTableReadsNotAtAll)
{
    COM_OpenIpcChannel();
    ASSERT_GT(COM_IpcDescriptor(), 0);
    // The port the opened channel listens on: the process id with bit 0x20000 set. Process 0x4D2
    // gets 0x204D2.
    uint32_t daemonPort = static_cast<uint32_t>(getpid()) | 0x20000u;
    int display = peer(0x5555);
    Bytes text(32, 0);
    text[0] = 1;
    text[1] = 2;
    sendRaw(display, 0x5555, daemonPort, cat({{0xFC, 7, 21, 0, 0, 0, 56, 0, 0, 0, 2}, text}));
    COM_PollChannels();
    // The reply has the request's type with 0x80 added, 0x07 becoming 0x87, and the same table and
    // element. The length byte holds the result, 0 here, and the text area is cleared.
    EXPECT_EQ(recvRaw(display), cat({{0xFC, 0x87, 21, 0, 0, 0, 56, 0, 0, 0, 0}, Bytes(32, 0)}));
    EXPECT_EQ(*getDbAreaCell(21, 56), 0x0001ffffu);
    // A block to a table without blocks: result 1 in the length byte.
    sendRaw(display, 0x5555, daemonPort, cat({{0xFC, 7, 9, 0, 0, 0, 1, 0, 0, 0, 200}, text}));
    COM_PollChannels();
    // The request's length byte said 200, more than the text area holds. The reply puts the result
    // 1 in its place.
    EXPECT_EQ(recvRaw(display), cat({{0xFC, 0x87, 9, 0, 0, 0, 1, 0, 0, 0, 1}, Bytes(32, 0)}));
    EXPECT_EQ(count(book(), "WRITE_STRING : ERRORE 1"), 1u);
    sendRaw(display, 0x5555, daemonPort, {0xFC, 6, 9});
    COM_PollChannels();
    // A refused table read leaves a line in the book, but the peer gets no reply it could wait
    // for.
    EXPECT_TRUE(recvRaw(display).empty());
    EXPECT_EQ(count(book(), "READ TABLE Operation not allowed"), 1u);
    // Nothing waiting: the turn does not wait either.
    COM_PollChannels();
    EXPECT_TRUE(recvRaw(display).empty());
}

} // namespace

namespace {

// A local process flooding the IPC channel with refused reads, writes in
// error and string writes whose replies it never reads: the channel's lines,
// whatever their kind, are held to its budget like a peer's, and their count
// is written.
TEST_F(IpcChannelTest, TheChannelsLinesAreHeldToItsBudget)
{
    COM_OpenIpcChannel();
    ASSERT_GT(COM_IpcDescriptor(), 0);
    uint32_t daemonPort = static_cast<uint32_t>(getpid()) | 0x20000u;
    int mute = peer(0x6666);
    int small = 4096;
    ASSERT_EQ(setsockopt(mute, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    // The lines written while the channel opened lie before this mark and stay out of the counts
    // below.
    size_t mark = book().size();
    constexpr int kRounds = 300;
    for (int i = 0; i < kRounds; i++) {
        sendRaw(mute, 0x6666, daemonPort, {0xFC, 2, 9, 0, 0, 0, 20, 0, 0, 0});
        sendRaw(mute, 0x6666, daemonPort, {0xFC, 3, 99, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
        // The element byte wraps after 255, so round 256 writes to element 0 again.
        sendRaw(mute, 0x6666, daemonPort, cat({{0xFC, 7, 9, 0, 0, 0, static_cast<uint8_t>(i), 0, 0, 0, 32}, Bytes(32, 'x')}));
        COM_PollChannels();
    }
    std::string added = book().substr(mark);
    // The tag is counted over all kinds of lines together, so the budget is shared. The three
    // searches below show that each kind still got at least one line in.
    EXPECT_EQ(count(added, "[TaRN_FM]"), kLineBudget) << added;
    EXPECT_NE(added.find("ERR: READ Operation not allowed\n\n"), std::string::npos) << added;
    EXPECT_NE(added.find("DEBUG: WRITE_REQ: ERRORE "), std::string::npos) << added;
    EXPECT_NE(added.find("DEBUG: WRITE_STRING : ERRORE 1\n\n"), std::string::npos) << added;

    // Has the count of held lines written now. The book has grown, so `added` is read again from
    // the same mark.
    logsWriteCounts();
    added = book().substr(mark);
    std::smatch held;
    ASSERT_TRUE(std::regex_search(added, held,
                                  std::regex("INFO: IPC requests: ([0-9]+) lines of the last [0-9]+ s not written; "
                                             "the last: [^\n]+\n")))
        << added;
    // Three lines a round, and a reply left unread once the peer's socket
    // is full.
    EXPECT_GE(std::stoi(held[1].str()), 3 * kRounds - int(kLineBudget)) << held[0];
    EXPECT_EQ(count(added, "[TaRN_FM]"), kLineBudget + 1) << added;
}

TEST_F(IpcChannelTest, AnIpcChannelThatCannotBeOpenedEndsTheProcess)
{
    uint32_t base = static_cast<uint32_t>(getpid()) << 4;
    // Takes the three slots of the table, so that the IPC channel finds none free.
    for (uint32_t i = 0; i < 3; i++)
        ASSERT_GT(init_nl_ch(base + i, 0, 0, 16), 0);
    // gtest runs the statement in a child process, so the exit does not end the test run. The line
    // the child wrote is still found in the book afterwards.
    EXPECT_EXIT(COM_OpenIpcChannel(), testing::ExitedWithCode(1), "");
    EXPECT_EQ(count(book(), "Cannot open IPC netlink channel"), 1u);
}

} // namespace
