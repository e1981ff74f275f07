// Snapshots, presets, USB-key and web exchange and resets of the
// configuration files.
#include "persist/configExchange.h"

#include "base/logs.h"
#include "base/persistentFile.h"
#include "persist/xmlConfig.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kConfDir = "/mnt/ubi0/conf/";
constexpr const char* kLiveConfig = "/mnt/ubi0/conf/configuration.xml";
constexpr const char* kLiveAp = "/mnt/ubi0/conf/audio_processor.xml";
constexpr const char* kConkDir = "/mnt/ubi0/conf/conk/";
constexpr const char* kConkPrefix = "rsv_cfg_";
constexpr const char* kPresetDir = "/mnt/ubi0/conf/preset/";
constexpr const char* kSnmpDir = "/mnt/ubi0/conf/snmp";
constexpr const char* kUsbConfigDir = "/mnt/usbkey/configuration/";
constexpr const char* kUsbNameFile = "/tmp/configuration.xml.name";
// An import (from the USB key or the web exchange) copies its file and
// folders beside the live ones (<file>.new, <folder>.new) and lets them in
// only once the commit mark says all of them are whole.
constexpr const char* kImportCommit = "/mnt/ubi0/conf/import.commit";
// The files and folders an import may replace.
constexpr const char* kImportedFiles[] = {kLiveConfig, kLiveAp};
struct ImportedDir {
    const char* name;
    const char* removeFailLine; // the replaced folder left behind
};
constexpr ImportedDir kImportedDirs[] = {
    {"conk", "FAILED to remove the XML_CONK_CFG_PATH\n"},
    {"preset", "FAILED to remove the XML_PRESET_CFG_PATH\n"},
    {"snmp", "FAILED to remove the XML_SNMP_CFG_PATH\n"},
};
constexpr const char* kNetDir = "/usr/local/www/Setup/net_configuration";
constexpr const char* kNetTemp = "/usr/local/www/Setup/net_configuration/temp/";
constexpr const char* kNetConfig = "/usr/local/www/Setup/net_configuration/temp/configuration.xml";
constexpr const char* kNetAp = "/usr/local/www/Setup/net_configuration/temp/audio_processor.xml";

struct State {
    int (*usbKeyProbe)() = nullptr;
    // Folders restored at start, logged once the logs are open.
    std::vector<std::string> restoredLines;
};

State& st()
{
    static State s;
    return s;
}

