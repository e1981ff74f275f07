/*
 * Lets a test run on a network cut off from the machine's and talk to a remote link there.
 * inBoardNetwork forks a child that enters the namespace through enterBoardNetwork, runs the body
 * and hands its result back as an exit status. The remoteLink functions each send one UDP datagram
 * from the calling thread's namespace, so to reach a link inside that network they have to be
 * called from the body.
 */
#include "testing/testNetwork.h"
#include "testing/testSupport.h"
#include "tools/unit/unitBoardPorts.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Exit status of a child that could not leave the machine's network.
constexpr int kNoNamespace = 77;

bool inInitialNetNamespace()
{
    // A namespace belongs to a thread, hence thread-self; inode and device together identify it.
    // If our own cannot be read, the answer is true, so the caller gives up.
    struct stat self, first;
    return stat("/proc/thread-self/ns/net", &self) != 0 ||
           (stat("/proc/1/ns/net", &first) == 0 && self.st_ino == first.st_ino && self.st_dev == first.st_dev);
}

} // namespace

bool enterBoardNetwork()
{
    // The ports are made only after this check, so they are not created in the machine's own
    // network.
    if (unshare(CLONE_NEWNET) != 0 || inInitialNetNamespace())
        return false;
    return makeBoardPorts(true);
}

void inBoardNetwork(const std::function<void()>& body)
{
    // Output still buffered at the fork would otherwise be printed by both processes.
    fflush(nullptr);
    pid_t c = fork();
    if (c == 0) {
        if (!enterBoardNetwork())
            _exit(kNoNamespace);
        body();
        fflush(nullptr);
        // Failures recorded in the child stay in its memory, so the exit status carries them.
        // _exit skips the exit handlers inherited from the parent and flushes no streams, hence
        // the flush before it.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    // A child killed by a signal, for example by an abort in the body, fails here.
    ASSERT_TRUE(WIFEXITED(status));
    // The skip returns from this function only; statements after the call in the test still run.
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no network namespace of the test's own here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's expectations failed (see its output above)";
}

bool remoteLinkAnswers(const char* address)
{
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (u < 0)
        return false;
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(6011);
    to.sin_addr.s_addr = inet_addr(address);
    const uint8_t status[] = {'Y', 4};
    uint8_t buf[64];
    bool got = sendto(u, status, sizeof status, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) == 2 &&
               waitReadable(u, 1000) && recv(u, buf, sizeof buf, 0) == 11;
    close(u);
    return got;
}

int remoteLinkWrite(const char* address, uint8_t table, uint8_t element, uint32_t value)
{
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (u < 0)
        return -1;
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(6011);
    to.sin_addr.s_addr = inet_addr(address);
    // The value goes low byte first: 0x01020304 is sent as 04 03 02 01.
    const uint8_t write[] = {'Y',
                             3,
                             table,
                             element,
                             static_cast<uint8_t>(value),
                             static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16),
                             static_cast<uint8_t>(value >> 24)};
    uint8_t buf[64];
    int got = -1;
    bool sent = sendto(u, write, sizeof write, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(sizeof write);
    // The link may push its status first: the answer is its write
    // acknowledgement ('Y', 19) or its error reply (0, 128 and four bytes of
    // all ones).
    while (sent && got < 0 && waitReadable(u, 1000)) {
        // Any other datagram is passed over, and the wait for the next one starts anew.
        ssize_t n = recv(u, buf, sizeof buf, 0);
        if (n == 8 && buf[0] == 'Y' && buf[1] == 19)
            got = 1;
        else if (n == 6 && buf[0] == 0 && buf[1] == 128)
            got = 0;
        else if (n <= 0)
            break;
    }
    close(u);
    return got;
}
