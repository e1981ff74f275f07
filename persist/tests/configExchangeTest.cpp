// Snapshots, presets, USB-key and web exchange, resets, an import while a
// save is waiting, and a USB import cut short by a power loss.
#include "persist/configExchange.h"

#include "Config/configCycle.h"
#include "Config/keys/audioKeys.h"
#include "base/locks.h"
#include "base/persistentFile.h"
#include "core/configAppliers.h"
#include "persist/configStore.h"
#include "persist/xmlConfig.h"
#include "platform/clock.h"
#include "sim/board.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Registered with setUsbKeyProbe in place of the core's check; non-zero means mounted.
int keyMounted()
{
    return 1;
}
int keyAbsent()
{
    return 0;
}

// The step of a copy at which the process stops, as at a power loss.
int gCutAt = 0;
// Counts the hook's calls in this process. The parent never installs the hook, so its counter
// stays 0 and each forked child starts counting from there.
int gSteps = 0;
// Called by the persistence code at its steps. It leaves with _exit, so no destructor or exit
// handler gets to tidy up the half-done import, just as after a power loss. Exit code 0 stands for
// a cut.
void cutHere()
{
    // The counter is raised before the comparison, so the first step is number 1 and a gCutAt of 0
    // never cuts.
    if (++gSteps == gCutAt)
        _exit(0);
}

