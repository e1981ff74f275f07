// End-to-end: the daemon with the internal RDS encoder on air and UECP on,
// fed by a test holding the pseudo-terminal of /dev/ttyS1. What goes on air is
// read at the simulated FPGA and decoded from the standard.
#include "testing/daemonSandbox.h"
#include "testing/dipcClient.h"
#include "testing/ptyPeer.h"
#include "testing/rdsDecoder.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <regex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

class UecpDaemon : public DaemonSandboxTest {
protected:
    // A first run writes the configuration files: their text, with the
    // daemon stopped again. Empty when the daemon cannot run here.
    std::string writtenConfiguration()
    {
        if (!startReady())
            return "";
        std::string xml;
        EXPECT_TRUE(waitUntil([&] {
            xml = readFile(conf());
            return xml.find("<VrlDataFormat>8</VrlDataFormat>") != std::string::npos;
        }));
        stop();
        return xml;
    }
    std::string conf() const { return root + "/mnt/ubi0/conf/configuration.xml"; }
    bool startWithConfiguredText(const std::string& configured, std::vector<std::string>* air);
    // The far end of the sandbox's /dev/ttyS1, linked before the daemon
    // starts.
    bool linkUecpPort(PtyPeer& line) { return line.linkAs(root + "/dev/ttyS1", O_CLOEXEC); }
    PtyPeer uecpLine;
};

std::string withElement(const std::string& xml, const std::string& name, const std::string& value)
{
    return std::regex_replace(xml, std::regex("<" + name + ">[^<]*</" + name + ">"),
                              "<" + name + ">" + value + "</" + name + ">");
}

// The PI (block 1) of each group on air, oldest first.
std::vector<int> pisOnAir(const std::string& root)
{
    std::istringstream lines(runInSandbox(root, toolPath("simctl fpga rds groups")));
    std::vector<int> pis;
    std::string line;
    while (std::getline(lines, line))
        if (line.size() >= 4)
            pis.push_back(std::stoi(line.substr(0, 4), nullptr, 16));
    return pis;
}

void send(PtyPeer& line, const Bytes& b)
{
    ASSERT_TRUE(line.putRx(b));
}

