// Ethernet manager: the running copies of eth0 (front port) and eth1 (rear
// port), the parameters of the network table, applying the configured
// settings to the interfaces (address, netmask, default route, link mode),
// the MAC steps, the network status and settings records and ip.conf.
#include "links/ethernetSettings.h"

#include "Config/StrutturaDati.h"
#include "Config/changeGroups.h"
#include "Config/configCycle.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/systemKeys.h"
#include "Config/keys/unitKeys.h"
#include "hw/systemKeyHooks.h"
#include "hw/unitKeyHooks.h"
#include "comtab/commandTable.h"
#include "base/logs.h"
#include "base/utils.h"
#include "hw/fpgaWindows.h"
#include "links/comChannels.h"
#include "links/txLogic.h"
#include "platform/byteOrder.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "platform/programs.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kCmdEth0Cfg = 0;
constexpr int kCmdEth1Cfg = 1;
constexpr int kRouteAttempts = 3;
constexpr const char* kIpConf = "/mnt/ubi0/conf/ip.conf";
constexpr const char* kIfName[2] = {"eth0", "eth1"};

struct EthDefaults {
    const char* address;
    const char* netmask;
    const char* gateway;
    const char* oldGateway;
};
constexpr EthDefaults kDefaults[2] = {
    {"192.168.0.1", "255.255.0.0", "0.0.0.0", "0.0.0.0"},
    {"10.200.8.25", "255.255.255.0", "10.200.8.254", "10.200.8.254"},
};
// eth1's default link: auto-negotiation on (duplex and speed codes 1).
struct EthLinkDefaults {
    uint8_t autoneg;
    uint8_t duplex;
    uint8_t speed;
};
constexpr EthLinkDefaults kEth1Link = {1, 1, 1};

// Address, netmask and gateway of a configuration, network byte order.
struct EthAddresses {
    uint32_t address;
    uint32_t netmask;
    uint32_t gateway;
};

struct EthernetState {
    EthRunningCfg running[2] = {};
    IpConfRecord ipConf[2] = {};
    // The last pending configuration that passed the check and was applied:
    // a wrong one that follows is replaced by it, not by the defaults.
    EthAddresses lastGood[2] = {};
    bool haveLastGood[2] = {};
};

EthernetState& st()
{
    static EthernetState s;
    return s;
}

NetworkRegion& net()
{
    return getSystemImage()->net;
}

// The configured (pending) values of a port.
uint32_t cfgAddress(int i)
{
    return i == 0 ? getFrontEthernetIPAddress() : getRearEthernetIPAddress();
}

uint32_t cfgNetmask(int i)
{
    return i == 0 ? getFrontEthernetIPNetmask() : getRearEthernetIPNetmask();
}

uint32_t cfgGateway(int i)
{
    return i == 0 ? getFrontEthernetIPGateway() : getRearEthernetIPGateway();
}

void setCfg(int i, uint32_t address, uint32_t netmask, uint32_t gateway)
{
    if (i == 0) {
        setFrontEthernetIPAddress(address);
        setFrontEthernetIPNetmask(netmask);
        setFrontEthernetIPGateway(gateway);
    } else {
        setRearEthernetIPAddress(address);
        setRearEthernetIPNetmask(netmask);
        setRearEthernetIPGateway(gateway);
    }
}

uint8_t& pendingFlag(int i)
{
    return i == 0 ? net().frontPendingApply : net().rearPendingApply;
}

// A gateway other than 0.0.0.0 must lie in the address's subnet.
bool gatewayInSubnet(uint32_t address, uint32_t netmask, uint32_t gateway)
{
    return gateway == 0 || ((address ^ gateway) & netmask) == 0;
}

const char* addrText(uint32_t address, char* text)
{
    struct in_addr a;
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, INET_ADDRSTRLEN);
    return text;
}