// The path without trailing slashes (with one, lstat would follow a link).
std::string trimmed(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// 0 missing, 1 directory, 2 anything else (a link is not followed).
int pathType(const std::string& path)
{
    struct stat sb;
    if (lstat(sysPath(trimmed(path).c_str()).c_str(), &sb) != 0)
        return 0;
    return S_ISDIR(sb.st_mode) ? 1 : 2;
}

// A directory made when missing: 0 when it exists afterwards.
int makeDir(const std::string& path)
{
    if (ioMkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return -1;
    if (pathType(path) == 1)
        return 0;
    struct stat sb;
    if (lstat(sysPath(trimmed(path).c_str()).c_str(), &sb) == 0 && S_ISLNK(sb.st_mode))
        logErr("%s is a symbolic link: not followed\n", trimmed(path).c_str());
    return -1;
}

// Copies a file into place crash-safely (the destination plus "_tmp",
// synced and renamed over it), in chunks, through no link, and only a
// regular file of at most kConfigFileMaxBytes. 0 done, -1 failed.
int copyIntoPlace(const std::string& src, const std::string& dst)
{
    return copyFileNoFollow(src.c_str(), dst.c_str()) == 0 ? 0 : -1;
}

int copyTree(const std::string& src, const std::string& dst)
{
    return copyTreeNoFollow(src.c_str(), dst.c_str());
}

int removeTree(const std::string& path)
{
    return removeTreeNoFollow(path.c_str());
}

bool usbKeyMounted()
{
    return st().usbKeyProbe && st().usbKeyProbe() == 1;
}

int loadNumbered(const std::string& file)
{
    if (pathType(file) != 2) {
        logErr("Load configuration FAILED -- File %s not found\n", file.c_str());
        return -1;
    }
    return copyIntoPlace(file, kLiveConfig);
}

// Renames a folder entry of the configuration folder; true done.
bool renameEntry(const std::string& from, const std::string& to)
{
    if (ioRename(from.c_str(), to.c_str()) != 0)
        return false;
    persistStep();
    return true;
}

// Makes /mnt/ubi0/conf/<name>.new: a copy of the upload's folder, over a
// copy of the live folder when keepLiveFiles is set, synced. 0 made; else
// non-zero, with nothing left.
int stageDirectory(const std::string& upload, const char* name, bool keepLiveFiles)
{
    std::string live = std::string(kConfDir) + name;
    std::string fresh = live + ".new";
    removeTree(fresh);
    int r = keepLiveFiles && pathType(live) == 1 ? copyTree(live, fresh) : 0;
    if (r == 0)
        r = copyTree(upload, fresh);
    if (r != 0 || pathType(fresh) != 1) {
        removeTree(fresh);
        return r != 0 ? r : -1;
    }
    syncParentDir(live.c_str());
    return 0;
}

// Puts a committed import in place: each staged folder (<name>.new) swapped
// in for the live one by renames (live to <name>.old, then <name>.new to
// live), each staged file renamed over the live one, the configuration
// folder synced after each step, then the replaced folders and the commit
// mark removed. Each step finds what an earlier, cut-short run left, so it
// also completes an import at start. 0 done.
int finishImport()
{
    for (const ImportedDir& d : kImportedDirs) {
        std::string live = std::string(kConfDir) + d.name;
        std::string fresh = live + ".new";
        std::string old = live + ".old";
        if (pathType(fresh) != 1)
            continue;
        if (pathType(live) != 0) {
            removeTree(old);
            if (!renameEntry(live, old))
                return -1;
            syncParentDir(live.c_str());
        }
        if (!renameEntry(fresh, live))
            return -1;
        syncParentDir(live.c_str());
    }
    for (const char* live : kImportedFiles) {
        std::string staged = std::string(live) + ".new";
        if (pathType(staged) != 2)
            continue;
        if (!renameEntry(staged, live))
            return -1;
        syncParentDir(live);
    }
    for (const ImportedDir& d : kImportedDirs) {
        std::string old = std::string(kConfDir) + d.name + ".old";
        if (pathType(old) != 0 && removeTree(old) != 0)
            logErr("%s", d.removeFailLine);
    }
    if (removeFileNoFollow(kImportCommit) < 0)
        return -1;
    syncParentDir(kImportCommit);
    return 0;
}

// Leaves no staged import behind.
void discardImport()
{
    for (const char* live : kImportedFiles) {
        removeFileNoFollow((std::string(live) + ".new").c_str());
        removeFileNoFollow((std::string(live) + ".new_tmp").c_str());
    }
    for (const ImportedDir& d : kImportedDirs)
        removeTree(std::string(kConfDir) + d.name + ".new");
}

// A folder an import brings: the source, the live folder's name, whether the
// live files the source does not carry are kept, and the line of a failed
// copy.
struct ImportDir {
    std::string src;
    const char* name;
    bool keepLiveFiles;
    const char* failLine;
};

// One import: the file copied over the live one and the folders over theirs,
// as one exchange. All are staged beside the live ones first, then the
// commit mark is written and they are put in place. A failure or a power
// loss before the mark leaves every file and folder as it was (said with
// unchangedLine); one after it is completed here or at the next start.
// 0 done, non-zero failed.
int importExchange(const std::string& file, const char* live, const std::vector<ImportDir>& dirs,
                   const char* unchangedLine, const char* notCompletedLine)
{
    discardImport();
    std::string staged = std::string(live) + ".new";
    int r = copyIntoPlace(file, staged);
    if (r != 0)
        logErr("Load configuration FAILED -- File %s not copied\n", file.c_str());
    for (size_t i = 0; r == 0 && i < dirs.size(); i++) {
        r = stageDirectory(dirs[i].src, dirs[i].name, dirs[i].keepLiveFiles);
        if (r != 0)
            logErr("%s", dirs[i].failLine);
    }
    if (r == 0)
        r = writePersistentFile(kImportCommit, "import\n", 7);
    if (r != 0) {
        discardImport();
        logErr("%s", unchangedLine);
        return r;
    }
    r = finishImport();
    if (r != 0)
        logErr("%s", notCompletedLine);
    return r;
}

struct NetDir {
    const char* name;
    const char* failLine;
};

int importFromNet(const char* upload, const char* live, const NetDir* dirs, int count,
                  const char* removeFailLine)
{
    std::vector<ImportDir> staged;
    for (int i = 0; i < count; i++) {
        std::string src = std::string(kNetTemp) + dirs[i].name + "/";
        if (strcmp(dirs[i].name, "snmp") != 0)
            printf("SRC: %s\n", src.c_str());
        if (pathType(src) == 1)
            staged.push_back({src, dirs[i].name, false, dirs[i].failLine});
    }
    // A failed import keeps the upload, so that it can be tried again.
    if (importExchange(upload, live, staged,
                       "Load configuration FAILED -- the configuration and its folders are unchanged\n",
                       "Load configuration from NET not completed: it is completed at the next start\n") != 0)
        return kNetImportCopyFailed;
    int r = removeTree(kNetTemp);
    if (r != 0)
        logErr("%s", removeFailLine);
    return r;
}

// 1 when the file was removed; -1 when there was none (a folder in its
// place is left); -2 when it could not be removed, also when a folder on the
// way is a link (not followed, logged).
int removeIfFile(const char* path)
{
    int r = removeFileNoFollow(path);
    return r == 1 ? 1 : (r == 0 ? -1 : -2);
}

int resetFile(const char* path, const char* name)
{
    printf("\n%s!", name);
    fflush(stdout);
    int r = removeIfFile(path);
    if (r != 1)
        logErr("%s FAILED\n", name);
    return r;
}

} // namespace

void restoreImportedFolders()
{
    State& s = st();
    // An import cut short after its commit is completed; one cut short
    // before it is dropped, its staged copies removed.
    bool pending = false;
    if (pathType(kImportCommit) == 2) {
        pending = finishImport() != 0;
        if (!pending)
            s.restoredLines.push_back(std::string("The imported configuration put in place at start\n"));
    } else {
        discardImport();
    }
    // A committed import not completed keeps its staged copies and the
    // folders it replaces for the next start, which completes it.
    for (const char* name : {"conk", "preset", "snmp"}) {
        if (pending)
            break;
        std::string live = std::string(kConfDir) + name;
        std::string old = live + ".old";
        // A swap cut short between its renames: the previous folder returns.
        if (pathType(live) == 0 && pathType(old) == 1) {
            if (renameEntry(old, live))
                s.restoredLines.push_back(live + " restored from " + old + "\n");
            syncParentDir(live.c_str());
        }
        removeTree(old);
        removeTree(live + ".new");
    }
    // The first call comes before the logs are open: its lines wait for a
    // later call.
    if (!logEnabled.load(std::memory_order_relaxed))
        return;
    for (const std::string& line : s.restoredLines)
        logErr("%s", line.c_str());
    s.restoredLines.clear();
}

void setUsbKeyProbe(int (*probe)())
{
    st().usbKeyProbe = probe;
}

int saveConkConfig(int n)
{
    std::string dir = std::string(kConkDir) + kConkPrefix + std::to_string(n) + "/";
    if (makeDir(kConkDir) != 0 || makeDir(dir) != 0)
        return -1;
    return copyIntoPlace(kLiveConfig, dir + "configuration.xml");
}

int loadConkConfig(int n)
{
    return loadNumbered(std::string(kConkDir) + kConkPrefix + std::to_string(n) + "/configuration.xml");
}

int16_t savePresetConfig(int n)
{
    std::string dir = std::string(kPresetDir) + "cfg_" + std::to_string(n) + "/";
    if (makeDir(kPresetDir) != 0 || makeDir(dir) != 0)
        return -1;
    std::string label = dir + "configuration_name";
    if (access(sysPath(label.c_str()).c_str(), R_OK) != 0) {
        std::string text = "Preset " + std::to_string(n);
        if (writeConfigFile(label.c_str(), text.data(), text.size()) != 0)
            logErr("%s - can't write on %s\n", "savePresetConfig", label.c_str());
    }
    return static_cast<int16_t>(copyIntoPlace(kLiveConfig, dir + "configuration.xml"));
}

int loadPresetConfig(int n)
{
    return loadNumbered(std::string(kPresetDir) + "cfg_" + std::to_string(n) + "/configuration.xml");
}

int copyXmlConfigFromUsb()
{
    if (!usbKeyMounted())
        return -1;
    if (pathType(kUsbNameFile) == 0) {
        logErr("Configuration directory not found\n");
        return -1;
    }
    int fd = openNoFollow(kUsbNameFile, O_RDONLY);
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        logErr("copyXmlConfigFromUsb failed: cannot retrieve path file\n");
        return -1;
    }
    char line[64];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got) {
        logErr("CMD_VRL_CFG failed: cannot retrieve path file\n");
        return -1;
    }
    line[strcspn(line, " \t\r\n")] = '\0';
    // The name comes from the key: one plain directory name, nothing that
    // leads out of the configuration folder, and no control character for
    // the lines that name it.
    bool control = false;
    for (const char* c = line; *c; c++)
        control = control || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F;
    if (line[0] == '\0' || control || strchr(line, '/') || strcmp(line, ".") == 0 || strcmp(line, "..") == 0) {
        logErr("Configuration directory not found\n");
        return -1;
    }
    std::string dir = std::string(kUsbConfigDir) + line + "/";
    std::string file = dir + "configuration.xml";
    if (pathType(file) != 2) {
        logErr("Load configuration FAILED -- File %s not found\n", file.c_str());
        return -1;
    }
    // The presets are optional: a directory without them is no error. The
    // key's presets replace those of the same names, the others are kept.
    std::vector<ImportDir> dirs;
    std::string presets = dir + "preset";
    if (pathType(presets) == 1)
        dirs.push_back({presets, "preset", true, "FAILED load preset configurations to USB\n"});
    return importExchange(file, kLiveConfig, dirs,
                          "Load configuration FAILED -- the configuration and the presets are unchanged\n",
                          "Load configuration from USB not completed: it is completed at the next start\n");
}

