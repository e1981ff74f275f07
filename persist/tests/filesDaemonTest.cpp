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
        if (!startReady())
            return false;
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
        return DipcClient{fd, port}.writeElement(table, element, value);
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
    static std::string readAll(const std::string& hostPath)
    {
        std::ifstream in(hostPath, std::ios::binary);
        if (!in)
            return "<missing>";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    size_t countInBook(const std::string& text)
    {
        std::string book = file(kBook);
        size_t n = 0;
        for (size_t at = book.find(text); at != std::string::npos; at = book.find(text, at + 1))
            n++;
        return n;
    }
    // A USB key holding the host folder `folder`, inserted and mounted as
    // the front panel does when a key comes in.
    void insertKey(const std::string& folder)
    {
        int status = -1;
        runInSandbox(root, toolPath("simctl usb insert " + folder), &status);
        ASSERT_EQ(status, 0);
        fs::create_directories(root + "/mnt/usbkey");
        runInSandbox(root, root + "/bin/mount -t vfat /dev/usbkey /mnt/usbkey", &status);
        ASSERT_EQ(status, 0);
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

// A factory file in UTF-16 that declares an entity is refused as one in
// ISO-8859-1 would be: kept aside with a line, nothing of it applied.
TEST_F(FilesDaemon, AUtf16FileDeclaringEntitiesIsRefused)
{
    const std::string factory = "/mnt/ubi0/conf/configuration_factory.xml";
    const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE vrl [<!ENTITY k \"77\">]>"
                              "<vrl><factory><Kp>&k;</Kp></factory></vrl>";
    std::string utf16 = "\xFF\xFE";
    for (char c : ascii) {
        utf16 += c;
        utf16 += '\0';
    }
    fs::create_directories(root + "/mnt/ubi0/conf");
    std::ofstream(root + factory, std::ios::binary) << utf16;
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    EXPECT_TRUE(bookHas(factory + " ignored (entity declarations refused): kept as " + factory + ".bad"));
    EXPECT_EQ(readAll(root + factory + ".bad"), utf16);
    EXPECT_TRUE(waitUntil([&] { return file(factory).find("<Kp>") != std::string::npos; }))
        << "rewritten from what the daemon holds";
    EXPECT_EQ(file(factory).find("<Kp>77</Kp>"), std::string::npos);
}

// Preset saves asked for back to back: each one answered 0 makes the preset
// it named, and one refused makes none; the first is still waiting to start
// (10 s for pending changes) when the others come.
TEST_F(FilesDaemon, PresetSavesSentBackToBackMakeWhatEachAcceptedOneAsked)
{
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    firstSave();
    auto preset = [&](uint32_t n) {
        return fs::exists(root + "/mnt/ubi0/conf/preset/cfg_" + std::to_string(n) + "/configuration.xml");
    };
    const size_t mark = file(kBook).size();
    int64_t results[4] = {};
    for (uint32_t n = 1; n <= 3; n++)
        results[n] = write(15, 5, n);
    EXPECT_EQ(results[1], 0);
    size_t accepted = 0;
    for (uint32_t n = 1; n <= 3; n++) {
        EXPECT_TRUE(results[n] == 0 || results[n] == 9) << n << ": " << results[n];
        accepted += results[n] == 0;
    }
    // Every accepted save has ended: as many lines of success as were taken.
    ASSERT_TRUE(waitUntil([&] {
        std::string added = file(kBook).substr(mark);
        return countOf(added, "CMD_CFG_SAVE Successfull") + countOf(added, "CMD_CFG_SAVE Failed") >= accepted;
    })) << file(kBook).substr(mark);
    std::string added = file(kBook).substr(mark);
    EXPECT_EQ(countOf(added, "CMD_CFG_SAVE Successfull"), accepted) << added;
    for (uint32_t n = 1; n <= 3; n++) {
        EXPECT_EQ(preset(n), results[n] == 0) << n << ": " << results[n] << "\n" << added;
        EXPECT_EQ(countOf(added, "Save Tx" + std::to_string(n) + " configuration"), results[n] == 0 ? 1u : 0u)
            << n << "\n" << added;
    }
}

// A preset load asked for right after a change, while the change waits for
// its save or is being written: every one loads the preset, is reported done
// only then, and the files end up holding the preset.
TEST_F(FilesDaemon, PresetLoadsRightAfterAChangeLoadThePreset)
{
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    firstSave();
    EXPECT_EQ(write(9, 20, 60), 0);
    const char* held = "<frequency_deviation>60</frequency_deviation>";
    ASSERT_TRUE(waitUntil([&] { return file(kConf).find(held) != std::string::npos; }));
    EXPECT_EQ(write(15, 5, 1), 0);
    ASSERT_TRUE(bookHas("CMD_CFG_SAVE Successfull"));
    ASSERT_NE(file("/mnt/ubi0/conf/preset/cfg_1/configuration.xml").find(held), std::string::npos);

    // The line that ends a load, from `mark` on in the book ("" none yet).
    auto ending = [&](size_t mark) {
        std::string b = file(kBook);
        std::smatch m;
        std::string tail = b.size() > mark ? b.substr(mark) : "";
        return std::regex_search(tail, m, std::regex("CMD_CFG_LOAD (Successfull|failed|Failed)[^\n]*"))
                   ? m.str()
                   : std::string();
    };
    for (uint32_t round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        size_t mark = file(kBook).size();
        EXPECT_EQ(write(9, 20, 61 + round), 0);
        EXPECT_EQ(write(15, 7, 1), 0);
        std::string line;
        ASSERT_TRUE(waitUntil([&] { return !(line = ending(mark)).empty(); }));
        EXPECT_EQ(line, "CMD_CFG_LOAD Successfull");
        EXPECT_EQ(cell(CELL_CFG_LOAD_STATE), 2u);
        EXPECT_EQ(cell(9, 20), 60u) << "the preset's deviation is on";
        // The load's own save writes the preset's value; the change is gone.
        EXPECT_TRUE(waitUntil([&] {
            std::string main = file(kConf);
            return main.find(held) != std::string::npos;
        }));
    }
    std::string book = file(kBook);
    EXPECT_EQ(book.find("copy config from conk fails"), std::string::npos);
    EXPECT_EQ(book.find("FAILED save the configuration to XML"), std::string::npos);
    EXPECT_EQ(cell(9, 20), 60u);
}

// A preset whose text is empty (a cleared NTP server name, saved as an
// empty element) loads the empty text: the text held before the load is not
// kept, and the next save does not write it over the preset's.
TEST_F(FilesDaemon, APresetsEmptyTextLoadsEmpty)
{
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string main = firstSave();
    stop();
    const std::string empty = "<NTP_name_server></NTP_name_server>";
    const size_t at = main.find(empty);
    ASSERT_NE(at, std::string::npos) << main;
    std::filesystem::create_directories(root + "/mnt/ubi0/conf/preset/cfg_1");
    std::ofstream(root + "/mnt/ubi0/conf/preset/cfg_1/configuration.xml", std::ios::binary | std::ios::trunc) << main;
    std::string named = main;
    named.replace(at, empty.size(), "<NTP_name_server>ntp.example</NTP_name_server>");
    std::ofstream(root + kConf, std::ios::binary | std::ios::trunc) << named;

    ASSERT_TRUE(boot(true));
    EXPECT_EQ(write(15, 7, 1), 0);
    ASSERT_TRUE(bookHas("CMD_CFG_LOAD Successfull"));
    // A change after the load: its save writes the whole configuration held.
    EXPECT_EQ(write(9, 20, 61), 0);
    std::string saved;
    ASSERT_TRUE(waitUntil([&] {
        saved = file(kConf);
        return saved.find("<frequency_deviation>61</frequency_deviation>") != std::string::npos;
    })) << saved;
    EXPECT_NE(saved.find(empty), std::string::npos) << saved;
    EXPECT_EQ(saved.find("ntp.example"), std::string::npos) << saved;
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

    // A clear through a linked exchange folder deletes nothing; an import
    // through it reads nothing.
    const std::string planted = "<?xml version=\"1.0\"?><vrl></vrl>";
    std::ofstream(outside + "/dir/configuration.xml") << planted;
    link(outside + "/dir", "/usr/local/www/Setup/net_configuration/temp");
    EXPECT_EQ(write(50, 4, 2), 0); // the export's status cleared
    EXPECT_TRUE(bookHas("/usr/local/www/Setup/net_configuration/temp is a symbolic link: not followed"));
    EXPECT_EQ(readAll(outside + "/dir/configuration.xml"), planted) << "not deleted through the link";
    EXPECT_EQ(write(50, 3, 1), 0);
    EXPECT_TRUE(waitUntil([&] { return countInBook("temp is a symbolic link: not followed") >= 2; }));
    EXPECT_EQ(readAll(outside + "/dir/configuration.xml"), planted);
    fs::remove(outside + "/dir/configuration.xml");
    expectOutsideUnchanged();
    EXPECT_EQ(kill(pid, 0), 0) << "the daemon runs on";
}

// Clearing the web export with the exchange folder a link to the live
// configuration folder, then to a folder outside the sandbox: nothing is
// deleted through the link and each clear logs one line.
TEST_F(FilesDaemon, ClearingTheWebExportDeletesNothingThroughALink)
{
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    firstSave();
    const std::string line = "/usr/local/www/Setup/net_configuration/temp is a symbolic link: not followed";
    std::ofstream(outside + "/dir/configuration.xml") << "outside";
    size_t lines = 0;
    for (const std::string& target : {root + "/mnt/ubi0/conf", outside + "/dir"}) {
        link(target, "/usr/local/www/Setup/net_configuration/temp");
        EXPECT_EQ(write(50, 4, 2), 0);
        lines++;
        EXPECT_TRUE(waitUntil([&] { return countInBook(line) >= lines; })) << target;
        EXPECT_TRUE(fs::is_regular_file(root + kConf)) << "the live configuration is kept";
        EXPECT_EQ(readAll(outside + "/dir/configuration.xml"), "outside");
    }
    EXPECT_TRUE(waitUntil([&] { return cell(9, 20) == 75u; })) << "the daemon answers";
    EXPECT_EQ(countInBook(line), lines) << "one line for each clear";
    fs::remove(outside + "/dir/configuration.xml");
    expectOutsideUnchanged();
}

// A power loss between the two renames of an SNMP import leaves snmp.old
// and snmp.new: the next start brings the previous folder back, with a line,
// instead of making it anew with the defaults.
TEST_F(FilesDaemon, AnSnmpImportCutBetweenItsRenamesKeepsThePreviousFolder)
{
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    firstSave();
    stop();
    const std::string conf = root + "/mnt/ubi0/conf/";
    std::ofstream(conf + "snmp/acl", std::ios::trunc) << "site acl";
    fs::create_directories(conf + "snmp.new");
    std::ofstream(conf + "snmp.new/acl") << "imported acl";
    fs::rename(conf + "snmp", conf + "snmp.old");
    // The power comes back: the board boots, the volume is mounted anew.
    int status = -1;
    runInSandbox(root, toolPath("simctl reset"), &status);
    ASSERT_EQ(status, 0);

    ASSERT_TRUE(boot());
    EXPECT_TRUE(bookHas("/mnt/ubi0/conf/snmp restored from /mnt/ubi0/conf/snmp.old"));
    EXPECT_EQ(readAll(conf + "snmp/acl"), "site acl");
    EXPECT_FALSE(fs::exists(conf + "snmp.old"));
    EXPECT_FALSE(fs::exists(conf + "snmp.new"));
}

// A link to a file outside the sandbox, then a FIFO, at the EEPROM-manager
// store: the daemon reaches READY, writes nothing outside and keeps its
// store in a regular file.
TEST_F(FilesDaemon, ALinkOrFifoAtTheEepromStoreChangesNothingOutside)
{
    const std::string store = "/mnt/ubi0/conf/EE_File.img";
    link(outside + "/victim", store);
    if (!boot())
        GTEST_SKIP() << "no namespaces for the daemon";
    EXPECT_TRUE(bookHas(store + " is a symbolic link: not followed"));
    EXPECT_TRUE(waitUntil([&] { return fs::is_regular_file(fs::symlink_status(root + store)); }));
    stop();
    fs::remove(root + store);
    ASSERT_EQ(mkfifo((root + store).c_str(), 0600), 0);
    ASSERT_TRUE(boot()) << "READY with a FIFO at the store";
    EXPECT_TRUE(bookHas(store + " is not a regular file: refused"));
    EXPECT_TRUE(waitUntil([&] { return fs::is_regular_file(fs::symlink_status(root + store)); }));
    expectOutsideUnchanged();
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
    ASSERT_NO_FATAL_FAILURE(insertKey(outside + "/key"));
    std::ofstream(root + "/tmp/configuration.xml.name") << "big\n";
    EXPECT_EQ(write(49, 2, 1), 0);
    EXPECT_TRUE(bookHas("/mnt/usbkey/configuration/big/configuration.xml is larger than 1048576 bytes: refused"))
        << file(kBook);
    EXPECT_EQ(kill(pid, 0), 0) << "the daemon runs on";
    EXPECT_TRUE(waitUntil([&] { return cell(9, 20) == 75u; })) << "the daemon answers";
}

// A USB import whose presets cannot be copied changes nothing, the
// configuration the unit starts from next included, and says so: the
// load state reads failed.
TEST_F(FilesDaemon, AUsbImportWhosePresetsFailChangesNothing)
{
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string saved = firstSave();
    fs::create_directories(root + "/mnt/ubi0/conf/preset/cfg_1");
    std::ofstream(root + "/mnt/ubi0/conf/preset/cfg_1/configuration.xml") << saved;
    std::string key = outside + "/key/configuration/mine";
    fs::create_directories(key + "/preset/cfg_1");
    fs::create_directories(key + "/preset/cfg_2");
    std::ofstream(key + "/configuration.xml") << saved << "<!-- from the key -->\n";
    std::ofstream(key + "/preset/cfg_1/configuration.xml") << "<!-- a preset of the key -->\n";
    std::ofstream(key + "/preset/cfg_2/configuration.xml") << std::string(2 << 20, ' ');
    ASSERT_NO_FATAL_FAILURE(insertKey(outside + "/key"));
    std::ofstream(root + "/tmp/configuration.xml.name") << "mine\n";
    EXPECT_EQ(write(49, 2, 1), 0);
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_USB_LOAD_STATE) == 4u; })) << cell(CELL_USB_LOAD_STATE);
    EXPECT_TRUE(bookHas("ERR: Load configuration FAILED -- the configuration and the presets are unchanged\n"))
        << file(kBook);
    EXPECT_EQ(file(kConf), saved);
    EXPECT_EQ(file("/mnt/ubi0/conf/preset/cfg_1/configuration.xml"), saved);
    EXPECT_FALSE(fs::exists(root + "/mnt/ubi0/conf/preset/cfg_2"));
}