// Why a configuration cannot be given to an interface, or nullptr when it
// can: the kernel refuses a netmask with holes and a multicast address, and
// an address of the subnet's own network or broadcast address, loopback or
// 0.0.0.0 would leave the port unreachable.
const char* wrongConfiguration(const EthAddresses& c, char* why, size_t size)
{
    char text[INET_ADDRSTRLEN];
    if (!ETHM_IsValidAddress(c.address)) {
        snprintf(why, size, "address %s is not a unicast host address", addrText(c.address, text));
        return why;
    }
    if (!ETHM_IsValidNetmask(c.netmask)) {
        snprintf(why, size, "netmask %s is not a contiguous netmask", addrText(c.netmask, text));
        return why;
    }
    uint32_t host = ntohl(c.address) & ~ntohl(c.netmask);
    uint32_t hostMask = ~ntohl(c.netmask);
    // /31 and /32 have no network and broadcast address of their own.
    if (hostMask > 1 && (host == 0 || host == hostMask)) {
        snprintf(why, size, "address %s is the subnet's network or broadcast address", addrText(c.address, text));
        return why;
    }
    if (!gatewayInSubnet(c.address, c.netmask, c.gateway)) {
        snprintf(why, size, "gateway %s is outside the subnet", addrText(c.gateway, text));
        return why;
    }
    // The kernel refuses a default route through either of them.
    uint32_t gatewayHost = ntohl(c.gateway) & hostMask;
    if (c.gateway != 0 && hostMask > 1 && (gatewayHost == 0 || gatewayHost == hostMask)) {
        snprintf(why, size, "gateway %s is the subnet's network or broadcast address", addrText(c.gateway, text));
        return why;
    }
    return nullptr;
}

void logWrongConfiguration(int i)
{
    logErr("ETHM_ChangeCfg() on %s failed: wrong configuration", kIfName[i]);
}

void reloadRunningAddresses(int i)
{
    EthRunningCfg& r = st().running[i];
    r.address = cfgAddress(i);
    r.netmask = cfgNetmask(i);
    r.gateway = cfgGateway(i);
}

// Validation of the running copy before an apply is requested: 0, or 11
// with the running addresses back at the configured ones.
int checkRunning(int i)
{
    const EthRunningCfg& r = st().running[i];
    char why[96];
    const char* wrong = wrongConfiguration({r.address, r.netmask, r.gateway}, why, sizeof why);
    if (!wrong)
        return 0;
    logErr("%s: %s", kIfName[i], wrong);
    logWrongConfiguration(i);
    reloadRunningAddresses(i);
    return 11;
}

// 0, or -1 after the lines that say what is wrong.
int checkPendingWhy(int i, const char** wrong)
{
    static thread_local char why[96];
    *wrong = wrongConfiguration({cfgAddress(i), cfgNetmask(i), cfgGateway(i)}, why, sizeof why);
    if (!*wrong)
        return 0;
    logWrongConfiguration(i);
    return -1;
}

int checkPending(int i)
{
    const char* wrong;
    return checkPendingWhy(i, &wrong);
}

void setDefaultCfg(int i)
{
    const EthDefaults& d = kDefaults[i];
    setCfg(i, inet_addr(d.address), inet_addr(d.netmask), inet_addr(d.gateway));
}

// A wrong pending configuration gives way to the last one applied, or to
// the defaults when none was (at start the defaults are what the unit was
// set to before its files were read).
void restorePreviousCfg(int i, const char* wrong)
{
    EthernetState& s = st();
    if (s.haveLastGood[i])
        setCfg(i, s.lastGood[i].address, s.lastGood[i].netmask, s.lastGood[i].gateway);
    else
        setDefaultCfg(i);
    logErr("%s: %s, previous settings kept", kIfName[i], wrong);
}

// The status of the interface's apply: 2 done, 3 failed.
int loadRunningCfg(int i)
{
    EthRunningCfg& r = st().running[i];
    reloadRunningAddresses(i);
    r.oldGateway = i == 0 ? getFrontEthernetIPOldGateway() : getRearEthernetIPOldGateway();
    if (i == 1) {
        r.autoneg = getRearEthernetAutoneg();
        r.duplex = getRearEthernetDuplex();
        r.speed = getRearEthernetSpeed();
    }
    return ETHM_ApplyInterface(i);
}

