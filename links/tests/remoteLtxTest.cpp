// The remote LTX link with a client on UDP port 6011, in a network namespace
// of the test's own with a veth pair eth0/eth1: requests of both families,
// the status push, the write rows, RadioText files.
#include "ids/alarmIds.h"
#include "links/remoteLtx.h"
#include "links/serialChannels.h"
#include "links/tableResponder.h"

#include "Config/StrutturaDati.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/inputKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/rdsKeys.h"
#include "Config/keys/unitKeys.h"
#include "alarms/logicaTxConfig.h"
#include "comtab/comtab.h"
#include "hw/tests/boardFixture.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs each test body in a forked child with a network namespace of its own, where a real UDP
// client talks to the link's socket. A request goes out through exchange(), which calls
// remoteLtxRecv on the test's thread and returns the datagrams that came back, one vector each.
// The parent sees only the child's exit status, so failures print in the child and reach the
// parent as a code. The link keeps its letters, peer, push record and stored texts for the whole
// body, so the order of requests within a test matters.
class RemoteLtx : public BoardFixture {
protected:
    // `body` in a forked child inside a fresh network namespace holding the
    // veth pair eth0/eth1, with the link's socket and a client; skipped
    // where none can be made.
    void inOwnNetNamespace(const std::function<void()>& body)
    {
        // Text still in the stdio buffers would be copied by fork and printed twice, once by each
        // process.
        fflush(nullptr);
        pid_t c = fork();
        if (c == 0) {
            // The inode of /proc/self/ns/net identifies the namespace. If it equals that of
            // process 1, the child is still in the shared namespace and the ip commands below
            // would change the host's own network, so it gives up with 77, which the parent turns
            // into a skip. Where process 1 cannot be inspected, the result of unshare alone
            // decides.
            struct stat self, first;
            if (unshare(CLONE_NEWNET) != 0 || stat("/proc/self/ns/net", &self) != 0 ||
                (stat("/proc/1/ns/net", &first) == 0 && self.st_ino == first.st_ino))
                _exit(77);
            if (system("ip link add eth0 type veth peer name eth1 && ip link set lo up && "
                       "ip link set eth0 up && ip link set eth1 up") != 0)
                _exit(77);
            // This must be the address that exchange() sends to.
            setRearEthernetIPAddress(inet_addr("10.200.8.30"));
            setRearEthernetIPNetmask(inet_addr("255.255.255.0"));
            // The extended letters 'h' and 'i' need this variant: on variant 10 the first test
            // sees an 'h' request ignored.
            setUnitVariant(11);
            remoteLtxSetLetters(0);
            server = init_sk_udp_ch(6011);
            client = socket(AF_INET, SOCK_DGRAM, 0);
            // A missing socket exits with 2, not 77, so it counts as a failure and not as a skip.
            if (server <= 0 || client < 0)
                _exit(2);
            body();
            // An ASSERT that fails in the body only returns from the body, so control still
            // arrives here. _exit does not flush stdio, hence the flush, and it keeps the child
            // from going on with the parent's remaining tests and teardown.
            fflush(nullptr);
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(c, &status, 0), c);
        // A child killed by a signal has no exit code and fails here.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no network namespace of the test's own here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (see its output above)";
    }

    // Sends a request, lets the link take it, and gathers the datagrams it
    // sent back: `taken` is remoteLtxRecv's result.
    std::vector<Bytes> exchange(const Bytes& request, int* taken = nullptr)
    {
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(6011);
        to.sin_addr.s_addr = inet_addr("10.200.8.30");
        EXPECT_EQ(sendto(client, request.data(), request.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to),
                  ssize_t(request.size()));
        // Waits up to 2 s for the datagram, so that the receive is not tried on an empty socket.
        struct pollfd p = {server, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 2000), 1);
        int r = remoteLtxRecv(server);
        if (taken)
            *taken = r;
        return gather();
    }

    // Ends after `waitMs` without a datagram; each arrival starts the wait again. An exchange
    // therefore takes at least 50 ms, and an empty result means that nothing came in that time.
    std::vector<Bytes> gather(int waitMs = 50)
    {
        std::vector<Bytes> got;
        struct pollfd q = {client, POLLIN, 0};
        while (poll(&q, 1, waitMs) == 1) {
            uint8_t buf[1024];
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n < 0)
                break;
            got.emplace_back(buf, buf + n);
        }
        return got;
    }

    // Eight bytes with the value low byte first: 0x0102 becomes 02 01 00 00.
    static Bytes request(char letter, uint8_t command, uint8_t table = 0, uint8_t element = 0, uint32_t value = 0)
    {
        return {uint8_t(letter), command, table, element, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                uint8_t(value >> 24)};
    }

    // Both are set in the child's copy of the fixture; in the parent they stay -1.
    int server = -1;
    int client = -1;
};

