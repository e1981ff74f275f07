// The four XML configuration files: the document frame, loads and their
// failures, crash-safe saves.
#include "ids/alarmIds.h"
#include "persist/xmlConfig.h"

#include "Config/StrutturaDati.h"
#include "Config/configCycle.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/audioKeys.h"
#include "audio/audioProcessorKeyHooks.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/synchroKeys.h"
#include "Config/keys/systemKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "power/rfKeyHooks.h"
#include "alarms/alarmObjects.h"
#include "audio/fmRxMonitor.h"
#include "audio/rdsKeyHooks.h"
#include "Config/keys/rdsKeys.h"
#include "Config/xmlLayout.h"
#include "persist/xmlSection.h"
#include "Config/configDefaults.h"
#include "core/configAppliers.h"
#include "hw/fpgaWindows.h"
#include "sim/simFpga.h"
#include "sim/simState.h"
#include "base/dbPool.h"
#include "base/locks.h"
#include "persist/configStore.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "testing/sandboxTest.h"
#include "testing/testSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An ASCII text as UTF-16LE with its byte-order mark.
std::string utf16le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const char* const kFiles[] = {"/mnt/ubi0/conf/configuration.xml", "/mnt/ubi0/conf/control_net.xml",
                              "/mnt/ubi0/conf/audio_processor.xml", "/mnt/ubi0/conf/configuration_factory.xml"};
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";

class XmlConfig : public SandboxTest {
protected:
    XmlConfig() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL) {}
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The loaders retune the transmitter after a load, which takes the
        // FPGA exchange lock; the daemon creates it before the first load.
        SemMutexInit();
        registerConfigStore();
        registerConfigAppliers();
    }
    void TearDown() override
    {
        if (!fullMount.empty())
            umount2(fullMount.c_str(), MNT_DETACH);
        setConfigFileStore(nullptr);
        SandboxTest::TearDown();
    }
    // Mounts a small file system over the configuration folder, puts the
    // files back and fills what is left with /mnt/ubi0/conf/filler: a full
    // flash volume.
    void fillConfFolder()
    {
        std::string kept[4];
        for (int i = 0; i < 4; i++)
            kept[i] = readSandboxFile(kFiles[i]);
        std::string conf = host("/mnt/ubi0/conf");
        ASSERT_EQ(mount("full", conf.c_str(), "tmpfs", 0, "size=512k"), 0);
        fullMount = conf;
        for (int i = 0; i < 4; i++)
            put(kFiles[i], kept[i]);
        FILE* f = fopen(host("/mnt/ubi0/conf/filler").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::string block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), f) == block.size() && fflush(f) == 0) {
        }
        fclose(f);
    }
    std::string fullMount;
    void put(const char* path, const std::string& text)
    {
        simMakeDirs(host("/mnt/ubi0/conf").c_str());
        std::ofstream(host(path), std::ios::binary) << text;
    }
    bool exists(const char* path) const
    {
        struct stat sb;
        return stat(host(path).c_str(), &sb) == 0;
    }
    // Parses a file with Python's expat parser, which is independent of
    // libxml2: "" when well-formed, else the parser's complaint.
    std::string expat(const char* path) const
    {
        std::string cmd = "/usr/bin/python3 -c 'import sys, xml.parsers.expat as e\n"
                          "p = e.ParserCreate()\n"
                          "try:\n"
                          "    p.ParseFile(open(sys.argv[1], \"rb\"))\n"
                          "except Exception as x:\n"
                          "    print(x)' '" +
                          host(path) + "' 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p))
                out += buf;
            pclose(p);
        }
        return out;
    }
    void setNetwork()
    {
        setFrontEthernetIPAddress(inet_addr("192.168.0.10"));
        setFrontEthernetIPGateway(inet_addr("192.168.0.1"));
        setRearEthernetIPAddress(inet_addr("10.0.0.2"));
        setRearEthernetIPGateway(inet_addr("10.0.0.1"));
        setFrontEthernetIPNetmask(inet_addr("255.255.255.0"));
        setRearEthernetIPNetmask(inet_addr("255.0.0.0"));
        setRearEthernetAutoneg(1);
        setRearEthernetDuplex(0);
        setRearEthernetSpeed(2);
    }
};

