// unitRecord: gives the simulated board of a sandbox (the one CORVANE_ROOT
// names) a unit identity: writes the unit identity record into bytes 0..127
// of its board EEPROM (M24LC512 at i2c-1 0x51), with its big-endian CRC.
#include "base/utils.h"
#include "hw/eeprom.h"
#include "hw/eepromDevices.h"
#include "platform/byteOrder.h"
#include "platform/init.h"
#include "platform/paths.h"
#include "sim/simModels.h"
#include "sim/simState.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kUsage[] =
    "usage: unitRecord [options]\n"
    "  --serial <text>     serial number, at most 12 characters\n"
    "  --front <mac>       MAC address of the front port (aa:bb:cc:dd:ee:ff)\n"
    "  --rear <mac>        MAC address of the rear port\n"
    "  --gbe-a <mac>       MAC address of the first gigabit port\n"
    "  --gbe-b <mac>       MAC address of the second gigabit port\n"
    "  --bank 1|2          active firmware bank\n"
    "  --flag 0|1          unit flag byte\n"
    "  --fresh             start from an empty record, not from the one on the board\n"
    "  --show              print the record on the board and change nothing\n"
    "Fields not given keep their value when the board holds a valid record;\n"
    "otherwise the record starts empty with bank 1.\n";

// The record is read, changed and written back as one block of this size, so bytes no option names
// survive when the old record is kept.
constexpr size_t kRecord = 128;

