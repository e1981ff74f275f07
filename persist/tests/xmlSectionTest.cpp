// One section of the XML files: the reader walks, the converters, the
// transcoding at the libxml2 boundary and the key-table-driven readers and
// writers.
#include "persist/xmlSection.h"
#include "power/rfKeyHooks.h"

#include "Config/keys/audioKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/logicaTxKeys.h"
#include "power/hpaKeyHooks.h"
#include "Config/keys/networkKeys.h"
#include "audio/rdsKeyHooks.h"
#include "Config/keys/rfKeys.h"
#include "audio/audioProcessorKeyHooks.h"
#include "Config/StrutturaDati.h"
#include "Config/keys/systemKeys.h"
#include "Config/xmlLayout.h"
#include "core/files.h"
#include "platform/paths.h"
#include "sim/board.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class XmlSection : public SandboxTest {
protected:
    XmlSection() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL) {}
};

// What a section reader callback was handed, one "attr|name|text" a call
// ("-" for none).
std::vector<std::string> calls;

void record(const char* attr, const char* name, const char* text)
{
    calls.push_back(std::string(attr ? attr : "-") + "|" + name + "|" + (text ? text : "-"));
}

// Walks a document the way a loader does: every top-level node under the
// root is offered to the given matcher; the names of the nodes the walk saw
// at the top level are returned.
std::vector<std::string> walk(const std::string& doc, int (*matcher)(xmlTextReaderPtr, const char*),
                              int* lastResult = nullptr)
{
    calls.clear();
    std::vector<std::string> top;
    xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), static_cast<int>(doc.size()), "mem.xml", nullptr, 0);
    EXPECT_NE(r, nullptr);
    int result = 0;
    int rc;
    while ((rc = xmlTextReaderRead(r)) == 1) {
        std::string name = reinterpret_cast<const char*>(xmlTextReaderConstName(r));
        if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT)
            top.push_back(name);
        result = matcher(r, name.c_str());
        if (result < 0)
            break;
    }
    if (rc < 0)
        result = -1;
    xmlFreeTextReader(r);
    if (lastResult)
        *lastResult = result;
    return top;
}

int sectionsAB(xmlTextReaderPtr r, const char* node)
{
    int a = xmlParseSection(r, node, "id", "a", record);
    return a != 0 ? a : xmlParseSection(r, node, nullptr, "b", record);
}

int crate(xmlTextReaderPtr r, const char* node)
{
    return xmlParseCrate(r, node, "id", "c_crate", "c", record);
}

TEST(XmlConverters, NumbersAreCutToTheirWidthAndTextsThatAreNoNumberGiveZero)
{
    EXPECT_EQ(xmlTextToU8("300"), 44);
    EXPECT_EQ(xmlTextToU8("abc"), 0);
    EXPECT_EQ(xmlTextToU16("70000"), 4464);
    EXPECT_EQ(xmlTextToU32("-1"), 4294967295u);
    EXPECT_EQ(xmlTextToU32("4294967296"), 0u);
    EXPECT_EQ(xmlTextToU32(" 12x"), 12u);
    EXPECT_EQ(xmlTextToS8("-129"), 127);
    EXPECT_EQ(xmlTextToS16("-300"), -300);
    EXPECT_EQ(xmlTextToS16("40000"), -25536);
    // A 32-bit value written as unsigned reads back whole through the 64-bit parse.
    EXPECT_EQ(xmlTextToS32("4294967295"), -1);
    EXPECT_EQ(xmlTextToS32("-2147483648"), INT32_MIN);
    EXPECT_EQ(xmlTextToS32(""), 0);

    EXPECT_EQ(xmlTextToIpAddr("192.168.1.20"), inet_addr("192.168.1.20"));
    EXPECT_EQ(xmlTextToIpAddr("192.168.1"), 0u);
    EXPECT_EQ(xmlTextToIpAddr("300.1.1.1"), 0u);
    char ip[16];
    ipAddrToXmlText(inet_addr("10.0.0.254"), ip);
    EXPECT_STREQ(ip, "10.0.0.254");
    char text[9];
    wordsToText8(0x52414449u, 0x4f203100u, text);
    EXPECT_EQ(std::string(text, 8), std::string("RADIO 1\0", 8));
}