TEST_F(XmlConfig, SavedFilesHaveTheDocumentFrameEveryCrateIdAndParseWithAnotherParser)
{
    setNetwork();
    ASSERT_EQ(saveConfigToFiles(), 0);
    EXPECT_EQ(readSandboxFile(kFiles[1]),
              std::string(kDeclaration) +
                  "<vrl><platform>"
                  "<front_Ethernet_IP_address>192.168.0.10</front_Ethernet_IP_address>"
                  "<front_Ethernet_IP_gateway>192.168.0.1</front_Ethernet_IP_gateway>"
                  "<rear_Ethernet_IP_address>10.0.0.2</rear_Ethernet_IP_address>"
                  "<rear_Ethernet_IP_gateway>10.0.0.1</rear_Ethernet_IP_gateway>"
                  "<front_Ethernet_IP_netmask>255.255.255.0</front_Ethernet_IP_netmask>"
                  "<rear_Ethernet_IP_netmask>255.0.0.0</rear_Ethernet_IP_netmask>"
                  "<rear_Ethernet_Autoneg>1</rear_Ethernet_Autoneg>"
                  "<rear_Ethernet_Duplex>0</rear_Ethernet_Duplex>"
                  "<rear_Ethernet_Speed>2</rear_Ethernet_Speed>"
                  "<Cpu_vlan_id>0</Cpu_vlan_id>"
                  "<Gbe_A_vlan_id>0</Gbe_A_vlan_id>"
                  "<Gbe_B_vlan_id>0</Gbe_B_vlan_id>"
                  "<Ethernet_switch_config>LAN</Ethernet_switch_config>"
                  "</platform></vrl>\n");

    std::string ap = readSandboxFile(kFiles[2]);
    EXPECT_EQ(ap.rfind(std::string(kDeclaration) + "<vrl><audio_processor_common_dataset_crate>", 0), 0u) << ap;
    EXPECT_EQ(count(ap, "<audio_processor_common id="), 10u);
    EXPECT_EQ(count(ap, "<audio_processor_equalizer_dataset id="), 14u);
    EXPECT_EQ(count(ap, "<audio_processor_compressor_dataset id=\"13\""), 1u);
    EXPECT_NE(ap.find("</audio_processor_compressor_dataset_crate></vrl>\n"), std::string::npos);

    std::string main = readSandboxFile(kFiles[0]);
    for (const char* part : {"<vrl><global>", "</global><input", "<output>", "<synchroFM", "<logica_tx",
                             "<power_management", "<rds_common", "<rds_dataset_crate><rds_dataset id=\"0\"",
                             "<rds_dataset id=\"6\"", "<gsm_common", "<gsm_usr_slot id=\"9\"", "<platform>"})
        EXPECT_NE(main.find(part), std::string::npos) << part;
    EXPECT_EQ(main.find("gbe_video_ip"), std::string::npos) << "written only with the MPX-over-IP block";
    EXPECT_EQ(readSandboxFile(kFiles[3]).rfind(std::string(kDeclaration) + "<vrl><factory><level_rx_dBu>", 0), 0u);
    for (const char* f : kFiles) {
        EXPECT_EQ(expat(f), "") << f;
        EXPECT_FALSE(exists((std::string(f) + "_tmp").c_str()));
    }
}

TEST_F(XmlConfig, ValuesRoundTripAndLatin1AndControlBytesAsDecided)
{
    setNetwork();
    setKp(7);
    setHpaNomDrvPow(static_cast<uint32_t>(-120));
    getSystemImage()->logic.functionalType = 11; // FM, as start-up leaves it
    // A Latin-1 byte and a byte XML 1.0 forbids.
    strcpy(getNTPNameServer(), "ntp\xe8\x01x");
    ASSERT_EQ(saveConfigToFiles(), 0);
    EXPECT_EQ(expat(kFiles[0]), "");
    EXPECT_NE(readSandboxFile(kFiles[0]).find("<NTP_name_server>ntp\xe8?x</NTP_name_server>"), std::string::npos)
        << "the file keeps ISO-8859-1 bytes";

    setKp(1);
    setHpaNomDrvPow(0);
    setRearEthernetIPAddress(0);
    strcpy(getNTPNameServer(), "other");
    EXPECT_EQ(loadConfigFromFiles(), 0);
    EXPECT_EQ(getKp(), 7);
    EXPECT_EQ(getHpaNomDrvPow(), -120);
    EXPECT_EQ(getRearEthernetIPAddress(), inet_addr("10.0.0.2"));
    EXPECT_STREQ(getNTPNameServer(), "ntp\xe8?x");
    std::string b = book();
    EXPECT_NE(b.find("INFO: >>> Load Config from File ...    \n"), std::string::npos);
    EXPECT_NE(b.find("INFO: >>> Load Config from File ... END   \n"), std::string::npos);
    EXPECT_EQ(b.find("FAILED"), std::string::npos) << b;
    EXPECT_EQ(b.find("the value held is kept"), std::string::npos) << "every saved value reads back:\n" << b;
}