// The first byte is 0, so an error reply does not repeat the letter of the request.
const Bytes kErrorReply = {0, 128, 0xFF, 0xFF, 0xFF, 0xFF};

TEST_F(RemoteLtx, FamiliesTablesAndErrors)
{
    inOwnNetNamespace([this] {
        remoteLtxSetLetters(1);
        // An 'i' request is served while the letters are 'X' and 'h': it is
        // echoed, and its status reply carries 'h'.
        auto got = exchange(request('i', 1, 1));
        ASSERT_EQ(got.size(), 1u);
        // Three header bytes and 40 bytes of values; the first value, F1 03 00 00, is 1009.
        ASSERT_EQ(got[0].size(), 43u);
        EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 7), (Bytes{'i', 17, 1, 0xF1, 0x03, 0, 0}));
        setEventBit(1, 47);
        setEventBit(1, 85);
        got = exchange(request('i', 4));
        ASSERT_EQ(got.size(), 1u);
        // Eight status bytes follow the three header bytes. The two events appear as bit 0 of the
        // first and bit 4 of the second.
        EXPECT_EQ(got[0], (Bytes{'h', 20, 2, 0x01, 0x10, 0, 0, 0, 0, 0, 0}));

        // Table 11: the serial number's first four digits.
        memcpy(getUnitInfo() + 14, "1234567890AB", 12);
        got = exchange(request('X', 1, 11));
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), 3u + 84u);
        EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 11), (Bytes{'X', 17, 11, 0xD2, 0x04, 0, 0, 0, 0, 0, 0}));
        // With digits throughout, the second value is the number made by the last eight: 56789012
        // is 0x03628814, sent as 14 88 62 03. With "567890AB" it was 0.
        memcpy(getUnitInfo() + 14, "123456789012", 12);
        got = exchange(request('Y', 1, 11));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Bytes(got[0].begin() + 3, got[0].begin() + 11), (Bytes{0xD2, 0x04, 0, 0, 0x14, 0x88, 0x62, 0x03}));

        // Element reads at the table's width, values low byte first.
        setInputSwapTime(0x0102);
        got = exchange(request('Y', 2, 3, 11));
        ASSERT_EQ(got.size(), 1u);
        // The reply to an element read repeats the element after the table, so its value starts at
        // byte 4, not at byte 3 as in a whole-table reply.
        EXPECT_EQ(got[0], (Bytes{'Y', 17, 3, 11, 0x02, 0x01, 0, 0}));

        // Failures answer the 6-byte error reply; command 5 never answers.
        for (auto [t, e] : {std::pair{4, 9}, {4, 10}, {2, 1}, {9, 1}}) {
            got = exchange(request('Y', 3, uint8_t(t), uint8_t(e), 1));
            ASSERT_EQ(got.size(), 1u) << t << "," << e;
            EXPECT_EQ(got[0], kErrorReply) << t << "," << e;
        }
        got = exchange(request('Y', 1, 8));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], kErrorReply);
        EXPECT_TRUE(exchange(request('Y', 5, 4, 9, 1)).empty());
        EXPECT_TRUE(exchange(request('Y', 5, 3, 9, 1)).empty());
        // Silence does not tell a refused command 5 from one carried out; the stored value shows
        // that the write to table 3 took effect.
        EXPECT_EQ(getInputSwitchMode(), 1u);

        // A write cut short of its four value bytes writes nothing: command 3
        // answers the error reply, command 5 stays silent.
        setSWRFoldback(1);
        // The lengths 4 to 7 leave zero to three of the four value bytes.
        for (size_t len = 4; len < 8; len++) {
            Bytes cut = request('Y', 3, 3, 8, 0);
            cut.resize(len);
            got = exchange(cut);
            ASSERT_EQ(got.size(), 1u) << len << " bytes";
            EXPECT_EQ(got[0], kErrorReply) << len << " bytes";
            cut[1] = 5;
            EXPECT_TRUE(exchange(cut).empty()) << len << " bytes";
            EXPECT_EQ(getSWRFoldback(), 1u) << len << " bytes";
        }
        got = exchange(request('Y', 3, 3, 8, 0));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (Bytes{'Y', 19, 3, 8, 0, 0, 0, 0}));
        EXPECT_EQ(getSWRFoldback(), 0u);

        // Another letter, or the extended family on another variant, changes
        // nothing and sends nothing.
        int taken = -1;
        // The request would store 2 in the element that now holds 1, so the check of the input
        // switch mode below would notice it.
        EXPECT_TRUE(exchange(request('Z', 3, 3, 9, 2), &taken).empty());
        EXPECT_EQ(taken, 0);
        setUnitVariant(10);
        EXPECT_TRUE(exchange(request('h', 1, 1), &taken).empty());
        EXPECT_EQ(taken, 0);
        EXPECT_EQ(getInputSwitchMode(), 1u);
    });
}

