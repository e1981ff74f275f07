// End-to-end: the files the running daemon reads and writes for its
// configuration. Links planted where they live and pointing outside the
// sandbox change nothing outside; values out of range, foreign and oversized
// files and incomplete checksum lists are refused with a line, and the
// daemon runs on.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kConf = "/mnt/ubi0/conf/configuration.xml";
constexpr const char* kBook = "/mnt/ubi0/log/VRL_Book.log";

class FilesDaemon : public DaemonSandboxTest {
protected:
    void SetUp() override
    {
        DaemonSandboxTest::SetUp();
        char tmpl[] = "/tmp/corvane-outside-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        outside = tmpl;
        std::ofstream(outside + "/victim") << "outside";
        fs::create_directories(outside + "/dir");
        std::ofstream(outside + "/dir/keep") << "kept";
    }
    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        DaemonSandboxTest::TearDown();
        std::error_code ec;
        fs::remove_all(outside, ec);
    }

    // Starts the daemon and waits for READY; with `client`, a netlink client
    // in its network namespace.
    bool boot(bool client = false)
    {
        if (!start())
            return false;
        EXPECT_EQ(nextNotify(), "MAINPID=" + std::to_string(pid));
        EXPECT_EQ(nextNotify(), "READY=1");
        if (client && fd < 0) {
            EXPECT_TRUE(enterNetNamespaceOf(pid));
            port = static_cast<uint32_t>(getpid()) | 0x400000u;
            fd = dipcClientOpen(port);
            EXPECT_GE(fd, 0);
        }
        return true;
    }
    // The first run's saved configuration, once the run has written it.
    std::string firstSave()
    {
        std::string main;
        EXPECT_TRUE(waitUntil([&] {
            main = file(kConf);
            return main.find("<VrlDataFormat>8</VrlDataFormat>") != std::string::npos;
        })) << main;
        return main;
    }
    // The result word of an element write's reply, -1 without one.
    int64_t write(uint32_t table, uint32_t element, uint32_t value)
    {
        if (!dipcSend(fd, port, dipcWrite(table, element, value)))
            return -1;
        DipcBytes r = dipcReply(fd, 0x83, kHangMs, static_cast<uint8_t>(element));
        if (r.size() < 14)
            return -1;
        return r[10] | r[11] << 8 | r[12] << 16 | static_cast<int64_t>(r[13]) << 24;
    }
    bool bookHas(const std::string& text, int timeoutMs = kHangMs)
    {
        return waitUntil([&] { return file(kBook).find(text) != std::string::npos; }, timeoutMs);
    }
    // A link in the sandbox at `unitPath` to `target`, its folders made.
    void link(const std::string& target, const std::string& unitPath)
    {
        std::string at = root + unitPath;
        fs::create_directories(fs::path(at).parent_path());
        std::error_code ec;
        fs::remove_all(at, ec);
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    }
    void expectOutsideUnchanged()
    {
        std::ifstream v(outside + "/victim");
        std::stringstream s;
        s << v.rdbuf();
        EXPECT_EQ(s.str(), "outside");
        std::ifstream k(outside + "/dir/keep");
        std::stringstream t;
        t << k.rdbuf();
        EXPECT_EQ(t.str(), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside + "/dir"), fs::directory_iterator{}), 1);
    }
    bool isLink(const std::string& unitPath)
    {
        struct stat sb;
        return lstat((root + unitPath).c_str(), &sb) == 0 && S_ISLNK(sb.st_mode);
    }

    std::string outside;
    int fd = -1;
    uint32_t port = 0;
};