// The RDS and pilot levels are kept as percentages of the deviation: with a
// deviation other than the default, restarts change neither them, nor the
// codes on air, nor their deviations in hertz.
TEST_F(XmlConfig, LevelPercentagesSurviveRestartsWhateverTheDeviation)
{
    setFrequencyDeviation(73);
    setRdsInternalLevelPercentage(930);
    setLevelPilotPercentage(103);
    const uint16_t rdsCode = getRdsLevelCode();
    const uint8_t pilotCode = getPilotCode();
    const uint32_t rdsHz = getRdsDevHz(), pilotHz = getPilotDevHz();
    ASSERT_EQ(rdsHz, 67890u);
    for (int restart = 1; restart <= 2; restart++) {
        SCOPED_TRACE(restart);
        ASSERT_EQ(saveConfigToFiles(), 0);
        // The start-up image holds the defaults when the file loads.
        setFrequencyDeviation(75);
        setRdsInternalLevelPercentage(100);
        setLevelPilotPercentage(100);
        EXPECT_EQ(loadConfigFromFiles(), 0);
        EXPECT_EQ(getFrequencyDeviation(), 73);
        EXPECT_EQ(getRdsInternalLevelPercentage(), 930);
        EXPECT_EQ(getLevelPilotPercentage(), 103);
        EXPECT_EQ(getRdsLevelCode(), rdsCode);
        EXPECT_EQ(getPilotCode(), pilotCode);
        EXPECT_EQ(getRdsDevHz(), rdsHz);
        EXPECT_EQ(getPilotDevHz(), pilotHz);
        EXPECT_EQ(readDbAreaCell(CELL_RDS_INTERNAL_LEVEL_PERCENTAGE), 930u);
        EXPECT_EQ(readDbAreaCell(CELL_LEVEL_PILOT_PERCENTAGE), 103u);
        EXPECT_EQ(readDbAreaCell(9, 43), rdsHz);
        EXPECT_EQ(readDbAreaCell(9, 42), pilotHz);
    }
}

// The factory file's frequency limits are read before configuration.xml's
// frequency: they are checked against each other once both are read. A
// stored frequency the limits exclude is kept and said in one line, and the
// RF output is held off until the frequency lies within the limits.
TEST_F(XmlConfig, StoredLimitsAndFrequencyAreCheckedAgainstEachOtherAtStartUp)
{
    auto withLimits = [&](const char* lo, const char* hi) {
        std::string f = readSandboxFile(kFiles[3]);
        f = std::regex_replace(f, std::regex("<HpaMinFreq>[0-9]*</HpaMinFreq>"), std::string("<HpaMinFreq>") + lo + "</HpaMinFreq>");
        f = std::regex_replace(f, std::regex("<HpaMaxFreq>[0-9]*</HpaMaxFreq>"), std::string("<HpaMaxFreq>") + hi + "</HpaMaxFreq>");
        put(kFiles[3], f);
    };
    // The book log's lines of the limits and the frequency.
    auto frequencyLines = [](const std::string& log) {
        int n = 0;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            n += line.find("HpaM") != std::string::npos || line.find("requency") != std::string::npos;
        return n;
    };
    // The start-up image of a unit with its amplifier detected: the
    // amplifier's band as limits, the default frequency.
    auto startUp = [] {
        setHpaDetected(1);
        setHpaBand(87500000, 108000000);
        setOutputRFfrequency(89500000, 0);
    };
    setHpaBand(87500000, 108000000);
    setOutputRFfrequency(98000000, 0);
    ASSERT_EQ(saveConfigToFiles(), 0);

    // Limits narrowed to hold the stored frequency but not the default one.
    withLimits("90000000", "100000000");
    startUp();
    size_t before = book().size();
    EXPECT_EQ(loadConfigFromFiles(), 0);
    EXPECT_EQ(getHpaMinFreq(), 90000000u);
    EXPECT_EQ(getHpaMaxFreq(), 100000000u);
    EXPECT_EQ(getOutputRFfrequency(), 98000000u);
    EXPECT_EQ(frequencyOutsideLimitsMute(), 0);
    EXPECT_EQ(frequencyLines(book().substr(before)), 0) << book().substr(before);

    // Limits that exclude the stored frequency: both kept, one line, RF held off.
    withLimits("88000000", "95000000");
    startUp();
    before = book().size();
    EXPECT_EQ(loadConfigFromFiles(), 0);
    EXPECT_EQ(getHpaMinFreq(), 88000000u);
    EXPECT_EQ(getHpaMaxFreq(), 95000000u);
    EXPECT_EQ(getOutputRFfrequency(), 98000000u);
    std::string lines = book().substr(before);
    EXPECT_NE(lines.find("ERR: Frequency: 98.000000 Mhz outside the limits 88.000000 - 95.000000 Mhz, RF output held off"),
              std::string::npos)
        << lines;
    EXPECT_EQ(frequencyLines(lines), 1) << lines;
    EXPECT_EQ(frequencyOutsideLimitsMute(), 1);
    EXPECT_EQ(frequencyOutsideLimitsMute(), 1) << "held while the frequency stays outside";
    // Once the limits are in force, neither may leave the other.
    EXPECT_EQ(isValidHpaMaxFreq(97000000), 0);
    EXPECT_EQ(isValidOutputRFfrequency(98000000), 0);
    setOutputRFfrequency(94000000, 0);
    EXPECT_EQ(frequencyOutsideLimitsMute(), 0);
    setOutputRFfrequency(98000000, 0);
    EXPECT_EQ(frequencyOutsideLimitsMute(), 0) << "the hold is of the start-up only";
}

