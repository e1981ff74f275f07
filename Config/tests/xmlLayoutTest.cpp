// The XML layout of the keys: files, sections, writing order, flags, the
// width a file gives a value, and the enumeration texts.
#include "Config/xmlLayout.h"

#include "audio/audioKeyHooks.h"
#include "Config/keyTable.h"
#include "Config/keys/keyIds.h"
#include "hw/unitKeyHooks.h"
#include "audio/synchroKeyHooks.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Walks the rows xmlSectionKeys returns, in table order, and names each one by its key and index.
// An empty section gives an empty list because n stays 0 and k is not read. Every row needs an
// element name, since a std::string cannot be built from null.
std::vector<std::string> elementsOf(uint8_t section)
{
    size_t n = 0;
    const XmlKey* k = xmlSectionKeys(section, &n);
    std::vector<std::string> names;
    for (size_t i = 0; i < n; i++)
        names.push_back(cfgElementName(cfgKeyDesc(static_cast<CfgKeyId>(k[i].key)), k[i].index));
    return names;
}

// Pins the layout that files already saved depend on: which file a section belongs to, and which
// elements it holds in which order.
TEST(XmlLayout, KeysStandInTheirFileAndSectionInWritingOrder)
{
    // The whole list is compared, so a missing, added or moved element fails here as well as a
    // renamed one.
    EXPECT_EQ(elementsOf(XS_PLATFORM_NET),
              (std::vector<std::string>{"front_Ethernet_IP_address", "front_Ethernet_IP_gateway",
                                        "rear_Ethernet_IP_address", "rear_Ethernet_IP_gateway",
                                        "front_Ethernet_IP_netmask", "rear_Ethernet_IP_netmask",
                                        "rear_Ethernet_Autoneg", "rear_Ethernet_Duplex", "rear_Ethernet_Speed",
                                        "Cpu_vlan_id", "Gbe_A_vlan_id", "Gbe_B_vlan_id", "Ethernet_switch_config"}));
    EXPECT_EQ(xmlSection(XS_PLATFORM_NET).file, XML_FILE_CONTROL_NET);
    EXPECT_EQ(xmlSection(XS_PLATFORM).file, XML_FILE_CONFIGURATION);
    // Both sections use the same element name, so only the file tells them apart.
    EXPECT_STREQ(xmlSection(XS_PLATFORM_NET).element, xmlSection(XS_PLATFORM).element);
    EXPECT_EQ(xmlSection(XS_FACTORY).file, XML_FILE_FACTORY);
    EXPECT_STREQ(xmlSection(XS_RDS_DATASET).crate, "rds_dataset_crate");
    EXPECT_EQ(xmlSection(XS_GSM_USR_SLOT).ids, 10);

    std::vector<std::string> factory = elementsOf(XS_FACTORY);
    // An ASSERT, because begin() + 13 below would run past the end of a shorter list.
    ASSERT_GE(factory.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(factory.begin(), factory.begin() + 13),
              (std::vector<std::string>{"level_rx_dBu", "driver_power_offset", "power_offset_fine", "Chan0Gain_NCO",
                                        "ClkP_CML", "PSign", "ClkN_CML", "NSign", "Kp", "KpH", "Ki", "n_bit",
                                        "n_clock"}));
    // Only the first 13 names and the last one are pinned, so elements added between them do not
    // disturb this test.
    EXPECT_EQ(factory.back(), "HpaDrvCurrConvFactor");
    std::vector<std::string> synchro = elementsOf(XS_SYNCHRO_FM);
    EXPECT_EQ(synchro, (std::vector<std::string>{"net_mode", "freq_ref", "time_ref", "input_delay", "added_delay",
                                                 "pil_ph_offs", "test_sig_ena", "test_sig_delay",
                                                 "mute_fref_absent", "mute_tref_absent"}));

    // A key may stand in two sections.
    EXPECT_NE(xmlKeyOf(KEY_LastValidVdac, XS_OUTPUT), nullptr);
    EXPECT_NE(xmlKeyOf(KEY_LastValidVdac, XS_FACTORY), nullptr);
    // xmlKeyOf must match key and section together; a search by key alone would return a row here.
    EXPECT_EQ(xmlKeyOf(KEY_LastValidVdac, XS_GLOBAL), nullptr);
}

