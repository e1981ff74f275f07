// The key table: every row against the values its key is documented with
// (element name, width, default, range edges, change groups, DbPool cells),
// the element name rules, and the rows whose setters have behaviour of their
// own.
#include "Config/keys/keyIds.h"

#include "Config/configCycle.h"
#include "Config/eventBitmaps.h"
#include "Config/keys/alarmsKeys.h"
#include "audio/audioKeyHooks.h"
#include "Config/keys/audioProcessorKeys.h"
#include "Config/keys/factoryKeys.h"
#include "Config/keys/hpaKeys.h"
#include "Config/keys/hwCodesKeys.h"
#include "Config/keys/networkKeys.h"
#include "Config/keys/systemKeys.h"
#include "hw/systemKeyHooks.h"
#include "Config/keys/unitKeys.h"
#include "base/dbPool.h"
#include "ids/alarmIds.h"
#include "hw/factoryKeyHooks.h"
#include "testing/dbPoolReader.h"
#include "testing/sandboxTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- The documented values of every key ---------------------------------------
//
// Written by hand from the key descriptions, independent of the rows: a wrong
// element name, width, default, range, group or cell in a row makes the table
// tests below fail.

// How a value is held, in the words of the key descriptions.
enum KeyWidth : uint8_t {
    // The width decides four things in this file: the mask in widthMask, the expected read-back in
    // readBack, the probe in probeValue, and the storage size accepted by
    // EveryRowHasItsElementNameWidthAndCount. Each of those switches has a default branch, so a
    // width added here without a case of its own is quietly treated as a full 32-bit word of four
    // bytes.
    U8,             // byte
    U16,            // 16-bit
    S16,            // signed 16-bit
    U32,            // 32-bit
    S32,            // signed 32-bit word
    // Four bytes of storage, but the store itself drops the upper 24 bits. A write of 0x15a is
    // expected back as 0x5a, and the cell is expected to hold 0x5a as well. In U32_READ_BYTE, by
    // contrast, only the getter narrows the value.
    U32_LOW_BYTE,   // "32-bit holding v & 255", "32-bit (low byte kept)", "a byte in a 32-bit word"
    // The probe 0x2beef has to come back as 0xbeef. There is no sign extension here, which is what
    // separates this width from S16_IN_S32, where the same low half would come back as 0xffffbeef.
    U32_LOW_16,     // "the low 16 bits of a 32-bit word"
    // The row takes four bytes, yet validators and getters are expected to work on the low half,
    // which readBack sign-extends: a written 0xfffd counts as -3 and reads back as 0xfffffffd.
    S16_IN_S32,     // "signed 16-bit value kept in a 32-bit word"
    // The word is kept as written and the getter gives its low byte, so the getter and a STORED
    // cell may differ. VendorId shows it: its range ends at 4, the probe is 4 + 0x100 = 0x104, the
    // getter must give 4 and the cell must hold 0x104.
    U32_READ_BYTE,  // 32-bit word whose accessors use its low byte
    // The getter returns the word in network order exactly as it was set; only the published copy
    // is turned round. cellValue applies ntohl for this width, so the probe htonl(0xc0a80102) is
    // expected in the cell as 0xc0a80102 on a host of either byte order.
    IPV4,           // 32-bit, network byte order, published in host order
    BYTES6,         // six bytes
    // The store test writes and compares only the first six of the 24 bytes, which is enough to
    // see that the setter reaches this element. Rows of this width take no part in the default
    // test, because their content is not a word that cfgSetElement could carry.
    BYTES24,        // 24 bytes (modem texts)
    BYTES2,         // two bytes (a two-character code)
    // The row's size is 257, since the terminator is counted. Such a text has no word or byte
    // setter to probe, so the default test and the store test pass over it; its name, its size and
    // the address its getter returns are what remains to be checked here.
    TEXT256,        // a text of 256 bytes reached by address
    F32,            // single-precision float
    // Size, default, storing and publishing are skipped for these rows. The element name, the
    // element count and, unless the range depends on other items, the validator are still checked,
    // so the other columns of such an entry have to be right as well.
    BYTES_BY_HAND,  // an item whose accessors are written by hand (tested with them)
};

// PLAIN: the value; MAC_WORDS: a big-endian word of bytes 0..3 and one of
// bytes 4..5; BYTES_SWAPPED: the value byte-swapped; BYTE_CELLS: a byte per
// cell; STORED: the word as written; X100, TRUNC: a float times 100 or as it
// is, truncated; NEGATED: 1 for 0, else 0.
enum CellForm : uint8_t { PLAIN, MAC_WORDS, BYTES_SWAPPED, BYTE_CELLS, X100, TRUNC, NEGATED, STORED };

// The cell of element 0; element b of a family is `step` items further on
// ("(57, 4b+1)").
struct KeyCell {
    // Section and item are both counted from 1 in the pool. The address belongs to element 0 of a
    // family, whatever number the accessors give that element: for the UECP slots, element 0 is
    // the one the accessors call slot 1.
    uint8_t section;
    uint8_t item;
    // The form says how the expected cell is worked out from the value written, in the long
    // if-chain of the store test. A form without a branch there ends in the last else and is
    // checked as PLAIN.
    uint8_t form = PLAIN;
    // Used only when lastCells is empty. ApCmpLogTh has {57, 1, PLAIN, 4} and five elements, so
    // its last element, number 4, is expected at item 1 + 4 * 4 = 17. A step of 0 means that every
    // element publishes into the same cell, as with UnitParamWord at (16, 3).
    uint8_t step = 0;
    // An element has the cell when its number is below this value. The equalizer bands are seven
    // elements with cells for six, so element 6 fails 6 < 6 and nothing is expected for it. The
    // default 0xff lies above the last element number of the families whose cells are listed with
    // a step.
    uint8_t elements = 0xff; // elements that have this cell (the first ones)
};

// Describes what a validator accepts. The defaults of the fields together mean "accepts
// everything", so an empty initializer and anyValue() are the same. The helpers below fill the
// fields by position, so changing their order here changes the meaning of those helpers too.
struct KeyRange {
    bool any = true;
    // Asks for more checks than an unsigned range gets: the value just below the lower edge must
    // be refused even when that edge is not positive, and a negative edge must also be accepted
    // when only its low 16 bits are given, such as 0xffb0 for -80.
    bool isSigned = false;
    // 64 bits, because one type has to hold both negative edges such as -1000 and the unsigned
    // edge 0xffffffff. The tests cast the edges to uint32_t before passing them on, which turns
    // -1000 into its two's complement word, the form in which the validators take signed values.
    int64_t lo = 0;
    int64_t hi = 0;
    // Turns off the checks that expect other high bits to be ignored. For a U8 key with the range
    // 0 to 7 the normal checks would demand that 0x107 passes; a key that tests the whole word has
    // to refuse it.
    bool whole = false; // the whole 32-bit value is tested, not just its width
    // The edges cannot be written down here because they move with other settings. The validator
    // test skips such a row, and probeValue falls back to the fixed value for its width instead of
    // using an edge.
    bool byOtherItems = false; // bounded by other items (tested with them)
};

constexpr KeyRange upTo(int64_t hi) { return {false, false, 0, hi}; }
// A range counts as signed when its lower edge is negative; nobody has to say so separately.
// between(-240, 0) is signed, between(1, 100) is not. An upper edge of 0 is fine: probeValue then
// takes the lower edge, as 0 would not differ from the zeroed image.
constexpr KeyRange between(int64_t lo, int64_t hi) { return {false, lo < 0, lo, hi}; }
constexpr KeyRange wholeBetween(int64_t lo, int64_t hi) { return {false, false, lo, hi, true}; }
constexpr KeyRange anyValue() { return {}; }
// Only byOtherItems matters here; the zero edges are placeholders that the tests do not read. any
// has to be false all the same, so that the entry does not claim that every value is accepted.
constexpr KeyRange boundedByOtherItems() { return {false, true, 0, 0, false, true}; }

// A short list held in place, so that the table below is constant data the
// compiler writes out rather than a constructor it must compile (a list of
// vectors this long takes the compiler over half a minute under ASan).
template <typename T, size_t N>
struct FewOf {
    // The array is zero-filled up front, as a constexpr object needs all its members initialised.
    // Entries from n onwards are therefore zero cells or zero groups, and must not be read;
    // begin() and end() keep loops to the used part.
    T items[N]{};
    size_t n = 0;
    constexpr FewOf() = default;
    constexpr FewOf(std::initializer_list<T> list)
    {
        // Copies one by one, since the length of an initializer_list is not part of its type and
        // cannot size the array. The bound N is thus enforced only by constant evaluation: a fifth
        // group in a row would index past the end, which is not allowed in a constant expression.
        // For an object built at run time there would be no such check.
        for (const T& x : list)
            items[n++] = x; // more than N: not a constant, a compile error
    }
    const T* begin() const { return items; }
    // One past the last used entry, not past the array, so a range-for over an empty list runs no
    // turn. The store test relies on this for keys without groups, where the expected mask has to
    // stay 0.
    const T* end() const { return items + n; }
    bool empty() const { return n == 0; }
};

// One entry states what is documented about a key, and the tests below compare the row of the same
// id against it. Most entries stop after cells and take the remaining defaults. The fields are
// filled by position, so a new one belongs at the end, with a default, or the existing entries
// shift.
struct KeyFacts {
    // The only link between an entry and its row: row() compares it with the id of each row,
    // character by character. It is also the string that publishesOtherRows looks for, so renaming
    // a key means changing it in both places.
    const char* id;      // accessor stem: get<id>, set<id>
    // The name of the first element, already expanded: "ap_cmp_log_th_0" or "GSM_Pin_1", not the
    // pattern the row is built from. With nullptr the row must return a null name as well, which
    // is a stronger demand than an empty string.
    const char* element; // XML element; nullptr for a status item
    KeyWidth width;
    // Counts the outer elements only. The number of values in a two-level family is count * inner:
    // AlarmEnaBitmask has 10 users with 10 words each, so its flat indexes run from 0 to 99.
    uint16_t count;      // elements of an indexed family, 1 for an item
    KeyRange range;
    // An empty optional and a default of 0 are different claims. With 0, applying the default must
    // replace the probe by 0; with an empty optional it must leave the probe alone. For F32 rows
    // the number is the bit pattern of the float, since values travel through the engine as raw
    // words.
    std::optional<int64_t> def;
    // Each entry is a bit mask, and the store test ORs them together. Writing two groups as two
    // entries or as one combined mask gives the same result. An empty list says that a change must
    // leave the change word at 0.
    FewOf<uint32_t, 4> groups;
    FewOf<KeyCell, 8> cells;
    // Set for keys whose setter does its work on each call, even for the value already held. The
    // store test then stops after the first write, because its second half demands that a repeated
    // value has no effect.
    bool storesAlways = false;
    // With 1 the family has a single level and the tests count from the row's indexBase. Anything
    // larger makes them use the flat index, outer * inner + position, which starts at 0.
    uint16_t inner = 1;            // words per element of a two-level family
    // Needed where the section moves and not the item, or where the spacing is uneven. PsuType has
    // (31, 1) for element 0 and (33, 1) for element 2, which no item step can express. It may also
    // give the last element a cell when the first has none, as with UnitByte at (16, 16).
    FewOf<KeyCell, 8> lastCells{}; // the last element's cells, where they do not step evenly
};

