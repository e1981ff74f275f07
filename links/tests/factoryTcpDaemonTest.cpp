// The factory server of the running daemon, reached by a client inside the
// daemon's own network namespace on 127.0.0.1:50000.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"
#include "tools/unit/unitLinkFrames.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Loopback up in the daemon's fresh namespace (runs inside it).
bool raiseLoopback()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    struct ifreq r = {};
    strcpy(r.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &r) == 0;
    close(s);
    return ok;
}

// A request to the factory server (address 88) from `peer`, its checksum
// off by `checksumDelta`.
Bytes frame(uint8_t peer, uint8_t cmd, const Bytes& data, int checksumDelta = 0)
{
    Bytes f = peerLinkFrame(uint32_t{88} << 8 | peer, true, cmd, data);
    f[f.size() - 2] = static_cast<uint8_t>(f[f.size() - 2] + checksumDelta);
    return f;
}

class FactoryTcpDaemon : public DaemonSandboxTest {
protected:
    // Sends one request from a child in the daemon's network namespace and
    // returns what came back before the server closed the connection.
    // A request that must be answered: the server accepts when the
    // connection is made and drops it when the request is not there yet, so
    // a connection that lost that race is made again.
    Bytes answered(const Bytes& req)
    {
        Bytes r;
        for (int i = 0; i < 10 && r.empty() && (i == 0 || !waitAbandoned()); i++)
            r = exchange(req);
        return r;
    }
    Bytes exchange(const Bytes& req)
    {
        // Made before the fork: the child of a process with threads only
        // makes system calls.
        const std::string nsPath = "/proc/" + std::to_string(pid) + "/ns/net";
        const int attempts = 50 * testTimeScale();
        int p[2];
        if (pipe(p) != 0)
            return {};
        pid_t c = fork();
        if (c == 0) {
            close(p[0]);
            int ns = open(nsPath.c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                _exit(2);
            bool got = false;
            for (int attempt = 0; attempt < attempts && !got; attempt++) {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                struct sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_port = htons(50000);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
                    close(s);
                    usleep(100000);
                    continue;
                }
                // The request must be waiting when the server accepts.
                if (write(s, req.data(), req.size()) != static_cast<ssize_t>(req.size()))
                    _exit(3);
                uint8_t buf[512];
                ssize_t n;
                while ((n = read(s, buf, sizeof buf)) > 0) {
                    got = true;
                    if (write(p[1], buf, static_cast<size_t>(n)) < 0)
                        _exit(4);
                }
                close(s);
                break;
            }
            _exit(0);
        }
        close(p[1]);
        Bytes out;
        uint8_t buf[512];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            out.insert(out.end(), buf, buf + n);
        close(p[0]);
        waitpid(c, nullptr, 0);
        return out;
    }
};

TEST_F(FactoryTcpDaemon, ServesReadsAndWritesAndDropsBadFrames)
{
    if (!startReady(raiseLoopback))
        return;

    const Bytes sn = {'F', 'A', 'C', 'T', '0', '0', '0', '0', '0', '0', '4', '2'};
    Bytes write = {12};
    for (uint8_t v : sn)
        write.insert(write.end(), {2, 1 * 4 + 1, v});
    Bytes r = answered(frame(0x50, 3, write));
    ASSERT_EQ(r.size(), 24u);
    EXPECT_EQ(r[6], 0x8B);
    EXPECT_EQ(r[7], 0); // status

    // A serial number with a line break (a forged book-log line at every
    // start) is refused: the one written above is kept.
    Bytes forged = {12};
    for (uint8_t v : Bytes{'X', '\n', '[', 'T', 'a', 'R', 'N', '_', 'F', 'M', ']', ' '})
        forged.insert(forged.end(), {2, 1 * 4 + 1, v});
    r = answered(frame(0x50, 3, forged));
    ASSERT_EQ(r.size(), 24u);
    EXPECT_EQ(r[7], 1); // refused
    r = answered(frame(0x50, 4, {12, 2, 1 * 4 + 1}));
    ASSERT_EQ(r.size(), 37u);
    EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 22), sn) << "the serial number kept";

    // Bad frames get nothing; the server keeps serving.
    EXPECT_TRUE(exchange(frame(0x50, 4, {12, 2, 5}, 1)).empty());
    EXPECT_TRUE(exchange(frame(0x53, 4, {12, 2, 5})).empty());
    EXPECT_TRUE(exchange(frame(0x50, 1, {12, 2, 5})).empty());
    Bytes t5 = answered(frame(0x50, 3, {1, 5, 5, 0}));
    ASSERT_EQ(t5.size(), 24u);
    EXPECT_EQ(t5[7], 1); // table 5

    r = answered(frame(0x50, 4, {12, 2, 1 * 4 + 1}));
    ASSERT_EQ(r.size(), 37u);
    EXPECT_EQ(r[0], 36);
    EXPECT_EQ(r[6], 0x8C);
    EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 22), sn);
    unsigned sum = 0;
    for (size_t i = 1; i < 35; i++)
        sum += r[i];
    EXPECT_EQ(r[35], static_cast<uint8_t>(sum));
    EXPECT_EQ(r[36], 0xFD);

    // eth0's MAC address, as the start-up banner of the book log shows it:
    // N, T and E (not the request's E x 4 + size), the six bytes, 12 zeros.
    std::smatch m;
    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    ASSERT_TRUE(std::regex_search(book, m, std::regex("MAC FRONT ([0-9a-f]+):([0-9a-f]+):([0-9a-f]+):([0-9a-f]+):"
                                                      "([0-9a-f]+):([0-9a-f]+) ")))
        << book;
    Bytes want = {6, 2, 13};
    for (size_t i = 1; i <= 6; i++)
        want.push_back(static_cast<uint8_t>(std::stoul(m[i].str(), nullptr, 16)));
    want.resize(want.size() + 12, 0);
    r = answered(frame(0x50, 4, {6, 2, 13 * 4 + 1}));
    ASSERT_EQ(r.size(), 31u);
    EXPECT_EQ(r[6], 0x8C);
    EXPECT_EQ(Bytes(r.begin() + 7, r.begin() + 28), want);
}

// Serial numbers written again and again: their book lines beyond the
// budget are counted, and a daemon stopped (SIGTERM, as ./run and a service
// manager stop it) writes that count before it ends, its window open.
TEST_F(FactoryTcpDaemon, AStoppedDaemonWritesTheCountOfTheLinesItHeld)
{
    if (!startReady(raiseLoopback))
        return;
    const std::regex counted("INFO: [a-z ]+: [0-9]+ lines of the last [0-9]+ s not written; the last: "
                             "\\*\\*\\*\\*Header saved to EEPROM");
    for (int i = 0; i < 20; i++) {
        Bytes write = {12};
        for (uint8_t v : Bytes{'F', 'A', 'C', 'T', '0', '0', '0', '0', '0', '0', uint8_t('0' + i / 10),
                               uint8_t('0' + i % 10)})
            write.insert(write.end(), {2, 1 * 4 + 1, v});
        Bytes r = answered(frame(0x50, 3, write));
        ASSERT_EQ(r.size(), 24u) << i;
        ASSERT_EQ(r[7], 0) << i;
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_TRUE(std::regex_search(book, counted)) << book.substr(book.size() > 6000 ? book.size() - 6000 : 0);
}

} // namespace