// Checks each row of the table against the key it names, so a new element with a mismatched form,
// enumeration or width fails without a test of its own.
TEST(XmlLayout, EveryElementNamesAKeyRowAndItsFormFitsIt)
{
    for (uint8_t s = 0; s < XS_COUNT; s++) {
        size_t n = 0;
        const XmlKey* k = xmlSectionKeys(s, &n);
        for (size_t i = 0; i < n; i++) {
            const CfgKeyDesc* d = cfgKeyDesc(static_cast<CfgKeyId>(k[i].key));
            // Stops the test before d is dereferenced on the next line.
            ASSERT_NE(d, nullptr);
            SCOPED_TRACE(d->id);
            EXPECT_NE(cfgElementName(d, k[i].index), nullptr) << "a status item has no element";
            // Checked in both directions: an XF_ENUM row without a table would get a null text
            // from xmlEnumText, and a table on any other form would be ignored by xmlHoldsValue.
            EXPECT_EQ(k[i].form == XF_ENUM, k[i].enumTable != XE_NONE);
            // The two flags exclude each other; a row with both would be neither loaded nor saved.
            EXPECT_NE(k[i].flags, XML_READ_ONLY | XML_WRITE_ONLY);
            // Width 0 marks a form without a fixed size, such as text or an enumeration, so there
            // is nothing to compare.
            if (xmlStoredWidth(k[i])) {
                // The file may be narrower than the field in the image but not wider, or it could
                // carry a value the field has no room for.
                EXPECT_LE(xmlStoredWidth(k[i]), d->at.size);
            }
        }
    }
}

TEST(XmlLayout, TheFileMayGiveAValueAnotherWidthAndSomeKeysAreOnlyRead)
{
    // Words of the image that the factory file keeps as a byte.
    for (CfgKeyId id : {KEY_DacLevelMode, KEY_VendorId}) {
        const XmlKey* k = xmlKeyOf(id, XS_FACTORY);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(xmlStoredWidth(*k), 1u);
        EXPECT_EQ(cfgKeyDesc(id)->at.size, 4);
    }
    const XmlKey* standard = xmlKeyOf(KEY_StandardType, XS_GLOBAL);
    ASSERT_NE(standard, nullptr);
    // Being read-only, this row sets no limit in xmlHoldsValue, although its form is an
    // enumeration.
    EXPECT_EQ(standard->flags, XML_READ_ONLY);
    EXPECT_EQ(standard->form, XF_ENUM);
    EXPECT_EQ(xmlKeyOf(KEY_NTPNameServer, XS_PLATFORM)->form, XF_TEXT);
    EXPECT_EQ(xmlKeyOf(KEY_FrontEthernetIPAddress, XS_PLATFORM_NET)->form, XF_IPV4);
}

// What the files can hold of a row: an enumeration's values that come back
// from their text, a number within the file's narrower width; anything for
// an element only written or a row no file holds.
TEST(XmlLayout, TheFilesHoldOnlyValuesThatLoadBack)
{
    struct Case {
        CfgKeyId id;
        // Signed values are given as their 32-bit pattern: -32768 is 0xffff8000. It must count as
        // held while 32768 is lost, which works only if the pattern is taken as signed for that
        // key.
        std::vector<uint32_t> held, lost;
    } cases[] = {
        {KEY_NetMode, {0, 1}, {2, 3, 0xffffffffu}},
        {KEY_TimeRef, {0, 3, 4, 8}, {5, 6, 7, 9}}, // 4 to 7 share the empty text: only 4 comes back
        {KEY_TestSigEna, {0, 1}, {2, 255}},
        {KEY_UECPSiteAddrEna, {0, 1}, {255}},
        // A signed word the audio-processor file keeps as 16 bits.
        {KEY_ApEqGain, {0, 32767, static_cast<uint32_t>(-32768)}, {32768, static_cast<uint32_t>(-32769), 0x80000000u}},
        {KEY_RdsDevHz, {0, 0xffffffffu}, {}},          // written, never read
        {KEY_SynchroCtrlFlag17, {0, 255}, {}},         // in no file
        {KEY_InputRx, {0, 1}, {2}},                    // Demod_FM, DirectIQ
        {KEY_InputSelection, {0, 1}, {2}},             // Primary, Secondary
        {KEY_InputRxRds, {0, 1, 2}, {3}},
    };
    for (const Case& c : cases) {
        const CfgKeyDesc* d = cfgKeyDesc(c.id);
        for (uint32_t v : c.held)
            EXPECT_EQ(cfgFileHolds(d, v), 1) << d->id << " " << v;
        for (uint32_t v : c.lost)
            EXPECT_EQ(cfgFileHolds(d, v), 0) << d->id << " " << v;
    }
}