// A stored frequency outside the band of the amplifier in service (a file
// of a unit with a wider band, an amplifier swapped) is kept in the image
// and in the file, not replaced by the default; one line in the book and
// in the event log says it is held off, and another when a frequency within
// the limits ends the hold. Without an amplifier only what the exciter
// cannot radiate is held.
TEST_F(XmlConfig, StoredFrequencyOutsideTheAmplifiersBandIsKeptAndHeldOff)
{
    struct Case {
        bool amplifier;
        uint32_t stored;
        const char* heldLine; // nullptr: not held
    };
    const Case cases[] = {
        {true, 87200000, "Frequency: 87.200000 Mhz outside the limits 87.500000 - 108.000000 Mhz, RF output held off"},
        {true, 108500000, "Frequency: 108.500000 Mhz outside the limits 87.500000 - 108.000000 Mhz, RF output held off"},
        {true, 98000000, nullptr},
        {false, 50000000, "Frequency: 50.000000 Mhz outside the limits 87.500000 - 862.000000 Mhz, RF output held off"},
        {false, 500000000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.amplifier ? " with" : " without") + " an amplifier");
        // Saved by a unit whose band takes the frequency.
        setHpaDetected(1);
        setHpaBand(40000000, 900000000);
        setOutputRFfrequency(c.stored, 0);
        ASSERT_EQ(saveConfigToFiles(), 0);
        // This unit's start-up image: its band, the default frequency.
        setHpaDetected(c.amplifier ? 1 : 0);
        setHpaBand(87500000, 108000000);
        if (!c.amplifier) {
            setHpaBandMinFreq(87500000);
            setHpaBandMaxFreq(862000000);
        }
        setOutputRFfrequency(89500000, 0);
        size_t bookBefore = book().size(), eventsBefore = eventLog().size();
        EXPECT_EQ(loadConfigFromFiles(), 0);
        EXPECT_EQ(getOutputRFfrequency(), c.stored);
        std::string lines = book().substr(bookBefore), events = eventLog().substr(eventsBefore);
        EXPECT_EQ(lines.find("output_RFfrequency"), std::string::npos) << "not refused\n" << lines;
        EXPECT_EQ(frequencyOutsideLimitsMute(), c.heldLine ? 1 : 0);
        EXPECT_EQ(frequencyHeldOff(), c.heldLine ? 1 : 0);
        ASSERT_EQ(saveConfigToFiles(), 0);
        EXPECT_NE(readSandboxFile(kFiles[0]).find("<output_RFfrequency>" + std::to_string(c.stored) + "<"),
                  std::string::npos)
            << "the stored frequency kept in the file";
        if (!c.heldLine) {
            EXPECT_EQ(lines.find("held off"), std::string::npos) << lines;
            continue;
        }
        EXPECT_EQ(countOf(lines, c.heldLine), 1u) << lines;
        EXPECT_EQ(countOf(events, c.heldLine), 1u) << events;
        // A frequency within the limits ends the hold, once, with its line.
        setOutputRFfrequency(98000000, 0);
        EXPECT_EQ(frequencyOutsideLimitsMute(), 0);
        EXPECT_EQ(frequencyOutsideLimitsMute(), 0);
        EXPECT_EQ(frequencyHeldOff(), 0);
        const char* released = "Frequency: 98.000000 Mhz within the limits, RF output no longer held off";
        EXPECT_EQ(countOf(book().substr(bookBefore), released), 1u) << book().substr(bookBefore);
        EXPECT_EQ(countOf(eventLog().substr(eventsBefore), released), 1u) << eventLog().substr(eventsBefore);
    }
}

