// The XML layout of the keys: sections, enumeration texts and the elements
// of each section in writing order.
#include "Config/xmlLayout.h"

#include "Config/keys/keyIds.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Indexed by the XS_ value, so the rows must keep the order of that enumeration; two swapped rows
// would still compile and pair sections with the wrong element or file. The last two columns are
// the enclosing crate and its ids, null and 0 where there is none.
const XmlSectionDesc kSections[XS_COUNT] = {
    {"global", XML_FILE_CONFIGURATION, nullptr, 0},
    {"input", XML_FILE_CONFIGURATION, nullptr, 0},
    {"output", XML_FILE_CONFIGURATION, nullptr, 0},
    {"synchroFM", XML_FILE_CONFIGURATION, nullptr, 0},
    {"gbe_video_ip", XML_FILE_CONFIGURATION, nullptr, 0},
    {"logica_tx", XML_FILE_CONFIGURATION, nullptr, 0},
    {"power_management", XML_FILE_CONFIGURATION, nullptr, 0},
    {"rds_common", XML_FILE_CONFIGURATION, nullptr, 0},
    {"rds_dataset", XML_FILE_CONFIGURATION, "rds_dataset_crate", 7},
    {"gsm_common", XML_FILE_CONFIGURATION, nullptr, 0},
    {"gsm_usr_slot", XML_FILE_CONFIGURATION, "gsm_usr_slot_crate", 10},
    {"platform", XML_FILE_CONFIGURATION, nullptr, 0},
    {"platform", XML_FILE_CONTROL_NET, nullptr, 0},
    {"audio_processor_common", XML_FILE_AUDIO_PROCESSOR, "audio_processor_common_dataset_crate", 10},
    {"audio_processor_equalizer_dataset", XML_FILE_AUDIO_PROCESSOR, "audio_processor_equalizer_dataset_crate", 14},
    {"audio_processor_compressor_dataset", XML_FILE_AUDIO_PROCESSOR, "audio_processor_compressor_dataset_crate",
     14},
    {"factory", XML_FILE_FACTORY, nullptr, 0},
    {"factory_bpf", XML_FILE_FACTORY, nullptr, 0},
};

// An enumeration: texts from index `first` on; `noMatch` for a text that is
// no entry, `outOfRange` the index written for a value beyond the table.
struct EnumDesc {
    const char* const* texts;
    // Held in a byte, and xmlEnumValue counts in a byte too, so a table can have at most 255
    // entries.
    uint8_t count;
    // The value of texts[0]: xmlEnumText subtracts it to find the position, and xmlEnumValue adds
    // it back.
    uint8_t first;
    // A value, not a position; xmlEnumValue returns it without adding `first`.
    uint32_t noMatch;
    // Also a value counted from `first`. xmlEnumText indexes with it unchecked, so it must lie
    // between first and first + count - 1.
    uint8_t outOfRange;
};

// In this and the following arrays the position of a text fixes its value, and the files carry the
// text. Inserting or reordering entries changes what held values mean; rewording one makes files
// with the old text load as the table's noMatch value.
const char* const kSwitch[] = {"Disable", "Enable"};
// Both fallbacks of this table are 11, "FM", not 0, "NONE".
const char* const kFunctionalType[] = {"NONE",    "PAL",     "NTSC",    "DVB_T", "DVB_T2",   "ATSC",
                                       "ISDB_T",  "ISDB_Tb", "DAB_DMB", "DTMB",  "REPEATER", "FM"};