int applyPendingCfg(int i)
{
    if (pendingFlag(i) == 0)
        return 0;
    const char* wrong;
    int r = checkPendingWhy(i, &wrong);
    if (r != 0) {
        restorePreviousCfg(i, wrong);
    } else {
        st().lastGood[i] = {cfgAddress(i), cfgNetmask(i), cfgGateway(i)};
        st().haveLastGood[i] = true;
    }
    if (loadRunningCfg(i) != 2)
        r = -1;
    pendingFlag(i) = 0;
    return r;
}

void copyRunningToPending(int i)
{
    const EthRunningCfg& r = st().running[i];
    setCfg(i, r.address, r.netmask, r.gateway);
}

uint32_t macHead(const uint8_t* m)
{
    return (uint32_t(m[0]) << 24) | (uint32_t(m[1]) << 16) | (uint32_t(m[2]) << 8) | m[3];
}

uint32_t macTail(const uint8_t* m)
{
    return (uint32_t(m[4]) << 8) | m[5];
}

// The value of parameter `id` (1..14): 0, 9 or 1.
int readParam(uint32_t id, uint32_t* value)
{
    *value = 0xFFFFFFFFu;
    if (id < 1 || id > 14)
        return 1;
    const EthRunningCfg& r = st().running[id <= 7 ? 0 : 1];
    switch ((id - 1) % 7 + 1) {
    case 1: *value = macHead(r.mac); return 0;
    case 2: *value = macTail(r.mac); return 0;
    case 3: *value = r.address; return 0;
    case 4: *value = r.netmask; return 0;
    case 5: *value = r.gateway; return 0;
    case 6: *value = 0; return 9;
    default: *value = r.reserved; return 0;
    }
}

// The EMAC0 fix-up: 3 into the first word of FPGA region of the Ethernet set-up, read back.
void fixUpEmac0()
{
    const uint32_t three = 3;
    uint32_t back = 0;
    fpgaWriteWords(&three, 1, FpgaWidth::Word32, FpgaRegion::EthernetSetup, 0);
    clockSleepUs(100);
    fpgaReadWords(&back, 1, FpgaWidth::Word32, FpgaRegion::EthernetSetup, 0);
    if (back == 3)
        logInfo("Fix-up EMAC0: Success");
    else
        logInfo("Fix-up EMAC0: Failed %d", static_cast<int>(back));
}

void setIfName(struct ifreq* r, const char* name)
{
    memset(r, 0, sizeof *r);
    snprintf(r->ifr_name, sizeof r->ifr_name, "%s", name);
}

void setInAddr(struct sockaddr* sa, uint32_t address)
{
    struct sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address;
    memcpy(sa, &in, sizeof in);
}

int setFlags(int fd, const char* name, bool up)
{
    struct ifreq r;
    setIfName(&r, name);
    if (ioIoctl(fd, SIOCGIFFLAGS, &r) != 0)
        return -1;
    if (up)
        r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_RUNNING);
    else
        r.ifr_flags = static_cast<short>(r.ifr_flags & ~(IFF_UP | IFF_RUNNING));
    return ioIoctl(fd, SIOCSIFFLAGS, &r);
}

int setAddress(int fd, const char* name, unsigned long request, uint32_t address)
{
    struct ifreq r;
    setIfName(&r, name);
    setInAddr(request == SIOCSIFNETMASK ? &r.ifr_netmask : &r.ifr_addr, address);
    return ioIoctl(fd, request, &r);
}

// The interface's present address (SIOCGIFADDR) or netmask
// (SIOCGIFNETMASK): false when it has none.
bool getAddress(int fd, const char* name, unsigned long request, uint32_t* address)
{
    struct ifreq r;
    setIfName(&r, name);
    if (ioIoctl(fd, request, &r) != 0)
        return false;
    struct sockaddr_in in;
    memcpy(&in, request == SIOCGIFNETMASK ? &r.ifr_netmask : &r.ifr_addr, sizeof in);
    *address = in.sin_addr.s_addr;
    return true;
}