// Runs an import in a child that stops at step cutAt: 1 the import was
// done, 0 it was cut, 2 it failed, -1 the child ended otherwise.
int runCutAt(int cutAt, int (*import)())
{
    // Empties the stdio buffers before the fork, so the child does not inherit pending text and
    // print it a second time.
    fflush(nullptr);
    pid_t c = fork();
    if (c == 0) {
        // Set in the child only: the parent can go on to call the persistence code without being
        // stopped.
        gCutAt = cutAt;
        setPersistStepHook(cutHere);
        // Reached only when the import returned before step cutAt. Codes 1 and 2 keep a finished
        // or failed import apart from the 0 of cutHere.
        _exit(import() == 0 ? 1 : 2);
    }
    int status = 0;
    // A child ended by a signal has no exit code, so a crash becomes -1 and is not mistaken for a
    // cut.
    if (waitpid(c, &status, 0) != c || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class ConfigExchange : public SandboxTest {
protected:
    ConfigExchange() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL) {}
    // The base set-up comes first because host() paths and the logs depend on the sandbox. The
    // store and the appliers are needed by the tests that go through deleteConfigFile,
    // importConfig and applyConfig.
    void SetUp() override
    {
        SandboxTest::SetUp();
        SemMutexInit();
        registerConfigStore();
        registerConfigAppliers();
        setUsbKeyProbe(keyMounted);
        put("/mnt/ubi0/conf/configuration.xml", "live");
    }
    void TearDown() override
    {
        // The probe and the store are process-wide pointers; they are cleared so that the next
        // test does not inherit them.
        setUsbKeyProbe(nullptr);
        setConfigFileStore(nullptr);
        SandboxTest::TearDown();
    }
    void put(const char* path, const std::string& text)
    {
        std::string p = host(path);
        simMakeDirs(p.substr(0, p.rfind('/')).c_str());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A file that cannot be opened yields "<missing>", which differs from the contents used here,
    // so a comparison fails with a readable message and no separate existence check.
    std::string get(const char* path) const
    {
        std::ifstream in(host(path), std::ios::binary);
        if (!in)
            return "<missing>";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Uses stat, which follows links: a link counts as present only if its target is. Where the
    // link itself matters, the tests call lstat.
    bool exists(const char* path) const
    {
        struct stat sb;
        return stat(host(path).c_str(), &sb) == 0;
    }
};

TEST_F(ConfigExchange, SnapshotsAndPresetsCopyIntoPlaceAndKeepTheFirstLabel)
{
    EXPECT_EQ(saveConkConfig(2), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/conk/rsv_cfg_2/configuration.xml"), "live");
    // The copy is written beside the destination and renamed, so a finished save leaves no
    // temporary file.
    EXPECT_FALSE(exists("/mnt/ubi0/conf/conk/rsv_cfg_2/configuration.xml_tmp"));
    // Makes the live file differ from the snapshot, so the load has something visible to undo.
    put("/mnt/ubi0/conf/configuration.xml", "changed");
    EXPECT_EQ(loadConkConfig(2), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");

    // A missing snapshot leaves the live file and says which file it missed.
    EXPECT_NE(loadConkConfig(3), 0);
    // The source is checked before the live file is touched, so snapshot 2 is still in place.
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
    EXPECT_NE(book().find("ERR: Load configuration FAILED -- File /mnt/ubi0/conf/conk/rsv_cfg_3/configuration.xml "
                          "not found\n"),
              std::string::npos);

    EXPECT_EQ(savePresetConfig(2), 0);
    // The first save finds no label and writes the default, built from the number.
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_2/configuration_name"), "Preset 2");
    // Stands for a label given by the user. The second save must replace the configuration and
    // leave this name alone.
    put("/mnt/ubi0/conf/preset/cfg_2/configuration_name", "Morning");
    put("/mnt/ubi0/conf/configuration.xml", "second");
    EXPECT_EQ(savePresetConfig(2), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_2/configuration_name"), "Morning");
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_2/configuration.xml"), "second");
    put("/mnt/ubi0/conf/configuration.xml", "third");
    EXPECT_EQ(loadPresetConfig(2), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "second");
    // Preset 4 was never saved; as with a missing snapshot, the live file stays.
    EXPECT_NE(loadPresetConfig(4), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "second");
}

TEST_F(ConfigExchange, UsbLoadTakesThePlainDirectoryNamedFirst)
{
    put("/mnt/usbkey/configuration/myconf/configuration.xml", "from key");
    put("/mnt/usbkey/configuration/withPresets/configuration.xml", "with presets");
    put("/mnt/usbkey/configuration/withPresets/preset/cfg_1/configuration.xml", "preset one");
    // This file and the nested one below exist where ".." and "a/b" would lead if the name were
    // simply joined to the path. Their refusal therefore comes from the check of the name, not
    // from a missing file.
    put("/mnt/usbkey/configuration.xml", "outside");
    put("/mnt/usbkey/configuration/a/b/configuration.xml", "nested");
    put("/mnt/usbkey/configuration/my\x1b[2Jconf/configuration.xml", "escape");
    struct Case {
        const char* nameFile;
        int result;
        const char* live;
    } cases[] = {
        {"myconf extra words\n", 0, "from key"},  // the first word only
        {"withPresets\n", 0, "with presets"},     // presets copied too
        {"..\n", -1, "live"},                     // nothing outside the folder
        {"a/b\n", -1, "live"},
        {"missing\n", -1, "live"},
        {"\n", -1, "live"},
        {"my\x1b[2Jconf\n", -1, "live"},        // no control character for the log lines
    };
    // The live file is reset for each case, so a refused name must leave "live" and not the result
    // of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameFile);
        put("/mnt/ubi0/conf/configuration.xml", "live");
        put("/tmp/configuration.xml.name", c.nameFile);
        EXPECT_EQ(copyXmlConfigFromUsb(), c.result);
        EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), c.live);
    }
    // Copied by the withPresets case. The refused cases after it must not have disturbed it.
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_1/configuration.xml"), "preset one");

    // A failed preset copy changes nothing, the configuration included, and
    // says so; without the key nothing is read.
    put("/mnt/usbkey/configuration/withPresets/configuration.xml", "with new presets");
    put("/mnt/usbkey/configuration/withPresets/preset/cfg_1/configuration.xml", "preset one again");
    // 2 << 20 is 2097152 bytes, over the limit of 1048576, so this preset is refused after the
    // key's other files have valid contents.
    put("/mnt/usbkey/configuration/withPresets/preset/cfg_2/configuration.xml", std::string(2 << 20, 'x'));
    put("/tmp/configuration.xml.name", "withPresets");
    put("/mnt/ubi0/conf/configuration.xml", "live");
    EXPECT_NE(copyXmlConfigFromUsb(), 0);
    EXPECT_NE(book().find("ERR: FAILED load preset configurations to USB"), std::string::npos);
    EXPECT_NE(book().find("ERR: Load configuration FAILED -- the configuration and the presets are unchanged\n"),
              std::string::npos);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
    // The key now says "preset one again"; the old text shows that the good preset was not put in
    // place on its own.
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_1/configuration.xml"), "preset one");
    EXPECT_FALSE(exists("/mnt/ubi0/conf/preset/cfg_2"));
    // The copies prepared beside the live files must be dropped too, or a later start would find
    // them.
    EXPECT_FALSE(exists("/mnt/ubi0/conf/preset.new"));
    EXPECT_FALSE(exists("/mnt/ubi0/conf/configuration.xml.new"));
    setUsbKeyProbe(keyAbsent);
    put("/mnt/ubi0/conf/configuration.xml", "live");
    // The name file still points to a directory with a configuration, so the -1 can only come from
    // the absent key.
    EXPECT_EQ(copyXmlConfigFromUsb(), -1);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
}

// A power loss at any step of a USB import, then the next start: the
// configuration and the presets are all as they were or all as on the key,
// and a preset the key does not carry is kept either way.
TEST_F(ConfigExchange, APowerCutDuringAUsbImportLeavesConfigurationAndPresetsAllOldOrAllNew)
{
    // Several presets give the import many steps, and so many places to cut it, including between
    // two presets.
    constexpr int kPresets = 10;
    auto preset = [](const char* dir, int n) { return std::string(dir) + "/cfg_" + std::to_string(n) + "/configuration.xml"; };
    const char* key = "/mnt/usbkey/configuration/withPresets";
    put((std::string(key) + "/configuration.xml").c_str(), "from key");
    for (int n = 1; n <= kPresets; n++)
        put(preset((std::string(key) + "/preset").c_str(), n).c_str(), "new");
    put("/tmp/configuration.xml.name", "withPresets\n");

    int cuts = 0, leftOld = 0, leftNew = 0;
    bool completed = false;
    // Each round cuts one step later, until an import finishes before its step is reached. The
    // limit of 100 keeps a runaway loop finite; hitting it leaves completed false and fails the
    // check after the loop.
    for (int cutAt = 1; !completed && cutAt < 100; cutAt++) {
        SCOPED_TRACE(cutAt);
        // Rebuilds the old state in full, since the round before may have left new presets behind.
        std::filesystem::remove_all(host("/mnt/ubi0/conf/preset"));
        put("/mnt/ubi0/conf/configuration.xml", "live");
        for (int n = 1; n <= kPresets; n++)
            put(preset("/mnt/ubi0/conf/preset", n).c_str(), "old");
        // Preset 11 is only on the unit. A USB import merges the key's presets into the existing
        // ones, so this one must outlive both outcomes.
        put(preset("/mnt/ubi0/conf/preset", kPresets + 1).c_str(), "kept");
        int result = runCutAt(cutAt, copyXmlConfigFromUsb);
        // A failed or crashed child is an error in itself, not a cut, and makes the checks below
        // meaningless.
        ASSERT_TRUE(result == 0 || result == 1) << (result == 2 ? "the import failed" : "the import crashed");
        completed = result == 1;
        cuts += completed ? 0 : 1;

        // Plays the next start: it finishes a committed import or drops an uncommitted one. It
        // also runs after the completed import, where it must change nothing.
        restoreImportedFolders();
        // The first preset decides which outcome this round had; the other presets and the
        // configuration are then held to the same one.
        std::string first = get(preset("/mnt/ubi0/conf/preset", 1).c_str());
        EXPECT_TRUE(first == "old" || first == "new") << first;
        (first == "old" ? leftOld : leftNew)++;
        for (int n = 2; n <= kPresets; n++)
            EXPECT_EQ(get(preset("/mnt/ubi0/conf/preset", n).c_str()), first) << "preset " << n;
        EXPECT_EQ(get(preset("/mnt/ubi0/conf/preset", kPresets + 1).c_str()), "kept");
        // The configuration changes sides together with the presets: "live" goes with "old", "from
        // key" with "new".
        EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), first == "old" ? "live" : "from key");
        EXPECT_FALSE(exists("/mnt/ubi0/conf/preset.new"));
        EXPECT_FALSE(exists("/mnt/ubi0/conf/preset.old"));
        // A leftover commit mark or prepared copy could be taken up by a later start, so none may
        // remain.
        for (const char* left : {"/mnt/ubi0/conf/configuration.xml.new", "/mnt/ubi0/conf/configuration.xml.new_tmp",
                                 "/mnt/ubi0/conf/import.commit"})
            EXPECT_FALSE(exists(left)) << left;
    }
    EXPECT_TRUE(completed);
    // Guards the test itself: with too few cuts, or with outcomes on one side of the commit only,
    // the loop would prove little.
    EXPECT_GE(cuts, 10);
    EXPECT_GT(leftOld, 0);
    EXPECT_GT(leftNew, 0);
    // The loop ends with the completed import, so the new configuration is in place.
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "from key");
}