TEST(XmlConverters, Latin1IsTranscodedAtTheLibxmlBoundary)
{
    EXPECT_EQ(latin1ToUtf8("caf\xe8", 4), "caf\xc3\xa8");
    EXPECT_EQ(utf8ToLatin1("caf\xc3\xa8"), "caf\xe8");
    EXPECT_EQ(utf8ToLatin1("\xc3\xbf\xe2\x82\xac"), "\xff?"); // beyond Latin-1: '?'
    // Bytes XML 1.0 forbids become '?', or are left out; tab, LF and CR stay.
    EXPECT_EQ(latin1ToUtf8("a\x01\tb\x1f\r\n", 7), "a?\tb?\r\n");
    EXPECT_EQ(latin1ToUtf8("a\x01\x0b" "b", 4, true), "ab");
    EXPECT_EQ(latin1ToUtf8("a\0b", 3), "a?b");
}

TEST(XmlWalk, KeysComeInAnyOrderTheLastWinsAndEmptyElementsAreHandedWithoutText)
{
    int result = 0;
    std::vector<std::string> top =
        walk("<vrl><a id=\"3\"><k1>1</k1><k2/><k3></k3><k1>2</k1><k4>x&amp;y</k4></a><b><k>5</k></b></vrl>",
             sectionsAB, &result);
    EXPECT_EQ(calls, (std::vector<std::string>{"3|k1|1", "3|k2|-", "3|k3|-", "3|k1|2", "3|k4|x&y", "-|k|5"}));
    EXPECT_EQ(top, (std::vector<std::string>{"vrl", "a", "b"}));
    EXPECT_EQ(result, 0) << "the last node, the end of the root, is no section";
}

TEST(XmlWalk, AnEmptyKeyBeforeTheSectionEndKeepsTheNextSection)
{
    walk("<vrl><a><k1>1</k1><k2/></a><b><k>5</k></b></vrl>", sectionsAB);
    EXPECT_EQ(calls, (std::vector<std::string>{"-|k1|1", "-|k2|-", "-|k|5"}));
    // An empty section element consumes nothing after it.
    walk("<vrl><a/><b><k>5</k></b></vrl>", sectionsAB);
    EXPECT_EQ(calls, (std::vector<std::string>{"-|k|5"}));
}

// A key's value is its element's text content as an independent parser
// (libxml2's tree) gives it: text and CDATA joined, comments and
// instructions left out. A key of whitespace, comments or instructions only
// is passed over, as an empty one is taken.
TEST(XmlWalk, AKeysValueIsItsTextContent)
{
    const char* values[] = {"<!--n-->77", "<![CDATA[77]]>", "7<?pi?>7", " 7 7 ", "a&amp;b&#x41;",
                            "<![CDATA[<x>&amp;]]>", "7<!--a--><![CDATA[7]]><?p?>", "\n77\n"};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        std::string doc = std::string("<vrl><a><k>") + v + "</k></a><b><k>5</k></b></vrl>";
        xmlDocPtr tree = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "mem.xml", nullptr, 0);
        ASSERT_NE(tree, nullptr);
        xmlNodePtr key = xmlDocGetRootElement(tree)->children->children;
        xmlChar* content = xmlNodeGetContent(key);
        std::string expected = reinterpret_cast<const char*>(content);
        xmlFree(content);
        xmlFreeDoc(tree);
        int result = -2;
        walk(doc, sectionsAB, &result);
        EXPECT_EQ(calls, (std::vector<std::string>{"-|k|" + expected, "-|k|5"}));
        EXPECT_EQ(result, 0);
    }
    for (const char* v : {" ", "<!--n-->", "<?pi?>\n"}) {
        walk(std::string("<vrl><a><k>") + v + "</k></a><b><k>5</k></b></vrl>", sectionsAB);
        EXPECT_EQ(calls, (std::vector<std::string>{"-|k|5"})) << v;
    }
}

int outputSection(xmlTextReaderPtr r, const char* node)
{
    int a = xmlParseSection(r, node, nullptr, "output", record);
    return a != 0 ? a : xmlParseSection(r, node, nullptr, "b", record);
}

int rdsCrate(xmlTextReaderPtr r, const char* node)
{
    return xmlParseCrate(r, node, "id", "rds_dataset_crate", "rds_dataset", record);
}