// The default route through `gateway` on the interface, added or deleted,
// up to three attempts: true when one succeeded.
bool changeDefaultRoute(int fd, const char* name, unsigned long request, uint32_t gateway)
{
    char dev[IFNAMSIZ];
    snprintf(dev, sizeof dev, "%s", name);
    struct rtentry rt = {};
    setInAddr(&rt.rt_dst, 0);
    setInAddr(&rt.rt_genmask, 0);
    setInAddr(&rt.rt_gateway, gateway);
    rt.rt_flags = RTF_UP | RTF_GATEWAY;
    rt.rt_dev = dev;
    for (int attempt = 0; attempt < kRouteAttempts; attempt++)
        if (ioIoctl(fd, request, &rt) == 0)
            return true;
    return false;
}

} // namespace

int ETHM_IsValidAddress(uint32_t address)
{
    uint32_t first = ntohl(address) >> 24;
    // 0/8 this network, 127/8 loopback, 224/4 multicast, 240/4 reserved and
    // the limited broadcast address.
    return first != 0 && first != 127 && first < 224 ? 1 : 0;
}

int ETHM_IsValidNetmask(uint32_t netmask)
{
    uint32_t hostBits = ~ntohl(netmask);
    // Ones from the top, then zeros: the host bits are a run of low ones.
    return netmask != 0 && (hostBits & (hostBits + 1)) == 0 ? 1 : 0;
}

int ETHM_IsValidConfiguration(uint32_t address, uint32_t netmask, uint32_t gateway)
{
    char why[96];
    return wrongConfiguration({address, netmask, gateway}, why, sizeof why) ? 0 : 1;
}

namespace {

// A network-table write of one of a port's addresses is checked with the
// port's other two configured values, as the apply will check them: an
// address or netmask without the gateway, which a client writes after them
// when it moves the port to another subnet. Configured values the apply
// could not take themselves (a port never set) leave the written value to
// its own check.
int validAddressWrite(int i, uint32_t address)
{
    uint32_t netmask = cfgNetmask(i);
    return ETHM_IsValidNetmask(netmask) ? ETHM_IsValidConfiguration(address, netmask, 0)
                                        : ETHM_IsValidAddress(address);
}

int validNetmaskWrite(int i, uint32_t netmask)
{
    uint32_t address = cfgAddress(i);
    return ETHM_IsValidAddress(address) ? ETHM_IsValidConfiguration(address, netmask, 0)
                                        : ETHM_IsValidNetmask(netmask);
}

int validGatewayWrite(int i, uint32_t gateway)
{
    uint32_t address = cfgAddress(i), netmask = cfgNetmask(i);
    return !ETHM_IsValidConfiguration(address, netmask, 0) || ETHM_IsValidConfiguration(address, netmask, gateway);
}

} // namespace

int ETHM_IsValidFrontAddress(uint32_t address) { return validAddressWrite(0, address); }
int ETHM_IsValidFrontNetmask(uint32_t netmask) { return validNetmaskWrite(0, netmask); }
int ETHM_IsValidFrontGateway(uint32_t gateway) { return validGatewayWrite(0, gateway); }
int ETHM_IsValidRearAddress(uint32_t address) { return validAddressWrite(1, address); }
int ETHM_IsValidRearNetmask(uint32_t netmask) { return validNetmaskWrite(1, netmask); }
int ETHM_IsValidRearGateway(uint32_t gateway) { return validGatewayWrite(1, gateway); }

const EthRunningCfg* ETHM_GetRunningCfg(int iface)
{
    return iface == 0 || iface == 1 ? &st().running[iface] : nullptr;
}

int ETHM_GetParam(uint32_t id, uint32_t* value)
{
    uint32_t v;
    int r = readParam(id, &v);
    if (value)
        *value = v;
    return r;
}

int ETHM_GetAll(uint32_t* table, uint32_t* count)
{
    for (uint32_t id = 1; id <= 14; id++) {
        uint32_t v;
        readParam(id, &v);
        table[id - 1] = v;
    }
    *count = 14 * 4;
    return 0;
}