// Covers both directions and their fallbacks, which differ by table. An output configuration of 70
// is written as entry 22, "Stereo_Analog", while a switch value of 7 is written as entry 0,
// "Disable".
TEST(XmlLayout, EnumerationsGiveTheirTextsAndTheirNoMatchAndOutOfRangeValues)
{
    struct Case {
        uint8_t e;
        uint32_t value;
        const char* text;
    };
    const Case toText[] = {
        {XE_SWITCH, 0, "Disable"},
        {XE_SWITCH, 1, "Enable"},
        {XE_SWITCH, 7, "Disable"},
        {XE_OUTPUT_CONFIGURATION, 25, "Stereo_MpxAudio "},
        {XE_OUTPUT_CONFIGURATION, 62, "StereoMpxOverAesEbuChBRdsExt"},
        {XE_OUTPUT_CONFIGURATION, 70, "Stereo_Analog"},
        {XE_ETHERNET_SWITCH_MODE, 2, "VLAN"},
        {XE_ETHERNET_SWITCH_MODE, 0, "LAN"},
        {XE_FUNCTIONAL_TYPE, 40, "FM"},
        {XE_TIME_REFERENCE, 8, "Auto"},
        {XE_TIME_REFERENCE, 5, ""},
        {XE_UECP_BAUD_RATE, 12, "2400"},
        {XE_PSU_MANAGEMENT_MODE, 1, "Analog Mode"},
    };
    // The table number is a uint8_t, which a stream would print as a character; int() makes the
    // failure message show a number.
    for (const Case& c : toText)
        EXPECT_STREQ(xmlEnumText(c.e, c.value), c.text) << int(c.e) << " " << c.value;

    // Texts outside a table give its own noMatch value: "SECAM" gives 11, and "1200" gives 1
    // rather than 0.
    const Case toValue[] = {
        {XE_SWITCH, 1, "Enable"},
        {XE_SWITCH, 0, "enable"}, // exact, case-sensitive
        {XE_FUNCTIONAL_TYPE, 11, "SECAM"},
        {XE_FUNCTIONAL_TYPE, 3, "DVB_T"},
        {XE_ETHERNET_SWITCH_MODE, 2, "VLAN"},
        {XE_ETHERNET_SWITCH_MODE, 1, "anything"},
        {XE_UECP_BAUD_RATE, 1, "1200"},
        {XE_UECP_BAUD_RATE, 9, "460800"},
        {XE_INPUT, 13, "L_Pilot"},
        {XE_TIME_SOURCE, 4, ""},
    };
    for (const Case& c : toValue)
        EXPECT_EQ(xmlEnumValue(c.e, c.text), c.value) << int(c.e) << " " << c.text;
}

// The tables no key uses: text to value in index order, 0 for no match.
TEST(XmlLayout, TablesNoKeyUsesConvertTheirTexts)
{
    struct Case {
        uint8_t e;
        std::vector<const char*> texts;
    };
    const Case cases[] = {
        {XE_VERSION, {"v2", "v3"}},
        {XE_EDGE, {"Rising_edge", "Falling_edge"}},
        {XE_STREAM_PROTOCOL, {"UDP", "RTP"}},
        {XE_TX_STATE, {"Standby", "On"}},
        {XE_SYSTEM_TYPE, {"unknown", "exciter_master", "tx_air_cooled", "tx_liquid_cooled"}},
        {XE_REDUNDANCY, {"unknown", "1+0", "1+1", "N+1"}},
        {XE_AMPLIFIER_MODEL, {"None", "21100", "21101", "21200"}},
    };
    for (const Case& c : cases) {
        // The position in the list is the expected value, so reordering a table fails in both
        // directions.
        for (uint32_t v = 0; v < c.texts.size(); v++) {
            EXPECT_EQ(xmlEnumValue(c.e, c.texts[v]), v) << c.texts[v];
            EXPECT_STREQ(xmlEnumText(c.e, v), c.texts[v]);
        }
        // "v4" is in none of these tables, so each must fall back to its noMatch value, 0.
        EXPECT_EQ(xmlEnumValue(c.e, "v4"), 0u) << "no match, table " << int(c.e);
        // A null text must take the same path as an unknown one and not reach strcmp.
        EXPECT_EQ(xmlEnumValue(c.e, nullptr), 0u);
        // 99 lies beyond all of these tables, the longest having four entries, so the first text
        // is written.
        EXPECT_STREQ(xmlEnumText(c.e, 99), c.texts[0]);
    }
    // If case were ignored, this would give 1, the position of "RTP".
    EXPECT_EQ(xmlEnumValue(XE_STREAM_PROTOCOL, "rtp"), 0u) << "compared exactly";
    EXPECT_EQ(xmlEnumValue(XE_AMPLIFIER_MODEL, "21999"), 0u) << "a model the table does not list";
}

// Fields without an XML element keep their names, and no section writes one.
TEST(XmlLayout, NamesOfFieldsWithoutAnElementStandInNoSection)
{
    const std::pair<const char*, const char*> names[] = {
        {getInternalPhaseKey(), "internal_phase"},
        {getRdsEngineEnableKey(), "rds_engine_enable"},
        {getEqualizerAmpRxBypassStatusKey(), "equalizer_amp_rx_bypass_status"},
        {getMacAddressKey(), "MAC_address"},
    };
    for (const auto& [got, want] : names) {
        EXPECT_STREQ(got, want);
        // Scans all sections, so giving one of these fields an element anywhere in the layout
        // fails and names the section.
        for (uint8_t s = 0; s < XS_COUNT; s++)
            for (const std::string& e : elementsOf(s))
                EXPECT_NE(e, want) << "section " << int(s);
    }
}

} // namespace

