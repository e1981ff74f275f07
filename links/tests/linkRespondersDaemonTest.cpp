// The link responders of the running daemon, tried as the peers would: a
// change-over controller on the pseudo-terminal of dev/ttyS2, a remote logic
// on UDP port 6011 in the daemon's network namespace, and, with Exciter_Mode
// Slave, an external transmitter logic on dev/ttyS0.
#include "base/logs.h"
#include "links/dcmMsg.h"
#include "ids/comtabResults.h"
#include "links/tests/linkResponderSupport.h"
#include "testing/daemonSandbox.h"
#include "testing/ptyPeer.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <algorithm>
#include <functional>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>

#include <gtest/gtest.h>
#include <sstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class LinkRespondersDaemon : public DaemonSandboxTest {
protected:
    void TearDown() override
    {
        if (udp >= 0)
            close(udp);
        DaemonSandboxTest::TearDown();
    }

    bool startDaemon()
    {
        return startReady();
    }

    // Drops what the port holds, without waiting for more.
    static void drain(PtyPeer& port) { port.takeTx(0); }

    // The next whole frame the unit sends on the port: from 0xFE to the 0xFD
    // that ends it (the byte after a 0xFC is data); empty when none is whole
    // within waitMs (scaled: it only bounds a hang).
    static Bytes takeFrame(PtyPeer& port, int waitMs = kHangMs)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(scaledMs(waitMs));
        Bytes got;
        for (;;) {
            got.erase(got.begin(), std::find(got.begin(), got.end(), uint8_t{0xFE}));
            size_t at = 1;
            while (at < got.size() && got[at] != 0xFD)
                at += got[at] == 0xFC ? 2 : 1;
            if (at < got.size())
                return Bytes(got.begin(), got.begin() + static_cast<long>(at) + 1);
            if (!waitReadable(port.master, end))
                return {};
            Bytes more = port.takeTx(0);
            got.insert(got.end(), more.begin(), more.end());
        }
    }

    static void send(PtyPeer& port, const Bytes& frame) { EXPECT_TRUE(port.putRx(frame)); }

    // The next `n` whole frames the unit sends on the port, fewer when they
    // do not come within waitMs (scaled: it only bounds a hang).
    static std::vector<Bytes> takeFrames(PtyPeer& port, size_t n, int waitMs = kHangMs)
    {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(scaledMs(waitMs));
        std::vector<Bytes> frames;
        Bytes got;
        while (frames.size() < n) {
            got.erase(got.begin(), std::find(got.begin(), got.end(), uint8_t{0xFE}));
            size_t at = 1;
            while (at < got.size() && got[at] != 0xFD)
                at += got[at] == 0xFC ? 2 : 1;
            if (at < got.size()) {
                frames.emplace_back(got.begin(), got.begin() + static_cast<long>(at) + 1);
                got.erase(got.begin(), got.begin() + static_cast<long>(at) + 1);
                continue;
            }
            if (!waitReadable(port.master, end))
                break;
            Bytes more = port.takeTx(0);
            got.insert(got.end(), more.begin(), more.end());
        }
        return frames;
    }

    // Sends a frame on the port and takes the reply.
    static Bytes exchange(PtyPeer& port, const Bytes& frame)
    {
        drain(port);
        send(port, frame);
        return takeFrame(port);
    }

    // eth1's address in the daemon's namespace (entered by the caller).
    static in_addr_t eth1Address()
    {
        in_addr_t a = 0;
        struct ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return 0;
        for (struct ifaddrs* i = list; i; i = i->ifa_next)
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && std::string(i->ifa_name) == "eth1")
                a = reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        freeifaddrs(list);
        return a;
    }

    // A first run writes the configuration files; the daemon then starts
    // again with Exciter_Mode Slave and an external logic on dev/ttyS0.
    bool startAsSlave()
    {
        if (!startDaemon())
            return false;
        std::string xml;
        EXPECT_TRUE(waitUntil([&] {
            xml = file("/mnt/ubi0/conf/configuration.xml");
            return xml.find("<Exciter_Mode>") != std::string::npos;
        }));
        return restartAsSlave(xml);
    }

    // Stops the daemon and starts it again on configuration.xml `xml` with
    // Exciter_Mode Slave and an external logic on dev/ttyS0.
    bool restartAsSlave(std::string xml)
    {
        stop();
        xml = std::regex_replace(xml, std::regex("<Exciter_Mode>[^<]*</Exciter_Mode>"),
                                 "<Exciter_Mode>Slave</Exciter_Mode>");
        std::ofstream(root + "/mnt/ubi0/conf/configuration.xml", std::ios::binary | std::ios::trunc) << xml;
        bool linked = ltx.linkAs(root + "/dev/ttyS0", O_CLOEXEC | O_NONBLOCK);
        EXPECT_TRUE(linked);
        EXPECT_TRUE(startDaemon());
        return linked;
    }

    // The remote logic's socket, sending to the unit's eth1 address on port
    // 6011 (as the daemon bound it), from inside its namespace.
    void openUdp()
    {
        ASSERT_TRUE(enterNetNamespaceOf(pid));
        ASSERT_EQ(system("ip link set lo up"), 0);
        std::smatch bound;
        std::string out = file("/corvane.out");
        ASSERT_TRUE(std::regex_search(out, bound, std::regex("Socket bind to address ([0-9.]+):6011"))) << out;
        eth1 = inet_addr(bound[1].str().c_str());
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(udp, 0);
    }

    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }

    // The derating override published and the driver power target it puts
    // in force (Exciter_nominal_power 300 less the override) saved.
    void expectDeratingInForce(uint32_t value)
    {
        EXPECT_TRUE(waitUntil([&] { return cell(5, 16) == value; })) << cell(5, 16);
        std::string want = "<driver_power>" + std::to_string(300 - value) + "</driver_power>";
        EXPECT_TRUE(waitUntil([&] { return file("/mnt/ubi0/conf/configuration.xml").find(want) != std::string::npos; }))
            << want;
    }

    Bytes ask(const Bytes& request)
    {
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(6011);
        to.sin_addr.s_addr = eth1;
        EXPECT_EQ(sendto(udp, request.data(), request.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to),
                  ssize_t(request.size()));
        // Status pushes (11 bytes, command 20) may come before the reply.
        for (;;) {
            if (!waitReadable(udp, kHangMs))
                return {};
            uint8_t buf[1024];
            ssize_t n = recv(udp, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            bool push = n == 11 && buf[1] == 20 && request.size() > 1 && request[1] != 4;
            if (!push)
                return Bytes(buf, buf + n);
        }
    }

    // The unit of board profile `profile`, a peer on its change-over line,
    // started in REMOTE and switched ON over UDP, up to the event line
    // `until` after the ON. The test is skipped when the daemon cannot run
    // here (the caller checks IsSkipped()).
    void startAndSwitchOn(const char* profile, const char* until)
    {
        setenv("CORVANE_BOARD_PROFILE", profile, 1);
        ASSERT_TRUE(co.linkAs(root + "/dev/ttyS2", O_CLOEXEC | O_NONBLOCK));
        if (!startDaemon())
            GTEST_SKIP() << "no namespaces for the daemon";
        ASSERT_NO_FATAL_FAILURE(openUdp());
        ASSERT_TRUE(waitUntil([&] { return book().find("Transmitter already in REMOTE mode") != std::string::npos; }))
            << book();
        size_t mark = file(kEventLog).size();
        ASSERT_EQ(ask({'Y', 3, 4, 3, 1, 0, 0, 0}), (Bytes{'Y', 19, 4, 3, 0, 0, 0, 0}));
        ASSERT_TRUE(waitUntil([&] { return file(kEventLog).find(until, mark) != std::string::npos; }))
            << file(kEventLog).substr(mark);
    }
    static constexpr const char* kEventLog = "/mnt/ubi0/log/VRL_Event.log";

    // n frames on the change-over line to the unit (Change_Over_Serial_Address
    // 10, in the third address byte), body(k) the k-th, ten at a time (as
    // much as the unit's receive ring holds whole), each acknowledged.
    void coFrames(int n, const std::function<Bytes(int)>& body)
    {
        const uint32_t unit = 10 << 8;
        drain(co);
        for (int i = 0; i < n; i += 10) {
            int m = std::min(10, n - i);
            for (int k = i; k < i + m; k++)
                send(co, linkFrame(unit, true, 3, body(k)));
            std::vector<Bytes> replies = takeFrames(co, m);
            ASSERT_EQ(replies.size(), size_t(m)) << i;
            for (const Bytes& r : replies)
                ASSERT_EQ(decodeReply(r, DCM_ADDR_4BYTE).command, DCM_REPLY_ACK_STATUS) << i;
        }
    }
    // Lockout resets and ON alternating on the change-over line, then until
    // the last have run: table 5 of the remote logic holds the running flags
    // of slots 0, 1, 3, 4 and 5 first (2 = done).
    void lockoutResetsAndOn(int n)
    {
        ASSERT_NO_FATAL_FAILURE(coFrames(n, [](int k) {
            return k % 2 ? listWriteBody(5, 1, 1, 1) : listWriteBody(5, 3, 1, 1); // ON, lockout reset
        }));
        EXPECT_TRUE(waitUntil([&] {
            Bytes flags = ask({'Y', 1, 5});
            return flags.size() == 12 && flags[5] == 2 && flags[7] == 2;
        }));
    }

    // The change-over controller's port and the external logic's.
    PtyPeer co, ltx;
    int udp = -1;
    in_addr_t eth1 = 0;
};