int ETHM_ChangeCfg(uint32_t id, uint32_t value, uint32_t checkOnly)
{
    if (id < 1 || id > 14 || id == 7 || id == 14)
        return -1;
    int i = id <= 7 ? 0 : 1;
    uint32_t param = (id - 1) % 7 + 1;
    if (param == 6) {
        int r = checkRunning(i);
        if (r != 0 || checkOnly)
            return r;
        // The command table refuses a request while the apply still runs.
        return setCommandRequest(i == 0 ? kCmdEth0Cfg : kCmdEth1Cfg, value) == 0 ? 0 : 9;
    }
    if (checkOnly)
        return 0;
    EthRunningCfg& r = st().running[i];
    switch (param) {
    case 1: {
        putU32BE(value, r.mac);
        if (i == 0)
            setFrontEthernetMacBytes0to3(r.mac);
        else
            setRearMacReceivedHead(r.mac);
        break;
    }
    case 2: {
        r.mac[4] = static_cast<uint8_t>(value >> 8);
        r.mac[5] = static_cast<uint8_t>(value);
        if (i == 0)
            setFrontEthernetMacBytes4to5(r.mac + 4);
        else
            setRearMacReceivedTail(r.mac + 4);
        break;
    }
    case 3: r.address = value; break;
    case 4: r.netmask = value; break;
    default: r.gateway = value; break;
    }
    return 0;
}

void ETHM_SetDefaultCfgEth0()
{
    setDefaultCfg(0);
}

void ETHM_SetDefaultCfgEth1()
{
    setDefaultCfg(1);
    setRearEthernetAutoneg(kEth1Link.autoneg);
    setRearEthernetDuplex(kEth1Link.duplex);
    setRearEthernetSpeed(kEth1Link.speed);
}

int ETHM_ApplyPendingCfgEth0()
{
    return applyPendingCfg(0);
}

int ETHM_ApplyPendingCfgEth1()
{
    return applyPendingCfg(1);
}

int ETHM_ApplyPendingCfgAll()
{
    int r0 = applyPendingCfg(0);
    int r1 = applyPendingCfg(1);
    return r0 != 0 ? r0 : r1;
}

int ETHM_CheckPendingCfgEth0()
{
    return checkPending(0);
}

int ETHM_CheckPendingCfgEth1()
{
    return checkPending(1);
}

void ETHM_LoadRunningCfgEth0()
{
    loadRunningCfg(0);
}

void ETHM_LoadRunningCfgEth1()
{
    loadRunningCfg(1);
}

int ETHM_ApplyInterface(int iface)
{
    int result;
    if (iface == 0 || iface == 1) {
        if (iface == 0)
            setFrontEthernetIPAddress(getFrontEthernetIPAddress());
        else
            setRearEthernetIPAddress(getRearEthernetIPAddress());
        result = ETHM_ConfigureInterface(iface);
        if (iface == 1)
            ETHM_SetLinkMode();
    } else {
        int r0 = ETHM_ConfigureInterface(0);
        int r1 = ETHM_ConfigureInterface(1);
        result = r0 != 0 ? r0 : r1;
    }
    // A setting or route the kernel refused is a failed apply (status 3),
    // never reported as a change.
    const char* name = iface == 0 ? "eth0" : "eth1";
    if (result != 0) {
        logErr("%s configuration failed", name);
        return 3;
    }
    logInfo("%s configuration changed", name);
    return 2;
}