// The seventh conversion catches trailing text: "aa:bb:cc:dd:ee:ff" converts 6 items, the same
// with an "x" after it 7, which is refused. A group may have one digit, so "1:2:3:4:5:6" passes,
// while "1ff" exceeds a byte and fails. On failure `out` may be partly written.
bool parseMac(const char* text, uint8_t* out)
{
    unsigned v[6];
    char end;
    if (sscanf(text, "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6)
        return false;
    for (int i = 0; i < 6; i++) {
        if (v[i] > 0xFF)
            return false;
        out[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

std::string macText(const uint8_t* m)
{
    char s[24];
    snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return s;
}

// Works on the bytes alone and accepts an invalid record: the checksum is computed afresh and
// compared with the stored one. Serial bytes outside printable ASCII become dots, so the zero
// padding of a short serial shows as trailing dots.
void show(const uint8_t* r)
{
    std::string serial;
    for (uint32_t i = 0; i < UNIT_INFO_SERIAL_BYTES; i++) {
        char c = static_cast<char>(r[UNIT_INFO_SERIAL_OFFSET + i]);
        serial += c >= 32 && c < 127 ? c : '.';
    }
    uint32_t stored = getU32BE(r + UNIT_INFO_CRC_OFFSET), crc = unitInfoCrc(r);
    printf("serial    %s\n", serial.c_str());
    printf("bank      %u\n", r[0]);
    printf("front     %s\n", macText(r + UNIT_INFO_MAC_FRONT_OFFSET).c_str());
    printf("rear      %s\n", macText(r + UNIT_INFO_MAC_REAR_OFFSET).c_str());
    printf("gbe-a     %s\n", macText(r + UNIT_INFO_MAC_GBE_A_OFFSET).c_str());
    printf("gbe-b     %s\n", macText(r + UNIT_INFO_MAC_GBE_B_OFFSET).c_str());
    printf("flag      %u\n", r[UNIT_INFO_FLAG_OFFSET]);
    printf("crc       0x%08X (%s)\n", stored, stored == crc ? "valid" : "INVALID");
}

// The fields the command line sets, each checked before the sandbox is
// touched.
struct Changes {
    bool fresh = false, showOnly = false;
    // Applied in command line order, so when an option is repeated its last value wins.
    std::vector<std::pair<uint32_t, std::string>> bytes; // offset, bytes to write there
};

// False, with one line naming the bad word, when an option or its value
// is wrong.
bool parseArgs(int argc, char** argv, Changes* c)
{
    for (int i = 1; i < argc; i++) {
        std::string opt = argv[i];
        if (opt == "--fresh" || opt == "--show") {
            (opt == "--fresh" ? c->fresh : c->showOnly) = true;
            continue;
        }
        // 0 can stand for "not a MAC option" because offset 0 holds the bank byte, never a MAC
        // address.
        uint32_t macAt = opt == "--front" ? UNIT_INFO_MAC_FRONT_OFFSET
                       : opt == "--rear"  ? UNIT_INFO_MAC_REAR_OFFSET
                       : opt == "--gbe-a" ? UNIT_INFO_MAC_GBE_A_OFFSET
                       : opt == "--gbe-b" ? UNIT_INFO_MAC_GBE_B_OFFSET
                                          : 0;
        if (!macAt && opt != "--serial" && opt != "--bank" && opt != "--flag") {
            fprintf(stderr, "unitRecord: %s is not an option (unitRecord --help lists them)\n", opt.c_str());
            return false;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "unitRecord: %s needs a value\n", opt.c_str());
            return false;
        }
        const char* v = argv[++i];
        if (macAt) {
            uint8_t mac[6];
            if (!parseMac(v, mac)) {
                fprintf(stderr, "unitRecord: %s %s: not a MAC address (aa:bb:cc:dd:ee:ff)\n", opt.c_str(), v);
                return false;
            }
            c->bytes.emplace_back(macAt, std::string(reinterpret_cast<char*>(mac), 6));
        } else if (opt == "--serial") {
            size_t len = strlen(v);
            if (len == 0 || len > UNIT_INFO_SERIAL_BYTES) {
                fprintf(stderr, "unitRecord: --serial %s: 1 to %u characters\n", v, UNIT_INFO_SERIAL_BYTES);
                return false;
            }
            // The change covers the whole field, zero padded, so a short serial leaves no tail of
            // a longer one: "XY" over "ABCDEF" does not become "XYCDEF".
            std::string field(UNIT_INFO_SERIAL_BYTES, '\0');
            memcpy(field.data(), v, len);
            c->bytes.emplace_back(UNIT_INFO_SERIAL_OFFSET, field);
        } else if (strcmp(v, "1") == 0 || (opt == "--bank" ? strcmp(v, "2") : strcmp(v, "0")) == 0) {
            // "1" suits both options; the other accepted word is "2" for the bank and "0" for the
            // flag. The word is thus a single digit here, and "2" is stored as the byte 2, not as
            // its character code.
            c->bytes.emplace_back(opt == "--bank" ? 0 : UNIT_INFO_FLAG_OFFSET, std::string(1, static_cast<char>(v[0] - '0')));
        } else {
            fprintf(stderr, "unitRecord: %s %s: not %s\n", opt.c_str(), v, opt == "--bank" ? "1 or 2" : "0 or 1");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(kUsage, stdout);
        return 0;
    }
    Changes changes;
    // Parsing finishes before the platform is initialised, so a bad command line exits with 2 and
    // the board unread.
    if (!parseArgs(argc, argv, &changes))
        return 2;
    platformInit();
    SimDevice* dev = simFindDevice(SIM_BUS_I2C1, EEPROM_BOARD_ADDRESS);
    SimModel* eeprom = dev ? simModelOf(dev) : nullptr;
    if (!eeprom) {
        fprintf(stderr, "unitRecord: the board of %s has no EEPROM at i2c-1 0x%02X\n", sandboxRoot().c_str(),
                EEPROM_BOARD_ADDRESS);
        return 1;
    }
    uint8_t rec[kRecord];
    {
        // The guard lasts only for this block; the write below takes its own, and none is held
        // while the record is edited or printed.
        SimBusGuard g(SIM_BUS_I2C1);
        eeprom->peek(0, rec, kRecord);
    }
    // Comes before the checksum test, so an invalid record is printed as it stands instead of
    // being replaced by an empty one. Field options given along with --show are checked but not
    // applied.
    if (changes.showOnly) {
        show(rec);
        return 0;
    }
    // A failed checksum discards the whole old record, as --fresh does: fields not given end up
    // zero, apart from bank 1.
    if (changes.fresh || unitInfoCrc(rec) != getU32BE(rec + UNIT_INFO_CRC_OFFSET)) {
        memset(rec, 0, kRecord);
        rec[0] = 1;
    }
    for (const auto& [at, bytes] : changes.bytes)
        memcpy(rec + at, bytes.data(), bytes.size());
    // Must follow the last field change, or the stored checksum would not match the bytes written.
    putU32BE(unitInfoCrc(rec), rec + UNIT_INFO_CRC_OFFSET);
    {
        SimBusGuard g(SIM_BUS_I2C1);
        // A count short of the full record is a failure too, and exits with 1.
        if (eeprom->poke(0, rec, kRecord) != static_cast<int>(kRecord)) {
            fprintf(stderr, "unitRecord: cannot write the record\n");
            return 1;
        }
    }
    // Prints the buffer just written; the EEPROM is not read again.
    show(rec);
    return 0;
}