int saveXmlConfigToUsb()
{
    if (!usbKeyMounted())
        return -1;
    if (makeDir(kUsbConfigDir) != 0)
        return -1;
    struct timespec now;
    clockGetTime(CLOCK_REALTIME, &now);
    struct tm t;
    localtime_r(&now.tv_sec, &t);
    char dir[96];
    snprintf(dir, sizeof dir, "/mnt/usbkey/configuration/config_%02d%02d%02d-%02d_%02d_%02d", t.tm_mday,
             t.tm_mon + 1, t.tm_year % 100, t.tm_hour, t.tm_min, t.tm_sec);
    if (makeDir(dir) != 0)
        return -1;
    int r = copyIntoPlace(kLiveConfig, std::string(dir) + "/configuration.xml");
    if (r != 0)
        return r;
    if (pathType(kPresetDir) == 1) {
        r = copyTree(kPresetDir, std::string(dir) + "/preset");
        if (r != 0)
            logErr("FAILED save preset configurations to USB\n");
    }
    return r;
}

int loadXmlConfigFromNet()
{
    static const NetDir kDirs[] = {
        {"conk", "FAILED load conk configurations from NET\n"},
        {"preset", "FAILED load conk configurations from NET\n"},
        {"snmp", "Cannot copy snmp conf dir\n"},
    };
    return importFromNet(kNetConfig, kLiveConfig, kDirs, 3, "FAILED to remove the XML_NET_CONFIGURATION_PATH\n");
}