// Hands out one shared vector that is built on the first call, so the tests can loop over it
// repeatedly without copying. Callers may keep references to entries for as long as the program
// runs.
const std::vector<KeyFacts>& documentedKeys()
{
    // The order of the entries matters to the store test, which works through them in turn on one
    // image and one pool: a setter meets whatever the earlier keys have left behind. Where two
    // keys share a cell, such as UECPEncoderAddr slot 1 and UECPEncoderAddrLegacy at (20, 3), the
    // later one decides what the final check expects.
    static constexpr KeyFacts rows[] = {
        // Unit region: the data-format word, version words, vendor id.
        {"VrlDataFormat", "VrlDataFormat", U32, 1, anyValue(), {}, {0x2000}, {}},
        {"VersionWord1", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionWord2", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionWord3", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionWord4", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionWord5", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionRef1", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionRef2", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionRef3", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionRef4", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionRef5", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"VersionWord6", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TunableBpfPresent", nullptr, U32, 1, anyValue(), {}, {}, {}},
                {"VendorId", "vendor_id", U32_READ_BYTE, 1, upTo(4), {}, {0x2000}, {{16, 15, STORED}}},
        // Unit state, serial number, identity record bytes.
        {"UnitStateByte", nullptr, U8, 1, anyValue(), {}, {}, {{16, 1}}},
        {"ModeWord", nullptr, U32, 1, anyValue(), {}, {}, {{16, 2}}},
        {"UnitWord", nullptr, U32, 3, anyValue(), {}, {}, {{16, 4, PLAIN, 1}}},
        {"UnitParamWord", nullptr, U32, 3, anyValue(), {}, {}, {{16, 3}}, true, 1, {}},
        {"UnitByte", nullptr, U8, 6, anyValue(), {}, {}, {}, true, 1, {{16, 16}}},
        {"UnitField", nullptr, BYTES_BY_HAND, 1, anyValue(), {}, {}, {}},
        {"UnitVariant", nullptr, U8, 1, anyValue(), {}, {0x1}, {}},
        {"SerialNumberWord", nullptr, U32, 3, anyValue(), {}, {}, {{44, 9, PLAIN, 1}}},
        {"UartOverride", nullptr, BYTES_BY_HAND, 1, anyValue(), {}, {}, {}},
        {"SerialNumber", nullptr, BYTES_BY_HAND, 1, anyValue(), {}, {}, {}},
        {"UnitFlag", nullptr, U8, 1, wholeBetween(0, 1), {}, {}, {{13, 35}}},

        // Network: front and rear Ethernet ports.
        {"FrontEthernetIPAddress", "front_Ethernet_IP_address", IPV4, 1, anyValue(), {}, {0x2000}, {{18, 3}}},
        {"FrontEthernetIPNetmask", "front_Ethernet_IP_netmask", IPV4, 1, anyValue(), {}, {0x2000}, {{18, 4}}},
        {"FrontEthernetIPGateway", "front_Ethernet_IP_gateway", IPV4, 1, anyValue(), {}, {0x2000}, {{18, 5}}},
        {"FrontEthernetIPOldGateway", nullptr, IPV4, 1, anyValue(), {}, {}, {}},
        {"RearEthernetIPAddress", "rear_Ethernet_IP_address", IPV4, 1, anyValue(), {}, {0x2000}, {{18, 10}}},
        {"RearEthernetIPNetmask", "rear_Ethernet_IP_netmask", IPV4, 1, anyValue(), {}, {0x2000}, {{18, 11}}},
        {"RearEthernetIPGateway", "rear_Ethernet_IP_gateway", IPV4, 1, anyValue(), {}, {0x2000}, {{18, 12}}},
        {"RearEthernetIPOldGateway", nullptr, IPV4, 1, anyValue(), {}, {}, {}},
        {"RearEthernetAutoneg", "rear_Ethernet_Autoneg", U8, 1, upTo(1), {}, {0x2000}, {{18, 15}}},
        {"RearEthernetDuplex", "rear_Ethernet_Duplex", U8, 1, upTo(1), {}, {0x2000}, {{18, 16}}},
        {"RearEthernetSpeed", "rear_Ethernet_Speed", U8, 1, upTo(1), {}, {0x2000}, {{18, 17}}},
        // The network port address of the unit record: a big-endian word and
        // the last two bytes, into (37,5)-(37,6) and (44,19)-(44,20).
        {"NetworkPortAddress", nullptr, BYTES6, 1, anyValue(), {}, {}, {{37, 5, MAC_WORDS}, {44, 19, MAC_WORDS}}},
        {"FrontMacActive", nullptr, BYTES6, 1, anyValue(), {}, {}, {{2, 13, BYTE_CELLS}, {18, 1, MAC_WORDS}}},
        {"RearMacActive", nullptr, BYTES6, 1, anyValue(), {}, {}, {{2, 19, BYTE_CELLS}, {18, 8, MAC_WORDS}}},
        // Ethernet switch and VLANs: no cells.
        {"EthernetSwitchConfig", "Ethernet_switch_config", U32, 1, between(1, 2), 0, {0x2000}, {}},
        {"EthernetSwitchConfigReq", nullptr, U32, 1, anyValue(), {}, {0x2000}, {}, true},
        {"CpuVlanId", "Cpu_vlan_id", U16, 1, wholeBetween(0, 4095), 0, {0x2000}, {}},
        {"GbeAVlanId", "Gbe_A_vlan_id", U16, 1, anyValue(), 0, {0x2000}, {}},
        {"GbeBVlanId", "Gbe_B_vlan_id", U16, 1, anyValue(), 0, {0x2000}, {}},

        // Clock loop, RF DAC level, audio DAC words.
        {"ClockingByteA", nullptr, U8, 1, anyValue(), 10, {0x10}, {{14, 6}}},
        {"ClockingByteB", nullptr, U8, 1, anyValue(), 3, {0x10}, {{14, 7}}},
        {"NClock", "n_clock", U8, 1, anyValue(), 10, {0x10}, {{14, 8}}},
        {"NBit", "n_bit", U8, 1, anyValue(), 5, {0x10}, {{14, 9}}},
        {"Ki", "Ki", U8, 1, anyValue(), 1, {0x10}, {{14, 10}}},
        {"Kp", "Kp", U8, 1, anyValue(), 2, {0x10}, {{14, 11}}},
        {"KpH", "KpH", U8, 1, anyValue(), 0, {0x10}, {{14, 12}}},
        {"DacLevelMode", "DacLevelMode", U32_LOW_BYTE, 1, upTo(1), {}, {0x10}, {{14, 18}}},
        {"FpgaControlCFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ForceDacLevel", "force_dac_level", U16, 1, anyValue(), 32768, {0x10}, {{14, 19}}},
        {"ForceDacLevelSaved", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"AudioDacResetWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"AudioDacModeWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        // Two status bytes and five words without publish, and the 16-bit
        // status value.
        {"FskSignBusy", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FskSignTrigger", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"AudioPllResetFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaControlBFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaW10Bit17Flag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaW8LowByte", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaW9LowByte", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"IntegrOut", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"ExtOutputStageFitted", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"PllRfLocked", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"PllAudioLocked", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"AudioVcxoValidSt", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"FreqRefLocked", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"Ocxo100MhzLocked", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"FmRecvPllLock", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"AuxPllLocked", nullptr, S32, 1, anyValue(), {}, {}, {}},
        // DAC, NCO and PLL keys, the telecommand extension, the manual fan level.
        {"Chan0GainNco", "Chan0Gain_NCO", U8, 1, anyValue(), 80, {0x8}, {{14, 1}}},
        {"ClkPCml", "ClkP_CML", U8, 1, upTo(15), 15, {0x8}, {{14, 2}}},
        {"PSign", "PSign", U8, 1, upTo(1), 0, {0x8}, {{14, 3}}},
        {"ClkNCml", "ClkN_CML", U8, 1, upTo(15), 15, {0x8}, {{14, 4}}},
        {"NSign", "NSign", U8, 1, upTo(1), 0, {0x8}, {{14, 5}}},
        {"NcoNbitSel", "NcoNbitSel", U8, 1, upTo(1), 0, {0x8}, {{14, 13}}},
        {"PllMode", "PllMode", U8, 1, upTo(6), 0, {0x8}, {{14, 14}}},
        {"PllModeVar", "PllModeVar", U8, 1, upTo(3), 0, {0x8}, {}},
        {"LtcChargePump", "LtcChargePump", U8, 1, upTo(7), 7, {0x8}, {{14, 15}}},
        {"FpgaOutFormat", "FpgaOutFormat", U8, 1, upTo(3), 2, {0x8}, {{14, 21}}},
        {"FpgaOutGainA_ddBu", "FpgaOutGainA_ddBu", S16, 1, between(-450, 130), 0, {0x8}, {{14, 16}}},
        {"FpgaOutGainB_ddBu", "FpgaOutGainB_ddBu", S16, 1, between(-450, 130), 0, {0x8}, {{14, 22}}},
        {"QmDeltaNum", "QmDeltaNum", U8, 1, upTo(7), 0, {0x8}, {{14, 17}}},
        {"TlcTlsExtended", "TlcTlsExtended", U8, 1, upTo(1), 0, {0x8}, {{16, 17}}},
        {"FanManualLevel", nullptr, U8, 1, upTo(100), {}, {}, {{16, 18}}},
        {"NumFan", nullptr, U32, 1, anyValue(), 3, {}, {}},
        {"FanAlarmInhibit", nullptr, U8, 1, anyValue(), {}, {}, {}},

        // Hardware codes and I2C status.
        {"PsuTypeCode", nullptr, U32_LOW_BYTE, 1, anyValue(), {}, {}, {{17, 19}}},
        {"I2cErrorCount", nullptr, U32, 1, anyValue(), {}, {}, {{13, 41}}},
        {"I2cFaultFlag", nullptr, U8, 1, anyValue(), {}, {}, {{13, 42}}},
        {"HpsCode", nullptr, U32, 1, anyValue(), {}, {}, {{17, 20}}},
        {"UnitWord8", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MpxoAes3Flag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TlcTlsExtDetected", nullptr, U32, 1, anyValue(), {}, {}, {}},
        // FM receiver status and web log-on (tested with their operations).
        {"FmRxStatus", nullptr, BYTES_BY_HAND, 1, anyValue(), {}, {}, {}},
        {"FmRxState", nullptr, U8, 1, anyValue(), {}, {}, {{46, 45}}, true},
        {"FmRxWord", nullptr, U32, 1, anyValue(), {}, {}, {{46, 50}}, true},
        {"FmRxCounter", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"FmRxSystem", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FmRxPresent", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FreqOffsetScale", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"WebLogonAddr", nullptr, BYTES_BY_HAND, 1, anyValue(), {}, {}, {}},
        {"WebUserName", nullptr, BYTES_BY_HAND, 4, anyValue(), {}, {}, {}},

        // Amplifier.
        {"HpaNomDrvPow", "HpaNomDrvPow", S16, 1, anyValue(), {}, {0x40000}, {}},
        {"HpaModelCode", nullptr, U32_LOW_BYTE, 1, anyValue(), {}, {}, {{17, 23}}},
        {"HpaDetected", nullptr, U8, 1, anyValue(), {}, {}, {{17, 16}}},
        {"HpaDisabled", nullptr, U8, 1, anyValue(), {}, {}, {{17, 17}}},
        {"VdetTarget", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"HpaDrvCurrConvFactor", "HpaDrvCurrConvFactor", U32, 1, anyValue(), {}, {0x80000}, {{17, 26}}},
        {"HpaPowerLimitHigh", nullptr, U32, 1, anyValue(), {}, {}, {{40, 14}}},
        {"HpaResetActive", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"HPSMngMode", "HPS_MngMode", U32, 1, anyValue(), 0, {0x40000}, {{17, 21}}},
        {"HpaRflPwrFilter", "Hpa_RflPwrFilter", S16, 1, anyValue(), {}, {0x40000}, {{17, 25}}},
        {"HpaRflPwrFilterStart", "Hpa_RflPwrFilterStart", S16, 1, anyValue(), {}, {0x40000}, {{17, 24}}},
        {"HpaMaxFreq", "HpaMaxFreq", U32, 1, boundedByOtherItems(), {}, {}, {{17, 3}, {40, 12}}},
        {"HpaMinFreq", "HpaMinFreq", U32, 1, boundedByOtherItems(), {}, {}, {{17, 2}, {40, 11}}},
        // Codes and words of the amplifier identification.
        {"CplSharedBus", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HwCodeByte", nullptr, BYTES_BY_HAND, 4, anyValue(), {}, {}, {}},
        {"HpaIdByte1", nullptr, U8, 1, anyValue(), {}, {}, {{17, 5}, {40, 4}}},
        {"HpaIdByte2", nullptr, U8, 1, anyValue(), {}, {}, {{17, 11}, {40, 6}}},
        {"HpaIdByte3", nullptr, U8, 1, anyValue(), {}, {}, {{17, 12}, {40, 7}}},
        {"HpaIdByte4", nullptr, U8, 1, anyValue(), {}, {}, {{17, 13}, {40, 8}}},
        {"HpaIdByte5", nullptr, U8, 1, anyValue(), {}, {}, {{17, 14}, {40, 9}}},
        {"HpaIdByte6", nullptr, U8, 1, anyValue(), {}, {}, {{17, 15}, {40, 10}}},
        {"HpaIdByte7", nullptr, U8, 1, anyValue(), {}, {}, {{17, 6}, {40, 5}}},
        {"HpaFreqNominalFlag", nullptr, U8, 1, anyValue(), {}, {}, {{17, 4}}},
        {"HpaByteE", nullptr, U8, 1, upTo(1), {}, {}, {{17, 18}}},
        {"HpaWordA", nullptr, U32, 1, anyValue(), {}, {}, {{40, 2}}},
        {"HpaWordB", nullptr, U32, 1, anyValue(), {}, {}, {{40, 3}}},
        {"HpaWordK", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaRflMode", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaStartFreq", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaYear", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaSerial", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaTypeWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ShelfParam1", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ShelfParam2", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ShelfParam3", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ShelfParam4", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RfEepromBlank", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"RfBand", nullptr, U8, 1, anyValue(), {}, {}, {}},
        // Detector and table parameters.
        {"Vdet0Fwd", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"Vdet0Ref", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"NominalPower", nullptr, S16, 1, anyValue(), {}, {}, {}},
        {"RefNominalPower", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"K1MinPowerFwd", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"K1MinPowerRef", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"K2MinFreqFwd", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"K2MinFreqRef", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"K1TableSizeFwd", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"K2TableSizeFwd", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"K1TableSizeRef", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"K2TableSizeRef", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TableWordFwd", nullptr, U32, 2, anyValue(), {}, {}, {}},
        {"TableWordRef", nullptr, U32, 2, anyValue(), {}, {}, {}},
        {"TempTableSize", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"TempTableFirst", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"TableBuilderWord", nullptr, S16, 1, anyValue(), {}, {}, {}},
        {"DetectorCal", nullptr, F32, 3, anyValue(), {}, {}, {}},
        {"DetectorCalWord", nullptr, U16, 1, anyValue(), {}, {}, {}},
        // Power and frequency limits, words F..J, supplies, temperatures.
        {"HpaDefPowerDig", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"HpaDefPowerAn", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"HpaMinPowerDig", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"HpaMinPowerAn", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"HpaMaxPowerDig", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"HpaMaxPowerAn", nullptr, S32, 1, anyValue(), {}, {}, {}},
        {"HpaBandMinFreq", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaBandMaxFreq", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaMinFreqDig", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaMaxFreqDig", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaMinFreqAn", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaMaxFreqAn", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaPowerLimitLow", nullptr, U32, 1, anyValue(), {}, {}, {{40, 47}}},
        {"HpaWordF", nullptr, U32, 1, anyValue(), {}, {}, {{40, 13}}},
        {"HpaWordG", nullptr, U32, 1, anyValue(), {}, {}, {{40, 15}}},
        {"HpaWordH", nullptr, U32, 1, anyValue(), {}, {}, {{40, 16}}},
        {"HpaWordI", nullptr, U32, 1, anyValue(), {}, {}, {{40, 17}}},
        {"HpaWordJ", nullptr, U32, 1, anyValue(), {}, {}, {{40, 18}}},
        {"PsuCount", nullptr, U32, 1, anyValue(), {}, {}, {{40, 19}}},
        {"PsuAvailableCount", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"HpsTypeCode", nullptr, U32, 1, anyValue(), {}, {}, {{17, 1}}},
        {"HpaCriticalTemp", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"HpaCriticalTempLow", nullptr, U32, 1, anyValue(), 70, {}, {{10, 3}}},
        {"HpaCriticalTempHigh", nullptr, U32, 1, anyValue(), 80, {}, {{10, 5}}},
        // Power-supply records 0..2: "A" cells in sections 31..33, "B" cells
        // in 34..36.
        {"PsuInterface", nullptr, U32, 3, anyValue(), {}, {}, {}},
        {"PsuType", nullptr, U32, 3, anyValue(), {}, {}, {{31, 1}}, false, 1, {{33, 1}}},
        {"PsuVoutSetpoint", nullptr, U32, 3, anyValue(), {}, {}, {{31, 12}}, false, 1, {{33, 12}}},
        {"HPSVoutNom", "HPS_VoutNom", U32, 3, anyValue(), {}, {0x80000}, {}},
        {"PsuShelfWord1", nullptr, U32, 3, anyValue(), {}, {}, {{31, 15}}, false, 1, {{33, 15}}},
        {"PsuShelfWord2", nullptr, U32, 3, anyValue(), {}, {}, {{31, 14}}, false, 1, {{33, 14}}},
        {"PsuOperationMode", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}},
        {"PsuStatus", nullptr, U32, 3, anyValue(), {}, {}, {{34, 16}}, false, 1, {{36, 16}}},
        {"PsuPresent", nullptr, U8, 3, anyValue(), {}, {}, {}},
        {"PsuAnswerFlag", nullptr, U8, 3, anyValue(), {}, {}, {}},
        {"PsuShelfStatus", nullptr, U8, 3, anyValue(), {}, {}, {{34, 18}}, false, 1, {{36, 18}}},
        {"PsuEnabled", nullptr, U8, 3, anyValue(), {}, {}, {{34, 17}}, false, 1, {{36, 17}}},
        {"PsuOutputOff", nullptr, U8, 3, anyValue(), {}, {}, {}},
        {"PsuStatusByte", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 5},
        {"PsuReadingWord1", nullptr, U32, 3, anyValue(), {}, {}, {{34, 5}}, false, 1, {{36, 5}}},
        {"PsuReadingWord2", nullptr, U32, 3, anyValue(), {}, {}, {{34, 6}}, false, 1, {{36, 6}}},
        {"PsuVoutMeasured", nullptr, S32, 3, anyValue(), {}, {}, {{34, 7}}, false, 1, {{36, 7}}},
        {"PsuIoutMeasured", nullptr, S32, 3, anyValue(), {}, {}, {{34, 8}}, false, 1, {{36, 8}}},
        {"PsuPowerOut", nullptr, U32, 3, anyValue(), {}, {}, {{34, 9}}, false, 1, {{36, 9}}},
        {"PsuReading24", nullptr, U32, 3, anyValue(), {}, {}, {{34, 15}}, false, 1, {{36, 15}}},
        {"PsuReadingWord", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 4},
        {"PsuReadingByte", nullptr, U32, 3, anyValue(), {}, {}, {{34, 10}}, false, 1, {{36, 10}}},
        {"PsuShelfWord3", nullptr, U32, 3, anyValue(), {}, {}, {{34, 19}}, false, 1, {{36, 19}}},
        {"PsuPlatformInfo1", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 3},
        {"PsuPlatformInfo2", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 2},
        {"PsuPlatformInfo2Tail", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}},
        {"PsuPlatformInfo3", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}},
        {"PsuPlatformInfo3Tail", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}},
        {"PsuPlatformInfo4", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 3},
        {"PsuPlatformInfo4Tail", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}},
        {"PsuIdentity", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 6},
        {"PsuHistoryM", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 9},
        {"PsuHistoryB", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 9},
        {"PsuHistoryR", nullptr, BYTES_BY_HAND, 3, anyValue(), {}, {}, {}, false, 9},

        // RF.
        {"DriverPower", "driver_power", S16, 1, boundedByOtherItems(), 300, {0x40000}, {{5, 6}}},
        {"DriverPowerOffset", "driver_power_offset", S16, 1, boundedByOtherItems(), 0, {0x40000}, {{5, 9}}},
        {"PowerOffsetFine", "power_offset_fine", S16, 1, boundedByOtherItems(), 0, {0x40000}, {{5, 10}}},
        {"PowerOffsetFirstFreq", "power_offset_first_freq", S16, 1, between(-30, 30), 0, {0x40000}, {{5, 17}}},
        {"PowerOffsetLastFreq", "power_offset_last_freq", S16, 1, between(-30, 30), 0, {0x40000}, {{5, 18}}},
        // The frequency and its offsets are marked (0x8000, 0x100000) only once
        // the hardware is ready (tested with the RF setters).
        {"OutputRFfrequency", "output_RFfrequency", U32, 1, boundedByOtherItems(), 89500000, {}, {{5, 11}}},
        {"FrequencyOffset", "frequency_offset", S32, 1, between(-500, 500), {}, {}, {{5, 12}}},
        {"FrequencyCalibOffset", "frequency_calib_offset", S32, 1, between(-1000, 1000), {}, {}, {{14, 20}}},
        {"LastValidVdac", "last_valid_Vdac", U16, 1, anyValue(), 3000, {0x40000}, {}},
        {"LastValidHpsVout", "last_valid_HpsVout", U32, 1, anyValue(), 0, {0x40000}, {}},
        {"RestoreOffsetHpsVout", "restore_offset_HpsVout", U32, 1, anyValue(), 2000, {0x40000}, {{17, 22}}},
        {"HpaNomFwd", "HpaNomFwd", U16, 1, anyValue(), {}, {0x40000}, {}},
        {"HpaNomRef", "HpaNomRef", U16, 1, anyValue(), {}, {0x40000}, {}},
        {"PowerDynamicRange", "PowerDynamicRange", U16, 1, between(50, 120), 100, {0x40000}, {{5, 24}}},
        {"BoardOutputPower", "BoardOutputPower", S16, 1, between(-30, 30), {}, {0x40000}, {{5, 25}}},
        // RF status bytes.
        {"RfOutputState", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"RfMuteState", nullptr, U8, 1, anyValue(), 0, {}, {}},
        {"RfMuteCopy", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"RfByte1", nullptr, U8, 1, anyValue(), 1, {0x40000}, {}},
        {"ApcScale", nullptr, F32, 1, anyValue(), 0x44800000, {0x40000}, {}},
        {"RfByte2", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"RfByte3", nullptr, U8, 1, anyValue(), 0, {0x40000}, {}},
        {"LockoutByte", nullptr, U8, 1, anyValue(), {}, {0x40000}, {}},
        {"LastValidRestoreRequest", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"AmpLockoutFlag", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"LinkRfByte", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"RfLoopFlag", nullptr, U8, 1, anyValue(), 1, {0x40000}, {}},
        {"PowerCalCmd1", nullptr, U8, 1, anyValue(), {}, {}, {{13, 20}}},
        {"PowerCalCmd2", nullptr, U8, 1, anyValue(), {}, {}, {{13, 21}}},
        {"PowerCalCmd3", nullptr, U8, 1, anyValue(), {}, {}, {{13, 49}}},
        {"PowerCalCmd4", nullptr, U8, 1, anyValue(), {}, {}, {{13, 50}}},
        // Power calibration (the APC defaults with HPS code and type code 0).
        {"FwdPowerCalibrated", "FwdPowerCalibrated", U8, 1, anyValue(), {}, {0x40000}, {{13, 22}}},
        {"RefPowerCalibrated", "RefPowerCalibrated", U8, 1, anyValue(), {}, {0x40000}, {{13, 23}}},
        {"VoltageAPC", "VoltageAPC", U32, 1, anyValue(), {}, {}, {{13, 24}}},
        {"DefaultVoltageAPC", "DefaultVoltageAPC", U32, 1, anyValue(), 700, {0x40000}, {{13, 43}}},
        {"MaxVoltageAPC", "MaxVoltageAPC", U32, 1, anyValue(), 2500, {0x40000}, {{13, 57}}},
        {"RefPowerCalOffset", "RefPowerCalOffset", S16, 1, anyValue(), 0, {0x40000}, {{13, 28}}},
        {"RefPowerMeasOffset", "RefPowerMeasOffset", S16, 1, anyValue(), {}, {0x40000}, {{13, 37}}},
        {"FwdPowerMuteThd", "FwdPowerMuteThd", U16, 1, anyValue(), 10, {0x40000}, {{13, 38}}},
        {"RefPowerMode", nullptr, U8, 1, anyValue(), {}, {}, {{13, 39}}},
        {"PowerOffsetWord", nullptr, S16, 1, anyValue(), {}, {0x40000}, {}},
        {"LockoutCount", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"HpaByteP", nullptr, U8, 1, anyValue(), 1, {}, {}},
        {"HpaByteQ", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"HpaByteR", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FwdMeasFlagA", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"CalibrationDone", nullptr, U8, 1, anyValue(), 1, {}, {}},
        {"AlcEnabled", nullptr, U8, 1, anyValue(), 1, {}, {}},
        {"HpaFwdCorrection", nullptr, S16, 1, anyValue(), {}, {}, {}},
        {"FwdMeasFlagB", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"HpaWordAt", nullptr, S32, 28, anyValue(), {}, {}, {}},
        {"PowerTableWord", nullptr, U32, 16, anyValue(), {}, {}, {}},
        // Tunable band-pass filter: settings (table 56), derived words, fine
        // tables by band (defaults by band: element 0's here).
        {"TunBpfCoarseA", nullptr, U8, 1, wholeBetween(0, 7), {}, {}, {{56, 1}}},
        {"TunBpfFineA", nullptr, U16, 1, wholeBetween(0, 511), {}, {}, {{56, 2}}},
        {"TunBpfCoarseB", nullptr, U8, 1, wholeBetween(0, 7), {}, {}, {{56, 3}}},
        {"TunBpfFineB", nullptr, U16, 1, wholeBetween(0, 511), {}, {}, {{56, 4}}},
        {"TunBpfVeryFine", nullptr, U8, 1, wholeBetween(0, 31), {}, {}, {{56, 6}}},
        {"TunBpfByte5", nullptr, U8, 1, wholeBetween(0, 15), {}, {}, {}},
        {"TunBpfCapWord1", nullptr, U32, 1, anyValue(), {}, {}, {{56, 7}}},
        {"TunBpfDerived1", nullptr, U32, 1, anyValue(), {}, {}, {{56, 8}}},
        {"TunBpfCapWord2", nullptr, U32, 1, anyValue(), {}, {}, {{56, 9}}},
        {"TunBpfDerived2", nullptr, U32, 1, anyValue(), {}, {}, {{56, 10}}},
        {"TunBpfWord6", nullptr, U32, 1, anyValue(), {}, {}, {{56, 11}}},
        {"TunBpfDerived3", nullptr, U32, 1, anyValue(), {}, {}, {{56, 12}}},
        {"TunBpfCpPreFine", "TunBpf_CpPreFineFreq_88MHz", U16, 20, anyValue(), 140, {0x8}, {}},
        {"TunBpfCpPostFine", "TunBpf_CpPostFineFreq_88MHz", U16, 20, anyValue(), 140, {0x8}, {}},
        {"TunBpfCsVeryFine", "TunBpf_CsVeryFineFreq_88MHz", U8, 20, anyValue(), 31, {0x8}, {}},

        // Input: the output matrix's L/MPX select.
        {"MatrixLMpx", nullptr, U32, 1, anyValue(), {}, {}, {}},
        // Input: language and locale, input configurations, terminations, transport
        // stream, clipper; the routing and matrix words.
        {"Language", "language", BYTES2, 1, anyValue(), {}, {0x2000}, {}},
        {"Locale", "locale", BYTES2, 1, anyValue(), {}, {0x2000}, {}},
        // Code 62 puts the right input off, which marks the levels too.
        {"OutputConfiguration", "output_configuration", U32, 1, upTo(62), {}, {0x40, 0x100000, 0x20000}, {{11, 11}}},
        {"InputBackup", "input_backup", U32, 1, upTo(13), 0, {0x20}, {{11, 15}}},
        {"InputBackupRds", "input_backup_rds", U32, 1, upTo(2), {}, {0x20}, {{11, 21}}},
        // input_rx and input_selection are checked 0 to 2, but their files
        // have texts for 0 and 1 only: 2 would be lost at the next save.
        {"InputRx", "input_rx", U32, 1, upTo(1), 1, {0x20}, {{11, 26}}},
        {"InputRxRds", "input_rx_rds", U32, 1, upTo(2), {}, {0x20}, {{11, 27}}},
        {"InputSwitchMode", "input_switch_mode", U32, 1, upTo(2), {}, {0x20}, {{11, 24}}},
        {"InputSelection", "input_selection", U32, 1, upTo(1), {}, {0x20}, {{11, 25}}},
        {"InputSwapTime", "input_swap_time", U32, 1, upTo(300), 30, {0x20}, {{11, 16}}},
        {"InputSelFromTlc", "input_sel_from_tlc", U8, 1, upTo(1), {}, {0x20}, {{11, 30}}},
        {"VariableAudioEqualizerStatus", "variable_audio_equalizer_status", U32, 1, upTo(1), {}, {0x20000}, {{9, 4}}},
        {"AudioLeftTermination", "audio_left_termination", U32, 1, upTo(1), {}, {0x20}, {{11, 7}}},
        {"AudioRightTerminationStatus", "audio_right_termination_status", U32, 1, upTo(1), {}, {0x20}, {{11, 8}}},
        {"RdsTerminationStatus", "rds_termination_status", U32, 1, upTo(1), {}, {0x20}, {{11, 9}}},
        {"MpxDigTermination", "mpx_dig_termination", U32, 1, upTo(1), {}, {0x20}, {{11, 28}}},
        {"InputAlarmVsTxStatus", "InputAlarmVsTxStatus", U8, 1, upTo(1), {}, {0x1}, {{11, 29}}},
        {"SIInsertion", "SI_insertion", U32, 1, anyValue(), {}, {0x1}, {}},
        {"PATInsertion", "PAT_insertion", U32, 1, anyValue(), {}, {0x1}, {}},
        {"PPSImpedance", "PPS_impedance", U32, 1, upTo(1), {}, {0x20}, {{11, 23}}},
        {"TSID", "TS_ID", U16, 1, anyValue(), {}, {0x1}, {}},
        {"TSRateOut", "TS_rate_out", U32, 1, anyValue(), {}, {0x1}, {}},
        {"ClipperStatus", "clipper_status", U32, 1, upTo(1), {}, {0x20000}, {{9, 5}}},
        {"ClipperOrder", "clipper_order", U32, 1, upTo(3), {}, {0x20000}, {{9, 6}}},
        {"ClipperDecay", "clipper_decay", U32, 1, upTo(3), {}, {0x20000}, {{9, 16}}},
        {"ClipperProfile", "clipper_profile", U32, 1, upTo(2), {}, {0x20000}, {{9, 24}}},
        {"OutputCfgCode", nullptr, U32, 1, anyValue(), {}, {}, {{11, 18}}},
        {"SecondaryInputCfg", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"StandbyInputRoute", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputRouteSelA", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputRouteFlagB", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ActiveInput", nullptr, U32, 1, anyValue(), {}, {}, {{11, 17}}},
        {"MpxChSrc", nullptr, U32, 1, anyValue(), {}, {}, {{11, 1}}},
        {"AuxChSrc", nullptr, U32, 1, anyValue(), {}, {}, {{11, 2}}},
        {"InputCfg", nullptr, U32, 1, anyValue(), {}, {}, {{11, 14}}},
        {"AudioType", nullptr, U32, 1, anyValue(), {}, {}, {{11, 12}}},
        {"AudioMono", nullptr, U32, 1, anyValue(), {}, {}, {{11, 13}}},
        {"RouteWord5", nullptr, U32, 1, anyValue(), {}, {0x20000}, {}},
        {"MpxDigSrc", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MpxDigIns", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MatrixRAux", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MatrixDigAux", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MatrixConfig", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputLeftLinePres", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputRightLinePres", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputDigitalLinePres", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputMpxDigLinePres", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputEthLinePres", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputRxLinePres", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputPresWord1", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputPresWord3", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputPresThresholdA", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputPresThresholdB", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputPresThresholdC", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MtxLMpxLevel", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MtxRAuxLevel", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MtxDigAuxLevel", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MtxBackupLLevel", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MtxBackupRLevel", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"InputRouteFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"AuxControlFlag", nullptr, U8, 1, anyValue(), {}, {0x1}, {}},
        {"AudioEqFlag", nullptr, U32, 1, upTo(1), 1, {0x20000}, {{9, 1}}},
        {"AudioOutFlagA", nullptr, U32, 1, upTo(1), {}, {0x40}, {{11, 5}}},
        {"AudioOutFlagB", nullptr, U32, 1, upTo(1), {}, {0x40}, {{11, 6}}},
        {"ClipperInAction", nullptr, U32, 1, anyValue(), {}, {}, {{10, 9}}},
        {"OutFifoAlm", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"GatedOutputCfg", nullptr, U32, 1, anyValue(), {}, {0x40}, {}},
        {"GatedOutput", nullptr, U32, 1, anyValue(), {}, {0x40}, {}},

        // MPX over IP: side settings, and (side, entry) records; no cells.
        {"RxEnable", "Rx_enable", U32, 2, anyValue(), 0, {0x1000}, {}, false, 4},
        {"RxAutoTransferProtocolStatus", "Rx_auto_transfer_protocol_status", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"RxTransferProtocol", "Rx_transfer_protocol", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"RxMulticastStatus", "Rx_multicast_status", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"RxIGMPVersion", "Rx_IGMP_version", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"RxMACMatch", "Rx_MAC_match", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"RxPingResponseStatus", "Rx_ping_response_status", U32, 2, anyValue(), {}, {0x1000}, {}},
        {"RxIPAddress", "Rx_IP_address", U32, 2, anyValue(), {}, {0x1000}, {}},
        {"RxNetmask", "Rx_netmask", U32, 2, anyValue(), 0xFFFFFF00, {0x1000}, {}},
        {"RxGroupAddress", "Rx_group_address", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"RxSourceAddress", "Rx_source_address", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"GbeGwIp", "Gbe_gw_ip", U32, 2, anyValue(), {}, {0x1000}, {}},
        {"RxPort", "Rx_port", U16, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"TxEnable", "Tx_enable", U32, 2, anyValue(), 0, {0x1000}, {}, false, 4},
        {"TxIPAddress", "Tx_IP_address", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"TxGroupAddress", "Tx_group_address", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"TxSourcePort", "Tx_source_port", U16, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"TxDestinationPort", "Tx_destination_port", U16, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"TxNumberOfPacketInEthernetPacket", "Tx_number_of_packet_in_ethernet_packet", U8, 2, anyValue(), 7, {0x1000}, {}, false, 4},
        {"TxMulticastStatus", "Tx_multicast_status", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"TxUseMulticastRouter", "Tx_use_multicast_router", U32, 2, anyValue(), {}, {0x1000}, {}, false, 4},
        {"TxTTL", "Tx_TTL", U8, 2, anyValue(), 10, {0x1000}, {}, false, 4},
        {"TxNextHop", nullptr, U32, 2, anyValue(), {}, {}, {}, false, 4},
        {"GbeSideStatus", nullptr, U32, 2, anyValue(), {}, {}, {}},
        {"GbeSideInUse", nullptr, U32, 2, anyValue(), {}, {}, {}},
        {"GbeBlockFitted", nullptr, U8, 1, anyValue(), {}, {}, {}},

        // System status fields.
        {"HwReady", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaStatusFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"NoExtPps", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"NoExt10MHz", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"NoExt19kHzSinus", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"NoExt19kHzSqWave", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RefEventWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"LinkEventWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"UsbKeyMounted", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"BoardInputA", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"BoardInputB", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"SelfShutdownPending", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MdevProcState", nullptr, U32, 1, anyValue(), {}, {}, {}, true},
        {"NtpProcState", nullptr, U32, 1, anyValue(), {}, {}, {}, true},
        {"RefMaskWord", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"RefStateWord", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"RefValid", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MaskedFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"UpgradeRequest", nullptr, U32, 1, anyValue(), {}, {}, {{49, 1}, {50, 2}}},
        {"UpgradeParam", nullptr, U32, 1, anyValue(), 1, {}, {{50, 1}}},
        {"UpgradeStep", nullptr, U32, 1, anyValue(), {}, {}, {{49, 11}, {50, 10}}},
        {"UpgradeProgress", nullptr, U8, 1, anyValue(), {}, {}, {{50, 11}}},
        {"PortWord", nullptr, U32, 2, anyValue(), {}, {}, {}},
        {"StandardType", "standard_type", U32, 1, anyValue(), {}, {0x40}, {}},
        {"NtpDateError", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"NTPNameServer", "NTP_name_server", TEXT256, 1, anyValue(), {}, {}, {}},
        {"DacApplyEnable", nullptr, U32, 1, anyValue(), 0, {}, {}, true},
        {"MpxDigMaxDeltaClock", "MpxDig_MaxDeltaClock", U16, 1, anyValue(), 6, {0x20}, {{11, 31}}},
        // Time and clock sources, DNS and NTP, time zone, web timers. The
        // zone id is marked only once the hardware is ready.
        {"SystemTimeSource", "system_time_source", U32, 1, upTo(4), {}, {0x2000}, {{43, 11}}},
        {"DNSServerAddress", "DNS_server_address", BYTES_BY_HAND, 1, anyValue(), {}, {}, {}},
        {"NTPPollIval", "NTP_poll_ival", U32, 1, between(60, 1440), 60, {0x2000}, {{43, 16}}},
        {"SystemClockSource", "system_clock_source", U32, 1, upTo(3), {}, {0x1, 0x2000}, {{11, 10}, {43, 10}}, true},
        {"Uart1ConnSel", "UART1_connection_selection", U32, 1, anyValue(), 3, {0x1}, {}, true},
        {"Uart1ConnSelB", nullptr, U32, 1, anyValue(), 3, {0x1}, {}, true},
        {"SystemTimezoneID", "system_timezone_ID", U16, 1, anyValue(), 190, {}, {{43, 12}}},
        {"DaylightSavingTime", "daylight_saving", U32, 1, upTo(2), 0, {0x2000}, {{43, 15}}},
        {"MpxDigDebugMsgEna", "MpxDig_DebugMsgEna", U8, 1, anyValue(), {}, {0x20}, {{11, 32}}},
        {"WebsRefreshTime", "Webs_refresh_time", U8, 1, between(1, 60), 4, {0x2000}, {{43, 9}}},
        {"WebTimerErrorTimeout", "Web_timer_error_timeout", U16, 1, between(10, 255), 10, {0x2000}, {}},
        // Time synchronisation and GPS status.
        {"TimeSyncCapable", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"ClockInternal", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"ClockInternalB", nullptr, U32, 1, anyValue(), 0, {}, {}},
        {"NtpStepWord", nullptr, U32, 1, anyValue(), {}, {}, {}, true},
        {"TimeSyncState", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TimeSyncDone", nullptr, U32, 1, anyValue(), {}, {}, {{48, 2, NEGATED}}},
        {"TimeSyncFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TimeAuxWord", nullptr, U32, 1, anyValue(), {}, {}, {}, true},
        {"LastNtpSyncTime", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"GpsStatusWord", nullptr, U32, 1, anyValue(), {}, {}, {{48, 1}}},
        {"GpsStatusByte", nullptr, U8, 1, anyValue(), {}, {}, {{48, 3}}},
        {"GpsStatusFloat", nullptr, F32, 1, anyValue(), {}, {}, {{48, 4, TRUNC}}},
        {"GpsA1", nullptr, U16, 1, anyValue(), {}, {}, {{48, 5}}},
        {"GpsA2", nullptr, U16, 1, anyValue(), {}, {}, {{48, 6}}},
        {"GpsA3", nullptr, F32, 1, anyValue(), {}, {}, {{48, 7, X100}}},
        {"GpsA4", nullptr, U8, 1, anyValue(), {}, {}, {{48, 8}}},
        {"GpsB1", nullptr, U16, 1, anyValue(), {}, {}, {{48, 9}}},
        {"GpsB2", nullptr, U16, 1, anyValue(), {}, {}, {{48, 10}}},
        {"GpsB3", nullptr, F32, 1, anyValue(), {}, {}, {{48, 11, X100}}},
        {"GpsB4", nullptr, U8, 1, anyValue(), {}, {}, {{48, 12}}},
        {"GpsInfoRecord", nullptr, U32, 11, anyValue(), {}, {}, {}},
        {"MpxDigWord1", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MpxDigWord2", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MpxDigWord3", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MpxDigByte1", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"MpxDigByte2", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"MpxDigByte3", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"ActiveBank", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"RunningBank", nullptr, U8, 1, anyValue(), {}, {0x1}, {}},
        {"BankByte", nullptr, U8, 1, anyValue(), {}, {0x1}, {}},
        {"BankWord", nullptr, U32, 1, anyValue(), {}, {0x1}, {}},
        {"UpgradeSource", nullptr, U32, 1, anyValue(), {}, {}, {}},

        // Audio: deviation, clipper, output levels.
        {"FrequencyDeviation", "frequency_deviation", U8, 1, upTo(110), 75, {0x10, 0x100000}, {{9, 20}}},
        {"RelativeFreqDev", "relative_freq_dev", U8, 1, upTo(147), 100, {0x40}, {{9, 33}}},
        {"RelativeDevLimit", "relative_dev_limit", U8, 1, upTo(147), 100, {0x40}, {{9, 34}}},
        {"ClipperDeviationLimiter", "clipper_deviation_limiter", U8, 1, upTo(110), 75, {0x20000}, {{9, 14}}},
        {"ClipperEffectiveLimiter", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"ClipperOvershootCode", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"ClipperLimitedFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ClipperOvershoot", "clipper_overshoot", U16, 1, upTo(110), 2, {0x20000}, {{9, 15}}},
        {"LevelMpx_dBu", "level_mpx_dBu", S16, 1, between(-120, 180), 120, {0x20000, 0x100000}, {{9, 21}}},
        {"LevelMpxOffset_dBu", "level_mpx_offset_dBu", S16, 1, between(-20, 20), 0, {0x20000, 0x100000},
         {{9, 28}}},
        {"LevelMpx2Offset_dBu", "level_mpx2_offset_dBu", S16, 1, between(-20, 20), 0, {0x20000, 0x100000},
         {{9, 40}}},
        {"LevelMpx2_dBu", "level_mpx2_dBu", S16, 1, between(-120, 180), 120, {0x20000, 0x100000}, {{9, 46}}},
        // Levels and deviations.
        {"FpgaResetPulseFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaSyncPulseFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaReprogramFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"AutoLevelScale", "auto_level_scale", U8, 1, upTo(1), {}, {0x20000}, {{9, 41}}},
        {"PilotCode", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"LevelPilotPercentage", "level_pilot_percentage", U8, 1, upTo(200), 100, {0x20000}, {{9, 13}}},
        {"PilotLevelCode", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"LevelReferenceAnl", "level_reference_anl", S16, 1, between(-120, 120), 120, {0x20000}, {{9, 44}}},
        {"LevelReferenceDig", "level_reference_dig", S16, 1, between(-240, 0), {}, {0x20000}, {{9, 45}}},
        {"PilotDevHz", "pilot_dev_hz", U32, 1, boundedByOtherItems(), 7500, {0x20000}, {{9, 42}}},
        {"RdsDevHz", "rds_dev_hz", U32, 1, boundedByOtherItems(), 7500, {0x20000}, {{9, 43}}},
        {"LevelLeft_dBu", "level_left_dBu", S16, 1, between(-120, 180), 120, {0x20000}, {{9, 8}}},
        {"LevelLeftOffset_dBu", "level_left_offset_dBu", S16, 1, between(-20, 20), {}, {0x20000}, {{9, 25}}},
        {"LevelRight_dBu", "level_right_dBu", S16, 1, between(-120, 180), 120, {0x20000}, {{9, 9}}},
        {"LevelRightOffset_dBu", "level_right_offset_dBu", S16, 1, between(-20, 20), {}, {0x20000}, {{9, 26}}},
        {"LevelLeft_dBFS", "level_left_dBFS", S16, 1, between(-240, 0), {}, {0x20000}, {{9, 22}}},
        {"LevelLeftOffset_dBFS", "level_left_offset_dBFS", S16, 1, between(-20, 20), {}, {0x20000}, {{9, 29}}},
        {"LevelRight_dBFS", "level_right_dBFS", S16, 1, between(-240, 0), {}, {0x20000}, {{9, 23}}},
        {"LevelRightOffset_dBFS", "level_right_offset_dBFS", S16, 1, between(-20, 20), {}, {0x20000}, {{9, 30}}},
        {"LevelRx_dBu", "level_rx_dBu", S16, 1, between(-120, 120), {}, {0x20000}, {{9, 10}}},
        {"LevelCodDigMpx_dBFS", "level_cod_dig_mpx_dBFS", S16, 1, between(-240, 0), {}, {0x20000}, {{9, 36}}},
        {"DigMpxGain", nullptr, U32, 1, anyValue(), std::bit_cast<uint32_t>(0.6095f), {}, {}},
        {"LevelMpxDigOffset_dBFS", "level_mpx_dig_offset_dBFS", S16, 1, between(-20, 20), {}, {0x20000}, {{9, 37}}},
        {"LevelRxOffset_dB", "level_rx_offset_dB", S16, 1, between(-50, 50), {}, {0x20000}, {{9, 38}}},
        {"LevelRxSnrOffset_dB", "level_rx_snr_offset_dB", S16, 1, between(-50, 50), {}, {0x20000}, {{9, 39}}},
        {"LevelWordA", nullptr, U16, 1, anyValue(), {}, {0x20000}, {}},
        {"RightChannelGain", nullptr, U16, 1, anyValue(), {}, {0x20000}, {}},
        {"LevelRxCode", nullptr, U16, 1, anyValue(), {}, {0x20000}, {}},
        {"PreEnphasisMode", "pre_enphasis_mode", U32, 1, upTo(1), {}, {0x20000}, {{9, 18}}},
        {"PreEnphasisEn", "pre_enphasis_en", U32, 1, upTo(1), 1, {0x20000}, {{9, 17}}},
        {"MpxOptionA", nullptr, U32, 1, upTo(1), 1, {0x20000}, {{9, 3}}},
        {"MpxOptionB", nullptr, U32, 1, upTo(1), 1, {0x20000}, {{9, 2}}},
        {"MpxOptionC", nullptr, U32, 1, upTo(1), {}, {0x20000}, {{9, 7}}},
        {"AudioInputAlarm", nullptr, U32, 1, anyValue(), {}, {}, {{10, 10}}},
        {"AesEbuAl", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"AesEbuAlCode", nullptr, U32, 1, anyValue(), {}, {}, {{12, 1}}},
        {"AudioFilterErr", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ModulationOffSec", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FreqDevDouble", "freq_dev_double", U32, 1, upTo(1), {}, {0x20000}, {{9, 31}}},
        {"RxFreqDevHalf", "rx_freq_dev_half", U32, 1, upTo(1), {}, {0x20000}, {{9, 32}}},
        // Audio alarms.
        {"TotAudioAlmEnable", "TotAudio_AlmEnable", U8, 1, upTo(1), 1, {0x20}, {{19, 1}}},
        {"TotAudioAlmThreshold", "TotAudio_AlmThreshold", S16, 1, between(-80, -3), -20, {0x20}, {{19, 2}}},
        {"TotAudioAlmDelay", "TotAudio_AlmDelay", U16, 1, between(5, 300), 10, {0x20}, {{19, 3}}},
        {"AudioLeftAlmEnable", "AudioLeft_AlmEnable", U8, 1, upTo(1), 1, {0x20}, {{19, 4}}},
        {"AudioLeftAlmThreshold", "AudioLeft_AlmThreshold", S16, 1, between(-80, -3), -20, {0x20}, {{19, 5}}},
        {"AudioLeftAlmDelay", "AudioLeft_AlmDelay", U16, 1, between(5, 300), 10, {0x20}, {{19, 6}}},
        {"AudioRightAlmEnable", "AudioRight_AlmEnable", U8, 1, upTo(1), 1, {0x20}, {{19, 7}}},
        {"AudioRightAlmThreshold", "AudioRight_AlmThreshold", S16, 1, between(-80, -3), -20, {0x20}, {{19, 8}}},
        {"AudioRightAlmDelay", "AudioRight_AlmDelay", U16, 1, between(5, 300), 10, {0x20}, {{19, 9}}},
        {"AudioAuxAlmEnable", "AudioAux_AlmEnable", U8, 1, upTo(1), 1, {0x20}, {{19, 10}}},
        {"AudioAuxAlmThreshold", "AudioAux_AlmThreshold", S16, 1, between(-80, -3), -20, {0x20}, {{19, 11}}},
        {"AudioAuxAlmDelay", "AudioAux_AlmDelay", U16, 1, between(5, 300), 10, {0x20}, {{19, 12}}},
        {"AudioPilotAlmEnable", "AudioPilot_AlmEnable", U8, 1, upTo(1), 1, {0x20}, {{19, 13}}},
        {"AudioPilotAlmThreshold", "AudioPilot_AlmThreshold", S16, 1, between(-80, -3), -20, {0x20}, {{19, 14}}},
        {"AudioPilotAlmDelay", "AudioPilot_AlmDelay", U16, 1, between(5, 300), 10, {0x20}, {{19, 15}}},
        {"InputPresAlmThreshold", "InputPres_AlmThreshold", U32, 1, anyValue(), 4, {0x20}, {{11, 19}}},
        {"InputPresAlmDelay", "InputPres_AlmDelay", U16, 1, anyValue(), 10, {0x20}, {{11, 20}}},
        {"InputPresAlmEnable", "InputPres_AlmEnable", U8, 1, upTo(1), 1, {0x20}, {{11, 22}}},
        {"FmRxInputSel", nullptr, U32, 1, anyValue(), 3, {}, {}},

        // Synchronised operation, RDS levels and RDS status words.
        {"NetMode", "net_mode", U32, 1, anyValue(), {}, {0x10}, {{55, 1}}},
        {"FreqRef", "freq_ref", U32, 1, anyValue(), 1, {0x10}, {{55, 3}}},
        {"TimeRef", "time_ref", U32, 1, anyValue(), 1, {0x10}, {{55, 2}}},
        {"MuteFrefAbsent", "mute_fref_absent", U8, 1, anyValue(), {}, {0x10}, {{55, 15}}},
        {"MuteTrefAbsent", "mute_tref_absent", U8, 1, anyValue(), {}, {0x10}, {{55, 16}}},
        {"InputDelay", "input_delay", U32, 1, anyValue(), {}, {0x10}, {{55, 6}}},
        {"AddedDelay", "added_delay", U32, 1, anyValue(), {}, {0x10}, {{55, 7}}},
        {"PilPhOffs", "pil_ph_offs", U32, 1, anyValue(), {}, {0x10}, {{55, 9}}},
        {"TestSigEna", "test_sig_ena", U8, 1, anyValue(), {}, {0x10}, {{55, 13}}},
        {"TestSigDelay", "test_sig_delay", U32, 1, anyValue(), {}, {0x10}, {{55, 12}}},
        {"FreqRefSource", nullptr, U32, 1, anyValue(), {}, {}, {{55, 5}}},
        {"FreqRefFpgaSource", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FreqRefSource6Flag", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"TimeRefSource", nullptr, U32, 1, anyValue(), {}, {}, {{55, 4}}},
        {"TimeRefFpgaSource", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FreqRefLockFlag", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TimeRefLocked", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputDelayWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"AddedDelayFine", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"AddedDelaySamples", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TotalDelay", nullptr, U32, 1, anyValue(), {}, {}, {{55, 8}}},
        {"PilotPhaseExtra", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"PilotPhaseWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"InputDelayMeasReq", nullptr, U32, 1, anyValue(), {}, {}, {{55, 10}}},
        {"DelMeasState", nullptr, U32, 1, anyValue(), {}, {}, {{55, 11}}},
        {"TestSigDelayWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"TestSigEnaCopy", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"DelMeasCmd", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"DelMeasOk", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"DelMeasBusy", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"DelMeasValue", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"SynchroCtrlFlag17", nullptr, U8, 1, anyValue(), {}, {}, {{55, 17}}},
        {"SynchroCtrlFlag18", nullptr, U8, 1, anyValue(), {}, {}, {{55, 18}}},
        {"RdsInternalLevelPercentage", "RdsInternalLevel_Percentage", U16, 1, upTo(1000), 100, {0x10000}, {{9, 12}}},
        {"RdsExternalLevel_dBu", "RdsExternal_level_dBu", S16, 1, between(-180, 180), 120, {0x10000}, {{9, 11}}},
        {"RdsExternalLevelOffset_dBu", "RdsExternal_level_offset_dBu", S16, 1, between(-20, 20), {}, {0x10000}, {{9, 27}}},
        {"RdsExternalGain", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"RdsFifoAlmostFullFpga", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RdsFifoStatusB", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RdsFifoStatusC", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RdsFifoFree", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RdsOutputEnable", nullptr, U8, 1, anyValue(), {}, {0x10000}, {}},
        {"RdsCtrlFlag", nullptr, U8, 1, anyValue(), {}, {0x10000}, {}},
        {"RdsCtrlWord", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RdsLevelCode", nullptr, U16, 1, anyValue(), 2048, {}, {}},
        {"RdsFpgaBlockWord", nullptr, U16, 4, anyValue(), {}, {}, {}},

        // RDS common settings and UECP slots 1..10 (element 0 is slot 1).
        {"UECPInterface", "UECP_Interface", U32, 1, upTo(1), 0, {0x10000, 0x1}, {{20, 1}}},
        {"UECPInterfaceBaudrate", "UECP_InterfaceBaudrate", U32, 1, upTo(9), 1, {0x10000}, {{20, 16}}},
        {"UECPEncoderAddr", "UECP_Encoder_addr_1", U8, 10, upTo(63), 0, {0x10000}, {{20, 3}}, false, 1, {{20, 42}}},
        {"UECPEncoderAddrEna", "UECP_Encoder_addr_1_ena", U8, 10, anyValue(), 1, {0x10000}, {}, false, 1, {{20, 41}}},
        {"UECPSiteAddr", "UECP_Site_addr_1", U16, 10, upTo(1023), 0, {0x10000}, {{20, 2}}, false, 1, {{20, 54}}},
        {"UECPSiteAddrEna", "UECP_Site_addr_1_ena", U8, 10, anyValue(), 1, {0x10000}, {}, false, 1, {{20, 53}}},
        {"UECPEncoderAddrLegacy", "UECP_Encoder_addr", U8, 1, anyValue(), {}, {0x10000}, {{20, 3}}},
        {"UECPSiteAddrLegacy", "UECP_Site_addr", U16, 1, anyValue(), {}, {0x10000}, {{20, 2}}},
        {"UECPRegAddrEna", "UECP_Reg_addr_ena", U8, 1, anyValue(), {}, {0x10000}, {{20, 19}}},
        {"UECPRegionAddr", "UECP_Region_addr", U16, 1, anyValue(), {}, {0x10000}, {{20, 20}}},
        {"UECPSectAddrEna", "UECP_Sect_addr_ena", U8, 1, anyValue(), {}, {0x10000}, {{20, 21}}},
        {"UECPSectorAddr", "UECP_Sector_addr", U16, 1, anyValue(), {}, {0x10000}, {{20, 22}}},
        {"UECPAreaAddrEna", "UECP_area_addr_ena", U8, 1, anyValue(), {}, {0x10000}, {{20, 23}}},
        {"UECPAreaAddr", "UECP_Area_addr", U16, 1, anyValue(), {}, {0x10000}, {{20, 24}}},
        {"EON", "EON", U32, 1, upTo(1), 0, {0x10000}, {{20, 17}}},
        {"TaFromTlc", nullptr, U32, 1, anyValue(), 1, {0x10000}, {}},
        {"CustomPS", "CustomPS", U32, 1, upTo(1), 1, {0x10000}, {{20, 5}}},
        {"CustomPI", "CustomPI", U32, 1, upTo(1), 1, {0x10000}, {{20, 6}}},
        {"CustomDI", "CustomDI", U32, 1, upTo(1), 1, {0x10000}, {{20, 7}}},
        {"CustomTP", "CustomTP", U32, 1, upTo(1), 1, {0x10000}, {{20, 8}}},
        {"CustomTA", "CustomTA", U32, 1, upTo(1), 1, {0x10000}, {{20, 9}}},
        {"CustomMS", "CustomMS", U32, 1, upTo(1), 1, {0x10000}, {{20, 10}}},
        {"CustomCT", "CustomCT", U32, 1, upTo(1), 1, {0x10000}, {{20, 11}}},
        {"CustomPTY", "CustomPTY", U32, 1, upTo(1), 1, {0x10000}, {{20, 12}}},
        {"CustomPTYN", "CustomPTYN", U32, 1, upTo(1), 1, {0x10000}, {{20, 13}}},
        {"CustomAF", "CustomAF", U32, 1, upTo(1), 1, {0x10000}, {{20, 14}}},
        {"CustomRT", "CustomRT", U32, 1, upTo(1), 0, {0x10000}, {{20, 15}}},
        {"CustomECC", "CustomECC", U32, 1, upTo(1), 1, {0x10000}, {{20, 18}}},
        {"CustomLanguage", "CustomLanguage", U32, 1, upTo(1), 1, {0x10000}, {{20, 60}}},
        {"CurrentRDSDSN", "Current_RDS_DSN", U8, 1, between(1, 7), 1, {0x10000}, {{20, 4}}},
        {"StandbyRDSDSN", "Standby_RDS_DSN", U8, 1, between(1, 7), 1, {0x10000}, {}},
        {"RegionalDSFromTLC", "RegionalDS_FromTLC", U8, 1, upTo(1), 0, {0x10000}, {{20, 61}}},
        {"RegionalDSN", "RegionalDSN", U8, 1, between(1, 7), 5, {0x10000}, {{20, 62}}},

        // RDS data sets 0..6 in sections 21..27; texts of two words, the
        // first character most significant.
        {"DataSetName", "DataSetName_1", U32, 7, anyValue(), 0x7461726e, {0x10000}, {{21, 37}}, false, 2, {{27, 38}}},
        {"DSN", "DSN", U8, 7, between(1, 253), 1, {0x10000}, {{21, 1}}, false, 1, {{27, 1}}},
        {"PSN", "PSN", U8, 7, anyValue(), 1, {0x10000}, {{21, 2}}, false, 1, {{27, 2}}},
        {"PST", "PST", U32, 7, upTo(1), 0, {0x10000}, {{21, 3}}, false, 1, {{27, 3}}},
        {"StaticPS0", "StaticPS0_1", U32, 7, anyValue(), 0x7461726e, {0x10000}, {{21, 4}}, false, 2, {{27, 5}}},
        {"DynPSFreq", "DynPS_Freq", U8, 7, between(2, 10), 2, {0x10000}, {{21, 6}}, false, 1, {{27, 6}}},
        {"DynPS1", "DynPS1_1", U32, 7, anyValue(), 0x72616469, {0x10000}, {{21, 7}}, false, 2, {{27, 8}}},
        {"DynPS2", "DynPS2_1", U32, 7, anyValue(), 0x72616469, {0x10000}, {{21, 9}}, false, 2, {{27, 10}}},
        {"DynPS3", "DynPS3_1", U32, 7, anyValue(), 0x72616469, {0x10000}, {{21, 11}}, false, 2, {{27, 12}}},
        {"DynPS4", "DynPS4_1", U32, 7, anyValue(), 0x72616469, {0x10000}, {{21, 13}}, false, 2, {{27, 14}}},
        {"DynPS5", "DynPS5_1", U32, 7, anyValue(), 0x72616469, {0x10000}, {{21, 15}}, false, 2, {{27, 16}}},
        {"PI", "PI", U16, 7, anyValue(), 0x5201, {0x10000}, {{21, 17}}, false, 1, {{27, 17}}},
        {"PIN", "PIN", U16, 7, anyValue(), 2048, {0x10000}, {{21, 18}}, false, 1, {{27, 18}}},
        {"DI", "DI", U8, 7, upTo(15), 1, {0x10000}, {{21, 19}}, false, 1, {{27, 19}}},
        {"TP", "TP", U32, 7, upTo(1), 0, {0x10000}, {{21, 20}}, false, 1, {{27, 20}}},
        {"TA", "TA", U32, 7, upTo(1), 0, {0x10000}, {{21, 21}}, false, 1, {{27, 21}}},
        {"MS", "MS", U32, 7, upTo(1), 1, {0x10000}, {{21, 22}}, false, 1, {{27, 22}}},
        {"CT", "CT", U32, 7, upTo(1), 1, {0x10000}, {{21, 23}}, false, 1, {{27, 23}}},
        {"PTY", "PTY", U8, 7, upTo(31), 11, {0x10000}, {{21, 24}}, false, 1, {{27, 24}}},
        {"PTYName", "PTY_Name_1", U32, 7, anyValue(), 0, {0x10000}, {{21, 25}}, false, 2, {{27, 26}}},
        {"AFN", "AFN", U8, 7, upTo(25), 0, {0x10000}, {{21, 27}}, false, 1, {{27, 27}}},
        {"AFL", "AFL_1", U32, 7, anyValue(), 0, {0x10000}, {{21, 28}}, false, 7, {{27, 34}}},
        {"AFM", "AFM", U32, 7, upTo(1), 0, {0x10000}, {{21, 35}}, false, 1, {{27, 35}}},
        {"RadioTextFlag", nullptr, U8, 7, upTo(1), 1, {0x10000}, {{21, 36}}, false, 1, {{27, 36}}},
        {"LSN", "LSN", U16, 7, upTo(4095), 0, {0x10000}, {{21, 39}}, false, 1, {{27, 39}}},
        {"LA", "LA", U8, 7, upTo(1), 0, {0x10000}, {{21, 40}}, false, 1, {{27, 40}}},
        {"EGI", "EGI", U8, 7, upTo(1), 0, {0x10000}, {{21, 41}}, false, 1, {{27, 41}}},
        {"ILS", "ILS", U8, 7, upTo(1), 0, {0x10000}, {{21, 42}}, false, 1, {{27, 42}}},
        {"DataSetEONText", "EON_1", U32, 7, upTo(7), 0, {0x10000}, {{21, 43}}, false, 6, {{27, 48}}},
        {"DataSetEONCount", nullptr, U8, 7, anyValue(), {}, {0x10000}, {}},
        {"ECC", "ECC", U8, 7, anyValue(), 224, {0x10000}, {{21, 50}}, false, 1, {{27, 50}}},
        {"LanguageCode", "LanguageCode", U8, 7, anyValue(), 21, {0x10000}, {{21, 51}}, false, 1, {{27, 51}}},
        {"TF", "TF", U8, 7, anyValue(), 1, {0x10000}, {{21, 52}}, false, 1, {{27, 52}}},
        {"RdsSequenceEnable", "DSn1_RDS_Sequence_Enable", U8, 7, anyValue(), 0, {0x10000}, {{21, 55}}, false, 1, {{27, 55}}},
        // The four parts of the group sequence: the cell holds the first code in
        // the top byte, the part the first code lowest.
        {"RdsSequenceEntry", "DSn1_RDS_Sequence_P1", U32, 7, anyValue(), 0xffffffff, {}, {{21, 56, BYTES_SWAPPED}}, true, 4,
         {{27, 59, BYTES_SWAPPED}}},
        {"RTABFlagMode", "RT_AB_FlagMode", U8, 7, upTo(2), 0, {0x10000}, {{21, 64}}, false, 1, {{27, 64}}},
        // The texts as the XML file writes them whole: the two words of the record.
        {"DataSetNameText", "DataSetName", U32, 7, anyValue(), {}, {}, {}, false, 2},
        {"StaticPS0Text", "Static_PS0", U32, 7, anyValue(), {}, {}, {}, false, 2},
        {"DynPS1Text", "Dynamic_PS1", U32, 7, anyValue(), {}, {}, {}, false, 2},
        {"DynPS2Text", "Dynamic_PS2", U32, 7, anyValue(), {}, {}, {}, false, 2},
        {"DynPS3Text", "Dynamic_PS3", U32, 7, anyValue(), {}, {}, {}, false, 2},
        {"DynPS4Text", "Dynamic_PS4", U32, 7, anyValue(), {}, {}, {}, false, 2},
        {"DynPS5Text", "Dynamic_PS5", U32, 7, anyValue(), {}, {}, {}, false, 2},


        // GSM: common keys, modem status, alarm-enable table, user slots.
        {"GSMPinEna", "GSM_PinEna", U32, 1, anyValue(), {}, {0x200}, {{51, 2}}},
        {"GSMRoamingEna", "GSM_RoamingEna", U32, 1, anyValue(), {}, {0x200}, {{51, 18}}},
        {"GSMSmsAlarmsEna", "GSM_SmsAlarmsEna", U32, 1, anyValue(), {}, {0x200}, {{51, 1}}},
        {"GSMSmsAlarmsTimerEna", "GSM_SmsAlarmsTimerEna", U32, 1, anyValue(), {}, {0x200}, {}},
        {"GSMSmsAlarmsTimerPeriod", "GSM_SmsAlarmsTimerPeriod", U32, 1, anyValue(), {}, {0x200}, {}},
        {"GSMSmsAlarmsTimerStart", "GSM_SmsAlarmsTimerStart", U32, 1, anyValue(), {}, {0x200}, {}},
        {"GSMPin", "GSM_Pin_1", U32, 2, anyValue(), {}, {0x200}, {{51, 3, PLAIN, 1}}},
        {"GSMPuk", "GSM_Puk_1", U32, 2, anyValue(), {}, {0x200}, {{51, 16, PLAIN, 1}}},
        {"GsmPinChanged", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"GSMMaxSmsHour", "GSM_MaxSmsHour", U32, 1, anyValue(), 100, {0x200}, {{51, 5}}},
        {"GSMMaxSmsDay", "GSM_MaxSmsDay", U32, 1, anyValue(), 1000, {0x200}, {{51, 6}}},
        {"GsmSendReq", nullptr, U8, 1, anyValue(), {}, {0x200}, {{51, 7}}},
        {"GSMTestSmsDestPrefix", "GSM_TestSmsDestPrefix", U16, 1, anyValue(), {}, {0x200}, {{51, 8}}},
        {"GSMTestSmsDestNr", "GSM_TestSmsDestNr", U32, 1, anyValue(), {}, {0x200}, {{51, 9}}},
        {"GSMTxLabel", "GSM_TxLabel_1", U32, 5, anyValue(), {}, {0x200}, {{51, 10, PLAIN, 1}}},
        {"GSMCopyToAllUsr", "GSM_CopyToAllUsr", U8, 1, anyValue(), {}, {0x200}, {{51, 15}}},
        {"GSMAdminSmsSupervisorEna", "GSM_AdminSmsSupervisorEna", U8, 1, anyValue(), 1, {0x200}, {{51, 19}}},
        {"GsmModemState", nullptr, U8, 1, anyValue(), 0, {}, {{52, 12}}},
        {"GsmNetTime", nullptr, BYTES24, 1, anyValue(), {}, {}, {}},
        {"GsmModemId", nullptr, BYTES24, 1, anyValue(), {}, {}, {}},
        {"GsmSimId", nullptr, BYTES24, 1, anyValue(), {}, {}, {}},
        // Published as six big-endian words into (52,1)..(52,6), on every call.
        {"GsmOperatorName", nullptr, BYTES24, 1, anyValue(), {}, {}, {}, true},
        {"GsmStatusWord", nullptr, U32, 1, anyValue(), 0, {}, {{52, 7}}},
        {"GsmRegistration", nullptr, U8, 1, anyValue(), 0, {}, {{52, 8}}},
        {"GsmSignalQuality", nullptr, U8, 1, anyValue(), 99, {}, {{52, 9}}},
        {"GsmUserAlarmEna", nullptr, U32, 288, anyValue(), {}, {}, {}, true, 10},
        {"GSMCntSentSmsHour", "GSM_CntSentSmsHour", U32, 1, anyValue(), {}, {0x200}, {{52, 10}}, true},
        {"GSMCntSentSmsDay", "GSM_CntSentSmsDay", U32, 1, anyValue(), {}, {0x200}, {{52, 11}}, true},
        {"GSMLastTimeSentSms", "GSM_LastTimeSentSms", U32, 1, anyValue(), {}, {0x200}, {}},
        // GSM users 0..4 in section 53, 5..9 in 54, twelve cells each.
        {"PhoneDestPrefix", "PhoneDestPrefix", U16, 10, anyValue(), {}, {0x200}, {{53, 1}}, false, 1, {{54, 49}}},
        {"PhoneDestNr", "PhoneDestNr", U32, 10, anyValue(), {}, {0x200}, {{53, 2}}, false, 1, {{54, 50}}},
        {"AlarmEnaBitmask", "AlarmEnaBitmask_1", U32, 10, anyValue(), {}, {0x200}, {{53, 3}}, false, 10, {{54, 60}}},

        // Alarm tables: a byte per alarm id 0..168, and the summaries.
        {"AlarmInput", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmState", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmField0", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmField1", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmField3", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmField4", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmField5", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmField6", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmField7", nullptr, U8, 169, anyValue(), {}, {}, {}},
        {"AlarmSummary", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"WarningSummary", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FailSummary", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"Flag6Summary", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"Flag7Summary", nullptr, U8, 1, anyValue(), {}, {}, {}},

        // Audio processor: the common switches and the compressor bands 0..4
        // of the working sets; no validators.
        {"ApOn", "ap_on", U8, 1, anyValue(), {}, {0x200000}, {{57, 36}}},
        {"ApEqOn", "ap_eq_on", U8, 1, anyValue(), {}, {0x200000}, {{57, 37}}},
        {"ApCmpOn", "ap_cmp_on", U8, 1, anyValue(), {}, {0x200000}, {{57, 38}}},
        {"ApCmpLogTh", "ap_cmp_log_th_0", S32, 5, anyValue(), 0, {0x200000}, {{57, 1, PLAIN, 4}}},
        {"ApCmpLogKw", "ap_cmp_log_kw_0", U32_LOW_16, 5, anyValue(), 0, {0x200000}, {{57, 3, PLAIN, 4}}},
        {"ApCmpLinRt", "ap_cmp_lin_rt_0", U32, 5, anyValue(), 100, {0x200000}, {{57, 2, PLAIN, 4}}},
        {"ApCmpMinGainDec", "ap_cmp_min_gain_dec_0", U32_LOW_BYTE, 5, anyValue(), 0, {0x200000},
         {{57, 4, PLAIN, 4}}},
        {"ApSmoothingNAttack", "ap_smoothing_n_attack_0", U32, 5, anyValue(), 1000000, {0x200000},
         {{57, 21, PLAIN, 2}}},
        {"ApSmoothingNRelease", "ap_smoothing_n_release_0", U32, 5, anyValue(), 1000000, {0x200000},
         {{57, 22, PLAIN, 2}}},
        {"ApGainLogRef", "ap_gain_log_ref_0", S16, 5, anyValue(), 0, {0x200000}, {{57, 31, PLAIN, 1}}},
        {"ApLimGainSel", "ap_lim_gain_sel", U8, 1, upTo(7), {}, {0x200000}, {{57, 47}}},
        {"ApLimPostCpr", "ap_lim_post_cpr", U8, 1, anyValue(), {}, {0x200000}, {{57, 46}}},
        {"ApEqPostCpr", "ap_eq_post_cpr", U8, 1, anyValue(), {}, {0x200000}, {{57, 57}}},
        {"ApLimLev", "ap_lim_lev", U8, 1, anyValue(), 1, {0x200000}, {{57, 58}}},
        {"ApCommonLoad", "ap_common_load", U8, 1, anyValue(), {}, {0x200000}, {{57, 61}}},
        {"ApCommonModified", "ap_common_modified", U8, 1, anyValue(), {}, {0x200000}, {{57, 62}}},
        {"ApEqLoad", "ap_eq_load", U8, 1, anyValue(), {}, {0x200000}, {{57, 43}}},
        {"ApEqModified", "ap_eq_modified", U8, 1, anyValue(), {}, {0x200000}, {{57, 44}}},
        {"ApCmpLoad", "ap_cmp_load", U8, 1, anyValue(), {}, {0x200000}, {{57, 40}}},
        {"ApCmpModified", "ap_cmp_modified", U8, 1, anyValue(), {}, {0x200000}, {{57, 41}}},
        {"ApEqGain", "ap_eq_gain", S16_IN_S32, 1, anyValue(), {}, {0x200000}, {{58, 1}}},
        // Band 6 has no cells of its own: the table checks bands 0 and 6 and the
        // cells of band 0.
        {"ApEqFreqC", "ap_eq_freq_c_0", U32, 7, anyValue(), {}, {0x200000}, {{58, 2, PLAIN, 3, 6}}},
        {"ApEqBandGain", "ap_eq_gain_0", U32, 7, anyValue(), {}, {0x200000}, {{58, 3, PLAIN, 3, 6}}},
        {"ApEqQFactor", "ap_eq_q_factor_0", U32, 7, anyValue(), {}, {0x200000}, {{58, 4, PLAIN, 3, 6}}},
        {"ApEqLlShelving", "ap_eq_ll_shelving", U8, 1, anyValue(), {}, {0x200000}, {{58, 20}}},
        {"ApEqHShelving", "ap_eq_h_shelving", U8, 1, anyValue(), {}, {0x200000}, {{58, 21}}},
        {"ApCommonName", "ap_common_name", U32, 10, anyValue(), {}, {}, {}, false, 4},
        {"ApEqName", "ap_eq_name", U32, 14, anyValue(), {}, {}, {}, false, 4},
        {"ApCmpName", "ap_cmp_name", U32, 14, anyValue(), {}, {}, {}, false, 4},
        {"ApStatus", nullptr, S16, 5, anyValue(), {}, {}, {}},
        {"ApCmpSaveSet", nullptr, U8, 1, anyValue(), {}, {}, {{57, 39}}},
        {"ApEqSaveSet", nullptr, U8, 1, anyValue(), {}, {}, {{57, 42}}},
        {"ApCommonSaveSet", nullptr, U8, 1, anyValue(), {}, {}, {{57, 60}}},
        {"ApByte45", nullptr, U8, 1, anyValue(), {}, {}, {{57, 45}}},
        {"ApByte49", nullptr, U8, 1, anyValue(), {}, {}, {{57, 49}}},
        {"ApByte48", nullptr, U8, 1, anyValue(), {}, {}, {{57, 48}}},
        {"ApByte50", nullptr, U8, 1, anyValue(), {}, {}, {{57, 50}}},
        {"ApByte56", nullptr, U8, 1, anyValue(), {}, {}, {{57, 56}}},
        {"ApLimByte", nullptr, U8, 1, anyValue(), 31, {}, {{57, 59}}},
        {"ApWord23", nullptr, U32, 1, anyValue(), {}, {}, {{58, 23}}},
        {"ApWord24", nullptr, U32, 1, anyValue(), {}, {}, {{58, 24}}},
        {"ApEconOn", "ap_econ_on", U8, 1, anyValue(), {}, {0x40}, {{58, 25}}},
        {"ApEconReference", "ap_econ_reference", U8, 1, anyValue(), {}, {0x40}, {{58, 26}}},
        {"ApEconRatio", "ap_econ_ratio", U8, 1, anyValue(), {}, {0x40}, {{58, 27}}},

        // FPGA region: control-frame inputs and status-block items.
        {"AesEbuSel", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ClipperDevLimitCode", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"NCOOffsetFineFreq", "NCO_offset_fine_freq", U16, 1, upTo(511), 0, {0x40000}, {{9, 19}}},
        {"FpgaOutSelect", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"RfLoopStatusFlag", nullptr, U32, 1, anyValue(), {}, {0x40000}, {}},
        {"MeasuredMpxLevelRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MeasuredLeftLevelRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MeasuredRightLevelRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MeasuredAuxLevelRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MeasuredPilotLevelRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"BackupLFreqDevRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"BackupRFreqDevRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MeasuredFmDeviationRaw", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"MeasuredMpxDeviationB", nullptr, U32, 1, anyValue(), {}, {}, {{12, 12}}},
        {"MeasuredLeftLevel_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 8}}},
        {"MeasuredRightLevel_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 9}}},
        {"MeasuredFmDeviation", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"MeasuredPilotDeviation", nullptr, U32, 1, anyValue(), {}, {}, {{12, 6}}},
        {"MeasuredMpxDeviation", nullptr, U32, 1, anyValue(), {}, {}, {{12, 2}}},
        {"MeasuredMpxLevel_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 7}}},
        {"MeasuredLeftDeviation", nullptr, U32, 1, anyValue(), {}, {}, {{12, 3}}},
        {"MeasuredRightDeviation", nullptr, U32, 1, anyValue(), {}, {}, {{12, 4}}},
        {"MeasuredAuxDeviation", nullptr, U32, 1, anyValue(), {}, {}, {{12, 5}}},
        {"MeasuredAuxLevel_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 10}}},
        {"MeasuredPilotLevel_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 11}}},
        {"MeasuredMpxLevelB_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 13}}},
        {"PrimDeviation", nullptr, U32, 1, anyValue(), {}, {}, {{12, 14}}},
        {"PrimLevel_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 15}}},
        {"SecDeviation", nullptr, U32, 1, anyValue(), {}, {}, {{12, 16}}},
        {"SecLevel_dB", nullptr, S16, 1, anyValue(), {}, {}, {{12, 17}}},
        {"BackupLFreqDev", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"BackupRFreqDev", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"BackupLFreqDevHz", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"BackupRFreqDevHz", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"FpgaVerMajor", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FpgaVerMinor", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FpgaVerRevision", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FpgaBank1Std", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FpgaBank2Std", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FpgaMute", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"FpgaBank3Std", nullptr, U8, 1, anyValue(), {}, {}, {}},

        // Transmitter-logic region.
        {"FunctionalType", "Functional_type", U32, 1, between(1, 11), 11, {0x2000}, {{3, 3}}},
        {"AmplifierNumber", "Amplifier_number", U8, 1, upTo(4), {}, {0x2000}, {{3, 5}}},
        {"AmplifierType", "Amplifier_type", U32, 1, between(21000, 21999), {}, {0x2000}, {{3, 6}}},
        {"MultiAmplifierTransmitter", "Multi_amplifier_transmitter", U32, 1, upTo(1), {}, {0x2000}, {{3, 8}}},
        {"LocalTimeEnable", "local_time_enable", U8, 1, upTo(1), {}, {0x8}, {{13, 36}}},
        {"LocalMaxTime", "local_max_time", U8, 1, between(1, 24), 1, {0x2000}, {{13, 6}}},
        {"RetryBeforeLockout", "Retry_Before_Lockout", U8, 1, between(1, 10), 3, {0x2000}, {{5, 13}}},
        {"WaitBeforeRetry", "Wait_Before_Retry", U8, 1, anyValue(), 15, {0x2000}, {{5, 14}}},
        {"LockoutProcTime", "Lockout_Proc_Time", U16, 1, anyValue(), 60, {0x2000}, {{5, 15}}},
        {"SWRFoldback", "SWR_Foldback", U8, 1, upTo(1), {}, {0x2000}, {{5, 20}}},
        {"EnableCustomExtAmpRefPower", "Enable_Custom_Ext_Amp_Ref_Power", U32, 1, upTo(1), {}, {0x2000}, {{13, 4}}},
        {"ExciterMode", "Exciter_Mode", U32, 1, upTo(2), {}, {0x2000}, {{13, 5}}},
        {"SelectWrite", "Select_Write", U32, 1, anyValue(), {}, {0x2000}, {{13, 9}}},
        {"TLCType", "TLC_Type", U32, 1, upTo(1), {}, {0x2000}, {{13, 10}}},
        {"ControlSerialAddress", "Control_Serial_Address", U8, 1, anyValue(), {}, {0x2000}, {{13, 14}}},
        {"ExternalAmplifierVoltageSupply", "External_amplifier_voltage_supply", U16, 1, between(200, 510), {}, {0x2000}, {{13, 16}}},
        {"ChangeOverConnectionTimeout", "ChangeOver_Connection_Timeout", U8, 1, anyValue(), 20, {0x2000}, {{13, 17}}},
        {"LTXConnectionTimeout", "LTX_Connection_Timeout", U8, 1, between(5, 60), 20, {0x2000}, {{13, 34}}},
        {"TemperatureOffset", "Temperature_Offset", S32, 1, between(-100, 100), {}, {0x2000}, {{13, 18}}},
        {"LocalFromChangeOver", "local_from_change_over", U32, 1, upTo(1), {}, {0x8}, {{13, 40}}},
        {"FSKSignEna", "FSK_SignEna", U8, 1, upTo(1), 0, {0x2000}, {{13, 52}}},
        {"FSKTxId", "FSK_TxId_1", U32, 2, anyValue(), 0x5441524E, {0x2000}, {{13, 53, PLAIN, 1}}},
        {"FSKSignTimeStart", "FSK_SignTimeStart", U32, 1, anyValue(), 0, {0x2000}, {{13, 55}}},
        // Power region: the nominal powers and the mirrored thresholds set
        // other rows too and are tested with them (powerSettingsTest).
        {"TransmitterNominalPower", "Transmitter_nominal_power", BYTES_BY_HAND, 1, boundedByOtherItems(), {}, {0x2000}, {{5, 1}}},
        {"TxMaxNomPower", "Tx_Max_Nom_Power", S16, 1, boundedByOtherItems(), {}, {0x2000}, {{5, 22}}},
        {"TxNominalPowerLinear", nullptr, U32, 1, upTo(60000000), {}, {0x2000}, {{5, 19}}},
        {"TransmitterLowPowerAlarmThreshold", "Transmitter_low_power_alarm_threshold", BYTES_BY_HAND, 1, between(1, 100), {}, {0x2000}, {{5, 2}}},
        {"TransmitterReflectedPowerAlarmThreshold", "Transmitter_reflected_power_alarm_threshold", U16, 1, between(70, 170), {}, {0x2000}, {{5, 3}}},
        {"TransmitterLowPowerWarningThreshold", "Transmitter_low_power_warning_threshold", BYTES_BY_HAND, 1, between(1, 100), {}, {0x2000}, {{5, 4}}},
        {"TransmitterReflectedPowerWarningThreshold", "Transmitter_reflected_power_warning_threshold", U16, 1, between(70, 200), {}, {0x2000}, {{5, 5}}},
        {"ExciterNominalPower", "Exciter_nominal_power", BYTES_BY_HAND, 1, boundedByOtherItems(), {}, {0x2000}, {}},
        {"ExciterNominalPowerLinear", nullptr, U32, 1, anyValue(), {}, {}, {}},
        {"ExciterLowPowerAlarmThreshold", "Exciter_low_power_alarm_threshold", BYTES_BY_HAND, 1, between(1, 100), {}, {0x2000}, {{5, 7}}},
        {"ExciterLowPowerWarningThreshold", "Exciter_low_power_warning_threshold", BYTES_BY_HAND, 1, between(1, 100), {}, {0x2000}, {{5, 8}}},
        {"ExternalAmplifierReferencePower", "External_amplifier_reference_power", U32, 1, between(1, 0xffffffffLL), {}, {0x2000}, {{13, 3}}},
        {"DeratingOverride", nullptr, U16, 1, upTo(999), {}, {0x2000}, {{5, 16}}},
        {"TransmitterPowerUpTime", "Transmitter_PowerUp_Time", U32, 1, between(1, 300), {}, {0x2000}, {{5, 23}}},
        {"PwrDeratingFactor", "Pwr_Derating_Factor", U16, 1, upTo(60), {}, {0x2000}, {{13, 26}}},
        // Its setter re-applies the derated driver power, which marks the RF
        // power group when the driver power moves.
        {"PwrDeratingEnable", "Pwr_Derating_Enable", U8, 1, upTo(1), {}, {0x2000, 0x40000}, {{13, 25}}},
        {"TemperatureDeratingActive", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"PwrDeratingTemperature", "Pwr_Derating_Temperature", U8, 1, upTo(80), {}, {0x2000}, {{13, 27}, {10, 4}}},
        {"PwrProgDeratingEnable", "Pwr_Prog_Derating_Enable", U8, 1, upTo(1), {}, {0x2000}, {{13, 29}}},
        {"PwrProgDeratingFactor", "Pwr_Prog_Derating_Factor", U16, 1, upTo(60), {}, {0x2000}, {{13, 30}}},
        {"PwrProgDeratingTimeStart", "Pwr_Prog_Derating_TimeStart", U16, 1, upTo(1440), {}, {0x2000}, {{13, 31}}},
        {"PwrProgDeratingTimeStop", "Pwr_Prog_Derating_TimeStop", U16, 1, upTo(1440), {}, {0x2000}, {{13, 32}}},
        {"PwrProgDeratingDayWeek", "Pwr_Prog_Derating_DayWeek", U8, 1, upTo(127), {}, {0x2000}, {{13, 33}}},
        {"AdaptiveReflectedLimit", nullptr, U8, 1, anyValue(), {}, {}, {}},
        {"SwrDerating", nullptr, U16, 1, anyValue(), {}, {}, {}},
        {"TxLowPowerConsiderDerating", "Tx_Low_Power_Consider_Derating", U8, 1, anyValue(), {}, {0x2000}, {{5, 21}}},
        {"FSKSignTimePeriod", "FSK_SignTimePeriod", U8, 1, upTo(9), 0, {0x2000}, {{13, 56}}},
        {"ChangeOverSerialAddress", "Change_Over_Serial_Address", U8, 1, between(1, 255), 10, {0x2000}, {{15, 1}}},
        {"Nplus1Mode", "Nplus1_mode", U32, 1, upTo(1), 0, {0x2000}, {{15, 2}}},
        {"Nplus1MainsNumber", "Nplus1_mains_number", U8, 1, between(1, 8), 4, {0x2000}, {{15, 3}}},
        {"Nplus1HwAddressing", "Nplus1_hw_addressing", U32, 1, upTo(1), {}, {0x2000}, {{15, 9}}},
        {"Nplus1CoExtension", "Nplus1_co_extension", U8, 1, upTo(1), {}, {0x2000}, {{15, 10}}},
        {"Nplus1CoDisableTlc", "Nplus1_co_disable_tlc", U8, 1, upTo(1), {}, {0x2000}, {{15, 11}}},
    };
    // Copies the constant rows once; initialisation of a function-local static is thread-safe in
    // C++. The KeyFacts objects hold pointers to string literals and inline arrays, so a plain
    // copy is enough and nothing has to be freed.
    static const std::vector<KeyFacts> v(std::begin(rows), std::end(rows));
    return v;
}

// The bits a value of this width keeps and tests.
uint32_t widthMask(KeyWidth w)
{
    // Byte strings and texts end up in the default branch too. That does no harm where their range
    // accepts everything, since the validator test leaves such a row before it uses the mask. For
    // a hand-written key with a range, the full mask has the effect that no check on ignored high
    // bits is made.
    switch (w) {
    case U8:
    case U32_LOW_BYTE:
    // U32_READ_BYTE belongs here although its storage keeps all 32 bits: its validator is expected
    // to look at the low byte. That is why VendorId has to accept 259, whose low byte is 3.
    case U32_READ_BYTE: return 0xff;
    case U16:
    case S16:
    case S16_IN_S32:
    // Signed and unsigned 16-bit widths share the mask, as it only says which bits count. The sign
    // is dealt with separately, by readBack for stored values and by the isSigned checks for
    // ranges.
    case U32_LOW_16: return 0xffff;
    default: return 0xffffffffu;
    }
}

// What the getter gives for a value written.
uint32_t readBack(KeyWidth w, uint32_t v)
{
    // Only the two signed 16-bit widths and the word read by its low byte need a case. The
    // remaining widths return the kept bits unchanged, so U8 turns 0x16e into 0x6e and a 32-bit
    // word comes back whole.
    switch (w) {
    case S16:
    // The chain of casts matters. int16_t takes the low half and gives it a sign, int32_t widens
    // it with that sign, and uint32_t makes it comparable with what the getter returns. 0xfffd
    // becomes -3 and then 0xfffffffd; going straight from int16_t to a 16-bit unsigned type would
    // lose the upper half.
    case S16_IN_S32: return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    case U32_READ_BYTE: return v & 0xff;
    default: return v & widthMask(w);
    }
}

// A value the key accepts that differs from zero and from the default; for
// words that keep or read only their low byte, one with higher bits too.
uint32_t probeValue(const KeyFacts& p)
{
    // A range whose edges are known supplies the probe, so that setters which refuse values
    // outside their range still take it. Keys that accept everything, or whose range depends on
    // other items, use the fixed values below.
    if (!p.range.any && !p.range.byOtherItems) {
        // The upper edge, or the lower one where the upper is the zeroed value.
        uint32_t hi = static_cast<uint32_t>(p.range.hi != 0 ? p.range.hi : p.range.lo);
        // For the two low-byte widths the probe is moved up by 0x100. The validator and the getter
        // are expected to see the same low byte, so DacLevelMode is written as 0x101 and must read
        // back as 1; a setter that kept the whole word would be noticed.
        return p.width == U32_LOW_BYTE || p.width == U32_READ_BYTE ? hi + 0x100 : hi;
    }
    switch (p.width) {
    case U8: return 0xa5;
    case U16: return 0xbeef;
    // A small negative number, so that a getter that forgets to sign-extend is caught: it would
    // give 0xfffd where 0xfffffffd is expected. The published cell is expected to hold the
    // extended word too.
    case S16: return static_cast<uint32_t>(-3);
    // The low byte 0x5a is what should remain; the 0x100 above it is there to be dropped.
    case U32_LOW_BYTE: return 0x15a;
    case U32_LOW_16: return 0x2beef;
    // Built with htonl because the setter takes network order. The four bytes differ from one
    // another, so a copy with the wrong byte order cannot look right by chance.
    case IPV4: return htonl(0xc0a80102);
    // The cells in X100 form are expected to hold 1250 and those in TRUNC form 12. Both numbers
    // are written out in the store test, so changing the 12.5 here means changing them there. The
    // value is exactly representable, which keeps the hundredfold free of rounding.
    case F32: return std::bit_cast<uint32_t>(12.5f);
    // Four different bytes, so swapped or truncated copies show. S16_IN_S32 arrives here too: its
    // low half 0x5678 is positive, so it is expected back as 0x5678.
    default: return 0x12345678;
    }
}

uint32_t cellValue(const KeyFacts& p, uint32_t got)
{
    // Takes the value the getter gives, not the one written, so narrowing and sign extension have
    // already happened. Only addresses need a further step, since the pool holds them in host
    // order.
    return p.width == IPV4 ? ntohl(got) : got;
}

// The tests share this fixture because the key table works on process-wide state: the system
// image, the unit record, the change words and the pool. Whatever a test relies on has to be put
// in place here or by the test itself.
class KeyTableTest : public SandboxTest {
protected:
    // Logs and a pool are requested because setters publish into DbPool cells, and the tests read
    // those cells back.
    KeyTableTest() : SandboxTest(SANDBOX_LOGS | SANDBOX_DBPOOL) {}
    void SetUp() override
    {
        // The base set-up has to come first, as the code below writes into the image and the unit
        // record it has prepared.
        SandboxTest::SetUp();
        // Each test starts from the zeroed image, as the process does.
        memset(getSystemImage(), 0, sizeof(SystemImage));
        // Some rows keep their value in the unit record and not in the system image, so zeroing
        // the image alone would leave them with old contents. A leftover equal to a probe would
        // make the setter see no change, and the store test would miss the publish it waits for.
        memset(getUnitInfo(), 0, UNIT_INFO_BYTES);
        // The time-zone setters apply through the core's service: here one
        // that always succeeds.
        registerLocalTimeOffset([](uint32_t, uint32_t) { return 0; });
    }
    // Resets both words that a marked change touches, so the next assertion sees the effect of one
    // write only. The store test calls it before the first write and again before the repeated
    // one.
    static void clearChangeWords()
    {
        clearConfigChanged();
        clearConfigLocked();
    }
    // Looks a row up by its accessor stem, and compares text because the documented table knows
    // the ids as strings only. It is a linear search on each call, which is good enough for tests.
    // The pointer refers into cfgKeyTable itself and stays valid.
    static const CfgKeyDesc* row(const char* id)
    {
        for (const CfgKeyDesc& d : cfgKeyTable) {
            if (strcmp(d.id, id) == 0)
                return &d;
        }
        // An unknown id gives nullptr, not a failure, so callers check the result with ASSERT_NE
        // before they use it. The first test turns the same nullptr into a message that names the
        // key.
        return nullptr;
    }
};

using Cell = std::pair<uint32_t, uint32_t>;

// Compares the two lists in both directions. One direction alone would miss half of the mistakes:
// a new row without documented values would go untested by the loops below, and an entry whose row
// has gone would have nothing to be compared with.
TEST_F(KeyTableTest, EveryRowIsDocumentedAndEveryDocumentedKeyHasARow)
{
    // Counts the entries and does not merely record them, so that a key listed twice is noticed. A
    // duplicate would otherwise be checked against two sets of facts, of which one might be out of
    // date.
    std::map<std::string, int> listed;
    for (const KeyFacts& p : documentedKeys())
        listed[p.id]++;
    // operator[] inserts a 0 for an id that is not in the map, so a row without an entry fails
    // with 0 against 1, and a row with a doubled entry with 2 against 1. The same expectation
    // covers both cases.
    for (const CfgKeyDesc& d : cfgKeyTable)
        EXPECT_EQ(listed[d.id], 1) << d.id << ": a row the documented table does not list once";
    for (const KeyFacts& p : documentedKeys())
        EXPECT_NE(row(p.id), nullptr) << p.id << ": listed, but no row";
}

TEST_F(KeyTableTest, EveryRowHasItsElementNameWidthAndCount)
{
    for (const KeyFacts& p : documentedKeys()) {
        SCOPED_TRACE(p.id);
        // ASSERT_NE ends the whole test at the first missing row, because the lines after it
        // dereference the pointer. The list of all missing rows comes from the first test, which
        // uses EXPECT_NE.
        const CfgKeyDesc* d = row(p.id);
        ASSERT_NE(d, nullptr);
        // indexBase is the accessor's number for the first element: 1 for the UECP slots, 0 for
        // most families. Asking for the name of index 0 of a UECP row would give the name for an
        // index out of range, not "UECP_Site_addr_1". The null case needs a comparison of its own,
        // as EXPECT_STREQ compares contents.
        if (p.element)
            EXPECT_STREQ(cfgElementName(d, d->indexBase), p.element);
        else
            EXPECT_EQ(cfgElementName(d, d->indexBase), nullptr);
        // A wrong count would let an accessor reach into the neighbouring storage or refuse the
        // last element. inner is checked beside it, because the flat index of a two-level family
        // is only right if both are.
        EXPECT_EQ(d->at.count, p.count);
        EXPECT_EQ(d->at.inner, p.inner);
        // The size is that of the storage, not of the values that count. U32_LOW_BYTE and
        // U32_READ_BYTE therefore end in the default branch with four bytes, although one byte of
        // them is used, as do IPV4 and F32.
        switch (p.width) {
        case U8: EXPECT_EQ(d->at.size, 1); break;
        case U16:
        case S16: EXPECT_EQ(d->at.size, 2); break;
        case BYTES6: EXPECT_EQ(d->at.size, 6); break;
        case BYTES24: EXPECT_EQ(d->at.size, 24); break;
        case BYTES2: EXPECT_EQ(d->at.size, 2); break;
        case TEXT256: EXPECT_EQ(d->at.size, 257); break; // 256 characters and a terminator
        case BYTES_BY_HAND: break;
        default: EXPECT_EQ(d->at.size, 4); break;
        }
    }
    EXPECT_STREQ(getNTPNameServerKey(), "NTP_name_server");
    // Compares addresses and not contents: the getter has to hand out the field in the image
    // itself. Callers write the server name through this pointer, and a copy would lose such a
    // write.
    EXPECT_EQ(getNTPNameServer(), getSystemImage()->sys.ntpNameServer);
}

// For each key with fixed edges, tries the edges, their outer neighbours and the same values with
// foreign high bits. Nothing is stored; cfgIsValidRow answers for a row and a raw 32-bit word.
TEST_F(KeyTableTest, ValidatorsAcceptTheirRangeEdgesAndNothingBeyond)
{
    for (const KeyFacts& p : documentedKeys()) {
        SCOPED_TRACE(p.id);
        const CfgKeyDesc* d = row(p.id);
        ASSERT_NE(d, nullptr);
        // These edges depend on what other items hold, so the zeros in the entry are no edges and
        // must not be tried.
        if (p.range.byOtherItems)
            continue;
        if (p.range.any) {
            // The four words are the ones at which a mistaken range or a signed comparison would
            // show: zero, one, the largest positive and the one with all bits set.
            for (uint32_t v : {0u, 1u, 0x7fffffffu, 0xffffffffu})
                EXPECT_EQ(cfgIsValidRow(d, v), 1) << v;
            continue;
        }
        uint32_t mask = widthMask(p.width);
        uint32_t lo = static_cast<uint32_t>(p.range.lo);
        uint32_t hi = static_cast<uint32_t>(p.range.hi);
        EXPECT_EQ(cfgIsValidRow(d, lo), 1);
        EXPECT_EQ(cfgIsValidRow(d, hi), 1);
        // The neighbour above must fail even where the addition leaves the width.
        // ChangeOverSerialAddress ends at 255: 256 has the low byte 0, which is below its lower
        // edge 1. ExternalAmplifierReferencePower ends at 0xffffffff: the sum wraps round to 0,
        // again below 1.
        EXPECT_EQ(cfgIsValidRow(d, hi + 1), 0);
        // An unsigned range that starts at 0 has nothing below it, so the check is left out for
        // it. For a signed range lo - 1 is a real neighbour: with -450 as the lower edge, -451 has
        // to be refused.
        if (p.range.lo > 0 || p.range.isSigned) {
            EXPECT_EQ(cfgIsValidRow(d, lo - 1), 0);
        }
        // Only the value's width is tested: the same values with other high
        // bits pass and fail alike.
        if (mask != 0xffffffffu && !p.range.whole) {
            EXPECT_EQ(cfgIsValidRow(d, (hi & mask) + mask + 1), 1);
            EXPECT_EQ(cfgIsValidRow(d, ((hi + 1) & mask) + mask + 1), 0);
            if (p.range.isSigned) {
                // A signed 16-bit value may arrive without its sign extension. With -80 as the
                // lower edge, 0xffb0 has to be accepted just as 0xffffffb0 is, and 0xffaf, which
                // is -81, refused. A validator that compared the plain word would take both for
                // large positive numbers.
                EXPECT_EQ(cfgIsValidRow(d, lo & mask), 1);
                EXPECT_EQ(cfgIsValidRow(d, (lo - 1) & mask), 0);
            }
        }
    }
    // The named validators are the rows'.
    EXPECT_EQ(isValidFrequencyDeviation(366), 1); // low byte 110
    // The calls from here on go through the generated functions, to show that each one is tied to
    // its own row. Neighbouring keys have different edges, 110 and 147, so a function bound to the
    // wrong row would answer differently.
    EXPECT_EQ(isValidFrequencyDeviation(111), 0);
    EXPECT_EQ(isValidRelativeFreqDev(147), 1);
    EXPECT_EQ(isValidRelativeDevLimit(148), 0);
    // 0x101 has the low byte 1 and passes, while 2 fails on its low byte.
    EXPECT_EQ(isValidDacLevelMode(0x101), 1);
    EXPECT_EQ(isValidDacLevelMode(2), 0);
    EXPECT_EQ(isValidClipperDeviationLimiter(111), 0);
    // 259 is 256 + 3, and 3 lies within 0 to 4.
    EXPECT_EQ(isValidVendorId(259), 1);
    EXPECT_EQ(isValidLevelMpxOffset_dBu(static_cast<uint32_t>(-21)), 0);
}

// Writes a probe, applies the default and looks at what is left. NClock starts from 0xa5 and must
// end at 10; BoardOutputPower has no default and must keep its probe, 30. Only the first element
// of a family is tried.
TEST_F(KeyTableTest, DefaultsAreTheDocumentedOnesAndOnlyRowsWithADefaultApplyOne)
{
    for (const KeyFacts& p : documentedKeys()) {
        SCOPED_TRACE(p.id);
        const CfgKeyDesc* d = row(p.id);
        ASSERT_NE(d, nullptr);
        // These widths hold byte strings or have accessors of their own, so a word written with
        // cfgSetElement would prove nothing about them.
        if (p.width == BYTES6 || p.width == BYTES24 || p.width == BYTES2 || p.width == TEXT256 ||
            p.width == BYTES_BY_HAND)
            continue;
        uint32_t probe = probeValue(p);
        // The probe has to go in first: on a zeroed image a key without a default and a key whose
        // default is 0 would look the same afterwards. Writing through the row's own setter means
        // its side effects happen too, as they would in service.
        cfgSetElement(d, d->indexBase, probe);
        cfgApplyDefault(d);
        // Both outcomes go through readBack, since the getter narrows the value either way. A
        // default of -20 in a signed 16-bit row is thus expected as 0xffffffec, and the kept probe
        // 0x15a of a low-byte row as 0x5a.
        uint32_t want = p.def ? readBack(p.width, static_cast<uint32_t>(*p.def)) : readBack(p.width, probe);
        EXPECT_EQ(cfgGetElement(d, d->indexBase), want);
    }
}

// Rows whose setters also store and publish other rows' items (a partner
// key, the routing and matrix words, a loaded set): after them, the other
// rows' cells hold what those setters published.
bool publishesOtherRows(const std::string& id)
{
    // Keep this list short: for a key named here the store test takes the current contents of all
    // earlier cells as right, so an unwanted write by that key into another row's cell goes
    // unnoticed. A key belongs here only if its setter really publishes on behalf of others. The
    // set is built once and then only searched.
    static const std::set<std::string> ids = {
        "LevelPilotPercentage", "PilotDevHz",     "RdsDevHz",     "RdsInternalLevelPercentage",
        "InputDelay",           "AddedDelay",     "OutputConfiguration", "InputBackup",
        "InputBackupRds",       "ClipperProfile", "MpxChSrc",     "ApCommonLoad",
        "ApEqLoad",             "ApCmpLoad",      "UECPEncoderAddrEna", "UECPSiteAddrEna",
        "RdsLevelCode",
        // The derating settings re-apply the driver power, published in (5,6).
        "PwrDeratingEnable", "PwrProgDeratingEnable", "SwrDerating", "DeratingOverride"};
    return ids.count(id) != 0;
}

// The main check of the setters. For the first and the last element of each family it writes a
// probe and compares the value read back, the change words and the cells published so far, then
// repeats the write and expects no effect. At the end the same cells are read from a second
// process.
TEST_F(KeyTableTest, EveryRowStoresPublishesAndMarksOnceAndNotAgainForTheSameValue)
{
    // Grows from key to key and is not emptied between them, so the cells of earlier keys are
    // checked again after each later write. A row that publishes into somebody else's cell is
    // caught at once, with the name of the key that did it in the trace.
    std::map<Cell, uint32_t> expectedCells;
    // Room for the complete image, allocated once outside the loop. The vectors live on the heap,
    // so the size of the image does not weigh on the stack.
    std::vector<uint8_t> before(sizeof(SystemImage)), after(sizeof(SystemImage));

    for (const KeyFacts& p : documentedKeys()) {
        SCOPED_TRACE(p.id);
        const CfgKeyDesc* d = row(p.id);
        ASSERT_NE(d, nullptr);
        // There is no common way to write these two: a text is reached by its address, and
        // hand-written items have signatures of their own.
        if (p.width == TEXT256 || p.width == BYTES_BY_HAND)
            continue;
        // The first and the last element, by the accessor's index (a
        // two-level family by its flat index).
        uint32_t last = p.count * p.inner - 1u;
        // First and last are enough to reveal a wrong offset, stride or step. For
        // RdsSequenceEntry, with 7 data sets of 4 parts, the last flat index is 7 * 4 - 1 = 27. A
        // single item has last == 0 and is tried once only.
        std::vector<uint32_t> elements = {0};
        if (last > 0)
            elements.push_back(last);
        for (uint32_t e : elements) {
            // e counts from 0 for the table in this file, i is what the row expects. The last of
            // ten UECP slots is e = 9 and i = 10. Two-level families are addressed by their flat
            // index, which has no base added.
            uint32_t i = e + (p.inner > 1 ? 0 : d->indexBase);
            SCOPED_TRACE(e);
            // Six different bytes, so a swapped or shifted copy is seen. The same array serves all
            // byte-string widths; for the two-character codes only 0x02 and 0x11 are used.
            const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
            const bool bytes = p.width == BYTES6 || p.width == BYTES24 || p.width == BYTES2;
            // BYTES24 gets six bytes as well, although it has room for 24. The length is passed
            // both to the setter and to memcmp, so the bytes behind it are neither written nor
            // compared.
            const size_t nBytes = p.width == BYTES2 ? 2 : 6;
            uint32_t v = probeValue(p);
            // Without this the groups marked by the previous key, or by the first element of this
            // one, would still be set and would hide a row that marks nothing.
            clearChangeWords();
            if (bytes) {
                cfgSetBytes(d, i, mac, nBytes);
                // cfgGetBytes is given no length and copies the whole element, so the buffer has
                // to hold the longest one tried here, 24 bytes.
                uint8_t back[32] = {};
                cfgGetBytes(d, i, back);
                EXPECT_EQ(memcmp(back, mac, nBytes), 0);
            } else {
                // Set and get both go through the generic row functions, so what is tested is the
                // row with its hooks and not a particular generated accessor.
                cfgSetElement(d, i, v);
                EXPECT_EQ(cfgGetElement(d, i), readBack(p.width, v));
            }

            uint32_t groups = 0;
            for (uint32_t g : p.groups)
                groups |= g;
            // An exact comparison: a group too many fails just like one that is missing.
            // OutputConfiguration shows why the probe matters here: it is written with 62, its
            // upper edge, and its third group belongs to that value.
            EXPECT_EQ(getConfigChanged(), groups);
            // Marking any group is expected to set the lock word to 2; a key without groups has to
            // leave it at 0. The value does not depend on which group or how many were marked.
            EXPECT_EQ(getConfigLocked(), groups ? 2 : 0);
            // Element 0 uses cells in any case. A later element uses lastCells if the entry has
            // them, or else the cells of element 0 moved on by the step.
            const FewOf<KeyCell, 8>& cellsOf = e > 0 && !p.lastCells.empty() ? p.lastCells : p.cells;
            // Mirrors the choice made above. Cells from lastCells are final addresses, so no step
            // is added to them; otherwise the step is multiplied by e. For ApSmoothingNAttack,
            // with item 21 and step 2, element 4 is at item 29. e is captured by value and p by
            // reference, which is fine as the lambda does not outlive the loop turn.
            auto cellOfElement = [e, &p](const KeyCell& c) {
                return p.lastCells.empty() ? Cell{c.section, c.item + c.step * e} : Cell{c.section, c.item};
            };
            // A cell only the first elements of a family have.
            auto hasCell = [e](const KeyCell& c) { return e < c.elements; };
            // Takes over what the setter has just published for other rows. This has to happen
            // before the row's own cells are entered below, so that those still get the strict
            // expectation and not simply whatever the pool holds.
            if (publishesOtherRows(p.id)) {
                for (auto& [at, want] : expectedCells)
                    want = readDbAreaCell(at.first, at.second);
            }
            for (const KeyCell& c : cellsOf) {
                if (!hasCell(c))
                    continue;
                // The chain turns the probe into the word the cell should hold, entry by entry, as
                // one key may publish in several forms: FrontMacActive goes out both as six single
                // bytes and as two words. For a swapped cell the probe 0x12345678 becomes
                // 0x78563412.
                if (c.form == BYTES_SWAPPED) {
                    expectedCells[cellOfElement(c)] = __builtin_bswap32(readBack(p.width, v));
                } else if (c.form == MAC_WORDS) {
                    // Bytes 0 to 3 of mac, first byte on top, make the first word; bytes 4 and 5
                    // make the low half of the second, whose upper half stays 0. The step is not
                    // used: the keys with this form are single items.
                    expectedCells[{c.section, c.item}] = 0x02112233u;
                    expectedCells[{c.section, c.item + 1u}] = 0x4455u;
                } else if (c.form == BYTE_CELLS) {
                    // Six consecutive cells, one byte in each, beginning at the listed item:
                    // FrontMacActive fills items 13 to 18 of section 2 and RearMacActive items 19
                    // to 24, so the two runs touch but do not overlap.
                    for (uint32_t k = 0; k < 6; k++)
                        expectedCells[{c.section, c.item + k}] = mac[k];
                } else if (c.form == X100) {
                    // 12.5 * 100, the probe for F32 rows. Only float keys may use this form, since
                    // the number does not follow from v.
                    expectedCells[cellOfElement(c)] = 1250;
                } else if (c.form == TRUNC) {
                    expectedCells[cellOfElement(c)] = 12;
                } else if (c.form == STORED) {
                    // The word as it was written, before the getter narrows it. This is the one
                    // form in which the cell may hold more bits than the getter returns.
                    expectedCells[cellOfElement(c)] = v;
                } else if (c.form == NEGATED) {
                    // TimeSyncDone is published as its opposite. The probe is not zero, so 0 is
                    // expected; the cell would show 1 only after a write of 0.
                    expectedCells[cellOfElement(c)] = readBack(p.width, v) == 0 ? 1 : 0;
                } else {
                    // The usual case: the cell holds what the getter gives, sign extension
                    // included. DriverPower takes the probe -3, and its cell is expected to hold
                    // 0xfffffffd, not 0xfffd. A reader of the pool can thus treat the word as a
                    // signed 32-bit number.
                    expectedCells[cellOfElement(c)] = cellValue(p, readBack(p.width, v));
                }
            }
            // Goes through all cells collected so far and not only those of this key. The work
            // grows with the square of the number of cells, which is the price for naming the
            // guilty key directly.
            for (const auto& [at, want] : expectedCells)
                EXPECT_EQ(readDbAreaCell(at.first, at.second), want) << at.first << "," << at.second;
            // The cells already hold the expected words at this point, so leaving early does not
            // upset the check at the end.
            if (p.storesAlways)
                continue;

            // The same value again: nothing published, marked or run.
            for (const KeyCell& c : cellsOf) {
                // Replaces the published word by a marker that no probe produces. If the repeated
                // write published, the marker would be gone, even though the value written would
                // be the same as before.
                if (hasCell(c))
                    setDbAreaCell(cellOfElement(c).first, cellOfElement(c).second, 0xdeadbeef);
            }
            clearChangeWords();
            // Taken after the first write, so the image already holds the probe and the effects of
            // the row's hooks. Any difference after the second write comes from that write alone.
            memcpy(before.data(), getSystemImage(), before.size());
            if (bytes)
                cfgSetBytes(d, i, mac, nBytes);
            else
                cfgSetElement(d, i, v);
            memcpy(after.data(), getSystemImage(), after.size());
            // Covers the whole image, so a hook that counts calls or raises a flag in some other
            // field is found as well as a change to the key's own value.
            EXPECT_EQ(before, after) << "a hook or a store ran for an unchanged value";
            // An unchanged value must leave the change words at 0. This matters for loading:
            // storing the values that are already held must not look like a change of the
            // configuration.
            EXPECT_EQ(getConfigChanged(), 0u);
            EXPECT_EQ(getConfigLocked(), 0);
            for (const KeyCell& c : cellsOf) {
                if (!hasCell(c))
                    continue;
                auto [section, item] = cellOfElement(c);
                EXPECT_EQ(readDbAreaCell(section, item), 0xdeadbeef);
                // Puts the right word back, because the checks for later keys and the read by the
                // child process go through this cell again. expectedCells has an entry for it, as
                // the loop above has just made one.
                setDbAreaCell(section, item, expectedCells[{section, item}]);
            }
        }
    }

    // What every row published, as another process reads it.
    std::vector<Cell> cells;
    // cells and read are filled in the same turn of the loop, so index n means the same cell in
    // both, and also in seen, which the child fills in the order it was asked.
    std::vector<DbCell> read;
    for (const auto& e : expectedCells) {
        cells.push_back(e.first);
        read.push_back(dbCell(e.first.first, e.first.second));
    }
    std::vector<uint32_t> seen;
    // Reading from another process shows that the words are in shared memory and not merely in a
    // copy this process keeps. ASSERT stops the test here if the child fails, as seen could then
    // be too short for the loop below.
    ASSERT_EQ(readDbPoolCellsInChild(read, &seen), 0);
    for (size_t n = 0; n < cells.size(); n++)
        EXPECT_EQ(seen[n], expectedCells[cells[n]]) << "cell (" << cells[n].first << ", " << cells[n].second << ")";
}

// Covers the three ways a name comes about: a fixed text, a text with a number and a fallback for
// other indexes, and a format with one or two numbers.
TEST_F(KeyTableTest, ElementNamesFollowTheirRowsRule)
{
    EXPECT_STREQ(getFrontEthernetIPGatewayKey(), "front_Ethernet_IP_gateway");
    EXPECT_STREQ(getRearEthernetAutonegKey(), "rear_Ethernet_Autoneg");
    EXPECT_STREQ(getNClockKey(), "n_clock");
    EXPECT_STREQ(getForceDacLevelKey(), "force_dac_level");
    EXPECT_STREQ(getVrlDataFormatKey(), "VrlDataFormat");
    EXPECT_STREQ(getStandardTypeKey(), "standard_type");
    // The numbered names reach further than the storage: the family has five bands, 0 to 4, yet
    // index 5 still gets a number of its own. From 6 on the name ends in "n". Getting a name
    // therefore does not mean that the element exists.
    EXPECT_STREQ(getApCmpLogThKey(9), "ap_cmp_log_th_n");
    EXPECT_STREQ(getApCmpLogThKey(5), "ap_cmp_log_th_5");
    EXPECT_STREQ(getApGainLogRefKey(6), "ap_gain_log_ref_n");
    // A literal name is the same for every index.
    EXPECT_EQ(cfgElementName(row("NClock"), 300), row("NClock")->name);

    // The numbered and formatted rules, as the families of later sections use them.
    struct Case {
        // The cases carry complete descriptors built on the spot, so rules can be tried that need
        // no row in the table. Fields that are not named are value-initialised or take their own
        // defaults, and cfgElementName is called with nothing but the descriptor and the index.
        CfgKeyDesc d;
        uint32_t index;
        const char* name;
    };
    // For the numbered rule the index is first cut to its low byte, so 256 + 3 names element 3,
    // and is then compared with firstCase and lastCase; nameBase is added only to the printed
    // number. With two numbers, the flat index 2 * 16 + 3 splits into 2 and 3 by inner = 16, and
    // both bases of 1 turn it into "DSn3_RDS_Sequence_P4". Without an innerBase the second number
    // counts from 0.
    const Case cases[] = {
        {{.nameRule = NAME_NUMBERED, .name = "ap_cmp_log_th", .lastCase = 5}, 0, "ap_cmp_log_th_0"},
        {{.nameRule = NAME_NUMBERED, .name = "ap_cmp_log_th", .lastCase = 5}, 5, "ap_cmp_log_th_5"},
        {{.nameRule = NAME_NUMBERED, .name = "ap_cmp_log_th", .lastCase = 5}, 6, "ap_cmp_log_th_n"},
        {{.nameRule = NAME_NUMBERED, .name = "ap_cmp_log_th", .lastCase = 5}, 9, "ap_cmp_log_th_n"},
        {{.nameRule = NAME_NUMBERED, .name = "ap_cmp_log_th", .lastCase = 5}, 256 + 3, "ap_cmp_log_th_3"},
        // Counted from 1 over a 0-based index.
        {{.nameRule = NAME_NUMBERED, .name = "GSM_TxLabel", .lastCase = 4, .nameBase = 1}, 0, "GSM_TxLabel_1"},
        {{.nameRule = NAME_NUMBERED, .name = "GSM_TxLabel", .lastCase = 4, .nameBase = 1}, 4, "GSM_TxLabel_5"},
        {{.nameRule = NAME_NUMBERED, .name = "GSM_TxLabel", .lastCase = 4, .nameBase = 1}, 5, "GSM_TxLabel_n"},
        // Indexed by a number that starts at 1: index 0 has no numbered case.
        {{.nameRule = NAME_NUMBERED, .name = "UECP_Site", .firstCase = 1, .lastCase = 10}, 0, "UECP_Site_n"},
        {{.nameRule = NAME_NUMBERED, .name = "UECP_Site", .firstCase = 1, .lastCase = 10}, 10, "UECP_Site_10"},
        // Another name for the other indexes.
        {{.nameRule = NAME_NUMBERED, .name = "UECP_Site_addr", .firstCase = 1, .lastCase = 10, .nameOther = ""},
         11, ""},
        {{.nameRule = NAME_NUMBERED, .name = "EON", .lastCase = 5, .nameBase = 1, .nameOther = "EON_INVALID"}, 6,
         "EON_INVALID"},
        {{.nameRule = NAME_FORMAT, .name = "DSn%u_PI", .nameBase = 1}, 6, "DSn7_PI"},
        {{.nameRule = NAME_FORMAT, .name = "DSn%u_RDS_Sequence_P%u", .nameBase = 1, .innerBase = 1, .at = {.inner = 16}},
         2 * 16 + 3, "DSn3_RDS_Sequence_P4"},
        {{.nameRule = NAME_FORMAT, .name = "DSn%u_RDS_LabellingCode_Var%u", .nameBase = 1, .at = {.inner = 4}}, 5,
         "DSn2_RDS_LabellingCode_Var1"},
    };
    // The message prints the base name and the index, as several cases share one base name.
    for (const Case& c : cases)
        EXPECT_STREQ(cfgElementName(&c.d, c.index), c.name) << c.d.name << " " << c.index;

    // Names built into buffers stay valid for a few more names.
    const char* a = cfgElementName(&cases[0].d, 1);
    // Asks for a second name before the first is compared. With a single shared buffer a would now
    // read "GSM_TxLabel_3". The validity is limited to a few further calls, so a name that is
    // needed for longer has to be copied.
    const char* b = cfgElementName(&cases[5].d, 2);
    EXPECT_STREQ(a, "ap_cmp_log_th_1");
    EXPECT_STREQ(b, "GSM_TxLabel_3");
}

// An index is cut to its low byte and then compared with the count. Of the 256 possible bytes the
// alarm tables use 0 to 168, so 169 to 255 have to be refused by the setters and read as 0 by the
// getters.
TEST_F(KeyTableTest, IndexedFamiliesUseTheLowByteAndRefuseIndexesBeyondTheirCount)
{
    // Adding 256 leaves the low byte as it was, so the write goes to the same alarm. The two reads
    // below confirm it both ways: with the plain id and with the larger index.
    setAlarmInput(256 + ALARM_GROUP_AMP, 1); // addresses ALARM_GROUP_AMP
    EXPECT_EQ(getAlarmInput(ALARM_GROUP_AMP), 1);
    EXPECT_EQ(getAlarmInput(256 + ALARM_GROUP_AMP), 1);

    std::vector<uint8_t> before(sizeof(SystemImage)), after(sizeof(SystemImage));
    memcpy(before.data(), getSystemImage(), before.size());
    // 169 is the first index past the end, where a check with <= instead of < would show. 200 and
    // 255 are further out, and the calls cover the plain byte tables as well as the flag bytes
    // inside the alarm records.
    setAlarmInput(169, 1);
    setAlarmState(200, 1);
    setAlarmField0(255, 1);
    setAlarmField7(169, 1);
    memcpy(after.data(), getSystemImage(), after.size());
    EXPECT_EQ(before, after) << "a refused index wrote into the image";
    // A refused getter returns 0, which looks the same as an alarm that is off. Callers cannot
    // tell the two apart from the value.
    EXPECT_EQ(getAlarmInput(169), 0);
    EXPECT_EQ(getAlarmField0(255), 0);

    // The last id is a real element, and the flag bytes land in their record.
    setAlarmField5(168, 1);
    // The numbered accessors are views of single bytes in one record per alarm: field 0 is mute
    // and field 5 is warning. Reading them through the struct shows that the row's offset and
    // stride match the declared layout; field 3 of the same record has to stay untouched.
    setAlarmField0(ALARM_FREQUENCY_MUTE, 1);
    EXPECT_EQ(getSystemImage()->alarm.flags[168].warning, 1);
    EXPECT_EQ(getSystemImage()->alarm.flags[ALARM_FREQUENCY_MUTE].mute, 1);
    EXPECT_EQ(getAlarmField3(ALARM_FREQUENCY_MUTE), 0);
}

// Setters publish on a change by themselves; the dbUpdate functions repeat that from the stored
// value alone. The test overwrites the cells behind the setters' back and expects the publishers
// to restore them.
TEST_F(KeyTableTest, NamedPublishersCopyTheStoredValueIntoTheirCells)
{
    // Three setters fill the four cells used below, as the upgrade request goes to two of them.
    // Their group marks are left standing on purpose and are compared further down.
    setFrontEthernetIPAddress(htonl(0xc0a80102));
    setUpgradeRequest(2);
    setForceDacLevel(0x8001, 0);
    // The marker makes sure that the words read later come from the publishers and not from the
    // setters above.
    for (auto [s, i] : {std::pair{18, 3}, {49, 1}, {50, 2}, {14, 19}})
        setDbAreaCell(s, i, 0xdeadbeef);
    dbUpdateFrontEthernetIPAddress();
    dbUpdateCommandRequest(); // the upgrade request under its command-plane name
    dbUpdateForceDacLevel();
    // The cell constant stands for a section and item pair, here (18, 3). The stored address is in
    // network order and is published in host order, as by the setter.
    EXPECT_EQ(readDbAreaCell(CELL_FRONT_ETHERNET_IP_ADDRESS), 0xc0a80102u);
    EXPECT_EQ(readDbAreaCell(CELL_UPGRADE_REQUEST), 2u);
    EXPECT_EQ(readDbAreaCell(50, 2), 2u);
    EXPECT_EQ(readDbAreaCell(14, 19), 0x8001u);
    // 0x2000 comes from the address and 0x10 from the DAC level; the upgrade request belongs to no
    // group. Had a publisher marked something, a further bit would be set.
    EXPECT_EQ(getConfigChanged(), 0x2000u | 0x10u); // publishing marks nothing

    // Rows without a cell have an empty publisher.
    setStandardType(7);
    // Both calls have to be harmless for a row without cells. StandardType has just been changed,
    // so anything it published would be a nonzero cell for the count below.
    dbUpdateStandardType();
    dbUpdateAlarmInput(3);
    int published = 0;
    for (uint32_t s = 1; s <= 64; s++) {
        for (uint32_t i = 1; i <= 64; i++)
            published += readDbAreaCell(s, i) != 0;
    }
    // The nonzero cells are (18, 3), (49, 1), (50, 2) and (14, 19). Counting over the whole range
    // of sections and items finds a stray publish wherever it lands.
    EXPECT_EQ(published, 4);
}

// The old gateway is needed by whoever has to take down the former route, so it must be the
// address that was in force before the last real change.
TEST_F(KeyTableTest, GatewaysKeepThePreviousGatewayOnlyOnAChange)
{
    setFrontEthernetIPGateway(htonl(0x0a000001));
    // At this second change the first address moves to the old gateway. The first call had moved
    // the zero of the fresh image there.
    setFrontEthernetIPGateway(htonl(0x0a0000fe));
    EXPECT_EQ(getFrontEthernetIPOldGateway(), htonl(0x0a000001));
    // Writing the current address again must not run the copy. If it did, the old gateway would
    // become 0x0a0000fe, the same as the current one, and the address before it would be lost.
    setFrontEthernetIPGateway(htonl(0x0a0000fe));
    EXPECT_EQ(getFrontEthernetIPOldGateway(), htonl(0x0a000001));
    EXPECT_EQ(readDbAreaCell(CELL_FRONT_ETHERNET_IP_GATEWAY), 0x0a0000feu);

    setRearEthernetIPGateway(htonl(0xc0a80001));
    setRearEthernetIPGateway(htonl(0xc0a800fe));
    EXPECT_EQ(getRearEthernetIPOldGateway(), htonl(0xc0a80001));
    // The rear port has its own pair of fields; changing it must leave the front port's old
    // gateway as it was.
    EXPECT_EQ(getFrontEthernetIPOldGateway(), htonl(0x0a000001));
}

// 366 is 256 + 110, so the stored byte is 110, and one change is expected to mark two groups in
// the same word.
TEST_F(KeyTableTest, FrequencyDeviationMarksItsTwoGroupsAndDefaultsComeFromTheRows)
{
    setFrequencyDeviation(366); // only the low byte is kept
    EXPECT_EQ(getFrequencyDeviation(), 110);
    EXPECT_EQ(getConfigChanged(), 0x10u | 0x100000u);

    // Applies the defaults of all rows to an image in which one key has been changed.
    // FrequencyDeviation has to go from 110 to 75, while the others start from zero.
    for (const CfgKeyDesc& d : cfgKeyTable)
        cfgApplyDefault(&d);
    EXPECT_EQ(getNClock(), 10);
    EXPECT_EQ(getNBit(), 5);
    EXPECT_EQ(getKi(), 1);
    EXPECT_EQ(getKp(), 2);
    EXPECT_EQ(getKpH(), 0);
    EXPECT_EQ(getFrequencyDeviation(), 75);
    EXPECT_EQ(getRelativeFreqDev(), 100);
    EXPECT_EQ(getClipperDeviationLimiter(), 75);
    // 32768 needs the full 16 bits; read as a signed value it would be negative, so this also
    // shows that the row is unsigned.
    EXPECT_EQ(getForceDacLevel(), 32768);
    EXPECT_EQ(getClockingByteA(), 10);
    EXPECT_EQ(getClockingByteB(), 3);
    // Applying a default goes the same way as a set, so the cells have to follow the stored
    // values.
    EXPECT_EQ(readDbAreaCell(14, 6), 10u);
    EXPECT_EQ(readDbAreaCell(14, 19), 32768u);
}

// This setter returns whether it accepted the value, unlike the plain ones. A refusal has to leave
// the value, the change word and whatever is derived from the limiter as they were.
TEST_F(KeyTableTest, ClipperLimiterRefusesAbove110AndDerivesItsSettings)
{
    EXPECT_EQ(setClipperDeviationLimiter(111), 0); // also from an XML file
    // The same refusal by the generic path, which takes a row and not a named function. It returns
    // nothing that could be checked here, so the untouched value and change word are the evidence.
    cfgSetElement(cfgKeyDesc(KEY_ClipperDeviationLimiter), 0, 111);
    EXPECT_EQ(getClipperDeviationLimiter(), 0);
    EXPECT_EQ(getConfigChanged(), 0u);

    EXPECT_EQ(setClipperDeviationLimiter(110), 1);
    EXPECT_EQ(getClipperDeviationLimiter(), 110);
    // The effective limiter is a second stored value that the setter derives. With no overshoot
    // set yet, it equals the limiter itself.
    EXPECT_EQ(getClipperEffectiveLimiter(), 110);
    EXPECT_EQ(readDbAreaCell(9, 14), 110u);
    EXPECT_EQ(getConfigChanged(), 0x20000u);
    // Setting the value already held counts as accepted; the result 1 does not mean that something
    // has changed.
    EXPECT_EQ(setClipperDeviationLimiter(110), 1);

    // scale(x) = trunc(min(x, 8) * 2047 / 8 + 0.5) over the low 16 bits.
    const uint32_t in[] = {0, 1, 2, 4, 7, 8, 9, 0x10000 + 1};
    // For 7 the formula gives 7 * 2047 / 8 + 0.5 = 1791.625, cut to 1791; for 4 it gives exactly
    // 1024. 8 and 9 both end at 2047 because of the minimum, and 0x10001 counts as 1 since only
    // the low 16 bits are used, which gives 256.
    const uint16_t out[] = {0, 256, 512, 1024, 1791, 2047, 2047, 256};
    for (size_t n = 0; n < sizeof in / sizeof in[0]; n++)
        EXPECT_EQ(clipperScale(in[n]), out[n]) << in[n];
}

// The overshoot is kept as set, but the code derived from it depends on the limiter too: limiter
// and overshoot together may not exceed 110.
TEST_F(KeyTableTest, ClipperOvershootRefusesAbove110AndRecomputesTheOvershootCode)
{
    // Sets the room for the steps below: 110 - 100 leaves 10. The limiter has to be set before the
    // overshoot, because the code is worked out from both.
    setClipperDeviationLimiter(100);
    EXPECT_EQ(setClipperOvershoot(111), 0);
    EXPECT_EQ(getClipperOvershoot(), 0);
    // 4 fits into the room of 10, so the code is simply that of the overshoot, 1024.
    EXPECT_EQ(setClipperOvershoot(4), 1);
    EXPECT_EQ(getClipperOvershoot(), 4);
    EXPECT_EQ(getClipperOvershootCode(), clipperScale(4));
    EXPECT_EQ(readDbAreaCell(9, 15), 4u);
    // 110 with an overshoot beyond what the limiter leaves: the code of the
    // room left, and the limited flag.
    EXPECT_EQ(setClipperOvershoot(20), 1);
    // 20 exceeds the room, so the code is worked out from 10 instead. clipperScale stops growing
    // at 8, so that is 2047, and the flag tells that the setting was cut back.
    EXPECT_EQ(getClipperOvershootCode(), clipperScale(10));
    EXPECT_EQ(getClipperLimitedFlag(), 1u);
}

// These setters have a second effect beside storing: a changed status raises or clears an alarm
// input or an event bit. The table pairs each lock state with the alarm it drives.
TEST_F(KeyTableTest, LockStatesAndStatusFieldsRaiseTheirAlarmInputsAndEvents)
{
    struct Case {
        void (*set)(uint32_t);
        uint8_t alarm;
    };
    // The setters share one signature, so a plain function pointer is enough. The alarm is stored
    // as a byte, hence the cast to int in the trace, which would otherwise print a character.
    const Case locks[] = {{setPllRfLocked, ALARM_RF_PLL},
                          {setPllAudioLocked, ALARM_PLL_AUDIO},
                          {setAudioVcxoValidSt, ALARM_VCXO},
                          {setFreqRefLocked, ALARM_FREQ_REF},
                          {setOcxo100MhzLocked, ALARM_100MHZ_REF},
                          {setFmRecvPllLock, ALARM_FM_RX_PLL},
                          {setBoardInputA, ALARM_PRIMARY_POWER_SOURCE}};
    for (const Case& c : locks) {
        SCOPED_TRACE(static_cast<int>(c.alarm));
        // Only bit 0 says "locked", and the alarm input is its opposite. 2 is a nonzero value that
        // still means unlocked, so a setter that tested the whole word would fail here. 3 follows
        // with bit 0 set and has to clear the alarm again.
        c.set(2); // bit 0 clear: not locked
        EXPECT_EQ(getAlarmInput(c.alarm), 1);
        c.set(3);
        EXPECT_EQ(getAlarmInput(c.alarm), 0);
    }
    // Two lock states share alarm 51: the last store decides.
    setFmRecvPllLock(0);
    // The alarm has no memory of which lock state raised it. setAuxPllLocked(1) clears it even
    // though the other one is still stored as unlocked, so the order of the two calls matters.
    EXPECT_EQ(getAlarmInput(ALARM_FM_RX_PLL), 1);
    setAuxPllLocked(1);
    EXPECT_EQ(getAlarmInput(ALARM_FM_RX_PLL), 0);

    setNoExt10MHz(1);
    setNoExt19kHzSinus(1);
    setNoExt19kHzSqWave(1);
    // Each input is 0 or 1, so a sum of 3 is reached only if all three alarms are raised.
    EXPECT_EQ(getAlarmInput(ALARM_EXT_10MHZ_MISSING) + getAlarmInput(ALARM_EXT_19KHZ_SINUS_MISSING) + getAlarmInput(ALARM_EXT_19KHZ_SQWAVE_MISSING), 3);
    setNoExtPps(1);
    setFpgaStatusFlag(1);
    EXPECT_EQ(getAlarmInput(ALARM_EXT_PPS_MISSING), 1);
    // Raised by setFpgaStatusFlag, not by setNoExtPps: the two calls before drive one alarm each.
    EXPECT_EQ(getAlarmInput(ALARM_INT_PPS_MISSING), 1);
    EXPECT_EQ(getRefValid(), 0u); // mask and state words are 0

    // The event follows the low byte, which is 1 here. The three setters drive three different
    // events, and the sum below needs all of them.
    setRefEventWord(0x101); // low byte 1
    setLinkEventWord(1);
    setUsbKeyMounted(1);
    EXPECT_EQ(getEventBit(EVENT_EXT_REF_PRESENT) + getEventBit(EVENT_REBOOT_PENDING) + getEventBit(EVENT_USB_KEY_MOUNTED), 3);
    // Clearing is tried separately, as a setter that only ever raised its event would have passed
    // so far.
    setUsbKeyMounted(0);
    EXPECT_EQ(getEventBit(EVENT_USB_KEY_MOUNTED), 0);
    setNtpDateError(1);
    EXPECT_EQ(getEventBit(EVENT_NTP_DATE_ERROR), 1);
    setNtpDateError(0);
    EXPECT_EQ(getEventBit(EVENT_NTP_DATE_ERROR), 0);

    // The other names of these setters reach the same items.
    setExtRefPresent(0);
    EXPECT_EQ(getEventBit(EVENT_EXT_REF_PRESENT), 0);
    // A setter in spite of its noun-like name: it takes the alarm id and the new input, just as
    // setAlarmInput does.
    AlarmInputTable(ALARM_GROUP_AMP, 1);
    EXPECT_EQ(getAlarmInput(ALARM_GROUP_AMP), 1);
    setUpgradeState(4);
    // The state set under one name is read under the other, and both of its cells have to follow.
    EXPECT_EQ(getUpgradeStep(), 4u);
    EXPECT_EQ(readDbAreaCell(49, 11), 4u);
    EXPECT_EQ(readDbAreaCell(CELL_UPGRADE_STEP), 4u);
}

// Storing certain model codes also sets the current conversion factor, a key of its own with its
// own cell and change group. The model code itself is a status item.
TEST_F(KeyTableTest, HpaModelCodeSetsTheConversionFactorOfTheModelsThatHaveOne)
{
    // Each factor differs from the one before, so every turn of the loop is a real change that has
    // to be published again in (17, 26).
    const std::pair<uint32_t, uint32_t> cases[] = {{3, 660}, {4, 3230}, {5, 250}};
    for (auto [model, factor] : cases) {
        setHpaModelCode(model);
        EXPECT_EQ(getHpaDrvCurrConvFactor(), factor);
        EXPECT_EQ(readDbAreaCell(17, 26), factor);
    }
    // The mark is that of the conversion factor; the model code belongs to no group. The setter
    // thus has to go through the factor's own setter, or the factor would not be saved with its
    // group.
    EXPECT_EQ(getConfigChanged(), 0x80000u);
    // A model without a factor is stored, but leaves the factor alone: the 250 of model 5 stays in
    // force and is not reset to 0. What the factor holds after such a code therefore depends on
    // the model before it.
    setHpaModelCode(7);
    EXPECT_EQ(getHpaModelCode(), 7u);
    EXPECT_EQ(getHpaDrvCurrConvFactor(), 250u);
}

// Two names lead to one item here as well. The test writes under the second name and reads under
// both, so a separate copy behind either of them would show.
TEST_F(KeyTableTest, AmplifierFamilyAndFlagsAnswerToTheirOtherNames)
{
    // 0x102 is cut to its low byte, 2, in the stored word itself, so both getters and the cell
    // have to agree on 2.
    setAmpFamily(0x102); // only the low byte is kept
    EXPECT_EQ(getPsuTypeCode(), 2u);
    EXPECT_EQ(getAmpFamily(), 2u);
    EXPECT_EQ(readDbAreaCell(CELL_PSU_TYPE_CODE), 2u);
    setHpaByteA(1);
    setHpaByteD(1);
    // Each of the two flags has a cell of its own, next to the other in section 17, so both are
    // checked for landing in the right one.
    EXPECT_EQ(getHpaDetected(), 1);
    EXPECT_EQ(getHpaDisabled(), 1);
    EXPECT_EQ(readDbAreaCell(17, 16), 1u);
    EXPECT_EQ(readDbAreaCell(17, 17), 1u);
    EXPECT_EQ(getConfigChanged(), 0u); // status items mark no group
}

// Both bounds are left out of the range, at either end. A caller that wants alarms 11 to 13 has to
// pass 10 and 14.
TEST_F(KeyTableTest, AlarmStateRangesWorkStrictlyBetweenTheirBounds)
{
    // All inputs are raised first, so a state can only be 0 because the copy did not reach it.
    for (uint32_t id = 0; id < ALARM_ID_COUNT; id++)
        setAlarmInput(id, 1);
    // Copies 11, 12 and 13. The states on the bounds, 10 and 14, have to keep the 0 of the fresh
    // image.
    copyAlarmInputsToStates(10, 14);
    EXPECT_EQ(getAlarmState(10), 0);
    EXPECT_EQ(getAlarmState(11) + getAlarmState(12) + getAlarmState(13), 3);
    EXPECT_EQ(getAlarmState(14), 0);
    // The upper bound lies far beyond the table, so the loop has to be cut at the count of 169.
    // The copy then covers 161 to 168, and 168 is the last real element.
    copyAlarmInputsToStates(160, 500); // stops at the last id
    EXPECT_EQ(getAlarmState(168), 1);
    // Between 11 and 13 there is only 12. The two neighbours keep the 1 they got from the copy
    // above, which shows that clearing leaves out its bounds just as copying does.
    clearAlarmStates(11, 13);
    EXPECT_EQ(getAlarmState(11), 1);
    EXPECT_EQ(getAlarmState(12), 0);
    EXPECT_EQ(getAlarmState(13), 1);
}

} // namespace