// A web import whose second part (its presets) cannot be copied changes
// nothing, the configuration the unit starts from next and its snapshots
// included, and says so: the load state reads failed.
TEST_F(FilesDaemon, AWebImportWhosePresetsFailChangesNothing)
{
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string saved = firstSave();
    const std::string conf = root + "/mnt/ubi0/conf/";
    fs::create_directories(conf + "conk/rsv_cfg_1");
    std::ofstream(conf + "conk/rsv_cfg_1/configuration.xml") << saved;
    fs::create_directories(conf + "preset/cfg_1");
    std::ofstream(conf + "preset/cfg_1/configuration.xml") << saved;
    const std::string up = root + "/usr/local/www/Setup/net_configuration/temp/";
    fs::create_directories(up + "conk/rsv_cfg_2");
    fs::create_directories(up + "preset/cfg_2");
    std::ofstream(up + "configuration.xml") << saved << "<!-- uploaded -->\n";
    std::ofstream(up + "conk/rsv_cfg_2/configuration.xml") << "<!-- an uploaded snapshot -->\n";
    std::ofstream(up + "preset/cfg_2/configuration.xml") << std::string(2 << 20, ' ');
    EXPECT_EQ(write(50, 3, 1), 0);
    EXPECT_TRUE(waitUntil([&] { return cell(50, 6) == 4u; })) << cell(50, 6);
    EXPECT_TRUE(bookHas("ERR: Load configuration FAILED -- the configuration and its folders are unchanged\n"))
        << file(kBook);
    EXPECT_EQ(file(kConf), saved);
    EXPECT_EQ(file("/mnt/ubi0/conf/conk/rsv_cfg_1/configuration.xml"), saved);
    EXPECT_FALSE(fs::exists(conf + "conk/rsv_cfg_2"));
    EXPECT_EQ(file("/mnt/ubi0/conf/preset/cfg_1/configuration.xml"), saved);
    EXPECT_FALSE(fs::exists(conf + "preset/cfg_2"));
    for (const char* left : {"configuration.xml.new", "conk.new", "preset.new", "import.commit"})
        EXPECT_FALSE(fs::exists(conf + left)) << left;
}