// A key of a section or crate member that holds an element cannot be read
// as it is written: the walk stops with the refusal, after the keys before it.
TEST(XmlWalk, AKeyHoldingAnElementIsRefused)
{
    struct Case {
        const char* doc;
        int (*matcher)(xmlTextReaderPtr, const char*);
        std::vector<std::string> calls;
    } cases[] = {
        {"<vrl><output><k1>1</k1><output_RFfrequency><k2>2</k2></output_RFfrequency><k3>3</k3></output></vrl>",
         outputSection, {"-|k1|1"}},
        {"<vrl><output><output_RFfrequency>98<i>1</i>00000</output_RFfrequency></output></vrl>", outputSection, {}},
        {"<vrl><output><output_RFfrequency>98<i/>100000</output_RFfrequency></output></vrl>", outputSection, {}},
        {"<vrl><rds_dataset_crate><rds_dataset id=\"0\"><RADIO_TEXT>a</RADIO_TEXT></rds_dataset>"
         "<rds_dataset id=\"1\"><RADIO_TEXT>b<c/></RADIO_TEXT></rds_dataset></rds_dataset_crate></vrl>",
         rdsCrate, {"0|RADIO_TEXT|a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        int result = 0;
        walk(c.doc, c.matcher, &result);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(result, kXmlSectionRefused);
    }
}

// An element no key of the section names is passed over with all it holds,
// however deep and whatever it holds (the section's own name among it), and
// the keys after it and the sections after the section are read.
TEST(XmlWalk, AnElementNoKeyNamesIsPassedOverWithAllItHolds)
{
    int result = -2;
    walk("<vrl><output><note><b>hi</b></note><output_RFfrequency>98100000</output_RFfrequency>"
         "<x><output><output_RFfrequency>1</output_RFfrequency></output></x><deep><a><b><k>1</k></b></a>t</deep>"
         "<k>5</k></output><b><k>6</k></b></vrl>",
         outputSection, &result);
    EXPECT_EQ(calls, (std::vector<std::string>{"-|output_RFfrequency|98100000", "-|k|5", "-|k|6"}));
    EXPECT_EQ(result, 0);
    walk("<vrl><rds_dataset_crate><rds_dataset id=\"2\"><extra><RADIO_TEXT>x</RADIO_TEXT></extra>"
         "<RADIO_TEXT>y</RADIO_TEXT></rds_dataset></rds_dataset_crate><b><k>6</k></b></vrl>",
         rdsCrate, &result);
    EXPECT_EQ(calls, (std::vector<std::string>{"2|RADIO_TEXT|y"}));
}

// A node that bears a section's or a crate's name but is no start element
// (an instruction) opens nothing, and a section or crate ends at its own end
// element: neither swallows the sections after it nor makes a well-formed
// file's load end on a positive result.
TEST(XmlWalk, OnlyAStartElementOpensASectionOrACrate)
{
    struct Case {
        const char* doc;
        int (*matcher)(xmlTextReaderPtr, const char*);
        std::vector<std::string> calls;
        std::vector<std::string> top;
    } cases[] = {
        {"<vrl><?a x?><b><k>5</k></b></vrl><?a y?>", sectionsAB, {"-|k|5"}, {"vrl", "b"}},
        {"<vrl><?c_crate?><c id=\"2\"><k>z</k></c></vrl>", crate, {}, {"vrl", "c", "k"}},
        {"<vrl><c_crate><x><c_crate></c_crate></x></c_crate><c id=\"2\"><k>z</k></c></vrl>", crate, {},
         {"vrl", "c_crate", "c", "k"}},
        // A crate nested in an element of its own ends at its own end: the
        // members after the nested one are read.
        {"<vrl><c_crate><x><c_crate><c id=\"1\"><k>y</k></c></c_crate></x><c id=\"2\"><k>z</k></c></c_crate></vrl>",
         crate, {"2|k|z"}, {"vrl", "c_crate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        int result = -2;
        EXPECT_EQ(walk(c.doc, c.matcher, &result), c.top);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(result, 0);
    }
}

TEST(XmlWalk, CratesHandTheirMembersTheirIdsAndAReaderErrorIsNoSuccess)
{
    int result = 0;
    walk("<vrl><c_crate><c id=\"0\"><k>a</k></c><c id=\"7\"><k>b</k></c></c_crate><b><k>5</k></b></vrl>", crate,
         &result);
    EXPECT_EQ(calls, (std::vector<std::string>{"0|k|a", "7|k|b"}));
    EXPECT_EQ(result, 0);

    // Cut off inside a section: the walk stops with -1, what was read stays.
    walk("<vrl><c_crate><c id=\"0\"><k>a</k></c><c id=\"1\"><k>b</k><k", crate, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(calls.front(), "0|k|a");
    walk("<vrl><a><k1>1</k1></a><a><k1>", sectionsAB, &result);
    EXPECT_EQ(result, -1);
}

TEST_F(XmlSection, ReadElementValueFindsTheElementOfAnIdAndTerminatesWhatItCopies)
{
    std::string big(100, 'z');
    simMakeDirs(host("/usr/local/www/Setup").c_str());
    std::ofstream(host("/usr/local/www/Setup/timezones.xml"))
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<zones><timezone id=\"1\">UTC</timezone>"
           "<timezone id=\"2\">Europe/Rome \xe8</timezone><timezone id=\"3\">"
        << big << "</timezone></zones>\n";
    char out[64];
    memset(out, 'x', sizeof out);
    const char* path = "/usr/local/www/Setup/timezones.xml";
    EXPECT_EQ(xmlReadElementValue("timezone", "2", out, path), 0);
    EXPECT_STREQ(out, "Europe/Rome \xe8");
    EXPECT_EQ(xmlReadElementValue("timezone", "3", out, path), 0);
    EXPECT_EQ(std::string(out), big.substr(0, 63));
    EXPECT_EQ(xmlReadElementValue("timezone", "9", out, path), -1);
    EXPECT_EQ(xmlReadElementValue("timezone", "1", out, "/usr/local/www/Setup/none.xml"), -1);
}

// Runs a section writer into a memory document and gives its text.
std::string written(uint8_t section, uint32_t id = 0, int16_t* result = nullptr)
{
    xmlBufferPtr b = xmlBufferCreate();
    xmlTextWriterPtr w = xmlNewTextWriterMemory(b, 0);
    int16_t r = xmlSectionWriter(section)(w, id);
    xmlTextWriterFlush(w);
    xmlFreeTextWriter(w);
    std::string s(reinterpret_cast<const char*>(xmlBufferContent(b)), static_cast<size_t>(xmlBufferLength(b)));
    xmlBufferFree(b);
    if (result)
        *result = r;
    return s;
}

TEST_F(XmlSection, TableDrivenSectionsConvertByTheirFormAndTheirSetters)
{
    XmlSectionReader factory = xmlSectionReader(XS_FACTORY);
    factory(nullptr, "Kp", "44");
    EXPECT_EQ(getKp(), 44);
    factory(nullptr, "n_clock", "7");
    EXPECT_EQ(getNClock(), 7);
    factory(nullptr, "HpaNomDrvPow", "-12");
    EXPECT_EQ(getHpaNomDrvPow(), -12);
    factory(nullptr, "Kp", nullptr); // an element without text sets nothing
    EXPECT_EQ(getKp(), 44);
    factory(nullptr, "NoSuchKey", "1");

    // Both platform readers take every platform key.
    xmlSectionReader(XS_PLATFORM)(nullptr, "rear_Ethernet_IP_address", "10.1.2.3");
    EXPECT_EQ(getRearEthernetIPAddress(), inet_addr("10.1.2.3"));
    xmlSectionReader(XS_PLATFORM_NET)(nullptr, "front_Ethernet_IP_gateway", "bad");
    EXPECT_EQ(getFrontEthernetIPGateway(), 0u);

    // A text field is cleared and takes at most its size less one.
    std::string longName(300, 'n');
    xmlSectionReader(XS_PLATFORM)(nullptr, "NTP_name_server", longName.c_str());
    EXPECT_EQ(std::string(getNTPNameServer()), longName.substr(0, 256));
    xmlSectionReader(XS_PLATFORM)(nullptr, "NTP_name_server", "ntp.\xe8");
    EXPECT_STREQ(getNTPNameServer(), "ntp.\xe8");

    int16_t r = -5;
    std::string net = written(XS_PLATFORM_NET, 0, &r);
    EXPECT_EQ(r, 0);
    EXPECT_NE(net.find("<platform><front_Ethernet_IP_address>"), std::string::npos) << net;
    EXPECT_NE(net.find("<rear_Ethernet_IP_address>10.1.2.3</rear_Ethernet_IP_address>"), std::string::npos);
    EXPECT_NE(net.find("<front_Ethernet_IP_gateway>0.0.0.0</front_Ethernet_IP_gateway>"), std::string::npos);
    EXPECT_EQ(net.find("NTP_name_server"), std::string::npos) << "the network keys only";
    std::string factoryText = written(XS_FACTORY);
    EXPECT_EQ(factoryText.rfind("<factory><level_rx_dBu>0</level_rx_dBu><driver_power_offset>0</driver_power_offset>"
                                "<power_offset_fine>0</power_offset_fine><Chan0Gain_NCO>0</Chan0Gain_NCO>",
                                0),
              0u)
        << factoryText;
    EXPECT_NE(factoryText.find("<HPS_MngMode>I2C Mode</HPS_MngMode>"), std::string::npos);
    EXPECT_NE(factoryText.find("<HpaNomDrvPow>-12</HpaNomDrvPow>"), std::string::npos);
    // The writer hands libxml2 UTF-8.
    EXPECT_NE(written(XS_PLATFORM).find("<NTP_name_server>ntp.\xc3\xa8</NTP_name_server>"), std::string::npos);
}

// A value the key's validator refuses, or a text not of the key's form,
// leaves the value held and logs one line naming the element.
TEST_F(XmlSection, ValuesOutOfRangeOrOfAnotherFormKeepTheValueHeld)
{
    struct Case {
        uint8_t section;
        const char* name;
        const char* text;
        uint32_t (*get)();
        uint32_t held;    // set before through the reader
        const char* heldText;
        bool refused;
        const char* id = nullptr; // the crate id of a crate section
    } cases[] = {
        {XS_OUTPUT, "frequency_deviation", "250", [] { return uint32_t{getFrequencyDeviation()}; }, 90, "90", true},
        {XS_OUTPUT, "frequency_deviation", "-5", [] { return uint32_t{getFrequencyDeviation()}; }, 90, "90", true},
        {XS_OUTPUT, "frequency_deviation", "sixty", [] { return uint32_t{getFrequencyDeviation()}; }, 90, "90", true},
        {XS_OUTPUT, "frequency_deviation", "110", [] { return uint32_t{getFrequencyDeviation()}; }, 110, "90", false},
        {XS_PLATFORM_NET, "Cpu_vlan_id", "99999", [] { return uint32_t{getCpuVlanId()}; }, 12, "12", true},
        {XS_PLATFORM_NET, "Cpu_vlan_id", "4096", [] { return uint32_t{getCpuVlanId()}; }, 12, "12", true},
        {XS_FACTORY, "Kp", "300", [] { return uint32_t{getKp()}; }, 44, "44", true},
        {XS_FACTORY, "HpaNomDrvPow", "-40000", [] { return static_cast<uint32_t>(getHpaNomDrvPow()); }, 5, "5", true},
        {XS_FACTORY, "HpaNomDrvPow", " -12 ", [] { return static_cast<uint32_t>(getHpaNomDrvPow()); },
         static_cast<uint32_t>(-12), "5", false},
        {XS_FACTORY, "FwdPowerCalibrated", "Maybe", [] { return uint32_t{getFwdPowerCalibrated()}; }, 1, "Enable",
         true},
        {XS_PLATFORM_NET, "rear_Ethernet_IP_address", "10.1.2", [] { return getRearEthernetIPAddress(); },
         inet_addr("10.0.0.9"), "10.0.0.9", true},
        // The rear port's link codes and the limiter's gain selection.
        {XS_PLATFORM_NET, "rear_Ethernet_Autoneg", "255", [] { return uint32_t{getRearEthernetAutoneg()}; }, 1, "1",
         true},
        {XS_PLATFORM_NET, "rear_Ethernet_Duplex", "2", [] { return uint32_t{getRearEthernetDuplex()}; }, 0, "0", true},
        {XS_PLATFORM_NET, "rear_Ethernet_Speed", "255", [] { return uint32_t{getRearEthernetSpeed()}; }, 0, "0", true},
        {XS_PLATFORM_NET, "rear_Ethernet_Speed", "1", [] { return uint32_t{getRearEthernetSpeed()}; }, 1, "0", false},
        {XS_AP_COMMON, "ap_lim_gain_sel", "99", [] { return uint32_t{getApLimGainSel()}; }, 7, "7", true, "0"},
        {XS_AP_COMMON, "ap_lim_gain_sel", "8", [] { return uint32_t{getApLimGainSel()}; }, 7, "7", true, "0"},
        // The frequency limits within the amplifier's band (87.5 to 108 MHz
        // here), the output frequency within the limits.
        {XS_FACTORY, "HpaMinFreq", "0", [] { return getHpaMinFreq(); }, 88000000, "88000000", true},
        {XS_FACTORY, "HpaMaxFreq", "4294967295", [] { return getHpaMaxFreq(); }, 107000000, "107000000", true},
        {XS_FACTORY, "HpaMaxFreq", "108000001", [] { return getHpaMaxFreq(); }, 107000000, "107000000", true},
        {XS_FACTORY, "HpaMaxFreq", "108000000", [] { return getHpaMaxFreq(); }, 108000000, "107000000", false},
        {XS_OUTPUT, "output_RFfrequency", "1", [] { return getOutputRFfrequency(); }, 98000000, "98000000", true},
        {XS_OUTPUT, "output_RFfrequency", "87999999", [] { return getOutputRFfrequency(); }, 98000000, "98000000",
         true},
        // The driver power never above the exciter's top (44.0 dBm here).
        {XS_OUTPUT, "driver_power", "441", [] { return static_cast<uint32_t>(getDriverPower()); }, 400, "400", true},
        {XS_OUTPUT, "driver_power", "440", [] { return static_cast<uint32_t>(getDriverPower()); }, 440, "400",
         false},
    };
    setHpaBand(87500000, 108000000);
    setHpaDetected(1);
    setHpaMinPower(230);
    setHpaDriverLevel(440);
    setHpaMaxPowerAn(470);
    setAmplifierNumber(1);
    setOutputRFfrequency(98000000, 0); // the frequency in use, which the limits keep
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        XmlSectionReader read = xmlSectionReader(c.section);
        read(c.id, c.name, c.heldText);
        size_t before = book().size();
        read(c.id, c.name, c.text);
        EXPECT_EQ(c.get(), c.held);
        std::string line = std::string("element ") + c.name + " \"" + c.text + "\" refused, the value held is kept";
        EXPECT_EQ(book().find(line, before) != std::string::npos, c.refused);
    }
    // A refused text that holds a line break is shown without it: the file
    // cannot forge a log line.
    XmlSectionReader read = xmlSectionReader(XS_OUTPUT);
    size_t before = book().size();
    read(nullptr, "frequency_deviation", "7\n[TaRN_FM] forged");
    EXPECT_NE(book().find("element frequency_deviation \"7?[TaRN_FM] forged\" refused", before), std::string::npos);
    EXPECT_EQ(book().find("\n[TaRN_FM] forged", before), std::string::npos);
}

// A text cleared is saved as an empty element and read back empty: a load
// of such a file (start-up, a preset) does not keep the text held before,
// which the save after it would write over the operator's file.
TEST_F(XmlSection, AnEmptyTextElementLoadsAnEmptyText)
{
    const struct {
        uint8_t section;
        const char* id;
        const char* name;
    } texts[] = {{XS_PLATFORM, nullptr, "NTP_name_server"}, {XS_AP_COMMON, "2", "ap_common_name"}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        const uint32_t id = t.id ? 2 : 0;
        XmlSectionReader read = xmlSectionReader(t.section);
        read(t.id, t.name, "Studio");
        const std::string open = std::string("<") + t.name + ">";
        ASSERT_NE(written(t.section, id).find(open + "Studio</"), std::string::npos) << written(t.section, id);
        read(t.id, t.name, nullptr);
        const std::string empty = written(t.section, id);
        EXPECT_NE(empty.find(open + "</" + t.name + ">"), std::string::npos) << empty;
        // Read back as written: still empty.
        read(t.id, t.name, nullptr);
        EXPECT_EQ(written(t.section, id), empty);
    }
}

TEST_F(XmlSection, ReadOnlyKeysAreReadAndNeverWrittenAndFailedCallsMakeTheResult)
{
    xmlSectionReader(XS_GLOBAL)(nullptr, "standard_type", "FM");
    EXPECT_EQ(written(XS_GLOBAL).find("standard_type"), std::string::npos);

    EXPECT_EQ(xmlCombineResult(5, 0), 0);
    EXPECT_EQ(xmlCombineResult(-1, 0), -1);
    EXPECT_EQ(xmlCombineResult(3, -1), -1);
}

TEST_F(XmlSection, LastValidDriveValuesOfTheOutputSectionApplyOnlyOnAnNplus1Reserve)
{
    uint16_t before = getLastValidVdac();
    setLastValidRestoreRequest(0);
    xmlSectionReader(XS_OUTPUT)(nullptr, "last_valid_Vdac", "1234");
    EXPECT_EQ(getLastValidVdac(), before) << "this unit is no N+1 reserve";
    EXPECT_EQ(getLastValidRestoreRequest(), 0);
    xmlSectionReader(XS_FACTORY)(nullptr, "last_valid_Vdac", "1234");
    EXPECT_EQ(getLastValidVdac(), 1234);
    EXPECT_EQ(getLastValidRestoreRequest(), 1) << "the power loop restores the loaded value";
    // On air the loop keeps the drive it holds: a load would otherwise start
    // it again from nothing and drop the carrier.
    setLastValidRestoreRequest(0);
    setTxOnState(1);
    xmlSectionReader(XS_FACTORY)(nullptr, "last_valid_Vdac", "1500");
    EXPECT_EQ(getLastValidVdac(), 1500) << "kept for the next switch-on";
    EXPECT_EQ(getLastValidRestoreRequest(), 0);
}

TEST_F(XmlSection, AudioProcessorCratesReachEveryStoredSetInPlace)
{
    XmlSectionReader common = xmlSectionReader(XS_AP_COMMON);
    common("0", "ap_on", "Enable");
    common("3", "ap_on", "Enable");
    common("3", "ap_cmp_on", "Enable");
    common("10", "ap_on", "Enable"); // beyond the crate's ten sets: ignored
    common("x", "ap_eq_on", "Enable");
    common(nullptr, "ap_eq_on", "Enable");
    const AudioProcessorBlock& ap = getSystemImage()->ap;
    EXPECT_EQ(getApOn(), 1);
    EXPECT_EQ(ap.common[3].on, 1);
    EXPECT_EQ(ap.common[3].cmpOn, 1);
    for (int set : {0, 1, 2, 4, 9})
        EXPECT_EQ(ap.common[set].eqOn, 0) << set;
    EXPECT_EQ(ap.common[1].on, 0);

    // A stored set's name goes through the name words of stored set id - 1.
    common("3", "ap_common_name", "Talk \xe9vening");
    EXPECT_EQ(getApCommonName(8), 0x54616c6bu); // "Talk"
    EXPECT_EQ(ap.common[3].nameBytes[5], 0xe9);
    // The load items are restored in place: no stored set is loaded.
    setApCommonModified(1);
    common("0", "ap_cmp_load", "4");
    common("7", "ap_common_load", "2"); // one value for every instance
    EXPECT_EQ(getApCmpLoad(), 4);
    EXPECT_EQ(getApCommonLoad(), 2);
    EXPECT_EQ(getApCommonModified(), 1);

    EXPECT_EQ(written(XS_AP_COMMON, 3),
              "<audio_processor_common id=\"3\"><ap_on>Enable</ap_on><ap_eq_on>Disable</ap_eq_on>"
              "<ap_cmp_on>Enable</ap_cmp_on><ap_lim_gain_sel>0</ap_lim_gain_sel>"
              "<ap_lim_post_cpr>Disable</ap_lim_post_cpr><ap_eq_post_cpr>Disable</ap_eq_post_cpr>"
              "<ap_lim_lev>0</ap_lim_lev><ap_eq_load>0</ap_eq_load><ap_eq_modified>0</ap_eq_modified>"
              "<ap_cmp_load>0</ap_cmp_load><ap_cmp_modified>0</ap_cmp_modified><ap_common_load>2</ap_common_load>"
              "<ap_common_modified>1</ap_common_modified><ap_common_name>Talk \xc3\xa9vening</ap_common_name>"
              "</audio_processor_common>");
    EXPECT_NE(written(XS_AP_COMMON, 1).find("<ap_on>Disable</ap_on>"), std::string::npos);

    // Equaliser and compressor sets: every band of a stored set in place.
    XmlSectionReader eq = xmlSectionReader(XS_AP_EQUALIZER);
    eq("5", "ap_eq_gain", "-35");
    eq("5", "ap_eq_q_factor_5", "140");
    eq("5", "ap_eq_gain_2", "-60");
    EXPECT_EQ(ap.eq[5].gain, -35);
    EXPECT_EQ(ap.eq[5].band[5].qFactor, 140u);
    EXPECT_EQ(static_cast<int32_t>(ap.eq[5].band[2].gain), -60);
    std::string e = written(XS_AP_EQUALIZER, 5);
    EXPECT_NE(e.find("<ap_eq_gain>-35</ap_eq_gain><ap_eq_ll_shelving>0</ap_eq_ll_shelving>"), std::string::npos) << e;
    EXPECT_NE(e.find("<ap_eq_gain_2>-60</ap_eq_gain_2>"), std::string::npos) << e;
    EXPECT_EQ(e.find("_6>"), std::string::npos) << "bands 0 to 5 only: " << e;
    XmlSectionReader cmp = xmlSectionReader(XS_AP_COMPRESSOR);
    cmp("13", "ap_gain_log_ref_4", "-12");
    cmp("13", "ap_cmp_log_kw_0", "4464");
    cmp("13", "ap_cmp_log_kw_0", "70000"); // beyond the element's 16 bits: the value held stays
    EXPECT_EQ(ap.cmp[13].gainLogRef[4], -12);
    EXPECT_EQ(ap.cmp[13].band[0].logKw, 4464u);
    std::string c = written(XS_AP_COMPRESSOR, 13);
    EXPECT_EQ(c.rfind("<audio_processor_compressor_dataset id=\"13\"><ap_cmp_name></ap_cmp_name><ap_cmp_log_th_0>", 0),
              0u) << c;
    EXPECT_NE(c.find("<ap_gain_log_ref_4>-12</ap_gain_log_ref_4></audio_processor_compressor_dataset>"),
              std::string::npos) << c;
}

TEST_F(XmlSection, RdsDataSetSequencesLabellingCodesAndRadioTextRoundTripBeforeTheLastElement)
{
    simMakeDirs(host("/mnt/ubi0/conf/rds").c_str());
    registerRadioTextWriter(writeStringToFile);
    const uint32_t d = 2;
    setRdsAlterSeqEntry(d, 4, 0, 0x01020304);
    setRdsAlterSeqEntry(d, 3, 1, 0x0a0b0c0d); // group 1B: written, never read
    setRdsVarCodeSeqEntry(d, 28, 1, 0x00020103);
    setRdsSequenceParam(d, 0, 0x45, 0x9);
    setRdsSequenceParam(d, 6, 0x1234, 0);
    ASSERT_EQ(saveRadioTextFile(d, "Caf\xe9 line one\nline two"), 0);

    std::string text = written(XS_RDS_DATASET, d);
    std::vector<std::string> order = {"<DSn3_RDS_Sequence_P4>",
                                      "<DSn3_RDS_AlterSeqGr0A_P1>",
                                      "<DSn3_RDS_AlterSeqGr1A_P2>",
                                      "<DSn3_RDS_VarCodeSeqGr1A_P1>",
                                      "<DSn3_RDS_VarCodeSeqGr1A_P2>",
                                      "<DSn3_RDS_AlterSeqGr1B_P1>",
                                      "<DSn3_RDS_AlterSeqGr2A_P1>16909060</DSn3_RDS_AlterSeqGr2A_P1>",
                                      "<DSn3_RDS_VarCodeSeqGr14A_P2>131331</DSn3_RDS_VarCodeSeqGr14A_P2>",
                                      "<DSn3_RDS_AlterSeqGr15B_P2>",
                                      "<DSn3_RDS_LabellingCode_Var0>2373</DSn3_RDS_LabellingCode_Var0>",
                                      "<DSn3_RDS_LabellingCode_Var6>4660</DSn3_RDS_LabellingCode_Var6>",
                                      "<DSn3_RDS_LabellingCode_Var7>",
                                      "<RADIO_TEXT>Caf\xc3\xa9 line one\nline two</RADIO_TEXT>",
                                      "<RT_AB_FlagMode>"};
    size_t at = 0;
    for (const std::string& e : order) {
        size_t next = text.find(e, at);
        ASSERT_NE(next, std::string::npos) << e << " after " << at << " in " << text;
        at = next;
    }
    EXPECT_EQ(text.find("LabellingCode_Var1"), std::string::npos);
    EXPECT_EQ(text.find("VarCodeSeqGr2A"), std::string::npos);

    // Read back into cleared values: every read element comes back, the
    // variant-0 nibble with its value; group 1B and other data sets' names
    // are not taken.
    setRdsAlterSeqEntry(d, 4, 0, 0xffffffff);
    setRdsAlterSeqEntry(d, 3, 1, 0xffffffff);
    setRdsVarCodeSeqEntry(d, 28, 1, 0xffffffff);
    setRdsSequenceParam(d, 0, 0, 0);
    setRdsSequenceParam(d, 6, 0, 0);
    ASSERT_EQ(saveRadioTextFile(d, "other"), 0);
    XmlSectionReader read = xmlSectionReader(XS_RDS_DATASET);
    read("2", "DSn3_RDS_AlterSeqGr2A_P1", "16909060");
    read("2", "DSn3_RDS_AlterSeqGr1B_P2", "168496141");
    read("2", "DSn3_RDS_VarCodeSeqGr14A_P2", "131331");
    read("2", "DSn3_RDS_LabellingCode_Var0", "2373");
    read("2", "DSn3_RDS_LabellingCode_Var6", "4660");
    read("2", "RADIO_TEXT", "Caf\xc3\xa9 line one\nline two");
    read("1", "DSn3_RDS_LabellingCode_Var6", "1"); // data set 2's name in data set 1
    read("7", "RADIO_TEXT", "beyond the seven data sets");
    EXPECT_EQ(getRdsAlterSeqEntry(d, 4, 0), 0x01020304u);
    EXPECT_EQ(getRdsAlterSeqEntry(d, 3, 1), 0xffffffffu);
    EXPECT_EQ(getRdsVarCodeSeqEntry(d, 28, 1), 0x00020103u);
    uint8_t nibble = 0;
    EXPECT_EQ(getRdsSequenceParam(d, 0, &nibble), 0x45);
    EXPECT_EQ(nibble, 9);
    EXPECT_EQ(getRdsSequenceParam(d, 6, nullptr), 0x1234);
    EXPECT_EQ(getRdsSequenceParam(1, 6, nullptr), 0);
    char rt[RDS_RADIOTEXT_FILE_MAX + 1];
    EXPECT_EQ(std::string(rt, loadRadioTextFile(d, rt, sizeof rt)), "Caf\xe9 line one\nline two");
    // An empty element empties the file.
    read("2", "RADIO_TEXT", nullptr);
    EXPECT_EQ(loadRadioTextFile(d, rt, sizeof rt), 0);
    registerRadioTextWriter(nullptr);
}

} // namespace