const char* const kTimeSource[] = {"Manual", "GPS", "GPS_GLONASS", "NTP", ""};
const char* const kClockSource[] = {"External", "GPS", "GPS_GLONASS", "Internal"};
const char* const kAudioTermination[] = {"HiZ", "600_Ohm"};
const char* const kMpxTermination[] = {"220_Ohm", "110_Ohm"};
const char* const kPpsImpedance[] = {"Hi_Impedance", "50_Ohm"};
const char* const kStandardType[] = {"FM"};
// Value 2 is found at position 2 - 1, "VLAN". Value 0 lies below the table and is written as
// "LAN", which loads back as 1.
const char* const kEthernetSwitchMode[] = {"LAN", "VLAN"}; // values 1 and 2
// Values 0 to 62. The fallbacks differ by direction: a value beyond the table is written as entry
// 22, "Stereo_Analog", but an unlisted text loads as 0, "Mono_Analog_Left". Trailing spaces in
// some entries belong to the text, because strcmp compares them.
const char* const kOutputConfiguration[] = {
    "Mono_Analog_Left",
    "Mono_Digital_Left",
    "Mono_Analog_Left_Stereo",
    "Mono_Digital_Left_Stereo",
    "Mono_Analog_Left_Pil_RdsInt",
    "Mono_Digital_Left_Pil_RdsInt",
    "Mono_Analog_Left_Pil_RdsExt",
    "Mono_Digital_Left_Pil_RdsExt",
    "Mono_Analog_Left_Pil_RxData",
    "Mono_Digital_Left_Pil_RxData",
    "Mono_Analog_Right",
    "Mono_Digital_Right",
    "Mono_Analog_Right_Stereo",
    "Mono_Digital_Right_Stereo",
    "Mono_Analog_Right_Pil_RdsInt",
    "Mono_Digital_Right_Pil_RdsInt",
    "Mono_Analog_Right_Pil_RdsExt",
    "Mono_Digital_Right_Pil_RdsExt",
    "Mono_Analog_Right_Pil_RxData",
    "Mono_Digital_Right_Pil_RxData",
    "Mono_Analog_Right_Pil_MpxData_INVALID",
    "Mono_Digital_Right_Pil_MpxData_INVALID",
    "Stereo_Analog",
    "Stereo_Digital",
    "Stereo_RxAudio",
    "Stereo_MpxAudio ",
    "Stereo_Analog_RdsInt",
    "Stereo_Digital_RdsInt",
    "Stereo_RxAudio_RdsInt",
    "Stereo_MpxAudio_RdsInt",
    "Stereo_Analog_RdsExt",
    "Stereo_Digital_RdsExt",
    "Stereo_MpxAudio_RdsEx ",
    "Stereo_RxAudio_RdsExt ",
    "Stereo_Analog_RxData",
    "Stereo_Digital_RxData",
    "Stereo_RxAll",
    "Stereo_MpxAudio_RxData",
    "Stereo_Analog_MpxData_INVALID",
    "Stereo_Digital_MpxData_INVALID",
    "Stereo_RxAudio_MpxData",
    "Stereo_MpxAll",
    "MonoAnaLeftMpx",
    "MonoAnaRightMpx",
    "MonoAnaLeftMpxRdsExt",
    "MonoAnaRightMpxRdsExt",
    "MonoAnaLeftMpxRdsInt",
    "MonoAnaRightMpxRdsInt",
    "StereoMpx2Audio",
    "StereoMpx2AudioRdsInt",
    "StereoMpxAudioBal",
    "StereoMpxAudioBalRdsInt",
    "StereoMpxAudioBalRdsExt",
    "StereoMpx2AudioBal",
    "StereoMpx2AudioBalRdsInt",
    "StereoMpxOverIp",
    "StereoMpxOverIpRdsInt",
    "StereoMpxOverAesEbuChA",
    "StereoMpxOverAesEbuChARdsInt",
    "StereoMpxOverAesEbuChB",
    "StereoMpxOverAesEbuChBRdsInt",
    "StereoMpxOverAesEbuChARdsExt",
    "StereoMpxOverAesEbuChBRdsExt",
};
const char* const kClipperProfile[] = {"NoClipper", "Slow", "Hard"};
const char* const kClipperOrder[] = {"Ideal", "NoIdeal_1ms", "NoIdeal_2ms", "NoIdeal_3ms"};
const char* const kClipperDecay[] = {"4kHz_ms", "2kHz_ms", "1kHz_ms", "500Hz_ms"};
const char* const kPreEmphasis[] = {"50_us", "75_us"};
const char* const kNetworkMode[] = {"NetNormal", "NetSynchroFM"};
const char* const kFrequencyReference[] = {"Int1PPS", "Ext10MHz", "Ext19kHz_SqWave", "Ext19kHz_Sinus", "Ext1PPS",
                                           "IntRef",  "Mpx19kHz_SqWave", "MpxOverAesEbu", "Auto"};