// The configuration saved onto the USB key (as the front panel asks) is on
// the user's folder once the key is taken away.
TEST_F(FilesDaemon, AConfigurationSavedOnTheUsbKeyOutlastsItsRemoval)
{
    std::ofstream(outside + "/dir/notes.txt") << "mine";
    if (!boot(true))
        GTEST_SKIP() << "no namespaces for the daemon";
    std::string saved = firstSave();
    int status = -1;
    std::string said = runInSandbox(root, toolPath("simctl usb insert " + outside + "/dir"), &status);
    ASSERT_EQ(status, 0) << said;
    fs::create_directories(root + "/mnt/usbkey");
    runInSandbox(root, root + "/bin/mount -t vfat /dev/usbkey /mnt/usbkey", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(write(49, 3, 1), 0);
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_USB_SAVE_STATE) == 2u; })) << cell(CELL_USB_SAVE_STATE);
    said = runInSandbox(root, toolPath("simctl usb remove"), &status);
    ASSERT_EQ(status, 0) << said;
    std::string copy;
    for (const fs::directory_entry& e : fs::directory_iterator(outside + "/dir/configuration"))
        copy = e.path().string() + "/configuration.xml";
    std::ifstream in(copy);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), saved) << copy;
    std::ifstream notes(outside + "/dir/notes.txt");
    std::string mine;
    notes >> mine;
    EXPECT_EQ(mine, "mine");
    EXPECT_FALSE(fs::exists(root + "/var/lib/standin/usbkey")) << "the key is gone";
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
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_UPGRADE_STEP) == 7; })) << cell(CELL_UPGRADE_STEP);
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
    // The install takes as long as the disk needs on a busy machine.
    EXPECT_TRUE(waitUntil([&] { return cell(CELL_UPGRADE_STEP) == 4; }, kDaemonTestWaitsMs))
        << cell(CELL_UPGRADE_STEP);
    EXPECT_TRUE(bookHas("/upload/do_align was a symbolic link: replaced by the file"));
    EXPECT_EQ(file("/upload/do_align"), "yes");
    expectOutsideUnchanged();
}

} // namespace
