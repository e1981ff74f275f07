// The running daemon applies the Ethernet settings of control_net.xml to
// the veth pair eth0/eth1 of its own network namespace at boot.
#include "testing/daemonSandbox.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

// Returns what the command printed to its standard output. A command that cannot be started gives
// an empty string and its exit status is dropped, so callers judge by the text alone.
std::string run(const std::string& cmd)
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

// The loopback, up inside the daemon's new namespace (the sandbox adds the
// veth pair eth0/eth1 itself).
bool loopbackUp()
{
    return system("ip link set lo up") == 0;
}

class EthernetDaemon : public DaemonSandboxTest {};

TEST_F(EthernetDaemon, BootAppliesControlNetToBothInterfaces)
{
    ASSERT_EQ(system(("mkdir -p " + root + "/mnt/ubi0/conf").c_str()), 0);
    // The settings are read at boot, so the file has to be complete before the daemon starts. The
    // stream is a temporary, closed and flushed at the end of this statement.
    std::ofstream(root + "/mnt/ubi0/conf/control_net.xml")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<vrl><platform>"
           "<front_Ethernet_IP_address>192.168.7.10</front_Ethernet_IP_address>"
           "<front_Ethernet_IP_gateway>0.0.0.0</front_Ethernet_IP_gateway>"
           "<rear_Ethernet_IP_address>10.200.8.30</rear_Ethernet_IP_address>"
           "<rear_Ethernet_IP_gateway>10.200.8.1</rear_Ethernet_IP_gateway>"
           "<front_Ethernet_IP_netmask>255.255.255.0</front_Ethernet_IP_netmask>"
           "<rear_Ethernet_IP_netmask>255.255.255.0</rear_Ethernet_IP_netmask>"
           "<rear_Ethernet_Autoneg>0</rear_Ethernet_Autoneg>"
           "<rear_Ethernet_Duplex>1</rear_Ethernet_Duplex>"
           "<rear_Ethernet_Speed>0</rear_Ethernet_Speed>"
           "</platform></vrl>\n";
    if (!startReady(loopbackUp))
        return;

    // Enters the daemon's network namespace alone; the `ip` program and the files stay those of
    // the test.
    std::string ns = "nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ";
    std::string addrs = run(ns + "ip -4 -br addr");
    EXPECT_NE(addrs.find("192.168.7.10/24"), std::string::npos) << addrs;
    EXPECT_NE(addrs.find("10.200.8.30/24"), std::string::npos) << addrs;
    std::string routes = run(ns + "ip -4 route show default");
    EXPECT_EQ(routes.rfind("default via 10.200.8.1 dev eth1", 0), 0u) << routes;
    EXPECT_EQ(routes.find("default", 1), std::string::npos) << routes;

    std::string book = file("/mnt/ubi0/log/VRL_Book.log");
    EXPECT_NE(book.find("INFO: Fix-up EMAC0: Success"), std::string::npos) << book;
    // The codes in the file turn into words: autoneg 0 is off, duplex 1 is half and speed 0 is
    // 100.
    EXPECT_NE(book.find("INFO: ethtool -s eth1 speed 100 duplex half autoneg off calling"), std::string::npos);
    EXPECT_NE(file("/var/log/standin.log").find("ethtool -s eth1 speed 100 duplex half autoneg off\n"),
              std::string::npos);
    EXPECT_EQ(runInSandbox(root, toolPath("simctl fpga read 0xFF200100")), "0x00000003\n");
}

TEST_F(EthernetDaemon, FirstBootStoresTheDefaultLinkOfEth1)
{
    // No configuration yet: the defaults, eth1's link codes 1, are published
    // and written to control_net.xml.
    if (!startReady(loopbackUp))
        return;
    for (uint32_t item : {15u, 16u, 17u})
        EXPECT_EQ(cell(18, item), 1u) << item;
    std::string xml;
    // The file may be seen half written. Waiting for the closing tag makes sure the link elements
    // before it are there, and `xml` keeps the last text read.
    EXPECT_TRUE(waitUntil([&] {
        xml = file("/mnt/ubi0/conf/control_net.xml");
        return xml.find("</platform>") != std::string::npos;
    }));
    for (const char* e : {"<rear_Ethernet_Autoneg>1</rear_Ethernet_Autoneg>",
                          "<rear_Ethernet_Duplex>1</rear_Ethernet_Duplex>", "<rear_Ethernet_Speed>1</rear_Ethernet_Speed>"})
        EXPECT_NE(xml.find(e), std::string::npos) << e << "\n" << xml;
}

} // namespace
