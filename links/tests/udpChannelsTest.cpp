// The UDP channel of the unit links on eth1, in a network namespace of the
// test's own with a veth pair eth0/eth1: answers go to the last sender, and
// eth1 down gives no socket, and the link's socket follows a new address of
// eth1.
#include "links/serialChannels.h"

#include "Config/keys/logicaTxKeys.h"
#include "links/comChannels.h"
#include "links/ethernetSettings.h"
#include "platform/clock.h"

#include "Config/keys/networkKeys.h"
#include "hw/tests/boardFixture.h"
#include "testing/testNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class UdpChannel : public BoardFixture {
protected:
    // `body` in a forked child inside a network namespace of its own holding
    // the veth pair eth0/eth1, with eth1's configured address 10.200.8.30/24.
    void inOwnNetNamespace(const std::function<void()>& body)
    {
        inBoardNetwork([&] {
            setRearEthernetIPAddress(inet_addr("10.200.8.30"));
            setRearEthernetIPNetmask(inet_addr("255.255.255.0"));
            body();
        });
    }
};

TEST_F(UdpChannel, AnswersReachTheLastSender)
{
    inOwnNetNamespace([] {
        int fd = init_sk_udp_ch(6011);
        ASSERT_GT(fd, 0);
        const uint8_t pong[] = {'p', 'o', 'n', 'g'};
        EXPECT_EQ(send_msg_sk_udp(fd, pong, 4), -1) << "no datagram received yet";

        int client = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(6011);
        to.sin_addr.s_addr = inet_addr("10.200.8.30");
        ASSERT_EQ(sendto(client, "ping", 4, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to), 4);
        struct pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        uint8_t buf[16];
        struct sockaddr_in sender = {};
        EXPECT_EQ(recv_msg_sk_udp(fd, buf, sizeof buf, &sender), 4);
        EXPECT_EQ(send_msg_sk_udp(fd, pong, 4), 0);

        struct pollfd q = {client, POLLIN, 0};
        ASSERT_EQ(poll(&q, 1, 2000), 1);
        EXPECT_EQ(recv(client, buf, sizeof buf, 0), 4);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");
        close(client);
        close(fd);
    });
}

TEST_F(UdpChannel, Eth1DownGivesNoSocket)
{
    inOwnNetNamespace([] {
        ASSERT_EQ(system("ip link set eth1 down"), 0);
        fflush(stdout);
        testing::internal::CaptureStdout();
        EXPECT_EQ(init_sk_udp_ch(6011), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("eth1 is DOWN\n"), std::string::npos);
        EXPECT_EQ(isEth1Up(), 0);
    });
}

// eth1 taking another address moves the remote link's socket to it at the
// poll loop's next turn: a request to the new address is answered.
TEST_F(UdpChannel, TheLinkSocketFollowsEth1ToItsNewAddress)
{
    inOwnNetNamespace([] {
        setRearEthernetAutoneg(1);
        setRearEthernetIPGateway(0);
        ASSERT_EQ(ETHM_ApplyPendingCfgEth1(), 0);
        setExciterMode(0);
        COM_OpenChannels();
        ASSERT_GT(COM_GetChannelNumber(1), 0);
        int client = socket(AF_INET, SOCK_DGRAM, 0);
        // The status reply (11 bytes) to a status request sent to `address`.
        auto statusReply = [&](const char* address) {
            struct sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(6011);
            to.sin_addr.s_addr = inet_addr(address);
            const uint8_t status[] = {'Y', 4};
            EXPECT_EQ(sendto(client, status, 2, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to), 2);
            for (int turn = 0; turn < 200; turn++) {
                COM_PollChannels();
                struct pollfd q = {client, POLLIN, 0};
                if (poll(&q, 1, 10) == 1) {
                    uint8_t buf[64];
                    return recv(client, buf, sizeof buf, 0);
                }
            }
            return ssize_t(-1);
        };
        EXPECT_EQ(statusReply("10.200.8.30"), 11);

        setRearEthernetIPAddress(inet_addr("10.200.8.40"));
        ASSERT_EQ(ETHM_ApplyPendingCfgEth1(), 0);
        COM_PollChannels();
        EXPECT_EQ(statusReply("10.200.8.40"), 11);
        close(client);
        COM_ResetChannelsForTest();
    });
}

// The poll loop's pause is its wait on the poll table: a request that came
// before or during it is answered in the turn after it, and so is one
// waiting on a socket opened after the pause began (an entry the pause did
// not watch).
TEST_F(UdpChannel, TheTurnAfterThePauseAnswersWhatArrived)
{
    inOwnNetNamespace([] {
        clockUseReal(); // the pause waits on the descriptors only in real time
        setRearEthernetAutoneg(1);
        setRearEthernetIPGateway(0);
        ASSERT_EQ(ETHM_ApplyPendingCfgEth1(), 0);
        setExciterMode(0);
        COM_OpenChannels();
        int client = socket(AF_INET, SOCK_DGRAM, 0);
        // Sends a status request and waits until it is on the link's socket.
        auto sendStatus = [&] {
            struct sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(6011);
            to.sin_addr.s_addr = inet_addr("10.200.8.30");
            const uint8_t status[] = {'Y', 4};
            EXPECT_EQ(sendto(client, status, 2, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to), 2);
            int channel = COM_GetChannelNumber(1);
            ASSERT_GT(channel, 0);
            struct pollfd p = {COM_GetPollTable()[channel - 1].fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 2000), 1);
        };
        // The status reply (11 bytes) the turn just made sent, if any.
        auto reply = [&] {
            struct pollfd q = {client, POLLIN, 0};
            uint8_t buf[64];
            return poll(&q, 1, 2000) == 1 ? recv(client, buf, sizeof buf, 0) : ssize_t(-1);
        };

        sendStatus();
        COM_WaitChannels(1000);
        COM_PollChannels();
        EXPECT_EQ(reply(), 11) << "a request that came before the pause";

        // A pause that sees nothing, then the socket is opened again (as a
        // command does from another thread) and a request waits on it.
        COM_WaitChannels(1000);
        ASSERT_EQ(COM_OpenSocketChannel(0), 0);
        sendStatus();
        COM_PollChannels();
        EXPECT_EQ(reply(), 11) << "a request on a socket opened after the pause began";
        close(client);
        COM_ResetChannelsForTest();
    });
}

} // namespace