TEST_F(XmlConfig, FmReceiverSettingsCloseThePlatformSectionAndLoadBack)
{
    fmRx_Init();
    FmRxContext& c = *fmRx_GetContext();
    c.frqNom.set(&c.frqNom, 98500);
    c.intermFrqOffset.set(&c.intermFrqOffset, -2);
    c.preAmpMode.set(&c.preAmpMode, 1);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_SNR, 2, 12);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_RSSI, 2, -80);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_ASSI200, 4, -3);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_RSSI, 6, 2);
    c.rssiPresThd.set(&c.rssiPresThd, -70);
    c.snrPresThd.set(&c.snrPresThd, 15);
    uint32_t word = AlarmSet_GetConfigWord(c.alarms);
    ASSERT_EQ(saveConfigToFiles(), 0);
    std::string main = readSandboxFile(kFiles[0]);
    const std::string tail = "<FmRx_Frq_nom>98500</FmRx_Frq_nom><FmRx_IntermFrqOffset>-2</FmRx_IntermFrqOffset>"
                             "<FmRx_PreAmpMode>Enable</FmRx_PreAmpMode><AlmSet4702>" +
                             std::to_string(word) +
                             "</AlmSet4702><SNR_LoTh>12</SNR_LoTh><RSSI_LoTh>-80</RSSI_LoTh>"
                             "<ASSI200_UpTh>-3</ASSI200_UpTh><FmRx_RssiPresThd>-70</FmRx_RssiPresThd>"
                             "<FmRx_SnrPresThd>15</FmRx_SnrPresThd></platform>";
    size_t at = main.find("</Web_timer_error_timeout>");
    ASSERT_NE(at, std::string::npos) << main;
    EXPECT_EQ(main.substr(at + strlen("</Web_timer_error_timeout>"), tail.size()), tail);

    c.frqNom.set(&c.frqNom, 90000);
    c.intermFrqOffset.set(&c.intermFrqOffset, 0);
    c.preAmpMode.set(&c.preAmpMode, 0);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_SNR, 2, 8);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_RSSI, 2, -95);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_ASSI200, 4, -5);
    CA_ALARMSET_Event_SetP(c.alarms, FMRX_ALM_RSSI, 6, 1);
    c.rssiPresThd.set(&c.rssiPresThd, -85);
    c.snrPresThd.set(&c.snrPresThd, 10);
    EXPECT_EQ(loadConfigFromFiles(), 0);
    EXPECT_EQ(c.frqNom.get(&c.frqNom), 98500u);
    EXPECT_EQ(c.intermFrqOffset.get(&c.intermFrqOffset), -2);
    EXPECT_EQ(c.preAmpMode.get(&c.preAmpMode), 1);
    EXPECT_EQ(AlarmSet_GetConfigWord(c.alarms), word);
    EXPECT_EQ(CA_ALARMSET_Event_GetP(c.alarms, FMRX_ALM_SNR, 2), 12);
    EXPECT_EQ(CA_ALARMSET_Event_GetP(c.alarms, FMRX_ALM_RSSI, 2), -80);
    EXPECT_EQ(CA_ALARMSET_Event_GetP(c.alarms, FMRX_ALM_ASSI200, 4), -3);
    EXPECT_EQ(c.rssiPresThd.get(&c.rssiPresThd), -70);
    EXPECT_EQ(c.snrPresThd.get(&c.snrPresThd), 15);
}

// The FM receiver's and the RDS sequences' elements, which no key row
// describes, take a whole number of their object's width as key rows do: a
// text read partly, one that is no number or a number cut to the object's
// width is refused with its line, and the value held stays, so the save
// after the load writes no part of it.
TEST_F(XmlConfig, ObjectElementsTakeOnlyAWholeNumberOfTheirWidth)
{
    fmRx_Init();
    FmRxContext& c = *fmRx_GetContext();
    c.frqNom.set(&c.frqNom, 98500);
    c.intermFrqOffset.set(&c.intermFrqOffset, -2);
    c.preAmpMode.set(&c.preAmpMode, 1);
    c.rssiPresThd.set(&c.rssiPresThd, -70);
    setRdsSequenceParam(2, 6, 0x1234, 0);
    setRdsAlterSeqEntry(2, 4, 0, 7);
    auto held = [&] {
        return std::vector<int64_t>{c.frqNom.get(&c.frqNom), c.intermFrqOffset.get(&c.intermFrqOffset),
                                    c.preAmpMode.get(&c.preAmpMode), c.rssiPresThd.get(&c.rssiPresThd),
                                    getRdsSequenceParam(2, 6, nullptr), getRdsAlterSeqEntry(2, 4, 0)};
    };
    const std::vector<int64_t> before = held();
    const XmlSectionReader platform = xmlSectionReader(XS_PLATFORM);
    const XmlSectionReader rds = xmlSectionReader(XS_RDS_DATASET);
    const struct {
        XmlSectionReader read;
        const char* id;
        const char* name;
        const char* text;
    } refused[] = {
        {platform, nullptr, "FmRx_Frq_nom", "98 100"},
        {platform, nullptr, "FmRx_Frq_nom", "none"},
        {platform, nullptr, "FmRx_IntermFrqOffset", "200"}, // -56 once cut to 8 bits
        {platform, nullptr, "FmRx_IntermFrqOffset", "-3dB"},
        {platform, nullptr, "FmRx_PreAmpMode", "enable"},
        {platform, nullptr, "FmRx_RssiPresThd", "-70.5"},
        {rds, "2", "DSn3_RDS_LabellingCode_Var6", "70000"}, // 4464 once cut to 16 bits
        {rds, "2", "DSn3_RDS_AlterSeqGr2A_P1", "12abc"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.name) + " " + r.text);
        size_t mark = book().size();
        r.read(r.id, r.name, r.text);
        EXPECT_EQ(held(), before);
        EXPECT_NE(book().find(std::string("element ") + r.name + " \"" + r.text + "\" refused, the value held is kept",
                              mark),
                  std::string::npos)
            << book().substr(mark);
    }
    // Whole numbers, blanks around them, and the written texts are taken.
    platform(nullptr, "FmRx_Frq_nom", " 98100\n");
    platform(nullptr, "FmRx_IntermFrqOffset", "-3");
    platform(nullptr, "FmRx_PreAmpMode", "Disable");
    platform(nullptr, "FmRx_RssiPresThd", "-75");
    rds("2", "DSn3_RDS_LabellingCode_Var6", "4661");
    rds("2", "DSn3_RDS_AlterSeqGr2A_P1", "12");
    EXPECT_EQ(held(), (std::vector<int64_t>{98100, -3, 0, -75, 4661, 12}));
}