// The four entries before "Auto" keep it at 8. Without them a held 8 would be out of range and be
// written as "Int1PPS".
const char* const kTimeReference[] = {"Int1PPS", "Ext1PPS", "Ext19kHz_SqWave", "Ext19kHz_Sinus", "", "", "", "",
                                      "Auto"};
const char* const kPsMode[] = {"Static", "Dynamic"};
// Both fallbacks are entry 1, so an unlisted rate is replaced by "2400" rather than "0".
const char* const kUecpBaudRate[] = {"0",     "2400",  "4800",   "9600",   "19200",
                                     "38400", "57600", "115200", "230400", "460800"};
const char* const kDataSetReference[] = {"Disabled", "DS1", "DS2", "DS3", "DS4", "DS5", "DS6", "DS7"};
const char* const kInput[] = {"Disabled", "Mpx1",      "Mpx2",      "AesEbu",           "L",
                              "R",        "L_R",       "Mpx1Bal",   "Mpx2Bal",          "MpxOverIp",
                              "MpxOverAesEbuChA", "MpxOverAesEbuChB", "MpxFromRx", "L_Pilot"};
const char* const kBackupRds[] = {"Disabled", "Internal", "External"};
const char* const kReceiverInput[] = {"Demod_FM", "DirectIQ"};
const char* const kReceiverRds[] = {"Disabled", "Internal", "FromRx"};
const char* const kInputSwitchMode[] = {"Manual", "Auto", "Prefer"};
const char* const kInputSelection[] = {"Primary", "Secondary"};
const char* const kPsuManagementMode[] = {"I2C Mode", "Analog Mode"};
const char* const kAmplifierArrangement[] = {"Single_Amplifier", "Multi_Amplifier"};
const char* const kExciterMode[] = {"Master", "Slave", "OEM"};
const char* const kTelecommandType[] = {"Inpulsive", "Continuous"};
const char* const kNplus1Role[] = {"Main", "Reserve"};
const char* const kNplus1Addressing[] = {"Software", "Hardware"};
// Tables no key uses; nothing in the program converts with them.
const char* const kVersion[] = {"v2", "v3"};
const char* const kEdge[] = {"Rising_edge", "Falling_edge"};
const char* const kStreamProtocol[] = {"UDP", "RTP"};
const char* const kTxState[] = {"Standby", "On"};
const char* const kSystemType[] = {"unknown", "exciter_master", "tx_air_cooled", "tx_liquid_cooled"};
const char* const kRedundancy[] = {"unknown", "1+0", "1+1", "N+1"};
// The amplifier models of the external amplifier link (power/ampFm.cpp).
const char* const kAmplifierModel[] = {"None", "21100", "21101", "21200"};

// Takes the array by reference so that N is deduced from it; count then follows the list of texts
// when an entry is added.
template <size_t N>
constexpr EnumDesc table(const char* const (&t)[N], uint32_t noMatch, uint8_t outOfRange, uint8_t first = 0)
{
    return {t, static_cast<uint8_t>(N), first, noMatch, outOfRange};
}