// A power loss at any step of a web import, then the next start: the
// configuration and its folders (snapshots, presets, SNMP) are all as they
// were or all as uploaded.
TEST_F(ConfigExchange, APowerCutDuringAWebImportLeavesConfigurationAndFoldersAllOldOrAllNew)
{
    const std::string up = "/usr/local/www/Setup/net_configuration/temp";
    // Covers the three imported folders, with two presets so that a folder mixing old and new
    // files would show up.
    const char* dirs[] = {"conk/rsv_cfg_1", "preset/cfg_1", "preset/cfg_2", "snmp"};
    auto fileIn = [](const std::string& root, const char* dir) { return root + "/" + dir + "/file"; };

    int cuts = 0, leftOld = 0, leftNew = 0;
    bool completed = false;
    for (int cutAt = 1; !completed && cutAt < 100; cutAt++) {
        SCOPED_TRACE(cutAt);
        // Unlike the USB import, a web import replaces its folders whole, so there is no extra
        // preset here that has to be kept.
        for (const char* d : {"conk", "preset", "snmp"})
            std::filesystem::remove_all(host((std::string("/mnt/ubi0/conf/") + d).c_str()));
        // A completed import removes the upload and a cut one may leave it in part, so it is built
        // again for each round.
        std::filesystem::remove_all(host(up.c_str()));
        put("/mnt/ubi0/conf/configuration.xml", "live");
        put((up + "/configuration.xml").c_str(), "uploaded");
        // The same file names are used on both sides, so each file must read either "old" or
        // "new".
        for (const char* d : dirs) {
            put(fileIn("/mnt/ubi0/conf", d).c_str(), "old");
            put(fileIn(up, d).c_str(), "new");
        }
        int result = runCutAt(cutAt, loadXmlConfigFromNet);
        // Code 2 from the child or a crash stops the test; only a cut or a finished import can be
        // judged.
        ASSERT_TRUE(result == 0 || result == 1) << (result == 2 ? "the import failed" : "the import crashed");
        completed = result == 1;
        cuts += completed ? 0 : 1;

        restoreImportedFolders();
        std::string first = get(fileIn("/mnt/ubi0/conf", dirs[0]).c_str());
        EXPECT_TRUE(first == "old" || first == "new") << first;
        (first == "old" ? leftOld : leftNew)++;
        // The snapshot folder read above sets the expected side. A preset or SNMP file on the
        // other side would mean a half-done exchange.
        for (const char* d : dirs)
            EXPECT_EQ(get(fileIn("/mnt/ubi0/conf", d).c_str()), first) << d;
        EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), first == "old" ? "live" : "uploaded");
        // Each folder has its own .new and .old name during the swap; together with the
        // configuration's copies and the commit mark they must be gone after the start.
        for (const char* left : {"/mnt/ubi0/conf/configuration.xml.new", "/mnt/ubi0/conf/configuration.xml.new_tmp",
                                 "/mnt/ubi0/conf/import.commit", "/mnt/ubi0/conf/conk.new", "/mnt/ubi0/conf/conk.old",
                                 "/mnt/ubi0/conf/preset.new", "/mnt/ubi0/conf/preset.old", "/mnt/ubi0/conf/snmp.new",
                                 "/mnt/ubi0/conf/snmp.old"})
            EXPECT_FALSE(exists(left)) << left;
    }
    EXPECT_TRUE(completed);
    // At least ten cuts, with both outcomes seen, show that the loop crossed the commit point.
    EXPECT_GE(cuts, 10);
    EXPECT_GT(leftOld, 0);
    EXPECT_GT(leftNew, 0);
}