TEST_F(XmlConfig, AllFilesMissingGiveMinusFourFourFailedLinesAndFourNewFiles)
{
    EXPECT_EQ(loadConfig(), -4);
    std::string b = book();
    for (const char* l : {"Factory", "ControlNet", "AudioProcessor", "Main"})
        EXPECT_EQ(count(b, std::string("ERR: applyXmlConfigToSystemImage_") + l + " FAILED\n"), 1u) << l;
    EXPECT_EQ(getEventBit(EVENT_CONFIG_LOAD_ERROR), 1);
    for (const char* f : kFiles)
        EXPECT_TRUE(exists(f)) << f;
}

TEST_F(XmlConfig, BrokenAndForeignFilesLoadAsDecided)
{
    ASSERT_EQ(saveConfigToFiles(), 0);
    std::string factory = readSandboxFile(kFiles[3]);

    // Cut off: what was read stays, the load fails and the files are rewritten.
    setKp(3);
    put(kFiles[3], std::string(kDeclaration) + "<vrl><factory><Kp>9</Kp><KpH>4</K");
    EXPECT_EQ(applyXmlConfigToSystemImage_Factory(), -1);
    EXPECT_EQ(getKp(), 9);
    put(kFiles[3], std::string(kDeclaration) + "<vrl><factory><Kp>9</Kp><KpH>4</K");
    EXPECT_EQ(loadConfig(), -1);
    EXPECT_EQ(getEventBit(EVENT_CONFIG_LOAD_ERROR), 1);
    EXPECT_NE(book().find("ERR: loadConfig - something goes wrong importing the XML file\n"), std::string::npos);
    EXPECT_EQ(expat(kFiles[3]), "") << "rewritten whole";

    EXPECT_EQ(readSandboxFile((std::string(kFiles[3]) + ".bad").c_str()),
              std::string(kDeclaration) + "<vrl><factory><Kp>9</Kp><KpH>4</K")
        << "the cut file kept aside before the rewrite";

    // Comments, processing instructions and a document type without
    // entities before the root are read past.
    for (const char* prolog : {"<!-- notes -->", "<!DOCTYPE vrl>\n<?note x?>", "\n<!-- a -->\n<!-- b -->\n"}) {
        SCOPED_TRACE(prolog);
        setKp(3);
        put(kFiles[3], std::string(kDeclaration) + prolog + "<vrl><factory><Kp>9</Kp></factory></vrl>\n");
        EXPECT_EQ(applyXmlConfigToSystemImage_Factory(), 0);
        EXPECT_EQ(getKp(), 9);
    }

    // A foreign root, entity declarations, a file of no XML: nothing applied,
    // the file kept aside (one copy, the latest) with a line naming why.
    struct Case {
        std::string text;
        const char* why;
    } foreign[] = {
        {std::string(kDeclaration) + "<vrm><factory><Kp>9</Kp></factory></vrm>\n", "(root element <vrm>)"},
        {std::string(kDeclaration) + "<!DOCTYPE vrl [<!ENTITY k \"9\">]><vrl><factory><Kp>&k;</Kp></factory></vrl>",
         "(entity declarations refused)"},
        {"plain text", "(no root element)"},
        {utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE vrl [<!ENTITY k \"9\">]>"
                 "<vrl><factory><Kp>&k;</Kp></factory></vrl>"),
         "(entity declarations refused)"},
        {std::string(kDeclaration) + "<!DOCTYPE vrl [<!ENTITY % p \"\">]><vrl><factory><Kp>9</Kp></factory></vrl>",
         "(entity declarations refused)"},
    };
    for (const Case& c : foreign) {
        SCOPED_TRACE(c.why);
        setKp(3);
        put(kFiles[3], c.text);
        EXPECT_EQ(applyXmlConfigToSystemImage_Factory(), -1);
        EXPECT_EQ(getKp(), 3);
        EXPECT_FALSE(exists(kFiles[3]));
        EXPECT_EQ(readSandboxFile((std::string(kFiles[3]) + ".bad").c_str()), c.text);
        EXPECT_NE(book().find(std::string(kFiles[3]) + " ignored " + c.why + ": kept as " + kFiles[3] + ".bad"),
                  std::string::npos);
    }

    // The same UTF-16 file without the declaration loads.
    setKp(3);
    put(kFiles[3], utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE vrl>"
                           "<vrl><factory><Kp>9</Kp></factory></vrl>"));
    EXPECT_EQ(applyXmlConfigToSystemImage_Factory(), 0);
    EXPECT_EQ(getKp(), 9);

    // Network keys in configuration.xml (an older file) are applied; an
    // empty key before a section's end keeps the next section.
    put(kFiles[0], std::string(kDeclaration) +
                       "<vrl><global><VrlDataFormat/></global><output><frequency_deviation>75</frequency_deviation>"
                       "</output><platform><rear_Ethernet_IP_address>10.9.8.7</rear_Ethernet_IP_address>"
                       "</platform></vrl>\n");
    EXPECT_EQ(applyXmlConfigToSystemImage_Main(), 0);
    EXPECT_EQ(getFrequencyDeviation(), 75);
    EXPECT_EQ(getRearEthernetIPAddress(), inet_addr("10.9.8.7"));

    // An empty file is no configuration document either, but a broken one.
    put(kFiles[1], "");
    EXPECT_EQ(applyXmlConfigToSystemImage_ControlNet(), -1);
}