int ETHM_ConfigureInterface(int iface)
{
    if (iface != 0 && iface != 1)
        return -1;
    const EthRunningCfg& r = st().running[iface];
    const char* name = kIfName[iface];
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    int result = 0;
    uint32_t oldAddress = 0, oldNetmask = 0;
    bool hadAddress = getAddress(fd, name, SIOCGIFADDR, &oldAddress) &&
                      getAddress(fd, name, SIOCGIFNETMASK, &oldNetmask);
    setFlags(fd, name, false);
    if (iface == 0)
        fixUpEmac0();
    if (setAddress(fd, name, SIOCSIFADDR, r.address) != 0) {
        logInfo("SIOCSIFADDR: Error");
        result = -2;
    } else if (setAddress(fd, name, SIOCSIFNETMASK, r.netmask) != 0) {
        logInfo("SIOCSIFNETMASK: Error");
        result = -3;
    }
    if (result != 0) {
        // The port must not stay down on a refused setting: it gets back
        // what it had, comes up and keeps its default route.
        if (hadAddress) {
            setAddress(fd, name, SIOCSIFADDR, oldAddress);
            setAddress(fd, name, SIOCSIFNETMASK, oldNetmask);
        }
        // Taking the port down removed its default route: the gateway of
        // the restored subnet gets it back.
        uint32_t gateway = 0;
        for (uint32_t g : {r.gateway, r.oldGateway})
            if (gateway == 0 && g != 0 && hadAddress && gatewayInSubnet(oldAddress, oldNetmask, g))
                gateway = g;
        if (setFlags(fd, name, true) != 0)
            logInfo("SIOCSIFFLAGS: Error on up interface");
        else if (gateway != 0)
            changeDefaultRoute(fd, name, SIOCADDRT, gateway);
        logErr("%s: settings refused by the interface, previous settings kept", name);
    } else {
        // The remote link's socket follows eth1's address.
        if (iface == 1)
            COM_RearAddressApplied();
        // A previous gateway of 0.0.0.0 had no route of its own.
        if (r.oldGateway != 0)
            changeDefaultRoute(fd, name, SIOCDELRT, r.oldGateway);
        if (setFlags(fd, name, true) != 0) {
            logInfo("SIOCSIFFLAGS: Error on up interface");
            result = -4;
        } else if (r.gateway != 0 && !changeDefaultRoute(fd, name, SIOCADDRT, r.gateway)) {
            logInfo("SIOCADDRT: Error");
            result = -5;
        }
    }
    close(fd);
    return result;
}

int ETHM_SetLinkMode()
{
    const EthRunningCfg& r = st().running[1];
    char cmd[128];
    if (r.autoneg == 1)
        snprintf(cmd, sizeof cmd, "ethtool -s %s autoneg %s", kIfName[1], "on");
    else
        snprintf(cmd, sizeof cmd, "ethtool -s %s speed %s duplex %s autoneg %s", kIfName[1],
                 r.speed == 0 ? "100" : "10", r.duplex == 1 ? "half" : "full", "off");
    logInfo("%s calling", cmd);
    return runShellLine(cmd);
}

int ETHM_ApplyMacEth0()
{
    return applyPendingEthernetMacs() == 0 ? 2 : 3;
}

int ETHM_ApplyMacEth1()
{
    return applyPendingEthernetMacs() == 0 ? 2 : 3;
}

int ETHM_ApplyMacGbeA()
{
    return applyPendingGbeMacs() == 0 ? 2 : 3;
}

int ETHM_ApplyMacGbeB()
{
    return applyPendingGbeMacs() == 0 ? 2 : 3;
}

void ETHM_InitRunningCfg()
{
    memcpy(st().running[0].mac, net().frontMacActive, 6);
    memcpy(st().running[1].mac, net().rearMacActive, 6);
    reloadRunningAddresses(0);
    reloadRunningAddresses(1);
    ETHM_ApplyPendingCfgAll();
}

void ETHM_ApplyDefaultCfg()
{
    for (int i = 0; i < 2; i++) {
        EthRunningCfg& r = st().running[i];
        r.address = inet_addr(kDefaults[i].address);
        r.netmask = inet_addr(kDefaults[i].netmask);
        r.gateway = inet_addr(kDefaults[i].gateway);
        r.oldGateway = inet_addr(kDefaults[i].oldGateway);
    }
    st().running[1].autoneg = kEth1Link.autoneg;
    st().running[1].duplex = kEth1Link.duplex;
    st().running[1].speed = kEth1Link.speed;
    ETHM_ConfigureInterface(0);
    ETHM_ConfigureInterface(1);
}

