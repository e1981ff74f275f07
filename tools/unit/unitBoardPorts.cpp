#include "tools/unit/unitBoardPorts.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Made over rtnetlink and ioctl in this process rather than by a shell and
// three runs of ip: every daemon test starts a daemon or more, and starting a
// program costs far more processor time than these few system calls.

namespace {

struct LinkRequest {
    struct nlmsghdr head;
    struct ifinfomsg info;
    char attrs[256];
};

// Appends attribute `type` with `len` bytes of `data` at the end of the
// request; a nested one is opened with no data and closed by closeNest.
struct rtattr* addAttr(LinkRequest& r, unsigned short type, const void* data, size_t len)
{
    size_t at = NLMSG_ALIGN(r.head.nlmsg_len);
    if (at + RTA_SPACE(len) > sizeof r)
        return nullptr;
    struct rtattr* a = reinterpret_cast<struct rtattr*>(reinterpret_cast<char*>(&r) + at);
    a->rta_type = type;
    a->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    if (len)
        memcpy(RTA_DATA(a), data, len);
    r.head.nlmsg_len = static_cast<uint32_t>(at + RTA_ALIGN(a->rta_len));
    return a;
}

void closeNest(LinkRequest& r, struct rtattr* nest)
{
    nest->rta_len = static_cast<unsigned short>(reinterpret_cast<char*>(&r) + r.head.nlmsg_len -
                                                reinterpret_cast<char*>(nest));
}

// eth0 of kind veth with eth1 as its peer, answered by the kernel's
// acknowledgement.
bool addVethPair()
{
    int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0)
        return false;
    LinkRequest r;
    memset(&r, 0, sizeof r);
    r.head.nlmsg_len = NLMSG_LENGTH(sizeof r.info);
    r.head.nlmsg_type = RTM_NEWLINK;
    r.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
    r.head.nlmsg_seq = 1;
    r.info.ifi_family = AF_UNSPEC;
    bool made = addAttr(r, IFLA_IFNAME, "eth0", 5) != nullptr;
    struct rtattr* linkInfo = made ? addAttr(r, IFLA_LINKINFO, nullptr, 0) : nullptr;
    made = linkInfo && addAttr(r, IFLA_INFO_KIND, "veth", 4);
    struct rtattr* data = made ? addAttr(r, IFLA_INFO_DATA, nullptr, 0) : nullptr;
    struct rtattr* peer = data ? addAttr(r, VETH_INFO_PEER, nullptr, 0) : nullptr;
    struct ifinfomsg peerInfo;
    memset(&peerInfo, 0, sizeof peerInfo);
    peerInfo.ifi_family = AF_UNSPEC;
    // The peer's ifinfomsg lies in the attribute's payload, its own
    // attributes after it.
    if (peer && r.head.nlmsg_len + NLMSG_ALIGN(sizeof peerInfo) <= sizeof r) {
        memcpy(RTA_DATA(peer), &peerInfo, sizeof peerInfo);
        r.head.nlmsg_len += static_cast<uint32_t>(NLMSG_ALIGN(sizeof peerInfo));
        made = addAttr(r, IFLA_IFNAME, "eth1", 5) != nullptr;
    } else {
        made = false;
    }
    if (made) {
        closeNest(r, peer);
        closeNest(r, data);
        closeNest(r, linkInfo);
    }
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    made = made && sendto(s, &r, r.head.nlmsg_len, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) ==
                       static_cast<ssize_t>(r.head.nlmsg_len);
    bool acked = false;
    if (made) {
        char answer[512];
        ssize_t n = recv(s, answer, sizeof answer, 0);
        const struct nlmsghdr* h = reinterpret_cast<const struct nlmsghdr*>(answer);
        if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(struct nlmsgerr))) && h->nlmsg_type == NLMSG_ERROR)
            acked = reinterpret_cast<const struct nlmsgerr*>(NLMSG_DATA(h))->error == 0;
    }
    close(s);
    return acked;
}

bool bringUp(int s, const char* name)
{
    struct ifreq req;
    memset(&req, 0, sizeof req);
    strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &req) != 0)
        return false;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    return ioctl(s, SIOCSIFFLAGS, &req) == 0;
}

} // namespace

bool bringLinkUp(const char* name)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    bool up = bringUp(s, name);
    close(s);
    return up;
}

bool makeBoardPorts(bool loopbackUp)
{
    if (!addVethPair())
        return false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    bool up = (!loopbackUp || bringUp(s, "lo")) && bringUp(s, "eth0") && bringUp(s, "eth1");
    close(s);
    return up;
}
