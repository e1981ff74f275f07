// The running daemon against hostile or broken peers: network writes the
// rear port cannot take, a wrong control_net.xml, a peer that trickles bytes
// on a link port, and a flood of empty connections.
#include "base/logs.h"
#include "testing/daemonSandbox.h"
#include "ids/comtabResults.h"
#include "testing/dipcClient.h"
#include "testing/ptyPeer.h"
#include "testing/testNetwork.h"
#include "testing/testSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = DipcBytes;

std::string controlNet(const char* rearAddress, const char* rearNetmask)
{
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<vrl><platform>"
                       "<front_Ethernet_IP_address>192.168.7.10</front_Ethernet_IP_address>"
                       "<front_Ethernet_IP_gateway>0.0.0.0</front_Ethernet_IP_gateway>"
                       "<rear_Ethernet_IP_address>") +
           rearAddress +
           "</rear_Ethernet_IP_address>"
           "<rear_Ethernet_IP_gateway>0.0.0.0</rear_Ethernet_IP_gateway>"
           "<front_Ethernet_IP_netmask>255.255.255.0</front_Ethernet_IP_netmask>"
           "<rear_Ethernet_IP_netmask>" +
           rearNetmask + "</rear_Ethernet_IP_netmask></platform></vrl>\n";
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string commandOutput(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

class PeerSafetyDaemon : public DaemonSandboxTest {
protected:
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
        DaemonSandboxTest::TearDown();
    }

    bool startDaemon()
    {
        return startReady([] { return system("ip link set lo up") == 0; });
    }

    int client(uint32_t port)
    {
        int fd = dipcClientOpen(port);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }

    // A netlink write and its result word, -1 when no reply came.
    int64_t writeElement(int fd, uint32_t port, uint32_t table, uint32_t element, uint32_t value)
    {
        return DipcClient{fd, port}.writeElement(table, element, value);
    }

    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }

    // From the daemon's network namespace, 1000 connections to the factory
    // port, every second one ended by a reset when `resets`; *before is the
    // book log's size before them. The connections made.
    int connectionFlood(bool resets, size_t* before);

    // A status request to the remote link on `address` from the daemon's
    // namespace: true when its reply comes within a second.
    static bool remoteAnswers(const char* address) { return remoteLinkAnswers(address); }

    std::vector<int> fds;
};