// A value out of its key's range keeps the value held and the FPGA never
// gets it; a leading comment is read past; a foreign root is kept aside.
TEST_F(FilesDaemon, ValuesAndFilesAreCheckedAtBoot)
{
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string main = firstSave();
    stop();
    ASSERT_EQ(main.rfind("<?xml", 0), 0u);
    std::string edited = std::regex_replace(main, std::regex("<frequency_deviation>\\d+</frequency_deviation>"),
                                            "<frequency_deviation>250</frequency_deviation>");
    edited.insert(edited.find("<vrl>"), "<!-- edited by hand -->");
    std::ofstream(root + kConf, std::ios::binary | std::ios::trunc) << edited;

    ASSERT_TRUE(boot());
    EXPECT_TRUE(bookHas("XML output: element frequency_deviation \"250\" refused, the value held is kept"));
    EXPECT_EQ(cell(9, 20), 75u) << "the value held (the default)";
    std::smatch m;
    std::string frame = runInSandbox(root, toolPath("simctl fpga frame"));
    ASSERT_TRUE(std::regex_search(frame, m, std::regex("word 15 0x([0-9A-F]+)"))) << frame;
    EXPECT_EQ((std::stoul(m[1].str(), nullptr, 16) >> 11) & 0x7f, 75u) << "the frame's deviation field";
    std::string book = file(kBook);
    size_t failed = 0;
    for (size_t at = book.find("Main FAILED"); at != std::string::npos; at = book.find("Main FAILED", at + 1))
        failed++;
    EXPECT_EQ(failed, 1u) << "only the first run's missing file; the commented file loaded";
    EXPECT_FALSE(fs::exists(root + kConf + std::string(".bad")));
    stop();

    std::string foreign = std::regex_replace(main, std::regex("<(/?)vrl>"), "<$1vrm>");
    std::ofstream(root + kConf, std::ios::binary | std::ios::trunc) << foreign;
    ASSERT_TRUE(boot());
    EXPECT_TRUE(bookHas(std::string(kConf) + " ignored (root element <vrm>): kept as " + kConf + ".bad"));
    EXPECT_EQ(file(kConf + std::string(".bad")), foreign);
    EXPECT_TRUE(waitUntil([&] { return file(kConf).find("<vrl>") != std::string::npos; }))
        << "rewritten from what the daemon holds";
    EXPECT_EQ(kill(pid, 0), 0) << "the daemon runs on";
}

// Links at configuration.xml, a RadioText file, presets and the web
// exchange folder: loads, saves, exports and imports change and read
// nothing outside, and each refusal is logged.
TEST_F(FilesDaemon, NoLinkIsFollowedBySavesLoadsExportsAndImports)
{
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    firstSave();
    stop();
    link(outside + "/victim", kConf);
    link(outside + "/victim", "/mnt/ubi0/conf/rds/rt_rds_1");
    link(outside + "/victim", "/mnt/ubi0/conf/preset/cfg_1/configuration.xml");
    link(outside + "/victim", "/mnt/ubi0/conf/preset/cfg_2/configuration.xml");
    link(outside + "/dir", "/usr/local/www/Setup/net_configuration/temp");

    ASSERT_TRUE(boot(true));
    EXPECT_TRUE(bookHas(std::string(kConf) + " is a symbolic link: not followed"));
    EXPECT_TRUE(waitUntil([&] { return !isLink(kConf) && file(kConf).find("<vrl>") != std::string::npos; }))
        << "the link kept aside and a file saved in its place";
    EXPECT_TRUE(bookHas("/mnt/ubi0/conf/rds/rt_rds_1 is a symbolic link: not followed"));

    // Preset 1 saved over its link; preset 2 not loaded through its link.
    EXPECT_EQ(write(15, 5, 1), 0);
    EXPECT_TRUE(bookHas("CMD_CFG_SAVE Successfull"));
    EXPECT_FALSE(isLink("/mnt/ubi0/conf/preset/cfg_1/configuration.xml"));
    EXPECT_EQ(write(15, 7, 2), 0);
    EXPECT_TRUE(bookHas("/mnt/ubi0/conf/preset/cfg_2/configuration.xml is a symbolic link: not followed"));
    EXPECT_TRUE(bookHas("CMD_CFG_LOAD failed"));

    // The export removes the exchange folder's link, not what it points to.
    EXPECT_EQ(write(50, 4, 1), 0);
    EXPECT_TRUE(waitUntil([&] {
        return file("/usr/local/www/Setup/net_configuration/temp/configuration.xml").find("<vrl>") !=
               std::string::npos;
    }));
    EXPECT_FALSE(isLink("/usr/local/www/Setup/net_configuration/temp"));

    // An import through a linked exchange folder reads nothing.
    std::ofstream(outside + "/dir/configuration.xml") << "<?xml version=\"1.0\"?><vrl></vrl>";
    link(outside + "/dir", "/usr/local/www/Setup/net_configuration/temp");
    EXPECT_EQ(write(50, 4, 2), 0); // the export's status cleared
    EXPECT_EQ(write(50, 3, 1), 0);
    EXPECT_TRUE(bookHas("/usr/local/www/Setup/net_configuration/temp is a symbolic link: not followed"));
    fs::remove(outside + "/dir/configuration.xml");
    expectOutsideUnchanged();
    EXPECT_EQ(kill(pid, 0), 0) << "the daemon runs on";
}

