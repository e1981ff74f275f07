// The link thread of the running daemon under a burst of writes: the
// transmitter on air, a burst of vendor id writes from the display's group,
// then the STBY key pressed once. The key is acted on, the remote link
// answers, and the web pages end on the last vendor's brand.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testNetwork.h"
#include "testing/testSupport.h"
#include "testing/unitOnAir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

class LinkThreadDaemon : public DaemonSandboxTest {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        useBoardProfile("hpa-osk");
    }

    std::string eventLog() const { return file("/mnt/ubi0/log/VRL_Event.log"); }
    std::string book() const { return file("/mnt/ubi0/log/VRL_Book.log"); }

    // The remote link on the rear port's default address answers a status
    // request from the daemon's namespace.
    static bool remoteAnswers() { return remoteLinkAnswers("10.200.8.25"); }

    // Where a web page's brand link of the sandbox leads ("" when none).
    std::string linkOf(const std::string& unitPath) const
    {
        char buf[256] = {};
        ssize_t n = readlink((root + unitPath).c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

TEST_F(LinkThreadDaemon, ABurstOfVendorIdWritesLosesNoKeyPressAndHoldsNoLink)
{
    int status = -1;
    std::string out = runInSandbox(
        root, toolPath("unitRecord --serial SN0123456789 --front 00:50:c2:00:00:01 --rear 00:50:c2:00:00:02 2>&1"),
        &status);
    ASSERT_EQ(status, 0) << out;
    if (!startReady([] { return system("ip link set lo up") == 0; }))
        return;
    ASSERT_TRUE(pressUnitKey(root, kKeyLocal, "INFO: LOCAL key pressed")) << book();
    ASSERT_TRUE(pressUnitKey(root, kKeyOn, "INFO: ON key pressed")) << book();
    ASSERT_TRUE(waitUntil([&] { return eventLog().find("TX Status -> ON") != std::string::npos; })) << eventLog();
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    ASSERT_TRUE(waitUntil(remoteAnswers));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x710000u;
    int fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);

    // Twenty writes at once, alternating two vendors, the last one 3.
    for (int i = 0; i < 20; i++)
        ASSERT_TRUE(dipcSend(fd, port, dipcWrite(16, 15, i % 2 ? 3 : 1)));
    // The operator presses STBY once, a moment later, as the writes are
    // being served: the press is acted on, not lost. It is held a quarter
    // of a second, short of the key's repeat time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t stby = countOf(eventLog(), "TX Status -> STBY");
    runInSandbox(root, toolPath("simctl fpga press 0x0404 250 2>&1"));
    EXPECT_TRUE(waitUntil([&] { return countOf(eventLog(), "TX Status -> STBY") > stby; })) << book();
    EXPECT_EQ(countOf(book(), "INFO: STBY key pressed"), 1u) << book();
    EXPECT_TRUE(remoteAnswers()) << "the remote link answers";

    // Every write was answered as taken, and the pages follow the last one.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(dipcReply(fd, 0x83, kHangMs, 15), (DipcBytes{0xFC, 0x83, 16, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0}))
            << "reply " << i;
    EXPECT_TRUE(waitUntil([&] { return linkOf("/usr/local/www/Style/style.css") == "/usr/local/www/Style/style_zel.css"; }))
        << linkOf("/usr/local/www/Style/style.css");
    EXPECT_TRUE(waitUntil([&] { return linkOf("/usr/local/www/Snmp/mib.zip") == "/usr/local/www/Snmp/ZELMib.zip"; }));
    close(fd);
}

} // namespace