// A wrong rear address or netmask in control_net.xml: the unit starts, keeps
// its previous settings on eth1 and says why; the same values written over
// netlink are refused.
TEST_F(PeerSafetyDaemon, RearSettingsTheInterfaceCannotTakeAreRefusedAndNeverStopTheStart)
{
    struct Case {
        const char* address;
        const char* netmask;
        const char* line;
    } cases[] = {{"10.200.8.30", "255.0.255.0",
                  "ERR: eth1: netmask 255.0.255.0 is not a contiguous netmask, previous settings kept\n"},
                 {"224.0.0.1", "255.255.255.0",
                  "ERR: eth1: address 224.0.0.1 is not a unicast host address, previous settings kept\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(system(("mkdir -p " + root + "/mnt/ubi0/conf").c_str()), 0);
        std::ofstream(root + "/mnt/ubi0/conf/control_net.xml") << controlNet(c.address, c.netmask);
        if (!startDaemon())
            GTEST_SKIP() << "no namespaces for the daemon";
        EXPECT_NE(book().find(c.line), std::string::npos) << book();
        std::string ns = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
        std::string addrs = commandOutput(ns + "ip -4 -br addr show eth1");
        EXPECT_NE(addrs.find("UP"), std::string::npos) << addrs;
        EXPECT_NE(addrs.find("10.200.8.25/24"), std::string::npos) << addrs;
        EXPECT_NE(file("/corvane.out").find("Socket bind to address 10.200.8.25:6011"), std::string::npos);

        ASSERT_TRUE(enterNetNamespaceOf(pid));
        uint32_t port = static_cast<uint32_t>(getpid()) | 0x400000u;
        int fd = client(port);
        EXPECT_EQ(writeElement(fd, port, 18, 11, inet_addr("255.0.255.0")), COMTAB_OUT_OF_RANGE);
        EXPECT_EQ(writeElement(fd, port, 18, 10, inet_addr("224.0.0.1")), COMTAB_OUT_OF_RANGE);
        EXPECT_EQ(cell(CELL_REAR_ETHERNET_IP_ADDRESS), ntohl(inet_addr("10.200.8.25")));
        EXPECT_EQ(cell(CELL_REAR_ETHERNET_IP_NETMASK), ntohl(inet_addr("255.255.255.0")));
        EXPECT_EQ(writeElement(fd, port, 18, 11, inet_addr("255.255.0.0")), COMTAB_OK);
        EXPECT_TRUE(waitUntil([&] { return cell(CELL_REAR_ETHERNET_IP_NETMASK) == 0xFFFF0000u; }));
        stop();
        for (int f : fds)
            close(f);
        fds.clear();
    }
}

// The rear port's network write refuses what its apply would refuse (the
// subnet's network or broadcast address as address or gateway, a gateway
// outside the subnet): 11, nothing stored, and an apply then finds nothing
// to replace. A new address applied moves the remote link's socket to it.
// A gateway on the broadcast address in control_net.xml is refused at load
// with one line, and the unit keeps the settings it starts with.
TEST_F(PeerSafetyDaemon, RearAddressesTheApplyWouldRefuseAreRefusedWhenWritten)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x700000u;
    int fd = client(port);
    // The rear port's defaults: 10.200.8.25/24 through 10.200.8.254.
    ASSERT_EQ(cell(CELL_REAR_ETHERNET_IP_ADDRESS), ntohl(inet_addr("10.200.8.25")));
    EXPECT_EQ(writeElement(fd, port, 18, 10, inet_addr("10.200.8.255")), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(writeElement(fd, port, 18, 10, inet_addr("10.200.8.0")), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(writeElement(fd, port, 18, 12, inet_addr("10.200.9.1")), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(writeElement(fd, port, 18, 12, inet_addr("10.200.8.255")), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(writeElement(fd, port, 18, 12, inet_addr("10.200.8.0")), COMTAB_OUT_OF_RANGE);
    EXPECT_EQ(writeElement(fd, port, 18, 11, inet_addr("255.255.255.252")), COMTAB_OK) << "10.200.8.25 is a host of the /30";
    EXPECT_EQ(cell(CELL_REAR_ETHERNET_IP_ADDRESS), ntohl(inet_addr("10.200.8.25")));
    EXPECT_EQ(cell(CELL_REAR_ETHERNET_IP_GATEWAY), ntohl(inet_addr("10.200.8.254")));
    EXPECT_EQ(writeElement(fd, port, 18, 11, inet_addr("255.255.255.0")), COMTAB_OK);
    EXPECT_TRUE(remoteAnswers("10.200.8.25"));

    EXPECT_EQ(writeElement(fd, port, 18, 10, inet_addr("10.200.8.30")), COMTAB_OK);
    EXPECT_EQ(writeElement(fd, port, 18, 12, inet_addr("10.200.8.1")), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_REAR_ETHERNET_IP_GATEWAY) == ntohl(inet_addr("10.200.8.1")); }));
    EXPECT_EQ(writeElement(fd, port, 18, 13, 1), COMTAB_OK);
    EXPECT_TRUE(waitUntil([&] { return count(book(), "INFO: eth1 configuration changed") >= 1; })) << book();
    EXPECT_EQ(count(book(), "previous settings kept"), 0u) << book();
    std::string ns = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
    EXPECT_NE(commandOutput(ns + "ip -4 route show default").find("via 10.200.8.1 dev eth1"), std::string::npos);
    // The remote link hears on the new address (a request sent before its
    // socket moved is lost, as on a real network: the peer asks again).
    EXPECT_TRUE(waitUntil([&] { return remoteAnswers("10.200.8.30"); }));

    // Saved, then a broadcast gateway written into the file by hand.
    std::string net;
    ASSERT_TRUE(waitUntil([&] {
        net = file("/mnt/ubi0/conf/control_net.xml");
        return net.find("<rear_Ethernet_IP_address>10.200.8.30<") != std::string::npos &&
               net.find("<rear_Ethernet_IP_gateway>10.200.8.1<") != std::string::npos;
    })) << net;
    stop();
    for (int f : fds)
        close(f);
    fds.clear();
    net = std::regex_replace(net, std::regex("<rear_Ethernet_IP_gateway>[^<]*<"),
                             "<rear_Ethernet_IP_gateway>10.200.8.255<");
    std::ofstream(root + "/mnt/ubi0/conf/control_net.xml", std::ios::trunc) << net;
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    // The load's check of the rear port's settings refuses the file's set
    // with its line: the port keeps the settings it starts with, its default
    // route among them, and the remote link hears there.
    EXPECT_EQ(count(book(), "ERR: eth1: gateway 10.200.8.255 is the subnet's network or broadcast address, "
                            "previous settings kept\n"),
              1u)
        << book();
    EXPECT_EQ(cell(CELL_REAR_ETHERNET_IP_GATEWAY), ntohl(inet_addr("10.200.8.254")));
    ns = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
    std::string routes = commandOutput(ns + "ip -4 route show default");
    EXPECT_NE(routes.find("via 10.200.8.254 dev eth1"), std::string::npos) << routes;
    EXPECT_TRUE(waitUntil([&] { return remoteAnswers("10.200.8.25"); }));
}

// A peer that trickles bytes on the change-over port holds no turn of the
// link thread: the port is read without waiting, and netlink writes are
// answered while the bytes keep coming.
TEST_F(PeerSafetyDaemon, APeerTricklingBytesOnTtyS2HoldsNothing)
{
    PtyPeer peerLine;
    ASSERT_TRUE(peerLine.linkAs(root + "/dev/ttyS2", O_CLOEXEC | O_NONBLOCK));
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x500000u;
    int fd = client(port);

    // The port as the daemon set it up, seen from the peer's side of the
    // line (the settings belong to the line): a read of it returns what is
    // there, waiting neither for a count of bytes nor for a pause.
    int line = open(peerLine.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    fds.push_back(line);
    struct termios t {};
    ASSERT_EQ(tcgetattr(line, &t), 0);
    EXPECT_EQ(static_cast<int>(t.c_cc[VMIN]), 0) << "VMIN";
    EXPECT_EQ(static_cast<int>(t.c_cc[VTIME]), 0) << "VTIME";

    // The peer trickles until every write below is answered: a link thread
    // that the trickle holds answers none of them while it lasts.
    std::atomic<bool> done{false};
    std::atomic<unsigned> trickled{0};
    std::thread peer([&] {
        while (!done) {
            if (!peerLine.putRx({0x55})) {
                // The port's input is full: drain what echoes back, go on.
                peerLine.takeTx(0);
            } else {
                trickled++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    unsigned atFirst = 0;
    for (uint32_t v = 0; v < 20; v++) {
        EXPECT_EQ(writeElement(fd, port, 9, 20, 5 + v), COMTAB_OK) << "write " << v;
        if (v == 0)
            atFirst = trickled;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    unsigned atLast = trickled;
    done = true;
    peer.join();
    EXPECT_GT(atLast, atFirst) << "the peer trickled while the writes were answered";
    EXPECT_EQ(cell(9, 20), 24u) << "the last write is in force";
}

// A connection to the factory port, served or refused (nothing sent, or
// ended with a reset) as it ends: false when it could not be made.
bool factoryConnection(bool reset)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(50000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool made = connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
    if (made && reset) {
        struct linger now = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else if (made) {
        // Nothing sent; the server's close says it took the connection.
        shutdown(s, SHUT_WR);
        uint8_t buf[16];
        made = waitReadable(s, 5000) && read(s, buf, sizeof buf) == 0;
    }
    close(s);
    return made;
}

int PeerSafetyDaemon::connectionFlood(bool resets, size_t* before)
{
    if (!enterNetNamespaceOf(pid)) {
        ADD_FAILURE() << "cannot enter the daemon's network namespace";
        return 0;
    }
    *before = book().size();
    int made = 0;
    for (int i = 0; i < 1000; i++)
        made += factoryConnection(resets && i % 2 == 1) ? 1 : 0;
    return made;
}

// Empty connections to the factory port are one line each: a flood of them
// is counted and adds a few lines only.
TEST_F(PeerSafetyDaemon, AFloodOfEmptyConnectionsAddsAFewBookLines)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    size_t before = 0;
    int served = connectionFlood(false, &before);
    EXPECT_GE(served, 990);

    // Lines of another kind end the run: its count is written.
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x600000u;
    int fd = client(port);
    for (int i = 0; i < 10 && book().find("message repeated ", before) == std::string::npos; i++) {
        size_t reads = count(book(), "READ Operation not allowed");
        ASSERT_TRUE(dipcSend(fd, port, {0xFC, 0x02, 9, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        ASSERT_TRUE(waitUntil([&] { return count(book(), "READ Operation not allowed") > reads; }));
    }
    const std::string timeout = "INFO: TCP Error receiving command: Timeout";
    std::regex repeated("INFO: message repeated ([0-9]+) times: TCP Error receiving command: Timeout\n");
    const std::regex said("INFO: link connection errors: ([0-9]+) lines of the last [0-9]+ s not written; the last: "
                          "TCP Error receiving command: Timeout");
    // The flood's own lines: five in a row, then its count. A line of
    // another kind within the flood (the start-up's or the unit's own
    // alarms coming in while it runs) ends a run; the next run writes its
    // five lines again, as the budget of the link's connection errors
    // allows: the lines it holds are counted when its window ends.
    std::string added;
    size_t timeouts = 0, counted = 0, held = 0, longest = 0, runs = 0;
    auto tally = [&] {
        added = book().substr(before);
        timeouts = counted = held = longest = runs = 0;
        for (auto m = std::sregex_iterator(added.begin(), added.end(), repeated); m != std::sregex_iterator(); ++m)
            counted += std::stoul((*m)[1].str());
        size_t run = 0;
        std::istringstream lines(added);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (line.size() >= timeout.size() &&
                line.compare(line.size() - timeout.size(), timeout.size(), timeout) == 0) {
                timeouts++;
                runs += run == 0 ? 1 : 0;
                longest = std::max(longest, ++run);
            } else if (!line.empty()) {
                if (std::regex_search(line, m, said))
                    held += std::stoul(m[1].str());
                run = 0;
            }
        }
        return timeouts + counted + held >= static_cast<size_t>(served);
    };
    ASSERT_TRUE(waitUntil(tally, static_cast<int>(kBudgetSeconds * 1000) + 15000)) << added;
    EXPECT_EQ(timeouts + counted + held, static_cast<size_t>(served)) << added;
    if (held == 0)
        EXPECT_EQ(longest, 5u) << added;
    else
        EXPECT_LE(longest, 5u) << added;
    EXPECT_GE(count(added, "message repeated "), 1u) << added;
    EXPECT_LE(count(added, "message repeated "), runs) << added;
}

// Connections that alternate a silent close and a reset make two lines
// that alternate, which the repeat count does not fold: the budget of the
// link's connection errors writes the first of a window, and the count and
// the last of the others when the window ends. However many windows the
// flood spans (a busy machine makes it slower), each holds at most the
// budget's lines, and every connection's line is written or counted.
TEST_F(PeerSafetyDaemon, ConnectionsAlternatingACloseAndAResetAddAFewBookLines)
{
    if (!startDaemon())
        GTEST_SKIP() << "no namespaces for the daemon";
    size_t before = 0;
    const int served = connectionFlood(true, &before);
    EXPECT_GE(served, 990);
    const std::string timeout = "INFO: TCP Error receiving command: Timeout";
    const std::string reset = "INFO: TCP error receiving command: 104";
    const std::regex said("INFO: link connection errors: ([0-9]+) lines of the last [0-9]+ s not written; the last: "
                          "TCP (Error receiving command: Timeout|error receiving command: 104)");
    // A busy machine can order two connections' ends alike: the repeat
    // count folds the second line of such a pair.
    const std::regex repeated("INFO: message repeated ([0-9]+) times: "
                              "TCP (Error receiving command: Timeout|error receiving command: 104)");
    auto endsWith = [](const std::string& line, const std::string& tail) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The lines written, the lines counted by the budget and by the repeat
    // count, the windows that ended with a count, and the most lines
    // written in one window.
    size_t written = 0, counted = 0, folded = 0, windows = 0, fullest = 0;
    std::string added;
    auto tally = [&] {
        added = book().substr(before);
        written = counted = folded = windows = fullest = 0;
        size_t inWindow = 0;
        std::istringstream lines(added);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_search(line, m, said)) {
                counted += std::stoul(m[1].str());
                windows++;
                inWindow = 0;
            } else if (std::regex_search(line, m, repeated)) {
                folded += std::stoul(m[1].str());
            } else if (endsWith(line, timeout) || endsWith(line, reset)) {
                written++;
                fullest = std::max(fullest, ++inWindow);
            }
        }
        return written + counted + folded >= static_cast<size_t>(served);
    };
    // The last window's count comes when that window ends: up to a whole
    // window after the flood's last line, and the debug step after it.
    ASSERT_TRUE(waitUntil(tally, static_cast<int>(kBudgetSeconds * 1000) + 15000)) << added;
    EXPECT_EQ(written + counted + folded, static_cast<size_t>(served)) << added;
    EXPECT_GE(windows, 1u) << added;
    EXPECT_LE(fullest, kLineBudget) << added;
    EXPECT_LT(added.size(), 3000u * windows) << added;
    // Most lines are not written: counted by the budget, or folded by the
    // repeat count where a busy machine ends many connections alike in a
    // row.
    EXPECT_GE(counted + folded, 500u) << added;
}

} // namespace
