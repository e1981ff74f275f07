/*
 * Plays a client of the daemon's netlink group. The calling thread enters the daemon's network
 * namespace first, since a socket belongs to the namespace it was made in, and then opens a bound
 * socket. dipcWriteElement joins the remaining steps: it builds a payload, sends it to the group
 * and picks the matching reply out of the group's traffic.
 */
#include "tools/unit/unitDipc.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

bool enterNetNamespaceOf(pid_t pid)
{
    // setns moves the calling thread only, and sockets it already holds stay in their old
    // namespace.
    int ns = open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0)
        return false;
    bool ok = setns(ns, CLONE_NEWNET) == 0;
    close(ns);
    return ok;
}

int dipcClientOpen(uint32_t port, int rcvbuf)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, 16);
    if (fd < 0)
        return -1;
    if (rcvbuf)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_nl a = {};
    a.nl_family = AF_NETLINK;
    a.nl_pid = port;
    // A mask with one bit per group, counted from 1: 0x40 is bit 6, so group 7.
    a.nl_groups = 0x40;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool dipcSend(int fd, uint32_t port, const DipcBytes& payload, int flags)
{
    // The length counts the header too: a 14-byte write makes a 30-byte message.
    DipcBytes msg(NLMSG_HDRLEN + payload.size());
    nlmsghdr* h = reinterpret_cast<nlmsghdr*>(msg.data());
    h->nlmsg_len = static_cast<uint32_t>(msg.size());
    h->nlmsg_type = 3;
    h->nlmsg_flags = 1;
    h->nlmsg_pid = port;
    std::copy(payload.begin(), payload.end(), msg.begin() + NLMSG_HDRLEN);
    sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_groups = 0x40;
    return sendto(fd, msg.data(), msg.size(), flags, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(msg.size());
}

DipcBytes dipcWrite(uint32_t table, uint32_t element, uint32_t value, uint8_t type)
{
    // Each word goes least significant byte first, so 0x0102 is sent as 02 01 00 00.
    DipcBytes b = {0xFC, type};
    for (uint32_t w : {table, element, value})
        for (int k = 0; k < 4; k++)
            b.push_back(static_cast<uint8_t>(w >> (8 * k)));
    return b;
}

DipcBytes dipcReceive(int fd, uint8_t type, int timeoutMs, uint8_t element, const WaitWatch& watch)
{
    // The deadline is fixed once, so other members' messages, read and dropped below, do not
    // prolong the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pollReadable(fd, end, watch)) {
        uint8_t buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A table reply of no data is five bytes: only an element filter
        // needs the element's bytes.
        if (n >= static_cast<ssize_t>(NLMSG_HDRLEN) + 2 && buf[NLMSG_HDRLEN + 1] == type &&
            (element == 0 || (n > static_cast<ssize_t>(NLMSG_HDRLEN) + 6 && buf[NLMSG_HDRLEN + 6] == element)))
            return DipcBytes(buf + NLMSG_HDRLEN, buf + n);
    }
    return {};
}

int64_t dipcWriteElement(int fd, uint32_t port, uint32_t table, uint32_t element, uint32_t value, int timeoutMs,
                         const WaitWatch& watch)
{
    if (fd < 0 || !dipcSend(fd, port, dipcWrite(table, element, value)))
        return -1;
    // 0xFC and the type, then the table, the element and the result word,
    // four bytes each, the least significant first.
    DipcBytes r = dipcReceive(fd, 0x83, timeoutMs, static_cast<uint8_t>(element), watch);
    if (r.size() < 14)
        return -1;
    // The top byte is widened before its shift, so a result of 0xFFFFFFFF returns as 4294967295
    // and stays distinct from -1.
    return r[10] | r[11] << 8 | r[12] << 16 | static_cast<int64_t>(r[13]) << 24;
}