// An element no key names is passed over with all it holds (the section's
// own name among it); a key holding an element cannot be read as it is
// written: the section is refused with its line and the file kept aside. A
// section written with a namespace prefix is no section of the file:
// ignored, with a line.
TEST_F(XmlConfig, SectionsTheLoaderCannotTakeAreSaidInALine)
{
    setKp(3);
    put(kFiles[3], std::string(kDeclaration) +
                       "<vrl><factory><Kp>9</Kp><x><factory><Kp>5</Kp></factory></x><KpH>4</KpH></factory></vrl>");
    EXPECT_EQ(applyXmlConfigToSystemImage_Factory(), 0);
    EXPECT_EQ(getKp(), 9);
    EXPECT_EQ(getKpH(), 4);
    EXPECT_FALSE(exists((std::string(kFiles[3]) + ".bad").c_str()));

    const std::string nested = std::string(kDeclaration) + "<vrl><factory><Kp>9</Kp><KpH>4<y/></KpH></factory></vrl>";
    setKp(3);
    put(kFiles[3], nested);
    EXPECT_EQ(applyXmlConfigToSystemImage_Factory(), -1);
    EXPECT_EQ(readSandboxFile((std::string(kFiles[3]) + ".bad").c_str()), nested);
    EXPECT_FALSE(exists(kFiles[3]));
    EXPECT_NE(book().find("ERR: XML factory: element KpH at line 2 holds more than text: the section is refused\n"),
              std::string::npos)
        << book();
    EXPECT_NE(book().find(std::string(kFiles[3]) + " ignored (a section that cannot be read whole): kept as " +
                          kFiles[3] + ".bad"),
              std::string::npos);

    setKp(3);
    put(kFiles[3], std::string(kDeclaration) + "<vrl><x:factory xmlns:x=\"u\"><Kp>9</Kp></x:factory></vrl>");
    EXPECT_EQ(applyXmlConfigToSystemImage_Factory(), 0);
    EXPECT_EQ(getKp(), 3);
    EXPECT_NE(book().find(std::string("ERR: ") + kFiles[3] +
                          ": element x:factory at line 2 has a namespace prefix: ignored\n"),
              std::string::npos)
        << book();
}

TEST_F(XmlConfig, LeftoverTemporariesAreRemoved)
{
    for (const char* f : kFiles)
        put((std::string(f) + "_tmp").c_str(), "<vrl><fact");
    removeConfigTemporaries();
    for (const char* f : kFiles)
        EXPECT_FALSE(exists((std::string(f) + "_tmp").c_str())) << f;
}