TEST_F(ConfigExchange, UsbSaveNamesTheDirectoryByLocalTime)
{
    // Directory names use local time; a fixed zone makes the expected name independent of the
    // machine.
    setenv("TZ", "UTC", 1);
    tzset();
    clockUseVirtual(1000000000LL, 1772719629LL); // 2026-03-05 14:07:09 UTC
    put("/mnt/ubi0/conf/preset/cfg_1/configuration.xml", "preset one");
    simMakeDirs(host("/mnt/usbkey").c_str()); // the key's mount point
    EXPECT_EQ(saveXmlConfigToUsb(), 0);
    // Day, month and two-digit year come first: 5 March 2026 gives 050326, then the time with
    // underscores.
    EXPECT_EQ(get("/mnt/usbkey/configuration/config_050326-14_07_09/configuration.xml"), "live");
    EXPECT_EQ(get("/mnt/usbkey/configuration/config_050326-14_07_09/preset/cfg_1/configuration.xml"), "preset one");

    // Two seconds later the name ends in 14_07_11, so the next save gets a directory of its own
    // and does not meet the first one.
    clockAdvanceUs(2000000);
    // Again 2097152 bytes, over the limit: the preset copy fails and the save reports it.
    put("/mnt/ubi0/conf/preset/cfg_2/configuration.xml", std::string(2 << 20, 'x'));
    EXPECT_NE(saveXmlConfigToUsb(), 0);
    EXPECT_NE(book().find("ERR: FAILED save preset configurations to USB"), std::string::npos);
    setUsbKeyProbe(keyAbsent);
    EXPECT_EQ(saveXmlConfigToUsb(), -1);
    // Gives later tests the real clock back.
    clockUseReal();
}

