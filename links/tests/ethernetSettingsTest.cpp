// Ethernet manager: parameters of the running copies, validation, the
// pending configuration applied to a veth pair eth0/eth1 in a network
// namespace of the test's own, the link mode through ethtool, the status
// record and ip.conf.
#include "links/ethernetSettings.h"

#include "Config/StrutturaDati.h"
#include "Config/configCycle.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "hw/unitKeyHooks.h"
#include "alarms/txKeypad.h"
#include "comtab/commandTable.h"
#include "hw/fpgaWindows.h"
#include "hw/tests/boardFixture.h"
#include "platform/io.h"
#include "sim/board.h"
#include "sim/programs.h"
#include "testing/testNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t ip(const char* text)
{
    return inet_addr(text);
}

// Output of a command run in the caller's namespace.
std::string run(const char* cmd)
{
    // popen's child inherits the network namespace, so inside inOwnNetNamespace the `ip` commands
    // see the veth pair. A command that fails to start gives an empty string.
    std::string out;
    if (FILE* p = popen(cmd, "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// Two processes share a namespace when their /proc entries have the same inode and device. If the
// own entry cannot be read the answer is yes, the careful one; if that of process 1 cannot be read
// it is no.
bool sameNetNamespaceAsInit()
{
    struct stat self, first;
    return stat("/proc/self/ns/net", &self) != 0 ||
           (stat("/proc/1/ns/net", &first) == 0 && self.st_ino == first.st_ino && self.st_dev == first.st_dev);
}

class EthernetSettings : public BoardFixture {
protected:
    void SetUp() override
    {
        BoardFixture::SetUp();
        ASSERT_EQ(initAxi(), 0);
        initCommandTable();
        // The tests compare the recorded program calls exactly, so calls made during set-up must
        // not remain in the list.
        simClearStandInCalls();
    }
    void TearDown() override
    {
        // Undoes initAxi while the board beneath it still exists.
        closeAxi();
        BoardFixture::TearDown();
    }

    // Runs `body` in a forked child inside a network namespace of its own
    // holding the veth pair eth0/eth1; the machine's interfaces are never
    // touched.
    void inOwnNetNamespace(const std::function<void()>& body) { inBoardNetwork(body); }
};

TEST_F(EthernetSettings, ParametersReadByIdAndChangedInTheRunningCopy)
{
    setRearEthernetIPAddress(ip("10.200.8.25"));
    setRearEthernetIPNetmask(ip("255.255.255.0"));
    setRearEthernetIPGateway(ip("10.200.8.254"));
    getSystemImage()->net.rearPendingApply = 0;
    ETHM_CopyRunningToPendingEth0(); // zeros stay zeros
    // The MAC is split over two parameters: id 8 holds its first four bytes, id 9 the last two in
    // the low half of the word. The third argument 0 stores the value; 1 would check it and store
    // nothing.
    ASSERT_EQ(ETHM_ChangeCfg(8, 0x0011A2B3, 0), 0);
    ASSERT_EQ(ETHM_ChangeCfg(9, 0x0000C4D5, 0), 0);
    ASSERT_EQ(ETHM_ChangeCfg(10, ip("10.200.8.25"), 0), 0);
    ASSERT_EQ(ETHM_ChangeCfg(11, ip("255.255.255.0"), 0), 0);
    ASSERT_EQ(ETHM_ChangeCfg(12, ip("10.200.8.254"), 0), 0);

    // Expected outcomes by id: 0 comes with a value, 9 with a value of 0, and 1, for the ids 0 and
    // 15 outside the list, with 0xFFFFFFFF.
    struct Case {
        uint32_t id;
        int result;
        uint32_t value;
    } cases[] = {
        {8, 0, 0x0011A2B3},  {9, 0, 0xC4D5},       {10, 0, ip("10.200.8.25")}, {11, 0, ip("255.255.255.0")},
        {12, 0, ip("10.200.8.254")}, {13, 9, 0}, {14, 0, 0}, {6, 9, 0}, {7, 0, 0}, {3, 0, 0},
        {0, 1, 0xFFFFFFFF},  {15, 1, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // A start value that none of the cases expects, which shows that the output is written on
        // errors too.
        uint32_t v = 0x12345678;
        EXPECT_EQ(ETHM_GetParam(c.id, &v), c.result) << c.id;
        EXPECT_EQ(v, c.value) << c.id;
    }
    // The MAC bytes also reach the configured pending MAC of the rear port.
    const uint8_t mac[6] = {0x00, 0x11, 0xA2, 0xB3, 0xC4, 0xD5};
    EXPECT_EQ(memcmp(getSystemImage()->net.rearMacReceived, mac, 6), 0);

    uint32_t all[14], count = 0;
    ASSERT_EQ(ETHM_GetAll(all, &count), 0);
    // The count is in bytes: 14 words of 4. The word of parameter id is at index id - 1, so all[7]
    // is id 8 and all[12] is id 13.
    EXPECT_EQ(count, 56u);
    EXPECT_EQ(all[7], 0x0011A2B3u);
    EXPECT_EQ(all[9], ip("10.200.8.25"));
    EXPECT_EQ(all[12], 0u);

    // Check only: accepted, nothing stored; ids without a change give -1.
    EXPECT_EQ(ETHM_ChangeCfg(3, ip("1.2.3.4"), 1), 0);
    // The front address was never set, so it is still 0 if the check above stored nothing.
    EXPECT_EQ(ETHM_GetRunningCfg(0)->address, 0u);
    for (uint32_t id : {0u, 7u, 14u, 15u})
        EXPECT_EQ(ETHM_ChangeCfg(id, 1, 0), -1) << id;
}

TEST_F(EthernetSettings, ApplyRequestValidatesTheRunningCopy)
{
    setRearEthernetIPAddress(ip("10.200.8.25"));
    setRearEthernetIPNetmask(ip("255.255.255.0"));
    setRearEthernetIPGateway(ip("10.200.8.254"));
    // The setters change the configured values, ETHM_ChangeCfg the running copy. Both get the same
    // settings, because a refused apply reloads the copy from the configured ones.
    ETHM_ChangeCfg(10, ip("10.200.8.25"), 0);
    ETHM_ChangeCfg(11, ip("255.255.255.0"), 0);

    // A gateway outside the subnet is refused and the copy reloaded.
    ETHM_ChangeCfg(12, ip("10.200.9.1"), 0);
    EXPECT_EQ(ETHM_ChangeCfg(13, 1, 0), 11);
    EXPECT_EQ(ETHM_GetRunningCfg(1)->gateway, ip("10.200.8.254"));
    EXPECT_EQ(count(book(), "ERR: ETHM_ChangeCfg() on eth1 failed: wrong configuration"), 1u);
    EXPECT_EQ(getCommandRequest(1), 0u);

    // Gateway 0.0.0.0 passes; check only requests nothing.
    ETHM_ChangeCfg(12, 0, 0);
    // The copy is valid now, yet with the check flag set the request for eth1 stays at 0. The same
    // call without the flag raises it to 1.
    EXPECT_EQ(ETHM_ChangeCfg(13, 1, 1), 0);
    EXPECT_EQ(getCommandRequest(1), 0u);
    EXPECT_EQ(ETHM_ChangeCfg(13, 1, 0), 0);
    EXPECT_EQ(getCommandRequest(1), 1u);
}

TEST_F(EthernetSettings, PendingFlagFollowsChangedSettersAndGatesTheApply)
{
    NetworkRegion& n = getSystemImage()->net;
    // Both flags start at 0, so that a 1 found later comes from the setters called below.
    n.frontPendingApply = n.rearPendingApply = 0;
    setRearEthernetIPNetmask(getRearEthernetIPNetmask());
    EXPECT_EQ(n.rearPendingApply, 0) << "an unchanged value marks nothing";
    setFrontEthernetIPGateway(ip("192.168.0.254"));
    // The flags are kept per port: a new front gateway marks the front and leaves the rear alone.
    EXPECT_EQ(n.frontPendingApply, 1);
    EXPECT_EQ(n.rearPendingApply, 0);
    // Nothing pending: nothing applied, no interface call.
    EXPECT_EQ(ETHM_ApplyPendingCfgEth1(), 0);
    EXPECT_EQ(count(book(), "configuration changed"), 0u);
}

TEST_F(EthernetSettings, LinkModeRunsEthtool)
{
    inOwnNetNamespace([] {
    // With autoneg 1 the other two codes do not reach the command line. With 0, duplex 1 is half
    // and 0 is full, speed 0 is 100 and 1 is 10.
    struct Case {
        uint8_t autoneg, duplex, speed;
        const char* line;
    } cases[] = {
        {1, 1, 1, "ethtool -s eth1 autoneg on"},
        {0, 1, 0, "ethtool -s eth1 speed 100 duplex half autoneg off"},
        {0, 0, 1, "ethtool -s eth1 speed 10 duplex full autoneg off"},
    };
    for (const Case& c : cases) {
        setRearEthernetAutoneg(c.autoneg);
        setRearEthernetDuplex(c.duplex);
        setRearEthernetSpeed(c.speed);
        // The link bytes reach the running copy with its load.
        simClearStandInCalls();
        ETHM_LoadRunningCfgEth1();
        // Exactly one program call per load: the list was emptied just before, so a second or a
        // missing call fails the comparison.
        EXPECT_EQ(simStandInCalls(), std::vector<std::string>{c.line});
        EXPECT_EQ(count(book(), std::string("INFO: ") + c.line + " calling"), 1u) << c.line;
    }
    });
}

TEST_F(EthernetSettings, StatusRecordHoldsTheConfiguredValues)
{
    setFrontEthernetIPAddress(ip("192.168.7.10"));
    setFrontEthernetIPNetmask(ip("255.255.255.0"));
    setFrontEthernetIPGateway(ip("192.168.7.1"));
    setRearEthernetIPAddress(ip("10.200.8.30"));
    setRearEthernetIPNetmask(ip("255.255.255.0"));
    setRearEthernetIPGateway(ip("10.200.8.1"));
    setCpuVlanId(12);
    // A status of 3 for eth1 that the test sets itself, to be found again in word 9 of the record.
    setCommandStatus(1, 3);
    NetworkStatusRecord r;
    // The fill pattern shows up in any word that fillNetworkStatus leaves unwritten, the unused
    // ones included.
    memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(fillNetworkStatus(&r), 0);
    // The record in word order: address, netmask, gateway, command request and status of the front
    // port, the same five of the rear port, the two old gateways, and from word 12 on the single
    // values.
    const uint32_t want[15] = {ip("192.168.7.10"), ip("255.255.255.0"), ip("192.168.7.1"),
                               getCommandRequest(0), getCommandStatus(0),
                               ip("10.200.8.30"), ip("255.255.255.0"), ip("10.200.8.1"),
                               getCommandRequest(1), 3,
                               getFrontEthernetIPOldGateway(), getRearEthernetIPOldGateway(), 1, 12,
                               LogicaTx_GetKeyLockWord()};
    // Read as plain words, so the test also fixes the position of each field. A field moved or
    // widened in the record fails here.
    const uint32_t* got = reinterpret_cast<const uint32_t*>(&r);
    for (size_t i = 0; i < std::size(want); i++)
        EXPECT_EQ(got[i], want[i]) << "word " << i;
    for (uint32_t w : r.unused)
        EXPECT_EQ(w, 0u);
    // A null record is refused with 16.
    EXPECT_EQ(fillNetworkStatus(nullptr), 16);
}

TEST_F(EthernetSettings, DefaultsAreStoredThroughTheSetters)
{
    // Values other than the defaults, so that a setting the defaults did not reach would still
    // show the old one.
    setFrontEthernetIPAddress(ip("192.168.7.10"));
    setRearEthernetIPAddress(ip("10.200.9.30"));
    setRearEthernetIPNetmask(ip("255.255.0.0"));
    setRearEthernetIPGateway(ip("10.200.0.1"));
    setRearEthernetAutoneg(0);
    setRearEthernetDuplex(0);
    setRearEthernetSpeed(0);
    ETHM_SetDefaultCfgEth0();
    ETHM_SetDefaultCfgEth1();
    EXPECT_EQ(getFrontEthernetIPAddress(), ip("192.168.0.1"));
    EXPECT_EQ(getFrontEthernetIPNetmask(), ip("255.255.0.0"));
    EXPECT_EQ(getFrontEthernetIPGateway(), ip("0.0.0.0"));
    EXPECT_EQ(getRearEthernetIPAddress(), ip("10.200.8.25"));
    EXPECT_EQ(getRearEthernetIPNetmask(), ip("255.255.255.0"));
    EXPECT_EQ(getRearEthernetIPGateway(), ip("10.200.8.254"));
    EXPECT_EQ(getRearEthernetAutoneg(), 1u);
    EXPECT_EQ(getRearEthernetDuplex(), 1u);
    EXPECT_EQ(getRearEthernetSpeed(), 1u);
}

TEST_F(EthernetSettings, IpConfWrittenAndReadBack)
{
    inOwnNetNamespace([this] {
        // Fills the running copies with the defaults, which are the values expected in the file
        // below.
        ETHM_ApplyDefaultCfg();
        simMakeDirs(host("/mnt/ubi0/conf").c_str());
        ASSERT_EQ(ETHM_WriteIpConf(), 0);
        EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/ip.conf"),
                  "# net interface 0\nexport SYSCFG_IFACE0=y\nexport INTERFACE0=\"eth0\"\n"
                  "export IPADDR0=\"192.168.0.1\"\nexport NETMASK0=\"255.255.0.0\"\nexport GATEWAY0=\"0.0.0.0\"\n"
                  "# net interface 1\nexport SYSCFG_IFACE1=y\nexport INTERFACE1=\"eth1\"\n"
                  "export IPADDR1=\"10.200.8.25\"\nexport NETMASK1=\"255.255.255.0\"\n"
                  "export GATEWAY1=\"10.200.8.254\"\n");
        // The second write keeps the previous file as ip.conf.old. The settings did not change in
        // between, so both files must have the same text.
        ASSERT_EQ(ETHM_WriteIpConf(), 0);
        EXPECT_EQ(readSandboxFile("/mnt/ubi0/conf/ip.conf.old"), readSandboxFile("/mnt/ubi0/conf/ip.conf"));

        // A line longer than 40 characters is not taken.
        FILE* f = fopen(host("/mnt/ubi0/conf/ip.conf").c_str(), "a");
        // The assignment would be valid by its first 28 characters, but the blanks take the line
        // past 40. It stands behind the real IPADDR1 line, so if it were taken, the address read
        // back would be 10.200.8.26.
        fputs("export INTERFACE1=\"eth1\"\nexport IPADDR1=\"10.200.8.26\"                   \"\n", f);
        fclose(f);
        ASSERT_EQ(ETHM_ReadIpConf(), 0);
        EXPECT_STREQ(ETHM_GetIpConfRecord(0)->address, "192.168.0.1");
        EXPECT_STREQ(ETHM_GetIpConfRecord(0)->netmask, "255.255.0.0");
        EXPECT_STREQ(ETHM_GetIpConfRecord(1)->address, "10.200.8.25");
        EXPECT_STREQ(ETHM_GetIpConfRecord(1)->gateway, "10.200.8.254");

        unlink(host("/mnt/ubi0/conf/ip.conf").c_str());
        // Neither the file nor its older copy is left, so the read has no source: it returns 9 and
        // writes its line.
        unlink(host("/mnt/ubi0/conf/ip.conf.old").c_str());
        EXPECT_EQ(ETHM_ReadIpConf(), 9);
        EXPECT_EQ(count(book(), "ERR: Cannot read kernel ethernet configuration"), 1u);
    });
}

// The seam refuses interface and route changes in a namespace that holds
// the machine's interfaces. The name exists nowhere, so even a refusal that
// failed would change nothing.
TEST_F(EthernetSettings, InterfaceChangesAreRefusedOutsideASimulatedNamespace)
{
    // The interface calls go through an ordinary socket, which only serves as a handle for them.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    struct ifreq r = {};
    strcpy(r.ifr_name, "corvnone0");
    // Every interface but the loopback and veth ones is the machine's.
    std::string foreign = run("ip -d -o link show | grep -v ' lo:' | grep -vw veth");
    // The refusal is expected when the test runs beside process 1 or sees a foreign interface.
    // Where neither holds, as in a namespace with the loopback alone, nothing is checked.
    if (sameNetNamespaceAsInit() || !foreign.empty()) {
        // Cleared first, so that the value compared below was set by this call.
        errno = 0;
        EXPECT_EQ(ioIoctl(fd, SIOCSIFFLAGS, &r), -1);
        EXPECT_EQ(errno, EPERM);
    }
    close(fd);
    inOwnNetNamespace([] {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq q = {};
        strcpy(q.ifr_name, "corvnone0");
        errno = 0;
        EXPECT_EQ(ioIoctl(s, SIOCSIFFLAGS, &q), -1);
        // ENODEV is the kernel's answer to an unknown name. It proves that the request was let
        // through, where a refusal would have given EPERM.
        EXPECT_EQ(errno, ENODEV) << "the namespace of veth interfaces is the simulation's";
        close(s);
    });
}

TEST_F(EthernetSettings, AddressesAndNetmasksAnInterfaceCannotTakeAreRefused)
{
    struct Case {
        const char* text;
        int address, netmask;
    } cases[] = {{"10.200.8.25", 1, 0},     {"192.168.0.1", 1, 0},   {"224.0.0.1", 0, 0},
                 {"239.255.255.250", 0, 0}, {"240.0.0.1", 0, 0},     {"255.255.255.255", 0, 1},
                 {"127.0.0.1", 0, 0},       {"0.0.0.0", 0, 0},       {"0.1.2.3", 0, 0},
                 {"255.255.255.0", 0, 1},   {"255.255.255.252", 0, 1}, {"128.0.0.0", 1, 1},
                 {"255.0.255.0", 0, 0},     {"255.255.254.255", 0, 0}, {"1.0.0.1", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ETHM_IsValidAddress(ip(c.text)), c.address);
        EXPECT_EQ(ETHM_IsValidNetmask(ip(c.text)), c.netmask);
    }

    // The apply request refuses a running copy with such a value.
    setRearEthernetIPAddress(ip("10.200.8.25"));
    setRearEthernetIPNetmask(ip("255.255.255.0"));
    setRearEthernetIPGateway(0);
    ETHM_ChangeCfg(10, ip("10.200.8.25"), 0);
    ETHM_ChangeCfg(11, ip("255.255.255.0"), 0);
    ETHM_ChangeCfg(12, 0, 0);
    for (auto [id, value] : {std::pair{11u, "255.0.255.0"}, {10u, "224.0.0.1"}, {10u, "10.200.8.255"},
                             {12u, "10.200.8.255"}, {12u, "10.200.8.0"}}) {
        SCOPED_TRACE(value);
        ETHM_ChangeCfg(id, ip(value), 0);
        EXPECT_EQ(ETHM_ChangeCfg(13, 1, 0), 11);
        EXPECT_EQ(ETHM_GetRunningCfg(1)->address, ip("10.200.8.25"));
        EXPECT_EQ(ETHM_GetRunningCfg(1)->netmask, ip("255.255.255.0"));
        EXPECT_EQ(ETHM_GetRunningCfg(1)->gateway, 0u);
    }
    EXPECT_EQ(count(book(), "ERR: eth1: netmask 255.0.255.0 is not a contiguous netmask\n"), 1u) << book();
    EXPECT_EQ(count(book(), "ERR: eth1: address 224.0.0.1 is not a unicast host address\n"), 1u);
    EXPECT_EQ(count(book(), "ERR: eth1: address 10.200.8.255 is the subnet's network or broadcast address\n"), 1u);
    EXPECT_EQ(count(book(), "ERR: eth1: gateway 10.200.8.255 is the subnet's network or broadcast address\n"), 1u);
    EXPECT_EQ(count(book(), "ERR: eth1: gateway 10.200.8.0 is the subnet's network or broadcast address\n"), 1u);
    // None of the five refused requests left a command behind.
    EXPECT_EQ(getCommandRequest(1), 0u);

    // The configured gateway's own check, which a table write and the load
    // of control_net.xml use: a host of the subnet passes, its network and
    // broadcast addresses do not; /31 and /32 have neither.
    struct Gateway {
        const char* netmask;
        const char* gateway;
        int valid;
    } gateways[] = {{"255.255.255.0", "10.200.8.1", 1},   {"255.255.255.0", "10.200.8.255", 0},
                    {"255.255.255.0", "10.200.8.0", 0},   {"255.255.0.0", "10.200.255.255", 0},
                    {"255.255.0.0", "10.200.8.255", 1},   {"255.255.255.252", "10.200.8.26", 1},
                    {"255.255.255.252", "10.200.8.27", 0}, {"255.255.255.254", "10.200.8.24", 1},
                    {"255.255.255.0", "0.0.0.0", 1}};
    for (const Gateway& g : gateways) {
        SCOPED_TRACE(std::string(g.netmask) + " " + g.gateway);
        // The check is handed the gateway alone and goes by the configured netmask, so that has to
        // be stored first.
        setRearEthernetIPNetmask(ip(g.netmask));
        EXPECT_EQ(ETHM_IsValidRearGateway(ip(g.gateway)), g.valid);
    }
}

// A value the kernel would refuse never takes eth1 down: the pending check
// keeps the settings applied before, and a set-up step the kernel refuses
// puts the previous address back and brings the port up again.
TEST_F(EthernetSettings, WrongEth1SettingsKeepThePreviousOnesAndThePortUp)
{
    inOwnNetNamespace([] {
        setRearEthernetAutoneg(1);
        setRearEthernetIPAddress(ip("10.200.7.30"));
        setRearEthernetIPNetmask(ip("255.255.255.0"));
        setRearEthernetIPGateway(ip("10.200.7.1"));
        // A first valid apply provides the settings that the refusals below have to keep.
        ASSERT_EQ(ETHM_ApplyPendingCfgEth1(), 0);

        // A setter, the wrong value for it and the line expected in the book. The three cases
        // cover netmask, address and gateway.
        struct Case {
            void (*set)(uint32_t);
            const char* value;
            const char* line;
        } cases[] = {{setRearEthernetIPNetmask, "255.0.255.0",
                      "ERR: eth1: netmask 255.0.255.0 is not a contiguous netmask, previous settings kept\n"},
                     {setRearEthernetIPAddress, "224.0.0.1",
                      "ERR: eth1: address 224.0.0.1 is not a unicast host address, previous settings kept\n"},
                     {setRearEthernetIPGateway, "10.200.7.255",
                      "ERR: eth1: gateway 10.200.7.255 is the subnet's network or broadcast address, "
                      "previous settings kept\n"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            c.set(ip(c.value));
            // The setter has already stored the wrong value by now. The refusal therefore has to
            // put the configured settings back as well as leave the interface alone, and the
            // checks below look at both.
            EXPECT_EQ(ETHM_ApplyPendingCfgEth1(), -1);
            EXPECT_EQ(count(book(), c.line), 1u) << book();
            EXPECT_EQ(getRearEthernetIPAddress(), ip("10.200.7.30"));
            EXPECT_EQ(getRearEthernetIPNetmask(), ip("255.255.255.0"));
            EXPECT_EQ(getRearEthernetIPGateway(), ip("10.200.7.1"));
            EXPECT_NE(run("ip -4 -br addr show eth1").find("10.200.7.30/24"), std::string::npos);
        }

        // Straight to the kernel: the netmask is refused, eth1 comes back.
        ETHM_ChangeCfg(11, ip("255.0.255.0"), 0);
        // Changing the running copy and configuring at once goes round the pending check, so the
        // netmask gets as far as the kernel. -3 reports the step refused there.
        EXPECT_EQ(ETHM_ConfigureInterface(1), -3);
        std::string link = run("ip -br link show eth1");
        EXPECT_NE(link.find("UP"), std::string::npos) << link;
        EXPECT_NE(run("ip -4 -br addr show eth1").find("10.200.7.30/24"), std::string::npos);
        // Linux drops the routes of a port that goes down, so the default route is there because
        // it was put back along with the address.
        EXPECT_EQ(run("ip -4 route show default").rfind("default via 10.200.7.1 dev eth1", 0), 0u);
        EXPECT_EQ(count(book(), "ERR: eth1: settings refused by the interface, previous settings kept\n"), 1u);

        // A default route the kernel refuses is a failed apply, not a change.
        ETHM_ChangeCfg(11, ip("255.255.255.0"), 0);
        // The broadcast address of the subnet as a gateway: address and netmask can be set, and
        // the failure comes with the route.
        ETHM_ChangeCfg(12, ip("10.200.7.255"), 0);
        // Earlier applies in this test wrote the same line, so the count is compared with its
        // value before the call and not with 0.
        size_t changed = count(book(), "INFO: eth1 configuration changed");
        EXPECT_EQ(ETHM_ApplyInterface(1), 3);
        EXPECT_EQ(count(book(), "INFO: SIOCADDRT: Error\n"), 1u) << book();
        EXPECT_EQ(count(book(), "ERR: eth1 configuration failed\n"), 1u);
        EXPECT_EQ(count(book(), "INFO: eth1 configuration changed"), changed);
    });
}

TEST_F(EthernetSettings, PendingEth1ReplacesAddressAndDefaultRoute)
{
    inOwnNetNamespace([] {
        // A running eth1 with its first default route.
        setRearEthernetAutoneg(1);
        setRearEthernetIPAddress(ip("10.200.7.30"));
        setRearEthernetIPNetmask(ip("255.255.255.0"));
        setRearEthernetIPGateway(ip("10.200.7.1"));
        ASSERT_EQ(ETHM_ApplyPendingCfgEth1(), 0);
        EXPECT_EQ(run("ip -4 route show default").rfind("default via 10.200.7.1 dev eth1", 0), 0u);

        setRearEthernetIPAddress(ip("10.200.8.30"));
        setRearEthernetIPGateway(ip("10.200.8.1"));
        // The changed address and gateway mark eth1 as pending. A successful apply takes the mark
        // away, so the next call would find nothing to do.
        EXPECT_EQ(getSystemImage()->net.rearPendingApply, 1);
        EXPECT_EQ(ETHM_ApplyPendingCfgEth1(), 0);
        EXPECT_EQ(getSystemImage()->net.rearPendingApply, 0);
        EXPECT_NE(run("ip -4 -br addr show eth1").find("10.200.8.30/24"), std::string::npos);
        std::string routes = run("ip -4 route show default");
        EXPECT_EQ(routes.rfind("default via 10.200.8.1 dev eth1", 0), 0u) << routes;
        // The new route must replace the old one. Two default routes side by side would leave the
        // choice to the kernel.
        EXPECT_EQ(count(routes, "default"), 1u) << "the previous route is gone";
        // One line for each of the two applies in this test.
        EXPECT_EQ(count(book(), "INFO: eth1 configuration changed"), 2u);
        EXPECT_EQ(simStandInCalls().back(), "ethtool -s eth1 autoneg on");
    });
}

TEST_F(EthernetSettings, WrongPendingEth0FallsBackToTheDefaults)
{
    inOwnNetNamespace([] {
        setFrontEthernetIPAddress(ip("192.168.7.10"));
        // An all-zero netmask makes the pending settings invalid as a whole, although the address
        // alone would do.
        setFrontEthernetIPNetmask(ip("0.0.0.0"));
        // -1 reports the refusal, yet eth0 is configured, with the defaults instead of the
        // previous settings that eth1 would keep. The mark is cleared too, so the wrong values are
        // not tried again.
        EXPECT_EQ(ETHM_ApplyPendingCfgEth0(), -1);
        EXPECT_EQ(count(book(), "ERR: ETHM_ChangeCfg() on eth0 failed: wrong configuration"), 1u);
        EXPECT_EQ(getFrontEthernetIPAddress(), ip("192.168.0.1"));
        EXPECT_EQ(getFrontEthernetIPNetmask(), ip("255.255.0.0"));
        EXPECT_EQ(getSystemImage()->net.frontPendingApply, 0);
        EXPECT_NE(run("ip -4 -br addr show eth0").find("192.168.0.1/16"), std::string::npos);
        // Gateway 0.0.0.0: no default route.
        EXPECT_EQ(run("ip -4 route show default"), "");
        EXPECT_EQ(count(book(), "INFO: Fix-up EMAC0: Success"), 1u);
        EXPECT_EQ(count(book(), "INFO: eth0 configuration changed"), 1u);
        EXPECT_TRUE(simStandInCalls().empty()) << "eth0 has no link mode";
    });
}

} // namespace

namespace {

TEST_F(EthernetSettings, NetworkSettingsRecordIsStoredAndApplied)
{
    inOwnNetNamespace([] {
        // Fields not named below stay 0, among them the front gateway, which means no route
        // through eth0.
        NetworkSettingsRecord rec = {};
        rec.frontAddress = ip("192.168.7.10");
        rec.frontNetmask = ip("255.255.255.0");
        rec.rearAddress = ip("10.200.8.30");
        rec.rearGateway = ip("10.200.8.1");
        rec.rearNetmask = ip("255.255.255.0");
        rec.portWord[1] = 0x0a000001;
        rec.websRefreshTime = 7;
        rec.webTimerErrorTimeout = 30;
        // One call stores the record through the configuration and applies it to both ports: the
        // getters and the interfaces show the new values right after it.
        EXPECT_EQ(applyNetworkSettingsRecord(&rec), 0);
        EXPECT_EQ(getPortWord(1), 0x0a000001u);
        EXPECT_EQ(getWebsRefreshTime(), 7);
        EXPECT_NE(run("ip -4 -br addr show eth0").find("192.168.7.10/24"), std::string::npos);
        EXPECT_NE(run("ip -4 -br addr show eth1").find("10.200.8.30/24"), std::string::npos);

        // A gateway outside eth1's subnet: eth1 keeps the settings applied
        // before, -1.
        rec.rearGateway = ip("10.200.9.1");
        EXPECT_EQ(applyNetworkSettingsRecord(&rec), -1);
        EXPECT_EQ(getRearEthernetIPAddress(), ip("10.200.8.30"));
        EXPECT_EQ(getRearEthernetIPGateway(), ip("10.200.8.1"));
        EXPECT_NE(run("ip -4 -br addr show eth1").find("10.200.8.30/24"), std::string::npos);
    });
}

TEST_F(EthernetSettings, NetworkSettingsRecordIsExportedWhileTheNetworkGroupIsMarked)
{
    NetworkSettingsRecord rec;
    // The pattern tells a field that was written from one that was left alone.
    memset(&rec, 0xEE, sizeof rec);
    // Set-up may have marked groups as changed. They are cleared here, so that the first export
    // finds nothing to write.
    clearConfigChanged();
    ASSERT_EQ(exportNetworkSettingsRecord(&rec), 0);
    EXPECT_EQ(rec.frontAddress, 0xEEEEEEEEu) << "nothing marked: the record is left";

    // Changing a network setting marks the group, and from then on the export fills the record.
    setRearEthernetIPNetmask(ip("255.255.0.0"));
    setWebsRefreshTime(9);
    setWebTimerErrorTimeout(0x1234);
    ASSERT_EQ(exportNetworkSettingsRecord(&rec), 0);
    EXPECT_EQ(rec.rearNetmask, ip("255.255.0.0"));
    // Copied out as bytes, so that the layout is checked by offset and not by field name: word 8
    // starts at byte 32.
    uint8_t raw[40];
    memcpy(raw, &rec, sizeof raw);
    // Word 8: the first byte, the second byte << 8, then the 16-bit item.
    uint32_t word8;
    memcpy(&word8, raw + 32, 4);
    // The refresh time 9 is the second byte, 0x0900 within the low half, and the timeout 0x1234 is
    // the high half. With a first byte of 0 the whole word would be 0x12340900.
    EXPECT_EQ(word8 & 0xFFFFu, (9u << 8) | getMpxDigDebugMsgEna());
    EXPECT_EQ(word8 >> 16, 0x1234u);
}

} // namespace