// A configuration file on the USB key far larger than a real one is refused
// with a line; the daemon runs on.
TEST_F(FilesDaemon, AnOversizedConfigurationOnTheUsbKeyIsRefused)
{
    fs::create_directories(outside + "/key/configuration/big");
    std::ofstream(outside + "/key/configuration/big/configuration.xml") << std::string(2 << 20, ' ');
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    firstSave(); // the configuration settled: an import waits for that
    int status = -1;
    runInSandbox(root, toolPath("simctl usb insert " + outside + "/key"), &status);
    ASSERT_EQ(status, 0);
    // Mounted as the front panel does when a key comes in.
    fs::create_directories(root + "/mnt/usbkey");
    runInSandbox(root, root + "/bin/mount -t vfat /dev/usbkey /mnt/usbkey", &status);
    ASSERT_EQ(status, 0);
    std::ofstream(root + "/tmp/configuration.xml.name") << "big\n";
    EXPECT_EQ(write(49, 2, 1), 0);
    EXPECT_TRUE(bookHas("/mnt/usbkey/configuration/big/configuration.xml is larger than 1048576 bytes: refused"))
        << file(kBook);
    EXPECT_EQ(kill(pid, 0), 0) << "the daemon runs on";
    EXPECT_TRUE(waitUntil([&] { return cell(9, 20) == 75u; })) << "the daemon answers";
}

// A package whose checksum list leaves out an image is refused before
// anything is written.
TEST_F(FilesDaemon, APackageWhoseChecksumListLeavesOutAnImageIsRefused)
{
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string bank2 = file("/dev/mtd9");
    std::string cmd = sourceDir() + "/tools/makeUpgradePackage.sh " + root +
                      "/upload --fallback-version 2 --unlisted fm_uboot_sys2.img >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(write(50, 10, 2), 0);
    EXPECT_TRUE(waitUntil([&] { return cell(50, 10) == 7; })) << cell(50, 10);
    EXPECT_TRUE(bookHas("UpgradeMng: fm_uboot_sys2.img is not in the checksum list"));
    EXPECT_EQ(file("/dev/mtd9"), bank2) << "nothing flashed";
}

// A package that carries a do_align link is installed without writing
// through the link.
TEST_F(FilesDaemon, AnUpgradeWritesNoFlagThroughALink)
{
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string cmd = sourceDir() + "/tools/makeUpgradePackage.sh " + root +
                      "/upload --fallback-version 2 --do-align-link " + outside + "/victim >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(write(50, 10, 2), 0);
    EXPECT_TRUE(waitUntil([&] { return cell(50, 10) == 4; })) << cell(50, 10);
    EXPECT_TRUE(bookHas("/upload/do_align was a symbolic link: replaced by the file"));
    EXPECT_EQ(file("/upload/do_align"), "yes");
    expectOutsideUnchanged();
}

} // namespace