TEST_F(ConfigExchange, WebImportSwapsDirectoriesOnlyOnceCopied)
{
    put("/mnt/ubi0/conf/conk/rsv_cfg_1/configuration.xml", "old snapshot");
    put("/mnt/ubi0/conf/snmp/snmpd.conf", "old snmp");
    put("/usr/local/www/Setup/net_configuration/temp/configuration.xml", "uploaded");
    put("/usr/local/www/Setup/net_configuration/temp/conk/rsv_cfg_2/configuration.xml", "new snapshot");
    put("/usr/local/www/Setup/net_configuration/temp/snmp/snmpd.conf", "new snmp");

    // A failing directory copy (here a file far over the size limit, in the
    // last folder) changes nothing, the configuration and the folders before
    // it included, says so, and keeps the upload.
    put("/usr/local/www/Setup/net_configuration/temp/snmp/big", std::string(2 << 20, 'x'));
    EXPECT_EQ(loadXmlConfigFromNet(), kNetImportCopyFailed);
    // The configuration and conk could be copied without trouble; that they are unchanged shows
    // that nothing is swapped in before the last folder is ready.
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
    EXPECT_EQ(get("/mnt/ubi0/conf/conk/rsv_cfg_1/configuration.xml"), "old snapshot");
    EXPECT_FALSE(exists("/mnt/ubi0/conf/conk/rsv_cfg_2"));
    EXPECT_EQ(get("/mnt/ubi0/conf/snmp/snmpd.conf"), "old snmp");
    // Exactly one line for the folder and one for the whole import, so the failure is neither
    // silent nor repeated.
    EXPECT_EQ(count(book(), "ERR: Cannot copy snmp conf dir\n"), 1u);
    EXPECT_EQ(count(book(), "ERR: Load configuration FAILED -- the configuration and its folders are unchanged\n"), 1u);
    for (const char* left : {"/mnt/ubi0/conf/configuration.xml.new", "/mnt/ubi0/conf/conk.new",
                             "/mnt/ubi0/conf/snmp.new", "/mnt/ubi0/conf/import.commit"})
        EXPECT_FALSE(exists(left)) << left;
    EXPECT_EQ(get("/usr/local/www/Setup/net_configuration/temp/configuration.xml"), "uploaded");
    // Drops the oversized file along with the rest, so the next import starts from a good upload.
    std::filesystem::remove_all(host("/usr/local/www/Setup/net_configuration/temp"));

    put("/usr/local/www/Setup/net_configuration/temp/configuration.xml", "uploaded");
    put("/usr/local/www/Setup/net_configuration/temp/conk/rsv_cfg_2/configuration.xml", "new snapshot");
    put("/usr/local/www/Setup/net_configuration/temp/snmp/snmpd.conf", "new snmp");
    EXPECT_EQ(loadXmlConfigFromNet(), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "uploaded");
    // The uploaded folder replaces the live one and is not merged into it, so a snapshot absent
    // from the upload disappears.
    EXPECT_FALSE(exists("/mnt/ubi0/conf/conk/rsv_cfg_1"));
    EXPECT_EQ(get("/mnt/ubi0/conf/conk/rsv_cfg_2/configuration.xml"), "new snapshot");
    EXPECT_EQ(get("/mnt/ubi0/conf/snmp/snmpd.conf"), "new snmp");
    // Only after everything is in place is the upload removed.
    EXPECT_FALSE(exists("/usr/local/www/Setup/net_configuration/temp"));
    EXPECT_FALSE(exists("/mnt/ubi0/conf/conk.new"));
    EXPECT_FALSE(exists("/mnt/ubi0/conf/conk.old"));

    // The replaced live directory that cannot be removed is reported by its
    // name, as is the upload left behind.
    put("/usr/local/www/Setup/net_configuration/temp/configuration.xml", "uploaded");
    put("/usr/local/www/Setup/net_configuration/temp/conk/rsv_cfg_3/configuration.xml", "third snapshot");
    // A folder in use (a mount point) cannot be removed.
    simMakeDirs(host("/mnt/ubi0/conf/conk/busy").c_str());
    // A second mount point inside the upload makes the removal at the end of the import fail as
    // well.
    simMakeDirs(host("/usr/local/www/Setup/net_configuration/temp/busy").c_str());
    ASSERT_EQ(mount("busy", host("/mnt/ubi0/conf/conk/busy").c_str(), "tmpfs", 0, "size=64k"), 0);
    ASSERT_EQ(mount("busy", host("/usr/local/www/Setup/net_configuration/temp/busy").c_str(), "tmpfs", 0, "size=64k"),
              0);
    // The result is that of the removal: non-zero here, although the new configuration and folder
    // are in place.
    EXPECT_NE(loadXmlConfigFromNet(), 0);
    // The swap renamed conk to conk.old and the mount moved with it, so it is found under the new
    // name. Both mounts are detached so that the sandbox can be cleared.
    umount2(host("/mnt/ubi0/conf/conk.old/busy").c_str(), MNT_DETACH);
    umount2(host("/usr/local/www/Setup/net_configuration/temp/busy").c_str(), MNT_DETACH);
    // A failed clean-up does not undo the import.
    EXPECT_EQ(get("/mnt/ubi0/conf/conk/rsv_cfg_3/configuration.xml"), "third snapshot");
    EXPECT_EQ(count(book(), "ERR: FAILED to remove the XML_CONK_CFG_PATH\n"), 1u) << book();
    EXPECT_EQ(count(book(), "ERR: FAILED to remove the XML_NET_CONFIGURATION_PATH\n"), 1u);

    // Nothing uploaded: the live file stays and the import says so.
    put("/mnt/ubi0/conf/audio_processor.xml", "ap live");
    // No audio_processor.xml was uploaded, so there is nothing to copy.
    EXPECT_EQ(loadApXmlConfigFromNet(), kNetImportCopyFailed);
    EXPECT_EQ(get("/mnt/ubi0/conf/audio_processor.xml"), "ap live");
}

TEST_F(ConfigExchange, WebExportAndItsRemoval)
{
    put("/mnt/ubi0/conf/snmp/snmpd.conf", "snmp");
    // A leftover in the exchange folder: the export must clear the folder before filling it.
    put("/usr/local/www/Setup/net_configuration/temp/stale", "x");
    EXPECT_EQ(exportXmlConfigToNet(), 0);
    EXPECT_EQ(get("/usr/local/www/Setup/net_configuration/temp/configuration.xml"), "live");
    EXPECT_EQ(get("/usr/local/www/Setup/net_configuration/temp/snmp/snmpd.conf"), "snmp");
    EXPECT_FALSE(exists("/usr/local/www/Setup/net_configuration/temp/stale"));
    put("/mnt/ubi0/conf/audio_processor.xml", "ap");
    EXPECT_EQ(exportApXmlConfigToNet(), 0);
    EXPECT_EQ(get("/usr/local/www/Setup/net_configuration/temp/audio_processor.xml"), "ap");
    // The audio processor export adds its file and keeps the earlier export, unlike the main
    // export, which clears the folder.
    EXPECT_TRUE(exists("/usr/local/www/Setup/net_configuration/temp/configuration.xml"));

    EXPECT_EQ(removeNetConfigExport(), 0);
    // The second call finds no file, and "nothing to remove" is -1. Removing one export leaves the
    // other, as the 0 below shows.
    EXPECT_EQ(removeNetConfigExport(), -1);
    EXPECT_EQ(removeNetApConfigExport(), 0);
    EXPECT_EQ(removeNetApConfigExport(), -1);
}