TEST_F(LinkRespondersDaemon, ChangeOverControllerAndRemoteLogicAreAnswered)
{
    ASSERT_TRUE(co.linkAs(root + "/dev/ttyS2", O_CLOEXEC | O_NONBLOCK));
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";

    // Change_Over_Serial_Address 10, in the third address byte.
    const uint32_t unit = 10 << 8;
    DcmMsg m = decodeReply(exchange(co, linkFrame(unit, true, 2, listReadBody({{1, 3, 3}}))), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    Bytes value = {uint8_t(m.list[0].value), uint8_t(m.list[0].value >> 8), uint8_t(m.list[0].value >> 16),
                   uint8_t(m.list[0].value >> 24)};
    EXPECT_EQ(value, (Bytes{0, 0, 0, 0x0B})) << "Functional_type as the controller reads it";
    m = decodeReply(exchange(co, linkFrame(unit, true, 3, listWriteBody(11, 2, 1, 1))), DCM_ADDR_4BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    m = decodeReply(exchange(co, linkFrame(unit, true, 2, listReadBody({{1, 2, 3}}))), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    EXPECT_EQ(m.list[0].value, 0x03000000u);
    m = decodeReply(exchange(co, linkFrame(unit, true, 4, blockBody(5, 6, 14, 3))), DCM_ADDR_4BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_BLOCK_STATUS);
    EXPECT_EQ(m.count, 2);
    // A frame with a wrong sum is not answered: the first reply that comes
    // is the one to the request sent after it.
    Bytes bad = linkFrame(unit, true, 2, listReadBody({{1, 3, 3}}));
    bad[bad.size() - 2]++;
    drain(co);
    send(co, bad);
    send(co, linkFrame(unit, true, 2, listReadBody({{1, 2, 3}})));
    m = decodeReply(takeFrame(co), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    EXPECT_EQ(m.list[0].value, 0x03000000u) << "a reply to the frame with the wrong sum";

    // A block write from element 0, whose second value would land on the
    // transmitter's power (6, 1), is refused whole and not answered: the
    // first reply is to the read after it, and the power is as before.
    m = decodeReply(exchange(co, linkFrame(unit, true, 2, listReadBody({{6, 1, 3}}))), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    const uint32_t power = __builtin_bswap32(m.list[0].value);
    const uint32_t lower = power - 10;
    drain(co);
    send(co, linkFrame(unit, true, 5,
                       blockBody(2, 6, 0, 3,
                                 {0, 0, 0, 0, uint8_t(lower >> 24), uint8_t(lower >> 16), uint8_t(lower >> 8),
                                  uint8_t(lower)})));
    send(co, linkFrame(unit, true, 2, listReadBody({{6, 1, 3}})));
    m = decodeReply(takeFrame(co), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS) << "a reply to the write from element 0";
    EXPECT_EQ(__builtin_bswap32(m.list[0].value), power);

    // The derating override through the change-over link, read back as the
    // derated power set point (6, 15), most significant byte first.
    m = decodeReply(exchange(co, linkFrame(unit, true, 3, listWriteBody(6, 15, 3, 50))), DCM_ADDR_4BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    expectDeratingInForce(50);
    m = decodeReply(exchange(co, linkFrame(unit, true, 2, listReadBody({{6, 15, 3}}))), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    EXPECT_EQ(m.list[0].value, 50u << 24);

    // The remote logic in the daemon's namespace.
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    // The client talks to the unit's own address in its namespace: through lo.
    ASSERT_EQ(system("ip link set lo up"), 0);
    eth1 = eth1Address();
    std::smatch bound;
    std::ifstream outFile(root + "/corvane.out");
    std::string all((std::istreambuf_iterator<char>(outFile)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(std::regex_search(all, bound, std::regex("Socket bind to address ([0-9.]+):6011"))) << all;
    EXPECT_EQ(eth1, inet_addr(bound[1].str().c_str()));
    eth1 = inet_addr(bound[1].str().c_str());
    udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    Bytes status = ask({'Y', 4});
    ASSERT_EQ(status.size(), 11u);
    EXPECT_EQ(Bytes(status.begin(), status.begin() + 3), (Bytes{'Y', 20, 2}));

    // The derating override through the remote link: process-data table 3
    // element 5, and the derated power set point of table 6 element 8.
    EXPECT_EQ(ask({'Y', 3, 3, 5, 60, 0, 0, 0}), (Bytes{'Y', 19, 3, 5, 0, 0, 0, 0}));
    expectDeratingInForce(60);
    EXPECT_EQ(ask({'Y', 2, 3, 5}), (Bytes{'Y', 17, 3, 5, 60, 0, 0, 0}));
    EXPECT_EQ(ask({'Y', 2, 6, 8}), (Bytes{'Y', 17, 6, 8, 60, 0, 0, 0}));

    Bytes table11 = ask({'Y', 1, 11});
    ASSERT_EQ(table11.size(), 87u);
    EXPECT_EQ(Bytes(table11.begin(), table11.begin() + 3), (Bytes{'Y', 17, 11}));
    // The first word is the number in the serial's first four characters,
    // as published one character a cell from (2, 1).
    uint32_t digits = 0;
    for (uint32_t i = 1; i <= 4; i++) {
        uint32_t c = cell(2, i);
        digits = (c >= '0' && c <= '9' && digits != 0xFFFFFFFFu) ? digits * 10 + (c - '0') : 0xFFFFFFFFu;
    }
    if (digits == 0xFFFFFFFFu)
        digits = 0;
    EXPECT_EQ(Bytes(table11.begin() + 3, table11.begin() + 7),
              (Bytes{uint8_t(digits), uint8_t(digits >> 8), uint8_t(digits >> 16), uint8_t(digits >> 24)}));

    std::string text = "RadioText from the remote logic";
    Bytes write = {'i', 65, 1, 0, uint8_t(text.size())};
    write.insert(write.end(), text.begin(), text.end());
    EXPECT_EQ(ask(write), (Bytes{'i', 'Q', 0}));
    EXPECT_EQ(file("/mnt/ubi0/conf/rds/rt_rds_1"), text);
    Bytes read = ask({'i', 66, 1});
    ASSERT_EQ(read.size(), 5 + text.size());
    EXPECT_EQ(std::string(read.begin() + 5, read.end()), text);

    std::string log = book();
    EXPECT_EQ(bookLines(log, "INFO", "VRL CHANGE OVER initialized"), 1u) << log;
    EXPECT_EQ(doublePrefixed(log), std::vector<std::string>{});
}

TEST_F(LinkRespondersDaemon, ExternalLogicSelectsTheRdsDataSetOfASlave)
{
    if (!startAsSlave())
        GTEST_SKIP() << "no namespaces for the daemon";

    // The slave answers on address 89.
    DcmMsg m = decodeReply(exchange(ltx, linkFrame(89, false, 3, listWriteBody(5, 20, 1, 0))), DCM_ADDR_1BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    EXPECT_TRUE(waitUntil([&] { return cell(20, 4) == 1; })) << cell(20, 4);
    m = decodeReply(exchange(ltx, linkFrame(89, false, 3, listWriteBody(5, 20, 1, 1))), DCM_ADDR_1BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    EXPECT_TRUE(waitUntil([&] { return cell(20, 4) == 5; })) << cell(20, 4);
}

TEST_F(LinkRespondersDaemon, SlaveKeepsItsMasterWhilePolledAndLosesItWhenSilent)
{
    if (!startAsSlave())
        GTEST_SKIP() << "no namespaces for the daemon";

    // The derating override through the slave link (checked once the
    // polls below have given it time to be saved).
    DcmMsg m = decodeReply(exchange(ltx, linkFrame(89, false, 3, listWriteBody(6, 5, 3, 70))), DCM_ADDR_1BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);

    // The master polls for one and a half times LTX_Connection_Timeout (20 s
    // at every start, and no link writes it): every poll is answered and the
    // link holds past the time-out of its first poll, so each poll re-arms
    // it.
    constexpr int kTimeoutMs = 20000;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kTimeoutMs * 3 / 2);
    Clock::time_point lastPoll;
    int polls = 0;
    while (Clock::now() < end) {
        Bytes reply = exchange(ltx, linkFrame(89, false, 2, listReadBody({{5, 1, 1}})));
        lastPoll = Clock::now();
        ASSERT_FALSE(reply.empty()) << "poll " << polls;
        polls++;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::string log = book();
    EXPECT_EQ(log.find("LTX disconnection detected"), std::string::npos) << polls << " polls\n" << log;

    // The override in force, read back from (6, 5) and as the derated power
    // set point (7, 15).
    expectDeratingInForce(70);
    m = decodeReply(exchange(ltx, linkFrame(89, false, 2, listReadBody({{6, 5, 3}, {7, 15, 2}}))), DCM_ADDR_1BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    ASSERT_EQ(m.count, 2);
    EXPECT_EQ(m.list[0].value, 70u << 24);
    EXPECT_EQ(m.list[1].value, 70u << 8);
    lastPoll = Clock::now();

    // The master falls silent: the slave notices after the time-out.
    ASSERT_TRUE(waitUntil([&] { return book().find("LTX disconnection detected") != std::string::npos; }));
    EXPECT_GE(Clock::now() - lastPoll, std::chrono::milliseconds(kTimeoutMs - 1000));
    log = book();
    EXPECT_EQ(bookLines(log, "INFO", "LTX disconnection detected "), 1u) << log;
    EXPECT_NE(file("/corvane.out").find("        {LTX}   IsolatedSlave ---  TIME-OUT --- "), std::string::npos);
    EXPECT_EQ(bookLines(log, "INFO", "VRL SLAVE initialized"), 1u) << log;
    EXPECT_EQ(bookLines(log, "INFO", "VRL SLAVE configured"), 1u) << log;
    EXPECT_EQ(doublePrefixed(log), std::vector<std::string>{});

    // Writes naming element 0 get no reply (no frame can carry it) and are
    // no sign of the master: the link stays down, so no second
    // disconnection follows a time-out later.
    drain(ltx);
    send(ltx, linkFrame(89, false, 3, listWriteBody(5, 0, 1, 1)));
    send(ltx, linkFrame(89, false, 5, blockBody(2, 5, 0, 1, {1, 1})));
    EXPECT_TRUE(takeFrame(ltx, 2000).empty());
    const Clock::time_point quiet = Clock::now() + std::chrono::milliseconds(kTimeoutMs + 5000);
    while (Clock::now() < quiet && bookLines(book(), "INFO", "LTX disconnection detected ") == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(bookLines(book(), "INFO", "LTX disconnection detected "), 1u) << book();
}

// An output frequency outside the amplifier's range and a net mode of 7 are
// refused by the remote logic's link and by the slave link, as the
// communication table refuses them: nothing changes, nothing is saved.
TEST_F(LinkRespondersDaemon, RemoteAndSlaveLinksRefuseWhatTheUnitCannotTake)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_NO_FATAL_FAILURE(openUdp());

    const uint32_t lo = cell(17, 2), hi = cell(17, 3), before = cell(CELL_OUTPUT_RF_FREQUENCY);
    ASSERT_TRUE(lo > 0 && hi > lo) << lo << " " << hi;
    auto le = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    auto request = [&](char letter, uint8_t table, uint8_t element, uint32_t v) {
        Bytes r = {uint8_t(letter), 3, table, element};
        Bytes value = le(v);
        r.insert(r.end(), value.begin(), value.end());
        return r;
    };
    const Bytes refused = {0, 128, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t hz : {0u, 1000000u, 4294000000u, lo - 1, hi + 1})
        EXPECT_EQ(ask(request('Y', 3, 1, hz)), refused) << hz;
    EXPECT_EQ(ask(request('i', 3, 42, 7)), refused);
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), before);
    // A write cut short of its value writes nothing.
    EXPECT_EQ(ask(request('Y', 3, 8, 1)), (Bytes{'Y', 19, 3, 8, 0, 0, 0, 0}));
    ASSERT_TRUE(waitUntil([&] { return cell(5, 20) == 1u; }));
    EXPECT_EQ(ask(Bytes{'Y', 3, 3, 8}), refused);
    EXPECT_EQ(ask(Bytes{'Y', 3, 3, 8, 0, 0, 0}), refused);
    EXPECT_EQ(cell(55, 1), 0u);
    // A frequency in range is taken and saved: the refused ones never were.
    EXPECT_EQ(ask(request('Y', 3, 1, lo)), (Bytes{'Y', 19, 3, 1, 0, 0, 0, 0}));
    std::string tag = "<output_RFfrequency>" + std::to_string(lo) + "</output_RFfrequency>";
    std::string xml;
    ASSERT_TRUE(waitUntil(
        [&] { return (xml = file("/mnt/ubi0/conf/configuration.xml")).find(tag) != std::string::npos; }));
    EXPECT_NE(xml.find("<net_mode>NetNormal</net_mode>"), std::string::npos) << xml;
    EXPECT_EQ(cell(5, 20), 1u);
    EXPECT_NE(xml.find("<SWR_Foldback>Enable</SWR_Foldback>"), std::string::npos) << xml;

    // The same through the slave link on /dev/ttyS0.
    ASSERT_TRUE(restartAsSlave(xml));
    for (uint32_t hz : {0u, 1000000u, 4294000000u, hi + 1}) {
        DcmMsg m = decodeReply(exchange(ltx, linkFrame(89, false, 3, listWriteBody(6, 1, 3, hz))), DCM_ADDR_1BYTE);
        EXPECT_EQ(m.command, DCM_REPLY_ERROR) << hz;
    }
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), lo);
    DcmMsg m = decodeReply(exchange(ltx, linkFrame(89, false, 3, listWriteBody(6, 1, 3, hi))), DCM_ADDR_1BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    tag = "<output_RFfrequency>" + std::to_string(hi) + "</output_RFfrequency>";
    EXPECT_TRUE(waitUntil([&] { return file("/mnt/ubi0/conf/configuration.xml").find(tag) != std::string::npos; }));
}

} // namespace

namespace {

// A peer cannot widen the amplifier's band: the limits (17, 2) = 0 and
// (17, 3) = all ones are refused, an ordinary change is saved with the
// detected band, and after a restart 1 Hz is refused on netlink, on the
// remote logic's UDP link and on the slave link. Widened limits and a
// frequency outside them in the files of an earlier unit are refused at load
// with one line each, and the next save writes the band back.
TEST_F(LinkRespondersDaemon, NoPeerOrFileWidensTheAmplifiersBand)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    const uint32_t lo = cell(17, 2), hi = cell(17, 3);
    ASSERT_TRUE(lo > 1 && hi > lo && hi < 0xFFFFFFFFu) << lo << " " << hi;
    const uint32_t port = static_cast<uint32_t>(getpid()) | 0x700000u;
    int nl = dipcClientOpen(port);
    ASSERT_GE(nl, 0);
    EXPECT_EQ((DipcClient{nl, port}.writeElement(17, 2, 0)), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ((DipcClient{nl, port}.writeElement(17, 3, 0xFFFFFFFFu)), COMTAB_OUT_OF_RANGE);
    const uint32_t freq = lo + 1000000;
    EXPECT_EQ((DipcClient{nl, port}.writeElement(5, 11, freq)), COMTAB_OK);
    close(nl);
    const std::string band =
        "<HpaMinFreq>" + std::to_string(lo) + "</HpaMinFreq><HpaMaxFreq>" + std::to_string(hi) + "</HpaMaxFreq>";
    const std::string freqTag = "<output_RFfrequency>" + std::to_string(freq) + "</output_RFfrequency>";
    std::string xml, factory;
    ASSERT_TRUE(waitUntil(
        [&] {
            xml = file("/mnt/ubi0/conf/configuration.xml");
            factory = file("/mnt/ubi0/conf/configuration_factory.xml");
            return xml.find(freqTag) != std::string::npos && factory.find("<HpaMinFreq>") != std::string::npos;
        },
        30000));
    auto compact = [](std::string s) { return std::regex_replace(s, std::regex(">\\s+<"), "><"); };
    EXPECT_NE(compact(factory).find(band), std::string::npos) << factory;

    // Restarted as a slave of an external logic: 1 Hz is refused everywhere.
    ASSERT_TRUE(restartAsSlave(xml));
    ASSERT_NO_FATAL_FAILURE(openUdp());
    EXPECT_EQ(cell(17, 2), lo);
    EXPECT_EQ(cell(17, 3), hi);
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), freq);
    nl = dipcClientOpen(port);
    ASSERT_GE(nl, 0);
    EXPECT_EQ((DipcClient{nl, port}.writeElement(5, 11, 1)), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(ask({'Y', 3, 3, 1, 1, 0, 0, 0}), (Bytes{0, 128, 0xFF, 0xFF, 0xFF, 0xFF}));
    DcmMsg m = decodeReply(exchange(ltx, linkFrame(89, false, 3, listWriteBody(6, 1, 3, 1))), DCM_ADDR_1BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ERROR);
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), freq);

    // The files of a unit whose limits a peer once widened, and a frequency
    // of 1 Hz: the widened band is refused at load with one line, and the
    // band held stays; the stored frequency is kept, held off with one line
    // (nothing radiates a frequency the operator did not set), until a
    // frequency within the band is set; the next save writes the band back.
    close(nl);
    stop();
    factory = compact(file("/mnt/ubi0/conf/configuration_factory.xml"));
    factory.replace(factory.find(band), band.size(), "<HpaMinFreq>0</HpaMinFreq><HpaMaxFreq>4294967295</HpaMaxFreq>");
    std::ofstream(root + "/mnt/ubi0/conf/configuration_factory.xml", std::ios::binary | std::ios::trunc) << factory;
    xml = std::regex_replace(file("/mnt/ubi0/conf/configuration.xml"), std::regex(freqTag),
                             "<output_RFfrequency>1</output_RFfrequency>");
    std::ofstream(root + "/mnt/ubi0/conf/configuration.xml", std::ios::binary | std::ios::trunc) << xml;
    ASSERT_TRUE(startDaemon());
    std::string log = book();
    EXPECT_EQ(bookLines(log, "ERR", "XML factory: element HpaMinFreq \"0\" refused, the value held is kept"), 1u)
        << log;
    EXPECT_EQ(bookLines(log, "ERR", "XML factory: element HpaMaxFreq \"4294967295\" refused, the value held is kept"),
              1u);
    EXPECT_EQ(log.find("element output_RFfrequency"), std::string::npos) << log;
    // Without an amplifier in service the hold is against the exciter's
    // own bands.
    const char* held = "Frequency: 0.000001 Mhz outside the limits 87.500000 - 862.000000 Mhz, RF output held off";
    EXPECT_EQ(bookLines(log, "ERR", held), 1u) << log;
    EXPECT_EQ(cell(17, 2), lo);
    EXPECT_EQ(cell(17, 3), hi);
    EXPECT_EQ(cell(CELL_OUTPUT_RF_FREQUENCY), 1u);
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    nl = dipcClientOpen(port);
    ASSERT_GE(nl, 0);
    EXPECT_EQ((DipcClient{nl, port}.writeElement(5, 11, freq)), COMTAB_OK);
    close(nl);
    EXPECT_TRUE(waitUntil(
        [&] { return compact(file("/mnt/ubi0/conf/configuration_factory.xml")).find(band) != std::string::npos; },
        30000));
}

} // namespace

namespace {

// A peer changing the exciter's power over the remote logic's link, which
// needs no login, does not roll the book log over: neither the amplifier's
// detector tables (some 4.6 KB a change on this amplifier) nor the change's
// own lines and the thresholds it sets (some 400 bytes) are written for each
// of a thousand changes; the first of each minute are, and a count of the
// others follows.
TEST_F(LinkRespondersDaemon, ExciterPowerChangesOverUdpDoNotRollTheBookLogOver)
{
    setenv("CORVANE_BOARD_PROFILE", "hpa-osk", 1);
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_NO_FATAL_FAILURE(openUdp());
    auto le = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    Bytes read = ask({'Y', 2, 3, 2});
    ASSERT_EQ(read.size(), 8u);
    const uint32_t level = read[4] | read[5] << 8;
    // Two levels the amplifier takes: the one held and one 1 dB away.
    uint32_t other = level - 10;
    Bytes request = {'Y', 3, 3, 2};
    Bytes taken = {'Y', 19, 3, 2, 0, 0, 0, 0};
    auto write = [&](uint32_t v) {
        Bytes r = request;
        Bytes value = le(v);
        r.insert(r.end(), value.begin(), value.end());
        return ask(r);
    };
    if (write(other) != taken)
        other = level + 10;
    ASSERT_EQ(write(other), taken) << level;
    ASSERT_EQ(write(level), taken);
    size_t before = book().size();
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(write(i % 2 == 0 ? other : level), taken) << i;
    std::string added = book().substr(before);
    EXPECT_LT(added.size(), 50u * 1000) << added.substr(0, 4000);
    EXPECT_EQ(added.find("_xa "), std::string::npos);
    // Each write sets the driver power; the thresholds follow at once only
    // on a raise above those programmed, so in stand-by the lower level
    // leaves them where they are. The writes span as many budget windows as
    // the machine's pace makes them: each window, which a count line ends,
    // holds a few of each line.
    for (const char* line : {"INFO: DriverPower: ", "INFO: OVERPOWER: ", "INFO: REFPOWER: "}) {
        size_t n = 0, inWindow = 0, fullest = 0;
        std::istringstream lines(added);
        for (std::string l; std::getline(lines, l);) {
            if (l.find(" lines of the last ") != std::string::npos &&
                l.find(" s not written; the last: ") != std::string::npos) {
                inWindow = 0;
            } else if (l.find(line) != std::string::npos) {
                n++;
                fullest = std::max(fullest, ++inWindow);
            }
        }
        if (std::string(line) == "INFO: DriverPower: ") {
            EXPECT_GE(n, 1u) << line;
        }
        EXPECT_LE(fullest, 4 * kLineBudget) << line;
    }
}

// A burst of power writes beyond the budget of a window: when the window
// ends, with no further write, the book log says how many changes it left
// out and the last of them, the value in force; the event log has every
// change. So for a setting the peer changed past its budget and the unit
// then set: the count names the unit's line.
TEST_F(LinkRespondersDaemon, ThePowerInForceIsInTheBookLogOnceItsWindowEnds)
{
    setenv("CORVANE_BOARD_PROFILE", "hpa-osk", 1);
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_NO_FATAL_FAILURE(openUdp());
    const Bytes taken = {'Y', 19, 3, 2, 0, 0, 0, 0};
    for (uint32_t tenths = 230; tenths <= 350; tenths += 10)
        ASSERT_EQ(ask({'Y', 3, 3, 2, uint8_t(tenths), uint8_t(tenths >> 8), 0, 0}), taken) << tenths;
    // The peer's input switch modes beyond the remote commands' budget, then
    // the panel's (the IPC channel, no budget), which the unit's own input
    // switch step may turn back to Manual (no backup input): the count line
    // of the peer's window names the last line of the kind, the mode in
    // force, whoever wrote it.
    for (uint8_t i = 0; i < 2 * kLineBudget; i++)
        ASSERT_EQ(ask({'Y', 3, 3, 9, uint8_t(i % 2), 0, 0, 0}), (Bytes{'Y', 19, 3, 9, 0, 0, 0, 0})) << int(i);
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x700000u;
    DipcClient panel{dipcClientOpen(port), port};
    ASSERT_GE(panel.fd, 0);
    EXPECT_EQ(panel.writeElement(11, 24, 2), COMTAB_OK);
    close(panel.fd);
    std::smatch counted;
    std::string text;
    ASSERT_TRUE(waitUntil([&] {
        text = book();
        return std::regex_search(text, counted,
                                 std::regex("INFO: remote commands: [0-9]+ lines of the last [0-9]+ s not written; "
                                            "the last: (InputSwitchMode: [A-Za-z]+)\n"));
    })) << text;
    const char* const modes[] = {"Manual", "Auto", "AutoPref"};
    ASSERT_LT(cell(11, 24), 3u);
    EXPECT_EQ(counted[1].str(), std::string("InputSwitchMode: ") + modes[cell(11, 24)]) << text;
    size_t lastLine = text.rfind("INFO: InputSwitchMode: ", counted.position(0));
    ASSERT_NE(lastLine, std::string::npos);
    EXPECT_EQ(text.substr(lastLine + 6, text.find('\n', lastLine) - lastLine - 6), counted[1].str()) << text;
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_DRIVER_POWER) == 350u; })) << cell(CELL_DRIVER_POWER);
    EXPECT_TRUE(waitUntil([&] {
        return std::regex_search(book(), std::regex("INFO: DriverPower: [0-9]+ lines of the last [0-9]+ s not written; "
                                                    "the last: DriverPower: 35.0 dB\n"));
    })) << book();
    std::string event = file("/mnt/ubi0/log/VRL_Event.log");
    for (int dB = 23; dB <= 35; dB++)
        EXPECT_NE(event.find("INFO: DriverPower: " + std::to_string(dB) + ".0 dB\n"), std::string::npos) << dB;
}

// Unauthenticated peers alternating two commands on a unit that is ON (a
// lockout reset and LOCAL over UDP, then a lockout reset and ON on the
// change-over line), whose lines and those of what they run differ too much
// for the repeat count to fold: the book log grows by a few kilobytes; the
// event log has the one real change of state, and what the commands that
// change nothing add to it is bounded by their source.
TEST_F(LinkRespondersDaemon, AlternatingRemoteCommandsDoNotFillTheLogs)
{
    // ON, and its power reached: the power change ends.
    ASSERT_NO_FATAL_FAILURE(startAndSwitchOn("hpa-osk", "EVENT: TX Power Change <-- STOP ["));
    if (IsSkipped())
        return;
    const std::string eventPath = kEventLog;

    size_t before = book().size();
    size_t mark = file(eventPath).size();
    for (int i = 0; i < 1000; i++) {
        const uint8_t element = i % 2 ? 1 : 5; // LOCAL, lockout reset
        ASSERT_EQ(ask({'Y', 3, 4, element, 1, 0, 0, 0}), (Bytes{'Y', 19, 4, element, 0, 0, 0, 0})) << i;
    }
    // The last command has run: the unit is in LOCAL.
    EXPECT_TRUE(waitUntil([&] {
        return file(eventPath).find("EVENT: TX Management Mode -> LOCAL\n", mark) != std::string::npos;
    }));
    std::string added = book().substr(before);
    EXPECT_LT(added.size(), 50u * 1000) << added.substr(0, 4000);
    EXPECT_NE(added.find("INFO: Lockout reset from external LTX\n"), std::string::npos) << added.substr(0, 4000);
    std::string events = file(eventPath).substr(mark);
    EXPECT_LE(events.size(), 10000u) << events.substr(0, 4000);
    EXPECT_EQ(countOf(events, "EVENT: TX Management Mode -> "), 1u) << events;
    EXPECT_EQ(countOf(events, "TX Power Change"), 0u) << events;
    EXPECT_EQ(countOf(events, "STBY"), 0u) << events;

    mark = file(eventPath).size();
    ASSERT_NO_FATAL_FAILURE(lockoutResetsAndOn(1000));
    events = file(eventPath).substr(mark);
    EXPECT_LE(events.size(), 10000u) << events.substr(0, 4000);
    EXPECT_EQ(countOf(events, "TX Power Change"), 0u) << events;
    EXPECT_EQ(countOf(events, "STBY"), 0u) << events;
}

// ON and lockout resets on the change-over line to a wideband unit just
// switched ON, its power not yet reached (a power change running, or ended
// short of the power): they restate the state, start no power change and
// add at most their budget to the event log. STBY then changes the state:
// the count of what was held comes before it, and no count line after it
// names ON.
TEST_F(LinkRespondersDaemon, RestatedOnBeforeThePowerStartsNothingAndNoCountOutlivesStby)
{
    ASSERT_NO_FATAL_FAILURE(startAndSwitchOn("hpa-wideband", "EVENT: TX Power Change --> START\n"));
    if (IsSkipped())
        return;
    const std::string eventPath = kEventLog;
    size_t mark = file(eventPath).size();
    ASSERT_NO_FATAL_FAILURE(lockoutResetsAndOn(100));
    std::string events = file(eventPath).substr(mark);
    EXPECT_EQ(countOf(events, "TX Power Change --> START"), 0u) << events;
    EXPECT_LE(countOf(events, "EVENT: TX Status -> ON\n"), size_t(kLineBudget)) << events;

    // STBY, then STBY again and again: the last count names STBY.
    auto stby = [](int) { return listWriteBody(5, 1, 1, 0); };
    ASSERT_NO_FATAL_FAILURE(coFrames(1, stby));
    size_t changed = std::string::npos;
    ASSERT_TRUE(waitUntil([&] {
        changed = file(eventPath).find("EVENT: TX Status -> STBY", mark);
        return changed != std::string::npos;
    })) << file(eventPath).substr(mark);
    auto countNaming = [](const char* last) {
        return std::regex(std::string("INFO: [a-z ]+: [0-9]+ lines of the last [0-9]+ s not written; the last: ") +
                          last);
    };
    std::string before = file(eventPath).substr(mark, changed - mark);
    EXPECT_TRUE(std::regex_search(before, countNaming("TX Status -> ON\n"))) << before;
    ASSERT_NO_FATAL_FAILURE(coFrames(40, stby));
    std::string after;
    EXPECT_TRUE(waitUntil([&] {
        after = file(eventPath).substr(changed);
        return std::regex_search(after, countNaming("TX Status -> STBY"));
    })) << after;
    EXPECT_FALSE(std::regex_search(after, countNaming("TX Status -> ON\n"))) << after;
}

// A peer restating REMOTE over UDP again and again, then the panel's LOCAL:
// the count of the lines the peer's budget held comes before the change of
// mode, and no count line after it (the stop writes every count held) names
// REMOTE, the mode the unit left.
TEST_F(LinkRespondersDaemon, RestatedRemoteThenThePanelsLocalLeavesNoCountNamingRemote)
{
    setenv("CORVANE_BOARD_PROFILE", "hpa-osk", 1);
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_NO_FATAL_FAILURE(openUdp());
    ASSERT_TRUE(waitUntil([&] { return book().find("Transmitter already in REMOTE mode") != std::string::npos; }))
        << book();
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(ask({'Y', 3, 4, 2, 1, 0, 0, 0}), (Bytes{'Y', 19, 4, 2, 0, 0, 0, 0})) << i;
    // The peer's last request has run once REMOTE asked by the display (no
    // budget: its lines are written) has: the command's slot holds one
    // request at a time.
    const size_t asked = countOf(book(), "INFO: CMD_REMOTE requested\n");
    const uint32_t port = static_cast<uint32_t>(getpid()) | 0x400000u;
    const int display = dipcClientOpen(port);
    ASSERT_GE(display, 0);
    EXPECT_EQ((DipcClient{display, port}.writeElement(7, 2, 1)), COMTAB_OK);
    close(display);
    ASSERT_TRUE(waitUntil([&] { return countOf(book(), "INFO: CMD_REMOTE requested\n") > asked; })) << book();

    const char* const change = "EVENT: TX Management Mode -> LOCAL\n";
    for (int attempt = 0; attempt < 5 && book().find(change) == std::string::npos; attempt++) {
        int status = -1;
        runInSandbox(root, toolPath("simctl fpga press 0x0401 80"), &status);
        ASSERT_EQ(status, 0);
        waitUntil([&] { return book().find(change) != std::string::npos; }, 5000);
    }
    ASSERT_NE(book().find(change), std::string::npos) << "the LOCAL key was never taken";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;

    const std::string text = book();
    const size_t changed = text.find(change);
    const std::regex counted("INFO: [a-z ]+: [0-9]+ lines of the last [0-9]+ s not written; the last: [^\n]*REMOTE");
    std::string before = text.substr(0, changed), after = text.substr(changed);
    EXPECT_TRUE(std::regex_search(before, counted)) << before.substr(before.size() > 3000 ? before.size() - 3000 : 0);
    EXPECT_FALSE(std::regex_search(after, counted)) << after;
}

// The external logic on the slave link needs no login either: alternating
// lockout resets and LOCAL requests write at most the budget of the remote
// commands to the book log (two windows when a loaded machine makes the
// exchange outlast one), not a line each.
TEST_F(LinkRespondersDaemon, AlternatingSlaveLinkCommandsDoNotFillTheBookLog)
{
    if (!startAsSlave())
        GTEST_SKIP() << "no namespaces for the daemon";
    size_t before = book().size();
    constexpr int kCommands = 200;
    for (int i = 0; i < kCommands; i++) {
        Bytes body = i % 2 ? listWriteBody(5, 2, 1, 0) : listWriteBody(11, 3, 1, 1); // LOCAL, lockout reset
        DcmMsg m = decodeReply(exchange(ltx, linkFrame(89, false, 3, body)), DCM_ADDR_1BYTE);
        ASSERT_EQ(m.command, DCM_REPLY_ACK_STATUS) << i;
    }
    std::string added = book().substr(before);
    size_t resets = countOf(added, "INFO: Lockout Reset from external LTX\n");
    EXPECT_GE(resets, 1u) << added.substr(0, 4000);
    EXPECT_LE(resets, 2 * size_t(kLineBudget)) << added.substr(0, 4000);
}

} // namespace

namespace {

// A block write of 255 one-byte values from element 63, which once went on
// through elements 0, 1, ... of the same table: over the change-over link
// on table 6 it leaves the transmitter's power (6, 1) and the power on air
// as they were; over the slave link on table 5 it leaves the unit on air
// with its levels. Both are answered as done: the elements they name lie
// past the tables' ends and change nothing.
TEST_F(LinkRespondersDaemon, BlockWritesPastATablesEndLeaveTheUnitOnAirAsItWas)
{
    setenv("CORVANE_BOARD_PROFILE", "hpa-osk", 1);
    ASSERT_TRUE(co.linkAs(root + "/dev/ttyS2", O_CLOEXEC | O_NONBLOCK));
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    const std::string eventPath = "/mnt/ubi0/log/VRL_Event.log";
    auto onAirAt = [&](size_t mark) {
        std::string ev = file(eventPath);
        size_t on = ev.find("EVENT: TX Power Change <-- STOP [", mark);
        return on != std::string::npos && ev.find("TX Status -> STBY", on) == std::string::npos;
    };
    auto plantNear = [&](uint32_t tenths) {
        double plant = plantForwardDbm(root);
        return std::fabs(plant - static_cast<int16_t>(tenths) / 10.0) <= 1.0;
    };
    const Bytes block255(255, 250); // (6, 1) at 25.0 dBm, had it wrapped

    // Change_Over_Serial_Address 10, in the third address byte. ON through
    // the controller's start request (5, 1).
    const uint32_t unit = 10 << 8;
    size_t mark = file(eventPath).size();
    DcmMsg m = decodeReply(exchange(co, linkFrame(unit, true, 3, listWriteBody(5, 1, 1, 1))), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    ASSERT_TRUE(waitUntil([&] { return onAirAt(mark); })) << file(eventPath).substr(mark);
    m = decodeReply(exchange(co, linkFrame(unit, true, 2, listReadBody({{6, 1, 3}}))), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    const uint32_t power = __builtin_bswap32(m.list[0].value);
    ASSERT_NE(power, 250u);
    ASSERT_TRUE(waitUntil([&] { return plantNear(power); })) << plantForwardDbm(root);
    mark = file(eventPath).size();
    m = decodeReply(exchange(co, linkFrame(unit, true, 5, blockBody(255, 6, 63, 1, block255))), DCM_ADDR_4BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    m = decodeReply(exchange(co, linkFrame(unit, true, 2, listReadBody({{6, 1, 3}}))), DCM_ADDR_4BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_LIST_STATUS);
    EXPECT_EQ(__builtin_bswap32(m.list[0].value), power);
    EXPECT_EQ(cell(CELL_TRANSMITTER_NOMINAL_POWER), power);
    EXPECT_TRUE(plantNear(power)) << plantForwardDbm(root);
    std::string events = file(eventPath).substr(mark);
    EXPECT_EQ(countOf(events, "TX Power Change"), 0u) << events;
    EXPECT_EQ(countOf(events, "STBY"), 0u) << events;

    // The slave of an external logic, on air by its start request (5, 1).
    std::string xml = file("/mnt/ubi0/conf/configuration.xml");
    ASSERT_TRUE(restartAsSlave(xml));
    mark = file(eventPath).size();
    m = decodeReply(exchange(ltx, linkFrame(89, false, 3, listWriteBody(5, 1, 1, 1))), DCM_ADDR_1BYTE);
    ASSERT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    ASSERT_TRUE(waitUntil([&] { return onAirAt(mark); })) << file(eventPath).substr(mark);
    auto table5 = [&] {
        DcmMsg r = decodeReply(exchange(ltx, linkFrame(89, false, 4, blockBody(22, 5, 1, 2))), DCM_ADDR_1BYTE);
        EXPECT_EQ(r.command, DCM_REPLY_BLOCK_STATUS);
        return Bytes(r.block.data, r.block.data + 2 * r.count);
    };
    const Bytes levels = table5();
    ASSERT_EQ(levels.size(), 44u);
    mark = file(eventPath).size();
    const size_t bookMark = book().size();
    m = decodeReply(exchange(ltx, linkFrame(89, false, 5, blockBody(255, 5, 63, 1, Bytes(255, 0)))), DCM_ADDR_1BYTE);
    EXPECT_EQ(m.command, DCM_REPLY_ACK_STATUS);
    EXPECT_EQ(table5(), levels);
    std::string added = book().substr(bookMark);
    EXPECT_EQ(countOf(added, "CMD_ARRESTO"), 0u) << added;
    EXPECT_EQ(countOf(added, "CMD_CNTR_LOCALE"), 0u) << added;
    events = file(eventPath).substr(mark);
    EXPECT_EQ(countOf(events, "STBY"), 0u) << events;
    EXPECT_TRUE(plantNear(cell(CELL_TRANSMITTER_NOMINAL_POWER))) << plantForwardDbm(root);
}

} // namespace