// CRC-16/GENIBUS, written here from its catalogue parameters (bitwise).
uint16_t genibus(const Bytes& b)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t x : b) {
        crc ^= static_cast<uint16_t>(x << 8);
        for (int i = 0; i < 8; i++)
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

// A stuffed frame of broadcast address carrying one message element.
Bytes uecpFrame(const Bytes& msg, uint8_t sqc)
{
    Bytes body = {0x00, 0x00, sqc, static_cast<uint8_t>(msg.size())};
    body.insert(body.end(), msg.begin(), msg.end());
    uint16_t crc = genibus(body);
    body.push_back(static_cast<uint8_t>(crc >> 8));
    body.push_back(static_cast<uint8_t>(crc));
    Bytes out = {0xFE};
    for (uint8_t b : body) {
        if (b >= 0xFD) {
            out.push_back(0xFD);
            out.push_back(static_cast<uint8_t>(b - 0xFD));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xFF);
    return out;
}

Bytes piFrame(uint16_t pi, uint8_t sqc)
{
    return uecpFrame({0x01, 0x00, 0x00, static_cast<uint8_t>(pi >> 8), static_cast<uint8_t>(pi)}, sqc);
}

// A RadioText of the current data set that replaces the messages and is
// repeated until replaced.
Bytes radioTextFrame(const std::string& text, uint8_t sqc)
{
    Bytes msg = {0x0A, 0x00, 0x00, static_cast<uint8_t>(text.size() + 1), 0x00};
    msg.insert(msg.end(), text.begin(), text.end());
    return uecpFrame(msg, sqc);
}

// The groups on air as lines of 104 bits, oldest first.
std::vector<std::string> airBits(const std::string& root)
{
    std::istringstream lines(runInSandbox(root, toolPath("simctl fpga rds bits")));
    std::vector<std::string> groups;
    std::string line;
    while (std::getline(lines, line))
        if (line.size() == 104)
            groups.push_back(line);
    return groups;
}

// The RadioTexts completed in the groups on air from group `from` on.
std::vector<std::string> radioTextsFrom(const std::vector<std::string>& groups, size_t from)
{
    std::string bits;
    for (size_t k = from; k < groups.size(); k++)
        bits += groups[k];
    std::vector<std::string> texts;
    for (const RdsRadioText& t : rdsDecodeBits(bits).radioTexts)
        texts.push_back(t.text);
    return texts;
}

bool holds(const std::vector<std::string>& texts, const std::string& prefix)
{
    for (const std::string& t : texts)
        if (t.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST_F(UecpDaemon, FramesOnTheLineReachTheAir)
{
    // A first run writes the configuration files; the test then puts the
    // internal encoder on air, UECP on and the PI to UECP.
    std::string xml = writtenConfiguration();
    if (xml.empty())
        GTEST_SKIP() << "no network, IPC and mount namespaces here; the daemon is not run outside them";
    ASSERT_NE(xml.find("<output_configuration>"), std::string::npos);
    ASSERT_NE(xml.find("<UECP_Interface>"), std::string::npos);
    ASSERT_NE(xml.find("<CustomPI>"), std::string::npos);
    xml = withElement(xml, "output_configuration", "Stereo_Analog_RdsInt");
    xml = withElement(xml, "UECP_Interface", "Enable");
    xml = withElement(xml, "CustomPI", "Disable");
    // This first run's image holds no RDS defaults: the data set's items are
    // written here.
    xml = withElement(xml, "Current_RDS_DSN", "1");
    for (const char* item : {"CustomPS", "CustomPTY", "CustomTP", "CustomCT"})
        xml = withElement(xml, item, "Enable");
    xml = withElement(xml, "StaticPS0_1", std::to_string(0x7461726Eu)); // "tarn"
    xml = withElement(xml, "StaticPS0_2", std::to_string(0x2076726Cu)); // " vrl"
    xml = withElement(xml, "PTY", "11");
    std::ofstream(conf(), std::ios::binary | std::ios::trunc) << xml;

    PtyPeer line;
    ASSERT_TRUE(linkUecpPort(line));

    ASSERT_TRUE(startReady());
    ASSERT_NE(readFile(root + "/corvane.out").find("UECP      Registered"), std::string::npos)
        << readFile(root + "/corvane.out");

    // Groups are on air, none with a PI yet.
    ASSERT_TRUE(waitUntil([&] { return !pisOnAir(root).empty(); }))
        << runInSandbox(root, toolPath("simctl fpga rds")) << readFile(root + "/corvane.out");

    // A frame with a wrong CRC and one of MFL 0 change nothing: the frames
    // are taken in order, so every group before the published PI frame's
    // first one still has PI 0.
    Bytes wrong = piFrame(0x1234, 1);
    wrong[wrong.size() - 2] ^= 0x01;
    send(line, wrong);
    send(line, {0xFE, 0x00, 0x00, 0xFD, 0x01, 0x00, 0x4B, 0xF1, 0xFF});

    // The published PI frame.
    send(line, {0xFE, 0x00, 0x00, 0xFD, 0x01, 0x05, 0x01, 0x00, 0x00, 0x00, 0xFD, 0x02, 0x0D, 0x3D, 0xFF});
    RdsDecoded d;
    ASSERT_TRUE(waitUntil([&] {
        d = rdsDecodeBits(runInSandbox(root, toolPath("simctl fpga rds bits")));
        return d.pi == 0x00FF && d.ps == "tarn vrl" && d.mjd >= 0;
    })) << "PI " << d.pi << " PS '" << d.ps << "' MJD " << d.mjd;
    std::vector<int> pis = pisOnAir(root);
    auto published = std::find(pis.begin(), pis.end(), 0x00FF);
    ASSERT_NE(published, pis.end());
    for (auto it = pis.begin(); it != published; ++it)
        EXPECT_EQ(*it, 0) << "group " << (it - pis.begin()) << " before the published PI";
    EXPECT_EQ(d.syndromeErrors, 0);
    EXPECT_EQ(d.pty, 11);
    time_t now = time(nullptr);
    struct tm utc = {};
    gmtime_r(&now, &utc);
    long mjd = static_cast<long>(now / 86400) + 40587;
    EXPECT_EQ(d.mjd, mjd);
    EXPECT_LE(std::abs((d.hour * 60 + d.minute) - (utc.tm_hour * 60 + utc.tm_min)) % (24 * 60 - 1), 2)
        << d.hour << ":" << d.minute;

    // A cut frame followed at once by a good one: only the cut one is lost.
    Bytes cut = piFrame(0x4444, 2);
    cut.resize(8);
    Bytes good = piFrame(0x5678, 3);
    cut.insert(cut.end(), good.begin(), good.end());
    send(line, cut);
    ASSERT_TRUE(waitUntil([&] {
        std::vector<int> pis = pisOnAir(root);
        return pis.size() > 4 && pis.back() == 0x5678 && pis[pis.size() - 4] == 0x5678;
    }));
    for (int pi : pisOnAir(root))
        EXPECT_NE(pi, 0x4444);

    // Nothing ever came back on the line.
    EXPECT_TRUE(line.takeTx(0).empty());
}

// Block b (0..3) of a group given as its 104 bits: the information word.
uint16_t info(const std::string& group, int b)
{
    return static_cast<uint16_t>(std::stoul(group.substr(static_cast<size_t>(26 * b), 16), nullptr, 2));
}

// True when a 2A group from `from` on carries four characters of `text` at
// its own segment address.
// The indexes, from `from` on, of the 2A groups that carry a segment of the
// text at its own place.
std::vector<size_t> groupsCarrying2A(const std::vector<std::string>& groups, size_t from, const std::string& text)
{
    std::vector<size_t> at2A;
    for (size_t k = from; k < groups.size(); k++) {
        if ((info(groups[k], 1) & 0xF800) != 0x2000)
            continue;
        size_t at = 4u * (info(groups[k], 1) & 15u);
        std::string chars = {static_cast<char>(info(groups[k], 2) >> 8), static_cast<char>(info(groups[k], 2) & 255),
                             static_cast<char>(info(groups[k], 3) >> 8), static_cast<char>(info(groups[k], 3) & 255)};
        if (at + 4 <= text.size() && text.compare(at, 4, chars) == 0)
            at2A.push_back(k);
    }
    return at2A;
}

// The RadioTexts rds-ctl of v4l-utils shows for the groups (its "RT: "
// lines, in order), fed as the V4L2 RDS block records of a receiver.
std::vector<std::string> rdsCtlRadioTexts(const std::string& root, const std::vector<std::string>& groups)
{
    std::string rec;
    for (const std::string& g : groups)
        for (int b = 0; b < 4; b++) {
            uint16_t w = info(g, b);
            rec += static_cast<char>(w & 255);
            rec += static_cast<char>(w >> 8);
            rec += static_cast<char>(b == 2 && (info(g, 1) & 0x0800) ? 4 : b);
        }
    mkdir((root + "/tmp").c_str(), 01777);
    std::string file = root + "/tmp/rds-ctl.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << rec;
    std::istringstream out(runInSandbox(root, "/usr/bin/rds-ctl --file " + file + " --read-rds 2>&1"));
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(out, line))
        if (line.rfind("RT: ", 0) == 0)
            texts.push_back(line.substr(4));
    return texts;
}

// The daemon with the internal encoder on air, UECP on, data set 1 with its
// PI, PS, PTY, TP and the configured RadioText `configured`, and the RDS and
// UECP debug modules; the test holds the far end of /dev/ttyS1 in `uecpLine`.
// Waits until the configured text is on air (the groups so far in `air`).
// False (the test skips) when the daemon cannot run here.
bool UecpDaemon::startWithConfiguredText(const std::string& configured, std::vector<std::string>* air)
{
    std::string xml = writtenConfiguration();
    if (xml.empty())
        return false;
    xml = withElement(xml, "output_configuration", "Stereo_Analog_RdsInt");
    xml = withElement(xml, "UECP_Interface", "Enable");
    xml = withElement(xml, "Current_RDS_DSN", "1");
    for (const char* item : {"CustomPI", "CustomPS", "CustomPTY", "CustomTP", "CustomRT"})
        xml = withElement(xml, item, "Enable");
    xml = withElement(xml, "PI", std::to_string(0x5201));
    // The configured RadioText: the configuration's element, which the
    // loader writes to the data set's file.
    xml = std::regex_replace(xml, std::regex("<RADIO_TEXT/>"), "<RADIO_TEXT></RADIO_TEXT>");
    EXPECT_NE(xml.find("<RADIO_TEXT></RADIO_TEXT>"), std::string::npos);
    xml = withElement(xml, "RADIO_TEXT", configured);
    std::ofstream(conf(), std::ios::binary | std::ios::trunc) << xml;
    // The debug log with the RDS and UECP modules.
    mkdir((root + "/dev/shm").c_str(), 0755);
    std::ofstream(root + "/dev/shm/.vrl_debug") << "14000\n";

    EXPECT_TRUE(linkUecpPort(uecpLine));
    EXPECT_TRUE(startReady());
    EXPECT_TRUE(waitUntil([&] {
        *air = airBits(root);
        return holds(radioTextsFrom(*air, 0), configured);
    })) << air->size() << " groups on air";
    return true;
}

TEST_F(UecpDaemon, RadioTextFollowsItsSourceAndDebugLinesEnd)
{
    const std::string configured = "Configured text of the station";
    std::vector<std::string> air;
    if (!startWithConfiguredText(configured, &air))
        GTEST_SKIP() << "no network, IPC and mount namespaces here; the daemon is not run outside them";
    ASSERT_FALSE(HasFailure());
    // The configured text ends with its carriage return, not 64 positions on.
    std::vector<std::string> texts = radioTextsFrom(air, 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), configured), texts.end()) << texts.back().size();

    // CustomRT := 0 by a client, with no UECP RadioText: the configured text
    // leaves the air.
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x700000u;
    int fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);
    size_t atSwitch = airBits(root).size();
    ASSERT_TRUE(dipcSend(fd, port, dipcWrite(20, 15, 0)));
    ASSERT_FALSE(dipcReply(fd, 0x83).empty());
    // The groups already queued still carry it; the loop takes the change at
    // its next pass, after which it never comes back: wait for 60 groups
    // (over 5 s) in a row without it.
    const size_t quietGroups = 60;
    ASSERT_TRUE(waitUntil([&] {
        air = airBits(root);
        std::vector<size_t> carrying = groupsCarrying2A(air, atSwitch, configured);
        size_t quietFrom = carrying.empty() ? atSwitch : carrying.back() + 1;
        return air.size() >= quietFrom + quietGroups;
    })) << "the configured RadioText stayed on air after CustomRT := 0";

    // A UECP RadioText replaces it: 40 characters, a length whose carriage
    // return starts a group of its own. Its first group carries the other
    // A/B flag than the configured text's last, and its further groups keep
    // it.
    const std::string studio = "Studio text of forty characters, no end.";
    ASSERT_EQ(studio.size(), 40u);
    size_t atUecp = air.size();
    send(uecpLine, radioTextFrame(studio, 7));
    ASSERT_TRUE(waitUntil([&] {
        air = airBits(root);
        return groupsCarrying2A(air, atUecp, studio).size() >= 20;
    }));
    auto ab = [&](size_t k) { return info(air[k], 1) >> 4 & 1; };
    std::vector<size_t> studioGroups = groupsCarrying2A(air, atUecp, studio);
    size_t lastConfigured = groupsCarrying2A(air, 0, configured).back();
    EXPECT_NE(ab(studioGroups.front()), ab(lastConfigured)) << "A/B of the studio text as of the configured one";
    for (size_t k : studioGroups)
        EXPECT_EQ(ab(k), ab(studioGroups.front())) << "group " << k;

    // A second replace, with its end: A/B changes again.
    const std::string next = "Studio text over UECP";
    size_t atNext = air.size();
    send(uecpLine, radioTextFrame(next, 8));
    ASSERT_TRUE(waitUntil([&] {
        air = airBits(root);
        return holds(radioTextsFrom(air, atNext), next);
    }));
    EXPECT_NE(ab(groupsCarrying2A(air, atNext, next).front()), ab(groupsCarrying2A(air, atUecp, studio).back()));

    // A receiver drops each text at the flag's change: rds-ctl shows the
    // configured text, never again once the studio text began, then each
    // studio text, complete with its end.
    if (access("/usr/bin/rds-ctl", X_OK) == 0) {
        std::vector<std::string> shown = rdsCtlRadioTexts(root, air);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(std::count(shown.begin(), shown.end(), configured), 1) << "the configured text shown again";
        EXPECT_EQ(shown.front(), configured);
        EXPECT_EQ(shown.back(), next);
        EXPECT_NE(std::find(shown.begin(), shown.end(), studio), shown.end());
        for (const std::string& t : shown)
            EXPECT_TRUE(t == configured || t == studio || t == next) << "rds-ctl showed \"" << t << "\"";
    }
    else
        std::cout << "rds-ctl (v4l-utils) is not installed: the receiver's view is not checked\n";

    // CustomRT := 1: the configured text returns and the UECP one goes.
    size_t atBack = air.size();
    ASSERT_TRUE(dipcSend(fd, port, dipcWrite(20, 15, 1)));
    ASSERT_FALSE(dipcReply(fd, 0x83).empty());
    // Once the configured text is back, no group carries the UECP one.
    ASSERT_TRUE(waitUntil([&] {
        air = airBits(root);
        std::vector<size_t> back = groupsCarrying2A(air, atBack, configured);
        return holds(radioTextsFrom(air, atBack), configured) && !back.empty() &&
               air.size() >= back.front() + quietGroups;
    })) << air.size() << " groups, " << atBack << " at the switch; texts since: "
               << ::testing::PrintToString(radioTextsFrom(air, atBack));
    size_t backFrom = groupsCarrying2A(air, atBack, configured).front();
    EXPECT_TRUE(groupsCarrying2A(air, backFrom, studio).empty());
    EXPECT_TRUE(groupsCarrying2A(air, backFrom, next).empty());
    close(fd);

    // Every debug line ends with a new line and names its writing function,
    // never a helper of it. The daemon still writes: a read may end inside
    // the line being written, so the log is taken up to the end of the line
    // that was being written when it was first read, once that line is
    // complete.
    const std::string debugLog = root + "/dev/shm/vrl_debug.log";
    const size_t firstRead = readFile(debugLog).size();
    ASSERT_GT(firstRead, 0u);
    std::string log;
    ASSERT_TRUE(waitUntil([&] {
        log = readFile(debugLog);
        return log.find('\n', firstRead - 1) != std::string::npos;
    })) << "the debug line at byte " << firstRead << " never ended";
    log.resize(log.find('\n', firstRead - 1) + 1);
    static const std::set<std::string> kWriters = {
        "RDS_Mng", "RdsGroupsSequencer", "RdsAlternateGroupsSequencer", "EonGroupsDispatcher",
        "RdsInternalEncoderData", "logRdsGroupSequence", "composeGroupsType0A", "composeGroupsType0B",
        "composeGroupsType1A", "composeGroupsType2A", "composeGroupsType3A", "composeGroupsType4A",
        "composeGroupsType5AB", "composeGroupsType6A", "composeGroupsType8A", "composeGroupsType10A",
        "composeGroupsType14AB", "composeGroupsType14A_V4", "composeGroupsType14A_V5_8", "addGroupToBlocksQueue",
        "writeRdsFifo", "RDS_ManageBlocksQueue", "RDS_Comm", "AddMsgToActiveRdsDataSet", "UECP_GetCmdMsg",
        "UECP_AnalyzeCmdMsg", "UECP_DetectFrame", "UECP_FillFrame", "UECP_ParseMsgElementData"};
    std::istringstream lines(log);
    std::string line;
    std::set<std::string> seen;
    int n = 0;
    const std::regex form(R"(^\[(\w+) - (RDS|UECP)\] >> .*)");
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << "line " << n << ": " << line;
        // A line that did not end runs into the next one's prefix.
        size_t text = line.find("] >> ") + 5;
        EXPECT_EQ(line.find(" - RDS] >> ", text), std::string::npos) << "line " << n << ": " << line;
        EXPECT_EQ(line.find(" - UECP] >> ", text), std::string::npos) << "line " << n << ": " << line;
        EXPECT_EQ(kWriters.count(m[1]), 1u) << line;
        seen.insert(m[1]);
        n++;
    }
    EXPECT_GT(n, 100);
    for (const char* writer : {"RdsGroupsSequencer", "composeGroupsType2A", "UECP_ParseMsgElementData", "RDS_Comm"})
        EXPECT_EQ(seen.count(writer), 1u) << writer;
}

} // namespace