// Links planted where presets, snapshots and the web exchange live, each
// pointing outside the sandbox: nothing outside changes, nothing outside is
// read, and each refusal is logged.
TEST_F(ConfigExchange, NoLinkIsFollowedOrCopied)
{
    // A folder outside the sandbox root, with a file and a directory as link targets. Their
    // contents are compared at the end to show that nothing was written or deleted through a link.
    char tmpl[] = "/tmp/outsideXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string out = tmpl;
    std::ofstream(out + "/victim") << "outside";
    simMakeDirs((out + "/dir").c_str());
    std::ofstream(out + "/dir/keep") << "kept";
    // Makes the parent folders first. An ASSERT inside a lambda leaves only the lambda, not the
    // test.
    auto link = [&](const std::string& target, const char* at) {
        simMakeDirs(host(at).substr(0, host(at).rfind('/')).c_str());
        ASSERT_EQ(symlink(target.c_str(), host(at).c_str()), 0);
    };

    link(out + "/victim", "/mnt/ubi0/conf/preset/cfg_1/configuration.xml");
    // A link at the destination does no harm: the rename puts the new file in place of the link
    // and leaves its target alone.
    EXPECT_EQ(savePresetConfig(1), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_1/configuration.xml"), "live"); // the link is replaced
    link(out + "/victim", "/mnt/ubi0/conf/preset/cfg_2/configuration.xml");
    // Here the link is the source. Following it would load outside content as the live
    // configuration, so the load is refused.
    EXPECT_NE(loadPresetConfig(2), 0);
    link(out + "/dir", "/mnt/ubi0/conf/preset/cfg_3");
    // The preset folder itself is a link; saving would create files in the outside directory, so
    // no copy is made.
    EXPECT_NE(savePresetConfig(3), 0);
    link(out + "/victim", "/mnt/ubi0/conf/conk/rsv_cfg_1/configuration.xml");
    EXPECT_NE(loadConkConfig(1), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
    EXPECT_NE(book().find("/mnt/ubi0/conf/preset/cfg_2/configuration.xml is a symbolic link: not followed"),
              std::string::npos);
    EXPECT_NE(book().find("/mnt/ubi0/conf/preset/cfg_3 is a symbolic link: not followed"), std::string::npos);

    // An upload whose folders carry links: copied without them.
    put("/usr/local/www/Setup/net_configuration/temp/configuration.xml", "uploaded");
    put("/usr/local/www/Setup/net_configuration/temp/preset/cfg_4/configuration.xml", "four");
    // One link to a file and one to a directory, beside an ordinary preset. The import must skip
    // both and still succeed.
    link(out + "/victim", "/usr/local/www/Setup/net_configuration/temp/preset/cfg_5/configuration.xml");
    link(out + "/dir", "/usr/local/www/Setup/net_configuration/temp/preset/cfg_6");
    EXPECT_EQ(loadXmlConfigFromNet(), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_4/configuration.xml"), "four");
    struct stat sb;
    // Uses lstat, because exists() would follow a copied link to its target and could not tell the
    // two apart.
    EXPECT_NE(lstat(host("/mnt/ubi0/conf/preset/cfg_5/configuration.xml").c_str(), &sb), 0);
    EXPECT_NE(lstat(host("/mnt/ubi0/conf/preset/cfg_6").c_str(), &sb), 0);
    EXPECT_NE(book().find("temp/preset/cfg_6 is a symbolic link: not followed"), std::string::npos);

    // The exchange folder itself a link: an export removes the link, not
    // what it points to; an import reads nothing through it.
    link(out + "/dir", "/usr/local/www/Setup/net_configuration/temp");
    // The import above left "uploaded" here; the export check below needs a known text.
    put("/mnt/ubi0/conf/configuration.xml", "live");
    EXPECT_EQ(exportXmlConfigToNet(), 0);
    // The file is read from a newly made folder, since the link that had this name is gone.
    EXPECT_EQ(get("/usr/local/www/Setup/net_configuration/temp/configuration.xml"), "live");
    // The exported folder must be emptied and removed first, as symlink fails when the name is
    // taken.
    unlink(host("/usr/local/www/Setup/net_configuration/temp/configuration.xml").c_str());
    rmdir(host("/usr/local/www/Setup/net_configuration/temp").c_str());
    link(out + "/dir", "/usr/local/www/Setup/net_configuration/temp");
    // Gives the linked folder a configuration that would be imported if the link were followed.
    std::ofstream(out + "/dir/configuration.xml") << "outside";
    EXPECT_EQ(loadXmlConfigFromNet(), kNetImportCopyFailed);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
    unlink((out + "/dir/configuration.xml").c_str());

    std::ifstream victim(out + "/victim");
    std::stringstream v;
    v << victim.rdbuf();
    // Checked last, after saves, loads, imports and an export have met the links.
    EXPECT_EQ(v.str(), "outside");
    std::ifstream keep(out + "/dir/keep");
    std::stringstream k;
    k << keep.rdbuf();
    EXPECT_EQ(k.str(), "kept");
    // The folder lies outside the sandbox, so the test has to remove it itself.
    std::filesystem::remove_all(out);
}

// Clearing a web export whose exchange folder is a link, to the live
// configuration folder or outside the sandbox: nothing is deleted through
// it, and each clear logs one line.
TEST_F(ConfigExchange, ClearingAnExportDeletesNothingThroughALinkedFolder)
{
    char tmpl[] = "/tmp/outsideXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string out = tmpl;
    // Both files that the two clears would delete exist behind the link, so a deletion through it
    // would be noticed.
    std::ofstream(out + "/configuration.xml") << "outside";
    std::ofstream(out + "/audio_processor.xml") << "outside ap";
    put("/mnt/ubi0/conf/audio_processor.xml", "live ap");
    const std::string temp = host("/usr/local/www/Setup/net_configuration/temp");
    // The log names the path without the sandbox root, so this text is not built with host().
    const std::string line = "/usr/local/www/Setup/net_configuration/temp is a symbolic link: not followed";
    // Counts the refusals in the whole log. The search goes on one character after each hit, so it
    // always advances.
    auto lines = [&] {
        std::string b = book();
        size_t n = 0;
        for (size_t at = b.find(line); at != std::string::npos; at = b.find(line, at + 1))
            n++;
        return n;
    };
    // The live folder is the worse target: following the link would delete the unit's own
    // configuration.
    for (const std::string& target : {host("/mnt/ubi0/conf"), out}) {
        simMakeDirs(temp.substr(0, temp.rfind('/')).c_str());
        // remove_all does not follow links. In the second round it removes the link of the first
        // and leaves the live folder untouched.
        std::filesystem::remove_all(temp);
        ASSERT_EQ(symlink(target.c_str(), temp.c_str()), 0);
        size_t before = lines();
        EXPECT_EQ(removeNetConfigExport(), -1) << target;
        // The count grows by exactly one per call, so a refusal is neither silent nor logged
        // twice.
        EXPECT_EQ(lines(), before + 1) << target;
        EXPECT_EQ(removeNetApConfigExport(), -1) << target;
        EXPECT_EQ(lines(), before + 2) << target;
    }
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
    EXPECT_EQ(get("/mnt/ubi0/conf/audio_processor.xml"), "live ap");
    std::ifstream victim(out + "/configuration.xml");
    std::stringstream v;
    v << victim.rdbuf();
    EXPECT_EQ(v.str(), "outside");
    // The outside audio processor file survives the second clear as well.
    EXPECT_TRUE(std::filesystem::exists(out + "/audio_processor.xml"));
    std::filesystem::remove_all(out);
}

// A configuration file far larger than a real one is refused with a line,
// the live file kept.
TEST_F(ConfigExchange, AnOversizedConfigurationIsRefused)
{
    // The name and the key are valid, so only the size of 2097152 bytes can cause the refusal.
    put("/mnt/usbkey/configuration/big/configuration.xml", std::string(2 << 20, '<'));
    put("/tmp/configuration.xml.name", "big");
    EXPECT_NE(copyXmlConfigFromUsb(), 0);
    EXPECT_EQ(get("/mnt/ubi0/conf/configuration.xml"), "live");
    EXPECT_NE(book().find("/mnt/usbkey/configuration/big/configuration.xml is larger than 1048576 bytes: refused"),
              std::string::npos);
}

// A folder swap cut short between its renames: the previous folder returns
// at start, the leftovers go.
TEST_F(ConfigExchange, AnInterruptedFolderSwapIsUndoneAtStart)
{
    // The state between the two renames: the previous folder is already called conk.old and no
    // conk exists. There is no commit mark, so conk.new must be dropped and not used.
    put("/mnt/ubi0/conf/conk.old/rsv_cfg_1/configuration.xml", "previous");
    put("/mnt/ubi0/conf/conk.new/rsv_cfg_2/configuration.xml", "half");
    put("/mnt/ubi0/conf/preset/cfg_1/configuration.xml", "swapped");
    // Here both preset and preset.old exist: the second rename was done, so the new folder stays
    // and the old copy is only a leftover.
    put("/mnt/ubi0/conf/preset.old/cfg_1/configuration.xml", "before");
    restoreImportedFolders();
    // The restored folder holds the previous snapshot under its usual name.
    EXPECT_EQ(get("/mnt/ubi0/conf/conk/rsv_cfg_1/configuration.xml"), "previous");
    EXPECT_EQ(get("/mnt/ubi0/conf/preset/cfg_1/configuration.xml"), "swapped");
    EXPECT_FALSE(exists("/mnt/ubi0/conf/conk.new"));
    EXPECT_FALSE(exists("/mnt/ubi0/conf/preset.old"));
}

TEST_F(ConfigExchange, ResetsGiveOneThenMinusOne)
{
    put("/mnt/ubi0/conf/control_net.xml", "net");
    put("/mnt/ubi0/conf/configuration_factory.xml", "factory");
    // Each type deletes its own file: the first call finds it and gives 1, the second finds none
    // and gives -1.
    for (int type = 0; type < 3; type++) {
        EXPECT_EQ(deleteConfigFile(type), 1) << type;
        EXPECT_EQ(deleteConfigFile(type), -1) << type;
    }
    EXPECT_FALSE(exists("/mnt/ubi0/conf/configuration.xml"));
    EXPECT_NE(book().find("ERR: XML_ResetFactoryConfig FAILED\n"), std::string::npos);
    // A directory in the file's place is not removed.
    simMakeDirs(host("/mnt/ubi0/conf/configuration.xml").c_str());
    EXPECT_EQ(XML_ResetConfig(), -1);
    EXPECT_TRUE(exists("/mnt/ubi0/conf/configuration.xml"));
}

int copyFromUsb()
{
    return copyXmlConfigFromUsb();
}

TEST_F(ConfigExchange, AnImportWhileASaveWaitsSurvives)
{
    // The key holds a configuration with deviation 60.
    setFrequencyDeviation(60);
    // Writes a genuine configuration, since this import is parsed and loaded, not only copied. It
    // is placed on the key below.
    ASSERT_EQ(saveConfigToFiles(), 0);
    put("/mnt/usbkey/configuration/keyconf/configuration.xml", get("/mnt/ubi0/conf/configuration.xml"));
    put("/tmp/configuration.xml.name", "keyconf\n");

    // A change waits for its save when the import runs.
    setFrequencyDeviation(90);
    // The value 90 is now in memory and waits for the saver, while the file still holds 60.
    applyConfig();
    ASSERT_NE(getSaveConfigChanged(), 0u);
    EXPECT_EQ(importConfig(copyFromUsb), 0);
    // The import wins over the waiting change: the loaded 60 replaces 90 in memory.
    EXPECT_EQ(getFrequencyDeviation(), 60);
    // Whatever the saver writes next comes from the imported image.
    for (uint32_t i = 0; i <= SAVE_COUNTDOWN_TICKS + 1; i++)
        testSaveConfigAfterApply();
    // A second apply and a full countdown, now with the imported values in memory, must not bring
    // 90 back either.
    applyConfig();
    for (uint32_t i = 0; i <= SAVE_COUNTDOWN_TICKS + 1; i++)
        testSaveConfigAfterApply();
    // A third value, neither 60 nor 90, so that the 60 read below can only come from the file.
    setFrequencyDeviation(75);
    ASSERT_EQ(applyXmlConfigToSystemImage_Main(), 0);
    EXPECT_EQ(getFrequencyDeviation(), 60);

    put("/tmp/configuration.xml.name", "gone\n");
    // No directory of that name is on the key, so the copy step fails and its own code is
    // returned.
    EXPECT_EQ(importConfig(copyFromUsb), IMPORT_COPY_FAILED);
}

// Lets the test tell a copy that was not attempted from one that was attempted and failed.
int presetCopies = 0;

int countedPresetSave(int n)
{
    presetCopies++;
    return savePresetConfig(n);
}

// Stands in for a store that cannot write the configuration file.
int16_t failingSave()
{
    return -1;
}

// A reserve or preset save writes the changes waiting for the saver first,
// so the copy holds them; when they cannot be written no copy is taken and
// they stay with the saver.
TEST_F(ConfigExchange, APresetSaveHoldsTheWaitingChangesOrIsNotTaken)
{
    setFrequencyDeviation(60);
    // The file now holds 60 and the 90 set next exists only in memory, so a preset with 90 proves
    // that the save came before the copy.
    ASSERT_EQ(saveConfigToFiles(), 0);
    setFrequencyDeviation(90);
    applyConfig();
    ASSERT_NE(getSaveConfigChanged(), 0u);
    EXPECT_EQ(exportNumberedConfig(countedPresetSave, 1), 0);
    // The waiting change was written by the export itself, so the saver has nothing left to do.
    EXPECT_EQ(getSaveConfigChanged(), 0u);
    EXPECT_NE(get("/mnt/ubi0/conf/preset/cfg_1/configuration.xml").find("<frequency_deviation>90<"),
              std::string::npos);

    // Static, because the store is registered by address and must stay valid while it is
    // registered. Only the save differs from the XML store; the last entry, for the EEPROM file,
    // is left null.
    static const ConfigFileStore kFailing = {loadConfigFromFiles, failingSave, XML_ResetConfig,
                                             XML_ResetNetConfig, XML_ResetFactoryConfig, nullptr};
    setConfigFileStore(&kFailing);
    setFrequencyDeviation(100);
    applyConfig();
    // Remembered so that the check after the failed export can ask for the same pending changes.
    uint32_t waiting = getSaveConfigChanged();
    ASSERT_NE(waiting, 0u);
    presetCopies = 0;
    EXPECT_EQ(exportNumberedConfig(countedPresetSave, 2), EXPORT_SAVE_FAILED);
    // The copy function was not called at all: a copy taken now would hold the old file without
    // the waiting change.
    EXPECT_EQ(presetCopies, 0);
    EXPECT_FALSE(exists("/mnt/ubi0/conf/preset/cfg_2"));
    EXPECT_EQ(getSaveConfigChanged(), waiting) << "kept for the saver's retry";
    registerConfigStore();
}

} // namespace