TEST_F(XmlConfig, AFailedWriteKeepsThePreviousFileAndTheChangedGroups)
{
    ASSERT_EQ(saveConfigToFiles(), 0);
    std::string before[4];
    for (int i = 0; i < 4; i++)
        before[i] = readSandboxFile(kFiles[i]);

    // The configuration folder is full: each write fails mid-way.
    fillConfFolder();
    setKp(42);
    markSaveConfigChanged(CONFIG_GROUP_SYNCHRO);
    for (uint32_t i = 0; i < SAVE_COUNTDOWN_TICKS; i++)
        testSaveConfigAfterApply();

    std::string b = book();
    EXPECT_NE(b.find("ERR: FAILED save the configuration to XML\n"), std::string::npos);
    EXPECT_NE(b.find("ERR: saveConfig - something goes wrong saving the XML file\n"), std::string::npos);
    EXPECT_NE(getSaveConfigChanged() & CONFIG_GROUP_SYNCHRO, 0u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(readSandboxFile(kFiles[i]), before[i]) << kFiles[i];
        struct stat sb;
        EXPECT_NE(lstat(host((std::string(kFiles[i]) + "_tmp").c_str()).c_str(), &sb), 0) << "temporary left";
    }
    // The retries come on a slower rhythm and log nothing more until a
    // change comes.
    for (uint32_t i = 0; i < 3 * SAVE_RETRY_TICKS; i++)
        testSaveConfigAfterApply();
    EXPECT_EQ(book(), b);
    markSaveConfigChanged(CONFIG_GROUP_SYNCHRO);
    for (uint32_t i = 0; i < SAVE_COUNTDOWN_TICKS; i++)
        testSaveConfigAfterApply();
    EXPECT_GT(book().size(), b.size());

    // Space again: the next retry succeeds.
    unlink(host("/mnt/ubi0/conf/filler").c_str());
    for (uint32_t i = 0; i < SAVE_RETRY_TICKS && getSaveConfigChanged() != 0; i++)
        testSaveConfigAfterApply();
    EXPECT_EQ(getSaveConfigChanged(), 0u);
    EXPECT_NE(readSandboxFile(kFiles[3]).find("<Kp>42</Kp>"), std::string::npos);
}

TEST_F(XmlConfig, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFile)
{
    setKp(1);
    ASSERT_EQ(saveConfigToFiles(), 0);
    std::string one = readSandboxFile(kFiles[3]);
    setKp(2);
    ASSERT_EQ(saveConfigToFiles(), 0);
    std::string two = readSandboxFile(kFiles[3]);
    ASSERT_NE(one, two);

    std::mt19937 rng(20);
    for (int round = 0; round < 40; round++) {
        pid_t child = fork();
        if (child == 0) {
            for (uint32_t k = 0;; k++) {
                setKp(1 + (k & 1));
                saveConfigToFiles();
            }
        }
        ASSERT_GT(child, 0);
        usleep(static_cast<useconds_t>(rng() % 20000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::string now = readSandboxFile(kFiles[3]);
        ASSERT_TRUE(now == one || now == two) << "round " << round << ":\n" << now;
    }
}

// Word 1 of the audio-processor frames written since `mark`, by stage and
// frame, as the control word in window 20 addresses them.
std::map<std::pair<uint32_t, uint32_t>, uint32_t> apFrames(uint32_t mark)
{
    std::vector<SimApWrite> w(kSimApLogSize);
    w.resize(static_cast<size_t>(simFpgaApLog(mark, w.data(), kSimApLogSize)));
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> frames;
    uint32_t control = 0;
    for (const SimApWrite& x : w) {
        if (x.window == 20)
            control = x.value;
        else if (x.window == 18)
            frames[{control >> 1 & 7, control >> 4 & 0x3F}] = x.value;
    }
    return frames;
}

// A load puts on the FPGA what the setters of the values it read would: the
// file fills the block in place, and the block then goes to every stage.
TEST_F(XmlConfig, LoadedAudioProcessorSettingsReachTheFpga)
{
    fpgaWindowsResetForTest();
    ASSERT_EQ(initAxi(), 0);
    setHwReady(1);
    ASSERT_EQ(saveConfigToFiles(), 0);
    ASSERT_EQ(loadConfigFromFiles(), 0);
    uint32_t mark = simFpgaApWrites();
    for (uint32_t b = 0; b < 5; b++) {
        setApCmpLogTh(b, static_cast<uint32_t>(-120 - 10 * static_cast<int32_t>(b)));
        setApSmoothingNAttack(b, 7000 + 100 * b);
        setApGainLogRef(b, static_cast<uint32_t>(-40));
    }
    setApEqBandGain(2, 45);
    auto bySetters = apFrames(mark);
    ASSERT_FALSE(bySetters.empty());
    ASSERT_EQ(saveConfigToFiles(), 0);
    runInitSystemImage();
    setHwReady(1);

    uint32_t before = simFpgaApWrites();
    ASSERT_EQ(loadConfigFromFiles(), 0);
    auto loaded = apFrames(before);
    for (const auto& [frame, word] : bySetters) {
        ASSERT_TRUE(loaded.count(frame)) << frame.first << " " << frame.second;
        EXPECT_EQ(loaded[frame], word) << frame.first << " " << frame.second;
    }
}

} // namespace