void ETHM_CopyRunningToPendingEth0()
{
    copyRunningToPending(0);
}

void ETHM_CopyRunningToPendingEth1()
{
    copyRunningToPending(1);
}

int fillNetworkStatus(NetworkStatusRecord* record)
{
    if (!record)
        return 16;
    *record = {};
    record->eth0Address = getFrontEthernetIPAddress();
    record->eth0Netmask = getFrontEthernetIPNetmask();
    record->eth0Gateway = getFrontEthernetIPGateway();
    record->eth0CfgRequest = getCommandRequest(kCmdEth0Cfg);
    record->eth0CfgStatus = getCommandStatus(kCmdEth0Cfg);
    record->eth1Address = getRearEthernetIPAddress();
    record->eth1Netmask = getRearEthernetIPNetmask();
    record->eth1Gateway = getRearEthernetIPGateway();
    record->eth1CfgRequest = getCommandRequest(kCmdEth1Cfg);
    record->eth1CfgStatus = getCommandStatus(kCmdEth1Cfg);
    record->eth0OldGateway = getFrontEthernetIPOldGateway();
    record->eth1OldGateway = getRearEthernetIPOldGateway();
    record->one = 1;
    record->cpuVlanId = getCpuVlanId();
    record->keyLockWord = txLogic().getKeyLockWord();
    return 0;
}

int applyNetworkSettingsRecord(const NetworkSettingsRecord* record)
{
    if (!record)
        return -1;
    setFrontEthernetIPAddress(record->frontAddress);
    setFrontEthernetIPGateway(record->frontGateway);
    setRearEthernetIPAddress(record->rearAddress);
    setRearEthernetIPGateway(record->rearGateway);
    setPortWord(0, record->portWord[0]);
    setPortWord(1, record->portWord[1]);
    setFrontEthernetIPNetmask(record->frontNetmask);
    setRearEthernetIPNetmask(record->rearNetmask);
    setMpxDigDebugMsgEna(record->mpxDigDebugMsgEna);
    setWebsRefreshTime(record->websRefreshTime);
    setWebTimerErrorTimeout(record->webTimerErrorTimeout);
    ETHM_ApplyPendingCfgEth0();
    int eth1 = ETHM_ApplyPendingCfgEth1();
    setTimeSyncCapable(record->timeSyncCapable);
    return eth1 != 0 ? -1 : 0;
}

int exportNetworkSettingsRecord(NetworkSettingsRecord* record)
{
    if (!record)
        return -1;
    if (!(getConfigChanged() & CONFIG_GROUP_NETWORK))
        return 0;
    *record = {};
    record->frontAddress = getFrontEthernetIPAddress();
    record->frontGateway = getFrontEthernetIPGateway();
    record->rearAddress = getRearEthernetIPAddress();
    record->rearGateway = getRearEthernetIPGateway();
    record->portWord[0] = getPortWord(0);
    record->portWord[1] = getPortWord(1);
    record->frontNetmask = getFrontEthernetIPNetmask();
    record->rearNetmask = getRearEthernetIPNetmask();
    record->mpxDigDebugMsgEna = getMpxDigDebugMsgEna();
    record->websRefreshTime = getWebsRefreshTime();
    record->webTimerErrorTimeout = getWebTimerErrorTimeout();
    record->timeSyncCapable = getTimeSyncCapable();
    return 0;
}