TEST_F(RemoteLtx, StatusPushStartsWithTheFirstStatusRequestAndCatchesUpAByteAtATime)
{
    inOwnNetNamespace([this] {
        setEventBit(1, EVENT_LOCKOUT); // byte 2 bit 0
        setEventBit(1, EVENT_EXT_REF_PRESENT); // byte 3 bit 0
        EXPECT_EQ(exchange(request('Y', 2, 1, 1)).size(), 1u) << "no push before a status request";
        auto got = exchange(request('Y', 4));
        ASSERT_EQ(got.size(), 1u);
        // The four status bytes after the header, kept to compare with each push.
        Bytes status(got[0].begin() + 3, got[0].begin() + 7);
        // Then each request first pushes the status, catching up one byte.
        int pushes = 0;
        // Six turns are more than the four status bytes can need, so the last ones also show that
        // the pushes stop.
        for (int i = 0; i < 6; i++) {
            got = exchange(request('Y', 2, 1, 1));
            // Two datagrams are a push followed by the reply proper. Each push already carries the
            // complete status; what advances by one byte is the link's record of what it has sent.
            if (got.size() == 2) {
                pushes++;
                EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 3), (Bytes{'Y', 20, 2}));
                EXPECT_EQ(Bytes(got[0].begin() + 3, got[0].begin() + 7), status);
            }
        }
        // The record starts at zero, so each nonzero status byte costs one push: with only bytes 2
        // and 3 nonzero, the first two requests bring a push and the other four none.
        int differing = 0;
        for (uint8_t b : status)
            differing += b != 0;
        EXPECT_EQ(pushes, differing);
        // The extended family has its own push, enabled by its table 2.
        setEventBit(1, 48);
        EXPECT_EQ(exchange(request('i', 1, 2)).size(), 1u);
        got = exchange(request('i', 2, 1, 3));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], (Bytes{'i', 20, 2, 0x02, 0, 0, 0, 0, 0, 0, 0}));
        // Event 48 changed a single byte, so one push was enough and this request gets its reply
        // alone.
        EXPECT_EQ(exchange(request('i', 2, 1, 3)).size(), 1u);
    });
}

TEST_F(RemoteLtx, RadioTextIsWrittenReadAndForwarded)
{
    inOwnNetNamespace([this] {
        mkdir(sysPath("/mnt/ubi0/conf").c_str(), 0755);
        mkdir(sysPath("/mnt/ubi0/conf/rds").c_str(), 0755);
        std::string text = "Hello from the remote logic";
        // The text length is sent high byte first, unlike element values: 520 is 02 08.
        Bytes write = {'i', 65, 1, 0, uint8_t(text.size())};
        write.insert(write.end(), text.begin(), text.end());
        // Cleared first, so that the 1 read below can only come from the write. Data set 1 has
        // flag index 0.
        setRadioTextFlag(0, 0);
        auto got = exchange(write);
        ASSERT_EQ(got.size(), 1u);
        // 'Q' is 81 and 'R' is 82, each 16 above its command, 65 and 66.
        EXPECT_EQ(got[0], (Bytes{'i', 'Q', 0}));
        EXPECT_EQ(getRadioTextFlag(0), 1u);
        got = exchange({'i', 66, 1});
        ASSERT_EQ(got.size(), 1u);
        Bytes expect = {'i', 'R', 1, 0, uint8_t(text.size())};
        expect.insert(expect.end(), text.begin(), text.end());
        EXPECT_EQ(got[0], expect);

        // A long text fits the reply whole.
        std::string longText(520, 'x');
        Bytes longWrite = {'i', 65, 2, 0x02, 0x08};
        longWrite.insert(longWrite.end(), longText.begin(), longText.end());
        EXPECT_EQ(exchange(longWrite), (std::vector<Bytes>{{'i', 'Q', 0}}));
        got = exchange({'i', 66, 2});
        ASSERT_EQ(got.size(), 1u);
        // Five header bytes and the 520 of the text.
        EXPECT_EQ(got[0].size(), 525u);

        // A length beyond the bytes received, or a data set outside 1 to 7,
        // writes nothing.
        Bytes shortWrite = {'i', 65, 3, 0, 40, 'a', 'b'};
        EXPECT_EQ(exchange(shortWrite), (std::vector<Bytes>{{'i', 'Q', 10}}));
        EXPECT_NE(access(sysPath("/mnt/ubi0/conf/rds/rt_rds_3").c_str(), F_OK), 0);
        EXPECT_EQ(exchange({'i', 65, 8, 0, 1, 'a'}), (std::vector<Bytes>{{'i', 'Q', 10}}));
        EXPECT_EQ(exchange({'i', 65, 0, 0, 1, 'a'}), (std::vector<Bytes>{{'i', 'Q', 10}}));
        EXPECT_EQ(exchange({'i', 66, 3}), (std::vector<Bytes>{{'i', 'R', 0, 9}}));
        EXPECT_EQ(exchange({'i', 66, 0}), (std::vector<Bytes>{{'i', 'R', 0, 9}}));

        // A local RadioText change of a slave exciter goes to the remote
        // logic with the link's extended letter.
        setExciterMode(1);
        // No request precedes this datagram: the link sends it unasked to the peer it knows from
        // the earlier exchanges. It carries data set 2, so it depends on the long text stored
        // above.
        EXPECT_EQ(COMTAB_WriteElement(22, 36, 1), COMTAB_OK);
        got = gather();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), 525u);
        EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 5), (Bytes{'i', 'R', 2, 0x02, 0x08}));
        setExciterMode(0);
        // Data set 3 was refused above and has no file; the result is the same 9 that the read
        // reply carried.
        EXPECT_EQ(remoteLtxSendRadioText(3), 9);
    });
}