// Indexed by the XE_ value, so a new table needs its row at the matching position. Rows missing at
// the end would be zero-filled without a compile error, leaving null texts for xmlEnumText to
// index.
const EnumDesc kEnums[XE_COUNT] = {
    {nullptr, 0, 0, 0, 0},
    table(kSwitch, 0, 0),
    table(kFunctionalType, 11, 11),
    table(kTimeSource, 0, 0),
    table(kClockSource, 0, 0),
    table(kAudioTermination, 0, 0),
    table(kMpxTermination, 0, 0),
    table(kPpsImpedance, 0, 0),
    table(kStandardType, 0, 0),
    table(kEthernetSwitchMode, 1, 1, 1),
    table(kOutputConfiguration, 0, 22),
    table(kClipperProfile, 0, 0),
    table(kClipperOrder, 0, 0),
    table(kClipperDecay, 0, 0),
    table(kPreEmphasis, 0, 0),
    table(kNetworkMode, 0, 0),
    table(kFrequencyReference, 0, 0),
    table(kTimeReference, 0, 0),
    table(kPsMode, 0, 0),
    table(kUecpBaudRate, 1, 1),
    table(kDataSetReference, 0, 0),
    table(kInput, 0, 0),
    table(kBackupRds, 0, 0),
    table(kReceiverInput, 0, 0),
    table(kReceiverRds, 0, 0),
    table(kInputSwitchMode, 0, 0),
    table(kInputSelection, 0, 0),
    table(kPsuManagementMode, 0, 0),
    table(kAmplifierArrangement, 0, 0),
    table(kExciterMode, 0, 0),
    table(kTelecommandType, 0, 0),
    table(kNplus1Role, 0, 0),
    table(kNplus1Addressing, 0, 0),
    table(kVersion, 0, 0),
    table(kEdge, 0, 0),
    table(kStreamProtocol, 0, 0),
    table(kTxState, 0, 0),
    table(kSystemType, 0, 0),
    table(kRedundancy, 0, 0),
    table(kAmplifierModel, 0, 0),
};

// Puts the key first, as XmlKey expects, although an entry names its section first. The variadic
// part only absorbs surplus arguments.
#define XML_KEY_WITH_INDEX(section, Id, form, e, flags, index, ...)                                \
    {KEY_##Id, section, form, e, flags, index},
// With five arguments the first 0 becomes the index and the second is absorbed. A sixth argument
// takes the index place, and both zeros are dropped.
#define XML_KEY(...) XML_KEY_WITH_INDEX(__VA_ARGS__, 0, 0)
constexpr XmlKey kKeys[] = {
#include "Config/keys/xmlLayout.def"
};
#undef XML_KEY
#undef XML_KEY_WITH_INDEX

// Every section's elements stand together, in the order of the sections.
constexpr bool sectionsInOrder()
{
    // Equal neighbours and skipped sections pass: 2, 2, 5 is in order, while 2, 5, 2 stops at the
    // last row.
    for (size_t k = 1; k < sizeof kKeys / sizeof kKeys[0]; k++) {
        if (kKeys[k].section < kKeys[k - 1].section)
            return false;
    }
    return true;
}
// xmlSectionKeys returns a first row and a count, which describe a section only if its rows are
// adjacent. With section 2 at rows 4, 5 and 9, a caller would walk rows 4 to 6.
static_assert(sectionsInOrder(), "the elements of Config/keys/xmlLayout.def must be grouped by section, in order");

} // namespace

// Returns a reference, so an unknown section cannot give null; it gives row 0, "global", and the
// caller must check the number itself if that matters.
const XmlSectionDesc& xmlSection(uint8_t section)
{
    return kSections[section < XS_COUNT ? section : 0];
}

// The caller reads the rows from the returned pointer up to the count in n. A section without rows
// gives null and 0; n may be null when only the first row is wanted.
const XmlKey* xmlSectionKeys(uint8_t section, size_t* n)
{
    const XmlKey* first = nullptr;
    size_t count = 0;
    for (const XmlKey& k : kKeys) {
        if (k.section != section)
            continue;
        if (!first)
            first = &k;
        count++;
    }
    if (n)
        *n = count;
    return first;
}

// Compares both fields because a key may stand in several sections. If it has several rows in one
// section, the first in writing order is returned.
const XmlKey* xmlKeyOf(uint16_t key, uint8_t section)
{
    for (const XmlKey& k : kKeys) {
        if (k.key == key && k.section == section)
            return &k;
    }
    return nullptr;
}