// A/B of RadioText, read from the groups on air: the configured text read
// again unchanged (its file rewritten as an import does) keeps its flag; with
// the mode fixed at A a new text and all its repetitions go out with A.
TEST_F(UecpDaemon, RadioTextAbChangesOnlyForAnotherText)
{
    const std::string configured = "Configured text of the station";
    std::vector<std::string> air;
    if (!startWithConfiguredText(configured, &air))
        GTEST_SKIP() << "no network, IPC and mount namespaces here; the daemon is not run outside them";
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(enterNetNamespaceOf(pid));
    uint32_t port = static_cast<uint32_t>(getpid()) | 0x700000u;
    int fd = dipcClientOpen(port);
    ASSERT_GE(fd, 0);
    auto write = [&](uint8_t table, uint8_t element, uint32_t value) {
        ASSERT_TRUE(dipcSend(fd, port, dipcWrite(table, element, value)));
        ASSERT_FALSE(dipcReply(fd, 0x83).empty());
    };
    auto flagsOf = [&](const std::string& text, size_t from) {
        std::string bits;
        for (size_t k = from; k < air.size(); k++)
            bits += air[k];
        std::vector<int> ab;
        for (const RdsRadioText& t : rdsDecodeBits(bits).radioTexts)
            if (t.text == text)
                ab.push_back(t.ab);
        return ab;
    };
    // Data set 1's RadioText file, read again at each (21,36) := 1.
    const std::string rtFile = root + "/mnt/ubi0/conf/rds/rt_rds_1";
    const std::string same = readFile(rtFile);
    ASSERT_EQ(same.rfind(configured, 0), 0u) << same;
    for (int k = 0; k < 2; k++) {
        std::ofstream(rtFile, std::ios::binary | std::ios::trunc) << same;
        write(21, 36, 1);
        size_t at = airBits(root).size();
        ASSERT_TRUE(waitUntil([&] {
            air = airBits(root);
            return flagsOf(configured, at).size() >= 2;
        })) << "re-read " << k;
    }
    // CustomRT := 0 with no UECP text: the configured text leaves the air
    // (60 groups in a row without it); CustomRT := 1 brings back the same
    // text, the last one sent.
    size_t atOff = airBits(root).size();
    write(20, 15, 0);
    ASSERT_TRUE(waitUntil([&] {
        air = airBits(root);
        std::vector<size_t> carrying = groupsCarrying2A(air, atOff, configured);
        return air.size() >= (carrying.empty() ? atOff : carrying.back() + 1) + 60;
    })) << "the configured RadioText stayed on air after CustomRT := 0";
    size_t atOn = air.size();
    write(20, 15, 1);
    ASSERT_TRUE(waitUntil([&] {
        air = airBits(root);
        return flagsOf(configured, atOn).size() >= 2;
    })) << "CustomRT := 1";
    std::vector<int> ab = flagsOf(configured, 0);
    ASSERT_GE(ab.size(), 7u);
    EXPECT_EQ(std::set<int>(ab.begin(), ab.end()).size(), 1u)
        << "A/B of the unchanged text: " << ::testing::PrintToString(ab);

    // Mode 1 (always A), then a new configured text.
    write(21, 64, 1);
    const std::string next = "Another text of the station";
    std::ofstream(rtFile, std::ios::binary | std::ios::trunc) << next;
    size_t atNext = airBits(root).size();
    write(21, 36, 1);
    ASSERT_TRUE(waitUntil([&] {
        air = airBits(root);
        return flagsOf(next, atNext).size() >= 3;
    })) << ::testing::PrintToString(radioTextsFrom(air, atNext));
    std::vector<size_t> groups = groupsCarrying2A(air, atNext, next);
    ASSERT_FALSE(groups.empty());
    for (size_t k = groups.front(); k < air.size(); k++) {
        if ((info(air[k], 1) & 0xF800) == 0x2000) {
            EXPECT_EQ(info(air[k], 1) >> 4 & 1, 0) << "group " << k << " of the new text in mode A";
        }
    }
    close(fd);
}