TEST_F(RemoteLtx, RadioTextSendsFromAnotherThreadInterleaveWholeMessages)
{
    inOwnNetNamespace([this] {
        mkdir(sysPath("/mnt/ubi0/conf").c_str(), 0755);
        mkdir(sysPath("/mnt/ubi0/conf/rds").c_str(), 0755);
        std::string text(300, 'r');
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the writer thread starts.
        std::ofstream(sysPath("/mnt/ubi0/conf/rds/rt_rds_1")) << text;
        exchange(request('Y', 2, 1, 1)); // the link learns its peer
        int sent = 0;
        std::thread writer([&] {
            // Only the writer changes `sent`, and it is read after the join, so it needs no lock.
            for (int i = 0; i < 100; i++)
                sent += remoteLtxSendRadioText(1) == 0;
        });
        std::vector<Bytes> got;
        for (int i = 0; i < 100; i++) {
            // The texts of the writer arrive at the same client socket, so an exchange may return
            // many of them along with its one reply.
            auto more = exchange(request('Y', 2, 1, 3));
            got.insert(got.end(), more.begin(), more.end());
        }
        writer.join();
        // Collects the texts sent after the last exchange, with a longer wait.
        auto rest = gather(200);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(sent, 100);
        int texts = 0;
        int replies = 0;
        for (const Bytes& b : got) {
            // A whole text message is 5 header bytes plus 300 of text. A datagram that mixes a
            // text with a reply, or holds part of one, matches neither form and fails the test.
            if (b.size() == 305 && b[0] == 'i' && b[1] == 'R' && b[2] == 1)
                texts++;
            else if (b == Bytes{'Y', 17, 1, 3, 11, 0, 0, 0})
                replies++;
            else
                ADD_FAILURE() << "a datagram of " << b.size() << " bytes";
        }
        EXPECT_EQ(replies, 100);
        EXPECT_EQ(texts, 100);
    });
}

TEST_F(RemoteLtx, ReserveUnitWritesPrintTheirChangeCode)
{
    inOwnNetNamespace([this] {
        setNplus1Mode(1);
        // A code of -1 means that no change line may appear.
        struct Case {
            uint8_t table;
            uint8_t element;
            uint32_t value;
            int code;
        } cases[] = {{3, 9, 1, 0}, {3, 10, 1, 0}, {3, 11, 5, 1}, {3, 20, 0, 1}, {10, 2, 0, -1}, {4, 9, 0, -1}};
        for (const Case& c : cases) {
            testing::internal::CaptureStdout();
            exchange(request('X', 3, c.table, c.element, c.value));
            std::string out = testing::internal::GetCapturedStdout();
            char line[64];
            snprintf(line, sizeof line, "TAB=%d,EL=%d --> SetChange %d\n", c.table, c.element, c.code);
            // Both searches must agree with the sign of the code. For a negative code the second
            // one also excludes a line with some other code, which the first would miss.
            EXPECT_EQ(out.find(line) != std::string::npos, c.code >= 0) << out;
            EXPECT_EQ(out.find("SetChange") != std::string::npos, c.code >= 0) << out;
        }
        setNplus1Mode(0);
        testing::internal::CaptureStdout();
        // The value differs from the 5 stored above, so the missing line is due to the mode and
        // not to an unchanged value.
        exchange(request('X', 3, 3, 11, 6));
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("SetChange"), std::string::npos);
    });
}

} // namespace