int loadApXmlConfigFromNet()
{
    static const NetDir kDirs[] = {
        {"conk", "FAILED load conk configurations from NET\n"},
        {"preset", "FAILED load conk configurations from NET\n"},
    };
    return importFromNet(kNetAp, kLiveAp, kDirs, 2, "FAILED to remove the XML_NET_AP_CONFIGURATION_PATH\n");
}

int exportXmlConfigToNet()
{
    if (makeDir(kNetDir) != 0)
        return -1;
    if (pathType(kNetTemp) != 0) {
        int r = removeTree(kNetTemp);
        if (r != 0)
            return r;
    }
    if (makeDir(kNetTemp) != 0)
        return -1;
    int r = copyIntoPlace(kLiveConfig, kNetConfig);
    if (r != 0)
        return r;
    if (pathType(kSnmpDir) == 1) {
        r = copyTree(kSnmpDir, std::string(kNetTemp) + "snmp");
        if (r != 0)
            logErr("Cannot copy snmp conf dir for export\n");
    }
    return r;
}

int exportApXmlConfigToNet()
{
    if (makeDir(kNetDir) != 0 || makeDir(kNetTemp) != 0)
        return -1;
    return copyIntoPlace(kLiveAp, kNetAp);
}

int removeNetConfigExport()
{
    return removeIfFile(kNetConfig) == 1 ? 0 : -1;
}

int removeNetApConfigExport()
{
    return removeIfFile(kNetAp) == 1 ? 0 : -1;
}

int XML_ResetConfig()
{
    return resetFile(kLiveConfig, "XML_ResetConfig");
}

int XML_ResetNetConfig()
{
    return resetFile("/mnt/ubi0/conf/control_net.xml", "XML_ResetNetConfig");
}

int XML_ResetFactoryConfig()
{
    return resetFile("/mnt/ubi0/conf/configuration_factory.xml", "XML_ResetFactoryConfig");
}