// A configured RadioText of 16 characters, a multiple of four: its carriage
// return goes on air in a group of its own (segment 4), so a receiver takes
// the text as complete; our decoder and rds-ctl read it back.
TEST_F(UecpDaemon, RadioTextOfSixteenCharactersGoesOnAirWithItsEnd)
{
    const std::string configured = "Fourth text here";
    ASSERT_EQ(configured.size(), 16u);
    std::vector<std::string> air;
    if (!startWithConfiguredText(configured, &air))
        GTEST_SKIP() << "no network, IPC and mount namespaces here; the daemon is not run outside them";
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> texts = radioTextsFrom(air, 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), configured), texts.end())
        << ::testing::PrintToString(texts);
    size_t markers = 0;
    for (const std::string& g : air)
        markers += (info(g, 1) & 0xF80F) == 0x2004 && info(g, 2) == 0x0D0D && info(g, 3) == 0x0D0D;
    EXPECT_GT(markers, 0u) << "no 2A group of segment 4 with the carriage return";
    if (access("/usr/bin/rds-ctl", X_OK) == 0) {
        std::vector<std::string> shown = rdsCtlRadioTexts(root, air);
        EXPECT_NE(std::find(shown.begin(), shown.end(), configured), shown.end()) << ::testing::PrintToString(shown);
    } else {
        std::cout << "rds-ctl (v4l-utils) is not installed: the receiver's view is not checked\n";
    }
}