// Bytes a number occupies in the file's form. 0 means no fixed width, as for XF_ENUM and XF_TEXT,
// and callers must take it as no limit rather than as the narrowest one.
unsigned xmlStoredWidth(const XmlKey& k)
{
    switch (k.form) {
    case XF_U8:
    case XF_S8: return 1;
    case XF_U16:
    case XF_S16: return 2;
    case XF_U32:
    case XF_S32:
    case XF_IPV4:
    case XF_DOTTED4: return 4;
    default: return 0;
    }
}

// Tells whether `held` survives being saved and loaded again; `width` is its own size in bytes.
// Each element of the key that goes both ways must be able to carry it, so one refusal gives 0,
// and a key without such elements gives 1.
int xmlHoldsValue(uint16_t key, int64_t held, unsigned width)
{
    // The elements of each row, found once.
    static const std::vector<std::vector<const XmlKey*>> byRow = [] {
        // One list per key id, empty for a key with no element. The pointers stay valid because
        // kKeys lives as long as the program, and a local static is initialized once even if
        // threads make the first call together.
        std::vector<std::vector<const XmlKey*>> rows(KEY_COUNT);
        for (const XmlKey& k : kKeys)
            if (k.key < KEY_COUNT)
                rows[k.key].push_back(&k);
        return rows;
    }();
    if (key >= byRow.size())
        return 1;
    for (const XmlKey* k : byRow[key]) {
        // A value never makes the round trip through an element that is only read or only written,
        // so such an element cannot refuse it.
        if (k->flags & (XML_READ_ONLY | XML_WRITE_ONLY))
            continue;
        if (k->form == XF_ENUM) {
            // Must come before the cast: 4294967296 would be cut to 0 and pass as a listed value.
            if (held < 0 || held > UINT32_MAX)
                return 0;
            uint32_t v = static_cast<uint32_t>(held);
            const char* text = xmlEnumText(k->enumTable, v);
            // Converts to text and back. For XE_SWITCH, 7 gives "Disable", which returns 0, so 7
            // is refused; this catches values beyond the table and texts listed twice without
            // knowing its size.
            if (!text || xmlEnumValue(k->enumTable, text) != v)
                return 0;
            continue;
        }
        unsigned fileWidth = xmlStoredWidth(*k);
        // A file form at least as wide as the value itself adds no limit.
        if (fileWidth == 0 || fileWidth >= width)
            continue;
        bool isSigned = k->form == XF_S8 || k->form == XF_S16;
        // Computed in 64 bits, since a four-byte form under a wider value shifts by 32. An
        // unsigned byte has span 256 and holds 0 to 255; XF_S16 has span 65536 and holds -32768 to
        // 32767.
        int64_t span = int64_t{1} << (8 * fileWidth);
        int64_t lo = isSigned ? -span / 2 : 0;
        int64_t hi = isSigned ? span / 2 - 1 : span - 1;
        if (held < lo || held > hi)
            return 0;
    }
    return 1;
}

// Gives null only when there is no table to look in; with a table, any value yields a text, so a
// result does not prove that v was listed.
const char* xmlEnumText(uint8_t e, uint32_t v)
{
    if (e == XE_NONE || e >= XE_COUNT)
        return nullptr;
    const EnumDesc& t = kEnums[e];
    // Values run from first to first + count - 1; others are replaced by outOfRange before the
    // position is taken. With first 1 and count 2, 3 becomes 1 and reads position 0.
    uint32_t at = v >= t.first && v - t.first < t.count ? v : t.outOfRange;
    return t.texts[at - t.first];
}

uint32_t xmlEnumValue(uint8_t e, const char* text)
{
    if (e == XE_NONE || e >= XE_COUNT)
        return 0;
    const EnumDesc& t = kEnums[e];
    // A null text skips the loop and ends at noMatch. The first equal entry wins, so of entries
    // sharing a text only the lowest value can be returned.
    for (uint8_t k = 0; text && k < t.count; k++) {
        if (strcmp(text, t.texts[k]) == 0)
            return k + t.first;
    }
    return t.noMatch;
}