int ETHM_GetMacText(int sock, struct ifreq* req, char* text)
{
    if (!req || !text || ioIoctl(sock, SIOCGIFHWADDR, req) != 0)
        return -1;
    const auto* m = reinterpret_cast<const uint8_t*>(req->ifr_hwaddr.sa_data);
    snprintf(text, 18, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

int ETHM_GetAddrText(const struct sockaddr* addr, char* text, size_t size)
{
    struct sockaddr_in in = {};
    if (addr)
        memcpy(&in, addr, sizeof in);
    if (!addr || !inet_ntop(AF_INET, &in.sin_addr, text, static_cast<socklen_t>(size))) {
        perror("inet_ntop");
        return -1;
    }
    return 0;
}

int ETHM_PrintIface(int sock, const char* name)
{
    struct ifreq r;
    setIfName(&r, name);
    char ip[INET_ADDRSTRLEN], mac[18];
    if (ioIoctl(sock, SIOCGIFADDR, &r) != 0 || ETHM_GetAddrText(&r.ifr_addr, ip, sizeof ip) != 0)
        return -1;
    setIfName(&r, name);
    if (ETHM_GetMacText(sock, &r, mac) != 0)
        return -1;
    printf("%s: ip %s - hw_addr %s\n", name, ip, mac);
    return 0;
}

int ETHM_WriteIpConf()
{
    char line[160];
    snprintf(line, sizeof line, "cp %s %s.old", kIpConf, kIpConf);
    runShellLine(line);
    FILE* f = ioFopen(kIpConf, "w");
    if (!f) {
        logErr("Cannot write kernel ethernet configuration");
        snprintf(line, sizeof line, "cp %s.old %s", kIpConf, kIpConf);
        runShellLine(line);
        return 9;
    }
    for (int i = 0; i < 2; i++) {
        const EthRunningCfg& r = st().running[i];
        char address[INET_ADDRSTRLEN], netmask[INET_ADDRSTRLEN], gateway[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &r.address, address, sizeof address);
        inet_ntop(AF_INET, &r.netmask, netmask, sizeof netmask);
        inet_ntop(AF_INET, &r.gateway, gateway, sizeof gateway);
        fprintf(f, "# net interface %d\n", i);
        fprintf(f, "export SYSCFG_IFACE%d=y\n", i);
        fprintf(f, "export INTERFACE%d=\"%s\"\n", i, kIfName[i]);
        fprintf(f, "export IPADDR%d=\"%s\"\n", i, address);
        fprintf(f, "export NETMASK%d=\"%s\"\n", i, netmask);
        fprintf(f, "export GATEWAY%d=\"%s\"\n", i, gateway);
    }
    fclose(f);
    return 0;
}

int ETHM_ReadIpConf()
{
    FILE* f = fopen(sysPath(kIpConf).c_str(), "r");
    if (!f) {
        logErr("Cannot read kernel ethernet configuration");
        return 9;
    }
    IpConfRecord* rec = nullptr;
    char line[42]; // 40 characters, the newline and the end
    bool skipRest = false;
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        // The rest of a line longer than 40 characters is not a line of its own,
        // and a cut line is not taken.
        bool skip = skipRest || (!whole && !feof(f));
        skipRest = !whole;
        if (skip)
            continue;
        char word[41];
        if (sscanf(line, "export %40s", word) != 1)
            continue;
        char* eq = strchr(word, '=');
        if (!eq)
            continue;
        *eq = '\0';
        char* value = eq + 1;
        size_t len = strlen(value);
        if (len >= 2 && value[0] == '"' && value[len - 1] == '"') {
            value[len - 1] = '\0';
            value++;
        }
        if (!strncmp(word, "INTERFACE", 9)) {
            if (!strcmp(value, "eth0") || !strcmp(value, "eth1")) {
                rec = &st().ipConf[value[3] - '0'];
                logDebug("INTERFACE %s", value);
            }
        } else if (rec && !strncmp(word, "IPADDR", 6)) {
            snprintf(rec->address, sizeof rec->address, "%s", value);
            logDebug("IPADDR %s", rec->address);
        } else if (rec && !strncmp(word, "NETMASK", 7)) {
            snprintf(rec->netmask, sizeof rec->netmask, "%s", value);
            logDebug("NETMASK %s", rec->netmask);
        } else if (rec && !strncmp(word, "GATEWAY", 7)) {
            snprintf(rec->gateway, sizeof rec->gateway, "%s", value);
            logDebug("GW %s", rec->gateway);
        }
    }
    fclose(f);
    return 0;
}

const IpConfRecord* ETHM_GetIpConfRecord(int iface)
{
    return iface == 0 || iface == 1 ? &st().ipConf[iface] : nullptr;
}
